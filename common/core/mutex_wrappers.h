// The locks used across the system: a platform mutex that knows its owning
// thread and a nesting count, and a condition bundle that pairs such a mutex
// with a condition variable and a posted flag.
//
// The owner field is written only by the thread that holds the platform
// mutex; other threads read it (atomically) to learn that they do not own the
// mutex, which is what lets a release by a non-owner do nothing.
#pragma once

#include <cstdint>

#include "common/platform/threads.h"

struct MutexDesc {
  psMutex_t mutex;
  psThread_t owner;  // 0 when not held through these wrappers
  uint32_t count;    // nesting level of the owner
};

// A new unheld mutex, or null (logged when the platform refuses it).
MutexDesc* pkCreateMutex(void);
// Frees the descriptor in any case; returns the platform result, 0 for null.
int pkDestroyMutex(MutexDesc* mutex);
// 0 or the platform error (936 when the caller already holds it); -1 for a
// null mutex.
int pkAcquireMutex(MutexDesc* mutex);
// The owner only raises the nesting count; anyone else waits for the mutex.
int pkAcquireMutexNested(MutexDesc* mutex);
// As the acquire calls without waiting: 932 when another thread holds it.
int pkTryMutex(MutexDesc* mutex);
int pkTryMutexNested(MutexDesc* mutex);
// Releasing a mutex the caller does not own does nothing and gives 0.
int pkReleaseMutex(MutexDesc* mutex);
// Drops one nesting level; unlocks when the count reaches 0.
int pkReleaseMutexNested(MutexDesc* mutex);
// Nonzero when the caller owns the mutex.
int pkDoIhaveMutex(MutexDesc* mutex);
// Releases the platform's mutex bookkeeping at shutdown.
void pkDestroyAllMutex(void);

// Owned by its user (usually embedded in a larger object). The posted flag is
// read and written under the bundle's mutex; a wait never clears it.
struct conditionBundle {
  int posted;
  MutexDesc* mutex;
  psCondition_t cond;
};

// 0; 1 when the condition cannot be made, -1 when the mutex cannot. The int
// argument is not used.
int pkInitCb(conditionBundle* cb, int unused);
// The OR of the mutex and condition destruction results; 0 for null.
int pkDeleteCb(conditionBundle* cb);
// Under the bundle's mutex sets the posted flag and signals one waiter.
int pkPostCb(conditionBundle* cb);
// The caller holds the bundle's mutex (else -1, logged). 0 at once when
// posted, else waits until posted or the wait fails.
int pkWaitCb(conditionBundle* cb);
// As pkWaitCb with one timed wait: 0 when posted, 964 on time-out.
int pkTimedWaitCb(conditionBundle* cb, int milliseconds);
