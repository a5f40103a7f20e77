// CTarsk against the private PostgreSQL server behind the Oracle client layer.
// Every case works on names of its own (suffixed with the process id), so cases
// may run in parallel and again on the same server.
#include "tarsk/tarsk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "tarsk/oratest.h"

namespace {

// Each row maps a column name, upper case as the server returns it, to its text. A std::map keeps
// one entry per name and iterates in name order, which is why duplicate column names collapse and
// printRecordSet lists columns alphabetically.
typedef std::vector<std::map<std::string, std::string> > Rows;

// Every case gets a new CTarsk logged on as the fixture's administrator. Cases that change user,
// log off or reconnect do so on this same object, so each later step in a case depends on where
// the earlier steps left the session.
class TarskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp skips the test body, so no case runs without a reachable
        // server and a working log-on.
        ASSERT_TRUE(oraTestServer(server)) << "the postgres fixture is not running";
        db = std::make_unique<CTarsk>(server.user(), server.password());
        ASSERT_EQ(0, db->connectDB()) << db->getLastError();
    }

    // A name of this process: base + "_" + pid.
    static std::string name(const std::string& base) { return base + "_" + std::to_string(getpid()); }

    // Runs the statements in order and stops at the first that fails. The fatal assertion returns
    // only from this helper, so the calling case keeps running and its later expectations may fail
    // as a consequence.
    void run(CTarsk& t, const std::vector<std::string>& statements)
    {
        for (const std::string& sql : statements)
            ASSERT_EQ(0, t.executeSQL(sql.c_str(), 1)) << t.getLastError();
    }
    void run(const std::vector<std::string>& statements) { run(*db, statements); }

    // The value of `column` in the first row of `sql`, or "<error>" / "<none>".
    static std::string value(CTarsk& t, const std::string& sql, const char* column = "V")
    {
        Rows rows;
        // An error comes back as "<error>" followed by the error text, so cases can expect a
        // failure with find("<error>ORA-...") == 0.
        if (t.fetchRecordSet(sql.c_str(), rows) != 0)
            return "<error>" + t.getLastError();
        // A query that succeeds but gives no row, or lacks the named column, is kept apart from a
        // failure by its own marker.
        if (rows.empty() || rows[0].count(column) == 0)
            return "<none>";
        return rows[0][column];
    }
    std::string value(const std::string& sql, const char* column = "V") { return value(*db, sql, column); }

    // The count is compared as text: "0", "1" and so on, as the server returns it.
    std::string count(const std::string& table) { return value("select count(*) as V from " + table); }

    // A new user of this process whose password is its name, with the DBA role.
    std::string newUser(const std::string& base)
    {
        std::string user = name(base);
        // The DBA grant lets the new user create tables, users and directories once logged on.
        // Using the name as the password is what changeDB(name) needs to log on as this user.
        run({"create user " + user + " identified by " + user, "grant dba to " + user});
        return user;
    }

    COraTestServer server;
    std::unique_ptr<CTarsk> db;
};

TEST(OracleToUpperTest, UpperCasesEveryByte)
{
    EXPECT_EQ("WLAN_0012AB34", OracleToUpper("wlan_0012ab34"));
    EXPECT_EQ("MEM_20130128-X\xe4", OracleToUpper("mem_20130128-x\xe4"));
    // Empty input gives empty output.
    EXPECT_EQ("", OracleToUpper(""));
}

TEST_F(TarskTest, ExistDbFindsTheUpperCaseUserByItsLowerCaseName)
{
    std::string user = newUser("tk_exists");
    // Both spellings find the user, so existDB does not depend on the case of the name it is
    // given.
    EXPECT_TRUE(db->existDB(user.c_str()));
    EXPECT_TRUE(db->existDB(OracleToUpper(user).c_str()));

    std::string missing = name("tk_nobody");
    // A miss prints one line to standard output; the capture checks its exact text.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db->existDB(missing.c_str()));
    EXPECT_EQ("db " + missing + " not exist\n", testing::internal::GetCapturedStdout());
}

TEST_F(TarskTest, ExistTableFindsATableCreatedWithoutQuotes)
{
    std::string table = name("tk_cat");
    run({"create table " + table + " (a integer)"});
    EXPECT_TRUE(db->existTable(table.c_str()));
    EXPECT_TRUE(db->existTable(OracleToUpper(table).c_str()));
    EXPECT_FALSE(db->existTable(name("tk_cat_missing").c_str()));
    // Another user's table is not in the current user's catalogue.
    std::string user = newUser("tk_cat_user");
    // This works only because newUser set the password to the user's name.
    ASSERT_EQ(0, db->changeDB(user.c_str()));
    EXPECT_FALSE(db->existTable(table.c_str()));
}

TEST_F(TarskTest, RowsCountBySqlWrapsTheStatementAsASubQuery)
{
    std::string table = name("tk_rows");
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)",
         "insert into " + table + " values (2)", "insert into " + table + " values (3)"});
    // 99 is a sentinel: after a failure RowsCountBySQL must leave *count untouched.
    unsigned int n = 99;
    ASSERT_EQ(0, db->RowsCountBySQL(("select * from " + table + " where a > 1").c_str(), &n));
    // Rows 2 and 3 pass a > 1, so the count is 2.
    EXPECT_EQ(2u, n);

    n = 99;
    std::string missing = name("tk_rows_missing");
    EXPECT_EQ(-1, db->RowsCountBySQL(("select * from " + missing).c_str(), &n));
    EXPECT_EQ(99u, n);
    // The error text is the server message, a newline, then the statement that actually ran.
    // RowsCountBySQL wraps the given query as "select count(*) as COUNT from ( ... )", so the text
    // shows the wrapper, not the query that was passed in.
    EXPECT_EQ("ORA-00942: table or view does not exist\nselect count(*) as COUNT from ( select * from " +
                  missing + ")",
              db->getLastError());
}

TEST_F(TarskTest, ChangeDbLogsOnAsTheUserAndReconnectGoesBack)
{
    std::string user = newUser("tk_dev");
    std::string table = name("tk_dev_table");
    ASSERT_EQ(0, db->changeDB(user.c_str())) << db->getLastError();
    // Both sides are upper-cased, so the check holds whichever case the server uses for the user
    // name.
    EXPECT_EQ(OracleToUpper(user), OracleToUpper(value("select user as V from dual")));
    run({"create table " + table + " (a integer)"});
    EXPECT_TRUE(db->existTable(table.c_str()));

    // reconnectDB logs on with the user and password stored at construction, not with the user
    // chosen by the last changeDB.
    ASSERT_EQ(0, db->reconnectDB()) << db->getLastError();
    EXPECT_EQ(OracleToUpper(server.user()), OracleToUpper(value("select user as V from dual")));
    // Back as the administrator the table is not in the current catalogue, yet it can still be
    // reached by its qualified name; it has no rows, so the count is 0.
    EXPECT_FALSE(db->existTable(table.c_str()));
    EXPECT_EQ("0", count(user + "." + table));
}

