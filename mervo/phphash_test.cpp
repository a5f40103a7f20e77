/*
 * Unit tests for the byte-keyed hash table API, the string hash hash_string and the pair combiner
 * hash_session. CountingAlloc is handed to hash_create_alloc so that tests can make allocation
 * fail and can check that every block the table took has been returned. The helpers pass
 * std::string keys as a pointer and a length, wrap small numbers as opaque data pointers, and read
 * back the table's insertion-ordered list. The randomized test checks the table against a std::map
 * that holds the data and a vector that holds the insertion order.
 */
#include "mervo/phphash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Heap-backed allocator that counts its calls and can be told to fail.
class CountingAlloc : public CBlockAlloc {
public:
    // Releases whatever is still tracked, so a test that stops early does not leak the table's
    // blocks; this call also bumps freeAlls, which is harmless because every check on freeAlls
    // runs before it.
    ~CountingAlloc() { FreeAll(); }

    // Each hook returns null while its fail flag is set. Track records only non-null results, so
    // `live` holds exactly the blocks that are handed out and not yet freed.
    void* Alloc(size_t size) override { return Track(failAlloc ? nullptr : malloc(size)); }
    void* Calloc(size_t count, size_t size) override
    {
        return Track(failCalloc ? nullptr : calloc(count, size));
    }
    void* Realloc(void* ptr, size_t size) override
    {
        if (failRealloc)
            return nullptr;
        // The old address leaves `live` before realloc because the block may move. The result is
        // then recorded under whatever address realloc returns.
        live.erase(ptr);
        return Track(realloc(ptr, size));
    }
    void Free(void* ptr) override
    {
        frees++;
        live.erase(ptr);
        free(ptr);
    }
    // Frees every tracked block at once and counts the call, so a test can show that the table
    // gave its blocks back one by one through Free instead.
    void FreeAll() override
    {
        for (void* p : live)
            free(p);
        live.clear();
        freeAlls++;
    }

    // Tests read its size to count the table's entry blocks plus its bucket array.
    std::set<void*> live;
    int frees = 0;
    int freeAlls = 0;
    bool failAlloc = false;
    bool failCalloc = false;
    bool failRealloc = false;

private:
    void* Track(void* p)
    {
        if (p)
            live.insert(p);
        return p;
    }
};

// Passing the string's size, not a terminator, lets keys hold embedded NULs and lets a prefix
// count as a separate key.
int insert(HashTable* ht, const std::string& key, void* data)
{
    return hash_insert(ht, key.data(), static_cast<unsigned int>(key.size()), data);
}

void* find(HashTable* ht, const std::string& key, void* arg = nullptr)
{
    return hash_finddata(ht, key.data(), static_cast<unsigned int>(key.size()), arg);
}

// Walks the table-wide list from pListHead through pListNext rather than the bucket chains, so the
// result shows insertion order whatever the bucket layout is.
std::vector<std::string> keys_in_order(const HashTable& ht)
{
    std::vector<std::string> keys;
    for (Bucket* b = ht.pListHead; b; b = b->pListNext)
        keys.emplace_back(b->arKey, b->nKeyLength);
    return keys;
}

// Data pointers in these tests are only compared, never dereferenced, so any number serves as a
// recognizable tag.
void* tag(long n)
{
    return reinterpret_cast<void*>(n);
}

TEST(HashTable, BucketCountIsTheFirstPrimeNotBelowTheRequest)
{
    const struct {
        unsigned int size;
        unsigned int buckets;
        int index;
    } cases[] = {{0, 5, 0}, {5, 5, 0}, {6, 11, 1}, {50, 53, 3}, {54, 107, 4}, {1048793, 1048793, 17}};
    for (const auto& c : cases) {
        HashTable ht;
        ASSERT_EQ(hash_create(&ht, c.size, nullptr, nullptr), 0);
        EXPECT_EQ(ht.nTableSize, c.buckets) << "size " << c.size;
        EXPECT_EQ(ht.nSizeIndex, c.index) << "size " << c.size;
        EXPECT_EQ(ht.pHashFunction, &hash_string);
        EXPECT_EQ(ht.pReserved, nullptr);
        hash_destroy(&ht, nullptr);
    }
}

