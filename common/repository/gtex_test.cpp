// The named open lock: sharing by name, counting, the holder's failure, and
// exclusion of other threads and of another process.
#include "common/repository/gtex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/platform/threads.h"
#include "common/repository/repository_test_support.h"

namespace {

using repository_test::Peer;

// Drives the lock through the four gtexInit, gtexDestroy, gtexLock and gtexUnlock calls, with a
// fresh temporary directory per test so that equal names in two tests never share a lock file. The
// test body acts as the taking thread, a short-lived thread stands in for a rival in the same
// process, and a Peer for another process. A count left by a finished thread stays on the object,
// so the body gives it back itself before the last destroy.
class GtexTest : public ::testing::Test {
 protected:
  void SetUp() override { psSetThreadMode(1); }
  core_test::TempDir dir;

  // Adds one reference per call, also for a name already made, so each call needs its own
  // gtexDestroy. A failed init is recorded but does not stop the test, and null comes back.
  gtex* make(const std::string& name) {
    gtex* g = nullptr;
    EXPECT_EQ(gtexInit(&g, name.c_str(), dir.path().c_str()), 0) << name;
    return g;
  }
  // Lock from a thread of its own: the result.
  int lockElsewhere(gtex* g, uint16_t seconds) {
    // The explicit async policy matters: a deferred call would run inside get() on the calling
    // thread, which may be the taker and would then count up instead of waiting.
    return std::async(std::launch::async, [&] { return gtexLock(g, seconds); }).get();
  }
};

TEST_F(GtexTest, TimeOutBelowTwoSecondsIsRefused) {
  gtex* g = make("Global\\FmDbFilespacesLock_A");
  for (uint16_t t : {0, 1}) EXPECT_EQ(gtexLock(g, t), 109) << t;
  EXPECT_EQ(g->getLockCount(), 0);
  EXPECT_EQ(gtexLock(g, 2), 0);
  EXPECT_EQ(gtexUnlock(g), 0);
  EXPECT_EQ(gtexDestroy(g), 0);
}

TEST_F(GtexTest, OneNameIsOneObjectUntilItsLastDestroy) {
  gtex* a = make("Global\\FmDbFilespacesLock_N");
  gtex* b = make("Global\\FmDbFilespacesLock_N");
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->refCount, 2);
  EXPECT_EQ(gtexDestroy(a), 0);
  // The count goes 2, 1 and back to 2 here, so b and c are the two references still to be given
  // back.
  gtex* c = make("Global\\FmDbFilespacesLock_N");
  EXPECT_EQ(c, b) << "still listed after the first destroy";
  EXPECT_EQ(c->refCount, 2);
  EXPECT_EQ(gtexDestroy(b), 0);
  EXPECT_EQ(gtexDestroy(c), 0);
  gtex* d = make("Global\\FmDbFilespacesLock_N");
  // The fresh count is checked rather than the address, because the allocator may hand out the
  // same address again.
  EXPECT_EQ(d->refCount, 1) << "a new object after the last destroy";
  EXPECT_EQ(gtexDestroy(d), 0);
  EXPECT_EQ(gtexDestroy(nullptr), -1);
}

TEST_F(GtexTest, NamesDifferingInCaseAreTwoLocks) {
  gtex* upper = make("Global\\FmDbFilespacesLock_NODE");
  gtex* lower = make("Global\\FmDbFilespacesLock_node");
  ASSERT_NE(upper, lower);
  ASSERT_EQ(gtexLock(upper, 5), 0);
  EXPECT_EQ(lockElsewhere(lower, 5), 0) << "the other name is free";
  EXPECT_EQ(gtexUnlock(lower), 0);
  EXPECT_EQ(gtexUnlock(upper), 0);
  gtexDestroy(upper);
  gtexDestroy(lower);
}

