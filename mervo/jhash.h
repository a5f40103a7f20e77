// Bob Jenkins' lookup2 hash over bytes, and the 2048-slot index derived from
// it that the profile functions use for section names.
#ifndef QELVOR_MERVO_JHASH_H
#define QELVOR_MERVO_JHASH_H

extern "C" {

unsigned int jhash(const void* key, unsigned int len, unsigned int initval);
// jhash(key, len, 0) & 0x7FF.
unsigned int _nhash_val(const void* key, unsigned int len);
// _nhash_val over a NUL-terminated text without its terminator.
unsigned int _hash_val(const char* text);

}  // extern "C"

#endif
