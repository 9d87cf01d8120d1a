// NFS-safe status calls: the direct path is the system call, the stat thread
// gives the same answers, and a hung call ends in ESTALE without the late
// thread ever touching a later request. Calling threads each have a stat
// thread of their own: they run at once, a hung call holds up no other
// thread, and the stat threads of ended callers serve the next ones.
#include "common/platform/nfs_safe_stat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"

namespace {

constexpr char kHungPath[] = "/hung/server/path";

// A server that does not answer: the call blocks until the test opens the
// latch, then scribbles over its own result area as a late answer would.
struct Latch {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> entered{0};
  std::atomic<int> returned{0};
};
Latch latch;

// The kernel ids of the threads that made the status calls.
std::mutex callersLock;
std::set<long> callers;

int systemCall(int op, const char* path, void* result) {
  switch (op) {
    case kNfsOpStatfs: return statfs(path, static_cast<struct statfs*>(result));
    case kNfsOpStatvfs: return statvfs(path, static_cast<struct statvfs*>(result));
    case kNfsOpStat: return stat(path, static_cast<struct stat*>(result));
    default: return lstat(path, static_cast<struct stat*>(result));
  }
}

int recordingStat(int op, const char* path, void* result) {
  {
    std::lock_guard<std::mutex> hold(callersLock);
    callers.insert(static_cast<long>(syscall(SYS_gettid)));
  }
  return systemCall(op, path, result);
}

int hangingStat(int op, const char* path, void* result) {
  if (path != nullptr && strcmp(path, kHungPath) == 0) {
    ++latch.entered;
    std::unique_lock<std::mutex> hold(latch.lock);
    latch.opened.wait_for(hold, std::chrono::seconds(60), [] { return latch.open; });
    memset(result, 0xAB, sizeof(struct stat));
    ++latch.returned;
    return 0;
  }
  return systemCall(op, path, result);
}

class NfsSafeStat : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    saved = optionsP;
    optionsP = &options;
    file = dir.file("file");
    std::ofstream(file) << "twelve bytes";
    link = dir.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> hold(latch.lock);
      latch.open = true;
    }
    latch.opened.notify_all();
    virtStatCleanUp();
    platform::setNfsStatCall(nullptr);
    optionsP = saved;
    TR_FSPS = 0;
    TraceCase::TearDown();
  }

  // Every answer of vltNFSsyscalls equals the system call's, errno included.
  void expectSameAsSystemCalls() {
    const struct {
      std::string path;
      int op;
    } cases[] = {
        {file, kNfsOpStat},       {file, kNfsOpLstat},           {link, kNfsOpLstat},
        {link, kNfsOpStat},       {dir.file("missing"), kNfsOpStat},
        {dir.file("missing"), kNfsOpLstat},
    };
    for (const auto& c : cases) {
      struct stat ours {}, theirs {};
      int error = -1;
      int rc = vltNFSsyscalls(c.path.c_str(), 0, &ours, c.op, error);
      errno = 0;
      int expected = c.op == kNfsOpStat ? stat(c.path.c_str(), &theirs)
                                        : lstat(c.path.c_str(), &theirs);
      int expectedErrno = expected != 0 ? errno : 0;
      EXPECT_EQ(rc, expected) << c.path << " op " << c.op;
      EXPECT_EQ(error, expectedErrno) << c.path << " op " << c.op;
      if (rc == 0) {
        EXPECT_EQ(ours.st_ino, theirs.st_ino);
        EXPECT_EQ(ours.st_mode, theirs.st_mode);
        EXPECT_EQ(ours.st_size, theirs.st_size);
      }
    }
    struct statvfs vfs {}, vfsTheirs {};
    int error = -1;
    EXPECT_EQ(vltNFSsyscalls(dir.path().c_str(), 0, &vfs, kNfsOpStatvfs, error), 0);
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfsTheirs), 0);
    EXPECT_EQ(vfs.f_blocks, vfsTheirs.f_blocks);
    EXPECT_EQ(vfs.f_fsid, vfsTheirs.f_fsid);
    struct statfs fs {}, fsTheirs {};
    EXPECT_EQ(vltNFSsyscalls(dir.path().c_str(), 0, &fs, kNfsOpStatfs, error), 0);
    ASSERT_EQ(statfs(dir.path().c_str(), &fsTheirs), 0);
    EXPECT_EQ(fs.f_type, fsTheirs.f_type);
    struct stat st {};
    EXPECT_EQ(vltNFSsyscalls(file.c_str(), 0, &st, 4, error), -1);
    EXPECT_EQ(error, EINVAL);
  }

  clientOptions options;
  clientOptions* saved = nullptr;
  std::string file, link;
};

