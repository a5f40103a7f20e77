/*
 * Checks the DES class and the des_/des3_ functions against known key, plaintext and ciphertext
 * triples, then checks behaviour: blocks handled one by one in place, refusal of absent buffers,
 * keys or block counts, the padding written by yencrypt and checked by ydecrypt, and triple DES
 * against single DES composed by hand. Blocks are 8-byte structs that tests build from 16-digit
 * hex strings and compare as upper-case hex, so a failure prints both values readably.
 */
#include "mervo/des.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One 8-byte cipher block; a plain array member, so a Block copies by value.
struct Block {
    unsigned char b[8];
};

// Reads the first 16 hex digits, one pair per byte with base 16: "85E8..." gives 0x85, then 0xE8,
// and so on.
Block from_hex(const char* hex)
{
    Block block;
    for (int i = 0; i < 8; i++)
        block.b[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return block;
}

// Upper-case digits, high nibble first, so 0x3F becomes "3F" and results compare directly with the
// vector strings.
std::string to_hex(const unsigned char* bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 8; i++) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xF];
    }
    return hex;
}

// The class interface takes char pointers; this gives the same bytes without copying.
char* chars(Block& block)
{
    return reinterpret_cast<char*>(block.b);
}

// FIPS 46 examples and NBS validation entries (key, plaintext, ciphertext).
const struct {
    const char* key;
    const char* plain;
    const char* cipher;
} kVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
};

// The same DES object encrypts and then decrypts, since each call rebuilds its schedule from the
// key for its own direction.
TEST(Des, PublishedVectorsThroughClassAndFunctions)
{
    for (const auto& v : kVectors) {
        Block key = from_hex(v.key), plain = from_hex(v.plain), out;

        DES des;
        ASSERT_TRUE(des.encrypt(chars(key), chars(plain), chars(out), 1));
        EXPECT_EQ(to_hex(out.b), v.cipher) << "key " << v.key;
        Block back;
        ASSERT_TRUE(des.decrypt(chars(key), chars(out), chars(back), 1));
        EXPECT_EQ(to_hex(back.b), v.plain) << "key " << v.key;

        // One context serves both directions because des_set_key fills the encryption and the
        // decryption schedule.
        des_context ctx;
        EXPECT_EQ(des_set_key(&ctx, key.b), 0);
        des_encrypt(&ctx, plain.b, out.b);
        EXPECT_EQ(to_hex(out.b), v.cipher) << "key " << v.key;
        des_decrypt(&ctx, out.b, back.b);
        EXPECT_EQ(to_hex(back.b), v.plain) << "key " << v.key;
    }
}

// Electronic-codebook mode: three equal plaintext blocks must give three equal ciphertext blocks,
// even with output written over input.
TEST(Des, SeveralBlocksInPlaceAreEachOnTheirOwn)
{
    Block key = from_hex("0123456789ABCDEF");
    unsigned char data[24];
    for (int i = 0; i < 3; i++)
        memcpy(data + 8 * i, from_hex("4E6F772069732074").b, 8);
    DES des;
    ASSERT_TRUE(des.encrypt(chars(key), reinterpret_cast<char*>(data), reinterpret_cast<char*>(data), 3));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(to_hex(data + 8 * i), "3FA40E8A984D4815");
}

// out starts as a known pattern, so any write made before a refusal would show in the final check.
TEST(Des, AbsentBuffersOrNoBlocksDoNothing)
{
    Block key = from_hex("0123456789ABCDEF"), in = from_hex("4E6F772069732074");
    Block out = from_hex("1111111111111111");
    DES des;
    EXPECT_FALSE(des.encrypt(chars(key), nullptr, chars(out), 1));
    EXPECT_FALSE(des.encrypt(chars(key), chars(in), nullptr, 1));
    EXPECT_FALSE(des.encrypt(chars(key), chars(in), chars(out), 0));
    EXPECT_FALSE(des.decrypt(chars(key), chars(in), chars(out), -1));
    EXPECT_FALSE(des.encrypt(nullptr, chars(in), chars(out), 1));
    EXPECT_EQ(to_hex(out.b), "1111111111111111");
}

