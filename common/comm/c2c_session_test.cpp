// Client-to-client sessions against a fake acceptor daemon and a fake agent
// on loopback: the daemon answers diRequestConnection with the agent's port,
// the agent identifies, signs on and runs its side of the mutual challenge
// with the administrator's password (or the node's, in the node message),
// then plays what each case needs.
#include "common/comm/c2c_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_test_support.h"
#include "common/comm/crypto.h"
#include "common/comm/inter_client_test_support.h"
#include "common/comm/inter_client_verbs.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/frontend_hooks.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"

namespace {

using ic_test::Bytes;
using ic_test::hexOf;
using ic_test::VerbBytes;
using verb_test::VerbPeer;

constexpr char kAdmin[] = "ADMIN";
constexpr char kAdminPassword[] = "Secret7";
constexpr char kLocalNode[] = "LOCALNODE";
constexpr char kMultiNode[] = "MULTI";

uint32_t typeOf(const Bytes& verb) {
  if (verb.size() < 12) return 0;
  uint32_t type = 0;
  for (int i = 4; i < 8; ++i) type = (type << 8) | static_cast<uint8_t>(verb[i]);
  return type;
}

// The referenced bytes of a received verb (data area at dataStart).
Bytes refOf(const Bytes& verb, size_t at, size_t dataStart) {
  if (verb.size() < at + 4) return Bytes();
  size_t offset = (static_cast<uint8_t>(verb[at]) << 8) | static_cast<uint8_t>(verb[at + 1]);
  size_t length = (static_cast<uint8_t>(verb[at + 2]) << 8) | static_cast<uint8_t>(verb[at + 3]);
  if (dataStart + offset + length > verb.size()) return Bytes();
  return verb.substr(dataStart + offset, length);
}

Bytes pingVerb() { return VerbBytes(VB_diPing, 30, 30).u16(12, 1).str(); }
Bytes endTxnVerb(uint8_t vote, uint16_t reason) {
  return VerbBytes(VB_diEndTxn, 33, 33).u16(12, 1).u8(14, vote).u16(15, reason).str();
}

// What the fake remote host does, and what it saw.
struct AgentScript {
  uint16_t daemonResult = 0;
  uint16_t identifyResult = 0;
  std::string platform = "SUN SOLARIS";
  uint8_t authentication = 1;
  uint16_t signOnResult = 0;
  const char* password = kAdminPassword;  // the one the agent knows
  bool asNode = false;  // the challenge travels in the node message, not the user's
  bool wrongProof = false;
  uint8_t userResult = 0;
  // Runs on the agent's thread once the challenge is over.
  std::function<void(VerbPeer&)> afterAuth;
};

class FakeRemote {
 public:
  explicit FakeRemote(AgentScript s) : script(std::move(s)) {
    thread_ = std::thread([this] { run(); });
  }
  ~FakeRemote() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string daemonPort() const { return std::to_string(daemon_.port()); }

  // Read after join().
  AgentScript script;
  Bytes connectionRequest, identify, signOn, challengeAnswer;
  bool answerMatched = false;
  bool daemonClosed = false;  // the client closed the daemon's connection in time
  bool agentClosed = false;   // ... and the agent's
  std::vector<Bytes> rest;  // every verb after the challenge (or the refusal), until the close

 private:
  void run() {
    if (daemon_.acceptOne() < 0) return;
    connectionRequest = daemon_.readVerb();
    daemon_.sendBytes(VerbBytes(VB_diRequestConnectionResp, 36, 36)
                          .ucs(14, std::to_string(agent_.port()))
                          .u16(18, script.daemonResult)
                          .str());
    daemonClosed = daemon_.clientClosed();
    if (script.daemonResult != 0) return;
    if (agent_.acceptOne() < 0) return;
    identify = agent_.readVerb();
    agent_.sendBytes(VerbBytes(VB_diIdentifyResp, 203, 203)
                         .u16(12, 1)
                         .ucs(22, "REMOTESERVER")
                         .ucs(38, script.platform)
                         .u16(100, 21)
                         .u8(116, script.authentication)
                         .u16(117, script.identifyResult)
                         .str());
    bool goOn = script.identifyResult == 0 && script.platform == "SUN SOLARIS" &&
                script.authentication != 0;
    if (goOn) goOn = signOnAndChallenge();
    if (goOn && script.afterAuth) script.afterAuth(agent_);
    for (;;) {
      Bytes verb = agent_.readVerb(15000);
      if (verb.size() < 12) break;
      rest.push_back(verb);
    }
    agentClosed = agent_.clientClosed(100);
  }

