// TourLocalUser on the Oracle path: the accfg user and its EnterpriseUser
// table (ostrel/accfg_oracle.sql) on the private server behind libtarsk.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ostrel/tour_test_files.h"
#include "ostrel/tourlocaluser.h"
#include "tarsk/oratest.h"
#include "tarsk/tarsk.h"

namespace {

using tour_test::runSqlFile;

// The Oracle path runs through libtarsk over the PostgreSQL fixture, so the configuration lives
// under postgres.
const char* const kServerConf = QELVOR_BINARY_DIR "/postgres/server.conf";

class TourOracleTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oraTestServer(m_server)) << "the postgres fixture is not running";
        const std::string password = m_server.get("set_password");
        CTarsk admin(m_server.user(), m_server.password());
        ASSERT_EQ(0, admin.connectDB()) << admin.getLastError();
        // If the user already exists, altering it resets the password so that it matches the
        // server configuration.
        if (admin.executeSQL(("create user accfg identified by " + password).c_str(), 0) != 0) {
            ASSERT_EQ(0, admin.executeSQL(("alter user accfg identified by " + password).c_str(), 1));
        }
        ASSERT_EQ(0, admin.executeSQL("grant dba to accfg", 1)) << admin.getLastError();

        m_owner.reset(new CTarsk("accfg", password));
        ASSERT_EQ(0, m_owner->connectDB()) << m_owner->getLastError();
        // Any failure of the drop is ignored, since the table may be absent. The reload then
        // leaves exactly four rows.
        m_owner->executeSQL("drop table EnterpriseUser", 0);
        runSqlFile(*m_owner, QELVOR_SOURCE_DIR "/ostrel/accfg_oracle.sql");
        m_sources.dbinfo = kServerConf;
    }

    COraTestServer m_server;
    std::unique_ptr<CTarsk> m_owner;
    TourSources m_sources;
};

TEST_F(TourOracleTest, EnterpriseUsersAndTheirCountComeFromTheAccfgUser)
{
    TourLocalUser tour(m_sources);
    // On this path GetTableCheckSum returns the row count, so it is 4 for the four sample rows.
    EXPECT_EQ(4u, tour.GetTableCheckSum("EnterpriseUser"));
    EXPECT_EQ(1, tour.GetDBType());
    ASSERT_EQ(1, tour.GetEnterpriseUser());
    const std::map<unsigned int, std::string> expected = {
        {805710001u, "Hangzhou Harbour Logistics"},
        {1597198613u, "Westlake Tea Trading"},
        {3059829326u, "Qiantang Bridge Works"},
        {3878325595u, "Ningbo Port Services"},
    };
    EXPECT_EQ(expected, tour.GetEnterpriseUsers());

    // A new row changes the count that stands for the checksum here.
    ASSERT_EQ(0, m_owner->executeSQL(
                     "insert into EnterpriseUser (crc, name) values (1073741825, 'Xixi Software')", 1));
    // The insert opened a transaction in the owner's session. Only once it is committed can the
    // component's own session see the new row.
    ASSERT_EQ(0, m_owner->executeSQL("commit", 1));
    // One added row raises the count from 4 to 5, and that change is what the watcher would
    // notice.
    EXPECT_EQ(5u, tour.GetTableCheckSum("EnterpriseUser"));
    ASSERT_EQ(1, tour.GetEnterpriseUser());
    EXPECT_EQ("Xixi Software", tour.GetEnterpriseUsers()[1073741825u]);
}

}  // namespace
