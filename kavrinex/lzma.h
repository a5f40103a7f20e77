// One-call LZMA packing and unpacking of raw streams (no .lzma file header),
// over the LZMA SDK's LzmaEncode and LzmaDecode. The properties travel apart
// from the stream as 5 bytes (lc/lp/pb byte, dictionary size little-endian).
#ifndef QELVOR_KAVRINEX_LZMA_H
#define QELVOR_KAVRINEX_LZMA_H

#include <stddef.h>

// Result codes (the SDK's SZ_ values).
constexpr int kLzmaOk = 0;
constexpr int kLzmaErrorData = 1;
constexpr int kLzmaErrorMem = 2;
constexpr int kLzmaErrorUnsupported = 4;
constexpr int kLzmaErrorParam = 5;
constexpr int kLzmaErrorInputEof = 6;
constexpr int kLzmaErrorOutputEof = 7;

// Number of property bytes.
constexpr size_t kLzmaPropsBytes = 5;

// Packs srcLen bytes into dest (capacity *destLen; on return the stream
// length) without an end marker, and writes the properties to outProps
// (*outPropsSize must be 5). Returns kLzmaOk, or kLzmaErrorOutputEof when the
// stream does not fit, kLzmaErrorParam for bad parameters, kLzmaErrorMem.
int LzmaCompress(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t srcLen,
                 unsigned char* outProps, size_t* outPropsSize, int level, unsigned dictSize, int lc, int lp,
                 int pb, int fb, int numThreads);

// Unpacks a stream that holds exactly *destLen bytes, ending there with or
// without an end marker. Never writes more than *destLen bytes. On return
// *destLen is the number of bytes produced and *srcLen the number of stream
// bytes read. Returns kLzmaOk when the stream ended with the output (or, with
// an end marker, earlier: compare *destLen), kLzmaErrorData for a corrupt
// stream or one that goes on beyond *destLen, kLzmaErrorInputEof for a
// truncated one, kLzmaErrorUnsupported for bad properties.
int LzmaUncompress(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t* srcLen,
                   const unsigned char* props, size_t propsSize);

#endif
