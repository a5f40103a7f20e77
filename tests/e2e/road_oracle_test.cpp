// The whole road on the Oracle layer, smaller: a few devices upload KPI,
// RADIUS, authentication and memory files at the same time; the loader takes
// them through SQL*Loader (KPI, authentications) and through an external
// table and MERGE (RADIUS, a year table), the builder through external memory tables into the mid
// tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/paths.h"
#include "tests/e2e/road.h"

namespace {

using namespace road;

const int kDevices = 4;

TEST(RoadOracleTest, DevicesOfAllKindsReachTheirTablesExactlyOnce)
{
    Road road(Backend::Oracle);
    ASSERT_TRUE(road.Configure()) << road.Error();
    ASSERT_TRUE(road.StartAll()) << road.Error();

    Fleet fleet;
    fleet.rows = 200;
    fleet.memory = 100;
    std::vector<std::vector<UploadOutcome> > outcomes(kDevices);
    std::vector<std::string> errors(kDevices);
    std::vector<Upload> all;
    std::vector<std::thread> devices;
    for (int i = 0; i < kDevices; ++i) {
        std::vector<Upload> files = DeviceFiles(road.Device(i), fleet);
        all.insert(all.end(), files.begin(), files.end());
        devices.emplace_back([&, i, files] { outcomes[i] = road.Send(road.Device(i), files, &errors[i]); });
    }
    for (std::thread& t : devices)
        t.join();
    for (int i = 0; i < kDevices; ++i) {
        for (UploadOutcome o : outcomes[i])
            EXPECT_EQ(UploadOutcome::Stored, o) << errors[i];
    }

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
    // Nothing stays under the shared external names, nothing else is left.
    for (const auto& entry : std::filesystem::directory_iterator(QELVOR_ORACLE_EXTERNAL_DIR))
        ADD_FAILURE() << "left in the external directory: " << entry.path();
    EXPECT_EQ(all.size(), Road::DataFiles().size()) << road.Diagnostics();

    if (HasFailure())
        std::cout << road.Diagnostics();
    EXPECT_TRUE(road.StopAll()) << road.Error();
    EXPECT_EQ("", road.SanitizerFindings());
}

}  // namespace
