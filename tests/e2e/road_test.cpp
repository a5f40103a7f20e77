// The whole road on MySQL: twenty devices upload KPI, RADIUS, authentication
// and memory files at the same time while others fetch a configuration file;
// the sync server files them, the loader loads every row once, the builder
// counts every memory record in the mid tables, and the device state file
// shows the devices.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/paths.h"
#include "common/test_files.h"
#include "tests/e2e/road.h"

namespace {

using namespace road;

const int kDevices = 20;

std::string trim(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r"), e = text.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

// The keys of one section of the device state file.
std::map<std::string, std::string> sectionOf(const std::string& ini, const std::string& dev)
{
    std::map<std::string, std::string> keys;
    std::istringstream in(ini);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + dev + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            size_t eq = line.find('=');
            keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        }
    }
    return keys;
}

// The error lines ([ErrLog]) of daily logs.
std::vector<std::string> errorLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("[ErrLog]") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

TEST(RoadTest, TwentyDevicesOfAllKindsReachTheirTablesExactlyOnce)
{
    Road road(Backend::MySQL);
    ASSERT_TRUE(road.Configure()) << road.Error();
    ASSERT_TRUE(road.StartAll()) << road.Error();

    Fleet fleet;
    fleet.rows = 500;
    fleet.memory = 300;
    std::vector<std::vector<Upload> > files(kDevices);
    std::vector<Upload> all;
    for (int i = 0; i < kDevices; ++i) {
        files[i] = DeviceFiles(road.Device(i), fleet);
        all.insert(all.end(), files[i].begin(), files[i].end());
    }

    // Each device uploads in two sessions; the second ends by sending its
    // first KPI file again, which the server already holds (loaded or not).
    std::mutex lock;
    std::vector<std::string> problems;
    std::atomic<int> uploading(kDevices);
    std::vector<std::thread> devices;
    for (int i = 0; i < kDevices; ++i) {
        devices.emplace_back([&, i] {
            const std::vector<Upload>& f = files[i];
            std::vector<Upload> first = {f[0], f[2], f[4], f[5]}, second = {f[1], f[3], f[6], f[0]};
            std::string error;
            std::vector<UploadOutcome> a = road.Send(road.Device(i), first, &error);
            std::vector<UploadOutcome> b = road.Send(road.Device(i), second, &error);
            std::lock_guard<std::mutex> hold(lock);
            for (size_t k = 0; k < a.size(); ++k) {
                if (a[k] != UploadOutcome::Stored)
                    problems.push_back(first[k].name + " not stored: " + error);
            }
            for (size_t k = 0; k + 1 < b.size(); ++k) {
                if (b[k] != UploadOutcome::Stored)
                    problems.push_back(second[k].name + " not stored: " + error);
            }
            if (b.back() != UploadOutcome::Held)
                problems.push_back(f[0].name + " sent again was not held: " + std::to_string(int(b.back())));
            --uploading;
        });
    }
    // Devices fetch their configuration file while the uploads run.
    int fetches = 0, fetchesDuringUploads = 0;
    std::string expected = road.FetchContent();
    for (int n = 0; uploading > 0 || n < 3; ++n) {
        bool during = uploading > 0;
        std::string data, error;
        FetchOutcome outcome = road.Fetch(road.Device(kDevices + n % 3), Road::FetchName(), &data, &error);
        EXPECT_EQ(FetchOutcome::Received, outcome) << error;
        EXPECT_TRUE(data == expected) << "fetched " << data.size() << " bytes, expected " << expected.size();
        ++fetches;
        fetchesDuringUploads += during && uploading > 0;
    }
    for (std::thread& t : devices)
        t.join();
    for (const std::string& p : problems)
        ADD_FAILURE() << p;
    EXPECT_GT(fetchesDuringUploads, 0) << fetches << " fetches, none while the uploads ran";

    // The loader and the builder mark every file; none fails.
    ASSERT_TRUE(road.WaitHandled(all, 120)) << road.Diagnostics();
    for (const Upload& f : all)
        EXPECT_EQ(f.type == kTypeMemory ? ".mid" : ".tmp", Road::StateOf(f)) << f.name;

    // Conversion follows the load: wait for the last device's mid tables,
    // then for the road to come to rest; the rows must then stand once.
    auto differences = [&] {
        std::vector<std::string> all;
        for (int i = 0; i < kDevices; ++i) {
            std::vector<std::string> d = CheckDevice(road, road.Device(i), fleet);
            all.insert(all.end(), d.begin(), d.end());
        }
        return all;
    };
    WaitFor([&] { return differences().empty(); }, 60);
    EXPECT_TRUE(road.WaitQuiet(30)) << road.Error();
    for (const std::string& d : differences())
        ADD_FAILURE() << d;

    // The device state file: every device with what it said of itself, and
    // offline once its sessions ended (written within two seconds).
    std::string state;
    bool shown = WaitFor(
        [&] {
            state = test_files::readFile(QELVOR_DEVSTATE_INI);
            for (int i = 0; i < kDevices; ++i) {
                if (sectionOf(state, Road::DevText(road.Device(i)))["state_conf"] != "0")
                    return false;
            }
            return true;
        },
        5);
    EXPECT_TRUE(shown) << state;
    for (int i = 0; i < kDevices; ++i) {
        DeviceIdentity id = road.Identity(road.Device(i));
        std::map<std::string, std::string> s = sectionOf(state, Road::DevText(id.dev_id));
        EXPECT_EQ(id.dev_name, s["dev_name"]) << state;
        EXPECT_EQ(id.city, s["city"]) << state;
        EXPECT_EQ(id.local_ip, s["local_ip"]) << state;
    }

    if (HasFailure())
        std::cout << road.Diagnostics();
    EXPECT_TRUE(road.StopAll()) << road.Error();
    EXPECT_EQ("", road.SanitizerFindings());
    // Two loader threads may both find a new device's database missing and
    // create it: the second "create database" fails harmlessly (its result is
    // not used). Any other error line is a fault.
    for (const std::string& line : errorLines(Road::LoaderLog() + Road::BuilderLog())) {
        if (line.find("create database WLAN_") == std::string::npos ||
            line.find("database exists") == std::string::npos)
            ADD_FAILURE() << line;
    }
}

