// The device state file as the server keeps it: changes held in memory and
// written out shortly after, channels held online by their sessions, and the
// file replaced whole with a fixed mode.
#include "kavrinex/devstate.h"
#include "kavrinex/test_sandbox.h"
#include "mervo/RwIni.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

std::string state(const char* section, const char* key)
{
    CRwIni ini;
    if (ini.Load(QELVOR_DEVSTATE_INI) != 0)
        return "no state file";
    return ini.GetString(section, key);
}

class DevStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox::reset_sandbox();
        ASSERT_EQ(create_state_ini(), 0);
        ASSERT_EQ(reset_state_ini(), 0);
    }
};

TEST_F(DevStateTest, ChangesReachTheFileWithinTwoSecondsWithoutAFlush)
{
    ASSERT_EQ(set_state_ini("0000A001", 0, 1, "10.0.0.1", "ac", "Lyon"), 0);
    for (int i = 0; i < 50; i++) {
        char section[16];
        snprintf(section, sizeof section, "%08X", 0xA100 + i);
        ASSERT_EQ(hold_state_channel(section, i % 2), 0);
    }
    EXPECT_TRUE(sandbox::wait_for([] { return state("0000A001", "city") == "Lyon"; }, 2));
    EXPECT_TRUE(sandbox::wait_for([] { return state("0000A131", "state_real") == "1"; }, 2));
    // Every change goes out, the last one too.
    release_state_channel("0000A131", 1);
    EXPECT_TRUE(sandbox::wait_for([] { return state("0000A131", "state_real") == "0"; }, 2));
    EXPECT_EQ(state("0000A130", "state_conf"), "1");
}

TEST_F(DevStateTest, AChannelGoesOfflineWhenItsLastSessionEnds)
{
    struct Step {
        const char* what;
        bool hold;  // hold, else release
        int realtime;
        const char* conf;  // the flags in the file afterwards ("" for none yet)
        const char* real;
    };
    // A device reconnects on its configuration channel while the stale
    // session is still there, then opens its real-time channel.
    const Step steps[] = {
        {"first session", true, 0, "1", ""},       {"reconnected", true, 0, "1", ""},
        {"stale session ends", false, 0, "1", ""}, {"real-time channel", true, 1, "1", "1"},
        {"real-time ends", false, 1, "1", "0"},    {"release of a channel nobody holds", false, 1, "1", "0"},
        {"last session ends", false, 0, "0", "0"}, {"one release too many", false, 0, "0", "0"},
        {"back again", true, 0, "1", "0"},
    };
    for (const Step& step : steps) {
        if (step.hold)
            ASSERT_EQ(hold_state_channel("0000B001", step.realtime), 0) << step.what;
        else
            release_state_channel("0000B001", step.realtime);
        ASSERT_EQ(flush_state_ini(), 0) << step.what;
        EXPECT_EQ(state("0000B001", "state_conf"), step.conf) << step.what;
        EXPECT_EQ(state("0000B001", "state_real"), step.real) << step.what;
    }
    // A restart forgets every session: a release afterwards changes nothing.
    ASSERT_EQ(reset_state_ini(), 0);
    EXPECT_EQ(state("0000B001", "state_conf"), "0");
    ASSERT_EQ(hold_state_channel("0000B001", 0), 0);
    release_state_channel("0000B001", 0);
    ASSERT_EQ(flush_state_ini(), 0);
    EXPECT_EQ(state("0000B001", "state_conf"), "0");
}

TEST_F(DevStateTest, FileIsReplacedWithMode0644WhateverTheMaskAndALeftCopy)
{
    const std::string tmp = std::string(QELVOR_DEVSTATE_INI) + ".tmp";
    for (mode_t mask : {0000, 0022, 0077}) {
        // A copy left by a killed server, writable by everybody.
        sandbox::write_file(tmp, "[junk]\r\nstate_conf = 1\r\n");
        ASSERT_EQ(chmod(tmp.c_str(), 0666), 0);
        mode_t old = umask(mask);
        int set = set_state_ini("0000C001", 0, 1, nullptr, nullptr, nullptr);
        int flushed = flush_state_ini();
        umask(old);
        ASSERT_EQ(set, 0);
        ASSERT_EQ(flushed, 0);
        struct stat st;
        ASSERT_EQ(stat(QELVOR_DEVSTATE_INI, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "mask " << mask;
        EXPECT_FALSE(sandbox::exists(tmp));
        EXPECT_EQ(sandbox::read_file(QELVOR_DEVSTATE_INI).find("junk"), std::string::npos);
        EXPECT_EQ(state("0000C001", "state_conf"), "1");
    }
}

TEST_F(DevStateTest, AFailedWriteIsTriedAgainAndLosesNothing)
{
    // A non-empty directory in the copy's place: the copy cannot be made.
    const std::string tmp = std::string(QELVOR_DEVSTATE_INI) + ".tmp";
    std::filesystem::create_directories(tmp + "/inside");
    ASSERT_EQ(set_state_ini("0000D001", 0, 1, "10.0.0.9", "ac-d", "Nice"), 0);
    EXPECT_EQ(flush_state_ini(), -1);
    EXPECT_EQ(state("0000D001", "city"), "");
    std::filesystem::remove_all(tmp);
    // The change is still held and goes out once the way is clear.
    EXPECT_TRUE(sandbox::wait_for([] { return state("0000D001", "city") == "Nice"; }, 3));
}

}  // namespace
