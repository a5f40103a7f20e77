// Chained hash table with prime bucket counts that also keeps its entries in
// insertion order. Keys are byte strings (the hash_ functions) or unsigned
// 64-bit integers that are their own hash (the hash_..._ex functions); both
// kinds live in the same table type.
//
// The table structure is owned by the caller (usually embedded in another
// structure); the table owns its bucket array and its entries, never the data
// they point to. Nothing is locked: one thread at a time per table.
#ifndef QELVOR_MERVO_PHPHASH_H
#define QELVOR_MERVO_PHPHASH_H

#include <stddef.h>

// Allocator supplied by the caller; the library defines no implementation.
// A table (or an INI object) given one takes all its memory from it.
class CBlockAlloc {
public:
    virtual void* Alloc(size_t size) = 0;
    virtual void* Calloc(size_t count, size_t size) = 0;
    virtual void* Realloc(void* ptr, size_t size) = 0;
    virtual void Free(void* ptr) = 0;
    // Releases everything ever taken from this allocator.
    virtual void FreeAll() = 0;

protected:
    ~CBlockAlloc() = default;  // owned and destroyed by its creator, never through this interface
};

extern "C" {

// One entry, one allocation. Users may walk the insertion list from
// tagHASHTABLE::pListHead through pListNext and read pData and arKey.
typedef struct bucket {
    unsigned long long h;     // hash of the key; for integer keys the key itself
    unsigned int nKeyLength;  // 0 for integer keys
    void* pData;
    struct bucket* pListNext;  // insertion order
    struct bucket* pListLast;
    struct bucket* pLast;  // bucket chain
    struct bucket* pNext;
    char arKey[1];  // nKeyLength key bytes and a NUL (byte keys only)
} Bucket;

// Hash of a byte key.
typedef unsigned long long (*hash_func_t)(const void* key, unsigned int len);

// Optional test called as mismatch(key, stored data, argument): non-zero when
// the stored entry must not count as a match. For integer keys, key points to
// the unsigned long long key value.
typedef int (*hash_mismatch_t)(const void* key, void* data, void* arg);

// Called with the data of each entry by hash_removeall and hash_destroy.
typedef void (*hash_free_t)(void* data);

typedef struct tagHASHTABLE {
    unsigned int nTableSize;  // bucket count, a prime of the size table; 0 without buckets
    int nSizeIndex;           // index of that prime in the size table
    int nNumOfElements;
    hash_func_t pHashFunction;
    hash_mismatch_t pMismatch;  // null: every equal key matches
    void* pReserved;            // always null
    Bucket* pListHead;          // first and last entry in insertion order
    Bucket* pListTail;
    Bucket** arBuckets;   // null when the table has no buckets
    CBlockAlloc* pAlloc;  // null: the process heap
} HashTable;

// 0, or -1 when the bucket array cannot be allocated (the table then has no
// buckets and answers every operation accordingly). The bucket count is the
// first prime of the size table that is at least size; a null hash selects
// hash_string.
int hash_create(HashTable* ht, unsigned int size, hash_mismatch_t mismatch, hash_func_t hash);
int hash_create_alloc(HashTable* ht, unsigned int size, hash_mismatch_t mismatch, hash_func_t hash,
                      CBlockAlloc* alloc);

// 0; -140 no buckets; -156 a matching entry exists; -164 no memory.
int hash_insert(HashTable* ht, const void* key, unsigned int len, void* data);
// As hash_insert without the duplicate test: 0; -208 no buckets; -221 no memory.
int hash_insert_nocheck_collide(HashTable* ht, const void* key, unsigned int len, void* data);
// 0 and *data set; -1 not found; -262 no buckets. The mismatch test is asked
// only when arg is non-null.
int hash_find(HashTable* ht, const void* key, unsigned int len, void** data, void* arg);
void* hash_finddata(HashTable* ht, const void* key, unsigned int len, void* arg);
// Replaces the data of the first matching entry: 0, or -1 when none.
int hash_update(HashTable* ht, const void* key, unsigned int len, void* data);
// Unlinks and frees the first matching entry; its data, or null when none.
void* hash_remove(HashTable* ht, const void* key, unsigned int len, void* arg);
// Unlinks and frees one entry of the table: 0 (-1 for a null entry).
int hash_removebucket(HashTable* ht, Bucket* entry);
// Calls fn(data) for every entry in insertion order (fn may be null), frees
// every entry and empties the table: 0, or -1 when it has no buckets.
int hash_removeall(HashTable* ht, hash_free_t fn);
// hash_removeall, then frees the bucket array: 0 or -1.
int hash_destroy(HashTable* ht, hash_free_t fn);
// The default hash function (ELF hash over sign-extended bytes).
unsigned long long hash_string(const void* key, unsigned int len);

// Integer keys. 0; -477 no buckets; -493 a matching entry exists; -502 no memory.
int hash_insert_ex(HashTable* ht, unsigned long long key, void* data);
int hash_find_ex(HashTable* ht, unsigned long long key, void** data, void* arg);
void* hash_finddata_ex(HashTable* ht, unsigned long long key, void* arg);
int hash_update_ex(HashTable* ht, unsigned long long key, void* data);
void* hash_remove_ex(HashTable* ht, unsigned long long key, void* arg);

// 0x9E370001 * (a * b + c * d), modulo 2^64.
unsigned long long hash_session(unsigned long long a, unsigned short b, unsigned long long c,
                                unsigned short d);

}  // extern "C"

#endif
