// A restore over existing objects gives back the access-control lists that
// were backed up, and nothing else: entries added on the client after the
// backup (a named user on a file, a named user and a default ACL on a
// directory) are gone once vltc restores the tree with REPLACE ALL, on the
// classic road and on the no-query road. An object backed up without an ACL
// gets the minimal ACL of its mode; one backed up with an ACL gets exactly
// that ACL.
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "common/platform/acl_test_support.h"
#include <vector>

#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

// Named entries need no account: an ACL names a user by its number.
constexpr uid_t kBackedUpUser = 65533;
constexpr uid_t kAddedUser = 65534;

using acl_test::aclText;
using acl_test::setAcl;

// What the comparison looks at of one object.
struct AclState {
  std::string access;
  std::string defaults;
  mode_t mode = 0;
  bool operator==(const AclState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AclState& s) {
  return out << "access [" << s.access << "] default [" << s.defaults << "] mode 0"
             << std::oct << s.mode << std::dec;
}

AclState stateOf(const std::string& path) {
  struct stat st {};
  AclState s;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.access = aclText(path, ACL_TYPE_ACCESS);
  s.defaults = S_ISDIR(st.st_mode) ? aclText(path, ACL_TYPE_DEFAULT) : "";
  s.mode = st.st_mode & 07777;
  return s;
}

// One object of the tree: the ACL it has when it is backed up, and the
// entries the client adds to it afterwards.
struct Object {
  const char* name;
  bool directory;
  mode_t mode;
  std::string backedUpAccess;    // "" for the mode bits only
  std::string backedUpDefaults;  // "" for none
  std::string addedAccess;       // the whole access ACL after the backup ("" unchanged)
  std::string addedDefaults;     // the whole default ACL after the backup ("" unchanged)
};

std::string user(uid_t id, const char* perm) { return "u:" + std::to_string(id) + ":" + perm; }

const std::vector<Object>& objects() {
  static const std::vector<Object> list = {
      {"plain", false, 0640, "", "", "u::rw-,g::r--,o::---," + user(kAddedUser, "rw-"), ""},
      {"named", false, 0640, "u::rw-,g::r--,o::---," + user(kBackedUpUser, "r--"), "",
       "u::rw-,g::r--,o::---," + user(kBackedUpUser, "r--") + "," + user(kAddedUser, "rw-"), ""},
      {"dir", true, 0750, "", "", "u::rwx,g::r-x,o::---," + user(kAddedUser, "rwx"),
       "u::rwx,g::r-x,o::---," + user(kAddedUser, "rwx")},
      {"inherits", true, 0750, "", "u::rwx,g::r-x,o::---," + user(kBackedUpUser, "r-x"), "",
       "u::rwx,g::r-x,o::---," + user(kBackedUpUser, "r-x") + "," + user(kAddedUser, "rwx")},
  };
  return list;
}

class RestoreAcl : public TreeCase {
 protected:
  void SetUp() override {
    TreeCase::SetUp();
    if (HasFatalFailure()) return;
    for (const Object& o : objects()) {
      const std::string path = tree + "/" + o.name;
      if (o.directory) {
        ASSERT_EQ(mkdir(path.c_str(), o.mode), 0) << path;
        writeFile(path + "/inside", "an entry of the directory\n", 0600, 1700002000);
      } else {
        writeFile(path, std::string("the bytes of ") + o.name + "\n", o.mode, 1700002100);
      }
      ASSERT_EQ(chmod(path.c_str(), o.mode), 0) << path;
      if (!o.backedUpAccess.empty()) {
        ASSERT_TRUE(setAcl(path, ACL_TYPE_ACCESS, o.backedUpAccess))
            << path << ": the temporary directory takes no ACLs";
      }
      if (!o.backedUpDefaults.empty()) {
        ASSERT_TRUE(setAcl(path, ACL_TYPE_DEFAULT, o.backedUpDefaults)) << path;
      }
    }
    startServer();
  }
  // The client's changes after the backup, on the objects in place.
  void addEntries() {
    for (const Object& o : objects()) {
      const std::string path = tree + "/" + o.name;
      if (!o.addedAccess.empty()) {
        ASSERT_TRUE(setAcl(path, ACL_TYPE_ACCESS, o.addedAccess)) << path;
      }
      if (!o.addedDefaults.empty()) {
        ASSERT_TRUE(setAcl(path, ACL_TYPE_DEFAULT, o.addedDefaults)) << path;
      }
      ASSERT_NE(stateOf(path), backedUp[o.name]) << path;
    }
  }

  std::map<std::string, AclState> backedUp;
};

TEST_F(RestoreAcl, ARestoreOverTheObjectsGivesBackExactlyTheBackedUpAcls) {
  for (const Object& o : objects()) backedUp[o.name] = stateOf(tree + "/" + o.name);
  // The fixture as the table says: no ACL beyond the mode where none is
  // given.
  EXPECT_EQ(backedUp["plain"].access, "u::rw-,g::r--,o::---");
  EXPECT_EQ(backedUp["dir"].defaults, "");
  EXPECT_NE(backedUp["inherits"].defaults, "");
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}), 0) << out << err;

  for (const char* road : {"-disablenqr=yes", "-disablenqr=no"}) {
    SCOPED_TRACE(road);
    addEntries();
    if (HasFatalFailure()) return;
    ASSERT_EQ(vltc({"restore", tree + "/*", "-subdir=yes", "-replace=all", road}), 0)
        << out << err;
    for (const Object& o : objects()) {
      SCOPED_TRACE(o.name);
      const std::string path = tree + "/" + o.name;
      EXPECT_EQ(stateOf(path), backedUp[o.name]);
      if (o.backedUpAccess.empty() && o.backedUpDefaults.empty()) {
        EXPECT_EQ(acl_extended_file(path.c_str()), 0);
      }
    }
  }
}

}  // namespace
}  // namespace vltc_test
