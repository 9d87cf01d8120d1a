// The restore list's pick over a group backup against a vltserver child.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/group_case_vltc_test_support.h"

namespace backup_test {
namespace {

using ConsoleGroupPick = GroupCase;

// The group's files name their subgroup, whose leader (the root directory
// of the group's file space) a restore into a destination leaves out: with
// no leader listed they are plain lines, each picked on its own.
TEST_F(ConsoleGroupPick, MembersWithoutTheirLeaderListedArePlainLines) {
  ASSERT_NO_FATAL_FAILURE(backUpGroupForRestore());
  std::string out, err;
  // Sorted by name: the three directories, then one and two.
  int code = run({"restore", "-pick", "-subdir=yes", "/VFS/*", dst + "/", "-password=secret1"},
                 "5\nO\n", &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_NE(out.find("    5. | "), std::string::npos) << out;
  EXPECT_EQ(out.find("    6. | "), std::string::npos) << out;
  EXPECT_NE(out.find("/backup-tree/one\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/backup-tree/two\n"), std::string::npos) << out;
  const auto restored = filesBelow(dst);
  EXPECT_EQ(restored.size(), 1u) << out << err;
  EXPECT_EQ(restored.count("two") ? restored.at("two") : "", "of two") << out << err;
}

}  // namespace
}  // namespace backup_test
