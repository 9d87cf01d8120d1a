/*
 * Runs the stanza readers and writers on real files in a temporary directory and compares return
 * codes, console lines and file bytes with fixed expectations. Two helpers copy the tracked
 * strings into standard ones and free them at once, so an assertion that fails later leaks
 * nothing. The main fixture sets one environment variable and clears another for the expansion
 * cases, while the trace case brings a fixture of its own. The write cases read the file back as
 * bytes, because its layout matters as much as the value a reader would find. The last two cases
 * set directory modes of their own and write as an unprivileged user.
 */
#include "common/core/stanza_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/core/text_files_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace_test_support.h"

namespace {

namespace fs = std::filesystem;
using text_files_test::readFile;
using text_files_test::writeFile;

// What psGetStanzaStringValue gave, freed; "(null)" for null.
std::string valueOf(const char* stanza, const char* name, const char* defaultValue,
                    const std::string& file) {
  char* value = psGetStanzaStringValue(stanza, name, defaultValue, file.c_str());
  // The marker keeps a null result apart from an empty string, so a case can expect either one by
  // its text.
  if (value == nullptr) return "(null)";
  std::string text = value;
  vltFree(value, __FILE__, __LINE__);
  return text;
}

// Both numbers start at -1, which no expected result uses, so a call that forgets to store *count
// shows as -1 instead of passing for 0.
struct Lines {
  int rc = -1;
  int count = -1;
  std::vector<std::string> lines;
  bool terminated = false;
};

// Calls psGetStanzaStrings on an array with exactly maximum + 1 slots, the least it may be given,
// then takes over and frees the strings. With maximum 0 there is one slot, just enough for the
// closing null.
Lines linesOf(const std::string& file, const char* stanza, int maximum) {
  // The pointer value 1 marks a slot that was never written. Starting from null would make a
  // missing terminator look like a present one.
  std::vector<char*> array(static_cast<size_t>(maximum) + 1, reinterpret_cast<char*>(1));
  Lines result;
  result.rc = psGetStanzaStrings(file.c_str(), stanza, array.data(), &result.count, maximum);
  int i = 0;
  // Stops at the terminator, at an untouched slot or at the end of the array. The bound is tested
  // first so that no slot past maximum is read, and the marker is never dereferenced or freed.
  for (; i <= maximum && array[i] != nullptr && array[i] != reinterpret_cast<char*>(1); ++i) {
    result.lines.push_back(array[i]);
    vltFree(array[i], __FILE__, __LINE__);
  }
  result.terminated = i <= maximum && array[i] == nullptr;
  return result;
}

class StanzaFileTest : public ::testing::Test {
 protected:
  // The variable that should be missing is cleared explicitly, since the test process may have
  // inherited one of that name.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    setenv("VLT_STANZA_SET", "/opt/set", 1);
    unsetenv("VLT_STANZA_UNSET");
  }
  // The environment belongs to the whole test process, so the variable is removed again before
  // other tests run.
  void TearDown() override { unsetenv("VLT_STANZA_SET"); }
  std::string file(const char* name = "stanza.opt") const { return dir.file(name); }

  core_test::TempDir dir;
};

// ---- Reading one value ------------------------------------------------------

const char kSettings[] =
    "; settings of the test\n"
    "  [server alpha]   trailing text\n"
    "\n"
    "  ; count=0 in a comment\n"
    "no equals sign here\n"
    "Blank =spaced\n"
    "count=5\n"
    "path=  ${VLT_STANZA_SET}/bin  \t\n"
    "unset=a${VLT_STANZA_UNSET}b\n"
    "open=x${VLT_STANZA_SET\n"
    "empty=\n"
    "  [other]\n"
    "only=other\n"
    "last=no line end";

