/*
 * Builds and opens the file-data blocks of the chunk protocol. EncodeChunk fills the header and
 * record around a portion the caller has already placed. CompressChunk packs that portion through
 * a separate work area, and SealChunk enciphers the payload, pads it to whole cipher units and
 * stores the CRC of the enciphered bytes. DecodeChunk runs the reverse: length and CRC checks on
 * the block as received, field bounds, deciphering in place, then unpacking into the work area.
 * The fixed LZMA parameters make every packed block carry the same property bytes.
 */
#include "kavrinex/chunk.h"

#include "kavrinex/lzma.h"
#include "mervo/crc32.h"

#include <string.h>

namespace {

// LZMA parameters of every packed chunk.
constexpr int kPackLevel = 5;
constexpr unsigned kPackDictSize = 8192;
constexpr int kPackLc = 0;
constexpr int kPackLp = 0;
constexpr int kPackPb = 0;
constexpr int kPackFb = 128;
constexpr int kPackThreads = 1;

// Longest LZMA stream that still leaves a sealed block within kMaxBlockSize.
constexpr int kMaxPackedStream = kMaxBlockSize - kLzmaStreamOffset - (kCipherUnit - 1);
// LzmaCompress writes into the work area with kMaxPackedStream as its capacity, so that bound has
// to stay inside the area.
static_assert(kMaxPackedStream < kLzmaWorkSize, "the work area holds every stream that fits a block");
static_assert(kFileDataOffset + kChunkPortion + kCipherUnit - 1 <= kMaxBlockSize,
              "a raw portion always fits a block");
// DecodeChunk copies the record to the start of the work area and unpacks up to kMaxUnpackedChunk
// bytes right after it.
static_assert((int)sizeof(ClientFileDataBlock) + kMaxUnpackedChunk <= kLzmaWorkSize,
              "the work area holds the record and the largest unpacked chunk");

// Rounds up to a whole number of cipher units: with 8-byte units, 13 gives 16 and 16 stays 16.
int round_up_to_unit(int n)
{
    return (n + kCipherUnit - 1) / kCipherUnit * kCipherUnit;
}

// CRC-32 of the payload from kFileDataOffset up to len. Header and record fields lie outside it,
// so they can change without a CRC mismatch.
unsigned int payload_crc(char* block, int len)
{
    return qelvor_crc32(reinterpret_cast<unsigned char*>(block + kFileDataOffset), len - kFileDataOffset);
}

}  // namespace

const char* ChunkResultText(int result)
{
    // Any value outside ChunkResult, positive ones included, falls through to the generic text.
    switch (result) {
        case CHUNK_OK:
            return "chunk ok";
        case CHUNK_BAD_LENGTH:
            return "block length differs from its header";
        case CHUNK_SHORT_RECORD:
            return "block shorter than its file-data record";
        case CHUNK_CRC_MISMATCH:
            return "chunk crc unmatched";
        case CHUNK_BAD_FIELDS:
            return "chunk fields do not fit the block";
        case CHUNK_DATA_TOO_LONG:
            return "chunk data is too long";
        case CHUNK_UNPACK_FAILED:
            return "chunk lzma unpacking failed";
    }
    return "unknown chunk result";
}

ChunkPortion NextChunkPortion(uint64_t remaining)
{
    // A file of exactly kChunkPortion bytes goes in one last portion. One byte more splits it into
    // a full portion and a 1-byte last one, and 0 gives one empty last portion.
    if (remaining > (uint64_t)kChunkPortion)
        return ChunkPortion{kChunkPortion, false};
    return ChunkPortion{(int)remaining, true};
}

int CompressChunk(IpcBufferManage<ClientFileDataBlock, BlockHeader>& buf, int size, char* work)
{
    IPC_ASSERT(size >= 0 && size <= kChunkPortion && work);
    char* block = buf.GetBuffer();
    ClientFileDataBlock* record = buf.GetContent();
    // The raw length is set first, so a short portion, or one LZMA fails on, leaves a block of
    // header, record and raw bytes.
    buf.SetBufSize(kFileDataOffset + size);
    if (size < kCompressMin)
        return kLzmaOk;

    // LZMA writes into the work area, not the block, so a failure leaves the raw portion
    // untouched. The capacity kMaxPackedStream lets a stream longer than its input still be used
    // as long as the sealed block fits.
    unsigned char* stream = reinterpret_cast<unsigned char*>(work);
    size_t stream_len = kMaxPackedStream;
    unsigned char props[kLzmaPropsSize];
    size_t props_len = kLzmaPropsSize;
    int result = LzmaCompress(stream, &stream_len, reinterpret_cast<unsigned char*>(block + kFileDataOffset),
                              size, props, &props_len, kPackLevel, kPackDictSize, kPackLc, kPackLp, kPackPb,
                              kPackFb, kPackThreads);
    if (result != kLzmaOk)
        return result;  // the portion goes raw

    // The raw portion is overwritten only after packing succeeded: props at kFileDataOffset,
    // stream right after them at kLzmaStreamOffset.
    memcpy(block + kFileDataOffset, props, kLzmaPropsSize);
    memcpy(block + kLzmaStreamOffset, stream, stream_len);
    record->compressed = 1;
    buf.SetBufSize(kLzmaStreamOffset + (int)stream_len);
    return kLzmaOk;
}

