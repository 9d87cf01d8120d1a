// A server that cuts every session right after its sign-on: the classic
// restore reopens the session for the object in hand at most four times,
// then ends with the lost session's code (the walk stops, nothing is left
// half written).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "common/platform/threads.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_writer_test_support.h"
#include "standins/server/serve_test_support.h"

namespace {

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::vector<int>& statuses() {
  static std::vector<int> codes;
  return codes;
}
int record(int code, rCallBackData*, void*, int, uint64_t, double, int) {
  statuses().push_back(code);
  return 140;
}

class RestoreReopens : public serve_test::ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    mpPoolInit();
    psSetThreadMode(1);
    restore::rsReset();
    savedPerms = platform::replaceExtPerms(nullptr);
    psSetpswdA();
    options.tcpBuffSize = 32768;
    options.commMethod = kCommMethodTcpIp;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    snprintf(options.nodeName, sizeof options.nodeName, "ALPHA");
    snprintf(options.password, sizeof options.password, "Secret1");
    options.passwordAccess = kPwPrompt;
    options.commRestartDuration = 1;
    options.commRestartInterval = 1;
    savedOptions = optionsP;
    optionsP = &options;
    statuses().clear();
  }
  void TearDown() override {
    if (o != nullptr) delete_RestoreObj(o);
    delete_RestoreSpec(spec);
    if (sess != nullptr) delete_SessionObject(sess);
    server.reset();
    optionsP = savedOptions;
    vltFree(platform::replaceExtPerms(savedPerms), __FILE__, __LINE__);
    restore::rsReset();
    psSetThreadMode(0);
  }

  // A server that cuts each session after the first number of verbs its
  // sign-on still passes: every session is lost at its first verb after it.
  void serveCuttingEverySession() {
    for (uint32_t n = 1; n <= 20; n++) {
      server = std::make_unique<serve_test::ServerProcess>(dataDir);
      ASSERT_TRUE(server->start({"--drop-after", std::to_string(n)}));
      options.tcpPort = server->port();
      sess = new_SessionObject(&options, 1);
      ASSERT_NE(sess, nullptr);
      if (CheckSession(sess, 0) == 0) return;
      delete_SessionObject(sess);
      sess = nullptr;
      server.reset();
    }
    FAIL() << "no sign-on passed";
  }

  core_test::TempDir out{0755};
  clientOptions options{CLBackup};
  clientOptions* savedOptions = nullptr;
  extPerms* savedPerms = nullptr;
  std::unique_ptr<serve_test::ServerProcess> server;
  Sess_o* sess = nullptr;
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
};

TEST_F(RestoreReopens, ASessionLostOnEveryReopenEndsAfterFourForOneObject) {
  serveCuttingEverySession();
  ASSERT_FALSE(HasFatalFailure());
  o = new_RestoreObj(sess, 0, record, nullptr);
  ASSERT_NE(o, nullptr);
  rmSetRestGlobalData(o, &global);
  spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  Attrib a = restore_test::fileAttrib();
  a.size = 10;
  ServerAttrib s = restore_test::srvAttr(77);
  ASSERT_EQ(rpAdd(o, spec, 1, "/fs", "/d", "/f", nullptr, kTsaLocal, 0, out.path().c_str(), "/d",
                  "/f", &a, &s, 0),
            0);
  int rc = rpDoIt(o, spec);
  EXPECT_LT(rc, 0);
  // The list is ended whatever the outcome.
  EXPECT_EQ(o->listCursor, 0);
  EXPECT_EQ(o->listSize, 0u);
  // The sessions of the last server started: the first and four reopens, no
  // more (read once the restore is over, every line written).
  std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  log = log.substr(log.rfind("serve: listening"));
  EXPECT_EQ(occurrences(log, "ALPHA signed on"), 5) << log;
  int reopened = 0;
  for (int c : statuses()) reopened += c >= 20 && c <= 24 ? 1 : 0;
  EXPECT_GE(reopened, 4);
  struct stat st;
  EXPECT_NE(lstat((out.path() + "/d/f").c_str(), &st), 0);
}

}  // namespace
