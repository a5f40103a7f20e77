// dravik as a process against the private MariaDB of the tests: data files of
// devices become rows, and every fault leaves its file to be handled later.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/MysqlBase.h"
#include "dravik/dravik_testenv.h"
#include "dravik/table_loader.h"

namespace {

using namespace dravik_test;

const std::string kData = sandbox("/wendra/log_data");
const std::string kFacts = QELVOR_BINARY_DIR "/mariadb/server.conf";

// Rows of the station table: MAC, user, AP, SSID, address, time, RSSI.
std::string station(const std::string& mac, const std::string& user)
{
    return mac + "\t" + user + "\tap-001\tcorp\t10.0.0.9\t2026-12-12 10:00:00\t-61\n";
}

std::string kpiRows(const std::string& device, int count)
{
    std::string rows;
    for (int i = 0; i < count; ++i)
        rows += device + "\t2026-12-12 10:" + (i < 10 ? "0" : "") + std::to_string(i % 60) + ":00\tap-" +
                std::to_string(i) + "\t" + std::to_string(100 + i) + "\t" + std::to_string(i % 7) + "\n";
    return rows;
}

class DravikMysqlTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_auth.reset(new CDBPolicy(kFacts.c_str()));
        m_db.reset(new CMysqlBase(m_auth->getDBPolicy(), CMysqlBase::LOADER));
        ASSERT_EQ(0, m_db->connectDB()) << m_db->getLastError();
        for (const char* db :
             {"WLAN_00A1B2C3", "WLAN_00D4E5F6", "WLAN_0000AAAA", "WLAN_0000BBBB", "WLAN_0000CCCC",
              "dravik_t_replace", "dravik_t_ignore", "dravik_t_plain", "dravik_t_schema"})
            m_db->executeSQL((std::string("drop database if exists ") + db).c_str(), 1);
        fs::remove_all(kData);
        fs::remove_all(QELVOR_ETC_DIR);
        clearLoaderLogs();
        for (const char* name : {"wendra.xml", "oracle_wendra.xml", "sqlldr_ctl.xml"})
            installShipped(name);
    }

    void TearDown() override { EXPECT_TRUE(cleanUnderSanitizers()) << lastDravikOutput(); }

    // The values of one column of a query, in order.
    std::vector<std::string> column(const std::string& sql, const std::string& name)
    {
        std::vector<std::map<std::string, std::string> > rows;
        std::vector<std::string> values;
        if (m_db->fetchRecordSet(sql.c_str(), rows) != 0)
            return {"error: " + m_db->getLastError()};
        for (auto& row : rows)
            values.push_back(row[name]);
        return values;
    }

    std::string count(const std::string& table)
    {
        std::vector<std::string> n = column("select count(*) as n from " + table, "n");
        return n.empty() ? "" : n[0];
    }

    std::unique_ptr<CDBPolicy> m_auth;
    std::unique_ptr<CMysqlBase> m_db;
};

TEST_F(DravikMysqlTest, ShippedPoliciesLoadEachDevicesFiles)
{
    installShipped("table_policy.ini");
    std::vector<std::string> files = {
        writeDataFile(kData + "/kpi", "00A1B2C3-apkpi-20261212-101500.dat", kpiRows("00A1B2C3", 30)),
        writeDataFile(kData + "/kpi", "00A1B2C3-apkpi-20261212-103000.dat", kpiRows("00A1B2C3", 20)),
        writeDataFile(kData + "/kpi", "00D4E5F6-apkpi-20261212-101500.dat", kpiRows("00D4E5F6", 7)),
        writeDataFile(kData + "/auth_realtime", "00A1B2C3-sta_online-20261212-101500.dat",
                      station("00:11:22:33:44:01", "alice") + station("00:11:22:33:44:02", "bob")),
        writeDataFile(kData + "/realtime", "00D4E5F6-alarm_event-20261212-101500.dat",
                      "1\t2026-12-12 10:14:59\tap-004\t3001\t2\tradio down\n"),
        writeDataFile(
            kData + "/radius", "00D4E5F6-radius_acct-20261212-101500.dat",
            "s-1\talice\t00:11:22:33:44:01\t10.0.0.1\t2026-12-12 09:00:00\t3600\t1000\t2000\tUser-Request\n"),
    };
    Dravik dravik;
    ASSERT_TRUE(waitFor([&] { return allMarked(files, ".tmp"); })) << dravik.output();
    EXPECT_TRUE(dravik.stop());
    EXPECT_EQ(0, dravik.exitStatus());
    for (const std::string& f : files)
        EXPECT_FALSE(exists(f)) << f;

    EXPECT_EQ("50", count("WLAN_00A1B2C3.apkpi"));
    EXPECT_EQ("7", count("WLAN_00D4E5F6.apkpi"));
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}),
              column("select user_name from WLAN_00A1B2C3.sta_online order by sta_mac", "user_name"));
    EXPECT_EQ((std::vector<std::string>{"radio down"}),
              column("select alarm_text from WLAN_00D4E5F6.alarm_event20261212", "alarm_text"));
    EXPECT_EQ("1", count("WLAN_00D4E5F6.radius_acct1Y2026"));
    EXPECT_NE(std::string::npos, loaderLog().find("load " + files[0] + " success"));
}