// One file serves every row, so a row also shows that the odd lines around its entry do not
// disturb the search: the indented header with trailing text, the comment that holds count=0, and
// the line without an equals sign.
TEST_F(StanzaFileTest, ValuesAreFoundByTheReadersRules) {
  writeFile(file(), kSettings);
  struct Case {
    const char* stanza;
    const char* name;
    const char* expected;
  } cases[] = {
      {"SERVER ALPHA", "count", "5"},  // header in lower case, asked in upper
      {"server alpha", "COUNT", "5"},  // names compare without regard to case
      {"server alpha", "missing", "dflt"},
      {"server alpha", "Blank", "dflt"},  // the blank before "=" is part of the name
      {"server alpha", "Blank ", "spaced"},
      {"server alpha", "path", "  /opt/set/bin"},  // leading blanks stay, trailing go
      {"server alpha", "unset", "ab"},
      {"server alpha", "open", "x/opt/set"},  // no "}": the rest is the variable name
      {"server alpha", "empty", "(null)"},    // found, and its text is empty
      {"server alpha", "only", "dflt"},       // an entry of the next stanza
      {"other", "only", "other"},
      {"other", "last", "no line end"},  // a last line without its line end
      {"missing stanza", "count", "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stanza) + "/" + c.name);
    // The default is "dflt" throughout, a text no entry holds, so it can only come from an entry
    // that was not found.
    EXPECT_EQ(valueOf(c.stanza, c.name, "dflt", file()), c.expected);
  }
}

TEST_F(StanzaFileTest, AMissingFileOrAnEmptyDefaultGivesTheDefaultOrNull) {
  // The default goes through the same expansion as a value read from a file: "${VLT_STANZA_SET}/d"
  // becomes "/opt/set/d" although there is no file.
  EXPECT_EQ(valueOf("s", "n", "${VLT_STANZA_SET}/d", file("absent")), "/opt/set/d");
  EXPECT_EQ(valueOf("s", "n", nullptr, file("absent")), "(null)");
  EXPECT_EQ(valueOf("s", "n", "", file("absent")), "(null)");
}

TEST_F(StanzaFileTest, GetPrivateProfileStringGivesTheRawValueAndItsLength) {
  writeFile(file(), "[s]\nv=${VLT_STANZA_SET} x \n");
  char result[core::kStanzaLineBufferSize];
  // The 19 characters are the 17 of "${VLT_STANZA_SET}" plus a blank and "x". The blank at the
  // line's end is already cut, and nothing is expanded at this level.
  EXPECT_EQ(GetPrivateProfileString("S", "v", "d", result, file().c_str()), 19);
  EXPECT_STREQ(result, "${VLT_STANZA_SET} x");
  EXPECT_EQ(GetPrivateProfileString("S", "w", "dd", result, file().c_str()), 2);
  EXPECT_STREQ(result, "dd");
}

TEST_F(StanzaFileTest, ExpansionIsCutAtTheBuffersEnd) {
  char small[8];
  // The full text would be "ab/opt/setcd", 12 characters. Eight bytes hold seven of them and the
  // terminator, so the cut falls inside the variable's value.
  ExpandEnvironmentStrings("ab${VLT_STANZA_SET}cd", small, sizeof small);
  EXPECT_STREQ(small, "ab/opt/");
  // Two copies make 10000 characters. The first may fit whole, so the cut has to be right for a
  // reference that starts with the buffer partly filled.
  std::string big(5000, 'v');
  setenv("VLT_STANZA_BIG", big.c_str(), 1);
  std::vector<char> result(core::kStanzaExpandBufferSize);
  ExpandEnvironmentStrings("${VLT_STANZA_BIG}${VLT_STANZA_BIG}", result.data(), result.size());
  EXPECT_EQ(std::string(result.data()).size(), core::kStanzaExpandBufferSize - 1);
  unsetenv("VLT_STANZA_BIG");
}

// ---- Lines that are too long -------------------------------------------------

TEST_F(StanzaFileTest, ALineOfTheMaximumLengthIsRead) {
  // "v=" takes two characters and the value 1058, which gives exactly the 1060 a line may hold
  // before its line end.
  std::string value(core::kStanzaLineMax - 2, 'x');
  writeFile(file(), "[s]\nv=" + value + "\n");
  EXPECT_EQ(valueOf("s", "v", "d", file()), value);
}

TEST_F(StanzaFileTest, ALineOneLongerStopsTheReadWithItsConsoleLine) {
  std::string tooLong = "v=" + std::string(core::kStanzaLineMax - 1, 'x');  // 1061 characters
  writeFile(file(), "[s]\na=1\n" + tooLong + "\nb=2\n");
  ::testing::internal::CaptureStdout();
  // The entry b=2 lies behind the long line, so the read never reaches it. The result is null and
  // not the default "d", which sets a broken stanza apart from a missing entry.
  EXPECT_EQ(valueOf("s", "b", "d", file()), "(null)");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "A line longer than 1060 was found in stanza s. Processing of the stanza "
            "terminated.\n");

  ::testing::internal::CaptureStdout();
  Lines lines = linesOf(file(), "s", 10);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "A line longer than 1060 was found in stanza s. Processing terminated.\n");
  // The line a=1 was read before the long one, yet it is not handed out: the caller gets the same
  // code as for a missing stanza, a count of 0 and an array that starts with null.
  EXPECT_EQ(lines.rc, core::kStanzaRcNotFound);
  EXPECT_EQ(lines.count, 0);
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_TRUE(lines.terminated);
}

