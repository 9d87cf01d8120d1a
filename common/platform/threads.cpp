#include "common/platform/threads.h"

#include <cerrno>
#include <unistd.h>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

int bIsSingleThread = 1;
int bInSignalExit = 0;

namespace {
psThread_t mainThread;
pid_t mainProcess;
}  // namespace

int psSetThreadMode(int multi) {
  if (multi) {
    bIsSingleThread = 0;
    mainThread = pthread_self();
    mainProcess = getpid();
  } else {
    bIsSingleThread = 1;
  }
  return 0;
}

int psMutexInit(psMutex_t* mutex, const pthread_mutexattr_t* attributes, const char* /*name*/) {
  if (bIsSingleThread) return 0;
  return pthread_mutex_init(mutex, attributes);
}

int psMutexDestroy(psMutex_t* mutex) {
  if (bIsSingleThread || bInSignalExit) return 0;
  return pthread_mutex_destroy(mutex);
}

int psMutexLock(psMutex_t* mutex, unsigned short /*flags*/) {
  if (bIsSingleThread || bInSignalExit) return 0;
  int rc = pthread_mutex_lock(mutex);
  if (rc == 0) return 0;
  if (rc == EDEADLK) {
    if (TR_THREAD) trPrintf(__FILE__, __LINE__, "psMutexLock : D E A D L O C K\n");
    return 936;
  }
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "psMutexLock : OUT OF MEMORY\n");
  return 102;
}

int psMutexUnlock(psMutex_t* mutex) {
  if (bIsSingleThread || bInSignalExit) return 0;
  return pthread_mutex_unlock(mutex);
}

int psMutexTryLock(psMutex_t* mutex) {
  if (bIsSingleThread || bInSignalExit) return 0;
  int rc = pthread_mutex_trylock(mutex);
  if (rc == 0) return 0;
  return rc == EBUSY ? 932 : -1;
}

void psDestroyAllMutex(void) {}

psThread_t psThreadSelf(void) { return pthread_self(); }

int psThreadEqual(psThread_t a, psThread_t b) { return pthread_equal(a, b); }
