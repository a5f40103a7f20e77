// The device client against a small fake server in the test: its command
// line, its output and exit codes, and how it meets protocol failures that a
// real server does not produce. The exchange with the real server is tested
// with the server.
#include "tools/device_client.h"

#include "kavrinex/chunk.h"
#include "mervo/md5.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

namespace {

using Block = std::vector<char>;

// Loops because recv may return fewer bytes than asked; false when the peer has closed (0) or recv
// fails, so callers cannot tell a clean close from an error.
bool read_exact(int sock, char* buf, size_t len)
{
    while (len > 0) {
        ssize_t n = recv(sock, buf, len, 0);
        if (n <= 0)
            return false;
        buf += n;
        len -= (size_t)n;
    }
    return true;
}

// One block from the device, or an empty one when the device closed.
Block read_block(int sock)
{
    // The header is read first so that its size can be checked before any buffer is sized from it:
    // a size below the 12 header bytes or above kMaxBlockSize gives an empty block, the same as a
    // closed connection.
    BlockHeader header;
    if (!read_exact(sock, reinterpret_cast<char*>(&header), sizeof header) || header.size < 12 ||
        header.size > (uint32_t)kMaxBlockSize)
        return Block();
    // The returned block holds the header too, so its size() equals header.size and content_of can
    // skip over the header.
    Block block(header.size);
    memcpy(block.data(), &header, sizeof header);
    if (!read_exact(sock, block.data() + 12, header.size - 12))
        return Block();
    return block;
}

// Gives 0xFFFFFFFF for an empty block, so an EXPECT_EQ against an expected cmd fails on a closed
// or malformed stream.
uint32_t cmd_of(const Block& block)
{
    return block.empty() ? 0xFFFFFFFF : reinterpret_cast<const BlockHeader*>(block.data())->cmd;
}

// Reinterprets the bytes right after the header as T without checking the block's length; callers
// must know the block is long enough, as accept_auth checks before using it.
template <typename T>
const T& content_of(const Block& block)
{
    return *reinterpret_cast<const T*>(block.data() + sizeof(BlockHeader));
}

// MSG_NOSIGNAL makes a send to a device that already closed fail here instead of raising SIGPIPE
// and killing the test process; ASSERT_EQ only leaves this helper, so the script carries on.
void send_bytes(int sock, const void* data, size_t len)
{
    ASSERT_EQ(send(sock, data, len, MSG_NOSIGNAL), (ssize_t)len);
}

// A bare 12-byte header with no content, the shape of every confirmation and refusal in these
// scripts.
void send_reply(int sock, uint32_t cmd)
{
    BlockHeader header = {12, cmd, 0};
    send_bytes(sock, &header, sizeof header);
}

// Builds the reply with its header size taken from sizeof reply, so it is longer than a bare
// header; the wrong-length case below relies on this.
void send_auth_reply(int sock, uint32_t result)
{
    ServerAuthReply reply = {{sizeof reply, CMD_AUTH, 0}, result};
    send_bytes(sock, &reply, sizeof reply);
}

// A server that accepts one connection on a free loopback port and hands it
// to the script.
class FakeServer {
public:
    // Binding with a zeroed sin_port lets the kernel pick a free loopback port, which getsockname
    // then reads back, so parallel tests never share a fixed port.
    explicit FakeServer(std::function<void(int)> script)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(m_listen, 1), 0);
        socklen_t len = sizeof addr;
        EXPECT_EQ(getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        m_port = ntohs(addr.sin_port);
        // The script runs on this thread and sees only the accepted socket; a test that reads
        // values the script wrote must call Finish() first, since the join is what orders those
        // writes before the test's reads.
        m_thread = std::thread([this, script] {
            int sock = accept(m_listen, nullptr, nullptr);
            if (sock < 0)
                return;
            script(sock);
            close(sock);
        });
    }
    // shutdown comes before the join so that a script whose device never connected does not block
    // the destructor forever in accept.
    ~FakeServer()
    {
        shutdown(m_listen, SHUT_RDWR);  // wakes an accept that is still waiting
        Finish();
        close(m_listen);
    }
    // Waits until the script has run to its end.
    void Finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int port() const { return m_port; }

private:
    int m_listen;
    int m_port;
    std::thread m_thread;
};

