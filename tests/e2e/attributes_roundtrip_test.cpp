// Attributes through vltc and vltserver and back: a tree of an empty, a
// sparse and a hard-linked file, a FIFO and directories of modes 0700 and
// 1777, owned by the test user and dated 1999 and 2030, is restored into
// another directory with every owner, group, mode, byte and mtime equal; then
// incrementals send nothing for the unchanged tree, only an attribute update
// after a chmod, and the file again once its mtime moves.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/platform/privilege_test_support.h"
#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace backup_test {
namespace {

constexpr time_t k1999 = 929404800;   // 1999-06-15 00:00:00 UTC
constexpr time_t k2030 = 1898553600;  // 2030-03-01 00:00:00 UTC
constexpr off_t kSparseSize = 4 << 20;

// What the comparison looks at of one object, by its path below the root.
struct Entry {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  time_t mtime = 0;
  ino_t ino = 0;
  blkcnt_t blocks = 0;
  std::string content;  // regular files only
};

void walk(const std::string& root, const std::string& rel, std::map<std::string, Entry>* out) {
  std::vector<std::string> names;
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator(root + rel)) names.push_back(e.path().filename());
  for (const std::string& name : names) {
    std::string path = rel + "/" + name;
    struct stat st {};
    ASSERT_EQ(lstat((root + path).c_str(), &st), 0) << root + path;
    Entry& e = (*out)[path];
    e = {st.st_mode, st.st_uid, st.st_gid, st.st_size, st.st_mtime, st.st_ino, st.st_blocks, ""};
    if (S_ISREG(st.st_mode)) e.content = vltc_test::readAll(root + path);
    if (S_ISDIR(st.st_mode)) walk(root, path, out);
  }
}

