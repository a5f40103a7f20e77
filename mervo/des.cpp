/*
 * Encrypts and decrypts 8-byte blocks with DES and triple DES through two interfaces. The DES
 * class turns a key into a 16-round schedule (deskey, then cookey, then usekey into m_KnL) and
 * then passes each block through scrunch, desfunc and unscrun. encrypt and decrypt rebuild that
 * schedule on every call, and yencrypt and ydecrypt add and strip a length-marking pad around
 * them. The C functions instead keep ready-made schedules in a context: esk and dsk for single
 * DES, and 96-word three-stage schedules for triple DES. All of these share the SP tables, which
 * fold the S-boxes and P together.
 */
#include "mervo/des.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

namespace {

// The S-boxes S1..S8 of the standard, each 4 rows of 16 entries.
constexpr unsigned char kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The permutation P of the standard (1-based positions).
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// n must lie in 1..31, because the right shift is by 32 - n. The callers here pass 1, 28 and 31.
constexpr uint32_t rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// SP table of box `box`: for each 6-bit input (b1 the most significant) the
// box output placed at its four positions and permuted by P. desfunc keeps
// both halves rotated left by one bit, so the entries are rotated the same way.
constexpr std::array<unsigned long, 64> make_sp(int box)
{
    std::array<unsigned long, 64> table{};
    for (int x = 0; x < 64; x++) {
        // Row comes from the outer bits b1 and b6, and column from the middle four. For example, x
        // = 33 (100001) gives row 3 and column 0, which is entry 15 of S1, placed at value 15 <<
        // 28.
        int row = ((x >> 4) & 2) | (x & 1);
        int column = (x >> 1) & 0xF;
        uint32_t value = static_cast<uint32_t>(kSBox[box][row * 16 + column]) << (28 - 4 * box);
        uint32_t permuted = 0;
        for (int j = 0; j < 32; j++)
            permuted |= ((value >> (32 - kP[j])) & 1u) << (31 - j);
        // Bit j of permuted takes bit kP[j] of value, counting 1-based from the most significant
        // bit.
        table[x] = rotl32(permuted, 1);
    }
    return table;
}

// Exchanges the bits of a selected by mask (after shifting a right by shift)
// with the bits of b selected by mask.
inline void swap_bits(uint32_t& a, uint32_t& b, int shift, uint32_t mask)
{
    // t holds only the masked bits that differ, so XORing it into both words exchanges those bits
    // and leaves every other bit alone.
    uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// The decryption schedule is the encryption schedule with its rounds (pairs
// of cooked words) in reverse order.
void reverse_schedule(const unsigned long* encrypt, unsigned long* decrypt)
{
    // For example, decrypt round 0 (words 0 and 1) is encrypt round 15 (words 30 and 31).
    for (int i = 0; i < 32; i += 2) {
        decrypt[i] = encrypt[30 - i];
        decrypt[i + 1] = encrypt[31 - i];
    }
}

}  // namespace

// These are 0-based key bit numbers, with bit 0 the top bit of key byte 0. No multiple of 8 minus
// one appears, so the last bit of each key byte is never read.
const unsigned char DES::pc1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17,
                                    9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35,
                                    62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21,
                                    13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
// These are 0-based indices into the 56 rotated C and D bits. The first 24 fill a round's first
// raw word, and the last 24 fill its second.
const unsigned char DES::pc2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                                    25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                                    50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
// This is the cumulative left rotation of C and D before each round, not the per-round step.
const unsigned char DES::totrot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};
const unsigned short DES::bytebit[8] = {0200, 0100, 040, 020, 010, 04, 02, 01};
// These are single-bit masks of a 24-bit word, most significant first, and match the order of
// pc2's output.
const unsigned long DES::bigbyte[24] = {0x800000, 0x400000, 0x200000, 0x100000, 0x80000, 0x40000,
                                        0x20000,  0x10000,  0x8000,   0x4000,   0x2000,  0x1000,
                                        0x800,    0x400,    0x200,    0x100,    0x80,    0x40,
                                        0x20,     0x10,     0x8,      0x4,      0x2,     0x1};
