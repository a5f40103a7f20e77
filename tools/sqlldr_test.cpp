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

typedef std::vector<std::map<std::string, std::string> > Rows;

class SqlldrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oraTestServer(server)) << "the postgres fixture is not running";
        ASSERT_EQ(0, setenv("ORACLE_HOME", QELVOR_BINARY_DIR "/oracle_home", 1));
        dir = oraTestDir("sqlldr");
        ASSERT_FALSE(dir.empty());
        db = std::make_unique<CTarsk>(server.user(), server.password());
        ASSERT_EQ(0, db->connectDB()) << db->getLastError();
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
        std::ofstream(controlPath) << "LOAD DATA\nINFILE '" << dataPath << "'\n"
                                   << method << "\nINTO TABLE " << table
                                   << "\nFIELDS TERMINATED BY X'09'\nTRAILING NULLCOLS\n(ID, NAME, DAY)\n";
        std::string command = "$ORACLE_HOME/bin/sqlldr " + server.user() + "/" +
                              (password.empty() ? server.password() : password) + " control=" + controlPath +
                              " errors=-1 bad=/dev/null >" + dir + "/sqlldr.out 2>&1";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void TearDown() override
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    Rows rows()
    {
        Rows result;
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
    EXPECT_EQ(1, load("3\tthree\n", "INSERT"));  // INSERT wants an empty table
    ASSERT_EQ(0, load("3\tthree\n", "APPEND"));
    EXPECT_EQ(3u, rows().size());
    ASSERT_EQ(0, load("4\tfour\n", "TRUNCATE"));
    EXPECT_EQ(1u, rows().size());
    ASSERT_EQ(0, load("5\tfive\n6\tsix\n", "REPLACE"));
    EXPECT_EQ(2u, rows().size());
}

TEST_F(SqlldrTest, FailuresExitOne)
{
    EXPECT_EQ(1, load("1\tone\n"));  // the table does not exist
    createTable();
    EXPECT_EQ(1, load("1\tone\n", "APPEND", "wrong_password"));
    EXPECT_EQ(0u, rows().size());
    EXPECT_NE(0, std::system("$ORACLE_HOME/bin/sqlldr >/dev/null 2>&1"));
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
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), c.columns);

    ASSERT_TRUE(parseLoadControl("load data infile 'x' into table t append fields terminated by '\\t' (a)", c,
                                 error));
    EXPECT_EQ(CLoadControl::Append, c.method);
    EXPECT_EQ('\t', c.terminator);

    for (const char* bad : {"", "load data into table t (a)", "load data infile 'x' into table t",
                            "load data infile 'x' into table t (a) extra",
                            "load data infile 'x' into table t ()", "load data infile 'x into table t (a)"}) {
        EXPECT_FALSE(parseLoadControl(bad, c, error)) << bad;
    }
}

}  // namespace
