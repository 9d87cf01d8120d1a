// The ACL block mechanisms on real objects of the temporary directory: the
// block length at open, one whole read, the modes that must change nothing,
// owner, mode and times put on before the ACL (through the descriptor, and
// without the set-id bits when the owner could not be set), and bad handles.
// Cases that set or read ACLs skip where the temporary directory takes none.
#include "common/files/acl_mechanism.h"

#include <gtest/gtest.h>
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/acl_stream.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/platform/acl.h"
#include "common/platform/attrib_set_calls.h"
#include "common/platform/platform_constants.h"
#include "common/platform/privilege_test_support.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Both mechanisms have the same signatures, so most tests loop over this table and run the same
// steps through its pointers. structured is consulted where the expected bytes differ.
struct Variant {
  const char* name;
  int (*open)(fileSpec_t*, Attrib*, uint16_t, uint64_t*, void**, void*);
  int (*read)(void*, void*, uint32_t, uint32_t*);
  int (*write)(void*, void*, uint32_t, uint32_t*);
  int (*close)(void*);
  bool structured;
};
const Variant kVariants[] = {
    {"plain", ACLOpen, ACLRead, ACLWrite, ACLClose, false},
    {"structured", StructACLOpen, StructACLRead, StructACLWrite, StructACLClose, true},
};

// Writes the low byte first whatever the machine's own order: 160 becomes A0 and seven zero bytes.
void le64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The entries of "user::rw-, user:1234:r--, group::r--, mask::r--, other::r--".
std::vector<aclent_t> namedUserEntries(uid_t owner, gid_t group) {
  using namespace platform;
  // The five entries take 60 bytes, 12 each. Their order matters, because the read test compares
  // them byte for byte with what the platform returns.
  return {{kAclUserObj, owner, 6, 0},
          {kAclUser, 1234, kAclPermRead, 0},
          {kAclGroupObj, group, kAclPermRead, 0},
          {kAclMask, 0, kAclPermRead, 0},
          {kAclOtherObj, 0, kAclPermRead, 0}};
}
// Serves both ways: acl_from_text builds the ACL from it, and aclText gives the same string for a
// file that carries that ACL.
const char kNamedUserText[] = "user::rw-,user:1234:r--,group::r--,mask::r--,other::r--";

// The block each variant carries for these entries: raw entries, or the
// structured buffer around them.
Bytes blockFor(const Variant& v, std::vector<aclent_t> entries) {
  const auto* raw = reinterpret_cast<const unsigned char*>(entries.data());
  Bytes bytes(raw, raw + entries.size() * sizeof(aclent_t));
  if (!v.structured) return bytes;
  // The structured form puts 24 bytes of header and a sub-block around the entries: 60 bytes of
  // entries become a block of 160.
  structuredAclSubblock_t sub{};
  sub.OsId = 2;
  sub.AclSize = bytes.size();
  sub.entries = bytes.data();
  // The conversion allocates this buffer. Its bytes are copied into the vector, and the buffer
  // then goes back through the tracked allocator.
  unsigned char* buffer = nullptr;
  uint64_t length = 0;
  if (psStructAcl_SingleSubblockToBuffer(&sub, &buffer, &length) != 0) return {};
  Bytes block(buffer, buffer + length);
  vltFree(buffer, __FILE__, __LINE__);
  return block;
}

// Gives the access ACL as one line that can be compared. A failure gives "error" and the errno, so
// a failed comparison shows its cause.
std::string aclText(const std::string& path) {
  acl_t list = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (list == nullptr) return "error " + std::to_string(errno);
  // Numeric ids keep the text the same on each machine, whether or not an account has the id 1234.
  char* text = acl_to_any_text(list, nullptr, ',', TEXT_NUMERIC_IDS);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(list);
  return result;
}

struct stat statOf(const std::string& path) {
  struct stat st{};
  // lstat does not follow a symbolic link, so the result describes the object that has the name
  // itself.
  lstat(path.c_str(), &st);
  return st;
}

