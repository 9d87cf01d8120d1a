// The host part of the system information report: file records over a
// fixture tree whose modes the test sets (host values masked), the walk's
// refusals, limits, the copies with secret values masked, and the section
// header.
#include "common/platform/system_info_host.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "common/core/temp_dir_test_support.h"

namespace {

// Runs write on an in-memory stream and returns the text. The fclose must come before data and
// size are used, because open_memstream brings them up to date only on a flush or close. The
// buffer then belongs to this function, which frees it after the copy.
template <typename F>
std::string capture(F write) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  write(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

// Host values (ids, sizes, times) become "#".
std::string masked(const std::string& report) {
  // Groups 1 and 2 keep the label and its padding, so the column layout is still compared and just
  // the digits are replaced. File size is not in the list, because the test chooses it.
  static const std::regex number(R"((Owner ID|Group ID|Best I/O block size|512 KB blocks|Number of links):( +)\d+)");
  static const std::regex time(R"((time: +)\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
  std::string s = std::regex_replace(report, number, "$1:$2#");
  return std::regex_replace(s, time, "$1#");
}

// The chmod sets the exact mode, which creation could not do because the umask removes bits. It
// comes after the write, since Linux may clear the set-user-ID bit when a file is written.
void touch(const std::string& path, mode_t mode, const std::string& content = "") {
  std::ofstream(path) << content;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Each special bit appears with and without its execute bit, for example 02755 with a small s and
// 02640 with a capital S in the group position.
TEST(SystemInfoHost, PermissionTextsOfTheSpecialBits) {
  struct Row {
    mode_t mode;
    const char* text;
  } rows[] = {{04755, "rwsr-xr-x"}, {02640, "rw-r-S---"}, {01777, "rwxrwxrwt"},
              {01000, "--------T"}, {04644, "rwSr--r--"}, {02755, "rwxr-sr-x"},
              {0000, "---------"},  {0777, "rwxrwxrwx"}};
  for (const Row& r : rows) {
    char text[10];
    platform::siPermissionText(r.mode, text);
    EXPECT_STREQ(text, r.text) << std::oct << r.mode;
  }
}

TEST(SystemInfoHost, FileRecordsOfATreeDepthFirstLinksNotEntered) {
  core_test::TempDir dir(0755);
  const std::string root = dir.path() + "/x";
  ASSERT_EQ(mkdir(root.c_str(), 0750), 0);
  touch(root + "/a", 04755, "12345");
  // Following this link would lead from x to its parent and back into x, so a walk that followed
  // links would show longer paths or an ERROR line.
  ASSERT_EQ(symlink(dir.path().c_str(), (root + "/l").c_str()), 0);
  std::string report = masked(capture([&](FILE* out) { siGetFileInfo("", root.c_str(), out); }));
  const std::string recordA =
      "\nFile name: " + root + "/a\n"
      "   File type:           file\n"
      "   Permissions:         rwsr-xr-x\n"
      "   File size:           5\n"
      "   Best I/O block size: #\n"
      "   512 KB blocks:       #\n"
      "   Owner ID:            #\n"
      "   Group ID:            #\n"
      "   Number of links:     #\n"
      "   Create time:         #\n"
      "   Modification time:   #\n"
      "   Access time:         #\n\n";
  EXPECT_NE(report.find(recordA), std::string::npos) << report;
  // Position 0 proves that a directory's own record comes before those of its entries.
  EXPECT_EQ(report.find("\nFile name: " + root + "\n   File type:           directory\n"
                        "   Permissions:         rwxr-x---\n"),
            0u)
      << report;
  EXPECT_NE(report.find("\nFile name: " + root + "/l\n   File type:           symbolic link\n"),
            std::string::npos);
  // The link's target (the fixture's root) is not entered.
  EXPECT_EQ(report.find("File name: " + root + "/l/"), std::string::npos);
  EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
}

TEST(SystemInfoHost, MissingPathGivesTheLstatLineAndDeepTreesStopAt64Levels) {
  core_test::TempDir dir(0755);
  // Directory and name are passed apart here, so the join is covered as well; errno 2 is ENOENT.
  std::string report = capture([&](FILE* out) { siGetFileInfo(dir.path().c_str(), "none", out); });
  EXPECT_EQ(report, "ERROR: lstat() for '" + dir.path() + "/none' failed, errno = 2\n");

  std::string path = dir.path() + "/d";
  // Makes 66 nested directories. The walk starts at the first with depth 0, so the 65th has depth
  // 64 and must be refused, and the 66th must not appear in the report.
  for (int i = 0; i < 66; ++i) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    path += "/d";
  }
  report = capture([&](FILE* out) { siGetFileInfo("", (dir.path() + "/d").c_str(), out); });
  std::string deepest = dir.path();
  for (int i = 0; i < 65; ++i) deepest += "/d";
  EXPECT_NE(report.find("ERROR: '" + deepest + "' not entered: deeper than 64 levels\n"),
            std::string::npos);
  EXPECT_EQ(report.find("File name: " + deepest + "/d\n"), std::string::npos);
}

TEST(SystemInfoHost, PathsBeyondTheOldBufferAreWrittenWhole) {
  core_test::TempDir dir(0755);
  std::string path = dir.path();
  const std::string part(200, 'n');
  // Eight names of 200 characters, each with its slash, add 1608 to the path. That exceeds the
  // 1280 checked below, while each single name stays under the usual limit of 255.
  for (int i = 0; i < 8; ++i) {
    path += "/" + part;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  std::string report = capture([&](FILE* out) { siGetFileInfo("", dir.path().c_str(), out); });
  EXPECT_GT(path.size(), 1280u);
  EXPECT_NE(report.find("\nFile name: " + path + "\n"), std::string::npos);
}

TEST(SystemInfoHost, SizesBeyond4GiBInFullAndOverlongPathsGiveTheLstatLine) {
  core_test::TempDir dir(0755);
  const std::string big = dir.path() + "/big";
  {
    std::ofstream(big) << "";
  }
  // truncate extends the file without writing data, so it needs hardly any disk space. The size,
  // 5368709120, does not fit in 32 bits.
  if (truncate(big.c_str(), static_cast<off_t>(5) * 1024 * 1024 * 1024) != 0)
    GTEST_SKIP() << "no sparse file of 5 GiB here";
  std::string report = capture([&](FILE* out) { siGetFileInfo(dir.path().c_str(), "big", out); });
  EXPECT_NE(report.find("   File size:           5368709120\n"), std::string::npos) << report;

  // A tree deeper than a path can name: built relative to its parent.
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The names are valid one by one, but 21 of them with their slashes take 5271 characters, more
  // than the 4096 of PATH_MAX on Linux. mkdirat and openat see one name at a time, so the tree can
  // still be built.
  const std::string part(250, 'p');
  std::string path = dir.path() + "/" + part;
  ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
  for (int i = 0; i < 20; ++i) {
    // The child is opened before the parent is closed, because openat resolves the name relative
    // to fd.
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
    path += "/" + part;
  }
  close(fd);
  report = capture([&](FILE* out) { siGetFileInfo("", (dir.path() + "/" + part).c_str(), out); });
  // The path outgrows lstat after about 16 levels, long before the depth limit of 64, so the
  // refusal must come from lstat.
  EXPECT_NE(report.find("failed, errno = " + std::to_string(ENAMETOOLONG) + "\n"),
            std::string::npos);
  EXPECT_NE(report.find("ERROR: lstat() for '" + dir.path() + "/" + part), std::string::npos);
  // The tree is removed by name pieces the path calls can take.
  std::string cmd = "rm -rf '" + dir.path() + "/" + part + "'";
  (void)system(cmd.c_str());
}

TEST(SystemInfoHost, UnlimitedAndLargeLimits) {
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // An unprivileged process cannot raise a hard limit, so a finite one rules out the "infinite"
  // line that this test expects.
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the file size limit is capped here";
  struct rlimit big {static_cast<rlim_t>(5) * 1024 * 1024 * 1024, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &big), 0);
  std::string report = capture([](FILE* out) { siShowLimit("Max file size", RLIMIT_FSIZE, out); });
  // Restored before the comparison, so that a failed check does not leave the process with the
  // lowered limit.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(report,
            "Max file size\n   Current limit: 5368709120\n   Maximum limit: infinite\n\n");
}

TEST(SystemInfoHost, CopiesMaskSecretValuesAndMissingFilesAreNamed) {
  core_test::TempDir dir(0755);
  const std::string opt = dir.path() + "/vlt.opt";
  // The second password line is indented and in lower case, so masking may depend neither on the
  // column nor on the case. Both values begin with "secret", which lets one search cover them.
  touch(opt, 0600, "NODENAME alpha\nPASSWORD secret1\n  password   secret2\nTCPPORT 1500\n");
  std::string report = capture([&](FILE* out) { siWriteFile(opt.c_str(), "r", out); });
  EXPECT_EQ(report.find("secret"), std::string::npos) << report;
  EXPECT_NE(report.find("NODENAME alpha\n"), std::string::npos);
  EXPECT_NE(report.find("****"), std::string::npos);
  // "TCPPORT 1500" has 12 characters; the other two are its own newline and the one siWriteFile
  // adds at the end.
  EXPECT_EQ(report.substr(report.size() - 14), "TCPPORT 1500\n\n");

  report = capture([&](FILE* out) { siWriteFile((dir.path() + "/gone").c_str(), "r", out); });
  EXPECT_EQ(report, "Unable to open file '" + dir.path() + "/gone' (it may not exist)\n");
}

TEST(SystemInfoHost, EnvironmentSecretsMasked) {
  setenv("PASSWORD", "envsecret", 1);
  setenv("VLT_SYSINFO_PROBE", "seen", 1);
  std::string report = capture([](FILE* out) { psQuerySystemInfoENV("ENV", out); });
  // Removed before the checks, so that later tests in the same process do not inherit the
  // variables.
  unsetenv("PASSWORD");
  unsetenv("VLT_SYSINFO_PROBE");
  EXPECT_EQ(report.find("envsecret"), std::string::npos);
  EXPECT_NE(report.find("PASSWORD=****\n"), std::string::npos);
  EXPECT_NE(report.find("VLT_SYSINFO_PROBE=seen\n"), std::string::npos);
}

TEST(SystemInfoHost, HeaderIsTwoSeparatorsAroundTheName) {
  std::string sep(79, '=');
  EXPECT_EQ(capture([](FILE* out) { siWriteHeader("ENV", out); }), sep + "\nENV\n" + sep + "\n");
  EXPECT_EQ(capture([](FILE* out) { siWriteSeparatorLine("-", 3, "<", ">", out); }), "<--->\n");
}

}  // namespace