TEST_F(TarskTest, FailedLogOnReportsOra01017AndLeavesTheObjectLoggedOff)
{
    std::string user = name("tk_denied");
    run({"create user " + user + " identified by secret"});
    // changeDB(name) uses the name as the password.
    EXPECT_EQ(-1, db->changeDB(user.c_str()));
    // Here the text ends at the newline with nothing after it, because no statement was involved.
    EXPECT_EQ("ORA-01017: invalid username/password; logon denied\n", db->getLastError());
    // After a failed log-on the object has no session: every operation fails until a new log-on
    // succeeds.
    EXPECT_FALSE(db->isDBAlive());
    EXPECT_EQ(-1, db->executeSQL("select 1 from dual", 1));
    EXPECT_EQ("ORA-03114: not connected to ORACLE\nselect 1 from dual", db->getLastError());
    EXPECT_FALSE(db->existTable("cat"));

    // connectDB(user, password) logs on without touching the stored log-on, so a later reconnectDB
    // would return to the administrator.
    EXPECT_EQ(0, db->connectDB(user, "secret")) << db->getLastError();
    EXPECT_TRUE(db->isDBAlive());
}

TEST_F(TarskTest, ALostConnectionShowsInIsDbAliveAndReconnectRecovers)
{
    // The server process id of db's own session, used by a second session to end it.
    std::string pid = value("select pg_backend_pid() as V from dual");
    CTarsk admin(server.user(), server.password());
    ASSERT_EQ(0, admin.connectDB());
    // Waits up to 5 s until the session is gone.
    ASSERT_EQ("t", value(admin, "select pg_terminate_backend(" + pid + ", 5000) as V from dual"));
    EXPECT_EQ(-1, db->executeSQL("select 1 from dual", 1));
    // The lost session shows as ORA-03113 at the start of the text, not as a failed log-on.
    EXPECT_EQ(0u, db->getLastError().find("ORA-03113")) << db->getLastError();
    EXPECT_FALSE(db->isDBAlive());
    // reconnectDB recovers without a new object.
    ASSERT_EQ(0, db->reconnectDB()) << db->getLastError();
    EXPECT_EQ("1", value("select 1 as V from dual"));
}

TEST_F(TarskTest, FailingExecuteSqlKeepsOracleTextAndStatementAndPrintsNothing)
{
    std::string sql = "insert into " + name("tk_nothing") + " values (1)";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Even with the log argument set to 1, a failure writes nothing to either stream; its text
    // reaches the caller only through getLastError.
    EXPECT_EQ(-1, db->executeSQL(sql.c_str(), 1));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("ORA-00942: table or view does not exist\n" + sql, db->getLastError());
    // A success does not clear the text.
    EXPECT_EQ(0, db->executeSQL("select 1 from dual", 1));
    EXPECT_EQ("ORA-00942: table or view does not exist\n" + sql, db->getLastError());
}

TEST_F(TarskTest, ErrorsCarryOracleCodes)
{
    std::string table = name("tk_codes");
    std::string user = newUser("tk_codes_user");
    run({"create table " + table + " (id integer primary key)", "insert into " + table + " values (1)"});
    // Each case pairs a failing statement with the code its error text must begin with: missing
    // table, name in use, duplicate key, user exists, unknown user.
    struct Case {
        std::string sql;
        const char* code;
    } cases[] = {
        {"truncate table " + name("tk_codes_missing"), "ORA-00942:"},
        {"create table " + table + " (id integer)", "ORA-00955:"},
        {"insert into " + table + " values (1)", "ORA-00001:"},
        {"create user " + user + " identified by other", "ORA-01920:"},
        {"alter user " + name("tk_codes_nobody") + " identified by other", "ORA-01918:"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, db->executeSQL(c.sql.c_str(), 1)) << c.sql;
        EXPECT_EQ(0u, db->getLastError().find(c.code)) << c.sql << ": " << db->getLastError();
        // The text also carries the statement itself after the message.
        EXPECT_NE(std::string::npos, db->getLastError().find(c.sql));
    }
}

TEST_F(TarskTest, WorkWithoutCommitIsGoneAfterReconnect)
{
    std::string table = name("tk_tx");
    // The create is committed on its own but the insert is not, so the reconnect drops row 1 and
    // the count is 0.
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)"});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("0", count(table));

    // Row 1 is committed and row 2 is not, so after the reconnect the count is 1.
    run({"insert into " + table + " values (1)", "commit", "insert into " + table + " values (2)"});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("1", count(table));

    // "rollback" undoes the open work; closeDB commits it.
    run({"insert into " + table + " values (3)", "rollback", "insert into " + table + " values (4)"});
    // Row 3 is rolled back and closeDB commits row 4, so the table holds the rows 1 and 4: a count
    // of 2, one of them with a = 4.
    ASSERT_EQ(0, db->closeDB());
    ASSERT_EQ(0, db->connectDB());
    EXPECT_EQ("2", count(table));
    EXPECT_EQ("1", value("select count(*) as V from " + table + " where a = 4"));
}

TEST_F(TarskTest, OtherSessionsSeeWorkOnlyAfterCommit)
{
    std::string table = name("tk_iso");
    // "set transaction read write" must open a transaction, and it follows the create, whose DDL
    // has already committed.
    run({"create table " + table + " (a integer)", "set transaction read write",
         "insert into " + table + " values (1)"});
    CTarsk other(server.user(), server.password());
    ASSERT_EQ(0, other.connectDB());
    // The second session sees nothing of db's uncommitted insert.
    EXPECT_EQ("0", value(other, "select count(*) as V from " + table));
    run({"commit"});
    EXPECT_EQ("1", value(other, "select count(*) as V from " + table));
}

TEST_F(TarskTest, DdlCommitsTheOpenWorkAndTruncateSurvivesLogOff)
{
    std::string table = name("tk_ddl");
    // The second create table commits both inserts before it, so they survive the reconnect and
    // the count is 2.
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)",
         "insert into " + table + " values (2)", "create table " + name("tk_ddl_other") + " (a integer)"});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("2", count(table));

    // truncate needs no commit: after the reconnect the count is 0.
    run({"truncate table " + table});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("0", count(table));

    // A failing DDL statement has still committed the work before it.
    run({"insert into " + table + " values (3)"});
    // The create fails because the table exists, yet row 3 was committed first, so the count is 1.
    EXPECT_EQ(-1, db->executeSQL(("create table " + table + " (a integer)").c_str(), 1));
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("1", count(table));
}

