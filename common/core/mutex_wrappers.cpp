#include "common/core/mutex_wrappers.h"

#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

MutexDesc* pkCreateMutex(void) {
  auto* m = static_cast<MutexDesc*>(vltMalloc(sizeof(MutexDesc), __FILE__, __LINE__));
  if (m == nullptr) return nullptr;
  // Defined even when the platform call leaves it alone (single-thread mode).
  m->mutex = PTHREAD_MUTEX_INITIALIZER;
  int rc = psMutexInit(&m->mutex, nullptr, "MutexDesc");
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Create Mutex failed: %d.\n", rc);
    vltFree(m, __FILE__, __LINE__);
    return nullptr;
  }
  m->owner = 0;
  m->count = 0;
  return m;
}

int pkDestroyMutex(MutexDesc* mutex) {
  if (mutex == nullptr) return 0;
  int rc = psMutexDestroy(&mutex->mutex);
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Destroy Mutex failed: %d.\n", rc);
  vltFree(mutex, __FILE__, __LINE__);
  return rc;
}

int pkAcquireMutex(MutexDesc* mutex) {
  if (mutex == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Acquire Mutex failed: invalid mutex.\n");
    return -1;
  }
  int rc = psMutexLock(&mutex->mutex, 0);
  if (rc == 0) mutex->owner = psThreadSelf();
  return rc;
}

int pkReleaseMutex(MutexDesc* mutex) {
  if (mutex == nullptr || !psThreadEqual(mutex->owner, psThreadSelf())) return 0;
  mutex->owner = 0;
  int rc = psMutexUnlock(&mutex->mutex);
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Release Mutex failed: %d.\n", rc);
  return rc;
}

void pkDestroyAllMutex(void) { psDestroyAllMutex(); }
