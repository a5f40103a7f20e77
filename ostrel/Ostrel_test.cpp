// The ostrel daemon against a private MariaDB of its own (<build>/mariadb-ostrel),
// which the cases may stop and start; the sandbox's database configuration
// points at it while the suite runs. Each case starts from empty databases, an
// empty data tree and the shipped table configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/MysqlBase.h"
#include "common/dbinfo.h"
#include "common/paths.h"
#include "ostrel/ostrel_process.h"

namespace {

using namespace ostrel_test;
namespace fs = std::filesystem;

const std::string kInstance = QELVOR_BINARY_DIR "/mariadb-ostrel";
const std::string kScript = QELVOR_SOURCE_DIR "/scripts/mariadb";
const std::string kOut = QELVOR_BINARY_DIR "/ostrel_test.out";
const std::string kDev = "0012AB34";
const std::string kDevDb = "WLAN_0012AB34";

// user_crc values: bits 31..30 = 0 give the leading digits 13, the low bits the
// other nine digits. The prefix list of the cases holds 1391234.
const unsigned kLocalUser = 912340001;     // 13912340001: local
const unsigned kVisitingUser = 123450001;  // 13123450001: visiting

int runScript(const std::string& args)
{
    return system((kScript + " " + args + " >/dev/null 2>&1").c_str());
}

std::string join(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& f : fields)
        line += (line.empty() ? "" : "\t") + f;
    return line;
}

// Kind F: a user session (11 fields).
std::string recF(const std::string& dev, unsigned crc, int online, int up, int down)
{
    return join({dev, std::to_string(crc), "11:22:33:44:55:66", "AA:00:00:00:00:01", "guest", "10",
                 std::to_string(online), std::to_string(up), std::to_string(down), "1", "android"});
}

// Kind A: a load sample of an access point.
std::string recA(const std::string& dev, const std::string& ap, int sta, int up, int down, int util)
{
    return join({dev, ap, "1", "6", std::to_string(sta), std::to_string(up), std::to_string(down),
                 std::to_string(util)});
}

// Kind B: an authentication attempt.
std::string recB(const std::string& dev, int type, int result, int delay, int hour)
{
    return join({dev, "11:22:33:44:55:66", "AA:00:00:00:00:01", std::to_string(type), std::to_string(result),
                 std::to_string(delay), std::to_string(hour)});
}

std::string lines(const std::vector<std::string>& records)
{
    std::string text;
    for (const std::string& r : records)
        text += r + "\n";
    return text;
}

class OstrelTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_savedDbinfo = readFile(QELVOR_DBINFO_CONF);
        ASSERT_EQ(0, runScript("start " + kInstance + " " QELVOR_DBINFO_CONF));
    }
    static void TearDownTestSuite()
    {
        runScript("stop " + kInstance);
        writeFile(QELVOR_DBINFO_CONF, s_savedDbinfo);
    }

    void SetUp() override
    {
        if (runScript("status " + kInstance) != 0) {
            ASSERT_EQ(0, runScript("restart " + kInstance));
        }
        m_policy = std::make_unique<CDBPolicy>((kInstance + "/server.conf").c_str());
        m_db = std::make_unique<CMysqlBase>(m_policy->getDBPolicy(), CMysqlBase::LOADER);
        ASSERT_EQ(0, m_db->connectDB()) << m_db->getLastError();
        SqlRecordSet rows;
        ASSERT_EQ(0, m_db->fetchRecordSet("show databases", rows));
        for (SqlRecord& row : rows) {
            std::string name = row.begin()->second;
            if (name.rfind("WLAN_", 0) == 0 || name == "accfg")
                sql("drop database " + name);
        }
        sql("create database accfg");
        sql("create table accfg.EnterpriseUser (crc int unsigned not null, name varchar(64))");
        sql("insert into accfg.EnterpriseUser values (912340001, 'front desk')");

        fs::remove_all(QELVOR_OSTREL_DATA_DIR);
        fs::create_directories(QELVOR_OSTREL_DATA_DIR + kDev);
        fs::remove_all(QELVOR_OSTREL_LOG_DIR);
        fs::remove(QELVOR_MEM_TABLE_FLAG);
        fs::remove(QELVOR_OSTREL_LOCK);
        installConfig(readFile(QELVOR_SOURCE_DIR "/etc/qelvor/wendra.xml"));
        writeFile(QELVOR_LOCALTOUR_CSV, "1391234,local prefix\n");
        writeFile(QELVOR_DEVSTATE_INI, "[0012AB34]\ncity = Lyon\n");
    }

    void TearDown() override
    {
        if (HasFailure() && m_ostrel.pid() > 0)
            std::cout << "---- ostrel output\n" << m_ostrel.output() << "---- ostrel log\n" << ostrelLog();
        m_ostrel.stop();
    }

    static void installConfig(const std::string& xml) { writeFile(QELVOR_WENDRA_XML, xml); }

    void sql(const std::string& statement)
    {
        ASSERT_EQ(0, m_db->executeSQL(statement.c_str(), 1)) << statement;
    }

    // The column v of the first row of a query, "<none>" without rows, "<error>" on failure.
    std::string value(const std::string& query)
    {
        SqlRecordSet rows;
        if (m_db->fetchRecordSet(query.c_str(), rows) != 0)
            return "<error>";
        return rows.empty() ? "<none>" : rows[0]["v"];
    }

    // Writes a memory file of device dev; returns its path without ".dat".
    std::string put(const std::string& dev, const std::string& field, const std::string& time,
                    const std::vector<std::string>& records, const std::string& date = "20130128")
    {
        std::string stem = QELVOR_OSTREL_DATA_DIR + dev + "/" + dev + "-" + field + "-" + date + "-" + time;
        writeFile(stem + ".dat", lines(records));
        return stem;
    }

    void startOstrel() { ASSERT_TRUE(m_ostrel.start()); }

    // Puts kind B records in MEM_2013012810005B under a configuration whose
    // monthly statement fails, starts the builder and waits for the failed
    // conversion; *stem is the file's path without ".dat".
    bool failMonthlyConversionOfB(const std::vector<std::string>& records, std::string* stem);

    bool converted(const std::string& stem, int seconds = 30)
    {
        return waitFor([&] { return exists(stem + ".mid") && countOf(ostrelLog(), "commit ok!") > 0; },
                       seconds);
    }

    static std::string s_savedDbinfo;
    std::unique_ptr<CDBPolicy> m_policy;
    std::unique_ptr<CMysqlBase> m_db;
    OstrelProcess m_ostrel{kOut};
};

