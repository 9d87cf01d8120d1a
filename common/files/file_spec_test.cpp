// File and volume specifications and the correlation table, as far as the
// operand parser and the platform's file-system functions use them.
#include "common/files/file_spec.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_test_support.h"

namespace {

// These tests drive file-specification and volume-specification records through their creators,
// setters, copy functions and deletion, mostly reading the fields directly to see what each call
// left behind. A record and its strings live in a memory pool, either one made with the record or
// one named by the caller, so much of the checking concerns which pool holds a string and when
// that pool goes. Full names and paths are cached in the record behind valid flags that the
// setters clear. The later tests hook freed pool chunks to look for leftover key bytes, and
// compare the records built with the file-system trace off and on. Those last tests depend on the
// global TR_FS switch, which has to be off again when a test ends.
TEST(FileSpec, FullNameJoinsWithoutDoublingTheRoot) {
  const struct {
    const char* fs;
    const char* hl;
    const char* ll;
    const char* full;
  } cases[] = {
      {"/", "/etc", "/passwd", "/etc/passwd"}, {"/", "", "/*", "/*"},
      {"/export", "/home/u", "/f", "/export/home/u/f"}, {"/export", "", "/f", "/export/f"},
      {"/vmp", "", "", "/vmp"},
  };
  // A file space of "/" adds nothing in front of a name that has its own slash: "/" + "/etc" +
  // "/passwd" gives "/etc/passwd". Otherwise the three parts are simply joined, so "/export" + ""
  // + "/f" gives "/export/f", and empty parts leave just "/vmp".
  for (const auto& c : cases) {
    fileSpec_t* spec = fmNewFileSpec(c.fs, c.hl, c.ll);
    ASSERT_NE(spec, nullptr);
    EXPECT_STREQ(fmGetFullName(spec), c.full) << c.fs << c.hl << c.ll;
    fmSetFileName(spec, "/other");  // a setter forgets the cached name
    EXPECT_NE(strstr(fmGetFullName(spec), "/other"), nullptr);
    // Neither building a name nor setting one works out the file-system type, so it still holds
    // its starting value here.
    EXPECT_EQ(spec->fsBasicType, kFsTypeUndetermined);
    fmDeleteFileSpec(spec);
  }
}

// The last argument is the escape character, with '\0' meaning none. The text has four slashes,
// but the one after the backslash does not count once '\\' is given, which leaves three. Counts
// start at 1: the third slash is the one before "d" with the escape and the one before "c" without
// it. Count 0 gives the start of the text, and a count beyond the last delimiter gives null.
TEST(FileSpec, DelimitersCountedAndFound) {
  char text[] = "/a/b\\/c/d";
  EXPECT_EQ(fmCountDelimiters(text, '/', '\0'), 4u);
  EXPECT_EQ(fmCountDelimiters(text, '/', '\\'), 3u);
  EXPECT_EQ(fmDirectoryAtCount(text, 0, '/', '\\'), text);
  EXPECT_STREQ(fmDirectoryAtCount(text, 3, '/', '\\'), "/d");
  EXPECT_STREQ(fmDirectoryAtCount(text, 3, '/', '\0'), "/c/d");
  EXPECT_EQ(fmDirectoryAtCount(text, 5, '/', '\0'), nullptr);
  EXPECT_EQ(fmCountDelimiters("", '/', '\0'), 0u);
}

// For type 0 the answer comes from the name space and the stored flag is passed over: 2 gives 1
// and 0 gives 0. With type 5 the stored flag decides, although the name space is still 0.
TEST(FileSpec, CaseSensitivityFollowsTheNameSpaceForTypeZero) {
  fileSpec_t* spec = fmNewFileSpec("/", "", "");
  fmSetTsaType(spec, 0);
  fmSetNameSpace(spec, 2);
  EXPECT_EQ(fmIsCaseSensitive(spec), 1);  // name space 2, type 0
  fmSetNameSpace(spec, 0);
  EXPECT_EQ(fmIsCaseSensitive(spec), 0);
  fmSetTsaType(spec, 5);
  fmSetFSCaseSensitivity(spec, 1);
  EXPECT_EQ(fmIsCaseSensitive(spec), 1);
  fmDeleteFileSpec(spec);
}

TEST(FileSpec, BackupNamesAndFlagsStartEmptyAndAreCopied) {
  fileSpec_t* spec = fmNewFileSpec("/vmp", "/dir", "/f");
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->virtualFSName, "");
  EXPECT_STREQ(spec->fsServerCorr, "");
  EXPECT_STREQ(spec->clientEncrKey, "");
  // Unlike the names above, which start as "", this one starts as null, so a reader of the field
  // must test for null before using it as a string.
  EXPECT_EQ(spec->actualVolName, nullptr);
  EXPECT_EQ(spec->groupKind, 2u);
  EXPECT_EQ(spec->fsNameGiven, 0u);
  EXPECT_EQ(spec->groupMember, 0u);
  EXPECT_EQ(spec->snapshotRootSet, 0u);
  EXPECT_EQ(spec->useVolAlias, 0u);

  char name[] = "/virtual";
  EXPECT_EQ(fmSetVirtualFSName(spec, name), 0);
  EXPECT_EQ(fmSetFsServerCorr(spec, "/corr"), 0);
  EXPECT_EQ(fmSetActualVolName(spec, "/real"), 0);
  // The cast picks the narrow overload; a bare nullptr would fit the wide one just as well and
  // would not compile.
  EXPECT_EQ(fmSetVirtualFSName(spec, static_cast<const char*>(nullptr)), 0);  // null is taken as ""
  EXPECT_STREQ(spec->virtualFSName, "");
  // The name is stored again because the null call has just emptied the field, and the next step
  // needs a stored name to show that changing the caller's buffer does not reach it.
  EXPECT_EQ(fmSetVirtualFSName(spec, name), 0);
  name[1] = 'X';  // the record holds its own copy
  EXPECT_STREQ(spec->virtualFSName, "/virtual");
  EXPECT_STREQ(spec->fsServerCorr, "/corr");
  EXPECT_STREQ(spec->actualVolName, "/real");
  fmSetSpecUseVolAlias(spec, 1);
  EXPECT_EQ(spec->useVolAlias, 1u);
  fmDeleteFileSpec(spec);
}

// Replacing the key must overwrite the old bytes at once and not wait for the pool to be
// destroyed. Strings replaced in a pool stay allocated there, so a key that was merely unlinked
// would stay readable for as long as the record lives.
TEST(FileSpec, ReplacedClientKeyIsWiped) {
  fileSpec_t* spec = fmNewFileSpec("/", "/d", "/f");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(fmSetClientEncrKey(spec, "secret-key"), 0);
  // The address has to be taken before the second call, since the field then points to the new
  // copy. Reading through it afterwards is valid only while the record's pool exists, so this
  // check must come before fmDeleteFileSpec.
  char* old = spec->clientEncrKey;
  ASSERT_EQ(fmSetClientEncrKey(spec, "next"), 0);
  EXPECT_STREQ(spec->clientEncrKey, "next");
  // The old copy still lies in the record's pool: none of its bytes may be left.
  for (size_t i = 0; i < strlen("secret-key"); ++i) EXPECT_EQ(old[i], '\0') << i;
  ASSERT_EQ(fmSetClientEncrKey(spec, nullptr), 0);
  EXPECT_STREQ(spec->clientEncrKey, "");
  fmDeleteFileSpec(spec);
}

// fmGetbIsCaseSensitive returns the flag as stored, while fmIsCaseSensitive works out an answer.
// With type 0, name space 0 and a stored 1 they disagree: 1 from the first, 0 from the second.
TEST(FileSpec, StoredCaseFlagIgnoresTheType) {
  fileSpec_t* spec = fmNewFileSpec("/", "", "");
  fmSetTsaType(spec, 0);
  fmSetNameSpace(spec, 0);
  fmSetFSCaseSensitivity(spec, 1);
  EXPECT_EQ(fmIsCaseSensitive(spec), 0);  // type 0 follows the name space
  EXPECT_EQ(fmGetbIsCaseSensitive(spec), 1);
  fmSetFSCaseSensitivity(spec, 0);
  EXPECT_EQ(fmGetbIsCaseSensitive(spec), 0);
  fmDeleteFileSpec(spec);
}

}  // namespace

// ---- The record's own rules -----------------------------------------------------------

