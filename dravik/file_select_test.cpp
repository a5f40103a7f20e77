// File selection, file names and the cycle's sleep of a loader thread, without
// a database.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "common/frame.h"
#include "dravik/dravik_testenv.h"
#include "dravik/table_loader.h"
#include "dravik/template.h"

namespace {

using dravik_test::Policy;
using dravik_test::writeFile;

// Every policy here points at this directory. Only GetLoadPathOrderAndRejects creates files under
// it, and it removes the directory first so that files left by an earlier run never enter its
// list.
const std::string kDir = QELVOR_BINARY_DIR "/dravik_file_select_test";

// Builds a policy with just two keys: the load directory and the thread check time in seconds. The
// sleep tests' logs show the unit: with "5000" and a 1 s load, PolicySleep sleeps 4999000000
// microseconds.
CTablePolicy policyOf(const std::string& loadDir, const std::string& checkTime = "0")
{
    return CTablePolicy({{"load_dir", loadDir}, {"thread_check_time", checkTime}});
}

// The accepted shape is eight hex digits in either case, "-", a table name, "-", a field that
// begins with eight digits, "-", six digits, and ".dat" at the very end. Nothing past the ".dat"
// is allowed, no field may be missing, and the date digits are not checked against a calendar.
TEST(DravikFileSelect, IsLoadFile)
{
    CTablePolicy policy = policyOf(kDir);
    CLoadTable loader(policy);
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"0012AB34-kpi-20130128-153000.dat", true},
        {"0012ab34-kpi-20130128-153000.dat", true},
        {"0012AB34-kpi-99999999-999999.dat", true},       // digits, no calendar check
        {"0012AB34-kpi-20130128x-153000.dat", true},      // the date field begins with 8 digits
        {"0012AB34-kpi-2013012-153000.dat", false},       // seven date digits
        {"0012AB34-kpi-20130128-15300.dat", false},       // five time digits
        {"0012AB34-kpi-20130128-153000.dat.err", false},  // goes on after .dat
        {"0012AB34-kpi-20130128-153000.dat1", false},
        {"0012AB34-kpi-20130128-153000.rcving", false},
        {"0012AB34-kpi-20130128-153000", false},
        {"0012ab3-kpi-20130128-153000.dat", false},    // seven-character device field
        {"0012AB345-kpi-20130128-153000.dat", false},  // nine
        {"0012AB3G-kpi-20130128-153000.dat", false},
        {"0012AB34-kpi-20130128.dat", false},
        {"0012AB34-20130128-153000.dat", false},
        {"", false},
        {".dat", false},
    };
    // Each failing case reports its name, so one run shows every rejected or wrongly accepted
    // name.
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, loader.IsLoadFile(c.name)) << c.name;
}

// Items come from the text after the last "/", split at "-": devid is the first field, tablename
// the second and date the third. "time" gives "" even for a full name, and a path with no "/"
// gives "" for every item. A name with no "-" is returned whole as devid, e.g. "name.dat".
TEST(DravikFileSelect, GetItemFromPath)
{
    CTablePolicy policy = policyOf(kDir);
    CLoadTable loader(policy);
    const struct {
        const char* path;
        const char* item;
        const char* value;
    } cases[] = {
        {"/d/0012AB34/0012AB34-kpi-20130128-153000.dat", "devid", "0012AB34"},
        {"/d/0012AB34/0012AB34-kpi-20130128-153000.dat", "tablename", "kpi"},
        {"/d/0012AB34/0012AB34-kpi-20130128-153000.dat", "date", "20130128"},
        {"/d/0012AB34/0012AB34-kpi-20130128-153000.dat", "time", ""},
        {"/d/x-y/0012AB34-kpi", "date", ""},               // only the name counts
        {"/d/-kpi-20130128-153000.dat", "tablename", ""},  // begins with "-"
        {"/d/0012AB34--20130128-153000.dat", "tablename", ""},
        {"/d/0012AB34--20130128-153000.dat", "devid", "0012AB34"},
        {"/d/name.dat", "devid", "name.dat"},
        {"0012AB34-kpi-20130128-153000.dat", "devid", ""},  // no "/"
        {"", "devid", ""},
    };
    // The loader writes its messages to standard output, as the missing-directory check below
    // reads them there. They are captured here only to keep them out of the test output and are
    // then dropped.
    testing::internal::CaptureStdout();
    for (const auto& c : cases)
        EXPECT_EQ(c.value, loader.GetItemFromPath(c.path, c.item)) << c.path << " " << c.item;
    testing::internal::GetCapturedStdout();
}

