// CRwIni for files whose section and key names must keep their case and may
// be long (URLs as keys): names are compared case-sensitively by their first
// 1024 bytes, and GetKeys returns them as written. Hash tables always live on
// the process heap; an allocator, when given, supplies the records only.
#ifndef QELVOR_MERVO_RWINI_URL_H
#define QELVOR_MERVO_RWINI_URL_H

#include "mervo/RwIni.h"

class CRwIni_URL : public CRwIni {
public:
    explicit CRwIni_URL(const char* path = nullptr);
    explicit CRwIni_URL(CBlockAlloc* alloc);
};

#endif
