// The sync server attacked as an outsider would, with a client written from
// the wire format: a server short of descriptors or of a readable password
// file, password guessing, requests for the server's own files, texts that
// try to forge log lines, and packed chunks that lie about their length.
#include "common/paths.h"
#include "kavrinex/chunk.h"
#include "kavrinex/log.h"
#include "kavrinex/server_harness.h"
#include "kavrinex/syncpwd.h"
#include "kavrinex/test_sandbox.h"
#include "tools/device_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <thread>

namespace {

const char kPassword[] = "h0stile-test-pwd";
const unsigned kDevice = 0xC0000001;

DeviceIdentity identity(const std::string& password)
{
    DeviceIdentity id;
    id.dev_id = kDevice;
    id.dev_name = "ac-hostile";
    id.local_ip = "10.9.9.9";
    id.city = "Brest";
    id.sync_pwd = password;
    return id;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class ServerHostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox::reset_sandbox();
        sandbox::write_sync_password(kPassword);
        harness::remove_device_dirs({kDevice});
    }

    void TearDown() override
    {
        if (server.Running()) {
            EXPECT_EQ(server.Stop(), 0) << server.Output();
        }
        std::error_code ec;
        std::filesystem::remove_all(QELVOR_SYNCPWD_INI, ec);
        sandbox::write_sync_password(kPassword);
        harness::remove_device_dirs({kDevice});
    }

    void start(int max_fds = 0)
    {
        ASSERT_TRUE(server.Start(harness::free_port(), max_fds)) << server.Output();
    }

    // The result of a fresh session's authentication with password, or -1.
    int authenticate(const std::string& password)
    {
        DeviceSession device;
        if (device.Connect("127.0.0.1", server.Port(), 20) != 0)
            return -1;
        return device.Authenticate(identity(password));
    }

    // Sends one block as it is.
    static void send_block(DeviceSession& device, uint32_t cmd, const std::string& content)
    {
        BlockHeader header = {static_cast<uint32_t>(12 + content.size()), cmd, 0};
        ASSERT_EQ(device.SendBytes(&header, sizeof header), 0);
        if (!content.empty()) {
            ASSERT_EQ(device.SendBytes(content.data(), content.size()), 0);
        }
    }

    static bool server_closed(DeviceSession& device)
    {
        std::vector<char> block;
        return device.ReceiveBlock(&block) != 0;
    }

    static bool err_logged(const std::string& text)
    {
        return sandbox::wait_for([&] { return sandbox::err_log().find(text) != std::string::npos; });
    }

    harness::ServerProcess server;
};