std::string OstrelTest::s_savedDbinfo;

TEST_F(OstrelTest, ConvertsKindsFABIntoDailyMonthlyAndYearlyMidTables)
{
    std::string f = put(kDev, "MEM_2013012810005F", "101500",
                        {recF(kDev, kLocalUser, 100, 1000, 2000), recF(kDev, kLocalUser, 50, 10, 20),
                         recF(kDev, kVisitingUser, 30, 1, 2), recF(kDev, 0, 5, 0, 0)});
    std::string a = put(kDev, "MEM_2013012810005A", "101500",
                        {recA(kDev, "AP1", 3, 100, 200, 40), recA(kDev, "AP1", 5, 100, 200, 60),
                         recA(kDev, "AP2", 1, 10, 20, 10)});
    std::string b = put(kDev, "MEM_2013012810005B", "101500",
                        {recB(kDev, 1, 0, 200, 10), recB(kDev, 1, 7, 900, 10), recB(kDev, 2, 0, 100, 11)});
    startOstrel();
    ASSERT_TRUE(
        waitFor([&] { return countOf(ostrelLog(), "convert memtable WLAN_0012AB34.MEM_") == 3; }, 30));
    for (const std::string& stem : {f, a, b}) {
        EXPECT_TRUE(exists(stem + ".mid")) << stem;
        EXPECT_FALSE(exists(stem + ".dat")) << stem;
        EXPECT_FALSE(exists(stem + ".err")) << stem;
    }
    // The kind F file's tagged copy is its ".mid" file: 0 visiting, 1 local, 2 no user.
    EXPECT_EQ(recF(kDev, kLocalUser, 100, 1000, 2000) + "\t1\n",
              readFile(f + ".mid").substr(0, readFile(f + ".mid").find('\n') + 1));

    struct Check {
        const char* query;
        const char* expected;
    } checks[] = {
        // F: one daily row per user, monthly and yearly rows per day.
        {"select count(*) as v from WLAN_0012AB34.MIDFU_1D20130128", "3"},
        {"select concat(sessions, '/', online_sec, '/', up_bytes, '/', down_bytes, '/', local_tag) as v "
         "from WLAN_0012AB34.MIDFU_1D20130128 where user_crc = 912340001",
         "2/150/1010/2020/1"},
        {"select local_tag as v from WLAN_0012AB34.MIDFU_1D20130128 where user_crc = 123450001", "0"},
        {"select local_tag as v from WLAN_0012AB34.MIDFU_1D20130128 where user_crc = 0", "2"},
        {"select concat(dev_id, '/', day, '/', users, '/', local_users, '/', visiting_users, '/', sessions, '/', "
         "online_sec) as v from WLAN_TUNE.MIDFU_1M201301",
         "0012AB34/2013-01-28/2/1/1/4/185"},
        {"select concat(day, '/', users, '/', local_users, '/', sessions, '/', up_bytes) as v "
         "from WLAN_0012AB34.MIDFU_1Y2013",
         "2013-01-28/2/1/4/1011"},
        // A: per access point, then access points and the station peak per day.
        {"select concat(samples, '/', sta_sum, '/', sta_peak, '/', util_sum) as v "
         "from WLAN_0012AB34.MIDAP_1D20130128 where ap_mac = 'AP1'",
         "2/8/5/100"},
        {"select concat(aps, '/', samples, '/', sta_peak, '/', up_bytes, '/', util_mean) as v "
         "from WLAN_TUNE.MIDAP_1M201301",
         "2/3/5/210/36.67"},
        {"select concat(day, '/', aps) as v from WLAN_0012AB34.MIDAP_1Y2013", "2013-01-28/2"},
        // B: attempts, successes and failures.
        {"select concat(attempts, '/', successes, '/', delay_peak) as v "
         "from WLAN_0012AB34.MIDAU_1D20130128 where auth_type = 1 and hour = 10",
         "2/1/900"},
        {"select concat(attempts, '/', successes, '/', failures, '/', delay_mean) as v "
         "from WLAN_TUNE.MIDAU_1M201301",
         "3/2/1/400.0"},
        {"select concat(attempts, '/', failures) as v from WLAN_0012AB34.MIDAU_1Y2013", "3/1"},
        // The memory tables are emptied after their conversion.
        {"select count(*) as v from WLAN_0012AB34.MEM_2013012810005F", "0"},
        {"select count(*) as v from WLAN_0012AB34.MEM_2013012810005A", "0"},
        {"select count(*) as v from WLAN_0012AB34.MEM_2013012810005B", "0"},
    };
    for (const Check& c : checks)
        EXPECT_EQ(c.expected, value(c.query)) << c.query;

    // A later file of the same day adds to the daily rows and recomputes the
    // monthly and yearly ones.
    std::string f2 = put(kDev, "MEM_2013012811005F", "111500", {recF(kDev, kVisitingUser, 10, 1, 1)});
    ASSERT_TRUE(
        waitFor([&] { return countOf(ostrelLog(), "convert memtable WLAN_0012AB34.MEM_") == 4; }, 30));
    EXPECT_EQ("2",
              value("select sessions as v from WLAN_0012AB34.MIDFU_1D20130128 where user_crc = 123450001"));
    EXPECT_EQ("5/195", value("select concat(sessions, '/', online_sec) as v from WLAN_TUNE.MIDFU_1M201301"));
    EXPECT_EQ("5", value("select sessions as v from WLAN_0012AB34.MIDFU_1Y2013"));

    EXPECT_EQ(0, m_ostrel.stop());
    EXPECT_FALSE(exists(QELVOR_OSTREL_LOCK));
}

