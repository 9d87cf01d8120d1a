#include "common/sources/system_object_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"

namespace {

class SystemObjectList : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&context, 0, sizeof context);
    spec = fmNewFileSpec("SYSTEM STATE", "/dir", "/name");
    ASSERT_NE(spec, nullptr);
    memset(&attrib, 0, sizeof attrib);
    dsDate_t d{2026, 3, 7, 9, 5, 1};
    dateDsdateToNfdate(&d, &attrib.insDate);
  }
  void TearDown() override {
    fmDeleteFileSpec(spec);
    TEST_SYSTEMOBJECT.on = 0;
    TEST_SYSTEMOBJECT.value = 0;
  }
  int vss(const char* fs, const char* path, uint64_t id = 7) {
    return list.addVssObject(&context, fs, path, "comp", &attrib, spec, id);
  }

  RestorePrivObject_t context;
  fileSpec_t* spec = nullptr;
  Attrib attrib;
  DccSystemObjectList list;
};

TEST_F(SystemObjectList, VssObjectsOfTheBackupStateAndTheMetadataAreIgnored) {
  const struct {
    const char* path;
    uint32_t entries;
  } cases[] = {{"\\BACKUP_STATE", 0},     {"/BACKUP_STATE/x", 0}, {"\\VSS_METADATA", 0},
               {"\\VSS_METADATA/", 0},    {"BACKUP_STATE", 1},    {"\\VSS_METADATA\\x", 1},
               {"\\writer", 1}};
  for (const auto& c : cases) {
    DccSystemObjectList fresh;
    EXPECT_EQ(fresh.addVssObject(&context, "VSS", c.path, "n", &attrib, spec, 1), 0) << c.path;
    EXPECT_EQ(fresh.entryCount(), c.entries) << c.path;
  }
}

TEST_F(SystemObjectList, FileSpaceNamesDifferingInCaseShareOneVssEntryWithItsDateStamp) {
  EXPECT_EQ(vss("\\\\host\\VSS", "\\writer"), 0);
  EXPECT_EQ(vss("\\\\HOST\\vss", "\\other/", 8), 0);
  ASSERT_EQ(list.entryCount(), 1u);
  sysObjEntry_t* entry = list.entryAt(0);
  EXPECT_STREQ(entry->dateStamp, "20260307090501");
  EXPECT_EQ(entry->groupId, 7u);
  EXPECT_EQ(entry->spec->specType, 67108864u);
  EXPECT_EQ(entry->spec->func, 17);
  EXPECT_STREQ(entry->spec->fsName, "\\\\host\\VSS");
  ASSERT_NE(entry->spec->fileSpec, nullptr);
  EXPECT_STREQ(entry->spec->fileSpec->hl, "/dir");
  EXPECT_EQ(vss("\\\\other\\VSS", "\\writer", 9), 0);
  EXPECT_EQ(list.entryCount(), 2u);
  // No writer registers components here.
  EXPECT_EQ(list.findVssCompForObject("\\\\HOST\\VSS", 7), nullptr);
  EXPECT_EQ(llGetNumItems(entry->spec->vssCompList), 0u);
}

TEST_F(SystemObjectList, OneTypeZeroEntryAtATimeAndTheTestSwitchAddsNothing) {
  EXPECT_EQ(list.addSystemObject(&context, "fs", spec, &attrib, 42), 0);
  EXPECT_EQ(list.addSystemObject(&context, "fs", spec, &attrib, 43), 0);
  ASSERT_EQ(list.entryCount(), 1u);
  RestoreSpec_t* found = nullptr;
  EXPECT_EQ(list.getGroupInfo(42, &found), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->specType, 0u);
  EXPECT_EQ(found->sysObjFlag, 1);
  ASSERT_NE(found->objAttrib, nullptr);
  EXPECT_EQ(memcmp(&found->objAttrib->insDate, &attrib.insDate, sizeof attrib.insDate), 0);
  EXPECT_STREQ(found->fileSpec->ll, "/name");
  EXPECT_EQ(list.getGroupInfo(43, &found), -1);

  DccSystemObjectList other;
  TEST_SYSTEMOBJECT.on = 1;
  TEST_SYSTEMOBJECT.value = 1;
  EXPECT_EQ(other.addSystemObject(&context, "fs", spec, &attrib, 42), 0);
  EXPECT_EQ(other.entryCount(), 0u);
}

TEST_F(SystemObjectList, WithoutMemoryForTheEntrysPoolBothAddsAnswer102AndListNothing) {
  const int pools = core::poolsInUse();
  core::failNextPoolCreates(1);
  EXPECT_EQ(list.addSystemObject(&context, "fs", spec, &attrib, 1), 102);
  core::failNextPoolCreates(1);
  EXPECT_EQ(vss("VSS", "\\writer"), 102);
  EXPECT_EQ(list.entryCount(), 0u);
  EXPECT_EQ(core::poolsInUse(), pools);
  // The next add works again.
  EXPECT_EQ(list.addSystemObject(&context, "fs", spec, &attrib, 1), 0);
  EXPECT_EQ(list.entryCount(), 1u);
}

TEST_F(SystemObjectList, ObjectTypeIsALeaderForIdZeroOnly) {
  EXPECT_EQ(list.getObjectType(0), 11);
  EXPECT_EQ(list.getObjectType(1), 12);
  EXPECT_EQ(list.getObjectType(~0ULL), 12);
}

// Post-processing asks for the reboot message of every entry that is not a
// VSS entry; SetRebootMsg itself decides by the request's type.
TEST_F(SystemObjectList, PostProcessAsksForTheRebootMessagePerEntry) {
  ASSERT_EQ(list.addSystemObject(&context, "fs", spec, &attrib, 1), 0);
  EXPECT_EQ(list.postProcess(&context), 0);
  EXPECT_EQ(rmGetRebootMsg(&context), 0);  // type 0 needs none
  list.entryAt(0)->spec->specType = 128;   // a type that advises one
  EXPECT_EQ(list.postProcess(&context), 0);
  EXPECT_EQ(rmGetRebootMsg(&context), 956);
}

TEST_F(SystemObjectList, StartingAVssRequestCutsABackupSetNameAtItsFifthSeparator) {
  ASSERT_EQ(vss("VSS", "\\writer"), 0);
  RestoreSpec_t* request = new_RestoreSpec(-1);
  ASSERT_NE(request, nullptr);
  request->func = kFuncBackupSet;
  request->fileSpec = fmNewFileSpec("VSS", "/a/b/c/d/e/f", "/x");
  EXPECT_EQ(list.startVssRequest(&context, request, "vss"), 0);
  EXPECT_STREQ(request->fileSpec->hl, "/a/b/c/d");
  fmDeleteFileSpec(request->fileSpec);
  request->fileSpec = fmNewFileSpec("VSS", "/a/b", "/x");
  EXPECT_EQ(list.startVssRequest(&context, request, "VSS"), 0);
  EXPECT_STREQ(request->fileSpec->hl, "/a/b");
  fmDeleteFileSpec(request->fileSpec);
  request->fileSpec = nullptr;
  delete_RestoreSpec(request);
}

}  // namespace
