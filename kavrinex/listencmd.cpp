#include "kavrinex/listencmd.h"

#include "kavrinex/conf.h"
#include "kavrinex/ipc.h"
#include "kavrinex/log.h"
#include "kavrinex/syncclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace {

const int kBacklog = 128;
// A session ends after this many seconds without data.
const int kReceiveTimeout = 300;
// Pause after an accept failure for want of descriptors or memory, so that
// sessions ending meanwhile can free some.
const long kExhaustedPauseNs = 100 * 1000 * 1000;

// Accept failures that concern one connection or a passing shortage, not the
// listening socket: the loop goes on after them.
bool is_transient(int err)
{
    switch (err) {
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EINTR:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return true;
        default:
            return false;
    }
}

bool is_exhaustion(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void pause_briefly()
{
    struct timespec pause = {0, kExhaustedPauseNs};
    nanosleep(&pause, nullptr);
}

}  // namespace

CListenCmd::CListenCmd() : m_bRunning(false), m_nPort(0), m_nListenSock(-1) {}

CListenCmd::~CListenCmd()
{
    CleanUp();
}

int CListenCmd::Init()
{
    IPC_ASSERT(-1 == m_nListenSock);
    m_nListenSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nListenSock < 0) {
        KERR("CListenCmd::Init socket():%d(%s)", errno, strerror(errno));
        m_nListenSock = -1;
        return -1;
    }
    int on = 1;
    setsockopt(m_nListenSock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    m_nPort = getport();

    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(m_nPort));
    if (bind(m_nListenSock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        KERR("CListenCmd::Init bind():%d(%s)", errno, strerror(errno));
        CloseSocket(m_nListenSock);
        return -1;
    }
    if (listen(m_nListenSock, kBacklog) != 0) {
        KERR("CListenCmd::Init listen():%d(%s)", errno, strerror(errno));
        CloseSocket(m_nListenSock);
        return -1;
    }
    return 0;
}

void CListenCmd::Run()
{
    if (Init() != 0) {
        KERR("CListenCmd::Run() Init failed.");
        return;
    }
    m_bRunning = true;
    while (m_bRunning) {
        struct sockaddr_in peer;
        socklen_t peer_len = sizeof peer;
        int sock = accept4(m_nListenSock, reinterpret_cast<struct sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (sock < 0) {
            int err = errno;
            KERR("CListenCmd::OnAccept accept():%d(%s)", err, strerror(err));
            if (!m_bRunning || !is_transient(err))
                break;
            if (is_exhaustion(err))
                pause_briefly();
            continue;
        }
        if (!HandOver(sock, ntohl(peer.sin_addr.s_addr)))
            pause_briefly();
    }
    CleanUp();
}

bool CListenCmd::HandOver(int sock, unsigned int client_ip)
{
    struct timeval timeout = {kReceiveTimeout, 0};
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        KERR("set time out failed  errno %d", errno);
        CloseSocket(sock);
        return false;
    }
    SyncClient* client = new (std::nothrow) SyncClient(client_ip);
    if (client == nullptr) {
        KERR("CListenCmd::OnAccept pClientCmd is NULL.");
        CloseSocket(sock);
        return false;
    }
    KLOG("CListenCmd::Run new client comming...");
    client->Run(sock);
    return true;
}

void CListenCmd::Stop()
{
    m_bRunning = false;
}

void CListenCmd::CloseSocket(int& fd)
{
    if (fd != -1) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        fd = -1;
    }
}

void CListenCmd::CleanUp()
{
    CloseSocket(m_nListenSock);
}
