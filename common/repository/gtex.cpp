// The named open lock (see gtex.h).
#include "common/repository/gtex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

#include "common/core/cstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/named_mutex.h"

namespace {

// Provides locks that are identified by a name and a directory, shared inside the process through
// a reference-counted list and backed by a named mutex on a lock file. Lock does not take the
// named mutex itself: it starts a holder thread that takes it, reports the result, keeps it until
// the last Unlock asks for it back, and then announces that it has left. The outer mutex guards
// the state, the owner and the nesting count, while three condition variables with their own
// mutexes carry the exchange with the holder. A lock must be created before use and destroyed once
// for each successful creation. The plain functions at the end forward to the class and handle a
// null lock.
constexpr int kRcBadParameter = 109;
constexpr int kRcNoMemory = 102;
// Lock returns this when the object itself stays busy in this process until the deadline. When the
// named mutex cannot be taken, the code from psNamedMutexLock is returned unchanged instead.
constexpr int kRcTimedOut = 964;

using Clock = std::chrono::steady_clock;

// Used in trace text only; ownership of a lock is decided with pthread_self and pthread_equal.
int tid() { return int(gettid()); }

// Absolute time for a condition made by psCreateCondition (monotonic clock,
// the clock of steady_clock).
timespec monotonicAt(Clock::time_point at) {
  auto since = at.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec ts;
  ts.tv_sec = time_t(secs.count());
  // Taking the whole seconds off first keeps this part below one billion, as timespec requires:
  // 5.25 s becomes 5 and 250000000.
  ts.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  return ts;
}

// Whole seconds left until the deadline, at least 1.
unsigned secondsLeft(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  // Rounds part of a second up so that the holder is not given less time than the caller has left:
  // 1500 ms gives 2499 / 1000 = 2, and exactly 2000 ms gives 2999 / 1000 = 2.
  return unsigned((ms + 999) / 1000);
}

bool nameAcceptable(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  size_t length = strlen(name);
  if (length > repository::kGtexNameMax) return false;
  // The name becomes one component of a path, so a slash is refused. The cast to unsigned matters
  // where char is signed: bytes from 0x80 up would otherwise be negative and be refused as control
  // characters. A backslash passes here because lockFileOf replaces it.
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  return true;
}

std::string lockFileOf(const char* name, const char* directory) {
  // A null or empty directory means the current one. The path is therefore never empty, which the
  // call of back() below relies on.
  std::string path = directory != nullptr && directory[0] != '\0' ? directory : ".";
  if (path.back() != '/') path += '/';
  for (const char* p = name; *p != '\0'; ++p) path += *p == '\\' ? repository::kLockFileBackslash : *p;
  path += repository::kLockFileSuffix;
  return path;
}

// Serializes the setup and teardown of the factory. It is separate from factoryMutex because that
// mutex is itself created and destroyed in those steps.
std::mutex factorySetUp;

}  // namespace

LinkedList_t* gtex::gtexList = nullptr;
pthread_mutex_t gtex::factoryMutex = PTHREAD_MUTEX_INITIALIZER;
int gtex::factoryCreated = 0;
int gtex::factoryMutexCreated = 0;

// ---- factory ----

int gtex::initFactory() {
  // CreateGtex comes through here on each call, so the check of factoryCreated must happen under
  // this guard; otherwise two first callers could each build a list.
  std::lock_guard<std::mutex> once(factorySetUp);
  if (factoryCreated) return 0;
  gtexList = new_LinkedList(gtexListDestructor, 0);
  if (gtexList == nullptr) return kRcNoMemory;
  int rc = pthread_mutex_init(&factoryMutex, nullptr);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtex mutex failed to factory mutex rc = %d\n", rc);
    // Giving the list up again leaves the factory as it was, so a later call can start from the
    // beginning.
    delete_LinkedList(gtexList);
    gtexList = nullptr;
    return rc;
  }
  factoryMutexCreated = 1;
  factoryCreated = 1;
  return 0;
}

int gtex::destroyFactory() {
  std::lock_guard<std::mutex> once(factorySetUp);
  // A repeated call does nothing. Since both flags are cleared below, a later CreateGtex builds a
  // new factory.
  if (!factoryCreated) return 0;
  delete_LinkedList(gtexList);
  gtexList = nullptr;
  if (factoryMutexCreated) pthread_mutex_destroy(&factoryMutex);
  factoryMutexCreated = 0;
  factoryCreated = 0;
  return 0;
}