  bool signOnAndChallenge() {
    signOn = agent_.readVerb();
    agent_.sendBytes(VerbBytes(VB_diSignOnResp, 45, 45)
                         .ucs(14, "SUN SOLARIS")
                         .u16(18, script.signOnResult)
                         .str());
    if (script.signOnResult != 0) return false;
    // K1 and K2 under the password's key, in the user message.
    const size_t messageAt = script.asNode ? 14 : 18;
    Bytes first = agent_.readVerb();
    Bytes userMsg = refOf(first, messageAt, 38);
    if (userMsg.size() != 16) return false;
    std::string upper = script.password;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    DESCrypt des;
    unsigned char passwordKey[16] = {}, keys[16] = {};
    des.utEncKey(reinterpret_cast<const unsigned char*>(upper.data()),
                 static_cast<uint32_t>(upper.size()), passwordKey);
    uint32_t length = 16;
    des.cipherData(0, passwordKey, reinterpret_cast<const unsigned char*>(userMsg.data()), 16,
                   keys, &length);
    // The proof (K2) and a challenge of our own, under K1.
    unsigned char reply[16], sealed[16];
    memcpy(reply, keys + 8, 8);
    if (script.wrongProof) reply[0] ^= 0x01;
    const unsigned char challenge[8] = {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    memcpy(reply + 8, challenge, 8);
    des.cipherData(1, keys, reply, 16, sealed, &length);
    VerbBytes sealedReply(VB_diSignOnAuthEx, 38, 38);
    sealedReply.ref(14 + 18 - messageAt, 0, 0)
        .bytes(static_cast<uint32_t>(messageAt), Bytes(reinterpret_cast<char*>(sealed), 16));
    agent_.sendBytes(sealedReply.str());
    challengeAnswer = agent_.readVerb();
    Bytes answer = refOf(challengeAnswer, messageAt, 38);
    if (answer.size() == 8) {
      unsigned char plain[8];
      length = 8;
      des.cipherData(0, keys, reinterpret_cast<const unsigned char*>(answer.data()), 8, plain,
                     &length);
      answerMatched = memcmp(plain, challenge, 8) == 0;
    }
    agent_.sendBytes(VerbBytes(VB_diAuthResultEx, 46, 46)
                         .u8(28, script.asNode ? script.userResult : 0)
                         .u8(29, script.asNode ? 0 : script.userResult)
                         .str());
    return true;
  }

  VerbPeer daemon_;
  VerbPeer agent_;
  std::thread thread_;
};

// Waits for the flag in steps, at most the seconds given.
bool waitFor(const std::atomic<bool>& flag, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!flag.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return flag.load();
}

class C2CSessionTest : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    options.tcpBuffSize = 32768;
    snprintf(options.nodeName, sizeof options.nodeName, "%s", kLocalNode);
  }
  void TearDown() override {
    comm::c2cKeepAliveSecondsPerMinute.store(60);
    comm_test::CatalogueCase::TearDown();
  }

  int start(C2C& c2c, FakeRemote& remote, int16_t* handle) {
    return c2c.C2CInitSession(handle, kLocalNode, kMultiNode, "REMOTENODE", "127.0.0.1",
                              remote.daemonPort().c_str(), &options, nullptr);
  }

  clientOptions options{CLBackup};
};

// ---- The way in ---------------------------------------------------------------------------------

