#include "common/files/fs_statistics.h"

#include "common/core/mutex_wrappers.h"

namespace {
MutexDesc* stats_mutex = nullptr;
}  // namespace

int statsGlobalInit(void) {
  if (stats_mutex != nullptr) return 0;
  stats_mutex = pkCreateMutex();
  return stats_mutex != nullptr ? 0 : -1;
}

int statsGlobalDestroy(void) {
  MutexDesc* mutex = stats_mutex;
  stats_mutex = nullptr;
  return mutex != nullptr ? pkDestroyMutex(mutex) : 0;
}

MutexDesc* statsGlobalMutex(void) { return stats_mutex; }
