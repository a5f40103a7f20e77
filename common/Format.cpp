/*
 * Formats printf-style arguments into a zeroed stack buffer and returns the text, cut at 10,238
 * characters.
 */
#include "common/Format.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* fmt, ...)
{
    char buf[FORMAT_BUFFER_SIZE] = {0};
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, FORMAT_BUFFER_SIZE - 1, fmt, ap);
    va_end(ap);
    return std::string(buf);
}