TEST_F(C2CSessionTest, DaemonAgentSignOnAndTheMutualChallenge) {
  AgentScript script;
  script.afterAuth = [](VerbPeer& agent) {
    // Two pings ahead of the real answer: the receive discards them.
    agent.sendBytes(pingVerb() + pingVerb() + endTxnVerb(1, 0x0203));
  };
  FakeRemote remote(script);
  {
    C2C c2c(1);  // completions on the session's own reply queue
    ASSERT_EQ(c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword), 0);
    int16_t handle = 0;
    ASSERT_EQ(start(c2c, remote, &handle), 0);
    EXPECT_EQ(handle, 1);

    char text[kC2CNameSize] = {};
    c2c.C2CGetRemoteNodeName(handle, text);
    EXPECT_STREQ(text, "REMOTENODE");
    c2c.C2CGetRemoteHostPortNum(handle, text);
    EXPECT_EQ(text, remote.daemonPort());
    c2c.C2CGetLocalKvdNodeName(handle, text);
    EXPECT_STREQ(text, kLocalNode);

    ASSERT_EQ(c2c.C2CPutSessInRecvState(handle), 0);
    ASSERT_EQ(c2c.C2CRecvVerbBuffer(handle), 0);
    uint8_t vote = 0;
    uint16_t reason = 0;
    ASSERT_EQ(iccuUnpackEndTxn(c2c.C2CGetVerbBuffer(handle), &vote, &reason), 0);
    EXPECT_EQ(vote, 1);
    EXPECT_EQ(reason, 0x0203);

    ASSERT_EQ(icKillProcessSend(&c2c, handle, 4321), 0);
    EXPECT_EQ(c2c.C2CEndSession(handle), 0);
    // An ended handle, and handles never given out.
    EXPECT_EQ(c2c.C2CSendVerbBuffer(handle), kC2CRcBadHandle);
    EXPECT_EQ(c2c.C2CPutSessInRecvState(handle), kC2CRcBadHandle);
    EXPECT_EQ(c2c.C2CGetVerbBuffer(handle), nullptr);
    EXPECT_EQ(c2c.C2CEndSession(handle), 0);
    for (int16_t bad : {0, 2, -1}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(c2c.C2CSendVerbBuffer(bad), kC2CRcBadHandle);
      EXPECT_EQ(c2c.C2CEndSession(bad), 0);
    }
  }
  remote.join();
  EXPECT_EQ(hexOf(remote.connectionRequest),
            hexOf(VerbBytes(VB_diRequestConnection, 30, 30).str()));
  EXPECT_EQ(hexOf(remote.identify), hexOf(VerbBytes(VB_diIdentify, 46, 45)
                                              .u16(12, 1)
                                              .u16(14, 21)
                                              .ucs(18, kLocalNode)
                                              .ucs(22, kMultiNode)
                                              .str()));
  EXPECT_EQ(VerbBytes::ucs2(kAdmin), refOf(remote.signOn, 14, 72));
  EXPECT_TRUE(remote.answerMatched);
  ASSERT_EQ(remote.rest.size(), 2u);
  EXPECT_EQ(hexOf(remote.rest[0]),
            hexOf(VerbBytes(VB_diKillProcess, 32, 32).u16(12, 1).u16(14, 4321).str()));
  EXPECT_EQ(typeOf(remote.rest[1]), VB_diDisconnect);
}

// The program's login callback: types the node's password and keeps the
// names it was asked for.
std::mutex loginMutex;
std::vector<std::string> passwordAsks;
int typeNodePassword(int request, loginStruct_t* login) {
  if (request != kLoginAskPassword || login->passwordBuffer == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(loginMutex);
    passwordAsks.emplace_back(login->name != nullptr ? login->name : "");
  }
  snprintf(login->passwordBuffer, login->passwordCapacity + 1, "%s", "NodePw5");
  return 0;
}