dsCompare_t gtex::search(const void* item, const void* key) {
  const gtex* g = static_cast<const gtex*>(item);
  const gtexKey* k = static_cast<const gtexKey*>(key);
  int c = StrCmp(g->name, k->name);
  // The path decides between equal names, so the same name in two directories stands for two
  // separate locks.
  if (c == 0) c = StrCmp(g->lockFile, k->lockFile);
  return c == 0 ? dsEQUAL : c > 0 ? dsGREATER : dsLESS;
}

void gtex::gtexListDestructor(void* item) {
  gtex* g = static_cast<gtex*>(item);
  if (g == nullptr) return;
  // The C++ destructor releases nothing, so the mutexes and conditions must be given back here
  // before the memory goes.
  g->Destroy();
  delete g;
}

int gtex::CreateGtex(const char* name, gtex** lock, const char* directory) {
  int rc = initFactory();
  if (rc != 0) return rc;
  if (lock == nullptr) return kRcBadParameter;
  *lock = nullptr;
  // The caller's pointer is already null at this point, so it stays null on each failure from here
  // on.
  if (!nameAcceptable(name)) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL,
                "gtex::CreateGtex refused lock name [%.*s]: empty, longer than %d characters or not a "
                "file name\n",
                int(repository::kGtexNameMax), name != nullptr ? name : "", int(repository::kGtexNameMax));
    return kRcBadParameter;
  }
  std::string path = lockFileOf(name, directory);
  // The comparison keeps one byte for the terminating zero. Without it Init would cut the path
  // short, and two long paths could end up on the same lock file.
  if (path.size() >= sizeof(static_cast<gtex*>(nullptr)->lockFile)) return kRcBadParameter;
  // Held from the search to the insertion, so two threads asking for the same lock cannot both
  // create it, and no thread can find one whose Init is still running.
  pthread_mutex_lock(&factoryMutex);
  gtexKey key{name, path.c_str()};
  llNode_t* found = gtexList->FindItem(gtexList, &key, search);
  if (found != nullptr) {
    gtex* g = static_cast<gtex*>(found->data);
    // Each successful CreateGtex adds a reference that one DestroyGtex has to give back.
    g->refCount++;
    *lock = g;
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "gtexThread found match %s == %s using previously created object\n", g->name,
               name);
    pthread_mutex_unlock(&factoryMutex);
    return 0;
  }
  gtex* g = new (std::nothrow) gtex;
  if (g == nullptr) {
    pthread_mutex_unlock(&factoryMutex);
    return kRcNoMemory;
  }
  g->refCount = 1;
  rc = g->Init(name, path.c_str());
  // A lock enters the list only when Init succeeded completely; a failed insertion is reported as
  // 102.
  if (rc == 0 && gtexList->InsertAtTop(gtexList, g) == nullptr) rc = kRcNoMemory;
  if (rc == 0) {
    *lock = g;
  } else {
    // The object is not in the list on this path, so it is freed directly. Destroy copes with a
    // partly failed Init because it checks a flag for each resource.
    g->Destroy();
    delete g;
  }
  pthread_mutex_unlock(&factoryMutex);
  return rc;
}

int gtex::DestroyGtex(gtex* lock) {
  if (lock == nullptr) return -1;
  pthread_mutex_lock(&factoryMutex);
  // With two references the first call lowers the count to 1 and leaves the lock usable; only the
  // call that reaches 0 goes on. The factory mutex stays held to the end, so CreateGtex cannot
  // hand out a lock that is being taken down.
  if (--lock->refCount > 0) {
    pthread_mutex_unlock(&factoryMutex);
    return 0;
  }
  // A holder left waiting would outlive its object: release it first.
  int held = lock->getLockCount();
  if (held > 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtex::DestroyGtex gtex [%s] destroyed while locked count=%d\n",
                lock->name, held);
    pthread_mutex_lock(&lock->outerMutex);
    // Unlock lets the holder go only when its decrement reaches 0. With a nesting count of 3, a
    // single Unlock would stop at 2 and the holder would go on using the object. The outer mutex
    // is given back before the call because Unlock takes it again.
    lock->lockCount = 1;
    pthread_mutex_unlock(&lock->outerMutex);
    lock->Unlock();
  }
  int rc = lock->Destroy();
  // Destroy leaves the name and the path untouched, so they still serve as the search key.
  gtexKey key{lock->name, lock->lockFile};
  llNode_t* found = gtexList->FindItem(gtexList, &key, search);
  // The pointer is compared as well, so that a different object with the same name and path is not
  // removed by mistake.
  if (found != nullptr && found->data == lock) {
    gtexList->DeleteItem(gtexList, found);
  } else {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL,
                "gtex::DestroyGtex failed not deleting mutex %s it is not in the list or %p != %p\n", lock->name,
                static_cast<void*>(lock), found != nullptr ? found->data : nullptr);
  }
  pthread_mutex_unlock(&factoryMutex);
  return rc;
}

