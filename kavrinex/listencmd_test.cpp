// The listener and its sessions against hostile peers and a second instance:
// what an unauthenticated peer may send and hold, the time-outs (shortened
// through the configuration file), the session limit, the start-up order and
// the online state of a device that reconnects.
#include "common/paths.h"
#include "kavrinex/conf.h"
#include "kavrinex/server_harness.h"
#include "kavrinex/test_sandbox.h"
#include "mervo/RwIni.h"
#include "tools/device_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// The same password is written into the sandbox in SetUp and sent by identity(), so authentication
// succeeds.
const char kPassword[] = "listen-pwd";
// state() reads the section named D0000001 for this device.
const unsigned kDevice = 0xD0000001;

DeviceIdentity identity()
{
    DeviceIdentity id;
    id.dev_id = kDevice;
    id.dev_name = "ac-listen";
    id.local_ip = "10.3.0.1";
    id.city = "Brest";
    id.sync_pwd = kPassword;
    return id;
}

// Returns one key of the device's section, or the text "no state file" when loading fails, so a
// failed load shows up in the assertion message.
std::string state(const char* key)
{
    CRwIni ini;
    if (ini.Load(QELVOR_DEVSTATE_INI) != 0)
        return "no state file";
    return ini.GetString("D0000001", key);
}

