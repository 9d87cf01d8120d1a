// A restore through vltc whose object data loses verbs on the way from
// vltserver (a relay between the two drops them, the server's end of the
// object still says complete): by the no-query road and by the classic one,
// an object whose data lost its second verb, or every verb, is not restored
// (no file, or the existing file left as it was under -replace=all), is
// counted failed and makes the run end with a non-zero code, while every
// other object is restored whole. Through the same relay losing nothing
// the tree comes back whole, existing files replaced, compressed and
// encrypted objects too; a session cut inside an object is reopened without
// the object being counted failed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/data_drop_relay.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

using backup_test::kFailed;
using backup_test::kRestored;
using backup_test::statistic;
using relay_test::DataDropRelay;
using relay_test::Drop;


// 40,000 bytes: more than one of the data verbs vltserver sends (32,768
// bytes at most).
std::string bigContent() { return noiseBytes(40000, 2463534242u); }

// 200,000 bytes of four letters: LZW makes them a fraction of their size,
// still more than one data verb.
std::string compressibleContent() {
  std::string bytes(200000, 'a');
  uint32_t x = 88675123u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + (x & 3));
  }
  return bytes;
}

struct Road {
  const char* name;
  const char* option;
  // Objects a whole restore counts restored: big.bin, small.txt, empty,
  // sub, sub/inner.txt and link; into another directory the classic road
  // counts the tree's own directory too.
  int intoDirectory;
  int inPlace;
};
const Road kRoads[] = {{"no-query", "-disablenqr=no", 6, 6}, {"classic", "-disablenqr=yes", 7, 6}};

struct Loss {
  const char* name;
  Drop drop;
};
const Loss kLosses[] = {{"second data verb lost", Drop::kSecond},
                        {"every data verb lost", Drop::kEveryData}};