// ---- one lock ----

gtex::gtex()
    : refCount(0), outerMutexCreated(0), name{}, lockFile{}, namedMutex(nullptr), namedMutexCreated(0),
      lockedConditionCreated(0), lockCondMutexCreated(0), unlockConditionCreated(0), unlockCondMutexCreated(0),
      exitConditionCreated(0), exitCondMutexCreated(0), freeConditionCreated(0), holderThreadId(0), timeout(0),
      unlockResult(0), lockResult(0), lockCount(0), unlockRequested(0), holderLeft(0), state(gtexFree),
      ownerThread(0) {}

gtex::~gtex() = default;

int gtex::Init(const char* lockName, const char* file) {
  snprintf(name, sizeof name, "%s", lockName != nullptr ? lockName : "");
  snprintf(lockFile, sizeof lockFile, "%s", file != nullptr ? file : "");
  int last = 0;
  // Records the outcome of one creation step. Later steps still run after a failure, and Init
  // returns the code of the last step that failed; the flags tell Destroy what exists.
  auto note = [&](int rc, int* flag, const char* what) {
    if (rc == 0) {
      *flag = 1;
      return;
    }
    last = rc;
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtex mutex [%s] failed to create %s rc = %d\n", name, what, rc);
  };
  note(pthread_mutex_init(&outerMutex, nullptr), &outerMutexCreated, "outer mutex");
  note(psNamedMutexCreate(&namedMutex, lockFile), &namedMutexCreated, "global named mutex");
  note(psCreateCondition(&lockedCondition), &lockedConditionCreated, "lock condition variable");
  note(pthread_mutex_init(&lockCondMutex, nullptr), &lockCondMutexCreated, "lock condition mutex");
  note(psCreateCondition(&unlockCondition), &unlockConditionCreated, "unlock condition variable");
  note(pthread_mutex_init(&unlockCondMutex, nullptr), &unlockCondMutexCreated, "unlock condition mutex");
  note(psCreateCondition(&exitCondition), &exitConditionCreated, "exit condition variable");
  note(pthread_mutex_init(&exitCondMutex, nullptr), &exitCondMutexCreated, "exit condition mutex");
  // This condition has no mutex of its own: it is used with the outer mutex, which guards the
  // state that its waiters check.
  note(psCreateCondition(&freeCondition), &freeConditionCreated, "free condition variable");
  return last;
}

// No holder thread may be running and no thread may be waiting when this is called, since the
// objects they use go away.
int gtex::Destroy() {
  if (freeConditionCreated) pthread_cond_destroy(&freeCondition);
  if (exitCondMutexCreated) pthread_mutex_destroy(&exitCondMutex);
  if (exitConditionCreated) pthread_cond_destroy(&exitCondition);
  if (unlockCondMutexCreated) pthread_mutex_destroy(&unlockCondMutex);
  if (unlockConditionCreated) pthread_cond_destroy(&unlockCondition);
  if (lockCondMutexCreated) pthread_mutex_destroy(&lockCondMutex);
  if (lockedConditionCreated) pthread_cond_destroy(&lockedCondition);
  if (namedMutexCreated) psNamedMutexDestroy(namedMutex);
  if (outerMutexCreated) pthread_mutex_destroy(&outerMutex);
  // Clearing the flags makes a second Destroy harmless.
  freeConditionCreated = exitCondMutexCreated = exitConditionCreated = unlockCondMutexCreated = 0;
  unlockConditionCreated = lockCondMutexCreated = lockedConditionCreated = namedMutexCreated = 0;
  outerMutexCreated = 0;
  namedMutex = nullptr;
  return 0;
}

int32_t gtex::getLockCount() {
  // Without the outer mutex Lock refuses to run, so there is no concurrent count to protect
  // against.
  if (!outerMutexCreated) return lockCount;
  pthread_mutex_lock(&outerMutex);
  int32_t count = lockCount;
  pthread_mutex_unlock(&outerMutex);
  return count;
}

// Waits on the free condition (the outer mutex held) until it is signalled or
// the deadline passes; false when the deadline passed with the lock not free.
bool gtex::waitFreeLocked(Clock::time_point until) {
  timespec at = monotonicAt(until);
  // The outer mutex is released during the wait and held again on return, even after a timeout. An
  // early wakeup also yields true, so the caller must check the state again.
  int rc = pthread_cond_timedwait(&freeCondition, &outerMutex, &at);
  return !(rc == ETIMEDOUT && state != gtexFree);
}

