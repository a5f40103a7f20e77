/*
 * Tests the chunk encoder and decoder against blocks laid out by hand from the wire format, then
 * around the boundaries: packing threshold, cipher-unit padding, portion cutting, and hostile or
 * corrupt blocks that must be refused with a specific ChunkResult. Codec holds one block buffer,
 * work area and cipher for both directions, so each test encodes into the block, may damage it,
 * and decodes the same bytes. packed_block_with alters a packed block before sealing, so its
 * damage passes the CRC and reaches the field checks and LZMA. Record fields are written and read
 * little-endian through put32 and get32.
 */
#include "kavrinex/chunk.h"

#include "kavrinex/lzma.h"
#include "mervo/crc32.h"

#include <lzma/LzmaEnc.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Tab-separated rows with few distinct values, so the text packs well; it is cut to exactly n
// bytes, which may end mid-row.
std::string text_data(size_t n)
{
    std::string text;
    for (int row = 0; text.size() < n; row++)
        text += "0012AB34\tkpi\t20130128\t" + std::to_string(150000 + row % 60) + "\tap-" +
                std::to_string(row % 13) + "\t" + std::to_string(row * 7919 % 100000) + "\n";
    return text.substr(0, n);
}

// Bytes from a seeded generator: the same on every run, and not compressible.
std::string random_data(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data(n, 0);
    for (char& c : data)
        c = static_cast<char>(rng());
    return data;
}

// Little-endian, the byte order the golden tests require of the encoder's fields.
void put32(std::vector<char>& block, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        block[offset + i] = static_cast<char>(value >> (8 * i));
}

uint32_t get32(const std::vector<char>& block, size_t offset)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; i++)
        value |= uint32_t(static_cast<unsigned char>(block[offset + i])) << (8 * i);
    return value;
}

// A sender's and a receiver's buffers and cipher, as a session holds them.
struct Codec {
    std::vector<char> block = std::vector<char>(kMaxBlockSize + 8);
    std::vector<char> work = std::vector<char>(kLzmaWorkSize);
    CBufferEncode cipher;
    Codec() { cipher.InitKey(kBufferCipherKey); }

    // The data is placed at kFileDataOffset first, as EncodeChunk expects.
    int encode(const std::string& data, bool last)
    {
        memcpy(block.data() + kFileDataOffset, data.data(), data.size());
        return EncodeChunk(block.data(), (int)data.size(), last, cipher, work.data(), nullptr);
    }

    // *data and *last are only written on CHUNK_OK, so a failed decode leaves them as they were.
    int decode(int len, std::string* data, bool* last = nullptr)
    {
        ChunkView view{};
        int result = DecodeChunk(block.data(), len, cipher, work.data(), &view, nullptr);
        if (result == CHUNK_OK) {
            data->assign(view.data, view.size);
            if (last)
                *last = view.last;
        }
        return result;
    }
};

// Lays a payload out as the wire format says, byte by byte: header, record,
// payload zero-filled to whole cipher units and enciphered unit by unit, CRC
// of the payload as sent.
std::vector<char> hand_built_block(const std::string& payload, uint32_t data_size, bool compressed, bool last)
{
    CBufferEncode cipher;
    cipher.InitKey(kBufferCipherKey);
    // unpadded counts the 26 header and record bytes, and size rounds the payload up to 8-byte
    // units: 13 bytes give unpadded 39 and size 42.
    uint32_t unpadded = 26 + payload.size();
    uint32_t size = 26 + (payload.size() + 7) / 8 * 8;
    std::vector<char> block(size, 0);
    put32(block, 0, size);
    // The second header word is 4 and the third is size XOR 4, the same values
    // SizesAroundThePackingThresholdAndTheCipherUnit expects of the encoder.
    put32(block, 4, 4);
    put32(block, 8, size ^ 4);
    put32(block, 12, data_size);
    put32(block, 20, unpadded);
    block[24] = compressed ? 1 : 0;
    block[25] = last ? 1 : 0;
    // The plaintext is padded with zeros and then enciphered one 8-byte unit at a time into the
    // block.
    std::vector<char> plain(size - 26, 0);
    memcpy(plain.data(), payload.data(), payload.size());
    for (size_t unit = 0; unit < plain.size(); unit += 8)
        cipher.DES(&block[26 + unit], &plain[unit], false);
    // The CRC is computed last, over the enciphered padded payload.
    put32(block, 16, qelvor_crc32(reinterpret_cast<unsigned char*>(&block[26]), size - 26));
    return block;
}

