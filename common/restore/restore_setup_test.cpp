// Setup and pre-processing of a restore request, over its function: what
// each function prepares, which list builder it reaches, the pick code the
// pick list is offered, and the answers that end the request.
#include "common/restore/restore_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/restore/restore_callback_data.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"

namespace {

// What the pick list hook was offered and what it answers. The hook is a plain function without
// access to the fixture, so this state is static and SetUp starts it afresh for each test.
struct Pick {
  std::vector<int> codes;
  int answer = 0;
};
Pick& pick() {
  static Pick p;
  return p;
}
int recordingPick(void*, const char*, int code) {
  pick().codes.push_back(code);
  return pick().answer;
}

// Each test gets a restore object with an unconnected session and a recording pick list. The call
// script and the hooks outlive a fixture, so TearDown resets the one and takes out the other.
class RestoreSetupCase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    restore::rsReset();
    pick() = Pick{};
    FrontEndHooks hooks{};
    hooks.pkPickHandler = recordingPick;
    feRegisterHooks(&hooks);
    ro.sess = &sess;
    ro.restGlobalData = &global;
    ro.objState = 1;
  }
  void TearDown() override {
    feRegisterHooks(nullptr);
    restore::rsReset();
    // rmInitFinalSpec creates the tree on first need and leaves it in the restore object, so it is
    // released here once, however many requests a test set up.
    if (ro.dirTree != nullptr) dtDestroy(ro.dirTree);
    for (RestoreSpec_t* s : specs) delete_RestoreSpec(s);
  }
  RestoreSpec_t* spec(func_t func) {
    // -1 gives the request a pool of its own. The file specification is copied into that pool, so
    // delete_RestoreSpec releases both and the temporary src can go at the end of this function.
    RestoreSpec_t* s = new_RestoreSpec(-1);
    fileSpecPtr src(fmNewFileSpec("/fs", "/dir", "/name"));
    s->fileSpec = fmMPCopyFileSpec(s->memPool, src.get());
    s->func = func;
    specs.push_back(s);
    return s;
  }
  clientOptions options{CLBackup};
  Sess_o sess{&options};
  DccRestoreGlobalData global;
  RestorePrivObject_t ro{};
  std::vector<RestoreSpec_t*> specs;
  rCallBackData cbData{};
};

// The rows cover the different setup routes and two functions that have none. The object type is
// zeroed before each call, so a nonzero value afterwards shows that the final completion got as
// far as the type.
TEST_F(RestoreSetupCase, SetupByFunction) {
  struct Row {
    func_t func;
    int rc;
    bool finalised;  // rmInitFinalSpec ran (it sets the object type)
    uint8_t objectSetType;
  } rows[] = {
      {0, 0, true, 0},   {1, 0, true, 0},   {5, 0, true, 0},   {7, 0, true, 0},
      {3, 0, true, 0},   {4, 0, true, 7},   {9, 0, true, 0},   {19, 0, true, 0},
      {14, 0, false, 0}, {16, 0, false, 0}, {18, 131, false, 0}, {21, 131, false, 0},
  };
  for (const Row& r : rows) {
    ro.objType = 0;
    RestoreSpec_t* s = spec(r.func);
    EXPECT_EQ(rpSetupRestSpec(&ro, s), r.rc) << r.func;
    // Functions 19 and 20 finish early in the final completion, before the type.
    bool typed = r.finalised && r.func != 19;
    EXPECT_EQ(ro.objType != 0, typed) << r.func;
    EXPECT_EQ(s->objectSetType, r.objectSetType) << r.func;
  }
}

TEST_F(RestoreSetupCase, ARestartOnlySetsTheTypeAndTheMediaWait) {
  for (uint8_t tapePrompt : {1, 0}) {
    global.tapePrompt.store(tapePrompt);
    RestoreSpec_t* s = spec(0);
    s->restart = 1;
    s->dirsOnly = 1;
    s->pitDateSet = 1;
    // Starts at 1 so that a stray 255 from the date would show.
    ro.objState = 1;
    EXPECT_EQ(rpSetupRestSpec(&ro, s), 0);
    EXPECT_EQ(ro.objType, 2);
    EXPECT_EQ(ro.objState, 1) << "no point-in-time state, no finalisation";
    EXPECT_EQ(ro.dirTree, nullptr);
    EXPECT_EQ(sess.sessGetBool(43), tapePrompt);
    EXPECT_EQ(ro.mountWaitState, tapePrompt == 1 ? 908 : 909);
  }
  // The same date without a restart does set the any-state 255.
  RestoreSpec_t* s = spec(0);
  s->pitDateSet = 1;
  EXPECT_EQ(rpSetupRestSpec(&ro, s), 0);
  EXPECT_EQ(ro.objState, 255);
}