// An object with the low-level record a restore or backup open makes.
struct Object {
  // record.path points into this object's own path string, so an Object must not be copied or
  // outlived by its record.
  Object(const std::string& dir, const std::string& name, uint16_t mode) : path(dir + "/" + name) {
    spec = fmNewFileSpec(dir.c_str(), "", ("/" + name).c_str());
    spec->fsBasicType = platform::kFsCodeExt4;
    record.eyeCatcher = kHlEyeCatcher;
    record.mode = mode;
    record.path = path.c_str();
    // 0 is a valid descriptor, so -1 marks an object that has none. The destructor closes a
    // descriptor that is 0 or above.
    record.fd = -1;
  }
  ~Object() {
    if (record.fd >= 0) close(record.fd);
    fmDeleteFileSpec(spec);
  }
  bool createFile(mode_t perms = 0644) {
    record.fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, perms);
    // The umask may have taken bits away at open, so fchmod sets the exact ones that the later
    // comparisons rely on.
    return record.fd >= 0 && fchmod(record.fd, perms) == 0;
  }
  // The record's attributes: owner, group, mode and the two times.
  void attributes(uid_t uid, gid_t gid, mode_t mode, uint32_t atime, uint32_t mtime) {
    record.attrib.dep.uid = uid;
    record.attrib.dep.gid = gid;
    record.attrib.dep.mode = mode;
    record.attrib.dep.atime = atime;
    record.attrib.dep.mtime = mtime;
  }
  // Opens, writes the block whole and closes: the write's code.
  int writeBlock(const Variant& v, Bytes block, uint32_t* written) {
    void* mech = nullptr;
    // The size pointer may be null because the callers use modes 2 and 4, for which the open does
    // not look at it.
    int rc = v.open(spec, nullptr, record.mode, nullptr, &mech, &record);
    // The added 1000 tells a failed open from a failed write: 110 from the open comes back as
    // 1110.
    if (rc != 0) return 1000 + rc;
    rc = v.write(mech, block.data(), static_cast<uint32_t>(block.size()), written);
    // The handle is closed even after a failed write, so it does not leak. The write's code then
    // takes precedence over the close's.
    int closeRc = v.close(mech);
    return rc != 0 ? rc : closeRc;
  }
  std::string path;
  fileSpec_t* spec;
  HlHandle record{};
};

class AclMechanism : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  // The table of system calls is global. A test that stops early at an ASSERT would otherwise
  // leave its replacement in force for the tests that follow.
  void TearDown() override { platform::setAttribSetCalls(nullptr); }
  // Why ACL cases cannot run here, or empty.
  std::string aclSkipReason() {
    // Tries to set a real ACL on a probe file, because support depends on the file system that
    // holds the temporary directory.
    std::string probe = dir.path() + "/probe";
    close(open(probe.c_str(), O_WRONLY | O_CREAT, 0644));
    acl_t list = acl_from_text(kNamedUserText);
    int rc = acl_set_file(probe.c_str(), ACL_TYPE_ACCESS, list);
    // Saved at once, since acl_free and unlink below may change errno.
    int error = errno;
    acl_free(list);
    unlink(probe.c_str());
    return rc == 0 ? "" : "the temporary directory takes no ACLs (errno " + std::to_string(error) + ")";
  }
  core_test::TempDir dir{platform_test::kTestUserDirMode};
};

TEST_F(AclMechanism, ReadOpenReportsTheRecordsAclSizeAndNoHandleForNone) {
  for (const Variant& v : kVariants) {
    for (uint16_t mode : {1, 8, 16, 128}) {
      SCOPED_TRACE(std::string(v.name) + " mode " + std::to_string(mode));
      Object object(dir.path(), "f", mode);
      // size and mech start with values that the open must replace, so the checks below cannot
      // pass by accident.
      uint64_t size = 99;
      void* mech = reinterpret_cast<void*>(1);
      EXPECT_EQ(v.open(object.spec, nullptr, mode, &size, &mech, &object.record), 0);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(mech, nullptr);

      // No file was ever created for this object, so an open that succeeds and gives 112 shows
      // that the length comes from the record.
      object.record.attrib.dep.aclSize = 112;
      void* first = nullptr;
      void* second = nullptr;
      ASSERT_EQ(v.open(object.spec, nullptr, mode, &size, &first, &object.record), 0);
      EXPECT_EQ(size, 112u);
      // A second open while the first handle is still in use: both work on the same record, but
      // each is a handle of its own with its own number.
      ASSERT_EQ(v.open(object.spec, nullptr, mode, &size, &second, &object.record), 0);
      auto* a = static_cast<aclHandle_t*>(first);
      auto* b = static_cast<aclHandle_t*>(second);
      EXPECT_EQ(a->eyeCatcher, 0xACACACACu);
      EXPECT_EQ(a->openRecord, &object.record);
      EXPECT_EQ(a->fileSpec, object.spec);
      EXPECT_NE(a->seqNum, b->seqNum);
      EXPECT_EQ(v.close(first), 0);
      EXPECT_EQ(v.close(second), 0);
    }
  }
}

