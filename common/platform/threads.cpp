#include "common/platform/threads.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/select.h>
#include <unistd.h>

#include "common/core/thread_data.h"
#include "common/core/tracked_memory.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/platform_constants.h"

std::atomic<int> bIsSingleThread{1};
std::atomic<int> bInSignalExit{0};
int ThreadExitCode = 0;

namespace {

// Written only by psSetThreadMode, before any other thread exists.
psThread_t mainThread = platform::kNullThreadId;
pid_t mainProcess = 0;

psMutex_t bmMutex = PTHREAD_MUTEX_INITIALIZER;

// The start record of psAPIthreadCreate.
struct ApiStartRecord {
  psThreadFunc_t routine;
  void* argument;
};

bool lockingSkipped() {
  return bIsSingleThread.load(std::memory_order_relaxed) != 0 ||
         bInSignalExit.load(std::memory_order_relaxed) != 0;
}

}  // namespace

namespace platform {

unsigned int traceThreadId(void) { return static_cast<unsigned int>(gettid()); }

timespec timedWaitDeadline(time_t seconds, long microseconds, int milliseconds) {
  long nanoseconds = microseconds * 1000L + static_cast<long>(milliseconds % 1000) * 1000000L;
  timespec deadline;
  deadline.tv_sec = seconds + milliseconds / 1000 + nanoseconds / 1000000000L;
  deadline.tv_nsec = nanoseconds % 1000000000L;
  return deadline;
}

}  // namespace platform

// ---- Thread mode --------------------------------------------------------

int psSetThreadMode(int multi) {
  if (multi) {
    mainThread = pthread_self();
    mainProcess = getpid();
    bIsSingleThread.store(0);
  } else {
    bIsSingleThread.store(1);
  }
  return 0;
}

pid_t psGetMainPID(void) { return bIsSingleThread.load() ? getpid() : mainProcess; }

int psIsMainThread(void) {
  if (bIsSingleThread.load()) return 1;
  return pthread_equal(pthread_self(), mainThread) ? 1 : 0;
}

psThread_t psGetMainThreadId(void) { return mainThread; }

int getGlobalInSignal(void) { return bInSignalExit.load(); }

// ---- Mutexes ------------------------------------------------------------

int psMutexInit(psMutex_t* mutex, const pthread_mutexattr_t* attributes, const char* /*name*/) {
  if (bIsSingleThread.load()) return 0;
  if (attributes != nullptr) return pthread_mutex_init(mutex, attributes);
  pthread_mutexattr_t errorChecking;
  int rc = pthread_mutexattr_init(&errorChecking);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&errorChecking, platform::kDefaultMutexType);
  if (rc == 0) rc = pthread_mutex_init(mutex, &errorChecking);
  pthread_mutexattr_destroy(&errorChecking);
  return rc;
}

int psMutexDestroy(psMutex_t* mutex) {
  if (lockingSkipped()) return 0;
  return pthread_mutex_destroy(mutex);
}

int psMutexLock(psMutex_t* mutex, unsigned short /*flags*/) {
  if (lockingSkipped()) return 0;
  int rc = pthread_mutex_lock(mutex);
  if (rc == 0) return 0;
  if (rc == EDEADLK) {
    if (TR_THREAD) trPrintf(__FILE__, __LINE__, "psMutexLock : D E A D L O C K\n");
    return platform::kRcDeadlock;
  }
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "psMutexLock : OUT OF MEMORY\n");
  return platform::kRcLockFailed;
}

int psMutexUnlock(psMutex_t* mutex) {
  if (lockingSkipped()) return 0;
  return pthread_mutex_unlock(mutex);
}

int psMutexTryLock(psMutex_t* mutex) {
  if (lockingSkipped()) return 0;
  int rc = pthread_mutex_trylock(mutex);
  if (rc == 0) return 0;
  return rc == EBUSY ? platform::kRcMutexHeld : -1;
}

int psbmMutexInit(void) { return psMutexInit(&bmMutex, nullptr, nullptr); }

int psbmMutexDestroy(void) { return psMutexDestroy(&bmMutex); }

void psDestroyAllMutex(void) {}

// ---- Condition variables ------------------------------------------------

