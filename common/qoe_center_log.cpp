#include "common/qoe_center_log.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/frame.h"

CLOGER g_loger;

namespace {

// Writes "[source:line]<level>:" plus the message and a newline to standard
// output, at once: console lines are for someone watching, and the signal
// handler's trace (written straight to the descriptor) must stay in order.
void consoleLine(const char* source, int line, int level, const char* fmt, va_list ap)
{
    fprintf(stdout, "[%s:%d]<%d>:", source, line, level);
    vfprintf(stdout, fmt, ap);
    fputc('\n', stdout);
    fflush(stdout);
}

void consoleLine(const char* source, int line, int level, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void consoleLine(const char* source, int line, int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    consoleLine(source, line, level, fmt, ap);
    va_end(ap);
}

// mkdir -p: creates path and its missing parents; failures show up when the
// day's file cannot be opened.
void makeDirectories(const char* path)
{
    std::string dir(path);
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return;
        }
    }
}

}  // namespace

const char* loger_level_name(int level)
{
    switch (level) {
        case 0:
            return "InfoLog";
        case 1:
            return "AlarmLog";
        case 2:
            return "ErrLog";
        case 3:
            return "DebugLog";
        case 4:
            return "RealtimeLog";
        default:
            return "UnKnown";
    }
}

CLOGER::~CLOGER()
{
    if (file)
        fclose(file);
}

void CLOGER::Init(const char* dir)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    snprintf(m_dir, sizeof m_dir, "%s", dir);
    makeDirectories(m_dir);
    updatedate(date);
    reopenfile();
    rmexpirelog();
}

void CLOGER::updatedate(char* out)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(out, 24, "%Y%m%d", &local);
}

void CLOGER::dayPath(char* out, size_t size)
{
    snprintf(out, size, "%s%s.log", m_dir, date);
}

void CLOGER::reopenfile()
{
    if (file) {
        fclose(file);
        file = nullptr;
    }
    char path[256];
    dayPath(path, sizeof path);
    file = fopen(path, "a+");
    if (!file)
        fprintf(stdout, "error open file errno %d", errno);
}

void CLOGER::rmexpirelog()
{
    DIR* dir = opendir(m_dir);
    if (!dir) {
        consoleLine("qoe_center_log", __LINE__, -1, "opendir %s failed errno %d", m_dir, errno);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    if (names.size() <= (size_t)KEEP_ENTRIES)
        return;
    // Names begin with the date, so name order is date order: the first ones go.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size() - KEEP_ENTRIES; ++i) {
        std::string path = std::string(m_dir) + names[i];
        if (unlink(path.c_str()) != 0)
            consoleLine("qoe_center_log", __LINE__, -1, "remove %s failed errno %d", path.c_str(), errno);
    }
}

void CLOGER::checkDayAndSize()
{
    // Before Init() there is no log directory: lines stay on standard output
    // instead of a day's file opening in the current directory.
    if (m_dir[0] == '\0')
        return;
    char today[32] = {0};
    updatedate(today);
    if (strncmp(today, date, sizeof date) != 0) {
        memcpy(date, today, sizeof date);
        reopenfile();
    }
    // The size of the file: the position at its end (buffered lines included).
    // Writes append, but a file reopened by Init() stands at 0 until its first write.
    if (!file || fseek(file, 0, SEEK_END) != 0 || ftell(file) <= MAX_FILE_SIZE)
        return;
    fclose(file);
    char path[256];
    dayPath(path, sizeof path);
    std::string bak = std::string(path) + ".bak";
    if (rename(path, bak.c_str()) != 0)
        consoleLine("qoe_center_log", __LINE__, -1, "rename %s failed errno %d", path, errno);
    file = fopen(path, "a+");
    if (!file)
        fprintf(stdout, "error open file errno %d", errno);
}

int CLOGER::operator()(const char* source, int line, int level, const char* fmt, ...)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (++count >= CHECK_INTERVAL) {
        count = 0;
        checkDayAndSize();
    }
    va_list ap;
    va_start(ap, fmt);
    if (!file || g_debug != 0 || level < 0) {
        consoleLine(source, line, level, fmt, ap);
    } else {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char clock[16];
        strftime(clock, sizeof clock, "%H:%M:%S", &local);
        char header[256];
        snprintf(header, sizeof header, "[%s:%d][%s][%s]:", source, line, clock, loger_level_name(level));
        fputs(header, file);
        vfprintf(file, fmt, ap);
        fputc('\n', file);
        // Each line reaches the file at once: a log read while the daemon
        // runs, or left by a killed one, misses nothing.
        fflush(file);
    }
    va_end(ap);
    return 0;
}
