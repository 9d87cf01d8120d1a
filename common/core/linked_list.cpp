/*
 * Keeps a singly linked list of caller data pointers, with head, tail, count and one remembered
 * position, and sorts such chains by merging. Each list carries a table of function pointers to
 * the functions here. The pool number chosen at creation decides memory for its whole life: 0
 * means tracked heap blocks freed one by one, while any other pool keeps its nodes. Changes that
 * could shift the remembered position drop it, so indexed access never starts from a stale node.
 */
#include "common/core/linked_list.h"

#include <cstring>

#include "common/core/bin_merge.h"
#include "common/core/cstring.h"
#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"

namespace {

// The source name under which list memory is tracked.
constexpr const char kListSource[] = "dslnklst";

// Chains sorted by sortBinMerge: each element begins with its next pointer.
struct ChainLink {
  // Must stay the first member, because sortBinMerge casts the caller's elements to this type and
  // relinks them through it.
  ChainLink* next;
};

// Index 0 doubles as "nothing remembered": llGetItemAt then starts at the head.
void forgetPosition(LinkedList_t* list) {
  list->cachedNode = nullptr;
  list->cachedIndex = 0;
}

// Has to mirror the choice in llNodeAlloc, since only nodes of pool 0 came from vltMalloc.
void freeNode(LinkedList_t* list, llNode_t* node) {
  if (list->memPool == 0) vltFree(node, kListSource, __LINE__);
}

void destroyData(LinkedList_t* list, void* data) {
  if (list->itemDestructor != nullptr) list->itemDestructor(data);
}

llNode_t* newNode(LinkedList_t* list, void* data) {
  auto* node = static_cast<llNode_t*>(llNodeAlloc(list->memPool));
  if (node == nullptr) return nullptr;
  node->next = nullptr;
  node->data = data;
  return node;
}

}  // namespace

// Zeroing the block makes a valid empty list before the function pointers are filled in. Returns
// null when the allocation fails.
LinkedList_t* new_LinkedList(llItemDestructor_t itemDestructor, int memPool) {
  void* memory = memPool != 0 ? mpAlloc(memPool, sizeof(LinkedList_t))
                              : vltMalloc(sizeof(LinkedList_t), kListSource, __LINE__);
  if (memory == nullptr) return nullptr;
  auto* list = static_cast<LinkedList_t*>(memory);
  memset(list, 0, sizeof *list);
  list->IsEmpty = llIsEmpty;
  list->InsertAtTop = llInsertAtTop;
  list->InsertAtBottom = llInsertAtBottom;
  list->DeleteItem = llDeleteItem;
  list->DeleteAllItems = llDeleteAllItems;
  list->FindItem = llFindItem;
  list->GetNumItems = llGetNumItems;
  list->GetData = llGetData;
  list->GetNextItem = llGetNextItem;
  list->GetItemAt = llGetItemAt;
  list->SortList = llSortList;
  list->GetMemPool = llGetMemPool;
  list->memPool = memPool;
  list->itemDestructor = itemDestructor;
  return list;
}

// A list in a pool is left untouched, so its item destructor does not run here; llDeleteAllItems
// runs it for such a list too.
void delete_LinkedList(LinkedList_t* list) {
  if (list == nullptr || list->memPool != 0) return;
  llDeleteAllItems(list);
  vltFree(list, kListSource, __LINE__);
}

int llIsEmpty(LinkedList_t* list) { return list->count == 0; }

llNode_t* llInsertAtTop(LinkedList_t* list, void* data) {
  llNode_t* node = newNode(list, data);
  if (node == nullptr) return nullptr;
  node->next = list->head;
  list->head = node;
  if (list->tail == nullptr) list->tail = node;
  ++list->count;
  forgetPosition(list);
  return node;
}

// Appending shifts no index, so the remembered position stays valid.
llNode_t* llInsertAtBottom(LinkedList_t* list, void* data) {
  llNode_t* node = newNode(list, data);
  if (node == nullptr) return nullptr;
  if (list->tail != nullptr) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  ++list->count;
  return node;
}

