// Session checking and reconnection against vltserver as a child process
// (port 0, loopback TCP/IP): reuse of a live session, the lock held by
// another thread, the reconnection loop after the server went away, the
// loads of option set and policy, the as-node proxy and the LAN-free
// fall-back.
#include "common/comm/session_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/option_table.h"
#include "common/options/policy_object.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::ServerProcess;
using serve_test::SessionPtr;

constexpr char kNode[] = "NODEA";
constexpr char kPassword[] = "SECRET";

std::mutex loginMutex;
std::vector<int> loginRequests;
// The texts of the last connection record, copied during the call.
struct InfoCopy {
  std::string serverName, serverType, serverVersion, lastAccess, backupDelete, archiveDelete,
      nodeName, authorities, retention, saName;
  int storageAgent = -1;
  bool ssl = false;
} lastInfo;

std::string orNull(const char* text) { return text != nullptr ? text : "(null)"; }

int recordLogin(int request, loginStruct_t* login) {
  std::lock_guard<std::mutex> lock(loginMutex);
  loginRequests.push_back(request);
  if (request == kLoginConnectionInfo) {
    auto* info = static_cast<const sessConnectionInfo_t*>(login->connectionInfo);
    lastInfo = InfoCopy{orNull(info->serverName),   orNull(info->serverType),
                        orNull(info->serverVersion), orNull(info->lastAccess),
                        orNull(info->backupDelete), orNull(info->archiveDelete),
                        orNull(info->nodeName),     orNull(info->authorities),
                        orNull(info->retentionProtection), orNull(info->saName),
                        info->storageAgent,         info->sslInfo != nullptr};
  }
  return 0;
}
int connectedReports() {
  std::lock_guard<std::mutex> lock(loginMutex);
  int n = 0;
  for (int r : loginRequests) n += r == kLoginConnected;
  return n;
}

// What the reconnection callback saw, and when it stops: at the tick
// numbered stopAtTick (0: never) it answers stopWith.
struct Recorder {
  std::vector<int> events;
  std::vector<std::string> texts;
  int ticks = 0;
  int stopAtTick = 0;
  int stopWith = 0;
  std::function<void()> onFirstTick;
};
int recordEvent(Sess_o*, int event, void* data, const char* text) {
  Recorder* r = static_cast<Recorder*>(data);
  r->events.push_back(event);
  r->texts.push_back(text != nullptr ? text : "");
  if (event == kReconnectTick) {
    r->ticks++;
    if (r->ticks == 1 && r->onFirstTick) r->onFirstTick();
    if (r->stopAtTick != 0 && r->ticks == r->stopAtTick) return r->stopWith;
  }
  return kReconnectGoOn;
}