int gtex::Lock(uint16_t seconds) {
  if (seconds < 2) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "gtex::Lock gtex [%s] tid:%d invalid timeout %d\n", name, tid(), seconds);
    return kRcBadParameter;
  }
  // Fixed before any waiting, so one time budget covers both the wait for this object and the wait
  // for the named mutex. With 10 seconds, 4 of them spent on another thread of the process, the
  // holder gets about 6.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
  if (!outerMutexCreated || !freeConditionCreated || !namedMutexCreated) return kRcBadParameter;
  int rc = pthread_mutex_lock(&outerMutex);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtex::Lock gtex [%s] tid:%d failed lock outer mutex  rc = %d\n", name,
                tid(), rc);
    return rc;
  }
  if (lockCount < 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL,
                "gtex::Lock gtex [%s] tid:%d failure, unexpected counter in Lock value %d\n", name, tid(), lockCount);
    lockCount = 0;
  }
  const psThread_t self = pthread_self();
  for (;;) {
    // The owner may lock again without a new holder; each nested Lock needs its own Unlock.
    if (state == gtexHeld && pthread_equal(ownerThread, self)) {
      lockCount++;
      if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "gtex::Lock gtex [%s] tid:%d already locked count=%d , returning success\n",
                 name, tid(), lockCount);
      pthread_mutex_unlock(&outerMutex);
      return 0;
    }
    if (state == gtexFree) break;
    // Held or being taken by another thread: wait for its last Unlock.
    if (!waitFreeLocked(until)) {
      if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "gtex::Lock gtex [%s] tid:%d timed out after %d seconds, count=%d\n", name,
                 tid(), seconds, lockCount);
      pthread_mutex_unlock(&outerMutex);
      return kRcTimedOut;
    }
  }
  // Claims the lock while the outer mutex is held, so that mutex can be released during the start
  // of the holder and other callers still wait.
  state = gtexStarting;
  ownerThread = self;
  // The value -1 means that the holder has not answered yet. It and the two flags below must be
  // reset before the thread starts, or leftovers of the previous round would be taken for its
  // answers.
  lockResult = -1;
  unlockRequested = 0;
  holderLeft = 0;
  deadline = until;
  timeout = uint16_t(secondsLeft(until));
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "gtex::Lock gtex [%s] tid:%d count is 0 creating new thread, timeout=%d\n", name,
             tid(), timeout);
  pthread_mutex_unlock(&outerMutex);

  auto backToFree = [&] {
    pthread_mutex_lock(&outerMutex);
    state = gtexFree;
    ownerThread = 0;
    // Wakes all waiters because any of them may go next; the first to get the outer mutex claims
    // the lock and the others wait again.
    pthread_cond_broadcast(&freeCondition);
    pthread_mutex_unlock(&outerMutex);
  };
  threadBlock = ThreadCreate();
  threadBlock.threadIdP = &holderThreadId;
  threadBlock.startRoutine = gtexThread;
  threadBlock.argument = this;
  rc = psThreadCreate(&threadBlock);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtex::Lock gtex [%s] tid:%d failed to start thread rc = %d\n", name,
                tid(), rc);
    backToFree();
    return rc;
  }
  // The result is checked under the mutex, so an answer posted before this wait begins is not
  // missed. The wait has no timeout of its own and relies on the holder posting a result on
  // success and on failure.
  pthread_mutex_lock(&lockCondMutex);
  while (lockResult == -1) pthread_cond_wait(&lockedCondition, &lockCondMutex);
  int taken = lockResult;
  pthread_mutex_unlock(&lockCondMutex);
  if (taken == 0) {
    pthread_mutex_lock(&outerMutex);
    state = gtexHeld;
    if (++lockCount != 1)
      trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtex::Lock gtex [%s] tid:%d failed unexpected count\n", name, tid());
    pthread_mutex_unlock(&outerMutex);
    return 0;
  }
  // The holder could not take the named mutex: it ends on its own.
  pthread_mutex_lock(&exitCondMutex);
  while (!holderLeft) pthread_cond_wait(&exitCondition, &exitCondMutex);
  pthread_mutex_unlock(&exitCondMutex);
  backToFree();
  return taken;
}

