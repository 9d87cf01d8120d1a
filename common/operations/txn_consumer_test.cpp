/*
 * Drives tlSend through scripted server conversations and checks the result code, the calls made
 * and the statuses posted. A test makes a consumer, queues items through a TxnBuilder, loads the
 * answers into fake() and rec.answers, flushes, then compares fake().verbs and rec.posts. Server
 * calls and posts land in the same verbs list, which is how their relative order can be checked.
 * The EndTxn answers are used in order, and the tests count on a commit once they run out. The
 * script and the recorded posts outlive one flush, so loops over several cases clear them before
 * the next case.
 */
#include "common/operations/txn_consumer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/files/file_io.h"
#include "common/messages/trace_classes.h"
#include "common/operations/op_clock_test_support.h"
#include "common/operations/txn_consumer_test_support.h"

namespace {

using consumer_test::ConsumerCase;
using consumer_test::EndAnswer;
using consumer_test::fake;
using consumer_test::kLost;
using consumer_test::TxnBuilder;

int countOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

// Index of the first verb equal to s at or after from, -1 when none.
int indexOf(const std::vector<std::string>& v, const std::string& s, int from = 0) {
  // The start index must not be negative, as v[from] is read directly; a test that passes an
  // earlier result as the start therefore asserts first that it was found.
  for (int i = from; i < static_cast<int>(v.size()); i++)
    if (v[i] == s) return i;
  // Being below every real index, -1 also makes a check like EXPECT_GT(indexOf(v, "Post:69"), end)
  // fail when the verb is missing altogether.
  return -1;
}

// Tests of this suite call make() themselves, so that options and server functions can be set
// before the consumer exists.
class Consumer : public ConsumerCase {};

// Posts are recorded among the verbs too, so the empty list shows that nothing was posted either,
// not just that no BeginTxn went out.
TEST_F(Consumer, EmptyTransactionGives140WithoutAVerb) {
  ASSERT_NE(make(), nullptr);
  TxnBuilder& t = txn();
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  EXPECT_TRUE(fake().verbs.empty());
}

// An item's own result (69) has to wait for the server's vote: the same successful send ends as 0
// or as 157 depending on it.
TEST_F(Consumer, SingleItemPostsItsSentStatusAfterEndTxn) {
  struct Case {
    EndAnswer end;
    int sentRc;
  };
  // Committed: 0. Aborted for reason 2 with one sent: the item fails, 157.
  const Case cases[] = {{{1, 0}, 0}, {{2, 2}, 157}};
  for (const Case& c : cases) {
    fake() = consumer_test::FakeServer{};
    rec.posts.clear();
    // One consumer serves both cases; what it counted in the first is carried into the second.
    if (consumer == nullptr) make();
    fake().ends = {c.end};
    TxnBuilder& t = txn();
    t.add("/a");
    tlSend(consumer, t.txn, nullptr);
    EXPECT_EQ(rec.of(69), std::vector<std::string>{"/a:" + std::to_string(c.sentRc)});
    const auto& v = fake().verbs;
    // The pair is what the client sent: vote 1, reason 0. It is the same in both cases, because
    // the send succeeded and the abort comes from the server's answer alone.
    int end = indexOf(v, "EndTxn:1/0");
    ASSERT_GE(end, 0);
    EXPECT_GT(indexOf(v, "Post:69"), end) << "the sent status follows EndTxn";
    if (c.end.vote == 1) {
      EXPECT_EQ(rec.of(65), std::vector<std::string>{"/a:0"});
      EXPECT_EQ(t.txn->rc, 140);
    } else {
      // The failure post carries the server's reason, 2, while the sent status above carries 157
      // for the same item.
      EXPECT_EQ(rec.of(66), std::vector<std::string>{"/a:2"});
    }
  }
}

// With several objects in the transaction, reason 2 does not tell which one is at fault, so none
// is failed yet. The first pass gives 7 verbs, and the five objects then take 3 verbs apiece, 22
// in all. Just the first EndTxn is scripted to abort, so the lone passes commit.
TEST_F(Consumer, AbortTwoOfFiveSendsEachAgainAlone) {
  make();
  fake().ends = {{2, 2}};
  TxnBuilder& t = txn();
  for (const char* n : {"/a", "/b", "/c", "/d", "/e"}) t.add(n);
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  std::vector<std::string> expected = {"BeginTxn", "Send:/a", "Send:/b",   "Send:/c",
                                       "Send:/d",  "Send:/e", "EndTxn:1/0"};
  for (const char* n : {"/a", "/b", "/c", "/d", "/e"})
    for (const std::string& v :
         {std::string("BeginTxn"), "Send:" + std::string(n), std::string("EndTxn:1/0")})
      expected.push_back(v);
  EXPECT_EQ(sendsAndEnds(), expected);
  EXPECT_EQ(rec.count(65), 5);
  EXPECT_EQ(rec.count(66), 0);
}

TEST_F(Consumer, EveryServerTransactionPostsItsTimerWithTheBytesSentInIt) {
  make();
  fake().ends = {{2, 2}};
  TxnBuilder& t = txn();
  // The arguments are the name, the item's kind and its size in bytes.
  t.add("/a", 1, 100);
  t.add("/b", 1, 30);
  // The byte count starts again at each BeginTxn: 100 + 30 = 130 for the aborted pass, then 100
  // and 30. Bytes of an aborted pass are reported as well. The name before the colon is empty,
  // since code 67 reports a record and not an item.
  tlSend(consumer, t.txn, nullptr);
  // The aborted pass sent both, then each went alone.
  EXPECT_EQ(rec.of(67), (std::vector<std::string>{":130", ":100", ":30"}));
}

// A transaction of one item leaves no doubt about which item reason 4 means, so it is settled at
// once with that reason. The flush itself still ends with 140: a failed item does not stop it.
TEST_F(Consumer, AbortFourFailsALoneLinkedDirectoryAsAnOrdinaryOne) {
  make();
  fake().ends = {{2, 4}};
  TxnBuilder& t = txn();
  TxnBlock* dir = t.add("/d", 2);
  dir->attrib.type = kAttrKindDirectory | kAttrPlaceSymLink;
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(rec.of(66), std::vector<std::string>{"/d:4"});
  EXPECT_EQ(dir->attrib.type, 10);
  EXPECT_EQ(dir->state, kItemSettled);
  EXPECT_EQ(t.txn->rc, 140);
}

// Reason 41 goes back to the caller without the failure notice 71, and the items stay as they were
// queued: no retry is counted and they are still to send, so the same transaction can be flushed
// again.
TEST_F(Consumer, NoMountPointEndsTheFlushUnreported) {
  make();
  fake().ends = {{2, 41}};
  TxnBuilder& t = txn();
  TxnBlock* a = t.add("/a");
  TxnBlock* b = t.add("/b");
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 41);
  EXPECT_EQ(rec.count(71), 0);
  for (TxnBlock* item : {a, b}) {
    EXPECT_EQ(item->retries, 0);
    EXPECT_EQ(item->state, kItemToSend);
  }
}