// The error log into a temporary file for the life of the object.
struct ErrorLogCapture {
  FILE* file = tmpfile();
  ErrorLogCapture() {
    errorLogFile.stream = file;
    errorLogFile.enabled = 1;
  }
  ~ErrorLogCapture() {
    errorLogFile.enabled = 0;
    errorLogFile.stream = nullptr;
    if (file != nullptr) fclose(file);
  }
  std::string text() {
    std::string logged;
    if (file == nullptr) return logged;
    fflush(file);
    rewind(file);
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) logged += line;
    fseek(file, 0, SEEK_END);
    return logged;
  }
  ErrorLogCapture(const ErrorLogCapture&) = delete;
  ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;
};

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class SessionCheckCase : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    FrontEndHooks hooks{};
    hooks.gsLoginCallback = recordLogin;
    feRegisterHooks(&hooks);
    {
      std::lock_guard<std::mutex> lock(loginMutex);
      loginRequests.clear();
    }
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
    dataDir = data.path() + "/server";
    ASSERT_EQ(serve_test::runVltserver(
                  {"register-node", "--data-dir", dataDir, kNode, "--password-file", "-"},
                  std::string(kPassword) + "\n"),
              0);
    server = std::make_unique<ServerProcess>(dataDir);
    ASSERT_TRUE(server->start({})) << server->printed();
    options.tcpPort = server->port();
  }
  void TearDown() override {
    server.reset();
    feRegisterHooks(nullptr);
    vltFree(platform::replaceExtPerms(savedPerms), __FILE__, __LINE__);
    comm_test::CatalogueCase::TearDown();
  }
  SessionPtr signedOn() {
    SessionPtr sess(new_SessionObject(&options, 1));
    EXPECT_EQ(CheckSession(sess.get(), 0), 0);
    EXPECT_EQ(sess->sessGetState(), sSignedOn);
    return sess;
  }
  // A one-shot command that changes the catalogue is refused while a server
  // serves the directory: stops the server, runs the steps, then starts a
  // server again on the port the session knows.
  void whileStopped(const std::function<void()>& steps) {
    int port = server->port();
    server->stop();
    steps();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(startAgainOn(port)) << server->printed();
  }
  // A new server over the same data, listening on port.
  bool startAgainOn(int port) {
    server = std::make_unique<ServerProcess>(dataDir);
    return server->start({}, "127.0.0.1:" + std::to_string(port));
  }

  // The server's own log, where the events a client sends are written.
  std::string serverLog() { return serve_test::readFile(dataDir + "/vltserver.log"); }
  // Waits (20 s at most) until the server's log holds line times times.
  int serverLogged(const std::string& line, int times) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int n = occurrences(serverLog(), line);
    while (n < times && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      n = occurrences(serverLog(), line);
    }
    return n;
  }
  void vltserverCommand(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> full = {args[0], "--data-dir", dataDir};
    full.insert(full.end(), args.begin() + 1, args.end());
    std::string output;
    ASSERT_EQ(serve_test::runVltserver(full, input, &output), 0) << output;
  }

  clientOptions options{CLBackup};
  core_test::TempDir data;
  std::string dataDir;
  std::unique_ptr<ServerProcess> server;
  extPerms* savedPerms = nullptr;
};

TEST_F(SessionCheckCase, ALiveSessionIsKeptWithoutASecondSignOn) {
  SessionPtr sess = signedOn();
  ASSERT_EQ(connectedReports(), 1);
  EXPECT_EQ(IsConnected(sess.get()), 1);
  EXPECT_EQ(CheckSession(sess.get(), 0), 0);
  EXPECT_EQ(CheckSession2(sess.get(), 0, recordEvent, nullptr), 0);
  EXPECT_EQ(connectedReports(), 1);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
}

