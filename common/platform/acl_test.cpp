// Access-control lists on real files of the temporary directory: the entry
// form, the stream a read gives (against the layout table), write back with
// a directory's default entries, the restores that set nothing and still
// succeed, damaged streams, and the attribute view. Cases skip where the
// temporary directory takes no ACLs.
#include "common/platform/acl.h"

#include <gtest/gtest.h>
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/checksum.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/acl_stream.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/platform/platform_constants.h"
#include "common/platform/privilege_test_support.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Appends the value lowest byte first, as this little-endian machine keeps a uint64_t in memory,
// so le64 of 168 gives A8 and seven zero bytes. The tests can then compare a whole stream byte for
// byte.
void le64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void le32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// One 12-byte entry of the entry form: type, id, permissions, two zero bytes
// (this machine's byte order, little-endian).
void entry(Bytes& out, uint32_t type, uint32_t id, uint16_t perm) {
  // The type field is signed in aclent_t, but the types used here are small and positive, so
  // writing it unsigned gives the same four bytes.
  le32(out, type);
  le32(out, id);
  out.push_back(static_cast<unsigned char>(perm));
  out.push_back(static_cast<unsigned char>(perm >> 8));
  out.push_back(0);
  out.push_back(0);
}

// (major << 16) + (minor << 8) of this kernel's release.
uint64_t releaseLevel() {
  // Takes the first two numbers of the release text and ignores the rest: a release starting "6.8"
  // gives (6 << 16) + (8 << 8) = 395264. A text that does not parse leaves both numbers 0 and the
  // result 0.
  utsname names{};
  uname(&names);
  unsigned major = 0, minor = 0;
  sscanf(names.release, "%u.%u", &major, &minor);
  return (uint64_t{major} << 16) + (uint64_t{minor} << 8);
}

// False covers both a text that does not parse and a set that the system refuses. The list from
// acl_from_text belongs to this function, so it is freed whether or not the set worked.
bool setAclText(const std::string& path, acl_type_t type, const char* text) {
  acl_t list = acl_from_text(text);
  if (list == nullptr) return false;
  int rc = acl_set_file(path.c_str(), type, list);
  acl_free(list);
  return rc == 0;
}

// Reads the ACL through libacl alone, so the checks do not depend on the code under test. A
// directory without a default ACL gives an empty list and so "", while a failed read gives "error
// " and the errno.
std::string aclText(const std::string& path, acl_type_t type) {
  acl_t list = acl_get_file(path.c_str(), type);
  if (list == nullptr) return "error " + std::to_string(errno);
  // Numeric ids keep the text independent of the user and group databases. The separator stands
  // between entries, not after the last one.
  char* text = acl_to_any_text(list, nullptr, ',', TEXT_NUMERIC_IDS);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(list);
  return result;
}