namespace {

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;
// Ties a record to fmDeleteFileSpec, which also destroys the record's pool. It fits records that
// have a pool of their own, as fmNewFileSpec and fmFileSpecDup make them. A record placed in a
// caller's pool goes with vltpDestroy instead and must not be wrapped. A null result is harmless,
// as unique_ptr does not call its deleter for null.
SpecPtr owned(fileSpec_t* spec) { return SpecPtr(spec, fmDeleteFileSpec); }

// Checks the starting values shared by fmNewFileSpec and fmMPNewFileSpec. The names passed to the
// creators are left to the caller, as they differ from case to case. String fields fall into two
// groups that callers must tell apart: some start as null, the others as "".
void expectDefaults(const fileSpec_t* spec) {
  EXPECT_EQ(spec->tsaType, 9);
  EXPECT_EQ(spec->nameSpace, 0u);
  EXPECT_EQ(spec->mntPntFlag, 1u);
  EXPECT_EQ(spec->journalNotify, 1u);
  EXPECT_EQ(spec->fsBasicType, 65535u);
  EXPECT_EQ(spec->bIsFSCaseSensitive, 1u);
  EXPECT_EQ(spec->groupKind, 2u);
  EXPECT_EQ(spec->groupByte, 1);
  EXPECT_EQ(spec->backupDest, 2);
  EXPECT_EQ(spec->dirDelimiter, '/');
  EXPECT_STREQ(spec->dirDelimiterStr, "/");
  EXPECT_STREQ(spec->volDelimiter, "/");
  EXPECT_EQ(spec->srvDelimiter, '\\');
  EXPECT_STREQ(spec->srvDelimiterStr, "\\");
  EXPECT_EQ(spec->macHfsFsName, nullptr);
  EXPECT_EQ(spec->volNameAlias, nullptr);
  EXPECT_EQ(spec->actualVolName, nullptr);
  EXPECT_EQ(spec->extraNames, nullptr);
  EXPECT_EQ(spec->fullName, nullptr);
  // The flags are joined with OR, so a single one that is set makes the result nonzero and fails
  // the check.
  EXPECT_EQ(spec->fullNameValid | spec->fullPathValid | spec->ntwFullNameValid, 0u);
  for (const char* s : {spec->volume, spec->serverName, spec->targetService,
                        spec->altPathName, spec->altFileName, spec->newPathName,
                        spec->newFileName, spec->virtualFSName, spec->fsServerCorr,
                        spec->clientEncrKey, spec->virtualHLName, spec->ntdsPath}) {
    // In a helper an ASSERT leaves only the helper, not the test that called it. It is enough here
    // to keep the string comparison from reading through null.
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
  }
  EXPECT_EQ(spec->useVolAlias | spec->snapshotRootSet | spec->restoreDestFlag |
                spec->accessChecked | spec->fsIsLocal | spec->fsNameGiven,
            0u);
}

// The same defaults must come out of each way to build a record: with its own pool, in a caller's
// pool, and from wide names. Null path and file names are accepted and stored as "".
TEST(FileSpecRecord, NewRecordsHaveTheDocumentedDefaults) {
  SpecPtr spec = owned(fmNewFileSpec("/fs", nullptr, nullptr));
  ASSERT_NE(spec, nullptr);
  expectDefaults(spec.get());
  EXPECT_STREQ(spec->aggrName, "");
  EXPECT_STREQ(spec->fs, "/fs");
  EXPECT_STREQ(spec->hl, "");
  EXPECT_STREQ(spec->ll, "");

  int pool = vltpCreate(4, __FILE__, __LINE__);
  fileSpec_t* in = fmMPNewFileSpec(pool, "aggr", "/a", "/b", "/c");
  ASSERT_NE(in, nullptr);
  expectDefaults(in);
  EXPECT_EQ(in->memPool, pool);
  EXPECT_STREQ(in->aggrName, "aggr");
  EXPECT_STREQ(in->ll, "/c");
  // The record was built in this pool, so destroying the pool frees it. There is no
  // fmDeleteFileSpec for it, and it may not be used after this point.
  vltpDestroy(pool, __FILE__, __LINE__);

  SpecPtr wide = owned(fmNewFileSpec(L"/w", L"/x", L"/y"));
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(fmGetFullName(wide.get()), "/w/x/y");

  volSpec_t* vol = fmNewVolSpec("/v");
  ASSERT_NE(vol, nullptr);
  EXPECT_STREQ(vol->fs, "/v");
  EXPECT_EQ(vol->tsaType, 9);
  EXPECT_EQ(vol->nameSpace, 0u);
  EXPECT_EQ(vol->mntPntFlag, 1u);
  EXPECT_EQ(vol->bIsFSCaseSensitive, 1u);
  EXPECT_EQ(vol->fsIsLocal, 0u);
  EXPECT_STREQ(vol->volDelimiter, "/");
  EXPECT_STREQ(vol->serverName, "");
  EXPECT_EQ(vol->macHfsFsName, nullptr);
  EXPECT_EQ(fmSetVolMacHfsFsName(vol, "HFS"), 0);
  EXPECT_STREQ(vol->macHfsFsName, "HFS");
  // An empty HFS name is stored as null and not as "", so a null test is enough to tell whether a
  // name is set.
  EXPECT_EQ(fmSetVolMacHfsFsName(vol, ""), 0);
  EXPECT_EQ(vol->macHfsFsName, nullptr);
  EXPECT_EQ(fmSetVolDriveLetter(vol, 'd'), 0);
  EXPECT_EQ(vol->driveLetter, 'D');
  // The volume delimiter holds at most two characters, so "abc" is cut to "ab" and the call still
  // returns 0.
  EXPECT_EQ(fmSetVolVolDelimiter(vol, "abc"), 0);
  EXPECT_STREQ(vol->volDelimiter, "ab");
  fmDeleteVolSpec(vol);
}

// The three creators that make their own pool must return null and report message 1075 when the
// pool cannot be made. The message system is started first from the test catalog so that the
// message text reaches stderr.
TEST(FileSpecRecord, CreatorsGiveNullWithMessage1075WhenNoPoolCanBeMade) {
  messages_test::clearLocaleEnvironment();
  nlsObject_t* obj = newNlsGlobalObject(nullptr, 1);
  ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
  nlInitMutex();
  // The source record needs a pool itself, so it has to be made before pool creation is set to
  // fail.
  SpecPtr source = owned(fmNewFileSpec("/s", "/h", "/l"));
  ASSERT_NE(source, nullptr);
  for (int which = 0; which < 3; ++which) {
    ::testing::internal::CaptureStderr();
    // Exactly one pool creation is made to fail, and it is set after the capture starts, so the
    // message of this one call is what lands in the captured text.
    core::failNextPoolCreates(1);
    void* made = which == 0   ? static_cast<void*>(fmNewFileSpec("/a", "", ""))
                 : which == 1 ? static_cast<void*>(fmFileSpecDup(source.get()))
                              : static_cast<void*>(fmNewVolSpec("/a"));
    std::string err = ::testing::internal::GetCapturedStderr();
    // Setting the count back to 0 drops a failure that the creator did not use up, which would
    // otherwise hit the next pool made by this or a later test.
    core::failNextPoolCreates(0);
    EXPECT_EQ(made, nullptr) << which;
    EXPECT_NE(err.find("VLM1075E"), std::string::npos) << which << ": " << err;
  }
  // An unusable pool number or a null source gives null from the copy functions, and the two
  // delete functions accept null and return.
  EXPECT_EQ(fmMPCopyFileSpec(-1, source.get()), nullptr);
  EXPECT_EQ(fmMPCopyFileSpec(source->memPool, nullptr), nullptr);
  EXPECT_EQ(fmCopyFileSpec(nullptr), nullptr);
  EXPECT_EQ(fmFileSpecDup(nullptr), nullptr);
  fmDeleteFileSpec(nullptr);
  fmDeleteVolSpec(nullptr);
}

// Which cache flags a setter leaves set, from all three set.
struct FlagCase {
  const char* setter;
  // The lambdas capture nothing, so they convert to a plain function pointer. Each one fixes the
  // overload and arguments of its setter, which lets setters with different signatures share one
  // table.
  int (*apply)(fileSpec_t*);
  bool name, path, ntw;  // still valid afterwards
};

TEST(FileSpecRecord, EverySetterClearsExactlyItsCacheFlags) {
  // The three columns follow what each cached string is built from. File space, path and
  // delimiters clear all of them; volume, server and agent clear only the third; fields outside
  // the cached names clear none. Note the pair for file names: fmSetFileName keeps the cached
  // path, but fmzSetFileName clears that flag too. A new setter that touches a name part needs a
  // row here, or a stale cache would go unnoticed.
  const FlagCase cases[] = {
      {"fmSetFileSpace", [](fileSpec_t* s) { return fmSetFileSpace(s, "/x"); }, 0, 0, 0},
      {"fmMPSetFileSpace", [](fileSpec_t* s) { return fmMPSetFileSpace(s->memPool, s, "/x"); },
       0, 0, 0},
      {"fmSetFileSpace wide", [](fileSpec_t* s) { return fmSetFileSpace(s, L"/x"); }, 0, 0, 0},
      {"fmSetPathName", [](fileSpec_t* s) { return fmSetPathName(s, "/x"); }, 0, 0, 0},
      {"fmMPSetPathName", [](fileSpec_t* s) { return fmMPSetPathName(s->memPool, s, "/x"); }, 0,
       0, 0},
      {"fmSetFileName", [](fileSpec_t* s) { return fmSetFileName(s, "/x"); }, 0, 1, 0},
      {"fmMPSetFileName", [](fileSpec_t* s) { return fmMPSetFileName(s->memPool, s, "/x"); }, 0,
       1, 0},
      {"fmzSetPathName", [](fileSpec_t* s) { return fmzSetPathName(s, "/xyz", 2); }, 0, 0, 0},
      {"fmzSetFileName", [](fileSpec_t* s) { return fmzSetFileName(s, "/xyz", 2); }, 0, 0, 0},
      {"fmSetVolume", [](fileSpec_t* s) { return fmSetVolume(s, "v"); }, 1, 1, 0},
      {"fmMPSetVolume", [](fileSpec_t* s) { return fmMPSetVolume(s->memPool, s, "v"); }, 1, 1,
       0},
      {"fmSetNTWServer", [](fileSpec_t* s) { return fmSetNTWServer(s, "S"); }, 1, 1, 0},
      {"fmSetNTWAgent", [](fileSpec_t* s) { return fmSetNTWAgent(s, "A"); }, 1, 1, 0},
      {"fmMPSetNTWServer", [](fileSpec_t* s) { return fmMPSetNTWServer(s->memPool, s, "S"); },
       1, 1, 0},
      {"fmMPSetNTWAgent", [](fileSpec_t* s) { return fmMPSetNTWAgent(s->memPool, s, "A"); }, 1,
       1, 0},
      {"fmSetDirDelimiter", [](fileSpec_t* s) { return fmSetDirDelimiter(s, ':'); }, 0, 0, 0},
      {"fmSetSrvDelimiter", [](fileSpec_t* s) { return fmSetSrvDelimiter(s, '/'); }, 0, 0, 0},
      {"fmSetVolDelimiter", [](fileSpec_t* s) { return fmSetVolDelimiter(s, "::"); }, 0, 0, 0},
      {"fmSetAggrName", [](fileSpec_t* s) { return fmSetAggrName(s, "a"); }, 1, 1, 1},
      {"fmSetAltPathName", [](fileSpec_t* s) { return fmSetAltPathName(s, "/a"); }, 1, 1, 1},
      {"fmSetAltFileName", [](fileSpec_t* s) { return fmSetAltFileName(s, "/a"); }, 1, 1, 1},
      {"fmSetNewPathName", [](fileSpec_t* s) { return fmSetNewPathName(s, "/a"); }, 1, 1, 1},
      {"fmSetVirtualFSName", [](fileSpec_t* s) { return fmSetVirtualFSName(s, "/v"); }, 1, 1, 1},
      {"fmSetTsaType", [](fileSpec_t* s) { return fmSetTsaType(s, 0); }, 1, 1, 1},
      {"fmSetDriveLetter", [](fileSpec_t* s) { return fmSetDriveLetter(s, 'c'); }, 1, 1, 1},
      {"fmSetClientEncrKey", [](fileSpec_t* s) { return fmSetClientEncrKey(s, "k"); }, 1, 1, 1},
  };
  for (const FlagCase& c : cases) {
    SpecPtr spec = owned(fmNewFileSpec("/fs", "/hl", "/ll"));
    // The flags are set by hand although no string has been built. That is enough, as the setters
    // only clear them, and nothing here reads the cached strings.
    spec->fullNameValid = spec->fullPathValid = spec->ntwFullNameValid = 1;
    EXPECT_EQ(c.apply(spec.get()), 0) << c.setter;
    EXPECT_EQ(spec->fullNameValid, c.name ? 1u : 0u) << c.setter;
    EXPECT_EQ(spec->fullPathValid, c.path ? 1u : 0u) << c.setter;
    EXPECT_EQ(spec->ntwFullNameValid, c.ntw ? 1u : 0u) << c.setter;
  }
}

// The full path does not include the file name, so a new file name leaves it valid and the same
// pointer comes back. The full name is built into new memory, which means a pointer handed out
// earlier keeps its old text until the pool is destroyed.
TEST(FileSpecRecord, AFileNameRebuildsTheFullNameButKeepsTheCachedPath) {
  SpecPtr spec = owned(fmNewFileSpec("/home", "/a", "/b"));
  char* name = fmGetFullName(spec.get());
  char* path = fmGetFullPath(spec.get());
  ASSERT_NE(name, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(fmGetFullName(spec.get()), name);  // cached
  ASSERT_EQ(fmSetFileName(spec.get(), "/c"), 0);
  char* again = fmGetFullName(spec.get());
  EXPECT_NE(again, name);
  EXPECT_STREQ(again, "/home/a/c");
  EXPECT_STREQ(name, "/home/a/b");  // the old string stays in the pool
  EXPECT_EQ(fmGetFullPath(spec.get()), path);
}

// The checks run in sequence on one record, so their order matters: the type set to 6 part way
// through changes how fmSetVolume treats its argument from then on.
TEST(FileSpecRecord, SettersApplyTheirRules) {
  SpecPtr spec = owned(fmNewFileSpec("/fs", "", ""));
  fileSpec_t* s = spec.get();
  EXPECT_EQ(fmSetVolume(s, "/vol/"), 0);
  EXPECT_STREQ(s->volume, "/vol");
  // fmSetVolume drops a closing slash, so "/vol/" becomes "/vol", while fmMPSetVolume stores the
  // text as given. With type 6 fmSetVolume keeps the slash as well.
  EXPECT_EQ(fmMPSetVolume(s->memPool, s, "/vol/"), 0);
  EXPECT_STREQ(s->volume, "/vol/");
  fmSetTsaType(s, 6);
  EXPECT_EQ(fmSetVolume(s, "/vol/"), 0);
  EXPECT_STREQ(s->volume, "/vol/");
  EXPECT_EQ(fmSetNTWServer(s, "/SRV"), 0);
  EXPECT_STREQ(s->serverName, "SRV");
  EXPECT_EQ(fmSetNTWAgent(s, "/AG"), 0);
  EXPECT_STREQ(s->targetService, "AG");
  // The same split holds for servers: fmSetNTWServer drops a leading slash, "/SRV" becoming "SRV",
  // and fmMPSetNTWServer stores it untouched.
  EXPECT_EQ(fmMPSetNTWServer(s->memPool, s, "/SRV"), 0);
  EXPECT_STREQ(s->serverName, "/SRV");
  EXPECT_EQ(fmSetDriveLetter(s, 'c'), 0);
  EXPECT_EQ(s->driveLetter, 'C');
  EXPECT_EQ(fmSetActualDriveLetter(s, 'e'), 0);
  EXPECT_EQ(s->actualDriveLetter, 'E');
  EXPECT_EQ(fmSetActualDriveLetter(s, 0), 0);
  EXPECT_EQ(s->actualDriveLetter, 0);
  EXPECT_EQ(fmSetActualVolume(s, "/real/"), 0);
  EXPECT_STREQ(s->actualVolume, "/real");
  EXPECT_EQ(fmSetVolDelimiter(s, "::x"), 0);
  EXPECT_STREQ(s->volDelimiter, "::");
  EXPECT_EQ(fmSetDirDelimiter(s, ':'), 0);
  EXPECT_STREQ(s->dirDelimiterStr, ":");
  // The number is a length in characters, not counting a terminator: 3 of "/abcdef" gives "/ab",
  // and 2 of the wide "/xyz" gives "/x".
  EXPECT_EQ(fmzSetPathName(s, "/abcdef", 3), 0);
  EXPECT_STREQ(s->hl, "/ab");
  EXPECT_EQ(fmzSetFileName(s, L"/xyz", 2), 0);
  EXPECT_STREQ(s->ll, "/x");
  EXPECT_EQ(fmSetMacHfsFsName(s, "HFS"), 0);
  EXPECT_STREQ(s->macHfsFsName, "HFS");
  EXPECT_EQ(fmSetMacHfsFsName(s, ""), 0);
  EXPECT_EQ(s->macHfsFsName, nullptr);
  // Bad arguments are answered with different codes depending on the function, 109 or 102, so a
  // caller cannot test for just one of them. The getters have no code to return and give 0 or null
  // instead.
  EXPECT_EQ(fmSetSystemObjectName(s, nullptr), 109);
  EXPECT_EQ(fmSetDeltaFileName(nullptr, "d"), 109);
  EXPECT_EQ(fmSetTempRawEfsFileName(s, "t"), 0);
  EXPECT_STREQ(s->tempRawEfsFileName, "t");
  EXPECT_EQ(fmSetSnapHandle(nullptr, 4), 102);
  EXPECT_EQ(fmGetSnapHandle(nullptr), 0u);
  EXPECT_EQ(fmSetVolNameAlias(nullptr, "a"), 102);
  EXPECT_EQ(fmGetVolNameAlias(nullptr), nullptr);
  EXPECT_EQ(fmSetActualVolName(nullptr, "a"), 102);
  EXPECT_EQ(fmSetActualVolume(nullptr, "a"), 109);
  EXPECT_EQ(fmSetFileSpace(nullptr, "a"), 109);
  fmSetFsBasicType(nullptr, 3);  // only traced
  EXPECT_EQ(fmGetActualFileSpace(nullptr), nullptr);
  EXPECT_EQ(fmSetFSStatusFlagBits(nullptr), -1);
  // A null record counts as checked, and a new one as not yet checked.
  EXPECT_EQ(fmIsFileSizeChecked(nullptr), 1);
  EXPECT_EQ(fmIsFileSizeChecked(s), 0);
}

// A failed conversion must be noticed before the field is changed, so the old names survive it,
// and a creator given such a name returns null.
TEST(FileSpecRecord, AWideNameThatDoesNotConvertGives109AndChangesNothing) {
  // In the C locale only ASCII converts.
  const char* saved = setlocale(LC_CTYPE, nullptr);
  // The text is copied because a later setlocale call may overwrite the string behind the returned
  // pointer. The locale belongs to the whole process and is put back at the end, so checks that
  // could leave the test early must not stand in between.
  std::string locale = saved != nullptr ? saved : "C";
  setlocale(LC_CTYPE, "C");
  SpecPtr spec = owned(fmNewFileSpec("/fs", "/hl", "/ll"));
  // The slash converts and the character after it does not. A setter that stored the part already
  // converted would leave "/" behind and fail the checks below.
  const wchar_t bad[] = {L'/', static_cast<wchar_t>(0x4e2d), 0};
  EXPECT_EQ(fmSetFileSpace(spec.get(), bad), 109);
  EXPECT_EQ(fmSetPathName(spec.get(), bad), 109);
  EXPECT_EQ(fmSetFileName(spec.get(), bad), 109);
  EXPECT_EQ(fmzSetFileName(spec.get(), bad, 2), 109);
  EXPECT_EQ(fmSetVirtualFSName(spec.get(), bad), 109);
  EXPECT_STREQ(spec->fs, "/fs");
  EXPECT_STREQ(spec->hl, "/hl");
  EXPECT_STREQ(spec->ll, "/ll");
  EXPECT_EQ(fmNewFileSpec(bad, L"", L""), nullptr);
  // Plain ASCII still converts in the same locale, which shows that it is the character and not
  // the wide overload that made the calls above fail.
  EXPECT_EQ(fmSetNTDSPath(spec.get(), L"/ok"), 0);
  EXPECT_STREQ(spec->ntdsPath, "/ok");
  setlocale(LC_CTYPE, locale.c_str());
}

// ---- Copies ----------------------------------------------------------------------------

// Every field of the record given a value that is not its default.
void fillEverything(fileSpec_t* s) {
  int p = s->memPool;
  fmSetAggrName(s, "aggr");
  s->fsID = 7;
  fmSetTsaType(s, 0);
  fmSetDirDelimiter(s, '/');
  fmSetSrvDelimiter(s, '!');
  fmSetVolDelimiter(s, ":");
  // These two are stored directly, since the setters would drop the outer slashes. That lets the
  // copy tests see who applies the setters' rules: one copy holds "/vol" and "SRV", the other
  // "/vol/" and "/SRV".
  s->volume = mpStrDup(p, "/vol/");
  s->serverName = mpStrDup(p, "/SRV");
  fmSetNTWAgent(s, "agent");
  // This and the other cast numbers are made-up addresses. They serve to check that the pointer
  // value is carried over and must not be followed.
  s->connection = reinterpret_cast<void*>(0x10);
  s->nameSpace = 4;
  s->restoreDestFlag = 1;
  s->dotDelimited = 1;
  s->reserved1 = 11;
  s->reserved2 = 12;
  s->reserved3 = 13;
  s->groupMember = 1;
  s->deltaSent = 1;
  fmSetDeltaFileName(s, "/delta");
  s->deltaSize = {1, 2};
  s->deltaCacheKey = 34;
  fmSetTempRawEfsFileName(s, "/efs");
  s->reserved7 = 37;
  s->reserved8 = 38;
  s->nwremoteSrv = 1;
  s->corrEntry = reinterpret_cast<_CorrCInfo*>(0x20);
  s->mountEntry = reinterpret_cast<void*>(0x30);
  s->driveLetter = 'c';  // lower case: the setter upper-cases it in a copy
  s->fsIsUncName = 1;
  s->fsIsLocal = 1;
  s->fnIsRoot = 1;
  s->accessChecked = 1;
  s->accessResult1 = 46;
  s->accessResult2 = 47;
  s->longNameInfo = 48;
  s->serverNameSpace = 49;
  fmSetAltPathName(s, "/alt");
  fmSetAltFileName(s, "/altf");
  s->useAltName = 1;
  s->doRename = 1;
  s->doRenameAlways = 1;
  fmSetNewPathName(s, "/new");
  fmSetNewFileName(s, "/newf");
  s->renameToNameSpace = 57;
  s->fsNameGiven = 1;
  s->systemObjectSpec = reinterpret_cast<void*>(0x40);
  s->fsIsVMP = 1;
  s->afsDfsFS = 1;
  s->mntPntFlag = 0;
  s->netAppNfsFlag = 1;
  s->fsBasicType = 64;
  s->systemObjectType = 65;
  fmSetSystemObjectName(s, "sysobj");
  s->fsCsType = 1;
  s->escapeChar = '\\';
  s->reserved9 = 69;
  s->failCountsProcessed = 1;
  s->journalEnd = 1;
  s->keepExcludedDirs = 1;
  s->journalNotify = 0;
  s->reserved14 = 74;
  s->notCountedProcessed = 1;
  fmSetMacHfsFsName(s, "HFS");
  s->bIsMacHfsFS = 1;
  s->bIsFSCaseSensitive = 0;
  s->reserved16 = 79;
  s->snapshotRootSet = 1;
  s->scanTypeBits = 1;
  s->snapHandle = 82;
  s->useVolAlias = 1;
  fmSetVolNameAlias(s, "/alias");
  fmSetActualVolName(s, "/actual");
  s->actualDriveLetter = 'D';
  fmSetActualVolume(s, "/actvol");
  s->actualFullPath = mpStrDup(p, "/stale-path");
  s->actualFullName = mpStrDup(p, "/stale-name");
  s->groupKind = 31;
  s->groupByte = 0;
  s->groupRedrive = 1;
  s->groupSkipped = 1;
  fmSetVirtualFSName(s, "/virtual");
  s->groupEnumerated = 1;
  s->groupObjId = {95, 96};
  s->groupLeaderObjId = {97, 98};
  s->backupDest = 3;
  fmSetFsServerCorr(s, "/corr");
  fmSetClientEncrKey(s, "the-session-key");
  fmSetVirtualHLName(s, "/vhl");
  // The list and its items are placed in the record's own pool, so they go with the record. Two
  // different items are needed to show that a copy keeps their order.
  s->extraNames = new_LinkedList(StandardFreeDestructor, p);
  s->extraNames->InsertAtBottom(s->extraNames, mpStrDup(p, "first"));
  s->extraNames->InsertAtBottom(s->extraNames, mpStrDup(p, "second"));
  s->reserved20 = 103;
  s->reserved21 = 104;
  fmSetNTDSPath(s, "/ntds");
  s->bIsSystemObject = 1;
  // The cached texts differ from what the record's parts would give, which is "/fs/hl/ll". A copy
  // holding "/cached-name" must therefore have carried the cache over and not built the name anew.
  s->fullName = mpStrDup(p, "/cached-name");
  s->fullNameValid = 1;
  s->fullPath = mpStrDup(p, "/cached-path");
  s->fullPathValid = 0;  // stale
  s->ntwFullName = mpStrDup(p, "/cached-ntw");
  s->ntwFullNameValid = 1;
}

// A string field equal in text and held apart from the source's.
void expectOwnCopy(const char* copy, const char* source, const char* field) {
  ASSERT_NE(copy, nullptr) << field;
  EXPECT_STREQ(copy, source) << field;
  // Empty strings may share one address, so separate storage is asked for only when there is text.
  if (source[0] != '\0') {
    EXPECT_NE(copy, source) << field;
  }
}

// The fields both copy operations carry unchanged.
void expectCommonFields(const fileSpec_t* c, const fileSpec_t* s) {
  EXPECT_EQ(c->fsID, s->fsID);
  expectOwnCopy(c->aggrName, s->aggrName, "aggrName");
  expectOwnCopy(c->fs, s->fs, "fs");
  expectOwnCopy(c->hl, s->hl, "hl");
  expectOwnCopy(c->ll, s->ll, "ll");
  EXPECT_EQ(c->dirDelimiter, s->dirDelimiter);
  EXPECT_STREQ(c->dirDelimiterStr, s->dirDelimiterStr);
  EXPECT_STREQ(c->volDelimiter, s->volDelimiter);
  EXPECT_EQ(c->srvDelimiter, s->srvDelimiter);
  EXPECT_STREQ(c->srvDelimiterStr, s->srvDelimiterStr);
  expectOwnCopy(c->targetService, s->targetService, "targetService");
  EXPECT_EQ(c->connection, s->connection);
  EXPECT_EQ(c->tsaType, s->tsaType);
  EXPECT_EQ(c->nameSpace, s->nameSpace);
  // A braced list in a range-for needs elements of one type, so only fields of the same integer
  // type can be listed here. Fields of other types are compared one by one below. A new field of
  // this type that both copies carry belongs in the list.
  for (auto f : {&fileSpec_t::restoreDestFlag, &fileSpec_t::dotDelimited, &fileSpec_t::reserved1,
                 &fileSpec_t::reserved2, &fileSpec_t::reserved3, &fileSpec_t::groupMember,
                 &fileSpec_t::deltaCacheKey, &fileSpec_t::nwremoteSrv, &fileSpec_t::fsIsUncName,
                 &fileSpec_t::fsIsLocal, &fileSpec_t::fnIsRoot, &fileSpec_t::longNameInfo,
                 &fileSpec_t::serverNameSpace, &fileSpec_t::useAltName, &fileSpec_t::doRename,
                 &fileSpec_t::doRenameAlways, &fileSpec_t::renameToNameSpace,
                 &fileSpec_t::fsNameGiven, &fileSpec_t::fsIsVMP, &fileSpec_t::afsDfsFS,
                 &fileSpec_t::mntPntFlag, &fileSpec_t::netAppNfsFlag, &fileSpec_t::fsBasicType,
                 &fileSpec_t::systemObjectType, &fileSpec_t::reserved9,
                 &fileSpec_t::failCountsProcessed, &fileSpec_t::journalEnd,
                 &fileSpec_t::journalNotify, &fileSpec_t::reserved14,
                 &fileSpec_t::notCountedProcessed, &fileSpec_t::bIsMacHfsFS,
                 &fileSpec_t::bIsFSCaseSensitive, &fileSpec_t::snapshotRootSet,
                 &fileSpec_t::scanTypeBits, &fileSpec_t::snapHandle, &fileSpec_t::useVolAlias,
                 &fileSpec_t::groupKind, &fileSpec_t::groupRedrive, &fileSpec_t::groupSkipped,
                 &fileSpec_t::groupEnumerated, &fileSpec_t::reserved20, &fileSpec_t::reserved21,
                 &fileSpec_t::bIsSystemObject})
    EXPECT_EQ(c->*f, s->*f);
  EXPECT_EQ(c->deltaSent, s->deltaSent);
  EXPECT_EQ(c->deltaSize.hi, s->deltaSize.hi);
  EXPECT_EQ(c->deltaSize.lo, s->deltaSize.lo);
  EXPECT_EQ(c->corrEntry, s->corrEntry);
  EXPECT_EQ(c->mountEntry, s->mountEntry);
  EXPECT_EQ(c->systemObjectSpec, s->systemObjectSpec);
  EXPECT_EQ(c->fsCsType, s->fsCsType);
  EXPECT_EQ(c->escapeChar, s->escapeChar);
  EXPECT_EQ(c->groupByte, s->groupByte);
  EXPECT_EQ(c->groupObjId.hi, s->groupObjId.hi);
  EXPECT_EQ(c->groupObjId.lo, s->groupObjId.lo);
  EXPECT_EQ(c->groupLeaderObjId.lo, s->groupLeaderObjId.lo);
  EXPECT_EQ(c->backupDest, s->backupDest);
  expectOwnCopy(c->deltaFileName, s->deltaFileName, "deltaFileName");
  expectOwnCopy(c->tempRawEfsFileName, s->tempRawEfsFileName, "tempRawEfsFileName");
  expectOwnCopy(c->altPathName, s->altPathName, "altPathName");
  expectOwnCopy(c->altFileName, s->altFileName, "altFileName");
  expectOwnCopy(c->newPathName, s->newPathName, "newPathName");
  expectOwnCopy(c->newFileName, s->newFileName, "newFileName");
  expectOwnCopy(c->macHfsFsName, s->macHfsFsName, "macHfsFsName");
  expectOwnCopy(c->volNameAlias, s->volNameAlias, "volNameAlias");
  expectOwnCopy(c->virtualFSName, s->virtualFSName, "virtualFSName");
  expectOwnCopy(c->fsServerCorr, s->fsServerCorr, "fsServerCorr");
  expectOwnCopy(c->clientEncrKey, s->clientEncrKey, "clientEncrKey");
  expectOwnCopy(c->virtualHLName, s->virtualHLName, "virtualHLName");
  expectOwnCopy(c->ntdsPath, s->ntdsPath, "ntdsPath");
  // Never carried.
  EXPECT_EQ(c->reserved7, 0u);
  // fillEverything gave these fields values, so the zeros and nulls show that the copies leave
  // them out and not that the source was empty.
  EXPECT_EQ(c->reserved8, 0u);
  EXPECT_EQ(c->reserved16, 0u);
  EXPECT_EQ(c->systemObjectName, nullptr);
  EXPECT_EQ(c->actualFullPath, nullptr);
  EXPECT_EQ(c->actualFullName, nullptr);
  // extraNames: a list of its own, items copied in source order.
  ASSERT_NE(c->extraNames, nullptr);
  EXPECT_NE(c->extraNames, s->extraNames);
  // The list must sit in the copy's pool. If it stayed in the source's, it would vanish when the
  // source is deleted.
  EXPECT_EQ(llGetMemPool(c->extraNames), c->memPool);
  ASSERT_EQ(llGetNumItems(c->extraNames), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    auto* item = static_cast<const char*>(llGetData(c->extraNames, llGetItemAt(c->extraNames, i)));
    auto* from = static_cast<const char*>(llGetData(s->extraNames, llGetItemAt(s->extraNames, i)));
    expectOwnCopy(item, from, "extraNames item");
  }
}

// This copy goes through the setters' rules, so volume, server and drive letter come out changed
// from what the source holds. The access results are reset, and a cached string is taken over only
// if its flag says it is valid: the stale path is dropped and the other two stay.
TEST(FileSpecCopy, MPCopyFollowsTheCopyTableAndReappliesTheSetters) {
  SpecPtr src = owned(fmNewFileSpec("/fs", "/hl", "/ll"));
  fillEverything(src.get());
  int pool = vltpCreate(4, __FILE__, __LINE__);
  fileSpec_t* c = fmMPCopyFileSpec(pool, src.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->memPool, pool);
  expectCommonFields(c, src.get());
  // The setters' rules applied again.
  EXPECT_STREQ(c->volume, "/vol");
  EXPECT_STREQ(c->serverName, "SRV");
  EXPECT_EQ(c->driveLetter, 'C');
  // fmMPCopyFileSpec's own rules.
  EXPECT_EQ(c->accessChecked, 0u);
  EXPECT_EQ(c->accessResult1, 0u);
  EXPECT_EQ(c->accessResult2, 0u);
  EXPECT_EQ(c->keepExcludedDirs, 1u);
  expectOwnCopy(c->actualVolName, "/actual", "actualVolName");
  expectOwnCopy(c->actualVolume, "/actvol", "actualVolume");
  EXPECT_EQ(c->actualDriveLetter, 'D');
  // Only the valid caches, with their flags.
  expectOwnCopy(c->fullName, "/cached-name", "fullName");
  EXPECT_EQ(c->fullNameValid, 1u);
  EXPECT_EQ(c->fullPath, nullptr);
  EXPECT_EQ(c->fullPathValid, 0u);
  expectOwnCopy(c->ntwFullName, "/cached-ntw", "ntwFullName");
  EXPECT_EQ(c->ntwFullNameValid, 1u);
  // The pool that received the key is wiped when destroyed.
  EXPECT_EQ(mpGetWipeOnDestroy(pool), 1);

  // Without the alias the saved names are not carried.
  src->useVolAlias = 0;
  fileSpec_t* plain = fmMPCopyFileSpec(pool, src.get());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->actualVolName, nullptr);
  EXPECT_EQ(plain->actualVolume, nullptr);
  EXPECT_EQ(plain->actualDriveLetter, 0);
  vltpDestroy(pool, __FILE__, __LINE__);
}

// The duplicate has its own pool and takes the stored values as they are. It differs from
// fmMPCopyFileSpec on several points: access results are kept, keepExcludedDirs is reset to 0, and
// a stale cached path is copied along with its cleared flag.
TEST(FileSpecCopy, DupCopiesEveryFieldWithoutSettersAndOutlivesItsSource) {
  SpecPtr src = owned(fmNewFileSpec("/fs", "/hl", "/ll"));
  fillEverything(src.get());
  fileSpec_t* dup = fmFileSpecDup(src.get());
  ASSERT_NE(dup, nullptr);
  SpecPtr keep = owned(dup);
  EXPECT_NE(dup->memPool, src->memPool);
  expectCommonFields(dup, src.get());
  // No setter rules: the values as stored.
  expectOwnCopy(dup->volume, "/vol/", "volume");
  expectOwnCopy(dup->serverName, "/SRV", "serverName");
  EXPECT_EQ(dup->driveLetter, 'c');
  // fmFileSpecDup's own rules.
  EXPECT_EQ(dup->accessChecked, 1u);
  EXPECT_EQ(dup->accessResult1, 46u);
  EXPECT_EQ(dup->accessResult2, 47u);
  EXPECT_EQ(dup->keepExcludedDirs, 0u);
  expectOwnCopy(dup->actualVolName, "/actual", "actualVolName");
  expectOwnCopy(dup->actualVolume, "/actvol", "actualVolume");
  EXPECT_EQ(dup->actualDriveLetter, 'D');
  // Every cache that is there, its flag as it was.
  expectOwnCopy(dup->fullName, "/cached-name", "fullName");
  expectOwnCopy(dup->fullPath, "/cached-path", "fullPath");
  expectOwnCopy(dup->ntwFullName, "/cached-ntw", "ntwFullName");
  EXPECT_EQ(dup->fullNameValid, 1u);
  EXPECT_EQ(dup->fullPathValid, 0u);
  EXPECT_EQ(dup->ntwFullNameValid, 1u);
  EXPECT_EQ(mpGetWipeOnDestroy(dup->memPool), 1);

  src.reset();  // the sanitizer catches any string still shared with the source
  EXPECT_STREQ(dup->fs, "/fs");
  EXPECT_STREQ(dup->clientEncrKey, "the-session-key");
  llNode_t* second = llGetItemAt(dup->extraNames, 1);
  EXPECT_STREQ(static_cast<const char*>(llGetData(dup->extraNames, second)), "second");
}

// fmCopyFileSpec places the copy in the pool of its source, so the two share one lifetime and the
// copy must not be used once the source is deleted. The setters' rules apply here too, "/vol/"
// becoming "/vol".
TEST(FileSpecCopy, CopyLivesInTheSourcesPoolAndGoesWithIt) {
  fileSpec_t* src = fmNewFileSpec("/fs", "/hl", "/ll");
  fmSetVolume(src, "/vol/");
  fmSetNTWServer(src, "SRV");
  fileSpec_t* copy = fmCopyFileSpec(src);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, src);
  // The pool number is saved first, because the record that holds it is gone after the delete.
  int pool = src->memPool;
  EXPECT_EQ(copy->memPool, pool);
  EXPECT_STREQ(copy->volume, "/vol");
  EXPECT_EQ(copy->extraNames, nullptr);  // an empty source list stays null
  fmDeleteFileSpec(src);
  EXPECT_EQ(mpStatus(pool), -1);  // the pool, and the copy in it, are gone
}

