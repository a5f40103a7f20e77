// The sqlldr stand-in, run as the loader runs it: "$ORACLE_HOME/bin/sqlldr" through
// the shell, against the private PostgreSQL server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tarsk/oratest.h"
#include "tarsk/tarsk.h"
#include "tools/sqlldr_control.h"

namespace {

// Each row maps column names, as the tests read them in upper case, to text, with "NULL" for a
// null value.
typedef std::vector<std::map<std::string, std::string> > Rows;

class SqlldrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oraTestServer(server)) << "the postgres fixture is not running";
        // Points ORACLE_HOME at the build tree so that "$ORACLE_HOME/bin/sqlldr" in the shell
        // commands runs the built tool.
        ASSERT_EQ(0, setenv("ORACLE_HOME", QELVOR_BINARY_DIR "/oracle_home", 1));
        dir = oraTestDir("sqlldr");
        ASSERT_FALSE(dir.empty());
        db = std::make_unique<CTarsk>(server.user(), server.password());
        ASSERT_EQ(0, db->connectDB()) << db->getLastError();
        // The process id in the name keeps concurrent test runs from sharing a table.
        table = "tk_load_" + std::to_string(getpid());
    }

    void createTable()
    {
        std::string sql = "create table " + table + " (id integer primary key, name varchar(20), day date)";
        ASSERT_EQ(0, db->executeSQL(sql.c_str(), 1)) << db->getLastError();
    }

    // Writes the data file and a control file in the loader's template form, runs
    // sqlldr and returns its exit status.
    int load(const std::string& data, const std::string& method = "APPEND", const std::string& password = "")
    {
        std::string dataPath = dir + "/" + table + ".dat";
        std::string controlPath = dir + "/sqlldr.ctl_" + table;
        std::ofstream(dataPath) << data;
        // Tab-separated fields and TRAILING NULLCOLS, so records with missing trailing fields load
        // as nulls.
        std::ofstream(controlPath) << "LOAD DATA\nINFILE '" << dataPath << "'\n"
                                   << method << "\nINTO TABLE " << table
                                   << "\nFIELDS TERMINATED BY X'09'\nTRAILING NULLCOLS\n(ID, NAME, DAY)\n";
        // An explicit password is used only to test a failed login; tool output goes to sqlldr.out
        // in the test directory.
        std::string command = "$ORACLE_HOME/bin/sqlldr " + server.user() + "/" +
                              (password.empty() ? server.password() : password) + " control=" + controlPath +
                              " errors=-1 bad=/dev/null >" + dir + "/sqlldr.out 2>&1";
        int status = std::system(command.c_str());
        // A run killed by a signal gives -1; the tests expect 0 when all rows load, 2 when some
        // are rejected and 1 on failure.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void TearDown() override
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    std::string value(const std::string& sql)
    {
        Rows result;
        // Queries must alias their result as V; an error comes back as text starting with
        // "<error>" so comparisons fail visibly.
        if (db->fetchRecordSet(sql.c_str(), result) != 0 || result.empty())
            return "<error>" + db->getLastError();
        return result[0]["V"];
    }

    Rows rows()
    {
        Rows result;
        // EXPECT rather than ASSERT because ASSERT cannot return from a function with a value.
        EXPECT_EQ(0,
                  db->fetchRecordSet(("select id, name, day from " + table + " order by id").c_str(), result))
            << db->getLastError();
        return result;
    }

    COraTestServer server;
    std::unique_ptr<CTarsk> db;
    std::string dir;
    std::string table;
};

TEST_F(SqlldrTest, LoadsEveryRowAndExitsZero)
{
    createTable();
    // The second record has an empty name and the third has no date, and both come back as NULL.
    ASSERT_EQ(0, load("1\tit's\t2013-01-28\n2\t\t2013-01-29\n3\tthree\n"));
    Rows r = rows();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ("it's", r[0]["NAME"]);
    EXPECT_EQ("2013-01-28 00:00:00", r[0]["DAY"]);  // DATE keeps the time of day
    EXPECT_EQ("NULL", r[1]["NAME"]);
    EXPECT_EQ("NULL", r[2]["DAY"]);
}

