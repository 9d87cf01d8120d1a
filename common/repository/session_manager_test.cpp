// The repository session manager over a scripted client: the loop, sign-on
// with the repository password, transactions and every handler family.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/core/linked_list.h"
#include "common/messages/log_capture_test_support.h"
#include "common/options/policy_enforcer.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/object_db.h"
#include "common/repository/policy_items.h"
#include "common/repository/session_manager_test_support.h"

namespace {

using namespace repository_session_test;
using repository::SessionManagerPeer;

// The exchange decides which reply carries the result of the proof: 0x11 for the plain one, 0x3B
// for the extended one.
constexpr uint8_t kAuthPlain = 1, kAuthEx = 4;

class RepositorySession : public RepositoryCase {
 protected:
  // A signed-on session's opening: Identify and a whole sign-on of NODE1.
  void queueOpening(const std::string& node = "NODE1") {
    // Identify has to come before the sign-on. The password is the one the passing rows of the
    // sign-on test use.
    queue(identifyVerb());
    queueSignOn(node, "secret");
  }
  // The EndTxn replies of the run, in order.
  std::vector<std::pair<int, int>> votes() {
    // Each pair is the vote and its reason: {1, 0} is a commit and {2, n} an abort with reason n.
    // Only 0x13 replies are read, so a transaction ended by EndTxnEnhanced, answered with 0x3C,
    // does not show up here.
    std::vector<std::pair<int, int>> out;
    for (const Sent& s : sentOf(0x13)) out.push_back(voteOf(s));
    return out;
  }
  uint64_t objectCount(const char* node) {
    fmDbObjectDatabase* db = owner->getObjectDb();
    // EXPECT is used because an ASSERT returns without a value, which does not compile in a
    // function that returns a count.
    EXPECT_EQ(owner->ObjDbLockAndOpen(node), 0);
    uint64_t n = db->getNumObjects();
    owner->ObjDbUnlock();
    return n;
  }
};

// ---- identification and sign-on ---------------------------------------------------------------

TEST_F(RepositorySession, IdentifyAdvertisesTheNodeDatabasesBitmap) {
  makeOwner();
  queue(identifyVerb());
  run();
  auto resp = sentOf(0x1E);
  ASSERT_EQ(resp.size(), 1u);
  // The bitmap is the 16 bytes at offset 29 of the reply. It is compared whole, so a change to any
  // bit fails the test.
  EXPECT_EQ(resp[0].bytes.substr(29, 16), hex("F7 7B BF 6E F6 80 00 00 00 00 00 00 00 00 00 02"));
}

TEST_F(RepositorySession, SignOnProvesTheRepositoryPasswordInEitherExchange) {
  struct Case {
    const char* what;
    uint8_t authType, idType;
    const char* password;
    bool passes;
  };
  const Case cases[] = {
      {"plain exchange, enhanced sign-on", kAuthPlain, 2, "secret", true},
      {"extended exchange", kAuthEx, 2, "secret", true},
      {"plain sign-on", kAuthPlain, 1, "secret", true},
      {"lower-case password, as the client upper-cases", kAuthPlain, 2, "SECRET", true},
      {"wrong password", kAuthPlain, 2, "guess", false},
      {"wrong password, extended", kAuthEx, 2, "guess", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows run inside one test, so the fixture is rebuilt by hand for each. Otherwise the node
    // added by a passing row would still exist when a failing row checks that none was added.
    TearDown();
    SetUp();
    makeOwner();
    queue(identifyVerb());
    queueSignOn("NODE1", c.password, c.authType, c.idType);
    queue(pingVerb());  // the loop goes on after a failed proof
    run();
    EXPECT_EQ(SessionManagerPeer::signedOn(*manager), c.passes ? 1 : 0);
    auto simple = sentOf(0x11), extended = sentOf(0x3B);
    const bool ex = c.authType == kAuthEx;
    // These are ASSERTs because the reply is indexed right below. They also check that only the
    // reply belonging to the chosen exchange was sent.
    ASSERT_EQ(simple.size(), ex ? 0u : 1u);
    ASSERT_EQ(extended.size(), ex ? 1u : 0u);
    const Sent& result = ex ? extended[0] : simple[0];
    // The result byte, 1 for passed and 2 for failed, sits at offset 18 in the extended reply and
    // at 11 in the plain one.
    EXPECT_EQ(uint8_t(result.bytes[ex ? 18 : 11]), c.passes ? 1 : 2);
    if (ex) {
      EXPECT_EQ(uint8_t(result.bytes[19]), 137);
    }
    // A failed proof adds no node.
    EXPECT_EQ(nodeExists("NODE1"), c.passes);
    // The answered Ping shows that the loop was still reading after the sign-on, passed or not.
    EXPECT_EQ(sentOf(0x18).size(), 1u);
    // The server proves itself whatever the client's password.
    EXPECT_EQ(serverProved, c.passes);
  }
}

TEST_F(RepositorySession, WithoutAUsablePasswordFileEverySignOnFails) {
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
  };
  const Case cases[] = {
      {"no file", "", 0},
      {"readable by the group", "secret", 0640},
      {"two lines", "secret\nmore", 0600},
      {"longer than 64 bytes", std::string(65, 'a'), 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // Mode 0 marks the row in which no file is written at all.
    if (c.mode != 0) writePassword(c.content, c.mode);
    // The capture starts before makeOwner, because the message about the password is expected from
    // there.
    log_capture::ErrorLogCapture log;
    makeOwner("");
    EXPECT_FALSE(owner->passwordLoaded());
    EXPECT_NE(log.text().find("repository password"), std::string::npos);
    queue(identifyVerb());
    // The client offers the first six characters of the file. For the group-readable and the
    // two-line rows that is "secret", so those sign-ons must fail because of the file and not
    // because of a wrong guess.
    queueSignOn("NODE1", c.content.empty() ? "secret" : c.content.substr(0, 6));
    run();
    EXPECT_EQ(SessionManagerPeer::signedOn(*manager), 0);
    EXPECT_FALSE(nodeExists("NODE1"));
  }
}

TEST_F(RepositorySession, APassedSignOnStampsTheNodeWithStandardAndRulesToOtherNodes) {
  makeOwner();
  queueOpening("NODE1");
  run();
  // The rest reads the record that the sign-on stored, so the test stops here if the sign-on did
  // not pass.
  ASSERT_EQ(SessionManagerPeer::signedOn(*manager), 1);
  fmDbNodeProxyDatabase* db = owner->getNodeProxyDb();
  ASSERT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
  fmDbNodeQueryCriteria c{};
  strcpy(c.nodeName, "NODE1");
  fmQueryHandle* q = db->fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &c);
  ASSERT_NE(q, nullptr);
  void* r = nullptr;
  ASSERT_EQ(db->fmDbNodeProxyDbGetNextQueryResult(q, &r), 0);
  auto* node = static_cast<fmDbNodeQueryResults*>(r);
  EXPECT_STREQ(node->info.domain, "STANDARD");
  EXPECT_EQ(node->info.isAdmin, 1);
  // Joining the two year bytes with OR gives non-zero as soon as either is set, which tells a
  // stamped record from an untouched one without fixing the date.
  EXPECT_NE(node->info.lastAccess.year[0] | node->info.lastAccess.year[1], 0);
  // The record is freed only after the last check that reads it, then the query is ended and the
  // database closed, in that order.
  db->fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, r);
  db->fmDbNodeProxyDbQueryEnd(q);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(RepositorySession, ANodeNameThatCannotNameAFileIsRefusedWithReason16) {
  makeOwner();
  queue(identifyVerb());
  // The name holds a path separator and a step upwards, so it could not be used as a file name.
  queue(signOnVerb("../X", kAuthPlain, 2));
  queue(signOnEnhanced2Verb());
  queue(pingVerb());
  run();
  EXPECT_EQ(SessionManagerPeer::signedOn(*manager), 0);
  auto enh = sentOf(0x1F);
  ASSERT_EQ(enh.size(), 1u);
  // The reason is 16, kReasonRefused, and stands at offset 4 in the 0x1F reply but at offset 8 in
  // the 0x1C reply.
  EXPECT_EQ(uint8_t(enh[0].bytes[4]), 16);
  auto resp = sentOf(0x1C);
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_EQ(uint8_t(resp[0].bytes[8]), 16);
  EXPECT_EQ(uint8_t(resp[0].bytes[15]), 1);
  EXPECT_EQ(sentOf(0x18).size(), 1u);
  EXPECT_TRUE(sentOf(0x16).empty());
}

// ---- the loop ------------------------------------------------------------------------------------

// Verbs refused for the session's state: no reply, no state changed, the
// loop goes on (the Ping behind each is answered).
TEST_F(RepositorySession, VerbsOutOfStateAreRefusedWithoutReplyOrChange) {
  // signOn says whether the row needs a signed-on session first, so that only the missing
  // transaction can be the cause of the refusal.
  struct Case {
    const char* what;
    bool signOn;
    std::vector<Bytes> verbs;
  };
  const Case cases[] = {
      {"EndTxn as the first verb", false, {endTxnVerb()}},
      {"BeginTxn before sign-on", false, {beginTxnVerb(), psQryVerb("NODE1")}},
      {"PSQry before sign-on", false, {psQryVerb("NODE1")}},
      {"FSQry outside a transaction", true, {fsQryVerb("NODE1", "*")}},
      {"an insert outside a transaction", true, {insertVerb("NODE1", "/fs", "/d", "/f")}},
      {"EndTxnEnhanced outside a transaction", true, {endTxnEnhancedVerb()}},
      {"RegisterCad outside a transaction", true, {registerCadVerb("", "1501")}},
      {"AdmCmd before sign-on", false, {admCmdVerb("QUERY NODE")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    makeOwner();
    if (c.signOn) queueOpening();
    for (const Bytes& v : c.verbs) queue(v);
    queue(pingVerb());
    run();
    replies();
    for (const Sent& s : allSent()) {
      // These are the codes of the Ping answer and of the Identify and sign-on replies. Any other
      // code would be an answer to a verb that should have been refused silently.
      EXPECT_TRUE(s.code == 0x18 || s.code == 0x1E || s.code == 0x1C || s.code == 0x1F || s.code == 0x16 ||
                  s.code == 0x11)
          << std::hex << s.code;
    }
    EXPECT_EQ(sentOf(0x18).size(), 1u);
    // This also catches a BeginTxn that was accepted before sign-on, which would leave the flag
    // set.
    EXPECT_EQ(SessionManagerPeer::inTxn(*manager), 0);
  }
}

// The result of run is the code on which the loop stopped. OptQry's 113 ends it, while a PSQry
// refused with the same 113 in the test above leaves it running.
TEST_F(RepositorySession, TheLoopEndsOnlyWhereItShould) {
  struct Case {
    const char* what;
    Bytes verb;
    int rc;
  };
  const Case cases[] = {
      {"SignOnEnhanced2 on its own", signOnEnhanced2Verb(), 109},
      {"OptQry outside a transaction", optQryVerb(), 113},
      {"SignOff", signOffVerb(), 0},
      {"an unknown verb", shortVerb(0x77, ""), 109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    makeOwner();
    queue(c.verb);
    // This Ping must stay unread, so the absence of its answer proves that the loop had stopped.
    queue(pingVerb());
    EXPECT_EQ(run(), c.rc);
    EXPECT_TRUE(sentOf(0x18).empty());  // nothing after it was read
  }
}

TEST_F(RepositorySession, VerUpdIsReadAndNotAnswered) {
  makeOwner();
  // The single reply expected below belongs to the Ping, so the reply count shows both that the
  // verb was read past and that it got no answer.
  queue(shortVerb(0xDA, zeros(8)));
  queue(pingVerb());
  run();
  auto sent = allSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 0x18u);
}

TEST_F(RepositorySession, OptQryInsideATransactionCommitsAndClosesIt) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  queue(optQryVerb());
  queue(endTxnVerb());  // no transaction left: refused, no reply
  run();
  // One vote only: the commit came from OptQry, and the EndTxn behind it added none.
  EXPECT_EQ(votes(), (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(RepositorySession, ObjectRetrievalAbortsWithReason14) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  queue(objRtrvVerb());
  run();
  // No EndTxn is queued, so this vote comes from the retrieval itself. 14 is kRcNoObjectData.
  EXPECT_EQ(votes(), (std::vector<std::pair<int, int>>{{2, 14}}));
  EXPECT_EQ(SessionManagerPeer::inTxn(*manager), 0);
}

// ---- file spaces ---------------------------------------------------------------------------------

TEST_F(RepositorySession, FileSpacesAreAddedQueriedAndKeptOnARepeatedAdd) {
  makeOwner();
  queueOpening();
  // Nothing yet: "*" finds nothing.
  queue(beginTxnVerb());
  // A query ends its own transaction, so no EndTxn follows it and the next verb is a new BeginTxn.
  queue(fsQryVerb("NODE1", "*"));
  queue(beginTxnVerb());
  queue(fsAddVerb("/data"));
  queue(endTxnVerb());
  queue(beginTxnVerb());
  queue(fsAddVerb("/data"));  // known: commits, unchanged
  queue(endTxnVerb());
  queue(beginTxnVerb());
  queue(fsQryVerb("NODE1", "*"));
  queue(beginTxnVerb());
  queue(fsQryVerb("NODE1", "/DATA"));  // another case finds nothing
  queue(beginTxnVerb());
  queue(fsQryVerb("OTHER", "*"));  // another node's: nothing
  run();
  // In order: the empty query, the two adds, the query that finds "/data", then the wrong case and
  // the other node. Reason 2 is kRcNothingFound.
  EXPECT_EQ(votes(), (std::vector<std::pair<int, int>>{{2, 2}, {1, 0}, {1, 0}, {1, 0}, {2, 2}, {2, 2}}));
  // Four queries ran, but only the one that found the file space sent a row.
  EXPECT_EQ(sentOf(0xB5).size(), 1u);
  fmDbFilespaceDatabase* db = owner->getFilespaceDb();
  ASSERT_EQ(db->fmDbFSDbOpen("NODE1", 1, 10, 0), 0);
  fsDbInfo info{};
  ASSERT_EQ(db->fmdbFSDbGetFSInfo("/data", &info), 0);
  // Still the first id after the second add of the same name.
  EXPECT_EQ(info.fsId, 1u);
  EXPECT_STREQ(info.fsType, "EXT4");
  db->fmDbFSDbClose(0, 0);
}

TEST_F(RepositorySession, FileSpaceUpdateOfMaxPathChangesNothingAndCommits) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  queue(fsAddVerb("/data"));
  queue(endTxnVerb());
  queue(beginTxnVerb());
  // Id 1 is the file space just added, the first one of this node.
  queue(fsUpdVerb(1, 0x0800, "/data"));
  queue(endTxnVerb());
  queue(beginTxnVerb());
  queue(fsUpdVerb(99, 0x0002, "/data"));  // no such id: the vote
  queue(endTxnVerb());
  run();
  auto v = votes();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], (std::pair<int, int>{1, 0}));
  EXPECT_EQ(v[1], (std::pair<int, int>{1, 0}));
  // Only the abort is fixed here; the reason is left open.
  EXPECT_EQ(v[2].first, 2);
  fmDbFilespaceDatabase* db = owner->getFilespaceDb();
  ASSERT_EQ(db->fmDbFSDbOpen("NODE1", 1, 10, 0), 0);
  fsDbInfo info{};
  ASSERT_EQ(db->fmdbFSDbGetFSInfo("/data", &info), 0);
  EXPECT_STREQ(info.fsType, "EXT4");
  // The committed update left the stored length at 0, and the type above is as it was added.
  EXPECT_EQ(info.maxPathLength, 0u);
  db->fmDbFSDbClose(0, 0);
}

// ---- backup objects ------------------------------------------------------------------------------

TEST_F(RepositorySession, ThreeVersionsOfOneFileKeepTwoAfterTheCommits) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  queue(fsAddVerb("/data"));
  queue(endTxnVerb());
  // Each version gets a transaction of its own, so that the older ones are handled commit by
  // commit.
  for (int i = 0; i < 3; ++i) {
    queue(beginTxnVerb());
    queue(insertVerb("NODE1", "/data", "/dir", "/a.txt"));
    queue(endTxnVerb());
  }
  queue(beginTxnVerb());
  queue(backQryVerb("NODE1", 1, "/dir", "/a.txt"));
  run();
  auto v = votes();
  // One vote for the file space, three for the inserts and one from the query, which ends its
  // transaction itself.
  ASSERT_EQ(v.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], (std::pair<int, int>{1, 0})) << i;
  // The query finds both kept versions of the file.
  EXPECT_EQ(sentOf(0x4D).size(), 2u);
  // The default copy group keeps two versions (item 4040 carries 2 in the policy test). Counting
  // in the database shows that the third is really gone and not merely left out of the query.
  EXPECT_EQ(objectCount("NODE1"), 2u);
}

