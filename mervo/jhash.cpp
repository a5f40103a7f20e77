/*
 * Hashes a byte string to a 32-bit value and masks it to an 11-bit slot index. jhash consumes the
 * key 12 bytes at a time, adding three little-endian words to a, b and c and scrambling them with
 * mix. The last 0 to 11 bytes and the length then go into a final mix, and c is the result.
 * _nhash_val keeps the low 11 bits, 0 to 2047, and _hash_val applies it to a NUL-terminated text
 * without its terminator.
 */
#include "mervo/jhash.h"

#include <string.h>

namespace {

const unsigned int kGoldenRatio = 0x9E3779B9u;
const unsigned int kSlotMask = 0x7FF;

// Each step subtracts two words from the third and folds in a shifted copy of one. All arithmetic
// wraps modulo 2^32, since the words are unsigned.
void mix(unsigned int& a, unsigned int& b, unsigned int& c)
{
    a -= b;
    a -= c;
    a ^= (c >> 13);
    b -= c;
    b -= a;
    b ^= (a << 8);
    c -= a;
    c -= b;
    c ^= (b >> 13);
    a -= b;
    a -= c;
    a ^= (c >> 12);
    b -= c;
    b -= a;
    b ^= (a << 16);
    c -= a;
    c -= b;
    c ^= (b >> 5);
    a -= b;
    a -= c;
    a ^= (c >> 3);
    b -= c;
    b -= a;
    b ^= (a << 10);
    c -= a;
    c -= b;
    c ^= (b >> 15);
}

// Four bytes from k, little-endian.
unsigned int word_at(const unsigned char* k)
{
    // Reading byte by byte makes the result independent of host byte order and of the alignment of
    // k.
    return k[0] | (static_cast<unsigned int>(k[1]) << 8) | (static_cast<unsigned int>(k[2]) << 16) |
           (static_cast<unsigned int>(k[3]) << 24);
}

}  // namespace

extern "C" {

unsigned int jhash(const void* key, unsigned int len, unsigned int initval)
{
    const unsigned char* k = static_cast<const unsigned char*>(key);
    unsigned int a = kGoldenRatio;
    unsigned int b = kGoldenRatio;
    unsigned int c = initval;
    unsigned int left = len;
    while (left >= 12) {
        a += word_at(k);
        b += word_at(k + 4);
        c += word_at(k + 8);
        mix(a, b, c);
        k += 12;
        left -= 12;
    }
    // Adding len to c makes keys that differ only by trailing zero bytes hash apart, such as ""
    // and a single zero byte.
    c += len;
    // The tail: bytes 8-10 go to c above its low byte (which holds the length).
    switch (left) {
        case 11:
            c += static_cast<unsigned int>(k[10]) << 24;
            [[fallthrough]];
        case 10:
            c += static_cast<unsigned int>(k[9]) << 16;
            [[fallthrough]];
        case 9:
            c += static_cast<unsigned int>(k[8]) << 8;
            [[fallthrough]];
        case 8:
            b += static_cast<unsigned int>(k[7]) << 24;
            [[fallthrough]];
        case 7:
            b += static_cast<unsigned int>(k[6]) << 16;
            [[fallthrough]];
        case 6:
            b += static_cast<unsigned int>(k[5]) << 8;
            [[fallthrough]];
        case 5:
            b += k[4];
            [[fallthrough]];
        case 4:
            a += static_cast<unsigned int>(k[3]) << 24;
            [[fallthrough]];
        case 3:
            a += static_cast<unsigned int>(k[2]) << 16;
            [[fallthrough]];
        case 2:
            a += static_cast<unsigned int>(k[1]) << 8;
            [[fallthrough]];
        case 1:
            a += k[0];
            break;
        default:
            break;
    }
    mix(a, b, c);
    return c;
}

unsigned int _nhash_val(const void* key, unsigned int len)
{
    // Masking keeps the low 11 bits. For "main", whose hash the tests give as 0x0517BB1C, the slot
    // is 0x31C.
    return jhash(key, len, 0) & kSlotMask;
}

unsigned int _hash_val(const char* text)
{
    return _nhash_val(text, static_cast<unsigned int>(strlen(text)));
}

}  // extern "C"