// Unlike reason 41, an unknown reason is announced with 71, and no second server transaction is
// begun for the items.
TEST_F(Consumer, AnAbortReasonWithoutARuleStops) {
  make();
  fake().ends = {{2, 99}};
  TxnBuilder& t = txn();
  t.add("/a");
  t.add("/b");
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 99);
  EXPECT_EQ(rec.of(71), std::vector<std::string>{":99"});
  EXPECT_EQ(countOf(fake().verbs, "BeginTxn"), 1);
}

TEST_F(Consumer, AGrownObjectGoesAgainUncompressedFirstInALaterTransaction) {
  make();
  TxnBuilder& t = txn();
  t.add("/a");
  TxnBlock* b = t.add("/b");
  b->compress = 1;
  t.add("/c");
  // The code applies to the first send of /b; the next one succeeds. That one failure ends the
  // item loop before /c and makes the client vote 2 with reason 3, so /a goes again although its
  // own send was good.
  fake().sendRcs["/b"] = {155};
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  // The change is made on the queued item itself, which is how the later pass knows to send it
  // without compression.
  EXPECT_EQ(b->compress, 0);
  const std::vector<std::string> expected = {
      "BeginTxn", "Send:/a", "Send:/b",    "EndTxn:2/3",  // the client aborts
      "BeginTxn", "Send:/a", "EndTxn:1/0",                // stops before the go-first item
      "BeginTxn", "Send:/b", "Send:/c",    "EndTxn:1/0",
  };
  EXPECT_EQ(sendsAndEnds(), expected);
  EXPECT_EQ(rec.count(65), 3);
}