// An object of the temporary directory with the file I/O layer's records
// around it, as the restore and backup paths hand them over.
struct Object {
  // Builds the records only; the object itself appears on disk with create(). The handle points at
  // record and record.path points into path, so an Object must stay where it was built and not be
  // copied or moved.
  Object(const std::string& dir, const std::string& name, uint16_t kind) : path(dir + "/" + name) {
    spec = fmNewFileSpec(dir.c_str(), "", ("/" + name).c_str());
    // A fixed type code makes the stream's file system field predictable, whatever file system
    // holds the temporary directory. With 65535 here the code would ask the system instead.
    spec->fsBasicType = platform::kFsCodeExt4;
    attrib.type = static_cast<uint16_t>(kind | kAttrPlaceOrdinary);
    record.path = path.c_str();
    record.fd = -1;
    // The write path takes the owner from this record, not from the object on disk. Tests of
    // ownership and of the retry as owner change this field.
    record.attrib.dep.uid = geteuid();
    handle.openRecord = &record;
    handle.fileSpec = spec;
  }
  // Closes the descriptor and frees the spec; the object stays on disk.
  ~Object() {
    if (record.fd >= 0) close(record.fd);
    fmDeleteFileSpec(spec);
  }
  // A directory gets no descriptor, so record.fd stays -1 and its ACL can be set by path only. A
  // file stays open for reading and writing, and O_EXCL makes a name already in use a failure.
  bool create() {
    if ((attrib.type & kAttrKindMask) == kAttrKindDirectory) return mkdir(path.c_str(), 0755) == 0;
    record.fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    return record.fd >= 0;
  }
  // A failed read and an object without an ACL both give an empty result, so a test that must tell
  // them apart passes rc. The 16384 bytes hold the 96 header bytes and more than 1300 entries.
  Bytes readStream(int* rc = nullptr) {
    Bytes buffer(16384);
    uint32_t got = 0;
    int result = psStructACLRead(&handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
    if (rc != nullptr) *rc = result;
    buffer.resize(result == 0 ? got : 0);
    return buffer;
  }
  // The written count goes straight to the caller, which can preset it to see that the call really
  // stores a value.
  int writeStream(const Bytes& stream, uint32_t* written) {
    return psStructACLWrite(&handle, stream.data(), static_cast<uint32_t>(stream.size()), written);
  }
  std::string path;
  fileSpec_t* spec;
  HlHandle record{};
  // Another name for the attributes inside record, so a change made through it is also seen by
  // calls that reach the record through the handle. It is declared after record because it refers
  // to it.
  Attrib& attrib = record.attrib;
  aclHandle_t handle{};
};

// A stream of one sub-block, written from the layout table.
Bytes oneSubblockStream(uint64_t osId, uint64_t aclType, const Bytes& entries) {
  // Zero bytes bring the entries up to a multiple of 8. Five entries are 60 bytes, 60 % 8 is 4, so
  // 4 are added; six entries are 72 bytes and need none, which the outer % 8 turns from 8 into 0.
  uint64_t fill = (8 - entries.size() % 8) % 8;
  Bytes s;
  le64(s, 1);
  // The stream header is 3 fields of 8 bytes and the sub-block header 9 fields, 24 + 72 = 96 bytes
  // before the first entry. Five entries give 96 + 60 + 4 = 160 here and 136 as the sub-block's
  // own length.
  le64(s, 96 + entries.size() + fill);
  le64(s, 1);
  le64(s, 72 + entries.size() + fill);
  le64(s, osId);
  le64(s, releaseLevel());
  le64(s, platform::kFsCodeExt4);
  le64(s, 0);
  le64(s, aclType);
  le64(s, 0);
  le64(s, 0);
  // AclSize leaves out the fill, unlike the two lengths above, since the number of entries is
  // found from it: 60 / 12 = 5.
  le64(s, entries.size());
  s.insert(s.end(), entries.begin(), entries.end());
  s.insert(s.end(), fill, 0);
  return s;
}

// Entries that grant user 1234 read on a file owned by root and group 0.
Bytes namedUserEntries(uid_t owner, gid_t group) {
  // Five entries are one more than the base four, so this counts as a real ACL. A file made by
  // create() has no entry for user 1234, so a set that should not have happened shows up in its
  // text.
  Bytes e;
  entry(e, 0x01, owner, 6);
  entry(e, 0x02, 1234, 4);
  entry(e, 0x04, group, 4);
  entry(e, 0x10, 0, 4);
  entry(e, 0x20, 0, 4);
  return e;
}

// Fixture for the tests that need a file system with ACLs. Each test gets its own fixture object
// and directory, so names such as "plain" can be used again.
class Acl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    std::string probe = dir.file("probe");
    close(open(probe.c_str(), O_WRONLY | O_CREAT, 0644));
    // The probe names a user, so it needs a stored ACL attribute and not just the mode bits.
    if (!setAclText(probe, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,m::r--,o::r--"))
      GTEST_SKIP() << "the temporary directory takes no ACLs (errno " << errno << ")";
    unlink(probe.c_str());
  }
  // The replaced calls outlive a single test, and a failed ASSERT leaves the test body at once, so
  // the libacl forms are put back here where every outcome passes.
  void TearDown() override { platform::setAclCalls(nullptr, nullptr); }
  core_test::TempDir dir{platform_test::kTestUserDirMode};
};

TEST_F(Acl, ObjectWithModeBitsOnlyReadsNoAcl) {
  Object file(dir.path(), "plain", kAttrKindFile);
  ASSERT_TRUE(file.create());
  // Sets the mode exactly, since the umask may have taken bits from the 0644 given at creation.
  // 0640 gives the permissions 6, 4 and 0 expected below.
  fchmod(file.record.fd, 0640);

  // The entry form: four entries, the mask made from the group's bits.
  aclent_t entries[8];
  ASSERT_EQ(platform::aclOnPath(file.path.c_str(), platform::kAclGetCount, 0, nullptr), 4);
  ASSERT_EQ(platform::aclOnPath(file.path.c_str(), platform::kAclGet, 8, entries), 4);
  Bytes expected;
  entry(expected, 0x01, geteuid(), 6);
  entry(expected, 0x04, getegid(), 4);
  entry(expected, 0x10, 0, 4);
  entry(expected, 0x20, 0, 0);
  // Compares the raw memory of the four entries, 4 x 12 = 48 bytes, so the padding has to be zero
  // as well.
  EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(entries), reinterpret_cast<unsigned char*>(entries) + 48),
            expected);
  // Room for three of the four entries is refused as a whole instead of giving a shortened list.
  // Clearing errno first ties the ENOSPC to this call.
  errno = 0;
  EXPECT_EQ(platform::aclOnPath(file.path.c_str(), platform::kAclGet, 3, entries), -1);
  EXPECT_EQ(errno, ENOSPC);

  int rc = -1;
  EXPECT_EQ(file.readStream(&rc).size(), 0u);
  EXPECT_EQ(rc, 0);
  // The handle is marked as read even though there was no ACL to give.
  EXPECT_TRUE(file.handle.flags & kAclHandleRead);

  Bytes raw(1024);
  // The preset 99 shows that a read without an ACL stores 0 and does not just leave the count
  // alone.
  uint32_t got = 99;
  EXPECT_EQ(psACLRead(&file.handle, raw.data(), static_cast<uint32_t>(raw.size()), &got), 0);
  EXPECT_EQ(got, 0u);

  uint64_t size = 1, sum = 1;
  // Starting from 10 shows that the attribute view adds to the length: without an ACL it stays 10,
  // where an assignment would give 0.
  file.attrib.extraDataLen = 10;
  EXPECT_EQ(psStructACLGetAttrib(file.spec, &file.attrib, &size, &sum), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(sum, 0u);
  EXPECT_EQ(file.attrib.extraDataLen, 10u);
}

