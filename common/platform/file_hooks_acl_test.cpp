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
#include "common/platform/file_hooks.h"

namespace {

std::string aclText(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "error";
  std::string text;
  if (acl_entries(acl) > 0) {
    char* words = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    text = words != nullptr ? words : "error";
    acl_free(words);
  }
  acl_free(acl);
  return text;
}

bool setAcl(const std::string& path, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  bool set = acl_calc_mask(&acl) == 0 && acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return set;
}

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