TEST_F(C2CSessionTest, WithoutAnAdministratorTheNodeSignsOnWithThePasswordItIsAskedFor) {
  FrontEndHooks hooks{};
  hooks.gsLoginCallback = typeNodePassword;
  feRegisterHooks(&hooks);
  struct HooksBack {
    ~HooksBack() { feRegisterHooks(nullptr); }
  } hooksBack;
  {
    std::lock_guard<std::mutex> lock(loginMutex);
    passwordAsks.clear();
  }
  AgentScript script;
  script.asNode = true;
  script.password = "NodePw5";
  script.afterAuth = [](VerbPeer& agent) { agent.sendBytes(endTxnVerb(1, 0x0102)); };
  FakeRemote remote(script);
  {
    C2C c2c(1);
    int16_t handle = 0;
    ASSERT_EQ(start(c2c, remote, &handle), 0);
    EXPECT_EQ(handle, 1);
    // The session that the challenge opened carries verbs.
    ASSERT_EQ(c2c.C2CPutSessInRecvState(handle), 0);
    ASSERT_EQ(c2c.C2CRecvVerbBuffer(handle), 0);
    uint8_t vote = 0;
    uint16_t reason = 0;
    ASSERT_EQ(iccuUnpackEndTxn(c2c.C2CGetVerbBuffer(handle), &vote, &reason), 0);
    EXPECT_EQ(reason, 0x0102);
    EXPECT_EQ(c2c.C2CEndSession(handle), 0);
  }
  remote.join();
  // The node signs on by its own name; the agent read K1 and K2 under the
  // typed password and the client answered its challenge.
  EXPECT_EQ(VerbBytes::ucs2(kLocalNode), refOf(remote.signOn, 14, 72));
  EXPECT_TRUE(remote.answerMatched);
  std::lock_guard<std::mutex> lock(loginMutex);
  EXPECT_EQ(passwordAsks, std::vector<std::string>{kLocalNode});
}

TEST_F(C2CSessionTest, EachFailingStepGivesItsCode) {
  const struct {
    const char* what;
    std::function<void(AgentScript&)> set;
    int rc;
  } cases[] = {
      {"the daemon's result", [](AgentScript& s) { s.daemonResult = 3027; }, 3027},
      {"the agent's identify result", [](AgentScript& s) { s.identifyResult = 3028; }, 3028},
      {"another platform", [](AgentScript& s) { s.platform = "LINUX86"; }, kC2CRcPlatform},
      {"authentication off", [](AgentScript& s) { s.authentication = 0; }, kC2CRcAuthOff},
      {"the sign-on result", [](AgentScript& s) { s.signOnResult = 61; }, 61},
      {"a wrong proof", [](AgentScript& s) { s.wrongProof = true; }, kC2CRcAuthFailed},
      {"another password", [](AgentScript& s) { s.password = "other"; }, kC2CRcAuthFailed},
      {"the agent's user result", [](AgentScript& s) { s.userResult = 4; }, kC2CRcAuthFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentScript script;
    c.set(script);
    FakeRemote remote(script);
    {
      C2C c2c(1);
      c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword);
      int16_t handle = -5;
      EXPECT_EQ(start(c2c, remote, &handle), c.rc);
      EXPECT_EQ(handle, -5);
      EXPECT_EQ(c2c.C2CGetVerbBuffer(1), nullptr);
    }
    remote.join();
    EXPECT_TRUE(remote.daemonClosed);
    if (script.daemonResult == 0) {
      EXPECT_TRUE(remote.agentClosed);
    }
    if (script.platform != "SUN SOLARIS") {
      ASSERT_EQ(remote.rest.size(), 1u);
      EXPECT_EQ(typeOf(remote.rest[0]), VB_diDisconnect);
    } else {
      EXPECT_TRUE(remote.rest.empty());
    }
  }
}

TEST_F(C2CSessionTest, NamesPastTheirRoomAreRefusedBeforeAnyConnection) {
  const std::string name64(64, 'n'), port32(32, '1');
  const struct {
    const char* what;
    std::string local, multi, remote, address, port;
  } cases[] = {
      {"local node name", name64, kMultiNode, "R", "127.0.0.1", "1500"},
      {"multi-node name", kLocalNode, name64, "R", "127.0.0.1", "1500"},
      {"remote node name", kLocalNode, kMultiNode, name64, "127.0.0.1", "1500"},
      {"address", kLocalNode, kMultiNode, "R", name64, "1500"},
      {"port text", kLocalNode, kMultiNode, "R", "127.0.0.1", port32},
      {"not a port", kLocalNode, kMultiNode, "R", "127.0.0.1", "15x"},
  };
  C2C c2c(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int16_t handle = 0;
    EXPECT_EQ(c2c.C2CInitSession(&handle, c.local.c_str(), c.multi.c_str(), c.remote.c_str(),
                                 c.address.c_str(), c.port.c_str(), &options, nullptr),
              kC2CRcInvalid);
  }
  EXPECT_EQ(c2c.C2CSetAdminCredentials(name64.c_str(), "pw"), kC2CRcInvalid);
}

