#include "common/localdb/delta_compression.h"

#include "common/core/mutex_wrappers.h"

namespace {
MutexDesc* delta_mutex = nullptr;
}  // namespace

int dcInitGlobalDeltaCompObj(void) {
  if (delta_mutex != nullptr) return 0;
  delta_mutex = pkCreateMutex();
  return delta_mutex != nullptr ? 0 : -1;
}

void dcDestroyGlobalDeltaCompObj(void) {
  MutexDesc* mutex = delta_mutex;
  delta_mutex = nullptr;
  if (mutex != nullptr) pkDestroyMutex(mutex);
}

MutexDesc* dcGlobalDeltaCompMutex(void) { return delta_mutex; }