// Each builder is scripted to return 0 and objFound is set by hand, which leads to the branch that
// offers the pick list. A group row without pickGroup expects no offer, and func 17 reaches
// rpBuildVssFileList only when groupRestore is 1.
TEST_F(RestoreSetupCase, PreProcessingBuildsPicksAndChecks) {
  struct Row {
    func_t func;
    uint8_t event;
    int32_t group, pickGroup;
    const char* builder;
    int pickCode;  // -1: not offered
    int rpType;
  } rows[] = {
      {0, 0, 0, 0, "rpBuildRestList", 0, 0},   {1, 0, 0, 0, "rpBuildRestList", 1, 1},
      {2, 0, 0, 0, "rpBuildRestList", 2, 1},   {8, 0, 0, 0, "rpBuildRestList", 4, 0},
      {11, 0, 0, 0, "rpBuildRestList", 6, 0},  {12, 1, 0, 0, "rpBuildRestList", 9, 1},
      {12, 2, 0, 0, "rpBuildRestList", 10, 1}, {12, 3, 0, 0, "rpBuildRestList", 11, 1},
      {12, 5, 0, 0, "rpBuildRestList", 5, 1},  {13, 0, 0, 0, "rpBuildRestList", 12, 0},
      {7, 0, 0, 0, "rpBuildRestList", 7, 0},   {17, 0, 0, 0, "rpBuildRestList", 17, 0},
      {5, 0, 0, 0, "rpBuildRestList", 0, 0},   {0, 0, 1, 1, "rpBuildGroupList", 0, 0},
      {0, 0, 1, 0, "rpBuildGroupList", -1, 0}, {17, 0, 1, 1, "rpBuildVssFileList", 17, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("func " + std::to_string(r.func) + " event " + std::to_string(r.event));
    restore::rsReset();
    pick().codes.clear();
    // Functions other than 1, 2 and 12 leave rpType alone, so a 1 from an earlier row has to be
    // cleared.
    ro.rpType = 0;
    restore::rsScript(r.builder, 0);
    RestoreSpec_t* s = spec(r.func);
    s->pick = 1;
    s->objFound = 1;
    s->retEventType = r.event;
    s->groupRestore = r.group;
    s->pickGroup = r.pickGroup;
    // The session check of an unconnected session fails: its code ends the
    // request, so the result shows it ran.
    int rc = rpPreRestoreProcessing(&ro, s);
    EXPECT_NE(rc, 0) << "the session check ran";
    EXPECT_EQ(restore::rsCount(r.builder), 1);
    EXPECT_EQ(pick().codes, r.pickCode < 0 ? std::vector<int>{} : std::vector<int>{r.pickCode});
    EXPECT_EQ(ro.rpType, r.rpType);
    // The system object function is rewritten to a plain restore in the request itself.
    if (r.func == 5) {
      EXPECT_EQ(s->func, 0);
    }
  }
}

// The first steps share one request and change it bit by bit, so their order matters: the
// builder's scripted 0 serves the first three calls, until 12 replaces it.
TEST_F(RestoreSetupCase, PreProcessingEndings) {
  // An answer of the pick list ends the request with it.
  restore::rsScript("rpBuildRestList", 0);
  pick().answer = 4321;
  RestoreSpec_t* s = spec(0);
  s->pick = 1;
  s->objFound = 1;
  EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 4321);
  // Without a registered pick list the request ends with 131.
  feRegisterHooks(nullptr);
  EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 131);
  // Nothing found is no failure; a builder's failure is returned.
  s->objFound = 0;
  EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 0);
  restore::rsScript("rpBuildRestList", 12);
  s->objFound = 1;
  EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 12);
  // A no-query restore builds nothing; one object goes alone.
  s->noQueryRestore = 1;
  // Clears the counts of the calls above, so the 0 below speaks for this call alone.
  restore::rsReset();
  EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 0);
  EXPECT_EQ(restore::rsCount("rpBuildRestList"), 0);
  s->noQueryRestore = 0;
  s->singleObject = 1;
  // The single-object route does not look at objFound, so the 0 makes no difference to the result.
  s->objFound = 0;
  restore::rsScript("rpBuildOneFile", 0);
  EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 0);
  EXPECT_EQ(restore::rsCount("rpBuildOneFile"), 1);
  // Functions that are not worked here.
  for (func_t func : {3, 4, 6, 9, 14, 16, 19, 21}) {
    // These are refused by the function switch, before a list builder is reached.
    EXPECT_EQ(rpPreRestoreProcessing(&ro, spec(func)), 131) << func;
  }
}

