#include "kavrinex/cipher.h"

#include "kavrinex/cipher_tables.h"

#include <string.h>

#include <array>

using namespace cipher_tables;

// How the block is held between the permutations: the halves L and R as
// 32-bit words, bit 1 of each half the most significant, and each word rotated
// left by one bit. In that form the six bits of each expansion group lie
// together in one byte (low six bits) of either the held R rotated right by
// four or the held R itself, so a round needs one rotation and eight
// byte-indexed lookups, and no bit-by-bit expansion.

namespace {

constexpr uint32_t rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> ((32 - n) & 31));
}

// Round function tables, one per group, indexed by a whole byte of which the
// low six bits are the group (b1 the most significant): the group's box
// output at its four positions, permuted by Pzh, rotated left by one bit.
using RoundTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr RoundTables make_round_tables()
{
    RoundTables tables{};
    for (int group = 0; group < 8; group++) {
        for (int x = 0; x < 256; x++) {
            int six = x & 0x3F;
            int row = ((six >> 4) & 2) | (six & 1);
            int column = (six >> 1) & 0xF;
            uint32_t value = substitution_entry(kSubstitutionOffset + 64 * group + 16 * row + column) & 0xFu;
            uint32_t boxed = value << (28 - 4 * group);
            uint32_t permuted = 0;
            for (int j = 0; j < 32; j++)
                permuted |= ((boxed >> (32 - Pzh[j])) & 1u) << (31 - j);
            tables[group][x] = rotl32(permuted, 1);
        }
    }
    return tables;
}

// A permutation of 64 bits as 16 tables, one per 4-bit slice of the input:
// the output is the OR of the 16 entries that the slices select.
using NibbleTables = std::array<std::array<uint64_t, 16>, 16>;

constexpr NibbleTables make_nibble_tables(const std::array<int, 64>& destination)
{
    NibbleTables tables{};
    for (int slice = 0; slice < 16; slice++)
        for (int value = 0; value < 16; value++)
            for (int bit = 0; bit < 4; bit++)
                if (value & (1 << bit))
                    tables[slice][value] |= uint64_t(1) << destination[4 * slice + bit];
    return tables;
}

// Word position (0..63) of bit j (1..64) of L (j <= 32) then R, in the
// rotated halves held as (L << 32) | R.
constexpr int half_position(int j)
{
    int in_half = j <= 32 ? j : j - 32;
    int position = (32 - in_half + 1) % 32;  // most significant first, rotated left by one
    return j <= 32 ? position + 32 : position;
}

// Input: the 8 bytes as a little-endian word, so word bit k - 1 is bit k.
// Output: the rotated halves L, R after the initial permutation.
constexpr std::array<int, 64> initial_destinations()
{
    std::array<int, 64> destination{};
    for (int j = 1; j <= 64; j++)
        destination[ip[j - 1] - 1] = half_position(j);
    return destination;
}

// Input: the rotated halves after the last round, held as (R << 32) | L,
// which is bit j of the joined R L at half_position(j). Output: the 8 bytes
// as a little-endian word after the final permutation.
constexpr std::array<int, 64> final_destinations()
{
    std::array<int, 64> destination{};
    for (int k = 1; k <= 64; k++)
        destination[half_position(fp[k - 1])] = k - 1;
    return destination;
}

constexpr RoundTables kRound = make_round_tables();
constexpr NibbleTables kInitial = make_nibble_tables(initial_destinations());
constexpr NibbleTables kFinal = make_nibble_tables(final_destinations());

inline uint64_t permute(const NibbleTables& tables, uint64_t x)
{
    uint64_t out = 0;
#pragma GCC unroll 16
    for (int slice = 0; slice < 16; slice++)
        out |= tables[slice][(x >> (4 * slice)) & 0xF];
    return out;
}

inline uint64_t load_le64(const unsigned char* in)
{
    uint64_t x = 0;
    for (int i = 7; i >= 0; i--)
        x = (x << 8) | in[i];
    return x;
}

inline void store_le64(unsigned char* out, uint64_t x)
{
    for (int i = 0; i < 8; i++)
        out[i] = static_cast<unsigned char>(x >> (8 * i));
}

inline uint32_t round_function(uint32_t r, const uint32_t key[2])
{
    uint32_t a = rotl32(r, 28) ^ key[0];  // groups 1, 3, 5, 7
    uint32_t b = r ^ key[1];              // groups 2, 4, 6, 8
    return kRound[0][a >> 24] ^ kRound[2][(a >> 16) & 0xFF] ^ kRound[4][(a >> 8) & 0xFF] ^
           kRound[6][a & 0xFF] ^ kRound[1][b >> 24] ^ kRound[3][(b >> 16) & 0xFF] ^
           kRound[5][(b >> 8) & 0xFF] ^ kRound[7][b & 0xFF];
}

