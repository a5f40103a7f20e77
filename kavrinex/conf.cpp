#include "kavrinex/conf.h"

#include "common/paths.h"
#include "kavrinex/ipc.h"
#include "kavrinex/log.h"
#include "mervo/RwIni.h"

#include <sys/resource.h>

#include <atomic>

namespace {

std::atomic<int> g_port{kDefaultSyncPort};

// Descriptors a session may need at once (its connection, the file it
// appends to or sends) and those the process keeps for itself (listener,
// spare descriptor, logs, state file, configuration files).
const long kDescriptorsPerSession = 2;
const long kReservedDescriptors = 16;

// Set by conf_load before any session thread starts; read-only afterwards.
SessionLimits g_limits = {kDefaultMaxSessions, kDefaultAuthTimeout, kDefaultRecvTimeout};

int default_max_sessions()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kDefaultMaxSessions;
    long fit = (static_cast<long>(limit.rlim_cur) - kReservedDescriptors) / kDescriptorsPerSession;
    if (fit < 1)
        return 1;
    return fit < kDefaultMaxSessions ? static_cast<int>(fit) : kDefaultMaxSessions;
}

// A positive value of key, or def when it is missing; anything else is
// logged and gives def.
int positive(CRwIni& ini, const char* key, int def)
{
    long value = ini.GetLong("config", key, def);
    if (value < 1 || value > 1000000) {
        KERR("%s = %ld out of range, %d used", key, value, def);
        return def;
    }
    return static_cast<int>(value);
}

void load_limits(CRwIni* ini)
{
    g_limits = {default_max_sessions(), kDefaultAuthTimeout, kDefaultRecvTimeout};
    if (ini == nullptr)
        return;
    g_limits.max_sessions = positive(*ini, "max_sessions", g_limits.max_sessions);
    g_limits.auth_timeout = positive(*ini, "auth_timeout", kDefaultAuthTimeout);
    g_limits.recv_timeout = positive(*ini, "recv_timeout", kDefaultRecvTimeout);
}

}  // namespace

int conf_load()
{
    g_port = kDefaultSyncPort;
    CRwIni ini;
    if (ini.Load(QELVOR_SYNCTABLE_INI) != 0) {
        load_limits(nullptr);
        return -1;
    }
    load_limits(&ini);
    long port = ini.GetLong("config", "port", kDefaultSyncPort);
    if (port < 1 || port > 65535)
        return -1;
    g_port = static_cast<int>(port);
    return 0;
}

int getport()
{
    return g_port;
}

const SessionLimits& getlimits()
{
    return g_limits;
}
