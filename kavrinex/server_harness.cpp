/*
 * Runs the kavrinex server as a child process for tests and helps build their data. Start writes
 * the port and extra configuration, forks, sends the child's stdout and stderr to a fresh log
 * file, and polls until the child either has exited or holds the port. m_pid is the shared state:
 * it is positive while a child is unreaped and set to -1 as soon as it is reaped, so Stop, Kill,
 * WaitExit and the destructor each reap it at most once.
 */
#include "kavrinex/server_harness.h"

#include "kavrinex/datapath.h"
#include "kavrinex/test_sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

namespace harness {

namespace {

// Returns a TCP socket bound to port on every local address, or -1 when socket or bind fails; port
// 0 lets the kernel choose one.
int bind_loopback(int port, bool reuse)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // SO_REUSEADDR keeps connections lingering in TIME_WAIT from failing the bind.
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True while someone listens on port: only a listener keeps a socket with
// SO_REUSEADDR from binding it.
bool listening(int port)
{
    // Any failure, socket creation included, reads as a listener.
    int fd = bind_loopback(port, true);
    if (fd < 0)
        return true;
    close(fd);
    return false;
}

}  // namespace

// Binds port 0, reads the port the kernel gave with getsockname, then closes the socket, so the
// port is free again when returned; -1 when the bind fails.
int free_port()
{
    int fd = bind_loopback(0, false);
    if (fd < 0)
        return -1;
    struct sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// A server still unreaped is stopped with SIGTERM.
ServerProcess::~ServerProcess()
{
    if (m_pid > 0)
        Stop();
}

bool ServerProcess::Start(int port, int max_fds)
{
    // Counts starts across all ServerProcess objects, so every start gets its own log, e.g. the
    // second start in process 4321 writes ".../4321-2.log".
    static int started = 0;
    m_port = port;
    sandbox::write_port(port, m_config);
    m_outPath = std::string(QELVOR_BINARY_DIR) + "/kavrinex/server-out/" + std::to_string(getpid()) + "-" +
                std::to_string(++started) + ".log";
    // Created empty before the fork, because the child opens it without O_CREAT.
    sandbox::write_file(m_outPath, "");

    m_pid = fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // When the open fails the child keeps the parent's stdout and stderr.
        int out = open(m_outPath.c_str(), O_WRONLY | O_APPEND);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Set in the child before exec, so the soft and hard limits bind the server and not the
        // test.
        if (max_fds > 0) {
            struct rlimit limit = {static_cast<rlim_t>(max_fds), static_cast<rlim_t>(max_fds)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        execl(KAVRINEX_BIN, KAVRINEX_BIN, "-app", "debug=1", static_cast<char*>(nullptr));
        // _exit skips the atexit handlers and stdio flushing of the copied test process.
        _exit(127);
    }
    // Polls until the child has exited (reaped here, m_pid -1) or the port can no longer be bound.
    bool up = sandbox::wait_for([this] {
        int status;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        return listening(m_port);
    });
    // A child that exited, or a time-out with the child still running, gives false.
    return up && m_pid > 0;
}

// Clears m_pid before the blocking waitpid, so later Stop, Kill or the destructor find nothing to
// reap.
int ServerProcess::Wait()
{
    int status = 0;
    pid_t pid = m_pid;
    m_pid = -1;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A signal death maps above 128, e.g. SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Unlike Wait, m_pid is cleared only once the child is reaped; without a child, -1 at once.
int ServerProcess::WaitExit(double seconds)
{
    int status = 0;
    pid_t pid = m_pid;
    bool ended = pid > 0 && sandbox::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended)
        return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ServerProcess::Stop(int sig)
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, sig);
    return Wait();
}

void ServerProcess::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    Wait();
}

std::string ServerProcess::Output() const
{
    return sandbox::read_file(m_outPath);
}

bool ServerProcess::WaitForOutput(const std::string& text, double seconds) const
{
    return sandbox::wait_for([&] { return Output().find(text) != std::string::npos; }, seconds);
}

// stol skips the blanks after the 6-character label and stops at " kB", e.g. "VmRSS:\t  5120 kB"
// gives 5120; -1 when the label is absent.
long ServerProcess::RssKiB() const
{
    std::string status = sandbox::read_file("/proc/" + std::to_string(m_pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

std::string device_file(const char* kind, unsigned dev_id, const std::string& name)
{
    char id[16];
    // Eight upper-case hex digits, e.g. 0xA0001A2B gives "A0001A2B"; an empty name gives the
    // device directory.
    snprintf(id, sizeof id, "%08X", dev_id);
    return device_dir(kind, id) + name;
}

void remove_device_dirs(const std::vector<unsigned>& dev_ids)
{
    for (unsigned dev_id : dev_ids) {
        for (const char* kind : kDeviceKinds) {
            std::error_code ec;
            // Errors land in ec, so missing directories are no failure.
            std::filesystem::remove_all(device_file(kind, dev_id, ""), ec);
        }
    }
}

// Same seed, same bytes; each byte keeps the low 8 bits of one generator output.
std::string random_bytes(size_t len, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(len, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

std::string compressible_text(size_t len)
{
    std::string text;
    text.reserve(len + 64);
    // Rows repeat a fixed prefix with small varying numbers; the last row may overshoot len, and
    // resize trims the text to exactly len (empty for 0).
    for (unsigned row = 0; text.size() < len; row++)
        text += "0012AB34\t2013-01-28 15:30:00\tap-" + std::to_string(row % 97) + "\t" +
                std::to_string(row * 7919 % 100000) + "\n";
    text.resize(len);
    return text;
}

}  // namespace harness
