// `vltc archive -deletefiles` against a vltserver child: each file the
// server committed is deleted and counted in "objects deleted", and a file
// that changed after vltc read it stays with its new contents, even when it
// was rewritten with the same size within the same second or only its
// status changed. The changes are made while a relay holds the server's
// outcome of the transaction, when vltc has read and sent the file and not
// yet learnt that the server keeps it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/data_drop_relay.h"

namespace backup_test {
namespace {

using relay_test::DataDropRelay;
using relay_test::Drop;

constexpr char kDeleted[] = "Total number of objects deleted:";
constexpr char kCompleted[] = "Total number of objects completed:";

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct timespec modified(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

class ArchiveDeleteFiles : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    dir = tree + "/d";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const char* name : {"first", "second", "sameSecond", "statusOnly"})
      writeFile(dir + "/" + name, std::string("contents of ") + name + "\n");
    // One session, so that nothing reads a file while the test changes it.
    sysExtra = "  RESOURCEUTILIZATION 1\n";
    startServer();
  }

  // vltc's server address becomes the relay's, which holds every outcome.
  void throughHoldingRelay() {
    relay = std::make_unique<DataDropRelay>(port, Drop::kNothing);
    ASSERT_TRUE(relay->start()) << "no port for the relay";
    relay->holdVotes();
    std::ofstream(installDir + "/vlt.sys")
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT "
        << relay->port() << "\n  NODENAME ALPHA\n" << sysExtra;
  }

  // Rewrites sameSecond with other bytes of its size and puts its
  // modification time back into the second it had, other nanoseconds; and
  // changes statusOnly's mode and puts it back, its times too.
  void changeTheKeptFiles(int round) {
    const std::string same = dir + "/sameSecond";
    struct timespec was = modified(same);
    std::string bytes = contents(same);
    for (char& c : bytes)
      if (c != '\n') c = static_cast<char>('A' + round % 26);
    sameSecondNow = bytes;
    writeFile(same, bytes);
    const struct timespec back[2] = {was, {was.tv_sec, (was.tv_nsec + 1) % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, same.c_str(), back, 0), 0);

    const std::string status = dir + "/statusOnly";
    was = modified(status);
    ASSERT_EQ(chmod(status.c_str(), 0600), 0);
    ASSERT_EQ(chmod(status.c_str(), 0644), 0);
    const struct timespec keep[2] = {was, was};
    ASSERT_EQ(utimensat(AT_FDCWD, status.c_str(), keep, 0), 0);
  }

  std::string dir;
  std::string sameSecondNow;
  std::unique_ptr<DataDropRelay> relay;
};

TEST_F(ArchiveDeleteFiles, CommittedFilesAreDeletedAndChangedOnesKept) {
  throughHoldingRelay();
  vltc_test::VltcChild child;
  ASSERT_TRUE(child.start(installDir,
                          {"archive", dir + "/*", "-deletefiles", "-description=gone",
                           "-password=secret1"},
                          environment()));
  // Every outcome is held once: the changes are made then, and the outcome
  // goes on. The run ends with its statistics.
  int rounds = 0;
  while (!child.waitFor(kDeleted, 1)) {
    if (!relay->waitForHeldVote(1)) continue;
    changeTheKeptFiles(++rounds);
    relay->letVotePass();
    ASSERT_LT(rounds, 50) << child.out << child.err;
  }
  const int code = child.finish();
  EXPECT_GE(rounds, 1);
  EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;

  EXPECT_FALSE(exists(dir + "/first")) << child.out;
  EXPECT_FALSE(exists(dir + "/second")) << child.out;
  ASSERT_TRUE(exists(dir + "/sameSecond")) << child.out;
  EXPECT_EQ(contents(dir + "/sameSecond"), sameSecondNow);
  EXPECT_TRUE(exists(dir + "/statusOnly")) << child.out;
  EXPECT_TRUE(exists(dir)) << "a directory is not deleted";
  EXPECT_EQ(statistic(child.out, kDeleted), 2) << child.out;
  // The four files and the directories down to them are archived.
  EXPECT_EQ(statistic(child.out, kCompleted), 4 + vltc_test::countOf(dir, "/")) << child.out;
  // Each delete has a line of its own: done, or failed for a file kept.
  EXPECT_EQ(vltc_test::countOf(child.out, " done\n"), 2) << child.out;
  EXPECT_EQ(vltc_test::countOf(child.out, " failed\n"), 2) << child.out;

  // All four are stored, the deleted ones with the bytes they had.
  auto copies = byPath("archive");
  for (const char* name : {"first", "second", "sameSecond", "statusOnly"})
    EXPECT_EQ(copies[std::string("d/") + name].size(), 1u) << name << "\n" << child.out;
  // A file kept because it changed is no failure of the run.
  EXPECT_EQ(statistic(child.out, kFailed), 0) << child.out;
  EXPECT_EQ(code, 0) << child.out << child.err;
}

// Without -deletefiles nothing is deleted, and V2ARCHIVE, which only leaves
// the directories out, deletes nothing either.
TEST_F(ArchiveDeleteFiles, WithoutTheOptionEveryFileStays) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-v2archive"}}) {
    std::string out, err;
    std::vector<std::string> args = {"archive", dir + "/*", "-description=stays"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(vltc(args, &out, &err), 0) << out << err;
    for (const char* name : {"first", "second", "sameSecond", "statusOnly"})
      EXPECT_TRUE(exists(dir + "/" + name)) << name << "\n" << out;
    EXPECT_EQ(statistic(out, kDeleted), 0) << out;
  }
}

}  // namespace
}  // namespace backup_test
