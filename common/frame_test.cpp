/*
 * Runs the test daemon frame_testd as a child process for each of the two program frames, and
 * checks how start-up options, the single-instance lock, stop signals and detaching behave, using
 * the child's exit status, its captured standard output, its lock file and its daily log. Each
 * process test forks a Daemon, waits for the worker's ready file to learn that start-up has
 * finished, then signals the daemon or waits for it. SetUp removes the ready file, the lock and
 * the log directory, so every test starts from nothing. The plain tests at the end call had_param,
 * qelvor_check_debug and the ULIT checks directly.
 */
#include "common/frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "common/test_files.h"

namespace {

using test_files::readFile;
using test_files::today;

using testing::internal::RE;

// Shared with frame_testd, which writes its ready file here; kReady must name the same file as the
// daemon's own kReady.
const std::string kDir = QELVOR_BINARY_DIR "/common_frame_test/";
const std::string kReady = kDir + "ready";
// The info line that the tests expect the frame to log from main first at start-up, in file format
// as well as console format.
const std::string kStartLine = "make mid table service is starting";
// The worker's "system(\"exit 3\")": the status of a shell that exits with 3.
const std::string kShellLine = "shell exit status 768";

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Polls cond every 10 ms for up to 20 s.
template <typename Cond>
bool waitFor(Cond cond)
{
    // 2000 polls of 10 ms give the 20 s limit; the call after the loop gives cond one last chance
    // after the final sleep.
    for (int i = 0; i < 2000; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// True while pid is a live process (a zombie waiting for its parent is gone).
bool alive(pid_t pid)
{
    // The stat line reads "pid (comm) state ...". The command name may itself hold ")" or spaces,
    // so the state letter is taken two characters after the last ")". An unreadable file means the
    // process is gone altogether.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// One run of the test daemon with its standard output in a file.
class Daemon {
public:
    // Forks at construction. The child sends its standard output to <kDir><name>.out, truncating
    // it, then execs with exit codes 126 for a failed redirect and 127 for a failed exec; both
    // differ from the daemon's own 0 and 1.
    Daemon(const std::string& program, std::vector<std::string> args, const std::string& name)
        : m_out(kDir + name + ".out")
    {
        args.insert(args.begin(), program);
        // Inserting at the front twice gives argv = FRAME_TESTD, program, args...; the program
        // name is the daemon's first argument.
        args.insert(args.begin(), FRAME_TESTD);
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(126);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // The exit status of the started process (-1 when it did not exit normally).
    int wait()
    {
        int status = 0;
        // The child can be reaped only once; a second wait() gets a failing waitpid and returns
        // -1.
        if (waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return m_pid; }
    std::string output() const { return readFile(m_out); }

private:
    std::string m_out;
    pid_t m_pid;
};

// The per-frame values that the tests check against; they mirror kDravik and kOstrel in
// frame_testd.
struct Program {
    const char* name;
    const char* lock;
    const char* logDir;
};

const Program kPrograms[] = {
    {"dravik", QELVOR_DRAVIK_LOCK, QELVOR_LOADER_LOG_DIR},
    {"ostrel", QELVOR_OSTREL_LOCK, QELVOR_OSTREL_LOG_DIR},
};

// Lets gtest print a parameter as its program name.
void PrintTo(const Program& p, std::ostream* os)
{
    *os << p.name;
}

class FrameProcess : public testing::TestWithParam<Program> {
protected:
    void SetUp() override
    {
        // QELVOR_ROOT/tmp is where both lock files live.
        ASSERT_EQ(0, system(("mkdir -p " + kDir + " " QELVOR_ROOT "/tmp").c_str()));
        unlink(kReady.c_str());
        unlink(GetParam().lock);
        ASSERT_EQ(0, system((std::string("rm -rf ") + GetParam().logDir).c_str()));
    }
    // Waits until a started daemon's worker runs; its pid.
    pid_t waitReady()
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that
        // return void.
        EXPECT_TRUE(waitFor([] { return exists(kReady); })) << "the daemon's worker did not start";
        // frame_testd writes the pid and a newline to a temporary file and renames it, so the file
        // is never seen half-written; atoi stops at the newline.
        return (pid_t)atoi(readFile(kReady).c_str());
    }
    // The same <dir>YYYYMMDD.log name that CLOGER builds; logDir ends with "/".
    std::string logFile() { return std::string(GetParam().logDir) + today() + ".log"; }
};

TEST_P(FrameProcess, VersionOptionPrintsAndStopsBeforeAnythingElse)
{
    // "-app" is passed too, to show that the version option wins even in foreground mode: neither
    // the lock nor the log directory may appear.
    for (const char* option : {"-v", "-version"}) {
        Daemon d(GetParam().name, {option, "-app"}, "version");
        ASSERT_EQ(0, d.wait());
        std::string expected = std::string(GetParam().name) + ", version 1.0\n";
        std::string out = d.output();
        ASSERT_EQ(expected, out.substr(0, expected.size())) << out;
        EXPECT_TRUE(
            RE::FullMatch(out.substr(expected.size()), "[^\n]+\nhistory:\nbuild date : Jan 28 2013\n\n"))
            << out;
        EXPECT_FALSE(exists(GetParam().lock));
        EXPECT_FALSE(exists(GetParam().logDir));
    }
}

TEST_P(FrameProcess, ForegroundInstanceHoldsTheLockUntilAStopSignal)
{
    for (int sig : {SIGTERM, SIGINT}) {
        // Without this, the second round's waitReady would return at once with the first round's
        // pid.
        unlink(kReady.c_str());
        Daemon first(GetParam().name, {"-app"}, "first");
        ASSERT_EQ(first.pid(), waitReady());
        EXPECT_TRUE(exists(GetParam().lock));

        Daemon second(GetParam().name, {"-app"}, "second");
        // The second instance fails to take the lock, exits 1 and leaves both the lock file and
        // the first instance alone.
        EXPECT_EQ(1, second.wait());
        EXPECT_EQ("\nanother process maybe running exit!\n", second.output());
        EXPECT_TRUE(exists(GetParam().lock));
        EXPECT_TRUE(alive(first.pid()));

        ASSERT_EQ(0, kill(first.pid(), sig));
        EXPECT_EQ(0, first.wait());
        EXPECT_FALSE(exists(GetParam().lock));
        // With g_debug at 0, the only standard-output line is the signal handler's trace, at level
        // -1 from main.
        EXPECT_TRUE(RE::FullMatch(
            first.output(), "\\[main:[0-9]+\\]<-1>:Recv signal:" + std::to_string(sig) + " \\.\\.\\. \n"))
            << first.output();
    }
    // The daily log got the start line, then the worker's lines, in file format.
    std::string log = readFile(logFile());
    // In PartialMatch, "^" anchors to the start of the text. Both rounds append to the same day's
    // file, because only SetUp removes the log directory, so the start line of the first round
    // opens the file.
    EXPECT_TRUE(RE::PartialMatch(log, "^\\[main:[0-9]+\\]\\[[0-9:]+\\]\\[InfoLog\\]:" + kStartLine + "\n"))
        << log;
    // "$" anchors to the end: the last line is the second round's "worker done".
    EXPECT_TRUE(RE::PartialMatch(log, "\\]\\[DebugLog\\]:worker done\n$")) << log;
    EXPECT_TRUE(RE::PartialMatch(log, "\\]\\[DebugLog\\]:" + kShellLine + "\n")) << log;
}

TEST_P(FrameProcess, DebugOptionSendsTheLogToStandardOutput)
{
    // With debug=3, every line goes to standard output in console format with numeric levels. The
    // trace lands between the shell line and "worker done" because both are flushed at once.
    Daemon d(GetParam().name, {"-app", "debug=3"}, "debug");
    ASSERT_EQ(d.pid(), waitReady());
    ASSERT_EQ(0, kill(d.pid(), SIGTERM));
    EXPECT_EQ(0, d.wait());
    EXPECT_TRUE(RE::FullMatch(d.output(), "\\[main:[0-9]+\\]<0>:" + kStartLine +
                                              "\n"
                                              "\\[frame_testd:[0-9]+\\]<3>:worker running\n"
                                              "\\[frame_testd:[0-9]+\\]<3>:" +
                                              kShellLine +
                                              "\n"
                                              "\\[main:[0-9]+\\]<-1>:Recv signal:15 \\.\\.\\. \n"
                                              "\\[frame_testd:[0-9]+\\]<3>:worker done\n"))
        << d.output();
    // The day's file gets nothing while g_debug is set.
    EXPECT_EQ("", readFile(logFile()));
}

TEST_P(FrameProcess, WithoutAppTheProcessDetachesAndTheCallerReturnsAtOnce)
{
    // Without "-app", the started process forks the daemon, prints "start daemon OK" and exits 0.
    Daemon d(GetParam().name, {}, "daemon");
    // The started process itself ends with 0 while the daemon it left runs on.
    EXPECT_EQ(0, d.wait());
    EXPECT_EQ("start daemon OK\n", d.output());
    pid_t daemonPid = waitReady();
    ASSERT_GT(daemonPid, 0);
    // The daemon is not this test's child, so it cannot be waited for; its end is found later by
    // polling alive.
    EXPECT_NE(d.pid(), daemonPid);
    EXPECT_TRUE(alive(daemonPid));
    // getsid(0) is the test's own session; a different one shows that the daemon started a session
    // of its own.
    EXPECT_NE(getsid(0), getsid(daemonPid));
    char cwd[64] = {0};
    // readlink writes no terminator; the zeroed buffer and size-1 supply one, and a length of 1
    // with "/" means exactly the root.
    EXPECT_EQ(1, readlink(("/proc/" + std::to_string(daemonPid) + "/cwd").c_str(), cwd, sizeof cwd - 1));
    EXPECT_STREQ("/", cwd);
    EXPECT_TRUE(exists(GetParam().lock));

    ASSERT_EQ(0, kill(daemonPid, SIGTERM));
    EXPECT_TRUE(waitFor([&] { return !alive(daemonPid); }));
    EXPECT_FALSE(exists(GetParam().lock));
    std::string log = readFile(logFile());
    EXPECT_TRUE(RE::PartialMatch(log, "\\[InfoLog\\]:" + kStartLine + "\n")) << log;
    EXPECT_TRUE(RE::PartialMatch(log, "\\[DebugLog\\]:" + kShellLine + "\n")) << log;
}

TEST_P(FrameProcess, LockFileLeftByAnEndedProcessDoesNotBlock)
{
    // A file with content but no lockf lock on it, as an ended process leaves one: its locks ended
    // with it, so this start takes the file and removes it on exit.
    std::ofstream(GetParam().lock) << "stale";
    Daemon d(GetParam().name, {"-app"}, "stale");
    ASSERT_EQ(d.pid(), waitReady());
    ASSERT_EQ(0, kill(d.pid(), SIGTERM));
    EXPECT_EQ(0, d.wait());
    EXPECT_FALSE(exists(GetParam().lock));
}

TEST_P(FrameProcess, LockFileThatCannotBeOpenedEndsTheStart)
{
    ASSERT_EQ(0, mkdir(GetParam().lock, 0755));  // open(O_WRONLY) gives EISDIR
    Daemon d(GetParam().name, {"-app"}, "noopen");
    EXPECT_EQ(1, d.wait());
    // errno 21 is the EISDIR noted above. A failed open ends the start with the same message and
    // status as a lock held elsewhere.
    EXPECT_EQ(std::string("open file ") + GetParam().lock +
                  " failed errno 21\nanother process maybe running exit!\n",
              d.output());
    // unlink in SetUp cannot remove a directory, so this cleanup keeps the next test working.
    EXPECT_EQ(0, rmdir(GetParam().lock));
}

TEST_P(FrameProcess, UnreadableDatabaseConfigurationEndsEvenTheVersionOption)
{
    std::string conf = QELVOR_DBINFO_CONF;
    std::string saved = kDir + "dbinfo.conf.saved";
    // had records whether the file existed, so that only an existing file is put back; it is
    // restored before the expectations, so a failed check cannot leave it missing.
    bool had = rename(conf.c_str(), saved.c_str()) == 0;
    Daemon d(GetParam().name, {"-v"}, "nodbinfo");
    int status = d.wait();
    if (had) {
        ASSERT_EQ(0, rename(saved.c_str(), conf.c_str()));
    }
    EXPECT_EQ(1, status);
    // The error appears at level 2 in console format, because the log has not been initialised
    // when it is written.
    EXPECT_TRUE(RE::FullMatch(d.output(),
                              "\\[dbinfo:[0-9]+\\]<2>:dbinfo\\.readConfig\\(" + conf + "\\) error\\. exit\n"))
        << d.output();
}

// Each test runs once per program and is named after it, such as .../dravik and .../ostrel.
INSTANTIATE_TEST_SUITE_P(Programs, FrameProcess, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& p) { return std::string(p.param.name); });

TEST(Frame, HadParamMatchesPrefixesAfterTheProgramName)
{
    char prog[] = "-app", apple[] = "-apple", debug[] = "debug=7";
    // argv[1] is null and argv[0] equals the option: had_param must skip both, match "-apple" by
    // its "-app" prefix, and return the argument's own pointer.
    char* argv[] = {prog, nullptr, apple, debug};
    EXPECT_EQ(apple, had_param(4, argv, "-app"));
    EXPECT_EQ(nullptr, had_param(2, argv, "-app"));  // the program name does not count
    EXPECT_EQ(nullptr, had_param(4, argv, "-v"));
}

TEST(Frame, DebugOptionValue)
{
    struct {
        const char* arg;
        int level;
    } cases[] = {{"debug=3", 3}, {"debug=", 0}, {"debug=abc", 0}, {"debug=12x", 12}, {"debug", 5}};
    for (const auto& c : cases) {
        g_debug = 5;
        char prog[] = "ostrel";
        std::string arg = c.arg;
        char* argv[] = {prog, &arg[0]};
        EXPECT_EQ(c.level, qelvor_check_debug(2, argv)) << c.arg;
        EXPECT_EQ(c.level, g_debug) << c.arg;
    }
    // Puts g_debug back so that later tests do not send log lines to standard output.
    g_debug = 0;
}

TEST(Frame, TextChecks)
{
    struct {
        const char* text;
        bool hex;
        int date;
        int time;
    } cases[] = {
        {"", true, 0, 0},          {"0012AB34", true, 0, 0}, {"0012ab34-kpi", true, 0, 0},
        {"0012AG34", false, 0, 0}, {"99999999", true, 1, 0}, {"2013012", true, 0, 0},
        {"201301281", true, 0, 0}, {"153000", true, 0, 1},   {"15300", true, 0, 0},
        {"1530000", true, 0, 0},   {"15:30:", false, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.hex, ULIT::isXdigit(c.text)) << c.text;
        EXPECT_EQ(c.date, ULIT::isValidDate(c.text)) << c.text;
        EXPECT_EQ(c.time, ULIT::isValidTime(c.text)) << c.text;
    }
    EXPECT_EQ(0, ULIT::isDigit(nullptr, 3));
    // A length of 0 with "" is exactly zero digits, so it counts.
    EXPECT_EQ(1, ULIT::isDigit("", 0));
}

TEST(Frame, IdentifierCheck)
{
    for (const char* ok : {"kpi", "WLAN_0012AB34", "MEM_2013012810005F", "kpi1Y2013", "_"})
        EXPECT_TRUE(ULIT::isIdentifier(ok)) << ok;
    for (const char* bad :
         {"", "kpi;drop", "a b", "a'b", "a\"b", "a.b", "a-b", "a$b", "\xc3\xa9t\xc3\xa9", "a/b", "a\tb"})
        EXPECT_FALSE(ULIT::isIdentifier(bad)) << bad;
    // A length-5 string with a NUL inside: the check covers the whole std::string, not only up to
    // the NUL.
    EXPECT_FALSE(ULIT::isIdentifier(std::string("ab\0cd", 5)));
}

TEST(Frame, PlainFileNameCheck)
{
    // The shape of a device file name: id, kind, date and time joined by "-" and "_".
    EXPECT_TRUE(ULIT::isPlainFileName("0012AB34-MEM_2013012810005F-20130128-101500.dat"));
    for (const char* bad : {"", "a/b", "a'b", "a b", "a;b", "a$b", "\xc3\xa9"})
        EXPECT_FALSE(ULIT::isPlainFileName(bad)) << bad;
    EXPECT_FALSE(ULIT::isPlainFileName(std::string("ab\0cd", 5)));
    // isPlainPath is the form of the check that accepts "/".
    EXPECT_TRUE(ULIT::isPlainPath("/wendra/log_data/ostrel/0012AB34/a.dat"));
}

}  // namespace