const std::array<unsigned long, 64> DES::SP1 = make_sp(0);
const std::array<unsigned long, 64> DES::SP2 = make_sp(1);
const std::array<unsigned long, 64> DES::SP3 = make_sp(2);
const std::array<unsigned long, 64> DES::SP4 = make_sp(3);
const std::array<unsigned long, 64> DES::SP5 = make_sp(4);
const std::array<unsigned long, 64> DES::SP6 = make_sp(5);
const std::array<unsigned long, 64> DES::SP7 = make_sp(6);
const std::array<unsigned long, 64> DES::SP8 = make_sp(7);

// The key schedule is rebuilt into this object on every call. Because des_block reads a whole
// block before writing it, in and out may be the same buffer.
bool DES::encrypt(char* key, char* in, char* out, int blocks)
{
    if (key == nullptr || in == nullptr || out == nullptr || blocks <= 0)
        return false;
    deskey(reinterpret_cast<unsigned char*>(key), ENCRYPT);
    des(reinterpret_cast<unsigned char*>(in), reinterpret_cast<unsigned char*>(out), blocks);
    return true;
}

bool DES::decrypt(char* key, char* in, char* out, int blocks)
{
    if (key == nullptr || in == nullptr || out == nullptr || blocks <= 0)
        return false;
    deskey(reinterpret_cast<unsigned char*>(key), DECRYPT);
    des(reinterpret_cast<unsigned char*>(in), reinterpret_cast<unsigned char*>(out), blocks);
    return true;
}

// data must have room for len rounded down to a multiple of 8, plus 8 bytes.
bool DES::yencrypt(char* key, char* data, int len)
{
    if (key == nullptr || data == nullptr || len < 1 || len > INT_MAX - 8)
        return false;
    // pad is 1..8, so a full pad block is added when len is a multiple of 8. For example, len 5
    // gets 3 pad bytes in 1 block, and len 8 gets 8 pad bytes in 2 blocks.
    int pad = 8 - len % 8;
    // The pad byte is the complement of the last data byte, so it can never equal that byte, and
    // ydecrypt can find where the data ends.
    memset(data + len, static_cast<unsigned char>(~data[len - 1]), pad);
    return encrypt(key, data, data, len / 8 + 1);
}

// A null key is rejected inside decrypt. The limit on blocks keeps blocks * 8 from overflowing.
bool DES::ydecrypt(char* key, char* data, int blocks, int* len)
{
    if (data == nullptr || blocks <= 0 || blocks > INT_MAX / 8)
        return false;
    if (!decrypt(key, data, data, blocks))
        return false;
    if (len == nullptr)
        return true;

    const unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
    const unsigned char pad = bytes[blocks * 8 - 1];
    int before = blocks * 8 - 1;
    // The scan walks back over the run of pad bytes. The first byte that differs must be the
    // complement of the pad, or the padding is rejected. For example, data of 5 bytes plus 3 pad
    // bytes stops at index 4 and gives len 5.
    while (before >= 0 && bytes[before] == pad)
        before--;
    if (before < 0 || bytes[before] != static_cast<unsigned char>(~pad))
        return false;
    *len = before + 1;
    return true;
}

void DES::des(unsigned char* in, unsigned char* out, int blocks)
{
    for (int i = 0; i < blocks; i++)
        des_block(in + 8 * static_cast<size_t>(i), out + 8 * static_cast<size_t>(i));
}

void DES::des_block(unsigned char* in, unsigned char* out)
{
    unsigned long work[2];
    // The block is packed as two big-endian 32-bit halves, which is the layout that desfunc
    // expects.
    scrunch(in, work);
    desfunc(work, m_KnL);
    unscrun(work, out);
}

void DES::deskey(unsigned char* key, Mode mode)
{
    unsigned char pc1m[56], pcr[56];
    unsigned long raw[32];

    // Key bit pc1[j] is taken from byte pc1[j] / 8, using mask bytebit[pc1[j] % 8]. This stores
    // one bit per byte.
    for (int j = 0; j < 56; j++)
        pc1m[j] = (key[pc1[j] >> 3] & bytebit[pc1[j] & 07]) ? 1 : 0;

    for (int i = 0; i < 16; i++) {
        // For decryption, round i's subkey is written into the slot of round 15 - i, so desfunc
        // runs the rounds in reverse without knowing the mode.
        int m = (mode == DECRYPT ? 15 - i : i) << 1;
        int n = m + 1;
        raw[m] = raw[n] = 0;
        // C and D rotated left by the round's total rotation.
        for (int j = 0; j < 56; j++) {
            int from = j + totrot[i];
            // Each half wraps within its own 28 bits. For example, with totrot 1, j = 27 reads bit
            // 0 and j = 55 reads bit 28.
            int half_end = j < 28 ? 28 : 56;
            pcr[j] = pc1m[from < half_end ? from : from - 28];
        }
        for (int j = 0; j < 24; j++) {
            if (pcr[pc2[j]])
                raw[m] |= bigbyte[j];
            if (pcr[pc2[j + 24]])
                raw[n] |= bigbyte[j];
        }
    }
    cookey(raw);
}

