/*
 * Builds CRwIni objects whose names are case-sensitive, cut at 1024 bytes, with heap tables.
 */
#include "mervo/RwIni_URL.h"

namespace {

const unsigned int kUrlNameMax = 1024;

}  // namespace

CRwIni_URL::CRwIni_URL(const char* path) : CRwIni(kUrlNameMax, false, true, nullptr)
{
    if (path)
        Load(path);
}

CRwIni_URL::CRwIni_URL(CBlockAlloc* alloc) : CRwIni(kUrlNameMax, false, true, alloc) {}
