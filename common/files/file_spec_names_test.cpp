// Names built from file specifications, their caches, the edits of the name
// parts and delimiter recognition.
#include "common/files/file_spec_names.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"

namespace {

using SpecPtr = fileSpecPtr;

// Wraps the record in an owning pointer, so a test that stops early still releases it. A null from
// fmNewFileSpec passes through as an empty pointer, which is why callers compare with nullptr
// before they touch a field.
SpecPtr newSpec(const char* fs, const char* hl, const char* ll) {
  return SpecPtr(fmNewFileSpec(fs, hl, ll));
}

// Dot-delimited names as the delimiters of name space 8 set them.
void makeDotted(fileSpec_t* spec) {
  // The delimiter is kept twice, as a character and as a string, and both must agree. These are
  // direct writes that clear no valid flag, so call this before the first name is built; a name
  // cached earlier would keep its old form.
  spec->nameSpace = 8;
  spec->dirDelimiter = '.';
  strcpy(spec->dirDelimiterStr, ".");
  spec->escapeChar = '\\';
}

// One row: the parts and flags of a record, and every name built from it. A
// null actual name means the same as the ordinary one.
struct NameRow {
  // Passed to SCOPED_TRACE, so a failed expectation names its row.
  const char* what;
  const char* fs;
  const char* hl;
  const char* ll;
  // Rows that leave the default get names without a server prefix. The rows with 0, 6 or 8 show
  // the prefixed forms, for example "SRV\VOL:/h" for 0 with server "SRV".
  uint16_t tsaType = 9;
  uint32_t nameSpace = 0;
  const char* server = "";
  const char* volume = "";
  // 0 means no drive. A letter replaces the file space in the full, path and braced names of a
  // local record: 'c' with fs "/d" gives "C:/x/y", while the NTW name still starts from fs and
  // gives "d/x/y".
  char drive = 0;
  uint32_t local = 0;
  uint32_t vmp = 0;
  uint32_t alias = 0;
  // Read by specOf only when alias is 1, so the null default never reaches the setter in the other
  // rows.
  const char* actualVolName = nullptr;
  char actualDrive = 0;
  // The four expected names from here to braced must be set in every row. A row that omitted one
  // would compare a built string with null and fail.
  const char* full = nullptr;
  const char* path = nullptr;
  const char* ntw = nullptr;
  const char* braced = nullptr;
  // Two expectations for the single field fnIsRoot, because both builders write it. The full name
  // takes hl and ll into account, the path only hl: hl "" with ll "/f" gives 0 after fmGetFullName
  // and 1 after fmGetFullPath.
  uint32_t rootByName = 0;
  uint32_t rootByPath = 0;
  // Null stands for "same as full" and "same as path"; the test makes that substitution when it
  // compares.
  const char* actualFull = nullptr;
  const char* actualPath = nullptr;
};

// Designators must follow the order of the fields in NameRow. Another test picks row 15, the
// volume alias, by index, so add new rows at the end or adjust that index. Some rules the rows
// fix: a file space "/" is not doubled, so "/" and "/usr/bin" give "/usr/bin"; the NTW name drops
// the leading delimiter of "/home"; a star path vanishes from the full name when ll follows it
// ("/data/x") but stays in the path ("/data*"); the volume "c:data" of a mount point becomes
// "c/data".
const NameRow kNameRows[] = {
    {.what = "a path below the root file space", .fs = "/", .hl = "/usr/bin", .ll = "/ls",
     .full = "/usr/bin/ls", .path = "/usr/bin", .ntw = "/usr/bin/ls", .braced = "{/}/usr/bin/ls"},
    {.what = "a path below a file space", .fs = "/home", .hl = "/a", .ll = "/b",
     .full = "/home/a/b", .path = "/home/a", .ntw = "home/a/b", .braced = "{/home}/a/b"},
    {.what = "the root itself", .fs = "/", .hl = "", .ll = "", .full = "/", .path = "/",
     .ntw = "", .braced = "{/}", .rootByName = 1, .rootByPath = 1},
    {.what = "a name right below the root", .fs = "/", .hl = "", .ll = "/f", .full = "/f",
     .path = "/", .ntw = "/f", .braced = "{/}/f", .rootByName = 0, .rootByPath = 1},
    {.what = "a star path before a name", .fs = "/data", .hl = "*", .ll = "/x", .full = "/data/x",
     .path = "/data*", .ntw = "data*/x", .braced = "{/data}*/x", .rootByName = 0,
     .rootByPath = 1},
    {.what = "a star path alone", .fs = "/data", .hl = "*", .ll = "", .full = "/data*",
     .path = "/data*", .ntw = "data*", .braced = "{/data}*", .rootByName = 1, .rootByPath = 1},
    {.what = "a local drive, stored upper-cased", .fs = "/d", .hl = "/x", .ll = "/y",
     .drive = 'c', .local = 1, .full = "C:/x/y", .path = "C:/x", .ntw = "d/x/y",
     .braced = "{C:}/x/y"},
    {.what = "a local file space without a drive", .fs = "/d", .hl = "/x", .ll = "/y", .local = 1,
     .full = "/d/x/y", .path = "/d/x", .ntw = "d/x/y", .braced = "{/d}/x/y"},
    {.what = "a virtual mount point", .fs = "/m", .hl = "/h", .ll = "/f", .volume = "c:data",
     .vmp = 1, .full = "c/data/h/f", .path = "c/data/h", .ntw = "m/h/f",
     .braced = "{c/data}/h/f"},
    {.what = "a virtual mount point on a one-letter volume", .fs = "/m", .hl = "/h", .ll = "/f",
     .volume = "v", .vmp = 1, .full = "v/h/f", .path = "v/h", .ntw = "m/h/f",
     .braced = "{v}/h/f"},
    {.what = "server-specific information", .fs = "/vol", .hl = "/h", .ll = "/f", .tsaType = 8,
     .server = "S", .full = "/vol/h/f", .path = "S\\SERVER SPECIFIC INFO:/h", .ntw = "vol/h/f",
     .braced = "{/vol}/h/f"},
    {.what = "plain server names", .fs = "VOL:", .hl = "/h", .ll = "/f", .tsaType = 0,
     .server = "SRV", .full = "VOL:/h/f", .path = "SRV\\VOL:/h", .ntw = "SRV\\VOL:/h/f",
     .braced = "{VOL:}/h/f"},
    {.what = "plain server names on the root", .fs = "/", .hl = "/h", .ll = "/f", .tsaType = 0,
     .server = "SRV", .full = "/h/f", .path = "SRV\\/h", .ntw = "/h/f", .braced = "{/}/h/f"},
    {.what = "a directory tree", .fs = ".o", .hl = ".ou", .ll = ".cn", .tsaType = 6,
     .server = "TREE", .full = ".o.ou.cn", .path = "TREE\\NDS:.ou", .ntw = "TREE\\.o.ou.cn",
     .braced = "{.o}.ou.cn"},
    {.what = "dotted names are reversed", .fs = ".fs", .hl = ".a", .ll = ".b", .tsaType = 6,
     .nameSpace = 8, .server = "T", .full = ".b.a.fs", .path = "T\\NDS:.a", .ntw = "T\\.b.a.fs",
     .braced = "{.fs}.a.b"},
    {.what = "the volume alias", .fs = "/snap", .hl = "/h", .ll = "/f", .alias = 1,
     .actualVolName = "/real", .full = "/snap/h/f", .path = "/snap/h", .ntw = "/real/h/f",
     .braced = "{/snap}/h/f", .actualFull = "/real/h/f", .actualPath = "/real/h"},
    {.what = "the alias of a root file space", .fs = "/", .hl = "/h", .ll = "/f", .alias = 1,
     .actualVolName = "/real", .full = "/h/f", .path = "/h", .ntw = "/h/f", .braced = "{/}/h/f",
     .actualFull = "/real/h/f", .actualPath = "/real/h"},
    {.what = "the alias with a saved drive letter", .fs = "/snap", .hl = "/h", .ll = "/f",
     .local = 1, .alias = 1, .actualVolName = "/real", .actualDrive = 'd', .full = "/snap/h/f",
     .path = "/snap/h", .ntw = "/real/h/f", .braced = "{/snap}/h/f", .actualFull = "D:/h/f",
     .actualPath = "D:/h"},
    {.what = "the actual name knows no star path", .fs = "/snap", .hl = "*", .ll = "/x",
     .alias = 1, .actualVolName = "/real", .full = "/snap/x", .path = "/snap*",
     .ntw = "/real*/x", .braced = "{/snap}*/x", .rootByName = 0, .rootByPath = 1,
     .actualFull = "/real*/x", .actualPath = "/real*"},
    {.what = "the actual path knows no server-specific information", .fs = "/snap", .hl = "/h",
     .ll = "/f", .tsaType = 8, .server = "S", .alias = 1, .actualVolName = "/real",
     .full = "/snap/h/f", .path = "/snap/h", .ntw = "/real/h/f", .braced = "{/snap}/h/f",
     .actualFull = "/real/h/f", .actualPath = "/real/h"},
    {.what = "the actual path of plain server names", .fs = "/snap", .hl = "/h", .ll = "/f",
     .tsaType = 0, .server = "SRV", .alias = 1, .actualVolName = "/real", .full = "/snap/h/f",
     .path = "/snap/h", .ntw = "/real/h/f", .braced = "{/snap}/h/f",
     .actualFull = "/real/h/f", .actualPath = "SRV\\/real/h"},
};

// Turns a row into a record through the setters, before any name is built. The checks are EXPECT
// and not ASSERT because a fatal gtest assertion can only be used in a function returning void; a
// null record is handed back for the caller to assert on.
SpecPtr specOf(const NameRow& row) {
  SpecPtr spec = newSpec(row.fs, row.hl, row.ll);
  if (spec == nullptr) return spec;
  EXPECT_EQ(fmSetTsaType(spec.get(), row.tsaType), 0);
  EXPECT_EQ(fmSetNameSpace(spec.get(), row.nameSpace), 0);
  // Only name space 8 needs the dotted delimiters; the other rows keep those the record was
  // created with.
  if (row.nameSpace == 8) makeDotted(spec.get());
  EXPECT_EQ(fmSetNTWServer(spec.get(), row.server), 0);
  EXPECT_EQ(fmSetVolume(spec.get(), row.volume), 0);
  EXPECT_EQ(fmSetDriveLetter(spec.get(), row.drive), 0);
  EXPECT_EQ(fmSetFsIsLocal(spec.get(), row.local), 0);
  EXPECT_EQ(fmSetFsIsVMP(spec.get(), row.vmp), 0);
  if (row.alias == 1) {
    // The state the switch leaves, without asking the platform.
    spec->useVolAlias = 1;
    // The row's fs already holds the alias name, such as "/snap", so only the real name, "/real",
    // has to be added for the actual-name builders.
    EXPECT_EQ(fmSetActualVolName(spec.get(), row.actualVolName), 0);
    // A saved letter takes precedence over the saved volume name in the actual names: 'd' with
    // "/real" gives "D:/h/f". The NTW name still uses "/real".
    EXPECT_EQ(fmSetActualDriveLetter(spec.get(), row.actualDrive), 0);
  }
  return spec;
}

// Runs all builders on one record per row, so it also shows that they do not disturb each other's
// cached results. The order of the first two matters because of the shared root mark.
TEST(FileSpecNames, EveryBuilderFollowsTheNameRules) {
  for (const NameRow& row : kNameRows) {
    SCOPED_TRACE(row.what);
    SpecPtr spec = specOf(row);
    ASSERT_NE(spec, nullptr);
    // The pointer is kept, not just the text, so that the end of the loop can tell a cached answer
    // from a rebuilt one.
    char* full = fmGetFullName(spec.get());
    ASSERT_NE(full, nullptr);
    EXPECT_STREQ(full, row.full);
    // Has to be read before fmGetFullPath runs, which sets the mark again by its own rule.
    EXPECT_EQ(spec->fnIsRoot, row.rootByName);
    char* path = fmGetFullPath(spec.get());
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, row.path);
    // Now holds the path builder's answer. For "/data", "*", "/x" it has gone from 0 to 1.
    EXPECT_EQ(spec->fnIsRoot, row.rootByPath);
    EXPECT_STREQ(fmGetNTWFullName(spec.get()), row.ntw);
    EXPECT_STREQ(fmGetFullBracedName(spec.get()), row.braced);
    // Under the alias the row's own expectation applies; otherwise this must equal the ordinary
    // full name.
    EXPECT_STREQ(fmGetActualFullName(spec.get()), row.actualFull ? row.actualFull : row.full);
    EXPECT_STREQ(fmGetActualFullPath(spec.get()), row.actualPath ? row.actualPath : row.path);
    // The parts are left as they were, so the cache answers again.
    EXPECT_EQ(fmGetFullName(spec.get()), full);
    // EXPECT_EQ on two char pointers compares addresses, so an equal but newly built string would
    // fail here.
    EXPECT_EQ(fmGetFullPath(spec.get()), path);
  }
}

