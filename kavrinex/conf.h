// The sync server's configuration file: the listening port and the limits of
// device sessions, read once at start-up before any session exists, and the
// list of configuration files that devices may fetch, read at each fetch.
#ifndef QELVOR_KAVRINEX_CONF_H
#define QELVOR_KAVRINEX_CONF_H

#include <string>

// Reads the port from the configuration file. 0 when read and within
// 1..65535; -1 otherwise, and the port is then the default 8199. The session
// limits are read with it (defaults when the file or a key is missing).
int conf_load();

// The configured port.
int getport();

// Whether a device may fetch the configuration file `name` with cmd 10: a
// name listed with the value 1 in the [csv] section of the configuration
// file ("wlan_hotspot.csv = 1"), or, when the file or that section does not
// exist, any name ending in ".csv". The server's own files (password, port,
// device state, policies, templates) and their copies are never served, and
// nothing is served while the configuration file exists but cannot be read.
// The file is read at each call, so a changed list applies at once.
bool is_served_file(const std::string& name);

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