TEST_F(AclMechanism, BadHandlesGive110AtEveryEntryPoint) {
  HlHandle record{};
  record.mode = 2;
  // Built on the stack with a valid record behind it, so the closed marker is the one thing wrong
  // with it.
  aclHandle_t closed{};
  closed.eyeCatcher = kHandleClosed;
  closed.openRecord = &record;
  unsigned char buffer[16] = {};
  for (const Variant& v : kVariants) {
    for (void* mech : {static_cast<void*>(&closed), static_cast<void*>(nullptr)}) {
      SCOPED_TRACE(std::string(v.name) + (mech == nullptr ? " null" : " closed"));
      uint32_t count = 7;
      // The count is set to 7 before each call, so the 0 checked afterwards must come from the
      // refused call.
      EXPECT_EQ(v.read(mech, buffer, sizeof buffer, &count), 110);
      EXPECT_EQ(count, 0u);
      count = 7;
      EXPECT_EQ(v.write(mech, buffer, sizeof buffer, &count), 110);
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(v.close(mech), 110);
    }
    void* mech = reinterpret_cast<void*>(1);
    uint64_t size = 0;
    // The record was zeroed and never given kHlEyeCatcher. The write mode 2 keeps the size out of
    // the matter, and mech must still be cleared.
    EXPECT_EQ(v.open(nullptr, nullptr, 2, &size, &mech, &record), 110);  // a closed low-level handle
    EXPECT_EQ(mech, nullptr);
  }
  // The refused close must not have changed the handle, nor tried to free it, as it lives on the
  // stack.
  EXPECT_EQ(closed.eyeCatcher, kHandleClosed);
}

TEST_F(AclMechanism, FirstReadGivesTheWholeAclAndLaterReadsNothing) {
  std::string reason = aclSkipReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  Object object(dir.path(), "f", 1);
  ASSERT_TRUE(object.createFile());
  std::vector<aclent_t> entries = namedUserEntries(geteuid(), getegid());
  acl_t list = acl_from_text(kNamedUserText);
  // The ACL is put on with the system's own call, so the read is checked against something the
  // mechanism did not write.
  ASSERT_EQ(acl_set_file(object.path.c_str(), ACL_TYPE_ACCESS, list), 0);
  acl_free(list);

  // From the buffer's tables: header {1, 160, 1}, then the sub-block of
  // length 72 + 60 + 4 with OsId 2 and AclSize 60.
  Bytes golden;
  le64(golden, 1);
  le64(golden, 160);
  le64(golden, 1);
  le64(golden, 136);
  le64(golden, 2);
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    // Must not be 0, or the open would give no handle. The plain variant gets 160 too, although it
    // reads 60 bytes: the open just passes the number on.
    object.record.attrib.dep.aclSize = 160;
    void* mech = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(v.open(object.spec, nullptr, 1, &size, &mech, &object.record), 0);
    // The fill value makes stray writes visible: the byte right after the reported length must
    // still be 0xEE.
    Bytes buffer(64512, 0xEE);
    uint32_t got = 0;
    ASSERT_EQ(v.read(mech, buffer.data(), static_cast<uint32_t>(buffer.size()), &got), 0);
    if (v.structured) {
      ASSERT_EQ(got, 160u);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 40), golden);
      // The sub-block starts after the 24 header bytes, and AclSize is the last 8 of its first 72
      // bytes, so it lies at offsets 88 to 95.
      Bytes aclSize(buffer.begin() + 24 + 64, buffer.begin() + 24 + 72);
      Bytes sixty;
      le64(sixty, 60);
      EXPECT_EQ(aclSize, sixty);
      // Parsing the buffer again reaches the entries without relying on their offset, and shows
      // that the parser accepts what the read produced.
      LinkedList_t* parsed = nullptr;
      ASSERT_EQ(psStructAcl_BufferToSubblockList(buffer.data(), got, &parsed), 0);
      auto* sub = static_cast<structuredAclSubblock_t*>(parsed->GetData(parsed, parsed->GetItemAt(parsed, 0)));
      EXPECT_EQ(memcmp(sub->entries, entries.data(), 60), 0);
      delete_LinkedList(parsed);
    } else {
      ASSERT_EQ(got, 60u);
      EXPECT_EQ(memcmp(buffer.data(), entries.data(), 60), 0);
    }
    EXPECT_EQ(buffer[got], 0xEE);
    EXPECT_TRUE(static_cast<aclHandle_t*>(mech)->flags & kAclHandleRead);
    // The second call must succeed and still set the count to 0, so the count starts at 9.
    got = 9;
    EXPECT_EQ(v.read(mech, buffer.data(), static_cast<uint32_t>(buffer.size()), &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(v.close(mech), 0);
  }
}

