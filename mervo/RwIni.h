// INI files held whole in memory: sections of "key = value" lines, looked up
// through hash tables that keep insertion order, changed in memory and
// written back on request with CR LF line ends.
//
// CRwIni compares section and key names without regard to ASCII case and by
// their first 96 bytes; CRwIni_URL (RwIni_URL.h) keeps case and long names.
// An object owns all its memory; nothing is saved unless Save is called.
// Nothing is locked: one thread at a time per object.
#ifndef QELVOR_MERVO_RWINI_H
#define QELVOR_MERVO_RWINI_H

#include "mervo/phphash.h"

#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

// One section: its name as first given, its keys (lookup name -> record) and
// the comment lines attached to it (owned, may be null).
struct rwini_section_t {
    char* name;
    HashTable keys;
    char* comment;
};

class CRwIni {
public:
    // Loads path when it is not null.
    explicit CRwIni(const char* path = nullptr);
    // Takes every record and hash entry from alloc, which must outlive the
    // object; freeing everything calls alloc->FreeAll().
    explicit CRwIni(CBlockAlloc* alloc);
    virtual ~CRwIni();
    CRwIni(const CRwIni&) = delete;
    CRwIni& operator=(const CRwIni&) = delete;

    // Frees everything; nothing is saved.
    void Release();

    // Reads path (null: the recorded path) unless it is the recorded path and
    // the file has not changed since it was read. 0 when loaded or unchanged;
    // -1 when the file cannot be opened or read (the object is then empty with
    // the path recorded); -2 when a section cannot be created.
    int Load(const char* path);
    // True when the last load of the recorded path succeeded.
    bool IsLoadOk() const;
    // Writes the object to path (null or the recorded path: only when changed
    // since loaded or saved; any other path: always). 0, or -1 when the file
    // cannot be opened or written.
    int Save(const char* path);
    // Non-zero when path differs from the recorded path (a null path never does).
    int IsFileDiff(const char* path) const;
    // True when the object was changed since it was loaded or saved.
    bool IsDirty() const;

    int ExistSection(const char* section);
    int ExistKey(const char* section, const char* key);
    // 1 when removed, 0 when absent.
    int RmSection(const char* section);
    int RmKey(const char* section, const char* key);
    int RmAll();
    // Removes every key of section whose name starts with prefix (an array,
    // its count key and any other key sharing the prefix): 1, or 0 when the
    // section is absent.
    int RmArray(const char* section, const char* prefix);

    // Section names as first written, in insertion order.
    std::vector<std::string> GetSections();
    // The section's key lookup names, in insertion order.
    std::vector<std::string> GetKeys(const char* section);

    // With dst and size > 0: copies at most size - 1 bytes of the value into
    // dst and returns dst; otherwise returns the stored value, valid until the
    // key changes. A missing key copies def into dst (when both are given and
    // size > 0) and returns "".
    const char* GetString(const char* section, const char* key, char* dst = nullptr, int size = 0,
                          const char* def = nullptr);
    // The value as a number, or def when the key is missing or empty.
    long GetLong(const char* section, const char* key, long def = 0);
    unsigned long GetULong(const char* section, const char* key, unsigned long def = 0);
    unsigned long long GetULongLong(const char* section, const char* key, unsigned long long def = 0);
    // Decodes the hexadecimal value into at most size bytes of dst, followed
    // by a NUL when there is room; a last single digit is one byte. 0; -1 when
    // dst is null, size <= 0 or the key is missing (def, when given, is then
    // copied into dst as text).
    int GetBin(const char* section, const char* key, char* dst, int size, const char* def = nullptr);
    // The elements of array name (count key "<name>count", elements
    // "<name>0", "<name>1", ...): a malloc'ed, null-terminated array of
    // pointers to the stored values (the caller frees the array, never the
    // strings); null when the count is not in 1..1000000 or memory runs out.
    const char** GetStringArray(const char* section, const char* name);