TEST_F(SqlldrTest, RejectedRowsAreSkippedAndTheExitIsTwo)
{
    createTable();
    ASSERT_EQ(0, load("1\tone\n"));
    // A duplicate key, a number that is not one, and a blank record.
    ASSERT_EQ(2, load("1\tagain\n2\ttwo\nx\tbad\n\n4\tfour\n"));
    Rows r = rows();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ("one", r[0]["NAME"]);
    EXPECT_EQ("two", r[1]["NAME"]);
    EXPECT_EQ("four", r[2]["NAME"]);
}

TEST_F(SqlldrTest, LoadMethodsDecideWhatHappensToTheRowsThere)
{
    createTable();
    ASSERT_EQ(0, load("1\tone\n2\ttwo\n", "INSERT"));
    // Rows 1 and 2 are already there, so nothing loads and the table keeps two rows until the
    // APPEND.
    EXPECT_EQ(1, load("3\tthree\n", "INSERT"));  // INSERT wants an empty table
    ASSERT_EQ(0, load("3\tthree\n", "APPEND"));
    EXPECT_EQ(3u, rows().size());
    // TRUNCATE and REPLACE both empty the table first, leaving only the rows just loaded.
    ASSERT_EQ(0, load("4\tfour\n", "TRUNCATE"));
    EXPECT_EQ(1u, rows().size());
    ASSERT_EQ(0, load("5\tfive\n6\tsix\n", "REPLACE"));
    EXPECT_EQ(2u, rows().size());
}

TEST_F(SqlldrTest, ASiteControlFileWithMasksFillersAndExpressions)
{
    createTable();
    std::string dataPath = dir + "/site.dat";
    std::string controlPath = dir + "/site.ctl";
    // The quoted tab keeps "Tab\tin" one field, the second field goes to the FILLER column, and
    // the third record has month 13.
    std::ofstream(dataPath) << "1\tskip me\t\"Tab\tin\"\t20130128153012\n"
                               "2\tskip\tplain\t20130129000000\n"
                               "3\tskip\tbad day\t20131329000000\n";
    std::ofstream(controlPath)
        << "OPTIONS (ERRORS=10)\nLOAD DATA\nINFILE '" << dataPath << "'\nAPPEND INTO TABLE " << table
        << "\nFIELDS TERMINATED BY X'09' OPTIONALLY ENCLOSED BY '\"'\nTRAILING NULLCOLS\n"
           "(ID INTEGER EXTERNAL, EXTRA FILLER, NAME CHAR(20) \"lower(:NAME)\",\n"
           " DAY DATE \"YYYYMMDDHH24MISS\")\n";
    // Credentials are passed as userid=user/password here, unlike the bare form used by load().
    std::string command = "$ORACLE_HOME/bin/sqlldr userid=" + server.user() + "/" + server.password() +
                          " control=" + controlPath + " errors=-1 bad=/dev/null >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status));  // the record with month 13 is rejected
    Rows r = rows();
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"ID", "1"}, {"NAME", "tab\tin"}, {"DAY", "2013-01-28 15:30:12"}}),
              r[0]);
    EXPECT_EQ("plain", r[1]["NAME"]);
}

TEST_F(SqlldrTest, ARejectedRecordInALargeLoadCostsOnlyItself)
{
    createTable();
    std::string data;
    for (int i = 1; i <= 1300; ++i)
        data += std::to_string(i == 777 ? 776 : i) + "\tn" + std::to_string(i) + "\n";
    ASSERT_EQ(2, load(data));
    EXPECT_EQ("1299", value("select count(*) as V from " + table));
    EXPECT_EQ("n776", value("select name as V from " + table + " where id = 776"));
}

