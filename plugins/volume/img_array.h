// DFcgArray: a growable array of slots, each owning an item buffer of the
// size given at the first insert. A freed slot keeps its buffer and its
// index goes to the next insert; the array grows by five slots only when no
// slot is free. The count is the highest slot ever used plus one: it never
// falls while the array lives, so a walk from 0 to the count stays in the
// table and skips free slots.
//
// Changes (insert, update, delete) are made under their caller's lock, while
// GetItem and FindItem may run on other threads without it: the slots lie in
// blocks that never move once made (10 slots, then 10, 20, 40, ...), a slot's
// item buffer is set before the capacity that covers it is published, and
// its free flag is read and written atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The answers of a compare callback.
enum dsCompare_t : int { dsEqual = 0, dsGreater = 1, dsSmaller = 2 };

typedef void (*DFcgCopyItem_t)(void* item, const void* data, int16_t index);
typedef dsCompare_t (*DFcgCompareItem_t)(const void* item, const void* key);

inline constexpr int16_t kDFcgSlotFree = 10;  // update or delete of a free or missing slot

class DFcgArray {
 public:
  DFcgArray() = default;
  ~DFcgArray();
  DFcgArray(const DFcgArray&) = delete;
  DFcgArray& operator=(const DFcgArray&) = delete;

  // The slot index taken, or -1 when memory or the index range runs out.
  int16_t InsertItem(const void* data, size_t itemSize, DFcgCopyItem_t copy);
  // 0 after the callback ran on the slot's item; 10 for a free or missing slot.
  int16_t UpdateItem(const void* data, int16_t index, DFcgCopyItem_t copy);
  // 0; 10 when the slot was free or there is no table.
  int16_t DeleteItem(int16_t index);
  // Frees every buffer and the table; the count is 0 and the capacity 10.
  int16_t DeleteAllItems();
  // The first used slot from 0 for which compare answers equal, else -1.
  int16_t FindItem(const void* key, DFcgCompareItem_t compare) const;
  // The slot's item, or null for no table, a free slot or an index past the table.
  void* GetItem(int16_t index) const;
  bool IsEmpty() const { return count_ == 0; }

  uint32_t Count() const { return count_.load(); }
  uint32_t Capacity() const { return capacity_.load(); }

 private:
  struct Slot {
    void* item;
    uint32_t free;  // 1 = free; read and written through std::atomic_ref
  };
  static constexpr int kBlocks = 16;  // 10 x 2^15 slots, past the index range
  Slot* slotAt(uint32_t index) const;
  bool grow(uint32_t wanted);

  Slot* blocks_[kBlocks] = {};
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> capacity_{10};
  size_t itemSize_ = 0;
  uint32_t firstFree_ = 0;
  bool made_ = false;
};
