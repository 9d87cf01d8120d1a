/*
 * Wraps the POSIX thread calls, turning a deadlock or a timeout into the plug-in's own codes and
 * passing most other results through as they come. errorCheckingInit is the common root of
 * MutexObj, of both mutexes in an ImgMutexDesc and of psImgMutexInit when it gets no attributes. A
 * descriptor's owner is recorded after the lock is won and cleared before it is given up, and the
 * release functions consult it before they unlock. Timed waits depend on the condition and
 * waitDeadline's starting time using the same clock.
 */
#include "plugins/volume/img_threads.h"

#include <errno.h>
#include <sched.h>

#include <cstdio>
#include <new>

#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/volume_constants.h"

namespace {

int errorCheckingInit(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  int rc = pthread_mutexattr_init(&attributes);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0) rc = pthread_mutex_init(mutex, &attributes);
  // The mutex keeps its type after the attributes are gone, so they are destroyed whether or not
  // the mutex could be made.
  pthread_mutexattr_destroy(&attributes);
  return rc;
}

}  // namespace

int psImgThreadCreate(pthread_t& id, vltBool_t detached, psImgThreadRoutine_t routine,
                      void* argument) {
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc != 0) return rc;
  if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  size_t stack = 0;
  // The size is read only for the trace line; nothing here changes the stack.
  pthread_attr_getstacksize(&attributes, &stack);
  char line[128];
  snprintf(line, sizeof line, "psImgThreadCreate: new thread original stack size %d stackDefault %d\n",
           static_cast<int>(stack), volume::kStackReference);
  kvdTrace(0, line);
  rc = pthread_create(&id, &attributes, routine, argument);
  pthread_attr_destroy(&attributes);
  return rc;
}

void psImgThreadExit(void* value) { pthread_exit(value); }

pthread_t psImgThreadSelf() { return pthread_self(); }

int psImgThreadEqual(pthread_t a, pthread_t b) { return pthread_equal(a, b); }

int psImgMutexInit(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  if (attributes == nullptr) return errorCheckingInit(mutex);
  return pthread_mutex_init(mutex, attributes);
}

int psImgMutexDestroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }

int psImgMutexLock(pthread_mutex_t* mutex) {
  int rc = pthread_mutex_lock(mutex);
  if (rc == 0) return 0;
  return rc == EDEADLK ? kImgRcDeadlock : kImgRcNoMemory;
}

int psImgMutexUnlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

int psImgCreateCondition(pthread_cond_t* cond) {
  pthread_condattr_t attributes;
  int rc = pthread_condattr_init(&attributes);
  if (rc != 0) return rc;
  // psImgTimedWaitCondition computes its deadline on this clock. On the default realtime clock
  // that deadline would normally lie far in the past and the wait would end at once.
  rc = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(cond, &attributes);
  pthread_condattr_destroy(&attributes);
  return rc;
}

int psImgDestroyCondition(pthread_cond_t* cond) {
  pthread_cond_broadcast(cond);
  // Gives the woken waiters a chance to run and leave the condition before it is destroyed.
  sched_yield();
  int rc = pthread_cond_destroy(cond);
  while (rc == EBUSY) {
    pthread_cond_broadcast(cond);
    sched_yield();
    rc = pthread_cond_destroy(cond);
  }
  return rc;
}

int psImgWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  int rc;
  do {
    rc = pthread_cond_wait(cond, mutex);
  } while (rc == EINTR);
  return rc;
}

timespec volume::waitDeadline(time_t seconds, long microseconds, uint32_t ms) {
  // The two fractions together can pass one second, and the carry goes into tv_sec. From 100 s and
  // 600000 us, 1500 ms gives 600000000 + 500000000 = 1100000000 ns, so the end is 100 + 1 + 1 =
  // 102 s and 100000000 ns.
  long long nanos = static_cast<long long>(microseconds) * 1000 + (ms % 1000) * 1000000LL;
  timespec at{};
  at.tv_sec = seconds + ms / 1000 + static_cast<time_t>(nanos / 1000000000LL);
  at.tv_nsec = static_cast<long>(nanos % 1000000000LL);
  return at;
}

int psImgTimedWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The end is fixed once, before the loop, so an interrupted wait resumes with the time left
  // rather than the full ms.
  timespec at = volume::waitDeadline(now.tv_sec, now.tv_nsec / 1000, ms);
  int rc;
  do {
    rc = pthread_cond_timedwait(cond, mutex, &at);
  } while (rc == EINTR);
  if (rc == ETIMEDOUT) return kImgRcTimedOut;
  return rc;
}

int psImgSignalCondition(pthread_cond_t* cond) { return pthread_cond_signal(cond); }

// ---- MutexObj --------------------------------------------------------------

MutexObj::~MutexObj() { psMutexDestroy(); }

int MutexObj::psMutexInit() {
  // Initialising a live mutex again is undefined in POSIX, so a repeated call reports success and
  // leaves it as it is.
  if (live_) return 0;
  int rc = errorCheckingInit(&mutex_);
  live_ = rc == 0;
  return rc;
}

int MutexObj::psMutexLock() { return pthread_mutex_lock(&mutex_); }

void MutexObj::psMutexUnlock() { pthread_mutex_unlock(&mutex_); }

void MutexObj::psMutexDestroy() {
  if (!live_) return;
  pthread_mutex_destroy(&mutex_);
  live_ = false;
}

// ---- ImgMutexDesc ----------------------------------------------------------

ImgMutexDesc* imgCreateMutex() {
  auto* desc = new (std::nothrow) ImgMutexDesc;
  if (desc == nullptr) return nullptr;
  desc->owner.store(0);
  desc->nestCount = 0;
  if (errorCheckingInit(&desc->mutex) != 0) {
    delete desc;
    return nullptr;
  }
  if (errorCheckingInit(&desc->guard) != 0) {
    // The first mutex already exists here and must be destroyed before its memory is freed.
    pthread_mutex_destroy(&desc->mutex);
    delete desc;
    return nullptr;
  }
  return desc;
}

bool imgOwnsMutex(const ImgMutexDesc* desc) {
  // One load serves both tests, so they judge the same value even if another thread stores
  // meanwhile.
  pthread_t owner = desc->owner.load();
  return owner != 0 && pthread_equal(owner, pthread_self());
}

void imgClaimMutex(ImgMutexDesc* desc) { desc->owner.store(pthread_self()); }

int imgAcquireMutex(ImgMutexDesc* desc) {
  int rc = psImgMutexLock(&desc->mutex);
  if (rc == 0) imgClaimMutex(desc);
  return rc;
}

int imgReleaseMutex(ImgMutexDesc* desc) {
  if (!imgOwnsMutex(desc)) return 0;
  // Cleared while the mutex is still held. After the unlock another thread may already have
  // recorded itself, and a late store would wipe out its ownership.
  desc->owner.store(0);
  return psImgMutexUnlock(&desc->mutex);
}

int imgReleaseMutexNested(ImgMutexDesc* desc) {
  int rc = 0;
  pthread_mutex_lock(&desc->guard);
  if (imgOwnsMutex(desc)) {
    // The count before the decrement decides: from 2 it falls to 1 and the mutex stays held, from
    // 1 it falls to 0 and the mutex is freed. The guard keeps the test and the change together.
    int was = desc->nestCount;
    desc->nestCount -= 1;
    if (was == 1) {
      desc->owner.store(0);
      rc = psImgMutexUnlock(&desc->mutex);
    }
  }
  pthread_mutex_unlock(&desc->guard);
  return rc;
}

int imgDestroyMutex(ImgMutexDesc* desc) {
  if (desc == nullptr) return 0;
  int rc = pthread_mutex_destroy(&desc->mutex);
  if (rc == 0) rc = pthread_mutex_destroy(&desc->guard);
  delete desc;
  return rc;
}
