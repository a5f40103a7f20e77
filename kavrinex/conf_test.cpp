// The server's outside state: configuration, password file, device state
// file, error log and the data-tree paths, each against real files of the
// sandbox root.
#include "kavrinex/conf.h"
#include "kavrinex/datapath.h"
#include "kavrinex/devstate.h"
#include "kavrinex/log.h"
#include "kavrinex/syncpwd.h"
#include "kavrinex/test_sandbox.h"
#include "mervo/RwIni.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

class ConfTest : public ::testing::Test {
protected:
    void SetUp() override { sandbox::reset_sandbox(); }
};

// Each case rewrites or removes the configuration file and checks both results. The bounds 1 and
// 65535 are kept, while 0 and 70000 give -1 and the default 8199. A readable file without a port
// key gives 0, yet the port is still the default 8199.
TEST_F(ConfTest, PortIsReadOrFallsBackTo8199)
{
    struct Case {
        const char* file;  // null: no configuration file
        int result;
        int port;
    };
    const Case cases[] = {
        {nullptr, -1, 8199},
        {"[config]\r\nport = 9100\r\n", 0, 9100},
        {"[config]\r\nport = 1\r\n", 0, 1},
        {"[config]\r\nport = 65535\r\n", 0, 65535},
        {"[config]\r\nport = 0\r\n", -1, 8199},
        {"[config]\r\nport = 70000\r\n", -1, 8199},
        {"[config]\r\nother = 1\r\n", 0, 8199},
    };
    for (const Case& c : cases) {
        // Removed before every case, so a file left by the previous case cannot answer the "no
        // file" case.
        std::filesystem::remove(QELVOR_SYNCTABLE_INI);
        if (c.file != nullptr)
            sandbox::write_file(QELVOR_SYNCTABLE_INI, c.file);
        EXPECT_EQ(conf_load(), c.result) << (c.file ? c.file : "no file");
        EXPECT_EQ(getport(), c.port) << (c.file ? c.file : "no file");
    }
}

