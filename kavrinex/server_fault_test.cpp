// The sync server under load and faults: 200 devices at once, the server
// killed in the middle of uploads and started again, and a flood of
// connections that open and close at once.
#include "common/paths.h"
#include "kavrinex/server_harness.h"
#include "kavrinex/test_sandbox.h"
#include "mervo/RwIni.h"
#include "tools/device_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

const char kPassword[] = "fault-pwd";
const unsigned kFirstDevice = 0xB0000000;

std::vector<unsigned> device_range(unsigned count)
{
    std::vector<unsigned> ids;
    for (unsigned i = 0; i < count; i++)
        ids.push_back(kFirstDevice + i);
    return ids;
}

DeviceIdentity identity(unsigned dev_id)
{
    DeviceIdentity id;
    id.dev_id = dev_id;
    id.dev_name = "ac-" + std::to_string(dev_id);
    id.local_ip = "10.1.0.1";
    id.city = "Lille";
    id.sync_pwd = kPassword;
    return id;
}

std::string state(unsigned dev_id, const char* key)
{
    CRwIni ini;
    if (ini.Load(QELVOR_DEVSTATE_INI) != 0)
        return "no state file";
    char section[16];
    snprintf(section, sizeof section, "%08X", dev_id);
    return ini.GetString(section, key);
}

// File f of device number i of the load test: random or text, 5 to 40 KB.
std::string file_data(unsigned dev_id, int i, int f)
{
    return f == 1 ? harness::random_bytes(5000 + i * 97, dev_id)
                  : harness::compressible_text(8000 + f * 15000 + i);
}

// Every thread waits here until all have arrived.
class Barrier {
public:
    explicit Barrier(int count) : m_count(count) {}
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_count == 0)
            m_done.notify_all();
        m_done.wait(lock, [this] { return m_count <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_count;
};

class ServerFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox::reset_sandbox();
        sandbox::write_sync_password(kPassword);
        harness::remove_device_dirs(device_range(200));
        port = harness::free_port();
        ASSERT_TRUE(server.Start(port)) << server.Output();
    }

    void TearDown() override
    {
        if (server.Running()) {
            EXPECT_EQ(server.Stop(), 0);
        }
        harness::remove_device_dirs(device_range(200));
    }

    harness::ServerProcess server;
    int port = 0;
};

TEST_F(ServerFaultTest, TwoHundredDevicesAtOnceStoreEveryFile)
{
    const int kDevices = 200;
    const long base_rss = server.RssKiB();
    std::atomic<long> idle_rss{0}, active_rss{0};
    Barrier connected(kDevices + 1), idle_measured(kDevices + 1), uploaded(kDevices + 1),
        active_measured(kDevices + 1);
    std::atomic<int> failures{0};

    std::vector<std::thread> devices;
    for (int i = 0; i < kDevices; i++) {
        devices.emplace_back([&, i] {
            const unsigned dev_id = kFirstDevice + i;
            DeviceSession device;
            bool ok =
                device.Connect("127.0.0.1", port, 120) == 0 && device.Authenticate(identity(dev_id)) == 0;
            connected.Arrive();
            idle_measured.Arrive();
            for (int f = 0; ok && f < 3; f++) {
                const std::string data = file_data(dev_id, i, f);
                ok = device.UploadData(data, "load-" + std::to_string(f), 2) == UploadOutcome::Stored;
            }
            uploaded.Arrive();
            active_measured.Arrive();
            if (!ok)
                failures++;
            device.Finish();
        });
    }
    connected.Arrive();
    idle_rss = server.RssKiB();
    idle_measured.Arrive();
    uploaded.Arrive();
    active_rss = server.RssKiB();
    active_measured.Arrive();
    for (std::thread& device : devices)
        device.join();

    EXPECT_EQ(failures, 0);
    for (int i = 0; i < kDevices; i++) {
        const unsigned dev_id = kFirstDevice + i;
        for (int f = 0; f < 3; f++) {
            const std::string data = file_data(dev_id, i, f);
            const std::string path = harness::device_file("kpi", dev_id, "load-" + std::to_string(f));
            ASSERT_EQ(sandbox::read_file(path + ".dat"), data) << path;
        }
    }
    EXPECT_TRUE(sandbox::wait_for([] { return state(kFirstDevice + 199, "state_conf") == "0"; }));
    std::cout << "server RSS: base " << base_rss << " KiB, 200 idle sessions " << idle_rss << " KiB ("
              << (idle_rss - base_rss) / kDevices << " KiB each), 200 active sessions " << active_rss
              << " KiB (" << (active_rss - base_rss) / kDevices << " KiB each)\n";
    RecordProperty("rss_idle_kib_per_session", static_cast<int>((idle_rss - base_rss) / kDevices));
    RecordProperty("rss_active_kib_per_session", static_cast<int>((active_rss - base_rss) / kDevices));
}

