// The include/exclude listing against the real catalogue, line by line, and
// the statement matcher of the include/exclude editor over options-file
// lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/incl_excl_list.h"

namespace {

// ---- The listing ------------------------------------------------------------

const char kTitle[] = "Include/exclude statements, each list in the order it is tried:\n";
const char kColumns[] = "Mode    Function  Pattern (first match decides)  Source\n";
// The dashes give the column widths: 7, 9, 30 and 6. Seven fits Include and Exclude, nine the
// function and thirty the pattern, the last two being the widths row pads to.
const char kRule[] = "------- --------- ------------------------------ ------\n";
const char kNoFsExcludes[] = "VLM11436I No EXCLUDE.FS statements are defined.\n";
const char kNoDirExcludes[] = "VLM11437I No EXCLUDE.DIR statements are defined.\n";
const char kNoFileStatements[] =
    "VLM11428I No include or exclude statements for files are defined.\n";
const char kNoAltStatements[] =
    "VLM11427I No include or exclude statements for distributed file systems are defined.\n";

// Fills up with blanks but never cuts: text as long as the width or longer comes back whole, which
// the long pattern and the 13 letters of SystemService depend on.
std::string padded(const std::string& text, size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}
// One line as the listing lays it out: mode, function in 9 columns, pattern
// in 30, source.
std::string row(const std::string& mode, const std::string& function, const std::string& pattern,
                const std::string& source) {
  // The mode is not padded, so a row with Excl starts its function three columns further left than
  // one with Exclude. An empty source still leaves the blank before the line end.
  return mode + " " + padded(function, 9) + " " + padded(pattern, 30) + " " + source + "\n";
}

// Each line keeps its newline, so a missing line end shows up as a difference. Text after the last
// newline becomes a line of its own: "a\nb" gives "a\n" and "b", and empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Lists linked by hand (patterns compiled as the statement reader compiles
// them) under the real catalogue, with the options of the process in a
// temporary installation directory and the messages captured.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    // The rows and notes expected below are texts of the real catalogue, so nothing after this is
    // worth running if the catalogue does not open.
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    nlInitMutex();
    gRC = GlobalRC::Instance();
    gRC->clearAllRC();
    // optionsP is shared by the whole process. The old value is kept so that TearDown can put it
    // back; otherwise the pointer would outlive the options member it points to.
    savedOptions = optionsP;
    optionsP = &options;
    snprintf(options.dsDir, sizeof options.dsDir, "%s", dir.path().c_str());
    // The source expected for a statement tagged kIESrcOptFile: the options file vlt.sys in the
    // directory that dsDir names.
    sysFile = dir.path() + "/vlt.sys";
  }
  // Undoes SetUp after the lists are released. Only the entries themselves are freed, since their
  // pattern and class texts are literals or strings owned by the test.
  void TearDown() override {
    freeAll(lists.fileInExList);
    freeAll(lists.dfsFileInExList);
    freeAll(lists.sizeInclList);
    freeAll(lists.dirExList);
    freeAll(lists.fsExList);
    delete_LinkedList(lists.ieFiles);
    optionsP = savedOptions;
    gRC->clearAllRC();
    nlterm();
    destroyNlsGlobalObject();
  }

  template <typename E>
  static void freeAll(E*& list) {
    // The successor is read before the entry is freed. The head is left null, so a second call on
    // the same list does nothing.
    while (list != nullptr) {
      E* next = list->next;
      free(list);
      list = next;
    }
  }
  // Size gives the program buffer: kIEProgramSize as the statement reader's.
  template <typename E>
  static E* compiled(const char* pattern, uint8_t function, E* next) {
    // The length of a program is known only once it is compiled, so it is built in this full-size
    // buffer first and then copied into a block of exactly the right size.
    alignas(8) unsigned char program[kIEProgramSize];
    int length = 0;
    specialchars set{};
    // A non-fatal check, because the fatal kind can only be used in functions returning void. NAS
    // patterns are compiled with their own selector, all others with 0.
    EXPECT_EQ(mxCompile(pattern, program, sizeof program, &length, &set,
                        function == kIEFuncNas ? kMxSelectNas : 0),
              0)
        << pattern;
    // Entry and program share one block, so a single free releases both. The zero fill matters:
    // link and linkDir set just a few fields, and the tests count on the others, such as ownText,
    // being null or 0 until they set them.
    auto* e = static_cast<E*>(calloc(1, sizeof(E) + length));
    memcpy(e->program(), program, length);
    e->next = next;
    return e;
  }
  // Puts the new entry at the head, so the statement linked last is listed first and is the one
  // lists.fileInExList then refers to. Tests use that to adjust an entry right after linking it.
  void link(mxInclExcl** list, const char* pattern, uint16_t mode, uint8_t function, uint32_t tag) {
    mxInclExcl* e = compiled<mxInclExcl>(pattern, function, *list);
    e->mode = mode;
    e->function = function;
    e->sourceTag = tag;
    // The text is borrowed, not copied, and ownText stays 0.
    e->iePattern = const_cast<char*>(pattern);
    *list = e;
  }
  // A directory entry gets no pattern text here, only its program and tag, so the pattern in its
  // row has to be rendered back from the program.
  void linkDir(mxDirExcl** list, const char* pattern, uint32_t tag) {
    mxDirExcl* e = compiled<mxDirExcl>(pattern, kIEFuncDir, *list);
    e->sourceTag = tag;
    *list = e;
  }
  // The include/exclude files read, tags 4 on.
  void files(std::initializer_list<const char*> names) {
    // The names are allocated by strdup, which matches the free handed to the list. The first name
    // belongs to tag 4, the second to tag 5.
    lists.ieFiles = new_LinkedList(free, 0);
    for (const char* name : names) lists.ieFiles->InsertAtBottom(lists.ieFiles, strdup(name));
  }

  // Without a pattern the lists are shown; with one, only that pattern is explained and the lists
  // play no part.
  std::string listing(const char* pattern = nullptr, int detail = 0) {
    return listingOf(&lists, pattern, detail);
  }
  static std::string listingOf(inclExclObj* of, const char* pattern = nullptr, int detail = 0) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return "";
    of->DispInclExclList(pattern, detail, out);
    // The stream sets text and size reliably only when it is flushed or closed, so the close has
    // to come before the string is built. The buffer then belongs to the caller.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
  }
  void expectLines(const std::string& text, const std::vector<std::string>& expected) {
    std::vector<std::string> got = linesOf(text);
    for (size_t i = 0; i < expected.size() || i < got.size(); ++i)
      EXPECT_EQ(i < got.size() ? got[i] : "<none>", i < expected.size() ? expected[i] : "<none>")
          << "line " << i + 1;
  }

  core_test::TempDir dir;
  clientOptions options;
  clientOptions* savedOptions = nullptr;
  std::string sysFile;
  inclExclObj lists;
};

