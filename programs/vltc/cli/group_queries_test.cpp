// QUERY GROUP, QUERY KELBASEUDB and the object-type helpers against a raw
// peer: the refusals before anything is sent, the preliminary and the main
// query with the newest leader's type and date, nested groups listed after
// their headings, a flagged backup with its footnote, and the proxy node
// name put back after a failed sign-on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/files/server_table_test_support.h"
#include "common/options/client_options.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/object_query_print.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/group_answer_test_support.h"

namespace {

using group_answer_test::day;
using group_answer_test::endOfList;
using group_answer_test::Row;
using verb_test::Bytes;

// Runs the group and QUERY KELBASEUDB commands against a scripted peer and checks the output, the
// return codes and the verbs sent. A test queues the server's answers first, in the order in which
// the command will read them, then runs the command and reads back what it sent. GroupQueries
// replaces the sign-on and screen-size hooks and restores them afterwards; KelbaseQuery builds on
// it with a proxy node name. The last tests check object-type bits and size formatting, which need
// no answers from the peer.
constexpr uint8_t kVerbBackQry = 71;
constexpr uint8_t kVerbBeginTxn = 0x12;

int signOnCalls = 0;
std::vector<int> signOnRcs;
// The n-th call returns the n-th entry of signOnRcs, and 0 once they run out. With {0, 137} the
// first sign-on succeeds, the second fails and a third would succeed.
int fakeSignOn(Sess_o*, int) {
  size_t n = static_cast<size_t>(signOnCalls++);
  return n < signOnRcs.size() ? signOnRcs[n] : 0;
}
// A fixed size keeps the output independent of the terminal that runs the tests.
void wideScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = 200;
}

// Builds one answer row. A nonzero group is the id of the group that the row belongs to; isLeader
// 0 makes it a plain member.
Row leader(const std::string& hl, const std::string& ll, uint64_t id, uint8_t type, int insertedDay,
           uint64_t group = 0, uint8_t isLeader = 1) {
  Row r;
  r.hl = hl;
  r.ll = ll;
  r.id = id;
  r.objType = type;
  r.inserted = day(insertedDay);
  r.groupObjId = group;
  r.isLeader = isLeader;
  return r;
}

class GroupQueries : public group_answer_test::ServedCommandCase {
 protected:
  void SetUp() override {
    ServedCommandCase::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it is checked here
    // before going on.
    if (HasFatalFailure()) return;
    vltcCB.command = kCmdQuery;
    cli::checkSession = fakeSignOn;
    cli::screenSizeSource = wideScreen;
    // The counter and the codes are globals shared by all tests, so each test starts them afresh.
    signOnCalls = 0;
    signOnRcs.clear();
  }
  void TearDown() override {
    // The hooks are globals too; left replaced, they would reach tests outside this fixture.
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    ServedCommandCase::TearDown();
  }
  // The operand and the server table that resolves its file space.
  void operand(const char* text) {
    operands[0] = const_cast<char*>(text);
    // The control block points into the fixture: operands and table have to outlive the command
    // that is run.
    vltcCB.operandList = operands;
    vltcCB.numOperands = 1;
    // Each call makes a new table and drops the former one, so the pointer in the control block is
    // set again right after.
    table = server_table_test::newTable("NODE1");
    vltcCB.corrTable = table.get();
  }
  // The server's file spaces, as each parse of the operand reads them.
  static Bytes fileSpaces() {
    return server_table_test::fsAnswer(server_table_test::FsRow("/vsstest", 7)) +
           server_table_test::kEndTxnCommit();
  }
  // The verbs the command sent, after it ended.
  std::vector<Bytes> sent() {
    // Reads until an empty verb comes back. This uses the verbs up, so a second call returns just
    // what was sent since.
    std::vector<Bytes> out;
    for (;;) {
      Bytes v = served.peer.readVerb(1000);
      if (v.empty()) return out;
      out.push_back(v);
    }
  }
  // Keeps the backup queries, known by the verb code in byte 2. The length test makes byte 12 (the
  // type) and bytes 36 to 42 (the date) readable in each of them.
  static std::vector<Bytes> queries(const std::vector<Bytes>& verbs) {
    std::vector<Bytes> out;
    for (const Bytes& v : verbs)
      if (v.size() > 43 && static_cast<uint8_t>(v[2]) == kVerbBackQry) out.push_back(v);
    return out;
  }
  // Both strings are overwritten on every run, so a check sees the output of the latest run alone.
  int runGroups(std::string* out, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = QueryGroups();
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }

  server_table_test::TablePtr table;
  char* operands[1] = {};
};

TEST_F(GroupQueries, RefusalsBeforeAnythingIsSent) {
  std::string out, err;
  // No operand has been set yet, which gives the first refusal.
  EXPECT_EQ(runGroups(&out, &err), -1);
  EXPECT_NE(err.find("VLM1079E"), std::string::npos) << err;
  operand("/vsstest/NG/LOCAL");
  vltcCB.showMembers = 1;
  vltcCB.inactive = 1;
  EXPECT_EQ(runGroups(&out, &err), -1);
  EXPECT_NE(err.find("VLM1957E"), std::string::npos) << err;
  // Both refusals so far come before the session check.
  EXPECT_EQ(signOnCalls, 0);
  vltcCB.inactive = 0;
  // Bit 29, the one for groups, is left out.
  verb_session_test::setServerBits(served.sess.get(), {6, 15, 19});
  EXPECT_EQ(runGroups(&out, &err), 3030);
  EXPECT_NE(err.find("VLM1943E"), std::string::npos) << err;
  EXPECT_TRUE(sent().empty());
  // The group bit is still missing, yet the result is 1 and not 3030: the sign-on is judged before
  // the server's bits.
  signOnRcs = {137};
  signOnCalls = 0;
  EXPECT_EQ(runGroups(&out, &err), 1);
  signOnRcs.clear();
  // A point in time on a server that cannot query one.
  verb_session_test::setServerBits(served.sess.get(), {15, 19, 29});
  vltcCB.showMembers = 0;
  vltcCB.pitDateGiven = 1;
  EXPECT_EQ(runGroups(&out, &err), -1);
  EXPECT_NE(err.find("VLM1093E"), std::string::npos) << err;
  vltcCB.pitDateGiven = 0;
  // A file space the server does not have.
  operand("/elsewhere/NG/LOCAL");
  // The operand is parsed against the server's file spaces, which hold just "/vsstest", so the id
  // stays 0.
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces()));
  EXPECT_EQ(runGroups(&out, &err), -1);
  EXPECT_NE(err.find("VLM1084E"), std::string::npos) << err;
  // Reading the file spaces sends verbs of its own, so this looks for backup queries and not for
  // silence.
  EXPECT_TRUE(queries(sent()).empty());
}

TEST_F(GroupQueries, AWildcardLeaderIsQueriedOnceAsType251) {
  operand("/vsstest/NG/LO*");
  std::string out, err;
  vltcCB.showMembers = 1;
  // The wildcard is refused after the operand is parsed, so the file spaces are needed even for
  // this refusal.
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces()));
  EXPECT_EQ(runGroups(&out, &err), -1);
  EXPECT_NE(err.find("VLM1081E"), std::string::npos) << err;
  EXPECT_TRUE(queries(sent()).empty());
  vltcCB.showMembers = 0;
  // A single list of leaders is queued, because a wildcard skips the preliminary query. The file
  // spaces come again for the second parse.
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces() +
                                    group_answer_test::answer(leader("/NG", "/LOCAL", 50, 20, 10)) +
                                    endOfList()));
  ASSERT_EQ(runGroups(&out, &err), 0) << out << err;
  EXPECT_NE(out.find("FULL /vsstest/NG/LOCAL"), std::string::npos) << out;
  std::vector<Bytes> q = queries(sent());
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(q[0][12]), 251);
}

TEST_F(GroupQueries, ThePreliminaryQueryChoosesTheNewestLeadersTypeAndDate) {
  operand("/vsstest/NG/LOCAL");
  // The first list answers the preliminary query, the second the main one. The newest leader, day
  // 15, stands between day 10 and day 12, so taking the first or the last would fail the test.
  ASSERT_TRUE(served.peer.sendBytes(
      fileSpaces() + group_answer_test::answer(leader("/NG", "/LOCAL", 50, 20, 10)) +
      group_answer_test::answer(leader("/NG", "/LOCAL", 51, 21, 15)) +
      group_answer_test::answer(leader("/NG", "/LOCAL", 52, 20, 12)) + endOfList() +
      group_answer_test::answer(leader("/NG", "/LOCAL", 51, 21, 15)) + endOfList()));
  std::string out, err;
  ASSERT_EQ(runGroups(&out, &err), 0) << out << err;
  EXPECT_NE(out.find("DIFF /vsstest/NG/LOCAL"), std::string::npos) << out;
  std::vector<Bytes> q = queries(sent());
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(q[0][12]), 251);
  // The second query carries the type of the newest leader in place of 251.
  EXPECT_EQ(static_cast<uint8_t>(q[1][12]), 21);
  const nfDate newest = day(15);
  // The seven bytes from 36 on hold the date, which must be byte for byte that of day 15.
  EXPECT_EQ(q[1].substr(36, 7), Bytes(reinterpret_cast<const char*>(&newest), 7));
}