// A tree of one file whose data takes several data verbs beside files of
// one or none, a directory and a link, backed up straight to the server; restores go
// through a relay.
class ShortObject : public TreeCase {
 protected:
  void SetUp() override {
    TreeCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0750), 0);
    writeFile(tree + "/big.bin", bigContent(), 0640, 1700000000);
    writeFile(tree + "/small.txt", "a small file\n", 0644, 1700000100);
    writeFile(tree + "/empty", "", 0600, 1700000200);
    writeFile(tree + "/sub/inner.txt", "inner bytes\n", 0644, 1700000300);
    ASSERT_EQ(symlink("small.txt", (tree + "/link").c_str()), 0);
    startServer();
    ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}), 0) << out << err;
  }
  // vltc's server address: the port given.
  void pointAt(int to) {
    std::ofstream(installDir + "/vlt.sys")
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT " << to
        << "\n  NODENAME ALPHA\n" << sysExtra;
  }
  // vltc's server address becomes a new relay's, which loses what drop says.
  void throughRelay(Drop drop) {
    relay.reset();
    relay = std::make_unique<DataDropRelay>(port, drop);
    ASSERT_TRUE(relay->start()) << "no port for the relay";
    pointAt(relay->port());
  }
  // The relay lost data of the big file only: one verb, or all of them.
  void expectLost(Drop drop) {
    if (drop == Drop::kSecond)
      EXPECT_EQ(relay->dropped(), 1);
    else
      EXPECT_GE(relay->dropped(), 2);
  }
  // The objects other than the big file are back below at as they were.
  void expectTheOthersWhole(const std::string& at) {
    EXPECT_EQ(readAll(at + "/small.txt"), "a small file\n");
    EXPECT_EQ(readAll(at + "/sub/inner.txt"), "inner bytes\n");
    struct stat st {};
    ASSERT_EQ(stat((at + "/empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    char target[64] = {};
    ASSERT_EQ(readlink((at + "/link").c_str(), target, sizeof target - 1), 9);
    EXPECT_STREQ(target, "small.txt");
  }

  std::unique_ptr<DataDropRelay> relay;
};

TEST_F(ShortObject, AnObjectThatLostDataIsNotRestoredAndFailsTheRun) {
  for (const Road& road : kRoads) {
    for (const Loss& loss : kLosses) {
      SCOPED_TRACE(std::string(road.name) + ", " + loss.name);
      throughRelay(loss.drop);
      const std::string into = root.path() + "/" + road.name + "-" + std::to_string(relay->port());
      ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
      int code = vltc({"restore", tree + "/*", into + "/", "-subdir=yes", road.option});
      expectLost(loss.drop);
      EXPECT_NE(code, 0) << out << err;
      EXPECT_EQ(statistic(out, kFailed), 1) << out;
      EXPECT_EQ(statistic(out, kRestored), road.intoDirectory - 1) << out;
      // Nothing of the short file is left, not even under another name.
      EXPECT_EQ(access((into + "/tree/big.bin").c_str(), F_OK), -1);
      EXPECT_EQ(namesIn(into + "/tree"),
                (std::set<std::string>{"small.txt", "empty", "sub", "link"}));
      expectTheOthersWhole(into + "/tree");
    }
  }
}

TEST_F(ShortObject, UnderReplaceAllAnObjectThatLostDataLeavesTheExistingFileAsItWas) {
  for (const Road& road : kRoads) {
    for (const Loss& loss : kLosses) {
      SCOPED_TRACE(std::string(road.name) + ", " + loss.name);
      writeFile(tree + "/big.bin", "the copy that is there\n", 0600, 1600000000);
      writeFile(tree + "/small.txt", "changed since the backup\n", 0600, 1600000000);
      throughRelay(loss.drop);
      int code = vltc({"restore", tree + "/*", "-subdir=yes", "-replace=all", road.option});
      expectLost(loss.drop);
      EXPECT_NE(code, 0) << out << err;
      EXPECT_EQ(statistic(out, kFailed), 1) << out;
      EXPECT_EQ(statistic(out, kRestored), road.inPlace - 1) << out;
      EXPECT_EQ(readAll(tree + "/big.bin"), "the copy that is there\n");
      struct stat st {};
      ASSERT_EQ(stat((tree + "/big.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_mtime, 1600000000);
      // The whole objects replaced what was there; no new file is left over.
      expectTheOthersWhole(tree);
      EXPECT_EQ(namesIn(tree),
                (std::set<std::string>{"big.bin", "small.txt", "empty", "sub", "link"}));
    }
  }
}

TEST_F(ShortObject, ThroughARelayThatLosesNothingTheTreeComesBackWhole) {
  auto expectBigWhole = [](const std::string& at) {
    EXPECT_TRUE(readAll(at + "/big.bin") == bigContent());
    struct stat st {};
    ASSERT_EQ(stat((at + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1700000000);
  };
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    throughRelay(Drop::kNothing);
    const std::string into = root.path() + "/" + road.name;
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    EXPECT_EQ(vltc({"restore", tree + "/*", into + "/", "-subdir=yes", road.option}), 0)
        << out << err;
    EXPECT_EQ(statistic(out, kFailed), 0) << out;
    EXPECT_EQ(statistic(out, kRestored), road.intoDirectory) << out;
    expectBigWhole(into + "/tree");
    expectTheOthersWhole(into + "/tree");

    // Existing files are replaced, each by the whole object.
    writeFile(tree + "/big.bin", "the copy that is there\n", 0600, 1600000000);
    writeFile(tree + "/small.txt", "changed since the backup\n", 0600, 1600000000);
    EXPECT_EQ(vltc({"restore", tree + "/*", "-subdir=yes", "-replace=all", road.option}), 0)
        << out << err;
    EXPECT_EQ(statistic(out, kFailed), 0) << out;
    EXPECT_EQ(statistic(out, kRestored), road.inPlace) << out;
    EXPECT_EQ(relay->dropped(), 0);
    expectBigWhole(tree);
    expectTheOthersWhole(tree);
    struct stat st {};
    ASSERT_EQ(stat((tree + "/small.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_mtime, 1700000100);
    EXPECT_EQ(namesIn(tree),
              (std::set<std::string>{"big.bin", "small.txt", "empty", "sub", "link"}));
  }
}

// Compressed and encrypted data is measured by what it expands to: whole,
// it comes back by both roads without a failure.
TEST_F(ShortObject, CompressedAndEncryptedObjectsComeBackWhole) {
  const std::string content = compressibleContent();
  writeFile(tree + "/big.bin", content, 0640, 1700000000);
  sysExtra = "  COMPRESSION YES\n  ENCRYPTKEY GENERATE\n  ENCRYPTIONTYPE AES128\n"
             "  INCLUDE.ENCRYPTION " + tree + "/.../*\n";
  pointAt(port);
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}), 0) << out << err;
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    throughRelay(Drop::kNothing);
    const std::string into = root.path() + "/" + road.name;
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    EXPECT_EQ(vltc({"restore", tree + "/*", into + "/", "-subdir=yes", road.option}), 0)
        << out << err;
    EXPECT_EQ(statistic(out, kFailed), 0) << out;
    EXPECT_EQ(statistic(out, kRestored), road.intoDirectory) << out;
    EXPECT_TRUE(readAll(into + "/tree/big.bin") == content) << out;
    expectTheOthersWhole(into + "/tree");
  }
}

// A no-query restore whose session is cut between the first two data verbs
// of the big file reopens it and restores the object whole: what the object
// had written when the cut came is given up without being counted failed.
TEST_F(ShortObject, ASessionCutInsideAnObjectIsReopenedAndNothingFails) {
  sysExtra = "  COMMRESTARTDURATION 1\n  COMMRESTARTINTERVAL 1\n";
  throughRelay(Drop::kCutInside);
  const std::string into = root.path() + "/into";
  ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
  vltc({"restore", tree + "/*", into + "/", "-subdir=yes", "-disablenqr=no"});
  EXPECT_EQ(relay->cut(), 1);
  EXPECT_NE(out.find("VLM11551I"), std::string::npos) << "no reopen\n" << out << err;
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
  EXPECT_TRUE(readAll(into + "/tree/big.bin") == bigContent()) << out;
  expectTheOthersWhole(into + "/tree");
}

}  // namespace
}  // namespace vltc_test
