/*
 * Drives one device's side of the sync protocol over a TCP IPv4 connection whose sends and
 * receives time out. Every message is a block that starts with a BlockHeader whose size counts the
 * header itself. Each request goes out through send_block, and each reply is read by
 * receive_reply, which accepts only the exact size of the expected reply struct. Uploads announce
 * a file, send chunks encoded in m_block with the session's cipher and work buffer, take a confirm
 * for each chunk and then a final one. Fetches run the other way, confirming each chunk and
 * checking an MD5 against the announced one. A socket or protocol error closes the socket and
 * records why in m_error, so later calls fail with "not connected" until Connect runs again.
 */
#include "tools/device_client.h"

#include "kavrinex/chunk.h"
#include "mervo/md5.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Size of each reply block that the server sends.
constexpr uint32_t kConfirmSize = sizeof(ServerConfirm);
constexpr uint32_t kAuthReplySize = sizeof(ServerAuthReply);
constexpr uint32_t kCgiReplySize = sizeof(ServerCgiInfoReply);
// A configuration request is answered in this one size whether the server sends a plain confirm
// (the copy is current) or a file announcement, which reuses the request's ClientCsvFileBlock.
constexpr uint32_t kCsvReplySize = sizeof(BlockHeader) + sizeof(ClientCsvFileBlock);

// Reads errno when it is called, so it must run before anything else that can change errno;
// SendBytes saves and restores errno around Close for this reason.
std::string errno_text(const char* what)
{
    return std::string(what) + ": " + strerror(errno);
}

// Finalizes ctx, so it cannot be updated afterwards. The digest is upper-cased because FetchFile
// compares it case-sensitively with the text the server announced.
std::string md5_upper_hex(MD5_CTX* ctx)
{
    unsigned char digest[16];
    char hex[33];
    MD5_final(ctx, digest);
    MD5_BinResultConvert(digest, hex);
    std::string text(hex);
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

}  // namespace

DeviceSession::DeviceSession() : m_sock(-1)
{
    // The one key is set per session; the same m_cipher encodes uploaded chunks and decodes
    // fetched ones.
    m_cipher.InitKey(kBufferCipherKey);
}

DeviceSession::~DeviceSession()
{
    Close();
}

int DeviceSession::Connect(const std::string& host, int port, int timeout_seconds)
{
    // Closing first lets a session reconnect; any earlier socket is dropped before resolving.
    Close();
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (rc != 0)
        return fail("cannot resolve " + host + ": " + gai_strerror(rc));

    std::string error;
    // Tries each resolved address in turn and stops at the first that connects; only the last
    // failure's text is kept for the error.
    for (addrinfo* a = addresses; a && m_sock < 0; a = a->ai_next) {
        int sock = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (sock < 0) {
            error = errno_text("socket");
            continue;
        }
        // These timeouts cover every later send and recv, so a silent server ends a call with
        // EAGAIN instead of blocking it forever.
        timeval timeout = {timeout_seconds, 0};
        if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
            setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
            error = errno_text("setsockopt");
            close(sock);
            continue;
        }
        if (connect(sock, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno_text(("connect to " + host + ":" + std::to_string(port)).c_str());
            close(sock);
            continue;
        }
        m_sock = sock;
    }
    freeaddrinfo(addresses);
    if (m_sock < 0)
        return fail(error);
    // Success clears an error left by an earlier session, so Error-style text after Connect refers
    // only to what follows.
    m_error.clear();
    return 0;
}

void DeviceSession::Close()
{
    if (m_sock >= 0) {
        // A failed close overwrites m_error; callers therefore call Close before fail so the real
        // reason is what remains.
        if (close(m_sock) != 0)
            m_error = errno_text("close");
        m_sock = -1;
    }
}

int DeviceSession::fail(const std::string& error)
{
    m_error = error;
    return -1;
}

