/*
 * Implements the buffer ring and the sleeping and waking of the threads around it. A thread that
 * finds the ring full or empty goes through threadWait, which raises its waiting flag under the
 * bundle's lock, tests the ring again and sleeps at most once. The partner wakes it through post
 * and imgPostCb, which need the same lock, so a signal can't fall between that test and the sleep.
 * The fill count is shared by both sides, and the buffers have a lock each. InitializeQueue has to
 * succeed before buffers are used.
 */
#include "plugins/volume/img_queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"

namespace {

// Shared by the whole process and not atomic, so it is to be changed while no other thread
// allocates. Blocks go back through free, so a replacement must return memory that free accepts.
void* (*gAllocator)(size_t) = malloc;

enum class Side { kProducer, kConsumer };

// The ring condition a waiter sleeps on, tested again once its flag is up.
bool stillWaiting(CtrlObject* ctrl, Side side) {
  // Termination ends the wait for either side. Otherwise the producer sleeps while all buffers are
  // filled and the consumer while none is, each only until its partner is done. Without a queue
  // the partner's done flag alone decides.
  if (terminating.load() != 0) return false;
  DFcgQueue* queue = ctrl->queueObjP;
  if (side == Side::kProducer)
    return ctrl->consumerDone.load() == 0 &&
           (queue == nullptr || queue->GetNumAvailable() == volume::kRingBuffers);
  return ctrl->producerDone.load() == 0 && (queue == nullptr || queue->GetNumAvailable() == 0);
}

// A missing bundle means nobody can be sleeping on it, so that case is traced and counts as
// success; a missing control or global object gives an error code.
int16_t post(CtrlObject* ctrl, imgConditionBundle* bundle, const char* who, const char* name) {
  if (ctrl == nullptr) return kImgRcNoMemory;
  if (piImgglobalObjP.load() == nullptr) return kImgRcNoMemory;
  uint32_t api = ctrl->apiHandle;
  if (bundle == nullptr) {
    volume::imgTracef(api, kTrImageThread, "%s: Not posting to %s (NULL) ", who, name);
    return 0;
  }
  volume::imgTracef(api, kTrImageThread, "%s: Posting to %s ", who, name);
  int rc = imgPostCb(bundle);
  volume::imgTracef(api, kTrImageThread, "%s: imgPostCb returned %d ", who, rc);
  return static_cast<int16_t>(rc);
}

int16_t threadWait(CtrlObject* ctrl, Side side) {
  if (ctrl == nullptr) return kImgRcNoMemory;
  if (piImgglobalObjP.load() == nullptr) return kImgRcNoMemory;
  bool producer = side == Side::kProducer;
  const char* who = producer ? "imgProdThreadWait()" : "imgConThreadWait()";
  imgConditionBundle* bundle = producer ? ctrl->prodThreadCb : ctrl->conThreadCb;
  std::atomic<uint32_t>& waiting = producer ? ctrl->producerWaiting : ctrl->consumerWaiting;
  uint32_t api = ctrl->apiHandle;
  if (bundle == nullptr) {
    volume::imgTracef(api, kTrImageThread, "%s: Not posting to %s (NULL)%s", who,
                      producer ? "prodThreadCb" : "conThreadCb", producer ? "" : " ");
    return 0;
  }
  int rc = imgAcquireMutex(bundle->mutex);
  if (rc != 0) {
    volume::imgTracef(api, kTrImageThread, "%s: imgAcquireMutex() failed %d%s", who, rc,
                      producer ? "" : " ");
    return static_cast<int16_t>(rc);
  }
  // Raised before the ring is tested, so a partner that changes the ring after the test already
  // finds the waiter announced.
  waiting.store(1);
  int16_t result = 0;
  if (stillWaiting(ctrl, side)) {
    volume::imgTracef(api, kTrImageThread, "%s: before imgTimedWaitCb()", who);
    // One wait without a loop: a signal, a timeout and an early wake-up all return 0, and the
    // caller has to look at the ring again.
    rc = imgTimedWaitCb(bundle, volume::kThreadWaitMs);
    if (rc == 0) {
      volume::imgTracef(api, kTrImageThread, "%s: after imgTimedWaitCb() - signaled", who);
    } else if (rc == kImgRcTimedOut) {
      volume::imgTracef(api, kTrImageThread, "%s: after imgTimedWaitCb() - timed out", who);
    } else {
      volume::imgTracef(api, kTrImageThread, "%s: after imgTimedWaitCb() - failed", who);
      result = static_cast<int16_t>(rc);
    }
  }
  waiting.store(0);
  imgReleaseMutex(bundle->mutex);
  return result;
}

}  // namespace

