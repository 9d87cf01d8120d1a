// The thread, mutex and condition wrappers, the owner-recording mutex, the
// condition bundles and the ring's queue object.
#include "plugins/volume/img_threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "plugins/volume/img_array.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

using volume_test::waitFor;

// Both wrappers use the error-checking kind, but they report differently: psImgMutexLock
// translates the deadlock to 4156, while MutexObj hands back the raw EDEADLK.
TEST(MutexWrappers, AHeldMutexLockedAgainIsADeadlock) {
  pthread_mutex_t mutex;
  ASSERT_EQ(psImgMutexInit(&mutex, nullptr), 0);
  ASSERT_EQ(psImgMutexLock(&mutex), 0);
  EXPECT_EQ(psImgMutexLock(&mutex), 4156);
  EXPECT_EQ(psImgMutexUnlock(&mutex), 0);
  // An error-checking mutex refuses an unlock from a thread that does not hold it; a default mutex
  // would leave this undefined.
  EXPECT_NE(psImgMutexUnlock(&mutex), 0) << "not held any more";
  EXPECT_EQ(psImgMutexDestroy(&mutex), 0);

  MutexObj object;
  ASSERT_EQ(object.psMutexInit(), 0);
  ASSERT_EQ(object.psMutexLock(), 0);
  EXPECT_EQ(object.psMutexLock(), EDEADLK);
  object.psMutexUnlock();
  object.psMutexDestroy();
  object.psMutexDestroy();  // once only; the destructor does nothing more
}

// Follows one descriptor through a plain acquire and release, a release attempted by a stranger,
// and a nested release.
TEST(OwnedMutex, OnlyTheOwnerReleasesIt) {
  ImgMutexDesc* desc = imgCreateMutex();
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->owner.load(), pthread_t{});
  EXPECT_EQ(desc->nestCount, 0);
  ASSERT_EQ(imgAcquireMutex(desc), 0);
  EXPECT_TRUE(imgOwnsMutex(desc));
  EXPECT_EQ(imgAcquireMutex(desc), 4156);
  // Starting at -1 lets the later checks tell a real 0 from a thread that never stored its result.
  int otherRelease = -1, otherTry = -1;
  std::thread other([&] {
    otherRelease = imgReleaseMutex(desc);
    // Trying the raw mutex shows that the 0 from the stranger's release did not hide an unlock.
    otherTry = pthread_mutex_trylock(&desc->mutex);
  });
  other.join();
  EXPECT_EQ(otherRelease, 0);
  EXPECT_EQ(otherTry, EBUSY) << "still held by its owner";
  EXPECT_TRUE(imgOwnsMutex(desc));
  EXPECT_EQ(imgReleaseMutex(desc), 0);
  EXPECT_FALSE(imgOwnsMutex(desc));
  // Goes past the owner record to the mutex itself: a cleared owner alone would not prove that it
  // was unlocked.
  EXPECT_EQ(pthread_mutex_trylock(&desc->mutex), 0);
  pthread_mutex_unlock(&desc->mutex);

  ASSERT_EQ(imgAcquireMutex(desc), 0);
  // imgAcquireMutex leaves nestCount alone, so the test sets the depth by hand. The first nested
  // release takes it from 2 to 1 and keeps the lock; the second takes it to 0 and unlocks.
  desc->nestCount = 2;
  EXPECT_EQ(imgReleaseMutexNested(desc), 0);
  EXPECT_TRUE(imgOwnsMutex(desc)) << "one level left";
  EXPECT_EQ(imgReleaseMutexNested(desc), 0);
  EXPECT_FALSE(imgOwnsMutex(desc));
  EXPECT_EQ(imgDestroyMutex(desc), 0);
  EXPECT_EQ(imgDestroyMutex(nullptr), 0);
}

