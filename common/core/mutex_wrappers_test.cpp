/*
 * Exercises the mutex and condition wrappers with real threads and checks return codes, ownership,
 * nesting counts and logged text. The two fixtures switch thread mode on before they build their
 * mutex or bundle and off after they destroy it. Whether a mutex is locked is judged by a try from
 * a second thread, because the holder would get a different answer. Tests that expect messages
 * redirect the process-wide errorLogFile for their own duration.
 */
#include "common/core/mutex_wrappers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/platform/platform_constants.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates to whole milliseconds, so 119.9 ms counts as 119 and a lower-bound check
// stays strict.
long elapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Sends the error log to a temporary file so that tests can read what was
// logged.
class ErrorLogCapture {
 public:
  // The member copy is taken before the stream is replaced, so the destructor can put the earlier
  // stream and enabled flag back.
  ErrorLogCapture() : saved(errorLogFile) {
    log_capture::ensureMessageSystem();
    errorLogFile.stream = tmpfile();
    errorLogFile.enabled = 1;
  }
  ~ErrorLogCapture() {
    // Closes the temporary file, which tmpfile deletes on closing, before the saved stream takes
    // its place.
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = saved.stream;
    errorLogFile.enabled = saved.enabled;
  }
  std::string text() {
    std::string out;
    // The logger left the position at the end of the file; without the rewind the loop would read
    // nothing.
    rewind(errorLogFile.stream);
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, errorLogFile.stream)) > 0) out.append(buffer, n);
    return log_capture::withoutStamps(out);
  }

 private:
  DLogFile saved;
};

// Owns one mutex per test. When its creation fails, the test body is skipped but TearDown still
// runs, and destroying a null mutex gives 0.
class PkMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    mutex = pkCreateMutex();
    ASSERT_NE(mutex, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(pkDestroyMutex(mutex), 0);
    psSetThreadMode(0);
  }
  // What another thread gets from a try: 0 (then released again) or 932.
  int tryFromAnotherThread() {
    // -99 is none of the results expected here, so it would show that the call did not run.
    int rc = -99;
    std::thread([&] {
      rc = pkTryMutex(mutex);
      // The release has to come from the thread that took the mutex; from the test thread it would
      // do nothing and leave the mutex locked.
      if (rc == 0) pkReleaseMutex(mutex);
    }).join();
    // The join has finished by now, so the thread's write to rc is visible here.
    return rc;
  }
  MutexDesc* mutex = nullptr;
};

// Three acquires bring the count to 3. The releases leave 2 and 1, both still locked for others,
// and the third unlocks and clears the owner.
TEST_F(PkMutex, NestedAcquiresUnlockOnlyOnTheLastRelease) {
  ASSERT_EQ(pkAcquireMutexNested(mutex), 0);
  ASSERT_EQ(pkAcquireMutexNested(mutex), 0);
  ASSERT_EQ(pkAcquireMutexNested(mutex), 0);
  EXPECT_EQ(mutex->count, 3u);
  EXPECT_EQ(pkReleaseMutexNested(mutex), 0);
  EXPECT_EQ(tryFromAnotherThread(), platform::kRcMutexHeld);
  EXPECT_EQ(pkReleaseMutexNested(mutex), 0);
  EXPECT_EQ(tryFromAnotherThread(), platform::kRcMutexHeld);
  EXPECT_TRUE(pkDoIhaveMutex(mutex));
  EXPECT_EQ(pkReleaseMutexNested(mutex), 0);
  EXPECT_FALSE(pkDoIhaveMutex(mutex));
  EXPECT_EQ(mutex->owner, platform::kNullThreadId);
  EXPECT_EQ(tryFromAnotherThread(), 0);
}

// All three calls by the stranger return 0, so a 0 from a release does not prove that anything was
// unlocked. The holder's state has to be checked separately.
TEST_F(PkMutex, ReleaseByANonOwnerDoesNothing) {
  ASSERT_EQ(pkAcquireMutex(mutex), 0);
  int plain = -99, nested = -99, owns = -99;
  std::thread([&] {
    plain = pkReleaseMutex(mutex);
    nested = pkReleaseMutexNested(mutex);
    owns = pkDoIhaveMutex(mutex);
  }).join();
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(owns, 0);
  EXPECT_TRUE(pkDoIhaveMutex(mutex));
  EXPECT_EQ(tryFromAnotherThread(), platform::kRcMutexHeld);
  EXPECT_EQ(pkReleaseMutex(mutex), 0);
  EXPECT_EQ(tryFromAnotherThread(), 0);
}

