// The group functions of the client against a vltserver child: leaders made
// and closed, the groups an earlier run left incomplete, subgroups of a run's
// file spaces, member queries and the server's votes. What the server holds
// is read back through its catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/backup/backup_spec.h"
#include "common/comm/logon.h"
#include "common/core/linked_list.h"
#include "common/files/attrib.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/sources/group_leader.h"
#include "common/sources/group_members.h"
#include "common/sources/group_table.h"
#include "common/verbs/backup_maint.h"
#include "tests/e2e/objectstore_maint2_support.h"

namespace {

using namespace maint2_test;

constexpr uint64_t kNoId = 0;

class GroupLeaders : public MaintCase {
 protected:
  void SetUp() override {
    MaintCase::SetUp();
    if (HasFatalFailure()) return;
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    // A leader's attributes are a directory's, as a run reads them.
    fileSpecPtr root(fmNewFileSpec("/", "", ""));
    const int read = fioGetAttrib(root.get(), &attr, 1);
    ASSERT_TRUE(read == 0 || read == 438 || read == 439) << read;
    attr.mgmtClass = 1;
    attr.copyGroup = 1;
    // The leaders' inserts name their class from the session's policy set.
    ASSERT_EQ(CheckSession(sess.get(), 1), 0);
  }
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
    MaintCase::TearDown();
  }
  // The group's file specification: the file space of the case, no path,
  // "/" + name.
  fileSpecPtr groupSpec(const char* name, const char* hl = "") {
    fileSpecPtr spec(fmNewFileSpec("/data", hl, (std::string("/") + name).c_str()));
    spec->fsID = fs;
    fmSetFSCaseSensitivity(spec.get(), 1);
    return spec;
  }
  // The rows of the objects of the file space: "id-from-base type hl+ll leader state".
  std::string objects() {
    return rows->select(
        "SELECT obj_id - 4294967297, obj_type, CAST(hl || ll AS TEXT), group_leader, state FROM "
        "objects ORDER BY obj_id");
  }
  std::string groups() {
    return rows->select(
        "SELECT leader_id - 4294967297, member_id - 4294967297 FROM object_groups ORDER BY 1, 2");
  }
  uint64_t count(const std::string& where) {
    return std::stoull(rows->select("SELECT count(*) FROM objects WHERE " + where));
  }
  // A top-level leader under its temporary name: its id.
  uint64_t temporaryLeader(const char* name) {
    fileSpecPtr spec = groupSpec(name);
    uint64_t id = 0;
    EXPECT_EQ(beginGroup(sess.get(), spec.get(), &attr, 0, &id, kObjTypeGroupBase, nullptr), 0);
    EXPECT_NE(id, 0u);
    return id;
  }

  nlsObject_t* nls = nullptr;
  Attrib attr{};
};

TEST_F(GroupLeaders, ATopLevelLeaderIsMadeUnderItsTemporaryName) {
  const uint64_t id = temporaryLeader("G");
  EXPECT_EQ(objects(), std::to_string(id - kBase) + " 20 ///KVD_TEMP_GROUP_LEADER/G 1 1\n");
}

TEST_F(GroupLeaders, ALeaderLeftByAnEarlierRunIsRemovedWithItsGroup) {
  const uint64_t old = temporaryLeader("G");
  add(50, server::kRepositoryBackup, "member");
  group(old - kBase, {50});
  ::testing::internal::CaptureStderr();
  const uint64_t fresh = temporaryLeader("G");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(fresh, old);
  char want[128];
  std::snprintf(want, sizeof want, "VLM1959I A group leader /G left from an earlier run is removed "
                "(object id %u.%u).", static_cast<unsigned>(old >> 32), static_cast<unsigned>(old));
  EXPECT_NE(err.find(want), std::string::npos) << err;
  // The old leader went with its member; the new one has the temporary name.
  EXPECT_EQ(objects(), std::to_string(fresh - kBase) + " 20 ///KVD_TEMP_GROUP_LEADER/G 1 1\n");
}

