// The attribute setters on real objects: owner, mode and times as root and,
// in a child, as the test user; failures of the calls forced through their
// seam; and that no setter acts through a symbolic link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/platform/attrib_set_calls.h"
#include "common/platform/privilege_test_support.h"

namespace {

using SpecPtr = fileSpecPtr;

// Splits at the last slash and leaves that slash on the name: "/tmp/x/f" becomes "/tmp/x" and
// "/f". The path must contain a slash, otherwise substr throws. The returned pointer owns the
// spec, so specFor(path).get() used as an argument stays valid until that full statement ends.
SpecPtr specFor(const std::string& path) {
  size_t slash = path.rfind('/');
  return SpecPtr(fmNewFileSpec(path.substr(0, slash).c_str(), "", path.substr(slash).c_str()));
}

// The mode counts only when open creates the file, and the umask still applies. A failed ASSERT
// leaves just this helper, not the calling test.
void makeFile(const std::string& path, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "data", 4), 4);
  close(fd);
}

// Uses lstat so that a link reports its own mode and times, not its target's. If the call fails,
// the test is marked failed and a zeroed struct comes back.
struct stat lstatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

constexpr uint32_t k1999 = 917000000;   // 1999-01-22
constexpr uint32_t k2030 = 1900000000;  // 2030-03-17

// The record of a regular file to put back.
Attrib record(uid_t uid, gid_t gid, uint32_t mode) {
  // Value-initialised, so oldFormat stays 0 and the access time set below is used.
  Attrib a{};
  a.type = 0x249;
  a.dep.mode = S_IFREG | mode;
  a.dep.uid = uid;
  a.dep.gid = gid;
  // The two times differ from each other and from the current time, so a swapped or unset time
  // shows up in the checks.
  a.dep.atime = k1999;
  a.dep.mtime = k2030;
  return a;
}

// Calls that fail with a chosen errno, counting every call made.
std::atomic<int> chownErrno{0}, chmodErrno{0}, utimesErrno{0};
std::atomic<int> chownCalls{0}, chmodCalls{0}, utimesCalls{0};

// The count goes up before the forced failure is considered, so a refused call counts as tried.
// With chownErrno at 0 the real call runs and sets errno itself.
int countedChown(int dirFd, const char* name, uid_t uid, gid_t gid, int flags) {
  ++chownCalls;
  if (chownErrno != 0) {
    errno = chownErrno;
    return -1;
  }
  // The flags are handed on unchanged: the link tests depend on the real call seeing exactly what
  // the setter asked for.
  return fchownat(dirFd, name, uid, gid, flags);
}
int countedChmod(int dirFd, const char* name, mode_t mode, int flags) {
  ++chmodCalls;
  if (chmodErrno != 0) {
    errno = chmodErrno;
    return -1;
  }
  return fchmodat(dirFd, name, mode, flags);
}
int countedUtimes(int dirFd, const char* name, const struct timespec times[2], int flags) {
  ++utimesCalls;
  if (utimesErrno != 0) {
    errno = utimesErrno;
    return -1;
  }
  return utimensat(dirFd, name, times, flags);
}

class AttribSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters and forced errors are globals shared by all tests here, so a value left by one
    // test would otherwise make the next one fail or miscount.
    chownErrno = chmodErrno = utimesErrno = 0;
    chownCalls = chmodCalls = utimesCalls = 0;
    const platform::attribSetCalls_t calls = {countedChown, countedChmod, countedUtimes};
    platform::setAttribSetCalls(&calls);
  }
  // Runs after a failed assertion or a skip too, so the counting calls never stay installed beyond
  // a test.
  void TearDown() override { platform::setAttribSetCalls(nullptr); }
  // Created with the test user's directory mode because one test works in it from a child running
  // as that user.
  core_test::TempDir dir{platform_test::kTestUserDirMode};
};

TEST_F(AttribSet, RootPutsBackOwnerGroupModeWithSetIdAndTimes) {
  if (geteuid() != 0) GTEST_SKIP() << "setting another owner needs root";
  platform_test::TestUser user = platform_test::testUser();
  if (!user.found) GTEST_SKIP() << "needs the test user";
  const std::string path = dir.file("f");
  makeFile(path);
  // 06750 is set-user-id and set-group-id on top of 0750. Linux drops set-id bits when an
  // executable file changes owner, so the check for the full 06750 holds only if the mode is set
  // after the owner.
  Attrib a = record(user.uid, user.gid, 06750);
  EXPECT_EQ(FIOChgAttrib(specFor(path).get(), &a), 0);
  struct stat st = lstatOf(path);
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_gid, user.gid);
  EXPECT_EQ(st.st_mode & 07777, 06750u);
  EXPECT_EQ(st.st_atime, k1999);
  EXPECT_EQ(st.st_mtime, k2030);
}