TEST_F(TarskTest, DdlOnATableWithOpenWorkElsewhereFailsWithOra00054)
{
    // Oracle's DDL does not wait for another session's open work. Waiting would
    // hang the process: the session holding the work never gets the process lock
    // while the DDL holds it.
    std::string table = name("tk_busy");
    // db now holds uncommitted work on the table.
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)"});
    CTarsk other(server.user(), server.password());
    ASSERT_EQ(0, other.connectDB());
    std::string truncate = "truncate table " + table;
    EXPECT_EQ(-1, other.executeSQL(truncate.c_str(), 1));
    EXPECT_EQ(0u, other.getLastError().find("ORA-00054")) << other.getLastError();
    run({"commit"});
    // Once db commits, the same truncate from the other session succeeds.
    EXPECT_EQ(0, other.executeSQL(truncate.c_str(), 1)) << other.getLastError();
    // db sees 0 rows because the other session's truncate is committed as it runs.
    EXPECT_EQ("0", count(table));
}

TEST_F(TarskTest, AFailingStatementUndoesOnlyItself)
{
    std::string table = name("tk_stmt");
    // Row 1 stays uncommitted through all the failures below.
    run({"create table " + table + " (id integer primary key)", "insert into " + table + " values (1)"});
    // Four kinds of failure follow: a duplicate key, a missing table, a division error while
    // fetching, and a parse error.
    EXPECT_EQ(-1, db->executeSQL(("insert into " + table + " values (1)").c_str(), 1));
    EXPECT_EQ(-1, db->executeSQL(("select * from " + name("tk_stmt_missing")).c_str(), 1));
    Rows rows;
    EXPECT_EQ(-1, db->fetchRecordSet("select 1/0 as V from dual", rows));
    EXPECT_EQ(-1, db->CheckSqlSyntax("selec 1 from dual"));
    run({"insert into " + table + " values (2)", "commit"});
    ASSERT_EQ(0, db->reconnectDB());
    // Rows 1 and 2 are both committed, so none of the failures rolled back the open row 1.
    EXPECT_EQ("2", count(table));
}

TEST_F(TarskTest, GetAllResultReadsEveryRowWholeWithNullAsText)
{
    std::string table = name("tk_all");
    // 2000 characters, to show that values are not cut short.
    std::string longText(2000, 'x');
    // 1203 generated rows plus two more give 1205. At 500 per round trip, getAllResult reads them
    // in three fetches of 500, 500 and 205.
    run({"create table " + table + " (id integer, name varchar(4000))",
         "insert into " + table + " select g, 'n' || g from generate_series(1, 1203) g",
         "insert into " + table + " values (0, NULL)",
         "insert into " + table + " values (-1, '" + longText + "')"});
    Rows rows;
    ASSERT_EQ(0, db->getAllResult("select id, name from " + table + " order by id", rows))
        << db->getLastError();
    // Ordered by id, -1 comes at index 0, 0 at index 1, and 1 to 1203 at indices 2 to 1204.
    ASSERT_EQ(1205u, rows.size());
    EXPECT_EQ(longText, rows[0]["NAME"]);
    EXPECT_EQ("NULL", rows[1]["NAME"]);
    EXPECT_EQ("1203", rows[1204]["ID"]);
    EXPECT_EQ("n1203", rows[1204]["NAME"]);

    // A later column of the same name wins; column names come back upper case.
    ASSERT_EQ(0, db->getAllResult("select 1 as a, 2 as A, 'x' as b from dual", rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::map<std::string, std::string>{{"A", "2"}, {"B", "x"}}), rows[0]);

    // A statement that is not a query runs and gives no rows.
    ASSERT_EQ(0, db->fetchRecordSet(("insert into " + table + " values (5000, 'z')").c_str(), rows));
    EXPECT_TRUE(rows.empty());
    // 1205 rows plus the one just inserted give 1206, seen in the same session without a commit.
    EXPECT_EQ("1206", count(table));
}

TEST_F(TarskTest, RownumLimitsTheRows)
{
    std::string table = name("tk_rownum");
    run({"create table " + table + " (a integer)",
         "insert into " + table + " select g from generate_series(1, 5) g"});
    // Expected row counts: for "a > 3 and rownum < 10" only a = 4 and a = 5 qualify, giving 2;
    // "rownum < 1" gives none.
    struct Case {
        std::string where;
        size_t rows;
    } cases[] = {{" where rownum < 2 ", 1},
                 {" where rownum <= 3", 3},
                 {" where a > 3 and rownum < 10", 2},
                 {" where rownum < 1", 0}};
    for (const Case& c : cases) {
        unsigned int n = 0;
        // Here RowsCountBySQL is only required to accept a ROWNUM clause inside its wrapper; n is
        // not compared.
        EXPECT_EQ(0, db->RowsCountBySQL(("select * from " + table + c.where).c_str(), &n))
            << db->getLastError();
        Rows rows;
        ASSERT_EQ(0, db->getAllResult("select * from " + table + c.where, rows)) << db->getLastError();
        EXPECT_EQ(c.rows, rows.size()) << c.where;
    }
}

TEST_F(TarskTest, GetColumsGivesTheColumnsInOrder)
{
    std::string table = name("tk_cols");
    run({"create table " + table + " (zeta integer, alpha varchar(10), mid date)"});
    // The stale entry shows that GetColums replaces the vector's contents.
    std::vector<std::string> columns{"stale"};
    // GetColums returns 1 on success and 0 on failure, unlike the 0 / -1 convention of the other
    // calls.
    ASSERT_EQ(1, db->GetColums(table.c_str(), columns)) << db->getLastError();
    // The names come upper case, in the table's declared order, not in alphabetical order.
    EXPECT_EQ((std::vector<std::string>{"ZETA", "ALPHA", "MID"}), columns);

    EXPECT_EQ(0, db->GetColums(name("tk_cols_missing").c_str(), columns));
    EXPECT_EQ(0u, db->getLastError().find("ORA-00942"));
}

TEST_F(TarskTest, CheckSqlSyntaxParsesWithoutRunning)
{
    std::string table = name("tk_syntax");
    run({"create table " + table + " (a integer)"});
    EXPECT_EQ(0, db->CheckSqlSyntax("insert into " + table + " values (1)")) << db->getLastError();
    // Parsing the insert did not run it: the table is still empty.
    EXPECT_EQ("0", count(table));
    EXPECT_EQ(-1, db->CheckSqlSyntax("insert into " + name("tk_syntax_missing") + " values (1)"));
    EXPECT_EQ(0u, db->getLastError().find("ORA-00942"));
}

TEST_F(TarskTest, SequencesAnswerNextval)
{
    std::string seq = name("tk_seq");
    run({"create sequence " + seq + " start with 1 increment by 1"});
    // The first nextval gives 1; the owner-qualified name reaches the same sequence, giving 2;
    // currval then repeats 2 without advancing.
    EXPECT_EQ("1", value("select " + seq + ".nextval as V from dual"));
    EXPECT_EQ("2", value("select " + server.user() + "." + seq + ".nextval as V from dual"));
    EXPECT_EQ("2", value("select " + seq + ".currval as V from dual"));
}

