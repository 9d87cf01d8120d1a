/*
 * Wraps platform mutexes in descriptors that record the owning thread and a nesting count, and
 * builds post/wait bundles on top of them. The platform mutex is locked once per ownership; nested
 * acquires by the owner only raise the count. The owner field is atomic because other threads read
 * it, while the count is touched only by the thread that holds the mutex. A bundle pairs a
 * condition with such a mutex and a posted flag: a waiter must already hold the mutex, and a
 * poster takes it itself.
 */
#include "common/core/mutex_wrappers.h"

#include <atomic>

#include "common/core/thread_data.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/platform_constants.h"

namespace {

// The owner is written by the holder and read by any thread that asks
// whether it owns the mutex, so it is accessed atomically.
psThread_t ownerOf(MutexDesc* mutex) {
  return std::atomic_ref<psThread_t>(mutex->owner).load(std::memory_order_relaxed);
}

void setOwner(MutexDesc* mutex, psThread_t owner) {
  std::atomic_ref<psThread_t>(mutex->owner).store(owner, std::memory_order_relaxed);
}

// Relaxed loads suffice: a thread's own id is stored only by that thread, so a stale value from
// another thread can never make this true by mistake.
bool callerOwns(MutexDesc* mutex) {
  psThread_t owner = ownerOf(mutex);
  return owner != platform::kNullThreadId && psThreadEqual(owner, psThreadSelf());
}

void takeOwnership(MutexDesc* mutex) {
  setOwner(mutex, psThreadSelf());
  mutex->count = 1;
}

int unlockOwned(MutexDesc* mutex) {
  // Owner and count are cleared before the unlock. Afterwards another thread may already have
  // taken the mutex, and its ownership would be overwritten.
  setOwner(mutex, platform::kNullThreadId);
  mutex->count = 0;
  int rc = psMutexUnlock(&mutex->mutex);
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Release Mutex failed: %d.\n", rc);
  return rc;
}

// A condition wait lets other threads take the mutex meanwhile; the waiter
// gives up its ownership for the wait and takes it back afterwards.
struct WaitOwnership {
  explicit WaitOwnership(MutexDesc* m) : mutex(m), count(m->count) {
    setOwner(mutex, platform::kNullThreadId);
  }
  ~WaitOwnership() {
    setOwner(mutex, psThreadSelf());
    // Others may have changed the count during the wait. A waiter that entered at depth 2 gets 2
    // back, even if another thread set it to 1 and then 0.
    mutex->count = count;
  }
  MutexDesc* mutex;
  uint32_t count;
};

// Ownership is a precondition because WaitOwnership restores it unconditionally; a caller without
// the mutex would end up recorded as its owner.
bool waitAllowed(conditionBundle* cb) {
  if (cb != nullptr && cb->mutex != nullptr && callerOwns(cb->mutex)) return true;
  trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Mutex not held on condition wait.\n");
  return false;
}

}  // namespace

MutexDesc* pkCreateMutex(void) {
  auto* m = static_cast<MutexDesc*>(vltMalloc(sizeof(MutexDesc), __FILE__, __LINE__));
  if (m == nullptr) return nullptr;
  // In single-thread mode psMutexInit leaves the mutex alone; give it a
  // defined state all the same.
  const psMutex_t unused = PTHREAD_MUTEX_INITIALIZER;
  m->mutex = unused;
  int rc = psMutexInit(&m->mutex, nullptr, "MutexDesc");
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Create Mutex failed: %d.\n", rc);
    vltFree(m, __FILE__, __LINE__);
    return nullptr;
  }
  m->owner = platform::kNullThreadId;
  m->count = 0;
  return m;
}

int pkDestroyMutex(MutexDesc* mutex) {
  if (mutex == nullptr) return 0;
  int rc = psMutexDestroy(&mutex->mutex);
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Destroy Mutex failed: %d.\n", rc);
  // The descriptor is freed even when the platform destroy fails, so the pointer is dead whatever
  // is returned.
  vltFree(mutex, __FILE__, __LINE__);
  return rc;
}

int pkAcquireMutex(MutexDesc* mutex) {
  int rc = mutex == nullptr ? -1 : psMutexLock(&mutex->mutex, 1);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Acquire Mutex failed: invalid mutex.\n");
    return rc;
  }
  takeOwnership(mutex);
  return 0;
}

int pkAcquireMutexNested(MutexDesc* mutex) {
  if (mutex != nullptr && callerOwns(mutex)) {
    ++mutex->count;
    return 0;
  }
  int rc = mutex == nullptr ? -1 : psMutexLock(&mutex->mutex, 1);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Acquire Mutex failed.\n");
    return rc;
  }
  takeOwnership(mutex);
  return 0;
}