TEST_F(C2CSessionTest, CredentialsAreKeptOnlyWhenBothAreGiven) {
  // Without a kept user id the node signs on with its own name, and its
  // stored password is the credential (none here: the challenge fails).
  for (const char* password : {"", static_cast<const char*>(nullptr)}) {
    FakeRemote remote(AgentScript{});
    {
      C2C c2c(1);
      c2c.C2CSetAdminCredentials(kAdmin, password);
      int16_t handle = 0;
      EXPECT_EQ(start(c2c, remote, &handle), kC2CRcAuthFailed);
    }
    remote.join();
    EXPECT_EQ(VerbBytes::ucs2(kLocalNode), refOf(remote.signOn, 14, 72));
    EXPECT_TRUE(remote.agentClosed);
  }
}

// ---- Keep-alive --------------------------------------------------------------------------------

TEST_F(C2CSessionTest, TheKeepAliveIntervalIsKeptWithinItsRange) {
  C2C c2c;
  EXPECT_EQ(c2c.C2CGetKeepAliveInterval(), 5);
  const struct {
    int16_t given, kept;
  } cases[] = {{20, 15}, {15, 15}, {-1, 0}, {0, 0}, {7, 7}};
  for (const auto& c : cases) {
    c2c.C2CSetKeepAliveInterval(c.given);
    EXPECT_EQ(c2c.C2CGetKeepAliveInterval(), c.kept) << c.given;
  }
}

TEST_F(C2CSessionTest, AnIdleSessionIsPingedAndTheEchoesAreDiscarded) {
  comm::c2cKeepAliveSecondsPerMinute.store(1);
  std::atomic<bool> pinged{false};
  AgentScript script;
  Bytes firstAfterAuth;
  script.afterAuth = [&](VerbPeer& agent) {
    firstAfterAuth = agent.readVerb(30000);
    pinged.store(true);
    agent.sendBytes(pingVerb() + endTxnVerb(2, 9));
  };
  FakeRemote remote(script);
  {
    C2C c2c(1);
    c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword);
    c2c.C2CSetKeepAliveInterval(1);
    int16_t handle = 0;
    ASSERT_EQ(start(c2c, remote, &handle), 0);
    ASSERT_TRUE(waitFor(pinged, 40));
    ASSERT_EQ(c2c.C2CPutSessInRecvState(handle), 0);
    EXPECT_EQ(c2c.C2CRecvVerbBuffer(handle), 0);
    uint8_t vote = 0;
    uint16_t reason = 0;
    ASSERT_EQ(iccuUnpackEndTxn(c2c.C2CGetVerbBuffer(handle), &vote, &reason), 0);
    EXPECT_EQ(reason, 9);
  }
  remote.join();
  EXPECT_EQ(hexOf(firstAfterAuth), hexOf(pingVerb()));
}

TEST_F(C2CSessionTest, AnIntervalOfZeroSendsNoPings) {
  comm::c2cKeepAliveSecondsPerMinute.store(1);
  FakeRemote remote(AgentScript{});
  {
    C2C c2c(1);
    c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword);
    c2c.C2CSetKeepAliveInterval(-1);
    int16_t handle = 0;
    ASSERT_EQ(start(c2c, remote, &handle), 0);
    // More than one monitor round with one-second "minutes".
    std::this_thread::sleep_for(std::chrono::seconds(7));
    ASSERT_EQ(icKillProcessSend(&c2c, handle, 1), 0);
  }
  remote.join();
  ASSERT_FALSE(remote.rest.empty());
  EXPECT_EQ(typeOf(remote.rest[0]), VB_diKillProcess);
}

// ---- Verbs, completions and the end of a worker ---------------------------------------------

