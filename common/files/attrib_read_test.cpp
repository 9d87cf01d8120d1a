// fioGetAttrib over real objects in a temporary directory: the type word of
// each kind, the failures, the mount-list placement of directories against
// fixture lists, the hole mark and the ACL query's failure.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/platform/acl.h"
#include "common/platform/mount_table.h"
#include "common/platform/nfs_safe_stat.h"
#include "common/platform/privilege_test_support.h"

namespace {

using SpecPtr = fileSpecPtr;

SpecPtr specFor(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = path.substr(0, slash);
  return SpecPtr(fmNewFileSpec(dir.empty() ? "/" : dir.c_str(), "", path.substr(slash).c_str()));
}

void writeFile(const std::string& path, size_t bytes) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<char> data(bytes, 'x');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(bytes));
  close(fd);
}

class AttribRead : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = optionsP;
    optionsP = &options;
    options.nfsTimeout = 0;
    options.aclDirsOnly = 0;
  }
  void TearDown() override {
    platform::setAclCalls(nullptr, nullptr);
    platform::setNfsStatCall(nullptr);
    optionsP = saved;
  }
  int read(const std::string& path, Attrib* a, int follow = 0, void* mounts = nullptr) {
    SpecPtr spec = specFor(path);
    spec->mountEntry = mounts;
    return fioGetAttrib(spec.get(), a, follow);
  }
  core_test::TempDir dir;
  clientOptions options;
  clientOptions* saved = nullptr;
};

