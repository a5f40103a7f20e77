// The ostrel daemon on the Oracle path: the private PostgreSQL server behind
// libtarsk, the shipped Oracle templates, external tables, sequences, the
// monthly and yearly argument lists and the city checksums of the device state
// file. The sandbox's database configuration names the Oracle server while a
// case runs. Device users are new in every run (named after the process id).
// The accfg user that the tour-user watcher reads is not needed here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mervo/crc32.h"
#include "ostrel/ostrel_process.h"
#include "tarsk/oratest.h"
#include "tarsk/tarsk.h"

namespace {

using namespace ostrel_test;
namespace fs = std::filesystem;

const std::string kOut = QELVOR_BINARY_DIR "/ostrel_oracle_test.out";

// The text is copied because qelvor_crc32 takes a non-const byte pointer; the caller's string is
// left untouched.
std::string crcText(const std::string& text)
{
    std::string copy = text;
    return std::to_string(qelvor_crc32(reinterpret_cast<unsigned char*>(&copy[0]), int(copy.size())));
}

// Joins fields with tabs and ends the line with a newline: {"a", "b"} gives "a\tb\n".
std::string join(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& f : fields)
        line += (line.empty() ? "" : "\t") + f;
    return line + "\n";
}

// The shipped file with its data-tree paths moved into the sandbox.
std::string sandboxed(const std::string& path)
{
    std::string text = readFile(path);
    // Each quote directly before "/wendra/" becomes a quote plus QELVOR_ROOT. The rewritten spot
    // no longer has a quote right before "/wendra/", so the search moves on.
    for (size_t at = 0; (at = text.find("'/wendra/", at)) != std::string::npos; at += 2)
        text.replace(at, 1, "'" QELVOR_ROOT);
    return text;
}

class OstrelOracleTest : public testing::Test {
protected:
    // Replaces the database configuration with the fixture server's keys, connects an admin
    // session and builds a fresh sandbox for two devices. It installs the templates, the local
    // tour list and the device state file. TearDown restores the saved configuration.
    void SetUp() override
    {
        ASSERT_TRUE(oraTestServer(m_server)) << "the postgres fixture is not running";
        m_savedDbinfo = readFile(QELVOR_DBINFO_CONF);
        std::string conf;
        for (const char* key : {"host", "port", "user", "password", "dbname0", "dbtype", "set_password"})
            conf += std::string(key) + "=" + m_server.get(key) + "\n";
        writeFile(QELVOR_DBINFO_CONF, conf);

        m_admin = std::make_unique<CTarsk>(m_server.user(), m_server.password());
        ASSERT_EQ(0, m_admin->connectDB()) << m_admin->getLastError();
        // The shipped templates are Oracle SQL: Oracle's types and NVL must be there.
        std::string probe = "select nvl(cast(null as varchar2(8)), 'x') as V from dual";
        // The probe returns "x" only when the server accepts Oracle's VARCHAR2, NVL and dual.
        // Otherwise the case is skipped, not failed.
        if (value(probe) != "x")
            GTEST_SKIP() << "the Oracle client layer does not take VARCHAR2 and NVL yet: " << value(probe);
        char id[16];
        // The process id masked to 24 bits gives 8 hex digits that always start with "00". A pid
        // of 4660 gives "00001234", and m_dev2 becomes "A0001234", a second device that cannot
        // collide with the first.
        snprintf(id, sizeof id, "%08X", unsigned(getpid()) & 0x00FFFFFFu);
        m_dev = id;
        m_dev2 = "A" + m_dev.substr(1);
        // Files left by an earlier run are removed, so only this case's files are offered to the
        // daemon.
        fs::remove_all(QELVOR_OSTREL_DATA_DIR);
        for (const std::string& dir :
             {std::string(QELVOR_ROOT "/wendra"), std::string(QELVOR_ROOT "/wendra/log_data"),
              std::string(QELVOR_OSTREL_DATA_DIR), QELVOR_OSTREL_DATA_DIR + m_dev,
              QELVOR_OSTREL_DATA_DIR + m_dev2}) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms(0755));
        }
        fs::remove_all(QELVOR_OSTREL_LOG_DIR);
        fs::remove(QELVOR_MEM_TABLE_FLAG);
        fs::remove(QELVOR_OSTREL_LOCK);
        writeFile(QELVOR_ORACLE_WENDRA_XML, readFile(QELVOR_SOURCE_DIR "/etc/qelvor/oracle_wendra.xml"));
        writeFile(QELVOR_SQLLDR_CTL_XML, sandboxed(QELVOR_SOURCE_DIR "/etc/qelvor/sqlldr_ctl.xml"));
        writeFile(QELVOR_LOCALTOUR_CSV, "1391234\n");
        // The second device has no section: its yearly rows carry the checksum 0.
        writeFile(QELVOR_DEVSTATE_INI, "[" + m_dev + "]\ncity = Hangzhou\n");
    }

    void TearDown() override
    {
        // The daemon's output and log are printed only when a check failed and the daemon was
        // started.
        if (HasFailure() && m_ostrel.pid() > 0)
            std::cout << "---- ostrel output\n" << m_ostrel.output() << "---- ostrel log\n" << ostrelLog();
        m_ostrel.stop();
        // An empty saved configuration is not written back.
        if (!m_savedDbinfo.empty())
            writeFile(QELVOR_DBINFO_CONF, m_savedDbinfo);
    }

    // The column V of the first row, "<none>" without rows, "<error>..." on failure.
    std::string value(const std::string& query)
    {
        std::vector<std::map<std::string, std::string> > rows;
        if (m_admin->fetchRecordSet(query.c_str(), rows) != 0)
            return "<error>" + m_admin->getLastError();
        // When the row has no V column, operator[] yields an empty string.
        return rows.empty() ? "<none>" : rows[0]["V"];
    }

    std::string put(const std::string& dev, const std::string& field, const std::string& records)
    {
        // Every file carries the same date and time part, and the returned stem lacks ".dat", so
        // callers can test for the renamed ".mid".
        std::string stem = QELVOR_OSTREL_DATA_DIR + dev + "/" + dev + "-" + field + "-20130128-101500";
        writeFile(stem + ".dat", records);
        return stem;
    }

    COraTestServer m_server;
    std::unique_ptr<CTarsk> m_admin;
    std::string m_savedDbinfo;
    std::string m_dev, m_dev2;
    // The daemon's output goes to kOut in the binary directory.
    OstrelProcess m_ostrel{kOut};
};

