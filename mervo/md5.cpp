/*
 * Computes MD5 digests. MD5_init sets the four state words and a zero bit count. MD5_update adds
 * bytes, holding a partial 64-byte block in the context and passing each full block to
 * MD5Transform. MD5_final pads, appends the bit count, writes the state as 16 little-endian bytes
 * and clears the context. MD5_String, MD5_Bytes and MD5_File each run init, update and final over
 * one source, and two helpers convert a digest to and from 32 hex digits.
 */
#include "mervo/md5.h"

#include <stdio.h>
#include <string.h>

namespace {

// Bytes read from a file per step of MD5_File.
const size_t kFileReadPiece = 1024;

// MD5_final's padding source is a 0x80 byte followed by zeros. Its pad_len is always 1 to 64, so
// no read goes past the array.
const unsigned char kPadding[64] = {0x80};

// The shifts used in the steps range from 4 to 23, so 32 - n is never 32.
inline uint32_t rotate_left(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) | (~x & z);
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & z) | (y & ~z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z)
{
    return y ^ (x | ~z);
}

// One step of a round: a = b + ((a + f(b, c, d) + x + t) <<< s).
template <uint32_t (*f)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    a += f(b, c, d) + x + t;
    a = rotate_left(a, s) + b;
}

// Feeds a byte string of any length, in pieces that fit MD5_update's length.
void update_long(MD5_CTX* ctx, const unsigned char* data, unsigned long len)
{
    // The length is split into pieces that fit MD5_update's unsigned int. For example, 2^31 + 5
    // bytes goes in as two pieces of 2^30 and a final 5.
    const unsigned long piece = 1ul << 30;
    while (len > piece) {
        MD5_update(ctx, data, static_cast<unsigned int>(piece));
        data += piece;
        len -= piece;
    }
    MD5_update(ctx, data, static_cast<unsigned int>(len));
}

// Returns 0 to 15 for a hex digit of either case, and -1 for anything else, including the
// terminating NUL.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

void MD5_init(MD5_CTX* ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void MD5_update(MD5_CTX* ctx, const unsigned char* data, unsigned int len)
{
    // count[0] counts bits, so shifting right by 3 gives bytes, and masking with 63 gives how many
    // bytes already wait in the buffer.
    unsigned int index = (ctx->count[0] >> 3) & 0x3F;
    // The 64-bit bit count grows by len * 8. The low word takes len << 3 modulo 2^32 and carries
    // one if it wrapped, and the high word takes the len >> 29 bits that were shifted out. For len
    // = 2^30, the low word gains 0 and the high word gains 2, which is 2^33 bits.
    uint32_t added_bits = static_cast<uint32_t>(len) << 3;
    ctx->count[0] += added_bits;
    if (ctx->count[0] < added_bits)
        ctx->count[1]++;
    ctx->count[1] += static_cast<uint32_t>(len) >> 29;

    // part is the number of bytes that completes the buffered block. For example, with 60 bytes
    // buffered and len 10, 4 bytes complete the block, which is transformed, and the other 6 start
    // a new buffer at index 0.
    unsigned int part = 64 - index;
    unsigned int i = 0;
    if (len >= part) {
        memcpy(&ctx->buffer[index], data, part);
        MD5Transform(ctx->state, ctx->buffer);
        // Whole blocks after the first are transformed straight from data without copying.
        for (i = part; i + 63 < len; i += 64)
            MD5Transform(ctx->state, &data[i]);
        index = 0;
    }
    // The leftover bytes, fewer than 64, wait in the buffer. When len < part, i is still 0 and all
    // of len is appended at index.
    if (len > i)
        memcpy(&ctx->buffer[index], &data[i], len - i);
}

void MD5_final(MD5_CTX* ctx, unsigned char digest[16])
{
    unsigned char bits[8];
    // The bit count is captured before padding, because the two updates below add to it.
    Encode(bits, ctx->count, 8);

    unsigned int index = (ctx->count[0] >> 3) & 0x3F;
    // Padding brings the buffered length to 56 modulo 64, leaving room for the 8 count bytes.
    // Index 3 pads 53 bytes, and index 60 pads 60 bytes, to 120 = 64 + 56.
    unsigned int pad_len = (index < 56) ? (56 - index) : (120 - index);
    MD5_update(ctx, kPadding, pad_len);
    MD5_update(ctx, bits, 8);

    // The 8 count bytes complete a block, so the last transform has run and the state is final.
    Encode(digest, ctx->state, 16);
    memset(ctx, 0, sizeof(*ctx));
}

void MD5Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    Decode(x, block, 64);

    step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    step<F>(c, d, a, b, x[2], 17, 0x242070db);
    step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    step<G>(d, a, b, c, x[10], 9, 0x02441453);
    step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    // The round results are added onto the incoming state, so one state chains through every
    // block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Encode(unsigned char* output, const uint32_t* input, unsigned int len)
{
    // Bytes are written lowest first. Only whole groups of 4 are handled, so len 16 writes 4 words
    // and any remainder below 4 is skipped.
    for (unsigned int i = 0, j = 0; j + 3 < len; i++, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xff);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
    }
}