void volume::setAlignedAllocator(void* (*allocator)(size_t)) {
  gAllocator = allocator != nullptr ? allocator : malloc;
}

void* psAlignedMalloc(size_t size) { return gAllocator(size); }

void psAlignedFree(void* pointer, size_t) { free(pointer); }

// ---- DFcgQueue -------------------------------------------------------------

DFcgQueue::DFcgQueue() {
  for (int i = 0; i < volume::kRingBuffers; ++i) {
    bufPtr_[i] = nullptr;
    bufLen_[i] = 0;
  }
}

DFcgQueue::~DFcgQueue() {
  for (int i = 0; i < volume::kRingBuffers; ++i) {
    if (bufPtr_[i] != nullptr) psAlignedFree(bufPtr_[i], static_cast<size_t>(bufSize_));
    bufPtr_[i] = nullptr;
  }
  // The locks destroy themselves once.
}

int DFcgQueue::InitializeQueue(int32_t size) {
  // A non-zero size marks a ring that is set up, and it is stored last, after each buffer and lock
  // was had. Buffers left from a failed call are kept by the next one.
  if (bufSize_ != 0) return 0;
  if (size <= 0) return -1;
  for (int i = 0; i < volume::kRingBuffers; ++i) {
    if (bufPtr_[i] != nullptr) continue;
    bufPtr_[i] = static_cast<unsigned char*>(psAlignedMalloc(static_cast<size_t>(size)));
    if (bufPtr_[i] == nullptr) return -1;
  }
  for (int i = 0; i < volume::kRingBuffers; ++i) {
    int rc = bufMutex_[i].psMutexInit();
    if (rc != 0) return rc;
  }
  int rc = numMutex_.psMutexInit();
  if (rc != 0) return rc;
  bufSize_ = size;
  return 0;
}

void DFcgQueue::CleanUpQueue() {
  for (int i = 0; i < volume::kRingBuffers; ++i) {
    if (bufPtr_[i] != nullptr) psAlignedFree(bufPtr_[i], static_cast<size_t>(bufSize_));
    // Cleared so that the destructor, which frees each pointer that is not null, doesn't free the
    // buffer a second time.
    bufPtr_[i] = nullptr;
    bufMutex_[i].psMutexDestroy();
  }
  numMutex_.psMutexDestroy();
}

int DFcgQueue::AcquireBufMutex(int i) { return bufMutex_[i].psMutexLock(); }

int DFcgQueue::ReleaseBufMutex(int i) {
  bufMutex_[i].psMutexUnlock();
  return 0;
}

int DFcgQueue::AcquireNumMutex() { return numMutex_.psMutexLock(); }

int DFcgQueue::ReleaseNumMutex() {
  numMutex_.psMutexUnlock();
  return 0;
}

int DFcgQueue::UpdNumAvailable(updAction_t action) {
  if (action == 0) {
    numAvailable_.fetch_add(1);
  } else if (numAvailable_.load() > 0) {
    numAvailable_.fetch_sub(1);
  }
  return 0;
}