// Objects that keep changing while read (153), by copy serialization, with
// CHANGINGRETRIES 2: how often each is sent and how it ends.
TEST_F(Consumer, ChangedObjectsByCopySerialization) {
  struct Case {
    uint8_t serialization;
    int sends;
    int committed;
    int failedRc;  // 0: not failed
  };
  const Case cases[] = {
      {1, 1, 0, 153},  // static: fails at once
      {2, 3, 0, 153},  // shared static: fails once the change retries pass 2
      {4, 1, 1, 0},    // dynamic: the copy counts as sent
      {3, 3, 1, 0},    // shared dynamic: the last copy after the limit
  };
  // A limit of 2 allows the first send and two more, 1 + 2 = 3. Shared static and shared dynamic
  // both use these up and differ in the outcome of the third copy: failed for one, committed for
  // the other.
  make();
  for (const Case& c : cases) {
    fake() = consumer_test::FakeServer{};
    rec.posts.clear();
    TxnBuilder& t = txn();
    TxnBlock* item = t.add("/x");
    item->serialization = c.serialization;
    // Six answers are more than the largest number of sends expected, so the third send still
    // meets a changed object and the limit decides the outcome.
    fake().sendRcs["/x"] = {153, 153, 153, 153, 153, 153};
    tlSend(consumer, t.txn, nullptr);
    // The cast makes the message show a number; a uint8_t would be printed as a character.
    EXPECT_EQ(t.txn->rc, 140) << int(c.serialization);
    EXPECT_EQ(countOf(fake().verbs, "Send:/x"), c.sends) << int(c.serialization);
    EXPECT_EQ(rec.count(65), c.committed) << int(c.serialization);
    if (c.failedRc != 0) {
      EXPECT_EQ(rec.of(66), std::vector<std::string>{"/x:" + std::to_string(c.failedRc)})
          << int(c.serialization);
    } else {
      EXPECT_EQ(rec.count(66), 0) << int(c.serialization);
    }
  }
}

// The limit counts sends of the item, whichever side ended the pass: a failed send makes the
// client abort, and a good one can still be aborted by the server.
TEST_F(Consumer, AnItemGoesOutAtMostFiveTimes) {
  struct Case {
    int sendRc;    // every send's code
    bool aborted;  // every EndTxn aborted with reason 0
    int failedRc;
  };
  // A send that fails by itself keeps its code; one the server keeps
  // aborting had code 0 or 157, which becomes 863.
  const Case cases[] = {{152, false, 152}, {0, true, 863}, {157, true, 863}};
  make();
  for (const Case& c : cases) {
    fake() = consumer_test::FakeServer{};
    rec.posts.clear();
    TxnBuilder& t = txn();
    t.add("/x");
    // Eight answers for five sends, so that the limit ends the case and not a script that ran out.
    for (int i = 0; i < 8; i++) {
      fake().sendRcs["/x"].push_back(c.sendRc);
      if (c.aborted) fake().ends.push_back({2, 0});
    }
    tlSend(consumer, t.txn, nullptr);
    EXPECT_EQ(countOf(fake().verbs, "Send:/x"), 5) << c.sendRc;
    EXPECT_EQ(rec.of(66), std::vector<std::string>{"/x:" + std::to_string(c.failedRc)});
    EXPECT_EQ(t.txn->rc, 140);
  }
}

// The size is the last one treated as small: 307200 bytes stops the flush, 307201 in the next test
// fails just the object. The consumer is new, so it has no commits behind it. As the object was
// not given up, tlIsErrorNoSpace stays false.
TEST_F(Consumer, StorageFullOnASmallObjectWithFewCommitsStopsTheFlush) {
  make();
  fake().ends = {{2, 11}};
  TxnBuilder& t = txn();
  t.add("/small", 1, 307200);
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 11);
  EXPECT_EQ(rec.of(71), std::vector<std::string>{":11"});
  EXPECT_FALSE(tlIsErrorNoSpace(consumer));
}

// One byte over the limit of the previous test. The object is given up for reason 11, which is
// what tlIsErrorNoSpace reports afterwards, while the flush goes on to its normal end.
TEST_F(Consumer, StorageFullOnALargeObjectFailsItAlone) {
  make();
  fake().ends = {{2, 11}};
  TxnBuilder& t = txn();
  t.add("/large", 1, 307201);
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  EXPECT_EQ(rec.of(66), std::vector<std::string>{"/large:11"});
  EXPECT_TRUE(tlIsErrorNoSpace(consumer));
}

TEST_F(Consumer, MediaWaitResendsWithMountWait) {
  options.tapePrompt = 1;
  make();
  fake().ends = {{2, 9}};
  // The answers are used in order, 908 for the first post of 70 and 140 for the second. 908 keeps
  // the item in the flush; it goes out again with mountWait set to 2, and that pass commits.
  rec.answers[70] = {908, 140};
  TxnBuilder& t = txn();
  TxnBlock* a = t.add("/a");
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  EXPECT_EQ(rec.of(70), (std::vector<std::string>{"/a:0", "/a:1"}));
  EXPECT_EQ(a->mountWait, 2);
  EXPECT_EQ(countOf(fake().verbs, "Send:/a"), 2);
  EXPECT_EQ(rec.count(65), 1);
}

