/*
 * Tests CSVParser in two ways: on single lines given with operator<< and split with operator>>,
 * and on temporary files read through init, has_more_rows and get_next_row. readAll walks a file
 * the same way a caller does and also checks that get_next_row keeps returning 0 after the last
 * row. The cases cover blank handling, quoting rules, quoted fields over several lines, CR LF
 * ends, GBK and UTF-8 lines, the shipped prefix list, and column access out of range.
 */
#include "ostrel/csvparser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Fields;

// These tests expect kBeijingGbk to convert to kBeijingUtf8. kHangzhouUtf8 is compared only
// against the shipped list.
const std::string kBeijingGbk = "\xb1\xb1\xbe\xa9";
const std::string kBeijingUtf8 = "\xe5\x8c\x97\xe4\xba\xac";
const std::string kHangzhouUtf8 = "\xe6\x9d\xad\xe5\xb7\x9e";

// A file of the test's own, removed at the end.
class TempFile {
public:
    explicit TempFile(const std::string& content)
    {
        // mkstemp creates the file and rewrites the XXXXXX in name. The descriptor is closed
        // because the content is written through an ofstream; EXPECT_GE records a failure but lets
        // the test go on.
        char name[] = "/tmp/csvparser_test_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        m_path = name;
        std::ofstream(m_path, std::ios::binary) << content;
    }
    // The file lives exactly as long as this object. In readAll the parser is declared after the
    // file, so it is destroyed first.
    ~TempFile() { unlink(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Every row of a file, as the reader returns them.
std::vector<Fields> readAll(const std::string& content)
{
    TempFile file(content);
    CSVParser parser;
    EXPECT_EQ(1, parser.init(file.path()));
    std::vector<Fields> rows;
    // get_next_row can still return 0 when has_more_rows said 1, for example when only blank lines
    // remain.
    while (parser.has_more_rows() && parser.get_next_row() == 1) {
        Fields fields;
        for (unsigned int i = 0; i < parser.get_column_size(); ++i)
            fields.push_back(parser.get_column_by_id(i));
        rows.push_back(fields);
    }
    EXPECT_EQ(0, parser.get_next_row()) << "rows after the end";
    return rows;
}

struct RowCase {
    const char* name;
    std::string line;
    Fields fields;
};

TEST(CSVParser, SplitsOneLineIntoFields)
{
    // Every line is checked twice: in memory, and as a one-line file, where a blank-only line
    // would be skipped and a trailing newline must add nothing.
    const std::vector<RowCase> cases = {
        {"plain", "1380571,hangzhou", {"1380571", "hangzhou"}},
        {"trailing comma adds no field", "a,b,", {"a", "b"}},
        {"leading comma gives an empty first field", ",a", {"", "a"}},
        {"single comma", ",", {""}},
        {"empty middle field", "a,,b", {"a", "", "b"}},
        {"blanks around unquoted fields dropped", "  a \t, b  ", {"a", "b"}},
        {"inner blanks of an unquoted field kept", "new  york,x", {"new  york", "x"}},
        {"quoted field keeps its blanks", "\"  a b \",c", {"  a b ", "c"}},
        {"doubled quote is one quote", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"blanks after the closing quote dropped", "\"a\"  \t,b", {"a", "b"}},
        {"blanks after the last closing quote add no field", "\"a\"   ", {"a"}},
        {"text after the closing quote joined", "\"ab\"cd,e", {"abcd", "e"}},
        {"comma inside quotes", "\"a,b\",c", {"a,b", "c"}},
        {"quote inside an unquoted field", "a\"b,c", {"a\"b", "c"}},
        {"quoted empty field", "\"\",x", {"", "x"}},
        {"quote closing the row", "x,\"y\"", {"x", "y"}},
    };
    for (const RowCase& c : cases) {
        CSVParser parser;
        parser << c.line;
        // Sized to the expected count so that exactly that many fields are taken; the readAll
        // check below catches any extra field.
        Fields fields(c.fields.size());
        for (std::string& field : fields)
            parser >> field;
        EXPECT_EQ(c.fields, fields) << c.name;
        // Through a file the same line gives the same fields, and no more.
        EXPECT_EQ(std::vector<Fields>{c.fields}, readAll(c.line + "\n")) << c.name;
    }
}

TEST(CSVParser, ReadsRowsOfAFile)
{
    // Blank lines (a tab only, blanks only, empty) are skipped, CR LF ends are
    // taken off, and a quoted field may span lines.
    const std::string content =
        "1380571,hangzhou\r\n"
        "\t\n"
        "   \n"
        "\n"
        "\"line one\n"
        "line two\",x\r\n"
        "\"open\r\n"
        "\r\n"
        "end\"\n"
        "last,row";
    // The "open" row becomes "open\n\nend": each continuation line loses its CR and is joined with
    // '\n', including the empty line, because blank lines are skipped only between rows.
    const std::vector<Fields> expected = {
        {"1380571", "hangzhou"},
        {"line one\nline two", "x"},
        {"open\n\nend"},
        {"last", "row"},
    };
    EXPECT_EQ(expected, readAll(content));
}

TEST(CSVParser, AQuotedFieldOpenAtTheEndOfTheFileEndsThere)
{
    // At the end of the file read_line fails, the loop stops, and the field keeps what was read so
    // far.
    EXPECT_EQ((std::vector<Fields>{{"a", "b\nc"}}), readAll("a,\"b\nc"));
}

TEST(CSVParser, ReturnsUtf8ForGbkAndUtf8Lines)
{
    // The ASCII line has no character of 3 or more bytes, so it is converted from GBK unchanged.
    // The last row's second line is decoded inside operator>>.
    const std::string content = "0571," + kBeijingGbk + "\n" +  // GBK
                                "010," + kBeijingUtf8 + "\n" +  // UTF-8 kept as it is
                                "020,guangzhou\n" +             // ASCII through the conversion
                                "021,\"" + kBeijingGbk + "\n" + kBeijingGbk + "\"\n";  // GBK over two lines
    const std::vector<Fields> expected = {
        {"0571", kBeijingUtf8},
        {"010", kBeijingUtf8},
        {"020", "guangzhou"},
        {"021", kBeijingUtf8 + "\n" + kBeijingUtf8},
    };
    EXPECT_EQ(expected, readAll(content));
}

TEST(CSVParser, ReadsTheShippedPrefixList)
{
    CSVParser parser;
    // QELVOR_SOURCE_DIR must be defined by the build; ASSERT stops the test when the file cannot
    // be opened.
    ASSERT_EQ(1, parser.init(QELVOR_SOURCE_DIR "/etc/qelvor/localtour.csv"));
    std::vector<Fields> rows;
    while (parser.has_more_rows() && parser.get_next_row() == 1) {
        Fields fields;
        for (unsigned int i = 0; i < parser.get_column_size(); ++i)
            fields.push_back(parser.get_column_by_id(i));
        rows.push_back(fields);
    }
    // These counts depend on the file's content: ten rows of three fields each, with a first field
    // of seven bytes.
    ASSERT_EQ(10u, rows.size());
    for (const Fields& row : rows) {
        ASSERT_EQ(3u, row.size());
        EXPECT_EQ(7u, row[0].size()) << row[0];
    }
    // The GBK line: 杭州, 中国移动.
    EXPECT_EQ((Fields{"1360571", kHangzhouUtf8, "\xe4\xb8\xad\xe5\x9b\xbd\xe7\xa7\xbb\xe5\x8a\xa8"}),
              rows[8]);
    EXPECT_EQ((Fields{"1870572", "Huzhou", "China Mobile"}), rows[9]);
}

TEST(CSVParser, OpeningAndColumnAccess)
{
    CSVParser parser;
    // An empty path returns 0 without opening anything, and after a failed open both has_more_rows
    // and get_next_row give 0.
    EXPECT_EQ(0, parser.init(""));
    EXPECT_EQ(0, parser.init("/nonexistent/localtour.csv"));
    EXPECT_EQ(0, parser.has_more_rows());
    EXPECT_EQ(0, parser.get_next_row());

    TempFile file("a,b\n");
    ASSERT_EQ(1, parser.init(file.path()));
    EXPECT_EQ(1, parser.has_more_rows());
    ASSERT_EQ(1, parser.get_next_row());
    EXPECT_EQ(2u, parser.get_column_size());
    EXPECT_EQ("b", parser.get_column_by_id(1));
    EXPECT_EQ("", parser.get_column_by_id(parser.get_column_size()));
    // The largest unsigned int is still out of range and gives the empty string.
    EXPECT_EQ("", parser.get_column_by_id(0xFFFFFFFFu));
    EXPECT_EQ(0, parser.has_more_rows());
    EXPECT_EQ(0, parser.get_next_row());
    // get_next_row clears m_fields before it tries to read, so a failed call leaves no columns.
    EXPECT_EQ(0u, parser.get_column_size());

    // A second init starts over on the new file.
    TempFile other("x\n");
    // init closes the first file before it opens this one, and reading starts at the new file's
    // beginning.
    ASSERT_EQ(1, parser.init(other.path()));
    ASSERT_EQ(1, parser.get_next_row());
    EXPECT_EQ("x", parser.get_column_by_id(0));
}

}  // namespace
