// RESOURCEUTILIZATION against vltserver: above 1 a backup sends on a
// session of its own beside the one it scans on, and a no-query restore
// takes a further session for each path the server offers; at 1 both run
// on one session. A further session the server refuses (--max-sessions)
// leaves the run to the sessions it was granted, which finish it whole.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

using backup_test::kBackedUp;
using backup_test::kFailed;
using backup_test::statistic;

constexpr char kSignedOn[] = " signed on";
constexpr char kRefused[] = "refused, all 1 sessions are in use";
// Transactions of 300 KB at most, and files of about 100 KB: the backup
// commits several transactions, which vltserver spreads over its volumes.
constexpr char kSmallTransactions[] = "  TXNBYTELIMIT 300\n";
constexpr int kFiles = 12;

class ResourceUtilization : public RestoreVltc {
 protected:
  void SetUp() override {
    RestoreVltc::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(mkdir((tree + "/many").c_str(), 0755), 0);
    writeVariedFiles(tree + "/many", kFiles, 991, 2246822519u, 1700002000);
  }
  // A fresh server on the same catalogue with the switches given.
  void serve(const std::vector<std::string>& switches) {
    server.reset();
    port = 0;
    sysExtra = kSmallTransactions;
    startServer(switches);
  }
  // What the server logged of the sessions of one vltc run: the run's
  // exit code; signedOn and refused counted in the log's new part.
  int counted(const std::vector<std::string>& args, int* signedOn, int* refused) {
    // The server frees a session's slot when it sees the connection end,
    // which may come after vltc has exited: the next run waits for it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    std::string before = readAll(dataDir + "/vltserver.log");
    while (countOf(before, ": connected") > countOf(before, ": ended (") &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      before = readAll(dataDir + "/vltserver.log");
    }
    int code = vltc(args);
    const std::string added = readAll(dataDir + "/vltserver.log").substr(before.size());
    *signedOn = countOf(added, kSignedOn);
    *refused = countOf(added, kRefused);
    return code;
  }
  std::vector<std::string> backupArgs(int level) {
    return {"selective", tree + "/*", "-subdir=yes", "-resourceutilization=" + std::to_string(level)};
  }
  std::vector<std::string> restoreArgs(int level) {
    return {"restore", tree + "/*", dst + "/", "-subdir=yes", "-replace=all",
            "-resourceutilization=" + std::to_string(level)};
  }
  // Every file and directory of the tree, at least.
  static constexpr long long kObjectsOfTheTree = kFiles + 4 + 3;
};

// Above 1 the backup's consumer signs on beside the scanning session; the
// no-query restore of data on two volumes, from a server that offers one
// further path, takes a further session at 2 and 4 and none at 1.
TEST_F(ResourceUtilization, FurtherSessionsAreOpenedAboveOne) {
  if (HasFatalFailure()) return;
  serve({"--volumes", "2", "--nqr-paths", "1"});
  struct Level {
    int level;
    bool further;
  };
  const Level levels[] = {{1, false}, {2, true}, {4, true}};
  for (const Level& l : levels) {
    SCOPED_TRACE("RESOURCEUTILIZATION " + std::to_string(l.level));
    int signedOn = 0, refused = 0;
    EXPECT_EQ(counted(backupArgs(l.level), &signedOn, &refused), 0) << out << err;
    EXPECT_GE(statistic(out, kBackedUp), kObjectsOfTheTree) << out;
    EXPECT_EQ(signedOn >= 2, l.further) << signedOn << " sessions\n"
                                        << readAll(dataDir + "/vltserver.log");

    ASSERT_EQ(system(("rm -rf '" + dst + "/tree'").c_str()), 0);
    EXPECT_EQ(counted(restoreArgs(l.level), &signedOn, &refused), 0) << out << err;
    EXPECT_EQ(signedOn >= 2, l.further) << signedOn << " sessions\n"
                                        << readAll(dataDir + "/vltserver.log");
    expectSameTree(tree, dst + "/tree");
  }
}

// With one session allowed, the further session that a backup above 1 asks
// for is refused; the backup goes on with the one it has and ends complete.
// The restore, told by the server that one session is the limit, asks for
// none.
TEST_F(ResourceUtilization, ARefusedFurtherSessionFallsBackToTheSessionsGranted) {
  if (HasFatalFailure()) return;
  serve({"--max-sessions", "1"});
  for (int level : {1, 2, 4, 10}) {
    SCOPED_TRACE("RESOURCEUTILIZATION " + std::to_string(level));
    int signedOn = 0, refused = 0;
    EXPECT_EQ(counted(backupArgs(level), &signedOn, &refused), 0) << out << err;
    EXPECT_GE(statistic(out, kBackedUp), kObjectsOfTheTree) << out;
    EXPECT_EQ(statistic(out, kFailed), 0) << out;
    EXPECT_EQ(signedOn, 1) << readAll(dataDir + "/vltserver.log");
    if (level > 1) {
      EXPECT_GE(refused, 1) << readAll(dataDir + "/vltserver.log");
    }

    ASSERT_EQ(system(("rm -rf '" + dst + "/tree'").c_str()), 0);
    EXPECT_EQ(counted(restoreArgs(level), &signedOn, &refused), 0) << out << err;
    EXPECT_EQ(signedOn, 1) << readAll(dataDir + "/vltserver.log");
    expectSameTree(tree, dst + "/tree");
  }
}

}  // namespace
}  // namespace vltc_test
