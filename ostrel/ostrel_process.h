// Test support: the ostrel daemon as a process in the sandbox, its files and
// its log. Only for test programs: they define QELVOR_SOURCE_DIR, QELVOR_BINARY_DIR
// and OSTREL_BIN.
#ifndef QELVOR_OSTREL_OSTREL_PROCESS_H
#define QELVOR_OSTREL_OSTREL_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "common/test_files.h"

namespace ostrel_test {

using test_files::readFile;

inline void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Polls pred every 50 ms for up to `seconds`; true once it held.
inline bool waitFor(const std::function<bool()>& pred, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// Today's daily log of ostrel.
inline std::string ostrelLog()
{
    return readFile(QELVOR_OSTREL_LOG_DIR + test_files::today() + ".log");
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// "ostrel -app" with its standard output and error in `out`.
class OstrelProcess {
public:
    explicit OstrelProcess(const std::string& out) : m_out(out) {}
    ~OstrelProcess() { stop(); }

    bool start(const std::vector<std::string>& env = {})
    {
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                _exit(126);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            execl(OSTREL_BIN, "ostrel", "-app", static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0;
    }

    // The exit status once the process ended within `seconds`, else -1.
    int wait(int seconds)
    {
        if (m_pid <= 0)
            return -1;
        int status = 0;
        bool ended = waitFor(
            [&] {
                pid_t r = waitpid(m_pid, &status, WNOHANG);
                return r == m_pid;
            },
            seconds);
        if (!ended)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // SIGTERM and the exit status (killed after 30 s: -1).
    int stop()
    {
        if (m_pid <= 0)
            return -1;
        kill(m_pid, SIGTERM);
        int status = wait(30);
        if (status == -1 && m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        return status;
    }

    std::string output() const { return readFile(m_out); }
    pid_t pid() const { return m_pid; }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

}  // namespace ostrel_test

#endif
