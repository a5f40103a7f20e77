/*
 * Implements the chained hash table declared in phphash.h. Each entry is one allocation, linked at
 * the front of its bucket chain through pLast and pNext, and at the tail of the table-wide
 * insertion list through pListLast and pListNext. Byte-key and integer-key functions share the
 * link, unlink and mismatch helpers, and integer entries use the key itself as h. After each
 * insert, link_entry moves the bucket array to the next prime once entries outnumber buckets,
 * rebuilding every chain from the insertion list. Memory comes from the table's CBlockAlloc when
 * one is set, otherwise from the C heap.
 */
#include "mervo/phphash.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Bucket counts; a table moves to the next one when its entry count exceeds
// its bucket count.
const unsigned int kPrimes[] = {
    5,       11,       19,       53,       107,       223,       463,       983,        1979,       3907,
    7963,    16229,    32531,    65407,    130987,    262237,    524521,    1048793,    2097397,    4194103,
    8388857, 16777447, 33554201, 67108961, 134217487, 268435697, 536870683, 1073741621, 2147483399,
};
// The table holds 29 primes, so nSizeIndex ranges from 0 to 28.
const int kPrimeCount = sizeof kPrimes / sizeof kPrimes[0];

// An entry with a byte key is the fixed part plus the key and its NUL; one
// with an integer key stores no key bytes.
const size_t kByteEntryExtra = sizeof(Bucket);
const size_t kIntEntrySize = 63;
static_assert(offsetof(Bucket, arKey) <= kIntEntrySize, "integer entries hold every field before the key");

// Every entry allocation goes through this function and is released by table_free, so both use the
// same allocator.
void* table_alloc(HashTable* ht, size_t size)
{
    return ht->pAlloc ? ht->pAlloc->Alloc(size) : malloc(size);
}

void table_free(HashTable* ht, void* ptr)
{
    if (ht->pAlloc)
        ht->pAlloc->Free(ptr);
    else
        free(ptr);
}

// This is false for a null table, and for one whose bucket array failed to allocate or was freed
// by hash_destroy. Callers then return their error code.
bool has_buckets(const HashTable* ht)
{
    return ht && ht->arBuckets;
}

// The bucket slot is h modulo the bucket count. For example, integer key 12 in a 5-bucket table
// lands in slot 2.
Bucket** chain_of(HashTable* ht, unsigned long long h)
{
    return &ht->arBuckets[h % ht->nTableSize];
}

// Links an entry to the front of its bucket chain.
void link_chain(HashTable* ht, Bucket* b)
{
    // Front insertion puts the newest entry first in its chain. The find helpers return the first
    // match, so the newest of equal keys is found first.
    Bucket** front = chain_of(ht, b->h);
    b->pLast = nullptr;
    b->pNext = *front;
    if (*front)
        (*front)->pLast = b;
    *front = b;
}

// Moves the table to the next prime and re-links every entry in insertion
// order. A failed reallocation leaves the table as it was.
void grow(HashTable* ht)
{
    // At the last prime the table stops growing and chains simply get longer.
    if (ht->nSizeIndex >= kPrimeCount - 1)
        return;
    unsigned int size = kPrimes[ht->nSizeIndex + 1];
    size_t bytes = size * sizeof(Bucket*);
    // When realloc fails it keeps the old block, so the table stays usable at its old size.
    void* grown = ht->pAlloc ? ht->pAlloc->Realloc(ht->arBuckets, bytes) : realloc(ht->arBuckets, bytes);
    if (!grown)
        return;
    ht->arBuckets = static_cast<Bucket**>(grown);
    ht->nTableSize = size;
    ht->nSizeIndex++;
    // Old chain links are meaningless at the new size. The array is zeroed and every chain is
    // rebuilt by walking the insertion list, which the reallocation does not touch.
    memset(ht->arBuckets, 0, bytes);
    for (Bucket* b = ht->pListHead; b; b = b->pListNext)
        link_chain(ht, b);
}

// Adds a filled-in entry to its chain and to the end of the insertion list.
void link_entry(HashTable* ht, Bucket* b)
{
    link_chain(ht, b);
    b->pListNext = nullptr;
    b->pListLast = ht->pListTail;
    if (ht->pListTail)
        ht->pListTail->pListNext = b;
    else
        ht->pListHead = b;
    ht->pListTail = b;
    ht->nNumOfElements++;
    // Growth follows the insert. With 5 buckets, the 6th entry moves the table to 11. A failed
    // grow leaves the new entry linked anyway.
    if (static_cast<unsigned int>(ht->nNumOfElements) > ht->nTableSize)
        grow(ht);
}