TEST_F(GtexTest, NamesAreCheckedAndTheLockFileLiesInTheDirectory) {
  gtex* g = nullptr;
  EXPECT_EQ(gtexInit(nullptr, "x", dir.path().c_str()), 109);
  EXPECT_EQ(gtexInit(&g, "", dir.path().c_str()), 109);
  // One character over the limit; the 164 characters accepted below are the longest name.
  EXPECT_EQ(gtexInit(&g, std::string(165, 'n').c_str(), dir.path().c_str()), 109);
  // A slash would let the name lead out of the lock directory.
  EXPECT_EQ(gtexInit(&g, "a/../../b", dir.path().c_str()), 109);
  EXPECT_EQ(gtexInit(&g, "a\nb", dir.path().c_str()), 109);
  EXPECT_EQ(g, nullptr);
  gtex* longest = make(std::string(164, 'n'));
  ASSERT_NE(longest, nullptr);
  gtexDestroy(longest);

  gtex* named = make("Global\\FmDbFilespacesLock_NODE1");
  // The lock has to be taken before the stat, since the holder thread is what opens the lock file.
  ASSERT_EQ(gtexLock(named, 5), 0);
  // The backslash of the name becomes an underscore and .lck is appended, so the name stays one
  // path component.
  std::string file = dir.file("Global_FmDbFilespacesLock_NODE1.lck");
  EXPECT_EQ(named->getLockFile(), file);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  gtexUnlock(named);
  gtexDestroy(named);
}

TEST_F(GtexTest, LockFileThatIsALinkIsNotFollowed) {
  std::string target = dir.file("elsewhere");
  // The link dangles on purpose: opening through it with creation would make the target, which the
  // exists check below would notice.
  ASSERT_EQ(symlink(target.c_str(), dir.file("Global_L.lck").c_str()), 0);
  gtex* g = make("Global\\L");
  EXPECT_EQ(gtexLock(g, 3), ELOOP);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(g->getLockCount(), 0);
  gtexDestroy(g);
}

// The holder cannot take the named mutex while the lock directory is
// missing: its code comes back, the count stays 0, and once the directory is
// there the next Lock starts a new holder.
TEST_F(GtexTest, HolderFailureReturnsItsCodeAndTheNextLockStartsAgain) {
  // The directory is only named here, not created; init succeeds all the same because the path is
  // first used when a holder takes the lock.
  std::string sub = dir.file("later");
  gtex* g = nullptr;
  ASSERT_EQ(gtexInit(&g, "Global\\H", sub.c_str()), 0);
  EXPECT_EQ(gtexLock(g, 3), ENOENT);
  EXPECT_EQ(g->getLockCount(), 0);
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  EXPECT_EQ(gtexLock(g, 3), 0);
  EXPECT_EQ(g->getLockCount(), 1);
  EXPECT_EQ(gtexUnlock(g), 0);
  gtexDestroy(g);
}