// Reads the device's authentication and accepts it.
ClientAuthBlock accept_auth(int sock)
{
    // Checks that the auth block has exactly the ClientAuthBlock layout, then always accepts; a
    // block of the wrong length yields a zeroed identity so the caller's field checks fail
    // visibly.
    Block auth = read_block(sock);
    EXPECT_EQ(cmd_of(auth), CMD_AUTH);
    EXPECT_EQ(auth.size(), 12u + sizeof(ClientAuthBlock));
    send_auth_reply(sock, AUTH_ACCEPTED);
    return auth.size() == 12 + sizeof(ClientAuthBlock) ? content_of<ClientAuthBlock>(auth)
                                                       : ClientAuthBlock{};
}

// What a fake server saw of one upload.
struct Upload {
    std::string name;
    uint32_t type = 0;
    std::string data;
    std::vector<uint32_t> chunk_sizes;
};

// Receives one announced file, confirming everything.
Upload receive_upload(int sock)
{
    // Follows the device's upload order: announcement answered with cmd 5, then each chunk decoded
    // and confirmed, then one extra confirmation after the last chunk, which the device reads
    // through ReceiveConfirm as the publication result.
    Upload upload;
    Block announce = read_block(sock);
    EXPECT_EQ(cmd_of(announce), CMD_FILE_NAME);
    if (cmd_of(announce) != CMD_FILE_NAME)
        return upload;
    upload.name = ipc_field_text(content_of<ClientFileNameBlock>(announce).file_name);
    upload.type = content_of<ClientFileNameBlock>(announce).file_type;
    send_reply(sock, CMD_CONFIRM);
    // Each upload gets a cipher freshly keyed with kBufferCipherKey, and DecodeChunk's result must
    // be CHUNK_OK for the chunk to count.
    CBufferEncode cipher;
    cipher.InitKey(kBufferCipherKey);
    std::vector<char> work(kLzmaWorkSize);
    for (;;) {
        Block chunk = read_block(sock);
        EXPECT_EQ(cmd_of(chunk), CMD_FILE_DATA);
        if (cmd_of(chunk) != CMD_FILE_DATA)
            return upload;
        ChunkView view;
        EXPECT_EQ(DecodeChunk(chunk.data(), (int)chunk.size(), cipher, work.data(), &view, nullptr),
                  CHUNK_OK);
        upload.data.append(view.data, view.size);
        // Recording each chunk's plain size lets tests check how the device split a file, such as
        // 1048577 bytes arriving as 1048576 then 1.
        upload.chunk_sizes.push_back(view.size);
        send_reply(sock, CMD_CONFIRM);
        if (view.last)
            break;
    }
    send_reply(sock, CMD_CONFIRM);
    return upload;
}

struct DeviceRun {
    int status;
    std::string out;  // standard output and standard error
};

