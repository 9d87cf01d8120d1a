// Transactions and restarts of the no-query restore stream end to end: where
// the server ends its transactions, the restart point the client's
// EndTxnResp moves, connections dropped mid-stream (one right after an
// EndTxnResp, one between an object start and its data) and restarted, the
// trees compared byte and attribute; restarts without a record; and the
// restartable restores listed and cancelled after the reading side was
// killed.
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/restore/restart_entry.h"
#include "tests/e2e/nqr_test_support.h"

namespace {

using nqr_test::Bytes;
using nqr_test::NqrCase;
using nqr_test::restartOptions;
using nqr_test::Seen;

// Identify and SignOn reach the session's loop; the rest of the sign-on is
// read inside SignOn.
constexpr uint32_t kSignOnVerbs = 2;

class NqrRestart : public NqrCase {
 protected:
  // The backup on a server of its own, then the server the case asks for on
  // the same data directory.
  void backUpThenServe(const std::vector<std::string>& switches) {
    serve();
    backUp(5);
    sess.reset();
    server->stop();
    serve(switches);
  }
  void dropAndRestart(uint8_t confirms, uint32_t answersBeforeDrop,
                      const std::string& restartPoint);
  std::vector<std::string> objectsFrom(size_t first) {
    std::vector<std::string> out;
    for (size_t i = first; i < tree.size(); ++i) out.push_back("/data/" + tree[i].path);
    return out;
  }
};

TEST_F(NqrRestart, TransactionsEndAtTheByteLimitOrAt256Objects) {
  serve();
  backUp(5);
  // Limit 1: a transaction after every object that carried data, but the
  // last; directories and the empty file carry none.
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 2, 1)), 0);
  Seen seen = restorer(sess.get()).run();
  ASSERT_EQ(seen.end, 0);
  std::vector<std::string> withData;
  for (const nqr_test::Entry& e : tree)
    if (!e.data.empty()) withData.push_back("/data/" + e.path);
  withData.pop_back();
  EXPECT_EQ(seen.committed, withData);
  // Limit 100,000: the first transaction ends with big.bin (6 + 100,000 bytes).
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 2, 100000)), 0);
  seen = restorer(sess.get()).run();
  ASSERT_EQ(seen.end, 0);
  ASSERT_FALSE(seen.committed.empty());
  EXPECT_EQ(seen.committed.front(), "/data/big.bin");

  // 300 more objects without a byte limit: one transaction after 256.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  for (int i = 0; i < 300; ++i) {
    objectstore_test::Names n;
    n.hl = "/data/many/";
    n.ll = "m" + std::to_string(1000 + i);
    n.owner = "ann";
    ASSERT_EQ(send(sess.get(), objectstore_test::backInsNormEnhanced(n)), 0);
    if (i % 100 == 99) {
      ASSERT_EQ(endTxn(), 1);
      ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    }
  }
  ASSERT_EQ(endTxn(), 1);
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(), kBlock, nullptr, "/data/many/", "/*"),
            0);
  seen = restorer(sess.get()).run();
  ASSERT_EQ(seen.end, 0);
  ASSERT_EQ(seen.objects.size(), 300u);
  ASSERT_EQ(seen.committed.size(), 1u);
  EXPECT_EQ(seen.committed[0], seen.objects[255]);
}

