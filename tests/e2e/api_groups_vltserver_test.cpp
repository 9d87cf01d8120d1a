// Object groups of the client API library against vltserver: a group opened,
// led and closed in one transaction; a group left open over the end of its
// transaction, its leader under the temporary name until a later close; and
// a member list longer than a group takes; a leader's temporary path under
// a session delimiter other than the slash.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "libraries/api/api_constants.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::nameOf;
using api_e2e::sendOne;
using api_e2e::Start;
using api_e2e::startWithFileSpace;

// The query's group types: the leaders of the file space, the members of
// the named leader.
constexpr uint8_t kLeadersOfFs = 251;
constexpr uint8_t kMembersOf = 254;
constexpr uint8_t kAnyType = 254;

struct GroupRow {
  std::string hl, ll;
  uint64_t id = 0;
  uint32_t open = 0;
  uint32_t leader = 0;
};

uint64_t join(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }

// The answers of a group query (type 9 or 10) of the file space; *rc its end.
std::vector<GroupRow> groupQuery(vltHandle_t h, kvdQueryType type, uint8_t groupType,
                                 uint64_t leader, int* rc, const char* fs = "/apifs") {
  std::vector<GroupRow> rows;
  kvdQryBackupGroups q{};
  q.stVersion = 1;
  q.groupType = groupType;
  q.fsName = fs;
  q.groupLeaderObjId = {static_cast<uint32_t>(leader >> 32), static_cast<uint32_t>(leader)};
  q.objType = kAnyType;
  if ((*rc = kvdBeginQuery(h, type, &q)) != 0) return rows;
  kvdQryRespBackupData r{};
  r.stVersion = 6;
  DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
  while ((*rc = kvdGetNextQObj(h, &b)) == 2200)
    rows.push_back({r.objName.hl, r.objName.ll, join(r.objId), r.bIsOpenGroup, r.isGroupLeader});
  kvdEndQuery(h);
  if (*rc == 121 || *rc == 2) *rc = 0;
  return rows;
}

std::set<std::string> lowNames(const std::vector<GroupRow>& rows) {
  std::set<std::string> out;
  for (const GroupRow& r : rows) out.insert(r.hl + r.ll);
  return out;
}

kvdGroupHandlerIn_t groupAction(vltHandle_t h, uint8_t action, kvdObjName* leader) {
  kvdGroupHandlerIn_t g{};
  g.stVersion = 1;
  g.handle = h;
  g.groupType = 1;
  g.actionType = action;
  g.uniqueGroupTagP = "T1";
  g.objNameP = leader;
  return g;
}

// A transaction that opens the group of the leader and sends the leader:
// 0, or the number of the step that failed.
int openGroupWithLeader(vltHandle_t h, kvdObjName* leader) {
  if (kvdBeginTxn(h) != 0) return 3;
  kvdGroupHandlerIn_t open = groupAction(h, VLT_GROUP_OPEN, leader);
  if (kvdGroupHandler(&open) != 0) return 4;
  return sendOne(h, *leader) == 0 ? 0 : 5;
}

// The transaction's end with its out record: the code; *leader the id the
// server gave the group's leader.
int16_t endTxnEx(vltHandle_t h, uint64_t* leader, uint16_t* reason) {
  kvdEndTxnExIn_t in{};
  in.stVersion = 1;
  in.handle = h;
  in.vote = 1;
  kvdEndTxnExOut_t out{};
  out.stVersion = 1;
  int16_t rc = kvdEndTxnEx(&in, &out);
  *leader = join(out.groupLeaderObjId);
  *reason = out.reason;
  return rc;
}

