// The flat INI functions: two hidden objects of the library, one per family.
#include "mervo/RwIni.h"

namespace {

// Behind the RwIni_ functions.
CRwIni rwini;
// Behind the rwini_ functions, which name their file on every call.
CRwIni rwini1;

// Makes rwini1 hold path: saves the file it held when path is another one,
// and (re)loads path when it changed on disk, unless that would drop changes
// not yet saved.
CRwIni& file(const char* path)
{
    // Save runs before Load, so changes pending in the file rwini1 held are written before the
    // object turns to the new path.
    if (rwini1.IsFileDiff(path)) {
        rwini1.Save(nullptr);
        rwini1.Load(path);
    } else if (!rwini1.IsDirty()) {
        rwini1.Load(path);
    }
    return rwini1;
}

}  // namespace

extern "C" {

// The RwIni_ family works on rwini alone, and nothing here saves for the caller: changes reach a
// file only through RwIni_Save.
int RwIni_Load(const char* path)
{
    return rwini.Load(path);
}

const char* RwIni_GetString(const char* section, const char* key, char* dst, int size, const char* def)
{
    return rwini.GetString(section, key, dst, size, def);
}

long RwIni_GetLong(const char* section, const char* key, long def)
{
    return rwini.GetLong(section, key, def);
}

int RwIni_GetBin(const char* section, const char* key, char* dst, int size, const char* def)
{
    return rwini.GetBin(section, key, dst, size, def);
}

int RwIni_SetString(const char* section, const char* key, const char* value)
{
    // RwIni_SetString and RwIni_SetLong both call SetVal; C++ overloading picks the string or the
    // long form from the argument type.
    return rwini.SetVal(section, key, value);
}

int RwIni_SetLong(const char* section, const char* key, long value)
{
    return rwini.SetVal(section, key, value);
}

int RwIni_SetBin(const char* section, const char* key, const char* data, int len)
{
    return rwini.SetBin(section, key, data, len);
}

int RwIni_Save(const char* path)
{
    return rwini.Save(path);
}

int RwIni_ExistSection(const char* section)
{
    return rwini.ExistSection(section);
}

int RwIni_ExistKey(const char* section, const char* key)
{
    return rwini.ExistKey(section, key);
}

int RwIni_RmSection(const char* section)
{
    return rwini.RmSection(section);
}

int RwIni_RmKey(const char* section, const char* key)
{
    return rwini.RmKey(section, key);
}

void RwIni_Release()
{
    rwini.Release();
}

const char* rwini_GetString(const char* section, const char* key, char* dst, int size, const char* def,
                            const char* path)
{
    // Every rwini_ call passes through file(path) first, so a call may save one file and load
    // another before it acts.
    return file(path).GetString(section, key, dst, size, def);
}

long rwini_GetLong(const char* section, const char* key, long def, const char* path)
{
    return file(path).GetLong(section, key, def);
}

int rwini_GetBin(const char* section, const char* key, char* dst, int size, const char* def, const char* path)
{
    return file(path).GetBin(section, key, dst, size, def);
}

int rwini_SetString(const char* section, const char* key, const char* value, const char* path)
{
    return file(path).SetVal(section, key, value);
}

int rwini_SetLong(const char* section, const char* key, long value, const char* path)
{
    return file(path).SetVal(section, key, value);
}

int rwini_SetBin(const char* section, const char* key, const char* data, int len, const char* path)
{
    return file(path).SetBin(section, key, data, len);
}

int rwini_ExistSection(const char* section, const char* path)
{
    return file(path).ExistSection(section);
}

int rwini_ExistKey(const char* section, const char* key, const char* path)
{
    return file(path).ExistKey(section, key);
}

int rwini_RmKey(const char* section, const char* key, const char* path)
{
    return file(path).RmKey(section, key);
}

void rwini_Release()
{
    // Save runs before Release so that changes pending in rwini1 are written rather than dropped.
    rwini1.Save(nullptr);
    rwini1.Release();
}

}  // extern "C"

int rwini_RmSection(const char* section, const char* path)
{
    // Goes through file(path) like the other rwini_ functions.
    return file(path).RmSection(section);
}