// Opens a plain loopback TCP connection that does not speak the device protocol; returns -1 when
// socket or connect fails.
int connect_raw(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes)
{
    // True only when send takes every byte in one call; MSG_NOSIGNAL makes a closed peer a failed
    // send instead of SIGPIPE.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Builds a header with the given size and command and check 0, as raw bytes; content follows only
// when appended.
std::string header(uint32_t size, uint32_t cmd)
{
    BlockHeader h = {size, cmd, 0};
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// Waits until the server closes fd (whatever it sent before is skipped):
// true, or false when it is still open after seconds.
bool closed_within(int fd, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char sink[4096];
    while (std::chrono::steady_clock::now() < until) {
        struct pollfd wait = {fd, POLLIN, 0};
        // Polls in 50 ms steps; a read of 0 bytes or a reset counts as closed, while received data
        // is discarded and waiting goes on.
        if (poll(&wait, 1, 50) > 0) {
            ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
        }
    }
    return false;
}

class ListenCmdTest : public ::testing::Test {
protected:
    // Each test starts from a reset sandbox with the password written and no directories for the
    // device.
    void SetUp() override
    {
        sandbox::reset_sandbox();
        sandbox::write_sync_password(kPassword);
        harness::remove_device_dirs({kDevice});
    }

    void TearDown() override
    {
        // A server still running at the end must stop with result 0.
        if (server.Running()) {
            EXPECT_EQ(server.Stop(), 0) << server.Output();
        }
        harness::remove_device_dirs({kDevice});
    }

    // Starts the server on a free port with the given configuration text, failing with the
    // server's output when it does not come up.
    void start(const std::string& config = "")
    {
        server.SetConfig(config);
        ASSERT_TRUE(server.Start(harness::free_port())) << server.Output();
    }

    harness::ServerProcess server;
};

TEST_F(ListenCmdTest, BeforeAuthenticationOnlySmallAuthAndPasswordBlocksAreRead)
{
    start();
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    const std::string auth_content(sizeof(ClientAuthBlock), '\0');
    // Each first block must be refused. Some announce more than an unauthenticated peer may send:
    // the 3 MiB receive buffer with only 64 KiB following, 1037 bytes against a 292-byte header
    // plus record, or a 2048-byte password check. The others carry a command other than
    // authentication or password check.
    const Case cases[] = {
        {"a whole receive buffer announced", header(kMaxBlockSize, CMD_AUTH) + std::string(65536, 'x'),
         "block of 3145728 bytes before authentication"},
        {"an authentication record with 1 KiB of trailer", header(12 + 1024 + 1, CMD_AUTH) + auth_content,
         "block of 1037 bytes before authentication"},
        {"a password check of 2 KiB", header(2048, CMD_CGI_INFO),
         "block of 2048 bytes before authentication"},
        {"end of synchronisation first", header(12, CMD_SYNC_END), "cmd=11 before authentication"},
        {"an unknown command first", header(12, 7), "cmd=7 before authentication"},
        {"a chunk first", header(5000, CMD_FILE_DATA), "cmd=4 before authentication"},
    };
    for (const Case& c : cases) {
        int fd = connect_raw(server.Port());
        ASSERT_GE(fd, 0);
        send_all(fd, c.bytes);
        // The server must close each connection within 5 s and log the line matching the case.
        EXPECT_TRUE(closed_within(fd, 5)) << c.what;
        close(fd);
        // The log line can appear after the close, so it is waited for.
        EXPECT_TRUE(sandbox::wait_for([&] { return sandbox::err_log().find(c.logged) != std::string::npos; }))
            << c.what << ": " << sandbox::err_log();
    }
}

// Measures resident memory while 100 peers each announce a 3 MiB block and then 100 idle peers
// stay connected. Growth must stay under 20 MiB, so no per-peer buffer is sized from an
// unauthenticated announcement.
TEST_F(ListenCmdTest, UnauthenticatedPeersDoNotGrowTheServer)
{
    start();
    const long base = server.RssKiB();
    // Each peer announces a whole receive buffer and starts to fill it.
    std::vector<int> peers;
    // Each peer sends the header and 256 KiB of its announced 3 MiB.
    const std::string payload = header(kMaxBlockSize, CMD_AUTH) + std::string(256 * 1024, 'x');
    for (int i = 0; i < 100; i++) {
        int fd = connect_raw(server.Port());
        ASSERT_GE(fd, 0);
        send_all(fd, payload);
        peers.push_back(fd);
    }
    for (int fd : peers) {
        EXPECT_TRUE(closed_within(fd, 10));
        close(fd);
    }
    // And as many idle ones stay connected.
    peers.clear();
    for (int i = 0; i < 100; i++)
        peers.push_back(connect_raw(server.Port()));
    // Waits until the output shows a session was started; the sleep then lets the other
    // connections arrive before memory is read.
    ASSERT_TRUE(server.WaitForOutput("CListenCmd::Run new client comming..."));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long grown = server.RssKiB() - base;
    // 100 peers with a 3 MiB buffer each would be 300 MiB.
    EXPECT_LT(grown, 20 * 1024) << "KiB";
    // The growth is printed so that the figure is seen even when the test passes.
    std::cout << "RSS grew by " << grown << " KiB for 100 idle unauthenticated peers\n";
    for (int fd : peers)
        close(fd);
}

TEST_F(ListenCmdTest, SlowAndSilentPeersAreDroppedOnTime)
{
    // auth_timeout is 2 s and recv_timeout is 3 s; the case limits 2 + 3 and 3 + 3 add 3 s of
    // slack to the timeout that applies.
    start("auth_timeout = 2\r\nrecv_timeout = 3\r\n");
    ClientCgiInfoBlock cgi = {};
    // A whole password-check block with an all-zero record, 12 + 68 = 80 bytes.
    const std::string cgi_block =
        header(12 + sizeof cgi, CMD_CGI_INFO) + std::string(reinterpret_cast<const char*>(&cgi), sizeof cgi);
    struct Case {
        const char* what;
        bool authenticate;
        std::string drip;  // sent bit by bit, one piece every 400 ms, then again
        size_t piece;
        double dropped_within;  // seconds
    };
    // In the second case a whole, answered password check repeats every 400 ms, so activity alone
    // must not keep an unauthenticated peer past auth_timeout. The last case drips a 144-byte
    // file-name block one byte per 400 ms, which would take about 58 s to complete, so slow
    // progress must not extend recv_timeout.
    const Case cases[] = {
        {"silent before authentication", false, "", 0, 2 + 3},
        {"password checks but no authentication", false, cgi_block, cgi_block.size(), 2 + 3},
        {"silent after authentication", true, "", 0, 3 + 3},
        {"one byte at a time after authentication", true, header(12 + 132, CMD_FILE_NAME), 1, 3 + 3},
    };
    for (const Case& c : cases) {
        DeviceSession device;
        ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
        if (c.authenticate) {
            ASSERT_EQ(device.Authenticate(identity()), AUTH_ACCEPTED) << c.what;
        }
        // Timing starts after authentication, so the authenticated cases measure recv_timeout
        // alone.
        const auto start_time = std::chrono::steady_clock::now();
        std::vector<char> block;
        if (c.drip.empty()) {
            // Returns when the server closes (the device waits 20 s).
            EXPECT_NE(device.ReceiveBlock(&block), 0) << c.what;
        }
        size_t at = 0;
        while (!c.drip.empty() && std::chrono::steady_clock::now() - start_time < std::chrono::seconds(15)) {
            // Sends fail once the server has closed the connection.
            if (device.SendBytes(c.drip.data() + at, c.piece) != 0)
                break;
            // Wraps at the block's end, so dripping restarts with the same block.
            at = (at + c.piece) % c.drip.size();
            // A whole password check is answered, until the server closes.
            if (c.piece == c.drip.size() && device.ReceiveBlock(&block) != 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
        EXPECT_LT(took, c.dropped_within) << c.what;
    }
}

TEST_F(ListenCmdTest, ConnectionsBeyondTheSessionLimitAreClosed)
{
    // With max_sessions 5, five raw peers fill the limit. A sixth must be accepted, closed and
    // logged, and after one held peer leaves a real device must authenticate and store data.
    start("max_sessions = 5\r\n");
    std::vector<int> held;
    for (int i = 0; i < 5; i++) {
        held.push_back(connect_raw(server.Port()));
        ASSERT_GE(held.back(), 0);
    }
    // Counts the hand-over log lines until all five sessions run, so the next connection is the
    // one over the limit.
    ASSERT_TRUE(sandbox::wait_for([&] {
        const std::string out = server.Output();
        size_t n = 0;
        for (size_t at = out.find("new client comming"); at != std::string::npos;
             at = out.find("new client comming", at + 1))
            n++;
        return n == 5;
    }));
    int over = connect_raw(server.Port());
    ASSERT_GE(over, 0);
    EXPECT_TRUE(closed_within(over, 5));
    close(over);
    EXPECT_TRUE(sandbox::wait_for(
        [] { return sandbox::err_log().find("session limit 5 reached") != std::string::npos; }));
    // A session that ends makes room for the next device.
    close(held.back());
    held.pop_back();
    DeviceSession device;
    // Retried because the freed session may not have ended when the device connects; Close drops
    // the previous failed attempt first.
    ASSERT_TRUE(sandbox::wait_for([&] {
        device.Close();
        return device.Connect("127.0.0.1", server.Port(), 5) == 0 && device.Authenticate(identity()) == 0;
    }));
    EXPECT_EQ(device.UploadData("room again", "limit", 2), UploadOutcome::Stored);
    for (int fd : held)
        close(fd);
}

// A second server on the same port must exit with status 1 after its bind fails, leave the device
// state file byte for byte unchanged, and leave the first server serving the authenticated device.
TEST_F(ListenCmdTest, ASecondInstanceChangesNothingAndFails)
{
    start();
    DeviceSession device;
    ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
    ASSERT_EQ(device.Authenticate(identity()), AUTH_ACCEPTED);
    // Waits up to 2 s for the state file to show state_conf 1 after authentication.
    ASSERT_TRUE(sandbox::wait_for([] { return state("state_conf") == "1"; }, 2));
    // Taken after that change, so any write by the second instance shows as a difference.
    const std::string before = sandbox::read_file(QELVOR_DEVSTATE_INI);

    harness::ServerProcess second;
    second.Start(server.Port());
    EXPECT_EQ(second.WaitExit(10), 1) << second.Output();
    EXPECT_NE(second.Output().find("CListenCmd::Init bind():98(Address already in use)"), std::string::npos)
        << second.Output();
    EXPECT_EQ(sandbox::read_file(QELVOR_DEVSTATE_INI), before);
    EXPECT_EQ(state("state_conf"), "1");
    EXPECT_EQ(device.UploadData("still served", "second", 2), UploadOutcome::Stored);
}

// Two sessions authenticate as the same device. The end of the older one must leave state_conf at
// 1 while the newer one lives, and the end of the newer one must set it to 0.
TEST_F(ListenCmdTest, AReconnectedDeviceStaysOnlineWhenItsStaleSessionEnds)
{
    start();
    DeviceSession stale, fresh;
    ASSERT_EQ(stale.Connect("127.0.0.1", server.Port(), 20), 0);
    ASSERT_EQ(stale.Authenticate(identity()), AUTH_ACCEPTED);
    ASSERT_EQ(fresh.Connect("127.0.0.1", server.Port(), 20), 0);
    ASSERT_EQ(fresh.Authenticate(identity()), AUTH_ACCEPTED);
    stale.Close();
    ASSERT_TRUE(server.WaitForOutput("client 127.0.0.1 leaving..."));
    // Changes reach the file within two seconds: none comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(state("state_conf"), "1");
    fresh.Close();
    EXPECT_TRUE(sandbox::wait_for([] { return state("state_conf") == "0"; }, 2));
}

// Runs in-process under a soft limit of 100 descriptors, where (100 - 16) / 2 = 42 sessions is the
// default. Zero, negative, oversized or non-numeric values fall back to the defaults 42, 30 and
// 300.
TEST(SessionLimitsTest, LimitsComeFromTheConfigurationOrFromTheDescriptorLimit)
{
    sandbox::reset_sandbox();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered; the hard limit is kept so the saved limit can be restored.
    struct rlimit small = {100, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    struct Case {
        const char* config;  // null: no configuration file
        SessionLimits limits;
    };
    // With 100 descriptors: 16 kept for the process, 2 for each session.
    const Case cases[] = {
        {nullptr, {42, 30, 300}},
        {"", {42, 30, 300}},
        {"max_sessions = 7\r\nauth_timeout = 5\r\nrecv_timeout = 60\r\n", {7, 5, 60}},
        {"max_sessions = 0\r\nauth_timeout = -1\r\nrecv_timeout = 99999999\r\n", {42, 30, 300}},
        {"max_sessions = many\r\n", {42, 30, 300}},
    };
    for (const Case& c : cases) {
        // Removing the file first keeps each case from seeing the previous case's settings; the
        // null case loads with no file at all.
        std::remove(QELVOR_SYNCTABLE_INI);
        if (c.config != nullptr)
            sandbox::write_port(8300, c.config);
        conf_load();
        const SessionLimits& got = getlimits();
        EXPECT_EQ(got.max_sessions, c.limits.max_sessions) << (c.config ? c.config : "no file");
        EXPECT_EQ(got.auth_timeout, c.limits.auth_timeout) << (c.config ? c.config : "no file");
        EXPECT_EQ(got.recv_timeout, c.limits.recv_timeout) << (c.config ? c.config : "no file");
    }
    // Too few descriptors for the reserve still leave one session.
    struct rlimit tiny = {20, saved.rlim_max};
    // With 20 descriptors, (20 - 16) / 2 gives the 2 sessions expected below.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tiny), 0);
    std::remove(QELVOR_SYNCTABLE_INI);
    conf_load();
    EXPECT_EQ(getlimits().max_sessions, 2);
    // Restores the saved limit so later tests in the process are not held to 20 descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
