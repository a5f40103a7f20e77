#include "kavrinex/log.h"

#include "common/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

std::atomic<int> g_debug{0};

namespace {

const int kLogLine = 1024;

// Serialises the size check, the rename and the append of the error log:
// two sessions renaming at once would put a one-line log over the kept one.
std::mutex g_errLogMutex;

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

size_t line_end_length(const char* text, size_t len)
{
    size_t n = 0;
    while (n < len && is_line_end(text[len - 1 - n]))
        n++;
    return n;
}

void print_line(const char* file, int line, const std::string& message)
{
    if (g_debug != 0) {
        printf("%s %d %s\r\n", file, line, message.c_str());
        fflush(stdout);
    }
}

std::string format_message(const char* fmt, va_list args)
{
    char message[kLogLine];
    vsnprintf(message, sizeof message, fmt, args);
    return escape_log_message(fmt, message);
}

// Writes all of text to fd; false on failure.
bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Moves a log past its limit aside, so that the next line starts a new one.
void rotate_err_log()
{
    struct stat st;
    if (stat(QELVOR_KAVRINEX_ERR_LOG, &st) != 0 || st.st_size <= kErrLogLimit)
        return;
    const std::string previous = std::string(QELVOR_KAVRINEX_ERR_LOG) + kErrLogPreviousSuffix;
    // A log that cannot be moved aside is appended to: nothing in it is lost.
    if (rename(QELVOR_KAVRINEX_ERR_LOG, previous.c_str()) != 0 && g_debug != 0)
        printf("error log rename failed: %s\r\n", strerror(errno));
}

}  // namespace

std::string escape_log_message(const char* fmt, const char* message)
{
    const size_t len = strlen(message);
    size_t kept = line_end_length(fmt, strlen(fmt));
    kept = std::min(kept, line_end_length(message, len));
    std::string escaped;
    escaped.reserve(len + 16);
    for (size_t i = 0; i < len - kept; i++) {
        unsigned char c = static_cast<unsigned char>(message[i]);
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            escaped += hex;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    escaped.append(message + len - kept, kept);
    return escaped;
}

int write_log(const char* file, int line, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string message = format_message(fmt, args);
    va_end(args);
    print_line(file, line, message);
    return 0;
}

int write_err(const char* file, int line, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string message = format_message(fmt, args);
    va_end(args);
    print_line(file, line, message);

    // Calendar year: the ISO week-based year is wrong around New Year.
    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%e %H:%M:%S ", &local);
    const std::string entry = stamp + message + "\r\n";

    std::lock_guard<std::mutex> lock(g_errLogMutex);
    rotate_err_log();
    int fd = open(QELVOR_KAVRINEX_ERR_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kErrLogMode);
    if (fd < 0)
        return -1;
    bool written = write_all(fd, entry);
    if (close(fd) != 0)
        written = false;
    return written ? 0 : -1;
}
