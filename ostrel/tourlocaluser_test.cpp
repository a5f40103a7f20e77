#include "ostrel/tourlocaluser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/tour_test_files.h"

namespace {

using tour_test::readFile;
using tour_test::ScratchDir;
using tour_test::writeFile;

// No database is reachable through this configuration.
TourSources scratchSources(const ScratchDir& dir)
{
    TourSources sources;
    sources.prefixList = dir.file("localtour.csv");
    sources.cityFile = dir.file("devstate.ini");
    sources.dbinfo = dir.file("dbinfo.conf");
    return sources;
}

TEST(TourLocalUser, UserNameSpellsTheNumberOfAChecksum)
{
    const struct {
        unsigned int crc;
        const char* name;
    } cases[] = {
        {805710001u, "13805710001"},
        {(1u << 30) | 123456789u, "14123456789"},
        {(2u << 30) | 7u, "15000000007"},
        {(3u << 30) | 999999999u, "18999999999"},
        {1u, "13000000001"},
    };
    TourLocalUser tour;
    for (const auto& c : cases)
        EXPECT_EQ(c.name, tour.GetUserName(c.crc)) << c.crc;
}

TEST(TourLocalUser, LocalPrefixesAreTheFirstColumnOfTheList)
{
    ScratchDir dir;
    const std::string list = dir.file("localtour.csv");
    // More columns, a row starting with a comma, a quoted prefix with blanks
    // around it, a GBK city name and a blank line.
    writeFile(list,
              "1380571,hangzhou,extra\r\n"
              ",1390000\n"
              "  \"1390571\" , x\n"
              "\n"
              "1590574,\xc4\xfe\xb2\xa8\n");
    TourLocalUser tour(scratchSources(dir));
    ASSERT_EQ(1, tour.LoadConfig(list));

    const struct {
        const char* name;
        int local;
    } cases[] = {
        {"13805710001", 1},  // cut to its first 7 characters
        {"1380571", 1},      // exactly 7: looked up whole
        {"138057", 0},       // shorter: looked up whole, not a prefix
        {"13905719999", 1},  // quoted prefix
        {"15905740000", 1},  // row with a GBK column
        {"13900000000", 0},  // the second column of a row starting with a comma
        {"", 0},             // the row starting with a comma adds no empty prefix
        {"15912345678", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.local, tour.isLocalUser(c.name)) << c.name;

    // A list that cannot be read leaves no local user.
    EXPECT_EQ(0, tour.LoadConfig(dir.file("missing.csv")));
    EXPECT_EQ(0, tour.isLocalUser("13805710001"));
    ASSERT_EQ(1, tour.LoadConfig(list));
    EXPECT_EQ(0, tour.LoadConfig(""));
    EXPECT_EQ(1, tour.isLocalUser("13805710001")) << "an empty path changes nothing";

    // Update() reads the configured list.
    writeFile(dir.file("localtour.csv"), "1590000\n");
    EXPECT_EQ(1, tour.Update());
    EXPECT_EQ(1, tour.isLocalUser("15900001234"));
    EXPECT_EQ(0, tour.isLocalUser("13805710001"));
}

TEST(TourLocalUser, ParseMemfileTagsWellFormedRecordsAndDropsTheOthers)
{
    ScratchDir dir;
    writeFile(dir.file("localtour.csv"), "1380571\n");
    TourLocalUser tour(scratchSources(dir));
    ASSERT_EQ(1, tour.LoadConfig(dir.file("localtour.csv")));

    const std::string tail = "\tb\tc\td\te\tf\tg\th\ti\tj";  // fields 2 to 10
    const struct {
        const char* name;
        std::string line;
        std::string out;  // empty: dropped
    } cases[] = {
        {"local user", "20130128\t805710001" + tail, "20130128\t805710001" + tail + "\t1"},
        {"visiting user", "20130128\t3059829326" + tail, "20130128\t3059829326" + tail + "\t0"},
        {"no user", "20130128\t0" + tail, "20130128\t0" + tail + "\t2"},
        {"checksum not a number names no user", "20130128\tabc" + tail, "20130128\tabc" + tail + "\t2"},
        {"checksum beyond 32 bits names no user", "20130128\t4294967296" + tail,
         "20130128\t4294967296" + tail + "\t2"},
        {"runs of tabs are one separator", "20130128\t\t805710001\t" + tail,
         "20130128\t805710001" + tail + "\t1"},
        {"12 fields", "20130128\t805710001" + tail + "\tk", ""},
        {"empty field between two tabs", "20130128\t805710001\t\tc\td\te\tf\tg\th\ti\tj", ""},
        {"10 fields", "20130128\t805710001\tb\tc\td\te\tf\tg\th\ti", ""},
        {"empty line", "", ""},
    };
    std::string input;
    std::string expected;
    for (const auto& c : cases) {
        input += c.line + "\n";
        if (!c.out.empty())
            expected += c.out + "\n";
        // Each case alone, the last line without its line end.
        writeFile(dir.file("one.dat"), c.line);
        ASSERT_EQ(1, tour.ParseMemfile(dir.file("one.dat"), dir.file("one.mid"))) << c.name;
        EXPECT_EQ(c.out.empty() ? "" : c.out + "\n", readFile(dir.file("one.mid"))) << c.name;
    }
    writeFile(dir.file("all.dat"), input);
    writeFile(dir.file("all.mid"), "old content that must go\n");
    ASSERT_EQ(1, tour.ParseMemfile(dir.file("all.dat"), dir.file("all.mid")));
    EXPECT_EQ(expected, readFile(dir.file("all.mid")));
}

TEST(TourLocalUser, ParseMemfileReportsFilesItCannotUse)
{
    ScratchDir dir;
    TourLocalUser tour(scratchSources(dir));
    writeFile(dir.file("out.mid"), "old\n");
    EXPECT_EQ(0, tour.ParseMemfile(dir.file("missing.dat"), dir.file("out.mid")));
    EXPECT_TRUE(access(dir.file("out.mid").c_str(), F_OK) == 0);
    EXPECT_EQ("", readFile(dir.file("out.mid")));

    writeFile(dir.file("in.dat"), "a\n");
    EXPECT_EQ(0, tour.ParseMemfile(dir.file("in.dat"), dir.file("no/such/dir/out.mid")));
    if (access("/dev/full", W_OK) == 0) {
        std::string big;
        for (int i = 0; i < 20000; ++i)
            big += "20130128\t0\tb\tc\td\te\tf\tg\th\ti\tj\n";
        writeFile(dir.file("big.dat"), big);
        EXPECT_EQ(0, tour.ParseMemfile(dir.file("big.dat"), "/dev/full")) << "a failed write is not success";
    }
}

TEST(TourLocalUser, CityChecksumsComeFromTheDeviceStateFile)
{
    ScratchDir dir;
    const std::string state = dir.file("devstate.ini");
    writeFile(state,
              "[0012AB34]\r\nstate_conf = 1\r\nstate_real = 0\r\ncity = Hangzhou\r\n\r\n"
              "[00FF0001]\r\nstate_conf = 0\r\n\r\n"
              "[00FF0002]\r\ncity = /\xba\xbc\xd6\xdd\r\n\r\n");
    TourLocalUser tour(scratchSources(dir));
    std::map<std::string, std::string> cities;
    EXPECT_EQ(0, tour.GetCityCRC(cities, 0));
    EXPECT_TRUE(cities.empty());

    EXPECT_EQ(0, tour.GetCityCRC(cities, 1));
    // CRC-32 of "/Hangzhou/", of "//" (no city), and of the city's raw bytes
    // with the slash it already carries.
    const std::map<std::string, std::string> expected = {
        {"WLAN_0012AB34", "491594302"},
        {"WLAN_00FF0001", "4162066379"},
        {"WLAN_00FF0002", "1240666102"},
    };
    EXPECT_EQ(expected, cities);
    EXPECT_EQ("3421780262", tour.GetCRCString("123456789"));

    // A file that cannot be loaded keeps the checksums; a changed one replaces
    // them all.
    ASSERT_EQ(0, unlink(state.c_str()));
    EXPECT_EQ(-1, tour.updateCityCRC());
    EXPECT_EQ(0, tour.GetCityCRC(cities, 1));
    EXPECT_EQ(expected, cities);
    writeFile(state, "[0012AB34]\r\ncity = Ningbo\r\n");
    EXPECT_EQ(0, tour.updateCityCRC());
    tour.GetCityCRC(cities, 0);
    EXPECT_EQ((std::map<std::string, std::string>{{"WLAN_0012AB34", "4239371468"}}), cities);
}

// The builder tags records while the watcher re-reads the list: a prefix that
// stays in the list must never be missing, not even halfway through a reload.
TEST(TourLocalUser, ARecordTaggedDuringAReloadSeesAWholeList)
{
    ScratchDir dir;
    std::string list;
    for (int i = 0; i < 3000; ++i)
        list += std::to_string(1300000 + i) + ",city\n";
    list += "1380571,hangzhou\n";
    writeFile(dir.file("localtour.csv"), list);
    TourLocalUser tour(scratchSources(dir));
    ASSERT_EQ(1, tour.LoadConfig(dir.file("localtour.csv")));

    std::atomic<bool> done(false);
    std::thread watcher([&] {
        for (int i = 0; i < 100; ++i)
            tour.LoadConfig(dir.file("localtour.csv"));
        done = true;
    });
    int misses = 0;
    long lookups = 0;
    while (!done) {
        misses += tour.isLocalUser("13805710001") == 1 ? 0 : 1;
        ++lookups;
    }
    watcher.join();
    EXPECT_EQ(0, misses) << "of " << lookups << " lookups";
}

TEST(TourLocalUser, TheWatcherStopsWhenTheComponentGoes)
{
    // The process keeps running (g_nMainRun stays set): the destructor itself
    // must end the thread, or this test hangs.
    ScratchDir dir;
    TourLocalUser tour(scratchSources(dir));
    EXPECT_EQ(1, tour.init());
    EXPECT_EQ(1, tour.init()) << "a second init starts no second thread";
}

}  // namespace
