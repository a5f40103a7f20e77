#include "kavrinex/conf.h"

#include "common/paths.h"
#include "kavrinex/ipc.h"
#include "mervo/RwIni.h"

#include <atomic>

namespace {

std::atomic<int> g_port{kDefaultSyncPort};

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