void unlink_entry(HashTable* ht, Bucket* b)
{
    // A null pLast means the entry heads its chain, so the bucket slot found from its h is
    // updated.
    if (b->pLast)
        b->pLast->pNext = b->pNext;
    else
        *chain_of(ht, b->h) = b->pNext;
    if (b->pNext)
        b->pNext->pLast = b->pLast;
    // The insertion list is patched the same way, updating pListHead or pListTail when the entry
    // is at an end.
    if (b->pListLast)
        b->pListLast->pListNext = b->pListNext;
    else
        ht->pListHead = b->pListNext;
    if (b->pListNext)
        b->pListNext->pListLast = b->pListLast;
    else
        ht->pListTail = b->pListLast;
    ht->nNumOfElements--;
    // Only the entry is freed. pData belongs to the caller.
    table_free(ht, b);
}

bool rejected(HashTable* ht, const void* key, Bucket* b, bool ask, void* arg)
{
    // The mismatch callback runs only when the caller asks and a callback is set. A rejected entry
    // is skipped, and the search goes on down the chain.
    return ask && ht->pMismatch && ht->pMismatch(key, b->pData, arg);
}

// First entry of the chain matching a byte key; ask says whether the
// mismatch test is consulted.
Bucket* find_bytes(HashTable* ht, const void* key, unsigned int len, bool ask, void* arg)
{
    // The hash is recomputed for each lookup. h is compared first, then the length, then the
    // bytes, and an empty key matches on length alone.
    unsigned long long h = ht->pHashFunction(key, len);
    for (Bucket* b = *chain_of(ht, h); b; b = b->pNext) {
        if (b->h == h && b->nKeyLength == len && (len == 0 || memcmp(b->arKey, key, len) == 0) &&
            !rejected(ht, key, b, ask, arg))
            return b;
    }
    return nullptr;
}

Bucket* find_int(HashTable* ht, unsigned long long key, bool ask, void* arg)
{
    // Integer keys are their own hash, so only h is compared.
    for (Bucket* b = *chain_of(ht, key); b; b = b->pNext) {
        if (b->h == key && !rejected(ht, &key, b, ask, arg))
            return b;
    }
    return nullptr;
}

Bucket* new_byte_entry(HashTable* ht, const void* key, unsigned int len, void* data)
{
    Bucket* b = static_cast<Bucket*>(table_alloc(ht, kByteEntryExtra + len));
    if (!b)
        return nullptr;
    b->h = ht->pHashFunction(key, len);
    b->nKeyLength = len;
    b->pData = data;
    char* stored = b->arKey;
    if (len > 0)
        memcpy(stored, key, len);
    // The NUL after the key lets arKey be read as a C string when the key has no embedded NUL.
    stored[len] = '\0';
    return b;
}

}  // namespace