TEST_F(TarskTest, ProvisionedUsersWorkInTheirOwnSchema)
{
    // The statements of the loader: create, grant, alter every time, log on.
    std::string device = name("WLAN_0012AB34");
    // The alter replaces first_pw, so only second_pw logs on afterwards, as the failing changeDB
    // further down shows.
    run({"create user " + device + " identified by first_pw", "grant dba to " + device,
         "alter user " + device + " identified by second_pw"});
    EXPECT_TRUE(db->existDB(device.c_str()));
    ASSERT_EQ(0, db->changeDB(device.c_str(), "second_pw")) << db->getLastError();
    // kpi belongs to the device user's schema, and row 7 is not yet committed.
    run({"create table kpi (id integer)", "insert into kpi values (7)"});
    // A DBA user creates the next device's user.
    std::string next = name("WLAN_0012AB35");
    run({"create user " + next + " identified by pw", "grant dba to " + next});
    // changeDB(user, password) commits before it logs on again.
    ASSERT_EQ(0, db->changeDB(next.c_str(), "pw")) << db->getLastError();
    // The next user can read 7 by the qualified name only because changeDB(user, password)
    // committed the insert.
    EXPECT_EQ("7", value("select id as V from " + device + ".kpi"));
    EXPECT_EQ(-1, db->changeDB(device.c_str(), "first_pw"));

    // A quoted password may hold blanks; storage clauses after it mean nothing here.
    std::string quoted = name("tk_quoted");
    // Back to the administrator, who creates the next user.
    ASSERT_EQ(0, db->reconnectDB());
    run({"create user " + quoted +
         " identified by \"p w\" default tablespace users quota unlimited on users"});
    // The password is passed without its quotes; the quotes belong only to the SQL.
    EXPECT_EQ(0, db->changeDB(quoted.c_str(), "p w")) << db->getLastError();
}

TEST_F(TarskTest, ExternalTableReadsAFileAndMergesIntoATable)
{
    // An empty result means no scratch directory could be made.
    std::string dir = oraTestDir("tk_external");
    ASSERT_FALSE(dir.empty());
    // Cleanup removes the directory even when an assertion ends the case early.
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    // In a.dat, record 2 has an empty second field, which loads as NULL.
    std::ofstream(dir + "/a.dat") << "1\tone\n2\t\n";
    std::ofstream(dir + "/b.dat") << "2\ttwo\n3\tthree\n";
    // Mode 0644 lets the server process read the files.
    ASSERT_EQ(0, chmod((dir + "/a.dat").c_str(), 0644));
    ASSERT_EQ(0, chmod((dir + "/b.dat").c_str(), 0644));

    std::string directory = name("TK_EXT_DIR");
    std::string target = name("tk_target");
    std::string external = target + "_external";
    std::string owner = OracleToUpper(server.user());
    // The directory object is created and then replaced; the second path, the scratch directory,
    // is the one the table reads from.
    run({"create or replace directory " + directory + " as '" + dir + "/elsewhere'",
         "create or replace directory " + directory + " as '" + dir + "/'",
         "create table " + target + " (id integer primary key, name varchar(20))",
         "create table " + external +
             " (id integer, name varchar(20))\n organization external (type oracle_loader\n"
             "  default directory " +
             directory +
             "\n  access parameters (records delimited by newline\n"
             "    fields terminated by X'09' missing field values are null)\n  location ('a.dat'))\n reject limit unlimited"});
    EXPECT_TRUE(db->existTable(external.c_str()));
    // all_objects lists the external table as a TABLE owned by the administrator, under its
    // upper-case name.
    EXPECT_EQ("1", value("select count(*) as V from all_objects where owner= upper('" + server.user() +
                         "') and object_type='TABLE' and object_name = upper('" + external + "')"));

    std::string merge = "merge into " + owner + "." + target + " t using " + owner + "." + external +
                        " s on (t.id = s.id) when matched then update set name = s.name"
                        " when not matched then insert (id, name) values (s.id, s.name)";
    // The commit comes first so that "set transaction read write" opens a fresh transaction for
    // the merge.
    run({"commit", "set transaction read write", merge, "commit"});
    Rows rows;
    ASSERT_EQ(0, db->getAllResult("select id, name from " + target + " order by id", rows));
    ASSERT_EQ(2u, rows.size());
    // Record 1 brings "one" and record 2 its empty field as NULL.
    EXPECT_EQ("one", rows[0]["NAME"]);
    EXPECT_EQ("NULL", rows[1]["NAME"]);

    // With b.dat the merge updates id 2 to "two" and inserts id 3, giving 3 rows.
    run({"alter table " + owner + "." + external + " location('b.dat')", merge, "commit"});
    ASSERT_EQ(0, db->getAllResult("select id, name from " + target + " order by id", rows));
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("two", rows[1]["NAME"]);
    EXPECT_EQ("three", rows[2]["NAME"]);

    run({"drop table " + owner + "." + external});
    EXPECT_FALSE(db->existTable(external.c_str()));
    // Dropping the external table leaves the three rows already merged into the target.
    EXPECT_EQ("3", count(target));

    // A directory that was never created.
    std::string sql = "create table " + external + " (id integer) organization external (default directory " +
                      name("TK_NO_DIR") + " location ('a.dat'))";
    EXPECT_EQ(-1, db->executeSQL(sql.c_str(), 1));
    // An unknown directory object fails with ORA-06564.
    EXPECT_EQ(0u, db->getLastError().find("ORA-06564"));
}