std::string lzma_payload(const std::string& data)
{
    // 1024 spare bytes leave room for a stream longer than its input. The parameters are the ones
    // chunk.cpp packs with, so the payload matches what the encoder produces.
    std::vector<unsigned char> stream(data.size() + 1024);
    size_t len = stream.size();
    unsigned char props[5];
    size_t props_len = 5;
    EXPECT_EQ(LzmaCompress(stream.data(), &len, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), props, &props_len, 5, 8192, 0, 0, 0, 128, 1),
              kLzmaOk);
    return std::string(reinterpret_cast<char*>(props), 5) +
           std::string(reinterpret_cast<char*>(stream.data()), len);
}

TEST(ChunkGolden, HandBuiltRawBlockDecodesAndIsWhatTheEncoderBuilds)
{
    const std::string data = "0012AB34\tkpi\n";  // 13 bytes: 3 bytes of padding
    const std::vector<char> expected = hand_built_block(data, 13, false, true);
    ASSERT_EQ(expected.size(), 42u);

    Codec codec;
    int len = codec.encode(data, true);
    ASSERT_EQ(len, 42);
    EXPECT_TRUE(std::vector<char>(codec.block.begin(), codec.block.begin() + len) == expected);

    std::copy(expected.begin(), expected.end(), codec.block.begin());
    std::string decoded;
    bool last = false;
    ASSERT_EQ(codec.decode(len, &decoded, &last), CHUNK_OK);
    EXPECT_EQ(decoded, data);
    EXPECT_TRUE(last);
}

TEST(ChunkGolden, HandBuiltPackedBlockDecodesAndIsWhatTheEncoderBuilds)
{
    const std::string data = text_data(3000);
    const std::string payload = lzma_payload(data);
    // The property bytes must match the fixed parameters, or the golden block would differ for
    // that reason alone.
    ASSERT_EQ(payload.substr(0, 5), std::string("\x00\x00\x20\x00\x00", 5));
    const std::vector<char> expected = hand_built_block(payload, 3000, true, false);

    Codec codec;
    int len = codec.encode(data, false);
    ASSERT_EQ(len, (int)expected.size());
    EXPECT_TRUE(std::vector<char>(codec.block.begin(), codec.block.begin() + len) == expected);

    std::copy(expected.begin(), expected.end(), codec.block.begin());
    std::string decoded;
    // Starts true so the check shows that decode really reports false.
    bool last = true;
    ASSERT_EQ(codec.decode(len, &decoded, &last), CHUNK_OK);
    EXPECT_EQ(decoded, data);
    EXPECT_FALSE(last);
}

TEST(ChunkEncode, SizesAroundThePackingThresholdAndTheCipherUnit)
{
    struct Case {
        std::string data;
        bool packed;
    };
    // Portions of up to 255 bytes stay raw and those of 256 bytes and up are packed, including
    // random data whose stream is longer than its input.
    const Case cases[] = {
        {"", false},
        {text_data(1), false},
        {text_data(248), false},  // payload already a whole number of units: no padding
        {text_data(249), false},
        {text_data(255), false},
        {text_data(256), true},
        {text_data(kChunkPortion), true},
        {random_data(kChunkPortion, 3), true},  // packed even though it grows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        Codec codec;
        // last follows the length's parity, so both flag values are checked.
        int len = codec.encode(c.data, c.data.size() % 2 == 0);
        EXPECT_EQ(get32(codec.block, 0), (uint32_t)len);
        EXPECT_EQ(get32(codec.block, 4), 4u);
        EXPECT_EQ(get32(codec.block, 8), (uint32_t)len ^ 4u);
        EXPECT_EQ(get32(codec.block, 12), c.data.size());
        uint32_t unpadded = get32(codec.block, 20);
        EXPECT_EQ(codec.block[24], c.packed ? 1 : 0);
        EXPECT_EQ(codec.block[25], c.data.size() % 2 == 0 ? 1 : 0);
        // Only raw blocks have a predictable unpadded size: 26 plus the data.
        if (!c.packed) {
            EXPECT_EQ(unpadded, 26 + c.data.size());
        }
        // For 249 bytes: unpadded 275, the payload of 249 rounded up to 256, block 282.
        EXPECT_EQ((uint32_t)len, 26 + (unpadded - 26 + 7) / 8 * 8);
        EXPECT_LE(len, kMaxBlockSize);

        std::string decoded;
        ASSERT_EQ(codec.decode(len, &decoded), CHUNK_OK);
        EXPECT_TRUE(decoded == c.data);
    }
    Codec aligned;
    // 248 is already a multiple of 8, so the block is 274 bytes with no padding.
    EXPECT_EQ(aligned.encode(text_data(248), true), 26 + 248);
    EXPECT_EQ(get32(aligned.block, 20), 26u + 248u);
}

