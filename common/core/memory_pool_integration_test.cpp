// Pools used from many threads at once, and pools in shared memory.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/platform/shared_memory.h"
#include "common/platform/threads.h"

namespace {

class PoolThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    mpPoolInit();
  }
  void TearDown() override {
    EXPECT_EQ(mpDestroyAll(), 0);
    psSetThreadMode(0);
  }
};

struct Item {
  uint32_t* words;
  uint32_t count;
  uint32_t stamp;
};

// Each thread fills its items with its own stamp; a missing lock in the
// carving shows up as two threads handed overlapping memory.
TEST_F(PoolThreadsTest, ThreadsSharingPoolsGetDisjointItems) {
  constexpr int kThreads = 8;
  constexpr int kItemsPerThread = 4000;
  int shared = vltpCreate(2, "t.cpp", 1);
  ASSERT_GE(shared, 1);
  std::vector<std::vector<Item>> items(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int own = vltpCreate(1, "t.cpp", 2);
      for (int i = 0; i < kItemsPerThread; ++i) {
        uint32_t count = 1 + static_cast<uint32_t>((i * 7 + t) % 60);
        uint32_t stamp = static_cast<uint32_t>(t << 20 | i);
        int pool = i % 3 == 0 ? own : shared;
        auto* words = static_cast<uint32_t*>(mpAlloc(pool, count * sizeof(uint32_t)));
        if (words == nullptr) {
          ++failures;
          continue;
        }
        for (uint32_t k = 0; k < count; ++k) words[k] = stamp;
        if (pool == shared) items[t].push_back({words, count, stamp});
        // Pools come and go while the others carve.
        if (i % 200 == 0) {
          int scratch = vltpCreate(0, "t.cpp", 3);
          if (scratch < 1 || mpStrDup(scratch, "scratch") == nullptr) ++failures;
          vltpDestroy(scratch, "t.cpp", 4);
        }
      }
      vltpDestroy(own, "t.cpp", 5);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  size_t total = 0;
  for (const std::vector<Item>& list : items) {
    for (const Item& item : list) {
      for (uint32_t k = 0; k < item.count; ++k) ASSERT_EQ(item.words[k], item.stamp);
      ++total;
    }
  }
  EXPECT_EQ(total, static_cast<size_t>(kThreads) * (kItemsPerThread - kItemsPerThread / 3 - 1));
  EXPECT_EQ(core::poolsInUse(), 1);
  EXPECT_GE(mpGetPeakMP(), 2);
}

// A pool held by one thread makes another thread's carve wait, the waiter
// sleeping once its spin is over, and the release wakes it; while the exit
// after a shutdown signal runs, the same carve does not wait for the holder
// (a thread stopped while it held a pool must not stop the exit).
TEST_F(PoolThreadsTest, AHeldPoolMakesACarveWaitUntilItsReleaseButNotDuringTheExit) {
  int pool = vltpCreate(4, "t.cpp", 1);
  ASSERT_GE(pool, 1);
  for (bool exiting : {false, true}) {
    SCOPED_TRACE(exiting ? "during the exit" : "ordinary");
    std::promise<void> held, release;
    std::future<void> releaseAsked = release.get_future();
    std::thread holder([&] {
      core::PoolHold hold(pool);
      held.set_value();
      releaseAsked.wait();
    });
    held.get_future().wait();
    if (exiting) bInSignalExit.store(1);
    // On a thread of its own, let go of: a carve that never ends fails the
    // test instead of hanging it.
    std::packaged_task<void*()> carve([pool] { return mpAlloc(pool, 16); });
    std::future<void*> carved = carve.get_future();
    std::thread(std::move(carve)).detach();
    if (exiting) {
      EXPECT_EQ(carved.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      bInSignalExit.store(0);
    } else {
      // Long past the waiter's spin: it sleeps on the lock by now.
      EXPECT_EQ(carved.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    }
    release.set_value();
    holder.join();
    ASSERT_EQ(carved.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(carved.get(), nullptr);
  }
  // The pool is whole after both: it carves and is destroyed as usual.
  EXPECT_NE(mpAlloc(pool, 16), nullptr);
  vltpDestroy(pool, "t.cpp", 2);
}

// Pools made before the table grows keep their entries: threads carve from
// them while another thread makes enough pools to grow the table several
// times over. An entry that moved under a thread holding its mutex would show
// as a sanitizer report or as items that overlap.
TEST_F(PoolThreadsTest, PoolsKeepWorkingWhileTheTableGrows) {
  constexpr int kThreads = 6;
  constexpr int kItemsPerThread = 20000;
  std::vector<int> own(kThreads);
  for (int& pool : own) {
    pool = vltpCreate(1, "t.cpp", 1);
    ASSERT_GE(pool, 1);
  }
  std::atomic<int> failures{0};
  std::vector<std::vector<Item>> items(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItemsPerThread; ++i) {
        uint32_t count = 1 + static_cast<uint32_t>((i * 13 + t) % 40);
        auto* words = static_cast<uint32_t*>(mpAlloc(own[t], count * sizeof(uint32_t)));
        if (words == nullptr) {
          ++failures;
          continue;
        }
        uint32_t stamp = static_cast<uint32_t>(t << 20 | i);
        for (uint32_t k = 0; k < count; ++k) words[k] = stamp;
        items[t].push_back({words, count, stamp});
      }
    });
  }
  std::vector<int> made;
  std::thread grower([&] {
    // Three growth steps of the table, while the others carve.
    for (int i = 0; i < 3 * 520; ++i) {
      int pool = vltpCreate(0, "t.cpp", 2);
      if (pool < 1 || mpAlloc(pool, 8) == nullptr) ++failures;
      made.push_back(pool);
    }
  });
  for (std::thread& th : threads) th.join();
  grower.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(core::poolTableEntries(), 4 * 520);
  for (const std::vector<Item>& list : items) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kItemsPerThread));
    for (const Item& item : list)
      for (uint32_t k = 0; k < item.count; ++k) ASSERT_EQ(item.words[k], item.stamp);
  }
  EXPECT_EQ(core::poolsInUse(), kThreads + 3 * 520);
  for (int pool : made) vltpDestroy(pool, "t.cpp", 3);
  for (int pool : own) vltpDestroy(pool, "t.cpp", 4);
  EXPECT_EQ(core::poolsInUse(), 0);
}