// Returns 0 on each path; failures appear only in the log.
int gtex::Unlock() {
  if (!outerMutexCreated) return 0;
  int rc = pthread_mutex_lock(&outerMutex);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtex::Unlock gtex [%s] tid:%d failed lock outer mutex  rc = %d\n",
                name, tid(), rc);
    return 0;
  }
  if (lockCount < 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL,
                "gtex::Unlock gtex [%s] tid:%d failure , unexpected counter in Unlock value %d\n", name, tid(),
                lockCount);
    lockCount = 0;
  }
  if (lockCount == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL,
                "gtex::Unlock gtex [%s] tid:%d failure, unlock called when the mutex was never locked\n", name, tid());
    pthread_mutex_unlock(&outerMutex);
    return 0;
  }
  // After three nested Locks the first two calls lower the count to 2 and 1 and return; the third
  // reaches 0 and gives the named mutex back.
  if (--lockCount > 0) {
    pthread_mutex_unlock(&outerMutex);
    return 0;
  }
  unlockResult = -1;
  // The flag is set under the mutex that the holder uses for its check, so the signal cannot fall
  // between that check and its wait.
  pthread_mutex_lock(&unlockCondMutex);
  unlockRequested = 1;
  pthread_cond_signal(&unlockCondition);
  pthread_mutex_unlock(&unlockCondMutex);
  // The outer mutex stays held during this wait, so no new Lock can begin before the holder has
  // left. This cannot deadlock with the holder because gtexThread never takes the outer mutex.
  pthread_mutex_lock(&exitCondMutex);
  while (!holderLeft) pthread_cond_wait(&exitCondition, &exitCondMutex);
  pthread_mutex_unlock(&exitCondMutex);
  if (unlockResult != 0)
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtex::Unlock gtex [%s] tid:%d failed with rc=%d\n", name, tid(),
                unlockResult);
  state = gtexFree;
  ownerThread = 0;
  pthread_cond_broadcast(&freeCondition);
  pthread_mutex_unlock(&outerMutex);
  return 0;
}

void* gtex::gtexThread(void* self) {
  gtex* g = static_cast<gtex*>(self);
  if (g == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtexThread failure, thread started with NULL pointer\n");
    return nullptr;
  }
  // Worked out again from the deadline, since starting the thread has used some of the time.
  unsigned wait = secondsLeft(g->deadline);
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "gtexThread gtex[%s] tid:%d about to wait %d seconds for global named mutex\n",
             g->name, tid(), int(wait));
  int rc = psNamedMutexLock(g->namedMutex, wait);
  if (rc != 0 && TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "gtexThread gtex[%s] tid:%d failed to lock global mutex rc=%d\n", g->name, tid(), rc);
  pthread_mutex_lock(&g->lockCondMutex);
  g->lockResult = rc;
  int signalled = pthread_cond_signal(&g->lockedCondition);
  pthread_mutex_unlock(&g->lockCondMutex);
  if (signalled != 0)
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL,
                "gtexThread gtex[%s] tid:%d failed to signal locked condition after global mutex was locked rc=%d\n",
                g->name, tid(), signalled);
  // When the named mutex was not obtained there is nothing to hold or release, so the thread goes
  // straight to announcing its exit.
  if (rc == 0) {
    pthread_mutex_lock(&g->unlockCondMutex);
    while (!g->unlockRequested) pthread_cond_wait(&g->unlockCondition, &g->unlockCondMutex);
    pthread_mutex_unlock(&g->unlockCondMutex);
    // Taking and releasing the named mutex both happen on this thread, whichever thread called
    // Unlock.
    int released = psNamedMutexUnlock(g->namedMutex);
    if (released != 0)
      trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "gtexThread gtex[%s] tid:%d failed to unlock global named mutex rc=%d\n",
                  g->name, tid(), released);
    // Written before holderLeft is set, so Unlock reads the final value once it sees that flag.
    g->unlockResult = released;
  }
  // Nothing of the object is touched once the exit mutex is given back: the
  // waiter may destroy it.
  pthread_mutex_lock(&g->exitCondMutex);
  g->holderLeft = 1;
  pthread_cond_signal(&g->exitCondition);
  pthread_mutex_unlock(&g->exitCondMutex);
  return nullptr;
}

// ---- the databases' calls ----

int gtexInit(gtex** lock, const char* name, const char* directory) { return gtex::CreateGtex(name, lock, directory); }
int gtexDestroy(gtex* lock) { return gtex::DestroyGtex(lock); }
// A null lock gives 109 here, while gtexUnlock treats it as nothing to do and returns 0, and
// gtexDestroy returns -1.
int gtexLock(gtex* lock, uint16_t timeout) { return lock == nullptr ? kRcBadParameter : lock->Lock(timeout); }
int gtexUnlock(gtex* lock) { return lock == nullptr ? 0 : lock->Unlock(); }
