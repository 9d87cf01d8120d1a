#include "common/core/stream_wrappers.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/core/frontend_hooks.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes of every value, so that a dropped, doubled or reordered chunk shows.
std::string patternBytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class StreamWrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    dir = tmp.path();
  }
  // A case may take the directory's own permissions away; the removal needs them.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  core_test::TempDir tmp;
  fs::path dir;
};

// --- pkBinCopyFile ---

TEST_F(StreamWrappersTest, BinCopyIsIdenticalForEverySizeAroundTheChunk) {
  struct Case {
    size_t size;
    uint32_t chunk;
  };
  const Case cases[] = {
      {0, 4096},      {0, 65536},     {1, 4096},      {4095, 4096},   {4096, 4096},
      {4097, 4096},   {65536, 65536}, {65537, 65536}, {65536, 4096},  {200000, 1000000},
      {70000, 1},     {131072, 70000},
  };
  for (const Case& c : cases) {
    fs::path source = dir / "source";
    fs::path copy = dir / "copy";
    std::string bytes = patternBytes(c.size);
    writeFile(source, bytes);
    EXPECT_EQ(pkBinCopyFile(source.c_str(), copy.c_str(), c.chunk), 0)
        << c.size << " bytes, chunk " << c.chunk;
    EXPECT_TRUE(readFile(copy) == bytes) << c.size << " bytes, chunk " << c.chunk;
  }
}

TEST_F(StreamWrappersTest, BinCopyTruncatesALongerDestination) {
  writeFile(dir / "source", "short");
  writeFile(dir / "copy", patternBytes(10000));
  EXPECT_EQ(pkBinCopyFile((dir / "source").c_str(), (dir / "copy").c_str(), 4096), 0);
  EXPECT_EQ(readFile(dir / "copy"), "short");
}

TEST_F(StreamWrappersTest, BinCopyOfAMissingSourceCreatesNoDestination) {
  EXPECT_EQ(pkBinCopyFile((dir / "absent").c_str(), (dir / "copy").c_str(), 4096), 942);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST_F(StreamWrappersTest, BinCopyToAnUnopenableDestinationLeavesTheSource) {
  writeFile(dir / "source", "data");
  EXPECT_EQ(pkBinCopyFile((dir / "source").c_str(), (dir / "no-dir" / "copy").c_str(), 4096), 942);
  EXPECT_EQ(readFile(dir / "source"), "data");
}

TEST_F(StreamWrappersTest, BinCopyWithAChunkOfZeroTouchesNothing) {
  writeFile(dir / "source", "data");
  EXPECT_EQ(pkBinCopyFile((dir / "source").c_str(), (dir / "copy").c_str(), 0), 152);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST_F(StreamWrappersTest, BinCopyReportsAReadError) {
  // A directory opens for reading but every read fails (EISDIR).
  fs::create_directory(dir / "a-directory");
  EXPECT_EQ(pkBinCopyFile((dir / "a-directory").c_str(), (dir / "copy").c_str(), 4096), 152);
}

// Writes past a file-size limit fail (SIGXFSZ ignored, EFBIG), in a child so
// that the limit stays there. The small copy fails only when the buffered
// bytes are flushed, the large one on its first chunk; each leaves the
// destination with its old content and no new file beside it.
TEST_F(StreamWrappersTest, BinCopyReportsWritesThatNeverReachTheDiskAndKeepsTheDestination) {
  writeFile(dir / "small", "fits in the stream buffer");
  writeFile(dir / "large", patternBytes(3 * 65536));
  writeFile(dir / "copy", "old content");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{8, 8};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    int small = pkBinCopyFile((dir / "small").c_str(), (dir / "copy").c_str(), 4096);
    int large = pkBinCopyFile((dir / "large").c_str(), (dir / "copy").c_str(), 65536);
    _exit((small == 165 ? 0 : 1) | (large == 165 ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the small copy, 2: the large copy gave another code";
  EXPECT_EQ(readFile(dir / "copy"), "old content");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"copy", "large", "small"}));
}

// The copy is a new private file renamed over the destination: a link there
// is replaced and what it names is never written; an old file's bytes are
// never rewritten in place (another name for it keeps them).
TEST_F(StreamWrappersTest, BinCopyMakesANewPrivateFileAndNeverWritesThroughALink) {
  core_test::UmaskScope open(0);
  writeFile(dir / "source", "the copy");
  writeFile(dir / "victim", "not to be written");
  fs::create_symlink(dir / "victim", dir / "link");
  writeFile(dir / "old", "old bytes");
  ASSERT_EQ(link((dir / "old").c_str(), (dir / "old-too").c_str()), 0);
  struct Case {
    const char* destination;
  } cases[] = {{"link"}, {"old"}, {"fresh"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(pkBinCopyFile((dir / "source").c_str(), (dir / c.destination).c_str(), 4096), 0);
    struct stat st {};
    ASSERT_EQ(lstat((dir / c.destination).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(dir / c.destination), "the copy");
  }
  EXPECT_EQ(readFile(dir / "victim"), "not to be written");
  EXPECT_EQ(readFile(dir / "old-too"), "old bytes");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"fresh", "link", "old", "old-too", "source",
                                                    "victim"}));
}