TEST_F(DravikMysqlTest, ReplaceIgnoreAndPlainLoads)
{
    std::string afterLog = QELVOR_BINARY_DIR "/dravik_after.log";
    std::string after = QELVOR_BINARY_DIR "/dravik_after.sh";
    fs::remove(afterLog);
    // Records its arguments and whether the data file is still in place.
    writeFile(after, "#!/bin/sh\ntest -f \"$2\" && state=present || state=gone\necho \"$1 $2 $state\" >>" +
                         afterLog + "\n");
    chmod(after.c_str(), 0755);

    const struct {
        const char* mode;
        const char* db;
        std::vector<std::string> users;  // by MAC 01, 02, 03
        bool secondLoads;
    } cases[] = {
        {"REPLACE", "dravik_t_replace", {"carol", "bob", "dave"}, true},
        {"IGNORE", "dravik_t_ignore", {"alice", "bob", "dave"}, true},
        {"", "dravik_t_plain", {"alice", "bob"}, false},
    };
    std::vector<Policy> policies;
    for (const auto& c : cases) {
        std::string dir = kData + "/" + c.db;
        policies.push_back({{"load_dir", dir},
                            {"table_db", c.db},
                            {"replace_type", c.mode},
                            {"thread_check_time", "1"},
                            {"after_table_create", after}});
        writeDataFile(dir, "0000AAAA-sta_online-20261212-100000.dat",
                      station("00:00:00:00:00:01", "alice") + station("00:00:00:00:00:02", "bob"));
        writeDataFile(dir, "0000AAAA-sta_online-20261212-110000.dat",
                      station("00:00:00:00:00:01", "carol") + station("00:00:00:00:00:03", "dave"));
    }
    writePolicies(policies);

    Dravik dravik;
    for (const auto& c : cases) {
        std::string second = kData + "/" + c.db + "/0000AAAA/0000AAAA-sta_online-20261212-110000";
        ASSERT_TRUE(waitFor([&] { return exists(second + (c.secondLoads ? ".tmp" : ".err")); })) << c.mode;
    }
    EXPECT_TRUE(dravik.stop());
    std::string log = loaderLog();
    std::string ran = readFile(afterLog);
    for (const auto& c : cases) {
        std::string base = kData + "/" + c.db + "/0000AAAA/0000AAAA-sta_online-20261212-";
        EXPECT_TRUE(exists(base + "100000.tmp")) << c.mode;
        EXPECT_EQ(c.users,
                  column(std::string("select user_name from ") + c.db + ".sta_online order by sta_mac",
                         "user_name"))
            << c.mode;
        // The after-command gets the database and the ".dat" path, before the rename.
        EXPECT_NE(std::string::npos, ran.find(std::string(c.db) + " " + base + "100000.dat present")) << ran;
        EXPECT_EQ(c.secondLoads, ran.find(std::string(c.db) + " " + base + "110000.dat") != std::string::npos)
            << ran;
    }
    std::string failed = kData + "/dravik_t_plain/0000AAAA/0000AAAA-sta_online-20261212-110000.dat";
    EXPECT_NE(std::string::npos,
              log.find("[ErrLog]:load table sql load data infile \"" + failed + "\"  into table sta_online"))
        << log;
    EXPECT_NE(std::string::npos, log.find("[DebugLog]:load " + failed + " failed")) << log;
    EXPECT_NE(std::string::npos, log.find("[ErrLog]:load table last error execute load data infile")) << log;
}