TEST_F(GtexTest, UnlockOfAFreeLockIsLoggedAndAnswersZero) {
  log_capture::ErrorLogCapture log;
  gtex* g = make("Global\\FREE");
  EXPECT_EQ(gtexUnlock(g), 0);
  EXPECT_NE(log.text().find("gtex::Unlock gtex [Global\\FREE] tid:"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("failure, unlock called when the mutex was never locked\n"), std::string::npos)
      << log.text();
  EXPECT_EQ(g->getLockCount(), 0);
  gtexDestroy(g);
}

// The taking thread counts up; every other thread waits for the last Unlock
// and gets 964 when its time runs out first.
TEST_F(GtexTest, TakerCountsUpOtherThreadsWaitAndTimeOut) {
  gtex* g = make("Global\\COUNT");
  ASSERT_EQ(gtexLock(g, 5), 0);
  ASSERT_EQ(gtexLock(g, 5), 0);
  EXPECT_EQ(g->getLockCount(), 2);
  EXPECT_EQ(lockElsewhere(g, 2), 964);
  EXPECT_EQ(gtexUnlock(g), 0);
  EXPECT_EQ(g->getLockCount(), 1);
  EXPECT_EQ(lockElsewhere(g, 2), 964) << "still held after one of two Unlocks";
  EXPECT_EQ(gtexUnlock(g), 0);
  EXPECT_EQ(g->getLockCount(), 0);
  // The thread that took the lock has ended by the time this returns, yet the lock stays held: it
  // ends with the count, not with the thread.
  EXPECT_EQ(lockElsewhere(g, 2), 0);
  // Unlock from any thread counts down: the other thread's Lock is given
  // back here.
  EXPECT_EQ(g->getLockCount(), 1);
  EXPECT_EQ(gtexUnlock(g), 0);
  EXPECT_EQ(g->getLockCount(), 0);
  gtexDestroy(g);
}

TEST_F(GtexTest, WaitingThreadGetsTheLockAtTheLastUnlock) {
  gtex* g = make("Global\\WAIT");
  ASSERT_EQ(gtexLock(g, 5), 0);
  std::atomic<bool> started{false};
  auto waiter = std::async(std::launch::async, [&] {
    started = true;
    return gtexLock(g, 60);
  });
  while (!started) std::this_thread::yield();
  // The flag is set just before the Lock call, so the pause gives the waiter time to really block.
  // If it is slower than that, it finds a free lock and the checks still hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gtexUnlock(g), 0);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_EQ(g->getLockCount(), 1);
  EXPECT_EQ(gtexUnlock(g), 0);
  gtexDestroy(g);
}

// Threads hammering one lock: the protected count is never entered twice.
TEST_F(GtexTest, ThreadsNeverHoldTheLockTogether) {
  gtex* g = make("Global\\MANY");
  std::atomic<int> inside{0}, overlaps{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (gtexLock(g, 60) != 0) {
          ++failures;
          // A failed Lock added nothing to the count, so this round must not reach the Unlock.
          continue;
        }
        // fetch_add returns the value before the addition: 0 means this thread is alone, 1 that
        // another is still inside.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        // Must come before the Unlock; otherwise the next taker could still read 1 and report an
        // overlap that never happened.
        inside.fetch_sub(1);
        gtexUnlock(g);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(overlaps, 0);
  gtexDestroy(g);
}

TEST_F(GtexTest, AnotherProcessHoldingTheLockKeepsUsOutUntilItReleases) {
  Peer peer({"lock", dir.path(), "Global\\PROC", "10"});
  ASSERT_TRUE(peer.started());
  // Reading the peer's line blocks until it has the lock, so the attempt below cannot get in
  // first.
  ASSERT_EQ(peer.line(), "locked 0");
  gtex* g = make("Global\\PROC");
  EXPECT_EQ(gtexLock(g, 2), 964);
  EXPECT_EQ(g->getLockCount(), 0);
  peer.end();
  EXPECT_EQ(gtexLock(g, 30), 0);
  // And the other way round: the peer times out while we hold it.
  Peer second({"lock", dir.path(), "Global\\PROC", "2"});
  EXPECT_EQ(second.line(), "locked 964");
  second.end();
  EXPECT_EQ(gtexUnlock(g), 0);
  gtexDestroy(g);
}

TEST_F(GtexTest, KilledHolderReleasesTheLock) {
  Peer peer({"lock", dir.path(), "Global\\KILLED", "10"});
  ASSERT_EQ(peer.line(), "locked 0");
  // The peer never runs its Unlock; the kernel drops the flock when the dead process's descriptors
  // are closed.
  peer.kill();
  gtex* g = make("Global\\KILLED");
  EXPECT_EQ(gtexLock(g, 30), 0);
  EXPECT_EQ(gtexUnlock(g), 0);
  gtexDestroy(g);
}

// While one thread's holder still waits for another process, a second
// thread's wait is bounded by its own time-out.
TEST_F(GtexTest, SecondThreadWaitIsItsOwnWhileTheFirstStillWaits) {
  Peer peer({"lock", dir.path(), "Global\\STARTING", "10"});
  ASSERT_EQ(peer.line(), "locked 0");
  gtex* g = make("Global\\STARTING");
  std::atomic<bool> started{false};
  auto first = std::async(std::launch::async, [&] {
    started = true;
    // The first wait is far longer than the 60-second bound checked below, so a second thread
    // stuck behind it would fail that check.
    return gtexLock(g, 120);
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(lockElsewhere(g, 2), 964);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60)) << "not the first one's wait";
  // Only now can the first thread's holder get the flock, so its Lock returns 0 well within its
  // 120 seconds.
  peer.end();
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(gtexUnlock(g), 0);
  gtexDestroy(g);
}

TEST_F(GtexTest, LastDestroyOfATakenLockReleasesIt) {
  log_capture::ErrorLogCapture log;
  gtex* g = make("Global\\DROPPED");
  ASSERT_EQ(gtexLock(g, 5), 0);
  // The only reference goes while the count is still 1, so the destroy itself has to make the
  // holder let go.
  EXPECT_EQ(gtexDestroy(g), 0);
  EXPECT_NE(log.text().find("destroyed while locked count=1"), std::string::npos) << log.text();
  Peer peer({"lock", dir.path(), "Global\\DROPPED", "30"});
  EXPECT_EQ(peer.line(), "locked 0") << "the flock went with it";
}

}  // namespace