TEST_F(SessionCheckCase, ASessionBusyOnAnotherThreadIsNotConnectedButNotLoggedOnAgain) {
  SessionPtr sess = signedOn();
  std::atomic<int> phase{0};
  std::thread holder([&] {
    sess->sessLock(GETLOCK);
    phase = 1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (phase.load() < 2 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Holds on a little while CheckSession waits, then lets go.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sess->sessLock(FREELOCK);
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (phase.load() < 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(phase.load(), 1);
  EXPECT_EQ(IsConnected(sess.get()), 0);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
  phase = 2;
  EXPECT_EQ(CheckSession(sess.get(), 0), 0);
  holder.join();
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
  EXPECT_EQ(connectedReports(), 1);
  // The session still talks to the server after the wait.
  EXPECT_EQ(IsConnected(sess.get()), 1);
}

TEST_F(SessionCheckCase, ALostConnectionWithoutRestartDurationGives500AtOnce) {
  SessionPtr sess = signedOn();
  server->stop();
  Recorder recorder;
  EXPECT_EQ(CheckSession2(sess.get(), 0, recordEvent, &recorder), 500);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(ReopenSess(sess.get(), recordEvent, &recorder), 500);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(SessionCheckCase, TheCallbackStopsTheReconnectionWithItsValue) {
  struct Row {
    int duration;
    int stopAtTick;
  };
  // 9999 never gives up by itself; the callback's value ends it either way.
  for (Row row : {Row{1, 3}, Row{kCommRestartForever, 4}}) {
    SCOPED_TRACE(row.duration);
    SessionPtr sess = signedOn();
    int port = server->port();
    server->stop();
    options.commRestartDuration = row.duration;
    Recorder recorder;
    recorder.stopAtTick = row.stopAtTick;
    recorder.stopWith = 77;
    EXPECT_EQ(CheckSession2(sess.get(), 0, recordEvent, &recorder), 77);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front(), kReconnectLost);
    EXPECT_EQ(recorder.ticks, row.stopAtTick);
    for (size_t i = 1; i < recorder.events.size(); i++) {
      EXPECT_EQ(recorder.events[i], kReconnectTick);
      EXPECT_EQ(recorder.texts[i].size(), 8u) << recorder.texts[i];  // hh:mm:ss
    }
    EXPECT_EQ(sess->sessGetUint32(46), 0u);
    ASSERT_TRUE(startAgainOn(port));
  }
}

TEST_F(SessionCheckCase, AReturningServerEndsTheReconnectionWithEvent4AndOneMoreCount) {
  options.commRestartDuration = 1;
  for (int reopen : {0, 1}) {
    SCOPED_TRACE(reopen);
    SessionPtr sess = signedOn();
    int port = server->port();
    server->stop();
    Recorder recorder;
    recorder.onFirstTick = [&] {
      ASSERT_TRUE(startAgainOn(port));
    };
    if (reopen) {
      // The broken session is found by the caller's own verb.
      sess->sessClose();
      EXPECT_EQ(ReopenSess(sess.get(), recordEvent, &recorder), 0);
    } else {
      EXPECT_EQ(CheckSession2(sess.get(), 0, recordEvent, &recorder), 0);
    }
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events.front(), kReconnectLost);
    EXPECT_EQ(recorder.events[1], kReconnectTick);
    EXPECT_EQ(recorder.events.back(), kReconnectDone);
    EXPECT_EQ(sess->sessGetUint32(46), 1u);
    EXPECT_EQ(sess->sessGetState(), sSignedOn);
    EXPECT_EQ(IsConnected(sess.get()), 1);
  }
}

TEST_F(SessionCheckCase, AProxyRequestedOnAClusterNodeFailsAndClosesTheSession) {
  SessionPtr sess = signedOn();
  options.clusterNode = 1;
  sess->sessSetString(75, "OTHERNODE");
  sess->sessSetBool(73, 1);
  ErrorLogCapture errorLog;
  int rc = CheckSession(sess.get(), 0);
  ASSERT_EQ(sess->sessTestFuncMap(33), 1);  // the server supports proxy nodes
  EXPECT_EQ(rc, 5748);
  EXPECT_EQ(sess->sessGetBool(73), 0);
  EXPECT_EQ(sess->sessGetBool(74), 0);
  EXPECT_EQ(sess->shadowOptions, nullptr);
  EXPECT_NE(sess->sessGetState(), sSignedOn);
  std::string logged = errorLog.text();
  EXPECT_EQ(occurrences(logged, "VLM1662E"), 1) << logged;
  EXPECT_NE(logged.find(std::string(kNode)), std::string::npos) << logged;
  EXPECT_NE(logged.find("OTHERNODE"), std::string::npos) << logged;
}

TEST_F(SessionCheckCase, AnAsNodeProxyWorksOnShadowOptionsAndEndingItRestoresTheNodesOwn) {
  ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
    vltserverCommand({"register-node", "OTHERNODE", "--password-file", "-"}, "OTHERPW\n");
    vltserverCommand({"grant-proxy", "OTHERNODE", kNode});
    vltserverCommand({"option-set", "OTHERNODE", "RESOURCEUTILIZATION", "7", "--force"});
  }));
  options.resourceUtilization = 3;
  SessionPtr sess = signedOn();
  sess->sessSetString(75, "OTHERNODE");
  sess->sessSetBool(73, 1);
  ASSERT_EQ(CheckSession(sess.get(), 1), 0);
  ASSERT_EQ(sess->sessTestFuncMap(33), 1);
  EXPECT_EQ(sess->sessGetBool(74), 1);
  EXPECT_EQ(sess->sessGetBool(73), 0);
  ASSERT_NE(sess->shadowOptions, nullptr);
  // The other node's option set reached the proxy's copy, not the options.
  EXPECT_EQ(sess->shadowOptions->resourceUtilization, 7);
  EXPECT_EQ(options.resourceUtilization, 3);
  EXPECT_EQ(serverLogged("acts for OTHERNODE", 1), 1);

  // Clearing the as-node name ends the proxy at the next check.
  sess->sessSetString(75, "");
  sess->sessSetBool(73, 1);
  ASSERT_EQ(CheckSession(sess.get(), 0), 0);
  EXPECT_EQ(sess->sessGetBool(74), 0);
  EXPECT_EQ(sess->shadowOptions, nullptr);
  EXPECT_STREQ(sess->sessGetString(38), kNode);
  EXPECT_EQ(options.resourceUtilization, 3);
  EXPECT_EQ(IsConnected(sess.get()), 1);
  EXPECT_EQ(connectedReports(), 1);
}

