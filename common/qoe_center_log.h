// CLOGER: the daily log of the daemons.
//
// One text file per calendar day ("<dir>YYYYMMDD.log") in the program's log
// directory, set aside as ".bak" when it grows past 25 MiB, the directory
// pruned to its newest 60 entries at start-up. Lines go to standard output
// instead before Init(), when no file could be opened, when g_debug is set, and
// for negative levels. One mutex makes every call behave as if it ran alone.
#ifndef QELVOR_COMMON_QOE_CENTER_LOG_H
#define QELVOR_COMMON_QOE_CENTER_LOG_H

#include <cstdio>
#include <mutex>

class CLOGER {
public:
    // Calls between two checks of the day and of the file size.
    static constexpr int CHECK_INTERVAL = 1000;
    // A day's file larger than this is renamed to its ".bak" name.
    static constexpr long MAX_FILE_SIZE = 0x1900000;
    // Entries kept in the log directory by rmexpirelog().
    static constexpr int KEEP_ENTRIES = 60;

    // Constant-initialised, so the log may be used by other objects' static
    // constructors (g_DBinfo) before main.
    constexpr CLOGER() : file(nullptr), date{}, count(0), m_dir{}, m_mutex() {}
    ~CLOGER();

    // Creates dir (with parents), opens today's file and prunes the directory.
    // dir ends with '/'; each program passes its own log directory.
    void Init(const char* dir);

    // Writes one line: "[source:line][HH:MM:SS][LevelName]:message" to the file,
    // or "[source:line]<level>:message" to standard output. Always 0.
    int operator()(const char* source, int line, int level, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));

    // Steps of Init(), also called by the day and size check.
    void updatedate(char* out);
    void reopenfile();
    void rmexpirelog();

    CLOGER(const CLOGER&) = delete;
    CLOGER& operator=(const CLOGER&) = delete;

private:
    void checkDayAndSize();
    void dayPath(char* out, size_t size);

    FILE* file;
    char date[32];
    int count;
    char m_dir[256];
    std::mutex m_mutex;
};

// The one log object of the process.
extern CLOGER g_loger;

// The name of a level as it appears in a file line.
const char* loger_level_name(int level);

#endif
