// The named mutex: two of one lock file exclude each other within the
// process too, a wait ends with 964, and lock files that are not plain
// files of our own are refused.
#include "common/platform/named_mutex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>

#include "common/core/temp_dir_test_support.h"

namespace {

// Each object has its own local mutex, so between a and b only the flock excludes: each lock call
// opens the file anew, and flock treats the two open files as rivals even within one process.
TEST(NamedMutex, TwoMutexesOfOneFileExcludeEachOther) {
  core_test::TempDir dir;
  std::string file = dir.file("one.lck");
  psNamedMutex_t* a = nullptr;
  psNamedMutex_t* b = nullptr;
  ASSERT_EQ(psNamedMutexCreate(&a, file.c_str()), 0);
  ASSERT_EQ(psNamedMutexCreate(&b, file.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(file)) << "made at the first lock";
  ASSERT_EQ(psNamedMutexLock(a, 5), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // While a holds the file, b polls until its one-second deadline and gets 964. That failure also
  // gives back b's local mutex, which the later lock of b relies on.
  EXPECT_EQ(std::async(std::launch::async, [&] { return psNamedMutexLock(b, 1); }).get(), 964);
  EXPECT_EQ(psNamedMutexUnlock(a), 0);
  // The first unlock set fd to -1, so this call returns before it reaches the local mutex, which
  // must not be unlocked twice.
  EXPECT_EQ(psNamedMutexUnlock(a), EPERM) << "not held";
  // Lock and unlock share one lambda because a std::timed_mutex must be released by the thread
  // that took it.
  auto other = std::async(std::launch::async, [&] {
    int rc = psNamedMutexLock(b, 5);
    if (rc == 0) rc = psNamedMutexUnlock(b);
    return rc;
  });
  EXPECT_EQ(other.get(), 0);
  EXPECT_EQ(psNamedMutexDestroy(a), 0);
  EXPECT_EQ(psNamedMutexDestroy(b), 0);
}

TEST(NamedMutex, BadArgumentsAndFilesThatAreNotOurs) {
  core_test::TempDir dir;
  psNamedMutex_t* m = nullptr;
  EXPECT_EQ(psNamedMutexCreate(nullptr, "x"), 109);
  EXPECT_EQ(psNamedMutexCreate(&m, ""), 109);
  EXPECT_EQ(psNamedMutexLock(nullptr, 5), 109);
  EXPECT_EQ(psNamedMutexUnlock(nullptr), 109);
  EXPECT_EQ(psNamedMutexDestroy(nullptr), 109);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("adir.lck")));
  ASSERT_EQ(psNamedMutexCreate(&m, dir.file("adir.lck").c_str()), 0);
  EXPECT_NE(psNamedMutexLock(m, 2), 0) << "a directory";
  psNamedMutexDestroy(m);
  ASSERT_EQ(mkfifo(dir.file("fifo.lck").c_str(), 0600), 0);
  ASSERT_EQ(psNamedMutexCreate(&m, dir.file("fifo.lck").c_str()), 0);
  // The open succeeds here; the S_ISREG check after it yields EINVAL.
  EXPECT_EQ(psNamedMutexLock(m, 2), EINVAL) << "a FIFO does not stall the open";
  psNamedMutexDestroy(m);
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link.lck").c_str()), 0);
  ASSERT_EQ(psNamedMutexCreate(&m, dir.file("link.lck").c_str()), 0);
  // The link dangles, so an O_CREAT open that followed it would create the target.
  EXPECT_EQ(psNamedMutexLock(m, 2), ELOOP);
  EXPECT_FALSE(std::filesystem::exists(dir.file("target")));
  psNamedMutexDestroy(m);
}

}  // namespace
