// The catalogue steps of group maintenance on a catalogue of their own:
// what a delete of a leader takes with it, and the hold that stops it.
#include "standins/server/object_maint.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"

namespace server {
namespace {

constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;

class LeaderDeletion : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vltserver_maint_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top = pattern;
    dir = top + "/data";
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    ASSERT_EQ(catalogue->registerNode("ALPHA", "secret", 6, false, "", &node), kCatOk);
    // Leader 0 with members 1, 2 and 3; member 3 is also in leader 4's group.
    for (uint64_t n = 0; n <= 4; ++n) addObject(n);
    for (auto [leader, member] : {std::pair{0, 1}, {0, 2}, {0, 3}, {4, 3}})
      exec("INSERT INTO object_groups VALUES (" + id(leader) + ", " + id(member) + ", 2)");
  }
  void TearDown() override {
    catalogue.reset();
    if (!top.empty()) std::system(("rm -rf '" + top + "'").c_str());
  }
  static std::string id(uint64_t n) { return std::to_string(kBase + n); }
  void exec(const std::string& sql) {
    EXPECT_EQ(catalogue->withDatabase([&](sqlite3* db) {
      return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
    }),
              0)
        << sql;
  }
  void addObject(uint64_t n) {
    exec("INSERT INTO objects (obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, "
         "description, mgmt_class, copy_group, state, inserted_at, inactivated_at, expires_at, "
         "obj_info, size_estimate, data_length, has_data, volume, sequence, media_class, "
         "group_type, group_obj_id, group_leader, client_data_header) VALUES (" +
         id(n) + ", " + std::to_string(node) +
         ", 1, 11, 1, x'2F', x'61', x'', x'', 1, 1, 1, 1, 0, 0, x'', 0, 0, 0, 1, 1, 16, 2, 0, 0, "
         "x'')");
  }
  int deletion(uint64_t n, std::vector<uint64_t>* members) {
    return catalogue->withDatabase(
        [&](sqlite3* db) { return leaderDeletionStep(db, kBase + n, members); });
  }

  std::string top, dir;
  int64_t node = 0;
  std::unique_ptr<Catalogue> catalogue;
};

TEST_F(LeaderDeletion, TakesTheMembersNoOtherGroupHolds) {
  std::vector<uint64_t> members;
  ASSERT_EQ(deletion(0, &members), kCatOk);
  EXPECT_EQ(members, (std::vector<uint64_t>{kBase + 1, kBase + 2}));
  // Once the other group lets member 3 go, it goes with the leader.
  exec("DELETE FROM object_groups WHERE leader_id = " + id(4));
  ASSERT_EQ(deletion(0, &members), kCatOk);
  EXPECT_EQ(members, (std::vector<uint64_t>{kBase + 1, kBase + 2, kBase + 3}));
  // An object that leads no group takes nothing.
  ASSERT_EQ(deletion(2, &members), kCatOk);
  EXPECT_TRUE(members.empty());
}

TEST_F(LeaderDeletion, AHeldLeaderOrMemberStopsTheDelete) {
  std::vector<uint64_t> members;
  exec("UPDATE objects SET held = 1 WHERE obj_id = " + id(2));
  EXPECT_EQ(deletion(0, &members), kCatInvalid);
  EXPECT_TRUE(members.empty());
  // A held member that another group keeps is not deleted, so it stops nothing.
  exec("UPDATE objects SET held = 0 WHERE obj_id = " + id(2));
  exec("UPDATE objects SET held = 1 WHERE obj_id = " + id(3));
  EXPECT_EQ(deletion(0, &members), kCatOk);
  exec("UPDATE objects SET held = 1 WHERE obj_id = " + id(0));
  EXPECT_EQ(deletion(0, &members), kCatInvalid);
}

}  // namespace
}  // namespace server
