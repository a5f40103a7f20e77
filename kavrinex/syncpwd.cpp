/*
 * Reads the sync password from the password file and keeps the last good value in one shared
 * CSyncPwdFile, so a failed read falls back to that value rather than to the default. GetSyncPwd
 * reads through that shared object. CheckSyncPwdCfgUpdate compares the file's modification time
 * with a single process-wide value and reloads only when the time has moved.
 */
#include "kavrinex/syncpwd.h"

#include "common/paths.h"
#include "kavrinex/ipc.h"
#include "kavrinex/log.h"
#include "mervo/RwIni.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>

namespace {

// Modification time of the password file as last seen by any session.
std::atomic<long> g_pwd_mtime{0};

CSyncPwdFile g_syncPwdFile(QELVOR_SYNCPWD_INI);

}  // namespace

std::string CSyncPwdFile::ReadFile(bool* missing) const
{
    *missing = false;
    CRwIni ini;
    if (ini.Load(m_path.c_str()) != 0) {
        struct stat st;
        *missing = stat(m_path.c_str(), &st) != 0 && errno == ENOENT;
        KERR("<qmr>ini load failed\n");
        return std::string();
    }
    char value[kSyncPwdSize] = "";
    ini.GetString("config", "sync_pwd", value, sizeof value, "");
    if (value[0] == '\0')
        KERR("%s has no sync_pwd", m_path.c_str());
    return value;
}

int CSyncPwdFile::Read(char* szSyncPwd)
{
    IPC_ASSERT(szSyncPwd != __null);
    bool missing = false;
    const std::string value = ReadFile(&missing);
    // The file is read before the lock is taken, so only the update of m_lastRead and the copy
    // into szSyncPwd are serialized.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!value.empty()) {
        m_lastRead = value;
        snprintf(szSyncPwd, kSyncPwdSize, "%s", value.c_str());
        KLOG("<qmr>ini load,szSyncPwd read\n");
        return SYNCPWD_READ;
    }
    if (missing) {
        snprintf(szSyncPwd, kSyncPwdSize, "%s", kDefaultSyncPwd);
        return SYNCPWD_DEFAULT;
    }
    snprintf(szSyncPwd, kSyncPwdSize, "%s", m_lastRead.c_str());
    if (m_lastRead.empty()) {
        KERR("sync password unreadable and none read before: every device is refused");
        return SYNCPWD_NONE;
    }
    KERR("sync password unreadable: the last one read stays in force");
    return SYNCPWD_KEPT;
}

int GetSyncPwd(char* szSyncPwd)
{
    return g_syncPwdFile.Read(szSyncPwd);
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
    // compare_exchange_strong lets just one of several callers that see the same new time record
    // it and reload. The others return -1, as for an unchanged file.
    if (st.st_mtime == seen || !g_pwd_mtime.compare_exchange_strong(seen, st.st_mtime))
        return -1;
    GetSyncPwd(szSyncPwd);
    KLOG("sycnpwd have update\n");
    return 0;
}

bool sync_pwd_matches(const std::string& client_pwd, const char* server_pwd)
{
    return server_pwd[0] != '\0' && client_pwd == server_pwd;
}