TEST(TimedWaits, TheDeadlineCarriesIntoTheSeconds) {
  struct Row {
    time_t sec;
    long usec;
    uint32_t ms;
    time_t wantSec;
    long wantNsec;
  };
  // The first row carries both from the whole seconds in ms and from the fractions. The second has
  // 7 s and 777 ms with no carry. In the third, 999999000 + 1000000 = 1000999000 ns, which just
  // crosses the second and leaves 999000. The last checks that a zero wait ends where it began.
  const Row rows[] = {{100, 600000, 1500, 102, 100000000},
                      {100, 0, 7777, 107, 777000000},
                      {5, 999999, 1, 6, 999000},
                      {5, 0, 0, 5, 0}};
  for (const Row& r : rows) {
    timespec at = volume::waitDeadline(r.sec, r.usec, r.ms);
    EXPECT_EQ(at.tv_sec, r.wantSec) << r.ms;
    EXPECT_EQ(at.tv_nsec, r.wantNsec) << r.ms;
  }
}

TEST(TimedWaits, AWaitWithoutASignalTimesOutAndASignalEndsIt) {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  ASSERT_EQ(psImgMutexInit(&mutex, nullptr), 0);
  ASSERT_EQ(psImgCreateCondition(&cond), 0);
  ASSERT_EQ(psImgMutexLock(&mutex), 0);
  // Nobody can signal yet, so the only normal end is the timeout.
  EXPECT_EQ(psImgTimedWaitCondition(&cond, &mutex, 50), 4155);

  std::atomic<bool> waiting{false};
  std::thread signaller([&] {
    waitFor([&] { return waiting.load(); });
    // Taking the mutex shows that the waiter sits in its wait.
    pthread_mutex_lock(&mutex);
    psImgSignalCondition(&cond);
    pthread_mutex_unlock(&mutex);
  });
  // Set while this thread holds the mutex, so the signaller cannot get in until the wait below
  // releases it. The signal therefore cannot come too early and be lost.
  waiting = true;
  // A minute is far longer than the signal should take, so 0 means that it arrived and not that
  // time ran out.
  EXPECT_EQ(psImgTimedWaitCondition(&cond, &mutex, 60000), 0);
  psImgMutexUnlock(&mutex);
  signaller.join();
  EXPECT_EQ(psImgDestroyCondition(&cond), 0);
  EXPECT_EQ(psImgMutexDestroy(&mutex), 0);
}

TEST(Conditions, DestroyingAConditionWakesItsWaiterAndSucceeds) {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  ASSERT_EQ(psImgMutexInit(&mutex, nullptr), 0);
  ASSERT_EQ(psImgCreateCondition(&cond), 0);
  std::atomic<bool> inWait{false};
  std::atomic<int> waitRc{-1};
  std::thread waiter([&] {
    pthread_mutex_lock(&mutex);
    // Raised under the mutex: once the main thread has seen the flag, it can take the mutex only
    // after the wait has let it go.
    inWait = true;
    waitRc = psImgWaitCondition(&cond, &mutex);
    pthread_mutex_unlock(&mutex);
  });
  ASSERT_TRUE(waitFor([&] { return inWait.load(); }));
  pthread_mutex_lock(&mutex);  // the waiter has released it inside its wait
  pthread_mutex_unlock(&mutex);
  EXPECT_EQ(psImgDestroyCondition(&cond), 0);
  waiter.join();
  // The waiter sees an ordinary wakeup, with nothing to tell it that the condition is being
  // destroyed.
  EXPECT_EQ(waitRc.load(), 0);
  psImgMutexDestroy(&mutex);
}

// A detached thread cannot be joined, so this flag is how the test learns that it ran. At
// namespace scope it also outlives the test's frame.
std::atomic<int> gDetachedRan{0};
void* detachedBody(void*) {
  gDetachedRan = 1;
  return nullptr;
}

TEST(Threads, ADetachedThreadRunsWithoutAJoin) {
  fake_api::reset();
  pthread_t id{};
  ASSERT_EQ(psImgThreadCreate(id, 1, detachedBody, nullptr), 0);
  EXPECT_TRUE(waitFor([] { return gDetachedRan.load() == 1; }));
  // The stack size between these two pieces depends on the platform, so the line is checked around
  // it.
  EXPECT_TRUE(fake_api::traced("psImgThreadCreate: new thread original stack size "));
  EXPECT_TRUE(fake_api::traced(" stackDefault 98304\n"));
  // pthread_equal promises only a nonzero value for equal threads, not 1.
  EXPECT_NE(psImgThreadEqual(psImgThreadSelf(), pthread_self()), 0);
  EXPECT_EQ(psImgThreadEqual(psImgThreadSelf(), id), 0);
}