TEST_F(OstrelTest, LoadsAtMostTwoFilesPerPassGreatestNamesFirst)
{
    std::string a = put(kDev, "MEM_2013012810005A", "101500", {recA(kDev, "AP1", 1, 1, 1, 1)});
    std::string b = put(kDev, "MEM_2013012810005B", "101500", {recB(kDev, 1, 0, 1, 10)});
    std::string f1 = put(kDev, "MEM_2013012810005F", "101500", {recF(kDev, kLocalUser, 1, 1, 1)});
    // The same memory table as f1 (positions 13 to 15 do not count).
    std::string f2 = put(kDev, "MEM_2013012810015F", "101600", {recF(kDev, kLocalUser, 2, 2, 2)});
    startOstrel();
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "convert memtable WLAN_0012AB34") == 4; }, 30));

    // The events in log order: two loads, their conversions, then the rest.
    std::vector<std::string> events;
    std::string log = ostrelLog();
    for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) {
        size_t start = log.rfind('\n', at - 1);
        std::string line = log.substr(start == std::string::npos ? 0 : start + 1, at - start - 1);
        for (const char* kind : {"load table (", "convert memtable "}) {
            size_t k = line.find(kind);
            if (k != std::string::npos)
                events.push_back(line.substr(k));
        }
    }
    std::vector<std::string> expected = {
        "load table (WLAN_0012AB34.MEM_2013012810005B) success",
        "load table (WLAN_0012AB34.MEM_2013012810005F) success",
        "convert memtable WLAN_0012AB34.MEM_2013012810005B ok!",
        "convert memtable WLAN_0012AB34.MEM_2013012810005F ok!",
        "load table (WLAN_0012AB34.MEM_2013012810005A) success",
        "load table (WLAN_0012AB34.MEM_2013012810005F) success",
        "convert memtable WLAN_0012AB34.MEM_2013012810005A ok!",
        "convert memtable WLAN_0012AB34.MEM_2013012810005F ok!",
    };
    EXPECT_EQ(expected, events);
    for (const std::string& stem : {a, b, f1, f2})
        EXPECT_TRUE(exists(stem + ".mid")) << stem;
    EXPECT_EQ("3", value("select online_sec as v from WLAN_0012AB34.MIDFU_1D20130128"));
}

