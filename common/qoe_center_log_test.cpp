/*
 * Checks CLOGER through local instances rather than g_loger: where lines go before and after Init,
 * the file and console formats, the fall-back to standard output, pruning at Init, the ".bak"
 * switch at the periodic size check, and whole lines under concurrent writers. Each test works in
 * a fresh directory under the build tree. It reads the day's file either after the log object has
 * gone or just after a call, which works because of the flush after every file line. Console
 * output is captured with gtest's CaptureStdout.
 */
#include "common/qoe_center_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "common/test_files.h"

namespace {

using test_files::readFile;
using test_files::today;

using testing::internal::RE;

// A fresh log directory under the build tree, one per test.
std::string freshDir(const std::string& name)
{
    std::string dir = QELVOR_BINARY_DIR "/common_log_test/" + name + "/";
    // The directory is removed but not recreated: some tests need Init to create it, others create
    // it themselves to place files first.
    EXPECT_EQ(0, system(("rm -rf " + dir).c_str()));
    return dir;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    // getline drops each "\n", and a last line without one still counts.
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

long fileSize(const std::string& path)
{
    struct stat st;
    // -1 for a missing file, so absence differs from an empty file.
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

TEST(Loger, LineBeforeInitGoesToStandardOutput)
{
    // Never initialised, so m_dir stays empty and every line goes to standard output.
    CLOGER log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, log("main", 51, 0, "hello %d %s", 7, "x"));
    EXPECT_EQ("[main:51]<0>:hello 7 x\n", testing::internal::GetCapturedStdout());
}

TEST(Loger, LinesBeforeInitNeverOpenAFile)
{
    // The 1000th call checks the day; before Init() it must not open a day's
    // file (in the current directory, for want of the log directory).
    std::string dir = freshDir("before_init");
    ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.c_str()));
    testing::internal::CaptureStdout();
    {
        CLOGER log;
        // ++count >= 1000 fires at the 1000th and 2000th calls. checkDayAndSize returns early on
        // the empty m_dir, so no file appears in the current directory, which the test has set to
        // the fresh directory to catch one.
        for (int i = 0; i < 2 * CLOGER::CHECK_INTERVAL + 1; ++i)
            log("main", 1, 0, "line %d", i);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The original working directory is restored before the expectations, so a failure cannot
    // leave the test process elsewhere.
    EXPECT_EQ(0, chdir(cwd));
    EXPECT_EQ(-1, fileSize(dir + today() + ".log"));
    EXPECT_EQ(static_cast<size_t>(2 * CLOGER::CHECK_INTERVAL + 1), lines_of(out).size());
}

TEST(Loger, EachFileLineIsOnDiskAsSoonAsItIsWritten)
{
    std::string dir = freshDir("flush");
    CLOGER log;
    log.Init(dir.c_str());
    log("main", 2, 2, "first");
    // Read while the log is still open, which works only because of the flush after each line.
    EXPECT_NE(std::string::npos, readFile(dir + today() + ".log").find("[ErrLog]:first\n"));
}

TEST(Loger, FileLinesCarryTimeAndLevelNameConsoleLevelsStayOut)
{
    std::string dir = freshDir("levels");
    testing::internal::CaptureStdout();
    {
        CLOGER log;
        log.Init(dir.c_str());
        // Level 7 has no name and is written as "UnKnown". Negative levels go to the console even
        // after Init.
        for (int level : {0, 1, 2, 3, 4, 7})
            log("table_loader", 219, level, "level %d", level);
        log("main", 51, -1, "console %s", "only");
        log("main", 52, -2, "console too");
    }
    EXPECT_EQ("[main:51]<-1>:console only\n[main:52]<-2>:console too\n",
              testing::internal::GetCapturedStdout());
    std::vector<std::string> got = lines_of(readFile(dir + today() + ".log"));
    const char* names[] = {"InfoLog", "AlarmLog", "ErrLog", "DebugLog", "RealtimeLog", "UnKnown"};
    const int levels[] = {0, 1, 2, 3, 4, 7};
    ASSERT_EQ(6u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        std::string pattern = std::string("\\[table_loader:219\\]\\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\]\\[") +
                              names[i] + "\\]:level " + std::to_string(levels[i]);
        EXPECT_TRUE(RE::FullMatch(got[i], pattern)) << got[i];
    }
}

TEST(Loger, DebugLevelSendsEveryLineToStandardOutput)
{
    std::string dir = freshDir("debug");
    testing::internal::CaptureStdout();
    {
        CLOGER log;
        log.Init(dir.c_str());
        // Set after Init: g_debug is read on every call. It must be reset before the block ends,
        // because it is a process-wide global.
        g_debug = 3;
        log("main", 60, 0, "start");
        log("main", 61, 2, "error");
        g_debug = 0;
    }
    EXPECT_EQ("[main:60]<0>:start\n[main:61]<2>:error\n", testing::internal::GetCapturedStdout());
    // Init created the file, but no line reached it.
    EXPECT_EQ("", readFile(dir + today() + ".log"));
}

TEST(Loger, HeaderIsCutTo255CharactersMessageIsWrittenWhole)
{
    std::string dir = freshDir("long");
    std::string source(300, 's');
    std::string message(20000, 'm');
    {
        CLOGER log;
        log.Init(dir.c_str());
        log(source.c_str(), 1, 0, "%s", message.c_str());
    }
    std::string text = readFile(dir + today() + ".log");
    // The header is formatted into 256 bytes, so it holds at most 255 characters: "[" plus 254
    // "s", which cuts off ":1][clock][InfoLog]:" entirely. The message goes through vfprintf with
    // no limit.
    EXPECT_EQ("[" + source.substr(0, 254) + message + "\n", text);
}

TEST(Loger, UnopenableDirectoryFallsBackToStandardOutput)
{
    std::string dir = freshDir("blocked");
    // dir/file is a regular file, so every path below it fails with ENOTDIR (errno 20, as expected
    // below), and makeDirectories gives up silently.
    ASSERT_EQ(0, system(("mkdir -p " + dir + " && touch " + dir + "file").c_str()));
    testing::internal::CaptureStdout();
    {
        CLOGER log;
        log.Init((dir + "file/sub/").c_str());
        log("main", 5, 0, "still here");
    }
    std::string out = testing::internal::GetCapturedStdout();
    // The open fails (ENOTDIR), pruning cannot list the directory, lines go to the console.
    EXPECT_TRUE(
        RE::FullMatch(out,
                      "error open file errno 20\\[qoe_center_log:[0-9]+\\]<-1>:opendir .*/file/sub/ failed "
                      "errno 20\n\\[main:5\\]<0>:still here\n"))
        << out;
}

// entries counts the directory's files after Init, today's included; deleted is how many of the
// oldest must be gone.
struct PruneCase {
    int entries;
    int deleted;
};

class LogerPrune : public testing::TestWithParam<PruneCase> {};

TEST_P(LogerPrune, KeepsTheNewest60EntriesInNameOrder)
{
    const PruneCase& c = GetParam();
    std::string dir = freshDir("prune" + std::to_string(c.entries));
    ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
    // Day files and their ".bak" files of past days; today's file is made by Init.
    std::vector<std::string> names;
    for (int i = 0; i < c.entries - 1; ++i) {
        char name[64];
        // Two names per day (".log", then ".log.bak"), 28 days per month: i=0 gives 20120101.log,
        // i=1 gives 20120101.log.bak, i=56 gives 20120201.log. ".log" sorts before ".log.bak", so
        // the creation order is also the name order that pruning uses.
        snprintf(name, sizeof name, "2012%02d%02d.log%s", 1 + i / 56, 1 + (i / 2) % 28, i % 2 ? ".bak" : "");
        names.push_back(name);
        std::ofstream(dir + name) << "x\n";
    }
    {
        CLOGER log;
        log.Init(dir.c_str());
    }
    // For 75 entries, 75-60 leaves the first 15 names deleted; for 61 entries, only the first one.
    for (int i = 0; i < (int)names.size(); ++i)
        EXPECT_EQ(i >= c.deleted, access((dir + names[i]).c_str(), F_OK) == 0) << names[i];
    EXPECT_EQ(0, access((dir + today() + ".log").c_str(), F_OK));
}

INSTANTIATE_TEST_SUITE_P(Entries, LogerPrune,
                         testing::Values(PruneCase{40, 0}, PruneCase{60, 0}, PruneCase{61, 1},
                                         PruneCase{75, 15}),
                         [](const testing::TestParamInfo<PruneCase>& p) {
                             return std::to_string(p.param.entries);
                         });

// Length of a file line "[u:<line>][HH:MM:SS][InfoLog]:<message>\n".
long fileLineLength(int line, const std::string& message)
{
    // 25 fixed characters: "[u:" 3, "]" 1, "[HH:MM:SS]" 10, "[InfoLog]" 9, ":" 1, "\n" 1.
    return (long)(std::to_string(line).size() + message.size()) + 25;
}

TEST(Loger, FileOver25MiBIsSetAsideAtThe1000thCall)
{
    std::string dir = freshDir("bak");
    ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
    std::string day = dir + today() + ".log";
    std::string bak = day + ".bak";
    std::ofstream(day).close();
    // Sparse files: the size counts, not the blocks.
    ASSERT_EQ(0, truncate(day.c_str(), CLOGER::MAX_FILE_SIZE + 1));
    {
        CLOGER log;
        log.Init(dir.c_str());
        for (int i = 1; i < CLOGER::CHECK_INTERVAL; ++i)
            log("u", i, 0, "line");
        EXPECT_EQ(-1, fileSize(bak));
        log("u", 1000, 0, "after the switch");
        long lines = 0;
        for (int i = 1; i < CLOGER::CHECK_INTERVAL; ++i)
            lines += fileLineLength(i, "line");
        // The ".bak" holds the stretched size plus the 999 lines written before the switch; the
        // 1000th line is not in it.
        EXPECT_EQ(CLOGER::MAX_FILE_SIZE + 1 + lines, fileSize(bak));

        // A second switch on the same day replaces the first ".bak".
        ASSERT_EQ(0, truncate(day.c_str(), CLOGER::MAX_FILE_SIZE + 5000));
        for (int i = 1; i < CLOGER::CHECK_INTERVAL; ++i)
            log("u", i, 0, "again");
        log("u", 2000, 0, "after the second switch");
    }
    // "after the switch" was on disk before the file was stretched, so it lies
    // inside the stretched size.
    long lines = 0;
    for (int i = 1; i < CLOGER::CHECK_INTERVAL; ++i)
        lines += fileLineLength(i, "again");
    EXPECT_EQ(CLOGER::MAX_FILE_SIZE + 5000 + lines, fileSize(bak));
    std::vector<std::string> got = lines_of(readFile(day));
    // The stretched bytes went into the ".bak", so the new day's file holds only the 2000th line.
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(RE::FullMatch(got[0], "\\[u:2000\\]\\[[0-9:]+\\]\\[InfoLog\\]:after the second switch"))
        << got[0];
}

TEST(Loger, FileUnder25MiBStays)
{
    std::string dir = freshDir("small");
    ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
    std::string day = dir + today() + ".log";
    std::ofstream(day).close();
    ASSERT_EQ(0, truncate(day.c_str(), CLOGER::MAX_FILE_SIZE - 40000));
    {
        CLOGER log;
        log.Init(dir.c_str());
        for (int i = 1; i <= CLOGER::CHECK_INTERVAL; ++i)
            log("u", i, 0, "line");
    }
    EXPECT_EQ(-1, fileSize(day + ".bak"));
}

TEST(Loger, EightThreadsWriteOnlyWholeLines)
{
    const int kThreads = 8;
    // 8 × 3000 = 24000 calls; the shared counter fires a check on every 1000th call, whichever
    // thread makes it.
    const int kLines = 3000;  // crosses the 1000-call checks several times
    std::string dir = freshDir("threads");
    {
        CLOGER log;
        log.Init(dir.c_str());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i)
                    log("thread_base", t, 3, "thread %d line %d %s", t, i, "payload payload");
            });
        for (std::thread& th : threads)
            th.join();
    }
    std::vector<std::string> got = lines_of(readFile(dir + today() + ".log"));
    ASSERT_EQ((size_t)kThreads * kLines, got.size());
    std::set<std::pair<int, int> > seen;
    for (const std::string& line : got) {
        int t = -1, i = -1, t2 = -2;
        // Eight characters for "HH:MM:SS" plus the terminator, matching the %8 limit in the
        // format.
        char clock[9] = {0};
        ASSERT_EQ(
            4, sscanf(line.c_str(), "[thread_base:%d][%8[0-9:]][DebugLog]:thread %d line %d payload payload",
                      &t, clock, &t2, &i))
            << line;
        // Equal thread numbers in the header and the message show that both parts of a line come
        // from one call.
        ASSERT_EQ(t, t2) << line;
        ASSERT_TRUE(RE::FullMatch(
            line,
            "\\[thread_base:[0-7]\\]\\[[0-9:]+\\]\\[DebugLog\\]:thread [0-7] line [0-9]+ payload payload"))
            << line;
        seen.insert(std::make_pair(t, i));
    }
    // 24000 distinct (thread, line) pairs among 24000 lines: no line was lost or written twice.
    EXPECT_EQ((size_t)kThreads * kLines, seen.size());
}

}  // namespace
