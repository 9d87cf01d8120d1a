// The statement lists of an options object, fed one statement at a time as
// the command line gives them: which list a statement reaches, what its entry
// holds, which entry decides a name, removal by origin and by displayed
// pattern, placement of the editor's inserts, and what a failing statement
// leaves behind.
#include "common/options/incl_excl.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/operations/rc_map.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl_callbacks.h"

namespace {

class InclExcl : public ::testing::Test {
 protected:
  void SetUp() override {
    o = new clientOptions(CLBackup);
    ASSERT_NE(o->optGetShTabP(), nullptr);
    ASSERT_NE(o->inclExcl, nullptr);
    o->ieSourceTag = 0;
  }
  void TearDown() override { delete o; }

  inclExclObj* lists() { return o->inclExcl; }
  // One statement as the command line validates it.
  int stmt(const char* keyword, const char* value, uint8_t source = kOptSrcFile) {
    return o->optValidateOptionCL(value, keyword, 0, 1, source);
  }
  uint16_t decide(const char* name, uint8_t function = kIEFuncAll) {
    return lists()->checkIncludeExclude(lists()->fileInExList, name, function, 1);
  }
  static std::vector<std::string> patterns(const mxInclExcl* e) {
    std::vector<std::string> out;
    for (; e != nullptr; e = e->next) out.push_back(e->iePattern != nullptr ? e->iePattern : "");
    return out;
  }
  template <typename E>
  static int count(const E* e) {
    int n = 0;
    for (; e != nullptr; e = e->next) ++n;
    return n;
  }