TEST_F(OstrelTest, LeavesNamesOutsideTheFormAndRefusesNamesUnfitForSql)
{
    std::string good = put(kDev, "MEM_2013012810005F", "101500", {recF(kDev, kLocalUser, 1, 1, 1)});
    const std::string dir = QELVOR_OSTREL_DATA_DIR + kDev + "/";
    // Not memory files of the form: never picked up, never renamed.
    std::vector<std::string> ignored = {
        "012AB34-MEM_2013012810005F-20130128-101500.dat",
        "0012AB3G-MEM_2013012810005F-20130128-101500.dat",
        "0012AB34-MEM_2013012810005F-2013012-101500.dat",
        "0012AB34-MEM_2013012810005F-20130128-101500.DAT",
        "0012AB34-MEM_2013012810005F-20130128-101500.dat.bak",
        "0012AB34-MEM_2013012810005F-20130128-101500.dat ",
    };
    // Of the form, but their names cannot reach SQL, or name no usable table:
    // each one is refused with an error line and marked ".err".
    std::vector<std::string> refused = {
        "0012AB34-MEM_20130128100'5F-20130128-101500",
        "0012AB34-MEM_2013012810005F-20130128\"or\"1-101500",
        "0012AB34-MEM_2013012810005F-20130128-101500;drop",
        "0012AB34-" + std::string(64, 'M') + "F-20130128-101500",
        "0012AB34-MEMF-20130128-101500",
        "0012AB34-MEM_2013012810005Z-20130128-101500",  // a kind without a memory table
    };
    for (const std::string& name : ignored)
        writeFile(dir + name, recF(kDev, 1, 1, 1, 1) + "\n");
    for (const std::string& stem : refused)
        writeFile(dir + stem + ".dat", recF(kDev, 1, 1, 1, 1) + "\n");
    // Not regular files: a link to a file elsewhere (whose mode must not
    // change) and a directory.
    std::string outside = QELVOR_BINARY_DIR "/ostrel_test_outside";
    writeFile(outside, "secret\n");
    chmod(outside.c_str(), 0600);
    std::string link = "0012AB34-MEM_2013012810005A-20130128-101500";
    ASSERT_EQ(0, symlink(outside.c_str(), (dir + link + ".dat").c_str()));
    std::string subdir = "0012AB34-MEM_2013012810005B-20130128-101500";
    fs::create_directories(dir + subdir + ".dat");
    refused.push_back(link);
    refused.push_back(subdir);
    // A directory that is no device id is not visited.
    writeFile(QELVOR_OSTREL_DATA_DIR "0012AB345/0012AB34-MEM_2013012810005A-20130128-101500.dat", "x\n");

    startOstrel();
    ASSERT_TRUE(converted(good));
    ASSERT_TRUE(waitFor(
        [&] {
            for (const std::string& stem : refused)
                if (!exists(dir + stem + ".err"))
                    return false;
            return true;
        },
        30));
    for (const std::string& stem : refused)
        EXPECT_FALSE(exists(dir + stem + ".dat")) << stem;
    for (const std::string& name : ignored)
        EXPECT_TRUE(exists(dir + name)) << name;
    EXPECT_TRUE(exists(QELVOR_OSTREL_DATA_DIR "0012AB345/0012AB34-MEM_2013012810005A-20130128-101500.dat"));
    std::string log = ostrelLog();
    EXPECT_EQ(3u, countOf(log, "cannot be used in sql, not loaded")) << log;
    EXPECT_LE(1u, countOf(log, "memory table field longer than 63 characters"));
    EXPECT_EQ(1u, countOf(log, "tablename is null"));
    EXPECT_EQ(1u, countOf(log, "holds no date, not loaded"));
    EXPECT_EQ(2u, countOf(log, "is no regular file, not loaded"));
    struct stat st;
    ASSERT_EQ(0, stat(outside.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("secret\n", readFile(outside));
    // Nothing of the hostile names reached the server: no statement failed on them.
    EXPECT_EQ(0u, countOf(log, "create db"));
    EXPECT_EQ(1u, countOf(log, "ret (0)"));  // the load of the kind Z file only
    EXPECT_EQ(
        "1", value("select count(*) as v from information_schema.tables where table_schema = 'WLAN_0012AB34' "
                   "and table_name like 'MEM%'"));
}

TEST_F(OstrelTest, DroppedRecordsKeepTheDeliveredFileBesideTheLoadedOne)
{
    std::string delivered =
        lines({recF(kDev, kLocalUser, 1, 1, 1), "too\tfew\tfields", recF(kDev, 0, 2, 2, 2)});
    std::string f = put(kDev, "MEM_2013012810005F", "101500", {});
    writeFile(f + ".dat", delivered);
    startOstrel();
    ASSERT_TRUE(converted(f));
    EXPECT_EQ(delivered, readFile(f + ".err"));
    EXPECT_EQ(2u, countOf(readFile(f + ".mid"), "\n"));
    EXPECT_EQ("2", value("select count(*) as v from WLAN_0012AB34.MIDFU_1D20130128"));
}

// A kind F file stays as delivered until its tagged rows are committed. A
// builder stopped before the commit leaves a tagged copy that is made afresh
// (here a cut one); stopped after it (here a directory holds the ".mid" name,
// so the copy cannot take it), the file is finished without a second load.
// Tagging the tagged copy again would drop every record as malformed.
TEST_F(OstrelTest, KindFFileSurvivesAStopBeforeAndAfterItsCommit)
{
    std::string delivered = lines({recF(kDev, kLocalUser, 4, 1, 1), recF(kDev, kVisitingUser, 3, 1, 1)});
    std::string f = put(kDev, "MEM_2013012810005F", "101500", {});
    writeFile(f + ".dat", delivered);
    writeFile(f + ".tag", recF(kDev, kLocalUser, 4, 1, 1) + "\t1\n" + "0012AB34\t9");
    fs::create_directories(f + ".mid");
    startOstrel();
    const std::string renamedOnly =
        "file (" + f + ".dat) was loaded before its rename, it is only renamed now";
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), renamedOnly) >= 1; }, 30));
    EXPECT_EQ(delivered, readFile(f + ".dat"));

    fs::remove(f + ".mid");
    ASSERT_TRUE(waitFor([&] { return exists(f + ".mid") && !exists(f + ".dat"); }, 30));
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "commit ok!") >= 1; }, 30));
    EXPECT_EQ(0, m_ostrel.stop());
    EXPECT_FALSE(exists(f + ".tag"));
    EXPECT_FALSE(exists(f + ".err"));
    EXPECT_EQ(recF(kDev, kLocalUser, 4, 1, 1) + "\t1\n" + recF(kDev, kVisitingUser, 3, 1, 1) + "\t0\n",
              readFile(f + ".mid"));
    EXPECT_EQ("7/1", value("select concat(sum(online_sec), '/', sum(local_tag)) as v "
                           "from WLAN_0012AB34.MIDFU_1D20130128"));
}

