// The replacement of a file by a new one written beside it: a file of the
// writer's own is replaced with its mode and group; a target that is a link,
// a file of another user or no regular file is refused and left exactly as it
// was, whoever the writer is (root included, which could give the new file
// away).
#include "common/core/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/core/text_files_test_support.h"
#include "common/platform/privilege_test_support.h"

namespace {

namespace fs = std::filesystem;
using text_files_test::readFile;
using text_files_test::writeFile;

// The names in the directory: a refused or failed replacement leaves no new
// file behind.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes text through a replacement of target: 0 when committed, else the
// errno of the refusal (or 100 for a commit that failed).
int replaceWith(const std::string& target, const std::string& text) {
  core::ReplacementFile replacement(target.c_str());
  if (replacement.file() == nullptr) return errno;
  fputs(text.c_str(), replacement.file());
  return replacement.commit() ? 0 : 100;
}

TEST(ReplacementFile, AFileOfTheWritersOwnIsReplacedWithItsModeAndGroup) {
  ASSERT_EQ(geteuid(), 0u) << "the case gives the target another group, as root";
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found) << "needs the test user " << platform_test::kTestUserName;
  core_test::TempDir dir;
  const std::string target = dir.file("settings");
  writeFile(target, "old\n");
  ASSERT_EQ(chown(target.c_str(), 0, user.gid), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  EXPECT_EQ(replaceWith(target, "new\n"), 0);
  struct stat after {};
  ASSERT_EQ(lstat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, user.gid);
  EXPECT_EQ(readFile(target), "new\n");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings"});
}

TEST(ReplacementFile, ALinkIsRefusedAndNeitherItNorWhatItNamesChanges) {
  core_test::TempDir dir;
  core_test::TempDir elsewhere;
  const std::string named = elsewhere.file("named");
  writeFile(named, "kept\n");
  ASSERT_EQ(chmod(named.c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(stat(named.c_str(), &before), 0);
  const std::string link = dir.file("link");
  const std::string dangling = dir.file("dangling");
  const std::string absent = elsewhere.file("absent");
  ASSERT_EQ(symlink(named.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(absent.c_str(), dangling.c_str()), 0);

  EXPECT_EQ(replaceWith(link, "through the link\n"), ELOOP);
  EXPECT_EQ(replaceWith(dangling, "through the link\n"), ELOOP);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), named);
  EXPECT_EQ(readFile(named), "kept\n");
  struct stat after {};
  ASSERT_EQ(stat(named.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_FALSE(fs::exists(absent));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dangling", "link"}));
  EXPECT_EQ(namesIn(elsewhere.path()), std::vector<std::string>{"named"});
}

// Root may not take over a file of the test user; the unprivileged user, who
// may write the directory and the file, may not take over root's file (the
// new file would be its own, the group and others' access given by its mode).
TEST(ReplacementFile, AFileOfAnotherUserIsRefusedAndKeepsItsOwnerAndContent) {
  ASSERT_EQ(geteuid(), 0u) << "the case makes files of two users";
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found) << "needs the test user " << platform_test::kTestUserName;
  core_test::TempDir dir(0777);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  struct Case {
    const char* name;
    uid_t owner;   // of the target
    uid_t writer;  // 0: this process, root; else a child of that user
  } cases[] = {
      {"of the test user, written by root", user.uid, 0},
      {"of root, written by the test user", 0, user.uid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.file("shared.opt");
    writeFile(target, "[s]\nv=1\n");
    ASSERT_EQ(chown(target.c_str(), c.owner, c.owner == 0 ? 0 : user.gid), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    int result = -1;
    if (c.writer == 0) {
      result = replaceWith(target, "[s]\nv=2\n");
    } else {
      platform_test::ChildResult child = platform_test::runAsUser(user.uid, user.gid, [&] {
        return std::to_string(replaceWith(target, "[s]\nv=2\n"));
      });
      ASSERT_TRUE(child.exitedWith(0)) << child.status;
      result = std::stoi(child.output);
    }
    EXPECT_EQ(result, EPERM);
    struct stat after {};
    ASSERT_EQ(lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(readFile(target), "[s]\nv=1\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"shared.opt"});
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
}

TEST(ReplacementFile, AnObjectThatIsNoRegularFileIsRefused) {
  core_test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  const std::string sub = dir.file("sub");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  EXPECT_EQ(replaceWith(fifo, "x\n"), EINVAL);
  EXPECT_EQ(replaceWith(sub, "x\n"), EINVAL);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(sub));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fifo", "sub"}));
}

}  // namespace