void setTimes(const std::string& path, time_t when) {
  timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

class AttributesRoundTrip : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    if (HasFatalFailure()) return;
    // Ownership comes back only for root, and CI runs the tests as root.
    ASSERT_EQ(geteuid(), 0u) << "the case sets and restores another user's ownership";
    user = platform_test::testUser();
    ASSERT_TRUE(user.found) << "needs the test user " << platform_test::kTestUserName;

    ASSERT_EQ(mkdir((tree + "/private").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/shared").c_str(), 0700), 0);
    writeFile(tree + "/private/empty", "", 0600);
    // Data at both ends of a 4 MiB hole.
    int fd = open((tree + "/shared/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "tail", 4, kSparseSize - 4), 4);
    ASSERT_EQ(close(fd), 0);
    // One file by two names in two directories.
    writeFile(tree + "/private/linked", "one inode, two names\n", 0644);
    ASSERT_EQ(link((tree + "/private/linked").c_str(), (tree + "/shared/linked-too").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0620), 0);

    // The owner first: chown clears set-id bits, and both change the ctime
    // only. The directories' times last, after their entries are made.
    const std::vector<std::pair<std::string, mode_t>> modes = {
        {"/private/empty", 0600}, {"/shared/sparse", 0640}, {"/private/linked", 0644},
        {"/fifo", 0620},          {"/private", 0700},       {"/shared", 01777}};
    for (const auto& [name, mode] : modes) {
      ASSERT_EQ(lchown((tree + name).c_str(), user.uid, user.gid), 0) << name;
      ASSERT_EQ(chmod((tree + name).c_str(), mode), 0) << name;
    }
    setTimes(tree + "/private/empty", k1999);
    setTimes(tree + "/shared/sparse", k2030);
    setTimes(tree + "/private/linked", k1999);
    setTimes(tree + "/fifo", k2030);
    setTimes(tree + "/private", k1999);
    setTimes(tree + "/shared", k2030);
    startServer();
  }

  // The tree's objects on the server: their ids, by path below the tree.
  std::map<std::string, std::set<std::string>> versions() {
    std::map<std::string, std::set<std::string>> ids;
    for (const auto& [path, objects] : byPath("backup"))
      for (const StoredObject& o : objects) ids[path].insert(o.id);
    return ids;
  }

  int incremental(std::string* out) {
    std::string err;
    int code = vltc({"incremental", tree + "/", "-subdir=yes"}, out, &err);
    *out += err;
    return code;
  }

  platform_test::TestUser user;
};

TEST_F(AttributesRoundTrip, EveryObjectComesBackElsewhereWithItsOwnerModeBytesAndTime) {
  std::map<std::string, Entry> original;
  walk(tree, "", &original);
  ASSERT_EQ(original.size(), 7u);
  ASSERT_EQ(original["/private/linked"].ino, original["/shared/linked-too"].ino);

  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  EXPECT_EQ(statistic(out, kFailed), 0) << out;

  // Both restore roads, each with and without hole making.
  const bool sourceHasHoles = original["/shared/sparse"].blocks * 512 < kSparseSize;
  const std::vector<std::vector<std::string>> roads = {
      {"-disablenqr=no"},
      {"-disablenqr=yes"},
      {"-disablenqr=no", "-makesparsefile=yes"},
      {"-disablenqr=yes", "-makesparsefile=yes"}};
  for (size_t r = 0; r < roads.size(); ++r) {
    std::string name;
    for (const std::string& option : roads[r]) name += option;
    SCOPED_TRACE(name);
    std::string into = root.path() + "/dst" + std::to_string(r);
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    std::vector<std::string> args = {"restore", tree + "/*", into + "/", "-subdir=yes"};
    args.insert(args.end(), roads[r].begin(), roads[r].end());
    ASSERT_EQ(vltc(args, &out, &err), 0) << out << err;
    // The source's own directory is kept below the destination.
    std::map<std::string, Entry> restored;
    walk(into + "/backup-tree", "", &restored);
    for (const auto& [path, want] : original) {
      SCOPED_TRACE(path);
      auto it = restored.find(path);
      ASSERT_NE(it, restored.end());
      const Entry& got = it->second;
      EXPECT_EQ(got.mode, want.mode);  // the kind, the sticky bit and the permissions
      EXPECT_EQ(got.uid, user.uid);
      EXPECT_EQ(got.gid, user.gid);
      if (!S_ISDIR(want.mode)) {
        EXPECT_EQ(got.size, want.size);
      }
      EXPECT_EQ(got.mtime, want.mtime);
      EXPECT_TRUE(got.content == want.content) << got.content.size() << " bytes";
    }
    EXPECT_EQ(restored.size(), original.size());
    // The two names are one file again.
    EXPECT_EQ(restored["/private/linked"].ino, restored["/shared/linked-too"].ino);
    // Without MAKESPARSEFILE the hole is written out as zeros: that is the
    // default's choice, recorded and not asserted. With it the hole stays.
    const blkcnt_t blocks = restored["/shared/sparse"].blocks;
    RecordProperty("sparse-blocks" + name, std::to_string(blocks));
    if (roads[r].size() == 2 && sourceHasHoles) {
      EXPECT_LT(blocks * 512, kSparseSize);
    }
  }
}

TEST_F(AttributesRoundTrip, AnIncrementalSendsOnlyWhatChanged) {
  std::string out;
  ASSERT_EQ(incremental(&out), 0) << out;
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
  const std::map<std::string, std::set<std::string>> first = versions();
  for (const char* path : {"private/empty", "shared/sparse", "private/linked", "shared/linked-too",
                           "fifo", "private", "shared"})
    EXPECT_EQ(first.count(path), 1u) << path << "\n" << out;

  // Nothing changed: nothing is sent.
  ASSERT_EQ(incremental(&out), 0) << out;
  EXPECT_EQ(statistic(out, kBackedUp), 0) << out;
  EXPECT_EQ(statistic(out, kUpdated), 0) << out;
  EXPECT_EQ(versions(), first);

  // A chmod is an attribute update of the stored version: no new version,
  // and the new mode is what a restore gives.
  ASSERT_EQ(chmod((tree + "/private/empty").c_str(), 0604), 0);
  ASSERT_EQ(incremental(&out), 0) << out;
  EXPECT_EQ(statistic(out, kBackedUp), 0) << out;
  EXPECT_EQ(statistic(out, kUpdated), 1) << out;
  EXPECT_EQ(versions(), first);
  std::string err;
  const std::string copy = root.path() + "/after-chmod";
  ASSERT_EQ(vltc({"restore", tree + "/private/empty", copy}, &out, &err), 0) << out << err;
  struct stat st {};
  ASSERT_EQ(lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtime, k1999);

  // A moved mtime sends the file again: one new version of it, the rest as
  // they were.
  setTimes(tree + "/shared/sparse", k2030 + 60);
  ASSERT_EQ(incremental(&out), 0) << out;
  EXPECT_EQ(statistic(out, kBackedUp), 1) << out;
  std::map<std::string, std::set<std::string>> now = versions();
  EXPECT_EQ(now["shared/sparse"].size(), 2u) << out;
  EXPECT_TRUE(std::includes(now["shared/sparse"].begin(), now["shared/sparse"].end(),
                            first.at("shared/sparse").begin(), first.at("shared/sparse").end()));
  now.erase("shared/sparse");
  std::map<std::string, std::set<std::string>> rest = first;
  rest.erase("shared/sparse");
  EXPECT_EQ(now, rest);
}

}  // namespace
}  // namespace backup_test