TEST_F(RepositorySession, AnInsertForAnotherNodeOrWithoutADefaultClassVotesAbort) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  queue(fsAddVerb("/data"));
  queue(endTxnVerb());
  queue(beginTxnVerb());
  queue(insertVerb("OTHER", "/data", "/d", "/f"));
  queue(endTxnVerb());
  queue(beginTxnVerb());
  // The same kind of insert commits while the domain still has a default class, which makes it the
  // counterpart of the last one.
  queue(insertVerb("NODE1", "/data", "/d", "/f", "DEFAULT"));
  queue(endTxnVerb());
  // This step takes its turn behind the verbs queued so far, in the middle of run, so the same
  // session sees the policy change.
  then([this] {
    // The domain loses its default class.
    fmDbNodeProxyDatabase* db = owner->getNodeProxyDb();
    ASSERT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
    uint16_t mc = 0;
    db->fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", "STANDARD", 0, "Default Management Class",
                             polOpUpdate, 1, &mc);
    // Closed before the new verbs are handled, because the handlers open the same database
    // themselves.
    db->fmDbNodeProxyDbClose(0, 0);
    queueNow(beginTxnVerb());
    queueNow(insertVerb("NODE1", "/data", "/d", "/g", "DEFAULT"));
    queueNow(endTxnVerb());
  });
  run();
  auto v = votes();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], (std::pair<int, int>{1, 0}));
  EXPECT_EQ(v[1].first, 2);
  EXPECT_EQ(v[2], (std::pair<int, int>{1, 0}));
  EXPECT_EQ(v[3], (std::pair<int, int>{2, 0xFF}));
  // Only the one committed insert, "/f" of NODE1, is stored; both aborted ones left nothing
  // behind.
  EXPECT_EQ(objectCount("NODE1"), 1u);
}