// yencrypt pads to the next whole block (a whole block when already aligned)
// and ydecrypt gives the original length and bytes back.
TEST(Des, PaddedRoundTripForEveryRemainder)
{
    Block key = from_hex("133457799BBCDFF1");
    // Lengths just under, on and just over block boundaries; 8 and 16 must gain a whole extra
    // block of padding.
    for (int len : {1, 2, 7, 8, 9, 15, 16, 17, 100}) {
        // The 8 extra bytes are the room beyond len that yencrypt requires.
        std::vector<char> data(len + 8);
        for (int i = 0; i < len; i++)
            data[i] = static_cast<char>(i * 37 + len);
        const std::vector<char> original(data.begin(), data.begin() + len);
        // For example len 9 gives 9 / 8 + 1 = 2 blocks, 16 bytes, of which 7 are padding.
        const int blocks = len / 8 + 1;

        DES des;
        ASSERT_TRUE(des.yencrypt(chars(key), data.data(), len)) << len;

        // The padding is there, under the cipher: 8 - len % 8 complements of the last byte.
        std::vector<char> plain(blocks * 8);
        // Plain decrypt leaves the padding in place, so it can be inspected byte by byte.
        ASSERT_TRUE(des.decrypt(chars(key), data.data(), plain.data(), blocks));
        for (int i = len; i < blocks * 8; i++)
            EXPECT_EQ(static_cast<unsigned char>(plain[i]), static_cast<unsigned char>(~original[len - 1]))
                << len;

        // Starts at -1 so a call that never stores the length fails the equality check.
        int got = -1;
        ASSERT_TRUE(des.ydecrypt(chars(key), data.data(), blocks, &got)) << len;
        EXPECT_EQ(got, len);
        EXPECT_EQ(std::vector<char>(data.begin(), data.begin() + len), original) << len;
    }
}

TEST(Des, YdecryptRefusesAlteredPaddingAndKeepsTheDecryptedBytes)
{
    Block key = from_hex("133457799BBCDFF1");
    // 11 bytes give 11 / 8 + 1 = 2 blocks, with 5 bytes of padding, each the complement of 'K'.
    char data[16] = "ABCDEFGHIJK";  // 11 bytes of data, 5 of padding
    DES des;
    ASSERT_TRUE(des.yencrypt(chars(key), data, 11));

    // Lengthen the padding run over the last data byte and put a byte before
    // the run that is not the complement of the padding, then encrypt again.
    char plain[16];
    ASSERT_TRUE(des.decrypt(chars(key), data, plain, 2));
    // Index 10 now equals the padding, so the run covers bytes 10 to 15; 'Z' at index 9 is not the
    // complement of the padding byte, so the check must fail.
    plain[10] = plain[15];
    plain[9] = 'Z';
    char tampered[16];
    ASSERT_TRUE(des.encrypt(chars(key), plain, tampered, 2));

    int len = -1;
    EXPECT_FALSE(des.ydecrypt(chars(key), tampered, 2, &len));
    // On refusal the length is left as it was.
    EXPECT_EQ(len, -1);
    // The decrypted bytes stay in the buffer even when the padding is refused.
    EXPECT_EQ(memcmp(tampered, plain, 16), 0);

    // All bytes equal: no byte before the run at all.
    char same[8];
    // Every byte is the same, so the run of equal bytes fills the block and no byte before it can
    // be checked.
    memset(same, 0x42, sizeof(same));
    char same_cipher[8];
    ASSERT_TRUE(des.encrypt(chars(key), same, same_cipher, 1));
    EXPECT_FALSE(des.ydecrypt(chars(key), same_cipher, 1, &len));

    EXPECT_FALSE(des.ydecrypt(chars(key), nullptr, 1, &len));
    EXPECT_FALSE(des.ydecrypt(chars(key), tampered, 0, &len));
    EXPECT_FALSE(des.yencrypt(chars(key), data, 0));
    EXPECT_FALSE(des.yencrypt(chars(key), nullptr, 3));
    char untouched[16] = "ABC";
    EXPECT_FALSE(des.yencrypt(nullptr, untouched, 3));
    // Padding written at index 3 would overwrite the terminator and make this comparison fail.
    EXPECT_STREQ(untouched, "ABC");  // no padding written either
}

