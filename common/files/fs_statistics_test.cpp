/*
 * Checks the statistics object against real files in a temporary directory, and virtualStatFS
 * against a prefilled record. The StatsCase fixture points the global options at that directory
 * and makes the process-wide mutex, so an object built in a test body finds both ready. A typical
 * test builds an object, sets figures or plants a file, dumps or loads, and then compares the
 * exact file text, its inode or its mode. Waits between lock attempts go to a recorder, so
 * contention tests run without delay. The options pointer, the environment table, the mutex and
 * the cluster flag outlive a test, so the fixtures put them back in TearDown.
 */
#include "common/files/fs_statistics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/cstring.h"
#include "common/core/environment_table.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/options/client_options.h"
#include "common/platform/file_systems.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/threads.h"

namespace {

using platform_test::fileText;

// The sleep seam takes a plain function pointer that carries no state, so the recorded waits live
// in a function-local static. They survive from one test to the next, which is why SetUp clears
// them.
std::vector<int>& sleeps() {
  static std::vector<int> waits;
  return waits;
}
void recordSleep(int milliseconds) { sleeps().push_back(milliseconds); }

// Replaces whatever the file held, because an ofstream opened this way truncates. Binary mode
// keeps the bytes exactly as given.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Statistics in a temporary log directory (the options' VLT_LOG setting),
// the statistics mutex made, the lock waits recorded instead of slept.
class StatsCase : public ::testing::Test {
 protected:
  // The options must be in place before a test builds an fsStatsObject, because the constructor
  // works out both paths and a later change would not reach that object.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    saved = optionsP;
    optionsP = &options;
    strcpy(options.logDir, dir.path().c_str());
    ASSERT_EQ(statsGlobalInit(), 0);
    sleeps().clear();
    files::statsSetSleep(recordSleep);
    // The value is copied into a string because a later setenv may invalidate the pointer getenv
    // returned. The separate flag tells a variable that was unset from one that was set but empty.
    savedVltDir = getenv("VLT_DIR") != nullptr ? getenv("VLT_DIR") : "";
    hadVltDir = getenv("VLT_DIR") != nullptr;
  }
  // GoogleTest runs this after a failed assertion in the body as well, so the global state does
  // not leak into the next test.
  void TearDown() override {
    files::statsSetSleep(nullptr);
    statsGlobalDestroy();
    optionsP = saved;
    if (hadVltDir) setenv("VLT_DIR", savedVltDir.c_str(), 1);
    else unsetenv("VLT_DIR");
    euSetPrivilegeCheck(nullptr);
    euFreeEnvironment(nullptr);
  }
  // VLT_DIR as a process's start-up takes it into the environment table;
  // null unsets it.
  void useVltDir(const char* value) {
    if (value != nullptr) setenv("VLT_DIR", value, 1);
    else unsetenv("VLT_DIR");
    // Changing the process environment alone is not enough: the statistics code looks in the
    // table, which is refilled here. Objects built earlier keep their old paths.
    euGetEnvironment(nullptr);
  }
  std::string iniPath() const { return dir.file("kvdstats.ini"); }
  std::string lockPath() const { return dir.file("kvdstats.lck"); }

  // GoogleTest builds a new fixture object for each test, so each one starts with its own
  // directory and no statistics or lock file.
  core_test::TempDir dir{platform_test::kTestUserDirMode};
  clientOptions options;
  clientOptions* saved = nullptr;
  std::string savedVltDir;
  bool hadVltDir = false;
};

// The figures are all different, so two keys swapped in a dump or load would show, and all
// nonzero, since a zero would not be written. kGoldenDump spells out the same values; change both
// together.
void setFigures(fsStatsObject& s) {
  s.maxPath = 101;
  s.backedUpObjs = 1;
  s.expiredObjs = 2;
  s.updatedObjs = 3;
  s.totalLocalFiles = 3000000000u;  // above INT32_MAX: "%d" writes it negative
  s.totalServerFiles = 5;
  s.totalLocalDirs = 6;
  s.totalServerDirs = 7;
  s.maxDirDepth = 8;
  s.maxDirCount = 12;
  // Above 4294967295, so a 64-bit figure cut to 32 bits anywhere on the way would be noticed.
  s.totalBackupData = 90000000000ull;
  s.largestFileSize = 10;
  s.cacheDBSize = 11;
  strcpy(s.maxDirName, "/data/a/b");
}