// ---- The key in freed memory ----------------------------------------------------------

std::vector<std::string>& freedChunks() {
  static std::vector<std::string> chunks;
  return chunks;
}
void recordChunk(const void* chunk, size_t bytes) {
  // The length is passed explicitly so that zero bytes do not end the string early; a chunk is
  // full of them, and the text searched for may lie behind one.
  freedChunks().emplace_back(static_cast<const char*>(chunk), bytes);
}
// Each chunk is searched alone, so the text must lie whole within one chunk to be found.
bool freedMemoryHolds(const std::string& text) {
  for (const std::string& chunk : freedChunks())
    if (chunk.find(text) != std::string::npos) return true;
  return false;
}

// Records the contents of pool chunks at the moment they are freed. The list is emptied before
// each test, and the hook is removed afterwards so that pools of other tests are not recorded.
class FreedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    freedChunks().clear();
    core::setPoolChunkFreeHook(recordChunk);
  }
  void TearDown() override { core::setPoolChunkFreeHook(nullptr); }
};

// Covers the current key as well as one that was replaced earlier. The name that is not a key
// shows how the wiping works: the whole pool is cleared, not just the key's bytes.
TEST_F(FreedMemory, DeletingARecordLeavesNoByteOfItsKey) {
  fileSpec_t* spec = fmNewFileSpec("/fs", "/hl", "/ll");
  ASSERT_EQ(fmSetClientEncrKey(spec, "key-one-1234"), 0);
  ASSERT_EQ(fmSetClientEncrKey(spec, "key-two-5678"), 0);
  ASSERT_EQ(fmSetVirtualFSName(spec, "/marker-name"), 0);
  fmDeleteFileSpec(spec);
  // Without a recorded chunk the searches below would find nothing and pass without having tested
  // anything.
  ASSERT_FALSE(freedChunks().empty());
  EXPECT_FALSE(freedMemoryHolds("key-one"));
  EXPECT_FALSE(freedMemoryHolds("key-two"));
  EXPECT_FALSE(freedMemoryHolds("/marker-name"));  // the whole pool was zeroed
}