TEST_F(RepositorySession, AGroupBeginMakesTheFirstInsertTheLeader) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  queue(fsAddVerb("/data"));
  queue(endTxnVerb());
  queue(beginTxnVerb());
  queue(groupVerb(1, 2, 0, 0, {}));
  for (const char* ll : {"/a", "/b", "/c"}) queue(insertVerb("NODE1", "/data", "/g", ll));
  // The enhanced end is used because its reply carries the leader's object id, which the plain
  // EndTxn votes checked elsewhere do not show.
  queue(endTxnEnhancedVerb());
  run();
  auto ends = sentOf(0x3C);
  ASSERT_EQ(ends.size(), 1u);
  const Bytes& e = ends[0].bytes;
  EXPECT_EQ(uint8_t(e[4]), 1);
  uint64_t leader = 0;
  // Builds the id from 8 bytes, highest first: if the last two are 01 and 02 and the rest are 0,
  // the result is 0x102, or 258.
  for (int i = 14; i < 22; ++i) leader = leader << 8 | uint8_t(e[i]);
  EXPECT_NE(leader, 0u);
  fmDbObjectDatabase* db = owner->getObjectDb();
  ASSERT_EQ(owner->ObjDbLockAndOpen("NODE1"), 0);
  fmbDObjectQueryResults* l = db->QueryActiveObject("/data", "/g", "/a");
  // "/c" is the last of the three inserts, so it shows that the group was still in force at the
  // end.
  fmbDObjectQueryResults* m = db->QueryActiveObject("/data", "/g", "/c");
  ASSERT_NE(l, nullptr);
  ASSERT_NE(m, nullptr);
  // The values are copied out first, so that the results can be freed and the database unlocked
  // after the checks.
  const uint64_t leaderId = l->objInfo.objId, memberGroup = m->objInfo.groupId;
  const int leaderFlag = l->objInfo.groupLeader, memberFlag = m->objInfo.groupLeader;
  EXPECT_EQ(leaderId, leader);
  EXPECT_NE(leaderFlag, 0);
  EXPECT_EQ(memberGroup, leader);
  EXPECT_EQ(memberFlag, 0);
  fmDbObjectDatabase::freeQueryResult(l);
  fmDbObjectDatabase::freeQueryResult(m);
  owner->ObjDbUnlock();
}

