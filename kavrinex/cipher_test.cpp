#include "kavrinex/cipher.h"

#include "kavrinex/cipher_reference.h"
#include "kavrinex/cipher_tables.h"
#include "mervo/des.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Block = std::array<unsigned char, 8>;

Block from_hex(const char* hex)
{
    Block block;
    for (int i = 0; i < 8; i++)
        block[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return block;
}

std::string to_hex(const unsigned char* bytes, size_t n = 8)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < n; i++) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xF];
    }
    return hex;
}

std::string to_hex(const Block& block)
{
    return to_hex(block.data());
}

char* chars(Block& block)
{
    return reinterpret_cast<char*>(block.data());
}

const char* chars(const Block& block)
{
    return reinterpret_cast<const char*>(block.data());
}

Block bit_reversed(Block block)
{
    for (unsigned char& byte : block) {
        unsigned char reversed = 0;
        for (int i = 0; i < 8; i++)
            reversed = static_cast<unsigned char>(reversed | (((byte >> i) & 1) << (7 - i)));
        byte = reversed;
    }
    return block;
}

Block random_block(std::mt19937& random)
{
    Block block;
    for (unsigned char& byte : block)
        byte = static_cast<unsigned char>(random());
    return block;
}

Block reference_crypt(int offset, const Block& key, const Block& in, bool decrypt)
{
    CBufferEncodeReference cipher(offset);
    cipher.InitKey(chars(key));
    Block out;
    cipher.DES(chars(out), chars(in), decrypt);
    return out;
}

// FIPS 46 examples and NBS validation entries (key, plaintext, ciphertext).
const struct {
    const char* key;
    const char* plain;
    const char* cipher;
} kDesVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
};

// With the substitution read from the start of the boxes, the cipher is
// standard DES on bit-reversed bytes: this checks every table and the bit
// numbering of the model against the published vectors.
TEST(BufferCipherTables, StandardSubstitutionGivesDesOnBitReversedBytes)
{
    for (const auto& v : kDesVectors) {
        Block key = bit_reversed(from_hex(v.key)), plain = bit_reversed(from_hex(v.plain));
        Block cipher = reference_crypt(0, key, plain, false);
        EXPECT_EQ(to_hex(bit_reversed(cipher)), v.cipher) << "key " << v.key;
        EXPECT_EQ(to_hex(bit_reversed(reference_crypt(0, key, cipher, true))), v.plain);
    }

    std::mt19937 random(1977);
    for (int i = 0; i < 200; i++) {
        Block key = random_block(random), plain = random_block(random), expected;
        DES des;
        Block standard_key = bit_reversed(key), standard_plain = bit_reversed(plain);
        des.encrypt(chars(standard_key), chars(standard_plain), chars(expected), 1);
        EXPECT_EQ(to_hex(bit_reversed(reference_crypt(0, key, plain, false))), to_hex(expected));
    }
}

// The substitution sequence read one row further on: rows 0..2 come from rows
// 1..3 of the same box, row 3 from row 0 of the next box, and row 3 of the last
// box from the first 16 entries of rar (low four bits).
TEST(BufferCipherTables, ShiftedSubstitutionReadsTheNextRow)
{
    using namespace cipher_tables;
    const int kLastRow[16] = {14, 1, 11, 8, 1, 5, 3, 12, 15, 6, 5, 10, 7, 3, 12, 4};
    for (int box = 0; box < 8; box++)
        for (int row = 0; row < 4; row++)
            for (int column = 0; column < 16; column++) {
                int value = substitution_entry(kSubstitutionOffset + 64 * box + 16 * row + column) & 0xF;
                int expected = row < 3   ? sbox[64 * box + 16 * (row + 1) + column]
                               : box < 7 ? sbox[64 * (box + 1) + column]
                                         : kLastRow[column];
                EXPECT_EQ(value, expected) << box << " " << row << " " << column;
            }
}

TEST(BufferCipher, AgreesWithTheReferenceOnRandomKeysAndBlocks)
{
    std::mt19937 random(20130128);
    for (int k = 0; k < 100; k++) {
        Block key = random_block(random);
        CBufferEncode cipher;
        cipher.InitKey(chars(key));
        CBufferEncodeReference reference(cipher_tables::kSubstitutionOffset);
        reference.InitKey(chars(key));
        for (int b = 0; b < 20; b++) {
            Block in = random_block(random), fast, slow, back;
            for (bool decrypt : {false, true}) {
                cipher.DES(chars(fast), chars(in), decrypt);
                reference.DES(chars(slow), chars(in), decrypt);
                ASSERT_EQ(to_hex(fast), to_hex(slow)) << "key " << to_hex(key) << " decrypt " << decrypt;
                cipher.DES(chars(back), chars(fast), !decrypt);
                ASSERT_EQ(to_hex(back), to_hex(in));
            }
        }
    }
}

// Buffers of every length up to 80 bytes (blocks are enciphered several side
// by side, with single ones at the end) match the model block by block.
TEST(BufferCipher, BuffersMatchTheReferenceBlockByBlock)
{
    std::mt19937 random(8199);
    CBufferEncode cipher;
    cipher.InitKey("quembrix");
    CBufferEncodeReference reference(cipher_tables::kSubstitutionOffset);
    reference.InitKey("quembrix");
    for (int len = 1; len <= 80; len++) {
        const int padded = (len + 7) / 8 * 8;
        std::vector<char> plain(padded, 0);
        for (int i = 0; i < len; i++)
            plain[i] = static_cast<char>(random());
        std::vector<char> buffer = plain;
        ASSERT_EQ(cipher.DesEncodeString(buffer.data(), len), 1);
        for (int at = 0; at < padded; at += 8) {
            char expected[8];
            reference.DES(expected, plain.data() + at, false);
            ASSERT_EQ(memcmp(buffer.data() + at, expected, 8), 0) << "len " << len << " at " << at;
        }
        ASSERT_EQ(cipher.DesDecodeString(buffer.data(), padded), 1);
        ASSERT_EQ(buffer, plain) << "len " << len;
    }
}