// Copying a record with a key into a shared pool marks that pool for wiping, even though the
// caller made it. The source stays alive through the test, so the chunks seen first come from the
// batch pool and not from the source's.
TEST_F(FreedMemory, DestroyingTheBatchPoolOfACopyLeavesNoByteOfTheKey) {
  SpecPtr src = owned(fmNewFileSpec("/fs", "/hl", "/ll"));
  ASSERT_EQ(fmSetClientEncrKey(src.get(), "batch-key-42"), 0);
  int batch = vltpCreate(4, __FILE__, __LINE__);
  ASSERT_NE(fmMPCopyFileSpec(batch, src.get()), nullptr);
  vltpDestroy(batch, __FILE__, __LINE__);
  ASSERT_FALSE(freedChunks().empty());
  EXPECT_FALSE(freedMemoryHolds("batch-key-42"));

  // Without a key the pool is not marked: the hook does see what is freed.
  freedChunks().clear();
  SpecPtr plain = owned(fmNewFileSpec("/fs", "/hl", "/ll"));
  int other = vltpCreate(4, __FILE__, __LINE__);
  ASSERT_NE(fmMPCopyFileSpec(other, plain.get()), nullptr);
  ASSERT_NE(mpStrDup(other, "visible-text"), nullptr);
  EXPECT_EQ(mpGetWipeOnDestroy(other), 0);
  vltpDestroy(other, __FILE__, __LINE__);
  EXPECT_TRUE(freedMemoryHolds("visible-text"));
}