extern "C" {

int hash_create(HashTable* ht, unsigned int size, hash_mismatch_t mismatch, hash_func_t hash)
{
    return hash_create_alloc(ht, size, mismatch, hash, nullptr);
}

int hash_create_alloc(HashTable* ht, unsigned int size, hash_mismatch_t mismatch, hash_func_t hash,
                      CBlockAlloc* alloc)
{
    int index = 0;
    // The first prime at least as large as size is picked, capped at the last one. For example,
    // size 20 gives 53, and size 0 gives 5.
    while (index < kPrimeCount - 1 && kPrimes[index] < size)
        index++;
    // Zeroing first leaves a failed create with null arBuckets and an empty list, so later calls
    // return their error codes.
    memset(ht, 0, sizeof *ht);
    ht->nSizeIndex = index;
    ht->pHashFunction = hash ? hash : hash_string;
    ht->pMismatch = mismatch;
    ht->pAlloc = alloc;
    unsigned int buckets = kPrimes[index];
    void* array = alloc ? alloc->Calloc(buckets, sizeof(Bucket*)) : calloc(buckets, sizeof(Bucket*));
    if (!array)
        return -1;
    ht->arBuckets = static_cast<Bucket**>(array);
    ht->nTableSize = buckets;
    return 0;
}

int hash_insert(HashTable* ht, const void* key, unsigned int len, void* data)
{
    if (!has_buckets(ht))
        return -140;
    // The duplicate test passes data as the mismatch argument. A mismatch callback that rejects
    // the existing entry lets an equal key be stored again.
    if (find_bytes(ht, key, len, true, data))
        return -156;
    Bucket* b = new_byte_entry(ht, key, len, data);
    if (!b)
        return -164;
    link_entry(ht, b);
    return 0;
}

int hash_insert_nocheck_collide(HashTable* ht, const void* key, unsigned int len, void* data)
{
    if (!has_buckets(ht))
        return -208;
    // No duplicate test is done, so equal keys can coexist. Chain front insertion makes lookups
    // find the latest one first.
    Bucket* b = new_byte_entry(ht, key, len, data);
    if (!b)
        return -221;
    link_entry(ht, b);
    return 0;
}

int hash_find(HashTable* ht, const void* key, unsigned int len, void** data, void* arg)
{
    if (!has_buckets(ht))
        return -262;
    // *data is written only when a match is found.
    Bucket* b = find_bytes(ht, key, len, arg != nullptr, arg);
    if (!b)
        return -1;
    *data = b->pData;
    return 0;
}

void* hash_finddata(HashTable* ht, const void* key, unsigned int len, void* arg)
{
    void* data = nullptr;
    // Stored null data cannot be told apart from a key that is not found.
    return hash_find(ht, key, len, &data, arg) == 0 ? data : nullptr;
}

int hash_update(HashTable* ht, const void* key, unsigned int len, void* data)
{
    if (!has_buckets(ht))
        return -1;
    // Like hash_insert, this passes data as the mismatch argument.
    Bucket* b = find_bytes(ht, key, len, true, data);
    if (!b)
        return -1;
    b->pData = data;
    return 0;
}

void* hash_remove(HashTable* ht, const void* key, unsigned int len, void* arg)
{
    if (!has_buckets(ht))
        return nullptr;
    // The mismatch callback is consulted even when arg is null, unlike hash_find.
    Bucket* b = find_bytes(ht, key, len, true, arg);
    if (!b)
        return nullptr;
    void* data = b->pData;
    unlink_entry(ht, b);
    return data;
}

int hash_removebucket(HashTable* ht, Bucket* entry)
{
    // entry must be linked into this table, because its chain slot is found from its own h.
    if (!has_buckets(ht) || !entry)
        return -1;
    unlink_entry(ht, entry);
    return 0;
}

int hash_removeall(HashTable* ht, hash_free_t fn)
{
    if (!has_buckets(ht))
        return -1;
    Bucket* b = ht->pListHead;
    while (b) {
        // The next pointer is read before the entry is freed.
        Bucket* next = b->pListNext;
        if (fn)
            fn(b->pData);
        table_free(ht, b);
        b = next;
    }
    // The bucket array is kept and cleared, so the table can be used again at its current,
    // unshrunk size.
    memset(ht->arBuckets, 0, ht->nTableSize * sizeof(Bucket*));
    ht->pListHead = nullptr;
    ht->pListTail = nullptr;
    ht->nNumOfElements = 0;
    return 0;
}

int hash_destroy(HashTable* ht, hash_free_t fn)
{
    if (hash_removeall(ht, fn) != 0)
        return -1;
    // With arBuckets null, has_buckets fails, so every later call returns its error until the
    // table is created again.
    table_free(ht, ht->arBuckets);
    ht->arBuckets = nullptr;
    ht->nTableSize = 0;
    return 0;
}

unsigned long long hash_string(const void* key, unsigned int len)
{
    // Bytes are read as signed, so a byte of 0x80 or above adds a negative, sign-extended value
    // modulo 2^64. For "ab", h goes 0x61, then 0x610 + 0x62 = 0x672.
    const signed char* p = static_cast<const signed char*>(key);
    unsigned long long h = 0;
    for (unsigned int i = 0; i < len; i++) {
        h = (h << 4) + static_cast<unsigned long long>(static_cast<long long>(p[i]));
        // Once any of bits 28 to 31 are set, they are folded into bits 4 to 7 and then cleared.
        unsigned long long g = h & 0xF0000000ull;
        if (g) {
            h ^= g >> 24;
            h ^= g;
        }
    }
    return h;
}

int hash_insert_ex(HashTable* ht, unsigned long long key, void* data)
{
    if (!has_buckets(ht))
        return -477;
    if (find_int(ht, key, true, data))
        return -493;
    // Integer entries have a fixed size and hold no key bytes, so arKey is never written.
    Bucket* b = static_cast<Bucket*>(table_alloc(ht, kIntEntrySize));
    if (!b)
        return -502;
    b->h = key;
    // A key length of 0 marks the entry as having no stored key.
    b->nKeyLength = 0;
    b->pData = data;
    link_entry(ht, b);
    return 0;
}

int hash_find_ex(HashTable* ht, unsigned long long key, void** data, void* arg)
{
    if (!has_buckets(ht))
        return -1;
    // The mismatch callback is always consulted here, whether or not arg is null.
    Bucket* b = find_int(ht, key, true, arg);
    if (!b)
        return -1;
    *data = b->pData;
    return 0;
}

void* hash_finddata_ex(HashTable* ht, unsigned long long key, void* arg)
{
    void* data = nullptr;
    return hash_find_ex(ht, key, &data, arg) == 0 ? data : nullptr;
}

int hash_update_ex(HashTable* ht, unsigned long long key, void* data)
{
    if (!has_buckets(ht))
        return -1;
    Bucket* b = find_int(ht, key, true, data);
    if (!b)
        return -1;
    b->pData = data;
    return 0;
}

void* hash_remove_ex(HashTable* ht, unsigned long long key, void* arg)
{
    if (!has_buckets(ht))
        return nullptr;
    Bucket* b = find_int(ht, key, true, arg);
    if (!b)
        return nullptr;
    void* data = b->pData;
    unlink_entry(ht, b);
    return data;
}

unsigned long long hash_session(unsigned long long a, unsigned short b, unsigned long long c,
                                unsigned short d)
{
    // b and d are widened to unsigned long long before multiplying, and all the arithmetic wraps
    // modulo 2^64.
    return 0x9E370001ull * (a * b + c * d);
}

}  // extern "C"
