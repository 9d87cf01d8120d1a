// A NAS backup end to end: a type-24 request through the real backup
// controller, the request handler, the NAS driver, the producer and the
// consumer's NAS send, with the scripted NAS plug-in in the case's own
// plug-in directory and a vltserver child that runs the operation the
// plug-in's report names (serve --remote-ops). The monitor follows the
// operation through its steps while another session lists it, and the run
// counts one object of the operation's bytes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/core/environment_table.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/operations/backup_controller.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/platform/client_util.h"
#include "common/platform/nas_test_plugin_script.h"
#include "common/platform/plugin_table.h"
#include "common/platform/threads.h"
#include "common/restore/restore_callback_data.h"
#include "common/sources/nas_object.h"
#include "common/sources/process_list.h"
#include "common/sources/remote_monitor.h"
#include "tests/e2e/controller_case_support.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace {

using namespace objectstore_test;

using restore_classic_test::manager;
using restore_classic_test::noOwnSession;
using restore_classic_test::sessionFine;

// What the second session lists between two polls of the monitor.
Sess_o* lister = nullptr;
std::vector<std::string>* listed = nullptr;
std::vector<int>* polls = nullptr;

void listBetweenPolls(int ms) {
  polls->push_back(ms);
  ProcessList_t* list = new_ProcessList();
  int rc = pmGetProcessList(lister, list);
  std::string text = std::to_string(rc);
  for (unsigned i = 0; i < list->pmGetNumEntries(list); ++i) {
    const ProcessEntry_t* e = list->pmGetItemAt(list, i);
    text += " " + std::to_string(e->processID) + ":" + e->sourceFsName;
  }
  delete_ProcessList(list);
  listed->push_back(text);
}

class NasBackupEndToEnd : public restore_classic_test::ControllerCase {
 protected:
  void SetUp() override {
    ControllerCase::SetUp();
    if (HasFatalFailure()) return;
    installPlugin();
    polls = &pollDelays;
    listed = &lists;
    sources::monSetDelayForTests(listBetweenPolls);
  }
  void TearDown() override {
    sources::monSetDelayForTests(nullptr);
    polls = nullptr;
    listed = nullptr;
    lister = nullptr;
    second.reset();
    piGlobalTerminate();
    delete ClientUtilP;
    ClientUtilP = nullptr;
    envVLT_DIR = savedDir;
    ControllerCase::TearDown();
  }

  void installPlugin() {
    installDir = root.file("install");
    std::string plugins = installDir + "/plugins";
    ASSERT_EQ(mkdir(installDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(plugins.c_str(), 0755), 0);
    pluginPath = plugins + "/libPiScriptNas.so";
    std::filesystem::copy_file(VLT_TEST_PI_SCRIPT_NAS, pluginPath);
    chmod(pluginPath.c_str(), 0755);
    savedDir = envVLT_DIR;
    envVLT_DIR = const_cast<char*>(installDir.c_str());
    ClientUtilP = new ClientUtil();
    piInitGlobalPluginTable();
    void* h = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    script = reinterpret_cast<nasTestScriptFunc_t>(dlsym(h, kNasTestScriptEntry))();
    dlclose(h);
    // The filer has /vol/a; the send starts the operation NT1.
    script->respCount = 1;
    snprintf(script->resp[0].fsName, sizeof script->resp[0].fsName, "/vol/a");
    snprintf(script->resp[0].fsType, sizeof script->resp[0].fsType, "WAFL");
    script->resp[0].fsCapacityLo = 1u << 30;
    piNasSendOut& out = script->sendOut;
    out.processId = 7;
    out.opToken[0] = 3;
    memcpy(out.opToken + 1, "NT1", 3);
    out.moverType = 1;
    out.opType = 1;
    snprintf(out.srcFsName, sizeof out.srcFsName, "/vol/a");
    out.totalBytesLo = 4096;
    snprintf(out.nodeName, sizeof out.nodeName, "ALPHA");
    snprintf(out.adminName, sizeof out.adminName, "ADMIN1");
  }

  std::string opsFile() {
    const std::string file = root.file("ops.txt");
    std::ofstream(file) << "7 NT1 1 1 /vol/a /NAS /IMAGE - - - 4096 ALPHA ADMIN1"
                           " 1,1000,25,0,0 1,2500,60,0,0 2,4096,100,0,0\n";
    return file;
  }

  // The NAS backup of /vol/a through the controller: its result.
  int backUp(uint32_t* completed, uint64_t* bytes) {
    int rc = 0;
    nasObject_t* nas = new_NasObject(sess.get(), &rc);
    if (nas == nullptr) return rc;
    if ((rc = nasOpen(nas)) != 0) {
      delete_NasObject(nas);
      return rc;
    }
    nas->monitor = 1;  // the MONITOR option's default on the command line
    operations::ThreadSessionCalls s{noOwnSession, sessionFine};
    operations::bacSetThreadSessionCalls(&s);
    auto run = std::async(std::launch::async, [&] {
      DccBackupController bac;
      int r = bac.bacInit(manager(), &finished, sess.get(), nullptr, 0, 1,
                          static_cast<cliFuncState_t>(14), 1);
      if (r != 0) return r;
      backupSpec spec = baInitDefaultSpec(fmNewFileSpec("/vol/a", "", ""), backup::kBackNasFullImage);
      spec.pluginObjP = nas;  // the consumer's NAS send deletes it
      r = bac.bacRequestHandler(sess.get(), &spec);
      if (r != 0) return r;
      bac.bacBoolRequest(bacSetSpecsComplete);
      r = bac.bacWaitTillComplete(0);
      if (DccTaskStatus* t = bac.bacGetTaskObject())
        if (DccStatusBlock* b = t->ccGetStatusBlock()) {
          *completed = b->objectsCompleted;
          *bytes = b->bytesTransferred;
        }
      return r;
    });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the backup did not end within 120 s";
      std::abort();  // its threads still use this fixture
    }
    return run.get();
  }

