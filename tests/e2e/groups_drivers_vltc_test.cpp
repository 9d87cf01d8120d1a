// DELETE GROUP of vltc against a vltserver child: two versions of a group
// backup, one of them picked and deleted, the other left standing; and the
// refusals before anything is deleted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/group_case_vltc_test_support.h"

namespace backup_test {
namespace {

class GroupsDriversVltc : public GroupCase {
 protected:
  // The leaders (type 20) of the group, active and inactive.
  std::vector<StoredObject> leaders() {
    std::vector<StoredObject> out;
    for (const StoredObject& o : stored())
      if (o.leader && o.type == 20 && o.name() == "/G") out.push_back(o);
    return out;
  }
  int deleteGroup(std::vector<std::string> args, const std::string& input, std::string* all) {
    args.insert(args.begin(), {"delete", "group"});
    args.push_back("-password=secret1");
    std::string out, err;
    int code = run(args, input, &out, &err);
    *all = out + err;
    return code;
  }
};

TEST_F(GroupsDriversVltc, APickedVersionIsDeletedAndTheOtherStays) {
  startServer({"--backup-delete"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(backUpGroup(), 0);
  ASSERT_EQ(backUpGroup(), 0);
  ASSERT_EQ(leaders().size(), 2u);
  std::string all;
  int code = deleteGroup({"/VFS/*", "-pick", "-inactive"}, "y\n1\nO\n", &all);
  EXPECT_EQ(code, 0) << all;
  EXPECT_NE(all.find("VLM1291I"), std::string::npos) << all;
  EXPECT_EQ(leaders().size(), 1u) << all;
}

TEST_F(GroupsDriversVltc, RestoreGroupWithPickRestoresTheChosenGroupsFiles) {
  ASSERT_NO_FATAL_FAILURE(backUpGroupForRestore());
  std::string out, err;
  int code = run({"restore", "group", "/VFS/*", dst + "/", "-pick", "-password=secret1"}, "1\nO\n",
                 &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  // Each file of the group, with its bytes, somewhere below the destination.
  std::map<std::string, std::string> restored = filesBelow(dst);
  EXPECT_EQ(restored.size(), 2u) << out << err;
  EXPECT_EQ(restored["one"], "of one");
  EXPECT_EQ(restored["two"], "of two");
}

TEST_F(GroupsDriversVltc, RefusalsLeaveEveryGroupInPlace) {
  startServer({"--backup-delete"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(backUpGroup(), 0);
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* message;
  } cases[] = {
      {{"/VFS/*", "-noprompt"}, "", "VLM0994E"},   // a wildcard without PICK
      {{"/NOFS/G", "-noprompt"}, "", "VLM0994E"},  // a file space the server does not know
      {{"/VFS/G"}, "n\n", "VLM1074E"},             // no at the question
      {{}, "", "VLM1079E"},
  };
  // Without the node's right to delete backups nothing is asked.
  std::string refused;
  server.reset();
  port = 0;
  startServer();
  ASSERT_FALSE(HasFatalFailure());
  deleteGroup({"/VFS/G", "-noprompt"}, "", &refused);
  EXPECT_NE(refused.find("VLM1126E"), std::string::npos) << refused;
  server.reset();
  port = 0;
  startServer({"--backup-delete"});
  ASSERT_FALSE(HasFatalFailure());
  for (const Case& c : cases) {
    std::string all;
    deleteGroup(c.args, c.input, &all);
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
    EXPECT_EQ(leaders().size(), 1u) << all;
  }
}

}  // namespace
}  // namespace backup_test
