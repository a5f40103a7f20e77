// The password in force as the password file comes and goes: the default
// only while there is no file, the last password read while the file cannot
// be read, and none at all before a first read.
#include "kavrinex/syncpwd.h"
#include "kavrinex/test_sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

// The file lives under the build tree, so set_file may delete and recreate it freely.
const std::string kPath = std::string(QELVOR_BINARY_DIR) + "/kavrinex/syncpwd_test/syncpwd.ini";

enum FileState { Good, Long, Directory, NoKey, EmptyValue, Missing, NoDescriptor };

// Puts the file in state; for NoDescriptor, takes every free descriptor
// (given back by release_descriptors).
std::vector<int> g_taken;

void set_file(FileState state)
{
    std::error_code ec;
    // remove_all first clears whatever the previous step left, whether a file or a directory, so
    // each step starts from nothing.
    std::filesystem::remove_all(kPath, ec);
    std::filesystem::create_directories(std::filesystem::path(kPath).parent_path());
    switch (state) {
        case Good:
        case NoDescriptor:
            // NoDescriptor writes the same good file. Only the descriptors taken below make it
            // unreadable, while stat still sees it, so Read does not treat it as missing.
            sandbox::write_file(kPath, "[config]\r\nsync_pwd = first\r\n");
            break;
        case Long:
            sandbox::write_file(kPath, "[config]\r\nsync_pwd = " + std::string(80, 'p') + "\r\n");
            break;
        case Directory:
            std::filesystem::create_directories(kPath);
            break;
        case NoKey:
            sandbox::write_file(kPath, "[config]\r\nother = 1\r\n");
            break;
        case EmptyValue:
            sandbox::write_file(kPath, "[config]\r\nsync_pwd =\r\n");
            break;
        case Missing:
            break;
    }
    if (state == NoDescriptor) {
        // Opens /dev/null until open fails, which leaves the process with no free descriptor for
        // the ini load.
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            g_taken.push_back(fd);
    }
}

void release_descriptors()
{
    for (int fd : g_taken)
        close(fd);
    g_taken.clear();
}

TEST(SyncPwdFile, PasswordInForceFollowsTheFile)
{
    sandbox::reset_sandbox();
    // One CSyncPwdFile runs through every step, so the password last read carries from step to
    // step. Failures keep "first" once it has been read, Long yields 63 'p' characters, and the
    // default for a missing file leaves that value in place, which the last step gets back.
    CSyncPwdFile file(kPath);
    struct Step {
        const char* what;
        FileState state;
        int result;
        std::string password;
    };
    const std::string first = "first";
    const std::string cut(63, 'p');
    const Step steps[] = {
        {"no file", Missing, SYNCPWD_DEFAULT, kDefaultSyncPwd},
        {"unreadable before any read", Directory, SYNCPWD_NONE, ""},
        {"no key before any read", NoKey, SYNCPWD_NONE, ""},
        {"empty value before any read", EmptyValue, SYNCPWD_NONE, ""},
        {"out of descriptors before any read", NoDescriptor, SYNCPWD_NONE, ""},
        {"read", Good, SYNCPWD_READ, first},
        {"unreadable", Directory, SYNCPWD_KEPT, first},
        {"no key", NoKey, SYNCPWD_KEPT, first},
        {"empty value", EmptyValue, SYNCPWD_KEPT, first},
        {"out of descriptors", NoDescriptor, SYNCPWD_KEPT, first},
        {"long value is cut", Long, SYNCPWD_READ, cut},
        {"no file again", Missing, SYNCPWD_DEFAULT, kDefaultSyncPwd},
        {"unreadable after the default", Directory, SYNCPWD_KEPT, cut},
    };
    for (const Step& step : steps) {
        set_file(step.state);
        char pwd[kSyncPwdSize];
        // The buffer is filled with 'z' so that leftovers in it cannot pass for the expected
        // password.
        memset(pwd, 'z', sizeof pwd);
        int result = file.Read(pwd);
        // The descriptors are given back before the checks, so the test's own output and the next
        // set_file can open files again.
        release_descriptors();
        EXPECT_EQ(result, step.result) << step.what;
        EXPECT_EQ(std::string(pwd), step.password) << step.what;
    }
    std::filesystem::remove_all(std::filesystem::path(kPath).parent_path());
}

TEST(SyncPwdFile, NothingMatchesWithoutAPassword)
{
    EXPECT_TRUE(sync_pwd_matches("first", "first"));
    // The comparison is exact, case included. With an empty server password nothing matches, not
    // even an empty client password.
    EXPECT_FALSE(sync_pwd_matches("first", "First"));
    EXPECT_FALSE(sync_pwd_matches("", ""));
    EXPECT_FALSE(sync_pwd_matches("first", ""));
}

}  // namespace
