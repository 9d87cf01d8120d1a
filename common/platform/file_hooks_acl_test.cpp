// The ACL reset of a restored object whose stream carried no ACL, on real
// objects of the temporary directory: a file through its descriptor, a
// directory by its name, and names that are no directory (a file, a link to
// a directory), which are left as they are.
#include <gtest/gtest.h>
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/platform/acl_test_support.h"
#include "common/platform/file_hooks.h"

namespace {

using acl_test::aclText;
using acl_test::setAcl;

class StructAclReset : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    file = dir.file("file");
    sub = dir.file("sub");
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0750), 0);
    ASSERT_EQ(chmod(sub.c_str(), 0750), 0);
    ASSERT_TRUE(setAcl(file, ACL_TYPE_ACCESS, "u::rw-,g::r--,o::---,u:65534:rw-"))
        << "the temporary directory takes no ACLs";
    ASSERT_TRUE(setAcl(sub, ACL_TYPE_ACCESS, "u::rwx,g::r-x,o::---,u:65534:rwx"));
    ASSERT_TRUE(setAcl(sub, ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::---,u:65534:rwx"));
  }

  core_test::TempDir dir;
  std::string file, sub;
};

TEST_F(StructAclReset, AFileThroughItsDescriptorKeepsOnlyTheAclOfItsMode) {
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(psStructACLReset(file.c_str(), fd), 0);
  close(fd);
  EXPECT_EQ(aclText(file, ACL_TYPE_ACCESS), "u::rw-,g::rw-,o::---");
  EXPECT_EQ(acl_extended_file(file.c_str()), 0);
  // Already minimal: nothing changes.
  fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(psStructACLReset(nullptr, fd), 0);
  close(fd);
  EXPECT_EQ(aclText(file, ACL_TYPE_ACCESS), "u::rw-,g::rw-,o::---");
}

TEST_F(StructAclReset, ADirectoryByItsNameLosesItsNamedEntriesAndItsDefaultAcl) {
  EXPECT_EQ(psStructACLReset(sub.c_str(), -1), 0);
  EXPECT_EQ(aclText(sub, ACL_TYPE_ACCESS), "u::rwx,g::rwx,o::---");
  EXPECT_EQ(aclText(sub, ACL_TYPE_DEFAULT), "");
  EXPECT_EQ(acl_extended_file(sub.c_str()), 0);
}

TEST_F(StructAclReset, ANameThatIsNoDirectoryIsLeftAlone) {
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(sub.c_str(), link.c_str()), 0);
  const std::string subAccess = aclText(sub, ACL_TYPE_ACCESS);
  const std::string subDefault = aclText(sub, ACL_TYPE_DEFAULT);
  const std::string fileAccess = aclText(file, ACL_TYPE_ACCESS);
  EXPECT_EQ(psStructACLReset(link.c_str(), -1), 0);
  EXPECT_EQ(psStructACLReset(file.c_str(), -1), 0);
  EXPECT_EQ(aclText(sub, ACL_TYPE_ACCESS), subAccess);
  EXPECT_EQ(aclText(sub, ACL_TYPE_DEFAULT), subDefault);
  EXPECT_EQ(aclText(file, ACL_TYPE_ACCESS), fileAccess);
  EXPECT_NE(psStructACLReset(dir.file("absent").c_str(), -1), 0);
  EXPECT_EQ(psStructACLReset(nullptr, -1), 109);
}

}  // namespace
