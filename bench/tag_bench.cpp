// The kind F tagger: TourLocalUser::ParseMemfile over a memory file of 10,000
// session records (every tenth without a user, every third user local), the
// work the builder does on each kind F file before its load.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ostrel/tourlocaluser.h"

namespace {

// Builds n tab-separated records; the second field is "0" when i % 10 == 0, which is checked
// before i % 3, so i = 30 gives "0", i = 3 gives 805710003 and i = 1 gives 123450001.
std::string sessions(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        std::string crc = i % 10 == 0  ? "0"
                          : i % 3 == 0 ? std::to_string(805710000 + i % 500)
                                       : std::to_string(123450000 + i % 700);
        char line[256];
        // The two MAC bytes spell i as 16 bits, so i = 300 gives 02:00:12:AB:01:2C, and each
        // record stays well under the 256-byte buffer.
        snprintf(line, sizeof line,
                 "0012AB34\t%s\t02:00:12:AB:%02X:%02X\tA0:00:00:00:00:%02X\tguest\t%d\t%d\t%d\t%d\t%d\t%s\n",
                 crc.c_str(), i / 256 % 256, i % 256, i % 16, 8 + i % 12, 30 + i * 7 % 3600, i * 131 % 100000,
                 i * 977 % 1000000, 1 + i % 3, i % 2 ? "android" : "ios");
        text += line;
    }
    return text;
}

void BM_ParseMemfile(benchmark::State& state)
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char dir[] = "/tmp/tag_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string top = dir;
    TourSources sources;
    sources.prefixList = top + "/localtour.csv";
    sources.cityFile = top + "/devstate.ini";
    sources.dbinfo = top + "/dbinfo.conf";
    std::ofstream(sources.prefixList) << "1380571\n1380572\n";
    const std::string in = top + "/in.dat", out = top + "/in.tag";
    std::ofstream(in) << sessions(static_cast<int>(state.range(0)));
    TourLocalUser tour(sources);
    // LoadConfig reports success as 1; a failure skips the benchmark.
    if (tour.LoadConfig(sources.prefixList) != 1)
        state.SkipWithError("prefix list not read");
    for (auto _ : state) {
        // Every iteration parses the same input and rewrites the same output file.
        if (tour.ParseMemfile(in, out) != 1)
            state.SkipWithError("ParseMemfile failed");
    }
    // Items count records, so the rate reads as records parsed per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // rmdir only removes an empty directory, so the files go first.
    for (const std::string& file : {in, out, sources.prefixList})
        unlink(file.c_str());
    rmdir(dir);
}
BENCHMARK(BM_ParseMemfile)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
