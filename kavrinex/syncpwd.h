// The server's sync password: read from the password file, and the check by
// which running sessions notice that the file has changed.
//
// The password in force is the last one read from the file. The published
// default applies only while the file does not exist: a file that exists but
// cannot be read (no descriptor left, no permission, no usable sync_pwd key)
// keeps the password read before, or, when none was ever read, leaves the
// server without a password, and every device is refused. A shortage of
// descriptors must never open the door.
#ifndef QELVOR_KAVRINEX_SYNCPWD_H
#define QELVOR_KAVRINEX_SYNCPWD_H

#include <mutex>
#include <string>

// Size of a password buffer; at most 63 characters are used.
constexpr int kSyncPwdSize = 64;

// The hexadecimal MD5 digest of the empty string, in force while no password
// file exists.
constexpr char kDefaultSyncPwd[] = "d41d8cd98f00b204e9800998ecf8427e";

// Results of reading the password.
enum SyncPwdResult {
    SYNCPWD_READ = 0,      // read from the file
    SYNCPWD_DEFAULT = -1,  // no file: the default
    SYNCPWD_KEPT = -2,     // the file could not be read: the last password read
    SYNCPWD_NONE = -3,     // the file could not be read, and none was read before
};

// One password file and the last password read from it. Safe to share
// between threads.
class CSyncPwdFile {
public:
    explicit CSyncPwdFile(std::string path) : m_path(std::move(path)) {}

    // Fills szSyncPwd (kSyncPwdSize bytes) with the password in force, which
    // is empty for SYNCPWD_NONE. Logs every failure.
    int Read(char* szSyncPwd);

private:
    // The value of config/sync_pwd, or empty when the file cannot be read or
    // holds no non-empty value; *missing tells whether the file is absent.
    std::string ReadFile(bool* missing) const;

    const std::string m_path;
    std::mutex m_mutex;
    std::string m_lastRead;  // guarded by m_mutex; empty until a read succeeds
};

// CSyncPwdFile::Read on the server's password file.
int GetSyncPwd(char* szSyncPwd);

// 0 when the file's modification time differs from the one last seen by any
// session (szSyncPwd is then reloaded), -1 otherwise.
int CheckSyncPwdCfgUpdate(char* szSyncPwd);

// True when the password a peer sent is the server's password in force. With
// no password in force (empty), nothing matches.
bool sync_pwd_matches(const std::string& client_pwd, const char* server_pwd);

#endif