TEST_F(ServerHostileTest, DescriptorShortageNeverLetsTheDefaultPasswordIn)
{
    // A session limit above what the descriptors allow, so that the server
    // runs short of descriptors instead of refusing sessions over the limit.
    server.SetConfig("max_sessions = 100\r\n");
    start(16);
    // Idle connections take every descriptor; the first one that is not
    // accepted waits in the backlog.
    std::vector<std::unique_ptr<DeviceSession>> idle;
    std::unique_ptr<DeviceSession> waiting;
    for (size_t i = 0; i < 40 && !waiting; i++) {
        std::unique_ptr<DeviceSession> device(new DeviceSession);
        ASSERT_EQ(device->Connect("127.0.0.1", server.Port(), 20), 0);
        bool accepted =
            sandbox::wait_for([&] { return count_of(server.Output(), "new client comming") == i + 1; }, 2);
        if (accepted)
            idle.push_back(std::move(device));
        else
            waiting = std::move(device);
    }
    ASSERT_TRUE(waiting) << "the server never ran short of descriptors";
    ASSERT_NE(server.Output().find("Too many open files"), std::string::npos);

    // One idle connection closes. The waiting connection is either closed at
    // once (the listener's spare descriptor accepts and closes connections it
    // cannot serve) or its session finds no descriptor left to read the
    // password file with: it must never get in with the default password.
    int result = -1;
    std::thread attacker([&] { result = waiting->Authenticate(identity(kDefaultSyncPwd)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    idle.front()->Close();
    attacker.join();
    EXPECT_NE(result, AUTH_ACCEPTED) << waiting->LastError();
    if (result == AUTH_BAD_PASSWORD) {
        EXPECT_NE(server.Output().find("the last one read stays in force"), std::string::npos)
            << server.Output();
    }

    // Once descriptors are free again, the password read before the shortage
    // is still the one in force.
    idle.clear();
    EXPECT_TRUE(sandbox::wait_for([&] { return authenticate(kPassword) == AUTH_ACCEPTED; }, 5))
        << server.Output();
}

TEST_F(ServerHostileTest, PasswordFileStatesDecideWhichPasswordIsInForce)
{
    enum FileState { Good, Directory, NoKey, EmptyValue, Missing };
    auto set_file = [](FileState state) {
        std::error_code ec;
        std::filesystem::remove_all(QELVOR_SYNCPWD_INI, ec);
        if (state == Good)
            sandbox::write_sync_password(kPassword);
        else if (state == Directory)
            std::filesystem::create_directories(QELVOR_SYNCPWD_INI);
        else if (state == NoKey)
            sandbox::write_file(QELVOR_SYNCPWD_INI, "[config]\r\nother = 1\r\n");
        else if (state == EmptyValue)
            sandbox::write_sync_password("");
    };
    // One server, one step after the other: before any password was read a
    // file that cannot be read refuses everyone; after, it keeps that password.
    struct Step {
        const char* what;
        FileState file;
        int with_default;   // result of the default password
        int with_password;  // result of kPassword
    };
    const Step steps[] = {
        {"unreadable before any read", Directory, AUTH_BAD_PASSWORD, AUTH_BAD_PASSWORD},
        {"no key before any read", NoKey, AUTH_BAD_PASSWORD, AUTH_BAD_PASSWORD},
        {"empty value before any read", EmptyValue, AUTH_BAD_PASSWORD, AUTH_BAD_PASSWORD},
        {"readable", Good, AUTH_BAD_PASSWORD, AUTH_ACCEPTED},
        {"unreadable after a read", Directory, AUTH_BAD_PASSWORD, AUTH_ACCEPTED},
        {"no key after a read", NoKey, AUTH_BAD_PASSWORD, AUTH_ACCEPTED},
        {"no file", Missing, AUTH_ACCEPTED, AUTH_BAD_PASSWORD},
    };
    set_file(steps[0].file);
    start();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        set_file(step.file);
        EXPECT_EQ(authenticate(kDefaultSyncPwd), step.with_default);
        EXPECT_EQ(authenticate(kPassword), step.with_password);
        // cmd 12 compares with the same password.
        DeviceSession device;
        ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
        std::string server_pwd;
        EXPECT_EQ(device.CompareSyncPassword(kPassword, &server_pwd),
                  step.with_password == AUTH_ACCEPTED ? CGI_PWD_MATCH : CGI_PWD_DIFFER);
    }
    EXPECT_NE(sandbox::err_log().find("no sync password in force: device C0000001 refused"),
              std::string::npos);
}

TEST_F(ServerHostileTest, ThirdMismatchedPasswordEndsTheSession)
{
    start();
    struct Case {
        const char* what;
        bool authenticate;
        std::vector<std::string> tries;  // the last one ends the session
    };
    const Case cases[] = {
        {"three wrong before authentication", false, {"guess-1", "guess-2", "guess-3"}},
        {"three wrong after authentication", true, {"guess-1", "guess-2", "guess-3"}},
        {"a right one between does not start afresh", false, {"guess-1", kPassword, "guess-2", "guess-3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceSession device;
        ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
        if (c.authenticate) {
            ASSERT_EQ(device.Authenticate(identity(kPassword)), AUTH_ACCEPTED);
        }
        for (const std::string& guess : c.tries) {
            std::string server_pwd;
            // Every try is answered, the last one too.
            EXPECT_EQ(device.CompareSyncPassword(guess, &server_pwd),
                      guess == kPassword ? CGI_PWD_MATCH : CGI_PWD_DIFFER);
        }
        EXPECT_TRUE(server_closed(device));
    }
    EXPECT_TRUE(err_logged("3 mismatched sync passwords, session ends"));
    // Two mismatches leave the session going.
    DeviceSession device;
    ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
    std::string server_pwd;
    EXPECT_EQ(device.CompareSyncPassword("guess-1", &server_pwd), CGI_PWD_DIFFER);
    EXPECT_EQ(device.CompareSyncPassword("guess-2", &server_pwd), CGI_PWD_DIFFER);
    ASSERT_EQ(device.Authenticate(identity(kPassword)), AUTH_ACCEPTED);
    EXPECT_EQ(device.UploadData("still here", "two-guesses", 2), UploadOutcome::Stored);
}

TEST_F(ServerHostileTest, LogsHoldNoPasswordAndNoForgedLine)
{
    const mode_t old_mask = umask(0);  // as in daemon mode
    start();
    umask(old_mask);
    {
        DeviceSession device;
        ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
        std::string server_pwd;
        EXPECT_EQ(device.CompareSyncPassword("near-" + std::string(kPassword), &server_pwd), CGI_PWD_DIFFER);
        EXPECT_EQ(server_pwd, "");
    }
    EXPECT_EQ(authenticate("second-guess"), AUTH_BAD_PASSWORD);
    // A version text with a line end of its own.
    const std::string forged = "x\r\n2024-01-01 12:00:00 receive file success:/etc/shadow";
    DeviceIdentity id = identity(kPassword);
    id.version = forged;
    {
        DeviceSession device;
        ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
        EXPECT_EQ(device.Authenticate(id), AUTH_BAD_VERSION);
    }
    // A fetched file name with control bytes and a backslash.
    {
        DeviceSession device;
        ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
        ASSERT_EQ(device.Authenticate(identity(kPassword)), AUTH_ACCEPTED);
        EXPECT_EQ(device.FetchFile("a\nb\\c\x7F.csv", "", [](const char*, size_t) { return true; }),
                  FetchOutcome::Current);
    }
    ASSERT_TRUE(err_logged("refused file name("));
    ASSERT_TRUE(err_logged("Client sync pwd error."));
    const std::string log = sandbox::err_log();
    for (const char* secret : {kPassword, "second-guess"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    EXPECT_EQ(server.Output().find(kPassword), std::string::npos) << "the debug output names the password";
    EXPECT_NE(log.find("Client version(x\\x0D\\x0A2024-01-01 12:00:00 receive file success:/etc/shadow)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\n2024-01-01"), std::string::npos) << log;
    EXPECT_NE(log.find("refused file name(a\\x0Ab\\\\c\\x7F.csv)"), std::string::npos) << log;

    struct stat st;
    ASSERT_EQ(stat(QELVOR_KAVRINEX_ERR_LOG, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, kErrLogMode);
}

TEST_F(ServerHostileTest, ServerOwnFilesAreNeverServed)
{
    const std::string etc = QELVOR_ETC_DIR;
    sandbox::write_file(etc + "hostile_served.csv", "served,data\n");
    sandbox::write_file(etc + "hostile_notes.txt", "not for devices\n");
    sandbox::write_file(etc + "devstate.ini.tmp", "[A]\r\n");
    start();
    DeviceSession device;
    ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
    ASSERT_EQ(device.Authenticate(identity(kPassword)), AUTH_ACCEPTED);
    std::string received;
    EXPECT_EQ(device.FetchFile("hostile_served.csv", "",
                               [&](const char* data, size_t len) {
                                   received.append(data, len);
                                   return true;
                               }),
              FetchOutcome::Received);
    EXPECT_EQ(received, "served,data\n");
    // Everything else is answered as a missing file: cmd 5, both fields zero.
    for (const char* name :
         {"syncpwd.ini", "devstate.ini", "synctable.ini", "devstate.ini.tmp", "hostile_notes.txt"}) {
        SCOPED_TRACE(name);
        ClientCsvFileBlock request = {};
        ipc_set_field(request.file_name, name);
        send_block(device, CMD_GET_CSV, std::string(reinterpret_cast<const char*>(&request), sizeof request));
        std::vector<char> reply;
        ASSERT_EQ(device.ReceiveBlock(&reply), 0);
        ASSERT_EQ(reply.size(), 12 + sizeof(ClientCsvFileBlock));
        EXPECT_EQ(reinterpret_cast<const BlockHeader*>(reply.data())->cmd, CMD_CONFIRM);
        EXPECT_EQ(std::string(reply.begin() + 12, reply.end()),
                  std::string(sizeof(ClientCsvFileBlock), '\0'));
        EXPECT_TRUE(err_logged(std::string("not a served file(") + name + ")"));
    }
    for (const char* name : {"hostile_served.csv", "hostile_notes.txt", "devstate.ini.tmp"})
        std::filesystem::remove(etc + name);
}

TEST_F(ServerHostileTest, PackedChunkThatUnpacksToAnotherLengthIsFailed)
{
    start();
    const std::string data = harness::compressible_text(5000);
    const std::string path = harness::device_file("kpi", kDevice, "lying");
    for (int delta : {-1, +1}) {
        SCOPED_TRACE(delta);
        std::vector<char> block(kMaxBlockSize), work(kLzmaWorkSize);
        CBufferEncode cipher;
        cipher.InitKey(kBufferCipherKey);
        std::copy(data.begin(), data.end(), block.begin() + kFileDataOffset);
        int len =
            EncodeChunk(block.data(), static_cast<int>(data.size()), true, cipher, work.data(), nullptr);
        ASSERT_EQ(block[24], 1);  // packed
        // data_size lies outside the CRC: the seal stays valid.
        reinterpret_cast<ClientFileDataBlock*>(block.data() + 12)->data_size += delta;

        DeviceSession device;
        ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0);
        ASSERT_EQ(device.Authenticate(identity(kPassword)), AUTH_ACCEPTED);
        ASSERT_EQ(device.AnnounceFile("lying", 2), CMD_CONFIRM);
        ASSERT_EQ(device.SendBytes(block.data(), len), 0);
        EXPECT_EQ(device.ReceiveConfirm(), CMD_FAIL);
        EXPECT_TRUE(server_closed(device));
        EXPECT_TRUE(err_logged("lzma uncompress err NO:"));
        EXPECT_FALSE(sandbox::exists(path + ".rcving"));
        EXPECT_FALSE(sandbox::exists(path + ".dat"));
    }
}

}  // namespace
