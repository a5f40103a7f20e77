// dravik against a MariaDB server that restarts while files are being loaded,
// on a private server of its own (<build>/mariadb-dravik-restart) so that the
// shared test server never stops.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/MysqlBase.h"
#include "dravik/dravik_testenv.h"
#include "dravik/table_loader.h"

namespace {

using namespace dravik_test;

// The private server's directory, handed to the control script as its last argument; its
// server.conf gives both the database settings dravik uses and the connection for the final count.
const std::string kInstance = QELVOR_BINARY_DIR "/mariadb-dravik-restart";
const std::string kScript = QELVOR_SOURCE_DIR "/scripts/mariadb";
// With kRows, 40 files of 5000 rows each, so the table must end with exactly 200000 rows.
const int kFiles = 40;
const int kRows = 5000;

int runScript(const std::string& command)
{
    // The script's output is discarded, so only its exit status, 0 on success, tells the caller
    // whether it worked.
    return system((kScript + " " + command + " " + kInstance + " >/dev/null").c_str());
}

class DravikRestartTest : public testing::Test {
protected:
    // The private server is started once for the whole suite and stopped after it, so the shared
    // server is never touched.
    static void SetUpTestSuite() { ASSERT_EQ(0, runScript("start")); }
    static void TearDownTestSuite() { EXPECT_EQ(0, runScript("stop")); }
};

TEST_F(DravikRestartTest, LoaderReconnectsAndLosesNoFile)
{
    std::string dir = sandbox("/wendra/log_data/restart");
    fs::remove_all(dir);
    fs::remove_all(QELVOR_ETC_DIR);
    clearLoaderLogs();
    installShipped("wendra.xml");
    writePolicies({{{"load_dir", dir}, {"replace_type", "REPLACE"}, {"thread_check_time", "1"}}});
    std::vector<std::string> files;
    for (int f = 0; f < kFiles; ++f) {
        std::string rows;
        char mac[32];
        for (int r = 0; r < kRows; ++r) {
            // n is unique across all files, so every row gets its own address; for example f=1,
            // r=0 gives n=5000=0x001388, which becomes 02:00:00:00:13:88.
            int n = f * kRows + r;
            snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
            rows += std::string(mac) + "\tuser" + std::to_string(n) +
                    "\tap-1\tcorp\t10.0.0.1\t2026-12-12 10:00:00\t-60\n";
        }
        char name[64];
        // The four-digit suffix makes the time field, so f=7 gives "100007"; the names pass
        // IsLoadFile and sort in the same order as f.
        snprintf(name, sizeof name, "0000AAAA-sta_online-20261212-10%04d.dat", f);
        files.push_back(writeDataFile(dir, name, rows));
    }
    // Points dravik's database configuration at the private server until the end of the test, when
    // the destructor restores the previous one.
    DbinfoSwap swap(dbinfoOf(kInstance + "/server.conf"));

    Dravik dravik;
    // The restart waits until the first file carries its ".tmp" name, so the server stops while
    // loading is under way.
    ASSERT_TRUE(waitFor([&] { return exists(MarkedName(files[0], ".tmp")); })) << dravik.output();
    ASSERT_EQ(0, runScript("restart"));
    // The restart can slow loading down, so this waits up to 180 s, not the default 60, until no
    // file is left under its original name.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const std::string& f : files)
                if (exists(f))
                    return false;
            return true;
        },
        180))
        << dravik.output();
    EXPECT_TRUE(dravik.stop());
    for (const std::string& f : files) {
        // Each file must end marked ".tmp" and none marked ".err".
        EXPECT_TRUE(exists(MarkedName(f, ".tmp"))) << f;
        EXPECT_FALSE(exists(MarkedName(f, ".err"))) << f;
    }

    EXPECT_TRUE(cleanUnderSanitizers()) << lastDravikOutput();

    CDBPolicy facts((kInstance + "/server.conf").c_str());
    CMysqlBase db(facts.getDBPolicy(), CMysqlBase::LOADER);
    ASSERT_EQ(0, db.connectDB()) << db.getLastError();
    std::vector<std::map<std::string, std::string> > rows;
    ASSERT_EQ(0, db.fetchRecordSet("select count(*) as n from WLAN_0000AAAA.sta_online", rows));
    ASSERT_EQ(1u, rows.size());
    // The row count must equal exactly kFiles*kRows after the restart.
    EXPECT_EQ(std::to_string(kFiles * kRows), rows[0]["n"]);
}

}  // namespace