// The first stream is cut after the given number of answers; the restart
// must begin with the restart point's object and send every one after it.
void NqrRestart::dropAndRestart(uint8_t confirms, uint32_t answersBeforeDrop,
                                const std::string& restartPoint) {
  const uint32_t n = kSignOnVerbs + 1 + answersBeforeDrop;
  backUpThenServe({"--drop-after", std::to_string(n), "--once"});
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(confirms, 2, 1)), 0);
  nqr_test::Restorer first = restorer(sess.get());
  Seen cut = first.run();
  EXPECT_NE(cut.rc, 0) << "the connection was not cut";
  EXPECT_EQ(cut.end, -1);
  ASSERT_FALSE(cut.committed.empty());
  EXPECT_EQ(cut.committed.back(), "/data/" + restartPoint);

  // The client comes back with restart 1 and confirms requested.
  sess = reconnect();
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(request(sess.get(), kNqrRestart, restartOptions(1, 2, 1)), 0);
  nqr_test::Restorer second = restorer(sess.get());
  Seen again = second.run();
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(again.end, 0);
  size_t at = 0;
  while (at < tree.size() && tree[at].path != restartPoint) ++at;
  EXPECT_EQ(again.objects, objectsFrom(at));
  first.finishDirectories();
  second.finishDirectories();
  EXPECT_EQ(nqr_test::listing(dst), nqr_test::listing(src));
  // The completed restart leaves no record: a second restart cannot be made.
  ASSERT_EQ(request(sess.get(), kNqrRestart, restartOptions(1, 2, 1)), 0);
  EXPECT_EQ(restorer(sess.get()).run().end, 37);
}

// Answers EndTxnResp after a.txt, big.bin and sub/b.txt (the empty file
// between them carries no data): the cut falls right after the third, before
// the next object start.
TEST_F(NqrRestart, ACutRightAfterAnEndTxnRespRestartsWithItsLastObject) {
  dropAndRestart(0, 3, "sub/b.txt");
}

// Confirms of the three directories and a.txt, a.txt's EndTxnResp, then
// big.bin's confirm: the cut falls between big.bin's object start and its
// data, and the restart begins with a.txt.
TEST_F(NqrRestart, ACutBetweenAnObjectStartAndItsDataRestartsWithTheLastCommittedObject) {
  dropAndRestart(1, 6, "a.txt");
}

TEST_F(NqrRestart, ARestartWhoseRestartPointIsGoneSendsEveryObjectAgain) {
  backUpThenServe({"--drop-after", std::to_string(kSignOnVerbs + 1 + 3), "--once"});
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 2, 1)), 0);
  Seen cut = restorer(sess.get()).run();
  ASSERT_FALSE(cut.committed.empty());
  ASSERT_EQ(cut.committed.back(), "/data/sub/b.txt");
  // The restart point's object is deleted before the client comes back.
  sess = reconnect();
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(sess.get(), objectstore_test::backDel(1, 1, "/data/sub/", "b.txt")), 0);
  ASSERT_EQ(endTxn(), 1);
  ASSERT_EQ(request(sess.get(), kNqrRestart, restartOptions(1, 2, 1)), 0);
  Seen again = restorer(sess.get()).run();
  EXPECT_EQ(again.end, 0);
  std::vector<std::string> expected = objectsFrom(0);
  expected.erase(std::find(expected.begin(), expected.end(), "/data/sub/b.txt"));
  EXPECT_EQ(again.objects, expected);
  EXPECT_NE(log().find("the restore starts over"), std::string::npos);
}

TEST_F(NqrRestart, ARestartWithoutAMatchingRecordIs37AndTheEndSignalRemovesOne) {
  backUpThenServe({"--drop-after", std::to_string(kSignOnVerbs + 1 + 2), "--once"});
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 2, 1)), 0);
  EXPECT_NE(restorer(sess.get()).run().rc, 0);
  sess = reconnect();
  ASSERT_NE(sess, nullptr);
  // A request that differs in its qualifier, object type or option of the
  // match finds nothing.
  struct Case {
    const char* what;
    RestartOpts_t opts;
    const char* path;
  } cases[] = {
      {"another qualifier", restartOptions(1, 2, 1), "/data/sub/*"},
      {"another object type", restartOptions(1, 2, 1, 2, 1), "/data/*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(request(sess.get(), kNqrRestart, c.opts, kBlock, nullptr, c.path), 0);
    Seen seen = restorer(sess.get()).run();
    EXPECT_EQ(seen.end, 37);
    EXPECT_TRUE(seen.objects.empty());
  }
  // The end signal deletes the record; a restart then finds none.
  ASSERT_EQ(request(sess.get(), kNqrEnd, restartOptions(1, 2, 1)), 0);
  EXPECT_EQ(restorer(sess.get()).run().end, 0);
  ASSERT_EQ(request(sess.get(), kNqrRestart, restartOptions(1, 2, 1)), 0);
  EXPECT_EQ(restorer(sess.get()).run().end, 37);
}

