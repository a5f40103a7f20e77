// Uploads of one file by two sessions of the same device (a device that
// reconnected while its stale session is still there): the last announcement
// takes the upload over, the earlier session can neither append to the file
// nor publish it, and the published file is always one session's whole file.
#include "common/paths.h"
#include "kavrinex/server_harness.h"
#include "kavrinex/test_sandbox.h"
#include "tools/device_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace {

const char kPassword[] = "claim-pwd";
const unsigned kDevice = 0xC1A10001;

DeviceIdentity identity()
{
    DeviceIdentity id;
    id.dev_id = kDevice;
    id.dev_name = "ac-claim";
    id.local_ip = "10.2.0.1";
    id.city = "Metz";
    id.sync_pwd = kPassword;
    return id;
}

class SyncRecvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox::reset_sandbox();
        sandbox::write_sync_password(kPassword);
        harness::remove_device_dirs({kDevice});
        ASSERT_TRUE(server.Start(harness::free_port())) << server.Output();
    }

    void TearDown() override
    {
        EXPECT_EQ(server.Stop(), 0) << server.Output();
        harness::remove_device_dirs({kDevice});
    }

    std::unique_ptr<DeviceSession> session()
    {
        std::unique_ptr<DeviceSession> device(new DeviceSession);
        EXPECT_EQ(device->Connect("127.0.0.1", server.Port(), 20), 0) << device->LastError();
        EXPECT_EQ(device->Authenticate(identity()), AUTH_ACCEPTED) << device->LastError();
        return device;
    }

    harness::ServerProcess server;
};

TEST_F(SyncRecvTest, ALaterAnnouncementTakesTheUploadOver)
{
    struct Case {
        const char* what;
        uint32_t type_a, type_b;  // types 0 and 1 share the accfg directory
        bool b_finishes_first;    // B publishes before A's next chunk
        bool b_leaves;            // B disconnects right after its announcement
        const char* kind;
    };
    const Case cases[] = {
        {"interleaved chunks", 2, 2, false, false, "kpi"},
        {"taken over mid-transfer, the taker publishes first", 2, 2, true, false, "kpi"},
        {"the taker leaves at once", 2, 2, false, true, "kpi"},
        {"types 0 and 1 are one file", 0, 1, false, false, "accfg"},
    };
    for (const Case& c : cases) {
        const std::string path = harness::device_file(c.kind, kDevice, "claimed");
        std::remove((path + ".dat").c_str());
        std::unique_ptr<DeviceSession> a = session(), b = session();
        ASSERT_EQ(a->AnnounceFile("claimed", c.type_a), CMD_CONFIRM) << c.what;
        ASSERT_EQ(a->SendChunk("A1-", 3, false), CMD_CONFIRM) << c.what;
        ASSERT_EQ(b->AnnounceFile("claimed", c.type_b), CMD_CONFIRM) << c.what;
        // The taker starts afresh: nothing of A's is left to append to.
        EXPECT_FALSE(sandbox::exists(path + ".rcving")) << c.what;
        if (c.b_leaves) {
            b->Close();
        } else {
            ASSERT_EQ(b->SendChunk("B1-", 3, c.b_finishes_first), CMD_CONFIRM) << c.what;
            if (c.b_finishes_first) {
                ASSERT_EQ(b->ReceiveConfirm(), CMD_CONFIRM) << c.what;
            }
        }
        // A's next chunk, its last, is refused and its session ends; it
        // publishes nothing.
        EXPECT_EQ(a->SendChunk("A2", 2, true), CMD_FAIL) << c.what;
        std::vector<char> block;
        EXPECT_NE(a->ReceiveBlock(&block), 0) << c.what << ": the session goes on";
        if (!c.b_leaves && !c.b_finishes_first) {
            EXPECT_EQ(sandbox::read_file(path + ".rcving"), "B1-") << c.what;
            ASSERT_EQ(b->SendChunk("B2", 2, true), CMD_CONFIRM) << c.what;
            ASSERT_EQ(b->ReceiveConfirm(), CMD_CONFIRM) << c.what;
        }
        const char* expected = c.b_leaves ? nullptr : c.b_finishes_first ? "B1-" : "B1-B2";
        if (expected != nullptr) {
            EXPECT_EQ(sandbox::read_file(path + ".dat"), expected) << c.what;
        } else {
            EXPECT_FALSE(sandbox::exists(path + ".dat")) << c.what;
        }
        EXPECT_FALSE(sandbox::exists(path + ".rcving")) << c.what;
        EXPECT_TRUE(sandbox::wait_for([] {
            return sandbox::err_log().find("was announced again by another session") != std::string::npos;
        })) << c.what;
    }
}

TEST_F(SyncRecvTest, RacingSessionsPublishOnlyWholeFilesOfOneSession)
{
    const int kSessions = 4, kRounds = 12, kChunks = 3, kChunkBytes = 20000;
    auto content = [](int s, int r) { return harness::random_bytes(kChunks * kChunkBytes, s * 100 + r + 1); };
    std::set<std::string> whole;
    for (int s = 0; s < kSessions; s++)
        for (int r = 0; r < kRounds; r++)
            whole.insert(content(s, r));

    const std::string path = harness::device_file("kpi", kDevice, "raced");
    std::atomic<int> running{kSessions}, stored{0}, refused{0};
    std::vector<std::thread> racers;
    for (int s = 0; s < kSessions; s++) {
        racers.emplace_back([&, s] {
            std::unique_ptr<DeviceSession> device = session();
            for (int r = 0; r < kRounds; r++) {
                const std::string data = content(s, r);
                bool ok = device->AnnounceFile("raced", 2) >= 0;
                for (int c = 0; ok && c < kChunks; c++) {
                    ok = device->SendChunk(data.data() + c * kChunkBytes, kChunkBytes, c + 1 == kChunks) ==
                         CMD_CONFIRM;
                }
                if (ok && device->ReceiveConfirm() == CMD_CONFIRM) {
                    stored++;
                    continue;
                }
                // Taken over: the device reconnects after a while, as a
                // real one would.
                refused++;
                std::this_thread::sleep_for(std::chrono::milliseconds(10 * (s + 1)));
                device = session();
            }
            running--;
        });
    }
    // Whatever is published at any moment is one session's whole file.
    std::set<std::string> seen;
    while (running > 0) {
        if (sandbox::exists(path + ".dat")) {
            const std::string now = sandbox::read_file(path + ".dat");
            EXPECT_EQ(whole.count(now), 1u) << "published " << now.size() << " bytes of mixed data";
            seen.insert(now);
        }
    }
    for (std::thread& racer : racers)
        racer.join();
    EXPECT_EQ(whole.count(sandbox::read_file(path + ".dat")), 1u);
    EXPECT_GT(stored, 0);
    std::cout << stored << " uploads stored, " << refused << " taken over, " << seen.size()
              << " different files seen published\n";
}

}  // namespace
