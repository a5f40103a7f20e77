/*
 * Fills a printf-style template one conversion at a time: each conversion is parsed, checked and
 * rebuilt as a fresh format with only "%s" or "%lld" and one argument, then handed alone to
 * snprintf, so printf never sees more than one value. Positional "N$" conversions take args[N-1]
 * and leave the running counter for unpositioned ones untouched; with "%3$d %3$02d %s" the "%s"
 * still takes args[0].
 */
#include "ostrel/sqltemplate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Widths and precisions above this are refused: no template needs them.
const long kMaxWidth = 1024;

// Reads a run of decimal digits at tpl[i]; -1 when there is none, -2 when too large.
long readNumber(const std::string& tpl, size_t& i)
{
    size_t start = i;
    long value = 0;
    // Stops at the first value above kMaxWidth, so "1025" gives -2 and no digit string can
    // overflow the long.
    while (i < tpl.size() && tpl[i] >= '0' && tpl[i] <= '9') {
        value = value * 10 + (tpl[i] - '0');
        if (value > kMaxWidth)
            return -2;
        ++i;
    }
    return i == start ? -1 : value;
}

bool isInteger(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // strtoll alone would accept leading spaces and a "+"; the character filter refuses those,
    // errno catches values beyond long long, and *end catches text like "1-2".
    value = strtoll(text.c_str(), &end, 10);
    bool digitsOnly = text.find_first_not_of("-0123456789") == std::string::npos;
    return digitsOnly && errno == 0 && end && *end == '\0';
}

}  // namespace

bool FillTemplate(const std::string& tpl, const std::vector<std::string>& args, std::string& out,
                  std::string& error)
{
    out.clear();
    size_t next = 0;  // the argument of the next conversion without a position
    for (size_t i = 0; i < tpl.size(); ++i) {
        if (tpl[i] != '%') {
            out += tpl[i];
            continue;
        }
        // at keeps the offset of the '%' for the error texts; i now points past it.
        size_t at = i++;
        if (i < tpl.size() && tpl[i] == '%') {
            out += '%';
            continue;
        }
        // "N$" names the argument; digits without "$" start the width.
        size_t mark = i;
        long position = readNumber(tpl, i);
        // "%0$s" fails here, so i goes back, "0" is read as a flag and the "$" is refused below as
        // an unknown conversion.
        if (position > 0 && i < tpl.size() && tpl[i] == '$') {
            ++i;
        } else {
            position = 0;
            i = mark;
        }
        std::string conversion = "%";
        while (i < tpl.size() && (tpl[i] == '-' || tpl[i] == '0'))
            conversion += tpl[i++];
        long width = readNumber(tpl, i);
        long precision = -1;
        if (i < tpl.size() && tpl[i] == '.') {
            ++i;
            precision = readNumber(tpl, i);
            // A bare "." means precision 0, as in printf.
            if (precision == -1)
                precision = 0;
        }
        // A '%' at the end of the template reaches here with i at the end and is refused.
        if (width == -2 || precision == -2 || i >= tpl.size() || (tpl[i] != 's' && tpl[i] != 'd')) {
            error = "unsupported conversion at offset " + std::to_string(at);
            return false;
        }
        size_t index = position > 0 ? size_t(position - 1) : next++;
        if (index >= args.size()) {
            error = "no argument for the conversion at offset " + std::to_string(at);
            return false;
        }
        if (width >= 0)
            conversion += std::to_string(width);
        if (precision >= 0)
            conversion += "." + std::to_string(precision);
        // Width is at most 1024 and "%lld" needs at most 20 characters, so argument length plus
        // this margin always holds the result; the size check below then only catches a failing
        // snprintf.
        std::string piece(size_t(kMaxWidth) + args[index].size() + 32, '\0');
        int n;
        if (tpl[i] == 's') {
            conversion += "s";
            n = snprintf(&piece[0], piece.size(), conversion.c_str(), args[index].c_str());
        } else {
            long long value;
            if (!isInteger(args[index], value)) {
                error = "argument " + std::to_string(index + 1) + " of %d is not an integer";
                return false;
            }
            conversion += "lld";
            n = snprintf(&piece[0], piece.size(), conversion.c_str(), value);
        }
        if (n < 0 || size_t(n) >= piece.size()) {
            error = "conversion at offset " + std::to_string(at) + " failed";
            return false;
        }
        // Only the n written bytes are kept; the rest of the zero-filled buffer is dropped.
        out.append(piece, 0, size_t(n));
    }
    return true;
}
