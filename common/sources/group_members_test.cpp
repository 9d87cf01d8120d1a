#include "common/sources/group_members.h"

#include <gtest/gtest.h>

#include "common/files/file_spec.h"
#include "common/sources/group_table.h"

namespace {

TEST(GroupMembers, TheGroupSpecificationNamesTheVirtualFileSpaceAndTheMember) {
  fileSpec_t* spec = fmNewFileSpec("/old", "/some/path", "/name");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(baSetGroupFileSpecName(spec, "/VFS", nullptr, "GROUP1"), 0);
  EXPECT_STREQ(spec->fs, "/VFS");
  EXPECT_STREQ(spec->hl, "");
  EXPECT_STREQ(spec->ll, "/GROUP1");
  // A member group of a file space: its name follows the delimiter.
  ASSERT_EQ(baSetGroupFileSpecName(spec, "/VFS", "/p", "/home"), 0);
  EXPECT_STREQ(spec->hl, "/p");
  EXPECT_STREQ(spec->ll, "//home");
  EXPECT_EQ(baSetGroupFileSpecName(nullptr, "/VFS", nullptr, "G"), 109);
  EXPECT_EQ(baSetGroupFileSpecName(spec, nullptr, nullptr, "G"), 109);
  fmDeleteFileSpec(spec);
}

}  // namespace