void SealChunk(IpcBufferManage<ClientFileDataBlock, BlockHeader>& buf, CBufferEncode& cipher, bool last)
{
    char* block = buf.GetBuffer();
    ClientFileDataBlock* record = buf.GetContent();
    // unpadded counts header and record too, so unpadded_size is a block offset; for a 13-byte raw
    // portion it is 39 and the padded length 26 + 16 = 42.
    int unpadded = buf.GetBufSize();
    cipher.DesEncodeString(block + kFileDataOffset, unpadded - kFileDataOffset);
    record->unpadded_size = unpadded;
    // The CRC is taken after padding, over the enciphered bytes exactly as they are sent.
    buf.SetBufSize(kFileDataOffset + round_up_to_unit(unpadded - kFileDataOffset));
    record->crc = payload_crc(block, buf.GetBufSize());
    // last is only ever set here, never cleared; a false flag depends on the record having been
    // cleared when EncodeChunk builds the buffer.
    if (last)
        record->last = 1;
}

int EncodeChunk(char* block, int len, bool last, CBufferEncode& cipher, char* work, int* lzma_result)
{
    // Only the header and the record are cleared: the portion is already in place.
    IpcBufferManage<ClientFileDataBlock, BlockHeader> buf(block, 0);
    // Header first, then data_size, which both CompressChunk's caller and DecodeChunk treat as the
    // unpacked length.
    buf.SetIpcHeader(CMD_FILE_DATA);
    buf.GetContent()->data_size = len;
    // Packing must come before sealing, because the cipher and the CRC cover the packed bytes.
    int result = CompressChunk(buf, len, work);
    if (lzma_result)
        *lzma_result = result;
    SealChunk(buf, cipher, last);
    return buf.GetBufSize();
}

int DecodeChunk(char* block, int len, CBufferEncode& cipher, char* work, ChunkView* out, int* lzma_result)
{
    if (lzma_result)
        *lzma_result = kLzmaOk;
    // Length checks come before any header read, and the header's size field must equal the
    // received length exactly.
    if (len < (int)sizeof(BlockHeader) || len > kMaxBlockSize)
        return CHUNK_BAD_LENGTH;
    const BlockHeader* header = reinterpret_cast<const BlockHeader*>(block);
    if (header->size != (uint32_t)len)
        return CHUNK_BAD_LENGTH;
    if (len < kFileDataOffset)
        return CHUNK_SHORT_RECORD;

    const ClientFileDataBlock* record =
        reinterpret_cast<const ClientFileDataBlock*>(block + sizeof(BlockHeader));
    // The CRC is checked on the enciphered payload, before deciphering or relying on any length
    // field.
    if (payload_crc(block, len) != record->crc)
        return CHUNK_CRC_MISMATCH;

    // Every field is checked against the block before anything is read through it.
    bool packed = record->compressed == 1;
    // A raw chunk's data_size may not exceed the payload length, padding included.
    if (!packed && record->data_size > (uint32_t)(len - kFileDataOffset))
        return CHUNK_BAD_FIELDS;
    // A packed chunk's unpadded_size must leave the stream a non-negative length and end within
    // the block; 30 and len + 1 are both refused.
    if (packed &&
        (record->unpadded_size < (uint32_t)kLzmaStreamOffset || record->unpadded_size > (uint32_t)len))
        return CHUNK_BAD_FIELDS;

    // The whole padded payload is deciphered in place, so a raw chunk's data then lies in the
    // block itself.
    cipher.DesDecodeString(block + kFileDataOffset, len - kFileDataOffset);
    if (!packed) {
        *out = ChunkView{block + kFileDataOffset, record->data_size, record->last != 0};
        return CHUNK_OK;
    }

    if (record->data_size > (uint32_t)kMaxUnpackedChunk)
        return CHUNK_DATA_TOO_LONG;
    // The work area starts with the record copy, and the data follows it.
    memcpy(work, record, sizeof(ClientFileDataBlock));
    unsigned char* data = reinterpret_cast<unsigned char*>(work + sizeof(ClientFileDataBlock));
    size_t produced = record->data_size;
    // The stream length comes from unpadded_size, so the padding bytes are never fed to LZMA.
    size_t stream_len = record->unpadded_size - kLzmaStreamOffset;
    int result = LzmaUncompress(data, &produced, reinterpret_cast<unsigned char*>(block + kLzmaStreamOffset),
                                &stream_len, reinterpret_cast<unsigned char*>(block + kFileDataOffset),
                                kLzmaPropsSize);
    if (lzma_result)
        *lzma_result = result;
    // A stream cut short after its last byte of data still delivered the
    // whole chunk; anything else must give exactly data_size bytes.
    bool complete = produced == record->data_size;
    // produced must equal data_size, and the only LZMA error accepted besides success is the input
    // ending early.
    if (!complete || (result != kLzmaOk && result != kLzmaErrorInputEof))
        return CHUNK_UNPACK_FAILED;
    *out = ChunkView{reinterpret_cast<const char*>(data), record->data_size, record->last != 0};
    return CHUNK_OK;
}