TEST_F(ServerFaultTest, KillDuringUploadsLeavesNoPartialFileAndRestartMarksOffline)
{
    const int kDevices = 8;
    // Devices stop half-way through a file: one chunk of three is stored.
    std::vector<std::unique_ptr<DeviceSession>> halfway;
    for (int i = 0; i < kDevices; i++) {
        halfway.emplace_back(new DeviceSession);
        DeviceSession& device = *halfway.back();
        ASSERT_EQ(device.Connect("127.0.0.1", port, 20), 0);
        ASSERT_EQ(device.Authenticate(identity(kFirstDevice + i)), 0);
        ASSERT_EQ(device.AnnounceFile("cut", 2), CMD_CONFIRM);
        const std::string part = harness::random_bytes(kChunkPortion, i);
        ASSERT_EQ(device.SendChunk(part.data(), static_cast<int>(part.size()), false), CMD_CONFIRM);
    }
    // Others upload whole files while the server dies.
    std::atomic<bool> go{true};
    std::vector<std::thread> racing;
    for (int i = kDevices; i < 2 * kDevices; i++) {
        racing.emplace_back([&, i] {
            DeviceSession device;
            if (device.Connect("127.0.0.1", port, 20) != 0 ||
                device.Authenticate(identity(kFirstDevice + i)) != 0)
                return;
            for (int f = 0; go && f < 50; f++) {
                if (device.UploadData(harness::random_bytes(1500000, i * 100 + f),
                                      "race-" + std::to_string(f), 2) != UploadOutcome::Stored)
                    return;
            }
        });
    }
    // State changes reach the file within two seconds.
    EXPECT_TRUE(sandbox::wait_for([] { return state(kFirstDevice, "state_conf") == "1"; }, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.Kill();
    go = false;
    for (std::thread& t : racing)
        t.join();
    EXPECT_EQ(state(kFirstDevice, "state_conf"), "1");

    for (int i = 0; i < kDevices; i++)
        EXPECT_FALSE(sandbox::exists(harness::device_file("kpi", kFirstDevice + i, "cut.dat")));
    // Every final name that exists holds the whole file.
    for (int i = kDevices; i < 2 * kDevices; i++) {
        for (int f = 0; f < 50; f++) {
            const std::string path =
                harness::device_file("kpi", kFirstDevice + i, "race-" + std::to_string(f));
            if (sandbox::exists(path + ".dat")) {
                EXPECT_EQ(sandbox::read_file(path + ".dat"), harness::random_bytes(1500000, i * 100 + f))
                    << path;
            }
        }
    }

    ASSERT_TRUE(server.Start(port)) << server.Output();
    for (int i = 0; i < kDevices; i++) {
        EXPECT_EQ(state(kFirstDevice + i, "state_conf"), "0");
        EXPECT_EQ(state(kFirstDevice + i, "city"), "Lille");
        EXPECT_EQ(state(kFirstDevice + i, "dev_name"), "ac-" + std::to_string(kFirstDevice + i));
    }
    // The racing devices may or may not have been recorded before the kill.
    for (int i = kDevices; i < 2 * kDevices; i++)
        EXPECT_NE(state(kFirstDevice + i, "state_conf"), "1");
    // The device sends the file again from its first chunk.
    DeviceSession again;
    ASSERT_EQ(again.Connect("127.0.0.1", port, 20), 0);
    ASSERT_EQ(again.Authenticate(identity(kFirstDevice)), 0);
    const std::string whole = harness::random_bytes(2500000, 77);
    EXPECT_EQ(again.UploadData(whole, "cut", 2), UploadOutcome::Stored);
    EXPECT_EQ(sandbox::read_file(harness::device_file("kpi", kFirstDevice, "cut.dat")), whole);
    EXPECT_FALSE(sandbox::exists(harness::device_file("kpi", kFirstDevice, "cut.rcving")));
}

TEST_F(ServerFaultTest, ConnectionFloodDoesNotStopTheServer)
{
    std::vector<std::thread> flooders;
    for (int t = 0; t < 4; t++) {
        flooders.emplace_back([this, t] {
            for (int i = 0; i < 150; i++) {
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                struct sockaddr_in addr = {};
                addr.sin_family = AF_INET;
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                addr.sin_port = htons(static_cast<uint16_t>(port));
                if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 &&
                    (i + t) % 2 == 0) {
                    // Half of them reset the connection instead of closing it.
                    struct linger reset = {1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
                close(fd);
            }
        });
    }
    for (std::thread& t : flooders)
        t.join();
    ASSERT_TRUE(server.Running());
    DeviceSession device;
    ASSERT_EQ(device.Connect("127.0.0.1", port, 20), 0);
    ASSERT_EQ(device.Authenticate(identity(kFirstDevice)), 0);
    EXPECT_EQ(device.UploadData("after the flood", "flood", 2), UploadOutcome::Stored);
    EXPECT_EQ(sandbox::read_file(harness::device_file("kpi", kFirstDevice, "flood.dat")), "after the flood");
}

// A connection of a peer that says nothing; -1 when it cannot connect.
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

// True once the server has closed the connection.
bool closed_by_server(int fd)
{
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

TEST_F(ServerFaultTest, RunningOutOfDescriptorsPausesTheListenerWithoutStoppingIt)
{
    server.Stop();
    // A session limit beyond what the descriptors allow: accept runs short.
    server.SetConfig("max_sessions = 100\r\n");
    ASSERT_TRUE(server.Start(port, 16)) << server.Output();
    // Idle connections take every descriptor.
    std::vector<int> idle;
    for (int i = 0; i < 24; i++) {
        idle.push_back(connect_raw(port));
        ASSERT_GE(idle.back(), 0);
    }
    // The error log cannot be opened either; the debug output shows it.
    EXPECT_TRUE(server.WaitForOutput("accept():24(Too many open files)"));
    // Those the server could not take are closed with its spare descriptor,
    // not left waiting unanswered in the backlog.
    EXPECT_TRUE(sandbox::wait_for([&] {
        return std::count_if(idle.begin(), idle.end(), closed_by_server) >= 8;
    })) << server.Output();
    for (int fd : idle)
        close(fd);
    ASSERT_TRUE(server.Running());
    // A session started while descriptors were short could not read the
    // password file (and refuses the device): try until the shortage is over.
    DeviceSession device;
    ASSERT_TRUE(sandbox::wait_for([&] {
        device.Close();
        return device.Connect("127.0.0.1", port, 20) == 0 && device.Authenticate(identity(kFirstDevice)) == 0;
    })) << device.LastError();
    EXPECT_EQ(device.UploadData("after the shortage", "short", 2), UploadOutcome::Stored);
    EXPECT_EQ(sandbox::read_file(harness::device_file("kpi", kFirstDevice, "short.dat")),
              "after the shortage");
}

}  // namespace