TEST_F(AttribRead, TypeWordOfEachKind) {
  writeFile(dir.file("file"), 10);
  writeFile(dir.file("linked"), 3);
  ASSERT_EQ(link(dir.file("linked").c_str(), dir.file("second").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0750), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
  const struct {
    const char* name;
    int follow;
    uint16_t type;
    uint64_t size;
  } cases[] = {
      {"file", 0, 0x249, 10},   {"sub", 0, 0x24A, 4096}, {"fifo", 0, 0x24C, 0},
      {"linked", 0, 0x349, 3},  {"link", 0, 0x251, 4},   {"link", 1, 0x249, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " follow " + std::to_string(c.follow));
    Attrib a;
    memset(&a, 0x5A, sizeof a);
    ASSERT_EQ(read(dir.file(c.name), &a, c.follow), 0);
    EXPECT_EQ(a.type, c.type);
    struct stat st {};
    ASSERT_EQ((c.follow ? stat : lstat)(dir.file(c.name).c_str(), &st), 0);
    if (c.type != 0x24A) {
      EXPECT_EQ(a.size, c.size);
    }
    EXPECT_EQ(a.dep.inode, static_cast<uint32_t>(st.st_ino));
    EXPECT_EQ(a.dep.mode, st.st_mode);
    EXPECT_EQ(a.dep.uid, st.st_uid);
    EXPECT_EQ(a.dep.gid, st.st_gid);
    EXPECT_EQ(a.dep.mtime, static_cast<uint32_t>(st.st_mtime));
    EXPECT_EQ(a.dep.ctime, static_cast<uint32_t>(st.st_ctime));
    EXPECT_EQ(a.dep.atime, static_cast<uint32_t>(st.st_atime));
    EXPECT_EQ(a.os, 12);
    EXPECT_EQ(a.client, 1);
    EXPECT_EQ(a.build, 34);
    EXPECT_EQ(a.mod, 0);
    EXPECT_EQ(a.fs, 0);
    EXPECT_EQ(a.dep.depVersion, 8);
    EXPECT_EQ(a.dep.allocKB, 0u);
    EXPECT_EQ(a.oldFormat, 0u);
    EXPECT_EQ(a.attrOnly, 0u);
    EXPECT_EQ(a.boundClass, nullptr);
    EXPECT_EQ(a.dep.depBytes[0] | a.dep.depBytes[27], 0);
  }
}

TEST_F(AttribRead, DeviceHasSizeZeroAndItsNumbers) {
  // mknod of a character device needs CAP_MKNOD: CI runs the tests as root.
  if (geteuid() != 0) GTEST_SKIP() << "mknod of a device needs root";
  ASSERT_EQ(mknod(dir.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  Attrib a{};
  ASSERT_EQ(read(dir.file("null"), &a), 0);
  EXPECT_EQ(a.type, 0x24C);
  EXPECT_EQ(a.size, 0u);
  EXPECT_EQ(a.dep.rdevMajor, 1u);
  EXPECT_EQ(a.dep.rdevMinor, 3u);
}

TEST_F(AttribRead, FailuresLeaveAClearedRecordWithTheirTypeWord) {
  const std::string longName = dir.path() + "/" + std::string(300, 'n');
  const struct {
    const char* name;
    std::string path;
    int rc;
    uint16_t type;
  } cases[] = {
      {"missing", dir.file("absent"), 104, 0x86},
      {"refused by the access check", "/proc/self/status", 196, 0x80},
      {"name too long", longName, 119, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attrib a;
    memset(&a, 0x5A, sizeof a);
    EXPECT_EQ(read(c.path, &a), c.rc);
    Attrib expected{};
    expected.client = 1;
    expected.type = c.type;
    EXPECT_EQ(memcmp(&a, &expected, sizeof a), 0);
  }
}

TEST_F(AttribRead, AnInvalidArgumentFromTheStatusCallIsAccessDenied) {
  platform::setNfsStatCall([](int, const char*, void*) {
    errno = EINVAL;
    return -1;
  });
  Attrib a{};
  EXPECT_EQ(read(dir.file("any"), &a), 106);
  EXPECT_EQ(a.type, 0x86);
}

// Holes are marked only where the allocated blocks fall short of the size:
// an ordinary file must not be restored with holes punched into it.
TEST_F(AttribRead, OnlyAFileWithHolesIsMarkedSparse) {
  writeFile(dir.file("dense"), 64 * 1024);
  int fd = open(dir.file("holes").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1024 * 1024), 0);
  ASSERT_EQ(pwrite(fd, "x", 1, 512 * 1024), 1);
  close(fd);
  writeFile(dir.file("one"), 1);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("holes").c_str(), &st), 0);
  if (static_cast<uint64_t>(st.st_blocks) * 512 >= 1024 * 1024)
    GTEST_SKIP() << "the temporary file system does not keep holes";
  Attrib a{};
  ASSERT_EQ(read(dir.file("dense"), &a), 0);
  EXPECT_EQ(a.flags & kAttribFlagSparse, 0);
  ASSERT_EQ(read(dir.file("holes"), &a), 0);
  EXPECT_EQ(a.flags & kAttribFlagSparse, kAttribFlagSparse);
  ASSERT_EQ(read(dir.file("one"), &a), 0);
  EXPECT_EQ(a.flags & kAttribFlagSparse, 0);
}

// ---- Placement against the mount list ------------------------------------------

struct Mounts {
  std::vector<std::unique_ptr<fsMountEntry_t>> entries;
  fsMountEntry_t* add(uint64_t device, uint64_t inode, const std::string& path = "", int byName = 0,
                      uint16_t kind = 1) {
    auto e = std::make_unique<fsMountEntry_t>();
    memset(e.get(), 0, sizeof *e);
    e->device = device;
    e->inode = inode;
    e->bIsRemote = byName;
    e->fsType = kind;
    snprintf(e->fsName, sizeof e->fsName, "%s", path.c_str());
    if (!entries.empty()) entries.back()->next = e.get();
    entries.push_back(std::move(e));
    return entries.back().get();
  }
  void* head() { return entries.empty() ? nullptr : entries.front().get(); }
};

TEST_F(AttribRead, DirectoryPlacementAgainstFixtureMountLists) {
  const std::string path = dir.file("mnt");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("mnt/below").c_str(), 0755), 0);
  writeFile(dir.file("mnt/f"), 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const uint64_t dev = st.st_dev;
  const uint64_t ino = st.st_ino;
  const uint16_t kPlace1 = 0x24A, kPlace3 = 0x25A, kPlace4 = 0x262;

  struct Case {
    const char* name;
    void (*build)(Mounts&, uint64_t dev, uint64_t ino, const std::string& path);
    std::string object;
    uint16_t type;
  };
  const Case cases[] = {
      {"empty list", [](Mounts&, uint64_t, uint64_t, const std::string&) {}, path, kPlace1},
      {"device and inode of an entry",
       [](Mounts& m, uint64_t d, uint64_t i, const std::string&) { m.add(d + 1, 2); m.add(d, i); }, path,
       kPlace3},
      {"entry kind 1", [](Mounts& m, uint64_t d, uint64_t i, const std::string&) { m.add(d, i)->bIsVMP = 1; },
       path, kPlace4},
      {"known device, other inode", [](Mounts& m, uint64_t d, uint64_t, const std::string&) { m.add(d, 1); },
       path, kPlace1},
      {"a device no entry names", [](Mounts& m, uint64_t d, uint64_t i, const std::string&) { m.add(d + 1, i); },
       path, kPlace4},
      {"by name, equal path",
       [](Mounts& m, uint64_t d, uint64_t, const std::string& p) { m.add(d + 1, 0, p, 1); }, path, kPlace3},
      {"by name, prefix test on kind 2",
       [](Mounts& m, uint64_t d, uint64_t, const std::string& p) { m.add(d + 1, 0, p, 1, 2); }, path + "/",
       kPlace3},
      {"by name, below a prefix ends the search",
       [](Mounts& m, uint64_t d, uint64_t i, const std::string& p) {
         m.add(d + 1, 0, p, 1, 2);
         m.add(d + 1, i);  // an unknown device would give placement 4
       },
       path + "/below", kPlace1},
      {"by name, covered by the automounter and not mounted: skipped",
       [](Mounts& m, uint64_t d, uint64_t, const std::string& p) {
         m.add(d, 0, p, 1)->bCoveredByAutomounter = 1;
       },
       path, kPlace4},
      {"bound entry counts as by name",
       [](Mounts& m, uint64_t d, uint64_t, const std::string& p) {
         fsMountEntry_t* e = m.add(d, 0, p, 0);
         e->bIsBound = 1;
       },
       path, kPlace3},
      {"a file is always ordinary",
       [](Mounts& m, uint64_t d, uint64_t, const std::string&) { m.add(d + 1, 0); }, path + "/f", 0x249},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mounts mounts;
    c.build(mounts, dev, ino, path);
    Attrib a{};
    ASSERT_EQ(read(c.object, &a, 0, mounts.head()), 0);
    EXPECT_EQ(a.type, c.type);
  }
}