// ---- Condition bundles -------------------------------------------------------

TEST(Bundles, OnlyTheLockHolderWaitsAndAPostIsKept) {
  // Without the lock both waits refuse with -1. With it, a timed wait that runs out gives 4155 and
  // hands the lock back with its owner recorded again.
  imgConditionBundle bundle;
  ASSERT_EQ(imgInitCb(&bundle), 0);
  EXPECT_EQ(imgWaitCb(&bundle), -1) << "the caller holds no lock";
  EXPECT_EQ(imgTimedWaitCb(&bundle, 10), -1);
  ASSERT_EQ(imgAcquireMutex(bundle.mutex), 0);
  EXPECT_EQ(imgTimedWaitCb(&bundle, 20), 4155);
  EXPECT_TRUE(imgOwnsMutex(bundle.mutex)) << "the waiter owns the lock again";
  EXPECT_EQ(imgReleaseMutex(bundle.mutex), 0);

  std::thread poster([&] { EXPECT_EQ(imgPostCb(&bundle), 0); });
  poster.join();
  // The poster has been joined, so the post is certain to precede the wait that uses it.
  EXPECT_EQ(bundle.posted.load(), 1u);
  ASSERT_EQ(imgAcquireMutex(bundle.mutex), 0);
  EXPECT_EQ(imgWaitCb(&bundle), 0) << "a post before the wait is not lost";
  EXPECT_EQ(imgReleaseMutex(bundle.mutex), 0);
  EXPECT_EQ(imgDeleteCb(&bundle), 0);
  EXPECT_EQ(imgDeleteCb(nullptr), 0);
}

TEST(Bundles, AWaiterWakesOnAPostFromAnotherThread) {
  imgConditionBundle bundle;
  ASSERT_EQ(imgInitCb(&bundle), 0);
  ASSERT_EQ(imgAcquireMutex(bundle.mutex), 0);
  // The post may run before or after the wait begins; because a post is kept, the test passes
  // either way.
  std::thread poster([&] { imgPostCb(&bundle); });
  EXPECT_EQ(imgWaitCb(&bundle), 0);
  EXPECT_TRUE(imgOwnsMutex(bundle.mutex));
  imgReleaseMutex(bundle.mutex);
  poster.join();
  imgDeleteCb(&bundle);
}

// ---- The slot array under readers -----------------------------------------

void copyWord(void* item, const void* data, int16_t) { memcpy(item, data, sizeof(int)); }

// One writer inserts under a lock while two readers fetch without it. A slot may still be missing,
// but one that is returned must already hold its final value, here its own index.
TEST(SlotArrayReaders, ReadersWithoutTheLockSeeTheArrayGrow) {
  DFcgArray array;
  std::mutex lock;
  std::atomic<bool> done{false};
  std::atomic<long> seen{0};
  auto reader = [&] {
    while (!done.load()) {
      for (int16_t i = 0; i < 400; ++i) {
        // Null is the normal answer for an index not inserted yet, so it is skipped and not
        // counted as a failure.
        if (auto* item = static_cast<int*>(array.GetItem(i))) {
          EXPECT_EQ(*item, i);
          seen += 1;
        }
      }
    }
  };
  std::thread a(reader), b(reader);
  for (int i = 0; i < 400; ++i) {
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(array.InsertItem(&i, sizeof i, copyWord), i);
  }
  // Keeps the readers going until they have really read items; otherwise the test could end before
  // either had seen one.
  EXPECT_TRUE(waitFor([&] { return seen.load() > 400; }));
  done = true;
  a.join();
  b.join();
  EXPECT_EQ(array.Capacity(), 400u);
}

// ---- The queue ---------------------------------------------------------------

std::atomic<int> gAllocations{0};
// The number, counted from 0, of the allocation that is to fail; -1 matches none.
std::atomic<int> gFailAt{-1};
void* countingAllocator(size_t size) {
  // fetch_add returns the count before the addition, so the first allocation is number 0.
  int n = gAllocations.fetch_add(1);
  if (n == gFailAt.load()) return nullptr;
  return malloc(size);
}