TEST_F(ApiSessionCase, AGroupClosedInTheTransactionOfItsLeaderCommitsUnderItsOwnName) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName leader = nameOf("/g", "/lead");
    if (int step = openGroupWithLeader(h, &leader); step != 0) return step;
    CHILD_CHECK(sendOne(h, nameOf("/g", "/m1")) == 0, 6);
    CHILD_CHECK(sendOne(h, nameOf("/g", "/m2")) == 0, 7);
    kvdGroupHandlerIn_t close = groupAction(h, VLT_GROUP_CLOSE, &leader);
    CHILD_CHECK(kvdGroupHandler(&close) == 0, 8);
    uint64_t leaderId = 0;
    uint16_t reason = 0;
    int16_t rc = endTxnEx(h, &leaderId, &reason);
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(reason == 0 && leaderId != 0, 9);

    // Closed: no open group, and the leader under its own name.
    int end = 0;
    std::vector<GroupRow> open10 = groupQuery(h, qtOpenGroups, kLeadersOfFs, 0, &end);
    CHILD_CHECK(end == 0 && open10.empty(), 10);
    std::vector<GroupRow> leaders = groupQuery(h, qtBackupGroups, kLeadersOfFs, 0, &end);
    CHILD_CHECK(end == 0 && leaders.size() == 1, 11);
    CHILD_CHECK(leaders[0].id == leaderId && leaders[0].leader == 1 && leaders[0].open == 0, 12);
    CHILD_CHECK(leaders[0].hl == std::string("/g") && leaders[0].ll == std::string("/lead"), 13);
    std::vector<GroupRow> members = groupQuery(h, qtBackupGroups, kMembersOf, leaderId, &end);
    CHILD_CHECK(end == 0, 14);
    CHILD_CHECK(lowNames(members) == (std::set<std::string>{"/g/m1", "/g/m2"}), 15);
    CHILD_CHECK(kvdTerminate(h) == 0, 16);
    return 0;
  });
  std::string objects;
  ASSERT_EQ(vltc_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &objects), 0);
  EXPECT_EQ(objects.find(VLTAPI_OPEN_GROUP_MARKER), std::string::npos) << objects;
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

TEST_F(ApiSessionCase, AGroupLeftOpenKeepsItsLeaderUnderTheTemporaryNameUntilItCloses) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName leader = nameOf("/g", "/lead");
    if (int step = openGroupWithLeader(h, &leader); step != 0) return step;
    CHILD_CHECK(sendOne(h, nameOf("/g", "/m1")) == 0, 6);
    uint64_t leaderId = 0;
    uint16_t reason = 0;
    int16_t rc = endTxnEx(h, &leaderId, &reason);
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(reason == 0 && leaderId != 0, 7);

    // Open: the leader's temporary path is cut back to its own.
    int end = 0;
    std::vector<GroupRow> open10 = groupQuery(h, qtOpenGroups, kLeadersOfFs, 0, &end);
    CHILD_CHECK(end == 0 && open10.size() == 1, 8);
    CHILD_CHECK(open10[0].hl == std::string("/g") && open10[0].ll == std::string("/lead"), 9);
    CHILD_CHECK(open10[0].open == 1 && open10[0].id == leaderId, 10);
    CHILD_CHECK(groupQuery(h, qtBackupGroups, kLeadersOfFs, 0, &end).empty() && end == 0, 11);
    std::vector<GroupRow> members = groupQuery(h, qtBackupGroups, kMembersOf, leaderId, &end);
    CHILD_CHECK(end == 0 && lowNames(members) == (std::set<std::string>{"/g/m1"}), 12);

    // A later transaction closes it.
    CHILD_CHECK(kvdBeginTxn(h) == 0, 13);
    kvdGroupHandlerIn_t close = groupAction(h, VLT_GROUP_CLOSE, &leader);
    CHILD_CHECK(kvdGroupHandler(&close) == 0, 14);
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 15);
    CHILD_CHECK(groupQuery(h, qtOpenGroups, kLeadersOfFs, 0, &end).empty() && end == 0, 16);
    std::vector<GroupRow> leaders = groupQuery(h, qtBackupGroups, kLeadersOfFs, 0, &end);
    CHILD_CHECK(end == 0 && leaders.size() == 1 && leaders[0].id == leaderId, 17);
    CHILD_CHECK(leaders[0].hl == std::string("/g") && leaders[0].open == 0, 18);
    CHILD_CHECK(kvdTerminate(h) == 0, 19);
    return 0;
  });
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

// The leader's temporary name as the server stores it while the group is
// open: its path, three delimiters, the marker and the tag.
TEST_F(ApiSessionCase, AnOpenGroupsLeaderIsStoredUnderItsPathTheMarkerAndTheTag) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName leader = nameOf("/g", "/lead");
    if (int step = openGroupWithLeader(h, &leader); step != 0) return step;
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 6);
    CHILD_CHECK(kvdTerminate(h) == 0, 7);
    return 0;
  });
  std::string objects;
  ASSERT_EQ(vltc_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &objects), 0);
  EXPECT_NE(objects.find("/g///KVD_TEMP_GROUP_LEADERT1"), std::string::npos) << objects;
}