TEST(DravikFileSelect, GetLoadPathOrderAndRejects)
{
    // Clears earlier runs so that the pending list holds only the files written below.
    std::filesystem::remove_all(kDir);
    // Four load files in two device directories, written out of order, followed by names that must
    // be skipped: marked or partial names, a non-hex device, a nine-character device and a
    // directory that is not a device name.
    const char* files[] = {
        "0000000b/0000000b-kpi-20130128-090000.dat",
        "0000000b/0000000b-kpi-20130127-230000.dat",
        "0000000a/0000000a-kpi-20130128-120000.dat",
        "0000000a/0000000a-kpi-20130128-110000.dat",
        // Not load files, or not in device directories.
        "0000000a/0000000a-kpi-20130128-100000.dat.err",
        "0000000a/0000000a-kpi-20130128-100000.tmp",
        "0000000a/0000000a-kpi-20130128-100000.rcving",
        "0000000G/0000000G-kpi-20130128-100000.dat",
        "000000012/000000012-kpi-20130128-100000.dat",
        "devices/0000000a-kpi-20130128-100000.dat",
    };
    for (const char* f : files)
        writeFile(kDir + "/" + f, "x\n");
    // A plain file with a device-like name must neither be descended into nor stop the scan of the
    // real device directories.
    writeFile(kDir + "/0000000c", "a file where a device directory would be\n");

    CTablePolicy policy = policyOf(kDir);
    CLoadTable loader(policy);
    // The expected list is sorted by device directory and then by file name. Because the date and
    // time fields have fixed widths, name order is time order, so "20130127-230000" comes before
    // "20130128-090000".
    ASSERT_TRUE(loader.GetLoadPath());
    // Copied into a vector so that the comparison checks order as well as content.
    std::vector<std::string> got(loader.PendingFiles().begin(), loader.PendingFiles().end());
    std::vector<std::string> want = {kDir + "/0000000a/0000000a-kpi-20130128-110000.dat",
                                     kDir + "/0000000a/0000000a-kpi-20130128-120000.dat",
                                     kDir + "/0000000b/0000000b-kpi-20130127-230000.dat",
                                     kDir + "/0000000b/0000000b-kpi-20130128-090000.dat"};
    EXPECT_EQ(want, got);

    // A load directory that does not exist makes GetLoadPath return false and log the missing
    // path.
    CTablePolicy missing = policyOf(kDir + "/missing");
    CLoadTable idle(missing);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(idle.GetLoadPath());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("dir " + kDir + "/missing not exist")) << log;
}

// By default the database is "WLAN_" plus the devid, and table_db replaces it. With is_date_table
// "1", "day" and "month" both append the whole date field ("kpi20130128"), while "year" appends
// "1Y" and the first four digits ("kpi1Y2013"). With is_date_table "0", table_type is ignored.
// Names with a space or ".", a database name with a space, a 16-digit date field, an empty devid
// and a directory with a space are all refused.
TEST(DravikFileSelect, FileNamesGiveDatabaseAndTable)
{
    const std::string file = "/d/0012AB34/0012AB34-kpi-20130128-153000.dat";
    const struct {
        Policy policy;
        std::string path;
        bool ok;
        const char* db;
        const char* table;
    } cases[] = {
        {{}, file, true, "WLAN_0012AB34", "kpi"},
        {{{"table_db", "accfg"}}, file, true, "accfg", "kpi"},
        {{{"is_date_table", "1"}, {"table_type", "month"}}, file, true, "WLAN_0012AB34", "kpi20130128"},
        {{{"is_date_table", "1"}, {"table_type", "day"}}, file, true, "WLAN_0012AB34", "kpi20130128"},
        {{{"is_date_table", "1"}, {"table_type", "year"}}, file, true, "WLAN_0012AB34", "kpi1Y2013"},
        {{{"is_date_table", "0"}, {"table_type", "year"}}, file, true, "WLAN_0012AB34", "kpi"},
        // A date field with more than its digits lands in the table name: plain, or refused.
        {{{"is_date_table", "1"}},
         "/d/0012AB34/0012AB34-kpi-20130128x-153000.dat",
         true,
         "WLAN_0012AB34",
         "kpi20130128x"},
        {{{"is_date_table", "1"}}, "/d/0012AB34/0012AB34-kpi-20130128;x-153000.dat", false, "", ""},
        {{{"table_db", "a b"}}, file, false, "", ""},
        {{}, "/d/0012AB34/0012AB34-k.p-20130128-153000.dat", false, "", ""},
        {{},
         "/d/0012AB34/0012AB34-" + std::string(63, 'k') + "-20130128-153000.dat",
         true,
         "WLAN_0012AB34",
         nullptr},
        {{}, "/d/0012AB34/0012AB34-" + std::string(64, 'k') + "-20130128-153000.dat", false, "", ""},
        {{}, "/d/0012AB34/0012AB34-kpi-2013012812345678-153000.dat", false, "", ""},
        {{}, "/d/a b/0012AB34-kpi-20130128-153000.dat", false, "", ""},
        {{}, "/d/0012AB34/-kpi-20130128-153000.dat", false, "", ""},
    };
    // The loader's messages are captured and dropped, as in GetItemFromPath.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        // Each case gets its own policy and loader, so no key of one case reaches the next.
        CTablePolicy policy(c.policy);
        CLoadTable loader(policy);
        std::string db, table;
        // db and table are checked only when FileNames succeeds; their content after a refusal is
        // not checked.
        EXPECT_EQ(c.ok, loader.FileNames(c.path, db, table)) << c.path;
        if (c.ok) {
            EXPECT_EQ(c.db, db) << c.path;
            // A null table stands for the 63-character name that is too long to write in the case
            // table: 63 characters are accepted and 64 refused.
            EXPECT_EQ(c.table ? c.table : std::string(63, 'k'), table) << c.path;
        }
    }
    testing::internal::GetCapturedStdout();
}