// Wraps the argument in single quotes for the shell and turns each embedded quote into '\''
// (close, escaped quote, reopen), so names with spaces such as "ap one" reach the binary as one
// argument.
std::string quoted(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

DeviceRun run_device(const std::vector<std::string>& args)
{
    // Appending 2>&1 merges standard error into out, so the tests see usage and failure messages
    // along with normal output.
    std::string command = KAVRINEX_DEVICE_BIN;
    for (const std::string& arg : args)
        command += " " + quoted(arg);
    command += " 2>&1";
    DeviceRun run;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        run.out.append(buf, n);
    int status = pclose(pipe);
    // A run killed by a signal gets status -1, which matches none of the exit codes 0 to 3 the
    // tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The four connection options every run needs; "1a2b" is the device id text that
// UploadSendsIdentityAndFilesInChunks expects to arrive as 0x1A2B.
std::vector<std::string> device_args(int port)
{
    return {"--host",   "127.0.0.1", "--port",     std::to_string(port),
            "--dev-id", "1a2b",      "--password", "secret"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The directory name includes the process id so concurrent runs of this test binary do not
        // remove each other's files.
        m_dir = std::string(QELVOR_BINARY_DIR) + "/tools/device_client_test." + std::to_string(getpid());
        ASSERT_EQ(system(("rm -rf " + m_dir + " && mkdir -p " + m_dir).c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf " + m_dir).c_str()), 0); }

    std::string write_file(const std::string& name, const std::string& data)
    {
        std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    std::string m_dir;
};

// Builds tab-separated lines until at least n bytes exist, then cuts to exactly n, so sizes such
// as 1048577 land one byte past a chunk boundary.
std::string sample(size_t n)
{
    std::string data;
    for (size_t i = 0; data.size() < n; i++)
        data += "0012AB34\t" + std::to_string(i * 2654435761u % 1000003) + "\n";
    return data.substr(0, n);
}

// Only one trailing lower-case ".dat" is dropped, and only from the last path component; names
// that end up empty are expected as "", which the upload command treats as a bad argument.
TEST(UploadNameOf, DropsOneTrailingDatOnly)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"0012AB34-kpi-20130128-153000.dat", "0012AB34-kpi-20130128-153000"},
        {"/data/out/0012AB34-kpi-20130128-153000.dat", "0012AB34-kpi-20130128-153000"},
        {"dir/0012AB34-MEM_2026121200001F-20261212-101500", "0012AB34-MEM_2026121200001F-20261212-101500"},
        {"a.dat.dat", "a.dat"},
        {"a.DAT", "a.DAT"},
        {"a.data", "a.data"},
        {"adat", "adat"},
        {"dir.dat/a", "a"},
        {".dat", ""},
        {"dir/.dat", ""},
        {"dir/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UploadNameOf(c.path), c.name) << c.path;
}

// Every case must end with exit 3 and point at --help. Port 1 is used so that a run that got past
// argument checking would meet no server and end with a different status.
TEST_F(DeviceTest, BadArgumentsExitWithThree)
{
    std::string file = write_file("a.dat", "x");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"upload", file},
        device_args(1),
        device_args(1) + std::vector<std::string>{"upload"},
        device_args(1) + std::vector<std::string>{"upload", m_dir + "/missing.dat"},
        device_args(1) + std::vector<std::string>{"upload", "--type", "8", file},
        device_args(1) + std::vector<std::string>{"upload", "--type", "-1", file},
        device_args(1) + std::vector<std::string>{"upload", "--bogus", file},
        device_args(1) + std::vector<std::string>{"sync", file},
        device_args(1) + std::vector<std::string>{"fetch", "a.csv"},
        device_args(1) + std::vector<std::string>{"fetch", "a.csv", "--out", "x", "--md5", "123"},
        device_args(1) + std::vector<std::string>{"fetch", "a.csv", "b.csv", "--out", "x"},
        {"--host", "h", "--port", "0", "--dev-id", "1", "--password", "p", "upload", file},
        {"--host", "h", "--port", "70000", "--dev-id", "1", "--password", "p", "upload", file},
        {"--host", "h", "--port", "1", "--dev-id", "0", "--password", "p", "upload", file},
        {"--host", "h", "--port", "1", "--dev-id", "123456789", "--password", "p", "upload", file},
        {"--host", "h", "--port", "1", "--dev-id", "12g4", "--password", "p", "upload", file},
        {"--host", "h", "--port", "1", "--dev-id", "1", "--password", std::string(64, 'p'), "upload", file},
        device_args(1) + std::vector<std::string>{"--ip", "1234567890123456", "upload", file},
        device_args(1) + std::vector<std::string>{"upload", write_file(std::string(128, 'n'), "x")},
        device_args(1) + std::vector<std::string>{"upload", write_file(".dat", "x")},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        DeviceRun run = run_device(args);
        EXPECT_EQ(run.status, 3) << shown << "\n" << run.out;
        EXPECT_NE(run.out.find("--help"), std::string::npos) << shown;
    }
}

TEST_F(DeviceTest, HelpDocumentsCommandsAndExitCodes)
{
    DeviceRun run = run_device({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* text :
         {"upload [--type T] FILE...", "fetch NAME [--md5 HEX] --out PATH", "Exit status", "3  bad"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

// The server is destroyed before the run, so its port is known but closed, and the device must
// report exit 2 with "connect" in its message.
TEST_F(DeviceTest, NoServerIsAConnectionFailure)
{
    int port;
    {
        FakeServer closed([](int) {});
        port = closed.port();
    }  // nothing listens on the port any more
    DeviceRun run =
        run_device(device_args(port) + std::vector<std::string>{"upload", write_file("a.dat", "x")});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("connect"), std::string::npos) << run.out;
}

TEST_F(DeviceTest, RefusedAuthenticationExitsWithOne)
{
    FakeServer server([](int sock) {
        read_block(sock);
        send_auth_reply(sock, AUTH_BAD_PASSWORD);
    });
    DeviceRun run =
        run_device(device_args(server.port()) + std::vector<std::string>{"upload", write_file("a.dat", "x")});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("wrong sync password"), std::string::npos) << run.out;
}

TEST_F(DeviceTest, UploadSendsIdentityAndFilesInChunks)
{
    // 1048577 bytes forces a second chunk of one byte, while 100 bytes fits in one chunk that is
    // also the last.
    const std::string big = sample(1048577);
    const std::string small = sample(100);
    ClientAuthBlock auth{};
    std::vector<Upload> uploads;
    Block end;
    FakeServer server([&](int sock) {
        auth = accept_auth(sock);
        uploads.push_back(receive_upload(sock));
        uploads.push_back(receive_upload(sock));
        end = read_block(sock);
    });
    DeviceRun run = run_device(device_args(server.port()) +
                               std::vector<std::string>{"--realtime", "--name", "ap one", "--ip", "10.0.0.7",
                                                        "--city", "Hangzhou", "upload", "--type", "4",
                                                        write_file("0012AB34-kpi-20130128-153000.dat", big),
                                                        write_file("small.dat", small)});
    // Joins the server thread before its recorded auth, uploads and end block are read.
    server.Finish();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out,
              "0012AB34-kpi-20130128-153000.dat: 1048577 bytes stored\n"
              "small.dat: 100 bytes stored\n");

    // The dev id text is read as hexadecimal, and --realtime arrives as 1 in the realtime field.
    EXPECT_EQ(auth.dev_id, 0x1A2Bu);
    EXPECT_EQ(auth.realtime, 1u);
    EXPECT_EQ(ipc_field_text(auth.dev_name), "ap one");
    EXPECT_EQ(ipc_field_text(auth.local_ip), "10.0.0.7");
    EXPECT_EQ(ipc_field_text(auth.city), "Hangzhou");
    EXPECT_EQ(ipc_field_text(auth.version), kClientVersion);
    EXPECT_EQ(ipc_field_text(auth.sync_pwd), "secret");

    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].name, "0012AB34-kpi-20130128-153000");  // the server adds ".dat"
    EXPECT_EQ(uploads[0].type, 4u);
    EXPECT_EQ(uploads[0].chunk_sizes, (std::vector<uint32_t>{1048576, 1}));
    EXPECT_TRUE(uploads[0].data == big);
    EXPECT_EQ(uploads[1].name, "small");
    EXPECT_EQ(uploads[1].chunk_sizes, (std::vector<uint32_t>{100}));
    EXPECT_EQ(uploads[1].data, small);
    // After the last file the device sends a bare CMD_SYNC_END block and nothing else.
    EXPECT_EQ(cmd_of(end), CMD_SYNC_END);
    EXPECT_EQ(end.size(), 12u);
}

// Each case scripts only the first file; once that file goes wrong the second is reported "not
// sent". A refusal by the server gives exit 1, and a connection or protocol failure gives exit 2.
TEST_F(DeviceTest, UploadOutcomesAndExitCodes)
{
    struct Case {
        const char* name;
        std::function<void(int)> after_auth;  // the server's side of the first file
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"held file is skipped",
         [](int sock) {
             read_block(sock);
             send_reply(sock, CMD_FILE_EXISTS);
             receive_upload(sock);
             read_block(sock);
         },
         0, "one.dat: 5 bytes already held\ntwo.dat: 3 bytes stored\n"},
        {"chunk refused",
         [](int sock) {
             read_block(sock);
             send_reply(sock, CMD_CONFIRM);
             read_block(sock);
             send_reply(sock, CMD_FAIL);
         },
         1, "one.dat: 5 bytes refused: chunk answered with cmd 6\ntwo.dat: not sent\n"},
        {"publication refused",
         [](int sock) {
             // The chunk is confirmed, but the extra reply that follows the last chunk is cmd 6,
             // which the device reports as a refused publication rather than a refused chunk.
             read_block(sock);
             send_reply(sock, CMD_CONFIRM);
             read_block(sock);
             send_reply(sock, CMD_CONFIRM);
             send_reply(sock, CMD_FAIL);
         },
         1, "one.dat: 5 bytes refused: publication answered with cmd 6\ntwo.dat: not sent\n"},
        {"server closes without answering the chunk",
         [](int sock) {
             read_block(sock);
             send_reply(sock, CMD_CONFIRM);
             read_block(sock);
         },
         2, "one.dat: 5 bytes failed: the server closed the connection\ntwo.dat: not sent\n"},
        {"reply header announces 5 bytes",
         [](int sock) {
             // A header announcing 5 bytes is shorter than the 12-byte header itself, so the
             // device must treat it as a protocol failure instead of reading content.
             read_block(sock);
             BlockHeader bad = {5, CMD_CONFIRM, 0};
             send_bytes(sock, &bad, sizeof bad);
         },
         2,
         "one.dat: 5 bytes failed: the server sent a block header announcing 5 bytes\ntwo.dat: not sent\n"},
        {"reply of the wrong length",
         [](int sock) {
             // An auth-shaped reply, 16 bytes long, is sent where a 12-byte confirmation is
             // expected, and the device must reject it by length.
             read_block(sock);
             send_auth_reply(sock, 0);
         },
         2,
         "one.dat: 5 bytes failed: unexpected reply of 16 bytes (cmd 0), expected 12\ntwo.dat: not sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server([&](int sock) {
            accept_auth(sock);
            c.after_auth(sock);
        });
        DeviceRun run = run_device(
            device_args(server.port()) +
            std::vector<std::string>{"upload", write_file("one.dat", "11111"), write_file("two.dat", "222")});
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.out, c.out);
    }
}