TEST_F(StreamWrappersTest, BinCopyRefusesADestinationThatIsNoFileOrLink) {
  writeFile(dir / "source", "data");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "sub");
  EXPECT_EQ(pkBinCopyFile((dir / "source").c_str(), (dir / "fifo").c_str(), 4096), 942);
  EXPECT_EQ(pkBinCopyFile((dir / "source").c_str(), (dir / "sub").c_str(), 4096), 942);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"fifo", "source", "sub"}));
}

// A source that its reader may not write must still copy. Root may write any
// file whatever its mode bits, so as root the copy runs in a child that has
// dropped to an unprivileged uid; the child first proves that it cannot open
// the source for update, so the test would catch an update-mode open.
TEST_F(StreamWrappersTest, BinCopyReadsASourceItMayNotWrite) {
  const std::string bytes = patternBytes(10000);
  fs::path source = dir / "read-only";
  fs::path outDir = dir / "out";
  writeFile(source, bytes);
  fs::create_directory(outDir);
  fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(outDir, fs::perms::all);
  fs::path copy = outDir / "copy";

  enum ChildResult {
    kCopied = 0,
    kCopyFailed = 1,
    kUpdateOpenWorked = 2,
    kNoDrop = 77,
    kNoAccess = 78,
  };
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0) {
      const uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
          setresuid(nobody, nobody, nobody) != 0) {
        _exit(kNoDrop);
      }
    }
    if (access(source.c_str(), R_OK) != 0 || access(outDir.c_str(), W_OK) != 0) _exit(kNoAccess);
    if (FILE* f = fopen(source.c_str(), "rb+")) {
      fclose(f);
      _exit(kUpdateOpenWorked);
    }
    _exit(pkBinCopyFile(source.c_str(), copy.c_str(), 4096) == 0 ? kCopied : kCopyFailed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  int result = WEXITSTATUS(status);
  if (result == kNoDrop) GTEST_SKIP() << "cannot drop root privileges here";
  if (result == kNoAccess) GTEST_SKIP() << "the temporary directory is not reachable by uid 65534";
  ASSERT_NE(result, kUpdateOpenWorked) << "the fixture's source is writable by the child";
  ASSERT_EQ(result, kCopied);
  EXPECT_TRUE(readFile(copy) == bytes);
}

TEST_F(StreamWrappersTest, WideBinCopyConvertsBothNames) {
  writeFile(dir / "source", patternBytes(5000));
  std::wstring source = widen((dir / "source").string());
  std::wstring copy = widen((dir / "copy").string());
  EXPECT_EQ(pkBinCopyFile(source.c_str(), copy.c_str(), 4096), 0);
  EXPECT_TRUE(readFile(dir / "copy") == patternBytes(5000));
  // In the C locale a non-ASCII name has no multibyte form.
  std::wstring unconvertible = widen(dir.string()) + L"/caf\u00e9";
  EXPECT_EQ(pkBinCopyFile(source.c_str(), unconvertible.c_str(), 4096), 942);
}

// --- pkCopyFile ---

int switchCalls = 0;
void countSwitch(uint8_t) { ++switchCalls; }

class TextCopyTest : public StreamWrappersTest {
 protected:
  void SetUp() override {
    StreamWrappersTest::SetUp();
    switchCalls = 0;
    FrontEndHooks hooks{};
    hooks.SwitchProcess = countSwitch;
    feRegisterHooks(&hooks);
  }
  void TearDown() override {
    feRegisterHooks(nullptr);
    StreamWrappersTest::TearDown();
  }
};