// Finds the node by walking from the head, which also yields its predecessor and index. Returns 0
// if the node is not in this list.
int llDeleteItem(LinkedList_t* list, llNode_t* node) {
  if (list == nullptr || node == nullptr || list->count == 0) return 0;
  llNode_t* previous = nullptr;
  uint32_t index = 0;
  llNode_t* walk = list->head;
  while (walk != nullptr && walk != node) {
    previous = walk;
    walk = walk->next;
    ++index;
  }
  if (walk == nullptr) return 0;
  if (previous != nullptr) {
    previous->next = node->next;
  } else {
    list->head = node->next;
  }
  if (list->tail == node) list->tail = previous;
  --list->count;
  // With index 5 remembered, deleting item 7 leaves it valid, but deleting item 2 moves that node
  // to index 4.
  if (index <= list->cachedIndex) forgetPosition(list);
  // The node is already unlinked and the count lowered when the destructor runs.
  destroyData(list, node->data);
  freeNode(list, node);
  return 1;
}

void llDeleteAllItems(LinkedList_t* list) {
  llNode_t* node = list->head;
  while (node != nullptr) {
    // Read before the node is freed.
    llNode_t* following = node->next;
    destroyData(list, node->data);
    freeNode(list, node);
    node = following;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
  forgetPosition(list);
}

llNode_t* llFindItem(LinkedList_t* list, const void* key, llFindCompare_t compare) {
  for (llNode_t* node = list->head; node != nullptr; node = node->next) {
    if (compare(node->data, key) == dsEQUAL) return node;
  }
  return nullptr;
}

uint32_t llGetNumItems(LinkedList_t* list) { return list->count; }

void* llGetData(LinkedList_t* /*list*/, llNode_t* node) { return node->data; }

// A null node starts the walk, and a null result ends it.
llNode_t* llGetNextItem(LinkedList_t* list, llNode_t* node) {
  return node == nullptr ? list->head : node->next;
}

llNode_t* llGetItemAt(LinkedList_t* list, uint32_t index) {
  if (index >= list->count) return nullptr;
  llNode_t* node = list->head;
  uint32_t position = 0;
  // Links run only forward, so the remembered node helps only for its own index or later ones.
  // After item 5, item 7 takes two steps, while item 3 is reached from the head.
  if (index >= list->cachedIndex && list->cachedIndex != 0 && list->cachedIndex < list->count &&
      list->cachedNode != nullptr) {
    node = list->cachedNode;
    position = list->cachedIndex;
  }
  for (; position < index; ++position) node = node->next;
  list->cachedIndex = index;
  list->cachedNode = node;
  return node;
}

// The comparison receives nodes, not their data pointers.
void llSortList(LinkedList_t* list, llSortCompare_t compare, void* argument) {
  // The same sort as sortBinMerge, on the node type itself.
  list->head = core::binMergeSort(
      list->head, [](llNode_t* e) -> llNode_t*& { return e->next; },
      [compare, argument](const llNode_t* a, const llNode_t* b) {
        return compare(a, b, argument);
      },
      [] { SwitchProcess(0); });
  // Sorting changes only the links, so the tail has to be found again; an empty list gets a null
  // tail.
  llNode_t* last = list->head;
  while (last != nullptr && last->next != nullptr) last = last->next;
  list->tail = last;
  forgetPosition(list);
}

int llGetMemPool(LinkedList_t* list) { return list->memPool; }

void* llNodeAlloc(int memPool) {
  if (memPool != 0) return mpAlloc(memPool, sizeof(llNode_t));
  return vltMalloc(sizeof(llNode_t), kListSource, __LINE__);
}

void StandardFreeDestructor(void* data) {
  if (data != nullptr) vltFree(data, kListSource, __LINE__);
}

// Orders by address as an integer, as relational operators on unrelated pointers give no
// dependable order.
dsCompare_t ListSearchForPointer(const void* a, const void* b) {
  auto x = reinterpret_cast<uintptr_t>(a);
  auto y = reinterpret_cast<uintptr_t>(b);
  return x == y ? dsEQUAL : (x > y ? dsGREATER : dsLESS);
}

dsCompare_t ListSearchForString(const void* a, const void* b) {
  int rc = StrCmp(static_cast<const char*>(a), static_cast<const char*>(b));
  return rc == 0 ? dsEQUAL : (rc > 0 ? dsGREATER : dsLESS);
}

// Returns the new first element, which the caller must store in place of its old head.
void* sortBinMerge(void* head, llSortCompare_t compare, void* argument) {
  return core::binMergeSort(
      static_cast<ChainLink*>(head), [](ChainLink* e) -> ChainLink*& { return e->next; },
      [compare, argument](const ChainLink* a, const ChainLink* b) {
        return compare(a, b, argument);
      },
      [] { SwitchProcess(0); });
}
