/*
 * Checks MD5 against the RFC 1321 test suite through MD5_String and MD5_Bytes. It also checks that
 * splitting input across MD5_update calls gives the same digest, that MD5_final zeroes the
 * context, and that MD5_File matches MD5_Bytes and leaves the digest alone on failure. Finally it
 * checks hex conversion both ways. hex_of and digest_of_bytes turn digests into comparable
 * strings, and the Md5File fixture gives each test a path of its own that it unlinks afterwards.
 */
#include "mervo/md5.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The test suite of RFC 1321, appendix A.5.
const struct {
    const char* text;
    const char* hex;
} kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The const_cast only fits MD5_BinResultConvert's parameter type, since that function reads digest
// without writing it.
std::string hex_of(const char digest[16])
{
    char hex[33];
    MD5_BinResultConvert(reinterpret_cast<unsigned char*>(const_cast<char*>(digest)), hex);
    return hex;
}

std::string digest_of_bytes(const std::string& data)
{
    char digest[16];
    MD5_Bytes(const_cast<char*>(data.data()), data.size(), digest);
    return hex_of(digest);
}

// A file path of this test under the build tree, removed at the end.
class Md5File : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes running at the same time from sharing
        // one file.
        path_ = std::string(QELVOR_BINARY_DIR) + "/md5_test." + std::to_string(getpid());
    }
    // If the path was never created or was removed as a directory, unlink fails harmlessly.
    void TearDown() override { unlink(path_.c_str()); }

    // A failed ASSERT here returns only from this helper, and the test goes on to the MD5_File
    // check.
    void write(const std::string& data)
    {
        FILE* f = fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
        ASSERT_EQ(fclose(f), 0);
    }

    std::string path_;
};

TEST(Md5, RfcSuiteThroughTextAndBytes)
{
    for (const auto& c : kRfcSuite) {
        char digest[16];
        MD5_String(const_cast<char*>(c.text), digest);
        EXPECT_EQ(hex_of(digest), c.hex) << '"' << c.text << '"';
        EXPECT_EQ(digest_of_bytes(c.text), c.hex) << '"' << c.text << '"';
    }
}

// Feeding the same bytes in pieces of every size from 1 to 130 crosses the
// 64-byte block boundary at every offset.
TEST(Md5, PiecewiseUpdateEqualsOneUpdate)
{
    std::string data;
    // The 1000 bytes take varied values and make 15 whole blocks plus 40 bytes, so the final block
    // is partial.
    for (int i = 0; i < 1000; i++)
        data += static_cast<char>(i * 7 + 3);
    const std::string whole = digest_of_bytes(data);
    for (unsigned int piece = 1; piece <= 130; piece++) {
        MD5_CTX ctx;
        MD5_init(&ctx);
        for (size_t at = 0; at < data.size(); at += piece) {
            // The last piece may be shorter. With pieces of 130, there are 7 full pieces, 910
            // bytes, and then 90.
            unsigned int n = static_cast<unsigned int>(std::min<size_t>(piece, data.size() - at));
            MD5_update(&ctx, reinterpret_cast<const unsigned char*>(data.data()) + at, n);
        }
        unsigned char digest[16];
        MD5_final(&ctx, digest);
        EXPECT_EQ(hex_of(reinterpret_cast<char*>(digest)), whole) << "pieces of " << piece;
    }
}

TEST(Md5, FinalClearsTheContext)
{
    MD5_CTX ctx;
    MD5_init(&ctx);
    MD5_update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    unsigned char digest[16];
    MD5_final(&ctx, digest);
    MD5_CTX zero;
    memset(&zero, 0, sizeof(zero));
    // Every byte of the context must be zero after final, including state and buffer.
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

TEST_F(Md5File, EmptyFileGivesDigestOfEmptyInput)
{
    // An empty file makes the first fread return 0, so the digest is that of zero bytes.
    write("");
    char digest[16];
    ASSERT_EQ(MD5_File(const_cast<char*>(path_.c_str()), digest), 1);
    EXPECT_EQ(hex_of(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Md5File, FileOverSeveralReadPiecesEqualsBytes)
{
    std::string data;
    // 5000 bytes take four full 1024-byte reads and one of 904.
    for (int i = 0; i < 5000; i++)
        data += static_cast<char>(i % 251);
    write(data);
    char digest[16];
    ASSERT_EQ(MD5_File(const_cast<char*>(path_.c_str()), digest), 1);
    EXPECT_EQ(hex_of(digest), digest_of_bytes(data));
}

TEST_F(Md5File, MissingFileOrDirectoryReturnsZeroAndLeavesDigest)
{
    char digest[16];
    // A byte pattern that MD5_File does not produce lets the final loop detect any write to
    // digest.
    memset(digest, 0x5A, sizeof(digest));
    EXPECT_EQ(MD5_File(const_cast<char*>(path_.c_str()), digest), 0);  // not created

    // A directory opens for reading but every read fails: no digest either.
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    EXPECT_EQ(MD5_File(const_cast<char*>(path_.c_str()), digest), 0);
    rmdir(path_.c_str());

    for (char byte : digest)
        EXPECT_EQ(byte, 0x5A);
}

TEST(Md5, HexConversionBothWays)
{
    unsigned char digest[16];
    for (int i = 0; i < 16; i++)
        digest[i] = static_cast<unsigned char>(i * 17 + 10);  // 0a 1b 2c ... f9
    char hex[33];
    memset(hex, 'x', sizeof(hex));
    MD5_BinResultConvert(digest, hex);
    EXPECT_STREQ(hex, "0a1b2c3d4e5f708192a3b4c5d6e7f809");

    unsigned char back[16];
    // Upper-case digits convert to the same bytes.
    EXPECT_EQ(MD5_StrResultConvert("0A1B2C3D4E5F708192A3B4C5D6E7F809", back), 16);
    EXPECT_EQ(memcmp(back, digest, 16), 0);
    EXPECT_EQ(MD5_StrResultConvert(hex, back), 16);
    EXPECT_EQ(memcmp(back, digest, 16), 0);
}

TEST(Md5, HexConversionStopsAtTheFirstBadPair)
{
    unsigned char back[16];
    // The pair "zz" stops conversion after two bytes.
    EXPECT_EQ(MD5_StrResultConvert("0a1bzz", back), 2);
    EXPECT_EQ(MD5_StrResultConvert("0a1b2", back), 2);  // odd digit before the NUL
    EXPECT_EQ(MD5_StrResultConvert("", back), 0);
}

}  // namespace
