#include "kavrinex/listencmd.h"

#include "kavrinex/conf.h"
#include "kavrinex/ipc.h"
#include "kavrinex/log.h"
#include "kavrinex/syncclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace {

// Connections waiting to be accepted. When thousands of devices reconnect at
// once (after a network outage), a short queue overflows and the kernel
// drops their connection requests, which they send again only after 1, 3, 7
// seconds; the system's own maximum (net.core.somaxconn) bounds this.
const int kBacklog = 4096;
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

CListenCmd::CListenCmd()
    : m_bRunning(false),
      m_bListening(false),
      m_nPort(0),
      m_nListenSock(-1),
      m_nSpareFd(-1),
      m_refused(0),
      m_lastRefusedLog(0)
{
}

CListenCmd::~CListenCmd()
{
    CleanUp();
}

int CListenCmd::Init()
{
    return Bind() == 0 && Listen() == 0 ? 0 : -1;
}

int CListenCmd::Bind()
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
    // Fails while another server listens on the port, reuse or not.
    if (bind(m_nListenSock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        KERR("CListenCmd::Init bind():%d(%s)", errno, strerror(errno));
        CloseSocket(m_nListenSock);
        return -1;
    }
    return 0;
}

int CListenCmd::Listen()
{
    IPC_ASSERT(-1 != m_nListenSock);
    if (listen(m_nListenSock, kBacklog) != 0) {
        KERR("CListenCmd::Init listen():%d(%s)", errno, strerror(errno));
        CloseSocket(m_nListenSock);
        return -1;
    }
    m_bListening = true;
    // From here a stop request ends the loop, even one that comes before Run
    // (or came already, while the process was starting).
    m_bRunning = g_run != 0;
    return 0;
}

void CListenCmd::Run()
{
    if (!m_bListening && (m_nListenSock == -1 ? Init() : Listen()) != 0) {
        KERR("CListenCmd::Run() Init failed.");
        return;
    }
    TakeSpare();
    if (m_nSpareFd < 0)
        KERR("spare descriptor: %s", strerror(errno));
    while (m_bRunning) {
        // Taken again here, before the next connection, not right after it
        // was given up: a session thread may have taken that descriptor, and
        // the first one let go must come back to the spare, or a connection
        // would hold it and the spare stay lost while descriptors are short.
        if (m_nSpareFd < 0)
            TakeSpare();
        struct sockaddr_in peer;
        socklen_t peer_len = sizeof peer;
        int sock = accept4(m_nListenSock, reinterpret_cast<struct sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (sock < 0) {
            int err = errno;
            KERR("CListenCmd::OnAccept accept():%d(%s)", err, strerror(err));
            if (!m_bRunning || !is_transient(err))
                break;
            if (err == EMFILE || err == ENFILE)
                ShedWithSpare();
            if (is_exhaustion(err))
                pause_briefly();
            continue;
        }
        if (SyncClient::LiveSessions() >= getlimits().max_sessions) {
            Refuse(sock);
            continue;
        }
        if (!HandOver(sock, ntohl(peer.sin_addr.s_addr)))
            pause_briefly();
    }
    CleanUp();
}

void CListenCmd::ShedWithSpare()
{
    if (m_nSpareFd < 0)
        return;
    close(m_nSpareFd);
    m_nSpareFd = -1;
    int sock = accept4(m_nListenSock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock >= 0)
        close(sock);
}

void CListenCmd::TakeSpare()
{
    m_nSpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void CListenCmd::Refuse(int sock)
{
    close(sock);
    m_refused++;
    time_t now = time(nullptr);
    if (now != m_lastRefusedLog) {
        KERR("session limit %d reached, %lu connection(s) closed", getlimits().max_sessions, m_refused);
        m_refused = 0;
        m_lastRefusedLog = now;
    }
}

bool CListenCmd::HandOver(int sock, unsigned int client_ip)
{
    // Reads keep their own deadlines (SyncClient::ReceiveAll); a peer that
    // stops reading is dropped after the same time.
    struct timeval timeout = {getlimits().recv_timeout, 0};
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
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
    m_bListening = false;
    if (m_nSpareFd >= 0) {
        close(m_nSpareFd);
        m_nSpareFd = -1;
    }
}