TEST_F(C2CSessionTest, BackupSendsATransactionAndEndsItWhenTheBackupFails) {
  FakeRemote remote(AgentScript{});
  {
    C2C c2c(1);
    c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword);
    int16_t handle = 0;
    ASSERT_EQ(start(c2c, remote, &handle), 0);
    diBackupReq_t request{};
    request.node = "REMOTENODE";
    request.fs = "/home";
    ASSERT_EQ(icBackupSend(&c2c, handle, &request), 0);
    // A request too large for one verb: the transaction ends with vote 2
    // and the packing's code.
    std::string huge(20000, 'h');
    request.hl = huge.c_str();
    EXPECT_EQ(icBackupSend(&c2c, handle, &request), kIccuRcProtocol);
    EXPECT_EQ(icBackupSend(&c2c, 7, &request), kC2CRcBadHandle);
  }
  remote.join();
  ASSERT_EQ(remote.rest.size(), 5u);
  EXPECT_EQ(hexOf(remote.rest[0]), hexOf(VerbBytes(VB_diBeginTxn, 30, 30).u16(12, 1).str()));
  EXPECT_EQ(typeOf(remote.rest[1]), VB_diBackup);
  EXPECT_EQ(VerbBytes::ucs2("/home"), refOf(remote.rest[1], 20, 186));
  EXPECT_EQ(typeOf(remote.rest[2]), VB_diBeginTxn);
  EXPECT_EQ(hexOf(remote.rest[3]), hexOf(endTxnVerb(2, kIccuRcProtocol)));
  EXPECT_EQ(typeOf(remote.rest[4]), VB_diDisconnect);
}

TEST_F(C2CSessionTest, SharedCompletionsNameTheirSession) {
  AgentScript script;
  script.afterAuth = [](VerbPeer& agent) { agent.sendBytes(endTxnVerb(1, 0)); };
  FakeRemote first(script), second(AgentScript{});
  {
    C2C c2c;  // shared completions
    c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword);
    int16_t one = 0, two = 0;
    ASSERT_EQ(start(c2c, first, &one), 0);
    ASSERT_EQ(start(c2c, second, &two), 0);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two, 2);
    EXPECT_EQ(c2c.C2CRecvVerbBuffer(one), -1);
    ASSERT_EQ(c2c.C2CPutSessInRecvState(one), 0);
    int16_t from = 0;
    int code = -7;
    EXPECT_EQ(c2c.C2CRecvVerbBuffer(&from, &code), 0);
    EXPECT_EQ(from, 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(typeOf(Bytes(reinterpret_cast<char*>(c2c.C2CGetVerbBuffer(one)), 12)), VB_diEndTxn);
    C2C own(1);
    EXPECT_EQ(own.C2CRecvVerbBuffer(&from, &code), -1);
  }
  first.join();
  second.join();
}

TEST_F(C2CSessionTest, APeerThatClosesEndsTheWorker) {
  AgentScript script;
  std::atomic<bool> closed{false};
  script.afterAuth = [&](VerbPeer& agent) {
    agent.closeConnection();
    closed.store(true);
  };
  FakeRemote remote(script);
  C2C c2c(1);
  c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword);
  int16_t handle = 0;
  ASSERT_EQ(start(c2c, remote, &handle), 0);
  ASSERT_TRUE(waitFor(closed, 30));
  ASSERT_EQ(c2c.C2CPutSessInRecvState(handle), 0);
  int rc = c2c.C2CRecvVerbBuffer(handle);
  EXPECT_LT(rc, 0) << rc;
  EXPECT_EQ(c2c.C2CSendVerbBuffer(handle), kC2CRcBadHandle);
  EXPECT_EQ(c2c.C2CEndSession(handle), 0);
}