  clientOptions* o = nullptr;
};

TEST_F(InclExcl, TheNewestStatementDecides) {
  ASSERT_EQ(stmt("EXCLUDE", "/scratch/.../*"), 0);
  ASSERT_EQ(stmt("INCLUDE", "/scratch/keep/*"), 0);
  EXPECT_EQ(decide("/scratch/keep/a"), kIEModeInclude);
  EXPECT_EQ(decide("/scratch/other/a"), kIEModeExclude);
  EXPECT_EQ(decide("/elsewhere/a"), 0);
  // Only entries of the function asked answer.
  EXPECT_EQ(decide("/scratch/keep/a", kIEFuncEncrypt), 0);

  o->inclExcl->ResetIncludeExcludeList();
  ASSERT_EQ(stmt("INCLUDE", "/scratch/keep/*"), 0);
  ASSERT_EQ(stmt("EXCLUDE", "/scratch/.../*"), 0);
  EXPECT_EQ(decide("/scratch/keep/a"), kIEModeExclude);
}

TEST_F(InclExcl, EachStatementReachesItsListWithItsModeFunctionAndSource) {
  o->ieSourceTag = 5;
  ASSERT_EQ(stmt("EXCLUDE.DIR", "/tmp/cache", kOptSrcServer), 0);
  ASSERT_EQ(stmt("EXCLUDE.FS", "/data"), 0);
  ASSERT_EQ(stmt("INCLUDE.ENCRYPTION", "/secret/*"), 0);
  ASSERT_EQ(stmt("EXCLUDE.RESTORE", "/etc/passwd"), 0);
  ASSERT_EQ(stmt("EXCLUDE.FS.NAS", "nas1/vol"), 0);

  ASSERT_EQ(count(lists()->dirExList), 1);
  EXPECT_EQ(lists()->dirExList->sourceTag, 5u);
  EXPECT_EQ(lists()->dirExList->optSource, kOptSrcServer);
  ASSERT_EQ(count(lists()->fsExList), 1);
  EXPECT_EQ(patterns(lists()->fileInExList),
            (std::vector<std::string>{"nas1/vol", "/etc/passwd", "/secret/*"}));
  const mxInclExcl* e = lists()->fileInExList->next->next;
  EXPECT_EQ(e->mode, kIEModeInclude);
  EXPECT_EQ(e->function, kIEFuncEncrypt);
  EXPECT_EQ(e->sourceTag, 5u);
  EXPECT_EQ(e->optSource, kOptSrcFile);
  EXPECT_STREQ(e->mcName, "");  // an include that names no class
  EXPECT_EQ(lists()->fileInExList->mcName, nullptr);  // an exclude has none
  EXPECT_EQ(lists()->restoreExclude, 1);

  EXPECT_EQ(lists()->checkIncludeExclude(lists()->fileInExList, "/secret/k", kIEFuncEncrypt, 1),
            kIEModeInclude);
  EXPECT_EQ(lists()->checkIncludeExclude(lists()->fileInExList, "/etc/passwd", kIEFuncRestore, 1),
            kIEModeExclude);
  // NAS statements match with their own set: relative, '/' an ordinary
  // delimiter of the NAS volume.
  EXPECT_EQ(lists()->checkIncludeExclude(lists()->fileInExList, "nas1/vol", kIEFuncNas, 1),
            kIEModeExclude);
}

TEST_F(InclExcl, FileSpaceExcludesAnswerCheckFsExclude) {
  EXPECT_EQ(lists()->CheckFsExclude("/data", 1), kInclExclNotExcluded);
  ASSERT_EQ(stmt("EXCLUDE.FS", "/data"), 0);
  ASSERT_EQ(stmt("EXCLUDE.FS", "/mnt/*"), 0);
  EXPECT_EQ(lists()->CheckFsExclude("/data", 1), 0);
  EXPECT_EQ(lists()->CheckFsExclude("/mnt/usb", 1), 0);
  EXPECT_EQ(lists()->CheckFsExclude("/data2", 1), kInclExclNotExcluded);
  EXPECT_EQ(lists()->CheckFsExclude("/DATA", 1), kInclExclNotExcluded);
  EXPECT_EQ(lists()->CheckFsExclude("/DATA", 0), 0);
  EXPECT_EQ(lists()->CheckFsExclude(nullptr, 1), kInclExclNotExcluded);
}

TEST_F(InclExcl, AnIncludeKeepsItsClassUpperCasedWithItsLine) {
  const optionEntry* row = o->optGetOptEntry(223);
  char value[] = "/x/* myClass";
  ASSERT_EQ(mxIECallBack(o, value, "INCLUDE", 17, row, 1, kOptSrcFile), 0);
  const mxInclExcl* e = lists()->fileInExList;
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->iePattern, "/x/*");
  EXPECT_STREQ(e->mcName, "MYCLASS");
  EXPECT_EQ(e->lineNumber, 17);
  // An exclude ignores what follows its pattern.
  ASSERT_EQ(stmt("EXCLUDE", "/y/* SOMECLASS"), 0);
  EXPECT_EQ(lists()->fileInExList->mcName, nullptr);
  EXPECT_STREQ(lists()->fileInExList->iePattern, "/y/*");
}