TEST(ChunkPortions, FilesAreCutIntoPortionsOfAtMostOneMebibyte)
{
    struct Case {
        uint64_t file_size;
        std::vector<int> portions;
    };
    // 2500000 bytes give two full portions of 1048576 and leave 402848 for the last.
    const Case cases[] = {
        {0, {0}},
        {100, {100}},
        {1048576, {1048576}},
        {1048577, {1048576, 1}},
        {2500000, {1048576, 1048576, 402848}},
    };
    for (const Case& c : cases) {
        std::vector<int> portions;
        uint64_t remaining = c.file_size;
        for (;;) {
            ChunkPortion portion = NextChunkPortion(remaining);
            portions.push_back(portion.len);
            // remaining must reach zero exactly when last is reported.
            remaining -= portion.len;
            if (portion.last)
                break;
        }
        EXPECT_EQ(portions, c.portions) << c.file_size;
        EXPECT_EQ(remaining, 0u);
    }
}

// A sealed block whose plain payload was altered before sealing, so the CRC
// still matches and the damage reaches the field checks and the unpacker.
int packed_block_with(Codec& codec, const std::string& data, const std::function<void(char*, int&)>& alter)
{
    // The steps of EncodeChunk done by hand, with alter run between packing and sealing.
    memcpy(codec.block.data() + kFileDataOffset, data.data(), data.size());
    IpcBufferManage<ClientFileDataBlock, BlockHeader> buf(codec.block.data(), 0);
    buf.SetIpcHeader(CMD_FILE_DATA);
    buf.GetContent()->data_size = data.size();
    EXPECT_EQ(CompressChunk(buf, (int)data.size(), codec.work.data()), kLzmaOk);
    int len = buf.GetBufSize();
    alter(codec.block.data(), len);
    // alter may change len, and SealChunk takes the unpadded length from the buffer size.
    buf.SetBufSize(len);
    SealChunk(buf, codec.cipher, true);
    return buf.GetBufSize();
}