// ---- Delimiters, case and the volume alias --------------------------------------------

TEST(FileSpecNames, DelimitersFollowTheNameSpace) {
  struct Case {
    const char* what;
    uint16_t tsa;
    // The first is the name space the record already has, the second the one passed to
    // fmSetDelimiters. Both count, because names are rewritten only when the record leaves name
    // space 1.
    uint32_t ownNameSpace, nameSpace;
    const char *hl, *ll;
    char dir;
    const char *vol, *wantHl, *wantLl;
    uint32_t dots;
    // Type 9 is left alone. Otherwise name space 1 gives ':' and "::", 8 gives '.', "." and a
    // backslash as escape, and the others shown give '/' and ":". Leaving name space 1 also
    // rewrites the names: in "\\a:b" backslash and colon each become a slash, giving "/a/b", while
    // a leading pair such as ":\\" or ":/" shrinks to one slash, so ":/x:y" gives "/x/y". The same
    // ":\\x" stays untouched when the record's own name space is 0.
    char escape;
  } cases[] = {
      {"local type: nothing", 9, 1, 8, "a\\b", ":\\x", '/', "/", "a\\b", ":\\x", 0, 0},
      {"colon space", 0, 0, 1, "/a", "/b", ':', "::", "/a", "/b", 0, 0},
      {"dot space", 0, 0, 8, ".a", ".b", '.', ".", ".a", ".b", 1, '\\'},
      {"other space", 0, 0, 4, "a\\b", ":\\x", '/', ":", "a\\b", ":\\x", 0, 0},
      {"from colon names", 0, 1, 0, "\\a:b", ":\\x", '/', ":", "/a/b", "/x", 0, 0},
      {"from colon names, slash", 0, 1, 6, "a", ":/x:y", '/', ":", "a", "/x/y", 0, 0},
  };
  for (const Case& c : cases) {
    SpecPtr spec = owned(fmNewFileSpec("/fs", c.hl, c.ll));
    fmSetTsaType(spec.get(), c.tsa);
    fmSetNameSpace(spec.get(), c.ownNameSpace);
    spec->fullNameValid = spec->fullPathValid = spec->ntwFullNameValid = 1;
    EXPECT_EQ(fmSetDelimiters(spec.get(), c.nameSpace), 0) << c.what;
    EXPECT_EQ(spec->dirDelimiter, c.dir) << c.what;
    EXPECT_EQ(spec->dirDelimiterStr[0], c.dir) << c.what;
    EXPECT_STREQ(spec->volDelimiter, c.vol) << c.what;
    EXPECT_STREQ(spec->hl, c.wantHl) << c.what;
    EXPECT_STREQ(spec->ll, c.wantLl) << c.what;
    EXPECT_EQ(spec->dotDelimited, c.dots) << c.what;
    EXPECT_EQ(spec->escapeChar, c.escape) << c.what;
    // This is the flag value expected after the call: still 1 for type 9, where nothing was
    // changed, and 0 for type 0, even in the rows whose names stay the same.
    uint32_t cleared = c.tsa == 9 ? 1u : 0u;
    EXPECT_EQ(spec->fullNameValid, cleared) << c.what;
    EXPECT_EQ(spec->ntwFullNameValid, cleared) << c.what;
  }
  // Volume records follow the same rules through a function of their own, again with no effect
  // while the type is 9.
  volSpec_t* vol = fmNewVolSpec("/v");
  EXPECT_EQ(fmSetVolDelimiters(vol, 1), 0);
  EXPECT_EQ(vol->dirDelimiter, '/');  // type 9
  fmSetVolTsaType(vol, 0);
  EXPECT_EQ(fmSetVolDelimiters(vol, 8), 0);
  EXPECT_EQ(vol->dirDelimiter, '.');
  EXPECT_STREQ(vol->volDelimiter, ".");
  EXPECT_EQ(vol->dotDelimited, 1u);
  fmDeleteVolSpec(vol);
}