// Fixed values of the cipher under the sync key, computed by the model; any
// change to either implementation shows here.
TEST(BufferCipher, GoldenVectorsUnderTheSyncKey)
{
    const struct {
        const char* plain;
        const char* cipher;
    } kGolden[] = {
        {"0000000000000000", "C458A7B9E15481A9"},
        {"0123456789ABCDEF", "E46C30DA2B8E6C39"},
        {"FFFFFFFFFFFFFFFF", "56EA2F6B0D2E37A0"},
        {"71756D6272697865", "4EC05C892C8042CF"},
    };
    CBufferEncode cipher;
    cipher.InitKey("quembrix");
    for (const auto& g : kGolden) {
        Block in = from_hex(g.plain), out, back;
        cipher.DES(chars(out), chars(in), false);
        EXPECT_EQ(to_hex(out), g.cipher) << g.plain;
        cipher.DES(chars(back), chars(out), true);
        EXPECT_EQ(to_hex(back), g.plain);
    }
}

// Keyrar drops bit 8 of every byte, which is the most significant bit here:
// flipping it leaves the cipher unchanged, flipping any other key bit changes it.
TEST(BufferCipher, OnlyTheMostSignificantKeyBitsAreIgnored)
{
    const Block key = {'q', 'u', 'e', 'm', 'b', 'r', 'i', 'x'};
    const Block plain = from_hex("0123456789ABCDEF");
    CBufferEncode cipher;
    cipher.InitKey(chars(key));
    Block base;
    cipher.DES(chars(base), chars(plain), false);
    for (int bit = 0; bit < 64; bit++) {
        Block changed_key = key, out;
        changed_key[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
        cipher.InitKey(chars(changed_key));
        cipher.DES(chars(out), chars(plain), false);
        if (bit % 8 == 7)
            EXPECT_EQ(to_hex(out), to_hex(base)) << "key bit " << bit;
        else
            EXPECT_NE(to_hex(out), to_hex(base)) << "key bit " << bit;
    }
}

class BufferString : public ::testing::Test {
protected:
    void SetUp() override
    {
        cipher_.InitKey("quembrix");
        for (int i = 0; i < 32; i++)
            data_[i] = static_cast<char>('a' + i);
    }

    Block encrypted(const char* bytes, size_t n)
    {
        Block block = {}, out;
        memcpy(block.data(), bytes, n);
        cipher_.DES(chars(out), chars(block), false);
        return out;
    }

    CBufferEncode cipher_;
    char data_[32];
};

TEST_F(BufferString, ZeroLengthChangesNothing)
{
    char before[32];
    memcpy(before, data_, sizeof(data_));
    EXPECT_EQ(cipher_.DesEncodeString(data_, 0), 1);
    EXPECT_EQ(cipher_.DesDecodeString(data_, 0), 1);
    EXPECT_EQ(memcmp(before, data_, sizeof(data_)), 0);
}

TEST_F(BufferString, ShortInputIsZeroPaddedToOneBlock)
{
    const std::string expected = to_hex(encrypted("abcde", 5));
    EXPECT_EQ(cipher_.DesEncodeString(data_, 5), 1);
    EXPECT_EQ(to_hex(reinterpret_cast<unsigned char*>(data_)), expected);
    EXPECT_EQ(data_[8], 'i');  // nothing beyond the 8 bytes
}

// Blocks are enciphered each on its own; 13 bytes grow to 16, and decrypting
// the padded length gives the data back with zeros after it, while decrypting
// 13 restores the first block and leaves the last 5 bytes as they are.
TEST_F(BufferString, ThirteenBytesRoundTrip)
{
    char original[13];
    memcpy(original, data_, 13);
    char encrypted_copy[16];

    ASSERT_EQ(cipher_.DesEncodeString(data_, 13), 1);
    EXPECT_EQ(to_hex(reinterpret_cast<unsigned char*>(data_)), to_hex(encrypted(original, 8)));
    EXPECT_EQ(to_hex(reinterpret_cast<unsigned char*>(data_) + 8), to_hex(encrypted(original + 8, 5)));
    memcpy(encrypted_copy, data_, 16);

    ASSERT_EQ(cipher_.DesDecodeString(data_, 16), 1);
    EXPECT_EQ(memcmp(data_, original, 13), 0);
    EXPECT_EQ(std::string(data_ + 13, 3), std::string(3, '\0'));

    memcpy(data_, encrypted_copy, 16);
    ASSERT_EQ(cipher_.DesDecodeString(data_, 13), 1);
    EXPECT_EQ(memcmp(data_, original, 8), 0);
    EXPECT_EQ(memcmp(data_ + 8, encrypted_copy + 8, 8), 0);
}

TEST_F(BufferString, EqualBlocksGiveEqualCiphertext)
{
    memcpy(data_ + 8, data_, 8);
    ASSERT_EQ(cipher_.DesEncodeString(data_, 24), 1);
    EXPECT_EQ(memcmp(data_, data_ + 8, 8), 0);
    EXPECT_NE(memcmp(data_, data_ + 16, 8), 0);
}

}  // namespace
