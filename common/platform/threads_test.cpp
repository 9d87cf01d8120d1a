#include "common/platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/core/tracked_memory.h"
#include "common/platform/platform_constants.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Every test selects its mode; the mode is process-wide.
class MultiThreaded : public ::testing::Test {
 protected:
  void SetUp() override { psSetThreadMode(1); }
  void TearDown() override { psSetThreadMode(0); }
};

// A mutex and condition made the way the system makes them.
class ConditionFixture : public MultiThreaded {
 protected:
  void SetUp() override {
    MultiThreaded::SetUp();
    ASSERT_EQ(psMutexInit(&mutex, nullptr, nullptr), 0);
    ASSERT_EQ(psCreateCondition(&cond), 0);
  }
  void TearDown() override {
    if (!condDestroyed) psDestroyCondition(&cond);
    psMutexDestroy(&mutex);
    MultiThreaded::TearDown();
  }
  psMutex_t mutex;
  psCondition_t cond;
  bool condDestroyed = false;
};

TEST(ThreadMode, SingleThreadModeSkipsEveryMutexCallEvenOnANeverInitialisedMutex) {
  psSetThreadMode(0);
  psMutex_t garbage;
  memset(&garbage, 0xA5, sizeof garbage);
  EXPECT_EQ(psMutexInit(&garbage, nullptr, nullptr), 0);
  EXPECT_EQ(psMutexLock(&garbage, 1), 0);
  EXPECT_EQ(psMutexLock(&garbage, 1), 0);
  EXPECT_EQ(psMutexTryLock(&garbage), 0);
  EXPECT_EQ(psMutexUnlock(&garbage), 0);
  EXPECT_EQ(psMutexDestroy(&garbage), 0);
  // psMutexInit left it untouched.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&garbage)[0], 0xA5);
}

TEST(ThreadMode, MainThreadQueriesFollowTheMode) {
  psSetThreadMode(0);
  int workerMain = -1;
  std::thread([&] { workerMain = psIsMainThread(); }).join();
  EXPECT_EQ(workerMain, 1);
  EXPECT_EQ(psGetMainPID(), getpid());

  psSetThreadMode(1);
  std::thread([&] { workerMain = psIsMainThread(); }).join();
  EXPECT_EQ(workerMain, 0);
  EXPECT_EQ(psIsMainThread(), 1);
  EXPECT_TRUE(psThreadEqual(psGetMainThreadId(), psThreadSelf()));
  EXPECT_EQ(psGetMainPID(), getpid());
  EXPECT_EQ(getGlobalInSignal(), 0);
  psSetThreadMode(0);
}

TEST_F(MultiThreaded, HoldersSecondLockReportsDeadlockInsteadOfHanging) {
  psMutex_t m;
  ASSERT_EQ(psMutexInit(&m, nullptr, nullptr), 0);
  ASSERT_EQ(psMutexLock(&m, 1), 0);
  EXPECT_EQ(psMutexLock(&m, 1), platform::kRcDeadlock);
  EXPECT_EQ(psMutexTryLock(&m), platform::kRcMutexHeld);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
}