// Bit k (1-based) of an 8-byte key: bit (k - 1) % 8 from the least
// significant bit of byte (k - 1) / 8.
int key_bit(const unsigned char* key, int k)
{
    return (key[(k - 1) / 8] >> ((k - 1) % 8)) & 1;
}

const int kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Rotation left of a 28-bit half, bit 1 the most significant.
uint32_t rotl28(uint32_t x, int n)
{
    return ((x << n) | (x >> (28 - n))) & 0x0FFFFFFF;
}

}  // namespace

CBufferEncode::CBufferEncode()
{
    memset(m_subkeys, 0, sizeof(m_subkeys));
}

CBufferEncode::~CBufferEncode() = default;

void CBufferEncode::InitKey(const char* key)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(key);
    uint32_t c = 0, d = 0;  // 28 bits each, bit 1 the most significant
    for (int i = 0; i < 28; i++) {
        c = (c << 1) | static_cast<uint32_t>(key_bit(bytes, Keyrar[i]));
        d = (d << 1) | static_cast<uint32_t>(key_bit(bytes, Keyrar[28 + i]));
    }
    for (int round = 0; round < 16; round++) {
        c = rotl28(c, kRotations[round]);
        d = rotl28(d, kRotations[round]);
        uint64_t cd = (static_cast<uint64_t>(c) << 28) | d;
        int groups[8] = {};
        for (int j = 0; j < 48; j++) {
            int bit = static_cast<int>((cd >> (56 - rar[j])) & 1);
            groups[j / 6] = (groups[j / 6] << 1) | bit;
        }
        m_subkeys[round][0] =
            static_cast<uint32_t>(groups[0] << 24 | groups[2] << 16 | groups[4] << 8 | groups[6]);
        m_subkeys[round][1] =
            static_cast<uint32_t>(groups[1] << 24 | groups[3] << 16 | groups[5] << 8 | groups[7]);
    }
}

template <bool Decrypt, int N>
void CBufferEncode::crypt_blocks(const unsigned char* in, unsigned char* out) const
{
    uint32_t l[N], r[N];
#pragma GCC unroll 4
    for (int n = 0; n < N; n++) {
        uint64_t halves = permute(kInitial, load_le64(in + 8 * n));
        l[n] = static_cast<uint32_t>(halves >> 32);
        r[n] = static_cast<uint32_t>(halves);
    }
#pragma GCC unroll 8
    for (int round = 0; round < 16; round += 2) {
        const uint32_t* first = m_subkeys[Decrypt ? 15 - round : round];
        const uint32_t* second = m_subkeys[Decrypt ? 14 - round : round + 1];
#pragma GCC unroll 4
        for (int n = 0; n < N; n++)
            l[n] ^= round_function(r[n], first);
#pragma GCC unroll 4
        for (int n = 0; n < N; n++)
            r[n] ^= round_function(l[n], second);
    }
#pragma GCC unroll 4
    for (int n = 0; n < N; n++)
        store_le64(out + 8 * n, permute(kFinal, (static_cast<uint64_t>(r[n]) << 32) | l[n]));
}

template <bool Decrypt>
void CBufferEncode::crypt_whole_blocks(unsigned char* bytes, size_t blocks) const
{
    size_t at = 0;
    for (; at + kInterleave <= blocks; at += kInterleave)
        crypt_blocks<Decrypt, kInterleave>(bytes + 8 * at, bytes + 8 * at);
    for (; at < blocks; at++)
        crypt_blocks<Decrypt, 1>(bytes + 8 * at, bytes + 8 * at);
}

void CBufferEncode::DES(char* out, const char* in, bool decrypt)
{
    const unsigned char* from = reinterpret_cast<const unsigned char*>(in);
    unsigned char* to = reinterpret_cast<unsigned char*>(out);
    if (decrypt)
        crypt_blocks<true, 1>(from, to);
    else
        crypt_blocks<false, 1>(from, to);
}

int CBufferEncode::DesEncodeString(char* buf, int len)
{
    if (len <= 0)
        return 1;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(buf);
    const size_t whole = static_cast<size_t>(len) / 8 * 8;
    crypt_whole_blocks<false>(bytes, whole / 8);

    const size_t rest = static_cast<size_t>(len) - whole;
    if (rest > 0) {
        unsigned char tail[8] = {};
        memcpy(tail, bytes + whole, rest);
        crypt_blocks<false, 1>(tail, bytes + whole);
    }
    return 1;
}

int CBufferEncode::DesDecodeString(char* buf, int len)
{
    if (len <= 0)
        return 1;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(buf);
    crypt_whole_blocks<true>(bytes, static_cast<size_t>(len) / 8);
    return 1;
}
