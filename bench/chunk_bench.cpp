// Throughput of file chunks of the sync protocol, encoded (LZMA packing,
// cipher, CRC) and decoded (CRC, cipher, unpacking), for tab-separated text
// like the devices' data files and for random data that does not pack.
// Figures are bytes of file data per second.
//
//   build/bench/chunk_bench --benchmark_min_time=2
#include "bench/chunk_portions.h"
#include "kavrinex/chunk.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

struct Buffers {
    std::vector<char> block = std::vector<char>(kMaxBlockSize);
    std::vector<char> work = std::vector<char>(kLzmaWorkSize);
    CBufferEncode cipher;
    Buffers() { cipher.InitKey(kBufferCipherKey); }

    int encode(const std::string& data)
    {
        memcpy(block.data() + kFileDataOffset, data.data(), data.size());
        return EncodeChunk(block.data(), (int)data.size(), true, cipher, work.data(), nullptr);
    }
};

void encode(benchmark::State& state, const std::string& data)
{
    Buffers buffers;
    int len = 0;
    for (auto _ : state) {
        len = buffers.encode(data);
        benchmark::DoNotOptimize(buffers.block.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
    state.counters["block_bytes"] = len;
}

void decode(benchmark::State& state, const std::string& data)
{
    Buffers buffers;
    int len = buffers.encode(data);
    std::vector<char> sealed(buffers.block.begin(), buffers.block.begin() + len);
    for (auto _ : state) {
        // Decoding deciphers in place: start each round from the sealed block.
        memcpy(buffers.block.data(), sealed.data(), len);
        ChunkView view;
        if (DecodeChunk(buffers.block.data(), len, buffers.cipher, buffers.work.data(), &view, nullptr) !=
            CHUNK_OK)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(view.data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
    state.counters["block_bytes"] = len;
}

void BM_ChunkEncodeText(benchmark::State& state)
{
    encode(state, text_portion());
}
BENCHMARK(BM_ChunkEncodeText)->Unit(benchmark::kMillisecond);

void BM_ChunkEncodeRandom(benchmark::State& state)
{
    encode(state, random_portion());
}
BENCHMARK(BM_ChunkEncodeRandom)->Unit(benchmark::kMillisecond);

void BM_ChunkDecodeText(benchmark::State& state)
{
    decode(state, text_portion());
}
BENCHMARK(BM_ChunkDecodeText)->Unit(benchmark::kMillisecond);

void BM_ChunkDecodeRandom(benchmark::State& state)
{
    decode(state, random_portion());
}
BENCHMARK(BM_ChunkDecodeRandom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
