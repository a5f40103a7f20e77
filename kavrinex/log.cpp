#include "kavrinex/log.h"

#include "common/paths.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

std::atomic<int> g_debug{0};

namespace {

const int kLogLine = 1024;

void print_line(const char* file, int line, const char* message)
{
    if (g_debug != 0) {
        printf("%s %d %s\r\n", file, line, message);
        fflush(stdout);
    }
}

}  // namespace

int write_log(const char* file, int line, const char* fmt, ...)
{
    char message[kLogLine];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    print_line(file, line, message);
    return 0;
}

int write_err(const char* file, int line, const char* fmt, ...)
{
    char message[kLogLine];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    print_line(file, line, message);

    struct stat st;
    const bool too_big = stat(QELVOR_KAVRINEX_ERR_LOG, &st) == 0 && st.st_size > kErrLogLimit;
    FILE* log = fopen(QELVOR_KAVRINEX_ERR_LOG, too_big ? "w+" : "a+");
    if (log == nullptr)
        return -1;
    // Calendar year: the ISO week-based year is wrong around New Year.
    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%e %H:%M:%S ", &local);
    fprintf(log, "%s%s\r\n", stamp, message);
    fclose(log);
    return 0;
}
