// CRwIni on a device state file of 10,000 devices: a full load, a save, the
// no-op load of an unchanged file, and one device update as the sync server
// does it (load, set, save). Then the load of a file that is mostly comment
// lines, at growing sizes: its time should grow with the file, no faster.
//
//   build/bench/ini_bench --benchmark_min_time=1
#include "mervo/RwIni.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

const int kDevices = 10000;

// Files live beside the benchmark binary, in the build tree.
std::string bench_path(const char* name)
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
            (std::string(name) + "." + std::to_string(getpid())))
        .string();
}

// A state file as the sync server keeps it: one section per device id.
std::string write_state_file()
{
    std::string path = bench_path("ini_bench_devstate.ini");
    CRwIni ini;
    char section[16], text[64];
    for (unsigned int i = 0; i < kDevices; i++) {
        snprintf(section, sizeof section, "%08X", 0x0012AB34u + i * 7919u);
        ini.SetVal(section, "state_conf", static_cast<long>(i % 2));
        ini.SetVal(section, "state_real", 0L);
        snprintf(text, sizeof text, "10.%u.%u.%u", i >> 16, (i >> 8) & 255, i & 255);
        ini.SetVal(section, "local_ip", text);
        snprintf(text, sizeof text, "AC-%05u", i);
        ini.SetVal(section, "dev_name", text);
        ini.SetVal(section, "city", i % 3 ? "Hangzhou" : "Ningbo");
    }
    if (ini.Save(path.c_str()) != 0) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    return path;
}

const std::string& state_file()
{
    static const std::string path = write_state_file();
    return path;
}

void BM_Load(benchmark::State& state)
{
    for (auto _ : state) {
        CRwIni ini;
        benchmark::DoNotOptimize(ini.Load(state_file().c_str()));
    }
    state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state)
{
    CRwIni ini(state_file().c_str());
    std::string out = bench_path("ini_bench_out.ini");
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.Save(out.c_str()));
    state.SetItemsProcessed(state.iterations() * kDevices);
    unlink(out.c_str());
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_LoadUnchanged(benchmark::State& state)
{
    CRwIni ini(state_file().c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.Load(state_file().c_str()));
}
BENCHMARK(BM_LoadUnchanged)->Unit(benchmark::kMicrosecond);

void BM_UpdateOneDevice(benchmark::State& state)
{
    std::string path = bench_path("ini_bench_update.ini");
    std::filesystem::copy_file(state_file(), path, std::filesystem::copy_options::overwrite_existing);
    CRwIni ini;
    long n = 0;
    for (auto _ : state) {
        ini.Load(path.c_str());  // the file changed with every save: read again
        ini.SetVal("0012AB34", "state_conf", ++n % 2);
        benchmark::DoNotOptimize(ini.Save(path.c_str()));
    }
    unlink(path.c_str());
}
BENCHMARK(BM_UpdateOneDevice)->Unit(benchmark::kMillisecond);

// A file of a head text and state.range(0) copies of a repeated text.
void BM_LoadRepeated(benchmark::State& state, const char* head, const char* repeated)
{
    std::string path = bench_path("ini_bench_repeated.ini");
    FILE* f = fopen(path.c_str(), "w");
    if (!f) {
        state.SkipWithError("cannot write the file");
        return;
    }
    fputs(head, f);
    for (long i = 0; i < state.range(0); i++)
        fputs(repeated, f);
    if (fclose(f) != 0) {
        state.SkipWithError("cannot write the file");
        return;
    }
    for (auto _ : state) {
        CRwIni ini;
        benchmark::DoNotOptimize(ini.Load(path.c_str()));
    }
    state.SetComplexityN(state.range(0));
    unlink(path.c_str());
}
// Comment lines after one section; comments that a section gathers each time
// its header comes again.
BENCHMARK_CAPTURE(BM_LoadRepeated, CommentLines, "[s]\r\nk = v\r\n", "; a comment line\r\n")
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_LoadRepeated, RepeatedSectionComments, "", "[a]\r\n; a comment line\r\n[b]\r\n")
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(state_file().c_str());
    return 0;
}
