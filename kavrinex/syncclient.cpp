#include "kavrinex/syncclient.h"

#include "kavrinex/devstate.h"
#include "kavrinex/log.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

std::atomic<int> g_run{1};

namespace {

// How often a session looks whether the password file changed, in seconds.
const time_t kPwdCheckInterval = 4;
// Largest piece handed to one send call.
const int kSendPiece = 2048;

}  // namespace

SyncClient::SyncClient(unsigned int client_ip)
    : m_nSock(-1),
      m_thread(),
      m_realtime(0),
      m_devid(0),
      m_clientIp(client_ip),
      m_buffer(nullptr),
      m_szlzmauncompress(nullptr),
      m_nPwdMismatches(0)
{
    m_encode.InitKey(kBufferCipherKey);
    m_szlzmauncompress = static_cast<char*>(malloc(kLzmaWorkSize));
    if (m_szlzmauncompress == nullptr) {
        KERR("SyncClient::m_szlzmauncompress malloc failed.");
        exit(1);
    }
    memset(m_szDevId, 0, sizeof m_szDevId);
    GetSyncPwd(m_szSyncPwd);
}

SyncClient::~SyncClient()
{
    Clean();
    free(m_buffer);
    free(m_szlzmauncompress);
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
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    int err = pthread_create(&m_thread, nullptr, SyncClientThreadProc, this);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0) {
        KERR("SyncClient::Run pthread_create faile:%d(%s).", err, strerror(err));
        delete this;
    }
}

void* SyncClient::SyncClientThreadProc(void* pVoid)
{
    IPC_ASSERT(__null != pVoid);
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
    CheckSyncPwdCfgUpdate(m_szSyncPwd);

    m_buffer = static_cast<char*>(malloc(kMaxBlockSize));
    if (m_buffer == nullptr)
        KERR("SyncClient::ThreadProc malloc failed.");
    while (m_buffer != nullptr && g_run != 0) {
        time_t now = time(nullptr);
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
    if (authenticated())
        set_state_ini(m_szDevId, m_realtime, 0, nullptr, nullptr, nullptr);
    KLOG("client %d.%d.%d.%d leaving...", (m_clientIp >> 24) & 0xFF, (m_clientIp >> 16) & 0xFF,
         (m_clientIp >> 8) & 0xFF, m_clientIp & 0xFF);
    delete this;
}

int SyncClient::ReceiveAll(void* buf, unsigned int size)
{
    IPC_ASSERT(buf && size);
    char* at = static_cast<char*>(buf);
    unsigned int got = 0;
    while (got < size) {
        ssize_t n = recv(m_nSock, at + got, size - got, 0);
        if (n > 0) {
            got += static_cast<unsigned int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR && g_run != 0)
            continue;
        if (n < 0 && g_run != 0)
            KERR("SyncClient::ReceiveAll recv faile:%d(%s).", errno, strerror(errno));
        return -1;
    }
    return 0;
}

int SyncClient::ReceiveBlock()
{
    if (ReceiveAll(m_buffer, sizeof(BlockHeader)) != 0) {
        KERR("Receive header failed!");
        return -1;
    }
    KLOG("cmd:%d,size:%d", header()->cmd, header()->size);
    if (header()->size > static_cast<uint32_t>(kMaxBlockSize)) {
        KERR("m_buffer->size==%u", header()->size);
        return -1;
    }
    if (content_size() > 0 && ReceiveAll(content(), content_size()) != 0) {
        KERR("Receive content failed!");
        return -1;
    }
    return 0;
}

int SyncClient::DispatchBlock()
{
    uint32_t cmd = header()->cmd;
    // Files move only for a device that proved itself.
    if ((cmd == CMD_FILE_NAME || cmd == CMD_FILE_DATA || cmd == CMD_GET_CSV) && !authenticated()) {
        KERR("cmd=%u before authentication", cmd);
        return -1;
    }
    switch (cmd) {
        case CMD_AUTH:
            return ValidateClient();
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
            KERR("Unknown cmd=%u", cmd);
            return 0;
    }
}

int SyncClient::SendData(char* buf, int nLen)
{
    IPC_ASSERT(buf && nLen >= 0);
    if (m_nSock == -1)
        return -1;
    int sent = 0;
    ssize_t n = 0;
    while (sent < nLen) {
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
    return sent == nLen ? 1 : 0;
}

int SyncClient::SendConfirm(uint32_t cmd)
{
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
