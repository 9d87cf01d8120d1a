/*
 * Keeps fixed tables of pointers, process ids and integers behind bounds-checked reads and writes.
 * Ownership is recorded with each pointer and acted on only in the destructor.
 */
#include "common/core/anchor.h"

DccAnchor* GAnchorP = nullptr;

DccAnchor::DccAnchor() : startupRC(0), slots{} {
  for (long& pid : pids) pid = -1;
  for (int& value : ints) value = -1;
}

DccAnchor::~DccAnchor() {
  for (Slot& slot : slots) {
    // Ownership means exactly 1: an object stored with any other owned value is left alone.
    if (slot.object != nullptr && slot.owned == 1 && slot.destroy != nullptr) {
      void* object = slot.object;
      // Emptied before the call, so a destroy function that reads this slot again gets null
      // instead of the dying object.
      slot.object = nullptr;
      slot.destroy(object);
    }
  }
}

void* DccAnchor::get(unsigned index) {
  if (index >= kPointerSlots) return nullptr;
  return slots[index].object;
}

int DccAnchor::getInt(unsigned index) {
  if (index >= kIntSlots) return -1;
  return ints[index];
}

long DccAnchor::getPid(unsigned index) {
  if (index >= kPidSlots) return -1;
  return pids[index];
}

int DccAnchor::store(unsigned index, void* object) {
  if (index >= kPointerSlots) return -1;
  slots[index] = Slot{object, 0, nullptr};
  return 0;
}

int DccAnchor::store(unsigned index, void* object, int owned, anchorDestroy_t destroy) {
  if (index >= kPointerSlots) return -1;
  // Overwriting drops the previous pointer and its ownership without destroying that object.
  slots[index] = Slot{object, owned, destroy};
  return 0;
}

int DccAnchor::storeInt(unsigned index, int value) {
  if (index >= kIntSlots) return -1;
  ints[index] = value;
  return 0;
}

int DccAnchor::storePid(unsigned index, long pid) {
  if (index >= kPidSlots) return -1;
  pids[index] = pid;
  return 0;
}
