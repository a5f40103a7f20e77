// The device's side of the sync protocol: one DeviceSession is one TCP
// connection to the sync server, driven step by step as a device drives it
// (authenticate, upload files, fetch a configuration file, compare passwords,
// finish). Each step returns the server's answer; a connection or protocol
// failure returns -1 (or the Failed outcome) with LastError() saying why.
//
// The session owns its socket and its chunk buffers; it is used by one thread.
#ifndef QELVOR_TOOLS_DEVICE_CLIENT_H
#define QELVOR_TOOLS_DEVICE_CLIENT_H

#include "kavrinex/cipher.h"
#include "kavrinex/ipc.h"

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// What a device says about itself in CMD_AUTH.
struct DeviceIdentity {
    uint32_t dev_id = 0;
    bool realtime = false;
    std::string dev_name;
    std::string local_ip;
    std::string city;
    std::string version = kClientVersion;
    std::string sync_pwd;
};

enum class UploadOutcome {
    Stored,      // every chunk and the published file confirmed (cmd 5)
    Held,        // the server already holds the file (cmd 9); nothing was sent
    Refused,     // the server answered a chunk or the publication with another code (cmd 6)
    ReadFailed,  // the local file could not be read; the upload was abandoned
    Failed,      // connection or protocol failure
};

enum class FetchOutcome {
    Current,   // cmd 5: the device's copy is current, or the server has no such file
    Received,  // the file came in whole and matches the announced MD5
    Rejected,  // the sink refused the data, or it did not match the announced MD5
    Failed,    // connection or protocol failure
};

// Called after each confirmed chunk with the bytes sent so far.
typedef std::function<void(uint64_t done, uint64_t total)> ProgressFn;
// Receives the fetched data piece by piece; false stops the transfer.
typedef std::function<bool(const char* data, size_t len)> SinkFn;

class DeviceSession {
public:
    DeviceSession();
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Connects to host (name or dotted address) and port. Replies that do not
    // come within timeout_seconds count as a connection failure. 0 or -1.
    int Connect(const std::string& host, int port, int timeout_seconds = 60);
    void Close();
    bool IsConnected() const { return m_sock >= 0; }
    const std::string& LastError() const { return m_error; }

    // CMD_AUTH: the reply's result (AUTH_ACCEPTED, AUTH_BAD_VERSION,
    // AUTH_BAD_PASSWORD), or -1 when none came. Texts longer than their
    // fields are cut.
    int Authenticate(const DeviceIdentity& identity);

    // CMD_CGI_INFO: the reply's result (CGI_PWD_MATCH, CGI_PWD_DIFFER) and
    // the password text that came with it, or -1.
    int CompareSyncPassword(const std::string& sync_pwd, std::string* server_pwd);

    // CMD_FILE_NAME: the reply's cmd (CMD_CONFIRM to send, CMD_FILE_EXISTS),
    // or -1.
    int AnnounceFile(const std::string& file_name, uint32_t file_type);

    // One CMD_FILE_DATA chunk of at most kChunkPortion bytes: the reply's cmd
    // (CMD_CONFIRM stored, CMD_FAIL), or -1.
    int SendChunk(const char* data, int len, bool last);

    // Reads one reply block without content and returns its cmd, or -1 (the
    // confirmation that follows a file's last chunk).
    int ReceiveConfirm();

    // Announces and uploads a whole file under file_name; a file held already
    // (cmd 9) is skipped. `sent` (when given) receives the bytes confirmed.
    UploadOutcome UploadFile(const std::string& path, const std::string& file_name, uint32_t file_type,
                             const ProgressFn& progress = nullptr, uint64_t* sent = nullptr);
    // The same with data in memory.
    UploadOutcome UploadData(const std::string& data, const std::string& file_name, uint32_t file_type);

    // CMD_GET_CSV: asks for a configuration file, giving the MD5 text of the
    // copy held (empty for none). A file that follows goes to sink; *server_md5
    // (when given) receives the server's MD5 text.
    FetchOutcome FetchFile(const std::string& file_name, const std::string& md5, const SinkFn& sink,
                           std::string* server_md5 = nullptr);

    // CMD_SYNC_END (the server does not answer). 0 or -1.
    int Finish();

    // Raw access for tests that speak the protocol wrongly on purpose: send
    // bytes as they are, and read one whole reply block (header included).
    int SendBytes(const void* data, size_t len);
    int ReceiveBlock(std::vector<char>* block);

private:
    int send_block(uint32_t cmd, const void* content, size_t len);
    int receive_reply(uint32_t expected_size);
    int receive_header(BlockHeader* header);
    int receive_content(const BlockHeader& header, char* block);
    int fail(const std::string& error);
    void ensure_chunk_buffers();
    UploadOutcome upload(const std::string& file_name, uint32_t file_type, uint64_t total,
                         const std::function<bool(char*, int)>& read, const ProgressFn& progress,
                         uint64_t* sent);

    int m_sock;
    std::string m_error;
    CBufferEncode m_cipher;
    std::vector<char> m_reply;  // the last reply block
    std::vector<char> m_block;  // one chunk block, sent or received
    std::vector<char> m_work;   // LZMA work area
};

// The name under which a local file is uploaded: its base name without one
// trailing ".dat", since the server adds that suffix when it publishes the
// upload. A file prepared as 0012AB34-kpi-20130128-153000.dat so arrives under
// that same name. Empty when the path names no file ("dir/", ".dat").
std::string UploadNameOf(const std::string& path);

#endif