TEST_F(MultiThreaded, TryLockOfAMutexHeldByAnotherThreadIsBusyUntilReleased) {
  psMutex_t m;
  ASSERT_EQ(psMutexInit(&m, nullptr, nullptr), 0);
  ASSERT_EQ(psMutexLock(&m, 1), 0);
  int whileHeld = -99;
  std::thread([&] { whileHeld = psMutexTryLock(&m); }).join();
  EXPECT_EQ(whileHeld, platform::kRcMutexHeld);
  ASSERT_EQ(psMutexUnlock(&m), 0);
  int afterRelease = -99;
  std::thread([&] {
    afterRelease = psMutexTryLock(&m);
    if (afterRelease == 0) psMutexUnlock(&m);
  }).join();
  EXPECT_EQ(afterRelease, 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
}

TEST_F(MultiThreaded, CallerAttributesAreUsedAsGiven) {
  pthread_mutexattr_t recursive;
  pthread_mutexattr_init(&recursive);
  pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
  psMutex_t m;
  ASSERT_EQ(psMutexInit(&m, &recursive, "recursive"), 0);
  pthread_mutexattr_destroy(&recursive);
  EXPECT_EQ(psMutexLock(&m, 1), 0);
  EXPECT_EQ(psMutexLock(&m, 1), 0);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
}

TEST_F(MultiThreaded, ProcessMutexInitialisesAndDestroys) {
  EXPECT_EQ(psbmMutexInit(), 0);
  EXPECT_EQ(psbmMutexDestroy(), 0);
}

TEST(TimedWaitDeadline, NanosecondsStayBelowOneSecond) {
  struct Case {
    time_t seconds;
    long microseconds;
    int milliseconds;
    time_t wantSeconds;
    long wantNanoseconds;
  };
  const Case cases[] = {
      {100, 999999, 1, 101, 999000},
      {100, 0, 1500, 101, 500000000},
      {100, 500000, 999, 101, 499000000},
      {100, 999999, 999, 101, 998999000},
      {100, 0, 0, 100, 0},
      {100, 123456, 3000, 103, 123456000},
  };
  for (const Case& c : cases) {
    timespec d = platform::timedWaitDeadline(c.seconds, c.microseconds, c.milliseconds);
    EXPECT_EQ(d.tv_sec, c.wantSeconds) << c.microseconds << " us + " << c.milliseconds << " ms";
    EXPECT_EQ(d.tv_nsec, c.wantNanoseconds) << c.microseconds << " us + " << c.milliseconds
                                            << " ms";
    EXPECT_LT(d.tv_nsec, 1000000000L);
  }
}

TEST_F(ConditionFixture, TimedWaitRunsOutWithTheFlagClear) {
  int flag = 0;
  ASSERT_EQ(psMutexLock(&mutex, 1), 0);
  auto start = Clock::now();
  EXPECT_EQ(psTimedWaitCondition(&cond, &mutex, 150, &flag), platform::kRcTimedOut);
  EXPECT_GE(elapsedMs(start), 150);
  psMutexUnlock(&mutex);
}

TEST_F(ConditionFixture, TimedWaitEndsWhenTheFlagIsSetAndSignalled) {
  int flag = 0;
  ASSERT_EQ(psMutexLock(&mutex, 1), 0);
  std::thread poster([&] {
    psMutexLock(&mutex, 1);
    flag = 1;
    psSignalCondition(&cond);
    psMutexUnlock(&mutex);
  });
  EXPECT_EQ(psTimedWaitCondition(&cond, &mutex, 60000, &flag), 0);
  psMutexUnlock(&mutex);
  poster.join();
}

TEST_F(ConditionFixture, FlagSetWithoutASignalCountsAtTheDeadline) {
  int flag = 0;
  ASSERT_EQ(psMutexLock(&mutex, 1), 0);
  std::thread setter([&] {
    psMutexLock(&mutex, 1);
    flag = 1;
    psMutexUnlock(&mutex);
  });
  auto start = Clock::now();
  EXPECT_EQ(psTimedWaitCondition(&cond, &mutex, 200, &flag), 0);
  EXPECT_GE(elapsedMs(start), 200);
  psMutexUnlock(&mutex);
  setter.join();
}

TEST_F(ConditionFixture, WakeUpWithTheFlagStillClearWaitsOn) {
  int flag = 0;
  ASSERT_EQ(psMutexLock(&mutex, 1), 0);
  std::thread nudger([&] {
    psMutexLock(&mutex, 1);
    psSignalCondition(&cond);  // a wake-up without the flag
    psMutexUnlock(&mutex);
  });
  auto start = Clock::now();
  EXPECT_EQ(psTimedWaitCondition(&cond, &mutex, 200, &flag), platform::kRcTimedOut);
  EXPECT_GE(elapsedMs(start), 200);
  psMutexUnlock(&mutex);
  nudger.join();
}

TEST_F(ConditionFixture, WaitReturnsAfterASignal) {
  bool ready = false;
  ASSERT_EQ(psMutexLock(&mutex, 1), 0);
  std::thread poster([&] {
    psMutexLock(&mutex, 1);
    ready = true;
    psSignalCondition(&cond);
    psMutexUnlock(&mutex);
  });
  while (!ready) ASSERT_EQ(psWaitCondition(&cond, &mutex), 0);
  psMutexUnlock(&mutex);
  poster.join();
}

TEST_F(ConditionFixture, DestroyWakesAWaiterAndSucceedsOnceItLeft) {
  std::atomic<int> waiterResult{-99};
  bool waiting = false;
  std::thread waiter([&] {
    psMutexLock(&mutex, 1);
    waiting = true;
    waiterResult = psWaitCondition(&cond, &mutex);
    psMutexUnlock(&mutex);
  });
  // Once the lock is ours again after 'waiting', the waiter sits in its wait.
  for (;;) {
    psMutexLock(&mutex, 1);
    bool in = waiting;
    psMutexUnlock(&mutex);
    if (in) break;
    psThreadYield();
  }
  EXPECT_EQ(psDestroyCondition(&cond), 0);
  condDestroyed = true;
  waiter.join();
  EXPECT_EQ(waiterResult.load(), 0);
}

// ---- Thread creation ----------------------------------------------------

struct Observed {
  std::atomic<int> ran{0};
  int detachState = -1;
  size_t stackSize = 0;
  void* argument = nullptr;
};

void* observe(void* arg) {
  auto* o = static_cast<Observed*>(arg);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getdetachstate(&attributes, &o->detachState);
    pthread_attr_getstacksize(&attributes, &o->stackSize);
    pthread_attr_destroy(&attributes);
  }
  o->argument = arg;
  o->ran.store(1);
  return nullptr;
}

