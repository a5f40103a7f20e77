// File data of one whole chunk portion for the chunk benchmarks: tab-separated
// text like the devices' data files (packs to about a seventh), and random
// bytes that do not pack.
#ifndef QELVOR_BENCH_CHUNK_PORTIONS_H
#define QELVOR_BENCH_CHUNK_PORTIONS_H

#include "kavrinex/ipc.h"

#include <random>
#include <string>

inline std::string text_portion()
{
    std::string text;
    for (int row = 0; text.size() < (size_t)kChunkPortion; row++)
        text += "0012AB34\t20130128\t" + std::to_string(150000 + row % 6000) + "\tap-" +
                std::to_string(row % 113) + "\t" + std::to_string(row * 7919 % 1000003) + "\t" +
                std::to_string(row % 7 * 1024) + "\n";
    return text.substr(0, kChunkPortion);
}

inline std::string random_portion()
{
    std::mt19937 rng(1);
    std::string data(kChunkPortion, 0);
    for (char& c : data)
        c = static_cast<char>(rng());
    return data;
}

#endif