// Class names and patterns of letters beyond ASCII, in a UTF-8 locale: the
// class is upper-cased letter by letter, each pattern kept as written.
TEST_F(InclExcl, ClassesAndPatternsBeyondAsciiKeepTheirLetters) {
  const char* former = setlocale(LC_CTYPE, nullptr);
  const std::string saved = former != nullptr ? former : "C";
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    const char* value;
    const char* pattern;
    const char* mcName;
  };
  const Case cases[] = {
      {"/a/* mc_1.a-Bz", "/a/*", "MC_1.A-BZ"},
      {"/b/* klasse_\xc3\xa4", "/b/*", "KLASSE_\xc3\x84"},
      {"/c/* \xc3\xa9t\xc3\xa9", "/c/*", "\xc3\x89T\xc3\x89"},
      {"/d\xc3\xa9j\xc3\xa0/* plain", "/d\xc3\xa9j\xc3\xa0/*", "PLAIN"},
      {"\"/e f/\xe2\x82\xac*\" Euro", "/e f/\xe2\x82\xac*", "EURO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(stmt("INCLUDE", c.value), 0);
    const mxInclExcl* e = lists()->fileInExList;
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->iePattern, c.pattern);
    EXPECT_STREQ(e->mcName, c.mcName);
  }
  EXPECT_EQ(decide("/d\xc3\xa9j\xc3\xa0/x"), kIEModeInclude);
  EXPECT_EQ(decide("/e f/\xe2\x82\xac" "1"), kIEModeInclude);
  // Names of every length are upper-cased whole, a letter beyond ASCII far
  // into a long one included, and a quoted one keeps its blank.
  const std::string lower = "abcdefghijklmnopqrstuvwxyz0123456789_.-";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string given, kept;
  } names[] = {
      {lower.substr(0, 1), upper.substr(0, 1)},
      {(lower + lower).substr(0, 63), (upper + upper).substr(0, 63)},
      {(lower + lower).substr(0, 64), (upper + upper).substr(0, 64)},
      {lower + lower + lower, upper + upper + upper},
      {lower + lower + "\xc3\xa4", upper + upper + "\xc3\x84"},
      {"'two words'", "TWO WORDS"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.given);
    ASSERT_EQ(stmt("INCLUDE", ("/long/* " + n.given).c_str()), 0);
    ASSERT_NE(lists()->fileInExList, nullptr);
    EXPECT_EQ(std::string(lists()->fileInExList->mcName), n.kept);
    EXPECT_STREQ(lists()->fileInExList->iePattern, "/long/*");
  }
  setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(InclExcl, AFailingStatementLeavesNoEntryAndTheEarlierOnesStay) {
  ASSERT_EQ(stmt("INCLUDE", "/keep/*"), 0);
  ASSERT_EQ(stmt("INCLUDE.SIZE", "/big/*"), 400);  // no class, no size
  ASSERT_EQ(stmt("INCLUDE.SIZE", "/big/* BIGCLASS"), 400);           // no size
  EXPECT_EQ(lists()->sizeInclList, nullptr);
  ASSERT_EQ(stmt("INCLUDE.FS", "/users"), 400);  // a file-space include needs values
  ASSERT_EQ(stmt("INCLUDE.FS", "/users nosuchvalue=1"), 400);
  ASSERT_EQ(stmt("INCLUDE.FS", "/users=x"), 400);  // names no file space
  ASSERT_EQ(stmt("INCLUDE", "'/unbalanced"), 402);
  EXPECT_EQ(patterns(lists()->fileInExList), (std::vector<std::string>{"/keep/*"}));
  // Only the accepted statement's text is kept.
  ASSERT_NE(lists()->stmtTexts, nullptr);
  EXPECT_EQ(lists()->stmtTexts->next, nullptr);
  EXPECT_STREQ(lists()->stmtTexts->text, "INCLUDE \"/keep/*\" ");
}

TEST_F(InclExcl, ImageStatementsReachTwoLevelsBelowTheirPattern) {
  ASSERT_EQ(stmt("INCLUDE.IMAGE", "/dev/vg"), 0);
  ASSERT_EQ(stmt("EXCLUDE.IMAGE", "/dev/other/*/*"), 0);
  EXPECT_EQ(patterns(lists()->fileInExList),
            (std::vector<std::string>{"/dev/other/*/*", "/dev/vg/*/*"}));
  int found = 0;
  options::ieReleaseOptValues(
      kIEFuncImage, lists()->checkIncludeExcludeForOptValues(lists()->fileInExList, "/dev/vg/a/b",
                                                             kIEFuncImage, 1, &found));
  EXPECT_EQ(found, 1);
  lists()->checkIncludeExcludeForOptValues(lists()->fileInExList, "/dev/none/a/b", kIEFuncImage,
                                           1, &found);
  EXPECT_EQ(found, 0);
}