class QueueCase : public ::testing::Test {
 protected:
  void SetUp() override {
    gAllocations = 0;
    gFailAt = -1;
    volume::setAlignedAllocator(countingAllocator);
  }
  // Takes the counting allocator out again so that it does not stay in force for later tests.
  void TearDown() override { volume::setAlignedAllocator(nullptr); }
};

// The first call makes ten allocations for ten buffers. The second asks for 8192 but returns 0
// with the count still 10 and the size still 4096.
TEST_F(QueueCase, ASecondInitialisationAllocatesNothing) {
  DFcgQueue queue;
  EXPECT_EQ(queue.GetBufSize(), 0);
  EXPECT_EQ(queue.GetBufPtr(0), nullptr);
  ASSERT_EQ(queue.InitializeQueue(4096), 0);
  EXPECT_EQ(gAllocations.load(), 10);
  EXPECT_EQ(queue.InitializeQueue(8192), 0);
  EXPECT_EQ(gAllocations.load(), 10);
  EXPECT_EQ(queue.GetBufSize(), 4096);
  for (int i = 0; i < 10; ++i) EXPECT_NE(queue.GetBufPtr(i), nullptr);
  queue.CleanUpQueue();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(queue.GetBufPtr(i), nullptr);
}

TEST_F(QueueCase, AFailedBufferLeavesNothingBehind) {
  // Allocations 0, 1 and 2 succeed and the fourth fails, so there are earlier buffers to give
  // back.
  gFailAt = 3;
  auto* queue = new DFcgQueue;
  EXPECT_EQ(queue->InitializeQueue(65536), -1);
  EXPECT_EQ(queue->GetBufSize(), 0) << "not initialised";
  queue->CleanUpQueue();
  delete queue;  // the leak checker sees any buffer left
  auto* second = new DFcgQueue;
  // The allocation count runs on from the first queue, and 100 lies beyond what ten more buffers
  // can reach.
  gFailAt = 100;
  EXPECT_EQ(second->InitializeQueue(16), 0);
  delete second;  // deleted without a clean-up: the destructor frees
}

TEST_F(QueueCase, CountsNeverFallBelowZeroAndAnEmptyTextClearsABuffer) {
  DFcgQueue queue;
  ASSERT_EQ(queue.InitializeQueue(32), 0);
  EXPECT_TRUE(queue.isQueueEmpty());
  ASSERT_EQ(queue.AcquireNumMutex(), 0);
  // Argument 1 takes one from the count, which stays at 0 when nothing is available.
  EXPECT_EQ(queue.UpdNumAvailable(1), 0);
  EXPECT_EQ(queue.GetNumAvailable(), 0);
  // Argument 0 adds one, so the count goes to 1 and then 2. The 7 takes one away just as 1 does,
  // which leaves the 1 checked below.
  queue.UpdNumAvailable(0);
  queue.UpdNumAvailable(0);
  queue.UpdNumAvailable(7);
  EXPECT_EQ(queue.ReleaseNumMutex(), 0);
  EXPECT_EQ(queue.GetNumAvailable(), 1);
  EXPECT_FALSE(queue.isQueueEmpty());
  ASSERT_EQ(queue.AcquireBufMutex(4), 0);
  EXPECT_EQ(queue.AcquireBufMutex(4), EDEADLK);
  // Twelve bytes are the eleven characters and their terminator.
  memcpy(queue.GetBufPtr(4), "volume data", 12);
  queue.UpdBufLen(12, 4);
  queue.UpdBuffer("", 4);
  EXPECT_EQ(queue.GetBufPtr(4)[0], '\0');
  // UpdBuffer does not touch the recorded length; only UpdBufLen set it.
  EXPECT_EQ(queue.GetBufLen(4), 12);
  EXPECT_EQ(queue.ReleaseBufMutex(4), 0);
  std::string longText(100, 'x');
  queue.UpdBuffer(longText.c_str(), 5);
  // The buffers hold 32 bytes, so 31 characters and the terminator fit.
  EXPECT_EQ(strlen(reinterpret_cast<char*>(queue.GetBufPtr(5))), 31u) << "cut to the buffer";
}

}  // namespace
