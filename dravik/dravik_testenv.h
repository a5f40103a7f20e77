// Test support for dravik run as a process: the sandbox configuration, data
// files of devices, and one run of the program. Only for test programs: they
// define QELVOR_SOURCE_DIR, QELVOR_BINARY_DIR and DRAVIK_BIN.
#ifndef QELVOR_DRAVIK_DRAVIK_TESTENV_H
#define QELVOR_DRAVIK_DRAVIK_TESTENV_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "common/test_files.h"
#include "dravik/table_loader.h"

namespace dravik_test {

namespace fs = std::filesystem;
using test_files::readFile;

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Whether every one of the data files stands under its name with suffix.
inline bool allMarked(const std::vector<std::string>& files, const char* suffix)
{
    for (const std::string& f : files)
        if (!exists(MarkedName(f, suffix)))
            return false;
    return true;
}

inline void writeFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// How often needle occurs in text.
inline size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The sandbox path of a fixed path below the root ("/wendra/log_data/kpi").
inline std::string sandbox(const std::string& path)
{
    return QELVOR_ROOT + path;
}

// Copies a shipped configuration file into the sandbox's configuration
// directory, its "/wendra/" paths moved below the sandbox root.
inline void installShipped(const std::string& name)
{
    std::string text = readFile(QELVOR_SOURCE_DIR "/etc/qelvor/" + name);
    writeFile(QELVOR_ETC_DIR + name, replaceAll(text, "/wendra/", QELVOR_ROOT "/wendra/"));
}

// One policy section: the keys given; the others are left out.
using Policy = std::map<std::string, std::string>;

inline void writePolicies(const std::vector<Policy>& policies)
{
    std::ostringstream ini;
    ini << "[config]\ncount = " << policies.size() << "\n";
    for (size_t i = 0; i < policies.size(); ++i) {
        ini << "[policy" << i << "]\n";
        for (const auto& kv : policies[i])
            ini << kv.first << " = " << kv.second << "\n";
    }
    writeFile(QELVOR_TABLE_POLICY_INI, ini.str());
}

// A data file of a device below a kind directory; returns its path.
inline std::string writeDataFile(const std::string& kindDir, const std::string& name, const std::string& rows)
{
    std::string device = name.substr(0, name.find('-'));
    std::string path = kindDir + "/" + device + "/" + name;
    writeFile(path, rows);
    chmod(kindDir.c_str(), 0755);
    chmod((kindDir + "/" + device).c_str(), 0755);
    return path;
}

// Replaces the sandbox's database configuration; the destructor puts the
// previous one back.
class DbinfoSwap {
public:
    explicit DbinfoSwap(const std::string& text) : m_saved(readFile(QELVOR_DBINFO_CONF))
    {
        writeFile(QELVOR_DBINFO_CONF, text);
    }
    ~DbinfoSwap() { writeFile(QELVOR_DBINFO_CONF, m_saved); }

private:
    std::string m_saved;
};

// The dbinfo.conf keys of a server's facts file.
inline std::string dbinfoOf(const std::string& factsPath)
{
    std::istringstream in(readFile(factsPath));
    std::string line, out;
    for (const char* key : {"host=", "port=", "user=", "password=", "dbname0=", "dbtype=", "set_password="}) {
        in.clear();
        in.seekg(0);
        while (std::getline(in, line)) {
            if (line.compare(0, strlen(key), key) == 0)
                out += line + "\n";
        }
    }
    return out;
}

// Polls cond every 20 ms for up to seconds.
template <typename Cond>
bool waitFor(Cond cond, int seconds = 60)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// Today's daily log of the loader (complete once the process has ended).
inline std::string loaderLog()
{
    return readFile(QELVOR_LOADER_LOG_DIR + test_files::today() + ".log");
}

inline void clearLoaderLogs()
{
    fs::remove_all(QELVOR_LOADER_LOG_DIR);
}

// The standard output of the last run of dravik.
inline std::string lastDravikOutput()
{
    return readFile(QELVOR_BINARY_DIR "/dravik_test.out");
}

// True when the last run of dravik reported no sanitizer finding.
inline bool cleanUnderSanitizers()
{
    std::string out = lastDravikOutput();
    return out.find("Sanitizer") == std::string::npos && out.find("runtime error:") == std::string::npos;
}

// One run of "dravik -app" with its standard output in a file.
class Dravik {
public:
    explicit Dravik(const std::map<std::string, std::string>& env = {})
        : m_out(QELVOR_BINARY_DIR "/dravik_test.out"), m_status(-1)
    {
        m_pid = fork();
        if (m_pid == 0) {
            for (const auto& kv : env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            int fd = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                _exit(126);
            execl(DRAVIK_BIN, DRAVIK_BIN, "-app", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Dravik() { stop(); }

    // Waits up to seconds for the process to end by itself; true when it did.
    bool waitExit(int seconds)
    {
        if (m_pid <= 0)
            return true;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // SIGTERM, then waits up to seconds; SIGKILL when it did not end. True when
    // the process ended after the stop signal alone.
    bool stop(int seconds = 20)
    {
        if (m_pid <= 0)
            return true;
        kill(m_pid, SIGTERM);
        if (waitExit(seconds))
            return true;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return false;
    }

    bool running() const { return m_pid > 0; }
    // The exit status once ended (-1 when killed by a signal).
    int exitStatus() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    std::string output() const { return readFile(m_out); }

    Dravik(const Dravik&) = delete;
    Dravik& operator=(const Dravik&) = delete;

private:
    std::string m_out;
    pid_t m_pid;
    int m_status;
};

}  // namespace dravik_test

#endif