TEST_F(SessionCheckCase, AProxyForANodeNotGrantedFailsAndLeavesNoShadowOptions) {
  ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
    vltserverCommand({"register-node", "OTHERNODE", "--password-file", "-"}, "OTHERPW\n");
  }));
  SessionPtr sess = signedOn();
  sess->sessSetString(75, "OTHERNODE");
  sess->sessSetBool(73, 1);
  ErrorLogCapture errorLog;
  EXPECT_NE(CheckSession(sess.get(), 0), 0);
  EXPECT_EQ(sess->sessGetBool(74), 0);
  EXPECT_EQ(sess->shadowOptions, nullptr);
  EXPECT_NE(sess->sessGetState(), sSignedOn);
  EXPECT_EQ(occurrences(errorLog.text(), "VLM1662E"), 1) << errorLog.text();
}

TEST_F(SessionCheckCase, LoadOneQueriesThePolicySetAndLoadZeroLeavesItAlone) {
  SessionPtr sess = signedOn();
  policyObject_t* policy = sess->policyObject;
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->psqGetPolHdr(policy, 0), nullptr);  // load 0 queried nothing
  ASSERT_EQ(CheckSession(sess.get(), 1), 0);
  pmPolicyHdr* hdr = policy->psqGetPolHdr(policy, 0);
  ASSERT_NE(hdr, nullptr);
  ASSERT_GT(hdr->numberOfMCs, 0);
  uint16_t classes = hdr->numberOfMCs;
  EXPECT_NE(policy->psqGetMC(policy, nullptr, 0), nullptr);  // the default class
  // Another load replaces the set with the server's again.
  hdr->numberOfMCs = 0;
  ASSERT_EQ(CheckSession(sess.get(), 1), 0);
  hdr = policy->psqGetPolHdr(policy, 0);
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(hdr->numberOfMCs, classes);
  EXPECT_EQ(IsConnected(sess.get()), 1);
  EXPECT_EQ(connectedReports(), 1);
}

TEST_F(SessionCheckCase, AFailingPolicyQueryLogsTheSessionOff) {
  // ARCHMC naming no class of the set: the query keeps the set and fails.
  char archMC[] = "NOSUCHCLASS";
  options.archMC = archMC;
  SessionPtr sess = signedOn();
  EXPECT_EQ(CheckSession(sess.get(), 1), 187);
  EXPECT_NE(sess->sessGetState(), sSignedOn);
  options.archMC = nullptr;
}

