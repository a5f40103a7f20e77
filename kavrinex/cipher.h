// The buffer cipher of the sync protocol: a 64-bit Feistel cipher built from
// the DES tables and structure, but not DES (bits are numbered from the least
// significant bit of each byte, and the substitution reads its boxes one row
// further on; see cipher_tables.h). Both ends of the protocol must compute
// exactly this function.
//
// One object holds the schedule of one key; blocks are enciphered each on
// their own (electronic-codebook mode).
#ifndef QELVOR_KAVRINEX_CIPHER_H
#define QELVOR_KAVRINEX_CIPHER_H

#include <stddef.h>
#include <stdint.h>

class CBufferEncode {
public:
    CBufferEncode();
    virtual ~CBufferEncode();

    // Builds the 16 subkeys from an 8-byte key.
    void InitKey(const char* key);

    // Transforms one 8-byte block.
    void DES(char* out, const char* in, bool decrypt);

    // Encrypts the first len bytes in place. A remainder of len % 8 bytes is
    // padded with zeros to a whole block and written back as 8 bytes, so the
    // caller provides room for up to 7 bytes beyond len. Returns 1.
    int DesEncodeString(char* buf, int len);

    // Decrypts each whole block of the first len bytes in place; a remainder
    // of len % 8 bytes is left as it is. Returns 1.
    int DesDecodeString(char* buf, int len);

private:
    // Blocks enciphered side by side: their rounds are independent, so the
    // processor overlaps the table lookups of one with those of the others.
    static const int kInterleave = 3;

    // N consecutive blocks from in to out (which may be the same bytes).
    template <bool Decrypt, int N>
    void crypt_blocks(const unsigned char* in, unsigned char* out) const;
    template <bool Decrypt>
    void crypt_whole_blocks(unsigned char* bytes, size_t blocks) const;

    // Subkey of each round, round 1 first, its eight 6-bit groups in the two
    // words the round function reads: groups 1, 3, 5, 7 in the bytes of the
    // first word (most significant first), groups 2, 4, 6, 8 in the second.
    uint32_t m_subkeys[16][2];
};

#endif