// Answer 912 gives up the item, which fails with 159 while the flush ends normally; 101 ends the
// flush itself with that code.
TEST_F(Consumer, MediaWaitAnswers) {
  struct Case {
    int answer;
    int rc;      // the flush's
    int failed;  // the item's code in 66, 0 for none
  };
  const Case cases[] = {{912, 140, 159}, {101, 101, 0}};
  for (const Case& c : cases) {
    options.tapePrompt = 1;
    // The consumer remembers the last media answer in mediaWaitMode, so the answer of one case
    // would influence the next; a new consumer starts without it.
    if (consumer != nullptr) tlDeleteConsumerTxn(consumer);
    make();
    fake() = consumer_test::FakeServer{};
    rec.posts.clear();
    fake().ends = {{2, 9}};
    rec.answers[70] = {c.answer};
    TxnBuilder& t = txn();
    t.add("/a");
    tlSend(consumer, t.txn, nullptr);
    EXPECT_EQ(t.txn->rc, c.rc) << c.answer;
    if (c.failed != 0) {
      EXPECT_EQ(rec.of(66), std::vector<std::string>{"/a:" + std::to_string(c.failed)});
    }
  }
}

// Code 64 is posted before the item's data goes out, which is why the answer 101 can still prevent
// the send.
TEST_F(Consumer, UserAbortAtTheStartOfAnItemStopsAtOnce) {
  make();
  rec.answers[64] = {101};
  TxnBuilder& t = txn();
  t.add("/a");
  t.add("/b");
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 101);
  EXPECT_EQ(countOf(fake().verbs, "Send:/a"), 0);
}

// The failure carries code 0, since no send took place that could have given one. The single
// scripted answer is for /a; /b goes on as usual and is committed in the same flush.
TEST_F(Consumer, AnswerSkipToTheStartMarksTheItemFailedUnsent) {
  make();
  rec.answers[64] = {159};
  TxnBuilder& t = txn();
  t.add("/a");
  t.add("/b");
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(countOf(fake().verbs, "Send:/a"), 0);
  EXPECT_EQ(rec.of(66), std::vector<std::string>{"/a:0"});
  EXPECT_EQ(rec.of(65), std::vector<std::string>{"/b:0"});
}

TEST_F(Consumer, DeletesArchiveDeletesAndRebindsGoByTheirVerbs) {
  make();
  TxnBuilder& t = txn();
  t.add("/del", 5);
  t.add("/arch", 7);
  t.add("/rebind", 8);
  t.add("/bad", 99);
  tlSend(consumer, t.txn, nullptr);
  std::vector<std::string> sent;
  // Keeps the calls made for items: BeginTxn has no colon, and posts and EndTxn are dropped by
  // their prefix.
  for (const std::string& v : fake().verbs)
    if (v.find(':') != std::string::npos && v.rfind("Post", 0) != 0 && v.rfind("End", 0) != 0)
      sent.push_back(v);
  // ArchDel shows no name because that call receives just an object id.
  EXPECT_EQ(sent, (std::vector<std::string>{"BackDel:/del", "ArchDel:", "Rebind:/rebind"}));
  // An unknown kind stops the flush.
  EXPECT_EQ(t.txn->rc, 131);
}

TEST_F(Consumer, TheEndTxnSwitchReplacesTheServersAnswer) {
  struct Case {
    uint32_t value;
    std::deque<std::string> console;
    int rc;
    int asked;
  };
  // Its value as the abort reason; 0 asks at the console, and only an answer
  // beginning with y aborts, with the reason typed (low 8 bits).
  const Case cases[] = {
      {99, {}, 99, 0},
      {0, {"y", "355"}, 99, 2},
      {0, {"Yes", "2"}, 140, 2},
      {0, {"n"}, 140, 1},
  };
  // A typed 355 is cut to its low 8 bits, 355 - 256 = 99, and so ends like the first case. Reason
  // 99 is used because it has no rule and therefore shows up as the flush's rc.
  make();
  for (const Case& c : cases) {
    fake() = consumer_test::FakeServer{};
    fake().console = c.console;
    rec.posts.clear();
    TEST_ENDTXN.on.store(1);
    TEST_ENDTXN.value = c.value;
    TxnBuilder& t = txn();
    t.add("/a");
    tlSend(consumer, t.txn, nullptr);
    // The switch is global to the process, so it is turned off right after the flush, before
    // anything is checked, and cannot reach the next case or test.
    TEST_ENDTXN.on.store(0);
    TEST_ENDTXN.value = 0;
    EXPECT_EQ(t.txn->rc, c.rc) << c.value;
    int asked = 0;
    for (const std::string& v : fake().verbs)
      if (v.rfind("Ask:", 0) == 0) asked++;
    EXPECT_EQ(asked, c.asked) << c.value;
  }
}