TEST_F(TarskTest, OracleFunctionsAndTypesBehaveAsInOracle)
{
    const std::string day = "to_date('20130131153012', 'YYYYMMDDHH24MISS')";
    // Worked values: add_months from 31 January gives 28 February; noon on 31 January minus
    // midnight on 30 January is 1.5 days; '' behaves as NULL, so nvl and || skip it, and '' ||
    // NULL stays NULL.
    struct Case {
        std::string expression;
        const char* expected;
    } cases[] = {
        {"to_char(" + day + ", 'YYYY-MM-DD HH24:MI:SS')", "2013-01-31 15:30:12"},
        {"to_char(trunc(" + day + "), 'YYYY-MM-DD HH24:MI:SS')", "2013-01-31 00:00:00"},
        {"to_char(trunc(" + day + ", 'MM'), 'YYYYMMDD')", "20130101"},
        {"to_char(add_months(" + day + ", 1), 'YYYYMMDD HH24')", "20130228 15"},
        {"to_char(" + day + " + 1, 'YYYYMMDD')", "20130201"},
        {"to_date('20130131120000', 'YYYYMMDDHH24MISS') - to_date('20130130', 'YYYYMMDD')", "1.5"},
        {"nvl(cast(NULL as varchar2(10)), 'x')", "x"},
        {"nvl('', 'empty')", "empty"},
        {"nvl(to_number(''), 0)", "0"},
        {"decode(2, 1, 'one', 2, 'two', 'other')", "two"},
        {"decode(3, 1, 'one', 2, 'two', 'other')", "other"},
        {"'a' || NULL || 'b' || ''", "ab"},
        {"'' || NULL", "NULL"},
        {"'n' || 42", "n42"},
        {"(select count(*) from dual where '' is null)", "1"},
        {"to_number(to_char(sysdate, 'YYYY')) - to_number(to_char(current_date, 'YYYY'))", "0"},
        {"length(to_char(sysdate, 'HH24:MI:SS'))", "8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, value("select " + c.expression + " as V from dual")) << c.expression;
}

TEST_F(TarskTest, OracleDdlCreatesWorkingTables)
{
    std::string table = name("tk_ddl_types");
    // Oracle column types and storage clauses are accepted, and the rows inserted below show the
    // table works.
    run({"CREATE TABLE " + table +
             " (ID NUMBER(10) NOT NULL, RATE NUMBER(5,2), NAME VARCHAR2(8 BYTE) DEFAULT '', NOTE CLOB,"
             " CREATED DATE DEFAULT SYSDATE, CONSTRAINT " +
             table +
             "_pk PRIMARY KEY (ID) USING INDEX TABLESPACE users)"
             " TABLESPACE users PCTFREE 10 STORAGE (INITIAL 64K NEXT 1M) NOLOGGING",
         "CREATE INDEX " + server.user() + "." + table + "_rate ON " + table +
             " (RATE, CREATED) TABLESPACE users COMPUTE STATISTICS",
         "insert into " + table + " (ID, RATE, NAME) values (1, 2.5, '')",
         "insert into " + table + " (ID, RATE, NAME, NOTE) values (2, 999.99, 'eight ch', 'long')"});
    // '' is stored as NULL, and CREATED is filled by its default.
    EXPECT_EQ("NULL", value("select NAME as V from " + table + " where ID = 1"));
    EXPECT_EQ("1", value("select count(*) as V from " + table + " where CREATED is not null and ID = 1"));
    // The failures are a duplicate ID, a 9-character value in the 8-byte NAME column, and a row
    // without the NOT NULL ID.
    struct Case {
        std::string sql;
        const char* code;
    } failures[] = {
        {"insert into " + table + " (ID, RATE) values (1, 1)", "ORA-00001"},
        {"insert into " + table + " (ID, NAME) values (3, 'nine char')", "ORA-12899"},
        {"insert into " + table + " (RATE) values (1)", "ORA-01400"},
    };
    for (const Case& c : failures) {
        EXPECT_EQ(-1, db->executeSQL(c.sql.c_str(), 1)) << c.sql;
        EXPECT_EQ(0u, db->getLastError().find(c.code)) << db->getLastError();
    }
}

TEST_F(TarskTest, SequencesTakeOracleOptions)
{
    std::string table = name("tk_seq_use");
    std::string cyclic = name("tk_seq_cycle");
    std::string plain = name("tk_seq_plain");
    // The cyclic sequence gives 2, 4, 6 and then wraps to its minvalue, 2.
    run({"create sequence " + cyclic +
             " start with 2 increment by 2 minvalue 2 maxvalue 6 nocache cycle order",
         "create sequence " + plain +
             " start with 1 increment by 1 minvalue 1 maxvalue 999999999999999999999999999 cache 20 nocycle"
             " noorder",
         "create table " + table + " (id number(10), tag varchar2(10))",
         "insert into " + table + " (id, tag) values (" + plain + ".nextval, 'a')",
         "insert into " + table + " (id, tag) select " + plain + ".nextval, 'b' from dual"});
    std::string next = "select " + cyclic + ".nextval as V from dual";
    for (const char* expected : {"2", "4", "6", "2"})
        EXPECT_EQ(expected, value(next));
    EXPECT_EQ("2", value("select " + cyclic + ".currval as V from dual"));
    // The two inserts drew 1 and 2 from the plain sequence.
    EXPECT_EQ("1,2", value("select string_agg(to_char(id), ',' order by id) as V from " + table));
    // The cat view lists the sequence with table_type SEQUENCE.
    EXPECT_EQ("1", value("select count(*) as V from cat where table_name = upper('" + plain +
                         "') and table_type = 'SEQUENCE'"));
    // NOCYCLE ends at MAXVALUE.
    std::string bounded = name("tk_seq_bounded");
    run({"create sequence " + bounded + " minvalue 1 maxvalue 2 nocycle nocache"});
    EXPECT_EQ("1", value("select " + bounded + ".nextval as V from dual"));
    EXPECT_EQ("2", value("select " + bounded + ".nextval as V from dual"));
    // The third nextval would pass maxvalue 2 and fails with ORA-08004.
    EXPECT_EQ(0u, value("select " + bounded + ".nextval as V from dual").find("<error>ORA-08004"));
}

TEST_F(TarskTest, MergeWithAliasesQualifiedColumnsAndDual)
{
    std::string target = name("tk_merge");
    std::string source = name("tk_merge_src");
    std::string owner = OracleToUpper(server.user());
    // Trace: source id 1 matches, hits 5 + 2 = 7, tag stays "old"; id 2 is new with hits 3 > 0 and
    // tag '' (NULL); id 3 has hits 0 and is excluded by the WHERE; the dual merge inserts id 9
    // with tag "dual".
    run({"create table " + target +
             " (id number(10) primary key, hits number(10), seen date, tag varchar2(10))",
         "create table " + source + " (id number(10), hits number(10))",
         "insert into " + target + " values (1, 5, to_date('20130101', 'YYYYMMDD'), 'old')",
         "insert into " + source + " values (1, 2)", "insert into " + source + " values (2, 3)",
         "insert into " + source + " values (3, 0)",
         "MERGE INTO " + owner + "." + target + " t USING (SELECT s.id, s.hits FROM " + owner + "." + source +
             " s) s ON (t.id = s.id)"
             " WHEN MATCHED THEN UPDATE SET t.hits = t.hits + s.hits, t.seen = SYSDATE, t.tag = NVL(t.tag, 'x')"
             " WHEN NOT MATCHED THEN INSERT (t.id, t.hits, t.seen, t.tag) VALUES (s.id, s.hits, SYSDATE, '')"
             " WHERE s.hits > 0",
         "MERGE INTO " + target +
             " t USING (SELECT 9 AS id, 'dual' AS tag FROM DUAL) s ON (t.id = s.id)"
             " WHEN NOT MATCHED THEN INSERT (t.id, t.hits, t.tag) VALUES (s.id, 0, s.tag)"
             " WHEN MATCHED THEN UPDATE SET t.tag = s.tag",
         "commit"});
    Rows rows;
    ASSERT_EQ(0, db->getAllResult("select id, hits, tag from " + target + " order by id", rows))
        << db->getLastError();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((std::map<std::string, std::string>{{"ID", "1"}, {"HITS", "7"}, {"TAG", "old"}}), rows[0]);
    EXPECT_EQ((std::map<std::string, std::string>{{"ID", "2"}, {"HITS", "3"}, {"TAG", "NULL"}}), rows[1]);
    EXPECT_EQ((std::map<std::string, std::string>{{"ID", "9"}, {"HITS", "0"}, {"TAG", "dual"}}), rows[2]);
    // Row 1's old date was replaced by SYSDATE, row 2 got SYSDATE, and row 9's seen is NULL, which
    // no comparison matches, so the count is 0.
    EXPECT_EQ("0", value("select count(*) as V from " + target + " where seen < sysdate - 1"));
}

TEST_F(TarskTest, RownumOverAnOrderedSubQueryGivesTheTopRows)
{
    std::string table = name("tk_top");
    run({"create table " + table + " (a number(10), b varchar2(5))",
         "insert into " + table + " select g, to_char(g) from generate_series(1, 20) g"});
    Rows rows;
    // The inner query orders 20 down to 1 and ROWNUM keeps the first three: 20, 19, 18.
    ASSERT_EQ(0,
              db->getAllResult(
                  "select * from (select a, b from " + table + " order by a desc) where rownum <= 3", rows))
        << db->getLastError();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("20", rows[0]["A"]);
    EXPECT_EQ("18", rows[2]["A"]);
    // Ascending order with rownum = 1 gives the smallest value.
    EXPECT_EQ("1", value("select a as V from (select a from " + table + " order by a) where rownum = 1"));
    // Oracle counts the rows that ROWNUM let through; a LIMIT would cut the count's
    // one row instead: the layer passes ROWNUM on, and the server refuses it.
    EXPECT_EQ(0u, value("select count(*) as V from " + table + " where rownum <= 3").find("<error>"));
    // Rows with a from 1 to 5 get ROWNUM 1 to 5, so the maximum is 5.
    EXPECT_EQ("5", value("select max(rn) as V from (select rownum as rn from " + table + " where a <= 5)"));
}

// A scratch directory under the build tree that the database server may read,
// registered as a directory object of this process; removed at the end.
class ExternalTableTest : public TarskTest {
protected:
    // Each case gets a scratch directory and a directory object named for this process.
    void SetUp() override
    {
        TarskTest::SetUp();
        dir = oraTestDir("tk_ext_files");
        ASSERT_FALSE(dir.empty());
        directory = name("TK_FILES");
        run({"create or replace directory " + directory + " as '" + dir + "'"});
    }
    void TearDown() override
    {
        // dir stays empty when SetUp failed before oraTestDir returned, so there is nothing to
        // remove.
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    void file(const std::string& base, const std::string& content)
    {
        // The content's bytes, including \r and bytes the loader must reject, go to the file as
        // given.
        std::ofstream(dir + "/" + base, std::ios::binary) << content;
        // Mode 0644 lets the server process read the file.
        ASSERT_EQ(0, chmod((dir + "/" + base).c_str(), 0644));
    }

    // An external table over `location` with the loader's access parameters.
    void create(const std::string& table, const std::string& location, const std::string& limit)
    {
        // The field list reads name as char(10) and day through a 14-digit date mask. Missing
        // fields become NULL and all-null records are skipped. limit is appended as it is, so ""
        // leaves the table without a REJECT LIMIT clause.
        run({"create table " + table +
             " (id NUMBER(6), name VARCHAR2(10), day DATE)\n"
             "organization external (type oracle_loader default directory " +
             directory +
             "\n access parameters (records delimited by newline nobadfile nologfile\n"
             "   fields terminated by X'09' optionally enclosed by '\"' missing field values are null\n"
             "   reject rows with all null fields\n"
             "   (id, name char(10), day char(14) date_format date mask \"YYYYMMDDHH24MISS\"))\n"
             " location ('" +
             location + "'))" + limit});
    }

    std::string dir;
    std::string directory;
};

TEST_F(ExternalTableTest, BadRecordsAreSkippedUnderTheRejectLimit)
{
    // Good records, and one of each kind that cannot be converted.
    file("kpi.dat",
         "1\tone\t20130128153012\n"
         "x\tnot a number\t20130128000000\n"
         "3\t\"a\tb \"\"q\"\"\"\t20130128000000\r\n"
         "4\tbad date\t20131328000000\n"
         "5\televen char\t20130128000000\n"
         "\n"
         "6\n"
         "7\t\xff\xfe\t20130128000000\n"
         "8\tlast\t20130129010203");
    struct Case {
        const char* limit;
        bool fails;
    } cases[] = {{" reject limit unlimited", false},
                 {" reject limit 4", false},
                 {" reject limit 3", true},
                 {"", true}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case makes its own table: tk_ext_1, tk_ext_2 and so on.
        std::string table = name("tk_ext_" + std::to_string(++n));
        create(table, "kpi.dat", c.limit);
        Rows rows;
        int rc = db->getAllResult(
            "select id, name, to_char(day, 'YYYYMMDDHH24MISS') as day from " + table + " order by id", rows);
        if (c.fails) {
            EXPECT_EQ(-1, rc) << c.limit;
            // The text starts with ORA-30653 and a line about the offending record.
            EXPECT_EQ(0u, db->getLastError().find("ORA-30653: reject limit reached\nrecord "))
                << db->getLastError();
            continue;
        }
        ASSERT_EQ(0, rc) << c.limit << ": " << db->getLastError();
        // The rows loaded are ids 1, 3, 6 and 8, in that order.
        ASSERT_EQ(4u, rows.size()) << c.limit;
        EXPECT_EQ(
            (std::map<std::string, std::string>{{"ID", "1"}, {"NAME", "one"}, {"DAY", "20130128153012"}}),
            rows[0]);
        // The enclosing quotes are removed, each doubled quote becomes one, and the tab inside the
        // quotes stays in the value.
        EXPECT_EQ("a\tb \"q\"", rows[1]["NAME"]);
        EXPECT_EQ((std::map<std::string, std::string>{{"ID", "6"}, {"NAME", "NULL"}, {"DAY", "NULL"}}),
                  rows[2]);
        EXPECT_EQ("20130129010203", rows[3]["DAY"]);
    }
}

TEST_F(ExternalTableTest, FieldsWithoutAListFollowTheColumnsAndLongFieldsAreRejected)
{
    std::string longName(256, 'n');
    // Three records: one with an extra fourth field, one with a 256-character name, one with only
    // an id.
    file("plain.dat", "1\tshort\t2013-01-28 10:00:00\textra field\n2\t" + longName + "\t2013-01-28\n3\n");
    std::string table = name("tk_ext_plain");
    run({"create table " + table +
         " (id NUMBER(6), name VARCHAR2(300), day DATE) organization external (default directory " +
         directory +
         " access parameters (fields terminated by X'09') location ('plain.dat')) reject limit unlimited"});
    Rows rows;
    ASSERT_EQ(0, db->getAllResult("select id, name, to_char(day, 'HH24') as h from " + table, rows))
        << db->getLastError();
    // A longer column lifts the 255 characters of a field; without MISSING FIELD
    // VALUES ARE NULL a short record is rejected; an extra field is ignored.
    ASSERT_EQ(2u, rows.size());
    // The space-separated date with its time loads, giving hour 10.
    EXPECT_EQ("10", rows[0]["H"]);
    EXPECT_EQ(longName, rows[1]["NAME"]);

    std::string narrow = name("tk_ext_narrow");
    run({"create table " + narrow +
         " (id NUMBER(6), name VARCHAR2(20)) organization external (default directory " + directory +
         " location ('plain.dat')) reject limit unlimited"});
    // With a 20-character name column and no access parameters, only one of the three records
    // comes through.
    EXPECT_EQ("1", value("select count(*) as V from " + narrow));
}

TEST_F(ExternalTableTest, LocationMovesWithinTheDirectoryOnly)
{
    file("a.dat", "1\ta\t20130128000000\n");
    file("b.dat", "2\tb\t20130128000000\n3\tc\t20130128000000\n");
    std::string table = name("tk_ext_loc");
    create(table, "a.dat", " reject limit unlimited");
    // One row from a.dat, then two after moving to b.dat; the table keeps its single entry in
    // all_objects.
    EXPECT_EQ("1", value("select count(*) as V from " + table));
    run({"alter table " + server.user() + "." + table + " location('b.dat')"});
    EXPECT_EQ("2", value("select count(*) as V from " + table));
    EXPECT_EQ(
        "1",
        value("select count(*) as V from all_objects where object_type = 'TABLE' and object_name = upper('" +
              table + "')"));

    // A missing file yields KUP-04040; a path leaving the directory, relative or absolute, yields
    // KUP-04076.
    struct Case {
        std::string location;
        const char* detail;
    } cases[] = {{"missing.dat", "KUP-04040"},
                 {"../../../../../../etc/passwd", "KUP-04076"},
                 {"/etc/passwd", "KUP-04076"},
                 {"..", "KUP-04076"}};
    for (const Case& c : cases) {
        // The alter itself succeeds; the failure shows only when the table is read.
        run({"alter table " + table + " location('" + c.location + "')"});
        std::string result = value("select count(*) as V from " + table);
        // The query's error starts with ORA-29913 and carries the KUP detail.
        EXPECT_EQ(0u, result.find("<error>ORA-29913")) << c.location << ": " << result;
        EXPECT_NE(std::string::npos, result.find(c.detail)) << result;
    }
    run({"drop table " + table});
    EXPECT_FALSE(db->existTable(table.c_str()));
    // After the drop, the alter finds no table: ORA-00942.
    EXPECT_EQ(-1, db->executeSQL(("alter table " + table + " location('a.dat')").c_str(), 1));
    EXPECT_EQ(0u, db->getLastError().find("ORA-00942"));
}

TEST_F(TarskTest, DeviceUsersHaveTheDbaRoleButNoPowerOverTheHost)
{
    std::string dir = oraTestDir("tk_power");
    ASSERT_FALSE(dir.empty());
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    // The administrator's server role is not a superuser.
    EXPECT_EQ("f", value("select rolsuper as V from pg_roles where rolname = current_user"));

    // The loader's statements, as the administrator and then as a device user.
    std::string tune = name("tk_tune");
    std::string device = name("tk_dev_a");
    std::string other = name("tk_dev_b");
    // tune will own the shared table; the device user's password is changed and it logs on with
    // the new one.
    run({"create user " + tune + " identified by tune_pw", "grant dba to " + tune,
         "create user " + device + " identified by dev_pw", "grant dba to " + device,
         "alter user " + device + " identified by dev_pw2"});
    ASSERT_EQ(0, db->changeDB(device.c_str(), "dev_pw2")) << db->getLastError();
    // other's password holds a single quote inside double quotes. seq_a lives in the device user's
    // schema, and nocache makes its first nextval 1.
    run({"create user " + other + " identified by \"o'pw\"", "grant dba to " + other,
         "alter user " + other + " identified by \"o'pw\"", "create sequence seq_a nocache",
         "create table " + tune + ".month_kpi (ap varchar2(20), hits number(10))",
         "insert into " + tune + ".month_kpi values ('ap1', seq_a.nextval)",
         "create or replace directory " + name("TK_POWER_DIR") + " as '" + dir + "/'", "commit"});
    // The password goes to changeDB with its quote as it is.
    ASSERT_EQ(0, db->changeDB(other.c_str(), "o'pw")) << db->getLastError();
    // Another DBA user writes and reads the shared table by its qualified name.
    run({"merge into " + tune +
             ".month_kpi t using (select 'ap1' as ap, 5 as hits from dual) s on (t.ap = s.ap)"
             " when matched then update set t.hits = t.hits + s.hits",
         "insert into " + tune + ".month_kpi values ('ap2', 1)", "select * from " + device + ".seq_a",
         "commit"});
    // The merge adds 5 to ap1's 1, giving 6.
    EXPECT_EQ("6", value("select hits as V from " + tune + ".month_kpi where ap = 'ap1'"));

    // Nothing reaches a program or a file outside the registered directories, and
    // a temporary table does not pass for the catalogue in the checking functions.
    std::string table = name("tk_power_t");
    run({"create table " + table + " (line varchar2(4000))",
         "create temp table pg_roles as select 'postgres'::name as rolname, false as rolsuper, oid"
         " from pg_catalog.pg_roles where rolname = current_user"});
    // Each statement must fail, and the error text must not carry the marker string checked below.
    const std::string forbidden[] = {
        "copy " + table + " from program 'id'",
        "copy " + table + " from '/etc/passwd'",
        "select pg_read_file('/etc/passwd') from dual",
        "select pg_read_binary_file('/etc/passwd') from dual",
        "select lo_import('/etc/passwd') from dual",
        "select * from public.ora_external_lines('" + name("TK_POWER_DIR") +
            "', '../../../../../etc/passwd')",
        "create or replace directory TK_ETC as '/etc'",
        "create or replace directory TK_UP as '" + dir + "/../../../../../etc'",
        "create or replace directory TK_ROOT as '/'",
        "create extension file_fdw",
        "create server tk_files foreign data wrapper file_fdw",
        "alter role " + other + " superuser",
        "grant pg_execute_server_program to " + other,
        "grant pg_read_server_files to " + other,
        "set role postgres",
        "insert into all_directories values ('SYS', 'TK_ETC2', '/etc/')",
        "insert into utl_file.utl_file_dir values ('/etc', 'TK_ETC3')",
        "alter user postgres identified by x",
        "grant dba to postgres",
        "create user pg_tk identified by x",
    };
    for (const std::string& sql : forbidden) {
        EXPECT_EQ(-1, db->executeSQL(sql.c_str(), 1)) << sql;
        EXPECT_EQ(std::string::npos, db->getLastError().find("root:")) << sql;
    }
    // None of the directory objects named in the list was created.
    EXPECT_EQ("0", value("select count(*) as V from all_directories where directory_name in "
                         "('TK_ETC', 'TK_UP', 'TK_ROOT', 'TK_ETC2')"));

    // A user without the DBA role creates no users and grants itself nothing,
    // but may change its own password.
    std::string plain = name("tk_plain");
    // plain gets no DBA role.
    run({"create user " + plain + " identified by plain_pw"});
    ASSERT_EQ(0, db->changeDB(plain.c_str(), "plain_pw")) << db->getLastError();
    for (const std::string& sql : {"create user " + name("tk_plain2") + " identified by x",
                                   "grant dba to " + plain, "alter user " + other + " identified by x"}) {
        EXPECT_EQ(-1, db->executeSQL(sql.c_str(), 1)) << sql;
        // Each statement fails with ORA-01031.
        EXPECT_EQ(0u, db->getLastError().find("ORA-01031")) << db->getLastError();
    }
    run({"alter user " + plain + " identified by plain_pw2"});
    // Logging on with the new password shows that the change took effect.
    EXPECT_EQ(0, db->changeDB(plain.c_str(), "plain_pw2")) << db->getLastError();
}

TEST_F(TarskTest, AStatementWithANulByteIsRefusedNotCut)
{
    std::string table = name("tk_nul");
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)", "commit"});
    // A bare session, so the statement reaches the client layer without CTarsk in between.
    COraSession session;
    ASSERT_EQ(0, session.logon(server.user(), server.password())) << session.lastError().msg;
    // The length 14 keeps the NUL and the where clause. A statement cut at the NUL would read
    // "delete from <table> " and remove every row.
    std::string sql = "delete from " + table + std::string(" \0 where a = 2", 14);
    std::vector<std::string> columns;
    // execute, openQuery and checkSyntax all refuse the statement.
    EXPECT_EQ(-1, session.execute(sql));
    EXPECT_EQ("ORA-00911: invalid character\n", session.lastError().msg);
    EXPECT_EQ(-1, session.openQuery(sql, columns));
    EXPECT_EQ(-1, session.checkSyntax(sql));
    EXPECT_EQ(0, session.commit());
    // After the commit the row is still there, so nothing was deleted.
    EXPECT_EQ("1", count(table));
}

TEST_F(TarskTest, PrintRecordSetLayout)
{
    Rows rows{{{"A", "xy"}, {"BB", "1"}}, {{"A", "z"}, {"BB", "NULL"}}};
    testing::internal::CaptureStdout();
    db->printRecordSet(rows);
    // Columns appear in map order, A then BB. Each width is the longest of the name and its values
    // plus 3: A is max(1, 2) + 3 = 5, BB is max(2, 4 for "NULL") + 3 = 7.
    EXPECT_EQ(
        "\n"
        "+-----+-------+\n"
        "|A    |BB     |\n"
        "+-----+-------+\n"
        "|xy   |1      |\n"
        "|z    |NULL   |\n"
        "+-----+-------+\n"
        "2 rows in set  \n\n",
        testing::internal::GetCapturedStdout());

    // A column named A whose longest value has 2 characters is 6 characters wide.
    testing::internal::CaptureStdout();
    db->printRecordSet(Rows{{{"A", "ab"}}});
    EXPECT_EQ("\n+-----+\n|A    |\n+-----+\n|ab   |\n+-----+\n1 rows in set  \n\n",
              testing::internal::GetCapturedStdout());

    testing::internal::CaptureStdout();
    db->printRecordSet(Rows());
    // An empty set prints only this one line.
    EXPECT_EQ("record set is empty\n", testing::internal::GetCapturedStdout());

    // getOneItem pads to the width but never truncates a longer value.
    EXPECT_EQ("abc..", db->getOneItem("abc", 5, '.'));
    EXPECT_EQ("abcdef", db->getOneItem("abcdef", 5, '.'));
}

TEST_F(TarskTest, TwoThreadsNeverRunOracleWorkAtTheSameTime)
{
    // Each thread asks the server, while its own statement runs, how many other
    // sessions of the same user are running a statement at that moment.
    std::string user = newUser("tk_lock");
    const std::string sql =
        "select pg_sleep(0.02) as S, (select count(*) from pg_stat_activity where usename = current_user"
        " and state = 'active' and pid <> pg_backend_pid()) as OTHERS from dual";
    // overlaps counts queries that saw another active session of the user while they ran.
    std::atomic<int> overlaps{0}, queries{0};
    auto worker = [&] {
        // Each thread uses an object of its own, as the process lock requires.
        CTarsk t(user, user);
        // A failed log-on leaves queries short of 40, and the count check below fails.
        if (t.connectDB() != 0)
            return;
        for (int i = 0; i < 20; ++i) {
            Rows rows;
            if (t.getAllResult(sql, rows) != 0 || rows.empty())
                continue;
            ++queries;
            if (rows[0]["OTHERS"] != "0")
                ++overlaps;
            // A short statement between the measured queries; each call takes and releases the
            // process lock, which gives the other thread a turn.
            t.executeSQL("select pg_sleep(0.005) from dual", 0);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    // Two threads times 20 queries make 40.
    EXPECT_EQ(40, queries.load());
    EXPECT_EQ(0, overlaps.load());
}

TEST_F(TarskTest, EveryServerOperationWaitsForTheProcessLock)
{
    std::string table = name("tk_wait");
    run({"create table " + table + " (a integer)"});
    Rows rows;
    std::vector<std::string> columns;
    // Each operation runs on a second thread while this thread holds initMutex. closeDB comes
    // before connectDB so that db ends logged on again.
    std::vector<std::pair<const char*, std::function<void()> > > operations = {
        {"executeSQL", [&] { db->executeSQL(("insert into " + table + " values (1)").c_str(), 1); }},
        {"fetchRecordSet", [&] { db->fetchRecordSet(("select * from " + table).c_str(), rows); }},
        {"existTable", [&] { db->existTable(table.c_str()); }},
        {"CheckSqlSyntax", [&] { db->CheckSqlSyntax("select 1 from dual"); }},
        {"GetColums", [&] { db->GetColums(table.c_str(), columns); }},
        {"closeDB", [&] { db->closeDB(); }},
        {"connectDB", [&] { db->connectDB(); }},
    };
    for (auto& operation : operations) {
        std::atomic<bool> done{false};
        // The lock is taken before the thread starts, so the operation always finds it held.
        initMutex.lock(__LINE__);
        std::thread t([&] {
            operation.second();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // done must still be false after 100 ms, showing that the operation waited.
        EXPECT_FALSE(done.load()) << operation.first << " ran while another thread held the lock";
        initMutex.unlock(__LINE__);
        // After the unlock the operation finishes and the thread joins.
        t.join();
        EXPECT_TRUE(done.load());
    }
    // Only executeSQL inserts a row; closeDB commits it and connectDB logs on again, so the count
    // is 1.
    EXPECT_EQ("1", count(table));
}

}  // namespace