TEST_F(OstrelTest, MarkerFileAtStartSwitchesThePreConversionOff)
{
    writeFile(QELVOR_MEM_TABLE_FLAG, "");
    std::string records = lines({recF(kDev, kLocalUser, 1, 1, 1), "too\tfew\tfields"});
    std::string f = put(kDev, "MEM_2013012810005F", "101500", {});
    writeFile(f + ".dat", records);
    startOstrel();
    ASSERT_TRUE(converted(f));
    // Loaded as delivered: no tag, no ".err" copy; the local user counts as visiting.
    EXPECT_EQ(records, readFile(f + ".mid"));
    EXPECT_FALSE(exists(f + ".err"));
    EXPECT_EQ("0",
              value("select local_tag as v from WLAN_0012AB34.MIDFU_1D20130128 where user_crc = 912340001"));

    // Removing the marker changes nothing until the next start.
    fs::remove(QELVOR_MEM_TABLE_FLAG);
    std::string f2 = put(kDev, "MEM_2013012811005F", "111500", {recF(kDev, kLocalUser, 1, 1, 1)});
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "commit ok!") == 2; }, 30));
    EXPECT_EQ(recF(kDev, kLocalUser, 1, 1, 1) + "\n", readFile(f2 + ".mid"));
}

TEST_F(OstrelTest, ChangedPrefixListTagsLaterFilesAnew)
{
    writeFile(QELVOR_LOCALTOUR_CSV, "1399999\n");
    std::string f1 = put(kDev, "MEM_2013012810005F", "101500", {recF(kDev, kLocalUser, 1, 1, 1)});
    startOstrel();
    ASSERT_TRUE(converted(f1));
    EXPECT_EQ("0",
              value("select local_tag as v from WLAN_0012AB34.MIDFU_1D20130128 where user_crc = 912340001"));

    // The watcher notices the new list within its period of ten seconds.
    writeFile(QELVOR_LOCALTOUR_CSV, "1399999\n1391234\n");
    struct timespec later[2] = {{0, UTIME_NOW}, {time(nullptr) + 5, 0}};
    utimensat(AT_FDCWD, QELVOR_LOCALTOUR_CSV, later, 0);
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "LoadConfig finished") >= 2; }, 25));
    std::string f2 = put(kDev, "MEM_2013012910005F", "101500", {recF(kDev, kLocalUser, 1, 1, 1)}, "20130129");
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "commit ok!") == 2; }, 30));
    EXPECT_EQ("1",
              value("select local_tag as v from WLAN_0012AB34.MIDFU_1D20130129 where user_crc = 912340001"));
    EXPECT_EQ("1", value("select local_users as v from WLAN_TUNE.MIDFU_1M201301 where day = '2013-01-29'"));
}

