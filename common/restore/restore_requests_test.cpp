// The self-contained request handler: filing by kind, the handlers' order
// and results, and the least forms each one reaches.
#include "common/restore/restore_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/log_capture_test_support.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"

namespace {

// Templated on its base so that the same setup serves plain cases and those needing the message
// catalogue. The restore object starts zeroed and gets only a session and a request list, so
// callback, controller and callback data are null unless a case sets them.
template <class Base>
class RequestHandlerBase : public Base {
 protected:
  // The pool must be ready before spec() creates its first specification.
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    Base::SetUp();
    restore::rsReset();
    ro.sess = &sess;
    ro.reqListObj = new_RequestListObj();
    ASSERT_NE(ro.reqListObj, nullptr);
  }
  // The request list goes before the specifications filed in it. The directory tree is not created
  // by the fixture, hence the check.
  void TearDown() override {
    restore::rsReset();
    delete_RequestListObj(ro.reqListObj);
    if (ro.dirTree != nullptr) dtDestroy(ro.dirTree);
    for (RestoreSpec_t* s : specs) delete_RestoreSpec(s);
    Base::TearDown();
  }
  // Specifications are remembered for TearDown, so a case can replace the request list at any time
  // without losing them. The file specification is copied into the specification's own pool
  // because src is released on return.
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
  // Takes the address of options, so options must stay declared before it.
  Sess_o sess{&options};
  RestorePrivObject_t ro{};
  std::vector<RestoreSpec_t*> specs;
};
using RequestHandlerCase = RequestHandlerBase<::testing::Test>;
// With the message catalogue, for the cases that read message texts.
using RequestReportCase = RequestHandlerBase<comm_test::CatalogueCase>;

// A kind of -1 marks a function that is refused, for which no count is compared.
TEST_F(RequestHandlerCase, RequestsAreFiledUnderTheirKind) {
  struct Row {
    func_t func;
    int rc;
    int kind;
  } rows[] = {{0, 0, 0}, {13, 0, 0}, {5, 0, 3}, {3, 0, 1}, {4, 0, 2}, {7, 0, 4},
              {19, 0, 8}, {14, 131, -1}, {9, 131, -1}, {18, 131, -1}};
  for (const Row& r : rows) {
    RestoreSpec_t* s = spec(r.func);
    // Set beforehand to show that filing clears it, even for a refused function.
    s->singleObject = 1;
    // The list grows from row to row, so only the difference counts: functions 0 and 13 both land
    // in kind 0, taking it from 0 to 1 and then to 2.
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
  // Starts afresh after filing, so that the names compared below come from the handler alone.
  restore::rsReset();
  restore::rsScript("rpBuildRestList", 0);
  restore::rsScript("rpDoIt", 0);
  EXPECT_EQ(DefaultRequestHandler(&ro, 0), 0);
  EXPECT_EQ(restore::rsCallNames(),
            (std::vector<std::string>{"rpBuildRestList", "rpBuildRestList", "rpDoIt"}));
  // Only the second specification, with function 1, sets this; the first has function 0.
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
    // Filed directly, without AddRequestToList and its setup, into a fresh list, so the row's
    // function is both the only and the last one.
    ro.reqListObj->addRequestItem(ro.reqListObj, spec(r.func), 0);
    restore::rsReset();
    restore::rsScript("rpBuildRestList", 0);
    // 77 is returned by nothing else here, so getting it back shows that the operation's result is
    // passed on unchanged.
    restore::rsScript(r.operation, 77);
    EXPECT_EQ(DefaultRequestHandler(&ro, 0), 77) << r.operation;
    EXPECT_EQ(restore::rsCount(r.operation), 1) << r.operation;
  }
  // A builder's failure ends the handler at once.
  restore::rsScript("rpBuildRestList", 12);
  // The list still holds the function 13 specification of the last row. 12 is neither 0 nor 2, so
  // the handler returns it from the build pass.
  EXPECT_EQ(DefaultRequestHandler(&ro, 0), 12);
}

// File-level copies from a local snapshot: the summary at report level 2,
// the copying notice before the first copy, and a failed copy's message.
std::vector<std::string> reported;
// Copies the text, because the handler clears msgText once the callback returns. The lines go to a
// file-level vector since a plain function cannot capture one.
int recordReport(int code, rCallBackData* data, void*, int, uint64_t, double, int) {
  if (code == 88 && data->msgText != nullptr) reported.push_back(data->msgText);
  return 140;
}