TEST(FileSpecNames, TheActualNamesAreNewOnEveryCallUnderTheAlias) {
  // Row 15 is the plain volume alias, with fs "/snap" and the real volume "/real".
  SpecPtr spec = specOf(kNameRows[15]);
  ASSERT_NE(spec, nullptr);
  char* first = fmGetActualFullName(spec.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(spec->actualFullName, first);
  // The first string stays allocated in the record's pool until the record is freed, so the second
  // must have another address. Repeated calls therefore make the pool grow for as long as the
  // record lives.
  char* second = fmGetActualFullName(spec.get());
  EXPECT_NE(second, first);
  EXPECT_EQ(spec->actualFullName, second);
  char* path = fmGetActualFullPath(spec.get());
  EXPECT_EQ(spec->actualFullPath, path);
  EXPECT_NE(fmGetActualFullPath(spec.get()), path);
  // Without the alias they are the cached ordinary names.
  spec->useVolAlias = 0;
  // Whichever argument is evaluated first leaves the name in the cache and the other call returns
  // that same pointer, so the unspecified order of evaluation does not matter.
  EXPECT_EQ(fmGetActualFullName(spec.get()), fmGetFullName(spec.get()));
  EXPECT_EQ(fmGetActualFullPath(spec.get()), fmGetFullPath(spec.get()));
}

// Each part change must invalidate exactly the names that contain the part: ll is in the full and
// NTW names, hl is in the path as well.
TEST(FileSpecNames, SettersMakeTheBuildersRebuildOnlyWhatDependsOnThePart) {
  SpecPtr spec = newSpec("/home", "/a", "/b");
  ASSERT_NE(spec, nullptr);
  char* full = fmGetFullName(spec.get());
  char* path = fmGetFullPath(spec.get());
  char* ntw = fmGetNTWFullName(spec.get());
  ASSERT_NE(full, nullptr);
  // Establishes that all three caches are filled; without this the later rebuilds would not show
  // that a setter caused them.
  EXPECT_EQ(spec->fullNameValid, 1u);
  EXPECT_EQ(spec->fullPathValid, 1u);
  EXPECT_EQ(spec->ntwFullNameValid, 1u);

  ASSERT_EQ(fmSetFileName(spec.get(), "/c"), 0);
  char* newFull = fmGetFullName(spec.get());
  // The old string is still held by the pool, so a rebuilt name cannot land on the same address.
  EXPECT_NE(newFull, full);
  EXPECT_STREQ(newFull, "/home/a/c");
  EXPECT_EQ(fmGetFullPath(spec.get()), path);  // the path has no ll
  EXPECT_STREQ(fmGetNTWFullName(spec.get()), "home/a/c");

  // The directory part changes this time, so the path pointer that survived the change of ll must
  // now be replaced.
  ASSERT_EQ(fmSetPathName(spec.get(), "/z"), 0);
  EXPECT_NE(fmGetFullPath(spec.get()), path);
  EXPECT_STREQ(fmGetFullPath(spec.get()), "/home/z");
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/z/c");
  (void)ntw;
}

TEST(FileSpecNames, TheBracedNameIsNewOnEveryCall) {
  SpecPtr spec = newSpec("/home", "/a", "/b");
  ASSERT_NE(spec, nullptr);
  char* first = fmGetFullBracedName(spec.get());
  char* second = fmGetFullBracedName(spec.get());
  ASSERT_NE(first, nullptr);
  // Compares addresses: a caller may keep the first string while asking for another.
  EXPECT_NE(first, second);
  EXPECT_STREQ(second, "{/home}/a/b");
}

// Swaps the record's pool handle for a dead one, so that each builder fails at its allocation,
// then restores it and shows that the record still works.
TEST(FileSpecNames, ABuilderThatCannotAllocateGivesNullAndStaysInvalid) {
  SpecPtr spec = newSpec("/home", "/a", "/b");
  ASSERT_NE(spec, nullptr);
  // Saved because the parts of the record still live in this pool, and it must be back in place
  // before anything is allocated for the record again.
  int pool = spec->memPool;
  // A handle that names no pool: every allocation in it fails.
  int gone = vltpCreate(4, __FILE__, __LINE__);
  ASSERT_NE(gone, -1);
  // Destroying the pool at once leaves a handle value that was valid but no longer names a pool.
  vltpDestroy(gone, __FILE__, __LINE__);
  spec->memPool = gone;
  EXPECT_EQ(fmGetFullName(spec.get()), nullptr);
  EXPECT_EQ(spec->fullNameValid, 0u);
  EXPECT_EQ(fmGetFullPath(spec.get()), nullptr);
  EXPECT_EQ(spec->fullPathValid, 0u);
  EXPECT_EQ(fmGetNTWFullName(spec.get()), nullptr);
  EXPECT_EQ(spec->ntwFullNameValid, 0u);
  EXPECT_EQ(fmGetFullBracedName(spec.get()), nullptr);
  // The append must fail before the part is replaced, so ll still reads "/b" afterwards.
  EXPECT_EQ(fmConCat(spec.get(), "/x", kConCatFileName), 102);
  EXPECT_STREQ(spec->ll, "/b");
  spec->memPool = pool;
  // The failed attempts left the flags at 0, so this call builds the name anew instead of
  // returning a cached null.
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/a/b");
}

// Null is reported according to the return type: builders and searches give null, edits give 109,
// and the count gives 0, which a caller cannot tell from a string without delimiters.
TEST(FileSpecNames, NullRecordsAreRefused) {
  EXPECT_EQ(fmGetFullName(nullptr), nullptr);
  EXPECT_EQ(fmGetFullPath(nullptr), nullptr);
  EXPECT_EQ(fmGetNTWFullName(nullptr), nullptr);
  EXPECT_EQ(fmGetFullBracedName(nullptr), nullptr);
  EXPECT_EQ(fmGetActualFullName(nullptr), nullptr);
  EXPECT_EQ(fmGetActualFullPath(nullptr), nullptr);
  EXPECT_EQ(fmConCat(nullptr, "x", 0), 109);
  EXPECT_EQ(fmMPConCat(1, nullptr, "x", 0), 109);
  EXPECT_EQ(fmMoveHLtoLL(nullptr), 109);
  EXPECT_EQ(fmSwapAltName(nullptr), 109);
  EXPECT_EQ(fmUpperCaseFullName(nullptr), 109);
  EXPECT_EQ(fmParseUncName(nullptr, 0), 109);
  EXPECT_EQ(fmSetSpecUseVolAlias(nullptr, 1), 109);
  EXPECT_EQ(fmNDSReverse(nullptr), 109);
  EXPECT_EQ(fmCountDelimiters(nullptr, '/', 0), 0u);
  EXPECT_EQ(fmDirectoryAtCount(nullptr, 1, '/', 0), nullptr);
}

// ---- Delimiter recognition ----------------------------------------------------

TEST(FileSpecNames, DelimiterRecognition) {
  // The offset in each case counts bytes of the actual string, in which a doubled backslash of the
  // literal is one character. "a\\/b" holds a, backslash, slash, b, so its slash is at 2; with two
  // backslashes in the string it is at 3.
  const struct {
    const char* what;
    const char* text;
    size_t at;
    char delim;
    char esc;
    int expected;
  } cases[] = {
      {"not the delimiter", "ab", 1, '/', '\\', 0},
      {"the first character", "/a", 0, '/', '\\', 1},
      {"after an ordinary character", "a/b", 1, '/', '\\', 1},
      {"after one escape", "a\\/b", 2, '/', '\\', 0},
      {"after an escaped escape", "a\\\\/b", 3, '/', '\\', 1},
      {"after an escape that starts the string", "\\/b", 1, '/', '\\', 1},
      {"no escape character: every delimiter counts", "a\\/b", 2, '/', '\0', 1},
      {"a dot after one escape", ".a\\.b", 3, '.', '\\', 0},
      {"another escape character", "a%/b", 2, '/', '%', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The start is passed along with the position because the check looks backwards for escapes
    // and must know where the string begins.
    EXPECT_EQ(fmIsDelimiterCheck(c.text, c.text + c.at, c.delim, c.esc), c.expected);
  }
}

// The text has slashes at offsets 0, 2, 5 and 7, and the one at 5 follows a backslash. Hence four
// without an escape character and three with it.
TEST(FileSpecNames, DelimitersCountedAndFoundByTheCheck) {
  char text[] = "/a/b\\/c/d";
  EXPECT_EQ(fmCountDelimiters(text, '/', '\0'), 4u);
  EXPECT_EQ(fmCountDelimiters(text, '/', '\\'), 3u);
  EXPECT_EQ(fmCountDelimiters("", '/', '\0'), 0u);
  // n 0 is the first occurrence, escaped or not.
  char escapedFirst[] = "a\\/b/c";
  // The string is a, backslash, slash, b, slash, c. Asking for 0 ignores the escape and stops at
  // offset 2; asking for 1 skips that slash and finds the one at 4.
  EXPECT_EQ(fmDirectoryAtCount(escapedFirst, 0, '/', '\\'), escapedFirst + 2);
  EXPECT_EQ(fmDirectoryAtCount(escapedFirst, 1, '/', '\\'), escapedFirst + 4);
  EXPECT_EQ(fmDirectoryAtCount(text, 0, '/', '\\'), text);
  // The third slash that counts is at offset 7 when the escape is honoured, but at 5 when it is
  // not, which gives the longer remainder in the next check.
  EXPECT_STREQ(fmDirectoryAtCount(text, 3, '/', '\\'), "/d");
  EXPECT_STREQ(fmDirectoryAtCount(text, 3, '/', '\0'), "/c/d");
  // One more than the four slashes present gives null, as does 4 in the next check, where only
  // three count.
  EXPECT_EQ(fmDirectoryAtCount(text, 5, '/', '\0'), nullptr);
  EXPECT_EQ(fmDirectoryAtCount(text, 4, '/', '\\'), nullptr);
}

TEST(FileSpecNames, ConvertCharacterStaysWithinItsLength) {
  char text[] = "a:b:c";
  // Length 3 covers "a:b", so the colon at offset 1 changes and the one at offset 3 does not.
  EXPECT_EQ(fmConvertCharacter(text, 3, ':', '/'), 0);
  EXPECT_STREQ(text, "a/b:c");
  EXPECT_EQ(fmConvertCharacter(text, 100, ':', '/'), 0);  // stops at the end
  EXPECT_STREQ(text, "a/b/c");
}

// ---- Edits ------------------------------------------------------------------

TEST(FileSpecNames, DottedNamesReverse) {
  // Each component carries its leading dot, and whole components change places, so the length
  // stays the same. In "a.b" the pieces are "a" and ".b"; reversed they join to ".ba".
  const struct {
    const char* name;
    const char* reversed;
  } cases[] = {
      {".a.b.c", ".c.b.a"},
      {".a\\.b.c", ".c.a\\.b"},      // one backslash: the dot stays in its component
      {".a\\\\.b", ".b.a\\\\"},      // an escaped backslash escapes nothing
      {".a", ".a"},
      {"", ""},
      {"a.b", ".ba"},                // what precedes the first dot is the last component
  };
  for (const auto& c : cases) {
    // Works on a copy because the reversal writes into the buffer and string literals must not be
    // modified. data() is null-terminated, and the unchanged length means that the buffer
    // suffices.
    std::string name = c.name;
    EXPECT_EQ(fmNDSReverse(name.data()), 0);
    EXPECT_STREQ(name.c_str(), c.reversed) << c.name;
  }
}

TEST(FileSpecNames, ConCatAppendsToEachPart) {
  const struct {
    int which;
    // Pointer to the member that the case should change, so one loop can check different fields.
    char* fileSpec_t::*part;
    const char* expected;
    // True where the append must also clear fullPathValid. The two file-name parts do not, as no
    // directory path contains them.
    bool pathCleared;
  } cases[] = {
      {kConCatFileSpace, &fileSpec_t::fs, "/FSx", true},
      {kConCatPathName, &fileSpec_t::hl, "/hx", true},
      {kConCatFileName, &fileSpec_t::ll, "/lx", false},
      {kConCatAltPathName, &fileSpec_t::altPathName, "/ahx", true},
      {kConCatAltFileName, &fileSpec_t::altFileName, "/alx", false},
      {kConCatServerFileSpace, &fileSpec_t::fs, "/SRV\\/FS", true},
      {3, &fileSpec_t::fs, "/FS", false},  // no part of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    // A new record for every case, so an append made by one cannot show up in the next.
    SpecPtr spec = newSpec("/FS", "/h", "/l");
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(fmSetNTWServer(spec.get(), "SRV"), 0);
    ASSERT_EQ(fmSetAltPathName(spec.get(), "/ah"), 0);
    ASSERT_EQ(fmSetAltFileName(spec.get(), "/al"), 0);
    ASSERT_NE(fmGetFullName(spec.get()), nullptr);
    ASSERT_NE(fmGetFullPath(spec.get()), nullptr);
    // With all three caches filled, a flag that reads 0 after the append was cleared by it.
    ASSERT_NE(fmGetNTWFullName(spec.get()), nullptr);
    // For kConCatServerFileSpace the text "x" is not used: "/", "SRV", a backslash and the old
    // "/FS" give "/SRV\/FS". The value 3 changes no part, yet it returns 0 and still clears the
    // full and NTW flags.
    EXPECT_EQ(fmConCat(spec.get(), "x", c.which), 0);
    EXPECT_STREQ(spec.get()->*c.part, c.expected);
    EXPECT_EQ(spec->fullNameValid, 0u);
    EXPECT_EQ(spec->ntwFullNameValid, 0u);
    EXPECT_EQ(spec->fullPathValid, c.pathCleared ? 0u : 1u);
  }
}

// Values outside the first three return 0 just like a successful append, so the return code does
// not tell the caller that nothing was added.
TEST(FileSpecNames, PoolConCatKnowsTheThreeNamePartsOnly) {
  SpecPtr spec = newSpec("/FS", "/h", "/l");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(fmSetAltPathName(spec.get(), "/ah"), 0);
  int pool = vltpCreate(4, __FILE__, __LINE__);
  ASSERT_NE(pool, -1);
  EXPECT_EQ(fmMPConCat(pool, spec.get(), "x", kConCatPathName), 0);
  EXPECT_STREQ(spec->hl, "/hx");
  EXPECT_EQ(fmMPConCat(pool, spec.get(), "x", kConCatAltPathName), 0);
  EXPECT_STREQ(spec->altPathName, "/ah");
  EXPECT_EQ(fmMPConCat(pool, spec.get(), "x", kConCatServerFileSpace), 0);
  EXPECT_STREQ(spec->fs, "/FS");
  // The new part lives in the given pool; the record must not outlive it.
  ASSERT_EQ(fmSetPathName(spec.get(), "/h"), 0);
  // Comes only after hl has been set again in the record's own pool; destroying the pool earlier
  // would leave spec->hl pointing into freed memory.
  vltpDestroy(pool, __FILE__, __LINE__);
}

TEST(FileSpecNames, MovingTheLastDirectoryIntoTheName) {
  // The moved component replaces ll, and the old ll is dropped, not appended. With "/a/b" and "/c"
  // the result is "/a" and "/b". Dotted names are stored leaf first, so there the component
  // nearest the root of the string moves: ".a.b.c" leaves ".b.c" and gives ".a".
  const struct {
    const char* what;
    const char* hl;
    const char* ll;
    bool dotted;
    const char* newHl;
    const char* newLl;
  } cases[] = {
      {"two directories", "/a/b", "/c", false, "/a", "/b"},
      {"one directory", "/a", "/c", false, "", "/a"},
      {"no directory", "", "/c", false, "", "/c"},
      {"dotted names, stored leaf first", ".a.b.c", ".x", true, ".b.c", ".a"},
      {"a dotted escape stays", ".a.b\\.c", ".x", true, ".b\\.c", ".a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpecPtr spec = newSpec("/fs", c.hl, c.ll);
    ASSERT_NE(spec, nullptr);
    // Must precede the path build and the move, since both depend on the delimiters.
    if (c.dotted) makeDotted(spec.get());
    ASSERT_NE(fmGetFullPath(spec.get()), nullptr);
    EXPECT_EQ(fmMoveHLtoLL(spec.get()), 0);
    EXPECT_STREQ(spec->hl, c.newHl);
    EXPECT_STREQ(spec->ll, c.newLl);
    // An empty hl has nothing to move, so no statement is made about the path cache in that case.
    if (c.hl[0] != '\0') {
      EXPECT_EQ(spec->fullPathValid, 0u);
    }
  }
}

TEST(FileSpecNames, SwappingTheAlternateNames) {
  SpecPtr spec = newSpec("/fs", "/h", "/l");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(fmSetAltPathName(spec.get(), "/ah"), 0);
  ASSERT_EQ(fmSetAltFileName(spec.get(), "/al"), 0);
  // Fills the cache with the old name, so the "/fs/ah/al" expected below also shows that the swap
  // invalidated it.
  ASSERT_NE(fmGetFullName(spec.get()), nullptr);
  EXPECT_EQ(fmSwapAltName(spec.get()), 0);
  EXPECT_STREQ(spec->hl, "/ah");
  EXPECT_STREQ(spec->ll, "/al");
  EXPECT_STREQ(spec->altPathName, "/h");
  EXPECT_STREQ(spec->altFileName, "/l");
  EXPECT_STREQ(fmGetFullName(spec.get()), "/fs/ah/al");
  // A second swap undoes the first, since the parts are exchanged and none is lost.
  EXPECT_EQ(fmSwapAltName(spec.get()), 0);
  EXPECT_STREQ(fmGetFullName(spec.get()), "/fs/h/l");
}

TEST(FileSpecNames, UpperCasingLeavesMultiByteCharactersAlone) {
  // Which bytes form one character depends on the process locale, so the test cannot go on without
  // a UTF-8 one.
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // A hex escape in a literal runs on through every hex digit. The letters after these escapes, x
  // and m, are not hex digits; a letter from a to f there would be taken into the escape.
  SpecPtr spec = newSpec("/fs", "/dir\xc3\xa9x", "/na\xe2\x82\xacme");
  ASSERT_NE(spec, nullptr);
  char* full = fmGetFullName(spec.get());
  EXPECT_EQ(fmUpperCaseFullName(spec.get()), 0);
  EXPECT_STREQ(spec->hl, "/DIR\xc3\xa9X");
  EXPECT_STREQ(spec->ll, "/NA\xe2\x82\xacME");
  EXPECT_STREQ(spec->fs, "/fs");
  // The caches are not touched.
  EXPECT_EQ(fmGetFullName(spec.get()), full);
  // The locale is process-wide and would otherwise carry over into the tests that run after this
  // one.
  setlocale(LC_ALL, "C");
}

// A part of one character marks the name as a root, however many bytes the
// character takes; a part of two characters does not.
TEST(FileSpecNames, RootMarkCountsCharactersNotBytes) {
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  struct Row {
    const char* hl;
    const char* ll;
    uint32_t rootByName;
    uint32_t rootByPath;
  };
  // The name counts as a root when hl and ll each have at most one character; the path looks at hl
  // alone. So "/" with "ab" gives 0 and then 1. The file space is "/fs" throughout and does not
  // prevent the mark.
  const Row rows[] = {
      {"", "", 1, 1},
      {"/", "", 1, 1},
      {"\xc3\xa9", "", 1, 1},          // one two-byte character
      {"\xe2\x82\xac", "\xc3\xa9", 1, 1},  // a three-byte and a two-byte one
      {"\xc3\xa9x", "", 0, 0},
      {"x\xc3\xa9", "", 0, 0},
      {"/", "ab", 0, 1},
      {"/", "\xc3\xa9\xc3\xa9", 0, 1},
      {"\xc3", "", 1, 1},                // a cut character still counts as one
      {"\xc3x", "", 0, 0},
  };
  for (const Row& row : rows) {
    // The bar keeps hl and ll apart in the trace, as either may be empty.
    SCOPED_TRACE(std::string(row.hl) + "|" + row.ll);
    SpecPtr spec = newSpec("/fs", row.hl, row.ll);
    ASSERT_NE(spec, nullptr);
    ASSERT_NE(fmGetFullName(spec.get()), nullptr);
    // Read between the two builds, because the next one overwrites the mark.
    EXPECT_EQ(spec->fnIsRoot, row.rootByName);
    ASSERT_NE(fmGetFullPath(spec.get()), nullptr);
    EXPECT_EQ(spec->fnIsRoot, row.rootByPath);
  }
  setlocale(LC_ALL, "C");
}

TEST(FileSpecNames, ParsingTheFileSpaceKeepsWhatThePlatformDoesNotFill) {
  SpecPtr spec = newSpec("/", "/h", "/f");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(fmParseUncName(spec.get(), 0), 0);
  EXPECT_STREQ(spec->fs, "/");
  // The volume is still empty, so the second parse below is not skipped as already known.
  EXPECT_STREQ(spec->volume, "");
  // A name longer than any fixed buffer is parsed without overrunning one.
  std::string longName = "/" + std::string(5000, 'n');
  ASSERT_EQ(fmSetFileSpace(spec.get(), longName.c_str()), 0);
  EXPECT_EQ(fmParseUncName(spec.get(), 1), 0);
  // The string_view makes this a comparison of text, not of addresses: all 5001 characters must
  // have survived.
  EXPECT_EQ(spec->fs, std::string_view(longName));
}

TEST(FileSpecNames, TheAliasSwitchRunsOnlyOnAChangeOfState) {
  SpecPtr spec = newSpec("/real", "/h", "/f");
  ASSERT_NE(spec, nullptr);
  // The alias is only stored here; fs keeps "/real" until the switch.
  ASSERT_EQ(fmSetVolNameAlias(spec.get(), "/snap"), 0);
  // Asked for the state it is in, the record keeps its names.
  EXPECT_EQ(fmSetSpecUseVolAlias(spec.get(), 0), 0);
  EXPECT_STREQ(spec->fs, "/real");
  EXPECT_EQ(spec->useVolAlias, 0u);

  // Builds the name so that the cleared flag checked after the switch means something.
  ASSERT_NE(fmGetFullName(spec.get()), nullptr);
  // The switch saves the fs value "/real" in actualVolName and puts the alias "/snap" in its
  // place.
  EXPECT_EQ(fmSetSpecUseVolAlias(spec.get(), 1), 0);
  EXPECT_EQ(spec->useVolAlias, 1u);
  EXPECT_STREQ(spec->fs, "/snap");
  EXPECT_STREQ(spec->actualVolName, "/real");
  EXPECT_EQ(spec->fullNameValid, 0u);
  EXPECT_STREQ(fmGetFullName(spec.get()), "/snap/h/f");
  EXPECT_STREQ(fmGetActualFullName(spec.get()), "/real/h/f");
  // Asking twice must not exchange again: a second save would put "/snap" over the real name, and
  // switching back could no longer restore it.
  EXPECT_EQ(fmSetSpecUseVolAlias(spec.get(), 1), 0);
  EXPECT_STREQ(spec->fs, "/snap");

  // Restores fs from the saved name, and the full name built next must follow it.
  EXPECT_EQ(fmSetSpecUseVolAlias(spec.get(), 0), 0);
  EXPECT_EQ(spec->useVolAlias, 0u);
  EXPECT_STREQ(spec->fs, "/real");
  EXPECT_STREQ(fmGetFullName(spec.get()), "/real/h/f");
}

}  // namespace
