// Full disks met through vltc against a vltserver child, on small tmpfs
// mounts (the cases skip where nothing can be mounted): a restore onto a
// full disk says so with the file's name, leaves no partly written file (an
// existing file under -replace=all stays as it was), counts what it could
// not restore failed and ends with a non-zero code, by both roads; a backup
// to a server whose disk is full is answered "no space" and vltc says so.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

using backup_test::kFailed;
using backup_test::kRestored;
using backup_test::statistic;


// 3 MiB that no compression shrinks: more than the small mounts hold.
const std::string& bigContent() {
  static const std::string bytes = noiseBytes(3 << 20, 2463534242u);
  return bytes;
}

struct Road {
  const char* name;
  const char* option;
  // The objects a whole restore counts: the three files, and on the classic
  // road into another directory the tree's own directory too.
  int objects;
};
const Road kRoads[] = {{"no-query", "-disablenqr=no", 3}, {"classic", "-disablenqr=yes", 4}};

// A tmpfs of the given size at path, unmounted when the case ends.
class SmallMount {
 public:
  bool mount(const std::string& at, const char* size, const char* mode = "0755") {
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
    std::string options = std::string("size=") + size + ",mode=" + mode;
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    path_ = at;
    return true;
  }
  ~SmallMount() {
    if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }

 private:
  std::string path_;
};

class DiskFull : public TreeCase {
 protected:
  void SetUp() override {
    TreeCase::SetUp();
    if (HasFatalFailure()) return;
    writeFile(tree + "/a.txt", "the first file\n", 0644, 1700000000);
    writeFile(tree + "/big.bin", bigContent(), 0640, 1700000100);
    writeFile(tree + "/c.txt", "the last file\n", 0600, 1700000200);
  }
  // The tree backed up, then step for each road with its own destination
  // on a small mount; skipped where nothing can be mounted.
  void onSmallMounts(const std::function<void(const Road&, const std::string&)>& step) {
    startServer();
    if (HasFatalFailure()) return;
    ASSERT_EQ(vltc({"selective", tree + "/*"}), 0) << out << err;
    for (const Road& road : kRoads) {
      SCOPED_TRACE(road.name);
      SmallMount mount;
      const std::string into = root.path() + "/" + road.name;
      if (!mount.mount(into, "2m")) GTEST_SKIP() << "no tmpfs can be mounted here";
      step(road, into);
    }
  }
  // A line of vltc's output that carries a message number and names what
  // is given.
  bool saidWith(const std::string& what, const std::string& also) const {
    const std::string all = out + err;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) {
      size_t from = all.rfind('\n', at);
      from = from == std::string::npos ? 0 : from + 1;
      size_t to = all.find('\n', at);
      std::string line = all.substr(from, to == std::string::npos ? std::string::npos : to - from);
      if (line.compare(0, 3, "VLM") == 0 && line.find(also) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(DiskFull, ARestoreOntoAFullDiskSaysSoAndLeavesNoPartFile) {
  onSmallMounts([&](const Road& road, const std::string& into) {
    int code = vltc({"restore", tree + "/*", into + "/", road.option});
    EXPECT_NE(code, 0) << out << err;
    EXPECT_TRUE(saidWith("big.bin", "space")) << out << err;
    EXPECT_GE(statistic(out, kFailed), 1) << out;
    // Nothing that is there looks restored unless it is whole.
    EXPECT_EQ(namesIn(into + "/tree").count("big.bin"), 0u) << out;
    for (const std::string& name : namesIn(into + "/tree"))
      EXPECT_TRUE(readAll(into + "/tree/" + name) == readAll(tree + "/" + name)) << name;
    EXPECT_EQ(statistic(out, kRestored) + statistic(out, kFailed), road.objects) << out;
  });
}

TEST_F(DiskFull, UnderReplaceAllTheExistingFileStaysAsItWas) {
  onSmallMounts([&](const Road& road, const std::string& into) {
    ASSERT_EQ(mkdir((into + "/tree").c_str(), 0755), 0);
    writeFile(into + "/tree/big.bin", "the copy that is there\n", 0600, 1600000000);
    int code = vltc({"restore", tree + "/*", into + "/", "-replace=all", road.option});
    EXPECT_NE(code, 0) << out << err;
    EXPECT_TRUE(saidWith("big.bin", "space")) << out << err;
    EXPECT_EQ(readAll(into + "/tree/big.bin"), "the copy that is there\n");
    struct stat st {};
    ASSERT_EQ(stat((into + "/tree/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 1600000000);
    // No temporary is left beside it.
    for (const std::string& name : namesIn(into + "/tree"))
      EXPECT_TRUE(name == "big.bin" || readAll(into + "/tree/" + name) == readAll(tree + "/" + name))
          << name;
  });
}

// The server's data directory is a small mount: the backup of the big file
// is answered "no space", vltc says so and counts it failed, and the files
// that fit are stored.
TEST_F(DiskFull, ABackupToAServerWithAFullDiskIsAnsweredNoSpace) {
  SmallMount mount;
  const std::string smallData = root.path() + "/smalldata";
  if (!mount.mount(smallData, "2m", "0700")) GTEST_SKIP() << "no tmpfs can be mounted here";
  std::string output;
  ASSERT_EQ(runVltserver({"register-node", "--data-dir", smallData, "ALPHA", "--password-file", "-"},
                         "SECRET1\n", &output),
            0)
      << output;
  dataDir = smallData;
  startServer();
  int code = vltc({"selective", tree + "/*"});
  EXPECT_NE(code, 0) << out << err;
  // The failure names the file, and why it failed is said.
  EXPECT_TRUE(saidWith("big.bin", "failed")) << out << err;
  EXPECT_TRUE(saidWith("VLM", "no space left")) << out << err;
  EXPECT_GE(statistic(out, kFailed), 1) << out;
  std::string log = readAll(smallData + "/vltserver.log");
  EXPECT_NE(log.find("no space"), std::string::npos) << log;
  // The server goes on: the small files are there to restore.
  const std::string into = root.path() + "/into";
  ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
  vltc({"restore", tree + "/a.txt", into + "/"});
  EXPECT_EQ(readAll(into + "/a.txt"), "the first file\n") << out << err;
}

}  // namespace
}  // namespace vltc_test