TEST(HashTable, RequestAboveTheLargestPrimeTakesTheLargest)
{
    CountingAlloc alloc;
    alloc.failCalloc = true;  // 2147483399 buckets would not fit in a test's memory
    HashTable ht;
    // The index is set even though the bucket array could not be allocated, so the lookup of the
    // largest size is checked without reserving its memory.
    EXPECT_EQ(hash_create_alloc(&ht, 4000000000u, nullptr, nullptr, &alloc), -1);
    EXPECT_EQ(ht.nSizeIndex, 28);
    EXPECT_EQ(ht.arBuckets, nullptr);
}

TEST(HashTable, TableWithoutBucketsAnswersEveryOperationWithItsCode)
{
    CountingAlloc alloc;
    alloc.failCalloc = true;
    HashTable ht;
    ASSERT_EQ(hash_create_alloc(&ht, 10, nullptr, nullptr, &alloc), -1);
    void* data = tag(7);
    // Every operation checks for a missing bucket array first. The data out-parameter keeps
    // tag(7), and `live` stays empty.
    EXPECT_EQ(hash_insert(&ht, "a", 1, tag(1)), -140);
    EXPECT_EQ(hash_insert_nocheck_collide(&ht, "a", 1, tag(1)), -208);
    EXPECT_EQ(hash_find(&ht, "a", 1, &data, nullptr), -262);
    EXPECT_EQ(data, tag(7));
    EXPECT_EQ(hash_finddata(&ht, "a", 1, nullptr), nullptr);
    EXPECT_EQ(hash_update(&ht, "a", 1, tag(2)), -1);
    EXPECT_EQ(hash_remove(&ht, "a", 1, nullptr), nullptr);
    EXPECT_EQ(hash_removeall(&ht, nullptr), -1);
    EXPECT_EQ(hash_insert_ex(&ht, 1, tag(1)), -477);
    EXPECT_EQ(hash_find_ex(&ht, 1, &data, nullptr), -1);
    EXPECT_EQ(hash_finddata_ex(&ht, 1, nullptr), nullptr);
    EXPECT_EQ(hash_update_ex(&ht, 1, tag(2)), -1);
    EXPECT_EQ(hash_remove_ex(&ht, 1, nullptr), nullptr);
    EXPECT_EQ(hash_destroy(&ht, nullptr), -1);
    EXPECT_TRUE(alloc.live.empty());
}

TEST(HashTable, DuplicateKeyIsRefusedAndKeepsTheFirstData)
{
    HashTable ht;
    ASSERT_EQ(hash_create(&ht, 10, nullptr, nullptr), 0);
    EXPECT_EQ(insert(&ht, "port", tag(1)), 0);
    EXPECT_EQ(insert(&ht, "port", tag(2)), -156);
    EXPECT_EQ(find(&ht, "port"), tag(1));
    EXPECT_EQ(ht.nNumOfElements, 1);
    // hash_update replaces the data of an existing key in place and returns -1 for a key that is
    // absent, without inserting it.
    EXPECT_EQ(hash_update(&ht, "port", 4, tag(3)), 0);
    EXPECT_EQ(find(&ht, "port"), tag(3));
    EXPECT_EQ(hash_update(&ht, "none", 4, tag(3)), -1);
    // Keys are bytes with a length: a prefix or an embedded NUL is another key.
    EXPECT_EQ(hash_insert(&ht, "port", 3, tag(4)), 0);
    EXPECT_EQ(hash_insert(&ht, "po\0t", 4, tag(5)), 0);
    EXPECT_EQ(find(&ht, "por"), tag(4));
    EXPECT_EQ(find(&ht, std::string("po\0t", 4)), tag(5));
    hash_destroy(&ht, nullptr);
}

TEST(HashTable, GrowsPastItsBucketCountAndKeepsInsertionOrder)
{
    const struct {
        unsigned int size;
        int inserts;
        unsigned int buckets;
    } cases[] = {{11, 11, 11}, {11, 12, 19}, {50, 53, 53}, {50, 54, 107}, {5, 1000, 1979}};
    for (const auto& c : cases) {
        HashTable ht;
        ASSERT_EQ(hash_create(&ht, c.size, nullptr, nullptr), 0);
        std::vector<std::string> expected;
        for (int i = 0; i < c.inserts; i++) {
            // 7919 shares no factor with 100000, so the first 1000 multiples give distinct keys.
            // Their order wraps around, so the insertion order is not sorted order.
            expected.push_back("key" + std::to_string((i * 7919) % 100000));
            ASSERT_EQ(insert(&ht, expected.back(), tag(i + 1)), 0);
        }
        EXPECT_EQ(ht.nTableSize, c.buckets) << c.inserts << " inserts";
        EXPECT_EQ(keys_in_order(ht), expected);
        for (int i = 0; i < c.inserts; i++)
            EXPECT_EQ(find(&ht, expected[i]), tag(i + 1)) << expected[i];
        hash_destroy(&ht, nullptr);
    }
}