// MarkedName drops up to four characters from the end of the file name, never reaching past the
// last "/", and then appends the suffix. "abcdefg" loses "defg" and gives "abc.tmp", while "ab"
// loses only "ab" and gives "/d/x.y/.err".
TEST(DravikFileSelect, MarkedNameAndPlainPath)
{
    EXPECT_EQ("/d/0012AB34/x-kpi-20130128-153000.tmp",
              MarkedName("/d/0012AB34/x-kpi-20130128-153000.dat", ".tmp"));
    EXPECT_EQ("/d/x.y/abc.err", MarkedName("/d/x.y/abc.dat", ".err"));
    // A "." of a directory never counts: the file stays in its directory.
    EXPECT_EQ("/d/x.y/abc.err", MarkedName("/d/x.y/abcdefg", ".err"));
    EXPECT_EQ("/d/x.y/.err", MarkedName("/d/x.y/ab", ".err"));
    EXPECT_EQ("abc.tmp", MarkedName("abcdefg", ".tmp"));

    // A path counts as plain only without spaces, quotes, ";", "$", backquotes, backslashes or
    // newlines; the empty path is refused too.
    const struct {
        const char* path;
        bool plain;
    } cases[] = {
        {"/wendra/log_data/kpi/0012AB34/0012AB34-kpi-20130128-153000.dat", true},
        {"/a b", false},
        {"/a'b", false},
        {"/a\"b", false},
        {"/a;b", false},
        {"/a$(b)", false},
        {"/a`b`", false},
        {"/a\\b", false},
        {"/a\nb", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.plain, ULIT::isPlainPath(c.path)) << c.path;
}

// Only "%s" and "%%" are allowed in a template. Each "%s" takes the next value in order, and
// values left over are ignored. Too few values, any other conversion, a flag or width such as
// "%-20s", and a trailing lone "%" all make FillTemplate fail.
TEST(DravikTemplate, FillTemplate)
{
    const struct {
        const char* tmpl;
        std::vector<std::string> values;
        bool ok;
        const char* out;
    } cases[] = {
        {"create table %s (a int)", {"t1"}, true, "create table t1 (a int)"},
        {"merge into %s using %s", {"s.t", "s.t_external"}, true, "merge into s.t using s.t_external"},
        {"like '10%%' %s", {"x"}, true, "like '10%' x"},
        {"no placeholder", {"x"}, true, "no placeholder"},
        {"%s %s", {"x"}, false, ""},  // more %s than values
        {"%d", {"x"}, false, ""},     // any other conversion
        {"%n%s", {"x"}, false, ""},
        {"%-20s", {"x"}, false, ""},
        {"ends with %", {}, false, ""},
    };
    for (const auto& c : cases) {
        // Starts from "old" to show that out is overwritten in both outcomes: it holds the result
        // on success and is empty on failure.
        std::string out = "old";
        EXPECT_EQ(c.ok, FillTemplate(c.tmpl, c.values, out)) << c.tmpl;
        EXPECT_EQ(c.out, out) << c.tmpl;
    }
}

TEST(DravikPolicySleep, ZeroCheckTimeDoesNotSleep)
{
    CTablePolicy policy = policyOf(kDir, "0");
    CLoadTable loader(policy);
    // These times differ by 5 microseconds, the figure the log must report as the cost of the
    // load.
    timeval start = {100, 0}, end = {100, 5};
    testing::internal::CaptureStdout();
    loader.PolicySleep(&start, &end);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("load file cose 5 useconds check time is 0 seconds not sleep"))
        << log;
}

TEST(DravikPolicySleep, StopRequestEndsALongSleep)
{
    // 4,294 s and more wrap in 32 bits; a 5000 s cycle that took one second
    // sleeps the rest until the stop request.
    CTablePolicy policy = policyOf(kDir, "5000");
    CLoadTable loader(policy);
    timeval start = {100, 0}, end = {101, 0};
    testing::internal::CaptureStdout();
    // PolicySleep runs on another thread. Timing out after 300 ms shows it is really sleeping
    // rather than returning at once.
    auto sleeping = std::async(std::launch::async, [&] { loader.PolicySleep(&start, &end); });
    EXPECT_EQ(std::future_status::timeout, sleeping.wait_for(std::chrono::milliseconds(300)));
    // g_nMainRun 0 is the stop request, and the sleep must end within 10 s of it. The value is set
    // back to 1 so that later tests see a running main loop.
    g_nMainRun = 0;
    EXPECT_EQ(std::future_status::ready, sleeping.wait_for(std::chrono::seconds(10)));
    g_nMainRun = 1;
    std::string log = testing::internal::GetCapturedStdout();
    // 5000 s less the 1 s load is 4,999,000,000 microseconds. The log shows the full figure, so
    // the sleep time was kept whole.
    EXPECT_NE(std::string::npos, log.find("sleep time is 4999000000 useconds")) << log;
}

}  // namespace