// Each write puts its entry first in the stanza, so a dump in the key order
// 0-8, 12, 9-11, 13 leaves the lines in the reverse order.
constexpr char kGoldenDump[] =
    "[fileSystemStatistics./data]\n"
    "maxDirName=/data/a/b\n"
    "cacheDBSize=11\n"
    "largestFileSize=10\n"
    "totalBackupData=90000000000\n"
    "maxDirCount=12\n"
    "maxDirDepth=8\n"
    "totalServerDirs=7\n"
    "totalLocalDirs=6\n"
    "totalServerFiles=5\n"
    "totalLocalFiles=-1294967296\n"
    "updatedObjs=3\n"
    "expiredObjs=2\n"
    "backedUpObjs=1\n"
    "maxPath=101\n";

TEST_F(StatsCase, DumpWritesEveryKeyAsDecimalTextAndLoadReadsItBack) {
  fsStatsObject out("/data", 7);
  EXPECT_EQ(out.owner, 7);
  setFigures(out);
  ASSERT_EQ(out.DumpStatsToIniFile(), 0);
  EXPECT_EQ(fileText(iniPath()), kGoldenDump);

  // A second object starts with zeroed figures, so what it holds after the load can only have come
  // from the file. Its total of 3000000000 was stored as 3000000000 - 4294967296 = -1294967296 and
  // must turn back into the unsigned value.
  fsStatsObject in("/data", 0);
  ASSERT_EQ(in.LoadStatsFromIniFile(), 0);
  EXPECT_EQ(in.maxPath, 101u);
  EXPECT_EQ(in.backedUpObjs, 1u);
  EXPECT_EQ(in.expiredObjs, 2u);
  EXPECT_EQ(in.updatedObjs, 3u);
  EXPECT_EQ(in.totalLocalFiles, 3000000000u);
  EXPECT_EQ(in.totalServerFiles, 5u);
  EXPECT_EQ(in.totalLocalDirs, 6u);
  EXPECT_EQ(in.totalServerDirs, 7u);
  EXPECT_EQ(in.maxDirDepth, 8u);
  EXPECT_EQ(in.maxDirCount, 12u);
  EXPECT_EQ(in.totalBackupData, 90000000000ull);
  EXPECT_EQ(in.largestFileSize, 10u);
  EXPECT_EQ(in.cacheDBSize, 11u);
  EXPECT_STREQ(in.maxDirName, "/data/a/b");
}