TEST_F(DravikMysqlTest, HostileNamesAreLeftAlone)
{
    std::string dir = kData + "/hostile";
    // Relative: the shell of a command line would run in the loader's (and
    // this test's) working directory.
    std::string pwned = "dravik_pwned";
    fs::remove(pwned);
    writePolicies({{{"load_dir", dir}, {"thread_check_time", "1"}, {"after_table_create", "true"}},
                   {{"load_dir", kData + "/hostile_db"},
                    {"table_db", "x;drop database mysql"},
                    {"thread_check_time", "1"}}});
    const std::vector<std::string> hostile = {
        "0000BBBB-apkpi;drop database WLAN_0000AAAA-20261212-100000.dat",
        "0000BBBB-a b-20261212-100000.dat",
        "0000BBBB-x'y-20261212-100000.dat",
        "0000BBBB-`t`-20261212-100000.dat",
        "0000BBBB-apkpi-20261212-100000$(touch${IFS}" + pwned + ").dat",
        "0000BBBB-apkpi-20261212-100000;touch${IFS}" + pwned + ";.dat",
        "0000BBBB-apkpi-20261212-100000\".dat",
        "0000BBBB-apkpi-20261212\n-100000.dat",
        "0000BBBB-" + std::string(64, 't') + "-20261212-100000.dat",  // table field over 63
        "0000BBBB-apkpi-20261212123456789-100000.dat",                // date field over 15
    };
    for (const std::string& name : hostile)
        writeDataFile(dir, name, kpiRows("0000BBBB", 1));
    std::string good = writeDataFile(dir, "0000BBBB-apkpi-20261212-110000.dat", kpiRows("0000BBBB", 3));
    std::string other =
        writeDataFile(kData + "/hostile_db", "0000CCCC-apkpi-20261212-110000.dat", kpiRows("x", 1));

    Dravik dravik;
    ASSERT_TRUE(waitFor([&] { return exists(MarkedName(good, ".tmp")); })) << dravik.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // one more cycle over the same files
    EXPECT_TRUE(dravik.stop());

    for (const std::string& name : hostile)
        EXPECT_TRUE(exists(dir + "/0000BBBB/" + name)) << name;
    EXPECT_TRUE(exists(other));
    EXPECT_FALSE(exists(pwned));
    EXPECT_EQ("3", count("WLAN_0000BBBB.apkpi"));
    EXPECT_EQ(
        (std::vector<std::string>{"0"}),
        column("select count(*) as n from information_schema.schemata where schema_name like 'x%'", "n"));
    std::string log = loaderLog();
    size_t lines = 0;
    for (size_t pos = log.find("left alone"); pos != std::string::npos; pos = log.find("left alone", pos + 1))
        ++lines;
    EXPECT_GE(lines, hostile.size() + 1) << log;
    // A control byte of a name never starts a log line of its own.
    EXPECT_EQ(std::string::npos, log.find("\n-100000.dat"));
}

TEST_F(DravikMysqlTest, SchemaFaultsKeepFilesUntilTheSchemaIsMended)
{
    std::string dir = kData + "/schema";
    writePolicies({{{"load_dir", dir}, {"table_db", "dravik_t_schema"}, {"thread_check_time", "1"}}});
    writeFile(QELVOR_WENDRA_XML, "<root><table table='good'>create table good (a int)</table>");
    std::string good = writeDataFile(dir, "0000AAAA-good-20261212-100000.dat", "1\n2\n");
    std::string broken = writeDataFile(dir, "0000AAAA-broken-20261212-100000.dat", "1\n");
    std::string missing = writeDataFile(dir, "0000AAAA-missing-20261212-100000.dat", "1\n");

    Dravik dravik;
    // An unparsable schema file: nothing is created or loaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const std::string& f : {good, broken, missing})
        EXPECT_TRUE(exists(f)) << f;

    writeFile(QELVOR_WENDRA_XML,
              "<root><table table='good'>create table good (a int)</table>"
              "<table table='broken'>create tabel broken (a int)</table></root>");
    ASSERT_TRUE(waitFor([&] { return exists(MarkedName(good, ".tmp")); })) << dravik.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(exists(broken));
    EXPECT_TRUE(exists(missing));

    // The mended file takes effect at the next cycle, without a restart.
    writeFile(QELVOR_WENDRA_XML,
              "<root><table table='good'>create table good (a int)</table>"
              "<table table='broken'>create table broken (a int)</table>"
              "<table table='missing'>create table missing (a int)</table></root>");
    EXPECT_TRUE(
        waitFor([&] { return exists(MarkedName(broken, ".tmp")) && exists(MarkedName(missing, ".tmp")); }));
    EXPECT_TRUE(dravik.stop());
    EXPECT_EQ("2", count("dravik_t_schema.good"));
    EXPECT_EQ("1", count("dravik_t_schema.missing"));
    std::string log = loaderLog();
    EXPECT_NE(std::string::npos, log.find("parse xml file " QELVOR_WENDRA_XML " failed")) << log;
    EXPECT_NE(std::string::npos,
              log.find("CreateTable broken in db dravik_t_schema error. File will be ignored "))
        << log;
    EXPECT_NE(std::string::npos, log.find("CreateTable missing in db dravik_t_schema error.")) << log;
}

