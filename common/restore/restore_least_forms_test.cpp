// The restore processing's stand-ins until it is built: the code each call
// answers unscripted, the record of calls, the request copy and the subfile
// cache path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/localdb/dc_list_obj.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_deletes.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_setup.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_writer.h"
#include "common/restore/special_restores.h"
#include "common/sources/system_object_list.h"

namespace {

class RestoreLeastForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override { restore::rsReset(); }
  void TearDown() override { restore::rsReset(); }
};

TEST_F(RestoreLeastForms, UnbuiltCallsFailLoudlyUnlessTheirAnswerIsKnown) {
  struct Row {
    const char* name;
    std::function<int(void*, RestoreSpec_t*)> call;
    int unscripted;
  } rows[] = {
      {"FinishImageRestore", FinishImageRestore, 0},
      {"DoKelbaseRestore", DoKelbaseRestore, 906},
  };
  int marker = 0;
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    EXPECT_EQ(row.call(&marker, spec), row.unscripted) << row.name;
    restore::rsScript(row.name, 77);
    EXPECT_EQ(row.call(&marker, spec), 77) << row.name;
    expected.push_back(row.name);
    expected.push_back(row.name);
  }
  EXPECT_EQ(restore::rsCallNames(), expected);
  for (const restore::rsCall& call : restore::rsCalls()) {
    EXPECT_EQ(call.restObj, &marker);
    EXPECT_EQ(call.spec, spec);
  }
  // The no-query calls are real, yet honour a script first, so that the
  // restore controller's tests can stand in for them.
  restore::rsReset();
  restore::rsScript("nqrSendObjectNQRRequest", 7);
  restore::rsScript("nqrNotifyEndOfNoQryRestore", 8);
  restore::rsScript("nqrNoQryRestore", 9);
  restore::rsScript("nqrPerformObjectNQR", 10);
  EXPECT_EQ(nqrSendObjectNQRRequest(&marker, spec, 1, 5), 7);
  EXPECT_EQ(nqrNotifyEndOfNoQryRestore(&marker, spec, -3), 8);
  EXPECT_EQ(nqrNoQryRestore(&marker, spec), 9);
  EXPECT_EQ(nqrPerformObjectNQR(&marker, spec), 10);
  std::vector<restore::rsCall> calls = restore::rsCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].value, (1L << 32) | 5);
  EXPECT_EQ(calls[1].value, -3);
  DccSystemObjectList list;
  EXPECT_EQ(list.postProcess(&marker), 0);
  delete_RestoreSpec(spec);
}

// A process that never armed the record (a real restore) keeps no calls:
// a long restore must not grow it, and the answers stay the defaults.
TEST_F(RestoreLeastForms, UnarmedCallsAnswerWithoutBeingKept) {
  restore::rsStopRecording();
  int marker = 0;
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(DoKelbaseRestore(&marker, spec), 906);
  EXPECT_TRUE(restore::rsCalls().empty());
  restore::rsReset();
  EXPECT_EQ(DoKelbaseRestore(&marker, spec), 906);
  EXPECT_EQ(restore::rsCount("DoKelbaseRestore"), 1);
  delete_RestoreSpec(spec);
}

// A sub-request's copy lives in its source's pool: deleting the copy must
// leave the source whole, and the source still frees the pool.
TEST_F(RestoreLeastForms, ACopyInTheSourcesPoolLeavesTheSourceItsPool) {
  RestoreSpec_t* source = new_RestoreSpec(-1);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(*source->ownsPool, 1);
  source->func = kFuncBackDelete;
  source->noQueryRestore = 1;
  source->nameLimits[2] = 8192;
  RestoreSpec_t* copy = new_RestoreSpec(source->memPool);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy->ownsPool, 0);
  ASSERT_EQ(source->copySpec(copy, source), 0);
  EXPECT_EQ(copy->func, kFuncBackDelete);
  EXPECT_EQ(copy->noQueryRestore, 1);
  EXPECT_EQ(copy->nameLimits[2], 8192);
  EXPECT_NE(copy->nameLimits, source->nameLimits);
  EXPECT_EQ(*copy->ownsPool, 0);
  EXPECT_EQ(*source->ownsPool, 1);
  delete_RestoreSpec(copy);
  source->func = kFuncRestore;  // still the source's memory
  EXPECT_EQ(mpStatus(source->memPool), 0);
  delete_RestoreSpec(source);
}

TEST_F(RestoreLeastForms, SubfileCachePathsNameTheirSeed) {
  char a[64], b[64], c[64];
  ASSERT_EQ(rcBuildDcSubPath(a, sizeof a, "node1", "B"), 0);
  ASSERT_EQ(rcBuildDcSubPath(b, sizeof b, "node1", "D"), 0);
  ASSERT_EQ(rcBuildDcSubPath(c, sizeof c, nullptr, ""), 0);
  EXPECT_TRUE(std::regex_match(a, std::regex("/~kvdtemp/[0-9a-f]{16}B"))) << a;
  EXPECT_TRUE(std::regex_match(c, std::regex("/~kvdtemp/[0-9a-f]{16}"))) << c;
  EXPECT_EQ(std::string(a, 18), std::string(b, 18));  // the seed's hash
  EXPECT_NE(std::string(a, 18), std::string(c, 18));  // "SUBFILE" hashes otherwise
  char small[20];
  EXPECT_EQ(rcBuildDcSubPath(small, sizeof small, "node1", "B"), 109);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(rcBuildDcSubPath(nullptr, 0, "node1", "B"), 102);
}

TEST_F(RestoreLeastForms, TheSubfileRestoreListIsMadeAndFreedWhole) {
  dcListObj_t* list = new_dcListObj();
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->items, nullptr);
  EXPECT_NE(list->dirs, nullptr);
  EXPECT_NE(list->mutex, nullptr);
  EXPECT_GT(list->memPool, 0);
  delete_dcListObj(list);
  delete_dcListObj(nullptr);
}

}  // namespace