TEST_F(AclMechanism, ModesThatMustNotChangeTheObjectLeaveItAsItWas) {
  // Recall modes consume the block; a read handle refuses it. Neither may
  // touch mode, times or ACL, even with a record that asks for set-uid.
  struct Case { uint16_t mode; int rc; bool consumed; };
  for (const Variant& v : kVariants) {
    for (const Case& c : {Case{32, 0, true}, Case{256, 0, true}, Case{1, 106, false}, Case{8, 106, false}}) {
      SCOPED_TRACE(std::string(v.name) + " mode " + std::to_string(c.mode));
      Object object(dir.path(), "f" + std::to_string(c.mode) + v.name, c.mode);
      ASSERT_TRUE(object.createFile(0640));
      struct stat before = statOf(object.path);
      // Attributes unlike those of the new file: 04777 against 0640, and a time long past. If the
      // write put them on, the checks on mode and time would fail.
      object.attributes(geteuid(), getegid(), S_IFREG | 04777, 1000000000, 1000000000);
      Bytes block = blockFor(v, namedUserEntries(geteuid(), getegid()));
      uint32_t written = 0;
      void* mech = nullptr;
      // Opened with mode 2 because the record's aclSize is 0, and a read mode would then give no
      // handle. aclWrite looks at the record's mode, so c.mode still decides the outcome.
      ASSERT_EQ(v.open(object.spec, nullptr, 2, nullptr, &mech, &object.record), 0);
      EXPECT_EQ(v.write(mech, block.data(), static_cast<uint32_t>(block.size()), &written), c.rc);
      // A recall mode claims the whole block although nothing is stored; a refused write claims
      // nothing.
      EXPECT_EQ(written, c.consumed ? block.size() : 0u);
      EXPECT_EQ(v.close(mech), 0);
      struct stat after = statOf(object.path);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      // These are the three basic entries that 0640 stands for. An ACL from the block would add
      // user 1234 and a mask.
      EXPECT_EQ(aclText(object.path), "user::rw-,group::r--,other::---");
      EXPECT_FALSE(object.record.flags & kHlAclWritten);
    }
  }
}

TEST_F(AclMechanism, WriteSetsOwnerModeAndTimesThenTheAclOverThem) {
  std::string reason = aclSkipReason();
  // Needs privilege as well as ACL support, because the write gives the file to another user.
  if (reason.empty()) reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  for (const Variant& v : kVariants) {
    for (uint16_t mode : {2, 4}) {
      SCOPED_TRACE(std::string(v.name) + " mode " + std::to_string(mode));
      Object object(dir.path(), std::string("f") + v.name + std::to_string(mode), mode);
      ASSERT_TRUE(object.createFile(0600));
      // The two times differ, so a mix-up of access and modification time would show.
      object.attributes(user.uid, user.gid, S_IFREG | 04750, 946684800, 1900000000);
      uint32_t written = 0;
      Bytes block = blockFor(v, namedUserEntries(user.uid, user.gid));
      ASSERT_EQ(object.writeBlock(v, block, &written), 0);
      EXPECT_EQ(written, v.structured ? block.size() : 60u);
      struct stat st = statOf(object.path);
      EXPECT_EQ(st.st_uid, user.uid);
      EXPECT_EQ(st.st_gid, user.gid);
      // The permission bits are the ACL's, the set-uid bit the record's.
      EXPECT_EQ(st.st_mode & 07777, 04644u);
      EXPECT_EQ(st.st_atim.tv_sec, 946684800);
      EXPECT_EQ(st.st_mtim.tv_sec, 1900000000);
      // This also shows that the attribute step did not run after the ACL: a chmod to 0750 would
      // have changed the mask and the owner entry.
      EXPECT_EQ(aclText(object.path), kNamedUserText);
      EXPECT_TRUE(object.record.flags & kHlAclWritten);
    }
  }
}

