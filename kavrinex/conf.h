// The sync server's configuration file: the listening port and the limits of
// device sessions, read once at start-up before any session exists.
#ifndef QELVOR_KAVRINEX_CONF_H
#define QELVOR_KAVRINEX_CONF_H

// Reads the port from the configuration file. 0 when read and within
// 1..65535; -1 otherwise, and the port is then the default 8199. The session
// limits are read with it (defaults when the file or a key is missing).
int conf_load();

// The configured port.
int getport();

// Limits of device sessions, [config] keys of the configuration file:
//   max_sessions  sessions at once; connections beyond are accepted and
//                 closed (default: half the descriptor limit less a reserve,
//                 at most kDefaultMaxSessions)
//   auth_timeout  seconds from the connection to a successful command 0 (30)
//   recv_timeout  seconds for one whole block to arrive, from the moment the
//                 session waits for it (300)
struct SessionLimits {
    int max_sessions;
    int auth_timeout;
    int recv_timeout;
};

constexpr int kDefaultMaxSessions = 16384;
constexpr int kDefaultAuthTimeout = 30;
constexpr int kDefaultRecvTimeout = 300;

const SessionLimits& getlimits();

#endif
