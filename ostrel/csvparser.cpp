/*
 * Reads a file line by line, skips lines holding only blanks and tabs, converts each line that
 * IsUTF8 rejects from the local encoding to UTF-8, and splits it into the fields kept in m_fields.
 * get_next_row hands the line to operator<<, which resets m_row and m_pos, then calls operator>>
 * until m_pos reaches the end of m_row. operator>> may read further lines from m_file while a
 * quoted field is still open, so m_file, m_row and m_pos are shared state across these calls. Rows
 * can only be read after init has opened a file.
 */
#include "ostrel/csvparser.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel/encoding.h"

CSVParser::CSVParser() : m_pos(0) {}

CSVParser::~CSVParser()
{
    close();
}

int CSVParser::init(const std::string& path)
{
    close();
    if (path.empty())
        return 0;
    m_file.open(path, std::ios::in | std::ios::binary);
    return m_file.is_open() ? 1 : 0;
}

void CSVParser::close()
{
    if (m_file.is_open())
        m_file.close();
    // Resets the eof and fail flags of the previous file so that they do not carry into the next
    // open.
    m_file.clear();
}

int CSVParser::has_more_rows()
{
    if (!m_file.is_open() || !m_file.good())
        return 0;
    // A file that ends in blank lines still gives 1 here; get_next_row then skips those lines and
    // returns 0.
    return m_file.peek() == std::char_traits<char>::eof() ? 0 : 1;
}

bool CSVParser::read_line(std::string& line)
{
    if (!m_file.is_open() || !std::getline(m_file, line))
        return false;
    // Only one trailing CR is removed, so CR LF files give the same fields as LF files.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool CSVParser::decode_line(std::string& line)
{
    // IsUTF8 gives 0 for pure ASCII as well, so such lines also go through the GBK conversion,
    // which leaves ASCII bytes as they are.
    if (IsUTF8(line.data(), static_cast<unsigned int>(line.size())))
        return true;
    // UTF-8 takes at most 4 bytes per input byte.
    if (line.size() > (UINT_MAX - 1) / 4)
        return false;
    // For a 10-byte line the capacity is 40 text bytes, and the allocation adds 1 byte for the
    // NUL, following EncodeConvert's capacity rule.
    const unsigned int cap = static_cast<unsigned int>(line.size()) * 4;
    char* toLine = static_cast<char*>(malloc(static_cast<size_t>(cap) + 1));
    if (toLine == nullptr)
        return false;
    unsigned int room = cap;
    EncodeConvert(line.data(), static_cast<unsigned int>(line.size()), toLine, &room, local_encoding,
                  "utf-8");
    // When the conversion yields an empty string the original bytes are kept; assign stops at the
    // first NUL.
    if (toLine[0] != '\0')
        line.assign(toLine);
    free(toLine);
    return true;
}

int CSVParser::get_next_row()
{
    m_fields.clear();
    std::string line;
    do {
        if (!read_line(line))
            return 0;
    } while (is_null_line(line));

    if (!decode_line(line)) {
        printf("malloc toLine failed!\n");
        return 1;
    }
    *this << line;
    std::string field;
    // Each field consumes at least one byte or its comma. For "a,b," the comma after b is consumed
    // together with b, so no trailing empty field is added, while "," yields exactly one empty
    // field.
    while (m_pos < m_row.size()) {
        *this >> field;
        m_fields.push_back(field);
    }
    return 1;
}

unsigned int CSVParser::get_column_size() const
{
    return static_cast<unsigned int>(m_fields.size());
}

std::string CSVParser::get_column_by_id(unsigned int i) const
{
    return i < m_fields.size() ? m_fields[i] : std::string();
}

CSVParser& CSVParser::operator<<(const std::string& text)
{
    m_row = text;
    m_pos = 0;
    return *this;
}

CSVParser& CSVParser::operator<<(const char* text)
{
    return *this << std::string(text != nullptr ? text : "");
}

CSVParser& CSVParser::operator>>(std::string& field)
{
    field.clear();
    skip_spaces();
    bool quoted = false;
    bool closed = false;  // the closing quote of a quoted field was seen
    // A field is quoted only when a quote is its first non-blank byte; a quote later in an
    // unquoted field is kept as text.
    if (m_pos < m_row.size() && m_row[m_pos] == '"') {
        quoted = true;
        ++m_pos;
    }

    while (true) {
        if (m_pos >= m_row.size()) {
            if (!quoted || closed)
                break;
            // An open quoted field goes on with the next line of the file,
            // which is decoded like any row.
            std::string next;
            // getline dropped the line end, so a '\n' is put back into the field for each joined
            // line.
            if (!read_line(next))
                break;
            decode_line(next);
            m_row += next;
            field += '\n';
            continue;
        }
        const char c = m_row[m_pos];
        if (c == ',' && (!quoted || closed))
            break;
        if (c == '"' && quoted && !closed) {
            // A quote as the row's last byte ends the field; the check after the loop then
            // consumes it.
            if (m_pos + 1 == m_row.size())
                break;
            if (m_row[m_pos + 1] == '"') {
                field += '"';
                m_pos += 2;
                continue;
            }
            size_t n = 0;
            // The closing quote is followed only by blanks up to a comma or the row's end, so
            // m_pos jumps there and those blanks are dropped.
            if (is_spaces_or_tabs_behind(n)) {
                m_pos = n;
                break;
            }
            // Text after the closing quote is appended, so "ab"cd gives abcd. From here on a comma
            // ends the field and any further quote is literal.
            closed = true;
            ++m_pos;
            continue;
        }
        field += c;
        ++m_pos;
    }

    if (quoted && m_pos < m_row.size() && m_row[m_pos] == '"')
        ++m_pos;
    if (m_pos < m_row.size() && m_row[m_pos] == ',')
        ++m_pos;
    // Leading blanks were skipped before the loop; trailing ones of unquoted fields go here, while
    // quoted fields keep theirs.
    if (!quoted)
        trim_last_spaces_and_tabs(field);
    return *this;
}

void CSVParser::skip_spaces()
{
    while (m_pos < m_row.size() && (m_row[m_pos] == ' ' || m_row[m_pos] == '\t'))
        ++m_pos;
}

bool CSVParser::is_null_line(const std::string& line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

bool CSVParser::is_spaces_or_tabs_behind(size_t& n) const
{
    size_t i = m_pos + 1;
    while (i < m_row.size() && (m_row[i] == ' ' || m_row[i] == '\t'))
        ++i;
    if (i < m_row.size() && m_row[i] != ',')
        return false;
    // Blanks up to the end of the row end the row: no empty field follows.
    n = i;
    return true;
}

void CSVParser::trim_last_spaces_and_tabs(std::string& text)
{
    const size_t end = text.find_last_not_of(" \t");
    // An all-blank text gives npos, and erase(0) then empties it.
    text.erase(end == std::string::npos ? 0 : end + 1);
}
