/*
 * Tests the table policies and their loader: CTablePolicy turns a key-value map into typed
 * getters, and CThreadManager reads an INI policy file whose [config] count says how many
 * [policyN] sections to read, from policy0 upward. Each loader test writes its INI text into a
 * scratch directory and constructs the manager on it with standard output captured. It then checks
 * IsLoaded, Policies and ThreadCount against the captured log. The cases cover missing or unusable
 * counts, a thread cap of 101, the NLS_LANG value the constructor sets, and the policy file kept
 * in the source tree.
 */
#include "dravik/thread_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dravik/dravik_testenv.h"

namespace {

using dravik_test::writeFile;

// Scratch directory under the build tree; every loader test overwrites the same policy.ini here,
// so the file holds only the latest test's text.
const std::string kDir = QELVOR_BINARY_DIR "/dravik_thread_manager_test/";

// Loads an INI text as the policy file; the log's lines go to standard output
// (no log file is open in a test) and come back in log.
bool load(const std::string& ini, CThreadManager*& manager, std::string& log)
{
    // The file is written before construction because the constructor reads it at once; the
    // manager is handed back even when loading fails, so the caller must delete it in every case.
    writeFile(kDir + "policy.ini", ini);
    testing::internal::CaptureStdout();
    manager = new CThreadManager((kDir + "policy.ini").c_str());
    log = testing::internal::GetCapturedStdout();
    return manager->IsLoaded();
}

TEST(DravikTablePolicy, GettersReadTheirKeys)
{
    CTablePolicy policy({{"table_name", "kpi"},
                         {"table_db", "WLAN_X"},
                         {"load_dir", "/d"},
                         {"thread_check_time", "60"},
                         {"is_date_table", "1"},
                         {"replace_type", "REPLACE"},
                         {"db_type", "mysql"},
                         {"after_table_create", "/bin/after"},
                         {"before_table_create", "/bin/before"},
                         {"table_type", "year"}});
    EXPECT_EQ("kpi", policy.GetTableName());
    EXPECT_EQ("WLAN_X", policy.GetDbName());
    EXPECT_EQ("/d", policy.GetLoadDir());
    EXPECT_EQ(60u, policy.GetCheckTime());
    EXPECT_TRUE(policy.isDateTable());
    EXPECT_EQ("REPLACE", policy.GetReplaceType());
    EXPECT_EQ("mysql", policy.GetDBType());
    EXPECT_EQ("/bin/after", policy.AfterLoad());
    EXPECT_EQ("/bin/before", policy.BeforeLoad());
    // A table_type of year maps to 3; TableTypeIsAnExactWord covers day and month.
    EXPECT_EQ(3, policy.GeTableType());

    CTablePolicy empty;
    EXPECT_EQ("", empty.GetLoadDir());
    // A default-constructed policy reads as empty text, zero and false, and its table type is 0,
    // the same value an unknown word gives.
    EXPECT_EQ(0u, empty.GetCheckTime());
    EXPECT_FALSE(empty.isDateTable());
    EXPECT_EQ(0, empty.GeTableType());
}

TEST(DravikTablePolicy, TableTypeIsAnExactWord)
{
    const struct {
        const char* text;
        int type;
    } cases[] = {{"year", 3}, {"month", 2}, {"day", 1}, {"Year", 0}, {"years", 0}, {"", 0}, {" day", 0}};
    for (const auto& c : cases) {
        CTablePolicy policy;
        policy.LoadConfig({{"table_type", c.text}});
        EXPECT_EQ(c.type, policy.GeTableType()) << c.text;
    }
}

TEST(DravikThreadManager, ReadsCountPoliciesNumberedFromZero)
{
    CThreadManager* manager = nullptr;
    std::string log;
    // Sections 1 and 2 with a count of 2: policy0 is all empty, policy2 unread.
    ASSERT_TRUE(
        load("[config]\ncount=2\n[policy1]\nload_dir=/one\ntable_type=day\n[policy2]\nload_dir=/two\n",
             manager, log));
    // A count of 2 reads policy0 and policy1. policy0 has no section and gives an all-empty
    // policy, and policy2 is never reached although it is present.
    ASSERT_EQ(2u, manager->Policies().size());
    EXPECT_EQ("", manager->Policies()[0]->GetLoadDir());
    EXPECT_EQ("/one", manager->Policies()[1]->GetLoadDir());
    EXPECT_EQ(1, manager->Policies()[1]->GeTableType());
    // One thread per policy while the count stays under the cap that AtMost101Threads tests.
    EXPECT_EQ(2u, manager->ThreadCount());
    delete manager;
}

TEST(DravikThreadManager, FatalPolicyFiles)
{
    // A missing file is reported with its path. A file without [config], or one whose count is
    // zero, not a number or negative, gives no policy and the same log line.
    const struct {
        const char* ini;  // null: no file
        const char* line;
    } cases[] = {
        {nullptr, "load file " QELVOR_BINARY_DIR "/dravik_thread_manager_test/policy.ini err"},
        {"[policy0]\nload_dir=/x\n", "_table_policy is empty"},
        {"[config]\ncount=0\n[policy0]\nload_dir=/x\n", "_table_policy is empty"},
        {"[config]\ncount=two\n[policy0]\nload_dir=/x\n", "_table_policy is empty"},
        {"[config]\ncount=-1\n[policy0]\nload_dir=/x\n", "_table_policy is empty"},
    };
    for (const auto& c : cases) {
        // Removed first so the null case finds no file; the other cases write it again through
        // load.
        std::filesystem::remove(kDir + "policy.ini");
        CThreadManager* manager = nullptr;
        std::string log;
        bool loaded;
        if (c.ini) {
            loaded = load(c.ini, manager, log);
        } else {
            testing::internal::CaptureStdout();
            manager = new CThreadManager((kDir + "policy.ini").c_str());
            log = testing::internal::GetCapturedStdout();
            loaded = manager->IsLoaded();
        }
        EXPECT_FALSE(loaded) << (c.ini ? c.ini : "no file");
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        // A failed load leaves no threads, yet the object exists and is still deleted.
        EXPECT_EQ(0u, manager->ThreadCount());
        delete manager;
    }
}

TEST(DravikThreadManager, AtMost101Threads)
{
    // 150 sections with a count of 150: all are kept as policies, but only 101 threads are
    // started.
    std::string ini = "[config]\ncount=150\n";
    for (int i = 0; i < 150; ++i)
        ini += "[policy" + std::to_string(i) + "]\nload_dir=/d" + std::to_string(i) + "\n";
    CThreadManager* manager = nullptr;
    std::string log;
    ASSERT_TRUE(load(ini, manager, log));
    EXPECT_EQ(101u, manager->ThreadCount());
    EXPECT_EQ(150u, manager->Policies().size());
    size_t first = log.find("thread to many limit to 101");
    EXPECT_NE(std::string::npos, first) << log;
    // The limit is logged once, not once for each policy beyond it.
    EXPECT_EQ(std::string::npos, log.find("thread to many", first + 1));
    delete manager;

    // A count far beyond the sections present does not read billions of
    // empty policies.
    ASSERT_TRUE(load("[config]\ncount=4000000000\n[policy0]\nload_dir=/x\n", manager, log));
    EXPECT_EQ(101u, manager->ThreadCount());
    EXPECT_LT(manager->Policies().size(), 200u);
    delete manager;
}

TEST(DravikThreadManager, ReplacesNlsLang)
{
    // Set to a different value first, so the check shows the constructor overwrites NLS_LANG
    // instead of only filling it when unset.
    setenv("NLS_LANG", "AMERICAN_AMERICA.WE8ISO8859P1", 1);
    CThreadManager* manager = nullptr;
    std::string log;
    load("[config]\ncount=1\n[policy0]\nload_dir=/x\n", manager, log);
    EXPECT_STREQ("SIMPLIFIED CHINESE_CHINA.UTF8", getenv("NLS_LANG"));
    delete manager;
}

TEST(DravikThreadManager, ShippedPoliciesOneForEachKind)
{
    // Reads the policy file from the source tree, so this test fails when that file changes its
    // six policies or their order.
    CThreadManager manager(QELVOR_SOURCE_DIR "/etc/qelvor/table_policy.ini");
    ASSERT_TRUE(manager.IsLoaded());
    const struct {
        const char* dir;
        const char* table;
        bool dated;
        int type;
        const char* replace;
    } expected[] = {
        {"/wendra/log_data/kpi", "apkpi", false, 0, ""},
        {"/wendra/log_data/radius", "radius_acct", true, 3, "IGNORE"},
        {"/wendra/log_data/auth", "auth_log", false, 0, ""},
        {"/wendra/log_data/auth_realtime", "sta_online", false, 0, "REPLACE"},
        {"/wendra/log_data/accfg", "ap_config", false, 0, "REPLACE"},
        {"/wendra/log_data/realtime", "alarm_event", true, 1, "REPLACE"},
    };
    ASSERT_EQ(std::size(expected), manager.Policies().size());
    for (size_t i = 0; i < std::size(expected); ++i) {
        const CTablePolicy& p = *manager.Policies()[i];
        EXPECT_EQ(expected[i].dir, p.GetLoadDir()) << i;
        EXPECT_EQ(expected[i].table, p.GetTableName()) << i;
        EXPECT_EQ(expected[i].dated, p.isDateTable()) << i;
        EXPECT_EQ(expected[i].type, p.GeTableType()) << i;
        EXPECT_EQ(expected[i].replace, p.GetReplaceType()) << i;
        // None of the six policies names a database, and each has a positive check time.
        EXPECT_EQ("", p.GetDbName()) << i;
        EXPECT_GT(p.GetCheckTime(), 0u) << i;
    }
}

}  // namespace