// The test user restores a root-owned record into a file of its own: chown
// is not tried, the mode goes on without set-id bits, the times are set.
TEST_F(AttribSet, AnotherUserSkipsChownAndStillSetsModeAndTimes) {
  std::string reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  const std::string path = dir.file("mine");
  makeFile(path, 0600);
  // The child can change mode and times only on a file it owns, so root gives the file away first.
  ASSERT_EQ(chown(path.c_str(), user.uid, user.gid), 0);
  platform_test::ChildResult child = platform_test::runAsUser(user.uid, user.gid, [&]() -> std::string {
    Attrib a = record(0, 0, 06755);
    int rc = FIOChgAttrib(specFor(path).get(), &a);
    // The count is returned as text because the child increments its own copy of the counter; the
    // parent's would still read 0.
    return "rc=" + std::to_string(rc) + "\nchown=" + std::to_string(chownCalls.load()) + "\n";
  });
  EXPECT_EQ(platform_test::probeValue(child.output, "rc"), "0") << child.output;
  EXPECT_EQ(platform_test::probeValue(child.output, "chown"), "0") << child.output;
  struct stat st = lstatOf(path);
  EXPECT_EQ(st.st_uid, user.uid);
  // The record asked for 06755; without the set-id bits 06000 that leaves 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_atime, k1999);
  EXPECT_EQ(st.st_mtime, k2030);
}

