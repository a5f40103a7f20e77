// kavrinex-device against the real sync server: the names under which the
// files it uploads arrive in the data tree.
#include "kavrinex/server_harness.h"
#include "kavrinex/test_sandbox.h"
#include "tools/device_client.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Written as the server's sync password in SetUp and passed by run_device, so the device
// authenticates.
const char kPassword[] = "device-naming";
// Must match the "--dev-id 0012AB34" in run_device, because the checks read this device's kpi
// directory.
const unsigned kDevice = 0x0012AB34;

// Runs kavrinex-device as a device of the test and returns its exit status;
// its output goes to *out.
int run_device(int port, const std::vector<std::string>& files, std::string* out)
{
    // Each file is wrapped in single quotes for the shell. Standard error is merged into the
    // captured output, so failure messages show up in assertion messages.
    std::string command = std::string(KAVRINEX_DEVICE_BIN) + " --host 127.0.0.1 --port " +
                          std::to_string(port) + " --dev-id 0012AB34 --password " + kPassword +
                          " upload --type 2";
    for (const std::string& file : files)
        command += " '" + file + "'";
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out->append(buf, n);
    int status = pclose(pipe);
    // Returns -1 when popen failed or the child did not exit normally, and the child's exit code
    // otherwise.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DeviceNamingTest : public ::testing::Test {
protected:
    // The device directories are removed before and after each test, so arrived() sees only this
    // test's uploads. The local directory is named by process id, so concurrent runs do not share
    // it.
    void SetUp() override
    {
        sandbox::reset_sandbox();
        sandbox::write_sync_password(kPassword);
        harness::remove_device_dirs({kDevice});
        m_dir = std::string(QELVOR_BINARY_DIR) + "/tools/kavrinex_device_test." + std::to_string(getpid());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        ASSERT_TRUE(m_server.Start(harness::free_port())) << m_server.Output();
    }

    void TearDown() override
    {
        EXPECT_EQ(m_server.Stop(), 0) << m_server.Output();
        harness::remove_device_dirs({kDevice});
        std::filesystem::remove_all(m_dir);
    }

    std::string local_file(const std::string& name, const std::string& data)
    {
        sandbox::write_file(m_dir + "/" + name, data);
        return m_dir + "/" + name;
    }

    // The names in the device's kpi directory, sorted.
    static std::vector<std::string> arrived()
    {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error_code, a missing kpi directory gives an empty list instead of an exception.
        for (const auto& entry :
             std::filesystem::directory_iterator(harness::device_file("kpi", kDevice, ""), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    harness::ServerProcess m_server;
    std::string m_dir;
};

TEST_F(DeviceNamingTest, FileArrivesUnderItsOwnName)
{
    // Two files are used, one named with a trailing .dat and one without. Both are printed under
    // the base name they were given, and both arrive with .dat.
    const std::string kpi = "0012AB34\t2013-01-28 15:30:00\tap-001\t17\n";
    const std::string other = "0012AB34\t2013-01-28 15:31:00\tap-002\t18\n";
    std::string out;
    int status = run_device(m_server.Port(),
                            {local_file("0012AB34-kpi-20130128-153000.dat", kpi),
                             local_file("0012AB34-kpi-20130128-153100", other)},
                            &out);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "0012AB34-kpi-20130128-153000.dat: " + std::to_string(kpi.size()) +
                       " bytes stored\n"
                       "0012AB34-kpi-20130128-153100: " +
                       std::to_string(other.size()) + " bytes stored\n");
    EXPECT_EQ(arrived(), (std::vector<std::string>{"0012AB34-kpi-20130128-153000.dat",
                                                   "0012AB34-kpi-20130128-153100.dat"}));
    EXPECT_EQ(sandbox::read_file(harness::device_file("kpi", kDevice, "0012AB34-kpi-20130128-153000.dat")),
              kpi);

    // Once the loader has marked the file as loaded, the same file sent again
    // is recognised as held: the server compares the name it was given.
    std::filesystem::rename(harness::device_file("kpi", kDevice, "0012AB34-kpi-20130128-153000.dat"),
                            harness::device_file("kpi", kDevice, "0012AB34-kpi-20130128-153000.tmp"));
    out.clear();
    // Only the first file is sent again. Its .dat no longer exists on the server, yet the expected
    // result is "already held" and no new .dat appears.
    status = run_device(m_server.Port(), {m_dir + "/0012AB34-kpi-20130128-153000.dat"}, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "0012AB34-kpi-20130128-153000.dat: " + std::to_string(kpi.size()) + " bytes already held\n");
    EXPECT_EQ(arrived(), (std::vector<std::string>{"0012AB34-kpi-20130128-153000.tmp",
                                                   "0012AB34-kpi-20130128-153100.dat"}));
}

}  // namespace
