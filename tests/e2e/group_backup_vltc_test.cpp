// `vltc backup group` of a file list into a virtual file space against a
// vltserver child: the group's leader stands under its final name with one
// subgroup per file space holding the files, and a run the server fails
// under before the leader's rename leaves the leader under its temporary
// name for the next run to remove.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"

namespace backup_test {
namespace {

// A line of `vltserver list-objects` with the group fields.
struct GroupRow {
  std::string id, state, hl, ll, leader, groups;
  unsigned type = 0;
};

class GroupBackupVltc : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"one", "two", "three"}) {
      writeFile(tree + "/" + name, std::string("data of ") + name);
      listed.push_back(tree + "/" + name);
    }
    list = root.path() + "/list.txt";
    std::ofstream out(list);
    for (const std::string& f : listed) out << f << "\n";
  }
  int backUpGroup(std::string* out, std::string* err, const char* mode = nullptr) {
    std::vector<std::string> args = {"backup", "group", "-filelist=" + list, "-groupname=G",
                                      "-virtualfsname=/VFS"};
    if (mode != nullptr) args.push_back(std::string("-mode=") + mode);
    return vltc(args, out, err);
  }
  std::vector<GroupRow> rows() {
    std::string listing;
    EXPECT_EQ(vltc_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0);
    std::vector<GroupRow> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.size() < 17 || line[16] != ' ') continue;
      GroupRow r;
      r.id = line.substr(0, 16);
      r.state = plainField(line, "state");
      r.type = static_cast<unsigned>(std::stoul(plainField(line, "type")));
      r.hl = quotedField(line, "hl");
      r.ll = quotedField(line, "ll");
      r.leader = plainField(line, "leader");
      r.groups = plainField(line, "groups");
      out.push_back(r);
    }
    return out;
  }
  // The active rows, each checked to be in the group of the active leader
  // of "/G": leader, subgroup, members.
  void expectOneCompleteGroup() {
    std::vector<GroupRow> active;
    for (const GroupRow& r : rows())
      if (r.state == "active") active.push_back(r);
    const GroupRow* leader = nullptr;
    for (const GroupRow& r : active)
      if (r.type == 20) {
        ASSERT_EQ(leader, nullptr) << "a second active leader " << r.hl << r.ll;
        leader = &r;
      }
    ASSERT_NE(leader, nullptr) << "no active leader";
    EXPECT_EQ(leader->hl + leader->ll, "/G");  // the final name, not the temporary one
    EXPECT_EQ(leader->leader, "yes");
    // The fixture's files lie in one file space: one subgroup, in the leader's group.
    std::vector<const GroupRow*> subgroups;
    for (const GroupRow& r : active)
      if (r.leader == "yes" && r.type == 2) subgroups.push_back(&r);
    ASSERT_EQ(subgroups.size(), 1u);
    EXPECT_EQ(subgroups[0]->groups, leader->id);
    // Every listed file, and nothing active outside the group.
    std::map<std::string, const GroupRow*> byName;
    for (const GroupRow& r : active) byName[r.hl + r.ll] = &r;
    for (const std::string& f : listed) {
      ASSERT_EQ(byName.count(f), 1u) << f << " is not stored";
      EXPECT_EQ(byName[f]->groups, subgroups[0]->id) << f;
    }
    for (const GroupRow& r : active) {
      if (&r == leader) continue;
      EXPECT_NE(r.groups, "-") << r.hl << r.ll << " is in no group";
    }
  }

  std::vector<std::string> listed;
  std::string list;
};

TEST_F(GroupBackupVltc, TheGroupStandsUnderItsNameWithASubgroupPerFileSpace) {
  startServer();
  std::string out, err;
  ASSERT_EQ(backUpGroup(&out, &err), 0) << out << err;
  EXPECT_NE(out.find("VLM1955I"), std::string::npos) << out;
  expectOneCompleteGroup();
  // A second run makes a new version of the group; the first one's leader
  // is no longer active.
  writeFile(listed[1], "changed");
  ASSERT_EQ(backUpGroup(&out, &err), 0) << out << err;
  EXPECT_EQ(err.find("VLM1959"), std::string::npos) << err;
  expectOneCompleteGroup();
}

// MODE=DIFFERENTIAL takes the incremental road: without a full group to
// refer to, it says so and makes a full one; after it, a differential run
// completes on its own.
TEST_F(GroupBackupVltc, ADifferentialRunWithoutAFullGroupMakesAFullOne) {
  startServer();
  std::string out, err;
  // The warning makes the run's code 8.
  ASSERT_EQ(backUpGroup(&out, &err, "differential"), 8) << out << err;
  EXPECT_NE(out.find("VLM1953I GROUP backup (DIFFERENTIAL) started."), std::string::npos) << out;
  EXPECT_NE((out + err).find("VLM1958W"), std::string::npos) << out << err;
  expectOneCompleteGroup();
  writeFile(listed[0], "changed again");
  ASSERT_EQ(backUpGroup(&out, &err, "differential"), 0) << out << err;
  EXPECT_EQ((out + err).find("VLM1958W"), std::string::npos) << out << err;
  EXPECT_NE(out.find("VLM1953I GROUP backup (DIFFERENTIAL) started."), std::string::npos) << out;
}

TEST_F(GroupBackupVltc, ARunCutBeforeTheRenameLeavesItsLeaderForTheNextRunToRemove) {
  // The server fails as the leader's rename arrives: its members are stored,
  // the leader still has its temporary name, and nothing can be undone.
  startServer({"--crash-at-verb", "97"});
  std::string out, err;
  EXPECT_NE(backUpGroup(&out, &err), 0) << out << err;
  std::string temporary;
  for (const GroupRow& r : rows())
    if (r.type == 20) temporary = r.hl + r.ll;
  EXPECT_EQ(temporary, "///KVD_TEMP_GROUP_LEADER/G");
  server->killNow();
  port = 0;
  startServer();
  if (HasFatalFailure()) return;
  ASSERT_EQ(backUpGroup(&out, &err), 0) << out << err;
  EXPECT_NE(err.find("VLM1959I A group leader /G left from an earlier run is removed"), std::string::npos)
      << err;
  expectOneCompleteGroup();
  // The incomplete group went whole: no version of its leader is left.
  for (const GroupRow& r : rows()) EXPECT_EQ(r.hl.find("KVD_TEMP_GROUP_LEADER"), std::string::npos);
}

}  // namespace
}  // namespace backup_test