// The 1100 characters come before the header, so the search itself gives up. Here the default is
// returned, unlike a long line inside the stanza's body, which gives null.
TEST_F(StanzaFileTest, ALongLineBeforeTheHeaderMakesTheStanzaMissing) {
  writeFile(file(), std::string(1100, '#') + "\n[s]\nv=1\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(valueOf("s", "v", "d", file()), "d");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "A line longer than 1060 was found while searching for stanza s. Processing for "
            "that stanza terminated.\n");
}

class StanzaTraceTest : public trace_test::TraceCase {};

// Switches on the error and entry classes, reads a stanza with a line of 1200 characters and looks
// for both trace lines. The file's full path is part of the expected entry line.
TEST_F(StanzaTraceTest, ALongLineIsTracedUnderTheErrorClass) {
  traceToConsole();
  TR_ERROR = 1;
  TR_ENTER = 1;
  std::string name = dir.file("stanza.opt");
  writeFile(name, "[s]\n" + std::string(1200, 'y') + "\n");
  ::testing::internal::CaptureStdout();
  // Standard output is captured around the call only to keep its text out of the test's own
  // output; the captured text is dropped.
  char* value = psGetStanzaStringValue("s", "v", "d", name.c_str());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(value, nullptr);
  TR_ENTER = 0;
  const std::string& traced = trace_test::consoleText();
  EXPECT_NE(traced.find("psGetStanzaStringValue(): Entry, file: " + name +
                        ", stanza: s, value name: v\n"),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("GetPrivateProfileString(): input line too long in stanza s\n"),
            std::string::npos)
      << traced;
}

// ---- Reading a whole stanza -------------------------------------------------

TEST_F(StanzaFileTest, StanzaLinesAreTrimmedAndExpanded) {
  writeFile(file(),
            "[list]\n"
            "   first line  \n"
            "\n"
            "; a comment\n"
            "\t${VLT_STANZA_SET}/second\n"
            "third=${VLT_STANZA_UNSET}x\n"
            "[next]\n"
            "not this\n");
  // The maximum equals the number of lines expected, so the blank line and the comment must not
  // count towards it. Expansion covers the whole line and not just a value, as "/opt/set/second"
  // has no name.
  Lines lines = linesOf(file(), "LIST", 3);
  EXPECT_EQ(lines.rc, 0);
  EXPECT_EQ(lines.count, 3);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"first line", "/opt/set/second", "third=x"}));
  EXPECT_TRUE(lines.terminated);
}