// Destroying a pool that other threads are carving from waits for the carve
// in progress; afterwards every caller is told the handle is not in use, and
// the handle is the next one handed out. The same holds when every pool goes
// at once with the table (the sanitizer sees any entry freed under a carver).
// Threads that make and destroy pools all the time, as a file specification
// does, each keeping a few alive: no handle is ever held by two threads at
// once, every pool keeps its items, and once the threads are gone every
// entry they freed can be created again without the table growing.
TEST_F(PoolThreadsTest, ConcurrentCreateAndDestroyKeepHandlesAndCountsConsistent) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  constexpr int kAlive = 5;
  constexpr int kMaxHandles = 1 << 16;
  std::vector<std::atomic<int>> owner(kMaxHandles);
  std::atomic<int> errors{0};
  int before = core::poolsInUse();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      struct Live {
        int handle;
        uint32_t* words;
      };
      std::vector<Live> alive;
      auto destroyOldest = [&] {
        Live oldest = alive.front();
        alive.erase(alive.begin());
        for (int w = 0; w < 8; ++w)
          if (oldest.words[w] != static_cast<uint32_t>(t * kRounds + oldest.handle)) ++errors;
        if (owner[oldest.handle].exchange(0) != t + 1) ++errors;
        vltpDestroy(oldest.handle, __FILE__, __LINE__);
      };
      for (int round = 0; round < kRounds; ++round) {
        int handle = vltpCreate(1, __FILE__, __LINE__);
        if (handle < 1 || handle >= kMaxHandles || owner[handle].exchange(t + 1) != 0) {
          ++errors;
          return;
        }
        auto* words = static_cast<uint32_t*>(mpAlloc(handle, 8 * sizeof(uint32_t)));
        if (words == nullptr) {
          ++errors;
          return;
        }
        for (int w = 0; w < 8; ++w) words[w] = static_cast<uint32_t>(t * kRounds + handle);
        alive.push_back({handle, words});
        if (static_cast<int>(alive.size()) > kAlive) destroyOldest();
      }
      while (!alive.empty()) destroyOldest();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(core::poolsInUse(), before);

  // Every entry but those in use before is free again, the threads' own kept
  // ones included: that many creates fit in the table as it is.
  int entries = core::poolTableEntries();
  std::vector<int> made;
  for (int i = 0; i < entries - 1 - before; ++i) made.push_back(vltpCreate(1, __FILE__, __LINE__));
  EXPECT_EQ(core::poolTableEntries(), entries);
  for (int handle : made) {
    EXPECT_GE(handle, 1);
    EXPECT_EQ(mpStatus(handle), 0) << handle;
  }
  for (int handle : made) vltpDestroy(handle, __FILE__, __LINE__);
  EXPECT_EQ(core::poolsInUse(), before);
}

