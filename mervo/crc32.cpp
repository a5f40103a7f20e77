#include "mervo/crc32.h"

#include <mutex>

namespace {

const unsigned int kPolynomial = 0x04C11DB7;

// The low `bits` bits of value in reverse order; widths beyond unsigned long
// are cut to it, so no shift ever goes past the word.
unsigned long reflect_bits(unsigned long value, int bits)
{
    const int width = static_cast<int>(sizeof(unsigned long) * 8);
    if (bits > width)
        bits = width;
    unsigned long reflected = 0;
    for (int i = 0; i < bits; i++) {
        if (value & 1)
            reflected |= 1ul << (bits - 1 - i);
        value >>= 1;
    }
    return reflected;
}

// The process-wide table. `inited` is the once-flag that guards it: the first
// caller builds the table while concurrent first callers wait, so no thread
// ever reads a half-built table and no two threads write it at once.
unsigned int g_crc32_table[256];
std::once_flag inited;

// Entry i of the reflected table: the reflected byte runs through the
// shift register eight times and the result is reflected back.
void build_table(unsigned int* table)
{
    for (unsigned int i = 0; i < 256; i++) {
        unsigned int entry = static_cast<unsigned int>(reflect_bits(i, 8)) << 24;
        for (int bit = 0; bit < 8; bit++)
            entry = (entry << 1) ^ ((entry & 0x80000000u) ? kPolynomial : 0);
        table[i] = static_cast<unsigned int>(reflect_bits(entry, 32));
    }
}

unsigned int crc32_with_table(const unsigned int* table, const unsigned char* data, unsigned long len)
{
    unsigned int value = 0xFFFFFFFFu;
    for (unsigned long i = 0; i < len; i++)
        value = (value >> 8) ^ table[(value ^ data[i]) & 0xFF];
    return value ^ 0xFFFFFFFFu;
}

}  // namespace

extern "C" {

int Reflect(unsigned long value, char bits)
{
    return static_cast<int>(reflect_bits(value, bits));
}

void Init_CRC32_Table()
{
    std::call_once(inited, build_table, g_crc32_table);
}

unsigned int qelvor_crc32(unsigned char* data, int len)
{
    Init_CRC32_Table();
    if (len <= 0)
        return 0;
    return crc32_with_table(g_crc32_table, data, static_cast<unsigned long>(len));
}

}  // extern "C"

CCrc::CCrc()
{
    Init_CRC32_Table();
}

CCrc::~CCrc() = default;

void CCrc::Init_CRC32_Table()
{
    build_table(m_table);
}

long CCrc::Get_CRC(const void* data, unsigned long len)
{
    return crc32_with_table(m_table, static_cast<const unsigned char*>(data), len);
}

long CCrc::Reflect(unsigned long value, char bits)
{
    return static_cast<long>(reflect_bits(value, bits));
}