TEST_F(SessionCheckCase, AClientViewTheServerLacksLogs1930) {
  options.clientView = 1;
  {
    // The stand-in's own map has neither bit 36 nor bit 39.
    SessionPtr sess = signedOn();
    ASSERT_EQ(sess->sessTestFuncMap(36), 0);
    ASSERT_EQ(sess->sessTestFuncMap(39), 0);
    ErrorLogCapture errorLog;
    EXPECT_EQ(CheckSession(sess.get(), 0), 0);
    EXPECT_EQ(occurrences(errorLog.text(), "VLM1930W"), 1) << errorLog.text();
    options.clientView = 0;
    EXPECT_EQ(CheckSession(sess.get(), 0), 0);
    EXPECT_EQ(occurrences(errorLog.text(), "VLM1930W"), 1) << errorLog.text();
  }
  // The same map with bit 36.
  int port = server->port();
  server->stop();
  server = std::make_unique<ServerProcess>(dataDir);
  ASSERT_TRUE(server->start({"--funcmap", "F77BBF6EFE8000000000000000000000"},
                            "127.0.0.1:" + std::to_string(port)))
      << server->printed();
  options.clientView = 1;
  SessionPtr sess = signedOn();
  ASSERT_EQ(sess->sessTestFuncMap(36), 1);
  ErrorLogCapture errorLog;
  EXPECT_EQ(CheckSession(sess.get(), 0), 0);
  EXPECT_EQ(occurrences(errorLog.text(), "VLM1930W"), 0) << errorLog.text();
  options.clientView = 0;
}

TEST_F(SessionCheckCase, AFailingLanFreeLogonFallsBackDirectlyWithOneEventPerSession) {
  options.enableLanFree = 1;
  ErrorLogCapture errorLog;
  SessionPtr sess(new_SessionObject(&options, 1));
  ASSERT_EQ(sess->sessGetUint8(61), 1);  // the LAN-free path, no storage agent behind it
  ASSERT_EQ(CheckSession(sess.get(), 0), 0);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
  EXPECT_EQ(sess->sessGetUint8(61), 0);
  EXPECT_EQ(sess->sessGetUint16(26), kCommMethodTcpIp);
  EXPECT_EQ(sess->sessGetBool(88), 1);
  EXPECT_EQ(occurrences(errorLog.text(), "VLM9201W"), 1) << errorLog.text();
  // The event goes with the session's next verb.
  EXPECT_EQ(IsConnected(sess.get()), 1);
  EXPECT_EQ(serverLogged("event 14048", 1), 1) << serverLog();

  // The same fall-back again on this session: the message, but no event.
  sess->sessClose();
  sess->sessTerminate();
  sess->sessSetUint8(61, 1);
  sess->sessSetUint16(26, kCommMethodInProcess);
  ASSERT_EQ(CheckSession(sess.get(), 0), 0);
  EXPECT_EQ(sess->sessGetUint8(61), 0);
  EXPECT_EQ(occurrences(errorLog.text(), "VLM9201W"), 2) << errorLog.text();
  // The ping is answered after any event sent before it was logged.
  EXPECT_EQ(IsConnected(sess.get()), 1);
  EXPECT_EQ(occurrences(serverLog(), "event 14048"), 1) << serverLog();
  options.enableLanFree = 0;
}

TEST_F(SessionCheckCase, AReconnectionThatMeetsSignOnResult19Gives69AndClosesTheSession) {
  options.commRestartDuration = 1;
  for (int reopen : {0, 1}) {
    SCOPED_TRACE(reopen);
    SessionPtr sess = signedOn();
    int port = server->port();
    server->stop();
    Recorder recorder;
    recorder.onFirstTick = [&] {
      ASSERT_TRUE(startAgainOn(port));
      // The stand-in never answers 19; the flag is what the sign-on reply
      // sets when a server does.
      sess->sessSetBool(45, 1);
    };
    if (reopen) {
      sess->sessClose();
      EXPECT_EQ(ReopenSess(sess.get(), recordEvent, &recorder), 69);
    } else {
      EXPECT_EQ(CheckSession2(sess.get(), 0, recordEvent, &recorder), 69);
    }
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front(), kReconnectLost);
    EXPECT_NE(std::find(recorder.events.begin(), recorder.events.end(), kReconnectSignOn19),
              recorder.events.end());
    EXPECT_EQ(std::find(recorder.events.begin(), recorder.events.end(), kReconnectDone),
              recorder.events.end());
    EXPECT_EQ(sess->sessGetBool(45), 0);
    EXPECT_NE(sess->sessGetState(), sSignedOn);
    EXPECT_EQ(sess->sessGetUint32(46), 0u);
  }
}