TEST_F(SqlldrTest, FailuresExitOne)
{
    EXPECT_EQ(1, load("1\tone\n"));  // the table does not exist
    createTable();
    EXPECT_EQ(1, load("1\tone\n", "APPEND", "wrong_password"));
    EXPECT_EQ(0u, rows().size());
    // Run with no arguments at all, the tool must exit non-zero.
    EXPECT_NE(0, std::system("$ORACLE_HOME/bin/sqlldr >/dev/null 2>&1"));
}

TEST(SqlldrControlTest, ReadsColumnSpecs)
{
    CLoadControl c;
    std::string error;
    ASSERT_TRUE(
        parseLoadControl("LOAD DATA INFILE '/d/f.dat' APPEND INTO TABLE KPI\n"
                         "FIELDS TERMINATED BY X'09' OPTIONALLY ENCLOSED BY '\"' TRAILING NULLCOLS\n"
                         "(ID INTEGER EXTERNAL, NAME CHAR(20), DAY DATE \"YYYYMMDDHH24MISS\",\n"
                         " SKIPPED FILLER, TAG CONSTANT 'dev', LOADED SYSDATE, UP \"upper(:NAME)\",\n"
                         " T2 TIMESTAMP MASK 'YYYY')",
                         c, error))
        << error;
    ASSERT_EQ(8u, c.columns.size());
    EXPECT_EQ("ID", c.columns[0].name);
    EXPECT_TRUE(c.columns[2].date);
    EXPECT_EQ("YYYYMMDDHH24MISS", c.columns[2].mask);
    EXPECT_TRUE(c.columns[3].filler);
    EXPECT_FALSE(c.columns[4].fromField);
    EXPECT_EQ("dev", c.columns[4].constant);
    EXPECT_TRUE(c.columns[5].sysdate);
    EXPECT_EQ("upper(:NAME)", c.columns[6].expression);
    // The mask is also read after the MASK keyword and from single quotes.
    EXPECT_EQ("YYYY", c.columns[7].mask);
    // CONSTANT needs a quoted value.
    EXPECT_FALSE(parseLoadControl("load data infile 'x' into table t (a constant)", c, error));
}

TEST(SqlldrControlTest, ParsesTheClausesOfTheLoaderTemplates)
{
    CLoadControl c;
    std::string error;
    ASSERT_TRUE(
        parseLoadControl("OPTIONS (DIRECT=TRUE) LOAD DATA CHARACTERSET UTF8 INFILE \"/d/f.dat\" "
                         "BADFILE '/d/f.bad' TRUNCATE INTO TABLE WLAN_1.KPI FIELDS TERMINATED BY ',' "
                         "OPTIONALLY ENCLOSED BY '\"' TRAILING NULLCOLS (A, B,C)",
                         c, error))
        << error;
    EXPECT_EQ("/d/f.dat", c.infile);
    EXPECT_EQ(CLoadControl::Truncate, c.method);
    EXPECT_EQ("WLAN_1.KPI", c.table);
    EXPECT_EQ(',', c.terminator);
    EXPECT_EQ('"', c.enclosure);
    EXPECT_TRUE(c.trailingNullcols);
    ASSERT_EQ(3u, c.columns.size());
    EXPECT_EQ("C", c.columns[2].name);

    // The method follows the table name here, and the two-character \t in the control text is read
    // as a tab.
    ASSERT_TRUE(parseLoadControl("load data infile 'x' into table t append fields terminated by '\\t' (a)", c,
                                 error));
    EXPECT_EQ(CLoadControl::Append, c.method);
    EXPECT_EQ('\t', c.terminator);

    // Empty text, a missing INFILE, a missing column list, trailing text, an empty list and an
    // unterminated string.
    for (const char* bad : {"", "load data into table t (a)", "load data infile 'x' into table t",
                            "load data infile 'x' into table t (a) extra",
                            "load data infile 'x' into table t ()", "load data infile 'x into table t (a)"}) {
        EXPECT_FALSE(parseLoadControl(bad, c, error)) << bad;
    }
}

}  // namespace