int psCreateCondition(psCondition_t* condition) {
  pthread_condattr_t attributes;
  int rc = pthread_condattr_init(&attributes);
  if (rc == 0) {
    rc = pthread_condattr_setclock(&attributes, platform::kConditionClock);
    if (rc == 0) rc = pthread_cond_init(condition, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_THREAD, "Create condition failed: %d.\n", rc);
  return rc;
}

int psWaitCondition(psCondition_t* condition, psMutex_t* mutex) {
  instrObj.beginCategory(kInstrCategoryThreadWait);
  int rc;
  do {
    rc = pthread_cond_wait(condition, mutex);
  } while (rc == EINTR);
  instrObj.endCategory(kInstrCategoryThreadWait);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_THREAD, "Condition wait failed: error %d\n", rc);
    return platform::kRcWaitFailed;
  }
  return 0;
}

int psTimedWaitCondition(psCondition_t* condition, psMutex_t* mutex, int milliseconds,
                         int* flag) {
  timespec now;
  clock_gettime(platform::kConditionClock, &now);
  const timespec deadline =
      platform::timedWaitDeadline(now.tv_sec, now.tv_nsec / 1000L, milliseconds);
  for (;;) {
    int rc = pthread_cond_timedwait(condition, mutex, &deadline);
    if (rc == 0) {
      if (*flag != 0) return 0;
      continue;
    }
    if (rc == ETIMEDOUT) return *flag != 0 ? 0 : platform::kRcTimedOut;
    return rc;
  }
}

int psSignalCondition(psCondition_t* condition) {
  int rc = pthread_cond_signal(condition);
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_THREAD, "Signal condition failed: %d.\n", rc);
  return rc;
}

int psDestroyCondition(psCondition_t* condition) {
  if (bInSignalExit.load()) return 0;
  // glibc's destroy never reports EBUSY: it waits until every waiter that was
  // woken has left, and would wait for ever on one that was not. So the
  // waiters are woken first; the EBUSY loop serves libraries that report it.
  pthread_cond_broadcast(condition);
  int rc = pthread_cond_destroy(condition);
  while (rc == EBUSY) {
    pthread_cond_broadcast(condition);
    sched_yield();
    rc = pthread_cond_destroy(condition);
  }
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_THREAD, "Destroy condition failed: %d.\n", rc);
  return rc;
}

// ---- Threads ------------------------------------------------------------

ThreadCreate::ThreadCreate()
    : threadIdP(nullptr),
      attributesP(nullptr),
      startRoutine(nullptr),
      detachedP(nullptr),
      handleP(nullptr),
      argument(nullptr),
      stackSize(0) {}

int psThreadCreate(ThreadCreate* block) {
  if (block == nullptr) return platform::kRcNullParameter;
  psThread_t unused = platform::kNullThreadId;
  psThread_t* idP = block->threadIdP != nullptr ? block->threadIdP : &unused;
  int rc;
  if (block->attributesP != nullptr) {
    int detachState = 0;
    if (psThread_attr_getdetachstate(block->attributesP, &detachState) == 0 &&
        detachState == PTHREAD_CREATE_JOINABLE && block->detachedP != nullptr)
      *block->detachedP = 0;
    psSetThreadAttribs(block->attributesP);
    rc = pthread_create(idP, block->attributesP, block->startRoutine, block->argument);
  } else {
    pthread_attr_t attributes;
    rc = pthread_attr_init(&attributes);
    if (rc != 0) return rc;
    pthread_attr_setdetachstate(&attributes, platform::kDefaultDetachState);
    // A refused stack size is traced; the thread then gets the default.
    if (block->stackSize != 0) psSetThreadStackSize(&attributes, block->stackSize);
    psSetThreadAttribs(&attributes);
    rc = pthread_create(idP, &attributes, block->startRoutine, block->argument);
    pthread_attr_destroy(&attributes);
  }
  instrObj.newThread(*idP);
  return rc;
}

int psSetThreadStackSize(pthread_attr_t* attributes, unsigned int bytes) {
  if (attributes == nullptr) return platform::kRcNullParameter;
  int rc = pthread_attr_setstacksize(attributes, bytes);
  if (TR_THREAD) {
    if (rc == 0)
      trPrintf(__FILE__, __LINE__, "pthread_attr_setstacksize: new stacksize=%u\n", bytes);
    else
      trPrintf(__FILE__, __LINE__, "pthread_attr_setstacksize failed: errno=%d\n", rc);
  }
  return rc;
}