TEST_F(InclExcl, CompileErrorsComeBackAsTheStatementsCodes) {
  struct Case {
    const char* pattern;
    int rc;
  } cases[] = {
      {"/a[bc", 412}, {"/a/...", 412}, {"/a/...x", 148}, {"/ab.../c", 149},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stmt("EXCLUDE", c.pattern), c.rc) << c.pattern;
    EXPECT_EQ(stmt("EXCLUDE.DIR", c.pattern), c.rc) << c.pattern;
  }
  // 600 literal characters need more than the 2048-byte program.
  std::string longName = "/" + std::string(600, 'a');
  EXPECT_EQ(stmt("EXCLUDE", longName.c_str()), 411);
  std::string tooLong = "/" + std::string(1024, 'a');
  EXPECT_EQ(stmt("EXCLUDE", tooLong.c_str()), 400);
  EXPECT_EQ(lists()->fileInExList, nullptr);
  EXPECT_EQ(lists()->dirExList, nullptr);

  // The listing's return-code rows.
  EXPECT_EQ(DccRCMap::ccMap(146), 14014);
  EXPECT_EQ(DccRCMap::ccMap(148), 1042);
  EXPECT_EQ(DccRCMap::ccMap(149), 1042);
  EXPECT_EQ(DccRCMap::ccMap(411), 1039);
  EXPECT_EQ(DccRCMap::ccMap(412), 1040);
}

TEST_F(InclExcl, AValueLongerThanAnOptionsLineIsStillRead) {
  // The command line has no line limit; what follows an exclude's pattern
  // is ignored however long it is.
  std::string value = "/long/* " + std::string(20000, 'x');
  ASSERT_EQ(stmt("EXCLUDE", value.c_str()), 0);
  ASSERT_NE(lists()->fileInExList, nullptr);
  EXPECT_STREQ(lists()->fileInExList->iePattern, "/long/*");
}

TEST_F(InclExcl, ACheckOnlyCallKeepsNothing) {
  EXPECT_EQ(o->optValidateOptionCL("/x/*", "INCLUDE", 0, 0, kOptSrcFile), 0);
  EXPECT_EQ(o->optValidateOptionCL("/x", "EXCLUDE.DIR", 0, 0, kOptSrcFile), 0);
  EXPECT_EQ(lists()->fileInExList, nullptr);
  EXPECT_EQ(lists()->dirExList, nullptr);
  EXPECT_EQ(lists()->stmtTexts, nullptr);
}

TEST_F(InclExcl, TheCommandLineLosesOnePairOfEnclosingQuotes) {
  ASSERT_EQ(stmt("INCLUDE", "\"'/a b/*' myclass\"", kOptSrcAppl), 0);
  EXPECT_STREQ(lists()->fileInExList->iePattern, "/a b/*");
  EXPECT_STREQ(lists()->fileInExList->mcName, "MYCLASS");
  // The pair goes before the pattern is taken: a quoted pattern with a blank
  // is then cut at the blank ...
  ASSERT_EQ(stmt("EXCLUDE", "\"/c d/*\"", kOptSrcAppl), 0);
  EXPECT_STREQ(lists()->fileInExList->iePattern, "/c");
  // ... but not for the system's and the client's own statements, nor for
  // other sources.
  ASSERT_EQ(stmt("EXCLUDE", "\"/e f/*\"", kOptSrcFile), 0);
  EXPECT_STREQ(lists()->fileInExList->iePattern, "/e f/*");
  o->ieSourceTag = kIESrcSystem;
  ASSERT_EQ(stmt("EXCLUDE", "\"/g h/*\"", kOptSrcAppl), 0);
  EXPECT_STREQ(lists()->fileInExList->iePattern, "/g h/*");
  EXPECT_EQ(lists()->fileInExList->sourceTag, kIESrcSystem);
}

// Entries of every origin in the file, directory and file-space lists.
struct Origin {
  const char* name;
  uint8_t source;
  uint32_t tag;
};
constexpr Origin kOrigins[] = {
    {"/opt", kOptSrcFile, 0},   {"/srv", kOptSrcServer, 1},  {"/frc", kOptSrcServerForced, 1},
    {"/cmd", kOptSrcAppl, 0},   {"/ief", kOptSrcFile, 5},    {"/zer", 0, 0},
    {"/neg", 0, 0xFFFFFFFF},
};