TEST_F(RepositorySession, AFailingObjectDeleteVotesAbortWithItsLowByte) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  // No object was inserted, so there is nothing with this id to delete.
  queue(objectDelVerb(12345));
  queue(endTxnVerb());
  run();
  auto v = votes();
  // The delete sends no vote of its own; its failure is kept until the EndTxn.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].first, 2);
  EXPECT_NE(v[0].second, 0);
}

TEST_F(RepositorySession, TheFirstBackupQueryRunsExpirationAndLaterOnesDoNot) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  queue(fsAddVerb("/data"));
  queue(endTxnVerb());
  queue(beginTxnVerb());
  queue(backQryVerb("NODE1", 1, "/x", "/y"));
  // The check sits between the two queries, so it sees the flag as the first one left it. The last
  // check makes sure that the second query did not raise it again.
  then([this] {
    EXPECT_EQ(owner->getPolicyEnforcer()->expirationRequired, 0);
    queueNow(beginTxnVerb());
    queueNow(backQryVerb("NODE1", 1, "/x", "/y"));
  });
  run();
  EXPECT_EQ(owner->getPolicyEnforcer()->expirationRequired, 0);
  // Nothing matches: abort with reason 2.
  EXPECT_EQ(votes(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 2}, {2, 2}}));
}