TEST_F(DravikMysqlTest, StopDuringALongSleepEndsPromptly)
{
    std::string dir = kData + "/kpi";
    writePolicies({{{"load_dir", dir}, {"thread_check_time", "3600"}}});
    std::string file = writeDataFile(dir, "00A1B2C3-apkpi-20261212-101500.dat", kpiRows("00A1B2C3", 2));
    Dravik dravik;
    ASSERT_TRUE(waitFor([&] { return exists(MarkedName(file, ".tmp")); })) << dravik.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Far less than the hour of the cycle: the sleep notices the stop request.
    EXPECT_TRUE(dravik.stop(5));
    EXPECT_EQ(0, dravik.exitStatus());
    EXPECT_FALSE(exists(QELVOR_DRAVIK_LOCK));
}

// A loader killed after a file's rows were committed and before the file got
// its done name: the after-load command runs in between, in a shell whose
// parent is the loader, and kills it there (once). After a restart the file is
// only renamed: every row is in the table once.
TEST_F(DravikMysqlTest, KillBetweenCommitAndRenameLoadsNoFileTwice)
{
    std::string dir = kData + "/kill";
    std::string ran = QELVOR_BINARY_DIR "/dravik_kill_after.log";
    std::string once = QELVOR_BINARY_DIR "/dravik_kill_after.done";
    std::string after = QELVOR_BINARY_DIR "/dravik_kill_after.sh";
    fs::remove(ran);
    fs::remove(once);
    std::vector<std::string> files = {
        writeDataFile(dir, "0000CCCC-apkpi-20261212-100000.dat", kpiRows("0000CCCC", 10)),
        writeDataFile(dir, "0000CCCC-apkpi-20261212-110000.dat", kpiRows("0000CCCC", 20)),
        writeDataFile(dir, "0000CCCC-apkpi-20261212-120000.dat", kpiRows("0000CCCC", 30)),
    };
    // Kills the nearest ancestor process named dravik, for the second file only.
    writeFile(after, "#!/bin/sh\necho \"$2\" >>" + ran + "\nif [ \"$2\" = \"" + files[1] + "\" ] && [ ! -e " +
                         once + " ]; then\n  touch " + once +
                         "\n  p=$PPID\n  while [ \"$p\" -gt 1 ]; do\n"
                         "    if [ \"$(cat /proc/$p/comm)\" = dravik ]; then kill -9 \"$p\"; exit 0; fi\n"
                         "    p=$(awk '{print $4}' /proc/$p/stat)\n  done\nfi\n");
    chmod(after.c_str(), 0755);
    writePolicies({{{"load_dir", dir}, {"thread_check_time", "1"}, {"after_table_create", after}}});

    {
        Dravik killed;
        ASSERT_TRUE(killed.waitExit(60)) << killed.output();
        EXPECT_EQ(-1, killed.exitStatus());
    }
    ASSERT_TRUE(exists(once));
    // Killed in the window: the second file's rows are committed, its name unchanged.
    EXPECT_TRUE(exists(MarkedName(files[0], ".tmp")));
    EXPECT_TRUE(exists(files[1]));
    EXPECT_TRUE(exists(files[2]));
    EXPECT_EQ("30", count("WLAN_0000CCCC.apkpi"));

    Dravik dravik;
    ASSERT_TRUE(waitFor([&] { return allMarked(files, ".tmp"); })) << dravik.output();
    EXPECT_TRUE(dravik.stop());
    for (const std::string& f : files) {
        EXPECT_FALSE(exists(f)) << f;
        EXPECT_FALSE(exists(MarkedName(f, ".err"))) << f;
    }
    EXPECT_EQ("60", count("WLAN_0000CCCC.apkpi"));
    std::string log = loaderLog();
    EXPECT_NE(std::string::npos, log.find(files[1] + " was loaded before its rename, it is only renamed now"))
        << log;
    // The command, cut off by the kill, runs again for the file found loaded.
    EXPECT_EQ(files[0] + "\n" + files[1] + "\n" + files[1] + "\n" + files[2] + "\n", readFile(ran));
    // Records live only until their file has its done name.
    EXPECT_EQ("0", count("WLAN_0000CCCC.dravik_loaded"));
}