int DeviceSession::SendBytes(const void* data, size_t len)
{
    if (m_sock < 0)
        return fail("not connected");
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        // MSG_NOSIGNAL makes a send to a peer that has closed return EPIPE instead of raising
        // SIGPIPE in the process. Partial sends loop until all of len is out, and EINTR simply
        // retries.
        ssize_t n = send(m_sock, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Close may change errno, and errno_text reads it, so the send error is saved across
            // the close.
            int saved = errno;
            Close();
            errno = saved;
            return fail(errno_text("send"));
        }
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

// Reads exactly len bytes; on failure *error says why.
static int receive_all(int sock, char* buf, size_t len, std::string* error)
{
    while (len > 0) {
        ssize_t n = recv(sock, buf, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return is an orderly shutdown by the peer before the expected bytes arrived.
        if (n == 0) {
            *error = "the server closed the connection";
            return -1;
        }
        // EAGAIN or EWOULDBLOCK here come from the SO_RCVTIMEO set in Connect, meaning the timeout
        // ran out.
        if (n < 0) {
            *error = (errno == EAGAIN || errno == EWOULDBLOCK) ? "no reply from the server in time"
                                                               : errno_text("recv");
            return -1;
        }
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}

int DeviceSession::receive_header(BlockHeader* header)
{
    if (m_sock < 0)
        return fail("not connected");
    std::string error;
    if (receive_all(m_sock, reinterpret_cast<char*>(header), sizeof *header, &error) != 0) {
        Close();
        return fail(error);
    }
    // Checked before any buffer is sized from it: a size below the header would make the content
    // length header.size - sizeof header wrap to a huge value, and one above kMaxBlockSize would
    // overrun the fixed m_block that FetchFile reads into.
    if (header->size < sizeof *header || header->size > (uint32_t)kMaxBlockSize) {
        Close();
        return fail("the server sent a block header announcing " + std::to_string(header->size) + " bytes");
    }
    return 0;
}

int DeviceSession::receive_content(const BlockHeader& header, char* block)
{
    // The caller's buffer must hold header.size bytes; the header is copied in front so the caller
    // sees the whole block as it was sent. There is no socket check, since this follows a
    // successful receive_header.
    memcpy(block, &header, sizeof header);
    std::string error;
    if (receive_all(m_sock, block + sizeof header, header.size - sizeof header, &error) != 0) {
        Close();
        return fail(error);
    }
    return 0;
}

int DeviceSession::ReceiveBlock(std::vector<char>* block)
{
    BlockHeader header;
    if (receive_header(&header) != 0)
        return -1;
    block->resize(header.size);
    return receive_content(header, block->data());
}

int DeviceSession::send_block(uint32_t cmd, const void* content, size_t len)
{
    std::vector<char> block(sizeof(BlockHeader) + len);
    // The size includes the header; with len 0 this is a header-only block, as used for
    // CMD_CONFIRM, CMD_FAIL and CMD_SYNC_END.
    BlockHeader header = {(uint32_t)block.size(), cmd, 0};
    memcpy(block.data(), &header, sizeof header);
    if (len > 0)
        memcpy(block.data() + sizeof header, content, len);
    return SendBytes(block.data(), block.size());
}

// Reads one reply into m_reply; it must be expected_size bytes long. Returns
// its cmd, or -1.
int DeviceSession::receive_reply(uint32_t expected_size)
{
    if (ReceiveBlock(&m_reply) != 0)
        return -1;
    // Replies are read by casting m_reply to a reply struct, so any other size closes the session
    // rather than reading past a short block.
    if (m_reply.size() != expected_size) {
        Close();
        return fail("unexpected reply of " + std::to_string(m_reply.size()) + " bytes (cmd " +
                    std::to_string(reinterpret_cast<BlockHeader*>(m_reply.data())->cmd) + "), expected " +
                    std::to_string(expected_size));
    }
    return (int)reinterpret_cast<BlockHeader*>(m_reply.data())->cmd;
}

int DeviceSession::Authenticate(const DeviceIdentity& identity)
{
    ClientAuthBlock auth;
    // Zeroing first leaves the unused bytes of every fixed field zero in the block that is sent.
    memset(&auth, 0, sizeof auth);
    auth.dev_id = identity.dev_id;
    auth.realtime = identity.realtime ? 1 : 0;
    ipc_set_field(auth.dev_name, identity.dev_name.c_str());
    ipc_set_field(auth.local_ip, identity.local_ip.c_str());
    ipc_set_field(auth.city, identity.city.c_str());
    ipc_set_field(auth.version, identity.version.c_str());
    ipc_set_field(auth.sync_pwd, identity.sync_pwd.c_str());
    if (send_block(CMD_AUTH, &auth, sizeof auth) != 0)
        return -1;
    int cmd = receive_reply(kAuthReplySize);
    if (cmd < 0)
        return -1;
    if (cmd != CMD_AUTH) {
        Close();
        return fail("authentication answered with cmd " + std::to_string(cmd));
    }
    // The server's verdict is returned as it stands; -1 means only that the exchange itself
    // failed.
    return (int)reinterpret_cast<ServerAuthReply*>(m_reply.data())->result;
}

int DeviceSession::CompareSyncPassword(const std::string& sync_pwd, std::string* server_pwd)
{
    ClientCgiInfoBlock cgi;
    memset(&cgi, 0, sizeof cgi);
    ipc_set_field(cgi.sync_pwd, sync_pwd.c_str());
    if (send_block(CMD_CGI_INFO, &cgi, sizeof cgi) != 0)
        return -1;
    int cmd = receive_reply(kCgiReplySize);
    if (cmd < 0)
        return -1;
    if (cmd != CMD_CGI_INFO) {
        Close();
        return fail("password comparison answered with cmd " + std::to_string(cmd));
    }
    const ServerCgiInfoReply* reply = reinterpret_cast<ServerCgiInfoReply*>(m_reply.data());
    if (server_pwd)
        *server_pwd = ipc_field_text(reply->sync_pwd);
    // As with Authenticate, the result field is passed through, and -1 is kept for transport or
    // protocol failure.
    return (int)reply->result;
}

int DeviceSession::AnnounceFile(const std::string& file_name, uint32_t file_type)
{
    ClientFileNameBlock announce;
    memset(&announce, 0, sizeof announce);
    ipc_set_field(announce.file_name, file_name.c_str());
    announce.file_type = file_type;
    if (send_block(CMD_FILE_NAME, &announce, sizeof announce) != 0)
        return -1;
    // Returns the reply's cmd unjudged; upload tells CMD_CONFIRM from CMD_FILE_EXISTS.
    return receive_reply(kConfirmSize);
}

void DeviceSession::ensure_chunk_buffers()
{
    // Both buffers are allocated once, on the first chunk of the session; m_block is large enough
    // for any block, so it is reused for sending and receiving.
    if (m_block.empty()) {
        m_block.resize(kMaxBlockSize);
        m_work.resize(kLzmaWorkSize);
    }
}

int DeviceSession::SendChunk(const char* data, int len, bool last)
{
    if (len < 0 || len > kChunkPortion)
        return fail("chunk of " + std::to_string(len) + " bytes");
    ensure_chunk_buffers();
    // Data goes at kFileDataOffset so EncodeChunk can build the block in place in m_block; the
    // reply cmd is returned without being checked.
    memcpy(m_block.data() + kFileDataOffset, data, len);
    int block_len = EncodeChunk(m_block.data(), len, last, m_cipher, m_work.data(), nullptr);
    if (SendBytes(m_block.data(), block_len) != 0)
        return -1;
    return receive_reply(kConfirmSize);
}

int DeviceSession::ReceiveConfirm()
{
    return receive_reply(kConfirmSize);
}

UploadOutcome DeviceSession::upload(const std::string& file_name, uint32_t file_type, uint64_t total,
                                    const std::function<bool(char*, int)>& read, const ProgressFn& progress,
                                    uint64_t* sent)
{
    if (sent)
        *sent = 0;
    int reply = AnnounceFile(file_name, file_type);
    if (reply < 0)
        return UploadOutcome::Failed;
    // The server already holds this name, so no data is sent and the session stays open for the
    // next file.
    if (reply == CMD_FILE_EXISTS)
        return UploadOutcome::Held;
    if (reply != CMD_CONFIRM) {
        Close();
        fail("announcement answered with cmd " + std::to_string(reply));
        return UploadOutcome::Failed;
    }

    ensure_chunk_buffers();
    uint64_t done = 0;
    for (;;) {
        // NextChunkPortion decides the length and whether the portion is the last one; the loop
        // ends only on a last portion, so it also decides how an empty file is sent.
        ChunkPortion portion = NextChunkPortion(total - done);
        if (!read(m_block.data() + kFileDataOffset, portion.len))
            return UploadOutcome::ReadFailed;
        int block_len =
            EncodeChunk(m_block.data(), portion.len, portion.last, m_cipher, m_work.data(), nullptr);
        if (SendBytes(m_block.data(), block_len) != 0)
            return UploadOutcome::Failed;
        reply = receive_reply(kConfirmSize);
        if (reply < 0)
            return UploadOutcome::Failed;
        // Failed means the connection broke, while Refused means the server answered but with
        // something other than a confirm.
        if (reply != CMD_CONFIRM) {  // the server closes after a failed chunk
            Close();
            fail("chunk answered with cmd " + std::to_string(reply));
            return UploadOutcome::Refused;
        }
        done += portion.len;
        if (sent)
            *sent = done;
        if (progress)
            progress(done, total);
        if (portion.last)
            break;
    }
    // After the last chunk is confirmed, a second confirm reports that the server published the
    // file.
    reply = ReceiveConfirm();
    if (reply < 0)
        return UploadOutcome::Failed;
    if (reply != CMD_CONFIRM) {
        Close();
        fail("publication answered with cmd " + std::to_string(reply));
        return UploadOutcome::Refused;
    }
    return UploadOutcome::Stored;
}

UploadOutcome DeviceSession::UploadFile(const std::string& path, const std::string& file_name,
                                        uint32_t file_type, const ProgressFn& progress, uint64_t* sent)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        fail(errno_text(("open " + path).c_str()));
        return UploadOutcome::ReadFailed;
    }
    struct stat st;
    // fstat on the open descriptor rejects directories and other non-regular files. The size read
    // here fixes total, so a file that shrinks during the upload ends in ReadFailed.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(path + ": not a readable regular file");
        fclose(file);
        return UploadOutcome::ReadFailed;
    }
    auto read = [&](char* buf, int len) {
        if (len > 0 && fread(buf, 1, len, file) != (size_t)len) {
            fail("read " + path + ": " + (ferror(file) ? strerror(errno) : "the file became shorter"));
            return false;
        }
        return true;
    };
    UploadOutcome outcome = upload(file_name, file_type, (uint64_t)st.st_size, read, progress, sent);
    fclose(file);
    return outcome;
}