// ---- policy --------------------------------------------------------------------------------------

TEST_F(RepositorySession, PolicyQueryAnswersTheDefaultPolicyAsTabled) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  queue(psQryVerb("NODE1"));
  run();
  auto resp = sentOf(0xA1);
  ASSERT_EQ(resp.size(), 1u);
  // Each item starts with its length and type: 00 0C 07 DA means 12 bytes of type 2010. The header
  // items take 75 bytes and the one class, with its copy group inside, takes 195.
  const Bytes golden = hex("00 0C 07 DA") + "STANDARD" + hex("00 0C 07 E4") + "STANDARD" +
                       hex("00 0B 07 EE 00 00 00 00 00 00 00") + hex("00 0C 07 F8") + "STANDARD" +
                       hex("00 08 08 02 00 00 00 01 00 08 08 0C 00 00 00 01 00 06 08 16 00 00 00 06 08 20 00 00") +
                       hex("00 C3 0B B8") + hex("00 0C 0B C2") + "STANDARD" + hex("00 1C 0B D6") +
                       "Default Management Class" + hex("00 08 0B CC 00 00 00 01") + hex("00 05 0B E0 03") +
                       hex("00 06 0B EA 00 00") + hex("00 05 0B F4 01") + hex("00 0F 0B FE") + "SPACEMGPOOL" +
                       hex("00 05 0C 08 00 00 05 0C 0D 00 00 05 0C 12 00") + hex("00 61 0F A0") +
                       hex("00 0C 0F AA") + "STANDARD" + hex("00 08 0F B4 00 00 00 01") + hex("00 06 0F BE 00 00") +
                       hex("00 06 0F C8 00 02 00 06 0F D2 00 01 00 06 0F DC 00 1E 00 06 0F E6 00 3C") +
                       hex("00 05 0F FA 01 00 05 10 04 01") + hex("00 0E 10 0E") + "BACKUPPOOL" +
                       hex("00 04 10 1E") + hex("00 05 10 18 00 00 05 10 1D 00 00 05 10 22 00");
  // Checks the expected bytes themselves, 75 + 195, so that a slip in the literal is not mistaken
  // for a wrong reply.
  ASSERT_EQ(golden.size(), 270u);
  const Bytes& v = resp[0].bytes;
  ASSERT_GE(v.size(), 8u + 270u);
  // The items start behind the 8 bytes that DoPSQry leaves free at the front of the buffer.
  EXPECT_EQ(v.substr(8, 270), golden);
  EXPECT_EQ(votes(), (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST(PolicyBlocks, ClassesPastTheFirstBlockGoIntoFurtherBlocksEachOnce) {
  policyDbInfo info{};
  std::vector<std::string> classes;
  // Each class comes to 169 to 171 bytes depending on the digits in its name, 68290 in all. Two
  // blocks of 32728 hold 65456, so at least three are needed.
  for (int i = 0; i < 400; ++i)
    classes.push_back(repository::FormatMgmtClass(("CLASS" + std::to_string(i)).c_str(), info,
                                                  {repository::FormatBackupCopyGroup("STANDARD", info)}));
  std::string header = repository::FormatPolicyHeader("STANDARD", "STANDARD", 0, "STANDARD", 1);
  auto blocks = repository::SplitPolicyBlocks(header, classes);
  ASSERT_GT(blocks.size(), 2u);
  size_t total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_LE(blocks[i].size(), 32728u);
    total += blocks[i].size();
  }
  size_t expected = header.size();
  for (const auto& c : classes) expected += c.size();
  // Equal totals show that no class was dropped or sent twice on the way into the blocks.
  EXPECT_EQ(total, expected);
  // Every further block starts at a class item.
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].substr(2, 2), std::string("\x0B\xB8", 2));
}