TEST(FileSpecNames, CaseSensitivityByTypeAndNameSpace) {
  SpecPtr spec = owned(fmNewFileSpec("/fs", "", ""));
  fileSpec_t* s = spec.get();
  for (uint32_t stored : {0u, 1u}) {
    fmSetFSCaseSensitivity(s, static_cast<int>(stored));
    fmSetTsaType(s, 0);
    for (uint32_t ns = 0; ns <= 12; ++ns) {
      fmSetNameSpace(s, ns);
      // With type 0, name space 2 is case-sensitive and the others up to 10 are not, whatever is
      // stored. From 11 on the stored flag decides, so 11 and 12 give 0 in the first round and 1
      // in the second.
      int want = ns == 2 ? 1 : ns <= 10 ? 0 : static_cast<int>(stored);
      EXPECT_EQ(fmIsCaseSensitive(s), want) << "name space " << ns << " stored " << stored;
      EXPECT_EQ(fmGetbIsCaseSensitive(s), static_cast<int>(stored));
    }
    for (uint16_t tsa : {6, 8, 9}) {
      fmSetTsaType(s, tsa);
      // Name space 2 would give 1 under type 0. With the stored flag at 0 these types still answer
      // 0, which shows that they do not look at the name space.
      fmSetNameSpace(s, 2);
      EXPECT_EQ(fmIsCaseSensitive(s), static_cast<int>(stored)) << "type " << tsa;
    }
  }
  // From the platform's file-system information.
  fmSetFileSpace(s, "/");
  EXPECT_EQ(fmSetFSCaseSensitivity(s), 0);
  EXPECT_EQ(s->bIsFSCaseSensitive, 1u);
}

