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

typedef std::vector<std::map<std::string, std::string> > Rows;

class TarskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oraTestServer(server)) << "the postgres fixture is not running";
        db = std::make_unique<CTarsk>(server.user(), server.password());
        ASSERT_EQ(0, db->connectDB()) << db->getLastError();
    }

    // A name of this process: base + "_" + pid.
    static std::string name(const std::string& base) { return base + "_" + std::to_string(getpid()); }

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
        if (t.fetchRecordSet(sql.c_str(), rows) != 0)
            return "<error>" + t.getLastError();
        if (rows.empty() || rows[0].count(column) == 0)
            return "<none>";
        return rows[0][column];
    }
    std::string value(const std::string& sql, const char* column = "V") { return value(*db, sql, column); }

    std::string count(const std::string& table) { return value("select count(*) as V from " + table); }

    // A new user of this process whose password is its name, with the DBA role.
    std::string newUser(const std::string& base)
    {
        std::string user = name(base);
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
    EXPECT_EQ("", OracleToUpper(""));
}

TEST_F(TarskTest, ExistDbFindsTheUpperCaseUserByItsLowerCaseName)
{
    std::string user = newUser("tk_exists");
    EXPECT_TRUE(db->existDB(user.c_str()));
    EXPECT_TRUE(db->existDB(OracleToUpper(user).c_str()));

    std::string missing = name("tk_nobody");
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
    ASSERT_EQ(0, db->changeDB(user.c_str()));
    EXPECT_FALSE(db->existTable(table.c_str()));
}

TEST_F(TarskTest, RowsCountBySqlWrapsTheStatementAsASubQuery)
{
    std::string table = name("tk_rows");
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)",
         "insert into " + table + " values (2)", "insert into " + table + " values (3)"});
    unsigned int n = 99;
    ASSERT_EQ(0, db->RowsCountBySQL(("select * from " + table + " where a > 1").c_str(), &n));
    EXPECT_EQ(2u, n);

    n = 99;
    std::string missing = name("tk_rows_missing");
    EXPECT_EQ(-1, db->RowsCountBySQL(("select * from " + missing).c_str(), &n));
    EXPECT_EQ(99u, n);
    EXPECT_EQ("ORA-00942: table or view does not exist\nselect count(*) as COUNT from ( select * from " +
                  missing + ")",
              db->getLastError());
}

TEST_F(TarskTest, ChangeDbLogsOnAsTheUserAndReconnectGoesBack)
{
    std::string user = newUser("tk_dev");
    std::string table = name("tk_dev_table");
    ASSERT_EQ(0, db->changeDB(user.c_str())) << db->getLastError();
    EXPECT_EQ(OracleToUpper(user), OracleToUpper(value("select user as V from dual")));
    run({"create table " + table + " (a integer)"});
    EXPECT_TRUE(db->existTable(table.c_str()));

    ASSERT_EQ(0, db->reconnectDB()) << db->getLastError();
    EXPECT_EQ(OracleToUpper(server.user()), OracleToUpper(value("select user as V from dual")));
    EXPECT_FALSE(db->existTable(table.c_str()));
    EXPECT_EQ("0", count(user + "." + table));
}

TEST_F(TarskTest, FailedLogOnReportsOra01017AndLeavesTheObjectLoggedOff)
{
    std::string user = name("tk_denied");
    run({"create user " + user + " identified by secret"});
    // changeDB(name) uses the name as the password.
    EXPECT_EQ(-1, db->changeDB(user.c_str()));
    EXPECT_EQ("ORA-01017: invalid username/password; logon denied\n", db->getLastError());
    EXPECT_FALSE(db->isDBAlive());
    EXPECT_EQ(-1, db->executeSQL("select 1 from dual", 1));
    EXPECT_EQ("ORA-03114: not connected to ORACLE\nselect 1 from dual", db->getLastError());
    EXPECT_FALSE(db->existTable("cat"));

    EXPECT_EQ(0, db->connectDB(user, "secret")) << db->getLastError();
    EXPECT_TRUE(db->isDBAlive());
}

