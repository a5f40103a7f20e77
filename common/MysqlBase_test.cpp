/*
 * Exercises CMysqlBase against a running test server, with one connected LOADER object per test
 * from the fixture and the databases each test creates dropped in TearDown. Many cases capture
 * standard output, where the unopened log writes, to check which failures get logged and that only
 * BUILDER traces rows. Others check return codes, output arguments left untouched, and the
 * last-error text.
 */
#include "common/MysqlBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/Format.h"

namespace {

typedef std::vector<std::map<std::string, std::string> > Rows;

// The connection settings of the private test server (scripts/mariadb), read
// as the daemons read theirs (the process ends with status 1 when the server's
// facts are missing).
MYSQLAUTH serverAuth()
{
    CDBPolicy facts(QELVOR_BINARY_DIR "/mariadb/server.conf");
    return *facts.getDBPolicy();
}

// One connected object per test; databases a test creates are named after it
// (cases of this file run in parallel) and dropped at the end.
class MysqlBaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_auth = serverAuth();
        // LOADER keeps fetchRecordSet silent, so captured output holds only log lines.
        m_db.reset(new CMysqlBase(&m_auth, CMysqlBase::LOADER));
        ASSERT_EQ(0, m_db->connectDB()) << m_db->getLastError();
    }
    void TearDown() override
    {
        // Databases are dropped even when a test failed partway, since TearDown still runs after a
        // failed assertion.
        for (const std::string& name : m_created)
            m_db->executeSQL(Format("drop database if exists %s", name.c_str()).c_str(), 1);
    }
    void createDB(const std::string& name)
    {
        // Dropping first means a database left by an aborted run does not break the create.
        ASSERT_EQ(0, m_db->executeSQL(Format("drop database if exists %s", name.c_str()).c_str(), 1));
        ASSERT_EQ(0, m_db->executeSQL(Format("create database %s", name.c_str()).c_str(), 1))
            << m_db->getLastError();
        m_created.push_back(name);
    }
    std::string currentDB(CSqlBase& db)
    {
        Rows rows;
        // database() is NULL when no database is selected, shown as '-'; "?" flags a result that
        // is not exactly one row.
        EXPECT_EQ(0, db.fetchRecordSet("select ifnull(database(), '-') as db", rows));
        return rows.size() == 1 ? rows[0]["db"] : std::string("?");
    }

    MYSQLAUTH m_auth;
    std::unique_ptr<CMysqlBase> m_db;
    std::vector<std::string> m_created;
};

TEST_F(MysqlBaseTest, RecordSetKeepsNullsOrderAndTheFirstOfTwoEqualColumnNames)
{
    Rows rows;
    // The third column repeats the name a, so only the first a of each row survives: 1 and 2, not
    // x and y.
    ASSERT_EQ(0,
              m_db->fetchRecordSet("select 1 as a, NULL as b, 'x' as a union all select 2, 'B', 'y'", rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "NULL"}}), rows[0]);
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "2"}, {"b", "B"}}), rows[1]);

    // A value that holds a zero byte comes whole.
    ASSERT_EQ(0, m_db->fetchRecordSet("select concat('a', char(0), 'b') as v", rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::string("a\0b", 3), rows[0]["v"]);
}

TEST_F(MysqlBaseTest, RecordSetOfAStatementWithoutResultIsEmpty)
{
    createDB("cmt_insert");
    ASSERT_EQ(0, m_db->changeDB("cmt_insert"));
    ASSERT_EQ(0, m_db->executeSQL("create table t (v int)", 1));
    // Three rows beforehand show that the no-result statement still empties rows.
    Rows rows(3);
    EXPECT_EQ(0, m_db->fetchRecordSet("insert into t values (1), (2)", rows));
    EXPECT_TRUE(rows.empty());
    unsigned int count = 0;
    // The insert run through fetchRecordSet took effect, so counting returns 2.
    EXPECT_EQ(0, m_db->RowsCountBySQL("select * from t", &count));
    EXPECT_EQ(2u, count);
}