TEST_F(StanzaFileTest, StanzaLinesReportMissingEmptyAndTooMany) {
  writeFile(file(), "[empty]\n; only a comment\n\n[three]\na\nb\nc\n");
  // The row with three lines and maximum 3 marks the limit; with 2 the same stanza fails. A
  // refused call must still leave a null in the first slot, which the terminated check confirms.
  struct Case {
    const char* file;
    const char* stanza;
    int maximum;
    int rc;
    int count;
  } cases[] = {
      {"stanza.opt", "absent", 5, core::kStanzaRcNotFound, 0},
      {"stanza.opt", "empty", 5, core::kStanzaRcNotFound, 0},
      {"no-such-file", "three", 5, core::kStanzaRcNotFound, 0},
      {"stanza.opt", "three", 3, 0, 3},  // exactly the maximum
      {"stanza.opt", "three", 2, core::kStanzaRcTooManyLines, 0},
      {"stanza.opt", "three", 0, core::kStanzaRcTooManyLines, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stanza) + " max " + std::to_string(c.maximum));
    Lines lines = linesOf(file(c.file), c.stanza, c.maximum);
    EXPECT_EQ(lines.rc, c.rc);
    EXPECT_EQ(lines.count, c.count);
    EXPECT_EQ(static_cast<int>(lines.lines.size()), c.count);
    EXPECT_TRUE(lines.terminated);
  }
}