TEST(Des, YdecryptWithoutLengthOnlyDecrypts)
{
    Block key = from_hex("0123456789ABCDEF"), block = from_hex("3FA40E8A984D4815");
    DES des;
    // With no length pointer the padding is not checked: the block is only decrypted.
    EXPECT_TRUE(des.ydecrypt(chars(key), chars(block), 1, nullptr));
    EXPECT_EQ(to_hex(block.b), "4E6F772069732074");
}

// One plaintext, checked under three distinct keys and under the first two keys alone.
TEST(Des3, PublishedVectors)
{
    Block k1 = from_hex("0123456789ABCDEF"), k2 = from_hex("23456789ABCDEF01");
    Block k3 = from_hex("456789ABCDEF0123"), plain = from_hex("5468652071756663"), out, back;

    des3_context ctx;
    EXPECT_EQ(des3_set_3keys(&ctx, k1.b, k2.b, k3.b), 0);
    des3_encrypt(&ctx, plain.b, out.b);
    EXPECT_EQ(to_hex(out.b), "A826FD8CE53B855F");
    des3_decrypt(&ctx, out.b, back.b);
    EXPECT_EQ(to_hex(back.b), "5468652071756663");

    EXPECT_EQ(des3_set_2keys(&ctx, k1.b, k2.b), 0);
    des3_encrypt(&ctx, plain.b, out.b);
    EXPECT_EQ(to_hex(out.b), "C44862F70CF2FBDC");
    des3_decrypt(&ctx, out.b, back.b);
    EXPECT_EQ(to_hex(back.b), "5468652071756663");
}

// With equal keys the middle decryption undoes the first encryption, so triple
// DES collapses to single DES; three-key encryption is E(k3) D(k2) E(k1).
TEST(Des3, AgreesWithSingleDesOnRandomKeys)
{
    // A fixed seed makes every run use the same 200 key sets.
    std::mt19937 random(46);
    auto fill = [&random](Block& block) {
        for (unsigned char& byte : block.b)
            byte = static_cast<unsigned char>(random());
    };
    for (int round = 0; round < 200; round++) {
        Block k1, k2, k3, plain, single, triple, step;
        fill(k1), fill(k2), fill(k3), fill(plain);

        des_context one, two, three;
        des_set_key(&one, k1.b);
        des_set_key(&two, k2.b);
        des_set_key(&three, k3.b);
        des_encrypt(&one, plain.b, single.b);

        des3_context ctx;
        // E(k1) D(k1) E(k1) reduces to E(k1), so the result must equal single.
        des3_set_2keys(&ctx, k1.b, k1.b);
        des3_encrypt(&ctx, plain.b, triple.b);
        EXPECT_EQ(to_hex(triple.b), to_hex(single.b));
        des3_set_3keys(&ctx, k1.b, k1.b, k1.b);
        // D(k1) E(k1) D(k1) reduces to D(k1), so decrypting single gives plain back.
        des3_decrypt(&ctx, single.b, triple.b);
        EXPECT_EQ(to_hex(triple.b), to_hex(plain.b));

        des3_set_3keys(&ctx, k1.b, k2.b, k3.b);
        des3_encrypt(&ctx, plain.b, triple.b);
        // single already holds E(k1) of plain; this builds E(k3) D(k2) E(k1) step by step to
        // compare with the three-key result.
        des_decrypt(&two, single.b, step.b);
        des_encrypt(&three, step.b, step.b);
        EXPECT_EQ(to_hex(triple.b), to_hex(step.b));
        des3_decrypt(&ctx, triple.b, step.b);
        EXPECT_EQ(to_hex(step.b), to_hex(plain.b));

        // The class and the functions share one engine.
        DES des;
        Block by_class;
        // The result is not checked: the key and buffers are present and the count is 1.
        des.encrypt(chars(k2), chars(plain), chars(by_class), 1);
        des_encrypt(&two, plain.b, step.b);
        EXPECT_EQ(to_hex(by_class.b), to_hex(step.b));
    }
}

}  // namespace