// Hostile content from a device that knows the password: malformed rows,
// binary bytes, a table that no schema defines, a memory file of an unknown
// kind. The daemons stay up, the hostile files end marked or waiting (never
// half loaded into the mid tables), and the honest files of another device
// load as if nothing happened.
TEST(RoadTest, HostileFilesNeitherStopTheRoadNorTouchOtherDevices)
{
    Road road(Backend::MySQL);
    ASSERT_TRUE(road.Configure()) << road.Error();
    ASSERT_TRUE(road.StartAll()) << road.Error();

    const uint32_t bad = road.Device(0), good = road.Device(1);
    const std::string b = Road::DevText(bad);
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 131 + 7) & 0xFF);
    auto upload = [&](uint32_t type, const std::string& table, std::string data) {
        Upload u;
        u.dev = bad;
        u.type = type;
        u.name = b + "-" + table + "-20261212-120000";
        u.data = std::move(data);
        return u;
    };
    std::vector<Upload> hostile = {
        // Too few and too many fields, text in number columns, an overlong AP name.
        upload(kTypeKpi, "apkpi",
               b + "\n" + b + "\tnot a time\tap\tmany\tstations\n" + b + "\t2026-12-12 12:00:00\t" +
                   std::string(5000, 'x') + "\t1\t2\t3\t4\t5\n"),
        upload(kTypeRadius, "radius_acct", binary),
        upload(kTypeAuth, "no_such_table", "2026-12-12 12:00:00\tu\tm\ta\tt\t1\n"),
        upload(kTypeMemory, "MEM_2026121212001Z", MemoryRows(bad, 'A', 1, 10)),
        upload(kTypeMemory, "MEM_2026121212001F", binary + "\n" + MemoryRows(bad, 'F', 1, 10) + binary),
    };
    std::string error;
    for (UploadOutcome o : road.Send(bad, hostile, &error))
        ASSERT_EQ(UploadOutcome::Stored, o) << error;

    Fleet fleet;
    std::vector<Upload> honest = DeviceFiles(good, fleet);
    for (UploadOutcome o : road.Send(good, honest, &error))
        ASSERT_EQ(UploadOutcome::Stored, o) << error;
    EXPECT_TRUE(road.WaitHandled(honest, 120)) << road.Diagnostics();
    for (const Upload& f : honest)
        EXPECT_EQ(f.type == kTypeMemory ? ".mid" : ".tmp", Road::StateOf(f)) << f.name;
    WaitFor([&] { return CheckDevice(road, good, fleet).empty(); }, 60);
    for (const std::string& d : CheckDevice(road, good, fleet))
        ADD_FAILURE() << d;

    // Each hostile file is marked (loaded with what its rows allow, or
    // failed) or waits with an error line; none is lost. A kind F file whose
    // lines the builder dropped keeps its original beside it as ".err".
    for (const Upload& f : hostile) {
        std::string state = Road::StateOf(f);
        EXPECT_TRUE(state == ".tmp" || state == ".mid" || state == ".err" || state == ".dat" ||
                    state == ".mid+.err")
            << f.name << " stands as '" << state << "'";
    }
    EXPECT_EQ(".dat", Road::StateOf(hostile[2])) << "a table that no schema defines is never created";
    EXPECT_NE(std::string::npos, Road::LoaderLog().find("CreateTable no_such_table in db WLAN_" + b))
        << Road::LoaderLog();
    for (Daemon* d : {&road.Server(), &road.Loader(), &road.Builder()})
        EXPECT_TRUE(d->Running()) << d->Name() << " ended:\n" << d->Output();
    // The readable records of the damaged kind F file count no more than once.
    std::string sessions =
        road.Value("select ifnull(sum(sessions), 0) as V from WLAN_" + b + ".MIDFU_1D20261212");
    EXPECT_TRUE(sessions == "0" || sessions == "10" || sessions.rfind("<error>", 0) == 0) << sessions;

    if (HasFailure())
        std::cout << road.Diagnostics();
    EXPECT_TRUE(road.StopAll()) << road.Error();
    EXPECT_EQ("", road.SanitizerFindings());
}

}  // namespace
