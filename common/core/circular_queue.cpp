#include "common/core/circular_queue.h"

#include <cstddef>

#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr const char* kSource = "circq";
constexpr int kQueueFull = 931;
constexpr int kNoMemory = 102;
constexpr int kBadParameter = 109;

// Trace texts show addresses with "%x": the low 32 bits of the address.
unsigned traceAddr(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

class Hold {
 public:
  explicit Hold(MutexDesc* m) : mutex(m), rc(pkAcquireMutex(m)) {}
  ~Hold() {
    if (rc == 0) pkReleaseMutex(mutex);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  int result() const { return rc; }

 private:
  MutexDesc* mutex;
  int rc;
};

}  // namespace

circQ::circQ() : mutex(nullptr), slots(nullptr), count(0), lastIndex(0), topIndex(0), bottomIndex(0) {}

circQ::~circQ() {
  if (TR_ENTER && TR_DEBUG) trPrintf(kSource, __LINE__, "Entering --> ~circQ\n");
  if (mutex != nullptr) pkDestroyMutex(mutex);
  if (slots != nullptr) vltFree(slots, __FILE__, __LINE__);
  mutex = nullptr;
  slots = nullptr;
}

int circQ::circQInit(uint32_t capacity) {
  if (capacity == 0) return kBadParameter;
  mutex = pkCreateMutex();
  if (mutex == nullptr) return -1;
  slots = static_cast<void**>(vltCalloc(capacity, sizeof(void*), __FILE__, __LINE__));
  if (slots == nullptr) return kNoMemory;
  lastIndex = capacity - 1;
  topIndex = bottomIndex = 0;
  count = 0;
  return 0;
}

// Called with the mutex held. When the queued items wrap around the end of
// the array (the bottom at or before the top), the slots from the top through
// the old end move to the new end, and the gap they leave, from the bottom up
// to the new top, is the new room. When they do not wrap (a push onto a ring
// whose top is slot 0), nothing moves: the new slots follow the bottom.
int circQ::CircQExpand() {
  uint32_t oldCapacity = lastIndex + 1;
  if (oldCapacity > UINT32_MAX - kGrowth) return kNoMemory;
  uint32_t newCapacity = oldCapacity + kGrowth;
  auto* grown = static_cast<void**>(
      vltRealloc(slots, static_cast<size_t>(newCapacity) * sizeof(void*), __FILE__, __LINE__));
  if (grown == nullptr) return kNoMemory;
  slots = grown;
  if (bottomIndex <= topIndex) {
    for (uint32_t i = lastIndex + 1; i-- > topIndex;) slots[i + kGrowth] = slots[i];
    for (uint32_t i = topIndex; i < topIndex + kGrowth; ++i) slots[i] = nullptr;
    topIndex += kGrowth;
  } else {
    for (uint32_t i = oldCapacity; i < newCapacity; ++i) slots[i] = nullptr;
  }
  lastIndex += kGrowth;
  return 0;
}

int circQ::insertLocked(void* item, int32_t maxCount) {
  if (static_cast<int64_t>(count.load()) > maxCount) return kQueueFull;
  uint32_t at = bottomIndex;
  slots[at] = item;
  bottomIndex = next(at);
  if (bottomIndex == topIndex) {
    // Full: grow now, so that top and bottom never meet while items wait.
    int rc = CircQExpand();
    if (rc != 0) {
      slots[at] = nullptr;
      bottomIndex = at;
      return rc;
    }
  }
  count.fetch_add(1);
  return 0;
}

int circQ::circQInsert(void* item, int32_t maxCount) {
  Hold hold(mutex);
  if (hold.result() != 0) return hold.result();
  return insertLocked(item, maxCount);
}

int circQ::circQPush(void* item) {
  Hold hold(mutex);
  if (hold.result() != 0) return hold.result();
  uint32_t newTop = topIndex == 0 ? lastIndex : topIndex - 1;
  if (newTop == bottomIndex) {
    int rc = CircQExpand();
    if (rc != 0) return rc;
    newTop = topIndex == 0 ? lastIndex : topIndex - 1;
  }
  slots[newTop] = item;
  topIndex = newTop;
  count.fetch_add(1);
  if (TR_FIFO)
    trPrintf(kSource, __LINE__, " Q %x, push  %x, count %d, top index %d - %x, bot index %d - %x\n",
             traceAddr(this), traceAddr(item), static_cast<int>(count.load()),
             static_cast<int>(topIndex), traceAddr(slots[topIndex]), static_cast<int>(bottomIndex),
             traceAddr(slots[bottomIndex]));
  return 0;
}

int circQ::circQPop(void** item) {
  Hold hold(mutex);
  if (hold.result() != 0) return hold.result();
  if (topIndex == bottomIndex) {
    *item = nullptr;
    return 0;
  }
  *item = slots[topIndex];
  slots[topIndex] = nullptr;
  topIndex = next(topIndex);
  count.fetch_sub(1);
  if (TR_FIFO)
    trPrintf(kSource, __LINE__, "Q %x, poped %x, count %d, top index %d - %x, bot index %d - %x\n",
             traceAddr(this), traceAddr(*item), static_cast<int>(count.load()),
             static_cast<int>(topIndex), traceAddr(slots[topIndex]), static_cast<int>(bottomIndex),
             traceAddr(slots[bottomIndex]));
  return 0;
}

int circQ::circQReturnTop(void** item) {
  Hold hold(mutex);
  if (hold.result() != 0) return hold.result();
  *item = topIndex == bottomIndex ? nullptr : slots[topIndex];
  return 0;
}

uint32_t circQ::circQReturnCount() { return count.load(); }

int circQ::circQInsertB4DT(void* item) {
  Hold hold(mutex);
  if (hold.result() != 0) return hold.result();
  if (TR_ENTER && TR_DEBUG)
    trPrintf(kSource, __LINE__, "Entering --> circQInsertB4DT, count %d\n",
             static_cast<int>(count.load()));
  uint32_t offset = 0;  // from the top: growth moves slots, not positions
  for (uint32_t i = topIndex; i != bottomIndex; i = next(i), ++offset) {
    if (slots[i] == kDeathToken) {
      // The token goes to the bottom first, so that a failed insert leaves
      // the ring as it was.
      int rc = insertLocked(kDeathToken, INT32_MAX);
      if (rc != 0) return rc;
      uint64_t at = static_cast<uint64_t>(topIndex) + offset;
      if (at > lastIndex) at -= static_cast<uint64_t>(lastIndex) + 1;
      slots[at] = item;
      return 0;
    }
  }
  return insertLocked(item, INT32_MAX);
}

void circQ::circQDump() {
  Hold hold(mutex);
  if (hold.result() != 0) return;
  if (TR_ENTER && TR_DEBUG)
    trPrintf(kSource, __LINE__, "Entering --> circQDump, count %d\n",
             static_cast<int>(count.load()));
  if (!TR_FIFO) return;
  for (uint32_t i = topIndex; i != bottomIndex; i = next(i))
    trPrintf(kSource, __LINE__, "Ptr %x, Index %d\n", traceAddr(slots[i]), static_cast<int>(i));
}