// The refused second acquire adds no nesting level, so a single release frees the mutex.
TEST_F(PkMutex, PlainAcquireByTheHolderReportsDeadlock) {
  ASSERT_EQ(pkAcquireMutex(mutex), 0);
  EXPECT_EQ(pkAcquireMutex(mutex), platform::kRcDeadlock);
  EXPECT_TRUE(pkDoIhaveMutex(mutex));  // still held once
  EXPECT_EQ(pkReleaseMutex(mutex), 0);
  EXPECT_EQ(tryFromAnotherThread(), 0);
}

// A plain hold counts as level one: the nested acquire makes it 2 and the nested release brings it
// back to 1, so the mutex stays locked until the plain release.
TEST_F(PkMutex, NestedInsidePlainKeepsTheOuterHold) {
  ASSERT_EQ(pkAcquireMutex(mutex), 0);
  ASSERT_EQ(pkAcquireMutexNested(mutex), 0);
  EXPECT_EQ(pkReleaseMutexNested(mutex), 0);
  EXPECT_EQ(tryFromAnotherThread(), platform::kRcMutexHeld);
  EXPECT_EQ(pkReleaseMutex(mutex), 0);
  EXPECT_EQ(tryFromAnotherThread(), 0);
}

TEST_F(PkMutex, TryFormsTakeAFreeMutexAndReportAHeldOne) {
  EXPECT_EQ(pkTryMutex(mutex), 0);
  EXPECT_TRUE(pkDoIhaveMutex(mutex));
  EXPECT_EQ(pkTryMutexNested(mutex), 0);  // the owner only counts
  EXPECT_EQ(mutex->count, 2u);
  int plainTry = -99, nestedTry = -99;
  std::thread([&] {
    plainTry = pkTryMutex(mutex);
    nestedTry = pkTryMutexNested(mutex);
  }).join();
  EXPECT_EQ(plainTry, platform::kRcMutexHeld);
  EXPECT_EQ(nestedTry, platform::kRcMutexHeld);
  // Two nested releases undo one plain and one nested try, since both raised the same count.
  EXPECT_EQ(pkReleaseMutexNested(mutex), 0);
  EXPECT_EQ(pkReleaseMutexNested(mutex), 0);
  EXPECT_EQ(tryFromAnotherThread(), 0);
}

// The counter is an ordinary long, so only the lock keeps increments from being lost: 3 threads x
// 20000 rounds = 60000. The inner acquire also has to return at once for the owner, or the threads
// would hang.
TEST_F(PkMutex, TheLockExcludesOtherThreads) {
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      pkAcquireMutexNested(mutex);
      pkAcquireMutexNested(mutex);
      ++counter;
      pkReleaseMutexNested(mutex);
      pkReleaseMutexNested(mutex);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);
}

// The four acquire and try calls each log one line, in call order. The release, ownership and
// destroy calls give 0 and add nothing to the text.
TEST(PkMutexNull, NullMutexIsRefusedAndLogged) {
  ErrorLogCapture log;
  EXPECT_EQ(pkAcquireMutex(nullptr), -1);
  EXPECT_EQ(pkAcquireMutexNested(nullptr), -1);
  EXPECT_EQ(pkTryMutex(nullptr), -1);
  EXPECT_EQ(pkTryMutexNested(nullptr), -1);
  EXPECT_EQ(pkReleaseMutex(nullptr), 0);
  EXPECT_EQ(pkReleaseMutexNested(nullptr), 0);
  EXPECT_EQ(pkDoIhaveMutex(nullptr), 0);
  EXPECT_EQ(pkDestroyMutex(nullptr), 0);
  EXPECT_EQ(log.text(),
            "Acquire Mutex failed: invalid mutex.\n"
            "Acquire Mutex failed.\n"
            "Acquire Mutex failed: .\n"
            "Try Mutex failed: .\n");
}

// With thread mode off the wrappers still track ownership: the mutex counts as held after the
// plain acquire and through the nested pair, until the last release.
TEST(PkMutexSingleThread, CallsSucceedWithoutLocking) {
  psSetThreadMode(0);
  MutexDesc* m = pkCreateMutex();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pkAcquireMutex(m), 0);
  EXPECT_TRUE(pkDoIhaveMutex(m));
  EXPECT_EQ(pkAcquireMutexNested(m), 0);
  EXPECT_EQ(pkReleaseMutexNested(m), 0);
  EXPECT_EQ(pkReleaseMutex(m), 0);
  EXPECT_FALSE(pkDoIhaveMutex(m));
  EXPECT_EQ(pkDestroyMutex(m), 0);
}

// ---- Condition bundles --------------------------------------------------

