// The TCP listener: accepts device connections and hands each to a session
// thread of its own. It never waits for sessions; they run on until their
// connection ends. Connections beyond the session limit, and those that come
// while the process is out of descriptors, are accepted and closed at once
// (a spare descriptor is kept for that), so they neither wait unanswered in
// the backlog nor stop the listener.
#ifndef QELVOR_KAVRINEX_LISTENCMD_H
#define QELVOR_KAVRINEX_LISTENCMD_H

#include <atomic>

class CListenCmd {
public:
    CListenCmd();
    ~CListenCmd();

    // Opens the listening socket on getport(): Bind, then Listen. 0, or -1
    // after logging.
    int Init();
    // The first half of Init: the port is taken (no other server listens on
    // it) but no connection is queued yet. 0, or -1 after logging.
    int Bind();
    // The second half: connections queue from here. 0, or -1 after logging.
    int Listen();
    // Accept loop (after Init or Listen when not listening yet); returns once
    // stopped or on a permanent listener error.
    void Run();
    // Asks the accept loop to end (safe from a signal handler).
    void Stop();
    static void CloseSocket(int& fd);
    void CleanUp();

private:
    // Hands one accepted connection to a new session. false when the
    // connection was dropped instead.
    bool HandOver(int sock, unsigned int client_ip);
    // Accepts one waiting connection on the spare descriptor and closes it;
    // for when accept fails for want of descriptors.
    void ShedWithSpare();
    // Opens the spare descriptor; it stays -1 while none is free.
    void TakeSpare();
    // Closes a connection over the session limit; logged once a second.
    void Refuse(int sock);

    std::atomic<bool> m_bRunning;
    bool m_bListening;
    int m_nPort;
    int m_nListenSock;
    int m_nSpareFd;           // /dev/null, given up to accept one connection when descriptors run out
    unsigned long m_refused;  // connections closed since the last log line
    long m_lastRefusedLog;    // time of that line
};

#endif
