// TourLocalUser against the private MariaDB of the tests: the accfg database
// of ostrel/accfg.sql, and the watcher thread over all three sources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/Format.h"
#include "common/MysqlBase.h"
#include "ostrel/tour_test_files.h"
#include "ostrel/tourlocaluser.h"

namespace {

using tour_test::runSqlFile;
using tour_test::ScratchDir;
using tour_test::writeFile;

// Configuration of the tests' private MariaDB. SetUp reads it for the admin connection and also
// hands it to the component as its dbinfo, so both reach the same server.
const char* const kServerConf = QELVOR_BINARY_DIR "/mariadb/server.conf";

// Calls done every 100 ms until it returns true, or returns false once limit has passed. A lost
// change then fails the EXPECT instead of hanging the test. With CHECK_PERIOD at 10 seconds, a
// 30-second limit allows about three watcher cycles.
bool waitFor(std::chrono::seconds limit, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Every case starts from the sample accfg database (the cases of this file
// hold the "accfg" lock, so none sees another's changes).
class TourDbTest : public testing::Test {
protected:
    // Drops and reloads accfg from accfg.sql so each case starts from the four sample users. The
    // prefix list and city file point into the scratch directory, and they exist only if a case
    // writes them.
    void SetUp() override
    {
        CDBPolicy facts(kServerConf);
        m_auth = *facts.getDBPolicy();
        m_admin.reset(new CMysqlBase(&m_auth, CMysqlBase::LOADER));
        ASSERT_EQ(0, m_admin->connectDB()) << m_admin->getLastError();
        ASSERT_EQ(0, m_admin->executeSQL("drop database if exists accfg", 1));
        runSqlFile(*m_admin, QELVOR_SOURCE_DIR "/ostrel/accfg.sql");
        m_sources.prefixList = m_dir.file("localtour.csv");
        m_sources.cityFile = m_dir.file("devstate.ini");
        m_sources.dbinfo = kServerConf;
    }
    // Runs one statement on the admin connection. A failing ASSERT here returns only from this
    // helper, and the calling test goes on.
    void sql(const std::string& statement)
    {
        ASSERT_EQ(0, m_admin->executeSQL(statement.c_str(), 1)) << m_admin->getLastError();
    }

    ScratchDir m_dir;
    MYSQLAUTH m_auth;
    std::unique_ptr<CMysqlBase> m_admin;
    TourSources m_sources;
};

// The EnterpriseUser rows that accfg.sql loads, keyed by user checksum. GetEnterpriseUsers must
// return exactly this map after a first read.
const std::map<unsigned int, std::string> kSampleUsers = {
    {805710001u, "Hangzhou Harbour Logistics"},
    {1597198613u, "Westlake Tea Trading"},
    {3059829326u, "Qiantang Bridge Works"},
    {3878325595u, "Ningbo Port Services"},
};

TEST_F(TourDbTest, EnterpriseUsersFollowTheTable)
{
    TourLocalUser tour(m_sources);
    // A non-zero value shows that the checksum query ran, since 0 is the failure result.
    const unsigned int first = tour.GetTableCheckSum("EnterpriseUser");
    EXPECT_NE(0u, first);
    // The configured dbtype is mysql, so the value above is a table checksum, not a row count.
    EXPECT_EQ(0, tour.GetDBType());
    EXPECT_EQ(1, tour.GetEnterpriseUser());
    EXPECT_EQ(kSampleUsers, tour.GetEnterpriseUsers());

    // A changed table has another checksum; a refresh also forgets the users
    // that were removed.
    sql("use accfg");
    sql("insert into EnterpriseUser values (1073741825, 'Xixi Software')");
    sql("delete from EnterpriseUser where crc = 805710001");
    // One insert plus one delete must give a different checksum, because this difference is what
    // makes the watcher re-read the users.
    EXPECT_NE(first, tour.GetTableCheckSum("EnterpriseUser"));
    EXPECT_EQ(1, tour.GetEnterpriseUser());
    std::map<unsigned int, std::string> expected = kSampleUsers;
    expected.erase(805710001u);
    expected[1073741825u] = "Xixi Software";
    EXPECT_EQ(expected, tour.GetEnterpriseUsers());

    // A table that went away: no checksum, and the users stay as they were.
    sql("drop table EnterpriseUser");
    // The drop makes both the checksum query and the reload fail. The map read before the drop
    // must survive that failure.
    EXPECT_EQ(0u, tour.GetTableCheckSum("EnterpriseUser"));
    EXPECT_EQ(0, tour.GetEnterpriseUser());
    EXPECT_EQ(expected, tour.GetEnterpriseUsers());

    // Only plain table names reach the statement.
    EXPECT_EQ(0u, tour.GetTableCheckSum(nullptr));
    // A name carrying a statement separator is refused with 0. The next line confirms the database
    // was not dropped.
    EXPECT_EQ(0u, tour.GetTableCheckSum("EnterpriseUser; drop database accfg"));
    EXPECT_TRUE(m_admin->existDB("accfg"));
}

TEST_F(TourDbTest, TheConnectionIsRevivedWhenFoundClosed)
{
    TourLocalUser tour(m_sources);
    // CloseDB leaves a connection object behind, and the second OpenDB must revive it and select
    // accfg again.
    ASSERT_EQ(0, tour.OpenDB());
    tour.CloseDB();
    EXPECT_EQ(0, tour.OpenDB());
    EXPECT_EQ(1, tour.GetEnterpriseUser());
    EXPECT_EQ(kSampleUsers, tour.GetEnterpriseUsers());
}

TEST_F(TourDbTest, ADatabaseThatCannotBeReachedFailsEveryStep)
{
    // Each case fails at a different step: no file, a line that cannot be parsed, and a server
    // that cannot be reached on port 1.
    const struct {
        const char* name;
        std::string dbinfo;  // empty: no file
    } cases[] = {
        {"no configuration file", ""},
        {"a line without '='", "host=127.0.0.1\nno equals sign\ndbtype=mysql\n"},
        {"no server on the port", "host=127.0.0.1\nport=1\nuser=u\npassword=p\ndbname0=x\ndbtype=mysql\n"},
    };
    for (const auto& c : cases) {
        TourSources sources = m_sources;
        sources.dbinfo = m_dir.file("dbinfo.conf");
        // Removes the previous case's file so that an empty dbinfo really means no file.
        unlink(sources.dbinfo.c_str());
        if (!c.dbinfo.empty())
            writeFile(sources.dbinfo, c.dbinfo);
        TourLocalUser tour(sources);
        EXPECT_EQ(-1, tour.OpenDB()) << c.name;
        EXPECT_EQ(0u, tour.GetTableCheckSum("EnterpriseUser")) << c.name;
        EXPECT_EQ(0, tour.GetEnterpriseUser()) << c.name;
        EXPECT_TRUE(tour.GetEnterpriseUsers().empty()) << c.name;
    }
}

TEST_F(TourDbTest, TheWatcherReadsEverySourceAndEveryChange)
{
    writeFile(m_sources.prefixList, "1380571,hangzhou\n");
    // The checksum of this section's city, "/Hangzhou/", is 491594302, as the unit test shows.
    writeFile(m_sources.cityFile, "[0012AB34]\r\ncity = Hangzhou\r\n");
    TourLocalUser tour(m_sources);
    // The watcher is stopped by the destructor at the end of scope, since g_nMainRun stays set.
    tour.init();
    auto city = [&tour]() {
        std::map<std::string, std::string> cities;
        tour.GetCityCRC(cities, 0);
        // Looks up the checksum under "WLAN_" plus the section name. While the file is not yet
        // read, the key is missing and the comparison fails.
        return cities["WLAN_0012AB34"];
    };

    // The first cycle reads all three sources.
    EXPECT_TRUE(waitFor(std::chrono::seconds(30), [&] {
        return tour.isLocalUser("13805710001") == 1 && city() == "491594302" &&
               tour.GetEnterpriseUsers() == kSampleUsers;
    }));

    // Changes made right after the first reading (mostly within the same
    // second) are seen too.
    writeFile(m_sources.prefixList, "1590574,ningbo\n");
    writeFile(m_sources.cityFile, "[0012AB34]\r\ncity = Ningbo\r\n");
    sql("use accfg");
    sql("insert into EnterpriseUser values (1073741825, 'Xixi Software')");
    std::map<unsigned int, std::string> users = kSampleUsers;
    users[1073741825u] = "Xixi Software";
    EXPECT_TRUE(waitFor(std::chrono::seconds(30), [&] {
        // 13805710001 must stop being local, because the new list replaces the set whole.
        // 4239371468 is the checksum for Ningbo.
        return tour.isLocalUser("15905740000") == 1 && tour.isLocalUser("13805710001") == 0 &&
               city() == "4239371468" && tour.GetEnterpriseUsers() == users;
    }));
}

}  // namespace
