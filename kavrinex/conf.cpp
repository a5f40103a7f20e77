#include "kavrinex/conf.h"

#include "common/paths.h"
#include "kavrinex/datapath.h"
#include "kavrinex/ipc.h"
#include "kavrinex/log.h"
#include "mervo/RwIni.h"
#include "mervo/RwIni_URL.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <sys/resource.h>

#include <atomic>

namespace {

std::atomic<int> g_port{kDefaultSyncPort};

// Section of the served-file list; its keys are file names.
const char kServedSection[] = "csv";
const char kServedSuffix[] = ".csv";

// Files of the configuration directory that belong to the system itself.
const char* const kOwnFiles[] = {
    QELVOR_SYNCTABLE_INI, QELVOR_SYNCPWD_INI,       QELVOR_DEVSTATE_INI,   QELVOR_TABLE_POLICY_INI,
    QELVOR_WENDRA_XML,    QELVOR_ORACLE_WENDRA_XML, QELVOR_SQLLDR_CTL_XML, QELVOR_SQLLDR_CTL_PREFIX,
};

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

bool ends_with(const std::string& text, const char* suffix)
{
    size_t len = strlen(suffix);
    return text.size() >= len && text.compare(text.size() - len, len, suffix) == 0;
}

// One of the system's files, or a copy of one ("devstate.ini.tmp").
bool is_own_file(const std::string& name)
{
    const size_t dir_len = strlen(QELVOR_ETC_DIR);
    for (const char* path : kOwnFiles) {
        if (starts_with(name, path + dir_len))
            return true;
    }
    return false;
}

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

bool is_served_file(const std::string& name)
{
    if (!is_plain_file_name(name) || is_own_file(name))
        return false;
    CRwIni_URL ini;
    if (ini.Load(QELVOR_SYNCTABLE_INI) != 0) {
        struct stat st;
        if (stat(QELVOR_SYNCTABLE_INI, &st) == 0 || errno != ENOENT) {
            KERR("%s cannot be read: no file is served", QELVOR_SYNCTABLE_INI);
            return false;
        }
        return ends_with(name, kServedSuffix);
    }
    // File names keep their case; the section's name, as every section of
    // the file, does not.
    for (const std::string& section : ini.GetSections()) {
        if (strcasecmp(section.c_str(), kServedSection) == 0)
            return ini.ExistKey(section.c_str(), name.c_str()) &&
                   ini.GetLong(section.c_str(), name.c_str(), 0) == 1;
    }
    return ends_with(name, kServedSuffix);
}

const SessionLimits& getlimits()
{
    return g_limits;
}