// Every call is tried; the first failure decides the code, and a mode whose
// owner could not be set loses its set-id bits.
TEST_F(AttribSet, EachCallIsTriedAndTheFirstFailureReturned) {
  // Where chmod is forced to fail, the expected mode is the 0644 the file was created with. Where
  // chown fails, 04755 loses 04000 and gives 0755. In the fourth row chown's 106 wins over the 158
  // that EROFS gives alone. An rc of -2 is a marker for "any non-zero code".
  const struct {
    const char* name;
    int chownFails, chmodFails, utimesFails;
    int rc;
    uint32_t mode;  // expected afterwards (record 04755)
    bool timesSet;
  } cases[] = {
      {"chown EPERM", EPERM, 0, 0, 106, 0755, true},
      {"chmod EROFS", 0, EROFS, 0, 158, 0644, true},
      {"utime EIO", 0, 0, EIO, -2, 04755, false},
      {"chown EPERM, then utime EROFS", EPERM, 0, EROFS, 106, 0755, false},
      {"chmod EPERM, then utime EROFS", 0, EPERM, EROFS, 106, 0644, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each row, so neither mode nor times carry over from the row before.
    const std::string path = dir.file("f" + std::to_string(n++));
    makeFile(path, 0644);
    chownErrno = c.chownFails;
    chmodErrno = c.chmodFails;
    utimesErrno = c.utimesFails;
    chownCalls = chmodCalls = utimesCalls = 0;
    // The process's own ids, so a chown that is not forced to fail changes nothing.
    Attrib a = record(geteuid(), getegid(), 04755);
    int rc = FIOChgAttrib(specFor(path).get(), &a);
    if (c.rc == -2)
      EXPECT_NE(rc, 0) << "translated, never success";
    else
      EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(chownCalls.load(), 1);
    EXPECT_EQ(chmodCalls.load(), 1);
    EXPECT_EQ(utimesCalls.load(), 1);
    struct stat st = lstatOf(path);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Compares two truth values: a fresh file carries the current time, so it equals k2030 only if
    // the time call went through.
    EXPECT_EQ(st.st_mtime == k2030, c.timesSet);
  }
}

TEST_F(AttribSet, NoSetterActsThroughASymbolicLink) {
  const std::string target = dir.file("target");
  const std::string link = dir.file("link");
  makeFile(target, 0600);
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  struct stat before = lstatOf(target);

  Attrib a = record(geteuid(), getegid(), 06777);
  // Only the mode says link here; the type word is still the regular file's 0x249.
  a.dep.mode = S_IFLNK | 0777;
  EXPECT_EQ(FIOChgAttrib(specFor(link).get(), &a), 0);
  EXPECT_EQ(chmodCalls.load(), 0) << "a link has no mode to set";
  // A record of a file whose name has become a link meanwhile.
  Attrib file = record(geteuid(), getegid(), 06777);
  EXPECT_EQ(FIOChgAttrib(specFor(link).get(), &file), 0);
  EXPECT_EQ(FIOChgUtime(specFor(link).get(), &file), 0);
  EXPECT_EQ(fioResetAttrib(specFor(link).get()), 0);

  struct stat after = lstatOf(target);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // Whole seconds are enough: a time set through the link would move the target to 1999 or 2030.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(lstatOf(link).st_mtime, k2030) << "the link's own times";
}

TEST_F(AttribSet, UtimeSetsBothTimesOrNothing) {
  const std::string path = dir.file("f");
  makeFile(path);
  Attrib a = record(geteuid(), getegid(), 0644);
  EXPECT_EQ(FIOChgUtime(specFor(path).get(), &a), 0);
  struct stat st = lstatOf(path);
  EXPECT_EQ(st.st_atime, k1999);
  EXPECT_EQ(st.st_mtime, k2030);

  // An old-format record has no access time: now stands for it.
  time_t start = time(nullptr);
  // The record still holds k1999 as its access time, so the check below also shows that this value
  // is ignored.
  a.oldFormat = 1;
  a.dep.mtime = k1999;
  EXPECT_EQ(FIOChgUtime(specFor(path).get(), &a), 0);
  st = lstatOf(path);
  EXPECT_GE(st.st_atime, start);
  EXPECT_EQ(st.st_mtime, k1999);

  // A modification time of 0 means no call at all, so the k1999 from the step before must still be
  // there.
  a.dep.mtime = 0;
  utimesCalls = 0;
  EXPECT_EQ(FIOChgUtime(specFor(path).get(), &a), 0);
  EXPECT_EQ(utimesCalls.load(), 0);
  EXPECT_EQ(lstatOf(path).st_mtime, k1999);

  a.dep.mtime = k2030;
  utimesErrno = EIO;
  EXPECT_EQ(FIOChgUtime(specFor(path).get(), &a), -1);
  // utimesErrno is still EIO, so 109 instead of -1 shows that the arguments are checked before the
  // call is made.
  EXPECT_EQ(FIOChgUtime(nullptr, &a), 109);
  EXPECT_EQ(FIOChgUtime(specFor(path).get(), nullptr), 109);
  // Unlike FIOChgUtime, a null record counts here as nothing to do and succeeds.
  EXPECT_EQ(FIOChgAttrib(specFor(path).get(), nullptr), 0);
}

TEST_F(AttribSet, ResetAttribLeavesOwnerReadWrite) {
  const std::string path = dir.file("f");
  makeFile(path, 0444);
  EXPECT_EQ(fioResetAttrib(specFor(path).get()), 0);
  // Starting from 0444, the owner gains write and group and others lose read.
  EXPECT_EQ(lstatOf(path).st_mode & 07777, 0600u);
  EXPECT_EQ(fioResetAttrib(specFor(dir.file("absent")).get()), 104);
}

// Below a marked destination root the setters reach the object only through
// real directories: a link planted in place of a directory on the way, or
// in place of the object, leaves what it points to untouched.
TEST_F(AttribSet, BelowADestinationRootNoSetterFollowsAPlantedLink) {
  const std::string root = dir.file("dest");
  const std::string outside = dir.file("outside");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  makeFile(outside + "/f", 0600);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/d").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/f").c_str(), (root + "/f").c_str()), 0);
  struct stat before = lstatOf(outside + "/f");

  // The first name has the link as a directory on the way, the second as the object itself.
  for (const std::string& name : {root + "/d/f", root + "/f"}) {
    SCOPED_TRACE(name);
    SpecPtr spec = specFor(name);
    // The root is the leading part of the full name, so its length marks where the part to be
    // checked for links begins.
    spec->destRootLen = static_cast<uint32_t>(root.size());
    Attrib a = record(geteuid(), getegid(), 06777);
    // The return codes are left unchecked; the test judges only by the state of the outside file.
    FIOChgAttrib(spec.get(), &a);
    FIOChgUtime(spec.get(), &a);
    fioResetAttrib(spec.get());
  }
  struct stat after = lstatOf(outside + "/f");
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

// Counterpart to the planted links: with a root marked but only real directories below it, all
// three setters must still take effect.
TEST_F(AttribSet, BelowADestinationRootARealPathIsSet) {
  const std::string root = dir.file("dest");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
  const std::string name = root + "/d/f";
  makeFile(name, 0600);
  SpecPtr spec = specFor(name);
  spec->destRootLen = static_cast<uint32_t>(root.size());
  Attrib a = record(geteuid(), getegid(), 0640);
  EXPECT_EQ(FIOChgAttrib(spec.get(), &a), 0);
  struct stat st = lstatOf(name);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, k2030);
  // FIOChgAttrib has already set k2030, so a different time is needed to see that FIOChgUtime did
  // its own work.
  a.dep.mtime = k1999;
  EXPECT_EQ(FIOChgUtime(spec.get(), &a), 0);
  EXPECT_EQ(lstatOf(name).st_mtime, k1999);
  EXPECT_EQ(fioResetAttrib(spec.get()), 0);
  EXPECT_EQ(lstatOf(name).st_mode & 07777, 0600u);
}

}  // namespace