TEST_F(Consumer, SomeBackupTypesSendWithTheRecordsClasses) {
  struct Case {
    int32_t backupType;
    uint8_t backupDest;
    const char* sent;
  };
  const Case cases[] = {
      {31, 2, "11/12"}, {33, 2, "11/12"}, {36, 1, "21/22"}, {36, 2, "11/12"}, {2, 1, "1/2"}};
  // Types 31 and 33 take the record's first pair, 11/12. Type 36 chooses by backupDest: 1 takes
  // the second pair, 21/22, and 2 the first. Type 2 keeps the item's own 1/2.
  make();
  for (const Case& c : cases) {
    fake() = consumer_test::FakeServer{};
    TxnBuilder& t = txn();
    TxnBlock* item = t.add("/a");
    item->attrib.mgmtClass = 1;
    item->attrib.copyGroup = 2;
    item->fileSpec->backupDest = c.backupDest;
    funcSpecInfo_t info{};
    info.eyeCatcher = kFuncSpecInfoEye;
    info.backupType = c.backupType;
    info.altMgmtClass1 = 11;
    info.altCopyGroup1 = 12;
    info.altMgmtClass2 = 21;
    info.altCopyGroup2 = 22;
    t.txn->info = &info;
    tlSend(consumer, t.txn, nullptr);
    // The record lives on this iteration's stack, so the transaction must not keep a pointer to
    // it.
    t.txn->info = nullptr;
    EXPECT_EQ(fake().classes, std::vector<std::string>{c.sent}) << c.backupType;
  }
}

// Group action 2 has to follow the begin directly, so that the group is open before its first
// member is sent; the leader goes last, just before the vote.
TEST_F(Consumer, AGroupLeaderOpensTheGroupAndGoesBeforeTheEnd) {
  functions({6});
  make();
  TxnBuilder& t = txn();
  t.add("/a");
  // The test owns the leader; leaderSpec is a plain pointer, so the specification has to outlive
  // the flush.
  fileSpecPtr leader(fmNewFileSpec("/fs", "/dir", "/leader"));
  t.txn->groupType = 1;
  t.txn->leaderSpec = leader.get();
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  std::vector<std::string> verbs;
  for (const std::string& v : fake().verbs)
    if (v.rfind("Post", 0) != 0) verbs.push_back(v);
  EXPECT_EQ(verbs, (std::vector<std::string>{"BeginTxnEnhanced", "Group:2:0", "Send:/a",
                                             "GroupLeader", "EndTxn:1/0"}));
}

TEST_F(Consumer, AMemberOfAGroupIsAddedToItAtTheStartOfTheTransaction) {
  functions({6});
  make();
  TxnBuilder& t = txn();
  TxnBlock* item = t.add("/a");
  // A group id that is not zero marks the item as a member.
  item->fileSpec->groupObjId = {0, 42};
  tlSend(consumer, t.txn, nullptr);
  // Index 1 is the place right after the begin verb, ahead of any post or send; 4 is the action
  // that adds members.
  EXPECT_EQ(indexOf(fake().verbs, "Group:4:0"), 1);
}

// ---- Lost sessions -------------------------------------------------------------------

TEST_F(Consumer, ALostSessionIsReopenedAndOnlyTheUnsettledItemsGoAgain) {
  make();
  // Reason 2 makes each item go alone; the connection drops at the fifth
  // send (the second pass alone, /b), after /a was committed.
  fake().ends = {{2, 2}};
  // Sends 1 to 3 are the aborted pass, 4 is /a alone, 5 is /b.
  fake().dropAtSend = 5;
  TxnBuilder& t = txn();
  for (const char* n : {"/a", "/b", "/c"}) t.add(n);
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  EXPECT_EQ(fake().reopens, 1);
  const auto& v = fake().verbs;
  int reopen = indexOf(v, "Reopen");
  ASSERT_GE(reopen, 0);
  EXPECT_EQ(indexOf(v, "Send:/a", reopen), -1) << "a committed object is not sent again";
  EXPECT_GT(indexOf(v, "Send:/b", reopen), reopen);
  EXPECT_GT(indexOf(v, "Send:/c", reopen), reopen);
  EXPECT_EQ(rec.of(65), (std::vector<std::string>{"/a:0", "/b:0", "/c:0"}));
  EXPECT_EQ(rec.count(66), 0) << "an object stored after the reopen is not also failed";
}