// ---- The ACL query -------------------------------------------------------------

// A link read as itself carries no ACL: the target's would otherwise stand
// in its record (and reading through it would touch the link's access time).
TEST_F(AttribRead, ALinkReadAsItselfHasNoAcl) {
  writeFile(dir.file("file"), 5);
  ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
  acl_t list = acl_from_text("u::rw-,u:1234:r--,g::r--,m::r--,o::r--");
  ASSERT_NE(list, nullptr);
  int set = acl_set_file(dir.file("file").c_str(), ACL_TYPE_ACCESS, list);
  acl_free(list);
  if (set != 0) GTEST_SKIP() << "the temporary file system takes no ACLs";
  Attrib a{};
  ASSERT_EQ(read(dir.file("link"), &a, 1), 0);
  EXPECT_NE(a.dep.aclSize, 0u) << "followed: the target's ACL";
  uint32_t checksum = a.dep.aclChecksum;
  ASSERT_EQ(read(dir.file("link"), &a, 0), 0);
  EXPECT_EQ(a.type, 0x251);
  EXPECT_EQ(a.dep.aclSize, 0u);
  EXPECT_EQ(a.dep.aclChecksum, 0u);
  ASSERT_EQ(read(dir.file("file"), &a, 0), 0);
  EXPECT_EQ(a.dep.aclChecksum, checksum);
}

void setAcl(const std::string& path, acl_type_t type, const char* text) {
  acl_t list = acl_from_text(text);
  ASSERT_NE(list, nullptr);
  int set = acl_set_file(path.c_str(), type, list);
  acl_free(list);
  ASSERT_EQ(set, 0) << "the temporary file system takes no ACLs (errno " << errno << ")";
}

