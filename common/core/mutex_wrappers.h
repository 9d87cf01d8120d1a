// Mutexes that know their owning thread and a nesting count, over the
// platform mutex.
// Incomplete: the nested and try forms, condition bundles and thread data are
// still missing.
#pragma once

#include <cstdint>

#include "common/platform/threads.h"

struct MutexDesc {
  psMutex_t mutex;
  psThread_t owner;  // 0 when not held through these wrappers
  uint32_t count;    // nesting level
};

// A new unheld mutex, or null (logged when the platform refuses it).
MutexDesc* pkCreateMutex(void);
// Frees the descriptor in any case; returns the platform result, 0 for null.
int pkDestroyMutex(MutexDesc* mutex);
// 0 or the platform error; -1 for a null mutex.
int pkAcquireMutex(MutexDesc* mutex);
// Releasing a mutex the caller does not own does nothing and gives 0.
int pkReleaseMutex(MutexDesc* mutex);
// Releases the platform's mutex bookkeeping at shutdown.
void pkDestroyAllMutex(void);
