// Reconnection after the server went away, on a private server of its own
// (<build>/mariadb-restart) so that the shared test server never stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/MysqlBase.h"

namespace {

const std::string kInstance = QELVOR_BINARY_DIR "/mariadb-restart";
const std::string kScript = QELVOR_SOURCE_DIR "/scripts/mariadb";

int runScript(const std::string& command)
{
    return system((kScript + " " + command + " " + kInstance + " >/dev/null").c_str());
}

class MysqlRestartTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, runScript("start")); }
    static void TearDownTestSuite() { EXPECT_EQ(0, runScript("stop")); }
};

TEST_F(MysqlRestartTest, CallerReconnectsAfterTheServerRestarted)
{
    CDBPolicy policy((kInstance + "/server.conf").c_str());
    CMysqlBase db(policy.getDBPolicy(), CMysqlBase::BUILDER);
    ASSERT_EQ(0, db.connectDB()) << db.getLastError();
    ASSERT_EQ(0, db.executeSQL("create database cmt_restart", 1));
    ASSERT_EQ(0, db.changeDB("cmt_restart"));
    EXPECT_TRUE(db.isDBAlive());

    ASSERT_EQ(0, runScript("restart"));

    // The backend never reconnects by itself.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.isDBAlive());
    EXPECT_EQ(-1, db.executeSQL("select 1", 0));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(db.getLastError().empty());

    // reconnectDB opens a new session in the database chosen before.
    ASSERT_EQ(0, db.reconnectDB()) << db.getLastError();
    EXPECT_TRUE(db.isDBAlive());
    std::vector<std::map<std::string, std::string> > rows;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, db.fetchRecordSet("select database() as db", rows));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("cmt_restart", rows[0]["db"]);

    // While the server is down, reconnecting fails and leaves the object usable.
    ASSERT_EQ(0, runScript("stop"));
    EXPECT_EQ(-1, db.reconnectDB());
    EXPECT_EQ(0u, db.getLastError().find("connect failed, error:")) << db.getLastError();
    ASSERT_EQ(0, runScript("restart"));
    EXPECT_EQ(0, db.reconnectDB()) << db.getLastError();
}

}  // namespace