// fmUseVolNameAlias is a toggle. The first call saves file space, volume and drive letter in the
// "actual" fields and puts the alias in place; the second restores from them and clears them.
// Calling it once too often therefore undoes the switch. Each call changes the names, so each must
// also clear the three cache flags.
TEST(FileSpecNames, TheVolumeAliasSwitchesAndSwitchesBack) {
  SpecPtr spec = owned(fmNewFileSpec("/data", "/d", "/f"));
  fileSpec_t* s = spec.get();
  fmSetDriveLetter(s, 'x');
  fmSetVolume(s, "vol/");
  fmSetVolNameAlias(s, "/snapshot");
  s->fullNameValid = s->fullPathValid = s->ntwFullNameValid = 1;
  ASSERT_EQ(fmUseVolNameAlias(s), 0);
  EXPECT_EQ(s->useVolAlias, 1u);
  EXPECT_STREQ(s->fs, "/snapshot");
  EXPECT_STREQ(s->actualVolName, "/data");
  EXPECT_STREQ(s->actualVolume, "vol");
  EXPECT_EQ(s->actualDriveLetter, 'X');
  EXPECT_EQ(s->driveLetter, 0);
  EXPECT_STREQ(s->volume, "");
  // While the alias is in use this reads the saved name, so callers get "/data" although fs holds
  // "/snapshot".
  EXPECT_STREQ(fmGetActualFileSpace(s), "/data");
  EXPECT_EQ(s->fullNameValid | s->fullPathValid | s->ntwFullNameValid, 0u);

  // The first call has cleared the flags, so they are set again to show that the way back clears
  // them too.
  s->fullNameValid = s->fullPathValid = s->ntwFullNameValid = 1;
  ASSERT_EQ(fmUseVolNameAlias(s), 0);
  EXPECT_EQ(s->useVolAlias, 0u);
  EXPECT_STREQ(s->fs, "/data");
  EXPECT_EQ(s->driveLetter, 'X');
  // The way back is not complete: file space and drive letter return, but the volume stays empty
  // although "vol" had been saved.
  EXPECT_STREQ(s->volume, "");
  EXPECT_EQ(s->actualVolName, nullptr);
  EXPECT_EQ(s->actualVolume, nullptr);
  EXPECT_EQ(s->actualDriveLetter, 0);
  EXPECT_EQ(s->fullNameValid | s->fullPathValid | s->ntwFullNameValid, 0u);
  EXPECT_STREQ(fmGetActualFileSpace(s), "/data");
  // With type 6 the actual file space is the volume and not fs. The volume keeps its closing slash
  // under this type, hence "tree/".
  fmSetTsaType(s, 6);
  fmSetVolume(s, "tree/");
  EXPECT_STREQ(fmGetActualFileSpace(s), "tree/");
  EXPECT_EQ(fmUseVolNameAlias(nullptr), 109);
}

// ---- The trace block ------------------------------------------------------------------

class FileSpecTrace : public trace_test::TraceCase {};

TEST_F(FileSpecTrace, PrintWritesTheBlockAndTheHfsNameOnlyWhenSet) {
  traceToConsole();
  SpecPtr spec = owned(fmNewFileSpec("/fs", "/hl", "/ll"));
  fmSetfsID(spec.get(), 12);
  fmSetVolume(spec.get(), "vol");
  fmSetNTWServer(spec.get(), "SRV");
  fmSetNTWAgent(spec.get(), "AG");
  fmSetFsBasicType(spec.get(), 40);
  // The trace is switched on only after the setters have run, and the text is cleared before
  // printing, so the comparison below sees nothing but the block itself.
  TR_FS = 1;
  trace_test::consoleText().clear();
  fmPrintFileSpec(spec.get());
  std::string plain = trace_test::consoleText();
  fmSetBIsMacHfsFS(spec.get(), 1);
  fmSetMacHfsFsName(spec.get(), "Macintosh HD");
  fmSetFSCaseSensitivity(spec.get(), 0);
  trace_test::consoleText().clear();
  fmPrintFileSpec(spec.get());
  std::string hfs = trace_test::consoleText();
  TR_FS = 0;
  // The whole text is compared, so spacing and line order are fixed here, and a line added to the
  // block must be added here too. The line for the HFS name is absent because none is set.
  EXPECT_EQ(plain,
            "FileSpec\n\n"
            "fsID          : 12\nfs            : /fs\nhl            : /hl\nll            : /ll\n"
            "volume        : vol\nserverName    : SRV\ntargetService : AG\nconnection    : 0\n"
            "tsaType       : 9\nfsBasicType   : 40\nbIsMacHfsFS   : False\n"
            "bIsFSCaseSensitive : True\n");
  EXPECT_NE(hfs.find("bIsMacHfsFS   : True\nmacHfsFsName  : Macintosh HD\n"
                     "bIsFSCaseSensitive : False\n"),
            std::string::npos)
      << hfs;
}

}  // namespace

