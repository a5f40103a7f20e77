// The server's sync password: read from the password file, and the check by
// which running sessions notice that the file has changed.
#ifndef QELVOR_KAVRINEX_SYNCPWD_H
#define QELVOR_KAVRINEX_SYNCPWD_H

// Size of a password buffer; at most 63 characters are used.
constexpr int kSyncPwdSize = 64;

// Fills szSyncPwd (kSyncPwdSize bytes) from the password file: 0 when the file
// was read, -1 when the default (MD5 text of the empty string) was used.
int GetSyncPwd(char* szSyncPwd);

// 0 when the file's modification time differs from the one last seen by any
// session (szSyncPwd is then reloaded), -1 otherwise.
int CheckSyncPwdCfgUpdate(char* szSyncPwd);

#endif