TEST_F(RequestReportCase, LocalCopiesReportTheirSummaryNoticeAndFailures) {
  log_capture::ErrorLogCapture log;
  DccRestoreController controller;
  rCallBackData cb{};
  ro.restCont = &controller;
  ro.cbData = &cb;
  ro.callback = recordReport;
  struct Row {
    uint8_t level;
    int copyRc;
    // Level 2 gives four summary lines and the notice, 5 in all; level 1 only the notice; level 0
    // nothing. With 111 at level 0 both copies fail, one line each, which also shows that the
    // second is tried after the first failed.
    size_t lines;
  } rows[] = {{2, 0, 5}, {1, 0, 1}, {0, 0, 0}, {0, 111, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.level));
    delete_RequestListObj(ro.reqListObj);
    ro.reqListObj = new_RequestListObj();
    for (int i = 0; i < 2; ++i) {
      RestoreSpec_t* s = spec(0);
      s->localCopyKind = 1;
      s->fileCopyRequest = 1;
      s->snapName = const_cast<char*>("SNAP1");
      ro.reqListObj->addRequestItem(ro.reqListObj, s, 0);
    }
    controller.setCopyReportLevel(r.level);
    reported.clear();
    restore::rsReset();
    restore::rsScript("rpBuildRestList", 0);
    restore::rsScript("rpBuildRestList", 0);
    restore::rsScript("rpDoFileCopy", r.copyRc);
    EXPECT_EQ(DefaultRequestHandler(&ro, 0), r.copyRc);
    EXPECT_EQ(restore::rsCount("rpDoFileCopy"), 2);
    ASSERT_EQ(reported.size(), r.lines);
    if (r.level == 2) {
      EXPECT_NE(reported[0].find("13058"), std::string::npos) << reported[0];
      // The count is padded to five places, so the two flagged specifications print as four spaces
      // and a 2.
      EXPECT_NE(reported[2].find("Entries to copy \t\t    2\n"), std::string::npos) << reported[2];
      EXPECT_NE(reported[4].find("13061"), std::string::npos) << reported[4];
    }
    if (r.copyRc != 0) {
      // At level 0 no summary or notice comes first, so the failure is the first line.
      EXPECT_NE(reported[0].find("SNAP1"), std::string::npos) << reported[0];
      EXPECT_NE(log.text().find("VLM5266E"), std::string::npos) << log.text();
    }
    // The name is a string literal the specifications do not own, so it is taken out before
    // TearDown deletes them.
    for (RestoreSpec_t* s : specs) s->snapName = nullptr;
  }
  // The controller and callback data are locals of this case, while the restore object lives on
  // into TearDown.
  ro.restCont = nullptr;
  ro.cbData = nullptr;
  ro.callback = nullptr;
}

// In the first row the failing 5 is overwritten by 0, so the objects are performed and their 9 is
// the result. In the second the last send gives 7, which is returned without performing.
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
    // The hook holds references to this row's values and send counter, so it is set again for each
    // row.
    restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
      if (call.name == "nqrSendObjectNQRRequest") return sends++ == 0 ? r.first : r.last;
      if (call.name == "nqrPerformObjectNQR") return 9;
      return scripted;
    });
    EXPECT_EQ(BackupSetRequestHandler(&ro), r.result);
    EXPECT_EQ(restore::rsCount("nqrPerformObjectNQR"), r.performed);
  }
}

// A failed image restore stays the handler's result though the later ones
// and the finish succeed.
TEST_F(RequestHandlerCase, TheFirstFailedImageRestoreIsTheImageHandlersResult) {
  ASSERT_EQ(AddRequestToList(&ro, spec(3)), 0);
  ASSERT_EQ(AddRequestToList(&ro, spec(3)), 0);
  int calls = 0;
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    // Only the first image fails. Two calls and one finish are expected, since a failure neither
    // ends the loop nor skips the finish.
    if (call.name == "DoImageRestore") return calls++ == 0 ? 12 : 0;
    return scripted;
  });
  restore::rsScript("DoImageRestore", 0);
  EXPECT_EQ(ImageRequestHandler(&ro), 12);
  EXPECT_EQ(restore::rsCount("DoImageRestore"), 2);
  EXPECT_EQ(restore::rsCount("FinishImageRestore"), 1);
}

// The image handler gives -4 and the default handler -6, while the kinds with no items give 0, so
// the largest is 0.
TEST_F(RequestHandlerCase, NegativeHandlerResultsGiveZero) {
  ASSERT_EQ(AddRequestToList(&ro, spec(3)), 0);
  ASSERT_EQ(AddRequestToList(&ro, spec(0)), 0);
  restore::rsScript("DoImageRestore", -4);
  restore::rsScript("FinishImageRestore", -4);
  restore::rsScript("rpBuildRestList", 0);
  restore::rsScript("rpDoIt", -6);
  EXPECT_EQ(rpRequestHandler(&ro, nullptr, 1), 0);
  // The negative image result did not keep the default handler from running.
  EXPECT_EQ(restore::rsCount("rpDoIt"), 1);
  restore::rsScript("rpDoIt", 3);
  // Processing does not empty the request list, so the same two specifications are worked again;
  // now 3 is the largest result.
  EXPECT_EQ(ProcessRequests(&ro), 3);
}

}  // namespace