TEST_F(TarskTest, ALostConnectionShowsInIsDbAliveAndReconnectRecovers)
{
    std::string pid = value("select pg_backend_pid() as V from dual");
    CTarsk admin(server.user(), server.password());
    ASSERT_EQ(0, admin.connectDB());
    // Waits up to 5 s until the session is gone.
    ASSERT_EQ("t", value(admin, "select pg_terminate_backend(" + pid + ", 5000) as V from dual"));
    EXPECT_EQ(-1, db->executeSQL("select 1 from dual", 1));
    EXPECT_EQ(0u, db->getLastError().find("ORA-03113")) << db->getLastError();
    EXPECT_FALSE(db->isDBAlive());
    ASSERT_EQ(0, db->reconnectDB()) << db->getLastError();
    EXPECT_EQ("1", value("select 1 as V from dual"));
}

TEST_F(TarskTest, FailingExecuteSqlKeepsOracleTextAndStatementAndPrintsNothing)
{
    std::string sql = "insert into " + name("tk_nothing") + " values (1)";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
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
        EXPECT_NE(std::string::npos, db->getLastError().find(c.sql));
    }
}

TEST_F(TarskTest, WorkWithoutCommitIsGoneAfterReconnect)
{
    std::string table = name("tk_tx");
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)"});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("0", count(table));

    run({"insert into " + table + " values (1)", "commit", "insert into " + table + " values (2)"});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("1", count(table));

    // "rollback" undoes the open work; closeDB commits it.
    run({"insert into " + table + " values (3)", "rollback", "insert into " + table + " values (4)"});
    ASSERT_EQ(0, db->closeDB());
    ASSERT_EQ(0, db->connectDB());
    EXPECT_EQ("2", count(table));
    EXPECT_EQ("1", value("select count(*) as V from " + table + " where a = 4"));
}

TEST_F(TarskTest, OtherSessionsSeeWorkOnlyAfterCommit)
{
    std::string table = name("tk_iso");
    run({"create table " + table + " (a integer)", "set transaction read write",
         "insert into " + table + " values (1)"});
    CTarsk other(server.user(), server.password());
    ASSERT_EQ(0, other.connectDB());
    EXPECT_EQ("0", value(other, "select count(*) as V from " + table));
    run({"commit"});
    EXPECT_EQ("1", value(other, "select count(*) as V from " + table));
}

TEST_F(TarskTest, DdlCommitsTheOpenWorkAndTruncateSurvivesLogOff)
{
    std::string table = name("tk_ddl");
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)",
         "insert into " + table + " values (2)", "create table " + name("tk_ddl_other") + " (a integer)"});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("2", count(table));

    run({"truncate table " + table});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("0", count(table));

    // A failing DDL statement has still committed the work before it.
    run({"insert into " + table + " values (3)"});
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
    run({"create table " + table + " (a integer)", "insert into " + table + " values (1)"});
    CTarsk other(server.user(), server.password());
    ASSERT_EQ(0, other.connectDB());
    std::string truncate = "truncate table " + table;
    EXPECT_EQ(-1, other.executeSQL(truncate.c_str(), 1));
    EXPECT_EQ(0u, other.getLastError().find("ORA-00054")) << other.getLastError();
    run({"commit"});
    EXPECT_EQ(0, other.executeSQL(truncate.c_str(), 1)) << other.getLastError();
    EXPECT_EQ("0", count(table));
}

TEST_F(TarskTest, AFailingStatementUndoesOnlyItself)
{
    std::string table = name("tk_stmt");
    run({"create table " + table + " (id integer primary key)", "insert into " + table + " values (1)"});
    EXPECT_EQ(-1, db->executeSQL(("insert into " + table + " values (1)").c_str(), 1));
    EXPECT_EQ(-1, db->executeSQL(("select * from " + name("tk_stmt_missing")).c_str(), 1));
    Rows rows;
    EXPECT_EQ(-1, db->fetchRecordSet("select 1/0 as V from dual", rows));
    EXPECT_EQ(-1, db->CheckSqlSyntax("selec 1 from dual"));
    run({"insert into " + table + " values (2)", "commit"});
    ASSERT_EQ(0, db->reconnectDB());
    EXPECT_EQ("2", count(table));
}

