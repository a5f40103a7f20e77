// Feeds arbitrary bytes to the profile functions as a file. Whatever the
// file holds: a value written reads back, before and after the rewrite; the
// rewrite ends every line in CR LF and leaves no blank line; and writing the
// rewritten file again gives the same bytes. A section, key and value taken
// from the input ("section|key|value" up to the first NUL) are written too:
// refused only for a line break or a key that starts with '[' or a blank,
// otherwise read back (without the value's leading blanks) after a rewrite.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "mervo/inifile.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check(bool condition)
{
    if (!condition)
        abort();
}

std::string get(const char* section, const char* key, const std::string& file)
{
    char dst[512];
    return ini_getstring(section, key, "<none>", dst, sizeof dst, file.c_str());
}

// Every line ends in CR LF and none is empty.
bool wellFormed(const std::string& bytes)
{
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos || end == start)
            return false;
        start = end + 2;
    }
    return true;
}

std::string field(const std::string& text, size_t* at)
{
    size_t end = text.find('|', *at);
    std::string value = text.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
    *at = end == std::string::npos ? text.size() : end + 1;
    return value;
}

void writeDerived(const uint8_t* data, size_t size, const std::string& file)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string text(bytes, size > 0 ? strnlen(bytes, size) : 0);
    size_t at = 0;
    const std::string section = field(text, &at), key = field(text, &at), value = text.substr(at, 256);
    int result = ini_writestring(section.c_str(), key.c_str(), value.c_str(), file.c_str());
    bool refusable = (section + key + value).find_first_of("\r\n") != std::string::npos ||
                     (!key.empty() && (key[0] == '[' || isspace(static_cast<unsigned char>(key[0]))));
    check(result == 0 || refusable);
    check(ini_release() == 0);
    if (result != 0)
        return;
    const std::string expected = value.substr(std::min(value.find_first_not_of(" \t"), value.size()));
    check(get(section.c_str(), key.c_str(), file) == expected);
    ini_release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Relative to the working directory: the build tree under ctest.
    const std::string file = "inifile_fuzz." + std::to_string(getpid()) + ".ini";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const char* f = file.c_str();

    get("a", "k", file);
    get("", "", file);
    ini_getlong("a", "n", 0, f);
    unsigned char bytes[64];
    ini_getbinary("a", "b", bytes, sizeof bytes, f);
    ini_rmkey("b", "k", f);
    ini_rmsection("c", f);
    check(ini_writestring("fuzz", "key", "value=1", f) == 0);
    check(get("fuzz", "key", file) == "value=1");
    check(ini_release() == 0);

    const std::string rewritten = readFile(file);
    check(wellFormed(rewritten));
    check(get("fuzz", "key", file) == "value=1");
    check(ini_writestring("fuzz", "key", "value=1", f) == 0);
    check(ini_release() == 0);
    check(readFile(file) == rewritten);

    // Removes the first section of that name only; others may follow.
    check(ini_rmsection("fuzz", f) == 0);
    check(ini_release() == 0);

    writeDerived(data, size, file);
    unlink(f);
    return 0;
}
