// The object-enumeration backup with the recording producer and a scripted
// server: what is queued, counted and posted for the enumerated members of
// real files, the group check that re-attaches an unchanged group, and the
// request services.
#include "common/backup/object_enum_backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/group_member_answer_test_support.h"
#include "common/backup/incr_backup_recorder_test_support.h"
#include "common/core/linked_list.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/incl_excl_build.h"
#include "common/sources/object_enum.h"
#include "common/verbs/backup_verbs_test_support.h"

namespace {

using backup_verbs_test::endTxn;
using incr_test::Call;
using incr_test::Recorder;

constexpr uint64_t kPrevious = 0x500000001ULL, kParent = 0x500000002ULL, kNew = 0x500000003ULL;

char* owned(const std::string& s) {
  char* copy = static_cast<char*>(vltMalloc(s.size() + 1, __FILE__, __LINE__));
  std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

class ObjectEnumBackup : public backup_verbs_test::ConnectedVerbCase {
 protected:
  void SetUp() override {
    ConnectedVerbCase::SetUp();
    if (HasFatalFailure()) return;
    bits({15, 23, 29});
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    incr_test::recorder = &rec;
    calls = incr_test::recordingCalls();
    backup::setIncrScanCalls(&calls);
    obj = baNewBackupObj(sess.get(), incr_test::recStatus, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    for (const char* n : {"one", "two"}) {
      std::ofstream(dir.path() + "/" + n) << "data of " << n;
      members.push_back(dir.path() + "/" + n);
    }
    own = fmNewFileSpec("/VFS", "", "/G");
    own->fsID = 3;
    bs = backupSpec(own);
    bs.backType = 36;
    enums = new_LinkedList(objEnumDeleteEnumEntryData, 0);
    bs.objEnumGroupList = enums;
  }
  void TearDown() override {
    delete_LinkedList(enums);
    if (obj != nullptr) baDeleteBackupObj(obj);
    fmDeleteFileSpec(own);
    backup::setIncrScanCalls(nullptr);
    incr_test::recorder = nullptr;
    nlterm();
    destroyNlsGlobalObject();
    ConnectedVerbCase::TearDown();
  }
  // An enumeration of the names, one entry each.
  objEnum_t* enumeration(const std::vector<std::string>& names) {
    auto* e = static_cast<objEnum_t*>(vltMalloc(sizeof(objEnum_t), __FILE__, __LINE__));
    std::memset(e, 0, sizeof *e);
    e->enumName = owned("SYSTEM WRITER");
    e->fileList = new_LinkedList(objEnumDeleteFileEntryData, 0);
    e->excludeList = new_LinkedList(StandardFreeDestructor, 0);
    e->groupObjId = kNew;
    e->parentGroupId = kParent;
    e->prevGroupId = kPrevious;
    for (const std::string& n : names) {
      auto* f = static_cast<objEnumFile_t*>(vltMalloc(sizeof(objEnumFile_t), __FILE__, __LINE__));
      std::memset(f, 0, sizeof *f);
      const size_t slash = n.rfind('/');
      f->dirPath = owned(n.substr(0, slash));
      f->fileName = owned(n.substr(slash + 1));
      f->altLocation = owned("");
      e->fileList->InsertAtBottom(e->fileList, f);
    }
    enums->InsertAtBottom(enums, e);
    return e;
  }
  std::vector<int> statusCodes() {
    std::vector<int> out;
    for (const auto& s : rec.statuses) out.push_back(s.first);
    return out;
  }

  core_test::TempDir dir;
  nlsObject_t* nls = nullptr;
  Recorder rec;
  backup::IncrScanCalls calls{};
  backupPrivObject_t* obj = nullptr;
  std::vector<std::string> members;
  fileSpec_t* own = nullptr;
  backupSpec bs;
  LinkedList_t* enums = nullptr;
  vs_codec_test::ScriptedSession server;
  DccVirtualServerCU cu;
};

TEST_F(ObjectEnumBackup, ASystemObjectScanEndsWithNotBuiltAndTheBatchIsDiscarded) {
  bs.backType = 18;
  EXPECT_EQ(baPSObjEnum(obj, &bs), 906);
  EXPECT_EQ(rec.aborts, 1);
  EXPECT_EQ(rec.ends, 0);
}

TEST_F(ObjectEnumBackup, NoEnumerationSendsNothingAndEndsTheBatch) {
  rec.endResult = 77;
  EXPECT_EQ(BaObjEnum(obj, &bs), 77);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(rec.ends, 1);
}

TEST_F(ObjectEnumBackup, MembersAreQueuedOrOnlyCounted) {
  objEnum_t* e = enumeration(members);
  ASSERT_EQ(BaObjEnum(obj, &bs), 0);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].action, 1);
  EXPECT_EQ(statusCodes(), (std::vector<int>{68, 68}));
  EXPECT_EQ(e->totalSize, std::strlen("data of one") + std::strlen("data of two"));
  // Sizes only: nothing is bound, posted or queued.
  rec.calls.clear();
  rec.statuses.clear();
  e->totalSize = 0;
  e->bSizeOnly = 1;
  ASSERT_EQ(BaObjEnum(obj, &bs), 0);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_TRUE(rec.statuses.empty());
  EXPECT_EQ(e->totalSize, std::strlen("data of one") + std::strlen("data of two"));
}

TEST_F(ObjectEnumBackup, NamesUnderTheSkipPrefixArePassedOver) {
  enumeration(members);
  bs.bCheckHardLinks = 1;
  bs.skipPrefix = owned("/ON");  // the file name "/one", without regard to case
  ASSERT_EQ(BaObjEnum(obj, &bs), 0);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_NE(rec.calls[0].name.find("/two"), std::string::npos);
  EXPECT_EQ(bs.skipPrefix, nullptr);  // freed with the walk's list
  EXPECT_EQ(bs.hardLinksList, nullptr);
}

TEST_F(ObjectEnumBackup, AGroupWhoseMembersAllCompareUnchangedIsReattached) {
  objEnum_t* e = enumeration(members);
  e->bCheckNeeded = 1;
  // Each member's version in the previous group is what the disk holds;
  // then the assignment and the removal commit.
  for (const std::string& m : members)
    send(backup_test::groupMemberAnswer(cu, server, {kPrevious}, incr_test::objInfoOf(m)));
  send(endTxn(1, 0) + endTxn(1, 0));
  ASSERT_EQ(BaObjEnum(obj, &bs), 0);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(e->bReassigned, 1u);
  EXPECT_EQ(statusCodes(), (std::vector<int>{83, 96, 102}));
  EXPECT_EQ(rec.statuses[0].second, 40);  // the group check's sub-code
}

TEST_F(ObjectEnumBackup, AChangedFirstMemberSendsTheWholeGroup) {
  objEnum_t* e = enumeration(members);
  e->bCheckNeeded = 1;
  // The previous group holds no version of the first member: it changed.
  send(backup_test::groupMemberAnswer(cu, server, {kParent}, incr_test::objInfoOf(members[0])));
  ASSERT_EQ(BaObjEnum(obj, &bs), 0);
  EXPECT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(e->bReassigned, 0u);
}

TEST_F(ObjectEnumBackup, AMissingMemberIsToldAndTheRestIsSent) {
  objEnum_t* e = enumeration({members[0], dir.path() + "/gone", members[1]});
  e->bContinueOnError = 1;
  e->bLogMissing = 1;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(BaObjEnum(obj, &bs), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VLM14251W SYSTEM WRITER: " + dir.path() + "/gone was not found."),
            std::string::npos)
      << err;
  EXPECT_EQ(rec.calls.size(), 2u);
  // Without continuing, the member ends the walk: the request fails alone.
  rec.calls.clear();
  rec.statuses.clear();
  e->bContinueOnError = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BaObjEnum(obj, &bs), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rec.aborts, 1);
  ASSERT_FALSE(rec.statuses.empty());
  EXPECT_EQ(rec.statuses.back(), (std::pair<int, int>{66, 920}));
}