    // Sets a value, creating the section when needed; the key moves to the
    // end of its section. 0; -1 section not created; -3 no memory for the
    // record; -4 record not inserted.
    int SetVal(const char* section, const char* key, const char* value);
    // Numbers: "%d" of the low 32 bits, "%u" of the low 32 bits, "%llu".
    int SetVal(const char* section, const char* key, long value);
    int SetVal(const char* section, const char* key, int value);
    int SetULong(const char* section, const char* key, unsigned long value);
    int SetULongLong(const char* section, const char* key, unsigned long long value);
    // Stores len bytes as 2 * len upper-case hex digits; -1 when out of memory.
    int SetBin(const char* section, const char* key, const char* data, int len);
    // Appends one element to array name: 0; -1 no memory; -2 count not
    // written; -3 element not written.
    int SetStringArray(const char* section, const char* name, const char* value);

protected:
    // nameMax: bytes of a name that count; foldCase: compare without regard to
    // ASCII case; heapTables: bucket arrays and entries always from the heap;
    // alloc: as for CRwIni(CBlockAlloc*), may be null.
    CRwIni(unsigned int nameMax, bool foldCase, bool heapTables, CBlockAlloc* alloc);

private:
    // What a file looked like when it was read; any difference means it changed.
    struct FileStamp {
        bool valid;
        time_t mtime;
        long mtimeNsec;
        off_t size;
        ino_t ino;
        dev_t dev;
    };

    void Reset();
    void _freeall();
    int _load();
    // The name by which sections and keys are found, into dst (room for the
    // longest lookup name and a NUL); returns its length.
    unsigned int LookupName(const char* name, char* dst) const;
    unsigned int LookupName(const char* name, size_t len, char* dst) const;
    rwini_section_t* FindSection(const char* section);
    char* FindValue(const char* section, const char* key);
    rwini_section_t* _insert_section(const char* name, size_t len);
    int _insert_key(rwini_section_t* sec, const char* key, size_t klen, const char* value, size_t vlen,
                    bool replace);
    int _save_section(FILE* f, rwini_section_t* sec, long& written);
    static void KeepWholeParts(FILE* f, const std::vector<long>& ends);
    void FreeSection(rwini_section_t* sec);
    void* Alloc(size_t size);
    void Free(void* ptr);
    static FileStamp getftime(const char* path);

    std::string m_path;
    FileStamp m_stamp;
    bool m_dirty;
    char* m_headComment;
    HashTable m_sections;
    int m_nKeyHint;
    const unsigned int m_nameMax;
    const bool m_foldCase;
    const bool m_heapTables;
    CBlockAlloc* m_alloc;
};

// Flat functions over a hidden CRwIni of the library ("rwini"): each forwards
// to the same operation. Nothing is saved unless RwIni_Save is called.
extern "C" {
int RwIni_Load(const char* path);
const char* RwIni_GetString(const char* section, const char* key, char* dst, int size, const char* def);
long RwIni_GetLong(const char* section, const char* key, long def);
int RwIni_GetBin(const char* section, const char* key, char* dst, int size, const char* def);
int RwIni_SetString(const char* section, const char* key, const char* value);
int RwIni_SetLong(const char* section, const char* key, long value);
int RwIni_SetBin(const char* section, const char* key, const char* data, int len);
int RwIni_Save(const char* path);
int RwIni_ExistSection(const char* section);
int RwIni_ExistKey(const char* section, const char* key);
int RwIni_RmSection(const char* section);
int RwIni_RmKey(const char* section, const char* key);
void RwIni_Release();

// Flat functions that name their file: a second hidden CRwIni ("rwini1")
// saves its current file when another path is addressed, (re)loads path when
// the file changed on disk and it holds no unsaved change, then does the
// operation. rwini_Release saves the current file and frees everything.
const char* rwini_GetString(const char* section, const char* key, char* dst, int size, const char* def,
                            const char* path);
long rwini_GetLong(const char* section, const char* key, long def, const char* path);
int rwini_GetBin(const char* section, const char* key, char* dst, int size, const char* def,
                 const char* path);
int rwini_SetString(const char* section, const char* key, const char* value, const char* path);
int rwini_SetLong(const char* section, const char* key, long value, const char* path);
int rwini_SetBin(const char* section, const char* key, const char* data, int len, const char* path);
int rwini_ExistSection(const char* section, const char* path);
int rwini_ExistKey(const char* section, const char* key, const char* path);
int rwini_RmKey(const char* section, const char* key, const char* path);
void rwini_Release();
}  // extern "C"

// Exported with C++ linkage (a decorated symbol name).
int rwini_RmSection(const char* section, const char* path);

#endif
