// The error log: texts from peers cannot start lines of their own, the file
// is created for its owner and group only, and past its limit it is moved
// aside whole, once, however many sessions log at that moment.
#include "kavrinex/log.h"
#include "kavrinex/test_sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

// The name the error log is renamed to once it passes its limit. SetUp and TearDown both remove
// it, so each test starts without a kept log, whatever an earlier test left.
const std::string kPrevious = std::string(QELVOR_KAVRINEX_ERR_LOG) + kErrLogPreviousSuffix;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox::reset_sandbox();
        std::error_code ec;
        std::filesystem::remove(kPrevious, ec);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove(kPrevious, ec);
    }
};

TEST_F(LogTest, ControlBytesAreEscapedButTheFormatsOwnLineEndIsKept)
{
    struct Case {
        const char* fmt;
        std::string message;
        std::string logged;
    };
    // Worked case four: the format ends in one "\n" and the message in two. So kept = min(1, 2) =
    // 1, the first "\n" is escaped as "\x0A" and the last stays. The empty message gives len 0 and
    // kept 0, so nothing is looped over.
    const Case cases[] = {
        {"plain %s", "plain text", "plain text"},
        {"cut %s", "cut a\r\nforged line", "cut a\\x0D\\x0Aforged line"},
        {"own end %s\n", "own end x\n", "own end x\n"},
        {"own end %s\n", "own end x\n\n", "own end x\\x0A\n"},
        {"own ends\r\n", "own ends\r\n", "own ends\r\n"},
        {"%s", std::string("nul\x01tab\tdel\x7F", 12), "nul\\x01tab\\x09del\\x7F"},
        {"%s", "back\\x0A", "back\\\\x0A"},
        {"%s", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"%s", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_log_message(c.fmt, c.message.c_str()), c.logged) << c.fmt;
}

TEST_F(LogTest, ErrorLogIsCreatedForOwnerAndGroupOnly)
{
    // With a zero mask, open applies kErrLogMode unchanged, so the check sees that mode itself and
    // not a narrower one left by the mask.
    const mode_t old_mask = umask(0);  // as in daemon mode
    write_err("log_test.cpp", 1, "first");
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(stat(QELVOR_KAVRINEX_ERR_LOG, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, kErrLogMode);
}

TEST_F(LogTest, LogPastItsLimitIsKeptWholeOnceWhileManyThreadsLog)
{
    // One byte past kErrLogLimit, so the first writer's stat finds st_size above the limit and
    // renames.
    const std::string full(kErrLogLimit + 1, 'x');
    sandbox::write_file(kPrevious, "the one before");
    sandbox::write_file(QELVOR_KAVRINEX_ERR_LOG, full);
    const int kThreads = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([i] { write_err("log_test.cpp", i, "line %d", i); });
    for (std::thread& t : threads)
        t.join();
    // Renamed exactly once: a second rename would have put a one-line log here.
    EXPECT_EQ(sandbox::read_file(kPrevious), full);
    const std::string log = sandbox::err_log();
    for (int i = 0; i < kThreads; i++)
        EXPECT_NE(log.find("line " + std::to_string(i) + "\r\n"), std::string::npos) << log;
    // Each entry is a 20-byte stamp plus "line N\r\n", 28 bytes, so the bound shows the new log
    // holds only these lines.
    EXPECT_LT(log.size(), 64u * kThreads);
}

}  // namespace