TEST_F(AclMechanism, WriteWorksOnTheOpenedObjectNotWhatNowHasItsName) {
  Object object(dir.path(), "f", 2);
  ASSERT_TRUE(object.createFile(0600));
  std::string other = dir.path() + "/other";
  close(open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  // From here the name belongs to the second file, while the record's descriptor still refers to
  // the first, which has no name left. A write that went by path would change the wrong file.
  ASSERT_EQ(rename(other.c_str(), object.path.c_str()), 0);
  object.attributes(geteuid(), getegid(), S_IFREG | 0751, 946684800, 946684800);
  // An empty structured buffer sets no ACL: only the first step acts.
  Bytes empty;
  le64(empty, 1);
  // 24 is the length of the three header numbers alone, with no sub-block after them.
  le64(empty, 24);
  le64(empty, 0);
  uint32_t written = 0;
  // The structured variant accepts such an empty buffer, so this test needs no ACL support and has
  // no skip.
  ASSERT_EQ(object.writeBlock(kVariants[1], empty, &written), 0);
  struct stat opened{};
  ASSERT_EQ(fstat(object.record.fd, &opened), 0);
  EXPECT_EQ(opened.st_mode & 07777, 0751u);
  EXPECT_EQ(opened.st_mtim.tv_sec, 946684800);
  struct stat named = statOf(object.path);
  // The file that now has the name must keep its own mode and time.
  EXPECT_EQ(named.st_mode & 07777, 0600u);
  EXPECT_NE(named.st_mtim.tv_sec, 946684800);
}

// Takes the place of the chown call and fails the way the system does for a process without the
// right: -1 with errno set to EPERM.
int chownRefused(int, const char*, uid_t, gid_t, int) {
  errno = EPERM;
  return -1;
}

TEST_F(AclMechanism, SetIdBitsStayOffWhenTheOwnerCannotBeSet) {
  // A directory has no descriptor here: its path calls, with chown refused.
  {
    // Starts from a copy of the current table and replaces one entry, so the other calls still act
    // on the real directory.
    platform::attribSetCalls_t calls = platform::attribSetCalls();
    calls.chownAt = chownRefused;
    platform::setAttribSetCalls(&calls);
    // createFile is not called, so the record's descriptor stays -1 and the attributes are set by
    // path, where the replaced call is met.
    Object object(dir.path(), "d", 2);
    ASSERT_EQ(mkdir(object.path.c_str(), 0700), 0);
    object.attributes(geteuid(), getegid(), S_IFDIR | 06775, 946684800, 946684800);
    Bytes empty;
    le64(empty, 1);
    le64(empty, 24);
    le64(empty, 0);
    uint32_t written = 0;
    ASSERT_EQ(object.writeBlock(kVariants[1], empty, &written), 0);
    struct stat st = statOf(object.path);
    // 06775 loses its 06000 and keeps 0775. The time is set all the same, so the refused chown
    // does not stop the later steps.
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
    // The second part needs the real calls again, and TearDown would come too late for it.
    platform::setAttribSetCalls(nullptr);
  }
  // A file through its descriptor, restored by its owner who is not root
  // and not in the record's group: the group cannot be given, so the file
  // gets neither set-id bit.
  std::string reason = aclSkipReason();
  if (reason.empty()) reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  Object object(dir.path(), "f", 2);
  ASSERT_TRUE(object.createFile(0600));
  // Done while the test still has its privileges: the child that writes must own the file to
  // change its mode and ACL.
  ASSERT_EQ(fchown(object.record.fd, user.uid, user.gid), 0);
  // The owner already matches, so group 0 is what cannot be given. This shows that a refused group
  // alone is enough to drop the set-id bits.
  object.attributes(user.uid, 0, S_IFREG | 06755, 946684800, 946684800);
  Bytes block = blockFor(kVariants[1], namedUserEntries(user.uid, user.gid));
  // The write runs with the test user's rights. Its code comes back as text, so the comparison is
  // made in this process.
  platform_test::ChildResult child = platform_test::runAsUser(user.uid, user.gid, [&] {
    uint32_t written = 0;
    return "rc=" + std::to_string(object.writeBlock(kVariants[1], block, &written));
  });
  ASSERT_TRUE(child.exitedWith(0));
  EXPECT_EQ(child.output, "rc=0");
  struct stat st = statOf(object.path);
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_gid, user.gid);
  // The set-id bits of 06755 are missing, and 0644 comes from the ACL's owner, mask and other
  // entries. The ACL was thus still set after the failed group change.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(aclText(object.path), kNamedUserText);
}

}  // namespace
