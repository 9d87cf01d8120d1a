// The ring of ten buffers between the producer that reads a volume and the
// consumer that sends it, the condition bundles through which the sender,
// the producer and the consumer wake each other, and the hand-off calls on
// a control object. Both threads advance their ring position before each
// buffer, so a run uses buffers 1, 2, ..., 9, 0, 1, ... Every wait is bounded
// (7777 ms) and a wake-up only leads to the waiter testing its condition
// again.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plugins/volume/img_threads.h"
#include "plugins/volume/volume_constants.h"

struct CtrlObject;

// Heap blocks for the ring's buffers (no alignment beyond the heap's).
void* psAlignedMalloc(size_t size);
void psAlignedFree(void* pointer, size_t size);

namespace volume {
// A seam for the tests: the allocator psAlignedMalloc uses; null restores malloc.
void setAlignedAllocator(void* (*allocator)(size_t));
}  // namespace volume

typedef int updAction_t;  // 0 adds a filled buffer, any other value takes one away

class DFcgQueue {
 public:
  DFcgQueue();
  ~DFcgQueue();
  DFcgQueue(const DFcgQueue&) = delete;
  DFcgQueue& operator=(const DFcgQueue&) = delete;

  // 0 (also when already initialised); -1 when a buffer cannot be had; a
  // lock's error number when it cannot be initialised.
  int InitializeQueue(int32_t size);
  void CleanUpQueue();
  int AcquireBufMutex(int i);
  int ReleaseBufMutex(int i);
  int AcquireNumMutex();
  int ReleaseNumMutex();
  // The caller holds the count lock.
  int UpdNumAvailable(updAction_t action);
  int32_t GetNumAvailable() const { return numAvailable_.load(); }
  bool isQueueEmpty() const { return numAvailable_.load() == 0; }
  void UpdBuffer(const char* text, int i);
  void UpdBufLen(int32_t len, int i) { bufLen_[i] = len; }
  int32_t GetBufSize() const { return bufSize_; }
  unsigned char* GetBufPtr(int i) const { return bufPtr_[i]; }
  int32_t GetBufLen(int i) const { return bufLen_[i]; }

 private:
  unsigned char* bufPtr_[volume::kRingBuffers];
  int32_t bufLen_[volume::kRingBuffers];
  MutexObj bufMutex_[volume::kRingBuffers];
  std::atomic<int32_t> numAvailable_{0};
  MutexObj numMutex_;
  int32_t bufSize_ = 0;
};

struct imgConditionBundle {
  std::atomic<uint32_t> posted{0};  // 1 after any post; cleared only by imgInitCb
  ImgMutexDesc* mutex = nullptr;
  pthread_cond_t cond;
};

int imgInitCb(imgConditionBundle* bundle);
int imgDeleteCb(imgConditionBundle* bundle);
int imgPostCb(imgConditionBundle* bundle);
// The caller holds the bundle's lock; -1 when it is not the recorded owner.
int imgWaitCb(imgConditionBundle* bundle);
// 0 signalled, 4155 timed out, -1 not the owner, else the wait's error.
int imgTimedWaitCb(imgConditionBundle* bundle, uint32_t ms);

// The hand-off calls; each gives 4169 for a null control object.
int16_t imgPostToWaitThread(CtrlObject* ctrl);
int16_t imgPostToConThread(CtrlObject* ctrl);
int16_t imgPostToProdThread(CtrlObject* ctrl);
// One bounded wait of the producer for a free buffer (consumer: for a filled
// one), skipped when the condition no longer holds once the waiting flag is
// up; 0 when signalled, timed out or skipped.
int16_t imgProdThreadWait(CtrlObject* ctrl);
int16_t imgConThreadWait(CtrlObject* ctrl);
