// Files and directories: reads and writes with their return codes, symbolic
// links, creation and removal, names, local time and file times, and the
// keyboard poll on a pseudo-terminal.
#include "common/platform/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "common/core/dates.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/messages/display_formats.h"

namespace {

using core_test::TempDir;

// The stream closes on return, so the text is in the file before the test opens it by path.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Three bytes read into a buffer of eight give a short count, and the next read gives 0. rc is set
// to -1 before each call, so the 0 found afterwards must have been written by psFileRead.
TEST(FileReadWrite, ReadAtEndOfFileGivesZeroWithoutError) {
  TempDir dir;
  std::string path = dir.file("data");
  writeFile(path, "abc");
  int fd = psFileOpen(path.c_str(), O_RDONLY, 0, 0, 0, 0, nullptr);
  ASSERT_GE(fd, 0);
  char buffer[8];
  int rc = -1;
  EXPECT_EQ(psFileRead(fd, buffer, sizeof buffer, &rc), 3u);
  EXPECT_EQ(rc, 0);
  rc = -1;
  EXPECT_EQ(psFileRead(fd, buffer, sizeof buffer, &rc), 0u);
  EXPECT_EQ(rc, 0);
  psFileClose(fd);
}

TEST(FileReadWrite, FailuresGiveZeroAndATranslatedCode) {
  TempDir dir;
  std::string path = dir.file("data");
  int rcUnused = 77;
  // O_WRONLY and O_CREAT go in through separate arguments; the file is missing, so the open
  // succeeds only if both are combined.
  int fd = psFileOpen(path.c_str(), O_WRONLY, 0, O_CREAT, 0, 0600, &rcUnused);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(rcUnused, 77);  // never written
  int rc = -1;
  EXPECT_EQ(psFileWrite(fd, "hello", 5, &rc), 5u);
  EXPECT_EQ(rc, 0);
  // A write that moves nothing is a failure with a code, not a success.
  rc = 0;
  // Asking for 0 bytes makes write return 0 without an error number, the case in which psFileWrite
  // supplies EIO itself.
  EXPECT_EQ(psFileWrite(fd, "x", 0, &rc), 0u);
  EXPECT_NE(rc, 0);
  // Reading a write-only descriptor: EBADF, which "read" translates to 104.
  char buffer[4];
  rc = 0;
  EXPECT_EQ(psFileRead(fd, buffer, sizeof buffer, &rc), 0u);
  EXPECT_EQ(rc, 104);
  psFileClose(fd);
  // The parent directory is missing; the null rc is harmless because psFileOpen does not use it.
  EXPECT_EQ(psFileOpen(dir.file("missing/x").c_str(), O_RDONLY, 0, 0, 0, 0, nullptr), -1);
}

TEST(SymbolicLinks, ALinkIsToldFromEverythingElse) {
  TempDir dir;
  std::string file = dir.file("file");
  writeFile(file, "x");
  std::string dangling = dir.file("dangling");
  // The target does not exist, so a correct answer shows that the link itself is read and not
  // followed.
  ASSERT_EQ(symlink("/nonexistent/target", dangling.c_str()), 0);

  char target[kSymLinkTextMax + 1];
  // A marker text: the checks below find it again if the buffer is not written for a path that is
  // no link.
  strcpy(target, "untouched");
  EXPECT_EQ(psIsFileSymLink(file.c_str(), target), kRcNotSymLink);
  EXPECT_STREQ(target, "untouched");
  EXPECT_EQ(psIsFileSymLink(dir.file("missing").c_str(), target), kRcNotSymLink);
  EXPECT_EQ(psIsFileSymLink(dangling.c_str(), target), 0);
  EXPECT_STREQ(target, "/nonexistent/target");
  // A null target asks only whether the path is a link.
  EXPECT_EQ(psIsFileSymLink(dangling.c_str(), nullptr), 0);
  // A component that is not a directory (ENOTDIR) is a real error.
  EXPECT_EQ(psIsFileSymLink((file + "/below").c_str(), target), 106);

  // unlink removes the link and does not look at its target, so the second call finds nothing.
  EXPECT_EQ(psDeleteSymLink(dangling.c_str()), 0);
  EXPECT_EQ(psDeleteSymLink(dangling.c_str()), 104);  // a missing link is reported
}

TEST(Directories, CreateOneLevelRemoveEmptyOnly) {
  TempDir dir;
  std::string sub = dir.file("sub");
  EXPECT_EQ(psFileCreateDir(sub.c_str(), nullptr), 0);
  EXPECT_EQ(psFileCreateDir(sub.c_str(), nullptr), 108);  // EEXIST
  // Only one level is created: with "a" missing, "a/b" fails with the code for ENOENT.
  EXPECT_EQ(psFileCreateDir(dir.file("a/b").c_str(), nullptr), 104);
  writeFile(sub + "/f", "x");
  // The directory still holds "f". The result is the plain -1 of rmdir, not a translated code as
  // from its neighbours.
  EXPECT_EQ(psFileRemoveDir(sub.c_str()), -1);
  // Any value but 0 serves here; finding 99 again proves that the size argument is not written.
  uint64_t size = 99;
  EXPECT_EQ(psFileRemove((sub + "/f").c_str(), &size), 0);
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(psFileRemove((sub + "/f").c_str(), nullptr), 104);
  EXPECT_EQ(psFileRemoveDir(sub.c_str()), 0);
  EXPECT_EQ(psFileRemoveDir(""), 0);
  EXPECT_EQ(psFileRemoveDir(nullptr), 0);
}

using core_test::UmaskScope;

// lstat gives a link's own mode rather than its target's. A missing path gives 0, which none of
// the modes expected below equals.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Directories, AnOrdinaryDirectoryTakesTheUmaskAPrivateOneNever) {
  TempDir dir;
  // Mask 0 takes nothing, 027 turns 0777 into 0750, and 0177 turns it into 0600. The last also
  // takes the owner's execute bit from 0700, so only the later chmod can make the private
  // directory 0700.
  for (mode_t mask : {mode_t{0}, mode_t{027}, mode_t{0177}}) {
    // The mask is appended in decimal, giving plain0, plain23 and plain127; the checks after the
    // loop use plain0 and own0 from the first round.
    std::string plain = dir.file("plain" + std::to_string(mask));
    std::string own = dir.file("own" + std::to_string(mask));
    {
      // The mask covers just the two creations, in a block of its own, so that the checks lie
      // outside it.
      UmaskScope scope(mask);
      EXPECT_EQ(psFileCreateDir(plain.c_str(), nullptr), 0);
      EXPECT_EQ(platform::createPrivateDir(own.c_str()), 0);
    }
    EXPECT_EQ(modeOf(plain), 0777 & ~mask) << "umask " << std::oct << mask;
    EXPECT_EQ(modeOf(own), 0700u) << "umask " << std::oct << mask;
  }
  std::string own = dir.file("own0");
  EXPECT_EQ(platform::createPrivateDir(own.c_str()), 108);  // EEXIST
  EXPECT_EQ(platform::createPrivateDir(dir.file("a/b").c_str()), 104);
  // A link in the way is neither followed nor given the mode.
  ASSERT_EQ(symlink(dir.file("plain0").c_str(), dir.file("link").c_str()), 0);
  // mkdir fails on the existing link before any mode is set. Had the chmod gone through the link,
  // plain0 would show 0700 instead of 0777.
  EXPECT_NE(platform::createPrivateDir(dir.file("link").c_str()), 0);
  EXPECT_EQ(modeOf(dir.file("plain0")), 0777u);
}

