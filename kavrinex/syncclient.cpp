/*
 * Runs one device connection as a session object: Run starts a detached thread and Serve uses the
 * caller's thread, and both execute ThreadProc. ThreadProc repeats ReceiveBlock then DispatchBlock
 * until a receive fails, a handler returns a negative value, the password file changes or g_run is
 * cleared, then deletes the object. The caller must not touch the session after Run or Serve.
 * Blocks land in the small inline buffer until a command or size calls for the heap buffers. Each
 * block has one deadline, and before authentication the time since acceptance is also bounded.
 */
#include "kavrinex/syncclient.h"

#include "kavrinex/conf.h"
#include "kavrinex/devstate.h"
#include "kavrinex/log.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Cleared to stop every session loop; while it is zero, receive errors are neither retried nor
// logged.
std::atomic<int> g_run{1};
// The constructor increments and the destructor decrements it, so it counts session objects alive.
std::atomic<int> SyncClient::s_live{0};

namespace {

// How often a session looks whether the password file changed, in seconds.
const time_t kPwdCheckInterval = 4;
// Largest piece handed to one send call.
const int kSendPiece = 2048;

long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // E.g. 5 s and 250,000,000 ns give 5250 ms.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

SyncClient::SyncClient(unsigned int client_ip)
    : m_nSock(-1),
      m_thread(),
      m_realtime(0),
      m_devid(0),
      m_clientIp(client_ip),
      m_buffer(m_small),
      m_szlzmauncompress(nullptr),
      m_nPwdMismatches(0),
      m_large(nullptr),
      m_acceptedMs(monotonic_ms()),
      m_blockDeadlineMs(0),
      m_heldRealtime(0)
{
    s_live++;
    m_encode.InitKey(kBufferCipherKey);
    memset(m_szDevId, 0, sizeof m_szDevId);
    // The password is read once here; ThreadProc later asks whether the file changed.
    GetSyncPwd(m_szSyncPwd);
}

SyncClient::~SyncClient()
{
    // Clean sets the socket to -1, so calling it again after ThreadProc does nothing.
    Clean();
    m_claim.Release();
    free(m_large);
    free(m_szlzmauncompress);
    s_live--;
}

void SyncClient::Run(int sock)
{
    m_nSock = sock;
    // Stop signals belong to the listener thread: its accept must be the call
    // they interrupt. The session thread inherits the blocked set.
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGQUIT);
    // The mask is blocked only around pthread_create and restored right after, so only the new
    // thread keeps it.
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    int err = pthread_create(&m_thread, nullptr, SyncClientThreadProc, this);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // With no thread started nothing else owns the object, so it is deleted here and its
    // destructor closes the socket.
    if (err != 0) {
        KERR("SyncClient::Run pthread_create faile:%d(%s).", err, strerror(err));
        delete this;
    }
}

void* SyncClient::SyncClientThreadProc(void* pVoid)
{
    IPC_ASSERT(__null != pVoid);
    // Detached because nobody joins it; the object deletes itself at the end of ThreadProc.
    pthread_detach(pthread_self());
    KLOG("Client thread id is %u!", static_cast<unsigned>(pthread_self()));
    static_cast<SyncClient*>(pVoid)->ThreadProc();
    return nullptr;
}

void SyncClient::Serve(int sock)
{
    m_nSock = sock;
    ThreadProc();
}

