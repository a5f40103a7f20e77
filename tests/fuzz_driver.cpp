// Runs a libFuzzer target as an ordinary test: every file of the seed corpus,
// then a fixed-seed stream of inputs mutated from those seeds (bit flips,
// inserted and deleted runs, truncation, random bytes). The stream is the same
// on every run, so a failure repeats; QELVOR_FUZZ_ITERATIONS sets its length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> LoadCorpus(const std::string& dir)
{
    std::vector<Bytes> seeds;
    if (dir.empty() || !std::filesystem::is_directory(dir))
        return seeds;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

Bytes Mutate(Bytes input, std::mt19937& rng)
{
    auto pick = [&rng](size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    const int rounds = 1 + static_cast<int>(pick(8));
    for (int r = 0; r < rounds; ++r) {
        switch (pick(6)) {
            case 0:  // flip one bit
                if (!input.empty())
                    input[pick(input.size())] ^= static_cast<uint8_t>(1u << pick(8));
                break;
            case 1:  // overwrite a byte with an interesting value
                if (!input.empty()) {
                    static const uint8_t kValues[] = {0,   0xFF, 0x7F, 0x80, '\n', '\r', '[',
                                                      ']', '=',  ';',  '"',  '<',  '>',  '&'};
                    input[pick(input.size())] = kValues[pick(sizeof kValues)];
                }
                break;
            case 2: {  // insert a run of random bytes
                Bytes run(1 + pick(32));
                for (auto& b : run)
                    b = static_cast<uint8_t>(pick(256));
                input.insert(input.begin() + static_cast<long>(pick(input.size() + 1)), run.begin(),
                             run.end());
                break;
            }
            case 3: {  // delete a run
                if (input.empty())
                    break;
                size_t at = pick(input.size());
                size_t len = 1 + pick(std::min<size_t>(64, input.size() - at));
                input.erase(input.begin() + static_cast<long>(at),
                            input.begin() + static_cast<long>(at + len));
                break;
            }
            case 4:  // truncate
                input.resize(pick(input.size() + 1));
                break;
            default: {  // duplicate a slice (long lines, repeated sections)
                if (input.empty())
                    break;
                size_t at = pick(input.size());
                size_t len = 1 + pick(input.size() - at);
                Bytes slice(input.begin() + static_cast<long>(at),
                            input.begin() + static_cast<long>(at + len));
                for (size_t n = 1 + pick(4); n > 0; --n)
                    input.insert(input.end(), slice.begin(), slice.end());
                break;
            }
        }
    }
    return input;
}

TEST(Fuzz, CorpusAndMutations)
{
    const std::vector<Bytes> seeds = LoadCorpus(QELVOR_FUZZ_CORPUS);
    for (const Bytes& seed : seeds)
        LLVMFuzzerTestOneInput(seed.data(), seed.size());

    long iterations = 20000;
    if (const char* env = std::getenv("QELVOR_FUZZ_ITERATIONS"))
        iterations = std::atol(env);
    std::mt19937 rng(20261212);
    for (long i = 0; i < iterations; ++i) {
        Bytes base;
        if (!seeds.empty() && rng() % 8 != 0) {
            base = seeds[rng() % seeds.size()];
        } else {
            base.resize(rng() % 512);
            for (auto& b : base)
                b = static_cast<uint8_t>(rng());
        }
        const Bytes input = Mutate(std::move(base), rng);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