class Bundle : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    // The member cb has no initializer, so the posted value of 0 checked next can only come from
    // pkInitCb.
    ASSERT_EQ(pkInitCb(&cb, 0), 0);
    EXPECT_EQ(cb.posted, 0);
    ASSERT_NE(cb.mutex, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(pkDeleteCb(&cb), 0);
    psSetThreadMode(0);
  }
  conditionBundle cb;
};

// Both waits return at once instead of blocking, and each logs the same line.
TEST_F(Bundle, WaitWithoutTheMutexIsRefusedAndLogged) {
  ErrorLogCapture log;
  EXPECT_EQ(pkWaitCb(&cb), -1);
  EXPECT_EQ(pkTimedWaitCb(&cb, 10), -1);
  EXPECT_EQ(log.text(),
            "Mutex not held on condition wait.\n"
            "Mutex not held on condition wait.\n");
}

// A signal sent with no waiter is lost, so the posted flag is what lets these later waits succeed.
// It stays 1, which is why two waits in a row pass.
TEST_F(Bundle, WaitAfterAnEarlierPostReturnsAtOnce) {
  ASSERT_EQ(pkPostCb(&cb), 0);
  EXPECT_EQ(cb.posted, 1);
  ASSERT_EQ(pkAcquireMutex(cb.mutex), 0);
  auto start = Clock::now();
  EXPECT_EQ(pkWaitCb(&cb), 0);
  EXPECT_EQ(pkTimedWaitCb(&cb, 60000), 0);
  EXPECT_LT(elapsedMs(start), 30000);  // the timed wait did not run its course
  EXPECT_EQ(cb.posted, 1);             // a wait never resets the flag
  EXPECT_EQ(pkReleaseMutex(cb.mutex), 0);
}

// The mutex is held before the poster starts, so the post can complete only after the wait gives
// the mutex up. The wait has to let go of both levels, or the poster would block for good, and
// restore the count of 2 before it returns.
TEST_F(Bundle, WaitEndsWhenAnotherThreadPostsAndTheWaiterOwnsTheMutexAgain) {
  ASSERT_EQ(pkAcquireMutexNested(cb.mutex), 0);
  ASSERT_EQ(pkAcquireMutexNested(cb.mutex), 0);
  std::thread poster([&] { EXPECT_EQ(pkPostCb(&cb), 0); });
  EXPECT_EQ(pkWaitCb(&cb), 0);
  EXPECT_TRUE(pkDoIhaveMutex(cb.mutex));
  EXPECT_EQ(cb.mutex->count, 2u);
  poster.join();
  EXPECT_EQ(pkReleaseMutexNested(cb.mutex), 0);
  EXPECT_EQ(pkReleaseMutexNested(cb.mutex), 0);
  EXPECT_FALSE(pkDoIhaveMutex(cb.mutex));
}

// A post by the holder must neither fail as a second acquire nor drop the caller's hold; one plain
// release then ends it.
TEST_F(Bundle, PostByTheMutexHolderPosts) {
  ASSERT_EQ(pkAcquireMutex(cb.mutex), 0);
  EXPECT_EQ(pkPostCb(&cb), 0);
  EXPECT_EQ(cb.posted, 1);
  EXPECT_TRUE(pkDoIhaveMutex(cb.mutex));
  EXPECT_EQ(pkReleaseMutex(cb.mutex), 0);
}

// The start time is taken before the call, so a wait that ends early fails the check. A time-out
// also returns with the mutex held, so the caller still has to release it.
TEST_F(Bundle, TimedWaitRunsOutWithoutAPost) {
  ASSERT_EQ(pkAcquireMutex(cb.mutex), 0);
  auto start = Clock::now();
  EXPECT_EQ(pkTimedWaitCb(&cb, 120), platform::kRcTimedOut);
  EXPECT_GE(elapsedMs(start), 120);
  EXPECT_TRUE(pkDoIhaveMutex(cb.mutex));
  EXPECT_EQ(pkReleaseMutex(cb.mutex), 0);
}

TEST_F(Bundle, TimedWaitEndsOnAPost) {
  ASSERT_EQ(pkAcquireMutex(cb.mutex), 0);
  std::thread poster([&] { pkPostCb(&cb); });
  // The poster cannot get the mutex until this wait releases it. The 60000 ms only bounds the test
  // if the post goes missing.
  EXPECT_EQ(pkTimedWaitCb(&cb, 60000), 0);
  EXPECT_TRUE(pkDoIhaveMutex(cb.mutex));
  EXPECT_EQ(pkReleaseMutex(cb.mutex), 0);
  poster.join();
}

TEST(BundleNull, DeleteOfNullIsZero) { EXPECT_EQ(pkDeleteCb(nullptr), 0); }

}  // namespace