// A session lost inside a transaction that the reopen cannot bring back (a
// reopen that gives up answers 500): every object of the transaction that
// was not settled, sent or still to send, is posted failed once with the
// loss, before the transaction's own failure notice.
TEST_F(Consumer, ALostSessionNotOpenedAgainFailsEveryObjectNotSettled) {
  struct Case {
    const char* name;
    int dropAtSend;
    bool dropAtEnd;
  };
  // In the second case /c was never sent, and it must still be reported, or the caller would not
  // learn that it is missing on the server.
  const Case cases[] = {{"at the end of the transaction", 0, true}, {"at the second send", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake() = consumer_test::FakeServer{};
    rec.posts.clear();
    if (consumer == nullptr) make();
    fake().dropAtSend = c.dropAtSend;
    fake().dropAtEnd = c.dropAtEnd;
    fake().reopenRc = 500;
    TxnBuilder& t = txn();
    for (const char* n : {"/a", "/b", "/c"}) t.add(n);
    tlSend(consumer, t.txn, nullptr);
    // The reopen's 500 does not show here: the transaction keeps the code of the loss itself.
    // Another reopen code, such as 77 in a later test, is passed on instead.
    EXPECT_EQ(t.txn->rc, kLost);
    const std::string lost = ":" + std::to_string(kLost);
    EXPECT_EQ(rec.of(66), (std::vector<std::string>{"/a" + lost, "/b" + lost, "/c" + lost}));
    EXPECT_EQ(rec.of(71), std::vector<std::string>{lost});
    // The objects come first, so that they are already accounted for when the failure of the whole
    // transaction is announced.
    EXPECT_LT(indexOf(fake().verbs, "Post:66"), indexOf(fake().verbs, "Post:71"));
    EXPECT_EQ(rec.count(65), 0);
    for (TxnBlock* item : t.items()) EXPECT_EQ(item->state, kItemSettled | kItemFailed);
  }
}

// Every opened session drops again at a send, so without a limit the flush would never end.
// Despite the repeated losses the object is posted failed once, after the last round.
TEST_F(Consumer, APeerThatDropsEverySessionIsGivenUpAfterFourRounds) {
  make();
  fake().dropAtSend = 1;
  fake().dropEverySession = true;
  TxnBuilder& t = txn();
  t.add("/a");
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(fake().reopens, 4);
  // Given up as a reopen that gave up: the first flush's result.
  EXPECT_EQ(t.txn->rc, kLost);
  EXPECT_EQ(rec.of(71), std::vector<std::string>{":" + std::to_string(kLost)});
  EXPECT_EQ(rec.count(65), 0);
  EXPECT_EQ(rec.of(66), std::vector<std::string>{"/a:" + std::to_string(kLost)});
}

// A code other than 500 ends the attempts after one reopen and replaces the loss as the result,
// for the flush and for the object alike.
TEST_F(Consumer, AReopenThatFailsEndsTheFlushWithItsCode) {
  make();
  fake().dropAtSend = 1;
  fake().reopenRc = 77;
  TxnBuilder& t = txn();
  t.add("/a");
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(fake().reopens, 1);
  EXPECT_EQ(t.txn->rc, 77);
  EXPECT_EQ(rec.of(66), std::vector<std::string>{"/a:77"});
}

// ---- Deferred votes ------------------------------------------------------------------

class Deferred : public ConsumerCase {
 protected:
  // Deferred votes need both the switch at 1 and server function 10, so both are in place before
  // make() creates the consumer.
  void SetUp() override {
    ConsumerCase::SetUp();
    TEST_DEFERTXN.on.store(1);
    TEST_DEFERTXN.value = 1;
    functions({10});
    make();
  }
  // Other suites expect the plain EndTxn with vote 1, so the global switch must not stay on after
  // a test.
  void TearDown() override {
    TEST_DEFERTXN.on.store(0);
    TEST_DEFERTXN.value = 0;
    ConsumerCase::TearDown();
  }
};

TEST_F(Deferred, TheFirstIsSettledWhenTheSecondEndsAndTheLastByAnEmptyTransaction) {
  TxnBuilder& first = txn();
  first.add("/a");
  TxnBuilder& second = txn();
  second.add("/b");
  // The four numbers are the vote and reason for the transaction that ends, then the vote and
  // reason for the one before it. The second answer thus defers /b and commits /a, and the third,
  // given to the empty transaction, commits /b.
  fake().ends = {{4, 0, 0, 0}, {4, 0, 1, 0}, {1, 0, 1, 0}};
  tlSend(consumer, first.txn, nullptr);
  EXPECT_EQ(first.txn->rc, 140);
  EXPECT_EQ(rec.count(65), 0) << "deferred: nothing is settled yet";
  EXPECT_EQ(first.txn->vote, 4);

  tlSend(consumer, second.txn, first.txn);
  EXPECT_EQ(rec.of(65), std::vector<std::string>{"/a:0"});
  EXPECT_EQ(second.txn->vote, 4);

  // Without a transaction of its own, this call leaves its result in the held one, which is why
  // second.txn->rc is checked next.
  tlSend(consumer, nullptr, second.txn);
  EXPECT_EQ(rec.of(65), (std::vector<std::string>{"/a:0", "/b:0"}));
  EXPECT_EQ(second.txn->rc, 140);
  const std::vector<std::string> expected = {
      "BeginTxn",           "Send:/a",          "EndTxnEnhanced:3/0", "BeginTxn", "Send:/b",
      "EndTxnEnhanced:3/0", "BeginTxnEnhanced", "EndTxnEnhanced:5/0"};
  EXPECT_EQ(sendsAndEnds(), expected);
  EXPECT_EQ(rec.count(71), 0);
}

TEST_F(Deferred, ADeferredResultThatNeverArrivesGives195) {
  TxnBuilder& first = txn();
  first.add("/a");
  TxnBuilder& second = txn();
  second.add("/b");
  // The second answer has 0 as its deferred vote, so it brings no outcome for /a. The flush that
  // should have collected it ends with 195, and /a must not be posted as committed.
  fake().ends = {{4, 0, 0, 0}, {4, 0, 0, 0}};
  tlSend(consumer, first.txn, nullptr);
  tlSend(consumer, second.txn, first.txn);
  EXPECT_EQ(second.txn->rc, 195);
  EXPECT_EQ(rec.of(71), std::vector<std::string>{":195"});
  EXPECT_EQ(rec.count(65), 0);
}

// A next transaction that ends no server transaction (nothing in it to
// send) carries no held outcome: the empty transaction collects it, instead
// of the held objects ending neither committed nor failed (195).
TEST_F(Deferred, ANextTransactionWithNothingToSendLeavesTheOutcomeToTheEmptyTransaction) {
  TxnBuilder& first = txn();
  first.add("/a");
  TxnBuilder& empty = txn();
  // Two answers are enough: one defers /a, the other is for the empty transaction that brings its
  // commit. The transaction without items uses none.
  fake().ends = {{4, 0, 0, 0}, {1, 0, 1, 0}};
  tlSend(consumer, first.txn, nullptr);
  EXPECT_EQ(rec.count(65), 0);
  tlSend(consumer, empty.txn, first.txn);
  EXPECT_EQ(rec.of(65), std::vector<std::string>{"/a:0"});
  EXPECT_EQ(first.txn->rc, 140);
  EXPECT_EQ(rec.count(71), 0);
  const std::vector<std::string> expected = {"BeginTxn", "Send:/a", "EndTxnEnhanced:3/0",
                                             "BeginTxnEnhanced", "EndTxnEnhanced:5/0"};
  EXPECT_EQ(sendsAndEnds(), expected);
}

// A deferred abort with reason 2 of a transaction that sent two objects
// sends each again in a transaction of its own, as an abort that came at
// once does; it does not fail them as objects sent alone.
TEST_F(Deferred, ADeferredAbortOfSeveralObjectsSendsEachAgainAlone) {
  TxnBuilder& first = txn();
  first.add("/a");
  first.add("/b");
  TxnBuilder& second = txn();
  second.add("/c");
  // The second answer commits /c and at the same time aborts the held pair with reason 2. The last
  // two answers are for /a and /b, which then go alone.
  fake().ends = {{4, 0, 0, 0}, {1, 0, 2, 2}, {1, 0, 0, 0}, {1, 0, 0, 0}};
  tlSend(consumer, first.txn, nullptr);
  tlSend(consumer, second.txn, first.txn);
  std::vector<std::string> committed = rec.of(65);
  // Sorted because the order in which /c and the objects sent again are reported is not what is
  // tested.
  std::sort(committed.begin(), committed.end());
  EXPECT_EQ(committed, (std::vector<std::string>{"/a:0", "/b:0", "/c:0"}));
  EXPECT_EQ(rec.count(66), 0) << "no object failed";
  EXPECT_EQ(first.txn->rc, 140);
}

// The session is lost at the end of the transaction that was to bring the
// held one's outcome, and is not opened again: neither transaction is known
// to be stored, so the objects of both are posted failed and the held one
// ends with the loss as well.
TEST_F(Deferred, ALostSessionFailsTheHeldTransactionsObjectsAsWell) {
  TxnBuilder& first = txn();
  first.add("/a");
  TxnBuilder& second = txn();
  second.add("/b");
  fake().ends = {{4, 0, 0, 0}};
  tlSend(consumer, first.txn, nullptr);
  EXPECT_EQ(first.txn->vote, 4);
  // Set after the first flush, so that the connection survives the end that defers /a and drops at
  // the end that should have brought its outcome.
  fake().dropAtEnd = true;
  fake().reopenRc = 500;
  tlSend(consumer, second.txn, first.txn);
  EXPECT_EQ(second.txn->rc, kLost);
  EXPECT_EQ(first.txn->rc, kLost);
  const std::string lost = ":" + std::to_string(kLost);
  std::vector<std::string> failed = rec.of(66);
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"/a" + lost, "/b" + lost}));
  EXPECT_EQ(rec.count(65), 0);
}

