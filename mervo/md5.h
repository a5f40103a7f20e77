// MD5 message digest (RFC 1321) and the helpers around it: digests of texts,
// byte strings and files, and conversion between the 16-byte digest and its
// 32-digit hexadecimal form.
#ifndef QELVOR_MERVO_MD5_H
#define QELVOR_MERVO_MD5_H

#include <stdint.h>

extern "C" {

// State of one running digest.
typedef struct {
    uint32_t state[4];  // A, B, C, D
    uint32_t count[2];  // number of bits hashed, low word first
    unsigned char buffer[64];
} MD5_CTX;

void MD5_init(MD5_CTX* ctx);
void MD5_update(MD5_CTX* ctx, const unsigned char* data, unsigned int len);
// Writes the 16-byte digest, then clears the whole context.
void MD5_final(MD5_CTX* ctx, unsigned char digest[16]);

// The internal steps: one 64-byte block into the state, and the conversion
// between 32-bit words and little-endian bytes (len counts bytes).
void MD5Transform(uint32_t state[4], const unsigned char block[64]);
void Encode(unsigned char* output, const uint32_t* input, unsigned int len);
void Decode(uint32_t* output, const unsigned char* input, unsigned int len);

// Digest (16 bytes) of a NUL-terminated text, terminator excluded.
void MD5_String(char* text, char* digest);
// Digest (16 bytes) of len bytes.
void MD5_Bytes(char* data, unsigned long len, char* digest);
// Digest (16 bytes) of a file's contents: 1 on success, 0 when the file cannot
// be opened or read (the digest is then untouched).
int MD5_File(char* path, char* digest);

// 16 bytes to 32 lower-case hex digits and a NUL (hex holds 33 bytes).
void MD5_BinResultConvert(unsigned char* digest, char* hex);
// 32 hex digits (either case) to 16 bytes; returns how many bytes were
// converted, 16 on success. Stops at the first pair that is not two digits.
int MD5_StrResultConvert(const char* hex, unsigned char* digest);

}  // extern "C"

#endif