TEST(Directories, BuildPathMakesEveryMissingParent) {
  TempDir dir;
  std::string deep = dir.file("a/b/c/");
  EXPECT_EQ(fioBuildPath(deep.c_str()), 0);
  struct stat st {};
  EXPECT_EQ(stat(dir.file("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A tree that already exists is a success, unlike in psFileCreateDir, where an existing
  // directory gives 108.
  EXPECT_EQ(fioBuildPath(deep.c_str()), 0);
  EXPECT_EQ(fioBuildPath(""), -1);
  writeFile(dir.file("plain"), "x");
  // A plain file stands where a parent directory is needed, so the path cannot be built.
  EXPECT_NE(fioBuildPath(dir.file("plain/sub").c_str()), 0);
}

TEST(Names, FileExists) {
  TempDir dir;
  // An empty file still exists; the check does not depend on its size.
  writeFile(dir.file("f"), "");
  EXPECT_EQ(psFileExists(dir.file("f").c_str()), 1);
  EXPECT_EQ(psFileExists(dir.file("g").c_str()), 0);
  EXPECT_EQ(psFileExists(""), 0);
  EXPECT_EQ(psFileExists(nullptr), 0);
}

TEST(Names, TemporaryNamesAreUnpredictableAndUnused) {
  std::set<std::string> seen;
  // The rounds take turns through the three entry points. A null or empty directory leads each of
  // them to psFileTempName, which is why a buffer of kTempNameSize is enough here; with a real
  // directory it would have to be kPathMax.
  for (int i = 0; i < 50; ++i) {
    char name[kTempNameSize];
    ASSERT_EQ(i % 3 == 0   ? psFileTempName(name)
              : i % 3 == 1 ? psFileTempNameEx(name, nullptr)
                           : psGetAccessibleTempName("", "y", 1, name),
              0);
    std::string text = name;
    EXPECT_EQ(text.rfind("/tmp/v", 0), 0u) << text;
    EXPECT_EQ(text.size(), static_cast<size_t>(kTempNameSize) - 1);
    EXPECT_EQ(access(name, F_OK), -1);  // not created
    seen.insert(text);
  }
  // No file is created, so the check for existing names cannot prevent repeats; only the random
  // digits do. With 65 bits, a repeat among 50 names is practically impossible.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(psFileTempName(nullptr), -1);
  EXPECT_EQ(psFileTempNameEx(nullptr, "/tmp"), -1);
}

TEST(Names, TemporaryNamesLieInTheDirectoryGiven) {
  TempDir dir;
  // Every case must give this same start, so extra slashes at the end of the directory have to
  // vanish.
  const std::string expectedStart = dir.path() + "/v";
  const struct {
    const char* what;
    std::string directory;
    bool accessible;  // psGetAccessibleTempName, else psFileTempNameEx
  } cases[] = {
      {"the directory", dir.path(), false},
      {"with a slash", dir.path() + "/", false},
      {"with two slashes", dir.path() + "//", false},
      {"an accessible name", dir.path(), true},
  };
  for (const auto& c : cases) {
    char name[kPathMax];
    ASSERT_EQ(c.accessible ? psGetAccessibleTempName(c.directory.c_str(), "base", 1, name)
                           : psFileTempNameEx(name, c.directory.c_str()),
              0)
        << c.what;
    std::string text = name;
    EXPECT_EQ(text.rfind(expectedStart, 0), 0u) << c.what << ": " << text;
    EXPECT_EQ(text.size(), expectedStart.size() + 13) << text;
    // No slash after the lead letter means that the name lies directly in the directory, not in
    // one below it.
    EXPECT_EQ(text.find('/', expectedStart.size()), std::string::npos) << text;
    // Not created: the caller creates it, exclusively.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    // O_EXCL fails if anything already has the name, so a valid descriptor confirms that it was
    // free.
    EXPECT_GE(fd, 0) << c.what << ": " << text;
    if (fd >= 0) close(fd);
  }
  char name[kPathMax];
  ASSERT_EQ(psFileTempNameEx(name, "/"), 0);
  EXPECT_EQ(std::string(name).rfind("/v", 0), 0u) << name;
  // "/v" and 13 digits: the root must not get a second slash.
  EXPECT_EQ(strlen(name), 15u);

  writeFile(dir.file("plain"), "x");
  // The three refusals below must come before the first write to the buffer, so this text has to
  // survive them.
  strcpy(name, "untouched");
  EXPECT_EQ(psFileTempNameEx(name, dir.file("missing").c_str()), -1);
  EXPECT_EQ(psFileTempNameEx(name, dir.file("plain").c_str()), -1);
  EXPECT_EQ(psGetAccessibleTempName(dir.file("missing").c_str(), "base", 1, name), -1);
  EXPECT_STREQ(name, "untouched");
}

TEST(Names, ATemporaryNameFitsInThePathLimitOrIsRefused) {
  TempDir dir;
  // The temporary directory spelt with exactly length bytes ("//" and "/.").
  auto spelt = [&dir](size_t length) {
    std::string directory = dir.path();
    // Each "/." adds two bytes, so an odd difference first needs a single slash. A 20-byte
    // directory brought to 1009 gets one slash and 494 times "/.". Ending in a dot matters:
    // trailing slashes would be stripped, and the length would no longer count in full.
    if ((length - directory.size()) % 2 != 0) directory += "/";
    while (directory.size() < length) directory += "/.";
    return directory;
  };
  // The directory, "/v" and 13 digits make at most kPathMax - 1 bytes.
  const size_t longest = static_cast<size_t>(kPathMax) - 1 - 2 - 13;
  char name[kPathMax];
  std::string fits = spelt(longest);
  // 1024 - 1 - 2 - 13 = 1008. The resulting name has 1023 characters and fills the buffer with its
  // NUL; one byte more of directory must be refused.
  ASSERT_EQ(fits.size(), longest);
  ASSERT_EQ(psFileTempNameEx(name, fits.c_str()), 0);
  EXPECT_EQ(strlen(name), static_cast<size_t>(kPathMax) - 1);
  std::string over = spelt(longest + 1);
  ASSERT_EQ(over.size(), longest + 1);
  EXPECT_EQ(psFileTempNameEx(name, over.c_str()), -1);
}

// Saves PWD before each test and restores it afterwards, since the environment is shared by the
// whole process. hadPwd tells an unset variable from an empty one, which psBuildCurrentPath treats
// differently.
class CurrentPath : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pwd = getenv("PWD");
    hadPwd = pwd != nullptr;
    // Copied, because the text getenv points to may change with the next setenv.
    if (hadPwd) savedPwd = pwd;
  }
  void TearDown() override {
    if (hadPwd)
      setenv("PWD", savedPwd.c_str(), 1);
    else
      unsetenv("PWD");
  }
  bool hadPwd = false;
  std::string savedPwd;
};

TEST_F(CurrentPath, NameWithoutSlashGoesBelowPwd) {
  // The directory need not exist: PWD is taken as text and not looked up.
  setenv("PWD", "/some/dir", 1);
  char path[kCurrentDirMax + 64] = "";
  EXPECT_EQ(psBuildCurrentPath(path, "  trace.out"), 0);
  EXPECT_STREQ(path, "/some/dir/trace.out");
  strcpy(path, "");
  // A name with a slash leaves path alone yet returns 0, so only the emptied buffer shows the
  // difference.
  EXPECT_EQ(psBuildCurrentPath(path, "dir/trace.out"), 0);
  EXPECT_STREQ(path, "");
  // Without PWD the function has to fall back on getcwd, whose answer is fetched separately for
  // comparison.
  unsetenv("PWD");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(psBuildCurrentPath(path, "t"), 0);
  EXPECT_EQ(std::string(path), std::string(cwd) + "/t");
}

TEST(LocalTime, AnUnconvertibleTimeShowsTheThirdOfJanuary1970) {
  time_t fallback = 172800;
  struct tm expected {};
  // Converted in the same time zone as the result, so the test holds wherever it runs.
  ASSERT_NE(localtime_r(&fallback, &expected), nullptr);
  // The year of this time does not fit in the int tm_year, so localtime_r fails and the fallback
  // is used.
  time_t huge = static_cast<time_t>(LLONG_MAX);
  struct tm result {};
  EXPECT_EQ(psLocalTime(&huge, &result), &result);
  EXPECT_EQ(result.tm_year, expected.tm_year);
  EXPECT_EQ(result.tm_yday, expected.tm_yday);
  EXPECT_EQ(result.tm_hour, expected.tm_hour);
  struct tm fromNull {};
  psLocalTime(nullptr, &fromNull);
  EXPECT_EQ(fromNull.tm_yday, expected.tm_yday);
  // An ordinary time must pass through unchanged and not be replaced by the fallback.
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  psLocalTime(&now, &result);
  EXPECT_EQ(result.tm_year, local.tm_year);
  EXPECT_EQ(result.tm_min, local.tm_min);
}

TEST(LocalTime, FileTimesShowAsLocalTime) {
  const char* oldTz = getenv("TZ");
  // A copy, since the setenv below may invalidate what oldTz points to; afterwards oldTz serves
  // only to tell set from unset.
  std::string saved = oldTz != nullptr ? oldTz : "";
  setenv("TZ", "UTC", 1);
  // localtime_r is not required to notice a changed TZ by itself, so tzset makes it take effect,
  // here and again after the restore.
  tzset();
  setDateFmt(1);  // "%m/%d/%Y"
  setTimeFmt(1);  // "%H:%M:%S"
  Attrib attrib{};
  attrib.dep.mtime = 86400;
  // Two days and 59 seconds after the epoch, so a swap of the two times would show in both texts.
  attrib.dep.atime = 2 * 86400 + 59;
  char modified[kDateTimeTextSize], accessed[kDateTimeTextSize];
  psGetFileTimes(&attrib, modified, accessed);
  EXPECT_STREQ(modified, "01/02/1970 00:00:00");
  EXPECT_STREQ(accessed, "01/03/1970 00:00:59");
  if (oldTz != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(SpecialFiles, HandleIsAllocatedAndFreedAndTransfersPretend) {
  FileHandle handle{};
  handle.specialHandle = psSpecialOpen(&handle, 0, nullptr);
  ASSERT_NE(handle.specialHandle, nullptr);
  uint32_t done = 0;
  char buffer[16];
  EXPECT_EQ(psSpecialRead(&handle, buffer, 16, &done), 0);
  // The count is simply the length asked for: 16 here and 9 for the write, though no data moves.
  EXPECT_EQ(done, 16u);
  EXPECT_EQ(psSpecialWrite(&handle, buffer, 9, &done), 0);
  EXPECT_EQ(done, 9u);
  psSpecialClose(&handle);
  EXPECT_EQ(handle.specialHandle, nullptr);
  // The first close set the field to null, so this one must return without freeing again.
  psSpecialClose(&handle);
}

// Runs in the child of forkpty: 0 when every expectation held.
int keyhitChild() {
  // The terminal is still in line mode, so input is reported once a whole line has come, and the
  // wait ends after ten seconds. Each failing step returns its own number, which becomes the exit
  // status and tells where it stopped.
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, 10000) != 1) return 2;  // the parent's line arrived
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  pid_t background = fork();
  if (background == 0) {
    // The terminal's foreground group stays that of the parent process, so psKeyhit must answer 0
    // here and leave key alone.
    setpgid(0, 0);  // a process group of its own: not the foreground one
    char key = 0;
    // _exit skips the exit handlers and buffered output copied from the parent process.
    _exit(psKeyhit(&key) == 0 && key == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(background, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 3;
  char key = 0;
  // Reading 'x' also proves that the background process did not consume it.
  if (psKeyhit(&key) != 1 || key != 'x') return 4;  // the byte was still waiting
  termios after{};
  tcgetattr(STDIN_FILENO, &after);
  // Compares the two c_lflag bits that psKeyhit switches off, which must be back as they were.
  if ((after.c_lflag & (ICANON | ECHO)) != (before.c_lflag & (ICANON | ECHO))) return 5;
  return 0;
}

TEST(Keyboard, OnlyTheForegroundProcessReadsAKey) {
  int master = -1;
  fflush(stdout);
  fflush(stderr);
  // forkpty makes the child a session leader with the new terminal as its own, so its process id
  // is also the foreground group that psKeyhit asks for.
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_NE(child, -1);
  if (child == 0) _exit(keyhitChild());
  // The newline completes the line, without which the child's poll would not report any input.
  ASSERT_EQ(write(master, "x\n", 2), 2);
  int status = 0;
  // The child's echo fills the master's buffer only a little; drain it while
  // waiting so that the child never blocks.
  for (;;) {
    char sink[256];
    pollfd out{master, POLLIN, 0};
    // On Linux, reading the master fails once the child's side is closed, which ends the loop. The
    // 100 ms limit lets the check below run even when there is no output.
    if (poll(&out, 1, 100) == 1 && read(master, sink, sizeof sink) <= 0) break;
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  // If the loop already collected the child, this call returns -1 and leaves status as it is. If
  // the loop ended on the read, it collects the child now or, on 0, waits for it.
  if (waitpid(child, &status, WNOHANG) == 0) waitpid(child, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Keyboard, NoTerminalMeansNoKey) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  // Standard input is replaced in a child process so that the test program keeps its own.
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY);
    // /dev/null is no terminal: tcgetpgrp gives -1, and psKeyhit returns 0 before it reads.
    dup2(null, STDIN_FILENO);
    char key = 0;
    _exit(psKeyhit(&key) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