// Four lists have a note for being empty. The size list has none, so seven lines are the whole
// output.
TEST_F(Listing, AnEmptyConfigurationShowsTheHeadingAndANoteForEachList) {
  expectLines(listing(), {kTitle, kColumns, kRule, kNoFsExcludes, kNoDirExcludes, kNoFileStatements,
                          kNoAltStatements});
  EXPECT_EQ(gRC->get(), 0);
}

TEST_F(Listing, EveryListFromItsHeadWithItsSources) {
  files({"\"/etc/ie.lst\"", "\"/etc/my ie.lst\""});
  // The calls run in the reverse of the order expected below, because each one links at the head:
  // /var/cache comes after /tmp/.../x here and before it in the listing.
  linkDir(&lists.fsExList, "/data", kIESrcOptFile);
  linkDir(&lists.dirExList, "/tmp/.../x", kIESrcOptFile);
  linkDir(&lists.dirExList, "/var/cache", kIESrcServer);
  link(&lists.fileInExList, "/secret/*", kIEModeInclude, kIEFuncEncrypt, kIESrcClient);
  // A bare name is shown with the directories it applies to, so core appears as /.../core below.
  link(&lists.fileInExList, "core", kIEModeExclude, kIEFuncBackup, kIESrcSystem);
  link(&lists.fileInExList, "/scratch/.../*", kIEModeExclude, kIEFuncAll, 4);
  link(&lists.fileInExList, "/scratch/keep/*", kIEModeInclude, kIEFuncAll, 5);
  link(&lists.fileInExList, "nas1/vol/.../*", kIEModeExclude, kIEFuncNas, kIESrcServer);
  // The size list is shown last, after the note for the empty distributed file system list.
  link(&lists.sizeInclList, "/big/*", kIEModeInclude, kIEFuncSize, kIESrcOptFile);

  expectLines(listing(), {
                             kTitle,
                             kColumns,
                             kRule,
                             row("Excl", "Filespace", "/data", sysFile),
                             row("Excl", "Directory", "/var/cache", "Server"),
                             row("Excl", "Directory", "/tmp/.../x", sysFile),
                             row("Exclude", "NAS", "nas1/vol/.../*", "Server"),
                             row("Include", "All", "/scratch/keep/*", "\"/etc/my ie.lst\""),
                             row("Exclude", "All", "/scratch/.../*", "\"/etc/ie.lst\""),
                             row("Exclude", "Backup", "/.../core", "Operating System"),
                             row("Include", "Encrypt", "/secret/*", "Client"),
                             kNoAltStatements,
                             row("Include", "Size", "/big/*", sysFile),
                         });
  EXPECT_EQ(gRC->get(), 0);
  EXPECT_TRUE(messages_test::captured().empty());
}