// The server's side of a configuration file transfer: announcement, chunks,
// and the device's confirmations, which must all be cmd 5.
void send_config_file(int sock, const std::string& data, const std::string& md5,
                      std::function<void(Block&)> damage = nullptr)
{
    // The announcement carries a zeroed ClientCsvFileBlock with only the file name and MD5 text
    // set.
    Block announce(12 + sizeof(ClientCsvFileBlock), 0);
    BlockHeader header = {(uint32_t)announce.size(), CMD_FILE_NAME, 0};
    memcpy(announce.data(), &header, 12);
    ClientCsvFileBlock* csv = reinterpret_cast<ClientCsvFileBlock*>(announce.data() + 12);
    ipc_set_field(csv->file_name, "wlan_hotspot.csv");
    ipc_set_field(csv->md5, md5.c_str());
    send_bytes(sock, announce.data(), announce.size());

    CBufferEncode cipher;
    cipher.InitKey(kBufferCipherKey);
    Block block(kMaxBlockSize);
    std::vector<char> work(kLzmaWorkSize);
    size_t offset = 0;
    for (;;) {
        // The data is cut with the library's own NextChunkPortion and EncodeChunk, so the chunks
        // the device receives come from the same encoder it would meet from a real server.
        ChunkPortion portion = NextChunkPortion(data.size() - offset);
        memcpy(block.data() + kFileDataOffset, data.data() + offset, portion.len);
        offset += portion.len;
        int len = EncodeChunk(block.data(), portion.len, portion.last, cipher, work.data(), nullptr);
        Block chunk(block.begin(), block.begin() + len);
        // damage changes the encoded chunk before it is sent, letting a test corrupt bytes that
        // the device's checks must catch.
        if (damage)
            damage(chunk);
        send_bytes(sock, chunk.data(), chunk.size());
        Block confirm = read_block(sock);
        // Any answer other than cmd 5 ends the transfer with no further reads, which is how a
        // device's cmd 6 on a bad chunk stops the server side.
        if (cmd_of(confirm) != CMD_CONFIRM)
            return;
        if (portion.last)
            break;
    }
    // After the last chunk the device sends one more cmd 5 once the whole file is accepted.
    Block received = read_block(sock);
    EXPECT_EQ(cmd_of(received), CMD_CONFIRM);
}