// ---- A pending restartable restore ---------------------------------------------------

class PendingRestore : public ConsumerCase {
 protected:
  // The queued object is /fs:/data/a, and the server aborts its transaction once with reason 38.
  // The server has function 36 and the client view is on; the restart list is left to each test.
  void SetUp() override {
    ConsumerCase::SetUp();
    options.clientView = 1;
    functions({36});
    make();
    t = &txn();
    t->add("/a");
    t->txn->info = consumer_test::newInfo(1, "/fs");
    fmSetPathName(t->txn->info->fileSpec, "/data/a");
    fake().ends = {{2, 38}};
  }
  void TearDown() override {
    // Runs before the base class cleans up, because the record is reached through a transaction
    // that the base class handed out.
    freeInfo();
    ConsumerCase::TearDown();
  }
  void freeInfo() {
    funcSpecInfo_t* info = t->txn->info;
    // The specification and the mutex are released first, as their pointers are stored in the
    // record freed last.
    fmDeleteFileSpec(info->fileSpec);
    pkDestroyMutex(info->mutex);
    vltFree(info, __FILE__, __LINE__);
  }
  TxnBuilder* t = nullptr;
};

TEST_F(PendingRestore, OverOrUnderThePathCancelsItAndRetries) {
  struct Case {
    const char* source;
    bool cancels;
  };
  const Case cases[] = {
      {"/fs:/data/a/b", true},   {"/fs:/data", true},       {"/fs:/data/a", true},
      {"/fs:/data/ab/c", false},  // a longer name that only shares a prefix
      {"/fs:/data/b", false},    {"/other:/data/a", false},
  };
  // A restore counts as blocking when its path is the object's, above it or below it in the same
  // file space. /data/ab/c begins with the text /data/a but is no path under it, so whole path
  // parts have to be compared.
  for (const Case& c : cases) {
    fake().verbs.clear();
    fake().ends = {{2, 38}};
    fake().restartSources = {c.source};
    rec.posts.clear();
    // The same transaction is flushed in every round. After a round that committed it the item is
    // settled, and without this reset the next flush would find nothing to send.
    for (TxnBlock* item : t->items()) {
      item->state = kItemToSend;
      item->retries = 0;
      item->rc = 0;
    }
    tlSend(consumer, t->txn, nullptr);
    EXPECT_EQ(countOf(fake().verbs, "CancelRestore:1"), c.cancels ? 1 : 0) << c.source;
    EXPECT_EQ(t->txn->rc, c.cancels ? 140 : 38) << c.source;
    EXPECT_EQ(rec.count(65), c.cancels ? 1 : 0) << c.source;
  }
}

