// Small file helpers shared by the service frame's tests.
#ifndef QELVOR_COMMON_TEST_FILES_H
#define QELVOR_COMMON_TEST_FILES_H

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace test_files {

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Today's local date as YYYYMMDD, the name of a daily log file.
inline std::string today()
{
    char out[32] = {0};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(out, sizeof out, "%Y%m%d", &local);
    return out;
}

}  // namespace test_files

#endif