UploadOutcome DeviceSession::UploadData(const std::string& data, const std::string& file_name,
                                        uint32_t file_type)
{
    size_t offset = 0;
    // Relies on upload asking for exactly data.size() bytes in all; offset advances by each
    // portion's length.
    auto read = [&](char* buf, int len) {
        memcpy(buf, data.data() + offset, len);
        offset += len;
        return true;
    };
    return upload(file_name, file_type, data.size(), read, nullptr, nullptr);
}

FetchOutcome DeviceSession::FetchFile(const std::string& file_name, const std::string& md5,
                                      const SinkFn& sink, std::string* server_md5)
{
    ClientCsvFileBlock request;
    memset(&request, 0, sizeof request);
    ipc_set_field(request.file_name, file_name.c_str());
    ipc_set_field(request.md5, md5.c_str());
    if (send_block(CMD_GET_CSV, &request, sizeof request) != 0)
        return FetchOutcome::Failed;
    int reply = receive_reply(kCsvReplySize);
    if (reply < 0)
        return FetchOutcome::Failed;
    // A confirm means the md5 the client sent matches the server's copy, so nothing is
    // transferred.
    if (reply == CMD_CONFIRM)
        return FetchOutcome::Current;
    if (reply != CMD_FILE_NAME) {
        Close();
        fail("configuration request answered with cmd " + std::to_string(reply));
        return FetchOutcome::Failed;
    }
    const ClientCsvFileBlock* announce =
        reinterpret_cast<ClientCsvFileBlock*>(m_reply.data() + sizeof(BlockHeader));
    std::string announced_md5 = ipc_field_text(announce->md5);
    if (server_md5)
        *server_md5 = announced_md5;

    ensure_chunk_buffers();
    MD5_CTX md5_ctx;
    MD5_init(&md5_ctx);
    for (bool last = false; !last;) {
        BlockHeader header;  // m_block holds the largest block there is
        if (receive_header(&header) != 0 || receive_content(header, m_block.data()) != 0)
            return FetchOutcome::Failed;
        ChunkView chunk;
        // Decoding runs only for data blocks; any other cmd falls through to the failure branch
        // with CHUNK_OK so the message names the cmd.
        int result = header.cmd == CMD_FILE_DATA ? DecodeChunk(m_block.data(), (int)header.size, m_cipher,
                                                               m_work.data(), &chunk, nullptr)
                                                 : CHUNK_OK;
        if (header.cmd != CMD_FILE_DATA || result != CHUNK_OK) {
            send_block(CMD_FAIL, nullptr, 0);  // the session ends whether or not it arrives
            Close();
            fail(header.cmd != CMD_FILE_DATA ? "expected a chunk, got cmd " + std::to_string(header.cmd)
                                             : std::string("bad chunk: ") + ChunkResultText(result));
            return FetchOutcome::Failed;
        }
        // The sink has already received earlier chunks, so on Rejected or Failed the caller must
        // discard what it stored.
        if (!sink(chunk.data, chunk.size)) {
            send_block(CMD_FAIL, nullptr, 0);  // the session ends whether or not it arrives
            Close();
            fail("the received data could not be stored");
            return FetchOutcome::Rejected;
        }
        MD5_update(&md5_ctx, reinterpret_cast<const unsigned char*>(chunk.data), chunk.size);
        // Each chunk is confirmed on its own, and one more confirm after the loop tells the server
        // the whole file arrived.
        if (send_block(CMD_CONFIRM, nullptr, 0) != 0)
            return FetchOutcome::Failed;
        last = chunk.last;
    }
    if (send_block(CMD_CONFIRM, nullptr, 0) != 0)  // file received
        return FetchOutcome::Failed;
    std::string received_md5 = md5_upper_hex(&md5_ctx);
    // The mismatch is found only after every chunk went to the sink, so the data must be thrown
    // away by the caller.
    if (received_md5 != announced_md5) {
        fail("received data has MD5 " + received_md5 + ", the server announced " + announced_md5);
        return FetchOutcome::Rejected;
    }
    return FetchOutcome::Received;
}

int DeviceSession::Finish()
{
    // Sends the end marker without waiting for a reply; the socket stays open until Close or the
    // destructor.
    return send_block(CMD_SYNC_END, nullptr, 0);
}

// Drops the directory part and one trailing ".dat": "a/b.dat" gives "b", "x.dat.dat" gives
// "x.dat", and a path without ".dat" keeps its name.
std::string UploadNameOf(const std::string& path)
{
    static const std::string kSuffix = ".dat";
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() >= kSuffix.size() &&
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
        name.resize(name.size() - kSuffix.size());
    return name;
}
