// A restore against vltserver (a child process on port 0 with a fresh data
// directory), the restore processing scripted: a further consumer signs on
// with the first session's clone data, and a no-query restore offering more
// data paths opens no more sessions than the limit computed from what the
// server announces (its log shows every session).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <memory>
#include <set>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/operations/restore_test_support.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "standins/server/serve_test_support.h"

namespace {

using restore_test::waitFor;
using serve_test::ServerProcess;

constexpr char kNode[] = "RESTNODE";
constexpr char kPassword[] = "SECRET7";

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class RestoreVltserverCase : public restore_test::RestoreCase {
 protected:
  void SetUp() override {
    // The sessions of this case are real: no seams.
    savedPerms = platform::replaceExtPerms(nullptr);
    psSetpswdA();
    options.tcpBuffSize = 32768;
    options.commMethod = kCommMethodTcpIp;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    snprintf(options.nodeName, sizeof options.nodeName, "%s", kNode);
    snprintf(options.password, sizeof options.password, "%s", kPassword);
    options.passwordAccess = kPwPrompt;
    options.commRestartDuration = 0;
    options.commRestartInterval = 1;
    RestoreCase::SetUp();
    if (HasFatalFailure()) return;
    operations::rcSetSessionSeams(nullptr);
    options.resourceUtilization = 4;
    dataDir = data.path() + "/server";
    ASSERT_EQ(serve_test::runVltserver(
                  {"register-node", "--data-dir", dataDir, kNode, "--password-file", "-"},
                  std::string(kPassword) + "\n"),
              0);
    server = std::make_unique<ServerProcess>(dataDir);
    ASSERT_TRUE(server->start({"--max-sessions", "2"})) << server->printed();
    options.tcpPort = server->port();
    delete_SessionObject(firstSess);
    firstSess = new_SessionObject(&options, 1);
    ASSERT_NE(firstSess, nullptr);
    ASSERT_EQ(CheckSession(firstSess, 0), 0);
  }
  void TearDown() override {
    RestoreCase::TearDown();
    server.reset();
    vltFree(platform::replaceExtPerms(savedPerms), __FILE__, __LINE__);
  }
  std::string serverLog() { return serve_test::readFile(dataDir + "/vltserver.log"); }

  core_test::TempDir data;
  std::string dataDir;
  std::unique_ptr<ServerProcess> server;
  extPerms* savedPerms = nullptr;
};

// The most sessions the server's log shows at once besides the caller's own
// (session 1), which stays open for the whole run.
int peakSessions(const std::string& log) {
  int now = 0, peak = 0;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    bool first = line.find("session 1:") != std::string::npos;
    if (!first && line.find(": connected") != std::string::npos) peak = std::max(peak, ++now);
    if (!first && line.find(": ended") != std::string::npos) --now;
    at = end + 1;
  }
  return peak;
}

TEST_F(RestoreVltserverCase, FurtherConsumersSignOnWithTheCloneDataWithinTheSessionLimit) {
  scriptAllZero();
  // What the server announced decides the limit.
  EXPECT_EQ(firstSess->sessTestFuncMap(23), 1);
  int announced = firstSess->sessGetUint16(65);
  EXPECT_EQ(announced, 2);  // --max-sessions 2
  RestoreSpec_t* nqr = spec(0, 1);
  std::atomic<int> limit{1};
  std::atomic<int> ownSessions{0};
  auto ownSignedOn = [&](Sess_o* sess) {
    return sess != firstSess && sess->sessGetState() == sSignedOn &&
           std::string(sess->sessGetString(5)) == kNode;
  };
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    auto* ro = static_cast<RestorePrivObject_t*>(call.restObj);
    if (call.name == "nqrNotifyEndOfNoQryRestore" && ownSignedOn(ro->sess)) ownSessions++;
    if (call.name != "nqrNoQryRestore") return scripted;
    if (call.spec->subRequest) {
      if (ownSignedOn(ro->sess)) ownSessions++;
      return 0;
    }
    // The first offer of a LAN session only sets the state; then the server
    // offers two more data paths.
    ro->monQueue->fifoQinsert(ro->monQueue, new restMonQData_t{call.spec, ro, 0, 0, 0,
                                                               kMonSubRequest, 0, ro->rpType});
    ro->monQueue->fifoQinsert(ro->monQueue, new restMonQData_t{call.spec, ro, 0, 2, 0,
                                                               kMonSubRequest, 0, ro->rpType});
    // The main session stays busy while the further sessions start, as the
    // server's stream would keep it.
    int further = std::min(2, limit.load() - 1);
    waitFor([&] { return restore::rsCount("nqrNoQryRestore") >= 1 + further; });
    return 0;
  });
  ASSERT_EQ(initController(1), 0);
  limit.store(controller->getMaxSessions());
  EXPECT_EQ(limit.load(), std::max(1, std::min(4, announced)));
  ASSERT_EQ(controller->addRequest(nqr, 1), 0);
  ASSERT_TRUE(finish());
  EXPECT_EQ(controller->getRetCode(), 0);
  EXPECT_EQ(restore::rsCount("nqrNotifyEndOfNoQryRestore"), 1);
  EXPECT_EQ(restore::rsCount("nqrNoQryRestore"), 1 + std::min(2, limit.load() - 1));
  // A consumer of its own signed on as the node with the clone data: the
  // one the final end went to, or one of the further data paths.
  EXPECT_GE(ownSessions.load(), 1);
  std::string log = serverLog();
  EXPECT_GE(occurrences(log, "signed on"), 2) << log;
  EXPECT_LE(peakSessions(log), limit.load()) << log;
  EXPECT_EQ(occurrences(log, "refused"), 0) << log;
}

}  // namespace