TEST_F(PoolThreadsTest, DestroyWhileOthersCarveEndsTheirItemsCleanly) {
  constexpr int kThreads = 8;
  for (bool everyPool : {false, true}) {
    SCOPED_TRACE(everyPool ? "mpDestroyAll" : "vltpDestroy");
    int shared = vltpCreate(1, "t.cpp", 1);
    int bystander = vltpCreate(1, "t.cpp", 2);
    ASSERT_GE(shared, 1);
    std::atomic<int> started{0};
    std::atomic<int> bystanderFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        int made = 0;
        // Ends at the first refusal, which comes once the pool is gone.
        while (mpAlloc(shared, 24) != nullptr) {
          if (++made == 100) ++started;
          if (!everyPool && mpAlloc(bystander, 8) == nullptr) ++bystanderFailures;
        }
      });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started.load() < kThreads && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(started.load(), kThreads);
    if (everyPool) {
      EXPECT_EQ(mpDestroyAll(), 0);
    } else {
      vltpDestroy(shared, "t.cpp", 3);
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bystanderFailures.load(), 0);
    EXPECT_EQ(mpStatus(shared), -1);
    EXPECT_EQ(mpAlloc(shared, 8), nullptr);
    if (everyPool) {
      EXPECT_EQ(core::poolsInUse(), 0);
      mpPoolInit();
      EXPECT_EQ(vltpCreate(1, "t.cpp", 4), 1);
    } else {
      EXPECT_EQ(core::poolsInUse(), 1);
      EXPECT_EQ(vltpCreate(1, "t.cpp", 4), shared);
      vltpDestroy(shared, "t.cpp", 5);
      vltpDestroy(bystander, "t.cpp", 6);
    }
  }
}

bool segmentExists(int id) {
  shmid_ds status;
  return shmctl(id, IPC_STAT, &status) == 0;
}

class SharedMemoryPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    int id = -1;
    void* probe = pkShmMalloc(4096, &id);
    if (probe == nullptr) GTEST_SKIP() << "no System V shared memory here: " << strerror(errno);
    pkReleaseShrMem(id, probe);
  }
  void TearDown() override { EXPECT_EQ(mpDestroyAll(), 0); }
};

TEST_F(SharedMemoryPoolTest, PoolLivesInOneSegmentThatGoesWithThePool) {
  int pool = vltpCreate(1, "s.cpp", 1);
  mpSetShmPoolBit(pool);
  EXPECT_EQ(mpGetShmPoolID(pool), -1);
  EXPECT_EQ(mpGetShmPoolAddr(pool), nullptr);

  auto* item = static_cast<unsigned char*>(mpAlloc(pool, 100));
  ASSERT_NE(item, nullptr);
  memset(item, 0x33, 100);
  int id = mpGetShmPoolID(pool);
  auto* segment = static_cast<unsigned char*>(mpGetShmPoolAddr(pool));
  ASSERT_NE(id, -1);
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(item, segment + 16);  // behind the chunk header
  shmid_ds status;
  ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_segsz, 2028u + 16u);
  EXPECT_EQ(status.shm_perm.mode & 0777, 0600u);

  // The segment is the whole pool: what does not fit in it makes the pool
  // full, since a second segment would be invisible to the peer.
  EXPECT_NE(mpAlloc(pool, 1000), nullptr);
  EXPECT_EQ(mpAlloc(pool, 2000), nullptr);
  EXPECT_EQ(mpStatus(pool), 1);
  EXPECT_EQ(mpGetShmPoolID(pool), id);

  vltpDestroy(pool, "s.cpp", 2);
  EXPECT_FALSE(segmentExists(id));
}

