/*
 * Tests the listex list, whose nodes each hold a data pointer, and the list_head link helpers. The
 * list tests cover a few cases: an empty head that is its own end, order and count across
 * push_back, insert_after, erase and clear, and the node that erase returns. They also check that
 * sort reorders data among fixed nodes up to a position count. A shared counter records how often
 * the free callback runs.
 */
#include "mervo/listex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Walks from listex_begin to listex_end, reading each node's data as a C string, so one vector
// comparison checks the whole order.
std::vector<std::string> contents(listex_t* head)
{
    std::vector<std::string> out;
    for (listex_t* n = listex_begin(head); n != listex_end(head); n = listex_next(n))
        out.emplace_back(static_cast<const char*>(n->data));
    return out;
}

int by_text(const void* a, const void* b)
{
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Calls to count_free; each test that checks it sets it to 0 first.
int freed;
void count_free(void*)
{
    freed++;
}

TEST(Listex, EmptyListBeginsAtItsEnd)
{
    listex_t head;
    EXPECT_EQ(listex_init(&head), &head);
    EXPECT_EQ(listex_begin(&head), listex_end(&head));
    EXPECT_EQ(listex_size(&head), 0u);
    EXPECT_EQ(listex_erase(&head, listex_end(&head), count_free), &head);  // end: nothing happens
    EXPECT_EQ(listex_size(&head), 0u);

    listex_t* allocated = listex_init(nullptr);
    ASSERT_NE(allocated, nullptr);
    // The head is expected to be 24 bytes, and a head allocated by listex_init(nullptr) starts
    // empty, so its begin is the head itself.
    EXPECT_EQ(sizeof *allocated, 24u);
    EXPECT_EQ(listex_begin(allocated), allocated);
    free(allocated);
}

TEST(Listex, PushInsertEraseAndClear)
{
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    listex_t head;
    listex_init(&head);
    listex_t* na = listex_push_back(&head, a);
    listex_t* nc = listex_push_back(&head, c);
    ASSERT_NE(listex_insert_after(&head, na, b), nullptr);
    ASSERT_NE(listex_insert_after(&head, listex_end(&head), d), nullptr);  // after the head: the front
    EXPECT_EQ(contents(&head), (std::vector<std::string>{"d", "a", "b", "c"}));
    EXPECT_EQ(listex_size(&head), 4u);

    freed = 0;
    EXPECT_EQ(listex_erase(&head, nc, count_free), listex_end(&head));  // the last: the end follows
    // A null free function leaves the counter alone, so freed counts only the erase of c.
    EXPECT_EQ(listex_erase(&head, listex_begin(&head), nullptr), na);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(contents(&head), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(listex_size(&head), 2u);

    // Clear hands the two remaining data pointers to count_free, so 1 + 2 = 3.
    listex_clear(&head, count_free);
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(listex_size(&head), 0u);
    EXPECT_EQ(listex_begin(&head), &head);
}

TEST(Listex, SortFillsAtMostCountPositions)
{
    const struct {
        unsigned long long count;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {"pear", "apple", "fig"}}, {1, {"apple", "pear", "fig"}},   {2, {"apple", "fig", "pear"}},
        {3, {"apple", "fig", "pear"}}, {100, {"apple", "fig", "pear"}},
    };
    // With count 1, one pass swaps the smallest item, apple, into the first node, giving apple,
    // pear, fig. Count 0 changes nothing, and counts 3 and 100 match count 2 because there are
    // only three items.
    for (const auto& c : cases) {
        char pear[] = "pear", apple[] = "apple", fig[] = "fig";
        listex_t head;
        listex_init(&head);
        listex_push_back(&head, pear);
        listex_push_back(&head, apple);
        listex_push_back(&head, fig);
        listex_t* first = listex_begin(&head);
        EXPECT_EQ(listex_sort(&head, by_text, c.count), 0);
        EXPECT_EQ(contents(&head), c.expected) << "count " << c.count;
        EXPECT_EQ(listex_begin(&head), first);  // nodes stay, data moves
        listex_clear(&head, nullptr);
    }
}

TEST(Listex, SortKeepsTheEarliestOfEqualsAndNeedsAComparison)
{
    char x1[] = "x", x2[] = "x", a[] = "a";
    listex_t head;
    listex_init(&head);
    listex_push_back(&head, x1);
    listex_push_back(&head, x2);
    listex_push_back(&head, a);
    // Without a comparison function the sort returns -1.
    EXPECT_EQ(listex_sort(&head, nullptr, 3), -1);
    EXPECT_EQ(listex_sort(&head, by_text, 3), 0);
    // The first pass finds a and swaps it with x1, giving a, x2, x1. The second pass finds x2 and
    // x1 equal and keeps the earlier one, x2, so nothing moves.
    listex_t* n = listex_begin(&head);
    EXPECT_EQ(n->data, a);
    EXPECT_EQ(listex_next(n)->data, x2);  // x1 was swapped to the back by the first pass
    EXPECT_EQ(listex_next(listex_next(n))->data, x1);
    listex_clear(&head, nullptr);
}

TEST(ListLink, AddTailAndDelete)
{
    // An empty list_head points to itself both ways.
    list_head head{&head, &head};
    list_head one, two;
    list_add_tail(&one, &head);
    list_add_tail(&two, &head);
    EXPECT_EQ(head.next, &one);
    EXPECT_EQ(one.next, &two);
    EXPECT_EQ(two.next, &head);
    EXPECT_EQ(head.prev, &two);
    list_del(&one);
    EXPECT_EQ(head.next, &two);
    EXPECT_EQ(two.prev, &head);
    // list_del leaves the removed node linked to itself.
    EXPECT_EQ(one.next, &one);
}

}  // namespace
