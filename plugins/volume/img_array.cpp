#include "plugins/volume/img_array.h"

#include <cstdlib>

#include "plugins/volume/volume_constants.h"

DFcgArray::~DFcgArray() { DeleteAllItems(); }

bool DFcgArray::grow() {
  uint32_t wanted = capacity_ + volume::kArrayGrowth;
  if (wanted > volume::kArrayMaxSlots) return false;
  auto* bigger = static_cast<Slot*>(realloc(slots_, wanted * sizeof(Slot)));
  if (bigger == nullptr) return false;
  slots_ = bigger;
  for (uint32_t i = capacity_; i < wanted; ++i) slots_[i] = Slot{nullptr, 1};
  for (uint32_t i = capacity_; i < wanted; ++i) {
    slots_[i].item = malloc(itemSize_);
    if (slots_[i].item == nullptr) {
      for (uint32_t j = capacity_; j < i; ++j) free(slots_[j].item);
      return false;
    }
  }
  capacity_ = wanted;
  return true;
}

int16_t DFcgArray::InsertItem(const void* data, size_t itemSize, DFcgCopyItem_t copy) {
  if (slots_ == nullptr) {
    capacity_ = volume::kArrayCapacity;
    count_ = 0;
    itemSize_ = itemSize;
    slots_ = static_cast<Slot*>(calloc(capacity_, sizeof(Slot)));
    if (slots_ == nullptr) return -1;
    for (uint32_t i = 0; i < capacity_; ++i) {
      slots_[i] = Slot{malloc(itemSize_), 1};
      if (slots_[i].item == nullptr) {
        DeleteAllItems();
        return -1;
      }
    }
  }
  uint32_t index = 0;
  while (index < capacity_ && slots_[index].free == 0) ++index;
  if (index == capacity_ && !grow()) return -1;
  copy(slots_[index].item, data, static_cast<int16_t>(index));
  slots_[index].free = 0;
  if (index + 1 > count_) count_ = index + 1;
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
  slots_[index].free = 1;
  return 0;
}

int16_t DFcgArray::DeleteAllItems() {
  if (slots_ != nullptr) {
    for (uint32_t i = 0; i < capacity_; ++i) free(slots_[i].item);
    free(slots_);
  }
  slots_ = nullptr;
  count_ = 0;
  capacity_ = volume::kArrayCapacity;
  return 0;
}

int16_t DFcgArray::FindItem(const void* key, DFcgCompareItem_t compare) const {
  if (slots_ == nullptr) return -1;
  for (uint32_t i = 0; i < count_; ++i)
    if (slots_[i].free == 0 && compare(slots_[i].item, key) == dsEqual) return static_cast<int16_t>(i);
  return -1;
}

void* DFcgArray::GetItem(int16_t index) const {
  if (slots_ == nullptr || index < 0 || static_cast<uint32_t>(index) >= capacity_) return nullptr;
  if (slots_[index].free != 0) return nullptr;
  return slots_[index].item;
}
