// The process frame of the daemons: start-up options, daemon mode, the stop
// signals, the single-instance lock, the run flag and static text checks.
#ifndef QELVOR_COMMON_FRAME_H
#define QELVOR_COMMON_FRAME_H

#include <atomic>
#include <string>

#include "common/daemonize.h"

// The run flag: 1 while the process runs; cleared by SIGINT/SIGTERM and by
// workers that give up. Every worker loop runs while it is non-zero.
extern std::atomic<int> g_nMainRun;
// The debug level from "debug=N"; non-zero sends every log line to standard output.
extern int g_debug;

// -1 without "-v"; with it prints the name, version, author and history and returns 0.
int qelvor_check_version(int argc, char** argv, const char* name, const char* history);
// g_debug from "debug=N" when given (atoi); returns g_debug.
int qelvor_check_debug(int argc, char** argv);
// The stop-signal handler: traces the signal to standard output and clears
// g_nMainRun for SIGINT and SIGTERM. Async-signal-safe.
void signal_handler(int sig);

// The single-instance lock: a lockf lock on a fixed file, held until destruction.
class CCheckUnique {
public:
    explicit CCheckUnique(const char* path);
    // Unlocks, closes and deletes the lock file when this process holds it.
    ~CCheckUnique();
    // True when this process now holds the lock.
    bool check_unique();

    CCheckUnique(const CCheckUnique&) = delete;
    CCheckUnique& operator=(const CCheckUnique&) = delete;

private:
    int m_nFd;
    const char* m_path;
};

// Static text checks of file-name fields.
class ULIT {
public:
    // Each of the first (at most 8) characters is a hexadecimal digit; "" counts.
    static bool isXdigit(const char* s);
    // 1 when s is exactly len decimal digits; 0 otherwise (and for null).
    static int isDigit(const char* s, int len);
    // YYYYMMDD: eight digits, no calendar check.
    static int isValidDate(const char* s);
    // HHMMSS: six digits.
    static int isValidTime(const char* s);
    // A name that may stand unquoted in SQL or on a command line: non-empty, and
    // only ASCII letters, digits and "_".
    static bool isIdentifier(const std::string& s);
    // A path that may stand inside quotes in SQL and as one word on a shell
    // command line: non-empty, and only ASCII letters, digits, "_", "-", "."
    // and "/".
    static bool isPlainPath(const std::string& s);
    // The same for a file name, as devices name their files: no "/".
    static bool isPlainFileName(const std::string& s);
};

#endif