void Decode(uint32_t* output, const unsigned char* input, unsigned int len)
{
    // This is the inverse of Encode: each 4 bytes, lowest first, form one word.
    for (unsigned int i = 0, j = 0; j + 3 < len; i++, j += 4)
        output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                    (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
}

void MD5_String(char* text, char* digest)
{
    // strlen leaves out the terminator.
    MD5_Bytes(text, strlen(text), digest);
}

void MD5_Bytes(char* data, unsigned long len, char* digest)
{
    MD5_CTX ctx;
    MD5_init(&ctx);
    // len is an unsigned long, wider than MD5_update's unsigned int on some platforms, so
    // update_long feeds it in pieces.
    update_long(&ctx, reinterpret_cast<const unsigned char*>(data), len);
    MD5_final(&ctx, reinterpret_cast<unsigned char*>(digest));
}

int MD5_File(char* path, char* digest)
{
    // Binary mode keeps the bytes exactly as stored, with no newline translation.
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return 0;

    MD5_CTX ctx;
    MD5_init(&ctx);
    unsigned char piece[kFileReadPiece];
    size_t got;
    // fread returns 0 both at end of file and on error, so the loop ends either way and ferror
    // below tells the two apart.
    while ((got = fread(piece, 1, sizeof(piece), file)) > 0)
        MD5_update(&ctx, piece, static_cast<unsigned int>(got));

    // A read error (a directory, an I/O fault) is not the end of the data:
    // report it instead of the digest of what was read so far.
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        // On a failed read the partial state is wiped, and digest is not written.
        memset(&ctx, 0, sizeof(ctx));
        return 0;
    }
    MD5_final(&ctx, reinterpret_cast<unsigned char*>(digest));
    return 1;
}

void MD5_BinResultConvert(unsigned char* digest, char* hex)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        // The high nibble comes first, so byte 0x0a becomes "0a".
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    hex[32] = '\0';
}

int MD5_StrResultConvert(const char* hex, unsigned char* digest)
{
    int converted = 0;
    while (converted < 16) {
        // Digits are read in pairs. Reading stops at the first character that is not a hex digit,
        // and the NUL is one, so a short string ends at its terminator. For "0a1b2", the third
        // pair has '2' and then NUL, so the result is 2. Bytes converted before the stop stay
        // written.
        int high = hex_value(hex[2 * converted]);
        if (high < 0)
            break;
        int low = hex_value(hex[2 * converted + 1]);
        if (low < 0)
            break;
        digest[converted] = static_cast<unsigned char>(high * 16 + low);
        converted++;
    }
    return converted;
}

}  // extern "C"