TEST_F(SessionCheckCase, SwitchingWithoutLanFreeOrForceLeavesTheSessionAlone) {
  SessionPtr sess = signedOn();
  server->stop();
  // Not forced: nothing is checked, even though the server is gone.
  EXPECT_EQ(CheckAndSwitchSession(sess.get(), 0, 0), 0);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
  // Forced on the direct path: an ordinary check, which finds the loss.
  EXPECT_LT(CheckAndSwitchSession(sess.get(), 0, 1), 0);
}

TEST_F(SessionCheckCase, LoadOneAppliesTheServersOptionSetAndANodeWithoutOneGoesOn) {
  // Without a set for the node the server's "no match" is no failure.
  {
    SessionPtr sess = signedOn();
    EXPECT_EQ(CheckSession(sess.get(), 1), 0);
    EXPECT_EQ(IsConnected(sess.get()), 1);
  }
  ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
    ASSERT_EQ(serve_test::runVltserver({"option-set", "--data-dir", dataDir, kNode,
                                        "RESOURCEUTILIZATION", "7", "--force"},
                                       ""),
              0);
  }));
  options.resourceUtilization = 3;
  SessionPtr sess = signedOn();
  EXPECT_EQ(options.resourceUtilization, 3);  // load 0 leaves the options alone
  ASSERT_EQ(CheckSession(sess.get(), 1), 0);
  ASSERT_EQ(sess->sessTestFuncMap(6), 1);  // the server offers option sets
  EXPECT_EQ(options.resourceUtilization, 7);
  EXPECT_EQ(IsConnected(sess.get()), 1);
  EXPECT_EQ(connectedReports(), 2);  // one sign-on per session, none for the loads
}

TEST_F(SessionCheckCase, TheConnectionRecordTellsTheServerOrNotConnected) {
  SessionPtr sess = signedOn();
  ConnectionInfo(sess.get());
  {
    std::lock_guard<std::mutex> lock(loginMutex);
    EXPECT_EQ(lastInfo.serverName, sess->sessGetString(34));
    EXPECT_FALSE(lastInfo.serverName.empty());
    uint16_t v = 0, r = 0, l = 0, sub = 0;
    sess->sessGetServerLevel(&v, &r, &l, &sub);
    EXPECT_EQ(lastInfo.serverVersion, "Version " + std::to_string(v) + ", Release " +
                                          std::to_string(r) + ", Level " + std::to_string(l));
    EXPECT_TRUE(lastInfo.backupDelete == "Yes" || lastInfo.backupDelete == "No")
        << lastInfo.backupDelete;
    EXPECT_EQ(lastInfo.nodeName, kNode);
    EXPECT_FALSE(lastInfo.authorities.empty());
    EXPECT_EQ(lastInfo.storageAgent, 0);
    EXPECT_EQ(lastInfo.saName, "");
  }
  Logoff(sess.get());
  ConnectionInfo(sess.get());
  std::lock_guard<std::mutex> lock(loginMutex);
  EXPECT_EQ(lastInfo.serverName, "NOT CONNECTED");
  for (const std::string& text : {lastInfo.serverType, lastInfo.serverVersion,
                                  lastInfo.lastAccess, lastInfo.authorities})
    EXPECT_EQ(text, "");
  EXPECT_EQ(lastInfo.nodeName, kNode);
  EXPECT_EQ(lastInfo.storageAgent, 0);
  EXPECT_FALSE(lastInfo.ssl);
}

