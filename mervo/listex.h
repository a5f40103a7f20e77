// Doubly linked list of data pointers with a counting head, and the circular
// list link it is built from.
//
// The head and a node have the same shape (a word, then the link), so the head
// itself is the end position: iterate from listex_begin(head) with listex_next
// until the node returned is listex_end(head). The list owns its nodes, never
// the data. Nothing is locked: one thread at a time per list.
#ifndef QELVOR_MERVO_LISTEX_H
#define QELVOR_MERVO_LISTEX_H

extern "C" {

// Circular doubly linked list link.
struct list_head {
    struct list_head* next;
    struct list_head* prev;
};

// A list head (count) or a node (data).
typedef struct listex {
    union {
        unsigned long long count;  // head: number of nodes
        void* data;                // node: the element
    };
    struct list_head list;
} listex_t;

// Orders two data pointers: negative, zero or positive.
typedef int (*listex_cmp_t)(const void* a, const void* b);
// Called with the data of each erased node.
typedef void (*listex_free_t)(void* data);

// Inserts entry between two neighbours known to be adjacent.
void __list_add(struct list_head* entry, struct list_head* prev, struct list_head* next);
// Inserts entry before head (at the end of the list that head starts).
void list_add_tail(struct list_head* entry, struct list_head* head);
// Joins two neighbours, dropping whatever was between them.
void __list_del(struct list_head* prev, struct list_head* next);
// Unlinks entry from its list and leaves its link pointing to itself.
void list_del(struct list_head* entry);

// Empties head and returns it; with a null head a new one is allocated
// (null when that fails; the caller frees it with free).
listex_t* listex_init(listex_t* head);
listex_t* listex_begin(listex_t* head);
listex_t* listex_end(listex_t* head);
listex_t* listex_next(listex_t* node);
unsigned long long listex_size(listex_t* head);
// The new node, or null when it cannot be allocated.
listex_t* listex_push_back(listex_t* head, void* data);
// Inserts after node (the head itself: at the front); the new node or null.
listex_t* listex_insert_after(listex_t* head, listex_t* node, void* data);
// Frees node after passing its data to fn (when not null) and returns the
// node that followed it; the end position is returned unchanged.
listex_t* listex_erase(listex_t* head, listex_t* node, listex_free_t fn);
void listex_clear(listex_t* head, listex_free_t fn);
// Selection sort of the data over the first count positions (stable choice:
// among equal data the earliest is taken). -1 when cmp is null, else 0.
int listex_sort(listex_t* head, listex_cmp_t cmp, unsigned long long count);

}  // extern "C"

#endif