void DES::cookey(unsigned long* raw)
{
    unsigned long cooked[32];
    for (int i = 0; i < 16; i++) {
        unsigned long raw0 = raw[2 * i];
        unsigned long raw1 = raw[2 * i + 1];
        // Each raw word holds four 6-bit groups. This word gets groups 1 and 3 from raw0 and
        // groups 5 and 7 from raw1, one per byte from the top. That matches the SP1, SP3, SP5 and
        // SP7 lookups in desfunc.
        cooked[2 * i] = ((raw0 & 0x00fc0000ul) << 6) | ((raw0 & 0x00000fc0ul) << 10) |
                        ((raw1 & 0x00fc0000ul) >> 10) | ((raw1 & 0x00000fc0ul) >> 6);
        // This word gets groups 2, 4, 6 and 8, in the byte order used by the SP2, SP4, SP6 and SP8
        // lookups.
        cooked[2 * i + 1] = ((raw0 & 0x0003f000ul) << 12) | ((raw0 & 0x0000003ful) << 16) |
                            ((raw1 & 0x0003f000ul) >> 4) | (raw1 & 0x0000003ful);
    }
    usekey(cooked);
}

void DES::usekey(unsigned long* cooked)
{
    memcpy(m_KnL, cooked, sizeof(m_KnL));
}

// Byte 0 becomes the top byte of words[0]. unscrun undoes exactly this.
void DES::scrunch(const unsigned char* bytes, unsigned long* words)
{
    for (int w = 0; w < 2; w++)
        words[w] = (static_cast<unsigned long>(bytes[4 * w]) << 24) |
                   (static_cast<unsigned long>(bytes[4 * w + 1]) << 16) |
                   (static_cast<unsigned long>(bytes[4 * w + 2]) << 8) |
                   static_cast<unsigned long>(bytes[4 * w + 3]);
}

void DES::unscrun(const unsigned long* words, unsigned char* bytes)
{
    for (int w = 0; w < 2; w++) {
        bytes[4 * w] = static_cast<unsigned char>((words[w] >> 24) & 0xff);
        bytes[4 * w + 1] = static_cast<unsigned char>((words[w] >> 16) & 0xff);
        bytes[4 * w + 2] = static_cast<unsigned char>((words[w] >> 8) & 0xff);
        bytes[4 * w + 3] = static_cast<unsigned char>(words[w] & 0xff);
    }
}

// keys must hold 32 cooked words, two per round in the order the rounds run. Reversing those pairs
// is how decryption is done.
void DES::desfunc(unsigned long* block, const unsigned long* keys)
{
    uint32_t left = static_cast<uint32_t>(block[0]);
    uint32_t right = static_cast<uint32_t>(block[1]);

    // Initial permutation, leaving both halves rotated left by one bit.
    swap_bits(left, right, 4, 0x0f0f0f0f);
    swap_bits(left, right, 16, 0x0000ffff);
    swap_bits(right, left, 2, 0x33333333);
    swap_bits(right, left, 8, 0x00ff00ff);
    right = rotl32(right, 1);
    uint32_t t = (left ^ right) & 0xaaaaaaaa;
    left ^= t;
    right ^= t;
    left = rotl32(left, 1);

    for (int round = 0; round < 16; round++) {
        uint32_t k0 = static_cast<uint32_t>(keys[2 * round]);
        uint32_t k1 = static_cast<uint32_t>(keys[2 * round + 1]);
        // right is held rotated left by one bit. A further rotation right by 4 lines up the
        // six-bit expansion windows for boxes 1, 3, 5 and 7 with the byte-aligned key groups, and
        // the unrotated right lines up those for boxes 2, 4, 6 and 8.
        uint32_t work = rotl32(right, 28) ^ k0;
        uint32_t f = static_cast<uint32_t>(SP7[work & 0x3f] | SP5[(work >> 8) & 0x3f] |
                                           SP3[(work >> 16) & 0x3f] | SP1[(work >> 24) & 0x3f]);
        work = right ^ k1;
        f |= static_cast<uint32_t>(SP8[work & 0x3f] | SP6[(work >> 8) & 0x3f] | SP4[(work >> 16) & 0x3f] |
                                   SP2[(work >> 24) & 0x3f]);
        // The halves swap after every round, the last one included, so the final section receives
        // L16 in left and R16 in right.
        uint32_t next = left ^ f;
        left = right;
        right = next;
    }

    // Final permutation of R16 L16 (the halves come out exchanged).
    right = rotl32(right, 31);
    t = (left ^ right) & 0xaaaaaaaa;
    left ^= t;
    right ^= t;
    left = rotl32(left, 31);
    swap_bits(left, right, 8, 0x00ff00ff);
    swap_bits(left, right, 2, 0x33333333);
    swap_bits(right, left, 16, 0x0000ffff);
    swap_bits(right, left, 4, 0x0f0f0f0f);
    block[0] = right;
    block[1] = left;
}

