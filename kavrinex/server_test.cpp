// The sync server over loopback, driven by the device client library: whole
// synchronisations with real files, the device state file, and every failure
// path of a session answered and logged as it must be.
#include "common/paths.h"
#include "kavrinex/chunk.h"
#include "kavrinex/server_harness.h"
#include "kavrinex/test_sandbox.h"
#include "mervo/RwIni.h"
#include "mervo/md5.h"
#include "tools/device_client.h"

#include <gtest/gtest.h>

#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>

namespace {

// Written as the sync password before each server start, and sent by identity.
const char kPassword[] = "s3cret-sync";
const unsigned kDevice = 0xA0001A2B;
// Its directories are cleared along with kDevice's at set-up and tear-down.
const unsigned kOtherDevice = 0xA0001A2C;

// Every test starts with a fresh sandbox, the password file written and a server listening on a
// free port; tear-down expects that server to exit with status 0 on SIGTERM.
class ServerTest : public ::testing::Test {
protected:
    // The sandbox and password file must be in place before Start, since the server starts reading
    // them.
    void SetUp() override
    {
        sandbox::reset_sandbox();
        sandbox::write_sync_password(kPassword);
        harness::remove_device_dirs({kDevice, kOtherDevice});
        ASSERT_TRUE(server.Start(harness::free_port())) << server.Output();
    }

    void TearDown() override
    {
        // Stop returns -1 when no server runs, so a test that stops the server must start it again
        // before it ends.
        EXPECT_EQ(server.Stop(), 0) << server.Output();
        harness::remove_device_dirs({kDevice, kOtherDevice});
    }

    DeviceIdentity identity(unsigned dev_id = kDevice) const
    {
        DeviceIdentity id;
        id.dev_id = dev_id;
        id.dev_name = "ac-test";
        id.local_ip = "192.168.7.1";
        id.city = "Lyon";
        id.sync_pwd = kPassword;
        return id;
    }

    // A connected device session; authenticated unless told otherwise.
    void connect(DeviceSession& device, bool authenticate = true, unsigned dev_id = kDevice)
    {
        ASSERT_EQ(device.Connect("127.0.0.1", server.Port(), 20), 0) << device.LastError();
        if (authenticate) {
            ASSERT_EQ(device.Authenticate(identity(dev_id)), AUTH_ACCEPTED) << device.LastError();
        }
    }

    // Sends one block as it is: header with cmd and the content.
    static void send_block(DeviceSession& device, uint32_t cmd, const std::string& content, uint32_t size = 0)
    {
        BlockHeader header = {size != 0 ? size : static_cast<uint32_t>(12 + content.size()), cmd, 0};
        ASSERT_EQ(device.SendBytes(&header, sizeof header), 0);
        if (!content.empty()) {
            ASSERT_EQ(device.SendBytes(content.data(), content.size()), 0);
        }
    }

    // The cmd of the next reply, or -1 when the server closed instead.
    static int reply_cmd(DeviceSession& device)
    {
        std::vector<char> block;
        // A short block is treated like a closed connection.
        if (device.ReceiveBlock(&block) != 0 || block.size() < sizeof(BlockHeader))
            return -1;
        return static_cast<int>(reinterpret_cast<const BlockHeader*>(block.data())->cmd);
    }

    static bool server_closed(DeviceSession& device)
    {
        std::vector<char> block;
        // Any nonzero result of ReceiveBlock counts as closed.
        return device.ReceiveBlock(&block) != 0;
    }

    // The section is the device id in eight upper-case hex digits; a missing state file yields a
    // text that no test expects.
    static std::string state(unsigned dev_id, const char* key)
    {
        CRwIni ini;
        if (ini.Load(QELVOR_DEVSTATE_INI) != 0)
            return "no state file";
        char section[16];
        snprintf(section, sizeof section, "%08X", dev_id);
        return ini.GetString(section, key);
    }