TEST_F(TextCopyTest, CopiesLinesAndYieldsAfterEachPiece) {
  // The long line passes through the 512-byte buffer in three pieces (511,
  // 511, and the rest with its line feed); the last line has no line feed.
  const std::string text = "a\nb\n" + std::string(1500, 'x') + "\nlast";
  writeFile(dir / "source", text);
  EXPECT_EQ(pkCopyFile((dir / "source").c_str(), (dir / "copy").c_str()), 1);
  EXPECT_EQ(readFile(dir / "copy"), text);
  EXPECT_EQ(switchCalls, 6);
}

TEST_F(TextCopyTest, AnEmptySourceGivesAnEmptyCopy) {
  writeFile(dir / "source", "");
  writeFile(dir / "copy", "old contents");
  EXPECT_EQ(pkCopyFile((dir / "source").c_str(), (dir / "copy").c_str()), 1);
  EXPECT_EQ(readFile(dir / "copy"), "");
  EXPECT_EQ(switchCalls, 0);
}

TEST_F(TextCopyTest, FilesThatCannotBeOpenedGiveZero) {
  EXPECT_EQ(pkCopyFile((dir / "absent").c_str(), (dir / "copy").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir / "copy"));
  writeFile(dir / "source", "line\n");
  EXPECT_EQ(pkCopyFile((dir / "source").c_str(), (dir / "no-dir" / "copy").c_str()), 0);
}

TEST_F(TextCopyTest, AFailedWriteIsNotReportedAsACopy) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  writeFile(dir / "source", "one line\nanother line\n");
  EXPECT_EQ(pkCopyFile((dir / "source").c_str(), "/dev/full"), 0);
}

TEST_F(TextCopyTest, WideCopyConvertsBothNames) {
  writeFile(dir / "source", "one\ntwo\n");
  std::wstring source = widen((dir / "source").string());
  std::wstring copy = widen((dir / "copy").string());
  EXPECT_EQ(pkCopyFile(source.c_str(), copy.c_str()), 1);
  EXPECT_EQ(readFile(dir / "copy"), "one\ntwo\n");
}

// --- wide names: whole or not at all ---

// A path of exactly the given length in bytes, as a file that exists.
fs::path makePathOfLength(const fs::path& base, size_t length) {
  std::string path = base.string();
  EXPECT_LT(path.size() + 2, length);
  // Directory components of up to 200 bytes, then the file's own name.
  while (length - path.size() > 201) {
    path += "/" + std::string(199, 'd');
    fs::create_directory(path);
  }
  path += "/" + std::string(length - path.size() - 1, 'f');
  writeFile(path, "target");
  EXPECT_EQ(path.size(), length);
  return path;
}

TEST_F(StreamWrappersTest, WideOpenAndRemoveTakeNamesUpToTheLimit) {
  fs::path longest = makePathOfLength(dir, core::kPkWideNameMax);
  std::wstring wide = widen(longest.string());
  FILE* f = pkFopen(wide.c_str(), "r");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(pkRemove(wide.c_str()), 0);
  EXPECT_FALSE(fs::exists(longest));
}

