// The TCP listener: accepts device connections and hands each to a session
// thread of its own. It never waits for sessions; they run on until their
// connection ends.
#ifndef QELVOR_KAVRINEX_LISTENCMD_H
#define QELVOR_KAVRINEX_LISTENCMD_H

#include <atomic>

class CListenCmd {
public:
    CListenCmd();
    ~CListenCmd();

    // Opens the listening socket on getport(). 0, or -1 after logging.
    int Init();
    // Accept loop; returns once stopped or on a permanent listener error.
    void Run();
    // Asks the accept loop to end (safe from a signal handler).
    void Stop();
    static void CloseSocket(int& fd);
    void CleanUp();

private:
    // Hands one accepted connection to a new session. false when the
    // connection was dropped instead.
    bool HandOver(int sock, unsigned int client_ip);

    std::atomic<bool> m_bRunning;
    int m_nPort;
    int m_nListenSock;
};

#endif
