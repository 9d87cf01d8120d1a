// File and volume specifications and the correlation table, as far as the
// operand parser and the platform's file-system functions use them.
#include "common/files/file_spec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/files/corr_table.h"

namespace {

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
  for (const auto& c : cases) {
    fileSpec_t* spec = fmNewFileSpec(c.fs, c.hl, c.ll);
    ASSERT_NE(spec, nullptr);
    EXPECT_STREQ(fmGetFullName(spec), c.full) << c.fs << c.hl << c.ll;
    fmSetFileName(spec, "/other");  // a setter forgets the cached name
    EXPECT_NE(strstr(fmGetFullName(spec), "/other"), nullptr);
    EXPECT_EQ(spec->fsBasicType, kFsTypeUndetermined);
    fmDeleteFileSpec(spec);
  }
}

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
  EXPECT_EQ(fmSetVirtualFSName(spec, static_cast<const char*>(nullptr)), 0);  // null is taken as ""
  EXPECT_STREQ(spec->virtualFSName, "");
  EXPECT_EQ(fmSetVirtualFSName(spec, name), 0);
  name[1] = 'X';  // the record holds its own copy
  EXPECT_STREQ(spec->virtualFSName, "/virtual");
  EXPECT_STREQ(spec->fsServerCorr, "/corr");
  EXPECT_STREQ(spec->actualVolName, "/real");
  fmSetSpecUseVolAlias(spec, 1);
  EXPECT_EQ(spec->useVolAlias, 1u);
  fmDeleteFileSpec(spec);
}

TEST(FileSpec, ReplacedClientKeyIsWiped) {
  fileSpec_t* spec = fmNewFileSpec("/", "/d", "/f");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(fmSetClientEncrKey(spec, "secret-key"), 0);
  char* old = spec->clientEncrKey;
  ASSERT_EQ(fmSetClientEncrKey(spec, "next"), 0);
  EXPECT_STREQ(spec->clientEncrKey, "next");
  // The old copy still lies in the record's pool: none of its bytes may be left.
  for (size_t i = 0; i < strlen("secret-key"); ++i) EXPECT_EQ(old[i], '\0') << i;
  ASSERT_EQ(fmSetClientEncrKey(spec, nullptr), 0);
  EXPECT_STREQ(spec->clientEncrKey, "");
  fmDeleteFileSpec(spec);
}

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

TEST(CorrTable, LookUpByIdOrName) {
  corrSTable_t table;
  EXPECT_EQ(ctGetTable(nullptr, &table), 0);
  ctAddItem(&table, 4, "/data", "ZFS", kCtUnicodeCodeSet);
  ctAddItem(&table, 5, "/home", "EXT4", 0);
  EXPECT_EQ(ctGetNumEntries(&table), 2);
  corrSTableItem_t* item = ctFindItem(&table, 0, "/home");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(ctGetfsID(&table, item), 5u);
  EXPECT_STREQ(ctGetFilespaceType(&table, item), "EXT4");
  EXPECT_EQ(ctGetFsCsType(&table, item), 0);
  item = ctFindItem(&table, 4, "ignored");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(ctGetFsCsType(&table, item), 1);
  EXPECT_EQ(ctFindItem(&table, 0, "/none"), nullptr);
  EXPECT_EQ(ctGetfsID(&table, nullptr), 0u);
  EXPECT_EQ(ctGetFilespaceType(&table, nullptr), nullptr);
  ctTempSetFromNode(&table, "node7");
  EXPECT_EQ(table.nodeName, "node7");
}

}  // namespace