TEST(HashTable, FailedGrowthKeepsTheOldSizeAndEveryEntry)
{
    CountingAlloc alloc;
    HashTable ht;
    ASSERT_EQ(hash_create_alloc(&ht, 5, nullptr, nullptr, &alloc), 0);
    // Once realloc fails, growth is skipped but inserts still succeed. The 5 chains just get
    // longer, and all 40 keys remain findable.
    alloc.failRealloc = true;
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(insert(&ht, std::to_string(i), tag(i + 1)), 0);
    EXPECT_EQ(ht.nTableSize, 5u);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(find(&ht, std::to_string(i)), tag(i + 1));
    alloc.failRealloc = false;
    EXPECT_EQ(insert(&ht, "next", tag(99)), 0);
    // When growth works again, it takes one step, from 5 to 11 buckets, not the size that 41
    // entries would need.
    EXPECT_EQ(ht.nTableSize, 11u);
    EXPECT_EQ(find(&ht, "0"), tag(1));
    hash_destroy(&ht, nullptr);
    EXPECT_TRUE(alloc.live.empty());
}

TEST(HashTable, AllocatorSuppliesBucketsAndEntriesAndGetsThemBack)
{
    CountingAlloc alloc;
    HashTable ht;
    ASSERT_EQ(hash_create_alloc(&ht, 5, nullptr, nullptr, &alloc), 0);
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(insert(&ht, "k" + std::to_string(i), tag(i + 1)), 0);
    ASSERT_EQ(hash_insert_ex(&ht, 12345, tag(50)), 0);
    // 30 string entries, 1 integer entry and the bucket array give 32 blocks. Removing one entry
    // frees exactly one block.
    EXPECT_EQ(alloc.live.size(), 32u);  // 31 entries and the bucket array
    EXPECT_EQ(hash_remove(&ht, "k3", 2, nullptr), tag(4));
    EXPECT_EQ(alloc.live.size(), 31u);
    alloc.failAlloc = true;
    // Each insert form reports a failed entry allocation with its own code. The count stays at 30,
    // the 31 entries minus the one removed.
    EXPECT_EQ(insert(&ht, "more", tag(1)), -164);
    EXPECT_EQ(hash_insert_nocheck_collide(&ht, "more", 4, tag(1)), -221);
    EXPECT_EQ(hash_insert_ex(&ht, 7, tag(1)), -502);
    EXPECT_EQ(ht.nNumOfElements, 30);
    EXPECT_EQ(hash_destroy(&ht, nullptr), 0);
    EXPECT_TRUE(alloc.live.empty());
    // hash_destroy returned every block through Free, so FreeAll was never needed.
    EXPECT_EQ(alloc.freeAlls, 0);
}

// Entries whose data is odd are hidden from callers that ask with a non-null
// argument; data and argument equal make a duplicate.
int reject_unless_same(const void*, void* stored, void* arg)
{
    // A nonzero result means "a different entry". So "dev" with tag(2) beside tag(1) becomes a
    // second entry, while a second tag(2) matches and is refused with the duplicate code.
    return stored != arg;
}

TEST(HashTable, MismatchTestTellsEqualKeysApartByTheirData)
{
    HashTable ht;
    ASSERT_EQ(hash_create(&ht, 10, reject_unless_same, nullptr), 0);
    ASSERT_EQ(insert(&ht, "dev", tag(1)), 0);
    ASSERT_EQ(insert(&ht, "dev", tag(2)), 0);  // the test says: not the same entry
    EXPECT_EQ(insert(&ht, "dev", tag(2)), -156);
    EXPECT_EQ(ht.nNumOfElements, 2);

    // hash_find asks the test only with a non-null argument: the newest first.
    EXPECT_EQ(find(&ht, "dev"), tag(2));
    // With argument tag(1), the search passes over the newer tag(2) entry. With tag(3), no entry
    // matches and the result is null.
    EXPECT_EQ(find(&ht, "dev", tag(1)), tag(1));
    EXPECT_EQ(find(&ht, "dev", tag(3)), nullptr);

    // hash_remove always asks, even with a null argument: nothing matches null.
    EXPECT_EQ(hash_remove(&ht, "dev", 3, nullptr), nullptr);
    // Removing with tag(1) takes the older entry, so the newer tag(2) is again the one found
    // without an argument.
    EXPECT_EQ(hash_remove(&ht, "dev", 3, tag(1)), tag(1));
    EXPECT_EQ(find(&ht, "dev"), tag(2));
    hash_destroy(&ht, nullptr);
}