TEST_F(C2CSessionTest, TheCipherUsesTheSessionKeyAndSkipsAZeroFirstByte) {
  FakeRemote remote(AgentScript{});
  C2C c2c(1);
  c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword);
  int16_t handle = 0;
  ASSERT_EQ(start(c2c, remote, &handle), 0);
  uint8_t plain[16] = {'o', 'b', 'j', 'e', 'c', 't', ' ', 'k', 'e', 'y', '1', '2', '3', '4', '5', '6'};
  uint8_t* sealed = nullptr;
  uint32_t sealedLength = 0;
  // The session key is new each run: a sealed text that starts with a zero
  // byte (one run in 256) would be skipped when opened, so another plain
  // text is sealed instead.
  for (int tries = 0; tries < 8; ++tries, ++plain[15]) {
    free(sealed);
    sealed = nullptr;
    c2c.C2CCipherBuffer(handle, 1, plain, sizeof plain, &sealed, &sealedLength);
    if (sealed == nullptr || sealed[0] != 0) break;
  }
  ASSERT_NE(sealed, nullptr);
  ASSERT_NE(sealed[0], 0);
  EXPECT_EQ(sealedLength, 16u);
  EXPECT_NE(memcmp(sealed, plain, 16), 0);
  uint8_t* opened = nullptr;
  uint32_t openedLength = 0;
  c2c.C2CCipherBuffer(handle, 0, sealed, sealedLength, &opened, &openedLength);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(memcmp(opened, plain, 16), 0);
  free(sealed);
  free(opened);

  const uint8_t zeroFirst[4] = {0, 1, 2, 3};
  uint8_t* none = nullptr;
  uint32_t noneLength = 77;
  c2c.C2CCipherBuffer(handle, 1, zeroFirst, sizeof zeroFirst, &none, &noneLength);
  c2c.C2CCipherBuffer(9, 1, plain, sizeof plain, &none, &noneLength);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(noneLength, 77u);
}

TEST_F(C2CSessionTest, VerifyingARemoteClientIdentifiesAndEnds) {
  FakeRemote remote(AgentScript{});
  C2C c2c(1);
  auto resp = std::make_unique<diIdentifyResp_t>();
  EXPECT_EQ(c2c.C2CVerifyRemoteClient(kLocalNode, kMultiNode, "REMOTENODE", "127.0.0.1",
                                      remote.daemonPort().c_str(), &options, resp.get()),
            0);
  EXPECT_STREQ(resp->serverName, "REMOTESERVER");
  EXPECT_STREQ(resp->agentPlatformName, "SUN SOLARIS");
  remote.join();
  EXPECT_TRUE(remote.signOn.empty());
  EXPECT_TRUE(remote.agentClosed);

  // A failing identify ends the session as well, with the agent's code.
  AgentScript refusing;
  refusing.identifyResult = 3028;
  FakeRemote other(refusing);
  EXPECT_EQ(c2c.C2CVerifyRemoteClient(kLocalNode, kMultiNode, "REMOTENODE", "127.0.0.1",
                                      other.daemonPort().c_str(), &options, resp.get()),
            3028);
  other.join();
  EXPECT_TRUE(other.agentClosed);
}

TEST_F(C2CSessionTest, EndTxnOnAPlainSessionIsSentAndFlushed) {
  VerbPeer peer;
  Sess_o* sess = new_SessionObject(&options, 0);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(61, 3);
  sess->sessSetString(77, peer.host());
  sess->sessSetUint32(78, static_cast<uint32_t>(peer.port()));
  ASSERT_EQ(sess->sessInit(), 0);
  ASSERT_EQ(sess->sessOpen(), 0);
  ASSERT_GE(peer.acceptOne(), 0);
  EXPECT_EQ(icEndTxn(sess, 2, 0x0A0B), 0);
  EXPECT_EQ(hexOf(peer.readVerb()), hexOf(endTxnVerb(2, 0x0A0B)));
  EndSession(sess);
  EXPECT_EQ(sess, nullptr);
  EXPECT_EQ(icEndTxn(nullptr, 2, 1), kIccuRcInvalid);
}

TEST_F(C2CSessionTest, DestroyingTheManagerEndsAWorkerWaitingForThePeer) {
  // The agent never answers: the worker sits in its receive until the
  // destructor shuts the connection down.
  FakeRemote remote(AgentScript{});
  auto c2c = std::make_unique<C2C>(1);
  c2c->C2CSetAdminCredentials(kAdmin, kAdminPassword);
  int16_t handle = 0;
  ASSERT_EQ(start(*c2c, remote, &handle), 0);
  ASSERT_EQ(c2c->C2CPutSessInRecvState(handle), 0);
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    c2c.reset();
    destroyed.store(true);
  });
  bool inTime = waitFor(destroyed, 30);
  EXPECT_TRUE(inTime);
  if (inTime) {
    destroyer.join();
  } else {
    destroyer.detach();  // the failure is reported; the process must not hang on it
  }
  remote.join();
  EXPECT_TRUE(remote.agentClosed);
}

}  // namespace
