#include "kavrinex/lzma.h"

#include <lzma/LzmaEnc.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes text_data(size_t n)
{
    std::string text;
    for (int row = 0; text.size() < n; row++)
        text += "0012AB34\t" + std::to_string(20130128 + row % 3) + "\t153000\tap-" +
                std::to_string(row % 97) + "\t" + std::to_string(row * 7919 % 100000) + "\n";
    return Bytes(text.begin(), text.begin() + n);
}

Bytes random_data(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes data(n);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    return data;
}

struct Packed {
    int result;
    unsigned char props[5];
    Bytes stream;
};

// Packs with the parameters the sync protocol uses.
Packed pack(const Bytes& data)
{
    Packed packed;
    packed.stream.resize(data.size() + data.size() / 2 + 1024);
    size_t len = packed.stream.size();
    size_t props_len = 5;
    packed.result = LzmaCompress(packed.stream.data(), &len, data.data(), data.size(), packed.props,
                                 &props_len, 5, 8192, 0, 0, 0, 128, 1);
    packed.stream.resize(len);
    return packed;
}

// Packs through the SDK directly, with an end marker, as some device
// encoders write their streams.
Packed pack_with_end_mark(const Bytes& data)
{
    Packed packed;
    packed.stream.resize(data.size() + data.size() / 2 + 1024);
    size_t len = packed.stream.size();
    size_t props_len = 5;
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = 1 << 16;
    ISzAlloc alloc = {[](void*, size_t n) { return malloc(n); }, [](void*, void* p) { free(p); }};
    packed.result = LzmaEncode(packed.stream.data(), &len, data.data(), data.size(), &props, packed.props,
                               &props_len, 1, nullptr, &alloc, &alloc);
    packed.stream.resize(len);
    return packed;
}

int unpack(const Packed& packed, size_t expected, Bytes* out, size_t* produced = nullptr)
{
    out->assign(expected, 0);
    size_t dest_len = expected;
    size_t src_len = packed.stream.size();
    int result = LzmaUncompress(out->data(), &dest_len, packed.stream.data(), &src_len, packed.props, 5);
    if (produced)
        *produced = dest_len;
    return result;
}

TEST(Lzma, PropertiesAreLcLpPbZeroAndTheDictionarySize)
{
    Packed packed = pack(text_data(4096));
    ASSERT_EQ(packed.result, kLzmaOk);
    const unsigned char expected[5] = {0x00, 0x00, 0x20, 0x00, 0x00};
    EXPECT_EQ(Bytes(packed.props, packed.props + 5), Bytes(expected, expected + 5));
}

TEST(Lzma, RoundTripsTextRandomAndTinyInputs)
{
    const std::vector<Bytes> inputs = {
        Bytes(),         Bytes(1, 'x'), text_data(256), text_data(1 << 20), random_data(1 << 20, 1),
        Bytes(300000, 0)};
    for (const Bytes& data : inputs) {
        Packed packed = pack(data);
        ASSERT_EQ(packed.result, kLzmaOk) << data.size();
        Bytes out;
        size_t produced = 0;
        EXPECT_EQ(unpack(packed, data.size(), &out, &produced), kLzmaOk) << data.size();
        EXPECT_EQ(produced, data.size());
        EXPECT_TRUE(out == data) << data.size();
    }
}

TEST(Lzma, TextPacksWellAndRandomDataGrowsOnlySlightly)
{
    Packed text = pack(text_data(1 << 20));
    Packed noise = pack(random_data(1 << 20, 2));
    EXPECT_LT(text.stream.size(), (1u << 20) / 2);
    EXPECT_LT(noise.stream.size(), (1u << 20) + (1u << 20) / 20);
}

TEST(Lzma, StreamWithEndMarkerDecodes)
{
    const Bytes data = text_data(70000);
    Packed packed = pack_with_end_mark(data);
    ASSERT_EQ(packed.result, kLzmaOk);
    Bytes out;
    size_t produced = 0;
    EXPECT_EQ(unpack(packed, data.size(), &out, &produced), kLzmaOk);
    EXPECT_EQ(produced, data.size());
    EXPECT_TRUE(out == data);
}

TEST(Lzma, StreamLongerThanTheOutputIsRefused)
{
    const Bytes data = text_data(5000);
    for (const Packed& packed : {pack(data), pack_with_end_mark(data)}) {
        Bytes out;
        // The output area is one byte short (and far short) of what the
        // stream holds: nothing beyond it is written, and the call fails.
        for (size_t expected : {data.size() - 1, size_t(100)}) {
            Bytes guarded(expected + 64, 0xEE);
            size_t dest_len = expected;
            size_t src_len = packed.stream.size();
            EXPECT_EQ(
                LzmaUncompress(guarded.data(), &dest_len, packed.stream.data(), &src_len, packed.props, 5),
                kLzmaErrorData);
            for (size_t i = expected; i < guarded.size(); i++)
                ASSERT_EQ(guarded[i], 0xEE) << i;
        }
    }
}

TEST(Lzma, StreamShorterThanTheOutputIsReported)
{
    const Bytes data = text_data(5000);
    Bytes out;
    size_t produced = 0;
    // Without an end marker the stream simply runs out.
    EXPECT_EQ(unpack(pack(data), data.size() + 10, &out, &produced), kLzmaErrorInputEof);
    // With one it ends early, and says how much it produced.
    EXPECT_EQ(unpack(pack_with_end_mark(data), data.size() + 10, &out, &produced), kLzmaOk);
    EXPECT_EQ(produced, data.size());
}

TEST(Lzma, TruncatedCorruptAndUnsupportedInputFail)
{
    const Bytes data = text_data(20000);
    Packed packed = pack(data);
    Bytes out;

    Packed truncated = packed;
    truncated.stream.resize(packed.stream.size() / 2);
    EXPECT_EQ(unpack(truncated, data.size(), &out), kLzmaErrorInputEof);

    Packed first_byte = packed;  // a raw stream always starts with a zero byte
    first_byte.stream[0] = 1;
    EXPECT_EQ(unpack(first_byte, data.size(), &out), kLzmaErrorData);

    Packed bad_props = packed;
    bad_props.props[0] = 225;  // lc/lp/pb beyond 9*5*5
    EXPECT_EQ(unpack(bad_props, data.size(), &out), kLzmaErrorUnsupported);

    // Flipped bits: LZMA has no checksum of its own, so a corrupt stream may
    // fail or decode to other bytes; it never produces more than asked for
    // (and the sanitizer build checks that nothing is touched beyond).
    std::mt19937 rng(7);
    int failed = 0;
    for (int i = 0; i < 200; i++) {
        Packed corrupt = packed;
        corrupt.stream[1 + rng() % (corrupt.stream.size() - 1)] ^=
            static_cast<unsigned char>(1 << (rng() % 8));
        size_t produced = 0;
        if (unpack(corrupt, data.size(), &out, &produced) != kLzmaOk)
            failed++;
        EXPECT_LE(produced, data.size());
    }
    EXPECT_GT(failed, 100);
}

}  // namespace