TEST_F(MysqlBaseTest, FailedStatementKeepsRowsAndSetsAndLogsTheError)
{
    // Two rows beforehand show that a failed fetch leaves rows as they were.
    Rows rows(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, m_db->fetchRecordSet("select * from no_such_db.t", rows));
    // log 0 keeps this failure out of the captured output.
    EXPECT_EQ(-1, m_db->executeSQL("selec 1", 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(2u, rows.size());
    // Only the logged failure reaches the (not yet opened, so console) log.
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        out,
        "\\[MysqlBase:[0-9]+\\]<2>:execute select \\* from no_such_db\\.t failed, error:.*no_such_db.*\n"))
        << out;
    EXPECT_EQ(0u,
              m_db->getLastError().find("execute selec 1 failed, error:You have an error in your SQL syntax"))
        << m_db->getLastError();
    // A success does not clear the last error.
    EXPECT_EQ(0, m_db->executeSQL("select 1", 0));
    EXPECT_EQ(0u, m_db->getLastError().find("execute selec 1 failed"));
}

TEST_F(MysqlBaseTest, ErrorTextIsCutLikeFormat)
{
    // A 20,000-character statement pushes the error text past Format's limit, so it stops at
    // 10,238 characters.
    std::string sql = "select '" + std::string(20000, 'x');  // unterminated: fails
    EXPECT_EQ(-1, m_db->executeSQL(sql.c_str(), 0));
    EXPECT_EQ(10238u, m_db->getLastError().size());
}

TEST_F(MysqlBaseTest, BuilderTracesTheStatementAndEveryValueLoaderStaysSilent)
{
    Rows rows;
    testing::internal::CaptureStdout();
    // The LOADER object prints nothing for the same query.
    ASSERT_EQ(0, m_db->fetchRecordSet("select 7 as n, NULL as z", rows));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    CMysqlBase builder(&m_auth, CMysqlBase::BUILDER);
    ASSERT_EQ(0, builder.connectDB());
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, builder.fetchRecordSet("select 7 as n, NULL as z", rows));
    // The column index prints as eight hex digits, and the NULL value as the text NULL.
    EXPECT_EQ(
        "sql is select 7 as n, NULL as z\n"
        "field.name 0x00000000(n) value (7)\n"
        "field.name 0x00000001(z) value (NULL)\n",
        testing::internal::GetCapturedStdout());
}

TEST_F(MysqlBaseTest, ExistDBMatchesTheWholeNameThoughTheListingIsALikePattern)
{
    createDB("cmt0like1");  // matches the pattern cmt_like1 and sorts before it
    createDB("cmt_like1");
    createDB("cmt0like2");  // only the pattern cmt_like2 matches this one
    EXPECT_TRUE(m_db->existDB("cmt_like1"));
    EXPECT_TRUE(m_db->existDB("cmt0like1"));
    EXPECT_FALSE(m_db->existDB("cmt_like2"));
    // % matches all three names, yet none of them equals cmt% exactly.
    EXPECT_FALSE(m_db->existDB("cmt%"));
    EXPECT_FALSE(m_db->existDB("cmt_like"));
    EXPECT_FALSE(m_db->existDB("cmt_no_such"));
}

TEST_F(MysqlBaseTest, ExistTableMatchesTheWholeNameInTheCurrentDatabase)
{
    createDB("cmt_tables");
    ASSERT_EQ(0, m_db->changeDB("cmt_tables"));
    ASSERT_EQ(0, m_db->executeSQL("create table kpi0a (v int)", 1));
    ASSERT_EQ(0, m_db->executeSQL("create table kpi_a (v int)", 1));
    ASSERT_EQ(0, m_db->executeSQL("create table mem0b (v int)", 1));
    EXPECT_TRUE(m_db->existTable("kpi_a"));
    EXPECT_FALSE(m_db->existTable("mem_b"));
    EXPECT_FALSE(m_db->existTable("kpi%"));
    EXPECT_FALSE(m_db->existTable("kpi"));
    // Back in the configured database, the table made in cmt_tables is not found.
    ASSERT_EQ(0, m_db->changeDB(m_auth.dbname.c_str()));
    EXPECT_FALSE(m_db->existTable("kpi_a"));
}