void SyncClient::ThreadProc()
{
    time_t last_check = time(nullptr);
    // The result of this first call is ignored; in the loop, a return of 0 means the file changed
    // and the session ends.
    CheckSyncPwdCfgUpdate(m_szSyncPwd);

    while (g_run != 0) {
        time_t now = time(nullptr);
        // The check runs only between blocks, so a slow receive can delay it by up to the receive
        // time-out.
        if (now - last_check > kPwdCheckInterval) {
            KLOG("<qmr>start checkupdatesyncpwdcfg\n");
            if (CheckSyncPwdCfgUpdate(m_szSyncPwd) == 0) {
                KLOG("config file have update,delete connect!\n");
                break;
            }
            last_check = now;
        }
        if (ReceiveBlock() != 0) {
            KERR("Client Disconnected or Unknown Error!\n");
            break;
        }
        if (DispatchBlock() < 0) {
            KLOG("End Dispatch!");
            break;
        }
    }

    KLOG("init.d stop");
    Clean();
    m_claim.Release();
    // Only set once HoldDeviceChannel has held a channel.
    if (!m_heldChannel.empty())
        release_state_channel(m_heldChannel.c_str(), m_heldRealtime);
    KLOG("client %d.%d.%d.%d leaving...", (m_clientIp >> 24) & 0xFF, (m_clientIp >> 16) & 0xFF,
         (m_clientIp >> 8) & 0xFF, m_clientIp & 0xFF);
    delete this;
}

