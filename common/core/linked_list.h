// LinkedList_t: the singly linked list of the procedural modules, a record of
// operations over a chain of small nodes. Callers reach every operation
// through the record, passing the list itself first:
//   list->InsertAtBottom(list, data)
// A list owns its nodes and, through its item destructor, the data they point
// to. A list given a memory pool takes the record and its nodes from the pool
// and never frees them one by one: the pool's owner releases everything.
//
// A list has no lock: it belongs to one thread at a time, or its users guard
// it with a mutex of their own.
#pragma once

#include <cstdint>

// Result of a search callback.
enum dsCompare_t {
  dsEQUAL = 0,
  dsGREATER = 1,  // the first operand is greater
  dsLESS = 2,     // the first operand is less
};

// Two pointers, 16 bytes.
struct llNode_t {
  llNode_t* next;
  void* data;
};

struct LinkedList_t;

typedef void (*llItemDestructor_t)(void* data);
// Called with a node's data and the key.
typedef dsCompare_t (*llFindCompare_t)(const void* data, const void* key);
// Called with two chain elements (for a list, two llNode_t) and the caller's
// argument; negative, zero or positive as for qsort.
typedef int (*llSortCompare_t)(const void* a, const void* b, void* argument);

struct LinkedList_t {
  int (*IsEmpty)(LinkedList_t* list);
  llNode_t* (*InsertAtTop)(LinkedList_t* list, void* data);
  llNode_t* (*InsertAtBottom)(LinkedList_t* list, void* data);
  int (*DeleteItem)(LinkedList_t* list, llNode_t* node);
  void (*DeleteAllItems)(LinkedList_t* list);
  llNode_t* (*FindItem)(LinkedList_t* list, const void* key, llFindCompare_t compare);
  uint32_t (*GetNumItems)(LinkedList_t* list);
  void* (*GetData)(LinkedList_t* list, llNode_t* node);
  llNode_t* (*GetNextItem)(LinkedList_t* list, llNode_t* node);
  llNode_t* (*GetItemAt)(LinkedList_t* list, uint32_t index);
  void (*SortList)(LinkedList_t* list, llSortCompare_t compare, void* argument);
  int (*GetMemPool)(LinkedList_t* list);

  llNode_t* head;        // null when empty
  llNode_t* tail;        // null when empty
  llNode_t* cachedNode;  // the node llGetItemAt returned last
  uint32_t cachedIndex;
  uint32_t count;
  int32_t memPool;  // 0: the tracked heap
  llItemDestructor_t itemDestructor;  // may be null
};

// A new empty list, from the pool when memPool is not 0; null when memory
// runs out.
LinkedList_t* new_LinkedList(llItemDestructor_t itemDestructor, int memPool);
// Deletes every item and frees the list; does nothing for null and for a
// pool-backed list (whose pool owner releases everything).
void delete_LinkedList(LinkedList_t* list);

int llIsEmpty(LinkedList_t* list);
// Null, with the list unchanged, when memory runs out. InsertAtTop forgets the
// position of the last llGetItemAt; InsertAtBottom keeps it.
llNode_t* llInsertAtTop(LinkedList_t* list, void* data);
llNode_t* llInsertAtBottom(LinkedList_t* list, void* data);
// Unlinks the node, passes its data to the item destructor and frees it;
// 0 for a null or empty list or a node that is not in it.
int llDeleteItem(LinkedList_t* list, llNode_t* node);
void llDeleteAllItems(LinkedList_t* list);
// The first node whose data the compare function finds equal to the key.
llNode_t* llFindItem(LinkedList_t* list, const void* key, llFindCompare_t compare);
uint32_t llGetNumItems(LinkedList_t* list);
void* llGetData(LinkedList_t* list, llNode_t* node);
// The node after the given one; the head for null; null after the tail.
llNode_t* llGetNextItem(LinkedList_t* list, llNode_t* node);
// The node at a zero-based index, null when the index is not below the count.
// Walks on from the node returned last when it can, so that ascending indexes
// cost one step each.
llNode_t* llGetItemAt(LinkedList_t* list, uint32_t index);
// Sorts with sortBinMerge (not stable: a caller that needs a stable order
// compares on a key that breaks ties).
void llSortList(LinkedList_t* list, llSortCompare_t compare, void* argument);
int llGetMemPool(LinkedList_t* list);

// Room for one llNode_t, from the pool or, for 0, from the tracked heap.
void* llNodeAlloc(int memPool);

// Item destructor that frees the data with vltFree; null is ignored.
void StandardFreeDestructor(void* data);
// Compare functions for llFindItem: the two pointers as unsigned numbers, and
// StrCmp of two narrow strings.
dsCompare_t ListSearchForPointer(const void* a, const void* b);
dsCompare_t ListSearchForString(const void* a, const void* b);

// Sorts a singly linked chain whose elements begin with their next pointer
// and returns its new head. Calls SwitchProcess once for each element merged.
// Not stable (see bin_merge.h).
void* sortBinMerge(void* head, llSortCompare_t compare, void* argument);
