// File chunks of the sync protocol: one CMD_FILE_DATA block carries one
// portion of a file, LZMA-packed when it is long enough, enciphered with the
// buffer cipher and checked by a CRC-32 of the payload as sent. The server
// and the device client both send and receive files with these functions.
//
// Block layout (see ipc.h): header, ClientFileDataBlock, then the payload at
// offset 26: the raw portion, or 5 LZMA property bytes and the stream from
// offset 31; the whole payload enciphered in 8-byte units, the last one
// zero-filled, so size = 26 + roundup8(unpadded_size - 26).
#ifndef QELVOR_KAVRINEX_CHUNK_H
#define QELVOR_KAVRINEX_CHUNK_H

#include "kavrinex/cipher.h"
#include "kavrinex/ipc.h"

#include <stdint.h>

// Results of DecodeChunk.
enum ChunkResult {
    CHUNK_OK = 0,
    CHUNK_BAD_LENGTH = -1,     // the header's size is not the block received
    CHUNK_SHORT_RECORD = -2,   // content shorter than ClientFileDataBlock
    CHUNK_CRC_MISMATCH = -3,   // the payload is not what the sender sealed
    CHUNK_BAD_FIELDS = -4,     // data_size or the LZMA stream does not fit the block
    CHUNK_DATA_TOO_LONG = -5,  // data_size beyond kMaxUnpackedChunk
    CHUNK_UNPACK_FAILED = -6,  // LZMA failed or gave another length than data_size
};

// A short text for a ChunkResult.
const char* ChunkResultText(int result);

// The next portion of a file that has `remaining` bytes left to send: at most
// kChunkPortion bytes, and whether it is the file's last. An empty file is
// sent as one empty last portion.
struct ChunkPortion {
    int len;
    bool last;
};
ChunkPortion NextChunkPortion(uint64_t remaining);

// Packs the raw portion of `size` bytes (0 <= size <= kChunkPortion) that lies
// at block offset 26 of `buf`, whose header and record are set up (cmd
// CMD_FILE_DATA, data_size). Portions of kCompressMin bytes and more are
// replaced by the LZMA properties and stream, compressed = 1; shorter ones,
// and ones that LZMA fails on, stay raw. Sets the block length (SetBufSize)
// and returns the LZMA result (kLzmaOk also when nothing was packed). `work`
// is an output area of kLzmaWorkSize bytes.
int CompressChunk(IpcBufferManage<ClientFileDataBlock, BlockHeader>& buf, int size, char* work);

// Enciphers the payload of the packed block in `buf`, zero-filling its last
// unit (the buffer has room for 7 more bytes), and sets unpadded_size, the
// padded length, crc and last.
void SealChunk(IpcBufferManage<ClientFileDataBlock, BlockHeader>& buf, CBufferEncode& cipher, bool last);

// Builds a whole chunk block in `block` (kMaxBlockSize bytes) around the len
// bytes (0 <= len <= kChunkPortion) that the caller has placed at block offset
// 26: record, header, packing and seal. Returns the block length;
// *lzma_result (when given) is CompressChunk's result.
int EncodeChunk(char* block, int len, bool last, CBufferEncode& cipher, char* work, int* lzma_result);

// What a decoded chunk holds: `size` bytes of the file at `data`, inside the
// block (raw chunks) or the work area (packed chunks).
struct ChunkView {
    const char* data;
    uint32_t size;
    bool last;  // any non-zero `last` byte ends the file
};

// Checks and opens the received chunk block of `len` bytes (header included):
// record length, CRC, field bounds, deciphering in place, unpacking into
// `work` (kLzmaWorkSize bytes; it then starts with a copy of the record,
// followed by the data). Nothing outside block[0, len) and the work area is
// read or written. Returns CHUNK_OK with *out set, or a ChunkResult error;
// *lzma_result (when given) receives the LZMA result of unpacking.
int DecodeChunk(char* block, int len, CBufferEncode& cipher, char* work, ChunkView* out, int* lzma_result);

#endif