// Uses the earlier of the given deadline and the authentication deadline, e.g. accepted at 10000
// ms with auth_timeout 30 caps it at 40000; a passed deadline gives 0.
int SyncClient::MillisecondsLeft(long long deadline) const
{
    if (!authenticated()) {
        long long auth_deadline = m_acceptedMs + 1000LL * getlimits().auth_timeout;
        if (auth_deadline < deadline)
            deadline = auth_deadline;
    }
    long long left = deadline - monotonic_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

int SyncClient::ReceiveAll(void* buf, unsigned int size)
{
    IPC_ASSERT(buf && size);
    // Inside a block its deadline holds; a read of its own (the confirmation
    // that a device sends for a chunk) gets the whole time-out.
    const long long deadline =
        m_blockDeadlineMs != 0 ? m_blockDeadlineMs : monotonic_ms() + 1000LL * getlimits().recv_timeout;
    char* at = static_cast<char*>(buf);
    unsigned int got = 0;
    while (got < size) {
        // The time-out covers the whole block, not each read: a peer that
        // trickles a byte now and then is dropped all the same.
        struct pollfd wait = {m_nSock, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        // No time left counts as a time-out without calling poll.
        int ready = left > 0 ? poll(&wait, 1, left) : 0;
        if (ready == 0) {
            KERR("SyncClient::ReceiveAll recv faile:%d(%s).", ETIMEDOUT, strerror(ETIMEDOUT));
            return -1;
        }
        // A poll error becomes n = -1, so EINTR from poll is retried like one from recv.
        ssize_t n = ready > 0 ? recv(m_nSock, at + got, size - got, MSG_DONTWAIT) : -1;
        if (n > 0) {
            got += static_cast<unsigned int>(n);
            continue;
        }
        // n == 0 means the peer closed; that ends the receive without a log line.
        if (n < 0 && (errno == EINTR || errno == EAGAIN) && g_run != 0)
            continue;
        if (n < 0 && g_run != 0)
            KERR("SyncClient::ReceiveAll recv faile:%d(%s).", errno, strerror(errno));
        return -1;
    }
    return 0;
}

int SyncClient::ReceiveBlock()
{
    // One deadline covers the header and the content together; it is reset so later reads get
    // their own.
    m_blockDeadlineMs = monotonic_ms() + 1000LL * getlimits().recv_timeout;
    int result = ReceiveWholeBlock();
    m_blockDeadlineMs = 0;
    return result;
}

int SyncClient::ReceiveWholeBlock()
{
    if (ReceiveAll(m_buffer, sizeof(BlockHeader)) != 0) {
        KERR("Receive header failed!");
        return -1;
    }
    KLOG("cmd:%d,size:%d", header()->cmd, header()->size);
    // Must run before the content is read: it bounds the size and may switch m_buffer to the large
    // buffer.
    if (!AcceptHeader())
        return -1;
    if (content_size() > 0 && ReceiveAll(content(), content_size()) != 0) {
        KERR("Receive content failed!");
        return -1;
    }
    return 0;
}

bool SyncClient::AcceptHeader()
{
    const uint32_t cmd = header()->cmd;
    const uint32_t size = header()->size;
    if (size > static_cast<uint32_t>(kMaxBlockSize)) {
        KERR("m_buffer->size==%u", size);
        return false;
    }
    if (!authenticated()) {
        // Only what may come first, and nothing that needs a large buffer.
        if (cmd != CMD_AUTH && cmd != CMD_CGI_INFO) {
            KERR("cmd=%u before authentication", cmd);
            return false;
        }
        // An unauthenticated peer is held to the inline buffer and cannot cause the large
        // allocation.
        if (size > kSmallBlockSize) {
            KERR("block of %u bytes before authentication", size);
            return false;
        }
        return true;
    }
    // File data and CSV requests get the large buffers, with the LZMA work area, whatever their
    // size.
    if (size > kSmallBlockSize || cmd == CMD_FILE_DATA || cmd == CMD_GET_CSV)
        return EnsureLargeBuffers() == 0;
    return true;
}

int SyncClient::EnsureLargeBuffers()
{
    if (m_large != nullptr)
        return 0;
    // Allocated at most once per session; the destructor frees both.
    m_large = static_cast<char*>(malloc(kMaxBlockSize));
    m_szlzmauncompress = static_cast<char*>(malloc(kLzmaWorkSize));
    if (m_large == nullptr || m_szlzmauncompress == nullptr) {
        KERR("SyncClient::ThreadProc malloc failed.");
        free(m_large);
        free(m_szlzmauncompress);
        m_large = nullptr;
        m_szlzmauncompress = nullptr;
        return -1;
    }
    // The header was already received into m_small; copying it keeps header() correct after the
    // switch.
    memcpy(m_large, m_small, sizeof(BlockHeader));
    m_buffer = m_large;
    return 0;
}

int SyncClient::DispatchBlock()
{
    switch (header()->cmd) {
        case CMD_AUTH: {
            int result = ValidateClient();
            // The channel is held only after a successful authentication, when m_szDevId is set.
            if (result == 0)
                HoldDeviceChannel();
            return result;
        }
        case CMD_FILE_NAME:
            return ProcessFileName();
        case CMD_FILE_DATA:
            return ProcessFileData();
        case CMD_GET_CSV:
            return SendCsvFile();
        case CMD_SYNC_END:
            KLOG("synchronization finished!");
            return 0;
        case CMD_CGI_INFO:
            return CheckAndReponseCgiInfo();
        default:
            KERR("Unknown cmd=%u", header()->cmd);
            // Unknown commands are skipped and the session goes on; their content was already
            // read.
            return 0;
    }
}

void SyncClient::HoldDeviceChannel()
{
    // A device may authenticate again, as itself or as another channel.
    if (m_heldChannel == m_szDevId && m_heldRealtime == m_realtime)
        return;
    if (!m_heldChannel.empty())
        release_state_channel(m_heldChannel.c_str(), m_heldRealtime);
    m_heldChannel = m_szDevId;
    m_heldRealtime = m_realtime;
    hold_state_channel(m_heldChannel.c_str(), m_heldRealtime);
}

int SyncClient::SendData(char* buf, int nLen)
{
    IPC_ASSERT(buf && nLen >= 0);
    if (m_nSock == -1)
        return -1;
    int sent = 0;
    ssize_t n = 0;
    while (sent < nLen) {
        // E.g. 5000 bytes go out as 2048, 2048 and 904.
        int piece = nLen - sent < kSendPiece ? nLen - sent : kSendPiece;
        n = send(m_nSock, buf + sent, piece, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<int>(n);
    }
    if (n < 0)
        KERR("already send %d need send %d errno %d", sent, nLen, errno);
    // Returns 1 for a full send, 0 for a partial one and -1 without a socket; callers test for 1.
    return sent == nLen ? 1 : 0;
}

int SyncClient::SendConfirm(uint32_t cmd)
{
    // A confirmation is a bare header echoing the command.
    ServerConfirm reply = {sizeof(ServerConfirm), cmd, 0};
    return SendData(reinterpret_cast<char*>(&reply), sizeof reply);
}

void SyncClient::Clean()
{
    if (m_nSock != -1) {
        shutdown(m_nSock, SHUT_RDWR);
        close(m_nSock);
        m_nSock = -1;
    }
}