TEST_F(DeviceTest, FetchWritesTheFileWhenItMatchesItsMd5)
{
    const std::string data = sample(2500000);
    char digest[16];
    char hex[33];
    MD5_Bytes(const_cast<char*>(data.data()), data.size(), digest);
    MD5_BinResultConvert(reinterpret_cast<unsigned char*>(digest), hex);
    std::string real_md5 = hex;
    // The announced MD5 is sent in upper case, so a device that compares digests must not depend
    // on letter case.
    for (char& c : real_md5)
        c = (char)toupper((unsigned char)c);

    ClientCsvFileBlock request{};
    FakeServer server([&](int sock) {
        accept_auth(sock);
        Block ask = read_block(sock);
        EXPECT_EQ(cmd_of(ask), CMD_GET_CSV);
        request = content_of<ClientCsvFileBlock>(ask);
        send_config_file(sock, data, real_md5);
        // Reads the device's next block, so the script ends only after the device has moved past
        // the transfer.
        read_block(sock);
    });
    std::string out = m_dir + "/hotspot.csv";
    DeviceRun run = run_device(device_args(server.port()) +
                               std::vector<std::string>{"fetch", "wlan_hotspot.csv", "--md5",
                                                        "effb0d7d5abb36f5c8a2a5d6a7c0a8a7", "--out", out});
    server.Finish();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "wlan_hotspot.csv: 2500000 bytes received into " + out + "\n");
    EXPECT_EQ(ipc_field_text(request.file_name), "wlan_hotspot.csv");
    // The device upper-cases the --md5 text it was given before sending it.
    EXPECT_EQ(ipc_field_text(request.md5), "EFFB0D7D5ABB36F5C8A2A5D6A7C0A8A7");  // sent in upper case
    std::ifstream in(out, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == data);
    // The data is written to a ".part" file first, and only that name must be gone once the fetch
    // succeeds.
    EXPECT_NE(access((out + ".part").c_str(), F_OK), 0);
}

