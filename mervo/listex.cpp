/*
 * Circular doubly linked list primitives, and a counting list of data pointers built on them. Each
 * listex_t embeds a list_head, and node_of maps a link back to its listex_t by subtracting that
 * member's offset. This works for the head too, since the head has the same layout. The head's
 * link starts pointing to itself, so an empty list has begin equal to end, and push, insert and
 * erase keep the head's count in step with the nodes.
 */
#include "mervo/listex.h"

#include <stddef.h>
#include <stdlib.h>

namespace {

listex_t* node_of(struct list_head* link)
{
    return reinterpret_cast<listex_t*>(reinterpret_cast<char*>(link) - offsetof(listex_t, list));
}

listex_t* new_node(void* data)
{
    listex_t* node = static_cast<listex_t*>(malloc(sizeof(listex_t)));
    if (node)
        node->data = data;
    return node;
}

}  // namespace

extern "C" {

// next->prev is written first, then the entry's links, then prev->next. With prev equal to next,
// as at an empty head, the entry ends up linked both ways to it.
void __list_add(struct list_head* entry, struct list_head* prev, struct list_head* next)
{
    next->prev = entry;
    entry->next = next;
    entry->prev = prev;
    prev->next = entry;
}

void list_add_tail(struct list_head* entry, struct list_head* head)
{
    __list_add(entry, head->prev, head);
}

void __list_del(struct list_head* prev, struct list_head* next)
{
    next->prev = prev;
    prev->next = next;
}

void list_del(struct list_head* entry)
{
    __list_del(entry->prev, entry->next);
    // Self-pointing links make a second list_del of the same entry leave its former neighbours
    // untouched.
    entry->next = entry;
    entry->prev = entry;
}

listex_t* listex_init(listex_t* head)
{
    if (!head) {
        head = static_cast<listex_t*>(malloc(sizeof(listex_t)));
        if (!head)
            return nullptr;
    }
    head->count = 0;
    head->list.next = &head->list;
    head->list.prev = &head->list;
    return head;
}

listex_t* listex_begin(listex_t* head)
{
    return node_of(head->list.next);
}

listex_t* listex_end(listex_t* head)
{
    return head;
}

listex_t* listex_next(listex_t* node)
{
    return node_of(node->list.next);
}

unsigned long long listex_size(listex_t* head)
{
    return head->count;
}

listex_t* listex_push_back(listex_t* head, void* data)
{
    listex_t* node = new_node(data);
    if (!node)
        return nullptr;
    list_add_tail(&node->list, &head->list);
    head->count++;
    return node;
}

listex_t* listex_insert_after(listex_t* head, listex_t* node, void* data)
{
    listex_t* added = new_node(data);
    if (!added)
        return nullptr;
    __list_add(&added->list, &node->list, node->list.next);
    head->count++;
    return added;
}

listex_t* listex_erase(listex_t* head, listex_t* node, listex_free_t fn)
{
    // The head is not a node: it is returned unchanged, nothing is freed, and the count stays as
    // it was.
    if (node == head)
        return node;
    // next is taken before unlinking, because list_del resets the node's links to point to itself.
    listex_t* next = listex_next(node);
    if (fn)
        fn(node->data);
    list_del(&node->list);
    free(node);
    head->count--;
    return next;
}

void listex_clear(listex_t* head, listex_free_t fn)
{
    listex_t* node = listex_begin(head);
    while (node != head)
        node = listex_erase(head, node, fn);
}

int listex_sort(listex_t* head, listex_cmp_t cmp, unsigned long long count)
{
    if (!cmp)
        return -1;
    listex_t* pos = listex_begin(head);
    // Each pass swaps the data of pos with the smallest data from pos onward. Only pointers move;
    // nodes and links stay put. Example: data 3,1,2 with count 1 gives 1,3,2. The strict < keeps
    // the earliest of equal data.
    for (unsigned long long filled = 0; filled < count && pos != head; filled++, pos = listex_next(pos)) {
        listex_t* smallest = pos;
        for (listex_t* n = listex_next(pos); n != head; n = listex_next(n)) {
            if (cmp(n->data, smallest->data) < 0)
                smallest = n;
        }
        void* data = pos->data;
        pos->data = smallest->data;
        smallest->data = data;
    }
    return 0;
}

}  // extern "C"