TEST_F(Listing, StatementsReadFromTheOptionsAndAnIncludeExcludeFileShowTheirSources) {
  // This test reads statements into the object that the options hold, not into the fixture's lists
  // member, and therefore calls listingOf directly.
  ASSERT_NE(options.inclExcl, nullptr);
  std::string file = dir.file("ie list");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // INCLEXCL reads it. MYCLASS must not turn up in the pattern column.
  std::ofstream(file) << "EXCLUDE /scratch/.../*\nINCLUDE /scratch/keep/* MYCLASS\n";
  options.ieSourceTag = kIESrcOptFile;
  ASSERT_EQ(options.optValidateOptionCL("/tmp/.../x", "EXCLUDE.DIR", 0, 1, kOptSrcFile), 0);
  // The file's two statements take the file as their source, while the EXCLUDE.BACKUP read
  // afterwards shows the options file again: the source has to be set back once the file is done.
  ASSERT_EQ(options.optValidateOptionCL(file.c_str(), "INCLEXCL", 0, 1, kOptSrcFile), 0);
  ASSERT_EQ(options.optValidateOptionCL("core", "EXCLUDE.BACKUP", 0, 1, kOptSrcFile), 0);

  std::string quoted = "\"" + file + "\"";
  expectLines(
      listingOf(options.inclExcl),
      {kTitle, kColumns, kRule, kNoFsExcludes, row("Excl", "Directory", "/tmp/.../x", sysFile),
       row("Exclude", "Backup", "/.../core", sysFile),
       row("Include", "All", "/scratch/keep/*", quoted),
       row("Exclude", "All", "/scratch/.../*", quoted), kNoAltStatements});
}

TEST_F(Listing, SystemObjectsShowTheirNamesAndLongPatternsShowWhole) {
  // The pattern text is taken away on the next line, so the ALL expected in the last row cannot
  // have come from it.
  link(&lists.fileInExList, "ALL", kIEModeInclude, kIEFuncSystemState, kIESrcOptFile);
  lists.fileInExList->iePattern = nullptr;
  link(&lists.fileInExList, "REGISTRY", kIEModeExclude, kIEFuncSystemObject, kIESrcOptFile);
  // This type bit is what yields REGISTRY; the pattern text is cleared here as well.
  lists.fileInExList->sysObjType = 0x20000;
  lists.fileInExList->iePattern = nullptr;
  link(&lists.fileInExList, "MyWriter", kIEModeExclude, kIEFuncSystemService, kIESrcOptFile);
  lists.fileInExList->ownText = 1;
  // ownText stays 0 here, so the row shows ALL and not x. The entry before it has ownText 1 and
  // shows its own text, MyWriter.
  link(&lists.fileInExList, "x", kIEModeExclude, kIEFuncSystemService, kIESrcOptFile);
  // Four bytes are counted per character: 400 of them pass the listing's
  // first 1279 bytes.
  std::string longPattern = "/" + std::string(400, 'd') + "/*";
  link(&lists.fileInExList, longPattern.c_str(), kIEModeExclude, kIEFuncAll, kIESrcOptFile);

  std::vector<std::string> lines = linesOf(listing());
  // Three heading lines, two notes for the empty file-space and directory lists, five statements
  // and the note for the distributed list make 11, which puts the statements at 5 to 9.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[5], row("Exclude", "All", longPattern, sysFile));
  EXPECT_EQ(lines[6], row("Exclude", "SystemService", "ALL", sysFile));
  EXPECT_EQ(lines[7], row("Exclude", "SystemService", "MyWriter", sysFile));
  EXPECT_EQ(lines[8], row("Exclude", "SystemObject", "REGISTRY", sysFile));
  EXPECT_EQ(lines[9], row("Include", "SystemState", "ALL", sysFile));
}

