// The group pick of RESTORE GROUP against a raw peer: the refusals before
// the query, the leader query itself (type 251, the state by INACTIVE, no
// point in time), answers that lead no group left out of the pick, and what
// the chosen group gives back.
#include "programs/vltc/drivers/group_restore_pick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/sources/group_members.h"
#include "programs/vltc/cli/pick_handlers.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/group_answer_test_support.h"

namespace {

using group_answer_test::day;
using group_answer_test::endOfList;
using group_answer_test::Row;
using verb_test::Bytes;

// The verb code by which queries() picks the backup queries out of the traffic.
constexpr uint8_t kVerbBackQry = 71;

// One server answer for a group of object type 20. Passing 0 for isLeader makes an entry that the
// pick must not see.
Row leader(const std::string& hl, const std::string& ll, uint64_t id, uint8_t isLeader = 1) {
  Row r;
  r.hl = hl;
  r.ll = ll;
  r.id = id;
  r.objType = 20;
  r.inserted = day(10);
  r.isLeader = isLeader;
  return r;
}

// The pick: what it was shown, and what it answers.
std::vector<std::string> shownNames;
std::vector<uint64_t> shownIds;
// The id the fake pick returns. 0 plays the user who leaves without choosing.
uint64_t pickAnswer = 0;
int picks = 0;
// Notes the list in order and answers with pickAnswer. The name is written only when that id is in
// the list; otherwise outName stays as the caller prepared it.
uint64_t fakePick(LinkedList_t* list, const char*, char* outName) {
  ++picks;
  shownNames.clear();
  shownIds.clear();
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    auto* m = static_cast<groupMember_t*>(llGetData(list, n));
    // Path and name are joined, so /VFS and /G1 are noted as /VFS/G1.
    shownNames.push_back(std::string(m->pathName != nullptr ? m->pathName : "") + m->fileName);
    shownIds.push_back(m->objId);
    if (m->objId == pickAnswer) std::snprintf(outName, 1280, "%s", m->fileName);
  }
  return pickAnswer;
}

class GroupRestorePick : public group_answer_test::ServedCommandCase {
 protected:
  void SetUp() override {
    ServedCommandCase::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before the setup goes on.
    if (HasFatalFailure()) return;
    drivers::pickTopGroup = fakePick;
    pickAnswer = 0;
    picks = 0;
    shownNames.clear();
    table = server_table_test::newTable("NODE1");
    // The control block just borrows the pointer. The fixture's table member owns the table and
    // keeps it alive for the whole test.
    vltcCB.corrTable = table.get();
  }
  void TearDown() override {
    // The pointer is global, so the real pick is put back for whatever runs next.
    drivers::pickTopGroup = pkPickTopGroup;
    ServedCommandCase::TearDown();
  }
  // One file space, /VFS with id 7, followed by the end of the transaction. The tests send it
  // again for each pick they run.
  static Bytes fileSpaces() {
    return server_table_test::fsAnswer(server_table_test::FsRow("/VFS", 7)) +
           server_table_test::kEndTxnCommit();
  }
  // Reads until no further verb arrives and keeps the backup queries. Since this empties the peer,
  // a second call sees only what was sent after the first.
  std::vector<Bytes> queries() {
    std::vector<Bytes> out;
    for (;;) {
      Bytes v = served.peer.readVerb(1000);
      if (v.empty()) return out;
      // The checks read up to byte 42, seven bytes from 36 on, so a verb of more than 43 bytes is
      // long enough for them.
      if (v.size() > 43 && static_cast<uint8_t>(v[2]) == kVerbBackQry) out.push_back(v);
    }
  }
  int pick(const char* operand, dsStruct64_t* id, std::string* name, std::string* err,
           groupMember_t* member = nullptr) {
    testing::internal::CaptureStderr();
    int rc = WqcRestoreGroupPick(served.sess.get(), operand, id, name, member);
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }

  server_table_test::TablePtr table;
};