TEST_F(StreamWrappersTest, WideNamesPastTheLimitFailInsteadOfActingOnTheirPrefix) {
  // The name one byte past the limit has the existing file as its prefix: a
  // shortened conversion would open or remove that file.
  fs::path prefix = makePathOfLength(dir, core::kPkWideNameMax);
  std::wstring tooLong = widen(prefix.string()) + L"x";

  errno = 0;
  EXPECT_EQ(pkFopen(tooLong.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(pkRemove(tooLong.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(readFile(prefix), "target");
}

TEST_F(StreamWrappersTest, WideRenameTakesEachNameUpToItsLimit) {
  fs::path longest = makePathOfLength(dir, core::kPkWideRenameNameMax);
  std::wstring wideLongest = widen(longest.string());
  std::wstring tooLong = wideLongest + L"x";
  std::wstring target = widen((dir / "renamed").string());

  errno = 0;
  EXPECT_EQ(pkRename(tooLong.c_str(), target.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(readFile(longest), "target");
  EXPECT_FALSE(fs::exists(dir / "renamed"));

  errno = 0;
  EXPECT_EQ(pkRename(target.c_str(), tooLong.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);

  EXPECT_EQ(pkRename(wideLongest.c_str(), target.c_str()), 0);
  EXPECT_EQ(readFile(dir / "renamed"), "target");
  EXPECT_EQ(pkRename(target.c_str(), wideLongest.c_str()), 0);
  EXPECT_EQ(readFile(longest), "target");
}

TEST_F(StreamWrappersTest, WideNamesWithoutAMultibyteFormFail) {
  // The C locale has no form for U+00E9; the ASCII prefix must not be used.
  std::wstring name = widen((dir / "caf").string()) + L"\u00e9";
  writeFile(dir / "caf", "prefix");
  errno = 0;
  EXPECT_EQ(pkFopen(name.c_str(), "w"), nullptr);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(pkRemove(name.c_str()), -1);
  EXPECT_EQ(pkRename(name.c_str(), widen((dir / "other").string()).c_str()), -1);
  EXPECT_EQ(readFile(dir / "caf"), "prefix");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(StreamWrappersTest, WideNamesUseTheLocaleCodeSet) {
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  std::wstring name = widen(dir.string()) + L"/caf\u00e9";
  FILE* f = pkFopen(name.c_str(), "w");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) fclose(f);
  EXPECT_TRUE(fs::exists(dir / "caf\xc3\xa9"));
  EXPECT_EQ(pkRemove(name.c_str()), 0);
  std::setlocale(LC_CTYPE, saved.c_str());
}

// --- lines and formats ---

TEST_F(StreamWrappersTest, PrintToANullStreamGivesMinusOne) {
  EXPECT_EQ(pkFprintf(0, nullptr, "%d", 5), -1);
  FILE* f = pkFopen((dir / "out").c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pkFprintf(0, f, "%s=%d\n", "n", 42), 5);
  fclose(f);
  EXPECT_EQ(readFile(dir / "out"), "n=42\n");
}

TEST_F(StreamWrappersTest, LinesRoundTripInBothForms) {
  FILE* f = pkFopen((dir / "narrow").c_str(), "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(pkFputs("first\nsecond", f), 0);
  rewind(f);
  char line[16];
  EXPECT_STREQ(pkFgets(line, sizeof line, f), "first\n");
  EXPECT_STREQ(pkFgets(line, sizeof line, f), "second");
  EXPECT_EQ(pkFgets(line, sizeof line, f), nullptr);
  fclose(f);

  f = pkFopen(widen((dir / "wide").string()).c_str(), "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(pkFputs(L"one\ntwo", f), 0);
  rewind(f);
  wchar_t wline[16];
  EXPECT_STREQ(pkFgets(wline, 16, f), L"one\n");
  EXPECT_STREQ(pkFgets(wline, 16, f), L"two");
  EXPECT_EQ(pkFgets(wline, 16, f), nullptr);
  fclose(f);
}

TEST(ScanstrTest, MarkedStringAndCharacterConversionsBecomeWide) {
  struct Case {
    uint32_t mask;
    const wchar_t* format;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {2, L"%d %s %c", L"%d %ls %c"},
      {0, L"%d %s %c", L"%d %s %c"},
      {7, L"%s%c%s", L"%ls%lc%ls"},
      // "%%" is a conversion: it takes bit 0 here.
      {2, L"%%%s", L"%%%ls"},
      {1, L"%%%s", L"%%%s"},
      // Bits on other conversions change nothing.
      {0xFFFFFFFF, L"%d %x %u %%", L"%d %x %u %%"},
      // A "%" that starts no conversion ends the scan.
      {3, L"%5s %s", L"%5s %s"},
      {3, L"%s %5s %s", L"%ls %5s %s"},
      {1, L"tail %", L"tail %"},
      {0, L"", L""},
  };
  for (const Case& c : cases) {
    wchar_t* result = scanstr(c.mask, c.format);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, c.expected) << "mask " << c.mask;
    vltFree(result, __FILE__, __LINE__);
  }
  EXPECT_EQ(scanstr(1, nullptr), nullptr);
}

TEST(ScanstrTest, ConversionsPastTheThirtySecondAreNeverMarked) {
  std::wstring format;
  std::wstring expected;
  for (int k = 0; k < 34; ++k) {
    format += L"%s";
    expected += k < 32 ? L"%ls" : L"%s";
  }
  wchar_t* result = scanstr(0xFFFFFFFF, format.c_str());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::wstring(result), expected);
  vltFree(result, __FILE__, __LINE__);
}

}  // namespace