TEST_F(Listing, AnEntryThatCannotBeRenderedIsLeftOutAndAnUnknownFileShowsNoSource) {
  link(&lists.fileInExList, "/kept/*", kIEModeExclude, kIEFuncAll, 9);  // no such file
  link(&lists.fileInExList, "/broken/*", kIEModeExclude, kIEFuncAll, kIESrcOptFile);
  // Spoils the second word of the stored program so that it cannot be rendered. The entry sits
  // between two good ones, which shows that the listing goes on after it, and the return code must
  // stay 0.
  static_cast<uint32_t*>(lists.fileInExList->program())[1] = 99;  // not an item code
  link(&lists.fileInExList, "/last/*", kIEModeInclude, kIEFuncAll, kIESrcOptFile);

  expectLines(listing(), {kTitle, kColumns, kRule, kNoFsExcludes, kNoDirExcludes,
                          row("Include", "All", "/last/*", sysFile),
                          row("Exclude", "All", "/kept/*", ""), kNoAltStatements});
  EXPECT_EQ(gRC->get(), 0);
}

TEST_F(Listing, WithTheDetailFlagEachStatementsValuesFollowItsLine) {
  link(&lists.fileInExList, "/a/*", kIEModeExclude, kIEFuncAll, kIESrcOptFile);
  link(&lists.fileInExList, "/b/*", kIEModeInclude, kIEFuncAll, kIESrcOptFile);
  link(&lists.sizeInclList, "/big/*", kIEModeInclude, kIEFuncSize, kIESrcOptFile);
  lists.fileInExList->mcName = const_cast<char*>("MC1");
  lists.sizeInclList->mcName = const_cast<char*>("BIG");
  lists.sizeInclList->sizeThreshold = 1000;
  // The expected detail lines come from PrintIEDetails itself. The test therefore checks where
  // they appear and for which entry, not their wording.
  auto details = [](const mxInclExcl* e) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    PrintIEDetails(e, out);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
  };
  std::string expected = std::string(kTitle) + kColumns + kRule + kNoFsExcludes + kNoDirExcludes +
                         row("Include", "All", "/b/*", sysFile) + details(lists.fileInExList) +
                         row("Exclude", "All", "/a/*", sysFile) +
                         details(lists.fileInExList->next) + kNoAltStatements +
                         row("Include", "Size", "/big/*", sysFile) + details(lists.sizeInclList);
  EXPECT_EQ(listing(nullptr, 1), expected);
  std::string plain = listing(nullptr, 0);
  // Three heading lines, two notes, two file rows, the distributed note and the size row make 9,
  // so no detail line has slipped in.
  EXPECT_EQ(linesOf(plain).size(), 9u);
}