// The one-list answer agrees with libacl's on every kind of object: mode
// bits only, other attributes only, an access ACL, a directory's default
// ACL alone, and a name that is not there; by path and by descriptor.
TEST_F(Acl, TheExtendedCheckAgreesWithLibacl) {
  struct Case {
    const char* name;
    bool directory;
    const char* access;    // "" none
    const char* defaults;  // "" none
    int userAttributes;    // user.* attributes of 60-byte names
    int expected;
  };
  // "minimal-access" expects 0 because a list equal to the mode bits is not kept as an attribute.
  // "dir-default" expects 1 although its access part is mode bits only, because a default ACL
  // counts by itself.
  const Case cases[] = {
      {"plain", false, "", "", 0, 0},
      {"other-attributes", false, "", "", 3, 0},
      {"access", false, "u::rw-,u:1234:r--,g::r--,m::r--,o::r--", "", 0, 1},
      {"minimal-access", false, "u::rw-,g::r--,o::r--", "", 0, 0},
      {"dir-default", true, "", "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::r-x", 0, 1},
      {"dir-plain", true, "", "", 0, 0},
      {"attributes-and-access", false, "u::rw-,u:1234:r--,g::r--,m::r--,o::r--", "", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    if (c.directory) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else {
      close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    }
    if (c.access[0] != '\0') {
      ASSERT_TRUE(setAclText(path, ACL_TYPE_ACCESS, c.access));
    }
    if (c.defaults[0] != '\0') {
      ASSERT_TRUE(setAclText(path, ACL_TYPE_DEFAULT, c.defaults));
    }
    for (int i = 0; i < c.userAttributes; ++i) {
      // 5 + 50 + 4 characters and the ending zero make 60 bytes, so three such names take 180
      // bytes in the list of attribute names.
      std::string name = "user." + std::string(50, 'n') + std::to_string(1000 + i);
      if (setxattr(path.c_str(), name.c_str(), "v", 1, 0) != 0)
        GTEST_SKIP() << "the temporary directory takes no user attributes (errno " << errno << ")";
    }
    // libacl's own answer is checked against the table first, so a wrong expectation can be told
    // from a wrong answer of psAclExtended.
    EXPECT_EQ(acl_extended_file(path.c_str()), c.expected);
    EXPECT_EQ(platform::psAclExtended(path.c_str(), -1), c.expected);
    // A read-only open works for files and directories alike, so one line serves every case. The
    // null path below makes the check use the descriptor.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::psAclExtended(nullptr, fd), c.expected);
    close(fd);
  }
  errno = 0;
  EXPECT_EQ(platform::psAclExtended(dir.file("absent").c_str(), -1), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Acl, TwoNamedEntriesReadAsASixEntryStream) {
  Object file(dir.path(), "named", kAttrKindFile);
  ASSERT_TRUE(file.create());
  ASSERT_TRUE(setAclText(file.path, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,g:2345:-w-,m::rw-,o::r--"));

  Bytes entries;
  // The entries come in the order owner, named user, owning group, named group, mask, others. The
  // owner's and the group's entries carry real ids, while the mask and others carry 0.
  entry(entries, 0x01, geteuid(), 6);
  entry(entries, 0x02, 1234, 4);
  entry(entries, 0x04, getegid(), 4);
  entry(entries, 0x08, 2345, 2);
  entry(entries, 0x10, 0, 6);
  entry(entries, 0x20, 0, 4);
  Bytes expected;
  le64(expected, 1);    // format
  le64(expected, 168);  // 96 + 72
  le64(expected, 1);    // one sub-block
  le64(expected, 144);  // 72 + 72
  le64(expected, 2);    // OsId
  le64(expected, releaseLevel());
  le64(expected, platform::kFsCodeExt4);
  le64(expected, 0);
  le64(expected, 0);  // AclType: POSIX entries
  le64(expected, 0);
  le64(expected, 0);
  le64(expected, 72);  // AclSize
  expected.insert(expected.end(), entries.begin(), entries.end());

  EXPECT_EQ(file.readStream(), expected);

  uint32_t crc = 0;
  // The checksum starts from 0 and covers the 72 entry bytes alone, so the headers, and with them
  // the kernel release, do not affect it.
  CheckSumBuff(entries.data(), static_cast<uint32_t>(entries.size()), &crc, 0);
  uint64_t size = 0, sum = 0;
  file.attrib.extraDataLen = 10;
  EXPECT_EQ(psStructACLGetAttrib(file.spec, &file.attrib, &size, &sum), 0);
  EXPECT_EQ(size, 168u);
  EXPECT_EQ(sum, crc);
  // The extra data grows by the 72 entry bytes, not by the 168 of the stream that size reports.
  EXPECT_EQ(file.attrib.extraDataLen, 10u + 72);

  // The older forms: the raw entries, and their checksum in the attributes.
  Bytes raw(1024);
  uint32_t got = 0;
  // The older read gives the bare entries, with no header in front of them.
  EXPECT_EQ(psACLRead(&file.handle, raw.data(), static_cast<uint32_t>(raw.size()), &got), 0);
  raw.resize(got);
  EXPECT_EQ(raw, entries);
  Attrib older{};
  // A preset checksum shows that the old value is replaced. The length starts from 0 here and so
  // ends at 72.
  older.dep.aclChecksum = 7;
  EXPECT_EQ(psGetACLAttrib(file.spec, &older), 0);
  EXPECT_EQ(older.dep.aclChecksum, crc);
  EXPECT_EQ(older.extraDataLen, 72u);
}

TEST_F(Acl, FsTypeOfAnUndeterminedSpecComesFromTheFileSystem) {
  Object file(dir.path(), "typed", kAttrKindFile);
  ASSERT_TRUE(file.create());
  ASSERT_TRUE(setAclText(file.path, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,m::r--,o::r--"));
  // Takes away the type the constructor set, so that both the direct call and the stream have to
  // get it from the file system.
  file.spec->fsBasicType = kFsTypeUndetermined;
  uint16_t type = 0;
  ASSERT_EQ(psDetermineFsBasicType(file.spec, &type), 0);
  EXPECT_NE(type, kFsTypeUndetermined);
  Bytes stream = file.readStream();
  ASSERT_EQ(stream.size(), 96u + 60 + 4);
  uint64_t fsType = 0;
  // The file system type is the seventh 8-byte field: 24 bytes of stream header, then the
  // sub-block's length, OsId and release level, 24 + 3 x 8 = 48.
  memcpy(&fsType, stream.data() + 48, 8);
  EXPECT_EQ(fsType, type);
}

TEST_F(Acl, WritingBackRestoresTheSameAclWithDefaultEntries) {
  Object source(dir.path(), "source", kAttrKindDirectory);
  ASSERT_TRUE(source.create());
  ASSERT_TRUE(setAclText(source.path, ACL_TYPE_ACCESS, "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::--x"));
  ASSERT_TRUE(setAclText(source.path, ACL_TYPE_DEFAULT, "u::rwx,u:3:r-x,g::r-x,g:77:rwx,m::rwx,o::---"));
  Bytes stream = source.readStream();
  // 5 access and 6 default entries.
  ASSERT_EQ(stream.size(), 96u + 132 + 4);
  uint32_t types[11];
  // Entries start at byte 96 and are 12 bytes apart, with the type in the first four. memcpy is
  // used because the bytes carry no alignment promise for a uint32_t.
  for (int i = 0; i < 11; i++) memcpy(&types[i], stream.data() + 96 + 12 * i, 4);
  // The whole access list comes first, then the default list, whose types have 0x1000 added.
  const uint32_t order[11] = {0x01, 0x02, 0x04, 0x10, 0x20, 0x1001, 0x1002, 0x1004, 0x1008, 0x1010, 0x1020};
  EXPECT_EQ(std::vector<uint32_t>(types, types + 11), std::vector<uint32_t>(order, order + 11));

  Object target(dir.path(), "target", kAttrKindDirectory);
  ASSERT_TRUE(target.create());
  uint32_t written = 0;
  // The target is a directory and has no descriptor, so this goes by path.
  ASSERT_EQ(target.writeStream(stream, &written), 0);
  EXPECT_EQ(written, stream.size());
  EXPECT_TRUE(target.record.flags & kHlAclWritten);
  EXPECT_EQ(aclText(target.path, ACL_TYPE_ACCESS), aclText(source.path, ACL_TYPE_ACCESS));
  EXPECT_EQ(aclText(target.path, ACL_TYPE_DEFAULT), aclText(source.path, ACL_TYPE_DEFAULT));
  // The same bytes can come back because both directories were made by this process and so have
  // the same owner and group in their entries.
  EXPECT_EQ(target.readStream(), stream);

  // A directory stream without default entries takes the target's away.
  Object plain(dir.path(), "plain", kAttrKindDirectory);
  ASSERT_TRUE(plain.create());
  ASSERT_TRUE(setAclText(plain.path, ACL_TYPE_ACCESS, "u::rwx,u:9:rwx,g::r-x,m::rwx,o::r-x"));
  Bytes accessOnly = plain.readStream();
  ASSERT_EQ(target.writeStream(accessOnly, &written), 0);
  // The default list set by the earlier write has to be gone; an absent default ACL reads as an
  // empty text.
  EXPECT_EQ(aclText(target.path, ACL_TYPE_DEFAULT), "");
  EXPECT_EQ(aclText(target.path, ACL_TYPE_ACCESS), aclText(plain.path, ACL_TYPE_ACCESS));
}

TEST_F(Acl, WritingBackAFileSetsItThroughItsDescriptor) {
  Object source(dir.path(), "source", kAttrKindFile);
  ASSERT_TRUE(source.create());
  ASSERT_TRUE(setAclText(source.path, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,g:2345:-w-,m::rw-,o::r--"));
  Bytes stream = source.readStream();
  ASSERT_EQ(stream.size(), 168u);

  Object target(dir.path(), "target", kAttrKindFile);
  ASSERT_TRUE(target.create());
  // Only the record's path is changed. target.path keeps the real name, which the check at the end
  // reads.
  target.record.path = "/nonexistent/so/only/the/descriptor/can/work";
  uint32_t written = 0;
  ASSERT_EQ(target.writeStream(stream, &written), 0);
  EXPECT_EQ(written, 168u);
  EXPECT_EQ(aclText(target.path, ACL_TYPE_ACCESS), aclText(source.path, ACL_TYPE_ACCESS));

  // The older form sets the raw entries the same way.
  Object older(dir.path(), "older", kAttrKindFile);
  ASSERT_TRUE(older.create());
  // Cuts off the two headers. With 72 entry bytes the stream has no fill, so what is left is
  // exactly the six entries; a list of 60 bytes would bring 4 fill bytes along.
  Bytes raw(stream.begin() + 96, stream.end());
  ASSERT_EQ(psACLWrite(&older.handle, raw.data(), static_cast<uint32_t>(raw.size()), &written), 0);
  EXPECT_EQ(written, 72u);
  EXPECT_TRUE(older.record.flags & kHlAclWritten);
  EXPECT_EQ(aclText(older.path, ACL_TYPE_ACCESS), aclText(source.path, ACL_TYPE_ACCESS));
}

// ENOTSUP from below both times (the first try and the retry as owner).
int setCalls = 0;
// The file-system uid at the latest set call. After a first try and a retry it holds the retry's.
uid_t fsuidSeen = 0;
int unsupportedOnFd(int fd, int command, int count, aclent_t* entries) {
  // Commands other than a set go on to libacl, so reading keeps working while this form is in
  // place.
  if (command != platform::kAclSet) return platform::aclOnFd(fd, command, count, entries);
  setCalls++;
  // setfsuid with -1 changes nothing and returns the current id, which is the way to ask for it.
  // errno is set after it so that the caller sees the intended code.
  fsuidSeen = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  errno = ENOTSUP;
  return -1;
}
int deniedOnFd(int fd, int command, int count, aclent_t* entries) {
  if (command != platform::kAclSet) return platform::aclOnFd(fd, command, count, entries);
  setCalls++;
  fsuidSeen = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  // EPERM is a real failure, unlike the ENOTSUP above, so the write has to report it once the
  // retry has failed too.
  errno = EPERM;
  return -1;
}

TEST_F(Acl, RestoresThatSetNothingReportSuccess) {
  Bytes entries = namedUserEntries(geteuid(), getegid());
  struct Case {
    const char* what;
    Bytes stream;
    platform::aclFdCall_t onFd;
  };
  const Case cases[] = {
      {"NFSv4 kind onto a POSIX file system", oneSubblockStream(2, 1, entries), nullptr},
      {"another system's sub-block", oneSubblockStream(3, 0, entries), nullptr},
      {"file system without ACLs", oneSubblockStream(2, 0, entries), unsupportedOnFd},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object file(dir.path(), "f" + std::to_string(n++), kAttrKindFile);
    ASSERT_TRUE(file.create());
    // The ACL as it was; success and a full written count say nothing about whether an ACL was
    // set, so the comparison with this text has to show it.
    std::string before = aclText(file.path, ACL_TYPE_ACCESS);
    platform::setAclCalls(nullptr, c.onFd);
    setCalls = 0;
    uint32_t written = 0;
    EXPECT_EQ(file.writeStream(c.stream, &written), 0);
    EXPECT_EQ(written, c.stream.size());
    EXPECT_EQ(aclText(file.path, ACL_TYPE_ACCESS), before);
    if (c.onFd != nullptr) {
      // Even "not supported" is tried a second time as the owner before the write gives up and
      // reports success.
      EXPECT_EQ(setCalls, 2);
    }
    platform::setAclCalls(nullptr, nullptr);
  }
}

TEST_F(Acl, FailedSetRetriesAsTheOwnerOnThisThreadAndGivesTheError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the file-system uid";
  Object file(dir.path(), "denied", kAttrKindFile);
  ASSERT_TRUE(file.create());
  // The file still belongs to root; only the record says 4242. The retry therefore has to take its
  // uid from the record.
  file.record.attrib.dep.uid = 4242;
  platform::setAclCalls(nullptr, deniedOnFd);
  setCalls = 0;
  uint32_t written = 99;
  int rc = file.writeStream(oneSubblockStream(2, 0, namedUserEntries(0, 0)), &written);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(setCalls, 2);
  EXPECT_EQ(fsuidSeen, 4242u);  // the retry ran as the owner
  // On Linux the file-system uid belongs to the thread, so one left at 4242 would affect every
  // later file access of this thread.
  EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0);  // and was switched back
  EXPECT_FALSE(file.record.flags & kHlAclWritten);
}

TEST_F(Acl, DamagedStreamSetsNothingAndGives131) {
  Bytes entries = namedUserEntries(geteuid(), getegid());
  Bytes good = oneSubblockStream(2, 0, entries);
  Bytes notWhole = good;
  // AclSize is the ninth field of the sub-block, at 24 + 8 x 8 = 88, and its lowest byte goes from
  // 60 to 59. 59 is 4 x 12 + 11, so the last entry is not whole.
  notWhole[24 + 64] = 59;  // AclSize 59: inside its sub-block but no whole entry
  Bytes secondBad = good;  // a good sub-block, then one past the stream's end
  // Byte 16 is the low byte of the sub-block count. The second sub-block would begin at 160, where
  // the stream ends. Since the first one is good, the unchanged ACL shows that the whole stream is
  // checked before anything is set.
  secondBad[16] = 2;
  // The header still says 160 bytes while 152 are handed over.
  Bytes cut(good.begin(), good.end() - 8);
  int n = 0;
  for (const Bytes* stream : {&notWhole, &secondBad, &cut}) {
    SCOPED_TRACE(n);
    Object file(dir.path(), "d" + std::to_string(n++), kAttrKindFile);
    ASSERT_TRUE(file.create());
    std::string before = aclText(file.path, ACL_TYPE_ACCESS);
    uint32_t written = 99;
    EXPECT_EQ(file.writeStream(*stream, &written), 131);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(aclText(file.path, ACL_TYPE_ACCESS), before);
    EXPECT_FALSE(file.record.flags & kHlAclWritten);
  }
}

TEST_F(Acl, NonOwnerSetsNothingAndTheOwnerSetsItsOwn) {
  std::string reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  Object rootFile(dir.path(), "root", kAttrKindFile);
  ASSERT_TRUE(rootFile.create());
  Object userFile(dir.path(), "user", kAttrKindFile);
  ASSERT_TRUE(userFile.create());
  ASSERT_EQ(fchown(userFile.record.fd, user.uid, user.gid), 0);
  std::string rootBefore = aclText(rootFile.path, ACL_TYPE_ACCESS);
  // The entries for each file carry that file's owner and group, so only the caller's identity
  // decides which set takes effect.
  Bytes forRoot = oneSubblockStream(2, 0, namedUserEntries(0, 0));
  Bytes forUser = oneSubblockStream(2, 0, namedUserEntries(user.uid, user.gid));

  platform_test::ChildResult child = platform_test::runAsUser(user.uid, user.gid, [&] {
    std::string out;
    for (Object* object : {&rootFile, &userFile}) {
      // Gives the write the true owner of each file. For the root file it differs from the
      // process's uid, so nothing is set; for the other it matches.
      object->record.attrib.dep.uid = object == &rootFile ? 0 : user.uid;
      // Opened read-only because the test user may not write root's file. Setting an ACL depends
      // on owning the object, not on a descriptor open for writing.
      object->record.fd = open(object->path.c_str(), O_RDONLY);
      uint32_t written = 0;
      int rc = object->writeStream(object == &rootFile ? forRoot : forUser, &written);
      out += "rc=" + std::to_string(rc) + " written=" + std::to_string(written) + "\n";
    }
    return out;
  });
  ASSERT_TRUE(child.exitedWith(0));
  // Both writes report success with the full length, so the output cannot tell them apart; the two
  // ACL texts below do.
  EXPECT_EQ(child.output, "rc=0 written=" + std::to_string(forRoot.size()) + "\nrc=0 written=" +
                              std::to_string(forUser.size()) + "\n");
  EXPECT_EQ(aclText(rootFile.path, ACL_TYPE_ACCESS), rootBefore);
  EXPECT_EQ(aclText(userFile.path, ACL_TYPE_ACCESS), "user::rw-,user:1234:r--,group::r--,mask::r--,other::r--");
}

// Six is above the four base entries, so the read takes the object for one with an ACL and goes on
// to fetch the entries, where it fails.
int countSixThenUnsupported(const char* path, int command, int count, aclent_t* entries) {
  if (command == platform::kAclGetCount) return 6;
  if (command == platform::kAclGet) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return platform::aclOnPath(path, command, count, entries);
}
// The same start, but EACCES is an error to report and not a sign that the file system keeps no
// ACLs.
int countSixThenDenied(const char* /*path*/, int command, int /*count*/, aclent_t* /*entries*/) {
  if (command == platform::kAclGetCount) return 6;
  errno = EACCES;
  return -1;
}

TEST_F(Acl, AttribViewOfAFailedReadLeavesNoLengthBehind) {
  Object file(dir.path(), "f", kAttrKindFile);
  ASSERT_TRUE(file.create());
  platform::setAclCalls(countSixThenUnsupported, nullptr);
  uint64_t size = 1, sum = 1;
  file.attrib.extraDataLen = 5;
  // "Not supported" in the middle of the read counts as no ACL: success, zeros for size and
  // checksum, and none of the 72 bytes announced by the count left in the length.
  EXPECT_EQ(psStructACLGetAttrib(file.spec, &file.attrib, &size, &sum), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(sum, 0u);
  EXPECT_EQ(file.attrib.extraDataLen, 5u);

  platform::setAclCalls(countSixThenDenied, nullptr);
  int rc = psStructACLGetAttrib(file.spec, &file.attrib, &size, &sum);
  EXPECT_NE(rc, 0);
  // A reported error leaves the length as it was too.
  EXPECT_EQ(file.attrib.extraDataLen, 5u);
}

TEST_F(Acl, AttribViewOfALongListCountsEveryEntry) {
  Object file(dir.path(), "long", kAttrKindFile);
  ASSERT_TRUE(file.create());
  std::string text = "u::rw-,g::r--,m::r--,o::---";
  // 70 named users and the 4 base entries make 74 entries, 888 bytes. That is a multiple of 8, so
  // the stream is 96 + 888 = 984 bytes with no fill.
  for (int id = 5000; id < 5070; id++) text += ",u:" + std::to_string(id) + ":r--";
  ASSERT_TRUE(setAclText(file.path, ACL_TYPE_ACCESS, text.c_str()));
  // Room for 100 keeps the read of 74 from failing with ENOSPC. Taking the entries from the read
  // makes the checksum follow its order, not that of the text.
  std::vector<aclent_t> entries(100);
  ASSERT_EQ(platform::aclOnPath(file.path.c_str(), platform::kAclGet, 100, entries.data()), 74);
  uint32_t crc = 0;
  CheckSumBuff(reinterpret_cast<const unsigned char*>(entries.data()), 74 * 12, &crc, 0);
  uint64_t size = 0, sum = 0;
  EXPECT_EQ(psStructACLGetAttrib(file.spec, &file.attrib, &size, &sum), 0);
  EXPECT_EQ(size, 96u + 888);
  EXPECT_EQ(sum, crc);
  EXPECT_EQ(file.attrib.extraDataLen, 888u);
}

// The attribute view announces the stream the read gives: its length and
// the checksum of its entries, whoever owns the object (the owner's and the
// group's entries carry the object's ids, not those of the caller's record),
// for a file and a directory with both parts.
TEST_F(Acl, AttribViewAgreesWithTheStreamWhoeverOwnsTheObject) {
  Object file(dir.path(), "owned", kAttrKindFile);
  Object sub(dir.path(), "owneddir", kAttrKindDirectory);
  ASSERT_TRUE(file.create());
  ASSERT_TRUE(sub.create());
  ASSERT_TRUE(setAclText(file.path, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,g:99:rw-,m::rw-,o::---"));
  ASSERT_TRUE(setAclText(sub.path, ACL_TYPE_ACCESS, "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::r-x"));
  ASSERT_TRUE(setAclText(sub.path, ACL_TYPE_DEFAULT, "u::rwx,g::r-x,g:77:r-x,m::r-x,o::---"));
  for (Object* o : {&file, &sub}) {
    SCOPED_TRACE(o->path);
    // Ids that are not the process's own, while the record still names the process's uid as owner.
    // Entries built from the record would differ from those built from the object.
    ASSERT_EQ(chown(o->path.c_str(), 4321, 8765), 0);
    Bytes stream = o->readStream();
    ASSERT_GT(stream.size(), 96u);
    uint32_t crc = 0;
    // Everything after byte 96 is entries only because neither list needs fill: 6 entries are 72
    // bytes for the file, and 5 + 5 entries are 120 for the directory.
    CheckSumBuff(stream.data() + 96, static_cast<uint32_t>(stream.size() - 96), &crc, 0);
    uint64_t size = 0, sum = 0;
    o->attrib.extraDataLen = 0;
    EXPECT_EQ(psStructACLGetAttrib(o->spec, &o->attrib, &size, &sum), 0);
    EXPECT_EQ(size, stream.size());
    EXPECT_EQ(sum, crc);
    EXPECT_EQ(o->attrib.extraDataLen, stream.size() - 96);
  }
}

// A local file system answers for its whole device; procfs (not one of
// them) and a name that is not there do not.
TEST(AclSupport, OnlyALocalFileSystemAnswersForItsWholeDevice) {
  EXPECT_TRUE(platform::aclSupportIsPerDevice("/dev/shm")) << "tmpfs";
  EXPECT_FALSE(platform::aclSupportIsPerDevice("/proc/self"));
  // When the question cannot be answered, for a missing name or a null path, the answer is false,
  // so one object's "no ACLs" is not applied to the rest of the device.
  EXPECT_FALSE(platform::aclSupportIsPerDevice("/no/such/name/here"));
  EXPECT_FALSE(platform::aclSupportIsPerDevice(nullptr));
}

TEST_F(Acl, ReadIntoABufferTooShortForTheStreamFailsCleanly) {
  Object file(dir.path(), "f", kAttrKindFile);
  ASSERT_TRUE(file.create());
  ASSERT_TRUE(setAclText(file.path, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,g:2345:-w-,m::rw-,o::r--"));
  // Room for the 72 entry bytes, not for the 168-byte stream.
  std::vector<unsigned char> buffer(100);
  uint32_t got = 99;
  EXPECT_EQ(psStructACLRead(&file.handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &got), 131);
  // No part of the stream is reported as read: the count goes from 99 to 0 along with the 131.
  EXPECT_EQ(got, 0u);
}

TEST(AclKinds, EveryFileSystemIsPosixAndTheNfsV4LookupsAnswer115) {
  EXPECT_EQ(psGetACLFunctionPointer(), 115);
  EXPECT_EQ(psGetACLSETFctPointers(), 115);
  EXPECT_EQ(psGetACLTrivialFctPointer(), 115);
  EXPECT_EQ(psGetFunctionPointer("acl"), nullptr);
  // The size is 12 for the NFSv4 kind as well.
  EXPECT_EQ(psGetACLStructSize(1), 12);

  // Nothing has to exist at this path, since the type is taken from the spec's own field in the
  // loop below.
  fileSpec_t* spec = fmNewFileSpec("/tmp", "", "/x");
  for (uint16_t type : {platform::kFsCodeZfs, platform::kFsCodeUfs, platform::kFsCodeExt4}) {
    spec->fsBasicType = type;
    // 9 is no valid kind, so the 0 checked below must have been stored by the call.
    uint64_t kind = 9;
    uint32_t size = 0;
    EXPECT_EQ(psGetACLTypeAndSize(spec, &kind, &size), 0);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(size, 12u);
  }
  fmDeleteFileSpec(spec);
  uint16_t type = 0;
  EXPECT_EQ(psDetermineFsBasicType(nullptr, &type), 109);
  // The type is stored even when the call fails, so a caller finds the undetermined code there and
  // not an old value.
  EXPECT_EQ(type, kFsTypeUndetermined);

  // The other fields stay zero throughout, so the change of OsId from 2 to 3 alone turns the
  // answer from 0 to -1.
  structuredAclSubblock_t sub{};
  sub.OsId = 2;
  EXPECT_EQ(checkAclStruct(&sub), 0);
  sub.OsId = 3;
  EXPECT_EQ(checkAclStruct(&sub), -1);
}

}  // namespace