TEST_F(GroupLeaders, AnExistingSubgroupOfTheParentIsTakenAsItIs) {
  const uint64_t top = temporaryLeader("G");
  fileSpecPtr sub = groupSpec("/data");
  uint64_t first = 0;
  ASSERT_EQ(baCreateGroupLeader(sess.get(), sub.get(), &attr, top, &first, kObjTypeSubgroup), 0);
  const std::string before = objects();
  uint64_t again = 0;
  ASSERT_EQ(beginGroup(sess.get(), sub.get(), &attr, top, &again, kObjTypeSubgroup, nullptr), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(objects(), before);  // nothing new
  EXPECT_EQ(groups(), std::to_string(top - kBase) + " " + std::to_string(first - kBase) + "\n");
}

TEST_F(GroupLeaders, ClosingALeaderChecksTheTemporaryNameAndRenamesIt) {
  struct Case {
    const char* what;
    bool otherUnderTemporary;
    int want;
    const char* finalName;  // where the leader is afterwards
  } cases[] = {
      {"the leader under its temporary name", false, 0, "/G"},
      {"another leader under the temporary name", true, kRcGroupChanged,
       "///KVD_TEMP_GROUP_LEADER/G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rows->exec("DELETE FROM objects; DELETE FROM object_groups;");
    const uint64_t id = temporaryLeader("G");
    fileSpecPtr spec = groupSpec("G");
    const uint64_t asked = c.otherUnderTemporary ? id + 1000 : id;
    EXPECT_EQ(baCloseGroupLeader(sess.get(), spec.get(), kObjTypeGroupBase, asked, 1, 1), c.want);
    EXPECT_EQ(rows->select("SELECT CAST(hl || ll AS TEXT) FROM objects WHERE obj_id = " +
                           std::to_string(id)),
              std::string(c.finalName) + "\n");
  }
}

TEST_F(GroupLeaders, NoLeaderUnderTheTemporaryNameStillSendsTheRenameAndARefusalIsSaid) {
  fileSpecPtr spec = groupSpec("G");
  ::testing::internal::CaptureStderr();
  const int rc = baCloseGroupLeader(sess.get(), spec.get(), kObjTypeGroupBase, kBase + 77, 1, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The server has nothing to rename: it refuses, and the refusal is said.
  EXPECT_NE(rc, 0);
  EXPECT_NE(err.find("VLM1975E"), std::string::npos) << err;
}

TEST_F(GroupLeaders, ALeaderWithoutAClassOnTheServerIsNeverRebound) {
  const uint64_t id = temporaryLeader("G");
  fileSpecPtr spec = groupSpec("G");
  ASSERT_EQ(baCloseGroupLeader(sess.get(), spec.get(), kObjTypeGroupBase, id, 1, 1), 0);
  // Once under its final name with class 0, a second close with another
  // class leaves it unbound; the rename of the empty temporary name is then
  // refused by the server.
  rows->exec("UPDATE objects SET mgmt_class = 0 WHERE obj_id = " + std::to_string(id));
  ::testing::internal::CaptureStderr();
  baCloseGroupLeader(sess.get(), spec.get(), kObjTypeGroupBase, id, 2, 9);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows->select("SELECT mgmt_class FROM objects WHERE obj_id = " + std::to_string(id)),
            "0\n");
}

TEST_F(GroupLeaders, AssignmentsTheServerAbortsAreFailures) {
  const uint64_t top = temporaryLeader("G");
  const uint64_t other = temporaryLeader("H");
  add(60, server::kRepositoryBackup, "m");
  // A member the node does not have: the server votes abort, with a reason.
  uint64_t leader = top;
  ListPtr missing = idList({kBase + 999});
  EXPECT_NE(baAssignMembersToGroup(sess.get(), kGroupTypePeer, &leader, missing.get()), 0);
  ListPtr member = idList({kBase + 60});
  EXPECT_EQ(baAssignMembersToGroup(sess.get(), kGroupTypePeer, &leader, member.get()), 0);
  uint64_t m = kBase + 60, notParent = other;
  EXPECT_NE(baRemoveMemberFromGroup(sess.get(), kGroupTypePeer, &notParent, &m), 0);
  EXPECT_EQ(baRemoveMemberFromGroup(sess.get(), kGroupTypePeer, &leader, &m), 0);
  EXPECT_EQ(groups(), "");
}

TEST_F(GroupLeaders, TheMemberQueryListsMembersAndLeadersOnlyOnRequest) {
  const uint64_t top = temporaryLeader("G");
  fileSpecPtr sub = groupSpec("/data");
  uint64_t subId = 0;
  ASSERT_EQ(baCreateGroupLeader(sess.get(), sub.get(), &attr, top, &subId, kObjTypeSubgroup), 0);
  add(70, server::kRepositoryBackup, "plain");
  add(71, server::kRepositoryBackup, "");  // a member without a name is passed over
  group(top - kBase, {70, 71});
  // With an attribute record the client reads, as every stored object has.
  rows->exec("UPDATE objects SET hl = x'', obj_info = (SELECT obj_info FROM objects WHERE obj_id = " +
             std::to_string(top) + ") WHERE obj_id = " + std::to_string(kBase + 71));
  rows->exec("UPDATE objects SET obj_info = (SELECT obj_info FROM objects WHERE obj_id = " +
             std::to_string(top) + ") WHERE obj_id = " + std::to_string(kBase + 70));
  struct Case {
    int leadersOnly;
    std::set<uint64_t> want;
  } cases[] = {{0, {subId, kBase + 70}}, {1, {subId}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leadersOnly);
    ListPtr list(new_LinkedList(gtDeleteGroupItemData, 0));
    ASSERT_EQ(baQueryGroupLeaders(sess.get(), nullptr, nullptr, fs, top, 0, 1, 0xFF, list.get(),
                                  c.leadersOnly, 0),
              0);
    std::set<uint64_t> got;
    for (llNode_t* n = list->GetNextItem(list.get(), nullptr); n != nullptr;
         n = list->GetNextItem(list.get(), n)) {
      auto* member = static_cast<groupMember_t*>(n->data);
      got.insert(member->objId);
      EXPECT_EQ(member->groupId, top);
      EXPECT_EQ(member->isGroupLeader, member->objId == subId ? 1 : 0);
    }
    EXPECT_EQ(got, c.want);
  }
}

// ---- A run's group --------------------------------------------------------------

class GroupRuns : public GroupLeaders {
 protected:
  backupSpec request() {
    backupSpec r;
    r.groupTableP = &table;
    r.priorGroupTableP = &prior;
    r.corrSTableP = nullptr;
    return r;
  }
  // Opens the run's group of object type; the file space is the case's own.
  int open(backupSpec* r, uint8_t type) {
    fileSpecPtr spec = groupSpec("G");
    r->groupLeaderId = 0;
    // The file space is registered already: the run goes straight to its leader.
    uint64_t id = 0;
    int rc = beginGroup(sess.get(), spec.get(), &attr, 0, &id, type, nullptr);
    if (rc != 0) return rc;
    r->groupLeaderId = id;
    r->groupFsId = fs;
    r->groupMgmtClass = 1;
    r->groupCopyGroup = 1;
    return 0;
  }
  // The subgroup of the file space named.
  int subgroup(backupSpec* r, const char* fsName, fileSpec_t* member) {
    fileSpecPtr spec = groupSpec(fsName);
    backupSpec own = *r;
    own.fileSpecP = member;
    Attrib dir = attr;
    return table.gtCheckAddGroup(sess.get(), &own, spec.get(), &dir);
  }
  groupTable_t table, prior;
};

TEST_F(GroupRuns, OneSubgroupPerFileSpaceWhateverTheThreads) {
  backupSpec r = request();
  ASSERT_EQ(open(&r, kObjTypeGroupBase), 0);
  // The first file of a file space makes its subgroup; a second finds it.
  fileSpecPtr member(fmNewFileSpec("/home", "/u/", "f"));
  ASSERT_EQ(subgroup(&r, "/home", member.get()), 0);
  const uint64_t sub = (uint64_t{member->groupObjId.hi} << 32) | member->groupObjId.lo;
  EXPECT_NE(sub, 0u);
  EXPECT_EQ(member->fsID, fs);
  const std::string before = objects();
  fileSpecPtr second(fmNewFileSpec("/home", "/u/", "g"));
  ASSERT_EQ(subgroup(&r, "/home", second.get()), 0);
  EXPECT_EQ((uint64_t{second->groupObjId.hi} << 32) | second->groupObjId.lo, sub);
  EXPECT_EQ(objects(), before);
  // Eight threads over three file spaces (the session serialised as the
  // producers' session lock does): three subgroups in all, /home's among them.
  std::mutex session;
  std::vector<std::thread> threads;
  const char* spaces[] = {"/home", "/var", "/opt"};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        fileSpecPtr f(fmNewFileSpec(spaces[(t + i) % 3], "/d/", "x"));
        std::lock_guard<std::mutex> lock(session);
        EXPECT_EQ(subgroup(&r, spaces[(t + i) % 3], f.get()), 0);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count("obj_type = 2 AND group_leader = 1"), 3u);
  EXPECT_EQ(rows->select("SELECT count(*) FROM object_groups WHERE leader_id = " +
                         std::to_string(r.groupLeaderId)),
            "3\n");
}

TEST_F(GroupRuns, ARefusedAssignmentKeepsTheSubgroupOutOfTheTable) {
  backupSpec r = request();
  ASSERT_EQ(open(&r, kObjTypeGroupBase), 0);
  // A parent the node does not have: the server refuses the assignment.
  r.groupLeaderId = kBase + 4242;
  fileSpecPtr member(fmNewFileSpec("/home", "/u/", "f"));
  EXPECT_NE(subgroup(&r, "/home", member.get()), 0);
  EXPECT_EQ(table.gtFindItem(0, "/home"), nullptr);
  EXPECT_EQ(member->groupObjId.lo, 0u);
}

TEST_F(GroupRuns, ClosingMovesTheLeaderToItsNameAndAChangedLeaderStaysTemporary) {
  backupSpec r = request();
  ASSERT_EQ(open(&r, kObjTypeGroupBase), 0);
  ASSERT_EQ(baCloseGroup(sess.get(), fs, "G", "/data", 0, kObjTypeGroupBase, 1, 1, &attr,
                         r.groupLeaderId, nullptr, nullptr),
            0);
  EXPECT_EQ(count("CAST(hl || ll AS TEXT) = '/G' AND state = 1"), 1u);
  // A second run whose leader the temporary name does not hold is not closed.
  ASSERT_EQ(open(&r, kObjTypeGroupBase), 0);
  EXPECT_EQ(baCloseGroup(sess.get(), fs, "G", "/data", 0, kObjTypeGroupBase, 1, 1, &attr,
                         r.groupLeaderId + 500, nullptr, nullptr),
            kRcGroupChanged);
  EXPECT_EQ(count("CAST(hl || ll AS TEXT) = '///KVD_TEMP_GROUP_LEADER/G'"), 1u);
}

// A run's group opened through baOpenGroup: the virtual file space is
// registered on the way, as the command drivers' runs do.
class OpenedGroups : public GroupRuns {
 protected:
  void SetUp() override {
    GroupRuns::SetUp();
    if (HasFatalFailure()) return;
    client = new_CorrCTable();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->ctGetTable(client, 1, nullptr, nullptr, nullptr, 0), 0);
    servers = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(servers, nullptr);
    ASSERT_EQ(servers->ctGetTable(sess.get(), servers), 0);
  }
  void TearDown() override {
    delete_CorrSTable(servers);
    delete_CorrCTable(client);
    GroupRuns::TearDown();
  }
  int openGroup(backupSpec* r, uint8_t type) {
    fileSpecPtr spec(fmNewFileSpec("/VFS", "", "/G"));
    fmSetVirtualFSName(spec.get(), "/VFS");
    r->corrCTableP = client;
    r->corrSTableP = servers;
    return baOpenGroup(sess.get(), r, spec.get(), &attr, type, nullptr, nullptr);
  }
  corrCTable_t* client = nullptr;
  corrSTable_t* servers = nullptr;
};