extern "C" {

// A throwaway DES object supplies the encryption schedule, which is then copied out of it.
void des_main_ks(unsigned long schedule[32], unsigned char key[8])
{
    DES des;
    des.deskey(key, DES::ENCRYPT);
    memcpy(schedule, des.m_KnL, sizeof(des.m_KnL));
}

int des_set_key(des_context* ctx, unsigned char key[8])
{
    des_main_ks(ctx->esk, key);
    // Decryption uses the same subkeys in the reverse round order.
    reverse_schedule(ctx->esk, ctx->dsk);
    return 0;
}

void des_crypt(unsigned long schedule[32], unsigned char input[8], unsigned char output[8])
{
    unsigned long work[2];
    DES::scrunch(input, work);
    DES::desfunc(work, schedule);
    DES::unscrun(work, output);
}

void des_encrypt(des_context* ctx, unsigned char input[8], unsigned char output[8])
{
    des_crypt(ctx->esk, input, output);
}

void des_decrypt(des_context* ctx, unsigned char input[8], unsigned char output[8])
{
    des_crypt(ctx->dsk, input, output);
}

int des3_set_3keys(des3_context* ctx, unsigned char k1[8], unsigned char k2[8], unsigned char k3[8])
{
    des_context one, two, three;
    des_set_key(&one, k1);
    des_set_key(&two, k2);
    des_set_key(&three, k3);

    // The encryption schedule runs k1 forward, then k2 backward, then k3 forward. No permutation
    // is needed between the stages, because each stage's final permutation is undone by the next
    // stage's initial one.
    memcpy(ctx->esk, one.esk, sizeof(one.esk));
    memcpy(ctx->esk + 32, two.dsk, sizeof(two.dsk));
    memcpy(ctx->esk + 64, three.esk, sizeof(three.esk));
    // The decryption schedule inverts each stage in reverse order: k3 backward, k2 forward, then
    // k1 backward.
    memcpy(ctx->dsk, three.dsk, sizeof(three.dsk));
    memcpy(ctx->dsk + 32, two.esk, sizeof(two.esk));
    memcpy(ctx->dsk + 64, one.dsk, sizeof(one.dsk));
    return 0;
}

// The third key is k1, which makes this two-key triple DES.
int des3_set_2keys(des3_context* ctx, unsigned char k1[8], unsigned char k2[8])
{
    return des3_set_3keys(ctx, k1, k2, k1);
}

// schedule must hold 96 words: three 32-word single-DES schedules, run in order on the same block.
void des3_crypt(unsigned long schedule[96], unsigned char input[8], unsigned char output[8])
{
    unsigned long work[2];
    DES::scrunch(input, work);
    DES::desfunc(work, schedule);
    DES::desfunc(work, schedule + 32);
    DES::desfunc(work, schedule + 64);
    DES::unscrun(work, output);
}

void des3_encrypt(des3_context* ctx, unsigned char input[8], unsigned char output[8])
{
    des3_crypt(ctx->esk, input, output);
}

void des3_decrypt(des3_context* ctx, unsigned char input[8], unsigned char output[8])
{
    des3_crypt(ctx->dsk, input, output);
}

}  // extern "C"