    harness::ServerProcess server;
};

// A raw file-name record as a device sends it, so tests can announce names and types the client
// library would not.
std::string announce_content(const std::string& name, uint32_t type)
{
    ClientFileNameBlock block = {};
    ipc_set_field(block.file_name, name.c_str());
    block.file_type = type;
    return std::string(reinterpret_cast<const char*>(&block), sizeof block);
}

// One encoded chunk block of data, as a device builds it.
std::string chunk_block(const std::string& data, bool last)
{
    // Data goes at kFileDataOffset of a full-size block; EncodeChunk returns the length of the
    // whole encoded block, and last marks the final chunk of a file.
    std::vector<char> block(kMaxBlockSize), work(kLzmaWorkSize);
    CBufferEncode cipher;
    cipher.InitKey(kBufferCipherKey);
    std::copy(data.begin(), data.end(), block.begin() + kFileDataOffset);
    int len = EncodeChunk(block.data(), static_cast<int>(data.size()), last, cipher, work.data(), nullptr);
    return std::string(block.data(), len);
}

std::string md5_upper(const std::string& data)
{
    char digest[16], hex[33];
    MD5_Bytes(const_cast<char*>(data.data()), data.size(), digest);
    MD5_BinResultConvert(reinterpret_cast<unsigned char*>(digest), hex);
    std::string text(hex);
    // Upper case, because the server compares the MD5 as text.
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

TEST_F(ServerTest, UploadsOfEverySizeArriveWholeUnderTheirFinalName)
{
    // 0 is an empty file; 1048576 and 1048577 sit on both sides of the 1,048,576-byte chunk seen
    // in the fetch test.
    const size_t sizes[] = {0, 100, 255, 256, 1048576, 1048577, 2500000};
    DeviceSession device;
    connect(device);
    unsigned seed = 1;
    for (size_t size : sizes) {
        for (bool random : {true, false}) {
            const std::string data =
                random ? harness::random_bytes(size, seed++) : harness::compressible_text(size);
            const std::string name = "A0001A2B-kpi-20130128-" + std::to_string(size) + (random ? "-r" : "-t");
            ASSERT_EQ(device.UploadData(data, name, 2), UploadOutcome::Stored) << name << device.LastError();
            const std::string path = harness::device_file("kpi", kDevice, name);
            // The upload is published under .dat and its receiving file is gone.
            EXPECT_EQ(sandbox::read_file(path + ".dat"), data) << name;
            EXPECT_FALSE(sandbox::exists(path + ".rcving")) << name;
        }
    }
    // Each file type lands in its kind directory.
    const char* kinds[] = {"accfg", "accfg", "kpi", "ostrel", "radius", "auth", "realtime", "auth_realtime"};
    // Types 0 and 1 both land in accfg.
    for (uint32_t type = 0; type < 8; type++) {
        const std::string name = "typed-" + std::to_string(type);
        ASSERT_EQ(device.UploadData("type " + std::to_string(type), name, type), UploadOutcome::Stored);
        EXPECT_EQ(sandbox::read_file(harness::device_file(kinds[type], kDevice, name) + ".dat"),
                  "type " + std::to_string(type));
    }
    EXPECT_EQ(device.Finish(), 0);
    EXPECT_TRUE(server.WaitForOutput("synchronization finished!"));
    // A whole run of uploads logs no error at all.
    EXPECT_EQ(sandbox::err_log(), "");
}

TEST_F(ServerTest, HeldFileAnswers9AndChunksSentAnywayReplaceIt)
{
    const std::string path = harness::device_file("kpi", kDevice, "held");
    DeviceSession device;
    connect(device);
    // Any of these files of the same name makes the announcement answer Held (cmd 9).
    for (const char* suffix : {".dat", ".tmp", ".mid", ".err"}) {
        sandbox::write_file(path + suffix, "old");
        EXPECT_EQ(device.UploadData("new", "held", 2), UploadOutcome::Held) << suffix;
        std::filesystem::remove(path + suffix);
    }
    // A stale receiving file goes at the announcement; a device that sends
    // after cmd 9 anyway replaces the held copy.
    sandbox::write_file(path + ".dat", "old");
    sandbox::write_file(path + ".rcving", "stale");
    // An existing .dat answers CMD_FILE_EXISTS, and the stale .rcving is removed at this point.
    EXPECT_EQ(device.AnnounceFile("held", 2), CMD_FILE_EXISTS);
    EXPECT_FALSE(sandbox::exists(path + ".rcving"));
    EXPECT_EQ(device.SendChunk("new data", 8, true), CMD_CONFIRM);
    EXPECT_EQ(device.ReceiveConfirm(), CMD_CONFIRM);
    EXPECT_EQ(sandbox::read_file(path + ".dat"), "new data");
}

TEST_F(ServerTest, ConfigurationIsFetchedOnlyWhenItsMd5Differs)
{
    const std::string big = harness::compressible_text(2500000);
    sandbox::write_file(std::string(QELVOR_ETC_DIR) + "fetch_big.csv", big);
    sandbox::write_file(std::string(QELVOR_ETC_DIR) + "fetch_small.csv", harness::random_bytes(100, 7));

    DeviceSession device;
    connect(device);
    std::string received, server_md5;
    auto sink = [&received](const char* data, size_t len) {
        received.append(data, len);
        return true;
    };
    // An empty MD5 never matches, so the file is always sent.
    ASSERT_EQ(device.FetchFile("fetch_big.csv", "", sink, &server_md5), FetchOutcome::Received)
        << device.LastError();
    EXPECT_EQ(received, big);
    EXPECT_EQ(server_md5, md5_upper(big));
    // Three chunks: 1,048,576 + 1,048,576 + 402,848 bytes.
    EXPECT_TRUE(server.WaitForOutput("send /tmp/wlan_hotspot.csv success"));
    std::string out = server.Output();
    size_t chunks = 0;
    // One "wait for server checksum" line per chunk sent.
    for (size_t at = out.find("wait for server checksum"); at != std::string::npos;
         at = out.find("wait for server checksum", at + 1))
        chunks++;
    EXPECT_EQ(chunks, 3u);

    received.clear();
    // The matching MD5 yields Current and no data.
    EXPECT_EQ(device.FetchFile("fetch_big.csv", md5_upper(big), sink), FetchOutcome::Current);
    EXPECT_EQ(received, "");
    // The MD5 compares as text: lower case is another text, and the file comes again.
    std::string lower = md5_upper(big);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // received is still empty from the Current fetch, so it now holds exactly one copy.
    EXPECT_EQ(device.FetchFile("fetch_big.csv", lower, sink), FetchOutcome::Received);
    EXPECT_EQ(received, big);

    received.clear();
    EXPECT_EQ(device.FetchFile("fetch_small.csv", "", sink), FetchOutcome::Received);
    EXPECT_EQ(received, harness::random_bytes(100, 7));
    // Missing files and names that leave the directory are answered as current.
    EXPECT_EQ(device.FetchFile("no_such.csv", "", sink), FetchOutcome::Current);
    // A name leaving the directory is refused and logged, yet answered like a missing file.
    EXPECT_EQ(device.FetchFile("../etc/qelvor/fetch_small.csv", "", sink), FetchOutcome::Current);
    EXPECT_NE(sandbox::err_log().find("refused file name(../etc/qelvor/fetch_small.csv)"), std::string::npos);
    // The session goes on.
    EXPECT_EQ(device.UploadData("after", "after-fetch", 2), UploadOutcome::Stored);

    // An empty file is announced, then refused, and the session ends.
    sandbox::write_file(std::string(QELVOR_ETC_DIR) + "fetch_empty.csv", "");
    // A zero-length file ends the session after its announcement.
    EXPECT_EQ(device.FetchFile("fetch_empty.csv", "", sink), FetchOutcome::Failed);
    EXPECT_TRUE(sandbox::wait_for(
        [] { return sandbox::err_log().find("GetFileCrc: file length is zero!") != std::string::npos; }));
    for (const char* name : {"fetch_big.csv", "fetch_small.csv", "fetch_empty.csv"})
        std::filesystem::remove(std::string(QELVOR_ETC_DIR) + name);
}

TEST_F(ServerTest, FetchEndsWhenTheDeviceAnswersAChunkWithAnythingButConfirm)
{
    sandbox::write_file(std::string(QELVOR_ETC_DIR) + "fetch_refused.csv",
                        harness::compressible_text(3000000));
    DeviceSession device;
    connect(device);
    ClientCsvFileBlock request = {};
    ipc_set_field(request.file_name, "fetch_refused.csv");
    send_block(device, CMD_GET_CSV, std::string(reinterpret_cast<const char*>(&request), sizeof request));
    // The server announces the file, then sends its first chunk and waits for the device's answer
    // before the next.
    EXPECT_EQ(reply_cmd(device), CMD_FILE_NAME);
    EXPECT_EQ(reply_cmd(device), CMD_FILE_DATA);
    // CMD_FAIL in place of a confirm ends the session.
    send_block(device, CMD_FAIL, "");
    EXPECT_TRUE(server_closed(device));
    EXPECT_TRUE(sandbox::wait_for(
        [] { return sandbox::err_log().find("server repnse checksum err") != std::string::npos; }));
    EXPECT_NE(sandbox::err_log().find("fetch_refused.csv err"), std::string::npos) << sandbox::err_log();
    std::filesystem::remove(std::string(QELVOR_ETC_DIR) + "fetch_refused.csv");
}

TEST_F(ServerTest, DeviceStateFollowsTheChannelsOfASession)
{
    DeviceSession conf, real;
    connect(conf);
    // The state is written right after the reply.
    EXPECT_TRUE(sandbox::wait_for([] { return state(kDevice, "state_conf") == "1"; }));
    EXPECT_EQ(state(kDevice, "city"), "Lyon");
    EXPECT_EQ(state(kDevice, "local_ip"), "192.168.7.1");
    EXPECT_EQ(state(kDevice, "dev_name"), "ac-test");

    DeviceIdentity rt = identity();
    // A realtime session of the same device sets state_real, and its city replaces the stored one.
    rt.realtime = true;
    rt.city = "Paris";
    ASSERT_EQ(real.Connect("127.0.0.1", server.Port(), 20), 0);
    ASSERT_EQ(real.Authenticate(rt), AUTH_ACCEPTED);
    EXPECT_TRUE(sandbox::wait_for([] { return state(kDevice, "state_real") == "1"; }));
    EXPECT_EQ(state(kDevice, "city"), "Paris");

    real.Finish();
    real.Close();
    // Ending the realtime session clears only state_real.
    EXPECT_TRUE(sandbox::wait_for([] { return state(kDevice, "state_real") == "0"; }));
    EXPECT_EQ(state(kDevice, "state_conf"), "1");
    conf.Close();
    EXPECT_TRUE(sandbox::wait_for([] { return state(kDevice, "state_conf") == "0"; }));
    EXPECT_TRUE(server.WaitForOutput("client 127.0.0.1 leaving..."));
    // The device directories exist from the authentication on.
    for (const char* kind : {"accfg", "ostrel", "realtime", "kpi", "auth", "auth_realtime", "radius"})
        EXPECT_TRUE(std::filesystem::is_directory(harness::device_file(kind, kDevice, ""))) << kind;
}

TEST_F(ServerTest, StopSignalsEndTheServerAtOnceWhileSessionsRun)
{
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        DeviceSession device;
        connect(device);
        // Each signal must end the server with status 0 while a session is open; a new start keeps
        // a server for the next round and the tear-down.
        EXPECT_EQ(server.Stop(sig), 0) << sig;
        EXPECT_NE(server.Output().find("stop kavrinex server..."), std::string::npos) << sig;
        ASSERT_TRUE(server.Start(harness::free_port()));
    }
}

TEST_F(ServerTest, ServerDoesNotListenWithoutAUsableStateFile)
{
    // Stopped first, so the state file can change with no server running.
    server.Stop();
    std::filesystem::remove(QELVOR_DEVSTATE_INI);
    // A directory at the state file's path cannot be loaded, so the server quits before it
    // listens.
    std::filesystem::create_directories(QELVOR_DEVSTATE_INI);  // exists, cannot be loaded
    EXPECT_FALSE(server.Start(harness::free_port()));
    EXPECT_NE(server.Output().find("create devstate.ini err"), std::string::npos) << server.Output();
    std::filesystem::remove_all(QELVOR_DEVSTATE_INI);
    // Restarted for the tear-down, which expects a running server.
    ASSERT_TRUE(server.Start(harness::free_port()));
}

TEST_F(ServerTest, StateFileIsResetAtStart)
{
    server.Stop();
    sandbox::write_file(
        QELVOR_DEVSTATE_INI,
        "[A0001A2B]\r\nstate_conf = 1\r\nstate_real = 1\r\nlocal_ip = 1.2.3.4\r\ncity = Oslo\r\n");
    ASSERT_TRUE(server.Start(harness::free_port()));
    // The channel flags are reset to 0 at start, while the stored details stay.
    EXPECT_EQ(state(kDevice, "state_conf"), "0");
    EXPECT_EQ(state(kDevice, "state_real"), "0");
    EXPECT_EQ(state(kDevice, "city"), "Oslo");
    EXPECT_EQ(state(kDevice, "local_ip"), "1.2.3.4");
}

TEST_F(ServerTest, RefusedAuthenticationsAnswerAndEnd)
{
    struct Case {
        const char* what;
        unsigned dev_id;
        std::string version;
        std::string password;
        int reply;  // -1: none
        const char* logged;
    };
    const Case cases[] = {
        {"wrong version", kDevice, "Brenlow Kavrinex Client WLAN3.5", kPassword, AUTH_BAD_VERSION,
         "Client version(Brenlow Kavrinex Client WLAN3.5) is not supported."},
        {"version with a trailing blank", kDevice, std::string(kClientVersion) + " ", kPassword,
         AUTH_BAD_VERSION, "is not supported."},
        {"wrong password", kDevice, kClientVersion, "guess", AUTH_BAD_PASSWORD, "Client sync pwd error. "},
        {"device id 0", 0, kClientVersion, kPassword, -1, "devid is null"},
    };
    for (const Case& c : cases) {
        // Removed per case, so the text looked for can only come from that case.
        std::filesystem::remove(QELVOR_KAVRINEX_ERR_LOG);
        DeviceSession device;
        connect(device, false);
        DeviceIdentity id = identity(c.dev_id);
        id.version = c.version;
        id.sync_pwd = c.password;
        EXPECT_EQ(device.Authenticate(id), c.reply) << c.what;
        EXPECT_TRUE(server_closed(device)) << c.what;
        EXPECT_TRUE(sandbox::wait_for([&] { return sandbox::err_log().find(c.logged) != std::string::npos; }))
            << c.what << ": " << sandbox::err_log();
    }
    // Nothing of a refused device reaches the state file or the data tree.
    EXPECT_EQ(state(kDevice, "state_conf"), "");
    EXPECT_FALSE(sandbox::exists(harness::device_file("kpi", kDevice, "")));

    // The bytes after the version's NUL do not matter; in place of the NUL they do.
    for (bool nul : {true, false}) {
        ClientAuthBlock auth = {};
        auth.dev_id = kDevice;
        memcpy(auth.version, kClientVersion, sizeof kClientVersion);
        // sizeof kClientVersion counts its NUL, so the 'g' bytes start right after it.
        memset(auth.version + sizeof kClientVersion, 'g', sizeof auth.version - sizeof kClientVersion);
        if (!nul)
            auth.version[sizeof kClientVersion - 1] = 'g';
        ipc_set_field(auth.sync_pwd, kPassword);
        DeviceSession device;
        connect(device, false);
        send_block(device, CMD_AUTH, std::string(reinterpret_cast<const char*>(&auth), sizeof auth));
        std::vector<char> reply;
        ASSERT_EQ(device.ReceiveBlock(&reply), 0);
        ASSERT_EQ(reply.size(), sizeof(ServerAuthReply));
        EXPECT_EQ(reinterpret_cast<const ServerAuthReply*>(reply.data())->result,
                  nul ? AUTH_ACCEPTED : AUTH_BAD_VERSION);
    }
}

TEST_F(ServerTest, BrokenBlocksEndTheSessionAsSpecified)
{
    const std::string short_auth(10, 'x');
    struct Case {
        const char* what;
        bool authenticate;
        uint32_t cmd;
        std::string content;
        uint32_t size;  // 0: the content's
        int reply;      // the reply before the close, or -1
        const char* logged;
    };
    // 3145729 is 3 × 1,048,576 + 1.
    const Case cases[] = {
        {"oversized header", true, CMD_SYNC_END, "", 3145729, -1, "m_buffer->size==3145729"},
        {"short auth record", false, CMD_AUTH, short_auth, 0, -1,
         "buffer content size(10) is less than sizeof ClientAuthBlock"},
        {"short cgi record", false, CMD_CGI_INFO, std::string(67, 'x'), 0, -1,
         "buffer content size(67) is less than sizeof ClientCgiInfoBlock"},
        {"short file-data record", true, CMD_FILE_DATA, std::string(13, 'x'), 0, -1,
         "buffer content size(13) is less than sizeof ClientFileDataBlock"},
        {"short file-name record", true, CMD_FILE_NAME, std::string(131, 'x'), 0, -1,
         "buffer content size(131) is less than sizeof ClientFileNameBlock"},
        {"short fetch record", true, CMD_GET_CSV, std::string(160, 'x'), 0, -1,
         "buffer content size(160) is less than sizeof ClientCsvFileBlock"},
        {"unknown file type", true, CMD_FILE_NAME, announce_content("typed", 8), 0, -1,
         "unknown file type 8"},
        {"file name with a slash", true, CMD_FILE_NAME, announce_content("../../x", 2), 0, -1,
         "refused file name(../../x)"},
        {"chunk before any announcement", true, CMD_FILE_DATA, chunk_block("data", true), 0, CMD_FAIL,
         "ClientFileData before any file name"},
        {"announcement before authentication", false, CMD_FILE_NAME, announce_content("x", 2), 0, -1,
         "cmd=1 before authentication"},
        {"fetch before authentication", false, CMD_GET_CSV, std::string(161, '\0'), 0, -1,
         "cmd=10 before authentication"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(QELVOR_KAVRINEX_ERR_LOG);
        DeviceSession device;
        // Some cases need an authenticated session to reach the check they hit.
        connect(device, c.authenticate);
        send_block(device, c.cmd, c.content, c.size);
        if (c.reply >= 0) {
            EXPECT_EQ(reply_cmd(device), c.reply) << c.what;
        }
        EXPECT_TRUE(server_closed(device)) << c.what;
        EXPECT_TRUE(sandbox::wait_for([&] { return sandbox::err_log().find(c.logged) != std::string::npos; }))
            << c.what << ": " << sandbox::err_log();
    }
    // The announcement refused before authentication left no receiving file.
    EXPECT_FALSE(sandbox::exists(std::string(QELVOR_LOG_DATA_DIR) + "x.rcving"));
}

TEST_F(ServerTest, BadChunksAreAnsweredWithFailAndLeaveNothing)
{
    const std::string data = harness::compressible_text(5000);
    std::string bad_crc = chunk_block(data, true);
    // One flipped bit inside the chunk breaks its CRC.
    bad_crc[40] ^= 1;
    // A packed chunk whose stream is garbage under a valid seal.
    std::string bad_lzma;
    {
        std::vector<char> block(kMaxBlockSize), work(kLzmaWorkSize);
        CBufferEncode cipher;
        cipher.InitKey(kBufferCipherKey);
        // Built by hand: a header, a claimed size of 5000, the packed flag, five property bytes,
        // then 600 random bytes as the stream.
        IpcBufferManage<ClientFileDataBlock, BlockHeader> buf(block.data(), 0);
        buf.SetIpcHeader(CMD_FILE_DATA);
        buf.GetContent()->data_size = 5000;
        buf.GetContent()->compressed = 1;
        const std::string junk = harness::random_bytes(600, 3);
        const char props[5] = {0, 0, 0x20, 0, 0};
        std::copy(props, props + 5, block.begin() + kFileDataOffset);
        std::copy(junk.begin(), junk.end(), block.begin() + kLzmaStreamOffset);
        buf.SetBufSize(kLzmaStreamOffset + 600);
        // Sealed after the junk is in, so the CRC holds and only unpacking fails.
        SealChunk(buf, cipher, true);
        bad_lzma.assign(block.data(), buf.GetBufSize());
    }
    // A raw chunk that claims more data than it carries.
    std::string lying = chunk_block("short", true);
    {
        std::vector<char> block(lying.begin(), lying.end());
        // 4000 bytes claimed for the 5 the chunk carries.
        reinterpret_cast<ClientFileDataBlock*>(block.data() + 12)->data_size = 4000;
        lying.assign(block.begin(), block.end());
    }
    struct Case {
        const char* what;
        std::string block;
        const char* logged;
    };
    const Case cases[] = {
        {"crc mismatch", bad_crc, "ClientFileData data crc unmatched."},
        {"corrupt lzma", bad_lzma, "lzma uncompress err NO:"},
        {"data size beyond the block", lying, "ClientFileData refused"},
    };
    const std::string path = harness::device_file("kpi", kDevice, "broken");
    for (const Case& c : cases) {
        std::filesystem::remove(QELVOR_KAVRINEX_ERR_LOG);
        // The published copy makes the announcement answer CMD_FILE_EXISTS, and each failure must
        // leave it untouched.
        sandbox::write_file(path + ".dat", "published before");
        DeviceSession device;
        connect(device);
        ASSERT_EQ(device.AnnounceFile("broken", 2), CMD_FILE_EXISTS) << c.what;
        // A good first chunk creates the receiving file, which the failure must then remove.
        EXPECT_EQ(device.SendChunk("first part ", 11, false), CMD_CONFIRM) << c.what;
        EXPECT_TRUE(sandbox::exists(path + ".rcving")) << c.what;
        ASSERT_EQ(device.SendBytes(c.block.data(), c.block.size()), 0);
        EXPECT_EQ(reply_cmd(device), CMD_FAIL) << c.what;
        EXPECT_TRUE(server_closed(device)) << c.what;
        EXPECT_TRUE(sandbox::wait_for([&] { return sandbox::err_log().find(c.logged) != std::string::npos; }))
            << c.what << ": " << sandbox::err_log();
        EXPECT_FALSE(sandbox::exists(path + ".rcving")) << c.what;
        EXPECT_EQ(sandbox::read_file(path + ".dat"), "published before") << c.what;
    }
}

TEST_F(ServerTest, SessionGoesOnAfterUnknownCommandsAndPasswordChecks)
{
    DeviceSession device;
    connect(device, false);
    std::string server_pwd = "unchanged";
    // Before and after authentication, right and wrong: the session goes on.
    EXPECT_EQ(device.CompareSyncPassword("wrong", &server_pwd), CGI_PWD_DIFFER);
    // A peer that does not know the password gets an empty field back.
    EXPECT_EQ(server_pwd, "");  // never disclosed to a peer that does not know it
    EXPECT_EQ(device.CompareSyncPassword(kPassword, &server_pwd), CGI_PWD_MATCH);
    // The right password is echoed back.
    EXPECT_EQ(server_pwd, kPassword);
    ASSERT_EQ(device.Authenticate(identity()), AUTH_ACCEPTED);
    EXPECT_EQ(device.CompareSyncPassword("wrong", &server_pwd), CGI_PWD_DIFFER);
    // Unknown commands of an authenticated device are logged and ignored.
    send_block(device, 7, "");
    send_block(device, 3, "whatever content");
    // A block without content is dispatched; a wrong check field is ignored.
    BlockHeader end = {12, CMD_SYNC_END, 0xDEADBEEF};
    ASSERT_EQ(device.SendBytes(&end, sizeof end), 0);
    EXPECT_EQ(device.UploadData("still here", "after-unknown", 2), UploadOutcome::Stored);
    std::string log = sandbox::err_log();
    EXPECT_NE(log.find("Unknown cmd=7"), std::string::npos);
    EXPECT_NE(log.find("Unknown cmd=3"), std::string::npos);
    // Two wrong tries (before and after authentication) count as 2 of 3; the right try between
    // them did not reset the count.
    EXPECT_NE(log.find("Client sync pwd not match Sever (2 of 3) "), std::string::npos);
    EXPECT_TRUE(server.WaitForOutput("synchronization finished!"));
}

TEST_F(ServerTest, PeerClosingMidBlockLeavesNoFinalFile)
{
    DeviceSession device;
    connect(device);
    ASSERT_EQ(device.AnnounceFile("cut", 2), CMD_CONFIRM);
    const std::string block = chunk_block(harness::random_bytes(300000, 9), true);
    // Half a block, then a close, so the server fails in the middle of a read.
    ASSERT_EQ(device.SendBytes(block.data(), block.size() / 2), 0);
    device.Close();
    EXPECT_TRUE(sandbox::wait_for(
        [] { return sandbox::err_log().find("Receive content failed!") != std::string::npos; }));
    // The state flag still drops back to 0 after the failed receive.
    EXPECT_TRUE(sandbox::wait_for([] { return state(kDevice, "state_conf") == "0"; }));
    EXPECT_FALSE(sandbox::exists(harness::device_file("kpi", kDevice, "cut.dat")));
    // A peer that closes between blocks is no receive error.
    EXPECT_EQ(sandbox::err_log().find("recv faile"), std::string::npos);
}

TEST_F(ServerTest, PasswordFileChangeEndsARunningSessionOnce)
{
    DeviceSession first, second;
    connect(first);
    connect(second);
    sandbox::write_sync_password("new-password");
    // The modification time 50 seconds ahead makes the change visible even within the same second
    // as the last read.
    struct utimbuf times = {time(nullptr) + 50, time(nullptr) + 50};
    ASSERT_EQ(utime(QELVOR_SYNCPWD_INI, &times), 0);
    // Sessions look at the file between blocks, every 4 seconds at most.
    sleep(5);
    // The first block after that is still answered; then exactly one of the
    // two sessions has noticed the change and ended. The other goes on with
    // the password it has.
    std::string pwd;
    EXPECT_EQ(first.CompareSyncPassword(kPassword, &pwd), CGI_PWD_MATCH);
    EXPECT_EQ(second.CompareSyncPassword(kPassword, &pwd), CGI_PWD_MATCH);
    int a = first.CompareSyncPassword(kPassword, &pwd);
    int b = second.CompareSyncPassword(kPassword, &pwd);
    // Exactly one session answered -1, having ended on the change.
    EXPECT_TRUE((a == -1) != (b == -1)) << a << " " << b;
    EXPECT_TRUE(server.WaitForOutput("config file have update,delete connect!"));
    // New sessions use the new password.
    DeviceSession third;
    connect(third, false);
    DeviceIdentity id = identity();
    // The old password no longer lets a new session in.
    EXPECT_EQ(third.Authenticate(id), AUTH_BAD_PASSWORD);
    DeviceSession fourth;
    connect(fourth, false);
    id.sync_pwd = "new-password";
    EXPECT_EQ(fourth.Authenticate(id), AUTH_ACCEPTED);
}

}  // namespace
