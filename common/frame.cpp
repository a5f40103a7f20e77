#include "common/frame.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<int> g_nMainRun(1);
int g_debug = 0;

namespace {

const int MAJOR_VERSION = 1;
const int MINOR_VERSION = 0;

// Appends text at out + len; returns the new length. (Async-signal-safe.)
int appendText(char* out, int len, const char* text)
{
    while (*text)
        out[len++] = *text++;
    return len;
}

// Appends the decimal text of value at out + len; returns the new length.
// (Async-signal-safe.)
int appendDecimal(char* out, int len, int value)
{
    char digits[12];
    int n = 0;
    unsigned int v = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        out[len++] = '-';
    while (n > 0)
        out[len++] = digits[--n];
    return len;
}

}  // namespace

int qelvor_check_version(int argc, char** argv, const char* name, const char* history)
{
    if (!had_param(argc, argv, "-v"))
        return -1;
    printf("%s, version %d.%d\n", name, MAJOR_VERSION, MINOR_VERSION);
    printf("author: the qelvor collection server team\n");
    printf("history:\n%s\n\n", history);
    return 0;
}

int qelvor_check_debug(int argc, char** argv)
{
    static const char key[] = "debug=";
    const char* arg = had_param(argc, argv, key);
    if (arg)
        g_debug = atoi(arg + sizeof key - 1);
    return g_debug;
}

// The trace line is built by hand and written with write(2): a signal may
// arrive while the interrupted thread holds the log's lock or stdio's, so the
// handler must not go through either.
void signal_handler(int sig)
{
    char line[64];
    int len = appendText(line, 0, "[main:");
    len = appendDecimal(line, len, __LINE__);
    len = appendText(line, len, "]<-1>:Recv signal:");
    len = appendDecimal(line, len, sig);
    len = appendText(line, len, " ... \n");
    int saved = errno;
    ssize_t written = write(STDOUT_FILENO, line, (size_t)len);
    (void)written;  // a trace line that cannot be written is dropped
    errno = saved;
    if (sig == SIGINT || sig == SIGTERM)
        g_nMainRun = 0;
}

CCheckUnique::CCheckUnique(const char* path) : m_nFd(-1), m_path(path) {}

CCheckUnique::~CCheckUnique()
{
    if (m_nFd < 0)
        return;
    if (lockf(m_nFd, F_ULOCK, 0) != 0)
        perror("unlock");
    close(m_nFd);
    unlink(m_path);
}

bool CCheckUnique::check_unique()
{
    m_nFd = open(m_path, O_WRONLY | O_CREAT, 0755);
    if (m_nFd < 0) {
        printf("open file %s failed errno %d", m_path, errno);
        return false;
    }
    if (lockf(m_nFd, F_TLOCK, 0) == 0)
        return true;
    close(m_nFd);
    m_nFd = -1;
    return false;
}

bool ULIT::isXdigit(const char* s)
{
    for (int i = 0; i < 8 && s[i] != '\0'; ++i) {
        if (!isxdigit((unsigned char)s[i]))
            return false;
    }
    return true;
}

int ULIT::isDigit(const char* s, int len)
{
    if (!s)
        return 0;
    for (int i = 0; i < len; ++i) {
        if (!isdigit((unsigned char)s[i]))
            return 0;
    }
    return s[len] == '\0' ? 1 : 0;
}

int ULIT::isValidDate(const char* s)
{
    return isDigit(s, 8);
}

int ULIT::isValidTime(const char* s)
{
    return isDigit(s, 6);
}

// Non-empty, and only ASCII letters, digits, "_" and the characters of extra.
static bool isPlainText(const std::string& s, const char* extra)
{
    if (s.empty())
        return false;
    for (unsigned char c : s) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     (c != '\0' && strchr(extra, c) != nullptr);
        if (!plain)
            return false;
    }
    return true;
}

bool ULIT::isIdentifier(const std::string& s)
{
    return isPlainText(s, "");
}

bool ULIT::isPlainPath(const std::string& s)
{
    return isPlainText(s, "-./");
}

bool ULIT::isPlainFileName(const std::string& s)
{
    return isPlainText(s, "-.");
}