TEST_F(MysqlBaseTest, ChangeDBSwitchesTheSessionAndTheDatabaseOfLaterConnections)
{
    createDB("cmt_change");
    ASSERT_EQ(0, m_db->changeDB("cmt_change"));
    EXPECT_EQ("cmt_change", currentDB(*m_db));

    testing::internal::CaptureStdout();
    // The failed use is logged because changeDB passes log 1 to executeSQL.
    EXPECT_EQ(-1, m_db->changeDB("cmt_missing"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("<2>:execute use cmt_missing failed, error:")) << out;
    EXPECT_EQ(0u, m_db->getLastError().find("execute use cmt_missing failed, error:"));

    // The failed switch left the database of the settings as it was.
    ASSERT_EQ(0, m_db->reconnectDB());
    EXPECT_EQ("cmt_change", currentDB(*m_db));
}

TEST_F(MysqlBaseTest, ChangeDBWithPasswordSelectsTheDatabaseOnlyForTheBuilder)
{
    createDB("cmt_dev");
    CMysqlBase builder(&m_auth, CMysqlBase::BUILDER);
    ASSERT_EQ(0, builder.connectDB());
    testing::internal::CaptureStdout();
    // BUILDER selects the database with use and ignores the password.
    EXPECT_EQ(0, builder.changeDB("cmt_dev", "ignored"));
    // The failed switch keeps the session in cmt_dev.
    EXPECT_EQ(-1, builder.changeDB("cmt_dev_missing", m_auth.set_password.c_str()));
    EXPECT_EQ("cmt_dev", currentDB(builder));
    testing::internal::GetCapturedStdout();

    // The loader's log-on check succeeds without any server contact.
    MYSQLAUTH unreachable(&m_auth);
    // Port 1 makes the server unreachable, and this loader is never connected.
    unreachable.port = 1;
    CMysqlBase loader(&unreachable, CMysqlBase::LOADER);
    EXPECT_EQ(0, loader.changeDB("cmt_dev_missing", "any"));
    // m_db is a LOADER, so this call changes nothing and the session stays in the configured
    // database.
    ASSERT_EQ(0, m_db->changeDB("cmt_dev", "x"));
    EXPECT_EQ(m_auth.dbname, currentDB(*m_db));
}

TEST_F(MysqlBaseTest, RowsCountReturnsServerErrorNumbersAndKeepsTheCount)
{
    unsigned int count = 77;
    // Server error numbers come back directly: 1064 for the syntax error and 1146 for the missing
    // table, with count still at 77.
    EXPECT_EQ(1064, m_db->RowsCountBySQL("selec 1", &count));
    EXPECT_EQ(1146, m_db->RowsCountBySQL("select * from mysql.no_such_table", &count));
    EXPECT_EQ(77u, count);
    EXPECT_EQ(
        0, m_db->RowsCountBySQL("select * from (select 1 union all select 2 union all select 3) t", &count));
    EXPECT_EQ(3u, count);
    // do returns no result set, which counts as zero rows.
    EXPECT_EQ(0, m_db->RowsCountBySQL("do 1", &count));
    EXPECT_EQ(0u, count);
}

TEST_F(MysqlBaseTest, ObjectThatIsNotConnectedFailsEveryServerOperation)
{
    // This object was never connected.
    CMysqlBase db(&m_auth, CMysqlBase::BUILDER);
    Rows rows(1);
    unsigned int count = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, db.executeSQL("select 1", 1));
    EXPECT_EQ(-1, db.fetchRecordSet("select 1", rows));
    EXPECT_EQ(-1, db.changeDB("mysql"));
    testing::internal::GetCapturedStdout();
    // changeDB ran last, so its use statement is the recorded failure.
    EXPECT_EQ("execute use mysql failed, error:not connected", db.getLastError());
    EXPECT_EQ(1u, rows.size());
    EXPECT_FALSE(db.existDB("mysql"));
    EXPECT_FALSE(db.existTable("user"));
    // The call on an unconnected object returns CR_SERVER_GONE_ERROR and leaves count at 5.
    EXPECT_NE(0, db.RowsCountBySQL("select 1", &count));
    EXPECT_EQ(5u, count);
    EXPECT_FALSE(db.isDBAlive());
    std::vector<std::string> columns(2);
    EXPECT_EQ(1, db.GetColums("t", columns));
    EXPECT_EQ(2u, columns.size());

    // After closeDB the object connects again with a new handle.
    EXPECT_TRUE(m_db->isDBAlive());
    EXPECT_EQ(0, m_db->closeDB());
    EXPECT_FALSE(m_db->isDBAlive());
    EXPECT_EQ(0, m_db->connectDB());
    // A second connectDB on a connected object returns 0 without reconnecting.
    EXPECT_EQ(0, m_db->connectDB());
    EXPECT_TRUE(m_db->isDBAlive());
}