TEST(HashTable, EqualKeysWithoutTheDuplicateTestFindTheNewestFirst)
{
    HashTable ht;
    ASSERT_EQ(hash_create(&ht, 5, nullptr, nullptr), 0);
    // This insert skips the search for an equal key, so two "k" entries coexist. The 20 inserts
    // that follow push the count past 5 and force growth before the lookup.
    ASSERT_EQ(hash_insert_nocheck_collide(&ht, "k", 1, tag(1)), 0);
    ASSERT_EQ(hash_insert_nocheck_collide(&ht, "k", 1, tag(2)), 0);
    for (int i = 0; i < 20; i++)  // growth re-links in insertion order: the newest stays in front
        ASSERT_EQ(insert(&ht, "x" + std::to_string(i), tag(100 + i)), 0);
    EXPECT_EQ(find(&ht, "k"), tag(2));
    EXPECT_EQ(hash_remove(&ht, "k", 1, nullptr), tag(2));
    EXPECT_EQ(find(&ht, "k"), tag(1));
    hash_destroy(&ht, nullptr);
}

TEST(HashTable, RemovingTheOnlyEntryEmptiesTheTable)
{
    HashTable ht;
    ASSERT_EQ(hash_create(&ht, 5, nullptr, nullptr), 0);
    ASSERT_EQ(insert(&ht, "only", tag(1)), 0);
    EXPECT_EQ(hash_remove(&ht, "only", 4, nullptr), tag(1));
    EXPECT_EQ(ht.pListHead, nullptr);
    EXPECT_EQ(ht.pListTail, nullptr);
    EXPECT_EQ(ht.nNumOfElements, 0);
    // A second remove of the same key finds nothing and returns null rather than failing.
    EXPECT_EQ(hash_remove(&ht, "only", 4, nullptr), nullptr);
    ASSERT_EQ(insert(&ht, "again", tag(2)), 0);
    // hash_removebucket takes the bucket pointer itself, here read from pListHead, and returns 0.
    EXPECT_EQ(hash_removebucket(&ht, ht.pListHead), 0);
    EXPECT_EQ(ht.pListHead, nullptr);
    hash_destroy(&ht, nullptr);
}

// The destructor callback receives only the data pointer and no context, so record reaches the
// vector through this global, which must be set before each call.
std::vector<long>* g_seen;
void record(void* data)
{
    g_seen->push_back(reinterpret_cast<long>(data));
}

TEST(HashTable, RemoveAllHandsEveryDataOverInInsertionOrder)
{
    HashTable ht;
    ASSERT_EQ(hash_create(&ht, 5, nullptr, nullptr), 0);
    for (long i = 1; i <= 30; i++)
        ASSERT_EQ(insert(&ht, std::to_string(31 - i), tag(i)), 0);
    std::vector<long> seen;
    g_seen = &seen;
    EXPECT_EQ(hash_removeall(&ht, record), 0);
    std::vector<long> expected;
    for (long i = 1; i <= 30; i++)
        expected.push_back(i);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ht.nNumOfElements, 0);
    EXPECT_EQ(find(&ht, "1"), nullptr);
    EXPECT_EQ(insert(&ht, "1", tag(5)), 0);  // still usable
    seen.clear();
    EXPECT_EQ(hash_destroy(&ht, record), 0);
    EXPECT_EQ(seen, std::vector<long>{5});
    EXPECT_EQ(ht.arBuckets, nullptr);
    // After hash_destroy, arBuckets is null, so insert returns the same code as on a table whose
    // creation failed.
    EXPECT_EQ(insert(&ht, "1", tag(5)), -140);
}