int pkTryMutex(MutexDesc* mutex) {
  int rc = mutex == nullptr ? -1 : psMutexTryLock(&mutex->mutex);
  if (rc == 0) {
    takeOwnership(mutex);
  } else if (rc != platform::kRcMutexHeld) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Acquire Mutex failed: .\n");
  }
  return rc;
}

int pkTryMutexNested(MutexDesc* mutex) {
  if (mutex != nullptr && callerOwns(mutex)) {
    ++mutex->count;
    return 0;
  }
  int rc = mutex == nullptr ? -1 : psMutexTryLock(&mutex->mutex);
  if (rc == 0) {
    takeOwnership(mutex);
  } else if (rc != platform::kRcMutexHeld) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Try Mutex failed: .\n");
  }
  return rc;
}

// Gives the mutex up whatever the nesting depth: at count 3 one call unlocks it, whereas
// pkReleaseMutexNested would go to 2. A result of 0 also covers a null mutex or one the caller
// does not own.
int pkReleaseMutex(MutexDesc* mutex) {
  if (mutex == nullptr || !callerOwns(mutex)) return 0;
  return unlockOwned(mutex);
}

int pkReleaseMutexNested(MutexDesc* mutex) {
  if (mutex == nullptr || !callerOwns(mutex)) return 0;
  if (mutex->count > 1) {
    --mutex->count;
    return 0;
  }
  return unlockOwned(mutex);
}

int pkDoIhaveMutex(MutexDesc* mutex) {
  if (mutex == nullptr) return 0;
  if (callerOwns(mutex)) return 1;
  if (TR_THREAD) {
    // Read once, so the null test and the trace agree even if the owner changes meanwhile.
    psThread_t owner = ownerOf(mutex);
    if (owner != platform::kNullThreadId)
      trPrintf(__FILE__, __LINE__, "Mutex held by thread %d (%x)\n",
               static_cast<int>(core::tsdKernelThreadId(owner)),
               static_cast<unsigned int>(owner));
    else
      trPrintf(__FILE__, __LINE__, "Mutex held by no thread.\n");
  }
  return 0;
}

void pkDestroyAllMutex(void) { psDestroyAllMutex(); }

// ---- Condition bundles --------------------------------------------------

int pkInitCb(conditionBundle* cb, int /*unused*/) {
  cb->posted = 0;
  cb->mutex = nullptr;
  // Failure here gives 1, a failed mutex creation -1; cb->mutex is null in both cases.
  if (psCreateCondition(&cb->cond) != 0) return 1;
  cb->mutex = pkCreateMutex();
  if (cb->mutex == nullptr) {
    psDestroyCondition(&cb->cond);
    return -1;
  }
  return 0;
}

int pkDeleteCb(conditionBundle* cb) {
  if (cb == nullptr) return 0;
  // The condition goes first: its waiters still need the mutex to leave.
  int rc = psDestroyCondition(&cb->cond);
  // The two codes are merged bitwise, so only zero versus nonzero is meaningful.
  rc |= pkDestroyMutex(cb->mutex);
  cb->mutex = nullptr;
  return rc;
}

int pkPostCb(conditionBundle* cb) {
  // Nested, so that a poster that already holds the bundle's mutex posts too.
  int rc = pkAcquireMutexNested(cb->mutex);
  if (rc != 0) return rc;
  // Set under the mutex, so a waiter cannot test the flag, miss the signal and then block.
  cb->posted = 1;
  rc = psSignalCondition(&cb->cond);
  pkReleaseMutexNested(cb->mutex);
  return rc;
}

int pkWaitCb(conditionBundle* cb) {
  if (!waitAllowed(cb)) return -1;
  int rc = 0;
  WaitOwnership ownership(cb->mutex);
  // Rechecking the flag absorbs wakeups without a post. The flag stays set on return, so a later
  // wait passes straight through unless something clears it.
  while (cb->posted == 0) {
    rc = psWaitCondition(&cb->cond, &cb->mutex->mutex);
    if (rc != 0) break;
  }
  return rc;
}

int pkTimedWaitCb(conditionBundle* cb, int milliseconds) {
  if (!waitAllowed(cb)) return -1;
  // Posted before the call: no signal will come to end the wait early.
  if (cb->posted != 0) return 0;
  WaitOwnership ownership(cb->mutex);
  return psTimedWaitCondition(&cb->cond, &cb->mutex->mutex, milliseconds, &cb->posted);
}
