#include "kavrinex/syncpwd.h"

#include "common/paths.h"
#include "kavrinex/ipc.h"
#include "kavrinex/log.h"
#include "mervo/RwIni.h"

#include <stdio.h>
#include <sys/stat.h>

#include <atomic>

namespace {

// The hexadecimal MD5 digest of the empty string.
const char kDefaultSyncPwd[] = "d41d8cd98f00b204e9800998ecf8427e";

// Modification time of the password file as last seen by any session.
std::atomic<long> g_pwd_mtime{0};

}  // namespace

int GetSyncPwd(char* szSyncPwd)
{
    IPC_ASSERT(szSyncPwd != __null);
    CRwIni ini;
    if (ini.Load(QELVOR_SYNCPWD_INI) != 0) {
        snprintf(szSyncPwd, kSyncPwdSize, "%s", kDefaultSyncPwd);
        KERR("<qmr>ini load failed\n");
        return -1;
    }
    ini.GetString("config", "sync_pwd", szSyncPwd, kSyncPwdSize, kDefaultSyncPwd);
    KLOG("<qmr>ini load,szSyncPwd(%s)\n", szSyncPwd);
    return 0;
}

int CheckSyncPwdCfgUpdate(char* szSyncPwd)
{
    IPC_ASSERT(szSyncPwd != __null);
    struct stat st;
    if (stat(QELVOR_SYNCPWD_INI, &st) != 0) {
        KERR("%s stat faild\n", QELVOR_SYNCPWD_INI);
        return -1;
    }
    long seen = g_pwd_mtime;
    if (st.st_mtime == seen || !g_pwd_mtime.compare_exchange_strong(seen, st.st_mtime))
        return -1;
    GetSyncPwd(szSyncPwd);
    KLOG("sycnpwd have update,%s \n", szSyncPwd);
    return 0;
}
