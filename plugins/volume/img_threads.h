// The image plug-in's own thread, mutex and condition layer over POSIX
// threads, with the plug-in's return codes. Every mutex made here checks
// errors, so that a thread locking a mutex it already holds gets 4156
// instead of hanging; conditions time their waits on CLOCK_MONOTONIC.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "plugins/volume/volume_types.h"

typedef void* (*psImgThreadRoutine_t)(void*);

// Creates a thread with the platform's default stack, detached when the flag
// is set; the creation's result (0 with id set).
int psImgThreadCreate(pthread_t& id, vltBool_t detached, psImgThreadRoutine_t routine,
                      void* argument);
[[noreturn]] void psImgThreadExit(void* value);
pthread_t psImgThreadSelf();
int psImgThreadEqual(pthread_t a, pthread_t b);

// Null attributes make an error-checking mutex.
int psImgMutexInit(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
int psImgMutexDestroy(pthread_mutex_t* mutex);
// 0; 4156 for a deadlock the platform detects; 4169 for any other failure.
int psImgMutexLock(pthread_mutex_t* mutex);
int psImgMutexUnlock(pthread_mutex_t* mutex);

int psImgCreateCondition(pthread_cond_t* cond);
// Wakes every waiter first: glibc blocks in the destruction while a waiter
// remains, where other platforms answer that the condition is busy.
int psImgDestroyCondition(pthread_cond_t* cond);
int psImgWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex);
// 0 when signalled, 4155 when the milliseconds ran out, else the error.
int psImgTimedWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms);
int psImgSignalCondition(pthread_cond_t* cond);

namespace volume {
// The absolute end of a wait of ms milliseconds begun at seconds and
// microseconds of the wait clock.
timespec waitDeadline(time_t seconds, long microseconds, uint32_t ms);
}  // namespace volume

// One mutex as a member of other objects; psMutexInit before use.
class MutexObj {
 public:
  MutexObj() = default;
  ~MutexObj();
  MutexObj(const MutexObj&) = delete;
  MutexObj& operator=(const MutexObj&) = delete;

  int psMutexInit();    // 0, or the error number of the initialisation
  int psMutexLock();    // the lock's result
  void psMutexUnlock();
  void psMutexDestroy();  // once; later calls and the destructor do nothing

 private:
  pthread_mutex_t mutex_{};
  bool live_ = false;
};

// A mutex that records the thread holding it (0 when free).
struct ImgMutexDesc {
  pthread_mutex_t mutex;
  std::atomic<pthread_t> owner;
  int32_t nestCount;
  pthread_mutex_t guard;
};

ImgMutexDesc* imgCreateMutex();
int imgAcquireMutex(ImgMutexDesc* desc);
// Unlocks only for the recorded owner; 0 without unlocking for anyone else.
int imgReleaseMutex(ImgMutexDesc* desc);
int imgReleaseMutexNested(ImgMutexDesc* desc);
int imgDestroyMutex(ImgMutexDesc* desc);
// True when the calling thread is the recorded owner.
bool imgOwnsMutex(const ImgMutexDesc* desc);
// Records the calling thread as the owner (after a condition wait).
void imgClaimMutex(ImgMutexDesc* desc);