TEST_F(Listing, OnePatternIsShownAsTheCompilerUnderstandsIt) {
  const struct {
    const char* pattern;
    const char* shown;
  } cases[] = {
      {"core", "/.../core"},
      {"/a/[c-f]x", "/a/[cdef]x"},
      {"/home/*/src/.../*.c", "/home/*/src/.../*.c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(listing(c.pattern),
              std::string("VLM11438I The pattern is understood as ") + c.shown + "\n")
        << c.pattern;
  EXPECT_EQ(gRC->get(), 0);
  // The answer goes to the stream passed in, so nothing may reach the message callbacks.
  EXPECT_TRUE(messages_test::captured().empty());
}

TEST_F(Listing, APatternThatDoesNotCompileShowsTheMappedMessageAndRaisesTheReturnCode) {
  const struct {
    std::string pattern;
    const char* message;
  } cases[] = {
      {"/a/[bc", "VLM1040E"},  // unterminated class: the message of 412
      {"/a/...", "VLM1040E"},
      {"/a...b/", "VLM1042E"},
      {"/a/...b", "VLM1042E"},
      // The pattern shown on request compiles into 1024 bytes.
      {"/" + std::string(300, 'p'), "VLM14014E An unexpected error occurred: return code 146.\n"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, or the 12 left by the one before would let a case pass that raises
    // nothing.
    gRC->clearAllRC();
    std::string shown = listing(c.pattern.c_str());
    // Searching backwards from position 0 can succeed only at the start, so this tests a prefix.
    // Most cases fix just the message number, the last one the whole line.
    EXPECT_EQ(shown.rfind(c.message, 0), 0u) << c.pattern << ": " << shown;
    EXPECT_EQ(linesOf(shown).size(), 1u) << shown;
    EXPECT_EQ(gRC->get(), 12) << c.pattern;
  }
}

// ---- The statement matcher --------------------------------------------------

struct LineCase {
  const char* line;
  const char* keyword;
  const char* pattern;
  int anyMode;
  // Written as plain numbers in the tables, so a changed kIEMatch constant makes the cases fail
  // too.
  int result;
};

// Each case through both forms: the narrow one converts and asks the wide.
void expectMatches(const LineCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const LineCase& c = cases[i];
    EXPECT_EQ(matchOptionValue(nullptr, c.line, c.keyword, c.pattern, c.anyMode), c.result)
        << "line '" << c.line << "' keyword " << c.keyword << " pattern " << c.pattern << " any "
        << c.anyMode;
    // Widens byte by byte, which is right only for ASCII. Cases with other bytes do not belong in
    // these tables.
    std::wstring line(c.line, c.line + strlen(c.line));
    std::wstring pattern(c.pattern, c.pattern + strlen(c.pattern));
    EXPECT_EQ(matchOptionValue(line.c_str(), c.keyword, pattern.c_str(), c.anyMode), c.result)
        << "wide line '" << c.line << "'";
  }
}

TEST(MatchOptionValue, KeywordSpellingsAndTheAnyModeFlag) {
  const LineCase cases[] = {
      {"include.file /a/* MC1", "INCLUDE", "/a/*", 0, 966},
      {"INCLUDE /a/*", "INCLUDE", "/a/*", 0, 966},
      {"Include.File.Backup /a/*", "INCLUDE", "/a/*", 0, 966},
      {"include.backup /a/*", "INCLUDE", "/a/*", 0, 966},
      {"   include   /a/*  ", "INCLUDE", "/a/*", 0, 966},
      {"include.archive /a/*", "INCLUDE", "/a/*", 0, 969},  // another function
      {"include.fs /a/*", "INCLUDE", "/a/*", 0, 969},
      // An exclude counts as the same keyword only with the flag.
      {"exclude /a/*", "INCLUDE", "/a/*", 1, 966},
      {"exclude /a/*", "INCLUDE", "/a/*", 0, 969},
      {"EXCLUDE.FILE /a/*", "INCLUDE", "/a/*", 1, 966},
      {"exclude.backup /a/*", "INCLUDE.BACKUP", "/a/*", 1, 966},
      // Same kind, another pattern.
      {"include /b/*", "INCLUDE", "/a/*", 1, 967},
      {"exclude /b/*", "INCLUDE", "/a/*", 1, 967},
      {"include /b/*", "INCLUDE", "/a/*", 0, 969},
      // A directory exclude is never the statement asked for by another keyword.
      {"EXCLUDE.DIR /a/*", "INCLUDE", "/a/*", 0, 969},
      {"EXCLUDE.DIR /a/*", "INCLUDE", "/a/*", 1, 969},
      {"exclude.dir /a/*", "EXCLUDE.DIR", "/a/*", 0, 966},
      {"exclude.dir /a/*", "EXCLUDE", "/a/*", 0, 969},
      {"exclude.dir.file /a/*", "EXCLUDE.DIR", "/a/*", 0, 969},
  };
  expectMatches(cases, std::size(cases));
}

// A line without a match still has three answers: 968 where the first word is a part of
// SERVERNAME, 967 for INCLEXCL whatever the keyword and flag, and 969 for the rest.
TEST(MatchOptionValue, LinesThatAreNoStatement) {
  const LineCase cases[] = {
      {"* include /a/*", "INCLUDE", "/a/*", 0, 969},  // a comment
      {"*include /a/*", "INCLUDE", "/a/*", 1, 969},
      {"SERVERNAME srv1", "INCLUDE", "/a/*", 0, 968},
      {"servername srv1", "EXCLUDE", "/a/*", 1, 968},
      {"serv srv1", "INCLUDE", "/a/*", 0, 968},  // any part of SERVERNAME
      {"", "INCLUDE", "/a/*", 0, 968},           // the empty word is part of it too
      {"    ", "INCLUDE", "/a/*", 0, 968},
      {"INCLEXCL /etc/ie.lst", "INCLUDE", "/a/*", 0, 967},
      {"inclexcl \"/etc/my ie.lst\"", "EXCLUDE.DIR", "/a/*", 0, 967},
      {"DFSINCLEXCL /etc/ie.lst", "INCLUDE", "/a/*", 0, 969},
      {"INCLEX /etc/ie.lst", "INCLUDE", "/a/*", 0, 969},
      {"TCPPORT 1500", "INCLUDE", "/a/*", 0, 969},
      {"include", "INCLUDE", "/a/*", 0, 969},         // no pattern
      {"include \"/a/*", "INCLUDE", "/a/*", 0, 969},  // unbalanced quote
  };
  expectMatches(cases, std::size(cases));
}

// Either form may match. "include /a/[b-d]" equals /a/[bcd] only once rendered, while "/u/...x"
// equals itself as written. The drive wildcard cases match for excludes, and the include with the
// same pattern gives 969.
TEST(MatchOptionValue, PatternsComparedAsWrittenAndAsRendered) {
  const LineCase cases[] = {
      {"INCLUDE /A/*", "INCLUDE", "/a/*", 0, 966},  // ignoring case
      {"include \"/a b/*\" MC1", "INCLUDE", "/a b/*", 0, 966},
      {"include '/a b/*'", "INCLUDE", "/a b/*", 0, 966},
      {"include /a/*\"", "INCLUDE", "/a/*", 0, 969},  // a quote that closes nothing
      // Ranges and directory wildcards compared through the rendering.
      {"include /a/[b-d]", "INCLUDE", "/a/[bcd]", 0, 966},
      {"include /a/[b-d]", "INCLUDE", "/a/[bce]", 0, 969},
      {"exclude src/.../*.o", "EXCLUDE", "/.../src/.../*.o", 0, 966},
      {"exclude /u/.../c", "EXCLUDE", "/U/.../C", 0, 966},
      {"exclude core", "EXCLUDE", "/.../core", 0, 969},    // nothing to render for
      {"exclude /u/...x", "EXCLUDE", "/u/...x", 0, 966},   // equal as written
      {"exclude /u/a...x", "EXCLUDE", "/u/...x", 0, 969},  // does not compile
      // A drive wildcard stands for the leading star of the pattern asked for.
      {"exclude.dir *:/tmp", "EXCLUDE.DIR", "*/tmp", 0, 966},
      {"exclude ?:/tmp/*", "EXCLUDE", "*/tmp/*", 0, 966},
      {"include *:/tmp/*", "INCLUDE", "*/tmp/*", 0, 969},
  };
  expectMatches(cases, std::size(cases));
}

TEST(SysObjDisplayPattern, NamesTheRowOfTheTypeBitAndLeavesOtherTypesAlone) {
  // The result is 0 in every case here, so only the buffer tells whether a row was found. It is
  // filled again after ALL has overwritten it.
  char name[32] = "unchanged";
  EXPECT_EQ(sysObjDisplayPattern(0x20000, name), 0);
  EXPECT_STREQ(name, "REGISTRY");
  EXPECT_EQ(sysObjDisplayPattern(0x80000000, name), 0);
  EXPECT_STREQ(name, "ALL");
  strcpy(name, "unchanged");
  EXPECT_EQ(sysObjDisplayPattern(0x20200, name), 0);  // two bits are no row
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(sysObjDisplayPattern(0, name), 0);
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(sysObjDisplayPattern(0x200, nullptr), 0);
}

TEST(MatchOptionValue, MissingArgumentsAndUnreadableTextGiveNoMatch) {
  EXPECT_EQ(matchOptionValue(nullptr, nullptr, "INCLUDE", "/a/*", 0), 969);
  EXPECT_EQ(matchOptionValue(nullptr, "include /a/*", nullptr, "/a/*", 0), 969);
  EXPECT_EQ(matchOptionValue(nullptr, "include /a/*", "INCLUDE", nullptr, 0), 969);
  EXPECT_EQ(matchOptionValue(static_cast<const wchar_t*>(nullptr), "INCLUDE", L"/a/*", 0), 969);
  // Bytes that start no character in the process code page.
  EXPECT_EQ(matchOptionValue(nullptr, "include /a/\xff", "INCLUDE", "/a/\xff", 0), 969);
  // A first word longer than 1279 characters is read in part.
  std::string longWord(2000, 'X');
  EXPECT_EQ(matchOptionValue(nullptr, (longWord + " /a/*").c_str(), "INCLUDE", "/a/*", 0), 969);
  // A pattern longer than a token may be.
  std::string longPattern = "include /" + std::string(1400, 'a');
  // With the flag set, a readable include with another pattern would give 967, so 969 shows that
  // the line was given up as unreadable.
  EXPECT_EQ(matchOptionValue(nullptr, longPattern.c_str(), "INCLUDE", "/a", 1), 969);
}

}  // namespace