// Replaces the text `from` (which must be there) by `to` in the shipped configuration.
std::string configWith(const std::string& from, const std::string& to)
{
    std::string xml = readFile(QELVOR_SOURCE_DIR "/etc/qelvor/wendra.xml");
    size_t at = xml.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? xml : xml.replace(at, from.size(), to);
}

bool OstrelTest::failMonthlyConversionOfB(const std::vector<std::string>& records, std::string* stem)
{
    installConfig(configWith("replace into WLAN_TUNE.MIDAU_1M", "replace into WLAN_TUNE.NO_SUCH_TABLE"));
    *stem = put(kDev, "MEM_2013012810005B", "101500", records);
    if (!m_ostrel.start())
        return false;
    return waitFor(
        [&] {
            return countOf(ostrelLog(), "convert memtable WLAN_0012AB34.MEM_2013012810005B failed!") == 1;
        },
        30);
}

TEST_F(OstrelTest, FailedConversionRollsBackAndKeepsTheMemoryTableRows)
{
    // B's monthly statement fails after its daily one succeeded.
    std::string b;
    ASSERT_TRUE(failMonthlyConversionOfB({recB(kDev, 1, 0, 1, 10), recB(kDev, 1, 0, 1, 10)}, &b));
    EXPECT_TRUE(exists(b + ".mid"));
    // Rolled back: the daily rows are gone, the memory table keeps its rows.
    EXPECT_EQ("0", value("select count(*) as v from WLAN_0012AB34.MIDAU_1D20130128"));
    EXPECT_EQ("2", value("select count(*) as v from WLAN_0012AB34.MEM_2013012810005B"));
    std::string log = ostrelLog();
    EXPECT_EQ(1u, countOf(log, "exe <replace into WLAN_TUNE.NO_SUCH_TABLE"));  // kind B: no second chance
    EXPECT_EQ(1u, countOf(log, "convert " QELVOR_OSTREL_DATA_DIR "0012AB34/0012AB34-MEM_2013012810005B"));
    EXPECT_EQ(0u, countOf(log, "commit ok!"));

    // With the template mended, the next file of that table converts both files' rows once.
    m_ostrel.stop();
    installConfig(readFile(QELVOR_SOURCE_DIR "/etc/qelvor/wendra.xml"));
    put(kDev, "MEM_2013012810015B", "101600", {recB(kDev, 1, 7, 1, 10)});
    startOstrel();
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "commit ok!") == 1; }, 30));
    EXPECT_EQ(
        "3/2/1",
        value("select concat(attempts, '/', successes, '/', failures) as v from WLAN_TUNE.MIDAU_1M201301"));
    EXPECT_EQ("0", value("select count(*) as v from WLAN_0012AB34.MEM_2013012810005B"));
}

// A memory file whose rows are committed while it keeps its ".dat" name (here
// a directory holds its ".mid" name, so the rename fails; a kill or a lost
// reply after the commit leaves the same state) is never loaded a second
// time: its rows are counted once, and it is renamed as soon as it can be.
TEST_F(OstrelTest, CommittedFileThatKeepsItsNameIsNotLoadedAgain)
{
    std::string b =
        put(kDev, "MEM_2013012810005B", "101500", {recB(kDev, 1, 0, 100, 10), recB(kDev, 1, 7, 300, 10)});
    std::filesystem::create_directories(b + ".mid");
    startOstrel();
    const std::string renamedOnly =
        "file (" + b + ".dat) was loaded before its rename, it is only renamed now";
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), renamedOnly) >= 2; }, 30));
    EXPECT_TRUE(exists(b + ".dat"));
    EXPECT_EQ("1", value("select count(*) as v from WLAN_0012AB34.ostrel_loaded"));

    std::filesystem::remove(b + ".mid");
    ASSERT_TRUE(waitFor([&] { return exists(b + ".mid") && !exists(b + ".dat"); }, 30));
    EXPECT_TRUE(
        waitFor([&] { return value("select count(*) as v from WLAN_0012AB34.ostrel_loaded") == "0"; }, 30));
    EXPECT_EQ(0, m_ostrel.stop());
    EXPECT_EQ("2/1",
              value("select concat(attempts, '/', successes) as v from WLAN_0012AB34.MIDAU_1D20130128"));
    EXPECT_EQ("2/1/1", value("select concat(attempts, '/', successes, '/', failures) as v "
                             "from WLAN_TUNE.MIDAU_1M201301"));
    EXPECT_EQ("0", value("select count(*) as v from WLAN_0012AB34.MEM_2013012810005B"));
}