namespace {

// Two records built in two pools of their own, the one without trace and
// the one by the setters under the file-system trace: the same fields, each
// string at the same place from its record, the same chunks.
void expectSameRecord(const fileSpec_t* quick, const fileSpec_t* traced, int quickPool,
                      int tracedPool) {
  EXPECT_EQ(mpGetWipeOnDestroy(quickPool), mpGetWipeOnDestroy(tracedPool));
  // Work on raw byte copies of both records, so that fields bound to differ can be blanked while
  // the records themselves stay as they are. What remains is compared in one go at the end.
  fileSpec_t a, b;
  memcpy(static_cast<void*>(&a), quick, sizeof a);
  memcpy(static_cast<void*>(&b), traced, sizeof b);
  auto* qBase = reinterpret_cast<const char*>(quick);
  auto* tBase = reinterpret_cast<const char*>(traced);
  // String fields need separate treatment because their addresses differ between pools. A new
  // string field must be added to this list, or its address will make the final memcmp fail.
  for (char* fileSpec_t::*f :
       {&fileSpec_t::aggrName, &fileSpec_t::fs, &fileSpec_t::hl, &fileSpec_t::ll,
        &fileSpec_t::volume, &fileSpec_t::serverName, &fileSpec_t::targetService,
        &fileSpec_t::fullName, &fileSpec_t::ntwFullName, &fileSpec_t::fullPath,
        &fileSpec_t::deltaFileName, &fileSpec_t::tempRawEfsFileName, &fileSpec_t::altPathName,
        &fileSpec_t::altFileName, &fileSpec_t::newPathName, &fileSpec_t::newFileName,
        &fileSpec_t::systemObjectName, &fileSpec_t::macHfsFsName, &fileSpec_t::volNameAlias,
        &fileSpec_t::actualVolName, &fileSpec_t::actualVolume, &fileSpec_t::actualFullPath,
        &fileSpec_t::actualFullName, &fileSpec_t::virtualFSName, &fileSpec_t::fsServerCorr,
        &fileSpec_t::clientEncrKey, &fileSpec_t::virtualHLName, &fileSpec_t::ntdsPath}) {
    const char* q = quick->*f;
    const char* t = traced->*f;
    ASSERT_EQ(q == nullptr, t == nullptr);
    if (q != nullptr) {
      EXPECT_STREQ(q, t);
      if (q[0] == '\0') {
        // An empty string is not stored in the pool, so both records must point to the very same
        // address and a distance from the record would mean nothing.
        EXPECT_EQ(q, t) << "the shared empty string";
      } else {
        // Equal distances from the records mean that both ways allocated the same strings in the
        // same order and sizes. A changed order of allocations fails here even if all texts match.
        EXPECT_EQ(q - qBase, t - tBase) << q;
      }
    }
    a.*f = b.*f = nullptr;
  }
  ASSERT_EQ(quick->extraNames == nullptr, traced->extraNames == nullptr);
  if (quick->extraNames != nullptr) {
    ASSERT_EQ(llGetNumItems(quick->extraNames), llGetNumItems(traced->extraNames));
  }
  a.extraNames = b.extraNames = nullptr;
  // The list pointers and pool numbers are blanked because the records live in different pools, so
  // these values differ by nature.
  a.memPool = b.memPool = 0;
  // The delimiter text as a string (the setter leaves the byte behind a
  // short one as it found it).
  EXPECT_STREQ(a.volDelimiter, b.volDelimiter);
  memset(a.volDelimiter, 0, sizeof a.volDelimiter);
  memset(b.volDelimiter, 0, sizeof b.volDelimiter);
  // Compares all that has not been blanked, including padding bytes, so both ways of building must
  // leave even the gaps between fields alike.
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  // Equal records could still hide a stray allocation; the used and free sizes of each chunk would
  // show it.
  std::vector<core::PoolChunkState> qc = core::poolChunks(quickPool), tc = core::poolChunks(tracedPool);
  ASSERT_EQ(qc.size(), tc.size());
  for (size_t i = 0; i < qc.size(); ++i) {
    EXPECT_EQ(qc[i].used, tc[i].used);
    EXPECT_EQ(qc[i].free, tc[i].free);
  }
}

// The copy made without trace (under one hold of the pool) and the one the
// setters build while the file-system trace is on: the same fields, each
// string at the same place in the pool, the same chunks.
TEST_F(FileSpecTrace, TheQuickCopyIsTheSetterCopyByteForByte) {
  traceToConsole();
  SpecPtr src = owned(fmNewFileSpec("/fs", "/hl", "/ll"));
  fillEverything(src.get());
  // Under type 6 fmSetVolume keeps the closing slash of the source's "/vol/", which the quick copy
  // has to reproduce without calling the setter.
  for (int tsaType : {static_cast<int>(kTsaLocal), 6}) {
    SCOPED_TRACE(tsaType);
    src->tsaType = static_cast<uint16_t>(tsaType);
    // Each copy needs a fresh pool, as anything allocated earlier would shift the positions and
    // chunk sizes being compared.
    int quickPool = vltpCreate(4, __FILE__, __LINE__);
    int tracedPool = vltpCreate(4, __FILE__, __LINE__);
    TR_FS = 0;
    fileSpec_t* quick = fmMPCopyFileSpec(quickPool, src.get());
    TR_FS = 1;
    fileSpec_t* traced = fmMPCopyFileSpec(tracedPool, src.get());
    // The trace goes off before the first ASSERT, since a failing one leaves the test at once and
    // would otherwise leave the switch on.
    TR_FS = 0;
    ASSERT_NE(quick, nullptr);
    ASSERT_NE(traced, nullptr);
    ASSERT_NE(quick->extraNames, nullptr);
    expectSameRecord(quick, traced, quickPool, tracedPool);
    vltpDestroy(quickPool, __FILE__, __LINE__);
    vltpDestroy(tracedPool, __FILE__, __LINE__);
  }
}

// So are new records, in a pool of their own or in the caller's.
TEST_F(FileSpecTrace, TheQuickNewRecordIsTheSetterRecordByteForByte) {
  traceToConsole();
  struct {
    const char* aggr;
    const char* fs;
    const char* hl;
    const char* ll;
  } const cases[] = {{"aggr", "/fs", "/hl", "/ll"}, {nullptr, "/", nullptr, nullptr}, {"", "", "", "/x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    int quickPool = vltpCreate(4, __FILE__, __LINE__);
    int tracedPool = vltpCreate(4, __FILE__, __LINE__);
    TR_FS = 0;
    fileSpec_t* quick = fmMPNewFileSpec(quickPool, c.aggr, c.fs, c.hl, c.ll);
    TR_FS = 1;
    fileSpec_t* traced = fmMPNewFileSpec(tracedPool, c.aggr, c.fs, c.hl, c.ll);
    TR_FS = 0;
    ASSERT_NE(quick, nullptr);
    ASSERT_NE(traced, nullptr);
    expectSameRecord(quick, traced, quickPool, tracedPool);
    vltpDestroy(quickPool, __FILE__, __LINE__);
    vltpDestroy(tracedPool, __FILE__, __LINE__);

    // These records make their own pools, so that way of building is compared as well, and the
    // pool numbers come from the records themselves.
    SpecPtr own = owned(fmNewFileSpec(c.fs, c.hl, c.ll));
    TR_FS = 1;
    SpecPtr ownTraced = owned(fmNewFileSpec(c.fs, c.hl, c.ll));
    TR_FS = 0;
    ASSERT_NE(own, nullptr);
    ASSERT_NE(ownTraced, nullptr);
    expectSameRecord(own.get(), ownTraced.get(), own->memPool, ownTraced->memPool);
  }
}

}  // namespace
