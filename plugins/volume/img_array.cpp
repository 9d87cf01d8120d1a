/*
 * Slots are placed by index arithmetic: blockOf turns an index into a block and an offset, slotAt
 * turns those into a pointer, and the insert and the lookups reach slots through the two.
 * InsertItem makes the first table through grow, later takes the lowest free slot or grows the
 * table, and lets the caller's callback fill the item buffer. A slot's free flag is cleared only
 * after that callback returns, so FindItem and GetItem pass over it until the new item is
 * complete. firstFree_ stays at or below the lowest free slot, which spares the insert a search
 * from 0.
 */
#include "plugins/volume/img_array.h"

#include <cstdlib>

#include "plugins/volume/volume_constants.h"

namespace {

constexpr uint32_t kFirstBlock = 10;

// The block that holds the slot and the slot's place in it: block 0 holds
// slots 0-9, block k (k >= 1) the 10 x 2^(k-1) slots from 10 x 2^(k-1) on.
bool blockOf(uint32_t index, int* block, uint32_t* offset) {
  if (index < kFirstBlock) {
    *block = 0;
    *offset = index;
    return true;
  }
  // For index 25 the loop runs once: base becomes 20, size 20 and k 2. 25 lies below 40, so the
  // slot is in block 2 at offset 5.
  uint32_t base = kFirstBlock, size = kFirstBlock;
  int k = 1;
  while (index >= base + size) {
    base += size;
    size *= 2;
    ++k;
  }
  *block = k;
  *offset = index - base;
  return true;
}

uint32_t blockSize(int block) { return block == 0 ? kFirstBlock : kFirstBlock << (block - 1); }

uint32_t freeFlag(uint32_t& flag) { return std::atomic_ref<uint32_t>(flag).load(); }
void setFree(uint32_t& flag, uint32_t value) { std::atomic_ref<uint32_t>(flag).store(value); }

}  // namespace

DFcgArray::~DFcgArray() { DeleteAllItems(); }

DFcgArray::Slot* DFcgArray::slotAt(uint32_t index) const {
  int block = 0;
  uint32_t offset = 0;
  if (!blockOf(index, &block, &offset) || block >= kBlocks || blocks_[block] == nullptr) return nullptr;
  return &blocks_[block][offset];
}

// Makes the slots from the capacity up to wanted, each with its item buffer,
// then publishes the new capacity.
bool DFcgArray::grow(uint32_t wanted) {
  if (wanted > volume::kArrayMaxSlots) return false;
  // capacity_ already holds the first capacity before a table exists, so made_ decides whether the
  // slots start from 0.
  uint32_t from = made_ ? capacity_.load() : 0;
  for (uint32_t i = from; i < wanted; ++i) {
    int block = 0;
    uint32_t offset = 0;
    blockOf(i, &block, &offset);
    if (block >= kBlocks) return false;
    if (blocks_[block] == nullptr) {
      blocks_[block] = static_cast<Slot*>(calloc(blockSize(block), sizeof(Slot)));
      if (blocks_[block] == nullptr) return false;
    }
    Slot& slot = blocks_[block][offset];
    // A grow that ran out of memory leaves its finished buffers in place; a later grow over the
    // same slots keeps them and allocates only the rest.
    if (slot.item == nullptr) {
      slot.item = malloc(itemSize_);
      if (slot.item == nullptr) return false;
    }
    setFree(slot.free, 1);
  }
  capacity_.store(wanted);
  made_ = true;
  return true;
}

int16_t DFcgArray::InsertItem(const void* data, size_t itemSize, DFcgCopyItem_t copy) {
  if (!made_) {
    itemSize_ = itemSize;
    count_.store(0);
    if (!grow(volume::kArrayCapacity)) {
      // Drops the blocks of a half-made first table, so the next insert begins anew.
      DeleteAllItems();
      return -1;
    }
  }
  uint32_t capacity = capacity_.load();
  // No slot below firstFree_ is free: the search for the first free slot
  // starts there.
  uint32_t index = firstFree_;
  while (index < capacity && freeFlag(slotAt(index)->free) == 0) ++index;
  if (index == capacity) {
    uint32_t wanted = capacity + volume::kArrayGrowth;
    if (wanted > volume::kArrayMaxSlots) wanted = volume::kArrayMaxSlots;
    if (wanted == capacity || !grow(wanted)) return -1;
  }
  Slot* slot = slotAt(index);
  copy(slot->item, data, static_cast<int16_t>(index));
  setFree(slot->free, 0);
  firstFree_ = index + 1;
  // Refilling a freed slot below the count leaves the count alone: slot 3 of 8 taken again keeps
  // it at 8.
  if (index + 1 > count_.load()) count_.store(index + 1);
  return static_cast<int16_t>(index);
}

int16_t DFcgArray::UpdateItem(const void* data, int16_t index, DFcgCopyItem_t copy) {
  void* item = GetItem(index);
  if (item == nullptr) return kDFcgSlotFree;
  copy(item, data, index);
  return 0;
}

int16_t DFcgArray::DeleteItem(int16_t index) {
  if (GetItem(index) == nullptr) return kDFcgSlotFree;
  setFree(slotAt(static_cast<uint32_t>(index))->free, 1);
  // Only a lower index moves the mark back: freeing 2 and then 7 leaves it at 2, the slot the next
  // insert takes.
  if (static_cast<uint32_t>(index) < firstFree_) firstFree_ = static_cast<uint32_t>(index);
  return 0;
}

int16_t DFcgArray::DeleteAllItems() {
  for (int b = 0; b < kBlocks; ++b) {
    if (blocks_[b] == nullptr) continue;
    // The last block may be only partly in use; calloc left its other slots with a null item,
    // which free accepts.
    for (uint32_t i = 0; i < blockSize(b); ++i) free(blocks_[b][i].item);
    free(blocks_[b]);
    blocks_[b] = nullptr;
  }
  made_ = false;
  firstFree_ = 0;
  count_.store(0);
  capacity_.store(volume::kArrayCapacity);
  return 0;
}

int16_t DFcgArray::FindItem(const void* key, DFcgCompareItem_t compare) const {
  if (!made_) return -1;
  uint32_t count = count_.load();
  for (uint32_t i = 0; i < count; ++i) {
    Slot* slot = slotAt(i);
    if (slot != nullptr && freeFlag(slot->free) == 0 && compare(slot->item, key) == dsEqual)
      return static_cast<int16_t>(i);
  }
  return -1;
}

void* DFcgArray::GetItem(int16_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= capacity_.load()) return nullptr;
  Slot* slot = slotAt(static_cast<uint32_t>(index));
  if (slot == nullptr || freeFlag(slot->free) != 0) return nullptr;
  return slot->item;
}
