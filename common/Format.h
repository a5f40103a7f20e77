// Format: printf into a string, as every SQL statement, path and XPath
// expression of the daemons is built.
#ifndef QELVOR_COMMON_FORMAT_H
#define QELVOR_COMMON_FORMAT_H

#include <string>

// The formatting buffer: output is cut to FORMAT_BUFFER_SIZE - 2 characters.
const int FORMAT_BUFFER_SIZE = 10240;

// Formats like printf into a zeroed 10,240-byte buffer with an output limit of
// 10,239 bytes including the terminating NUL, so at most 10,238 characters.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
