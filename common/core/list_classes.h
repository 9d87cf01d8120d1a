// The list classes of the class-based modules: DFcgLinkedList, a singly
// linked list with a mutex of its own, an item destructor and a merge sort;
// DFcgLinkedListIterator, which holds the list's mutex for its whole life; and
// DFccAbstractCompare, the compare object for searching and sorting.
//
// Locking: GetItemAt, the inserts and the deletes take the list's mutex;
// GetNumItems, IsEmpty, GetData, FindItem and SortList do not, so a caller
// that shares a list between threads holds an iterator (or the list's lock)
// around them. While an iterator lives, other threads' locking operations on
// its list wait; the thread that holds the iterator calls none of them (they
// would fail on the mutex it already holds, giving null or 0).
//
// The usual walk:
//   DFcgLinkedListIterator it(&list);
//   for (it.First(); !it.IsDone(); it.Next()) use(it.GetCurrentDataItem());
#pragma once

#include <cstdint>

#include "common/core/linked_list.h"

struct MutexDesc;

class DFccAbstractCompare {
 public:
  virtual ~DFccAbstractCompare();
  // dsEQUAL, dsGREATER when a is greater, dsLESS when it is less. The base
  // compares the two pointers as unsigned numbers.
  virtual dsCompare_t ccCompare(const void* a, const void* b);
};

// The data pointer first, then the link: the address of an item is the
// address of its data pointer.
struct DFcgAbstractListItem {
  void* data;
  DFcgAbstractListItem* next;
};
typedef DFcgAbstractListItem DFcgLinkItem;

class DFcgAbstractList {
 public:
  // Count 0; creates the mutex (a list without one fails every locking
  // operation).
  explicit DFcgAbstractList(llItemDestructor_t itemDestructor);
  virtual ~DFcgAbstractList();
  DFcgAbstractList(const DFcgAbstractList&) = delete;
  DFcgAbstractList& operator=(const DFcgAbstractList&) = delete;

  virtual uint32_t GetNumItems();
  virtual int IsEmpty();
  virtual void* GetData(DFcgAbstractListItem* item);
  virtual DFcgAbstractListItem* GetItemAt(uint32_t index) = 0;
  virtual DFcgAbstractListItem* InsertAtTop(void* data) = 0;
  virtual DFcgAbstractListItem* InsertAtBottom(void* data) = 0;
  virtual int DeleteItem(DFcgAbstractListItem* item) = 0;
  virtual void DeleteAllItems() = 0;
  virtual DFcgAbstractListItem* FindItem(const void* key, DFccAbstractCompare* compare) = 0;

  // 0 when the mutex was taken or released.
  int Lock();
  int Unlock();

  // Item destructor that frees the data with vltFree; null is ignored.
  static void StandardFreeDestructor(void* data);

 protected:
  uint32_t count;
  llItemDestructor_t itemDestructor;  // may be null
  MutexDesc* mutex;
};

class DFcgLinkedList : public DFcgAbstractList {
 public:
  explicit DFcgLinkedList(llItemDestructor_t itemDestructor);
  // Deletes every item through the item destructor.
  ~DFcgLinkedList() override;

  // Null when the index is not below the count or the lock fails.
  DFcgAbstractListItem* GetItemAt(uint32_t index) override;
  // The new item; null when memory runs out or the lock fails.
  DFcgAbstractListItem* InsertAtTop(void* data) override;
  DFcgAbstractListItem* InsertAtBottom(void* data) override;
  // 1 when the item was unlinked, its data passed to the item destructor and
  // the item deleted; 0 for an empty list, an item not in it or a failed lock.
  int DeleteItem(DFcgAbstractListItem* item) override;
  void DeleteAllItems() override;
  // The first item whose data ccCompare finds equal to the key.
  DFcgAbstractListItem* FindItem(const void* key, DFccAbstractCompare* compare) override;
  // The merge sort of sortBinMerge (without the yield hook); ccCompare is
  // given two items. Not stable.
  virtual void SortList(DFccAbstractCompare* compare);

 private:
  friend class DFcgLinkedListIterator;

  void deleteChain();

  DFcgAbstractListItem* head;
  DFcgAbstractListItem* tail;
};

class DFcgAbstractListIterator {
 public:
  virtual ~DFcgAbstractListIterator();
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual int IsDone() = 0;
  virtual DFcgAbstractListItem* GetCurrentItem() = 0;
  virtual void* GetCurrentDataItem() = 0;
};

class DFcgLinkedListIterator : public DFcgAbstractListIterator {
 public:
  // Takes the list's lock and keeps it until the iterator is destroyed.
  explicit DFcgLinkedListIterator(DFcgLinkedList* list);
  ~DFcgLinkedListIterator() override;
  DFcgLinkedListIterator(const DFcgLinkedListIterator&) = delete;
  DFcgLinkedListIterator& operator=(const DFcgLinkedListIterator&) = delete;

  void First() override;
  void Next() override;
  // 1 once the position has passed the last item.
  int IsDone() override;
  DFcgAbstractListItem* GetCurrentItem() override;
  void* GetCurrentDataItem() override;

  // Whether the constructor got the list's lock.
  bool HoldsLock() const { return locked; }

 private:
  DFcgLinkedList* list;
  DFcgAbstractListItem* current;
  uint32_t position;  // 1 after First
  bool locked;
};