void psSetThreadAttribs(pthread_attr_t* /*attributes*/) {}

int psThread_attr_getdetachstate(const pthread_attr_t* attributes, int* detachState) {
  return pthread_attr_getdetachstate(attributes, detachState);
}

namespace {

struct DetachedStart {
  int (*routine)(void*);
  void* argument;
};

void* detachedEntry(void* record) {
  DetachedStart start = *static_cast<DetachedStart*>(record);
  vltFree(record, __FILE__, __LINE__);
  start.routine(start.argument);
  return nullptr;
}

}  // namespace

int psThreadStartDetached(int (*routine)(void*), void* argument) {
  auto* start = static_cast<DetachedStart*>(vltMalloc(sizeof(DetachedStart), __FILE__, __LINE__));
  if (start == nullptr) return -1;
  *start = DetachedStart{routine, argument};
  psThread_t id{};
  ThreadCreate block;
  block.threadIdP = &id;
  block.startRoutine = detachedEntry;
  block.argument = start;
  int rc = psThreadCreate(&block);
  // A thread that never started cannot free its record.
  if (rc != 0) vltFree(start, __FILE__, __LINE__);
  return rc;
}

int psAPIthreadCreate(ThreadCreate* block, const char* threadName) {
  if (block == nullptr) return platform::kRcNullParameter;
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Starting thread %s\n", threadName != nullptr ? threadName : "");
  auto* record =
      static_cast<ApiStartRecord*>(vltMalloc(sizeof(ApiStartRecord), __FILE__, __LINE__));
  if (record == nullptr) return -1;
  record->routine = block->startRoutine;
  record->argument = block->argument;
  block->startRoutine = apiStartFunc;
  block->argument = record;
  int rc = psThreadCreate(block);
  // A thread that never started cannot free its record.
  if (rc != 0) vltFree(record, __FILE__, __LINE__);
  return rc;
}

void* apiStartFunc(void* startRecord) { return apiStartFunc2(startRecord); }

void* apiStartFunc2(void* startRecord) {
  auto* record = static_cast<ApiStartRecord*>(startRecord);
  psThreadFunc_t routine = record->routine;
  void* argument = record->argument;
  vltFree(record, __FILE__, __LINE__);
  routine(argument);
  return nullptr;
}

psThread_t psThreadSelf(void) { return pthread_self(); }

int psThreadEqual(psThread_t a, psThread_t b) { return pthread_equal(a, b); }

void psThreadYield(void) { sched_yield(); }

int psThreadHandleSelf(psThreadHandle_t* /*handle*/) { return 0; }

void psThreadExit(void* exitValue, psThreadHandle_t /*handle*/) {
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Thread %d exit called.\n",
             static_cast<int>(platform::traceThreadId()));
  instrObj.endThread(pthread_self());
  pkTSD_callCleanUps();
  pthread_exit(exitValue);
}

int psThreadKill(psThread_t thread, psThreadHandle_t /*handle*/) {
  int rc = pthread_kill(thread, platform::kThreadKillSignal);
  // pthread_kill reports its error as the result, not in errno.
  if (rc != 0 && TR_THREAD)
    trPrintf(__FILE__, __LINE__, "pthread_kill returned: %d, tid = %d, (errno %d: reason %s)\n",
             rc, static_cast<int>(core::tsdKernelThreadId(thread)), rc, strerror(rc));
  return rc;
}

void psThreadDelay(int milliseconds) {
  platform::endIfKilled();
  instrObj.beginCategory(kInstrCategorySleep);
  const bool longDelay = milliseconds >= 1000;
  if (longDelay && TR_THREAD_STATUS)
    trPrintf(__FILE__, __LINE__, "Thread %d delaying for %d milliseconds.\n",
             static_cast<int>(platform::traceThreadId()), milliseconds);
  timeval interval;
  interval.tv_sec = milliseconds / 1000;
  interval.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  select(0, nullptr, nullptr, nullptr, &interval);
  // Read again: the class may have been switched on during the sleep.
  if (longDelay && TR_THREAD_STATUS)
    trPrintf(__FILE__, __LINE__, "Thread %d awakened.\n",
             static_cast<int>(platform::traceThreadId()));
  instrObj.endCategory(kInstrCategorySleep);
  platform::endIfKilled();
}
