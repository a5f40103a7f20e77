// The sync server as the tests see it: the real kavrinex program started in
// the foreground on a free port of the loopback interface, its debug output
// captured in a file of the build tree, and stopped (or killed) again.
#ifndef QELVOR_KAVRINEX_SERVER_HARNESS_H
#define QELVOR_KAVRINEX_SERVER_HARNESS_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// A TCP port that nothing listens on right now.
int free_port();

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Writes the port into the configuration, starts the server and waits
    // until it listens. false when it did not come up. max_fds > 0 limits the
    // descriptors the server may open.
    bool Start(int port, int max_fds = 0);
    // Lines added to the [config] section by the next Start ("key = value\r\n").
    void SetConfig(const std::string& lines) { m_config = lines; }
    // Waits until the process ends by itself: its exit status, or -1 when it
    // still runs after seconds (it is then left running).
    int WaitExit(double seconds);
    // Sends sig (a stop signal) and waits: the exit status, or -1.
    int Stop(int sig = SIGTERM);
    // SIGKILL and wait.
    void Kill();
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }
    // Everything the server printed so far.
    std::string Output() const;
    // Waits until the output holds text; false after the time-out.
    bool WaitForOutput(const std::string& text, double seconds = 10) const;
    // Resident size of the server process, in KiB (VmRSS).
    long RssKiB() const;

private:
    int Wait();

    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_config;
    std::string m_outPath;
};

// Path of an uploaded file of a device: data root/kind/%08X/name.
std::string device_file(const char* kind, unsigned dev_id, const std::string& name);

// Removes the directories of these devices in every kind directory.
void remove_device_dirs(const std::vector<unsigned>& dev_ids);

// Random bytes, and text that LZMA packs well.
std::string random_bytes(size_t len, unsigned seed);
std::string compressible_text(size_t len);

}  // namespace harness

#endif