TEST_F(NqrRestart, AfterTheReaderIsKilledTheRestoreIsListedAndCanBeCancelledByItsOwnNodeOnly) {
  registerNode("BETA", "Secret2");
  serve();
  backUp(5);
  // The reading side in a child: it answers two EndTxn, then waits to be
  // killed with the stream half read.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    serve_test::SessionPtr s = reconnect();
    int answered = 0;
    if (s != nullptr && request(s.get(), kNqrNew, restartOptions(0, 2, 1)) == 0) {
      for (int verbs = 0; verbs < 10000 && answered < 2; ++verbs) {
        uint8_t* v = nullptr;
        if (s->sessRecvVerb(&v) != 0) break;
        if (verbs::verbType(v) == objectstore_test::kEndTxnCode) {
          cuEndTxnResp(s.get(), 1, 0);
          s->sessFlushVerb();
          ++answered;
        }
      }
    }
    char done = answered == 2 ? 'y' : 'n';
    (void)!write(ready[1], &done, 1);
    for (;;) pause();
  }
  close(ready[1]);
  pollfd p = {ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1) << "the reading child did not get two transactions";
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(done, 'y');

  // The list: one restore, its option block byte for byte. The server may
  // still be ending the killed session; its record is there either way.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(cuRestQry(sess.get(), nullptr, nullptr), 0);
  char node[kRestQryNodeMax + 1] = {}, owner[kRestQryOwnerMax + 1] = {};
  RestartOpts_t opts{};
  uint8_t* block = nullptr;
  uint16_t blockLength = 0;
  ASSERT_EQ(cuGetRestQryResp(sess.get(), node, owner, &opts, &block, &blockLength), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(block), blockLength), kBlock);
  EXPECT_STREQ(node, "ALPHA");
  EXPECT_STREQ(owner, "ann");
  EXPECT_EQ(opts.objType, 5);
  EXPECT_EQ(opts.maxTxnByteLimit, 1u);
  RestartEntry_t entry{};
  entry.sessionNum = opts.sessionNum;
  entry.restoreDate = opts.restoreDate;
  EXPECT_EQ(cuGetRestQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 121);

  // Another node's session sees nothing of it and cannot cancel it.
  serve_test::SessionPtr beta = signedOn(*server, "BETA", "Secret2");
  ASSERT_NE(beta, nullptr);
  ASSERT_EQ(cuBeginTxn(beta.get()), 0);
  ASSERT_EQ(cuRestQry(beta.get(), nullptr, nullptr), 0);
  EXPECT_EQ(cuGetRestQryResp(beta.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  ASSERT_EQ(cuBeginTxn(beta.get()), 0);
  ASSERT_EQ(cuRestQry(beta.get(), "ALPHA", nullptr), 0);
  EXPECT_EQ(cuGetRestQryResp(beta.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(cuCancelRestore(beta.get(), &entry), 2);
  // A pair that is not listed.
  RestartEntry_t wrong = entry;
  wrong.restoreDate.sec = static_cast<unsigned char>((wrong.restoreDate.sec + 1) % 60);
  EXPECT_EQ(cuCancelRestore(sess.get(), &wrong), 2);
  wrong = entry;
  wrong.sessionNum += 1000;
  EXPECT_EQ(cuCancelRestore(sess.get(), &wrong), 2);

  EXPECT_EQ(cuCancelRestore(sess.get(), &entry), 0);
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(cuRestQry(sess.get(), nullptr, nullptr), 0);
  EXPECT_EQ(cuGetRestQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(cuCancelRestore(sess.get(), &entry), 2);
  // Nothing left to restart.
  ASSERT_EQ(request(sess.get(), kNqrRestart, restartOptions(1, 2, 1)), 0);
  EXPECT_EQ(restorer(sess.get()).run().end, 37);
}

}  // namespace