TEST_F(OpenedGroups, ADifferentialNeedsAFullGroupWhoseSubgroupsFillThePriorTable) {
  backupSpec diff = request();
  EXPECT_EQ(openGroup(&diff, kObjTypeGroupDiff), kRcNoBaseForDifferential);
  EXPECT_NE(diff.groupLeaderId, 0u);  // the new leader, for the caller to delete
  EXPECT_EQ(diff.groupOpened, 0u);
  ASSERT_EQ(GroupRecoveryProcess(sess.get(), diff.groupLeaderId), 0);
  // A full group with the subgroup of /home, closed.
  backupSpec full = request();
  ASSERT_EQ(openGroup(&full, kObjTypeGroupBase), 0);
  EXPECT_EQ(full.groupOpened, 1u);
  EXPECT_NE(table.gtFindItem(0, "G"), nullptr);
  fileSpecPtr member(fmNewFileSpec("/home", "/u/", "f"));
  fileSpecPtr sub(fmNewFileSpec("/VFS", "", "//home"));
  sub->fsID = full.groupFsId;
  backupSpec own = full;
  own.fileSpecP = member.get();
  Attrib dir = attr;
  ASSERT_EQ(table.gtCheckAddGroup(sess.get(), &own, sub.get(), &dir), 0);
  ASSERT_EQ(baCloseGroup(sess.get(), full.groupFsId, "G", "/VFS", 0, kObjTypeGroupBase, 1, 1, &attr,
                         full.groupLeaderId, nullptr, nullptr),
            0);
  // Now the differential finds the full group and its subgroup.
  groupTable_t diffTable, diffPrior;
  backupSpec second = request();
  second.groupTableP = &diffTable;
  second.priorGroupTableP = &diffPrior;
  ASSERT_EQ(openGroup(&second, kObjTypeGroupDiff), 0);
  // The subgroup is named as the run's table names it: the file space.
  groupEntry_t* found = diffPrior.gtFindItem(0, "/home");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->leaderId, full.groupLeaderId);
  EXPECT_EQ(found->groupId, table.gtFindItem(0, "/home")->groupId);
}

}  // namespace