TEST_F(InclExcl, RemovalByOriginFollowsMaskAndTag) {
  struct Case {
    uint16_t mask;
    int tag;
    std::vector<std::string> files;  // what stays, newest first
    std::vector<std::string> fileSpaces;
  } cases[] = {
      {6, -1, {"/neg", "/zer", "/ief", "/cmd", "/opt"}, {"/neg", "/zer", "/ief", "/cmd", "/opt"}},
      {0xFFF, -1, {"/zer"}, {"/neg", "/zer"}},
      {0xFFF, 5, {"/neg", "/zer", "/cmd", "/frc", "/srv", "/opt"}, {}},
      {6, 5, {"/neg", "/zer", "/ief", "/cmd", "/frc", "/srv", "/opt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mask) + "/" + std::to_string(c.tag));
    lists()->ResetIncludeExcludeList();
    for (const Origin& origin : kOrigins) {
      o->ieSourceTag = origin.tag;
      ASSERT_EQ(stmt("EXCLUDE", origin.name, origin.source), 0);
      ASSERT_EQ(stmt("EXCLUDE.DIR", origin.name, origin.source), 0);
      ASSERT_EQ(stmt("EXCLUDE.FS", origin.name, origin.source), 0);
    }
    o->ieSourceTag = 0;
    ASSERT_EQ(lists()->AddIncludeExcludeEntry(o, 1, "/big/*", kIEModeInclude, kIEFuncSize,
                                              kOptSrcServer, 0, 0),
              0);
    ASSERT_NE(lists()->sizeInclList, nullptr);
    mxInclExcl* sizeBefore = lists()->sizeInclList;
    lists()->TypeFreeInExList(c.mask, c.tag);
    EXPECT_EQ(patterns(lists()->fileInExList), c.files);
    std::vector<std::string> dirs;
    char shown[1280];
    for (const mxDirExcl* e = lists()->dirExList; e != nullptr; e = e->next) {
      ASSERT_EQ(mxDisplayPattern(e->program(), shown, sizeof shown), 0);
      dirs.push_back(shown);
    }
    EXPECT_EQ(dirs, c.files);  // the directory list follows the file list's rule
    std::vector<std::string> fileSpaces;
    for (const mxDirExcl* e = lists()->fsExList; e != nullptr; e = e->next) {
      ASSERT_EQ(mxDisplayPattern(e->program(), shown, sizeof shown), 0);
      fileSpaces.push_back(shown);
    }
    if (c.fileSpaces.empty() && c.tag != -1)
      EXPECT_EQ(count(lists()->fsExList), 7);  // a tag never reaches the file-space list
    else
      EXPECT_EQ(fileSpaces, c.fileSpaces);
    // The server's size include goes with its other statements; a tag
    // leaves the size list alone.
    EXPECT_EQ(lists()->sizeInclList, c.tag == -1 ? nullptr : sizeBefore);
  }
}

TEST_F(InclExcl, DirectoryExcludesAreRemovedByTheirDisplayedPatternIgnoringCase) {
  o->ieSourceTag = 6;
  ASSERT_EQ(stmt("EXCLUDE.DIR", "/Tmp/Cache"), 0);
  o->ieSourceTag = 0;
  ASSERT_EQ(stmt("EXCLUDE.DIR", "/keep"), 0);
  ASSERT_EQ(lists()->AddExcludeDir(o, "/TMP/cache", 9), 0);
  EXPECT_EQ(lists()->dirExList->sourceTag, 9u);
  EXPECT_EQ(lists()->dirExList->optSource, kOptSrcAppl);
  uint32_t tag = 99;
  EXPECT_EQ(mxRemoveExcludeEntry(o, L"/tmp/CACHE", 0, &tag), 0);  // other kinds do nothing
  EXPECT_EQ(count(lists()->dirExList), 3);
  EXPECT_EQ(lists()->RemoveExcludeDir(o, "/tmp/cache", &tag), 0);
  ASSERT_EQ(count(lists()->dirExList), 1);
  EXPECT_EQ(tag, 6u);  // the last one removed: the oldest
  char shown[1280];
  ASSERT_EQ(mxDisplayPattern(lists()->dirExList->program(), shown, sizeof shown), 0);
  EXPECT_STREQ(shown, "/keep");
}

TEST_F(InclExcl, TheEditorInsertsBehindTheServersSystemsAndClientsStatements) {
  inclExclObj* l = lists();
  // Empty list: the head.
  ASSERT_EQ(l->AddIncludeExcludeEntry(o, 1, "/first", kIEModeExclude, kIEFuncAll, kOptSrcEditor,
                                      1, 8),
            0);
  EXPECT_EQ(l->fileInExList->sourceTag, 8u);
  const Origin order[] = {{"/local", kOptSrcFile, 0}, {"/client", kOptSrcAppl, 3},
                          {"/system", kOptSrcAppl, 2}, {"/server", kOptSrcServer, 1}};
  l->ResetIncludeExcludeList();
  for (const Origin& origin : order) {
    o->ieSourceTag = origin.tag;
    ASSERT_EQ(stmt("EXCLUDE", origin.name, origin.source), 0);
  }
  ASSERT_EQ(l->AddIncludeExcludeEntry(o, 1, "/edited", kIEModeExclude, kIEFuncAll, kOptSrcEditor,
                                      1, 7),
            0);
  EXPECT_EQ(patterns(l->fileInExList),
            (std::vector<std::string>{"/server", "/system", "/client", "/edited", "/local"}));
  // With only the server's, the system's and the client's: at the end.
  l->TypeFreeInExList(0xFFF, 0);
  l->TypeFreeInExList(0xFFF, 7);
  ASSERT_EQ(l->AddIncludeExcludeEntry(o, 1, "/last", kIEModeExclude, kIEFuncAll, kOptSrcEditor, 1,
                                      7),
            0);
  EXPECT_EQ(patterns(l->fileInExList),
            (std::vector<std::string>{"/server", "/system", "/client", "/last"}));
  // Without the file-order flag: the head.
  ASSERT_EQ(l->AddIncludeExcludeEntry(o, 1, "/top", kIEModeExclude, kIEFuncAll, kOptSrcEditor, 0,
                                      0),
            0);
  EXPECT_EQ(patterns(l->fileInExList).front(), "/top");
  // A repeated statement from the editor's wide form is kept as well.
  size_t before = patterns(l->fileInExList).size();
  ASSERT_EQ(l->AddIncludeExcludeEntry(o, 1, L"/Top", kIEModeExclude, kIEFuncAll, kOptSrcEditor, 0,
                                      0, 0),
            0);
  EXPECT_EQ(patterns(l->fileInExList).size(), before + 1);
  // Store 0 compiles and keeps nothing.
  EXPECT_EQ(l->AddIncludeExcludeEntry(o, 0, "/no", kIEModeExclude, kIEFuncAll, 1, 0, 0), 0);
  EXPECT_EQ(l->AddIncludeExcludeEntry(o, 0, "/a[b", kIEModeExclude, kIEFuncAll, 1, 0, 0), 412);
  EXPECT_EQ(count(l->fileInExList), 6);
}

TEST_F(InclExcl, SourceNamesOfTheFilesReadAndTheSystemOptionsFile) {
  inclExclObj* l = lists();
  char* n = l->GetIEFileName(kIESrcFirstFile);
  EXPECT_EQ(n, nullptr);
  for (const char* name : {"\"/etc/a.excl\"", "\"/etc/b c.excl\""}) {
    size_t size = strlen(name) + 1;
    char* copy = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
    memcpy(copy, name, size);
    l->ieFiles->InsertAtBottom(l->ieFiles, copy);
  }
  EXPECT_STREQ(l->GetIEFileName(4), "\"/etc/a.excl\"");
  EXPECT_STREQ(l->GetIEFileName(5), "\"/etc/b c.excl\"");
  EXPECT_EQ(l->GetIEFileName(6), nullptr);
  // The caller's buffer leaves the shared one alone, and a short buffer
  // truncates.
  char mine[64];
  char small[12];
  EXPECT_STREQ(l->GetIEFileName(5, mine, sizeof mine), "\"/etc/b c.excl\"");
  EXPECT_STREQ(l->nameBuf, "\"/etc/b c.excl\"");
  l->GetIEFileName(4);
  EXPECT_STREQ(l->GetIEFileName(5, small, sizeof small), "\"/etc/b c.e");
  EXPECT_STREQ(l->nameBuf, "\"/etc/a.excl\"");
  EXPECT_EQ(l->GetIEFileName(6, mine, sizeof mine), nullptr);

  clientOptions* saved = optionsP;
  optionsP = o;
  strcpy(o->dsDir, "/inst/dir");
  EXPECT_STREQ(l->GetIEFileName(0), "/inst/dir/vlt.sys");
  o->dsDir[0] = '\0';
  EXPECT_STREQ(l->GetIEFileName(0), "/opt/morvane/kvd/client/ba/bin/vlt.sys");
  optionsP = saved;
}

TEST(InclExclWords, DisplayWordsFunctionStatesAndOptionValueStatements) {
  const char* functions[] = {"unknown", "All", "Archive", "Backup", "HSM", "HSM Impl", "Dir",
                             "File", "File.Backup", "File.Spacemgmt", "FS", "Image", "Encrypt",
                             "Compress", "Subfile", "SystemObject", "NAS", "Restore",
                             "SystemState", "SystemService", "Symlink", "Size", "DistDedup",
                             "unknown"};
  char out[32];
  for (int f = 0; f <= 23; ++f) {
    mxGetDisplayFunction(static_cast<uint8_t>(f), out);
    EXPECT_STREQ(out, functions[f]) << f;
  }
  const char* modes[] = {"????", "Include", "Exclude", "????"};
  for (int m = 0; m <= 3; ++m) {
    mxGetDisplayMode(static_cast<uint16_t>(m), out);
    EXPECT_STREQ(out, modes[m]) << m;
  }
  for (int f = 0; f <= 23; ++f) {
    auto fn = static_cast<uint8_t>(f);
    EXPECT_EQ(mxIEFuncMatches(3, fn), f == 2 ? 1 : 0) << f;
    EXPECT_EQ(mxIEFuncMatches(5, fn), f == 17 ? 1 : 0) << f;
    int general = f == 1 || f == 3 || f == 6 || f == 7 || f == 8;
    EXPECT_EQ(mxIEFuncMatches(0, fn), general) << f;
    EXPECT_EQ(mxIEFuncMatches(17, fn), general) << f;
    int values = f == 10 || f == 11 || f == 16 || f == 21;
    EXPECT_EQ(mxSupportsOptionValues(1, fn), values) << f;
    EXPECT_EQ(mxSupportsOptionValues(2, fn), 0) << f;
  }
}

// The key set behind the repeat check never loses a key it was given, as it
// grows or for a key of 0, and forgets them all when cleared.
TEST(InclExclKeys, EveryKeyGivenIsFoundAcrossGrowthAndNoneAfterClear) {
  ieKeySet set;
  EXPECT_FALSE(set.contains(0));
  std::vector<uint64_t> given = {0, 1, ~uint64_t{0}};
  for (uint64_t i = 0; i < 5000; ++i) given.push_back(i * 0x100000001ull + 7);
  // insert tells a key it already held from a new one (1 shares 0's slot).
  for (uint64_t key : given) ASSERT_EQ(set.insert(key), key == 1) << key;
  for (uint64_t key : given) ASSERT_TRUE(set.contains(key)) << key;
  EXPECT_TRUE(set.insert(given[10]));  // again: still there once
  EXPECT_TRUE(set.contains(given[10]));
  EXPECT_FALSE(set.contains(5000 * 0x100000001ull + 7));
  set.clear();
  for (uint64_t key : given) ASSERT_FALSE(set.contains(key)) << key;
}

}  // namespace
