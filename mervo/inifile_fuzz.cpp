// Feeds arbitrary bytes to the profile functions as a file. Whatever the
// file holds: a value written reads back, before and after the rewrite; the
// rewrite ends every line in CR LF and leaves no blank line; and writing the
// rewritten file again gives the same bytes.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
    unlink(f);
    return 0;
}
