#include "common/core/list_classes.h"

#include <new>

#include "common/core/bin_merge.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"

namespace {

// The source name under which StandardFreeDestructor releases data.
constexpr const char kListSource[] = "DFcgAbstractList";

// ccCompare's answer as a sign for the merge sort.
int signOf(dsCompare_t result) {
  if (result == dsGREATER) return 1;
  if (result == dsLESS) return -1;
  return 0;
}

}  // namespace

// ---- DFccAbstractCompare ------------------------------------------------------

DFccAbstractCompare::~DFccAbstractCompare() = default;

dsCompare_t DFccAbstractCompare::ccCompare(const void* a, const void* b) {
  auto x = reinterpret_cast<uintptr_t>(a);
  auto y = reinterpret_cast<uintptr_t>(b);
  return x == y ? dsEQUAL : (x > y ? dsGREATER : dsLESS);
}

// ---- DFcgAbstractList ---------------------------------------------------------

DFcgAbstractList::DFcgAbstractList(llItemDestructor_t destructor)
    : count(0), itemDestructor(destructor), mutex(pkCreateMutex()) {}

DFcgAbstractList::~DFcgAbstractList() { pkDestroyMutex(mutex); }

uint32_t DFcgAbstractList::GetNumItems() { return count; }

int DFcgAbstractList::IsEmpty() { return count == 0; }

void* DFcgAbstractList::GetData(DFcgAbstractListItem* item) {
  return item != nullptr ? item->data : nullptr;
}

int DFcgAbstractList::Lock() { return pkAcquireMutex(mutex); }

int DFcgAbstractList::Unlock() { return pkReleaseMutex(mutex); }

void DFcgAbstractList::StandardFreeDestructor(void* data) {
  if (data != nullptr) vltFree(data, kListSource, __LINE__);
}

// ---- DFcgLinkedList -----------------------------------------------------------

DFcgLinkedList::DFcgLinkedList(llItemDestructor_t destructor)
    : DFcgAbstractList(destructor), head(nullptr), tail(nullptr) {}

DFcgLinkedList::~DFcgLinkedList() {
  DeleteAllItems();
  // Without the lock (nobody may use a list that is being destroyed) the
  // items still go.
  if (head != nullptr) deleteChain();
}

void DFcgLinkedList::deleteChain() {
  DFcgAbstractListItem* item = head;
  while (item != nullptr) {
    DFcgAbstractListItem* following = item->next;
    if (itemDestructor != nullptr) itemDestructor(item->data);
    delete item;
    item = following;
  }
  head = nullptr;
  tail = nullptr;
  count = 0;
}

DFcgAbstractListItem* DFcgLinkedList::GetItemAt(uint32_t index) {
  if (Lock() != 0) return nullptr;
  DFcgAbstractListItem* item = nullptr;
  if (index < count) {
    item = head;
    for (uint32_t i = 0; i < index; ++i) item = item->next;
  }
  if (Unlock() != 0) return nullptr;
  return item;
}

DFcgAbstractListItem* DFcgLinkedList::InsertAtTop(void* data) {
  if (Lock() != 0) return nullptr;
  auto* item = new (std::nothrow) DFcgAbstractListItem{data, head};
  if (item != nullptr) {
    head = item;
    if (tail == nullptr) tail = item;
    ++count;
  }
  Unlock();
  return item;
}

DFcgAbstractListItem* DFcgLinkedList::InsertAtBottom(void* data) {
  if (Lock() != 0) return nullptr;
  auto* item = new (std::nothrow) DFcgAbstractListItem{data, nullptr};
  if (item != nullptr) {
    if (tail != nullptr) {
      tail->next = item;
    } else {
      head = item;
    }
    tail = item;
    ++count;
  }
  Unlock();
  return item;
}

int DFcgLinkedList::DeleteItem(DFcgAbstractListItem* item) {
  if (Lock() != 0) return 0;
  DFcgAbstractListItem* previous = nullptr;
  DFcgAbstractListItem* walk = count > 0 ? head : nullptr;
  while (walk != nullptr && walk != item) {
    previous = walk;
    walk = walk->next;
  }
  if (walk == nullptr || item == nullptr) {
    Unlock();
    return 0;
  }
  if (previous != nullptr) {
    previous->next = item->next;
  } else {
    head = item->next;
  }
  if (tail == item) tail = previous;
  if (--count == 0) {
    head = nullptr;
    tail = nullptr;
  }
  if (itemDestructor != nullptr) itemDestructor(item->data);
  delete item;
  Unlock();
  return 1;
}

void DFcgLinkedList::DeleteAllItems() {
  if (Lock() != 0) return;
  deleteChain();
  Unlock();
}

DFcgAbstractListItem* DFcgLinkedList::FindItem(const void* key, DFccAbstractCompare* compare) {
  DFcgAbstractListItem* item = head;
  for (uint32_t i = 0; i < count && item != nullptr; ++i, item = item->next) {
    if (compare->ccCompare(item->data, key) == dsEQUAL) return item;
  }
  return nullptr;
}

void DFcgLinkedList::SortList(DFccAbstractCompare* compare) {
  head = core::binMergeSort(
      head, [](DFcgAbstractListItem* e) -> DFcgAbstractListItem*& { return e->next; },
      [compare](DFcgAbstractListItem* a, DFcgAbstractListItem* b) {
        return signOf(compare->ccCompare(a, b));
      },
      [] {});
  DFcgAbstractListItem* last = head;
  while (last != nullptr && last->next != nullptr) last = last->next;
  tail = last;
}

// ---- Iterators ----------------------------------------------------------------

DFcgAbstractListIterator::~DFcgAbstractListIterator() = default;

DFcgLinkedListIterator::DFcgLinkedListIterator(DFcgLinkedList* walked)
    : list(walked), current(nullptr), position(0), locked(walked->Lock() == 0) {}

DFcgLinkedListIterator::~DFcgLinkedListIterator() {
  if (locked) list->Unlock();
}

void DFcgLinkedListIterator::First() {
  current = list->head;
  position = 1;
}

void DFcgLinkedListIterator::Next() {
  if (current != nullptr) current = current->next;
  ++position;
}

int DFcgLinkedListIterator::IsDone() { return position > list->GetNumItems(); }

DFcgAbstractListItem* DFcgLinkedListIterator::GetCurrentItem() { return current; }

void* DFcgLinkedListIterator::GetCurrentDataItem() { return list->GetData(current); }