TEST_F(DeviceTest, FetchFailuresLeaveNoFile)
{
    const std::string data = sample(5000);
    struct Case {
        const char* name;
        std::function<void(int)> serve;
        int status;
        std::string out_starts;
    };
    const Case cases[] = {
        {"md5 differs", [&](int sock) { send_config_file(sock, data, std::string(32, 'A')); }, 2,
         "wlan_hotspot.csv: failed: received data has MD5 "},
        {"corrupt chunk is answered with cmd 6",
         [&](int sock) { send_config_file(sock, data, "", [](Block& chunk) { chunk[16] ^= 1; }); }, 2,
         "wlan_hotspot.csv: failed: bad chunk: chunk crc unmatched"},
        {"not a chunk",
         [&](int sock) {
             // A valid-sized announcement with zeroed fields, followed by a bare cmd 5 where a
             // chunk belongs; the device must answer cmd 6.
             Block announce(173, 0);
             BlockHeader header = {173, CMD_FILE_NAME, 0};
             memcpy(announce.data(), &header, 12);
             send_bytes(sock, announce.data(), announce.size());
             send_reply(sock, CMD_CONFIRM);
             EXPECT_EQ(cmd_of(read_block(sock)), CMD_FAIL);
         },
         2, "wlan_hotspot.csv: failed: expected a chunk, got cmd 5"},
        {"nothing held by the server",
         [&](int sock) {
             // No --md5 is given in these runs, so the device holds no copy, and a cmd 5 answer
             // means the server has no such file: exit 1 and no output file.
             Block current(173, 0);
             BlockHeader header = {173, CMD_CONFIRM, 0};
             memcpy(current.data(), &header, 12);
             send_bytes(sock, current.data(), current.size());
         },
         1, "wlan_hotspot.csv: not available on the server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script reads the device's CMD_GET_CSV request before running the case.
        FakeServer server([&](int sock) {
            accept_auth(sock);
            read_block(sock);
            c.serve(sock);
        });
        std::string out = m_dir + "/hotspot.csv";
        DeviceRun run = run_device(device_args(server.port()) +
                                   std::vector<std::string>{"fetch", "wlan_hotspot.csv", "--out", out});
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.out.compare(0, c.out_starts.size(), c.out_starts), 0) << run.out;
        EXPECT_NE(access(out.c_str(), F_OK), 0);
        EXPECT_NE(access((out + ".part").c_str(), F_OK), 0);
    }
}

// With --md5 given, the same cmd 5 answer means the device's copy is current, so the run exits 0
// and reports "up to date".
TEST_F(DeviceTest, FetchOfACurrentCopyIsConfirmed)
{
    FakeServer server([](int sock) {
        accept_auth(sock);
        read_block(sock);
        Block current(173, 0);
        BlockHeader header = {173, CMD_CONFIRM, 0};
        memcpy(current.data(), &header, 12);
        send_bytes(sock, current.data(), current.size());
        read_block(sock);
    });
    DeviceRun run = run_device(
        device_args(server.port()) +
        std::vector<std::string>{"fetch", "a.csv", "--md5", std::string(32, 'a'), "--out", m_dir + "/a.csv"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "a.csv: up to date\n");
}

// The server never answers, so the 1-second timeout passed to Connect must turn the wait into -1
// with that error text, and the session must close its own socket.
TEST(DeviceSession, AServerThatDoesNotAnswerTimesOut)
{
    FakeServer server([](int sock) {
        read_block(sock);
        // This second read ends only when the device closes the connection, which proves the
        // session really dropped the socket on timeout.
        read_block(sock);  // returns when the device gives up and closes
    });
    DeviceSession session;
    ASSERT_EQ(session.Connect("127.0.0.1", server.port(), 1), 0);
    DeviceIdentity identity;
    identity.dev_id = 1;
    EXPECT_EQ(session.Authenticate(identity), -1);
    EXPECT_EQ(session.LastError(), "no reply from the server in time");
    EXPECT_FALSE(session.IsConnected());
}

}  // namespace