void waitUntilRan(const Observed& o) {
  while (o.ran.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ThreadCreate, ConstructorZeroesTheBlockAndNullBlockIsRefused) {
  ThreadCreate block;
  EXPECT_EQ(block.threadIdP, nullptr);
  EXPECT_EQ(block.attributesP, nullptr);
  EXPECT_EQ(block.startRoutine, nullptr);
  EXPECT_EQ(block.detachedP, nullptr);
  EXPECT_EQ(block.handleP, nullptr);
  EXPECT_EQ(block.argument, nullptr);
  EXPECT_EQ(block.stackSize, 0u);
  EXPECT_EQ(psThreadCreate(nullptr), platform::kRcNullParameter);
  EXPECT_EQ(psAPIthreadCreate(nullptr, "x"), platform::kRcNullParameter);
  EXPECT_EQ(psSetThreadStackSize(nullptr, 65536), platform::kRcNullParameter);
}

TEST(ThreadCreate, WithoutAttributesTheThreadIsDetachedWithTheDefaultStack) {
  Observed o;
  psThread_t id = 0;
  int detached = 1;
  ThreadCreate block;
  block.threadIdP = &id;
  block.startRoutine = observe;
  block.detachedP = &detached;
  block.argument = &o;
  ASSERT_EQ(psThreadCreate(&block), 0);
  waitUntilRan(o);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(o.detachState, PTHREAD_CREATE_DETACHED);
  EXPECT_EQ(o.argument, &o);
  EXPECT_EQ(detached, 1);

  pthread_attr_t defaults;
  pthread_attr_init(&defaults);
  size_t defaultStack = 0;
  pthread_attr_getstacksize(&defaults, &defaultStack);
  pthread_attr_destroy(&defaults);
  EXPECT_EQ(o.stackSize, defaultStack);
}

TEST(ThreadCreate, StackSizeOfTheBlockIsApplied) {
  Observed o;
  psThread_t id = 0;
  ThreadCreate block;
  block.threadIdP = &id;
  block.startRoutine = observe;
  block.argument = &o;
  block.stackSize = 4u * 1024u * 1024u + 65536u;
  ASSERT_EQ(psThreadCreate(&block), 0);
  waitUntilRan(o);
  EXPECT_GE(o.stackSize, static_cast<size_t>(block.stackSize));
  EXPECT_EQ(o.detachState, PTHREAD_CREATE_DETACHED);
}

TEST(ThreadCreate, JoinableCallerAttributesClearTheCallersDetachedFlag) {
  Observed o;
  psThread_t id = 0;
  int detached = 1;
  pthread_attr_t joinable;
  pthread_attr_init(&joinable);
  ThreadCreate block;
  block.threadIdP = &id;
  block.attributesP = &joinable;
  block.startRoutine = observe;
  block.detachedP = &detached;
  block.argument = &o;
  ASSERT_EQ(psThreadCreate(&block), 0);
  EXPECT_EQ(detached, 0);
  EXPECT_EQ(pthread_join(id, nullptr), 0);
  EXPECT_EQ(o.ran.load(), 1);
  EXPECT_EQ(o.detachState, PTHREAD_CREATE_JOINABLE);
  pthread_attr_destroy(&joinable);
}

TEST(ThreadCreate, DetachedCallerAttributesLeaveTheFlag) {
  Observed o;
  psThread_t id = 0;
  int detached = 1;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  ThreadCreate block;
  block.threadIdP = &id;
  block.attributesP = &attributes;
  block.startRoutine = observe;
  block.detachedP = &detached;
  block.argument = &o;
  ASSERT_EQ(psThreadCreate(&block), 0);
  waitUntilRan(o);
  EXPECT_EQ(detached, 1);
  EXPECT_EQ(o.detachState, PTHREAD_CREATE_DETACHED);
  pthread_attr_destroy(&attributes);
}

TEST(ThreadCreate, ApiThreadGetsItsArgumentAndTheStartRecordIsFreed) {
  // The leak checker at exit fails the run if the record stays allocated.
  Observed o;
  psThread_t id = 0;
  ThreadCreate block;
  block.threadIdP = &id;
  block.startRoutine = observe;
  block.argument = &o;
  ASSERT_EQ(psAPIthreadCreate(&block, "listener"), 0);
  waitUntilRan(o);
  EXPECT_EQ(o.argument, &o);
  EXPECT_EQ(block.startRoutine, apiStartFunc);
}

TEST(ThreadCreate, ThreadExitEndsTheCallerWithItsValue) {
  static int exitValue = 42;
  pthread_attr_t joinable;
  pthread_attr_init(&joinable);
  psThread_t id = 0;
  ThreadCreate block;
  block.threadIdP = &id;
  block.attributesP = &joinable;
  block.startRoutine = [](void*) -> void* {
    psThreadExit(&exitValue, nullptr);
  };
  ASSERT_EQ(psThreadCreate(&block), 0);
  void* value = nullptr;
  ASSERT_EQ(pthread_join(id, &value), 0);
  EXPECT_EQ(value, &exitValue);
  pthread_attr_destroy(&joinable);
}

TEST(ThreadIdentity, SelfEqualYieldAndHandle) {
  psThread_t self = psThreadSelf();
  EXPECT_TRUE(psThreadEqual(self, pthread_self()));
  psThread_t other = 0;
  std::thread([&] { other = psThreadSelf(); }).join();
  EXPECT_FALSE(psThreadEqual(self, other));
  psThreadYield();
  psThreadHandle_t handle = reinterpret_cast<psThreadHandle_t>(0x1234);
  EXPECT_EQ(psThreadHandleSelf(&handle), 0);
  EXPECT_EQ(handle, reinterpret_cast<psThreadHandle_t>(0x1234));
  EXPECT_EQ(platform::traceThreadId(), static_cast<unsigned int>(gettid()));
}

TEST(ThreadDelay, SleepsAtLeastTheGivenTime) {
  auto start = Clock::now();
  psThreadDelay(120);
  EXPECT_GE(elapsedMs(start), 120);
}

}  // namespace