TEST_F(GroupRestorePick, OperandsThatNameNoGroupFileSpaceAreRefusedBeforeTheQuery) {
  dsStruct64_t id{};
  std::string name, err;
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces()));
  // The file space exists, but the 1300 characters after it are too many for the parser, which
  // gives 1081 rather than 1084.
  const std::string overlong = "/VFS/" + std::string(1300, 'g');
  EXPECT_EQ(pick(overlong.c_str(), &id, &name, &err), -1);
  EXPECT_NE(err.find("VLM1081E"), std::string::npos) << err;
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces()));
  // This operand parses, but its file space is not in the served table, so the id stays 0 and 1084
  // follows.
  EXPECT_EQ(pick("/elsewhere/G", &id, &name, &err), -1);
  EXPECT_NE(err.find("VLM1084E"), std::string::npos) << err;
  EXPECT_TRUE(queries().empty());
  EXPECT_EQ(picks, 0);
}

TEST_F(GroupRestorePick, TheQueryAsksForLeadersInTheStateInactiveSelects) {
  for (int inactive : {0, 1}) {
    SCOPED_TRACE(inactive);
    vltcCB.inactive = inactive;
    ASSERT_TRUE(served.peer.sendBytes(fileSpaces() + endOfList()));
    dsStruct64_t id{};
    std::string name, err;
    // No leader is served, yet the pick still runs on the empty list. Its answer of 0 becomes 101.
    EXPECT_EQ(pick("/VFS/*", &id, &name, &err), 101) << err;
    std::vector<Bytes> q = queries();
    ASSERT_EQ(q.size(), 1u);
    // The cast matters where char is signed: the byte 251 would otherwise compare as -5.
    EXPECT_EQ(static_cast<uint8_t>(q[0][12]), 251);
    EXPECT_EQ(static_cast<uint8_t>(q[0][33]), inactive ? 255 : 1);
    const Bytes zeroDate(7, '\0');
    EXPECT_EQ(q[0].substr(36, 7), zeroDate) << "no point in time";
  }
}

TEST_F(GroupRestorePick, AnswersThatLeadNoGroupAreLeftOutAndTheChosenGroupIsGivenBack) {
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces() + group_answer_test::answer(leader("/VFS", "/G1", 50)) +
                                    group_answer_test::answer(leader("/VFS", "/plain", 51, 0)) +
                                    group_answer_test::answer(leader("/VFS", "/G2", 52)) +
                                    endOfList()));
  // The last of the three answers, so the chosen group is neither the first in the list nor the
  // one next to it on the wire.
  pickAnswer = 52;
  dsStruct64_t id{};
  std::string name, err;
  groupMember_t member{};
  ASSERT_EQ(pick("/VFS/*", &id, &name, &err, &member), 0) << err;
  EXPECT_EQ(picks, 1);
  // 51 is missing because its answer leads no group.
  EXPECT_EQ(shownIds, (std::vector<uint64_t>{50, 52}));
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  EXPECT_EQ((uint64_t{id.hi} << 32) | id.lo, 52u);
  EXPECT_EQ(name, "/G2");
  EXPECT_EQ(member.objId, 52u);
  ASSERT_NE(member.fileName, nullptr);
  EXPECT_STREQ(member.fileName, "/G2");
  ASSERT_NE(member.attrib, nullptr);
  ASSERT_NE(member.srvAttrib, nullptr);
  EXPECT_EQ(member.srvAttrib->objId, 52u);
  // The four parts are copies that belong to the caller. The list they came from was deleted when
  // the function returned.
  vltFree(member.fileName, __FILE__, __LINE__);
  vltFree(member.pathName, __FILE__, __LINE__);
  vltFree(member.srvAttrib, __FILE__, __LINE__);
  vltFree(member.attrib, __FILE__, __LINE__);
}

TEST_F(GroupRestorePick, LeavingThePickUnchosenGives101) {
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces() + group_answer_test::answer(leader("/VFS", "/G1", 50)) +
                                    endOfList()));
  pickAnswer = 0;
  // Both outputs start with other values, so the zeros and the empty name below show that they
  // were cleared even though nothing was chosen.
  dsStruct64_t id{1, 1};
  std::string name = "x", err;
  EXPECT_EQ(pick("/VFS/*", &id, &name, &err), 101);
  EXPECT_EQ(id.hi, 0u);
  EXPECT_EQ(id.lo, 0u);
  EXPECT_TRUE(name.empty());
}

}  // namespace
