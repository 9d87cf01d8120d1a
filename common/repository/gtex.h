// gtex: the named open lock of the repository databases. One object per name
// (and lock directory) in the process, counted by its users; a lock excludes
// every other thread and every other process that uses the same name and
// directory from its first Lock to its last Unlock.
//
// The first Lock starts a holder thread that takes the named mutex (a
// process-local mutex plus a flock on the lock file, common/platform) on the
// takers' behalf and holds it until the Unlock that brings the count back to
// zero tells it to release. While the lock is taken, a further Lock by the
// thread that took it only counts up; any other thread waits until the lock
// is free, at most the time-out, and gets 964 after it. Unlock from any
// thread counts down.
#pragma once

#include <chrono>
#include <cstdint>
#include <pthread.h>

#include "common/core/linked_list.h"
#include "common/platform/threads.h"
#include "common/repository/repository_constants.h"

struct psNamedMutex_t;

class gtex {
 public:
  // Number of CreateGtex results handed out and not given back; changed
  // under the factory mutex.
  int32_t refCount;

  // Finds or makes the object for the name in the directory (the current
  // directory when null or empty) and stores it through lock. 0, 109 for no
  // output, an empty name, one longer than kGtexNameMax or holding "/" or a
  // control character, 102 without memory, or Init's code.
  static int CreateGtex(const char* name, gtex** lock, const char* directory = nullptr);
  // Gives one reference back; the last destroys the object. -1 for null.
  static int DestroyGtex(gtex* lock);
  static int initFactory();
  // Ends the factory's life: every listed object is destroyed.
  static int destroyFactory();
  // List comparison of an item with a gtexKey: name, then lock file.
  static dsCompare_t search(const void* item, const void* key);
  static void gtexListDestructor(void* item);

  gtex();
  ~gtex();
  gtex(const gtex&) = delete;
  gtex& operator=(const gtex&) = delete;

  // Stores the name and the lock file, creates the mutexes and conditions;
  // the code of the last creation that failed, or 0.
  int Init(const char* name, const char* lockFile);
  // 0 when held (counted), 109 for a time-out below 2 seconds, 964 when the
  // time ran out, or the code of the holder's take of the named mutex.
  int Lock(uint16_t timeout);
  // Always 0; a release without an acquisition is logged.
  int Unlock();
  // Destroys the mutexes and conditions that exist; 0.
  int Destroy();
  // The holder thread's routine; returns null.
  static void* gtexThread(void* self);

  const char* getName() const { return name; }
  const char* getLockFile() const { return lockFile; }
  // Lock calls not yet matched by Unlock (read under the outer mutex).
  int32_t getLockCount();

 private:
  enum holdState { gtexFree, gtexStarting, gtexHeld };
  bool waitFreeLocked(std::chrono::steady_clock::time_point deadline);

  pthread_mutex_t outerMutex;
  int outerMutexCreated;
  char name[repository::kGtexNameMax + 1];
  char lockFile[4096];
  psNamedMutex_t* namedMutex;
  int namedMutexCreated;
  psCondition_t lockedCondition;
  int lockedConditionCreated;
  pthread_mutex_t lockCondMutex;
  int lockCondMutexCreated;
  psCondition_t unlockCondition;
  int unlockConditionCreated;
  pthread_mutex_t unlockCondMutex;
  int unlockCondMutexCreated;
  psCondition_t exitCondition;
  int exitConditionCreated;
  pthread_mutex_t exitCondMutex;
  int exitCondMutexCreated;
  // Signalled under the outer mutex whenever the lock becomes free.
  psCondition_t freeCondition;
  int freeConditionCreated;
  ThreadCreate threadBlock;
  psThread_t holderThreadId;
  uint16_t timeout;
  std::chrono::steady_clock::time_point deadline;
  int32_t unlockResult;
  int32_t lockResult;
  int32_t lockCount;
  // The events behind the three conditions.
  int unlockRequested;
  int holderLeft;
  holdState state;
  psThread_t ownerThread;  // the thread whose Lock started the holder

  static LinkedList_t* gtexList;
  static pthread_mutex_t factoryMutex;
  static int factoryCreated;
  static int factoryMutexCreated;
};

// What gtex::search compares: the name, then the lock file.
struct gtexKey {
  const char* name;
  const char* lockFile;
};

// The databases' four calls. gtexInit makes or shares the lock of the name;
// the lock file lies in the directory (the current directory when null).
int gtexInit(gtex** lock, const char* name, const char* directory = nullptr);
int gtexDestroy(gtex* lock);
int gtexLock(gtex* lock, uint16_t timeout);
int gtexUnlock(gtex* lock);
