// The sync server's two log functions: debug lines on standard output (only
// while g_debug is set) and error lines, also appended to the error log file.
// Every caller passes its source file name and line; KLOG and KERR do that.
//
// Messages carry texts that peers sent, so both functions write every byte
// below 0x20, 0x7F and the backslash as an escape ("\x0A", "\\"): a peer
// cannot start a line of its own. Line ends that the format itself ends with
// are kept as they are.
#ifndef QELVOR_KAVRINEX_LOG_H
#define QELVOR_KAVRINEX_LOG_H

#include <sys/types.h>

#include <atomic>
#include <string>

// Debug level from the "debug=" option; non-zero prints log lines.
extern std::atomic<int> g_debug;

// Formats into 1,024 bytes (longer messages are cut) and prints
// "<file> <line> <message>\r\n" on standard output while g_debug is set.
int write_log(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// write_log, then appends "<time> <message>\r\n" to the error log (created
// with kErrLogMode). Once the log has grown beyond kErrLogLimit bytes it is
// renamed with kErrLogPreviousSuffix, replacing the one kept before, and a new log is
// started. 0, or -1 when the log cannot be written.
int write_err(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

constexpr long kErrLogLimit = 0x7FFFFF;
constexpr mode_t kErrLogMode = 0640;
constexpr char kErrLogPreviousSuffix[] = ".1";

// The message as it is logged: bytes below 0x20, 0x7F and the backslash
// escaped, except the trailing line-end bytes that fmt itself ends with.
std::string escape_log_message(const char* fmt, const char* message);

#define KLOG(...) write_log(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define KERR(...) write_err(__FILE_NAME__, __LINE__, __VA_ARGS__)

#endif