TEST_F(StanzaFileTest, GetPrivateProfileSectionGivesTheMaximumPlusOne) {
  writeFile(file(), "[three]\na\nb\nc\n");
  // Three slots are the maximum of 2 plus the terminator. The result 3 is therefore a signal of
  // "too many" and not a number of strings to free.
  char* array[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(GetPrivateProfileSection("three", array, file().c_str(), 2), 3);
  EXPECT_EQ(array[0], nullptr);
}

// ---- Writing ----------------------------------------------------------------

TEST_F(StanzaFileTest, AValueWrittenToANewFileCreatesItWithTheStanza) {
  EXPECT_EQ(psPutStanzaStringValue("Server A", "count", "5", file().c_str()), 1);
  // The header takes the caller's spelling, since there is no old one to keep.
  EXPECT_EQ(readFile(file()), "[Server A]\ncount=5\n");
  const char* lines[] = {"one", "two = 2", nullptr};
  EXPECT_EQ(psPutStanzaStrings(file("list.opt").c_str(), "L", lines), 1);
  EXPECT_EQ(readFile(file("list.opt")), "[L]\none\ntwo = 2\n");
}

// The stanza is asked for as SRV, but its old header stays [srv]. The indented "  COUNT=3" is the
// entry that goes, so the writer matches names without regard to case or leading blanks, as the
// reader does.
TEST_F(StanzaFileTest, AReplacedValueComesFirstAndCommentsStay) {
  writeFile(file(),
            "; top comment\n"
            "[srv]\n"
            "; about alpha\n"
            "alpha=1\n"
            "counter=9\n"
            "  COUNT=3\n"
            "beta=2\n"
            "count=4\n"
            "[next]\n"
            "count=7\n");
  EXPECT_EQ(psPutStanzaStringValue("SRV", "count", "6", file().c_str()), 1);
  // counter=9 only begins with the name and is kept; the first entry of the
  // name goes, anything after it stays as it was.
  EXPECT_EQ(readFile(file()),
            "; top comment\n"
            "[srv]\n"
            "count=6\n"
            "; about alpha\n"
            "alpha=1\n"
            "counter=9\n"
            "beta=2\n"
            "count=4\n"
            "[next]\n"
            "count=7\n");
  // The old count=4 is still in the file further down. Reading gives 6 because the first entry of
  // a name wins, which is why the writer puts the new one first.
  EXPECT_EQ(valueOf("srv", "count", "d", file()), "6");
  EXPECT_EQ(valueOf("next", "count", "d", file()), "7");
}

TEST_F(StanzaFileTest, AValueForAMissingStanzaIsAppended) {
  writeFile(file(), "[a]\nx=1\n");
  EXPECT_EQ(psPutStanzaStringValue("b", "y", "2", file().c_str()), 1);
  EXPECT_EQ(readFile(file()), "[a]\nx=1\n[b]\ny=2\n");
  // A last line without its line end gets one before the new stanza.
  writeFile(file(), "[a]\nx=1");
  EXPECT_EQ(psPutStanzaStringValue("b", "y", "2", file().c_str()), 1);
  // Without the added line end the header would join the old last line as "x=1[b]", which would
  // spoil the value of x and hide the new stanza.
  EXPECT_EQ(readFile(file()), "[a]\nx=1\n[b]\ny=2\n");
  EXPECT_EQ(valueOf("a", "x", "d", file()), "1");
}

// The stanza exists here, but its header ends the file. Content written straight after it would
// give "[b]y=2" on one line, and the entry would be lost.
TEST_F(StanzaFileTest, AHeaderOnTheLastLineGetsItsLineEnd) {
  writeFile(file(), "[a]\nx=1\n[b]");
  EXPECT_EQ(psPutStanzaStringValue("b", "y", "2", file().c_str()), 1);
  EXPECT_EQ(readFile(file()), "[a]\nx=1\n[b]\ny=2\n");
}

// Only a ";" in the first column keeps an old line; the indented comment goes although readers
// skip it as a comment too. The "[" inside pattern= does not end the body, while the indented "
// [after]" does and is copied with its blanks.
TEST_F(StanzaFileTest, AnArrayReplacesTheBodyKeepingItsComments) {
  writeFile(file(),
            "[first]\n"
            "keep=1\n"
            "[list]\n"
            "old one\n"
            "; comment kept\n"
            "\n"
            "  ; indented comment dropped\n"
            "pattern=/a/[x]*\n"
            "old two\n"
            "  [after]\n"
            "z=3\n");
  const char* lines[] = {"new one", "new two", nullptr};
  EXPECT_EQ(psPutStanzaStrings(file().c_str(), "LIST", lines), 1);
  EXPECT_EQ(readFile(file()),
            "[first]\n"
            "keep=1\n"
            "[list]\n"
            "new one\n"
            "new two\n"
            "; comment kept\n"
            "  [after]\n"
            "z=3\n");
  Lines read = linesOf(file(), "list", 5);
  EXPECT_EQ(read.lines, (std::vector<std::string>{"new one", "new two"}));
}

TEST_F(StanzaFileTest, RefusedWritesLeaveTheFileAsItWas) {
  const std::string before = "[s]\nv=1\n";
  writeFile(file(), before);
  // 1059 characters and "v=" make 1061, one more than a line may hold. The array case below needs
  // 1061 in the string itself, because no name is added there.
  std::string longValue(core::kStanzaLineMax - 1, 'x');  // "v=" makes the line too long
  const char* brokenLines[] = {"fine", "two\nlines", nullptr};
  std::string longLine(core::kStanzaLineMax + 1, 'x');
  const char* longLines[] = {longLine.c_str(), nullptr};
  EXPECT_EQ(psPutStanzaStringValue("s", "v", "", file().c_str()), 0);
  EXPECT_EQ(psPutStanzaStringValue("s", "v", nullptr, file().c_str()), 0);
  EXPECT_EQ(psPutStanzaStringValue("s", "", "2", file().c_str()), 0);
  EXPECT_EQ(psPutStanzaStringValue("s", nullptr, "2", file().c_str()), 0);
  EXPECT_EQ(psPutStanzaStringValue("s", "v", longValue.c_str(), file().c_str()), 0);
  // If this were accepted, the value would put a second header into the file and move the
  // following lines into a stanza t.
  EXPECT_EQ(psPutStanzaStringValue("s", "v", "2\n[t]", file().c_str()), 0);
  // The first string is valid and the second is not; the write must fail as a whole, without
  // storing "fine".
  EXPECT_EQ(psPutStanzaStrings(file().c_str(), "s", brokenLines), 0);
  EXPECT_EQ(psPutStanzaStrings(file().c_str(), "s", longLines), 0);
  // One comparison covers the eight refused calls above, as any change by one of them would
  // remain.
  EXPECT_EQ(readFile(file()), before);
  // A directory opens for reading, but no read succeeds.
  fs::create_directory(file("a-directory"));
  EXPECT_EQ(psPutStanzaStringValue("s", "v", "2", file("a-directory").c_str()), 0);
  EXPECT_EQ(psPutStanzaStringValue("s", "v", "2", file("no-dir/x.opt").c_str()), 0);
  // The writer creates a missing file but not a missing directory.
  EXPECT_FALSE(fs::exists(file("no-dir")));
}

TEST_F(StanzaFileTest, ARewriteReplacesTheFileWhole) {
  writeFile(file(), "[s]\nv=1\n");
  // A mode set on purpose shows that the permissions are carried over from the old file and do not
  // come from the defaults for new files.
  chmod(file().c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(stat(file().c_str(), &before), 0);
  EXPECT_EQ(psPutStanzaStringValue("s", "v", "2", file().c_str()), 1);
  struct stat after {};
  ASSERT_EQ(stat(file().c_str(), &after), 0);
  // A new file took the old one's place (the old one was never truncated),
  // with its permissions, and nothing else is left in the directory.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  // A new file left beside the old name would raise the count to 2.
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(readFile(file()), "[s]\nv=2\n");
}

TEST_F(StanzaFileTest, AWriteThroughALinkIsRefusedAndTheFileItNamesKept) {
  writeFile(file("real.opt"), "[s]\nv=1\n");
  fs::create_symlink(file("real.opt"), file("link.opt"));
  EXPECT_EQ(psPutStanzaStringValue("s", "v", "2", file("link.opt").c_str()), 0);
  const char* lines[] = {"w=3", nullptr};
  EXPECT_EQ(psPutStanzaStrings(file("link.opt").c_str(), "s", lines), 0);
  // Replacing by name would put a plain file where the link was, and writing through it would
  // change real.opt. Both the link and its target are checked for that reason.
  EXPECT_TRUE(fs::is_symlink(file("link.opt")));
  EXPECT_EQ(readFile(file("real.opt")), "[s]\nv=1\n");
}

// Whoever may write the file but not its directory cannot have the file
// replaced: the write fails and the file keeps its old content.
TEST(StanzaFileAccessTest, AWriteThatCannotReplaceTheFileChangesNothing) {
  core_test::TempDir dir(0755);
  ASSERT_FALSE(dir.path().empty());
  const std::string name = dir.file("shared.opt");
  writeFile(name, "[s]\nv=1\n");
  chmod(name.c_str(), 0666);
  chmod(dir.path().c_str(), 0755);
  // The number tells the parent what happened: 10 when the file is not writable, 11 when the
  // directory is, 0 when the write was refused as it should be and 1 when it went through.
  int result = text_files_test::runUnprivileged([&] {
    if (access(name.c_str(), W_OK) != 0) return 10;
    if (access(dir.path().c_str(), W_OK) == 0) return 11;
    return psPutStanzaStringValue("s", "v", "2", name.c_str()) == 0 ? 0 : 1;
  });
  if (result == text_files_test::kNoDrop) GTEST_SKIP() << "cannot drop root privileges here";
  if (result == 11) GTEST_SKIP() << "the directory is writable for the unprivileged user";
  ASSERT_NE(result, 10) << "the fixture's file is not writable for the child";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readFile(name), "[s]\nv=1\n");
}

// A file that exists but cannot be read is never taken for a missing one
// and made anew.
TEST(StanzaFileAccessTest, AnUnreadableFileIsNotCreatedAnew) {
  core_test::TempDir dir(0777);
  ASSERT_FALSE(dir.path().empty());
  // Everyone may create and replace files in this directory, so nothing but the missing read
  // permission can stop the write.
  chmod(dir.path().c_str(), 0777);
  const std::string name = dir.file("write-only.opt");
  writeFile(name, "[s]\nv=1\n");
  chmod(name.c_str(), 0222);
  int result = text_files_test::runUnprivileged([&] {
    // A user who can read the file in spite of mode 0222 would make the case meaningless, so that
    // is reported as a broken fixture.
    if (access(name.c_str(), R_OK) == 0) return 10;
    return psPutStanzaStringValue("s", "v", "2", name.c_str()) == 0 ? 0 : 1;
  });
  if (result == text_files_test::kNoDrop) GTEST_SKIP() << "cannot drop root privileges here";
  ASSERT_NE(result, 10) << "the fixture's file is readable for the child";
  EXPECT_EQ(result, 0);
  // Read permission is given back so that the parent can check the content even when it does not
  // run as root.
  chmod(name.c_str(), 0644);
  EXPECT_EQ(readFile(name), "[s]\nv=1\n");
}

}  // namespace