TEST_F(GroupQueries, NestedGroupsFollowTheirHeadingsInOrder) {
  operand("/vsstest/NG/LOCAL");
  vltcCB.showMembers = 1;
  // Five lists in reading order: the preliminary query, the main query, the members of group 50,
  // then those of groups 60 and 61.
  ASSERT_TRUE(served.peer.sendBytes(
      fileSpaces() + group_answer_test::answer(leader("/NG", "/LOCAL", 50, 20, 10)) + endOfList() +
      group_answer_test::answer(leader("/NG", "/LOCAL", 50, 20, 10)) + endOfList() +
      // The top group's members: two leaders and a file.
      group_answer_test::answer(leader("/NG/LOCAL", "/LEVEL1_0", 60, 20, 10, 50)) +
      group_answer_test::answer(leader("/NG/LOCAL", "/plain", 62, 1, 10, 50, 0)) +
      group_answer_test::answer(leader("/NG/LOCAL", "/LEVEL1_1", 61, 20, 10, 50)) + endOfList() +
      group_answer_test::answer(leader("/NG/LOCAL/LEVEL1_0", "/A", 70, 20, 10, 60)) + endOfList() +
      group_answer_test::answer(leader("/NG/LOCAL/LEVEL1_1", "/B", 71, 20, 10, 61)) + endOfList()));
  std::string out, err;
  ASSERT_EQ(runGroups(&out, &err), 0) << out << err;
  size_t top = out.find("/vsstest/NG/LOCAL");
  size_t heading = top;
  EXPECT_EQ(messages_test::countCaptured("VLM11017I"), 1);
  EXPECT_EQ(messages_test::countCaptured("VLM11018I"), 1);
  size_t first = out.find("/NG/LOCAL/LEVEL1_0", heading);
  size_t second = out.find("/NG/LOCAL/LEVEL1_1", heading);
  size_t a = out.find("/NG/LOCAL/LEVEL1_0/A");
  size_t b = out.find("/NG/LOCAL/LEVEL1_1/B");
  ASSERT_NE(top, std::string::npos) << out;
  ASSERT_NE(heading, std::string::npos) << out;
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  EXPECT_LT(first, second);
  // The members of the top group are printed in full before any nested group is opened, so
  // LEVEL1_1 stands ahead of the entry below LEVEL1_0.
  EXPECT_LT(second, a) << out;
  EXPECT_LT(a, b);
  // Row 62 has isLeader 0, so the leader filter drops it and its id is not queried.
  EXPECT_EQ(out.find("/plain"), std::string::npos) << "a member that leads no group\n" << out;
}

// ---- QUERY KELBASEUDB ---------------------------------------------------------------

