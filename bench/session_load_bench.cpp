// The sync server under many connections, run as its own process (the real
// kavrinex program of this build, in the build's sandbox root) so that its
// resident size is its own:
//   - BM_UnauthenticatedRss/N: resident size that N peers cost which connect
//     and say nothing (counter kib_per_connection);
//   - BM_ReconnectStorm/N/S: N authenticated devices all reconnect at once;
//     the time until every one of them is authenticated again (counter
//     storm_s), and until the device state file shows all of them online
//     (counter state_file_s). S = 0: the old connections are closed first;
//     S = 1: they stay open (dead links the server has not noticed yet)
//     until the storm is over.
//   build/bench/session_load_bench
#include "common/paths.h"
#include "kavrinex/ipc.h"
#include "mervo/RwIni.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kPassword[] = "load-pwd";
const uint32_t kFirstDevice = 0xBF000000;
// Client threads that drive the devices; each one connects all of its
// devices before it reads their replies, so the server sees them at once.
const int kClientThreads = 50;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The kavrinex program on a free port, stopped when the object goes.
class ServerProcess {
public:
    ServerProcess()
    {
        std::filesystem::create_directories(QELVOR_ETC_DIR);
        std::filesystem::create_directories(QELVOR_LOG_DATA_DIR);
        std::filesystem::create_directories(std::filesystem::path(QELVOR_KAVRINEX_ERR_LOG).parent_path());
        std::filesystem::remove(QELVOR_DEVSTATE_INI);
        m_port = free_port();
        // Room for every device and its stale session at once.
        std::ofstream(QELVOR_SYNCTABLE_INI)
            << "[config]\r\nport = " << m_port << "\r\nmax_sessions = 10000\r\n";
        std::ofstream(QELVOR_SYNCPWD_INI) << "[config]\r\nsync_pwd = " << kPassword << "\r\n";
        m_pid = fork();
        if (m_pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(KAVRINEX_BIN, KAVRINEX_BIN, "-app", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int tries = 0; tries < 500; tries++) {
            int fd = connect_to(m_port);
            if (fd >= 0) {
                close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~ServerProcess()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

    int Port() const { return m_port; }

    // A number from /proc/<pid>/status ("VmRSS:", "Threads:").
    long Status(const char* key) const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(key, 0) == 0)
                return std::stol(line.substr(strlen(key)));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Enough descriptors for every device connection of this process.
void raise_descriptor_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string auth_block(uint32_t dev_id)
{
    struct {
        BlockHeader header;
        ClientAuthBlock auth;
    } __attribute__((packed)) block = {};
    block.header = {sizeof block, CMD_AUTH, 0};
    block.auth.dev_id = dev_id;
    ipc_set_field(block.auth.dev_name, "load-device");
    ipc_set_field(block.auth.local_ip, "10.9.0.1");
    ipc_set_field(block.auth.city, "Rennes");
    ipc_set_field(block.auth.version, kClientVersion);
    ipc_set_field(block.auth.sync_pwd, kPassword);
    return std::string(reinterpret_cast<const char*>(&block), sizeof block);
}

bool read_accepted(int fd)
{
    ServerAuthReply reply;
    size_t got = 0;
    while (got < sizeof reply) {
        ssize_t n = recv(fd, reinterpret_cast<char*>(&reply) + got, sizeof reply - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return reply.header.cmd == CMD_AUTH && reply.result == AUTH_ACCEPTED;
}

// Connects and authenticates devices [first, first + count) of fds at once:
// every connection and request first, then every reply. Failures counted.
void authenticate_all(int port, std::vector<int>& fds, size_t first, size_t count, std::atomic<int>& failed)
{
    for (size_t i = first; i < first + count; i++) {
        fds[i] = connect_to(port);
        const std::string block = auth_block(kFirstDevice + static_cast<uint32_t>(i));
        if (fds[i] < 0 || send(fds[i], block.data(), block.size(), MSG_NOSIGNAL) != (ssize_t)block.size())
            failed++;
    }
    for (size_t i = first; i < first + count; i++) {
        if (fds[i] >= 0 && !read_accepted(fds[i]))
            failed++;
    }
}

// Runs authenticate_all for every device over the client threads.
int authenticate_devices(int port, std::vector<int>& fds)
{
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const size_t per_thread = (fds.size() + kClientThreads - 1) / kClientThreads;
    for (size_t first = 0; first < fds.size(); first += per_thread) {
        const size_t count = std::min(per_thread, fds.size() - first);
        threads.emplace_back([&, first, count] { authenticate_all(port, fds, first, count, failed); });
    }
    for (std::thread& thread : threads)
        thread.join();
    return failed;
}

void close_all(std::vector<int>& fds)
{
    for (int& fd : fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool state_file_shows_online(size_t devices)
{
    CRwIni ini;
    if (ini.Load(QELVOR_DEVSTATE_INI) != 0)
        return false;
    for (size_t i = 0; i < devices; i++) {
        char section[16];
        snprintf(section, sizeof section, "%08X", kFirstDevice + static_cast<uint32_t>(i));
        if (ini.GetLong(section, "state_conf", 0) != 1)
            return false;
    }
    return true;
}

void BM_UnauthenticatedRss(benchmark::State& state)
{
    raise_descriptor_limit();
    const int peers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ServerProcess server;
        const long base_threads = server.Status("Threads:");
        const long base_rss = server.Status("VmRSS:");
        std::vector<int> fds;
        for (int i = 0; i < peers; i++)
            fds.push_back(connect_to(server.Port()));
        // Every peer has its session thread.
        for (int tries = 0; tries < 1000 && server.Status("Threads:") < base_threads + peers; tries++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long rss = server.Status("VmRSS:");
        state.counters["base_rss_kib"] = static_cast<double>(base_rss);
        state.counters["kib_per_connection"] = static_cast<double>(rss - base_rss) / peers;
        state.counters["sessions"] = static_cast<double>(server.Status("Threads:") - base_threads);
        close_all(fds);
    }
}
BENCHMARK(BM_UnauthenticatedRss)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReconnectStorm(benchmark::State& state)
{
    raise_descriptor_limit();
    const size_t devices = static_cast<size_t>(state.range(0));
    const bool keep_stale = state.range(1) != 0;
    for (auto _ : state) {
        ServerProcess server;
        std::vector<int> fds(devices, -1), stale;
        if (authenticate_devices(server.Port(), fds) != 0) {
            state.SkipWithError("devices could not authenticate");
            break;
        }
        // Every device is known and online; now they all come back at once.
        const auto storm = Clock::now();
        if (keep_stale)
            stale.swap(fds);
        close_all(fds);
        fds.assign(devices, -1);
        const int failed = authenticate_devices(server.Port(), fds);
        const double storm_s = seconds_since(storm);
        while (!state_file_shows_online(devices) && seconds_since(storm) < 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.counters["storm_s"] = storm_s;
        state.counters["state_file_s"] = seconds_since(storm);
        state.counters["failed"] = failed;
        close_all(fds);
        close_all(stale);
    }
}
BENCHMARK(BM_ReconnectStorm)
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