TEST_F(SharedMemoryPoolTest, APoolWithHeapChunksCannotBecomeShared) {
  int pool = vltpCreate(1, "s.cpp", 1);
  ASSERT_NE(mpAlloc(pool, 8), nullptr);
  mpSetShmPoolBit(pool);
  EXPECT_EQ(mpGetShmPoolID(pool), -1);
  EXPECT_NE(mpAlloc(pool, 3000), nullptr);  // a heap chunk, as before
  EXPECT_EQ(mpGetShmPoolAddr(pool), nullptr);
  vltpDestroy(pool, "s.cpp", 2);  // the sanitizer sees the heap chunks freed
}

// Pools a thread destroyed wait in its own stash for its next creates: they
// are not in use while they wait, nor when the thread that kept them ends,
// and taking them back counts them again. The peak counts what was in use
// at once, not what waits.
// A thread whose first destroy comes while it ends (from a thread-data
// destructor, as a thread's clean-up functions run) gives the entry back to
// the table: the next thread's create takes it, and the table is emptied
// whole afterwards.
TEST_F(PoolThreadsTest, APoolDestroyedWhileItsThreadEndsGoesBackToTheTable) {
  ASSERT_EQ(mpDestroyAll(), 0);
  mpPoolInit();
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key,
                               [](void* data) {
                                 vltpDestroy(static_cast<int>(reinterpret_cast<intptr_t>(data)),
                                             "t.cpp", 1);
                               }),
            0);
  int destroyed = 0;
  std::thread ending([&] {
    destroyed = vltpCreate(1, "t.cpp", 2);
    pthread_setspecific(key, reinterpret_cast<void*>(static_cast<intptr_t>(destroyed)));
  });
  ending.join();
  ASSERT_GT(destroyed, 0);
  EXPECT_EQ(core::poolsInUse(), 0);
  int taken = 0;
  std::thread next([&] { taken = vltpCreate(1, "t.cpp", 3); });
  next.join();
  EXPECT_EQ(taken, destroyed);
  EXPECT_EQ(core::poolsInUse(), 1);
  vltpDestroy(taken, "t.cpp", 4);
  EXPECT_EQ(mpDestroyAll(), 0);
  mpPoolInit();
  pthread_key_delete(key);
}

TEST_F(PoolThreadsTest, PoolsWaitingInAThreadsStashAreNotInUse) {
  ASSERT_EQ(mpDestroyAll(), 0);
  mpPoolInit();
  const int peakBefore = mpGetPeakMP();
  std::atomic<int> step{0};
  std::thread keeper([&] {
    std::vector<int> pools;
    for (int i = 0; i < 5; ++i) pools.push_back(vltpCreate(1, "t.cpp", 1));
    for (int pool : pools) vltpDestroy(pool, "t.cpp", 2);
    step = 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (step.load() != 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Two of them back from the stash.
    for (int i = 0; i < 2; ++i) pools[static_cast<size_t>(i)] = vltpCreate(1, "t.cpp", 3);
    step = 3;
    while (step.load() != 4 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 2; ++i) vltpDestroy(pools[static_cast<size_t>(i)], "t.cpp", 4);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (step.load() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(step.load(), 1);
  EXPECT_EQ(core::poolsInUse(), 0);
  EXPECT_EQ(mpGetPeakMP(), std::max(peakBefore, 5));
  int mine = vltpCreate(1, "t.cpp", 5);  // a new entry: the keeper's wait in its stash
  EXPECT_EQ(core::poolsInUse(), 1);
  step = 2;
  while (step.load() != 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(step.load(), 3);
  EXPECT_EQ(core::poolsInUse(), 3);
  step = 4;
  keeper.join();
  EXPECT_EQ(core::poolsInUse(), 1);
  vltpDestroy(mine, "t.cpp", 6);
  EXPECT_EQ(core::poolsInUse(), 0);
  EXPECT_EQ(mpGetPeakMP(), std::max(peakBefore, 5));
}

}  // namespace
