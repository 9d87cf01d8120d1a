// Directory reading and tree removal, links above all: the removal never
// reaches through a symbolic link, also not one swapped in while it runs.
#include "common/platform/dir_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "common/core/temp_dir_test_support.h"

namespace {

using core_test::TempDir;

void touch(const std::string& path) { std::ofstream(path) << "data"; }
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(ReadDir, GivesEveryEntryThenTheEnd) {
  TempDir dir;
  touch(dir.file("a"));
  touch(dir.file("b"));
  DIR* stream = opendir(dir.path().c_str());
  ASSERT_NE(stream, nullptr);
  std::set<std::string> names;
  struct dirent entry {};
  struct dirent* result = nullptr;
  while (psReadDir(stream, &entry, &result) == 0 && result != nullptr) {
    EXPECT_EQ(result, &entry);
    names.insert(entry.d_name);
  }
  EXPECT_EQ(result, nullptr);
  closedir(stream);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b"}));
  EXPECT_EQ(psReadDir(nullptr, &entry, &result), -1);
}

TEST(RemoveTree, RemovesEverythingBelow) {
  TempDir dir;
  std::string top = dir.file("top");
  ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((top + "/d1").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((top + "/d1/d2").c_str(), 0700), 0);
  touch(top + "/f");
  touch(top + "/d1/d2/g");
  ASSERT_EQ(symlink("/nonexistent", (top + "/d1/dangling").c_str()), 0);
  EXPECT_EQ(psFileRemoveDirEx(top.c_str()), 0);
  EXPECT_FALSE(exists(top));
}

TEST(RemoveTree, NothingToRemoveGivesZero) {
  TempDir dir;
  EXPECT_EQ(psFileRemoveDirEx(dir.file("missing").c_str()), 0);
  EXPECT_EQ(psFileRemoveDirEx(""), 0);
  EXPECT_EQ(psFileRemoveDirEx(nullptr), 0);
  touch(dir.file("plain"));
  EXPECT_EQ(psFileRemoveDirEx(dir.file("plain").c_str()), 0);
  EXPECT_TRUE(exists(dir.file("plain")));
}

TEST(RemoveTree, ALinkToADirectoryElsewhereIsRemovedAsALink) {
  TempDir dir;
  std::string outside = dir.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  touch(outside + "/keep");
  std::string top = dir.file("top");
  ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), (top + "/link").c_str()), 0);
  EXPECT_EQ(psFileRemoveDirEx(top.c_str()), 0);
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(exists(outside + "/keep"));

  // The top path itself a link (a clean-up of a planted staging directory).
  std::string planted = dir.file("planted");
  ASSERT_EQ(symlink(outside.c_str(), planted.c_str()), 0);
  EXPECT_EQ(psFileRemoveDirEx(planted.c_str()), 0);
  EXPECT_FALSE(exists(planted));
  EXPECT_TRUE(exists(outside + "/keep"));
}

TEST(RemoveTree, ALinkSwappedInDuringTheWalkIsNeverFollowed) {
  TempDir dir;
  std::string outside = dir.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  for (int round = 0; round < 40; ++round) {
    touch(outside + "/keep");
    std::string top = dir.file("top");
    mkdir(top.c_str(), 0700);
    std::string sub = top + "/sub", aside = top + "/aside";
    mkdir(sub.c_str(), 0700);
    for (int i = 0; i < 20; ++i) touch(sub + "/f" + std::to_string(i));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        if (rename(sub.c_str(), aside.c_str()) != 0) continue;
        (void)!symlink(outside.c_str(), sub.c_str());
        unlink(sub.c_str());
        rename(aside.c_str(), sub.c_str());
      }
    });
    psFileRemoveDirEx(top.c_str());
    stop.store(true);
    swapper.join();
    ASSERT_TRUE(exists(outside + "/keep")) << "round " << round;
    psFileRemoveDirEx(top.c_str());
    unlink(sub.c_str());
  }
}

}  // namespace
