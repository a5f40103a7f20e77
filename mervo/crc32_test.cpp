#include "mervo/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct CrcCase {
    std::string data;
    unsigned int crc;
};

const CrcCase kCases[] = {
    {"", 0x00000000u},
    {"123456789", 0xCBF43926u},  // the published check value
    {"a", 0xE8B7BE43u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    {std::string(32, '\0'), 0x190A55ADu},
    {std::string(32, '\xff'), 0xFF6CAB0Bu},
};

unsigned int plain_crc(const std::string& s)
{
    std::vector<unsigned char> bytes(s.begin(), s.end());
    return qelvor_crc32(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(Crc32, PlainFunctionAndClassGivePublishedValues)
{
    CCrc crc;
    for (const CrcCase& c : kCases) {
        EXPECT_EQ(plain_crc(c.data), c.crc) << "input of " << c.data.size() << " bytes";
        EXPECT_EQ(crc.Get_CRC(c.data.data(), c.data.size()), static_cast<long>(c.crc))
            << "input of " << c.data.size() << " bytes";
    }
}

TEST(Crc32, NegativeLengthIsEmpty)
{
    unsigned char byte = 'x';
    EXPECT_EQ(qelvor_crc32(&byte, -1), 0u);
}

TEST(Crc32, ReflectReversesTheLowBits)
{
    EXPECT_EQ(Reflect(0x01, 8), 0x80);
    EXPECT_EQ(Reflect(0xF0, 4), 0x0);  // only the low four bits count
    EXPECT_EQ(Reflect(0x3, 4), 0xC);
    EXPECT_EQ(static_cast<unsigned int>(Reflect(0x04C11DB7, 32)), 0xEDB88320u);
    CCrc crc;
    EXPECT_EQ(crc.Reflect(0x04C11DB7, 32), 0xEDB88320l);
    EXPECT_EQ(crc.Reflect(0x1, 1), 0x1l);
}

// Runs as the first CRC of its process (each case runs in its own process):
// every thread races to build the shared table and must see it complete.
TEST(Crc32, ConcurrentFirstUseSeesACompleteTable)
{
    const int kThreads = 8;
    std::vector<unsigned int> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&results, t] {
            std::string all;
            for (int i = 0; i < 256; i++)
                all += static_cast<char>(i);
            results[t] = plain_crc(all);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (unsigned int r : results)
        EXPECT_EQ(r, 0x29058C73u);  // CRC-32 of the bytes 0..255
}

}  // namespace