// ---- proxy nodes and the acceptor daemon ---------------------------------------------------------

TEST_F(RepositorySession, ProxyBeginIsRefusedForTheOwnNodeAndASecondTime) {
  makeOwner();
  // NODE2 signs on first; NODE1, signing on after it, may act for it.
  queueOpening("NODE2");
  queue(signOffVerb());
  ASSERT_EQ(run(), 0);
  ASSERT_TRUE(nodeExists("NODE2"));
  // The second session gets a new manager but keeps the owner, so the NODE2 record from the first
  // is still there.
  manager = std::make_unique<DccFMVirtualServerSessionManager>(owner.get());
  // Drops the replies of the first session, so that the counts below belong to NODE1 alone.
  all.clear();
  queueOpening("NODE1");
  queue(proxyBeginVerb("node1"));  // itself, in lower case
  queue(proxyBeginVerb("NODE2"));
  // NODE3 was never added either, but the session already acts for NODE2, and that check comes
  // first.
  queue(proxyBeginVerb("NODE3"));  // already acting
  run();
  auto ops = sentOf(0x31200);
  ASSERT_EQ(ops.size(), 3u);
  auto opRc = [](const Sent& s) { return uint8_t(s.bytes[14]) << 8 | uint8_t(s.bytes[15]); };
  // 16 is what remains of kRcProxyRefused after MapRCToOpRet: 5717 - 5701.
  EXPECT_EQ(opRc(ops[0]), 16);
  EXPECT_EQ(opRc(ops[1]), 0);
  EXPECT_EQ(opRc(ops[2]), 16);
}