TEST_F(TarskTest, GetAllResultReadsEveryRowWholeWithNullAsText)
{
    std::string table = name("tk_all");
    std::string longText(2000, 'x');
    run({"create table " + table + " (id integer, name varchar(4000))",
         "insert into " + table + " select g, 'n' || g from generate_series(1, 1203) g",
         "insert into " + table + " values (0, NULL)",
         "insert into " + table + " values (-1, '" + longText + "')"});
    Rows rows;
    ASSERT_EQ(0, db->getAllResult("select id, name from " + table + " order by id", rows))
        << db->getLastError();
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
    EXPECT_EQ("1206", count(table));
}

TEST_F(TarskTest, RownumLimitsTheRows)
{
    std::string table = name("tk_rownum");
    run({"create table " + table + " (a integer)",
         "insert into " + table + " select g from generate_series(1, 5) g"});
    struct Case {
        std::string where;
        size_t rows;
    } cases[] = {{" where rownum < 2 ", 1},
                 {" where rownum <= 3", 3},
                 {" where a > 3 and rownum < 10", 2},
                 {" where rownum < 1", 0}};
    for (const Case& c : cases) {
        unsigned int n = 0;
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
    std::vector<std::string> columns{"stale"};
    ASSERT_EQ(1, db->GetColums(table.c_str(), columns)) << db->getLastError();
    EXPECT_EQ((std::vector<std::string>{"ZETA", "ALPHA", "MID"}), columns);

    EXPECT_EQ(0, db->GetColums(name("tk_cols_missing").c_str(), columns));
    EXPECT_EQ(0u, db->getLastError().find("ORA-00942"));
}

TEST_F(TarskTest, CheckSqlSyntaxParsesWithoutRunning)
{
    std::string table = name("tk_syntax");
    run({"create table " + table + " (a integer)"});
    EXPECT_EQ(0, db->CheckSqlSyntax("insert into " + table + " values (1)")) << db->getLastError();
    EXPECT_EQ("0", count(table));
    EXPECT_EQ(-1, db->CheckSqlSyntax("insert into " + name("tk_syntax_missing") + " values (1)"));
    EXPECT_EQ(0u, db->getLastError().find("ORA-00942"));
}

TEST_F(TarskTest, SequencesAnswerNextval)
{
    std::string seq = name("tk_seq");
    run({"create sequence " + seq + " start with 1 increment by 1"});
    EXPECT_EQ("1", value("select " + seq + ".nextval as V from dual"));
    EXPECT_EQ("2", value("select " + server.user() + "." + seq + ".nextval as V from dual"));
    EXPECT_EQ("2", value("select " + seq + ".currval as V from dual"));
}

TEST_F(TarskTest, ProvisionedUsersWorkInTheirOwnSchema)
{
    // The statements of the loader: create, grant, alter every time, log on.
    std::string device = name("WLAN_0012AB34");
    run({"create user " + device + " identified by first_pw", "grant dba to " + device,
         "alter user " + device + " identified by second_pw"});
    EXPECT_TRUE(db->existDB(device.c_str()));
    ASSERT_EQ(0, db->changeDB(device.c_str(), "second_pw")) << db->getLastError();
    run({"create table kpi (id integer)", "insert into kpi values (7)"});
    // A DBA user creates the next device's user.
    std::string next = name("WLAN_0012AB35");
    run({"create user " + next + " identified by pw", "grant dba to " + next});
    // changeDB(user, password) commits before it logs on again.
    ASSERT_EQ(0, db->changeDB(next.c_str(), "pw")) << db->getLastError();
    EXPECT_EQ("7", value("select id as V from " + device + ".kpi"));
    EXPECT_EQ(-1, db->changeDB(device.c_str(), "first_pw"));

    // A quoted password may hold blanks; storage clauses after it mean nothing here.
    std::string quoted = name("tk_quoted");
    ASSERT_EQ(0, db->reconnectDB());
    run({"create user " + quoted +
         " identified by \"p w\" default tablespace users quota unlimited on users"});
    EXPECT_EQ(0, db->changeDB(quoted.c_str(), "p w")) << db->getLastError();
}

TEST_F(TarskTest, ExternalTableReadsAFileAndMergesIntoATable)
{
    std::string dir = oraTestDir("tk_external");
    ASSERT_FALSE(dir.empty());
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    std::ofstream(dir + "/a.dat") << "1\tone\n2\t\n";
    std::ofstream(dir + "/b.dat") << "2\ttwo\n3\tthree\n";
    ASSERT_EQ(0, chmod((dir + "/a.dat").c_str(), 0644));
    ASSERT_EQ(0, chmod((dir + "/b.dat").c_str(), 0644));

    std::string directory = name("TK_EXT_DIR");
    std::string target = name("tk_target");
    std::string external = target + "_external";
    std::string owner = OracleToUpper(server.user());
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
    EXPECT_EQ("1", value("select count(*) as V from all_objects where owner= upper('" + server.user() +
                         "') and object_type='TABLE' and object_name = upper('" + external + "')"));

    std::string merge = "merge into " + owner + "." + target + " t using " + owner + "." + external +
                        " s on (t.id = s.id) when matched then update set name = s.name"
                        " when not matched then insert (id, name) values (s.id, s.name)";
    run({"commit", "set transaction read write", merge, "commit"});
    Rows rows;
    ASSERT_EQ(0, db->getAllResult("select id, name from " + target + " order by id", rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("one", rows[0]["NAME"]);
    EXPECT_EQ("NULL", rows[1]["NAME"]);

    run({"alter table " + owner + "." + external + " location('b.dat')", merge, "commit"});
    ASSERT_EQ(0, db->getAllResult("select id, name from " + target + " order by id", rows));
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("two", rows[1]["NAME"]);
    EXPECT_EQ("three", rows[2]["NAME"]);

    run({"drop table " + owner + "." + external});
    EXPECT_FALSE(db->existTable(external.c_str()));
    EXPECT_EQ("3", count(target));

    // A directory that was never created.
    std::string sql = "create table " + external + " (id integer) organization external (default directory " +
                      name("TK_NO_DIR") + " location ('a.dat'))";
    EXPECT_EQ(-1, db->executeSQL(sql.c_str(), 1));
    EXPECT_EQ(0u, db->getLastError().find("ORA-06564"));
}

TEST_F(TarskTest, PrintRecordSetLayout)
{
    Rows rows{{{"A", "xy"}, {"BB", "1"}}, {{"A", "z"}, {"BB", "NULL"}}};
    testing::internal::CaptureStdout();
    db->printRecordSet(rows);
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
    EXPECT_EQ("record set is empty\n", testing::internal::GetCapturedStdout());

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
    std::atomic<int> overlaps{0}, queries{0};
    auto worker = [&] {
        CTarsk t(user, user);
        if (t.connectDB() != 0)
            return;
        for (int i = 0; i < 20; ++i) {
            Rows rows;
            if (t.getAllResult(sql, rows) != 0 || rows.empty())
                continue;
            ++queries;
            if (rows[0]["OTHERS"] != "0")
                ++overlaps;
            t.executeSQL("select pg_sleep(0.005) from dual", 0);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(40, queries.load());
    EXPECT_EQ(0, overlaps.load());
}

TEST_F(TarskTest, EveryServerOperationWaitsForTheProcessLock)
{
    std::string table = name("tk_wait");
    run({"create table " + table + " (a integer)"});
    Rows rows;
    std::vector<std::string> columns;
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
        initMutex.lock(__LINE__);
        std::thread t([&] {
            operation.second();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done.load()) << operation.first << " ran while another thread held the lock";
        initMutex.unlock(__LINE__);
        t.join();
        EXPECT_TRUE(done.load());
    }
    EXPECT_EQ("1", count(table));
}

}  // namespace
