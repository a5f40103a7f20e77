// CRC-32 of the zlib and PNG variant (reflected, polynomial 0x04C11DB7,
// initial value and final XOR 0xFFFFFFFF).
//
// The plain functions share one table per process; CCrc keeps its own table
// per object. Both give the same value.
#ifndef QELVOR_MERVO_CRC32_H
#define QELVOR_MERVO_CRC32_H

extern "C" {

// CRC-32 of len bytes (len >= 0; an empty input gives 0). Builds the
// process-wide table on first use; safe to call from several threads at once.
unsigned int qelvor_crc32(unsigned char* data, int len);

// The low `bits` bits of value in reverse order (as int: Reflect(x, 32) may be
// negative; CCrc::Reflect returns the same bits as a long, non-negative for
// widths up to 32).
int Reflect(unsigned long value, char bits);

// Fills the process-wide table. The table is built exactly once, however many
// threads call this (or qelvor_crc32) at the same time.
void Init_CRC32_Table();

}  // extern "C"

class CCrc {
public:
    CCrc();
    virtual ~CCrc();

    // Same value as qelvor_crc32, computed with this object's table.
    long Get_CRC(const void* data, unsigned long len);
    long Reflect(unsigned long value, char bits);

private:
    void Init_CRC32_Table();

    unsigned int m_table[256];
};

#endif