// A file whose rows are committed while it keeps its load name (here its done
// name is taken by a directory, so the rename fails; a reply to the commit lost
// on the way leaves the same state) is never loaded again; it gets its done
// name as soon as it can. A new file under the path of an old record loads.
TEST_F(DravikMysqlTest, CommittedFileThatKeepsItsNameIsNotLoadedAgain)
{
    std::string dir = kData + "/stuck";
    writePolicies({{{"load_dir", dir}, {"thread_check_time", "1"}}});
    std::string file = writeDataFile(dir, "0000CCCC-apkpi-20261212-100000.dat", kpiRows("0000CCCC", 10));
    std::string done = MarkedName(file, ".tmp");
    fs::create_directories(done);

    Dravik dravik;
    const std::string renamedOnly = file + " was loaded before its rename, it is only renamed now";
    ASSERT_TRUE(waitFor([&] { return countOf(loaderLog(), renamedOnly) >= 2; }, 30)) << loaderLog();
    EXPECT_EQ("10", count("WLAN_0000CCCC.apkpi"));
    EXPECT_EQ("1", count("WLAN_0000CCCC.dravik_loaded"));

    fs::remove(done);
    ASSERT_TRUE(waitFor([&] { return exists(done); })) << loaderLog();
    EXPECT_TRUE(waitFor([&] { return count("WLAN_0000CCCC.dravik_loaded") == "0"; }));
    EXPECT_EQ("10", count("WLAN_0000CCCC.apkpi"));

    // A record left behind for a path (its removal failed) does not stand for
    // a new file that arrives later under that path.
    EXPECT_TRUE(dravik.stop());
    fs::remove(done);
    std::string again = writeDataFile(dir, "0000CCCC-apkpi-20261212-100000.dat", kpiRows("0000CCCC", 4));
    m_db->executeSQL(
        ("insert into WLAN_0000CCCC.dravik_loaded values ('" + again + "', '1:2:3.000000000')").c_str(), 1);
    Dravik restarted;
    ASSERT_TRUE(waitFor([&] { return exists(done); })) << loaderLog();
    EXPECT_TRUE(restarted.stop());
    EXPECT_EQ("14", count("WLAN_0000CCCC.apkpi"));
    EXPECT_EQ("0", count("WLAN_0000CCCC.dravik_loaded"));
}

TEST_F(DravikMysqlTest, MissingPolicyFileStopsAtStart)
{
    fs::remove(QELVOR_TABLE_POLICY_INI);
    Dravik dravik;
    ASSERT_TRUE(dravik.waitExit(20));
    EXPECT_EQ(1, dravik.exitStatus());
    EXPECT_NE(std::string::npos, loaderLog().find("load file " QELVOR_TABLE_POLICY_INI " err"));
}

TEST_F(DravikMysqlTest, DatabaseDownAtStartStopsAfterTenLogons)
{
    std::string dir = kData + "/kpi";
    writePolicies({{{"load_dir", dir}, {"thread_check_time", "1"}}});
    std::string file = writeDataFile(dir, "00A1B2C3-apkpi-20261212-101500.dat", kpiRows("00A1B2C3", 2));
    // A port where no server listens.
    DbinfoSwap swap(
        "host=127.0.0.1\nport=1\nuser=qelvor\npassword=x\ndbname0=qelvor\ndbtype=mysql\n"
        "set_password=x\n");
    Dravik dravik;
    ASSERT_TRUE(dravik.waitExit(60));
    EXPECT_EQ(0, dravik.exitStatus());
    EXPECT_TRUE(exists(file));
    EXPECT_FALSE(exists(QELVOR_DRAVIK_LOCK));
    std::string log = loaderLog();
    EXPECT_NE(std::string::npos, log.find("log on to the database failed (10 in a row)")) << log;
    EXPECT_NE(std::string::npos, log.find("database log-on failed 10 times, the process stops")) << log;
}

}  // namespace
