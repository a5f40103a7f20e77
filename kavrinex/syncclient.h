// One device connection: a detached thread that reads whole blocks into the
// session's receive buffer and dispatches them on their command code to the
// handlers (authentication, file reception, file sending). The thread owns the
// session and deletes it when the connection ends.
//
// Until a device has authenticated, the session holds only a small buffer
// and takes only the records that may come first (commands 0 and 12); its
// two large buffers are allocated when an authenticated device first needs
// them. A whole block must arrive within the receive time-out, and command 0
// must succeed within the authentication time-out of the connection
// (SessionLimits, conf.h).
#ifndef QELVOR_KAVRINEX_SYNCCLIENT_H
#define QELVOR_KAVRINEX_SYNCCLIENT_H

#include "kavrinex/chunk.h"
#include "kavrinex/cipher.h"
#include "kavrinex/ipc.h"
#include "kavrinex/syncpwd.h"
#include "kavrinex/uploadclaim.h"

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <string>

// Cleared by the stop signals; every session loop and the file sender poll it.
extern std::atomic<int> g_run;

class SyncClient {
public:
    // client_ip in host byte order. Loads the sync password; the time-outs
    // count from here.
    explicit SyncClient(unsigned int client_ip);
    ~SyncClient();
    SyncClient(const SyncClient&) = delete;
    SyncClient& operator=(const SyncClient&) = delete;

    // Takes over sock and starts the session thread; on failure closes the
    // connection and deletes the session.
    void Run(int sock);
    static void* SyncClientThreadProc(void* pVoid);
    // The session loop; deletes the session at its end.
    void ThreadProc();
    // Runs the session on sock on the calling thread, as the session thread
    // would (the session is deleted when it returns).
    void Serve(int sock);

    int ReceiveAll(void* buf, unsigned int size);
    int ReceiveBlock();
    int DispatchBlock();
    // 1 when all nLen bytes went out, 0 otherwise, -1 without a connection.
    int SendData(char* buf, int nLen);
    void Clean();

    // Sessions that exist now, in every thread.
    static int LiveSessions() { return s_live; }

    // Authentication (syncauth.cpp).
    int ValidateClient();
    int CheckAndReponseCgiInfo();

    // File reception (syncrecv.cpp).
    int ProcessFileName();
    int FileNameisExist(std::string path);
    // Checks, deciphers and unpacks the chunk (DecodeChunk) and appends it.
    int ProcessFileData();

    // File sending (syncsend.cpp).
    int SendCsvFile();
    int SendFile(const char* path, int sock, char* buffer, char*, int);
    // Packs one chunk (CompressChunk); an LZMA failure leaves it raw.
    int Compress(IpcBufferManage<ClientFileDataBlock, BlockHeader>& buf, int size, char* work);
    void GetFileMd5(const char* path, char* md5);
    int WaitForResponse(int sock);

private:
    BlockHeader* header() { return reinterpret_cast<BlockHeader*>(m_buffer); }
    char* content() { return m_buffer + sizeof(BlockHeader); }
    // Bytes of the received block after its header.
    uint32_t content_size()
    {
        return header()->size > sizeof(BlockHeader) ? header()->size - sizeof(BlockHeader) : 0;
    }
    bool authenticated() const { return m_szDevId[0] != '\0'; }
    // Whether the header just read may be followed by its content: its size
    // fits the buffer and its command is allowed at this point. Logs why not.
    bool AcceptHeader();
    // Allocates the receive and LZMA work buffers of an authenticated
    // session (the header already read is kept). 0, or -1 after logging.
    int EnsureLargeBuffers();
    // After command 0: the channel the session now holds online.
    void HoldDeviceChannel();
    // ReceiveBlock within the block's deadline.
    int ReceiveWholeBlock();
    // Milliseconds left before deadline (sooner before authentication: the
    // authentication deadline), or 0.
    int MillisecondsLeft(long long deadline) const;
    int SendConfirm(uint32_t cmd);
    // Appends a decoded chunk and publishes the file after its last one; runs
    // under the file's claim.
    int StoreChunk(const ChunkView& chunk);
    // Answers a chunk that cannot be stored: cmd 6, and its receiving file
    // goes. Runs under the file's claim.
    int FailFileData();

    int m_nSock;
    pthread_t m_thread;
    std::string m_strFilePath;  // file being received, without suffix
    CBufferEncode m_encode;
    uint32_t m_realtime;
    uint32_t m_devid;
    uint32_t m_clientIp;
    char* m_buffer;            // one whole block; also the send buffer of SendFile
    char* m_szlzmauncompress;  // LZMA output, packing and unpacking
    char m_szDevId[64];        // "%08X" of m_devid once authenticated, else empty
    char m_szSyncPwd[kSyncPwdSize];
    // Mismatched passwords of cmd 12 in this session.
    int m_nPwdMismatches;

    // Receive buffer until the large one is needed: the largest record that
    // a session reads outside file data, with room to spare.
    static constexpr unsigned kSmallBlockSize = 1024;
    char m_small[kSmallBlockSize];
    char* m_large;                // kMaxBlockSize bytes, or null
    long long m_acceptedMs;       // monotonic time of the connection
    long long m_blockDeadlineMs;  // the block being read must be complete by then; 0 between blocks
    UploadClaim m_claim;          // the file being received, while it is this session's
    std::string m_heldChannel;    // device id text whose channel this session holds online
    uint32_t m_heldRealtime;

    static std::atomic<int> s_live;
};

#endif