// Device 00001A2B gets both flags through two calls. Device 0000FFFF gets only state_real, so its
// state_conf key must not exist until the reset writes it.
TEST_F(ConfTest, StateFileMarksChannelsAndKeepsTextsOnReset)
{
    ASSERT_EQ(create_state_ini(), 0);
    EXPECT_TRUE(sandbox::exists(QELVOR_DEVSTATE_INI));
    ASSERT_EQ(set_state_ini("00001A2B", 0, 1, "10.0.0.7", "ac-one", "Lyon"), 0);
    // Null texts leave local_ip, dev_name and city from the previous call as they are; only
    // state_real is set.
    ASSERT_EQ(set_state_ini("00001A2B", 1, 1, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(set_state_ini("0000FFFF", 1, 1, "10.0.0.8", "ac-two", "Oslo"), 0);
    // Writes the file now instead of waiting for the writer thread's delay, so the file loaded
    // next holds every change.
    ASSERT_EQ(flush_state_ini(), 0);

    CRwIni ini;
    ASSERT_EQ(ini.Load(QELVOR_DEVSTATE_INI), 0);
    EXPECT_EQ(ini.GetLong("00001A2B", "state_conf", -1), 1);
    EXPECT_EQ(ini.GetLong("00001A2B", "state_real", -1), 1);
    EXPECT_STREQ(ini.GetString("00001A2B", "city"), "Lyon");
    // -1 is GetLong's default here: a set writes only the key of its own channel.
    EXPECT_EQ(ini.GetLong("0000FFFF", "state_conf", -1), -1);

    // The reset writes 0 for both flags of every section, even for 0000FFFF's state_conf, which
    // was absent before.
    ASSERT_EQ(reset_state_ini(), 0);
    CRwIni after;
    ASSERT_EQ(after.Load(QELVOR_DEVSTATE_INI), 0);
    for (const char* section : {"00001A2B", "0000FFFF"}) {
        EXPECT_EQ(after.GetLong(section, "state_conf", -1), 0) << section;
        EXPECT_EQ(after.GetLong(section, "state_real", -1), 0) << section;
    }
    EXPECT_STREQ(after.GetString("0000FFFF", "dev_name"), "ac-two");
    EXPECT_STREQ(after.GetString("00001A2B", "local_ip"), "10.0.0.7");
    EXPECT_FALSE(sandbox::exists(std::string(QELVOR_DEVSTATE_INI) + ".tmp"));
}

TEST_F(ConfTest, DeviceTextsCannotAddLinesOrSections)
{
    ASSERT_EQ(create_state_ini(), 0);
    // Each text carries a CR, LF or 0x7F byte that clean_text must turn into a blank. Had the LF
    // survived, "state_conf=1" would stand on a line of its own, and "[00000002]" would open a
    // second section.
    ASSERT_EQ(set_state_ini("00000001", 0, 1, "1.2.3.4\r\n[00000002]", "name\nstate_conf=1", "x\x7F"), 0);
    ASSERT_EQ(flush_state_ini(), 0);
    CRwIni ini;
    ASSERT_EQ(ini.Load(QELVOR_DEVSTATE_INI), 0);
    EXPECT_EQ(ini.GetSections(), std::vector<std::string>{"00000001"});
    EXPECT_STREQ(ini.GetString("00000001", "dev_name"), "name state_conf=1");
    EXPECT_STREQ(ini.GetString("00000001", "city"), "x ");
}

// Eight threads write ten sections each, named by "%08X" of t * 100 + i. For example, t = 3 and i
// = 7 gives 307, which is "00000133". The names never repeat, so all 80 must be in the file when
// no concurrent change is lost.
TEST_F(ConfTest, StateWritesFromManyThreadsAreAllKept)
{
    ASSERT_EQ(create_state_ini(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; i++) {
                char section[16];
                snprintf(section, sizeof section, "%08X", t * 100 + i);
                // The result is not checked per call; the section count after the flush covers
                // every call.
                set_state_ini(section, i % 2, 1, "ip", "name", "city");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(flush_state_ini(), 0);
    CRwIni ini;
    ASSERT_EQ(ini.Load(QELVOR_DEVSTATE_INI), 0);
    EXPECT_EQ(ini.GetSections().size(), 80u);
}

TEST_F(ConfTest, StateFileThatCannotBeLoadedFails)
{
    // A directory in the place of the file: it exists, but cannot be loaded.
    std::filesystem::create_directories(QELVOR_DEVSTATE_INI);
    // The path exists, so create_state_ini creates nothing and returns 0. Its failed read surfaces
    // only in the two calls below, which reload and fail.
    EXPECT_EQ(create_state_ini(), 0);
    EXPECT_EQ(reset_state_ini(), -1);
    EXPECT_EQ(set_state_ini("00000001", 0, 1, nullptr, nullptr, nullptr), -1);
}

TEST_F(ConfTest, SaveIniReplacesTheFileWhole)
{
    const std::string path = std::string(QELVOR_ETC_DIR) + "save_ini_test.ini";
    sandbox::write_file(path, "[old]\r\nkey = 1\r\n");
    CRwIni ini;
    ini.SetVal("new", "key", "2");
    // The file is written anew rather than merged, so the [old] section must be gone.
    ASSERT_EQ(save_ini(ini, path), 0);
    CRwIni back;
    ASSERT_EQ(back.Load(path.c_str()), 0);
    EXPECT_STREQ(back.GetString("new", "key"), "2");
    EXPECT_EQ(back.ExistSection("old"), 0);
    EXPECT_FALSE(sandbox::exists(path + ".tmp"));
    // Missing directories are not created: the copy cannot be opened, so the result is -1.
    EXPECT_EQ(save_ini(ini, std::string(QELVOR_ETC_DIR) + "no/such/dir/x.ini"), -1);
    std::filesystem::remove(path);
}

TEST_F(ConfTest, SaveIniThatCannotReplaceTheFileLeavesNoCopy)
{
    // A non-empty directory in the file's place: the copy is written, the
    // rename fails, and the copy must not stay behind.
    const std::string path = std::string(QELVOR_ETC_DIR) + "save_ini_blocked.ini";
    std::filesystem::create_directories(path + "/inside");
    CRwIni ini;
    ini.SetVal("new", "key", "2");
    // The -1 comes from the rename step, which also unlinks the copy it had already written.
    EXPECT_EQ(save_ini(ini, path), -1);
    EXPECT_FALSE(sandbox::exists(path + ".tmp"));
    std::filesystem::remove_all(path);
}

TEST_F(ConfTest, SyncPasswordFromFileOrDefault)
{
    char pwd[kSyncPwdSize];
    std::filesystem::remove(QELVOR_SYNCPWD_INI);
    // Without a file the result is -1, and pwd receives the built-in default, with a load failure
    // in the error log.
    EXPECT_EQ(GetSyncPwd(pwd), -1);
    EXPECT_STREQ(pwd, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_NE(sandbox::err_log().find("<qmr>ini load failed"), std::string::npos);

    // The 80-character password comes back cut to 63 characters.
    sandbox::write_sync_password(std::string(80, 'p'));
    EXPECT_EQ(GetSyncPwd(pwd), 0);
    EXPECT_EQ(std::string(pwd), std::string(63, 'p'));

    // A file without the key keeps the password read before.
    sandbox::write_file(QELVOR_SYNCPWD_INI, "[config]\r\nother = 1\r\n");
    EXPECT_EQ(GetSyncPwd(pwd), SYNCPWD_KEPT);
    EXPECT_EQ(std::string(pwd), std::string(63, 'p'));
    EXPECT_NE(sandbox::err_log().find("syncpwd.ini has no sync_pwd"), std::string::npos);
}

TEST_F(ConfTest, PasswordChangeIsReportedOnceAfterEachChange)
{
    char pwd[kSyncPwdSize] = "";
    sandbox::write_sync_password("first");
    // The result is ignored: this call only sets the baseline, since earlier tests may have left
    // any state behind.
    CheckSyncPwdCfgUpdate(pwd);  // whatever was seen before this test
    EXPECT_EQ(CheckSyncPwdCfgUpdate(pwd), -1);

    sandbox::write_sync_password("second");
    // The modification time is moved 100 seconds ahead, so the change is seen even when both
    // writes fall within the same second.
    struct utimbuf times = {time(nullptr) + 100, time(nullptr) + 100};
    ASSERT_EQ(utime(QELVOR_SYNCPWD_INI, &times), 0);
    EXPECT_EQ(CheckSyncPwdCfgUpdate(pwd), 0);
    EXPECT_STREQ(pwd, "second");
    // The same unchanged file is not reported a second time.
    EXPECT_EQ(CheckSyncPwdCfgUpdate(pwd), -1);

    std::filesystem::remove(QELVOR_SYNCPWD_INI);
    // A missing file is no change: -1, with the stat failure logged.
    EXPECT_EQ(CheckSyncPwdCfgUpdate(pwd), -1);
    EXPECT_NE(sandbox::err_log().find("syncpwd.ini stat faild"), std::string::npos);
}

TEST_F(ConfTest, ErrorLogIsMovedAsideBeyondItsLimit)
{
    const std::string previous = std::string(QELVOR_KAVRINEX_ERR_LOG) + kErrLogPreviousSuffix;
    std::filesystem::remove(previous);
    // Exactly the limit: appended to.
    sandbox::write_file(QELVOR_KAVRINEX_ERR_LOG, std::string(kErrLogLimit, 'x'));
    // The file holds exactly kErrLogLimit bytes, which is not over the limit, so this line is
    // appended and nothing is moved aside.
    write_err("conf_test.cpp", 1, "first %d", 1);
    std::string log = sandbox::err_log();
    ASSERT_GT(log.size(), static_cast<size_t>(kErrLogLimit));
    EXPECT_FALSE(sandbox::exists(previous));
    // One byte beyond: the next error moves it aside whole and starts afresh.
    write_err("conf_test.cpp", 2, "second %s", "line");
    // The second write finds the file over the limit and renames it whole, so the previous file
    // equals the log as it stood, first line included.
    EXPECT_EQ(sandbox::read_file(previous), log);
    log = sandbox::err_log();
    // The new log holds just the one fresh line.
    ASSERT_LT(log.size(), 100u);
    std::filesystem::remove(previous);

    // "YYYY-MM-D HH:MM:SS second line\r\n", the day padded with a blank, the
    // calendar year.
    char year[8];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(year, sizeof year, "%Y-", &local);
    EXPECT_EQ(log.rfind(year, 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - 13), "second line\r\n");
    // The source file name given to write_err is not written into the line.
    EXPECT_EQ(log.find("conf_test.cpp"), std::string::npos);
}

TEST_F(ConfTest, ServedFilesAreTheListedOnesOrByDefaultTheCsvFiles)
{
    // A copy of the password file, refused like the file itself.
    const std::string own_copy = "syncpwd.ini.bak";
    struct Case {
        const char* what;
        const char* config;  // null: no configuration file
        std::vector<std::string> served;
        std::vector<std::string> refused;
    };
    // The server's own files, refused in every case below, even when the [csv] section lists them
    // with 1.
    const std::vector<std::string> own = {
        "syncpwd.ini", "devstate.ini",      "devstate.ini.tmp", "synctable.ini",  "table_policy.ini",
        "wendra.xml",  "oracle_wendra.xml", "sqlldr_ctl.xml",   "sqlldr.ctl_kpi", own_copy};
    // Without a section, the ".csv" suffix is matched case-sensitively ("a.CSV" is refused), and
    // the name must also be plain ("../x.csv" and ".hidden.csv" are refused). Listed names match
    // exactly as written, so "notes.txt" and "WLAN_HOTSPOT.CSV" are refused. Only the section name
    // is matched in any case.
    const Case cases[] = {
        {"no section: the csv files",
         "[config]\r\nport = 8199\r\n",
         {"wlan_hotspot.csv", "a.csv"},
         {"notes.txt", "a.CSV", "csv", "x.csv.bak", "../x.csv", ".hidden.csv"}},
        {"no file: the csv files", nullptr, {"wlan_hotspot.csv"}, {"notes.txt"}},
        {"listed names only",
         "[config]\r\nport = 8199\r\n[csv]\r\nwlan_hotspot.csv = 1\r\nNotes.TXT = 1\r\noff.csv = 0\r\n"
         "syncpwd.ini = 1\r\ndevstate.ini = 1\r\n",
         {"wlan_hotspot.csv", "Notes.TXT"},
         {"off.csv", "other.csv", "WLAN_HOTSPOT.CSV", "notes.txt", "syncpwd.ini", "devstate.ini"}},
        {"section name in any case", "[CSV]\r\nonly.csv = 1\r\n", {"only.csv"}, {"other.csv"}},
        {"empty section: nothing", "[csv]\r\n", {}, {"wlan_hotspot.csv"}},
    };
    for (const Case& c : cases) {
        // remove_all, because the path may be a directory, as in the final check below.
        std::filesystem::remove_all(QELVOR_SYNCTABLE_INI);
        if (c.config)
            sandbox::write_file(QELVOR_SYNCTABLE_INI, c.config);
        for (const std::string& name : c.served)
            EXPECT_TRUE(is_served_file(name)) << c.what << ": " << name;
        for (const std::string& name : c.refused)
            EXPECT_FALSE(is_served_file(name)) << c.what << ": " << name;
        for (const std::string& name : own)
            EXPECT_FALSE(is_served_file(name)) << c.what << ": " << name;
    }
    // A configuration file that exists but cannot be read serves nothing.
    std::filesystem::remove_all(QELVOR_SYNCTABLE_INI);
    std::filesystem::create_directories(QELVOR_SYNCTABLE_INI);
    EXPECT_FALSE(is_served_file("wlan_hotspot.csv"));
    std::filesystem::remove_all(QELVOR_SYNCTABLE_INI);
}

TEST_F(ConfTest, PlainFileNames)
{
    // Only ASCII letters, digits, "-", "_" and "." pass. The rejects cover a leading dot, slashes,
    // ".." anywhere, blanks, quotes, tabs, semicolons and bytes outside ASCII.
    for (const char* ok : {"0012AB34-kpi-20130128-153000", "a", "wlan_hotspot.csv", "A-b_c.d"})
        EXPECT_TRUE(is_plain_file_name(ok)) << ok;
    for (const char* bad :
         {"", ".hidden", "a/b", "..", "a..b", "../x", "a b", "a'b", "a\"b", "a\tb", "x;y", "\xC3\xA9"})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

TEST_F(ConfTest, MakeDirCreatesEveryLevelEndingInSlash)
{
    const std::string base = std::string(QELVOR_LOG_DATA_DIR) + "makedir_test/";
    std::filesystem::remove_all(base);
    EXPECT_EQ(MakeDIR((base + "a/b/").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base + "a/b"));
    // Levels that already exist count as made (EEXIST), so a second call also gives 0.
    EXPECT_EQ(MakeDIR((base + "a/b/").c_str()), 0);  // already there
    // Only "c" is made: "last" has no closing slash.
    EXPECT_EQ(MakeDIR((base + "c/last").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base + "c"));
    EXPECT_FALSE(sandbox::exists(base + "c/last"));
    // Relative paths and null are refused before anything is created.
    EXPECT_EQ(MakeDIR("relative/"), -1);
    EXPECT_EQ(MakeDIR(nullptr), -1);
    sandbox::write_file(base + "file", "x");
    // A regular file sits where a level should be, so the level below it cannot be made. The
    // result is -1, with a "mk dir:" line in the error log.
    EXPECT_EQ(MakeDIR((base + "file/sub/").c_str()), -1);
    EXPECT_NE(sandbox::err_log().find("mk dir:"), std::string::npos);
    std::filesystem::remove_all(base);
}

TEST_F(ConfTest, KindOfFileType)
{
    const char* expected[] = {"accfg",  "accfg", "kpi",      "ostrel",
                              "radius", "auth",  "realtime", "auth_realtime"};
    // Types 0 and 1 both map to "accfg"; every type from 0 to 7 has a name.
    for (uint32_t type = 0; type < 8; type++)
        EXPECT_STREQ(kind_of_file_type(type), expected[type]);
    // Any type above 7 gives null; the check is unsigned, so 0xFFFFFFFF is simply out of range.
    EXPECT_EQ(kind_of_file_type(8), nullptr);
    EXPECT_EQ(kind_of_file_type(0xFFFFFFFF), nullptr);
    EXPECT_EQ(device_dir("kpi", "00001A2B"), std::string(QELVOR_LOG_DATA_DIR) + "kpi/00001A2B/");
}

}  // namespace
