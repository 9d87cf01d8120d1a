// The transaction consumer's vote rules against vltserver: `vltc selective`
// of a tree when the server aborts a transaction of objects
// (`--abort-object-txn`), cuts the session in the middle (`--drop-after`) or
// defers its vote (`--defer-vote`). What must be sent again is sent again, each object
// ends on the server once, and what cannot be stored is counted failed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"

namespace backup_test {
namespace {

class ConsumerVotes : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    makeFixtureTree();
    ASSERT_EQ(mkdir((tree + "/many").c_str(), 0755), 0);
    for (int i = 0; i < 12; ++i)
      writeFile(tree + "/many/f" + std::to_string(i), std::string(1000 + 4000 * i, 'a' + i % 26));
    // One session: the server's transactions come in the order vltc sends
    // them, the file space's registration first.
    sysExtra = "  RESOURCEUTILIZATION 1\n";
  }
  int selective(std::string* out, std::string* err) {
    return vltc({"selective", tree + "/*", "-subdir=yes"}, out, err);
  }
  std::string serverLog() { return serve_test::readFile(dataDir + "/vltserver.log"); }
};

// Reason 2 on a transaction of several objects sends each again in a
// transaction of its own: all of them are stored once and nothing failed.
TEST_F(ConsumerVotes, AnAbortedTransactionIsSentAgainObjectByObject) {
  startServer({"--abort-object-txn", "1:2"});
  std::string out, err;
  EXPECT_EQ(selective(&out, &err), 0) << out << err;
  EXPECT_NE(serverLog().find("transaction of objects 1 aborted as the switch asks"),
            std::string::npos)
      << serverLog();
  expectEachOnceActive(treeEntries(), byPath("backup"));
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
}

// With one object in each transaction, reason 2 on the first transaction of
// objects fails that object alone: it is counted failed, the others are
// stored, and the run does not end as done.
TEST_F(ConsumerVotes, AnObjectAbortedAloneFailsAndIsCounted) {
  startServer({"--txn-group-limit", "1", "--abort-object-txn", "1:2"});
  std::string out, err;
  EXPECT_NE(selective(&out, &err), 0) << out << err;
  EXPECT_EQ(statistic(out, kFailed), 1) << out;
  expectEachOnceActive(treeEntries(), byPath("backup"));
}

// A reason that stops the flush (1) ends the backup: what that transaction
// held is not on the server, and the run fails.
TEST_F(ConsumerVotes, AStoppingReasonEndsTheBackup) {
  startServer({"--abort-object-txn", "1:1"});
  std::string out, err;
  EXPECT_EQ(selective(&out, &err), 12) << out << err;
  EXPECT_LT(byPath("backup").size(), treeEntries().size()) << out;
}

// With deferred votes the first transaction's outcome arrives with the
// next one's end (or the empty transaction that collects it): a deferred
// commit stores the objects once; a deferred abort (reason 2) sends them
// again one by one.
TEST_F(ConsumerVotes, ADeferredVoteSettlesItsTransactionLater) {
  sysExtra += "  TESTFLAGS DEFERTXN:1\n";
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "deferred abort" : "deferred commit");
    server.reset();
    port = 0;
    std::vector<std::string> switches = {"--defer-vote", "1"};
    if (abort) switches.insert(switches.end(), {"--abort-object-txn", "1:2"});
    startServer(switches);
    std::string out, err;
    EXPECT_EQ(selective(&out, &err), 0) << out << err;
    EXPECT_NE(serverLog().find("the vote of EndTxnEnhanced 1 is deferred"), std::string::npos)
        << serverLog();
    auto objects = byPath("backup");
    for (const std::string& e : treeEntries()) {
      ASSERT_FALSE(objects[e].empty()) << e << "\n" << out;
      // The commit stored one version; the abort's second pass stored one more.
      EXPECT_EQ(objects[e].size(), abort ? 2u : 1u) << e;
    }
    EXPECT_EQ(statistic(out, kFailed), 0) << out;
  }
}

// The server cuts the session in the middle of the objects, once: vltc
// reopens it and sends again what was not committed, so that every object
// is stored once and nothing failed.
TEST_F(ConsumerVotes, ACutSessionIsReopenedAndWhatWasNotCommittedSentAgain) {
  sysExtra += "  COMMRESTARTDURATION 1\n  COMMRESTARTINTERVAL 1\n  TXNBYTELIMIT 300\n";
  startServer({"--drop-after", "40", "--once"});
  std::string out, err;
  selective(&out, &err);
  ASSERT_NE(serverLog().find("dropping the connection"), std::string::npos) << serverLog();
  expectEachOnceActive(treeEntries(), byPath("backup"));
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
}

}  // namespace
}  // namespace backup_test