TEST_F(RestoreSetupCase, NothingFoundForAFileListEntryIsReportedAsAFailedObject) {
  struct Call {
    int code, value;
    std::string fs, destFs, hl, ll, text;
  };
  // Static because the callback is a plain function pointer, and a lambda converts to one only if
  // it captures nothing.
  static std::vector<Call> calls;
  calls.clear();
  ro.cbData = &cbData;
  ro.callback = [](int code, rCallBackData* cb, void*, int value, uint64_t, double, int) {
    auto str = [](const char* p) { return std::string(p != nullptr ? p : "(null)"); };
    // The strings are copied during the call, since the record's pointers are cleared once the
    // callback returns.
    calls.push_back({code, value, str(cb->fsName), str(cb->destFsName), str(cb->destHl),
                     str(cb->destLl), str(cb->msgText)});
    return 0;
  };
  restore::rsScript("rpBuildRestList", 0);
  // The same empty result, from a typed operand and from a file list.
  for (uint32_t fromList : {0u, 1u}) {
    SCOPED_TRACE(fromList);
    calls.clear();
    RestoreSpec_t* s = spec(0);
    s->fileSpec->fromFileList = fromList;
    s->objFound = 0;
    EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 0);
    if (fromList == 0) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 4);
    // 2 is the nothing-found code. The names below are the ones given, taken before any
    // upper-casing of the request.
    EXPECT_EQ(calls[0].value, 2);
    EXPECT_EQ(calls[0].fs, "/fs");
    EXPECT_EQ(calls[0].destFs, "/fs");
    EXPECT_EQ(calls[0].hl, "/dir");
    EXPECT_EQ(calls[0].ll, "/name");
    EXPECT_EQ(calls[0].text, "/fs");
    EXPECT_EQ(cbData.destHl, nullptr) << "the record keeps no pointer into the finished call";
  }
  // A builder's failure is no "nothing found": no report.
  calls.clear();
  restore::rsScript("rpBuildRestList", 12);
  RestoreSpec_t* s = spec(0);
  s->fileSpec->fromFileList = 1;
  s->objFound = 1;
  EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 12);
  EXPECT_TRUE(calls.empty());
}

}  // namespace

namespace {

std::vector<std::string>& texts() {
  static std::vector<std::string> t;
  return t;
}
int textCallback(int code, rCallBackData* data, void*, int, uint64_t, double, int) {
  // The text is copied because announceFileList frees the message right after the callback.
  if (code == 88 && data->msgText != nullptr) texts().push_back(data->msgText);
  // announceFileList ignores the callback's result, so this value does not end the request.
  return 140;
}

TEST_F(RestoreSetupCase, ASnapshotFileListIsAnnouncedFirst) {
  messages_test::captured().clear();
  nlsObject_t* nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
  texts().clear();
  ro.callback = textCallback;
  ro.cbData = &cbData;
  restore::rsScript("rpBuildVssFileList", 0);
  RestoreSpec_t* s = spec(17);
  s->groupRestore = 1;
  s->localCopyKind = 2;
  // vltMalloc, because delete_RestoreSpec releases snapName with vltFree; 6 bytes hold the five
  // characters and the terminator.
  s->snapName = static_cast<char*>(vltMalloc(6, __FILE__, __LINE__));
  std::strcpy(s->snapName, "SNAP1");
  EXPECT_EQ(rpPreRestoreProcessing(&ro, s), 0);  // nothing found
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_NE(texts()[0].find("Preparing the file list of SNAP1 (KVD)"), std::string::npos)
      << texts()[0];
  nlterm();
  destroyNlsGlobalObject();
}

}  // namespace
