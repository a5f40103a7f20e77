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

}  // namespace

int conf_load()
{
    g_port = kDefaultSyncPort;
    CRwIni ini;
    if (ini.Load(QELVOR_SYNCTABLE_INI) != 0)
        return -1;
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