TEST_F(MysqlBaseTest, FailedConnectionReportsAndLeavesTheObjectUsable)
{
    MYSQLAUTH wrong(&m_auth);
    wrong.password = "wrong";
    CMysqlBase db(&wrong, CMysqlBase::LOADER);
    EXPECT_EQ(-1, db.connectDB());
    EXPECT_EQ(0u, db.getLastError().find("connect failed, error:Access denied")) << db.getLastError();
    // The failed attempt closed its handle, so retrying fails the same way instead of reusing that
    // handle.
    EXPECT_EQ(-1, db.connectDB());
    // The new settings apply on the next connect.
    EXPECT_EQ(1, db.setAuth(&m_auth));
    EXPECT_EQ(0, db.connectDB()) << db.getLastError();
    EXPECT_TRUE(db.isDBAlive());
}

TEST_F(MysqlBaseTest, ConnectionLostWhileStreamingRowsIsAFailure)
{
    // Rows past 100 sleep 0.05 s each, so the last hundred take about 5 s and the kill at 300 ms
    // arrives mid-stream; seq_1_to_200 is a MariaDB sequence table.
    static const char kSlowRows[] =
        "select seq, repeat('x', 1000) as pad, sleep(if(seq > 100, 0.05, 0)) as s from seq_1_to_200";
    Rows rows;
    ASSERT_EQ(0, m_db->fetchRecordSet("select connection_id() as id", rows));
    std::string id = rows.at(0)["id"];
    std::thread killer([this, id] {
        // Waiting 300 ms lets the first hundred fast rows arrive before the kill.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CMysqlBase other(&m_auth, CMysqlBase::LOADER);
        EXPECT_EQ(0, other.connectDB());
        // kill ends the streaming connection from another session.
        EXPECT_EQ(0, other.executeSQL(("kill " + id).c_str(), 1));
    });
    rows.clear();
    testing::internal::CaptureStdout();
    // The first hundred rows fill the server's network buffer, so they reach the
    // client at once; the kill lands while the client waits for the slow rest.
    int rc = m_db->fetchRecordSet(kSlowRows, rows);
    std::string out = testing::internal::GetCapturedStdout();
    // Joining first lets the killer thread's expectations finish within this test.
    killer.join();
    EXPECT_EQ(-1, rc);
    // The rows already read are discarded along with the failure.
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(std::string::npos, out.find(std::string("execute ") + kSlowRows + " failed")) << out;
    // The killed connection no longer answers a ping.
    EXPECT_FALSE(m_db->isDBAlive());
}

}  // namespace