// A memory table that cannot be truncated (a foreign key refers to it) holds
// its converted rows as a builder stopped between the commit of a conversion
// and the truncate leaves them: the next file of that memory table waits, and
// after a restart the table is emptied before it is loaded, so the converted
// rows are never converted again.
TEST_F(OstrelTest, ConvertedRowsAreNeverConvertedAgain)
{
    const std::string mem = "WLAN_0012AB34.MEM_2013012810005B";
    sql("create database WLAN_0012AB34");
    sql("create table " + mem +
        " (dev_id varchar(8) not null, user_mac varchar(17), ap_mac varchar(17), auth_type tinyint unsigned "
        "not null, result int not null, delay_ms int unsigned not null default 0, hour tinyint unsigned not "
        "null, key (hour)) engine=InnoDB");
    sql("create table WLAN_0012AB34.refers (hour tinyint unsigned, foreign key (hour) references " + mem +
        " (hour)) engine=InnoDB");
    put(kDev, "MEM_2013012810005B", "101500", {recB(kDev, 1, 0, 100, 10), recB(kDev, 1, 7, 300, 10)});
    startOstrel();
    ASSERT_TRUE(
        waitFor([&] { return countOf(ostrelLog(), "sql truncate table " + mem + " error") == 1; }, 30));
    EXPECT_EQ("2", value("select count(*) as v from " + mem));
    EXPECT_EQ("1", value("select count(*) as v from WLAN_0012AB34.ostrel_converted"));

    std::string next = put(kDev, "MEM_2013012810015B", "101600", {recB(kDev, 1, 0, 200, 10)});
    ASSERT_TRUE(
        waitFor([&] { return countOf(ostrelLog(), next + ".dat waits until its memory table") >= 2; }, 30));
    EXPECT_EQ(0, m_ostrel.stop());
    EXPECT_TRUE(exists(next + ".dat"));

    sql("drop table WLAN_0012AB34.refers");
    startOstrel();
    ASSERT_TRUE(waitFor(
        [&] { return countOf(ostrelLog(), "convert memtable WLAN_0012AB34.MEM_2013012810005B ok!") == 1; },
        30));
    EXPECT_EQ(0, m_ostrel.stop());
    EXPECT_TRUE(exists(next + ".mid"));
    EXPECT_EQ(1u, countOf(ostrelLog(),
                          "memory table WLAN_0012AB34.MEM_2013012810005B was converted but not "
                          "emptied, it is emptied now"));
    EXPECT_EQ("3/2",
              value("select concat(attempts, '/', successes) as v from WLAN_0012AB34.MIDAU_1D20130128"));
    EXPECT_EQ("0", value("select count(*) as v from " + mem));
    EXPECT_EQ("0", value("select count(*) as v from WLAN_0012AB34.ostrel_converted"));
}

// Rows loaded but not converted when the builder stopped (here their
// conversion failed; a kill between the ".mid" rename and the conversion leaves
// the same state) are converted after the restart, without waiting for another
// file of their memory table.
TEST_F(OstrelTest, RowsLeftUnconvertedAreConvertedAfterARestart)
{
    std::string b;
    ASSERT_TRUE(failMonthlyConversionOfB({recB(kDev, 1, 0, 1, 10), recB(kDev, 1, 7, 1, 10)}, &b));
    m_ostrel.stop();
    EXPECT_TRUE(exists(b + ".mid"));
    EXPECT_EQ("1", value("select count(*) as v from WLAN_0012AB34.ostrel_loaded"));

    installConfig(readFile(QELVOR_SOURCE_DIR "/etc/qelvor/wendra.xml"));
    startOstrel();
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "commit ok!") == 1; }, 30));
    EXPECT_EQ(0, m_ostrel.stop());
    EXPECT_EQ(
        "2/1/1",
        value("select concat(attempts, '/', successes, '/', failures) as v from WLAN_TUNE.MIDAU_1M201301"));
    EXPECT_EQ("0", value("select count(*) as v from WLAN_0012AB34.MEM_2013012810005B"));
    EXPECT_EQ("0", value("select count(*) as v from WLAN_0012AB34.ostrel_loaded"));
    EXPECT_EQ(1u, countOf(ostrelLog(), "file (" + b + ".dat) was loaded before the restart"));
}

TEST_F(OstrelTest, KindsFAndAFallBackToConvert1)
{
    installConfig(configWith("<Convert>insert into MIDFU_1D%1$s", "<Convert>insert into NO_SUCH_TABLE%1$s"));
    std::string f = put(kDev, "MEM_2013012810005F", "101500", {recF(kDev, kVisitingUser, 7, 1, 1)});
    startOstrel();
    ASSERT_TRUE(converted(f));
    EXPECT_EQ("7", value("select online_sec as v from WLAN_0012AB34.MIDFU_1D20130128"));
    EXPECT_EQ("7", value("select online_sec as v from WLAN_TUNE.MIDFU_1M201301"));
    EXPECT_EQ(1u, countOf(ostrelLog(), "exe <insert into NO_SUCH_TABLE20130128"));
}

