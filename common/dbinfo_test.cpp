/*
 * Tests the dbinfo.conf reader and CDBPolicy against real files: each test writes its text to a
 * temporary file, reads it back through readConfig or CDBPolicy and checks the values. A table of
 * parse cases covers the file rules, and death tests cover the paths that end the process.
 */
#include "common/dbinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A dbinfo.conf in a private temporary file under the build tree, removed at
// the end of the test.
class ConfFile {
public:
    explicit ConfFile(const std::string& text)
    {
        std::string name = QELVOR_BINARY_DIR "/dbinfo_test_XXXXXX";
        // mkstemp replaces the trailing XXXXXX in place with a unique name and creates the file,
        // so parallel tests never share a file.
        int fd = mkstemp(&name[0]);
        EXPECT_GE(fd, 0);
        close(fd);
        m_path = name;
        // Binary mode writes the text byte for byte, so the "\r\n" of the crlf case reaches the
        // reader unchanged.
        std::ofstream(m_path, std::ios::binary) << text;
    }
    ~ConfFile() { unlink(m_path.c_str()); }
    const char* path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// One row of the table; host, port and password are only compared when ok is true, so failing rows
// leave them null or 0.
struct ParseCase {
    const char* name;
    const char* text;
    bool ok;
    const char* host;  // expected getHost() when ok
    int port;          // expected getPort() when ok
    const char* password;
};

// For example "surrounding_blank_text" passes because the whole text is trimmed first, while
// "blank_line_between" fails because the empty middle line has no '='; "port_negative" gives -1
// since '-' is not a digit.
const ParseCase kParseCases[] = {
    {"no_spaces", "host=db1\nport=3306\npassword=pw", true, "db1", 3306, "pw"},
    {"spaces_and_tabs", "host \t=\t db1  \nport = 3306\npassword =  pw", true, "db1", 3306, "pw"},
    {"crlf", "host=db1\r\nport=3306\r\npassword=pw\r\n", true, "db1", 3306, "pw"},
    {"value_keeps_equals", "host=db1\nport=3306\npassword=a=b==c", true, "db1", 3306, "a=b==c"},
    {"first_key_wins", "host=db1\nhost=db2\nport=1\nport=2\npassword=pw", true, "db1", 1, "pw"},
    {"surrounding_blank_text", "\n\n  host=db1\nport=3306\npassword=pw\n\n   \n", true, "db1", 3306, "pw"},
    {"port_trailing_spaces", "host=db1\nport=3306   \npassword=pw", true, "db1", 3306, "pw"},
    {"port_with_letter", "host=db1\nport=33a6\npassword=pw", true, "db1", -1, "pw"},
    {"port_negative", "host=db1\nport=-1\npassword=pw", true, "db1", -1, "pw"},
    {"port_empty", "host=db1\nport=\npassword=pw", true, "db1", -1, "pw"},
    {"missing_keys", "user=u", true, "", -1, ""},
    {"keys_case_sensitive", "Host=db1\nhost=db2\nport=7", true, "db2", 7, ""},
    {"empty_file", "", false, nullptr, 0, nullptr},
    {"only_white_space", " \n\t\r\n ", false, nullptr, 0, nullptr},
    {"blank_line_between", "host=db1\n\nport=3306", false, nullptr, 0, nullptr},
    {"comment_line_between", "host=db1\n# comment\nport=3306", false, nullptr, 0, nullptr},
    {"last_line_without_equals", "host=db1\nport=3306\nend", false, nullptr, 0, nullptr},
};

// Lets gtest show a case by its name in failure messages instead of dumping the struct bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class DbinfoParse : public testing::TestWithParam<ParseCase> {};

TEST_P(DbinfoParse, FollowsTheFileRules)
{
    const ParseCase& c = GetParam();
    ConfFile file(c.text);
    CDBInfo info(file.path());
    ASSERT_EQ(c.ok, info.readConfig());
    if (!c.ok)
        return;
    EXPECT_EQ(c.host, info.getHost());
    EXPECT_EQ(c.port, info.getPort());
    EXPECT_EQ(c.password, info.getPsw());
}

// gtest requires these generated names to be unique and made of letters, digits and underscores,
// which every name in the table follows.
INSTANTIATE_TEST_SUITE_P(Cases, DbinfoParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(Dbinfo, MissingFileFails)
{
    CDBInfo info("/nonexistent/dbinfo.conf");
    EXPECT_FALSE(info.readConfig());
}

TEST(Dbinfo, EveryGetterReadsItsKey)
{
    // "dbname0" appears twice so that the first value, d0, must win; "dbdepict0" is absent, and
    // "other = x = y" splits at its first '='.
    ConfFile file(
        "host=h\nport=1\nuser=u\npassword=p\ndbname0=d0\ndbtype=mysql\nset_password=sp\nfilepath=/f\n"
        "dbcount=2\ndbname0=ignored\ndbname1=d1\ndbdepict1=second\nother = x = y");
    CDBInfo info(file.path());
    ASSERT_TRUE(info.readConfig());
    EXPECT_EQ("u", info.getUser());
    EXPECT_EQ("d0", info.getDBName());
    EXPECT_EQ("mysql", info.getDBType());
    EXPECT_EQ("sp", info.getNewUserPassword());
    EXPECT_EQ("/f", info.getFilePath());
    EXPECT_EQ("x = y", info.getValue("other"));
    EXPECT_EQ("", info.getValue("absent"));
    EXPECT_EQ(2, info.getDBCount());
    std::vector<_dbinfo> list = info.getDBInfoList();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("d0", list[0].name);
    EXPECT_EQ("", list[0].depict);
    EXPECT_EQ("d1", list[1].name);
    EXPECT_EQ("second", list[1].depict);
}

TEST(Dbinfo, ListWithoutCountEndsTheProcess)
{
    ConfFile file("dbcount=x");
    CDBInfo info(file.path());
    ASSERT_TRUE(info.readConfig());
    EXPECT_EQ(0, info.getDBCount());
    // EXPECT_EXIT runs the call in a child process, since "dbcount=x" gives a count of 0 and
    // getDBInfoList calls exit(0).
    EXPECT_EXIT(info.getDBInfoList(), testing::ExitedWithCode(0), "");
}

TEST(Dbinfo, ToIntegerAcceptsDigitsOnly)
{
    // The path is never opened: ToInteger works without reading a file.
    CDBInfo info("unused");
    unsigned int out = 99;
    EXPECT_FALSE(info.ToInteger("", &out));
    EXPECT_FALSE(info.ToInteger(" 1", &out));
    EXPECT_FALSE(info.ToInteger("+1", &out));
    // The three rejected texts leave out at its starting value, proving that a failure writes
    // nothing.
    EXPECT_EQ(99u, out);
    // Leading zeros are accepted and read as decimal, so "0042" gives 42.
    EXPECT_TRUE(info.ToInteger("0042", &out));
    EXPECT_EQ(42u, out);
}

TEST(DbPolicy, FillsTheSettingsAndNamesOci8Oracle)
{
    ConfFile file("host=h\nport=1521\nuser=u\npassword=p\ndbname0=d\ndbtype=oci8\nset_password=sp");
    CDBPolicy policy(file.path());
    MYSQLAUTH* auth = policy.getDBPolicy();
    EXPECT_EQ("h", auth->host);
    EXPECT_EQ(1521u, auth->port);
    EXPECT_EQ("u", auth->user);
    EXPECT_EQ("p", auth->password);
    EXPECT_EQ("d", auth->dbname);
    EXPECT_EQ("oracle", auth->dbtype);
    EXPECT_EQ("sp", auth->set_password);
    EXPECT_EQ("", auth->reserved_text);
    EXPECT_EQ(0, auth->reserved_int);
    // Uses the pointer constructor, which copies every field of *auth.
    MYSQLAUTH copy(auth);
    EXPECT_EQ("sp", copy.set_password);
    EXPECT_EQ(1521u, copy.port);
}

TEST(DbPolicy, InvalidPortIsStoredAsUnsignedMinusOne)
{
    ConfFile file("port=x\ndbtype=mysql");
    CDBPolicy policy(file.path());
    // getPort returned -1 for "x", and CDBPolicy's uint32_t conversion turns it into the largest
    // unsigned value.
    EXPECT_EQ(0xFFFFFFFFu, policy.getDBPolicy()->port);
    EXPECT_EQ("mysql", policy.getDBPolicy()->dbtype);
}

TEST(DbPolicy, UnreadableConfigurationEndsTheProcessWithStatusOne)
{
    // The blank middle line makes the parse fail, so the constructor logs and exits with status 1.
    ConfFile file("host=h\n\nport=1");
    // The log is not open yet, so the line goes to standard output; the child
    // sends that to standard error, where the death test looks.
    std::string expected =
        std::string("^\\[dbinfo:[0-9]+\\]<2>:dbinfo\\.readConfig\\(") + file.path() + "\\) error\\. exit\n$";
    EXPECT_EXIT(
        {
            dup2(2, 1);
            CDBPolicy policy(file.path());
        },
        testing::ExitedWithCode(1), expected);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            CDBPolicy policy("/nonexistent/dbinfo.conf");
        },
        testing::ExitedWithCode(1), "readConfig\\(/nonexistent/dbinfo.conf\\) error. exit");
}

}  // namespace