// The server's statements of the node: an exclude that decides /srv/x/...
// for compression, and an include naming a class the policy lacks.
class ServerStatements : public SessionCheckCase {
 protected:
  void SetUp() override {
    SessionCheckCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
      vltserverCommand({"option-set", kNode, "EXCLUDE.COMPRESSION", "/srv/x/*"});
      vltserverCommand({"option-set", kNode, "INCLUDE", "/srv/inc/* NOCLASS"});
    }));
    ASSERT_EQ(options.optValidateAnyOptionStr("EXCLUDE.COMPRESSION /local/*", 1, kOptSrcFile), 0);
  }
  // The entries of the file list by origin.
  void countEntries(int* server, int* local) {
    *server = *local = 0;
    std::shared_lock<std::shared_mutex> walk(options.inclExcl->walkLock);
    for (const mxInclExcl* e = options.inclExcl->fileInExList; e != nullptr; e = e->next)
      ++(e->sourceTag == 1 ? *server : *local);
  }
  uint16_t compression(const char* name) {
    return options.inclExcl->checkIncludeExclude(nullptr, name, kIEFuncCompress, 1);
  }
};

TEST_F(ServerStatements, EachLoadReplacesTheServersStatementsAndBindsTheirClasses) {
  ASSERT_NE(options.inclExcl, nullptr);
  SessionPtr sess = signedOn();
  ErrorLogCapture errorLog;
  for (int load = 1; load <= 3; ++load) {
    SCOPED_TRACE(load);
    ASSERT_EQ(CheckSession(sess.get(), 1), 0);
    int server = 0, local = 0;
    countEntries(&server, &local);
    EXPECT_EQ(server, 2);
    EXPECT_EQ(local, 1);
    EXPECT_EQ(compression("/srv/x/a"), kIEModeExclude);
    EXPECT_EQ(compression("/local/a"), kIEModeExclude);
    EXPECT_EQ(compression("/elsewhere/a"), 0);
  }
  // The server's include names a class the policy lacks: the default class,
  // and message 9990 at each binding.
  policyObject_t* policy = sess->policyObject;
  const mxInclExcl* include = nullptr;
  for (const mxInclExcl* e = options.inclExcl->fileInExList; e != nullptr; e = e->next)
    if (e->mode == kIEModeInclude) include = e;
  ASSERT_NE(include, nullptr);
  EXPECT_STREQ(include->mcName, "NOCLASS");
  EXPECT_EQ(include->mcBound, policy->psqGetMC(policy, nullptr, 0));
  EXPECT_EQ(occurrences(errorLog.text(), "VLM9990W"), 3) << errorLog.text();

  // A node whose set is cleared keeps only its own statements.
  ASSERT_NO_FATAL_FAILURE(
      whileStopped([&] { vltserverCommand({"option-set", kNode, "--clear"}); }));
  SessionPtr again = signedOn();
  ASSERT_EQ(CheckSession(again.get(), 1), 0);
  int server = 0, local = 0;
  countEntries(&server, &local);
  EXPECT_EQ(server, 0);
  EXPECT_EQ(local, 1);
  EXPECT_EQ(compression("/srv/x/a"), 0);
}

// Walks on other threads ask the statements while another session reads the
// option set again and again: the server's exclude decides every walk, none
// sees the lists between the old set and the new one.
TEST_F(ServerStatements, WalksOnOtherThreadsNeverMissTheServersStatementsWhileASessionReloads) {
  SessionPtr first = signedOn();
  ASSERT_EQ(CheckSession(first.get(), 1), 0);
  ASSERT_EQ(compression("/srv/x/a"), kIEModeExclude);
  std::atomic<bool> done{false};
  std::atomic<int> walks{0}, missed{0};
  std::vector<std::thread> walkers;
  for (int t = 0; t < 4; ++t)
    walkers.emplace_back([&] {
      while (!done.load()) {
        if (compression("/srv/x/a") != kIEModeExclude) ++missed;
        if (compression("/local/b") != kIEModeExclude) ++missed;
        ++walks;
        std::this_thread::yield();
      }
    });
  SessionPtr reloading = signedOn();
  int failures = 0;
  for (int i = 0; i < 15; ++i) failures += CheckSession(reloading.get(), 1) != 0;
  done = true;
  for (std::thread& t : walkers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(walks.load(), 0);
  EXPECT_EQ(missed.load(), 0);
  int server = 0, local = 0;
  countEntries(&server, &local);
  EXPECT_EQ(server, 2);
  EXPECT_EQ(local, 1);
}

}  // namespace