TEST_F(OstrelTest, MidTableThatFailedAHundredTimesIsSkipped)
{
    installConfig(configWith("<Convert>insert into MIDAU_1D%1$s", "<Convert>insert into NO_SUCH_TABLE%1$s"));
    // 102 memory tables of kind B for one day: positions 12 and 16 tell them apart.
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> tables;
    for (int i = 0; i < 102; ++i) {
        std::string field = "MEM_20130128" + std::string(1, digits[i / 36]) + "000" + digits[i % 36] + "B";
        put(kDev, field, "1015" + std::to_string(10 + i % 50), {recB(kDev, 1, 0, 1, 10)});
        tables.push_back(field);
    }
    startOstrel();
    ASSERT_TRUE(
        waitFor([&] { return countOf(ostrelLog(), "convert memtable WLAN_0012AB34.MEM_") == 102; }, 120));
    std::string log = ostrelLog();
    EXPECT_EQ(100u, countOf(log, "failed!"));
    EXPECT_EQ(1u, countOf(log, "ostrel WLAN_0012AB34MIDAU_1D20130128 is bad, skipped!"));
    EXPECT_EQ(2u, countOf(log, "commit ok!"));
    // The first hundred keep their rows; the two after the skipping began are emptied.
    size_t kept = 0;
    for (const std::string& table : tables)
        kept += value("select count(*) as v from WLAN_0012AB34." + table) == "1";
    EXPECT_EQ(100u, kept);
}

TEST_F(OstrelTest, AnotherDevicesTableOfTheSameNameIsConvertedToo)
{
    // The first pass loads the kind F file, then fails on the kind Z file: the
    // F file waits in the conversion queue.
    put(kDev, "MEM_2013012810005F", "101500", {recF(kDev, kLocalUser, 1, 1, 1)});
    std::string z = put(kDev, "MEM_2013012810005Z", "101500", {"x"});
    startOstrel();
    ASSERT_TRUE(waitFor([&] { return exists(z + ".err"); }, 30));
    // Another device's file of the same memory table name.
    const std::string other = "00C0FFEE";
    put(other, "MEM_2013012810005F", "101500", {recF(other, kVisitingUser, 4, 1, 1)});
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "commit ok!") == 2; }, 30));
    EXPECT_EQ("1", value("select online_sec as v from WLAN_0012AB34.MIDFU_1D20130128"));
    EXPECT_EQ("4", value("select online_sec as v from WLAN_00C0FFEE.MIDFU_1D20130128"));
    EXPECT_EQ("0", value("select count(*) as v from WLAN_00C0FFEE.MEM_2013012810005F"));
}

TEST_F(OstrelTest, MissingDataDirectoryIsRetriedOncePerCycle)
{
    fs::remove_all(QELVOR_OSTREL_DATA_DIR);
    startOstrel();
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "open dir (") > 0; }, 30));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // One attempt a second; a loop without pause wrote thousands of lines here.
    EXPECT_LE(countOf(ostrelLog(), "open dir ("), 6u);
    std::string f = put(kDev, "MEM_2013012810005F", "101500", {recF(kDev, kLocalUser, 9, 1, 1)});
    EXPECT_TRUE(converted(f));
}

TEST_F(OstrelTest, DatabaseGoneForGoodEndsTheProcessAfterElevenReconnections)
{
    startOstrel();
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "no file to load reconnect db") > 0; }, 30));
    ASSERT_EQ(0, runScript("stop " + kInstance));
    EXPECT_EQ(0, m_ostrel.wait(40));
    std::string out = m_ostrel.output();
    size_t at = 0;
    for (int left = 9; left >= 0; --left) {
        at = out.find("database not avaliable thread tried " + std::to_string(left) + "\n", at);
        ASSERT_NE(std::string::npos, at) << left << "\n" << out;
    }
    EXPECT_NE(std::string::npos, out.find("database not avaliable thread exit", at));
    EXPECT_EQ(0u, countOf(out, "thread tried 10"));
    EXPECT_FALSE(exists(QELVOR_OSTREL_LOCK));
}

TEST_F(OstrelTest, DatabaseBackWithinTheWindowLetsWorkResume)
{
    startOstrel();
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "no file to load reconnect db") > 0; }, 30));
    ASSERT_EQ(0, runScript("stop " + kInstance));
    ASSERT_TRUE(waitFor([&] { return countOf(m_ostrel.output(), "thread tried 6") > 0; }, 30));
    ASSERT_EQ(0, runScript("restart " + kInstance));
    std::string f = put(kDev, "MEM_2013012810005F", "101500", {recF(kDev, kLocalUser, 9, 1, 1)});
    ASSERT_TRUE(converted(f));
    ASSERT_EQ(0, m_db->reconnectDB());
    EXPECT_EQ("9", value("select online_sec as v from WLAN_0012AB34.MIDFU_1D20130128"));
    EXPECT_EQ(0u, countOf(m_ostrel.output(), "thread exit"));
    EXPECT_EQ(0, m_ostrel.stop());
}

}  // namespace