  std::string installDir;
  std::string pluginPath;
  nasTestScript_t* script = nullptr;
  serve_test::SessionPtr second;
  std::vector<int> pollDelays;
  std::vector<std::string> lists;
  char* savedDir = nullptr;
  std::atomic<int> finished{0};
};

TEST_F(NasBackupEndToEnd, TheMonitorFollowsTheOperationToItsEndAndOneObjectIsCounted) {
  serve({"--remote-ops", opsFile()});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(sess->sessTestFuncMap(22), 0) << "the server serves NAS operations";
  second = signedOn(*server, "ALPHA", "Secret1");
  ASSERT_NE(second, nullptr);
  lister = second.get();
  uint32_t completed = 0;
  uint64_t bytes = 0;
  EXPECT_EQ(backUp(&completed, &bytes), 0);
  EXPECT_EQ(script->calls[nas_slot::kSend], 1);
  EXPECT_EQ(script->send.backupType, 13);
  EXPECT_STREQ(script->send.fsName, "/vol/a");
  EXPECT_EQ(script->calls[nas_slot::kClose], 1);
  EXPECT_EQ(pollDelays.size(), 3u);  // the steps 1, 1 and 2
  ASSERT_FALSE(lists.empty());
  for (const std::string& l : lists) EXPECT_EQ(l, "0 7:/vol/a");
  EXPECT_EQ(completed, 1u);
  EXPECT_EQ(bytes, 4096u);
}

// The front's own calls with MONITOR on the command line: the backup posts
// 64 and returns what the monitor gives; the restore posts 47, 1 and 2 and
// then the monitor's calls.
std::vector<int>* seen = nullptr;
int recordCode(int code, TxnBlock*, void*) {
  seen->push_back(code);
  return 140;
}
int recordRestoreCode(int code, rCallBackData*, void*, int, uint64_t, double, int) {
  seen->push_back(code);
  return 140;
}

TEST_F(NasBackupEndToEnd, WithMonitorTheFrontReturnsTheMonitorsResult) {
  const std::string file = root.file("ops2.txt");
  std::ofstream(file) << "7 NT1 1 1 /vol/a /NAS /IMAGE - - - 4096 ALPHA ADMIN1 3,10,1,0,0\n"
                         "8 RT1 1 2 /vol/a /NAS /IMAGE /vol/a - - 4096 ALPHA ADMIN1 1,5,1,0,0"
                         " 6,10,2,12,0\n";
  serve({"--remote-ops", file});
  ASSERT_FALSE(HasFatalFailure());
  second = signedOn(*server, "ALPHA", "Secret1");
  ASSERT_NE(second, nullptr);
  lister = second.get();
  std::vector<int> codes;
  seen = &codes;
  int rc = 0;
  nasObject_t* nas = new_NasObject(sess.get(), &rc);
  ASSERT_NE(nas, nullptr) << rc;
  ASSERT_EQ(nasOpen(nas), 0);
  nas->monitor = 1;
  TxnBlock block{};
  funcSpecInfo_t info{};
  info.eyeCatcher = kFuncSpecInfoEye;
  info.nasOp = 2;
  nas->txnBlock = &block;
  nas->funcSpecInfo = &info;
  nasSetCallback(nas, recordCode);
  fmSetFileSpace(nas->fileSpec, "/vol/a");
  EXPECT_EQ(nasSelective(nas), 101);  // the server cancelled it
  EXPECT_EQ(codes, (std::vector<int>{87, 64, 67, 68, 66}));
  EXPECT_EQ(script->send.backupType, 14);
  EXPECT_EQ(info.opToken[0], 3);
  EXPECT_EQ(info.remoteMoverType, 1);

  codes.clear();
  script->getOut.processId = 8;
  script->getOut.opToken[0] = 3;
  memcpy(script->getOut.opToken + 1, "RT1", 3);
  rCallBackData rcb{};
  Attrib attrib{};
  rcb.attrib = &attrib;
  nas->backupCallback = nullptr;
  nasSetRCallback(nas, recordRestoreCode, nullptr, &rcb);
  snprintf(nas->queryResp.fsName, sizeof nas->queryResp.fsName, "/vol/a");
  nas->queryResp.sizeEstimateLo = 100;
  EXPECT_EQ(nasRestorePick(nas), 12);  // the server's abort reason
  EXPECT_EQ(codes, (std::vector<int>{47, 1, 2, 48, 48, 4}));
  nasClose(nas);
  delete_NasObject(nas);
}

}  // namespace