TEST_F(ObjectEnumBackup, TheFirstErrorMessageIdIsKept) {
  baSetErrMsgId(&bs, "VLM1001E");
  baSetErrMsgId(&bs, "VLM2002E");
  ASSERT_NE(bs.errMsgId, nullptr);
  EXPECT_STREQ(bs.errMsgId, "VLM1001E");
  vltFree(bs.errMsgId, __FILE__, __LINE__);
  bs.errMsgId = nullptr;
  bs.groupTableP = reinterpret_cast<groupTable_t*>(&bs);
  EXPECT_EQ(baResetVssParms(&bs), 0);
  EXPECT_EQ(bs.groupTableP, nullptr);
  EXPECT_EQ(bs.objEnumGroupList, nullptr);
  bs.objEnumGroupList = enums;
}

// The per-file-space values come from the INCLUDE.FS statement that matches
// the file space's search name (for /data with '/': /data/IE_FS/IE_FS).
TEST(FileSpaceOptions, TheStatementOfTheFileSpaceGivesItsValues) {
  clientOptions opts;
  inclExclObj* lists = opts.inclExcl;
  ASSERT_NE(lists, nullptr);
  mxInclExcl* entry = nullptr;
  ASSERT_EQ(options::ieMakeEntry(L"/data/IE_FS/IE_FS", kIEModeInclude, kIEFuncFs, &entry), 0);
  auto* values = new DccIEOptValFs();
  values->memEfficient = 1;
  entry->optVals = values;
  options::ieLinkEntry(lists, &opts, entry, 0, 0, 0);
  fileSpecPtr data(fmNewFileSpec("/data", "/x/", "f"));
  fileSpecPtr home(fmNewFileSpec("/home", "/x/", "f"));
  EXPECT_EQ(baHandleFileSpaceInclExcl(&opts, data.get()), values);
  EXPECT_EQ(baHandleFileSpaceInclExcl(&opts, home.get()), nullptr);
  EXPECT_EQ(baHandleFileSpaceInclExcl(nullptr, data.get()), nullptr);
  opts.inclExcl = nullptr;
  EXPECT_EQ(baHandleFileSpaceInclExcl(&opts, data.get()), nullptr);
  opts.inclExcl = lists;
}

}  // namespace