// A session whose delimiter is the backslash: its file space, paths and
// names take that delimiter, the leader's temporary path three of it; a
// query of open groups cuts the path there, and a later session's close
// finds the leader under it and gives it back its own name.
kvdObjName backslashName(const char* hl, const char* ll) {
  kvdObjName n{};
  strcpy(n.fs, "\\apifs");
  strcpy(n.hl, hl);
  strcpy(n.ll, ll);
  n.objType = 1;
  return n;
}

int backslashStart(Start* s, bool registerFs) {
  s->in.dirDelimiter = '\\';
  if (int16_t rc = s->run(); rc != 0) return rc;
  if (!registerFs) return 0;
  kvdRegFSData reg{};
  reg.stVersion = 1;
  reg.fsName = "\\apifs";
  reg.fsType = "APP";
  return kvdRegisterFS(s->handle, &reg);
}

TEST_F(ApiSessionCase, TheLeadersTemporaryPathTakesTheSessionsOwnDelimiter) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(backslashStart(&s, true) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName leader = backslashName("\\g", "\\lead");
    if (int step = openGroupWithLeader(h, &leader); step != 0) return step;
    CHILD_CHECK(sendOne(h, backslashName("\\g", "\\m1")) == 0, 6);
    uint64_t leaderId = 0;
    uint16_t reason = 0;
    int16_t rc = endTxnEx(h, &leaderId, &reason);
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(reason == 0 && leaderId != 0, 7);
    int end = 0;
    std::vector<GroupRow> open10 = groupQuery(h, qtOpenGroups, kLeadersOfFs, 0, &end, "\\apifs");
    CHILD_CHECK(end == 0 && open10.size() == 1, 8);
    CHILD_CHECK(open10[0].hl == std::string("\\g") && open10[0].ll == std::string("\\lead"), 9);
    CHILD_CHECK(open10[0].open == 1 && open10[0].id == leaderId, 10);
    CHILD_CHECK(kvdTerminate(h) == 0, 11);
    return 0;
  });
  std::string objects;
  ASSERT_EQ(vltc_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &objects), 0);
  // The listing shows each backslash as \x5C.
  EXPECT_NE(objects.find("hl=\"\\x5Cg\\x5C\\x5C\\x5CKVD_TEMP_GROUP_LEADERT1"), std::string::npos) << objects;
  EXPECT_EQ(objects.find("///KVD_TEMP_GROUP_LEADER"), std::string::npos) << objects;

  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(backslashStart(&s, false) == 0, 2);
    const vltHandle_t h = s.handle;
    kvdObjName leader = backslashName("\\g", "\\lead");
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    kvdGroupHandlerIn_t close = groupAction(h, VLT_GROUP_CLOSE, &leader);
    int16_t rc = kvdGroupHandler(&close);
    if (rc != 0) return 100 + rc % 100;
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 4);
    int end = 0;
    CHILD_CHECK(groupQuery(h, qtOpenGroups, kLeadersOfFs, 0, &end, "\\apifs").empty() && end == 0, 5);
    std::vector<GroupRow> leaders = groupQuery(h, qtBackupGroups, kLeadersOfFs, 0, &end, "\\apifs");
    CHILD_CHECK(end == 0 && leaders.size() == 1 && leaders[0].open == 0, 6);
    CHILD_CHECK(leaders[0].hl == std::string("\\g") && leaders[0].ll == std::string("\\lead"), 7);
    CHILD_CHECK(kvdTerminate(h) == 0, 8);
    return 0;
  });
  ASSERT_EQ(vltc_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &objects), 0);
  EXPECT_EQ(objects.find(VLTAPI_OPEN_GROUP_MARKER), std::string::npos) << objects;
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

// A member list longer than a group takes is refused before anything is
// sent, even under a server limit above it; the transaction still commits.
TEST_F(ApiSessionCase, MoreMembersThanAGroupTakesAreRefusedUnderAHigherServerLimit) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--txn-group-limit", "300"}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    std::vector<dsStruct64_t> ids(VLT_GROUP_MEMBERS_MAX + 1, dsStruct64_t{0, 7});
    kvdGroupHandlerIn_t add = groupAction(h, VLT_GROUP_ADD, nullptr);
    add.leaderObjId = {0, 9};
    add.memberObjList = {1, static_cast<uint32_t>(ids.size()), ids.data()};
    CHILD_CHECK(kvdGroupHandler(&add) == 2070, 4);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 5);
    CHILD_CHECK(kvdTerminate(h) == 0, 6);
    return 0;
  });
  std::string log = api_test::readAll(dataDir + "/vltserver.log");
  EXPECT_EQ(log.find("GroupHandler"), std::string::npos) << "nothing was sent\n" << log;
}

}  // namespace
