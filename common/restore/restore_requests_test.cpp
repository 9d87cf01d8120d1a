// The self-contained request handler: filing by kind, the handlers' order
// and results, and the least forms each one reaches.
#include "common/restore/restore_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/options/client_options.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"

namespace {

class RequestHandlerCase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    restore::rsReset();
    ro.sess = &sess;
    ro.reqListObj = new_RequestListObj();
    ASSERT_NE(ro.reqListObj, nullptr);
  }
  void TearDown() override {
    restore::rsReset();
    delete_RequestListObj(ro.reqListObj);
    if (ro.dirTree != nullptr) dtDestroy(ro.dirTree);
    for (RestoreSpec_t* s : specs) delete_RestoreSpec(s);
  }
  RestoreSpec_t* spec(func_t func) {
    RestoreSpec_t* s = new_RestoreSpec(-1);
    fileSpecPtr src(fmNewFileSpec("/fs", "/dir", "/name"));
    s->fileSpec = fmMPCopyFileSpec(s->memPool, src.get());
    s->func = func;
    s->specType = 2;
    specs.push_back(s);
    return s;
  }
  uint32_t filed(int kind) { return ro.reqListObj->getNumRequestItems(ro.reqListObj, kind); }
  clientOptions options{CLBackup};
  Sess_o sess{&options};
  RestorePrivObject_t ro{};
  std::vector<RestoreSpec_t*> specs;
};

TEST_F(RequestHandlerCase, RequestsAreFiledUnderTheirKind) {
  struct Row {
    func_t func;
    int rc;
    int kind;
  } rows[] = {{0, 0, 0}, {13, 0, 0}, {5, 0, 3}, {3, 0, 1}, {4, 0, 2}, {7, 0, 4},
              {19, 0, 8}, {14, 131, -1}, {9, 131, -1}, {18, 131, -1}};
  for (const Row& r : rows) {
    RestoreSpec_t* s = spec(r.func);
    s->singleObject = 1;
    uint32_t before = r.kind >= 0 ? filed(r.kind) : 0;
    EXPECT_EQ(rpRequestHandler(&ro, s, 0), r.rc) << r.func;
    EXPECT_EQ(s->singleObject, 0) << r.func;
    if (r.kind >= 0) {
      EXPECT_EQ(filed(r.kind), before + 1) << r.func;
    }
  }
}

TEST_F(RequestHandlerCase, TheDefaultHandlerBuildsEveryListThenRunsTheLast) {
  restore::rsScript("rpBuildRestList", 0);
  restore::rsScript("rpDoIt", 0);
  RestoreSpec_t* a = spec(0);
  RestoreSpec_t* b = spec(1);
  ASSERT_EQ(AddRequestToList(&ro, a), 0);
  ASSERT_EQ(AddRequestToList(&ro, b), 0);
  restore::rsReset();
  restore::rsScript("rpBuildRestList", 0);
  restore::rsScript("rpDoIt", 0);
  EXPECT_EQ(DefaultRequestHandler(&ro, 0), 0);
  EXPECT_EQ(restore::rsCallNames(),
            (std::vector<std::string>{"rpBuildRestList", "rpBuildRestList", "rpDoIt"}));
  EXPECT_EQ(ro.rpType, 1) << "a retrieve switches the object";
  EXPECT_EQ(DefaultRequestHandler(&ro, 4), 0) << "no specification of the kind";
  // Each operation is reached by its function.
  struct Row {
    func_t func;
    const char* operation;
  } rows[] = {{2, "rpDoArDel"}, {8, "rpDoBackExpire"}, {11, "rpDoDeleteGroup"},
              {12, "rpDoRetentionEvent"}, {13, "rpDoBackDel"}};
  for (const Row& r : rows) {
    delete_RequestListObj(ro.reqListObj);
    ro.reqListObj = new_RequestListObj();
    ro.reqListObj->addRequestItem(ro.reqListObj, spec(r.func), 0);
    restore::rsReset();
    restore::rsScript("rpBuildRestList", 0);
    restore::rsScript(r.operation, 77);
    EXPECT_EQ(DefaultRequestHandler(&ro, 0), 77) << r.operation;
    EXPECT_EQ(restore::rsCount(r.operation), 1) << r.operation;
  }
  // A builder's failure ends the handler at once.
  restore::rsScript("rpBuildRestList", 12);
  EXPECT_EQ(DefaultRequestHandler(&ro, 0), 12);
}

TEST_F(RequestHandlerCase, OnlyTheLastBackupSetSendDecides) {
  struct Row {
    int first, last, result;
    int performed;
  } rows[] = {{5, 0, 9, 1}, {0, 7, 7, 0}};
  for (const Row& r : rows) {
    delete_RequestListObj(ro.reqListObj);
    ro.reqListObj = new_RequestListObj();
    ASSERT_EQ(AddRequestToList(&ro, spec(4)), 0);
    ASSERT_EQ(AddRequestToList(&ro, spec(4)), 0);
    restore::rsReset();
    int sends = 0;
    restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
      if (call.name == "nqrSendObjectNQRRequest") return sends++ == 0 ? r.first : r.last;
      if (call.name == "nqrPerformObjectNQR") return 9;
      return scripted;
    });
    EXPECT_EQ(BackupSetRequestHandler(&ro), r.result);
    EXPECT_EQ(restore::rsCount("nqrPerformObjectNQR"), r.performed);
  }
}

TEST_F(RequestHandlerCase, NegativeHandlerResultsGiveZero) {
  ASSERT_EQ(AddRequestToList(&ro, spec(3)), 0);
  ASSERT_EQ(AddRequestToList(&ro, spec(0)), 0);
  restore::rsScript("DoImageRestore", -4);
  restore::rsScript("FinishImageRestore", -4);
  restore::rsScript("rpBuildRestList", 0);
  restore::rsScript("rpDoIt", -6);
  EXPECT_EQ(rpRequestHandler(&ro, nullptr, 1), 0);
  EXPECT_EQ(restore::rsCount("rpDoIt"), 1);
  restore::rsScript("rpDoIt", 3);
  EXPECT_EQ(ProcessRequests(&ro), 3);
}

}  // namespace
