// Fuzz target of the chunk decoder. The first input byte picks how the rest
// is used:
//   0: a received block as it stands (header, record, payload);
//   1: a block whose payload is given in plain: it is enciphered and its CRC
//      and size are set, so the field checks and the unpacker see hostile
//      records and LZMA streams;
//   2: file data: encoded as a chunk and decoded again, which must give it back.
#include "kavrinex/chunk.h"
#include "mervo/crc32.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

struct Buffers {
    std::vector<char> block = std::vector<char>(kMaxBlockSize);
    std::vector<char> work = std::vector<char>(kLzmaWorkSize);
    CBufferEncode cipher;
    Buffers() { cipher.InitKey(kBufferCipherKey); }
};

void seal_plain_payload(char* block, int len, CBufferEncode& cipher)
{
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block);
    header->size = len;
    int units = (len - kFileDataOffset) / kCipherUnit * kCipherUnit;
    cipher.DesEncodeString(block + kFileDataOffset, units);
    ClientFileDataBlock* record = reinterpret_cast<ClientFileDataBlock*>(block + sizeof(BlockHeader));
    record->crc =
        qelvor_crc32(reinterpret_cast<unsigned char*>(block + kFileDataOffset), len - kFileDataOffset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Buffers buffers;
    if (size < 1 || size - 1 > (size_t)kChunkPortion)
        return 0;
    int mode = data[0] % 3;
    const char* input = reinterpret_cast<const char*>(data + 1);
    int len = (int)size - 1;
    ChunkView view;

    if (mode == 2) {
        char* block = buffers.block.data();
        memcpy(block + kFileDataOffset, input, len);
        int block_len = EncodeChunk(block, len, true, buffers.cipher, buffers.work.data(), nullptr);
        if (DecodeChunk(block, block_len, buffers.cipher, buffers.work.data(), &view, nullptr) != CHUNK_OK ||
            view.size != (uint32_t)len || memcmp(view.data, input, len) != 0 || !view.last)
            abort();
        return 0;
    }

    // A received block in a buffer of exactly its length, so that the
    // sanitizers see any read or write past the block's end.
    std::vector<char> received(input, input + len);
    char* exact = received.data();
    if (mode == 1 && len >= kFileDataOffset)
        seal_plain_payload(exact, len, buffers.cipher);
    int result = DecodeChunk(exact, len, buffers.cipher, buffers.work.data(), &view, nullptr);
    if (result == CHUNK_OK) {
        // The data lies within the block or the work area.
        const char* end = view.data + view.size;
        bool in_block = view.data >= exact && end <= exact + len;
        bool in_work = view.data >= buffers.work.data() && end <= buffers.work.data() + kLzmaWorkSize;
        if (!in_block && !in_work)
            abort();
    }
    return 0;
}