// A figure the file holds already is not written again (each write
// replaces the file, so its inode tells); a changed one is, as before.
TEST_F(StatsCase, ADumpOfTheFiguresTheFileHoldsLeavesTheFileAlone) {
  fsStatsObject s("/data", 0);
  setFigures(s);
  ASSERT_EQ(s.DumpStatsToIniFile(), 0);
  struct stat first {};
  ASSERT_EQ(lstat(iniPath().c_str(), &first), 0);
  ASSERT_EQ(s.DumpStatsToIniFile(), 0);
  struct stat again {};
  ASSERT_EQ(lstat(iniPath().c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino);
  EXPECT_EQ(fileText(iniPath()), kGoldenDump);
  // An unchanged figure still gives 1: the result says that the file holds the value, not that the
  // file was replaced.
  EXPECT_EQ(s.dumpUint32Stat(101, fsStatMaxPath), 1);

  // Exactly one figure changes, so the file is replaced once. With several replacements the file
  // system could reuse the first inode number and the comparison below could fail by chance.
  s.totalLocalDirs = 60;
  ASSERT_EQ(s.DumpStatsToIniFile(), 0);
  struct stat changed {};
  ASSERT_EQ(lstat(iniPath().c_str(), &changed), 0);
  EXPECT_NE(changed.st_ino, first.st_ino);
  const std::string text = fileText(iniPath());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // changed key has moved from its old place to the top of the stanza.
  EXPECT_EQ(text.rfind("[fileSystemStatistics./data]\ntotalLocalDirs=60\nmaxDirName=", 0), 0u)
      << text;
  // The newline in the pattern matters: without it "totalLocalDirs=6" would also match the new
  // line "totalLocalDirs=60".
  EXPECT_EQ(text.find("totalLocalDirs=6\n"), std::string::npos) << text;
}

TEST_F(StatsCase, DumpSkipsZerosSoAnEarlierValueStays) {
  writeFile(iniPath(),
            "[fileSystemStatistics./other]\nmaxPath=9\n"
            "[fileSystemStatistics./data]\nmaxPath=55\nmaxDirName=/old\n");
  // The object is not loaded first, so its maxPath is 0 and its maxDirName empty while the file
  // has 55 and "/old". Only backedUpObjs is written, and it must land in this stanza, not in the
  // one before it.
  fsStatsObject s("/data", 0);
  s.backedUpObjs = 4;
  ASSERT_EQ(s.DumpStatsToIniFile(), 0);
  EXPECT_EQ(fileText(iniPath()),
            "[fileSystemStatistics./other]\nmaxPath=9\n"
            "[fileSystemStatistics./data]\nbackedUpObjs=4\nmaxPath=55\nmaxDirName=/old\n");
}

TEST_F(StatsCase, LoadWithoutTheFileGives104AndCreatesNothing) {
  fsStatsObject s("/data", 0);
  // A nonzero figure set beforehand shows that the 104 comes back before any field is overwritten.
  // The missing lock file shows that no lock was attempted either.
  s.maxPath = 3;
  EXPECT_EQ(s.LoadStatsFromIniFile(), 104);
  EXPECT_EQ(s.maxPath, 3u);
  EXPECT_FALSE(exists(iniPath()));
  EXPECT_FALSE(exists(lockPath()));
}

TEST_F(StatsCase, LoadWithoutTheStanzaLeavesEveryFigureZero) {
  writeFile(iniPath(), "[fileSystemStatistics./other]\nmaxPath=9\nmaxDirName=/x\n");
  fsStatsObject s("/data", 0);
  // A missing stanza is not a missing file: the load still gives 0 and the single keys count as
  // absent. The other stanza's maxPath=9 must not be picked up.
  ASSERT_EQ(s.LoadStatsFromIniFile(), 0);
  EXPECT_EQ(s.maxPath + s.backedUpObjs + s.maxDirCount, 0u);
  EXPECT_EQ(s.totalBackupData + s.cacheDBSize, 0u);
  EXPECT_STREQ(s.maxDirName, "");
}

TEST_F(StatsCase, ValuesThatDoNotReadAsTheirTypeCountAsMissing) {
  writeFile(iniPath(),
            "[fileSystemStatistics./data]\nmaxPath=0x10\nbackedUpObjs=junk\n"
            "totalBackupData=-5\nlargestFileSize=77\ncacheDBSize=\n");
  fsStatsObject s("/data", 0);
  struct Case {
    int key;
    int rc;
    fsStatType_t type;
  } cases[] = {
      {fsStatMaxPath, 0, fsStatTypeUint32},        // automatic base: hex
      {fsStatBackedUpObjs, 104, fsStatTypeNone},
      {fsStatTotalBackupData, 104, fsStatTypeNone},  // 64-bit values are plain decimal
      {fsStatLargestFileSize, 0, fsStatTypeUint64},
      {fsStatCacheDBSize, 104, fsStatTypeNone},    // empty
      {fsStatExpiredObjs, 104, fsStatTypeNone},    // absent
      {-1, -1, fsStatTypeNone},
      {14, -1, fsStatTypeNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    fsStatValue_t v;
    // Preset to a real type, so the cases expecting none prove that the call itself resets the
    // record.
    v.type = fsStatTypeUint64;
    EXPECT_EQ(s.GetStatValueFromIniFile(&v, c.key), c.rc);
    EXPECT_EQ(v.type, c.type);
  }
  EXPECT_EQ(s.loadUint32Stat(fsStatMaxPath), 16u);
  EXPECT_EQ(s.loadUint64Stat(fsStatLargestFileSize), 77u);
  // The wrong loader for a key's type reads nothing.
  EXPECT_EQ(s.loadUint64Stat(fsStatMaxPath), 0u);
  EXPECT_EQ(s.loadStrPtrStat(fsStatMaxPath), nullptr);
}

TEST_F(StatsCase, SetRefusesBadKeysAndRecords) {
  fsStatsObject s("/data", 0);
  fsStatValue_t none{};
  none.type = fsStatTypeNone;
  fsStatValue_t number{};
  number.type = fsStatTypeUint32;
  number.value.u32 = 5;
  EXPECT_EQ(s.SetStatValueInIniFile(&none, fsStatMaxPath), -1);
  EXPECT_EQ(s.SetStatValueInIniFile(&number, 14), -1);
  EXPECT_EQ(s.SetStatValueInIniFile(&number, -1), -1);
  EXPECT_EQ(s.SetStatValueInIniFile(&number, fsStatMaxDirName), -1);  // not the key's type
  // Each refusal comes before the statistics file would be created.
  EXPECT_FALSE(exists(iniPath()));
  // A text that would break the stanza's lines is a failed write.
  EXPECT_EQ(s.dumpStrPtrStat("two\nlines", fsStatMaxDirName), 0);
  // Skipped zeros and empty texts give 0, the same as a failed write, so a caller cannot tell the
  // two apart from the result.
  EXPECT_EQ(s.dumpUint32Stat(0, fsStatMaxPath), 0);
  EXPECT_EQ(s.dumpStrPtrStat("", fsStatMaxDirName), 0);
  EXPECT_FALSE(exists(iniPath()));
  EXPECT_EQ(s.dumpUint32Stat(5, fsStatMaxPath), 1);
  EXPECT_EQ(fileText(iniPath()), "[fileSystemStatistics./data]\nmaxPath=5\n");
  // The key now has the value 5, yet asking for it as text gives null, so there is no copy to
  // free.
  char* text = s.loadStrPtrStat(fsStatMaxPath);
  EXPECT_EQ(text, nullptr);
}

TEST_F(StatsCase, TheDirectoryComesFromTheLogSettingThenVltDirThenTheWorkingDirectory) {
  useVltDir("/opt/x");
  char path[kStatsFilePathSize];
  {
    fsStatsObject s("/data", 0);
    s.getfsStatIniFileName(path);
    EXPECT_EQ(std::string(path), iniPath());
    EXPECT_EQ(std::string(s.lockFilePath()), lockPath());
  }
  // An empty log directory counts as not set, which lets the next source, VLT_DIR, decide.
  options.logDir[0] = '\0';
  struct Case {
    const char* vltDir;
    std::string ini, lock;
  } cases[] = {
      {"/opt/x", "/opt/x/kvdstats.ini", "/opt/x/kvdstats.lck"},
      {"/opt/x/", "/opt/x/kvdstats.ini", "/opt/x/kvdstats.lck"},
  };
  // The two rows differ only in a trailing slash, and both must give a path with a single
  // separator. The object is built after the table is refilled, as it fixes its paths at
  // construction.
  for (const Case& c : cases) {
    useVltDir(c.vltDir);
    fsStatsObject s("/data", 0);
    s.getfsStatIniFileName(path);
    EXPECT_EQ(path, c.ini);
    EXPECT_EQ(s.lockFilePath(), c.lock);
  }
  useVltDir(nullptr);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  fsStatsObject s("/data", 0);
  EXPECT_EQ(std::string(s.statsFilePath()), std::string(cwd) + "/kvdstats.ini");
}

// A privileged process (ids other than its real ones) never lets its
// caller's VLT_DIR choose where it writes: the table leaves it unset, and
// the statistics go to the working directory as with no VLT_DIR at all.
TEST_F(StatsCase, APrivilegedProcessIgnoresVltDir) {
  options.logDir[0] = '\0';
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Has to come before useVltDir, because VLT_DIR is dropped while the table is being filled.
  euSetPrivilegeCheck([] { return 1; });
  useVltDir(dir.path().c_str());
  fsStatsObject s("/data", 0);
  EXPECT_EQ(std::string(s.statsFilePath()), std::string(cwd) + "/kvdstats.ini");
  EXPECT_EQ(std::string(s.lockFilePath()), std::string(cwd) + "/kvdstats.lck");
}

// The file names the backed-up directories: whatever the umask, a new file
// is made 0600 and an older, wider one is narrowed by the next write.
TEST_F(StatsCase, TheStatisticsFileIsPrivate) {
  // With a umask of 0 nothing is masked off at creation, so the 0600 seen below must come from the
  // code itself.
  core_test::UmaskScope open(0);
  fsStatsObject s("/data", 0);
  ASSERT_EQ(s.dumpUint32Stat(5, fsStatMaxPath), 1);
  struct stat info;
  ASSERT_EQ(lstat(iniPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(chmod(iniPath().c_str(), 0644), 0);
  // The value has to differ from the 5 already stored: an equal one would leave the file alone,
  // and with it the mode 0644.
  ASSERT_EQ(s.dumpUint32Stat(6, fsStatMaxPath), 1);
  ASSERT_EQ(lstat(iniPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(fileText(iniPath()), "[fileSystemStatistics./data]\nmaxPath=6\n");
}

TEST_F(StatsCase, TheLockFileIsPrivateAndNeverALinkFollowed) {
  {
    core_test::UmaskScope open(0);
    fsStatsObject s("/data", 0);
    ASSERT_EQ(s.dumpUint32Stat(5, fsStatMaxPath), 1);
    struct stat info;
    ASSERT_EQ(stat(lockPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  // symlink fails when the name is already taken, so the lock file of the first part has to go
  // first.
  ASSERT_EQ(unlink(lockPath().c_str()), 0);
  std::string target = dir.file("target");
  ASSERT_EQ(symlink(target.c_str(), lockPath().c_str()), 0);
  fsStatsObject s("/data", 0);
  EXPECT_EQ(s.LockStatsFile(), 118);  // ELOOP
  // The link's target does not exist, so an open that followed the link and created the file would
  // leave it behind.
  EXPECT_FALSE(exists(target));
  EXPECT_EQ(s.dumpUint32Stat(6, fsStatMaxPath), 0);
  EXPECT_FALSE(exists(target));
  EXPECT_EQ(fileText(iniPath()), "[fileSystemStatistics./data]\nmaxPath=5\n");
  // The failed lock must have given the mutex back, so it can be taken here. It is released again
  // at once, so that TearDown does not destroy a held mutex.
  EXPECT_EQ(pkTryMutex(statsGlobalMutex()), 0);
  pkReleaseMutex(statsGlobalMutex());
}

TEST_F(StatsCase, AStatisticsFileThatIsALinkIsNotWrittenThrough) {
  std::string target = dir.file("target");
  writeFile(target, "keep\n");
  ASSERT_EQ(symlink(target.c_str(), iniPath().c_str()), 0);
  fsStatsObject s("/data", 0);
  // The 0 means a failed write here, not a skipped figure, as the value is 5.
  EXPECT_EQ(s.dumpUint32Stat(5, fsStatMaxPath), 0);
  EXPECT_EQ(fileText(target), "keep\n");
}

TEST_F(StatsCase, ALockHeldByAnotherProcessGivesItsErrorAfterFiveAttempts) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  std::string lock = lockPath();
  // The holder has to be another process: fcntl record locks belong to a process, so a lock taken
  // in this one would not conflict. One pipe reports that the lock is held, the other tells the
  // holder to finish.
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    alarm(60);  // never outlives a test that failed to release it
    close(ready[0]);
    // The child's own copy of the write end must be closed, or its read below would never see end
    // of file when the parent closes the other copy.
    close(release[1]);
    int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    // Start and length stay 0, which for fcntl means from the beginning to the end of the file,
    // whatever its size.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    char ok = fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
    // _exit leaves the child without running the exit handlers or flushing the buffers it
    // inherited from the test process.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char ignored;
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(0);
  }
  // Once the parent's copy is closed, a child that dies early ends the pipe, so the wait below
  // returns and the read fails instead of hanging.
  close(ready[1]);
  close(release[0]);
  struct pollfd wait {ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 30000), 1);
  char ok = 'n';
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  fsStatsObject s("/data", 0);
  int rc = s.LockStatsFile();
  EXPECT_TRUE(rc == 112 || rc == 106) << rc;  // EAGAIN or EACCES, as fcntl reports it
  // Five attempts have four gaps between them, so there are four waits of 1000 ms and none after
  // the last attempt.
  EXPECT_EQ(sleeps(), (std::vector<int>{1000, 1000, 1000, 1000}));
  // The mutex is released with the failure.
  EXPECT_EQ(pkTryMutex(statsGlobalMutex()), 0);
  pkReleaseMutex(statsGlobalMutex());
  fsStatValue_t v{};
  EXPECT_EQ(s.GetStatValueFromIniFile(&v, fsStatMaxPath), -1);
  EXPECT_EQ(s.dumpUint32Stat(5, fsStatMaxPath), 0);

  close(release[1]);
  close(ready[0]);
  int status = 0;
  // The child's lock goes away when it exits, so waiting for it guarantees that the next attempt
  // finds the lock free and needs no sleep.
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  sleeps().clear();
  EXPECT_EQ(s.LockStatsFile(), 0);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(s.UnlockStatsFile(), 0);
}

TEST_F(StatsCase, ThreadsDumpingAtOnceLoseNoStanza) {
  // Each write rewrites the whole file: without the mutex one thread's
  // replacement would drop the other's latest values.
  statsGlobalDestroy();
  // The thread mode is switched on before the mutex is made again, so that the mutex is created
  // for a threaded process.
  psSetThreadMode(1);
  ASSERT_EQ(statsGlobalInit(), 0);
  auto dumpMany = [](const char* name) {
    for (uint32_t i = 1; i <= 15; ++i) {
      fsStatsObject s(name, 0);
      s.maxPath = i;
      s.backedUpObjs = i;
      s.DumpStatsToIniFile();
    }
  };
  // The file lock cannot keep these two apart, since fcntl locks do not exclude threads of the
  // same process; only the mutex does. Each thread ends with 15 in both figures, so a lower or
  // missing value means a lost write.
  std::thread a(dumpMany, "/a");
  std::thread b(dumpMany, "/b");
  a.join();
  b.join();
  for (const char* name : {"/a", "/b"}) {
    SCOPED_TRACE(name);
    fsStatsObject s(name, 0);
    ASSERT_EQ(s.LoadStatsFromIniFile(), 0);
    EXPECT_EQ(s.maxPath, 15u);
    EXPECT_EQ(s.backedUpObjs, 15u);
  }
  statsGlobalDestroy();
  psSetThreadMode(0);
}

// The mutex comes first in the locking order, so without it the lock file is not even created. The
// second destroy in TearDown then finds nothing to do.
TEST_F(StatsCase, WithoutTheMutexEveryLockFails) {
  statsGlobalDestroy();
  fsStatsObject s("/data", 0);
  EXPECT_EQ(s.LockStatsFile(), -1);
  EXPECT_EQ(s.dumpUint32Stat(5, fsStatMaxPath), 0);
  EXPECT_FALSE(exists(lockPath()));
}

TEST_F(StatsCase, ANonRootProcessGets928AndTouchesNoFile) {
  platform_test::TestUser user = platform_test::testUser();
  if (getuid() != 0 || !user.found) GTEST_SKIP() << "needs root and the test user vlttest";
  std::string before = "[fileSystemStatistics./data]\nmaxPath=55\n";
  writeFile(iniPath(), before);
  platform_test::ChildResult child = platform_test::runAsUser(user.uid, user.gid, [] {
    fsStatsObject s("/data", 0);
    s.maxPath = 9;
    int load = s.LoadStatsFromIniFile();
    int dump = s.DumpStatsToIniFile();
    return std::to_string(load) + " " + std::to_string(dump) + " " + std::to_string(s.maxPath);
  });
  EXPECT_TRUE(child.exitedWith(0));
  // The last 9 shows that a refused load leaves the figure as it was instead of zeroing it. The
  // absent lock file below shows that the root check comes before locking.
  EXPECT_EQ(child.output, "928 928 9");
  EXPECT_EQ(fileText(iniPath()), before);
  EXPECT_FALSE(exists(lockPath()));
}

// ---- virtualStatFS ---------------------------------------------------------------

class VirtualStatFS : public ::testing::Test {
 protected:
  void SetUp() override {
    spec = fmNewFileSpec("/vmp", "/dir", "/file");
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(fmSetVirtualFSName(spec, "/vmp"), 0);
  }
  void TearDown() override {
    // The cluster flag belongs to the whole process and the last table row sets it to 1, so it is
    // cleared for later tests.
    getFileSubsystemInfoHandle()->clusterAvailable = 0;
    fmDeleteFileSpec(spec);
  }
  fileSpec_t* spec = nullptr;
};

TEST_F(VirtualStatFS, TheTypeFollowsTheSystemObjectAndTheGivenName) {
  // The rows fix the precedence: a given file-space name wins over the system-object type, as the
  // fourth row has both and expects "SYSTEM". It also suppresses the drive letter, even on a
  // cluster with 'C' set, as the third row shows.
  struct Case {
    uint32_t systemObjectType;
    uint32_t fsNameGiven;
    char driveLetter;
    int cluster;
    const char* type;
    uint16_t code;
    char drive;
  } cases[] = {
      {0, 0, 0, 0, "KVDVFS", 48, 'z'},
      {0x4000000, 0, 0, 0, "VSS", 56, 'z'},
      {0, 1, 'C', 1, "SYSTEM", 48, 0},
      {0x4000000, 1, 0, 0, "SYSTEM", 48, 0},
      {0, 0, 'C', 0, "KVDVFS", 48, 'z'},  // a drive letter counts only on a cluster
      {0, 0, 'C', 1, "KVDVFS", 48, 'C'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    spec->systemObjectType = c.systemObjectType;
    spec->fsNameGiven = c.fsNameGiven;
    spec->driveLetter = c.driveLetter;
    getFileSubsystemInfoHandle()->clusterAvailable = static_cast<uint32_t>(c.cluster);
    fioStatFSInfo info;
    // Filled with a nonzero pattern, so the zeros checked below must have been written by the
    // call; a skipped field would still hold 0x5A bytes.
    memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(virtualStatFS(spec, &info), 0);
    EXPECT_STREQ(info.fsTypeName, c.type);
    EXPECT_EQ(info.fsBasicType, c.code);
    EXPECT_EQ(info.driveLetter, c.drive);
    EXPECT_EQ(info.dirDelimiter, '/');
    EXPECT_EQ(info.maxNameLength, 1024);
    EXPECT_STREQ(info.fsName, "/vmp");
    EXPECT_EQ(info.nameValid, 1u);
    EXPECT_EQ(info.bIsFSCaseSensitive, 1u);
    // Everything else is zeroed.
    EXPECT_EQ(info.fsCapacity, 0u);
    EXPECT_EQ(info.labelPresent, 0u);
    EXPECT_EQ(info.bIsRemote + info.bIsRemovable, 0u);
    EXPECT_STREQ(info.mountPath, "");
  }
  EXPECT_EQ(virtualStatFS(nullptr, nullptr), 109);
}

}  // namespace