TEST(ChunkDecode, HostileBlocksAreRefusedWithTheirReason)
{
    const std::string raw_data = text_data(200);
    const std::string packed_data = text_data(5000);
    struct Case {
        const char* name;
        bool packed;
        std::function<void(std::vector<char>&, int&)> damage;
        int expected;
    };
    // Damage lands after sealing. Only changes from offset 26 on upset the CRC, so the record
    // fields at 12 and 20 reach the field checks intact.
    const Case cases[] = {
        {"header only", false,
         [](std::vector<char>& b, int& len) {
             // 12 bytes hold a header but no record.
             len = 12;
             put32(b, 0, 12);
         },
         CHUNK_SHORT_RECORD},
        {"record cut", false,
         [](std::vector<char>& b, int& len) {
             len = 25;
             put32(b, 0, 25);
         },
         CHUNK_SHORT_RECORD},
        {"shorter than a header", false, [](std::vector<char>&, int& len) { len = 11; }, CHUNK_BAD_LENGTH},
        {"size lies", false, [](std::vector<char>&, int& len) { len -= 8; }, CHUNK_BAD_LENGTH},
        {"over the block limit", false,
         [](std::vector<char>& b, int& len) {
             // One byte over the limit fails on length even though the header agrees.
             len = kMaxBlockSize + 1;
             put32(b, 0, len);
         },
         CHUNK_BAD_LENGTH},
        {"crc flipped", false, [](std::vector<char>& b, int&) { b[16] ^= 1; }, CHUNK_CRC_MISMATCH},
        {"payload flipped", true, [](std::vector<char>& b, int& len) { b[len - 1] ^= 0x40; },
         CHUNK_CRC_MISMATCH},
        {"raw data_size beyond the block", false,
         [](std::vector<char>& b, int& len) { put32(b, 12, len - 26 + 1); }, CHUNK_BAD_FIELDS},
        {"raw data_size huge", false, [](std::vector<char>& b, int&) { put32(b, 12, 0xFFFFFFFF); },
         CHUNK_BAD_FIELDS},
        {"stream length negative", true, [](std::vector<char>& b, int&) { put32(b, 20, 30); },
         CHUNK_BAD_FIELDS},
        {"stream beyond the block", true, [](std::vector<char>& b, int& len) { put32(b, 20, len + 1); },
         CHUNK_BAD_FIELDS},
        {"unpadded_size huge", true, [](std::vector<char>& b, int&) { put32(b, 20, 0xFFFFFFF0); },
         CHUNK_BAD_FIELDS},
        {"data_size over the limit", true,
         [](std::vector<char>& b, int&) { put32(b, 12, kMaxUnpackedChunk + 1); }, CHUNK_DATA_TOO_LONG},
        {"data_size one short", true, [](std::vector<char>& b, int&) { put32(b, 12, 4999); },
         CHUNK_UNPACK_FAILED},
        {"data_size one long", true, [](std::vector<char>& b, int&) { put32(b, 12, 5001); },
         CHUNK_UNPACK_FAILED},
        {"data_size at the limit", true, [](std::vector<char>& b, int&) { put32(b, 12, kMaxUnpackedChunk); },
         CHUNK_UNPACK_FAILED},
        {"stream cut in half", true,
         [](std::vector<char>& b, int&) { put32(b, 20, (get32(b, 20) + 31) / 2); }, CHUNK_UNPACK_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Codec codec;
        int len = codec.encode(c.packed ? packed_data : raw_data, true);
        // Confirms each case damages the kind of block its name says, raw or packed.
        ASSERT_EQ(codec.block[24], c.packed ? 1 : 0);
        c.damage(codec.block, len);
        std::string decoded;
        // The data_size cases one short, one long and at the limit pass the bounds, but unpacking
        // cannot give exactly that many bytes; halving the stream gives fewer bytes than
        // data_size.
        EXPECT_EQ(codec.decode(len, &decoded), c.expected);
    }
}

TEST(ChunkDecode, CorruptStreamsFailToUnpack)
{
    const std::string data = text_data(5000);
    struct Case {
        const char* name;
        std::function<void(char*, int&)> alter;
    };
    // A nonzero first stream byte, bad property bytes, a stream of 5 bytes, and an empty stream
    // with unpadded_size 31.
    const Case cases[] = {
        {"stream does not start with zero", [](char* b, int&) { b[31] = 0x5A; }},
        {"unsupported properties", [](char* b, int&) { b[26] = (char)225; }},
        {"stream cut to its first bytes", [](char*, int& len) { len = 31 + 5; }},
        {"stream without any byte", [](char*, int& len) { len = 31; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Codec codec;
        // Sealed after altering, so only the unpacker can refuse these.
        int len = packed_block_with(codec, data, c.alter);
        std::string decoded;
        EXPECT_EQ(codec.decode(len, &decoded), CHUNK_UNPACK_FAILED);
    }
}

TEST(ChunkDecode, StreamsWithAnEndMarkerAreAccepted)
{
    // Some device encoders end every stream with a marker; one that is cut
    // inside the marker has still delivered all of its data_size bytes.
    const std::string data = text_data(5000);
    // cut 0 keeps the whole stream with its end marker, and cut 1 drops its last byte.
    for (int cut : {0, 1}) {
        SCOPED_TRACE(cut);
        Codec codec;
        int len = packed_block_with(codec, data, [&](char* b, int& l) {
            CLzmaEncProps props;
            LzmaEncProps_Init(&props);
            props.dictSize = 8192;
            // LzmaEncode takes explicit allocators; these pass straight through to malloc and
            // free.
            ISzAlloc alloc = {[](void*, size_t n) { return malloc(n); }, [](void*, void* p) { free(p); }};
            size_t stream_len = 8192;
            size_t props_len = 5;
            // The final 1 asks for an end marker; props land at offset 26 and the stream at 31,
            // over the encoder's own output.
            ASSERT_EQ(
                LzmaEncode(reinterpret_cast<unsigned char*>(b + 31), &stream_len,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(), &props,
                           reinterpret_cast<unsigned char*>(b + 26), &props_len, 1, nullptr, &alloc, &alloc),
                SZ_OK);
            // l becomes the unpadded size, so SealChunk pads and seals the new stream.
            l = 31 + (int)stream_len - cut;
        });
        std::string decoded;
        ASSERT_EQ(codec.decode(len, &decoded), CHUNK_OK);
        EXPECT_EQ(decoded, data);
    }
}

TEST(ChunkDecode, RawChunkMayCarryNoData)
{
    Codec codec;
    // An empty portion gives a 26-byte block: header and record, with no payload units.
    int len = codec.encode("", true);
    EXPECT_EQ(len, 26);
    // Prefilled so the check shows that decode replaces it.
    std::string decoded = "x";
    bool last = false;
    ASSERT_EQ(codec.decode(len, &decoded, &last), CHUNK_OK);
    EXPECT_EQ(decoded, "");
    EXPECT_TRUE(last);
}

TEST(ChunkDecode, AnyNonZeroLastByteEndsTheFile)
{
    // Only 0 may read as not last.
    for (int flag : {0, 1, 2, 0xFF}) {
        Codec codec;
        int len = codec.encode("abc", false);
        codec.block[25] = (char)flag;  // not covered by the CRC
        std::string decoded;
        bool last = false;
        ASSERT_EQ(codec.decode(len, &decoded, &last), CHUNK_OK);
        EXPECT_EQ(last, flag != 0) << flag;
    }
}

}  // namespace
