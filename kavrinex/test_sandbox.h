// Helpers of the sync server's tests: files of the sandbox root (every fixed
// path of the server lies below it in test builds).
#ifndef QELVOR_KAVRINEX_TEST_SANDBOX_H
#define QELVOR_KAVRINEX_TEST_SANDBOX_H

#include "common/paths.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace sandbox {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Polls until done() holds or seconds have passed; the last answer.
inline bool wait_for(const std::function<bool()>& done, double seconds = 10)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The sandbox's configuration and log directories exist, the error log is
// empty and no device state file is left from an earlier test.
inline void reset_sandbox()
{
    std::filesystem::create_directories(QELVOR_ETC_DIR);
    std::filesystem::create_directories(QELVOR_LOG_DATA_DIR);
    std::filesystem::create_directories(std::filesystem::path(QELVOR_KAVRINEX_ERR_LOG).parent_path());
    std::error_code ec;
    std::filesystem::remove_all(QELVOR_DEVSTATE_INI, ec);
    std::filesystem::remove(QELVOR_KAVRINEX_ERR_LOG, ec);
}

inline void write_sync_password(const std::string& password)
{
    write_file(QELVOR_SYNCPWD_INI, "[config]\r\nsync_pwd = " + password + "\r\n");
}

// The configuration file with port and, when given, more lines of its
// [config] section ("key = value\r\n" each).
inline void write_port(int port, const std::string& more_config = "")
{
    write_file(QELVOR_SYNCTABLE_INI, "[config]\r\nport = " + std::to_string(port) + "\r\n" + more_config);
}

inline std::string err_log()
{
    return read_file(QELVOR_KAVRINEX_ERR_LOG);
}

}  // namespace sandbox

#endif
