// CSVParser: reads a comma-separated file row by row and returns every row as
// UTF-8 fields.
//
// Lines may be UTF-8 or the local encoding (GBK), even within one file: a line
// that is not recognisably UTF-8 is converted from the local encoding. Fields
// follow RFC 4180 loosely: blanks around unquoted fields are dropped, a quoted
// field keeps its blanks, "" inside quotes is one quote, and a quoted field
// may continue over several lines of the file.
#ifndef QELVOR_OSTREL_CSVPARSER_H
#define QELVOR_OSTREL_CSVPARSER_H

#include <fstream>
#include <string>
#include <vector>

class CSVParser {
public:
    CSVParser();
    ~CSVParser();
    CSVParser(const CSVParser&) = delete;
    CSVParser& operator=(const CSVParser&) = delete;

    // Opens path (closing any file open before); 1 on success, 0 for an empty
    // path or a failed open.
    int init(const std::string& path);
    void close();
    // 1 while the file is open and not at its end.
    int has_more_rows();
    // Reads the next row that is not blank and splits it into fields: 1 on a
    // row, 0 at the end of the file.
    int get_next_row();
    unsigned int get_column_size() const;
    // Field i of the current row, or the empty string when i is out of range.
    std::string get_column_by_id(unsigned int i) const;

    // Makes text the current row, to be split with operator>>.
    CSVParser& operator<<(const std::string& text);
    CSVParser& operator<<(const char* text);
    // Takes the next field of the current row (a quoted field still open at
    // the end of the row continues on the file's next line).
    CSVParser& operator>>(std::string& field);

private:
    void skip_spaces();
    static bool is_null_line(const std::string& line);
    // True when only blanks and tabs follow the position up to a comma or the
    // end of the row; n then is the comma's position or the row's length.
    bool is_spaces_or_tabs_behind(size_t& n) const;
    static void trim_last_spaces_and_tabs(std::string& text);
    // The next line of the file without its line end; false at the end.
    bool read_line(std::string& line);
    // Converts a line that is not UTF-8 from the local encoding; false when
    // the conversion buffer cannot be had (the line is then left as it is).
    static bool decode_line(std::string& line);

    std::string m_row;
    size_t m_pos;
    std::vector<std::string> m_fields;
    std::ifstream m_file;
};

#endif