TEST_F(NfsSafeStat, WithoutTimeOutItIsTheSystemCall) {
  options.nfsTimeout = 0;
  expectSameAsSystemCalls();
}

TEST_F(NfsSafeStat, ThroughTheStatThreadTheAnswersAreTheSame) {
  options.nfsTimeout = 5;
  expectSameAsSystemCalls();
  // Cleaned up and asked again: a new stat thread.
  virtStatCleanUp();
  expectSameAsSystemCalls();
}

TEST_F(NfsSafeStat, ResultSizesAreThisSystemsRecords) {
  EXPECT_EQ(vltNFSResultSize(kNfsOpStat), 144);
  EXPECT_EQ(vltNFSResultSize(kNfsOpLstat), 144);
  EXPECT_EQ(vltNFSResultSize(kNfsOpStatvfs), 112);
  EXPECT_EQ(vltNFSResultSize(kNfsOpStatfs), 120);
}

TEST_F(NfsSafeStat, AHungCallIsStaleAndTheLateThreadTouchesNothingLater) {
  traceToConsole();
  TR_FSPS = 1;
  options.nfsTimeout = 1;
  latch.open = false;
  latch.entered = 0;
  latch.returned = 0;
  platform::setNfsStatCall(hangingStat);

  struct stat st {};
  int error = 0;
  EXPECT_EQ(vltNFSsyscalls(kHungPath, 0, &st, kNfsOpLstat, error), -1);
  EXPECT_EQ(error, ESTALE);
  EXPECT_EQ(latch.entered.load(), 1);
  EXPECT_NE(trace_test::consoleText().find(std::string("vltNFSsyscalls: stale mount point for (") +
                                           kHungPath + ")"),
            std::string::npos);

  // The next call goes to a new stat thread while the first is still stuck.
  struct stat expected {};
  ASSERT_EQ(lstat(file.c_str(), &expected), 0);
  memset(&st, 0, sizeof st);
  EXPECT_EQ(vltNFSsyscalls(file.c_str(), 0, &st, kNfsOpLstat, error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(st.st_ino, expected.st_ino);

  // The server answers at last; the abandoned thread returns and must leave
  // every later request alone.
  {
    std::lock_guard<std::mutex> hold(latch.lock);
    latch.open = true;
  }
  latch.opened.notify_all();
  for (int i = 0; i < 1000 && latch.returned.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(latch.returned.load(), 1);
  struct stat linkItself {};
  ASSERT_EQ(lstat(link.c_str(), &linkItself), 0);
  for (int i = 0; i < 20; ++i) {
    struct stat again {};
    bool own = i % 2 == 1;
    EXPECT_EQ(vltNFSsyscalls(link.c_str(), 0, &again, own ? kNfsOpLstat : kNfsOpStat, error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(again.st_ino, own ? linkItself.st_ino : expected.st_ino);
  }
  EXPECT_EQ(vltNFSsyscalls(dir.file("missing").c_str(), 0, &st, kNfsOpStat, error), -1);
  EXPECT_EQ(error, ENOENT);
}

// Bounded waits of the tests below: far longer than any answer of a local
// path takes, even on a loaded machine.
bool waitFor(const std::function<bool()>& condition, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(NfsSafeStat, CallersOnManyThreadsEachGetTheirOwnAnswers) {
  options.nfsTimeout = 10;
  callers.clear();
  platform::setNfsStatCall(recordingStat);
  struct stat fileItself {}, linkItself {};
  ASSERT_EQ(lstat(file.c_str(), &fileItself), 0);
  ASSERT_EQ(lstat(link.c_str(), &linkItself), 0);
  ASSERT_NE(fileItself.st_ino, linkItself.st_ino);
  const std::string missing = dir.file("missing");

  // Each thread asks for three different answers in turn; an answer meant
  // for another thread, or left over from an earlier request, shows. All
  // eight have made a call before any goes on, so all are callers at once.
  std::atomic<int> wrong{0};
  std::atomic<int> started{0};
  std::atomic<int> late{0};
  int waves = 0;  // set before each wave's threads start
  auto ask = [&](int first) {
    for (int i = first; i < first + 300; ++i) {
      if (i == first + 1) {
        ++started;
        if (!waitFor([&] { return started.load() >= 8 * waves; }, 30)) ++late;
      }
      struct stat st {};
      int error = -1;
      switch (i % 3) {
        case 0:
          if (vltNFSsyscalls(file.c_str(), 0, &st, kNfsOpLstat, error) != 0 || error != 0 ||
              st.st_ino != fileItself.st_ino)
            ++wrong;
          break;
        case 1:
          if (vltNFSsyscalls(link.c_str(), 0, &st, kNfsOpLstat, error) != 0 || error != 0 ||
              st.st_ino != linkItself.st_ino)
            ++wrong;
          break;
        default:
          if (vltNFSsyscalls(missing.c_str(), 0, &st, kNfsOpStat, error) != -1 || error != ENOENT)
            ++wrong;
      }
    }
  };
  auto wave = [&] {
    ++waves;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(ask, t);
    for (std::thread& thread : threads) thread.join();
  };
  wave();
  std::set<long> first;
  {
    std::lock_guard<std::mutex> hold(callersLock);
    first.swap(callers);
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(first.size(), 8u);  // one stat thread for each caller

  // A second wave of callers is served by the stat threads of the first.
  wave();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(late.load(), 0);
  std::lock_guard<std::mutex> hold(callersLock);
  EXPECT_EQ(callers.size(), 8u);
  for (long id : callers) EXPECT_EQ(first.count(id), 1u) << "a new stat thread " << id;
}

TEST_F(NfsSafeStat, AHungCallHoldsUpNoOtherThreadAndItsThreadIsAnsweredRightAfter) {
  // A time-out far longer than the other thread's calls take, so that the
  // hung call can only still be waiting when they are done.
  options.nfsTimeout = 10;
  latch.open = false;
  latch.entered = 0;
  latch.returned = 0;
  platform::setNfsStatCall(hangingStat);
  struct stat fileItself {}, linkItself {};
  ASSERT_EQ(lstat(file.c_str(), &fileItself), 0);
  ASSERT_EQ(lstat(link.c_str(), &linkItself), 0);

  std::atomic<bool> hungReturned{false};
  int hungRc = 0, hungError = 0;
  int afterRc = -1, afterError = -1;
  struct stat after {};
  std::thread hung([&] {
    struct stat st {};
    hungRc = vltNFSsyscalls(kHungPath, 0, &st, kNfsOpLstat, hungError);
    hungReturned = true;
    // The same thread again, its stat thread still stuck in the call.
    afterRc = vltNFSsyscalls(link.c_str(), 0, &after, kNfsOpLstat, afterError);
  });
  EXPECT_TRUE(waitFor([] { return latch.entered.load() == 1; }, 10));

  for (int i = 0; i < 20; ++i) {
    struct stat st {};
    int error = -1;
    EXPECT_EQ(vltNFSsyscalls(file.c_str(), 0, &st, kNfsOpLstat, error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(st.st_ino, fileItself.st_ino);
  }
  EXPECT_FALSE(hungReturned.load()) << "the other thread's calls waited for the hung one";

  EXPECT_TRUE(waitFor([&] { return hungReturned.load(); }, 30));
  hung.join();
  EXPECT_EQ(hungRc, -1);
  EXPECT_EQ(hungError, ESTALE);
  EXPECT_EQ(afterRc, 0);
  EXPECT_EQ(afterError, 0);
  EXPECT_EQ(after.st_ino, linkItself.st_ino);
}

}  // namespace
