/*
 * A slow model of the buffer cipher that keeps one bit per char. InitKey must run before DES: it
 * fills m_subkey with sixteen 48-bit round keys. DES unpacks the block, applies ip, runs 16
 * Feistel rounds through F_func and S_func, swaps the halves, applies fp and packs the bits back.
 * Decryption runs the same rounds with the subkeys in reverse order.
 */
#include "kavrinex/cipher_reference.h"

#include "kavrinex/cipher_tables.h"

#include <string.h>

using namespace cipher_tables;

namespace {

// Bit k (1-based) of a byte string is bit (k - 1) % 8, counted from the least
// significant bit, of byte (k - 1) / 8.
void ByteToBit(char* out, const char* in, int bits)
{
    for (int i = 0; i < bits; i++)
        out[i] = static_cast<char>((static_cast<unsigned char>(in[i / 8]) >> (i % 8)) & 1);
}

void BitToByte(char* out, const char* in, int bits)
{
    // Bits are ORed into out, so it is cleared first.
    memset(out, 0, bits / 8);
    for (int i = 0; i < bits; i++)
        out[i / 8] = static_cast<char>(out[i / 8] | (in[i] << (i % 8)));
}

void Xor(char* a, const char* b, int n)
{
    for (int i = 0; i < n; i++)
        a[i] ^= b[i];
}

// out[i] = in[table[i] - 1]; in and out may be the same array.
void Transform(char* out, const char* in, const unsigned char* table, int n)
{
    // The copy through tmp lets out and in be the same array without overwriting bits that are
    // still to be read.
    char tmp[64];
    for (int i = 0; i < n; i++)
        tmp[i] = in[table[i] - 1];
    memcpy(out, tmp, n);
}

void RotateL(char* in, int len, int loop)
{
    char tmp[28];
    memcpy(tmp, in, loop);
    memmove(in, in + loop, len - loop);
    memcpy(in + len - loop, tmp, loop);
}

const int kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

}  // namespace

CBufferEncodeReference::CBufferEncodeReference(int substitution_offset)
    : m_substitution_offset(substitution_offset)
{
    memset(m_subkey, 0, sizeof(m_subkey));
}

void CBufferEncodeReference::InitKey(const char* key)
{
    char K[64];
    ByteToBit(K, key, 64);
    // C and D are the two 28-bit halves of K, rotated in place, so each round's rotation adds to
    // the earlier ones.
    Transform(K, K, Keyrar, 56);
    char* C = K;
    char* D = K + 28;
    for (int round = 0; round < 16; round++) {
        RotateL(C, 28, kRotations[round]);
        RotateL(D, 28, kRotations[round]);
        Transform(m_subkey[round], K, rar, 48);
    }
}

void CBufferEncodeReference::DES(char* out, const char* in, bool decrypt)
{
    char M[64];
    ByteToBit(M, in, 64);
    Transform(M, M, ip, 64);
    char* L = M;
    char* R = M + 32;
    for (int i = 0; i < 16; i++) {
        char old_R[32];
        // F_func overwrites R, so the old R is kept to become the new L.
        memcpy(old_R, R, 32);
        F_func(R, m_subkey[decrypt ? 15 - i : i]);
        Xor(R, L, 32);
        memcpy(L, old_R, 32);
    }
    char joined[64];
    // R comes first to undo the swap of the last round.
    memcpy(joined, R, 32);
    memcpy(joined + 32, L, 32);
    Transform(joined, joined, fp, 64);
    BitToByte(out, joined, 64);
}

// R = P(S(E(R) xor K)).
void CBufferEncodeReference::F_func(char R[32], const char K[48])
{
    char expanded[48];
    Transform(expanded, R, ei, 48);
    Xor(expanded, K, 48);
    S_func(R, expanded);
    Transform(R, R, Pzh, 32);
}

void CBufferEncodeReference::S_func(char out[32], const char in[48])
{
    for (int i = 0; i < 8; i++) {
        const char* b = in + 6 * i;
        // The outer bits give the row and the middle four give the column; for example b =
        // 1,0,1,1,0,1 gives row 3 and column 6.
        int row = 2 * b[0] + b[5];
        int column = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
        int value = substitution_entry(m_substitution_offset + 64 * i + 16 * row + column) & 0xF;
        for (int j = 0; j < 4; j++)
            out[4 * i + j] = static_cast<char>((value >> (3 - j)) & 1);
    }
}
