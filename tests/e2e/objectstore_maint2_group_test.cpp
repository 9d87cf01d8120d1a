// Groups built by inserts: GroupHandler BEGIN makes the next insert the
// leader and EndTxnEnhanced returns its id; OPEN and ADD join the following
// inserts to a leader; CLOSE ends the group. The rows and group entries are
// read back after each transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/verb_peer_test_support.h"
#include "common/files/file_spec.h"
#include "common/verbs/backup_insert.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/verb_framing.h"
#include "tests/e2e/objectstore_maint2_support.h"

namespace {

using namespace maint2_test;

struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};

class GroupsByInsert : public MaintCase {
 protected:
  void insert(const char* ll) {
    // Without a file-space name the insert goes as BackIns, by the file space's id.
    std::unique_ptr<fileSpec_t, SpecDeleter> spec(fmNewFileSpec("", "/g", ll));
    fmSetfsID(spec.get(), fs);
    fmSetFSCaseSensitivity(spec.get(), 1);
    EXPECT_EQ(cuBackIns(sess.get(), spec.get(), 1, 1, 1, "ann", nullptr, 0, 0, 1), 0) << ll;
  }
  void handler(uint16_t action, uint64_t leader = 0, const std::vector<uint64_t>& members = {}) {
    ListPtr list = idList(members);
    // BEGIN carries a leader id of zero: the server picks the leader.
    EXPECT_EQ(cuGroupHandler(sess.get(), action, kGroupTypePeer, &leader,
                             members.empty() ? nullptr : list.get()),
              0);
  }
  // Ends the transaction with EndTxnEnhanced: "vote/reason", the leader id in *leader.
  std::string endEnhanced(uint64_t* leader, uint8_t clientVote = 1) {
    uint8_t vote = clientVote, deferredVote = 0;
    uint16_t reason = clientVote == 1 ? 0 : 1, deferredReason = 0;
    EXPECT_EQ(cuEndTxnEnhanced(sess.get(), &vote, &reason, &deferredVote, &deferredReason, leader),
              0);
    return std::to_string(vote) + "/" + std::to_string(reason);
  }
  // Every object as "ll:leader-flag:group-leader-number", and the group entries.
  std::string objects() {
    std::string out;
    for (char c : rows->select("SELECT ltrim(CAST(ll AS TEXT), '/') || ':' || group_leader || ':' || "
                               "CASE group_obj_id WHEN 0 THEN '-' ELSE group_obj_id - 4294967297 "
                               "END FROM objects ORDER BY obj_id"))
      out += c == '\n' ? ' ' : c;
    return out;
  }
  std::string groups() {
    std::string out;
    for (char c : rows->select("SELECT (leader_id - 4294967297) || '>' || (member_id - 4294967297) "
                               "|| ':' || group_type FROM object_groups ORDER BY 1"))
      out += c == '\n' ? ' ' : c;
    return out;
  }
};

TEST_F(GroupsByInsert, AGroupBegunFilledClosedAndDeleted) {
  uint64_t leader = 0;
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  handler(server::kGroupBegin);
  insert("/lead");
  insert("/m1");
  EXPECT_EQ(endEnhanced(&leader), "1/0");
  EXPECT_EQ(leader, kBase);
  EXPECT_EQ(objects(), "lead:1:- m1:0:0 ");
  EXPECT_EQ(groups(), "0>1:2 ");

  // A later transaction opens the group by its leader's id.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  handler(server::kGroupOpen, leader);
  insert("/m2");
  insert("/m3");
  uint64_t none = 99;
  EXPECT_EQ(endEnhanced(&none), "1/0");
  EXPECT_EQ(none, 0u) << "no leader was inserted";
  EXPECT_EQ(groups(), "0>1:2 0>2:2 0>3:2 ");

  // After CLOSE an insert joins nothing.
  EXPECT_EQ(inTxn([&] {
              handler(server::kGroupClose, leader);
              insert("/alone");
            }),
            "1/0");
  EXPECT_EQ(objects(), "lead:1:- m1:0:0 m2:0:0 m3:0:0 alone:0:- ");

  // ADD without members opens it as well.
  EXPECT_EQ(inTxn([&] {
              handler(server::kGroupAdd, leader);
              insert("/m5");
            }),
            "1/0");
  EXPECT_EQ(groups(), "0>1:2 0>2:2 0>3:2 0>5:2 ");

  // Deleting the leader takes the members along, and nothing else.
  EXPECT_EQ(inTxn([&] { EXPECT_EQ(cuObjectDel(sess.get(), server::kRepositoryBackup, leader), 0); }),
            "1/0");
  EXPECT_EQ(objects(), "alone:0:- ");
  EXPECT_EQ(groups(), "");
}