void DFcgQueue::UpdBuffer(const char* text, int i) {
  if (bufPtr_[i] == nullptr || bufSize_ <= 0 || text == nullptr) return;
  size_t room = static_cast<size_t>(bufSize_);
  // Leaves room for the terminator: with a buffer of 8 bytes, "0123456789" is cut to "0123456" and
  // the zero goes to index 7.
  size_t n = strnlen(text, room - 1);
  memcpy(bufPtr_[i], text, n);
  bufPtr_[i][n] = '\0';
}

// ---- Condition bundles -----------------------------------------------------

int imgInitCb(imgConditionBundle* bundle) {
  if (bundle == nullptr) return -1;
  bundle->posted.store(0);
  bundle->mutex = imgCreateMutex();
  if (bundle->mutex == nullptr) return -1;
  return psImgCreateCondition(&bundle->cond);
}

int imgDeleteCb(imgConditionBundle* bundle) {
  if (bundle == nullptr) return 0;
  int rc = imgDestroyMutex(bundle->mutex);
  bundle->mutex = nullptr;
  // Both parts are destroyed whatever the first gives; the codes are or-ed, so the result tells
  // failure from success but not which error it was.
  return rc | psImgDestroyCondition(&bundle->cond);
}

int imgPostCb(imgConditionBundle* bundle) {
  int rc = imgAcquireMutex(bundle->mutex);
  if (rc == 0) {
    bundle->posted.store(1);
    rc = psImgSignalCondition(&bundle->cond);
  }
  imgReleaseMutex(bundle->mutex);
  return rc;
}

int imgWaitCb(imgConditionBundle* bundle) {
  if (!imgOwnsMutex(bundle->mutex)) return -1;
  int rc = 0;
  // The loop takes care of wake-ups without a post. A post made before the call ends it without
  // any sleep.
  while (bundle->posted.load() == 0) {
    rc = psImgWaitCondition(&bundle->cond, &bundle->mutex->mutex);
    if (rc != 0) break;
  }
  // The condition wait gives the lock up and takes it back, so the owner has to be recorded anew
  // before the lock is used again.
  imgClaimMutex(bundle->mutex);
  return rc;
}

int imgTimedWaitCb(imgConditionBundle* bundle, uint32_t ms) {
  if (!imgOwnsMutex(bundle->mutex)) return -1;
  // Doesn't look at posted, so an earlier post doesn't shorten this wait and a 0 doesn't prove
  // that anything was posted.
  int rc = psImgTimedWaitCondition(&bundle->cond, &bundle->mutex->mutex, ms);
  imgClaimMutex(bundle->mutex);
  return rc;
}

// ---- Hand-off --------------------------------------------------------------

int16_t imgPostToWaitThread(CtrlObject* ctrl) {
  if (ctrl == nullptr) return kImgRcNoMemory;
  if (ctrl->bUseCondition.load() != 1 || ctrl->waitThreadCb == nullptr) {
    volume::traceApi("imgPostToWaitThread(): Not posting to waitThreadCb (bUseCondition = %s) ",
                     ctrl->bUseCondition.load() == 1 ? "True" : "False");
    return 0;
  }
  volume::traceApi("imgPostToWaitThread(): Posting to waitThreadCb ");
  int rc = imgPostCb(ctrl->waitThreadCb);
  volume::traceApi("imgPostToWaitThread(): imgPostCb returned %d ", rc);
  // A failed post is only traced; the caller gets 0 for any control object that is not null.
  return 0;
}

int16_t imgPostToConThread(CtrlObject* ctrl) {
  return post(ctrl, ctrl != nullptr ? ctrl->conThreadCb : nullptr, "imgPostToConThread()",
              "conThreadCb");
}

int16_t imgPostToProdThread(CtrlObject* ctrl) {
  return post(ctrl, ctrl != nullptr ? ctrl->prodThreadCb : nullptr, "imgPostToProdThread()",
              "prodThreadCb");
}

int16_t imgProdThreadWait(CtrlObject* ctrl) { return threadWait(ctrl, Side::kProducer); }

int16_t imgConThreadWait(CtrlObject* ctrl) { return threadWait(ctrl, Side::kConsumer); }
