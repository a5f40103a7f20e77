#include "mervo/jhash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Jhash, Lookup2Values)
{
    // Values of Bob Jenkins' lookup2 over unsigned bytes; the cases cover an
    // empty key, every tail length path, whole 12-byte blocks and high bytes.
    const struct {
        std::string key;
        unsigned int initval;
        unsigned int hash;
    } cases[] = {
        {"", 0, 0xBD49D10Du},
        {"a", 0, 0x29EEC818u},
        {"abc", 0, 0x251E4793u},
        {"main", 0, 0x0517BB1Cu},
        {"Four score and seven years ago", 0, 0x50F2424Bu},
        {"Four score and seven years ago", 1, 0x89DEAE7Eu},
        {std::string(
             "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16",
             23),
         0x12345678u, 0x66DB9D7Fu},
        {"\xff\xfe\x80", 7, 0x7F61244Cu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jhash(c.key.data(), static_cast<unsigned int>(c.key.size()), c.initval), c.hash)
            << '"' << c.key << "\" " << c.initval;
}

TEST(Jhash, SlotIsTheLowElevenBits)
{
    EXPECT_EQ(_nhash_val("main", 4), 0x0517BB1Cu & 0x7FF);
    EXPECT_EQ(_hash_val("main"), 0x0517BB1Cu & 0x7FF);
    EXPECT_EQ(_hash_val(""), 0xBD49D10Du & 0x7FF);
    EXPECT_EQ(_nhash_val("main\0x", 6), jhash("main\0x", 6, 0) & 0x7FF);
}

}  // namespace
