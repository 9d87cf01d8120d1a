// The ring of untyped pointers under the producer/consumer queue. Items enter
// at the bottom (circQInsert) or at the top (circQPush) and leave from the top
// (circQPop). The ring grows by 1000 slots whenever it would otherwise fill,
// so top and bottom never meet while items are queued. Every operation but
// circQReturnCount holds the ring's own mutex.
#pragma once

#include <atomic>
#include <cstdint>

struct MutexDesc;

// The item that tells a consumer thread to end.
inline void* const kDeathToken = reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF));

class circQ {
 public:
  // Growth step of the slot array.
  static constexpr uint32_t kGrowth = 1000;

  circQ();
  virtual ~circQ();

  // 0; -1 when the mutex cannot be created, 102 when the slot array cannot,
  // 109 for a capacity of 0.
  int circQInit(uint32_t capacity);
  // Appends unless the ring already holds more than maxCount items (931,
  // nothing stored), so a ring holds at most maxCount + 1 items. 102 when the
  // ring had to grow and could not (nothing stored).
  int circQInsert(void* item, int32_t maxCount);
  // Puts the item at the top, to be taken next: 0, or 102 (nothing stored).
  int circQPush(void* item);
  // The top item, removed; null when empty. 0 or the mutex error.
  int circQPop(void** item);
  // The top item without removing it; null when empty.
  int circQReturnTop(void** item);
  // The number of queued items, without the mutex.
  uint32_t circQReturnCount();
  // The item takes the place of the first queued death token, which moves to
  // the bottom; without a token the item is appended. No limit applies.
  int circQInsertB4DT(void* item);
  // Traces every queued item from top to bottom.
  void circQDump();

  // Capacity of the slot array (for the tests and the dump).
  uint32_t circQCapacity() const { return slots == nullptr ? 0 : lastIndex + 1; }

 private:
  int CircQExpand();
  int insertLocked(void* item, int32_t maxCount);
  uint32_t next(uint32_t index) const { return index == lastIndex ? 0 : index + 1; }

  MutexDesc* mutex;
  void** slots;
  std::atomic<uint32_t> count;  // read without the mutex by circQReturnCount
  uint32_t lastIndex;           // capacity - 1
  uint32_t topIndex;            // next item to leave
  uint32_t bottomIndex;         // next free slot at the bottom
};
