// The ordered hash table beside std::unordered_map: insertion and lookup of
// 1,000,000 short keys (device-id texts, 8 bytes).
//
//   build/bench/hash_bench --benchmark_min_time=1
#include "mervo/phphash.h"

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

const int kKeys = 1000000;

const std::vector<std::string>& keys()
{
    // Built once, on first use; i * 2654435761u wraps modulo 2^32, and the odd multiplier gives a
    // distinct 8-digit hex key for each i (i = 1 gives "9E3779B1").
    static const std::vector<std::string> all = [] {
        std::vector<std::string> k;
        k.reserve(kKeys);
        char text[16];
        for (unsigned int i = 0; i < kKeys; i++) {
            snprintf(text, sizeof text, "%08X", i * 2654435761u);
            k.emplace_back(text);
        }
        return k;
    }();
    return all;
}

void fill(HashTable* ht)
{
    hash_create(ht, 0, nullptr, nullptr);
    long n = 0;
    for (const std::string& k : keys())
        hash_insert(ht, k.data(), static_cast<unsigned int>(k.size()), reinterpret_cast<void*>(++n));
}

void BM_HashTableInsert(benchmark::State& state)
{
    // Builds the keys before the timed loop, so the first round does not time their creation.
    keys();
    for (auto _ : state) {
        HashTable ht;
        fill(&ht);
        // Destroying the table is left out of the timing, so each round times only the inserts
        // into a table made empty.
        state.PauseTiming();
        hash_destroy(&ht, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HashTableInsert)->Unit(benchmark::kMillisecond);

void BM_HashTableLookup(benchmark::State& state)
{
    HashTable ht;
    // Filled once, before timing; each round then looks up all kKeys keys, every one present.
    fill(&ht);
    for (auto _ : state) {
        for (const std::string& k : keys())
            benchmark::DoNotOptimize(
                hash_finddata(&ht, k.data(), static_cast<unsigned int>(k.size()), nullptr));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    hash_destroy(&ht, nullptr);
}
BENCHMARK(BM_HashTableLookup)->Unit(benchmark::kMillisecond);

using Map = std::unordered_map<std::string, void*>;

void fill(Map* map)
{
    long n = 0;
    for (const std::string& k : keys())
        map->emplace(k, reinterpret_cast<void*>(++n));
}

void BM_UnorderedMapInsert(benchmark::State& state)
{
    keys();
    for (auto _ : state) {
        // The map is on the heap so that its deletion can run with the timing paused; a local map
        // would be destroyed inside the timed scope.
        Map* map = new Map;
        fill(map);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UnorderedMapInsert)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapLookup(benchmark::State& state)
{
    Map map;
    // The map is filled once, before timing, and destroyed when the function returns.
    fill(&map);
    for (auto _ : state) {
        for (const std::string& k : keys())
            benchmark::DoNotOptimize(map.find(k));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UnorderedMapLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