TEST_F(RepositorySession, RegisterCadWithoutAnAddressStoresLocalhost) {
  makeOwner();
  queueOpening();
  queue(beginTxnVerb());
  // No EndTxn follows, because the handler ends the transaction itself after its response; the
  // single commit below comes from there.
  queue(registerCadVerb("", "1501"));
  run();
  EXPECT_EQ(votes(), (std::vector<std::pair<int, int>>{{1, 0}}));
  fmDbNodeProxyDatabase* db = owner->getNodeProxyDb();
  ASSERT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
  fmDbNodeQueryCriteria c{};
  strcpy(c.nodeName, "NODE1");
  fmQueryHandle* q = db->fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &c);
  void* r = nullptr;
  ASSERT_EQ(db->fmDbNodeProxyDbGetNextQueryResult(q, &r), 0);
  EXPECT_STREQ(static_cast<fmDbNodeQueryResults*>(r)->info.ipAddress, "localhost");
  EXPECT_STREQ(static_cast<fmDbNodeQueryResults*>(r)->info.port, "1501");
  db->fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, r);
  db->fmDbNodeProxyDbQueryEnd(q);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(RepositorySession, AnAdministrativeCommandWithoutTheMarkerAnswersResultCode2) {
  makeOwner();
  queueOpening();
  // No transaction is opened, since an administrative command needs only the sign-on.
  queue(admCmdVerb("QUERY NODE"));
  run();
  auto records = sentOf(0xF1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(uint8_t(records[0].bytes[4]), 1);
  EXPECT_EQ(records[0].bytes.substr(7, 1), "\n");
  // The closing record of 11 bytes (00 0B): FF is the value DoAdmCmd passes, followed by the
  // result code 00 02.
  EXPECT_EQ(records[1].bytes, hex("00 0B F1 A5 FF 00 02 00 00 00 00"));
}

// ---- transaction ends ----------------------------------------------------------------------------

TEST_F(RepositorySession, SendEndTxnLogsRealFailuresAndCapsTheReason) {
  makeOwner();
  struct Case {
    int vote;
    int reason;
    bool logged;
  };
  // 300 does not fit into the reason byte and becomes 1, and -1 becomes 0xFF. 2 passes through
  // unchanged and is not logged, as finding nothing is an ordinary outcome.
  const Case cases[] = {{300, 1, true}, {2, 2, false}, {0, 0, false}, {-1, 0xFF, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vote);
    log_capture::ErrorLogCapture log;
    // No sign-on is run here, so the state is set by hand. It is set again for each row, because
    // SendEndTxn works only inside a transaction.
    SessionManagerPeer::signedOn(*manager) = 1;
    SessionManagerPeer::inTxn(*manager) = 1;
    // The log message names the last verb in hex, hence the "c5" looked for below.
    SessionManagerPeer::lastVerb(*manager) = 0xC5;
    ASSERT_EQ(manager->SendEndTxn(sess.get(), c.vote), 0);
    auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(voteOf(sent[0]), (std::pair<int, int>{c.vote == 0 ? 1 : 2, c.reason}));
    EXPECT_EQ(log.text().find("failed to process verb c5") != std::string::npos, c.logged) << log.text();
  }
  SessionManagerPeer::inTxn(*manager) = 0;
  // Without a transaction the call is refused with 113, kRcWrongState, and no reply goes out.
  EXPECT_EQ(manager->SendEndTxn(sess.get(), 0), 113);
  EXPECT_TRUE(replies().empty());
}

TEST_F(RepositorySession, AssignToTracesACountTheListDoesNotHold) {
  makeOwner();
  queueOpening();
  run();
  traceToConsole();
  // Switched on after the sign-on has run and off again right after the call. The flag is global
  // and would otherwise carry over into other tests.
  TR_GROUPS = 1;
  // The list is given a function that deletes its entries, so the two numbers below are released
  // along with it.
  LinkedList_t* list = new_LinkedList([](void* p) { delete static_cast<uint64_t*>(p); }, 0);
  list->InsertAtBottom(list, new uint64_t(1));
  list->InsertAtBottom(list, new uint64_t(2));
  trace_test::consoleText().clear();
  // The count says 3 while the list holds 2, which is the mismatch that the trace must report.
  manager->DoGroupActionAssignTo(sess.get(), 2, 7, 3, list);
  TR_GROUPS = 0;
  EXPECT_NE(trace_test::consoleText().find("indicates 3 objects but only"), std::string::npos);
  delete_LinkedList(list);
}

}  // namespace