TEST_F(GroupsByInsert, AGroupWhoseLeaderDidNotCommitIsGone) {
  uint64_t leader = 7;
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  handler(server::kGroupBegin);
  insert("/lead");
  EXPECT_EQ(endEnhanced(&leader, 2), "2/1");
  EXPECT_EQ(leader, 0u);
  EXPECT_EQ(inTxn([&] { insert("/after"); }), "1/0");
  EXPECT_EQ(objects(), "after:0:- ");
  EXPECT_EQ(groups(), "");
}

TEST_F(GroupsByInsert, AddNeedsALeaderOfTheNode) {
  add(0, server::kRepositoryBackup, "plain");
  add(1, server::kRepositoryBackup, "lead");
  rows->exec("UPDATE objects SET group_leader = 1, group_type = 2, node_id = (SELECT node_id FROM "
             "nodes WHERE name = 'BETA') WHERE obj_id = " + std::to_string(kBase + 1));
  struct {
    const char* what;
    uint64_t leader;
  } cases[] = {{"an object that leads no group", kBase}, {"another node's leader", kBase + 1},
               {"an unknown id", kBase + 50}};
  // The client sends no leader with OPEN: it opens the session's group
  // again, and without one the following insert joins nothing.
  EXPECT_EQ(inTxn([&] {
              handler(server::kGroupOpen, kBase + 1);
              insert("/m");
            }),
            "1/0");
  EXPECT_EQ(groups(), "");
  rows->exec("DELETE FROM objects WHERE obj_id > " + std::to_string(kBase + 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(inTxn([&] {
                handler(server::kGroupAdd, c.leader);
                insert("/m");
              }),
              "2/2")
        << log();
    EXPECT_EQ(groups(), "");
    EXPECT_EQ(rows->ids(), "0 1");
  }
}

TEST_F(GroupsByInsert, EndTxnEnhancedCarriesTheLeaderAtItsOffsets) {
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  handler(server::kGroupBegin);
  insert("/lead");
  // EndTxnEnhanced: length 28, type 0x3C, vote 1 at 4, version 1 at 12.
  sendRaw(verb_test::hex("00 1C 3C A5 01 00 00 00 00 00 00 00 00 01") + Bytes(14, '\0'));
  uint8_t* verb = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  Bytes got(reinterpret_cast<const char*>(verb), verbs::verbLength(verb));
  // vote 1, reason 0 (5-6), deferredVote 0 (7), deferredAbortReasonCode 0
  // (8-9), txnTune 0 (10-11), version (12-13), grpLeaderHi 1 (14-17),
  // grpLeaderLo 1 (18-21), 22 to 27 zero: the leader is 2^32 + 1.
  ASSERT_EQ(got.size(), 28u);
  EXPECT_EQ(got.substr(0, 12), verb_test::hex("00 1C 3C A5 01 00 00 00 00 00 00 00"));
  EXPECT_EQ(got.substr(14), verb_test::hex("00 00 00 01 00 00 00 01") + Bytes(6, '\0'));
}

}  // namespace
