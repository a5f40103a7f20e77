// The sync server's two log functions: debug lines on standard output (only
// while g_debug is set) and error lines, also appended to the error log file.
// Every caller passes its source file name and line; KLOG and KERR do that.
#ifndef QELVOR_KAVRINEX_LOG_H
#define QELVOR_KAVRINEX_LOG_H

#include <atomic>

// Debug level from the "debug=" option; non-zero prints log lines.
extern std::atomic<int> g_debug;

// Formats into 1,024 bytes (longer messages are cut) and prints
// "<file> <line> <message>\r\n" on standard output while g_debug is set.
int write_log(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// write_log, then appends "<time> <message>\r\n" to the error log, which is
// started afresh once it has grown beyond kErrLogLimit bytes.
int write_err(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

constexpr long kErrLogLimit = 0x7FFFFF;

#define KLOG(...) write_log(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define KERR(...) write_err(__FILE_NAME__, __LINE__, __VA_ARGS__)

#endif