// The listed restore would match, so it is the option alone that prevents the query. SetUp made
// the consumer with the option on, which shows that the value is read during the flush.
TEST_F(PendingRestore, WithoutTheClientViewTheFlushEndsWith38) {
  options.clientView = 0;
  fake().restartSources = {"/fs:/data/a"};
  tlSend(consumer, t->txn, nullptr);
  EXPECT_EQ(t->txn->rc, 38);
  EXPECT_EQ(countOf(fake().verbs, "RestQry"), 0);
}

// ---- The reopen callback -------------------------------------------------------------

TEST_F(Consumer, ReopenEventsPostTheirCodes) {
  make();
  // Events 1 to 5 have codes of their own; an event outside that range, here 9, is posted under
  // its own number.
  const std::pair<int, int> cases[] = {{1, 72}, {2, 73}, {3, 80}, {4, 81}, {5, 82}, {9, 9}};
  for (auto [event, code] : cases) {
    rec.posts.clear();
    // The context is the private record, not the consumer object around it.
    EXPECT_EQ(tlHandleReopenCallBackCon(sess, event, consumer->priv, "00:01:00"), 140);
    ASSERT_EQ(rec.posts.size(), 1u);
    EXPECT_EQ(rec.posts[0].code, code);
  }
  // With a null context there is no callback to ask, and the answer is 140, so that reopening goes
  // on.
  EXPECT_EQ(tlHandleReopenCallBackCon(sess, 1, nullptr, "x"), 140);
}

}  // namespace

namespace {

// The test delays of the transaction switches sleep on the operation's
// clock: a test's clock sees exactly the delay the switch asks for.
TEST_F(Consumer, TheTransactionDelaysSleepOnTheOperationsClock) {
  op_test::InstantClock clock;
  // Installed before the consumer is made and removed when the test ends; sleeps then move this
  // clock and take no real time.
  op_test::ScopedClock useClock(&clock);
  make();
  auto sendOne = [&] {
    TxnBuilder& t = txn();
    t.add("/a");
    tlSend(consumer, t.txn, nullptr);
    EXPECT_EQ(t.txn->rc, 140);  // committed, the flush done
  };
  sendOne();
  // The clock's reading after the first flush, used below as the time that a flush takes without
  // the delay.
  const int64_t without = clock.nowMs();
  TEST_TXN_DELAY_COMMIT.value = 1500;
  TEST_TXN_DELAY_COMMIT.on.store(1);
  sendOne();
  TEST_TXN_DELAY_COMMIT.on.store(0);
  TEST_TXN_DELAY_COMMIT.value = 0;
  // The second flush must take as long as the first plus exactly 1500 ms. With a flush that sleeps
  // 0 ms by itself this reads 1500 - 0 = 0 + 1500.
  EXPECT_EQ(clock.nowMs() - without, without + 1500);
}

}  // namespace