TEST(HashTable, IntegerKeysAreTheirOwnHash)
{
    HashTable ht;
    ASSERT_EQ(hash_create(&ht, 5, nullptr, nullptr), 0);
    const unsigned long long keys[] = {0, 5, 10, 0xFFFFFFFFFFFFFFFFull, 0x12AB34ull};
    for (unsigned long long k : keys)
        ASSERT_EQ(hash_insert_ex(&ht, k, tag(static_cast<long>(k % 1000) + 1)), 0);
    // Integer keys are refused as duplicates just like string keys, with a code of their own.
    EXPECT_EQ(hash_insert_ex(&ht, 10, tag(1)), -493);
    EXPECT_EQ(ht.nTableSize, 5u);  // five entries in five buckets: no growth yet
    for (unsigned long long k : keys) {
        void* data = nullptr;
        EXPECT_EQ(hash_find_ex(&ht, k, &data, nullptr), 0);
        EXPECT_EQ(data, tag(static_cast<long>(k % 1000) + 1));
    }
    EXPECT_EQ(hash_update_ex(&ht, 5, tag(77)), 0);
    EXPECT_EQ(hash_finddata_ex(&ht, 5, nullptr), tag(77));
    EXPECT_EQ(hash_update_ex(&ht, 6, tag(77)), -1);
    EXPECT_EQ(hash_remove_ex(&ht, 0, nullptr), tag(1));
    EXPECT_EQ(hash_finddata_ex(&ht, 0, nullptr), nullptr);
    EXPECT_EQ(ht.nNumOfElements, 4);
    hash_destroy(&ht, nullptr);
}

TEST(HashTable, RandomOperationsAgreeWithAnOrderedModel)
{
    std::mt19937 rng(20261212);
    HashTable ht;
    ASSERT_EQ(hash_create(&ht, 5, nullptr, nullptr), 0);
    std::map<std::string, long> model;
    std::vector<std::string> order;
    for (int step = 0; step < 20000; step++) {
        // 700 possible keys over 20000 steps make hits, misses, duplicate inserts and removals all
        // frequent. A key that is removed and inserted again moves to the end of `order`.
        std::string key = "k" + std::to_string(rng() % 700);
        bool present = model.count(key) != 0;
        switch (rng() % 3) {
            case 0:
                EXPECT_EQ(insert(&ht, key, tag(step + 1)), present ? -156 : 0);
                if (!present) {
                    model[key] = step + 1;
                    order.push_back(key);
                }
                break;
            case 1:
                EXPECT_EQ(hash_remove(&ht, key.data(), static_cast<unsigned int>(key.size()), nullptr),
                          present ? tag(model[key]) : nullptr);
                if (present) {
                    model.erase(key);
                    order.erase(std::find(order.begin(), order.end(), key));
                }
                break;
            default:
                EXPECT_EQ(find(&ht, key), present ? tag(model[key]) : nullptr);
        }
    }
    EXPECT_EQ(ht.nNumOfElements, static_cast<int>(model.size()));
    EXPECT_EQ(keys_in_order(ht), order);
    std::vector<Bucket*> backwards;
    // Walking back from pListTail through pListLast must reach as many buckets as the forward list
    // has, so the back links survived every removal.
    for (Bucket* b = ht.pListTail; b; b = b->pListLast)
        backwards.push_back(b);
    EXPECT_EQ(backwards.size(), order.size());
    hash_destroy(&ht, nullptr);
}

TEST(HashString, ElfHashOverSignExtendedBytes)
{
    const struct {
        std::string key;
        unsigned long long hash;
    } cases[] = {
        {"", 0},
        {"abc", 0x6783},
        {"\x80", 0xFFFFFFFF0FFFFF70ull},  // unsigned-byte ELF hash would give 0x80
        {"abcdefghij", 0xABAA66Aull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hash_string(c.key.data(), static_cast<unsigned int>(c.key.size())), c.hash) << c.key;
}

TEST(HashSession, CombinesTwoPairsModuloTwoToThe64)
{
    // The result is (a*b + c*d) times the constant: 2*3 + 5*7 = 41. In the third case, 2^63 * 2
    // wraps to 0, leaving 1*1.
    EXPECT_EQ(hash_session(2, 3, 5, 7), 0x9E370001ull * 41);
    EXPECT_EQ(hash_session(0, 0, 0, 0), 0u);
    EXPECT_EQ(hash_session(0x8000000000000000ull, 2, 1, 1), 0x9E370001ull);  // 2^64 wraps to 0
}

}  // namespace