class KelbaseQuery : public GroupQueries {
 protected:
  void SetUp() override {
    GroupQueries::SetUp();
    vltcCB.subCommand = 31;
    // A known proxy name, so that each test can see whether the command put it back.
    served.sess->sessSetString(75, "PROXYNODE");
  }
  int query(int show, std::string* out, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = QueryKelbase(served.sess.get(), "DB1", "", "", show);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
};

TEST_F(KelbaseQuery, AFlaggedBackupIsMarkedAndExplained) {
  Bytes fs = server_table_test::fsAnswer(server_table_test::FsRow("/DB1", 7)) +
             server_table_test::kEndTxnCommit();
  // The database row has id 13, and the host row below names 13 as its group.
  Row db = leader("/INST/myDBName", "/KVD", 13, 20, 12);
  db.lb = group_answer_test::form(day(12), 4096, 2, 1, 1);
  Row host = leader("/KVD", "/HOSTNAME_0", 21, 1, 12, 13);
  host.lb = group_answer_test::form(day(12), 7, 2);
  // The file spaces are queued twice, ahead of the two lists of objects.
  ASSERT_TRUE(served.peer.sendBytes(fs + fs + group_answer_test::answer(db) + endOfList() +
                                    group_answer_test::answer(host) + endOfList()));
  std::string out, err;
  ASSERT_EQ(query(0, &out, &err), 0) << out << err;
  EXPECT_NE(out.find(" KVD -FULL     A* myDBName"), std::string::npos) << out;
  EXPECT_NE(out.find("VLM12656I"), std::string::npos) << out;
  EXPECT_NE(out.find("VLM12657I"), std::string::npos) << out;
  // The footnote has to follow the row that it explains.
  EXPECT_LT(out.find("myDBName"), out.find("VLM12656I")) << out;
  EXPECT_STREQ(served.sess->sessGetString(75), "PROXYNODE");
}

TEST_F(KelbaseQuery, AFailedSignOnPutsTheProxyNodeBack) {
  // The first sign-on succeeds and the second fails, so the command ends part of the way through
  // and must still restore the proxy name.
  signOnRcs = {0, 137};
  std::string out, err;
  EXPECT_EQ(query(0, &out, &err), 1);
  EXPECT_STREQ(served.sess->sessGetString(75), "PROXYNODE");
  EXPECT_TRUE(sent().empty());
}

TEST_F(KelbaseQuery, ANodeWithoutTheDeleteRightGets6007) {
  served.sess->sessSetUint8(14, 2);
  std::string out, err;
  EXPECT_EQ(query(0, &out, &err), 1);
  // Both streams are searched together, so the test does not depend on which one carries the
  // message.
  EXPECT_NE((out + err).find("may not delete backup objects"), std::string::npos) << out << err;
  EXPECT_TRUE(sent().empty());
  EXPECT_STREQ(served.sess->sessGetString(75), "PROXYNODE");
  std::string none;
  testing::internal::CaptureStderr();
  // Empty names are refused with -1, unlike the 1 above.
  EXPECT_EQ(QueryKelbase(served.sess.get(), "", "", "", 0), -1);
  none = testing::internal::GetCapturedStderr();
  EXPECT_NE(none.find("VLM2700E"), std::string::npos) << none;
}

// ---- The object-type bits and the size column ---------------------------------------

TEST(ObjectTypes, SubcommandBitsAndTheSystemObjectArray) {
  // Ordered by subcommand: index 0 belongs to code 41 (0x8000) and index 11 to code 52 (0x800).
  const uint32_t bits[] = {0x8000, 0x10000, 0x40, 0x1000, 0x100, 0x2000,
                           0x200,  0x20,    0x80, 0x200000, 0x4000, 0x800};
  for (int code = 41; code <= 52; ++code)
    EXPECT_EQ(WqcSubfuncToObjectType(static_cast<uint8_t>(code)), bits[code - 41]) << code;
  // 40 and 53 lie just outside the range and have no bit.
  EXPECT_EQ(WqcSubfuncToObjectType(40), 0u);
  EXPECT_EQ(WqcSubfuncToObjectType(53), 0u);
  uint32_t types[33];
  // Code 40 asks for the whole list: the twelve bits in table order, then zeros up to the end of
  // the array.
  WqcBuildObjectTypeArray(40, types, 33);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(types[i], bits[i]) << i;
  for (int i = 12; i < 33; ++i) EXPECT_EQ(types[i], 0u) << i;
  // A single code gives one entry: 45 is index 4, which is 0x100.
  WqcBuildObjectTypeArray(45, types, 33);
  EXPECT_EQ(types[0], 0x100u);
  EXPECT_EQ(types[1], 0u);
}

TEST_F(GroupQueries, TheSizeColumn) {
  // Kind 1 changes to KB at 100,000,000,000: that size is 97,656,250 KB, and one byte less is
  // still shown in bytes. Kind 2 drops the fraction, 100,000,000 / 1024 = 97,656.25 giving 97,656,
  // and shows both all-ones values as UNKNOWN. The width depends on the kind, 17 or 13.
  struct Case {
    uint64_t size;
    uint8_t kind;
    const char* text;
    uint16_t width;
  } cases[] = {
      {100000000000ULL, 1, "97,656,250 KB", 17},
      {99999999999ULL, 1, "99,999,999,999 Bytes", 17},
      {0xFFFFFFFFULL, 2, "UNKNOWN", 13},
      {~0ULL, 2, "UNKNOWN", 13},
      {100000000ULL, 2, "97,656 KB", 13},
      {0, 1, "0 Bytes", 17},
  };
  for (const Case& c : cases) {
    char text[64];
    uint16_t width = 0;
    FormatNumberBuffer(c.size, c.kind, text, &width);
    EXPECT_STREQ(text, c.text) << c.size;
    EXPECT_EQ(width, c.width) << c.size;
  }
}

}  // namespace