// The read relative to the open directory (as a directory scan makes it)
// gives the record and the code the read by the whole name gives, for every
// kind, ACLs of both parts, links either way and a name that is gone; the
// ACL sizes show that the cases do reach an ACL.
TEST_F(AttribRead, AReadRelativeToTheDirectoryAnswersAsTheWholeName) {
  const char* named = "u::rw-,u:1234:r--,g::r--,m::r--,o::r--";
  writeFile(dir.file("plain"), 3);
  writeFile(dir.file("acl"), 4);
  setAcl(dir.file("acl"), ACL_TYPE_ACCESS, named);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("inherits").c_str(), 0755), 0);
  setAcl(dir.file("inherits"), ACL_TYPE_DEFAULT, "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::r-x");
  ASSERT_EQ(mkdir(dir.file("both").c_str(), 0755), 0);
  setAcl(dir.file("both"), ACL_TYPE_ACCESS, "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::r-x");
  ASSERT_EQ(symlink("acl", dir.file("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  const struct {
    const char* name;
    int follow;
    bool acl;
  } cases[] = {
      {"plain", 0, false}, {"acl", 0, true},  {"sub", 0, false},  {"inherits", 0, true},
      {"both", 0, true},   {"link", 0, false}, {"link", 1, true}, {"fifo", 0, false},
      {"gone", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " follow " + std::to_string(c.follow));
    SpecPtr spec = specFor(dir.file(c.name));
    Attrib whole{}, relative{};
    int wholeRc = fioGetAttrib(spec.get(), &whole, c.follow);
    int relativeRc = fioGetAttribAt(spec.get(), &relative, c.follow, dirFd, c.name);
    EXPECT_EQ(relativeRc, wholeRc);
    EXPECT_EQ(memcmp(&relative, &whole, sizeof whole), 0);
    EXPECT_EQ(relative.dep.aclSize != 0, c.acl);
  }
  close(dirFd);
}

int libaclPath(const char* path, int command, int count, aclent_t* entries) {
  return platform::aclOnPath(path, command, count, entries);
}
int libaclFd(int fd, int command, int count, aclent_t* entries) {
  return platform::aclOnFd(fd, command, count, entries);
}

// An ACL comes whole from the attribute calls of the look for it (a file's
// access ACL attribute; a directory's names, then its ACL attributes); the
// record is the one libacl's reading by the full name gives (the ACL calls
// replaced by the same libacl forms take that reading): the owner's and
// group's ids of the object, a mask narrower than the group, ids given out
// of order, both named kinds, lists too long for the one call, a link
// followed to a file with an ACL, a directory with a default ACL alone (its
// access part read from its mode bits), with an access ACL alone and with
// both. Read relative to the directory too.
TEST_F(AttribRead, AnAclReadByItsAttributeCallsAnswersAsLibaclsReading) {
  std::string many = "u::rw-,g::r--,m::rwx,o::---";
  for (int id = 1; id <= 140; ++id) many += ",u:" + std::to_string(10000 + id) + ":r--";
  const struct {
    const char* name;
    bool directory;
    acl_type_t type;
    std::string text;
  } objects[] = {
      {"named", false, ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,m::r--,o::r--"},
      {"mixed", false, ACL_TYPE_ACCESS, "u::rw-,u:77:rwx,u:5:r--,g::r-x,g:900:-w-,g:12:r--,m::rwx,o::---"},
      {"narrow", false, ACL_TYPE_ACCESS, "u::rwx,u:1:rwx,g::rwx,m::r--,o::r--"},
      {"many", false, ACL_TYPE_ACCESS, many},
      {"inherits", true, ACL_TYPE_DEFAULT, "u::rwx,u:1234:r-x,g::r-x,g:55:rwx,m::rwx,o::--x"},
      {"access", true, ACL_TYPE_ACCESS, "u::rwx,g::r-x,g:55:rwx,m::rwx,o::--x"},
      {"both", true, ACL_TYPE_ACCESS, "u::rwx,u:9:--x,g::r-x,m::r-x,o::r-x"},
      {"both", true, ACL_TYPE_DEFAULT, "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::r-x"},
      {"manydefaults", true, ACL_TYPE_DEFAULT, many},
  };
  for (const auto& o : objects) {
    std::string path = dir.file(o.name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      if (o.directory)
        ASSERT_EQ(mkdir(path.c_str(), 0751), 0);
      else
        writeFile(path, 2);
      ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    }
    setAcl(path, o.type, o.text.c_str());
  }
  ASSERT_EQ(symlink("mixed", dir.file("link").c_str()), 0);
  int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  for (const char* name : {"named", "mixed", "narrow", "many", "link", "inherits", "access", "both", "manydefaults"}) {
    SCOPED_TRACE(name);
    SpecPtr spec = specFor(dir.file(name));
    Attrib reference{}, whole{}, relative{};
    platform::setAclCalls(libaclPath, libaclFd);
    ASSERT_EQ(fioGetAttrib(spec.get(), &reference, 1), 0);
    platform::setAclCalls(nullptr, nullptr);
    ASSERT_EQ(fioGetAttrib(spec.get(), &whole, 1), 0);
    ASSERT_EQ(fioGetAttribAt(spec.get(), &relative, 1, dirFd, name), 0);
    EXPECT_NE(reference.dep.aclSize, 0u);
    EXPECT_EQ(memcmp(&whole, &reference, sizeof whole), 0);
    EXPECT_EQ(memcmp(&relative, &reference, sizeof relative), 0);
  }
  close(dirFd);
}

// A replaced status call (the NFS time-out's seam) answers the relative read
// too; so does the timed path, which takes the whole name.
TEST_F(AttribRead, AReadRelativeToTheDirectoryKeepsTheStatusSeamAndTheTimeOut) {
  writeFile(dir.file("file"), 3);
  int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  SpecPtr spec = specFor(dir.file("file"));
  Attrib a{};
  platform::setNfsStatCall([](int, const char*, void*) {
    errno = EINVAL;
    return -1;
  });
  EXPECT_EQ(fioGetAttribAt(spec.get(), &a, 0, dirFd, "file"), 106);
  platform::setNfsStatCall(nullptr);
  options.nfsTimeout = 10;
  ASSERT_EQ(fioGetAttribAt(spec.get(), &a, 0, dirFd, "file"), 0);
  EXPECT_EQ(a.size, 3u);
  close(dirFd);
}

int failingAclPath(const char*, int, int, aclent_t*) {
  errno = EIO;
  return -1;
}
int failingAclFd(int, int, int, aclent_t*) {
  errno = EIO;
  return -1;
}

TEST_F(AttribRead, AFailingAclQueryMarksAFullRecord) {
  writeFile(dir.file("file"), 5);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  platform::setAclCalls(failingAclPath, failingAclFd);
  Attrib a{};
  EXPECT_EQ(read(dir.file("file"), &a), 438);
  EXPECT_EQ(a.type, 0x249 | 0x4000);
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.os, 12);

  _CorrCInfo entry{};
  entry.fsBasicType = 0x1200 | 41;  // only the low byte becomes the record's fs
  SpecPtr spec = specFor(dir.file("file"));
  spec->corrEntry = &entry;
  EXPECT_EQ(fioGetAttrib(spec.get(), &a, 0), 439);
  EXPECT_EQ(a.type, 0x249 | 0x8000);
  EXPECT_EQ(a.fs, 41);
  spec->corrEntry = nullptr;

  options.aclDirsOnly = 1;
  EXPECT_EQ(read(dir.file("file"), &a), 0) << "no ACL query for a file";
  EXPECT_EQ(a.type, 0x249);
  EXPECT_EQ(read(dir.file("sub"), &a), 438);
  EXPECT_EQ(a.type, 0x24A | 0x4000);
}

// SKIPACL, and every object that is neither a file nor a directory, read no
// ACL: the failing query is never reached and the record carries none. A
// file and a directory still ask, and fail.
TEST_F(AttribRead, SkipAclAndSpecialObjectsAskForNoAcl) {
  writeFile(dir.file("file"), 5);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
  platform::setAclCalls(failingAclPath, failingAclFd);
  struct {
    const char* name;
    int skipAcl;
    int follow;
    int rc;
  } const cases[] = {
      {"file", 1, 0, 0},  {"sub", 1, 0, 0},  {"fifo", 0, 0, 0},  {"link", 0, 0, 0},
      {"file", 0, 0, 438}, {"sub", 0, 0, 438}, {"link", 0, 1, 438}, {"link", 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " skipACL " + std::to_string(c.skipAcl) + " follow " +
                 std::to_string(c.follow));
    options.skipACL = c.skipAcl;
    Attrib a{};
    a.dep.aclSize = 7;
    EXPECT_EQ(read(dir.file(c.name), &a, c.follow), c.rc);
    EXPECT_EQ(a.dep.aclSize, 0u);
    EXPECT_EQ(a.dep.aclChecksum, 0u);
  }
  options.skipACL = 0;
}

int deniedAclPath(const char*, int, int, aclent_t*) {
  errno = EACCES;
  return -1;
}
int deniedAclFd(int, int, int, aclent_t*) {
  errno = EACCES;
  return -1;
}

// An ACL the file system refuses to show: a user other than root backs the
// object up without it, root gets the failure.
TEST_F(AttribRead, ADeniedAclIsAbsentForAUserAndAFailureForRoot) {
  ASSERT_EQ(geteuid(), 0u) << "the test command runs as root";
  const platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found) << "needs the test user vlttest (scripts/install_deps.sh)";
  core_test::TempDir open{platform_test::kTestUserDirMode};
  writeFile(open.file("file"), 5);
  ASSERT_EQ(chmod(open.file("file").c_str(), 0644), 0);
  platform::setAclCalls(deniedAclPath, deniedAclFd);
  Attrib a{};
  EXPECT_EQ(read(open.file("file"), &a), 438);
  EXPECT_EQ(a.type & 0x4000, 0x4000);
  platform_test::ChildResult child = platform_test::runAsUser(user.uid, user.gid, [&] {
    Attrib b{};
    b.dep.aclSize = 7;
    int rc = read(open.file("file"), &b);
    return std::to_string(rc) + " " + std::to_string(b.dep.aclSize) + " " +
           std::to_string(b.type & 0x4000);
  });
  EXPECT_TRUE(child.exitedWith(0));
  EXPECT_EQ(child.output, "0 0 0");
}

}  // namespace