// Loads a kind F and a kind A file for the first device and a kind B file for the second. It then
// checks the daily, monthly and yearly tables, the emptied memory table, the dropped external
// tables and the cleared load records.
TEST_F(OstrelOracleTest, ConvertsThroughExternalTablesIntoDailyMonthlyAndYearlyMidTables)
{
    std::string f =
        put(m_dev, "MEM_2013012810005F",
            join({m_dev, "912340001", "m1", "ap1", "guest", "10", "100", "1000", "2000", "1", "ios"}) +
                join({m_dev, "912340001", "m1", "ap1", "guest", "11", "50", "10", "20", "1", "ios"}) +
                join({m_dev, "123450001", "m2", "ap1", "guest", "11", "30", "1", "2", "2", "pc"}) +
                join({m_dev, "0", "m3", "ap2", "guest", "12", "5", "0", "0", "1", "pc"}));
    std::string a = put(m_dev, "MEM_2013012810005A",
                        join({m_dev, "AP1", "1", "6", "3", "100", "200", "40"}) +
                            join({m_dev, "AP1", "1", "6", "5", "100", "200", "60"}));
    std::string b = put(m_dev2, "MEM_2013012810005B",
                        join({m_dev2, "m1", "ap1", "1", "0", "200", "10"}) +
                            join({m_dev2, "m1", "ap1", "1", "7", "900", "10"}));
    ASSERT_TRUE(m_ostrel.start());
    // The wait ends once the log holds exactly three "commit ok!" lines, one per file.
    ASSERT_TRUE(waitFor([&] { return countOf(ostrelLog(), "commit ok!") == 3; }, 60));
    for (const std::string& stem : {f, a, b})
        EXPECT_TRUE(exists(stem + ".mid")) << stem;

    const std::string db = "WLAN_" + m_dev, db2 = "WLAN_" + m_dev2;
    struct Check {
        std::string query, expected;
    } checks[] = {
        {"select sessions || '/' || online_sec || '/' || local_tag as V from " + db +
             ".MIDFU_1D20130128 where user_crc = 912340001",
         "2/150/1"},
        {"select count(distinct id) as V from " + db + ".MIDFU_1D20130128", "3"},
        {"select users || '/' || local_users || '/' || visiting_users || '/' || sessions as V from "
         "WLAN_TUNE.MIDFU_1M201301 where dev_id = '" +
             m_dev + "' and day_no = 28",
         "2/1/1/4"},
        {"select sessions || '/' || local_sessions || '/' || online_sec as V from " + db +
             ".MIDFU_1Y2013 where day = date'2013-01-28' and city_crc = " + crcText("/Hangzhou/"),
         "4/2/185"},
        {"select samples || '/' || sta_peak as V from " + db + ".MIDAP_1D20130128", "2/5"},
        {"select aps || '/' || round(util_mean) as V from WLAN_TUNE.MIDAP_1M201301 where dev_id = '" + m_dev +
             "'",
         "1/50"},
        {"select attempts || '/' || failures as V from " + db2 + ".MIDAU_1Y2013 where city_crc = 0", "2/1"},
        {"select attempts || '/' || failures as V from WLAN_TUNE.MIDAU_1M201301 where dev_id = '" + m_dev2 +
             "'",
         "2/1"},
        // Memory tables emptied, external tables dropped after their move.
        {"select count(*) as V from " + db + ".MEM_2013012810005F", "0"},
        {"select count(*) as V from all_objects where owner = '" + db + "' and object_name like '%EXTERNAL'",
         "0"},
        // The load records went with the files' renames.
        {"select count(*) as V from " + db + ".ostrel_loaded", "0"},
        {"select count(*) as V from " + db2 + ".ostrel_loaded", "0"},
    };
    for (const Check& c : checks)
        EXPECT_EQ(c.expected, value(c.query)) << c.query;
    std::string log = ostrelLog();
    // The monthly rows must have come through the logged merge into WLAN_TUNE.MIDFU_1M201301.
    EXPECT_NE(std::string::npos, log.find("convert sql is <merge into WLAN_TUNE.MIDFU_1M201301")) << log;
    // A clean stop of the daemon must report 0.
    EXPECT_EQ(0, m_ostrel.stop());
}

}  // namespace
