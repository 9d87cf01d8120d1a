// The hand-off to the trusted agent: finding and checking the agent, its 22
// arguments, the bytes of the three requests, and what happens when the
// agent does not answer. The client side runs as the test user against a
// set-uid root copy of the fake agent; the expiry exchange goes over TCP/IP
// to a raw verb peer that plays the server.
#include "common/platform/trusted_agent.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/key_ring.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/messages_constants.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/platform/platform_constants.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/process.h"
#include "common/platform/setuid.h"
#include "common/platform/threads.h"

namespace {

using platform_test::fileText;
using platform_test::probeValue;

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// What the server saw of the verifier update, and its vote.
struct VerUpdPeer {
  std::string oldVerifier;
  std::string newVerifier;
  int reason = 0;  // 0 commits, else the abort reason
  int calls = 0;
};
VerUpdPeer peer;

// The server of the expiry exchange, on a thread of the child: a raw verb
// peer that accepts the session's connection, answers BeginTxn, VerUpd and
// EndTxn (its vote from peer.reason) and records in peer the verifiers of
// each VerUpd as they arrive, until the client closes. Destroyed after the
// session, so that the client's close ends it.
class ExpiryServer {
 public:
  ExpiryServer() : reason(peer.reason), thread([this] { serve(); }) {}
  ~ExpiryServer() { thread.join(); }
  ExpiryServer(const ExpiryServer&) = delete;
  ExpiryServer& operator=(const ExpiryServer&) = delete;

  int port() const { return server.port(); }
  // Copies what the server recorded into peer.
  void record() {
    std::lock_guard<std::mutex> lock(mutex);
    peer.calls = calls;
    peer.oldVerifier = oldVerifier;
    peer.newVerifier = newVerifier;
  }

 private:
  static uint16_t two(const std::string& verb, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(verb[at]) << 8) |
                                 static_cast<uint8_t>(verb[at + 1]));
  }
  // The field that the reference at refOffset of a VerUpd names.
  static std::string field(const std::string& verb, size_t refOffset) {
    size_t offset = 12 + two(verb, refOffset);
    size_t length = two(verb, refOffset + 2);
    return offset + length <= verb.size() ? verb.substr(offset, length) : "<past the end>";
  }
  void serve() {
    if (server.acceptOne() < 0) return;
    for (;;) {
      // Long enough for the agent's start on a loaded machine.
      std::string verb = server.readVerb(60000);
      if (verb.size() < 4) return;  // the client closed
      uint8_t code = static_cast<uint8_t>(verb[2]);
      if (code == 0xDA && verb.size() >= 12) {
        std::lock_guard<std::mutex> lock(mutex);
        calls++;
        oldVerifier = field(verb, 4);
        newVerifier = field(verb, 8);
      } else if (code == 0x13) {
        std::string vote = reason == 0 ? std::string("\x01\x00", 2)
                                       : std::string(1, '\x02') + static_cast<char>(reason);
        server.sendBytes(verb_test::shortVerb(0x13, vote));
      }
    }
  }

  const int reason;
  verb_test::VerbPeer server;
  std::mutex mutex;
  int calls = 0;
  std::string oldVerifier;
  std::string newVerifier;
  std::thread thread;
};

int negotiateFails(Sess_o*) { return 53; }
int negotiateSignsOn(Sess_o*) { return 0; }

class TrustedAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = platform_test::privilegeSkipReason(dir.path());
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_TRUE(messages.ok());
    user = platform_test::testUser();
    agent = dir.file("vlttca");
    ASSERT_TRUE(platform_test::installCopy(VLT_FAKE_AGENT, agent, 0, 0, 04755));
    script("answer");
    snprintf(options.passwordDir, sizeof options.passwordDir, "/var/vltpw");
    snprintf(options.serverName, sizeof options.serverName, "SERVERA");
    snprintf(options.language, sizeof options.language, "EN_US");
    snprintf(options.errorLogName, sizeof options.errorLogName, "/tmp/vlterror.log");
    snprintf(options.dsDir, sizeof options.dsDir, "/opt/vlt");
    programDir = dir.path() + "/";
    peer = VerUpdPeer{};
  }

  void script(const std::string& mode) { std::ofstream(dir.file("script")) << mode << "\n"; }
  // A session as the sign-on leaves it.
  void signedOn(Sess_o* sess) {
    sess->sessOptions = &options;
    sess->clientType = CLAdmin;
    sess->sessSetString(5, "NODEA");
    sess->sessSetString(34, "SRVSESS");
    sess->sessSetUint8(10, 21);  // ASCII server
    sess->sessSetUint8(79, 2);   // AES
    sess->sessSetUint8(23, 1);
    for (int i = 0; i < 16; i++) sess->sessionKey[i] = static_cast<unsigned char>(0xA0 + i);
    sess->negotiateHook = negotiateSignsOn;
  }
  // Over a wire that no verb crosses.
  void prepare(Sess_o* sess) {
    signedOn(sess);
    ASSERT_EQ(session_test::initOverFakeWire(sess), 0);
  }
  // Over TCP/IP to the server of the expiry exchange, which must exist
  // before the session opens.
  void prepare(Sess_o* sess, const ExpiryServer& server) {
    psSetThreadMode(1);
    commMutexInit();
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    options.tcpPort = server.port();
    signedOn(sess);
    sess->sessSetUint16(26, kCommMethodTcpIp);
    ASSERT_EQ(sess->sessInit(), 0);
  }
  // Runs body as the test user with the agent's directory as the program's.
  platform_test::ChildResult asUser(const std::function<std::string()>& body) {
    std::string dirText = programDir;
    return platform_test::runAsUser(user.uid, user.gid, [&, dirText] {
      platform::systemInfoBlock()->programDir = const_cast<char*>(dirText.c_str());
      std::string result = body();
      fflush(nullptr);
      return result;
    });
  }
  std::string record() { return fileText(dir.file("record")); }
  std::string arg(int index) { return probeValue(record(), "arg" + std::to_string(index)); }

  core_test::TempDir dir{platform_test::kTestUserDirMode};
  platform_test::MessageSystem messages{dir.file("error.log")};
  platform_test::TestUser user;
  std::string agent;
  std::string programDir;
  clientOptions options;
};

TEST_F(TrustedAgent, OnlyARootOwnedSetuidAgentIsAccepted) {
  char path[4096];
  platform::systemInfoBlock()->programDir = programDir.data();
  EXPECT_EQ(GetProgramPath(CLBackup, "", kTaProgramName, path), 0);
  EXPECT_EQ(std::string(path), agent);
  EXPECT_EQ(GetProgramPath(CLBackup, "", "missing", path), kRcTaMissing);
  ASSERT_TRUE(platform_test::installCopy(VLT_FAKE_AGENT, dir.file("plain"), 0, 0, 0755));
  EXPECT_EQ(GetProgramPath(CLBackup, "", "plain", path), kRcTaNotTrusted);
  ASSERT_TRUE(platform_test::installCopy(VLT_FAKE_AGENT, dir.file("users"), user.uid, user.gid, 04755));
  EXPECT_EQ(GetProgramPath(CLBackup, "", "users", path), kRcTaNotTrusted);
  // The API client looks in its installation directory.
  EXPECT_EQ(GetProgramPath(CLAPI, dir.path().c_str(), kTaProgramName, path), 0);
  EXPECT_EQ(GetProgramPath(CLAPI, "/nonexistent", kTaProgramName, path), kRcTaMissing);
  platform::systemInfoBlock()->programDir = nullptr;

  // Set-uid root, but not executable for the caller.
  ASSERT_TRUE(platform_test::installCopy(VLT_FAKE_AGENT, dir.file("closed"), 0, 0, 04700));
  platform_test::ChildResult result = asUser([] {
    char path[4096];
    return std::to_string(GetProgramPath(CLBackup, "", "closed", path));
  });
  EXPECT_EQ(result.output, std::to_string(kRcTaNoAccess));
}

TEST_F(TrustedAgent, EncipherSendsTypeCodeSetAndBufferAndReturnsTheAnswer) {
  platform_test::ChildResult result = asUser([this] {
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess);
    unsigned char in[10] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '0', '1'};
    unsigned char out[64] = {};
    uint32_t length = sizeof out;
    int rc = taPswdEncrypt(&sess, in, sizeof in, out, &length, 0, nullptr);
    return std::to_string(rc) + " " + hex(std::string(reinterpret_cast<char*>(out), length));
  });
  std::string expected;
  for (char c : std::string("password01")) expected += static_cast<char>(c ^ 0x5A);
  EXPECT_EQ(result.output, "0 " + hex(expected));
  EXPECT_EQ(probeValue(record(), "read"), "0015" + hex("password01"));
  EXPECT_EQ(arg(11), hex("A"));
  EXPECT_EQ(probeValue(record(), "euid"), "0");
}

TEST_F(TrustedAgent, TheAgentGetsItsTwentyTwoArgumentsAndOnlyItsPipes) {
  platform_test::ChildResult result = asUser([this] {
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess);
    unsigned char in[4] = {1, 2, 3, 4}, out[64];
    uint32_t length = sizeof out;
    return std::to_string(taPswdDecrypt(&sess, in, sizeof in, out, &length, 0, nullptr));
  });
  EXPECT_EQ(result.output, "0");
  std::string r = record();
  EXPECT_EQ(probeValue(r, "argc"), "22");
  char passwordFile[kPswdPathSize];
  psSetPswdFileOption("/var/vltpw", "", passwordFile);
  const std::vector<std::pair<int, std::string>> expected = {
      {0, agent},
      {1, "0"},
      {2, platform::kTrustedAgentAlert},
      {7, ""},  // the session has no access record
      {8, "EN_US"},
      {9, "/tmp/vlterror.log"},
      {10, "/opt/vlt"},
      {11, "B"},
      {12, "NODEA"},
      {13, "SERVERA"},
      {14, passwordFile},
      {15, "/var/vltpw"},
      {16, BUILDDATE},
      {17, BUILDTIME},
      {18, std::string(1, '\x01')},  // the client type's byte
      {19, "0"},
      {20, "0"},
      {21, "2"},
  };
  for (const auto& [index, value] : expected) EXPECT_EQ(arg(index), hex(value)) << "argument " << index;
  // Only the standard descriptors and the agent's two pipe ends.
  auto unhex = [](const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
  };
  std::string fds = "0,1,2," + unhex(arg(3)) + "," + unhex(arg(6));
  std::vector<std::string> got, want;
  std::stringstream g(probeValue(r, "fds")), w(fds);
  for (std::string item; std::getline(g, item, ',');) got.push_back(item);
  for (std::string item; std::getline(w, item, ',');) want.push_back(item);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(probeValue(r, "read"), "0015" + hex(std::string("\x01\x02\x03\x04", 4)));
}

TEST_F(TrustedAgent, EmptyOptionsStillMakeTwentyTwoArguments) {
  platform_test::ChildResult result = asUser([] {
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    clientOptions empty;
    for (char* field : {empty.language, empty.errorLogName, empty.dsDir, empty.passwordDir,
                        empty.serverName})
      field[0] = '\0';
    sess.sessOptions = &empty;
    sess.clientType = CLBackup;  // type 0: an empty argument 18
    unsigned char in[1] = {'x'}, out[64];
    uint32_t length = sizeof out;
    return std::to_string(taPswdEncrypt(&sess, in, 1, out, &length, 0, nullptr));
  });
  EXPECT_EQ(result.output, "0");
  EXPECT_EQ(probeValue(record(), "argc"), "22");
  for (int index : {7, 8, 9, 10, 12, 13, 15, 18}) EXPECT_EQ(arg(index), "") << "argument " << index;
  char defaultFile[kPswdPathSize];
  psSetPswdFileOption("", "", defaultFile);
  EXPECT_EQ(arg(14), hex(defaultFile));
}

TEST_F(TrustedAgent, TheEncryptionKeyRequestSendsTheKeyMaterialAndReadsTheSlots) {
  platform_test::ChildResult result = asUser([this] {
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess);
    unsigned char material[16];
    for (int i = 0; i < 16; i++) material[i] = static_cast<unsigned char>(i + 1);
    unsigned char out[192] = {};
    uint32_t length = sizeof out;
    int rc = taPswdEncrypt(&sess, nullptr, 0, out, &length, 1, material);
    std::string slots(reinterpret_cast<char*>(out), length);
    return std::to_string(rc) + " " + std::to_string(length) + " " + slots.substr(0, 6) + " " +
           slots.substr(64, 6) + " " + slots.substr(128, 8);
  });
  EXPECT_EQ(result.output, "0 192 KEYONE KEYTWO KEYTHREE");
  EXPECT_EQ(probeValue(record(), "read"), "01" + hex("\x01\x02\x03\x04\x05\x06\x07\x08"
                                                     "\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"));
}

// The key ring asks the decrypt hook for the stored keys: a user who may not
// read the password file gets them from the agent, which root runs.
TEST_F(TrustedAgent, TheKeyRingGetsTheStoredKeysThroughTheDecryptHook) {
  platform_test::ChildResult result = asUser([this] {
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess);
    psPtrsInitTCA(&sess);
    platform::PasswordOptions stored;
    stored.passwordAccess = kPwGenerate;
    stored.passwordAuthorized = 0;
    platform::setPasswordOptions(stored);
    int rc = 0;
    keyRingObject* ring = new_keyRingObject(&sess, 1, 0, &rc);
    if (ring == nullptr) return std::string("no key ring ") + std::to_string(rc);
    char slots[kKeyStoreSize] = {};
    rc = ReadLocalEncryptKey(ring, slots);
    delete_keyRingObject(ring);
    return std::to_string(rc) + " " + std::string(slots, 6) + " " + std::string(slots + 64, 6);
  });
  EXPECT_EQ(result.output, "0 KEYONE KEYTWO");
  // Type 1 and the 16 bytes of key material went to the agent.
  EXPECT_EQ(probeValue(record(), "read").substr(0, 2), "01");
  EXPECT_EQ(probeValue(record(), "read").size(), 34u);
}

TEST_F(TrustedAgent, OtherTypesNeverStartTheAgent) {
  unlink(agent.c_str());
  platform_test::ChildResult result = asUser([this] {
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess);
    unsigned char buffer[64] = {};
    uint32_t length = sizeof buffer;
    std::string out;
    out += std::to_string(taPswdEncrypt(&sess, buffer, 4, buffer, &length, 2, nullptr)) + " ";
    out += std::to_string(taPswdDecrypt(&sess, buffer, 4, buffer, &length, 2, nullptr)) + " ";
    out += std::to_string(length);
    return out;
  });
  EXPECT_EQ(result.output, "0 0 64");
}

TEST_F(TrustedAgent, AMissingAgentFailsWith160AndIsLogged) {
  unlink(agent.c_str());
  platform_test::ChildResult result = asUser([this] {
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess);
    unsigned char buffer[64] = {};
    uint32_t length = sizeof buffer;
    return std::to_string(taPswdEncrypt(&sess, buffer, 4, buffer, &length, 0, nullptr));
  });
  EXPECT_EQ(result.output, std::to_string(kRcTaMissing));
  std::string log = messages.errorLog();
  EXPECT_NE(log.find("Unable to locate valid trusted communication agent."), std::string::npos)
      << log;
  EXPECT_NE(log.find("tcaPath is >" + agent + "<.  rc is 160"), std::string::npos);
}

TEST_F(TrustedAgent, NoAnswerGives168AndTheAgentIsReaped) {
  for (const char* mode : {"silent", "short"}) {
    script(mode);
    platform_test::ChildResult result = asUser([this] {
      session_test::ScopedSession sessOwner;
      Sess_o& sess = *sessOwner;
      prepare(&sess);
      unsigned char in[10] = {}, out[64];
      uint32_t length = sizeof out;
      int rc = taPswdEncrypt(&sess, in, sizeof in, out, &length, 0, nullptr);
      errno = 0;
      int left = waitpid(-1, nullptr, WNOHANG);
      return std::to_string(rc) + " " + std::to_string(length) + " " + std::to_string(left) + " " +
             std::to_string(errno);
    });
    if (std::string(mode) == "silent")
      EXPECT_EQ(result.output, "168 64 -1 " + std::to_string(ECHILD));
    else
      EXPECT_EQ(result.output, "0 5 -1 " + std::to_string(ECHILD));
  }
}

TEST_F(TrustedAgent, ExpiryCommitsTheNewPasswordOnlyAfterTheServerAccepted) {
  platform_test::ChildResult result = asUser([this] {
    ExpiryServer server;
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess, server);
    sess.sessSetUint8(19, 4);
    int rc = taPswdExpGenerate(&sess);
    server.record();
    return std::to_string(rc) + " " + std::to_string(sess.sessGetUint8(19)) + " " + peer.oldVerifier +
           " " + peer.newVerifier;
  });
  EXPECT_EQ(result.output, "0 4 OLDPASS NEWPASS");
  std::string key;
  for (int i = 0; i < 16; i++) key += static_cast<char>(0xA0 + i);
  // Code set 21, change flag 1, key length 16, the key; then the 4-byte 0x43.
  EXPECT_EQ(probeValue(record(), "read"), "150110" + hex(key) + "43000000");
  EXPECT_EQ(arg(11), hex("C"));
}

TEST_F(TrustedAgent, AnAbortVoteSendsNoConfirmation) {
  platform_test::ChildResult result = asUser([this] {
    peer.reason = 12;
    ExpiryServer server;
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess, server);
    int rc = taPswdExpGenerate(&sess);
    server.record();
    return std::to_string(rc) + " " + std::to_string(peer.calls);
  });
  EXPECT_EQ(result.output, "12 1");
  std::string key;
  for (int i = 0; i < 16; i++) key += static_cast<char>(0xA0 + i);
  EXPECT_EQ(probeValue(record(), "read"), "150110" + hex(key));
}

TEST_F(TrustedAgent, ExpiryNeedsASessionKeyAndAnOpenSession) {
  platform_test::ChildResult result = asUser([this] {
    ExpiryServer server;
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess, server);
    sess.sessSetUint8(23, 0);
    std::string out = std::to_string(taPswdExpGenerate(&sess)) + " ";
    sess.sessClose();
    sess.sessSetUint8(23, 1);
    sess.negotiateHook = negotiateFails;
    int rc = taPswdExpGenerate(&sess);
    out += std::to_string(rc) + " " + std::to_string(sess.sessGetUint8(19)) + " ";
    // The session is open after the failed negotiation: opening it again is
    // illegal, and so is the close of the session left in error.
    rc = taPswdExpGenerate(&sess);
    out += std::to_string(rc) + " ";
    out += std::to_string(sess.sessClose()) + " ";
    server.record();
    out += std::to_string(peer.calls);
    return out;
  });
  EXPECT_EQ(result.output, "168 53 4 136 136 0");
  EXPECT_EQ(record(), "");  // the agent never ran
}

TEST_F(TrustedAgent, AnAgentThatNeverAnswersIsKilledAfterTheAnswerTimeOut) {
  // The agent reads each request and sleeps 300 s before it answers; killed
  // in its sleep it never writes its record.
  script("sleep");
  platform::setTaAnswerTimeoutMs(2000);
  const struct {
    const char* request;
    int (*call)(Sess_o*);
    bool expiry;  // the exchange that opens the session
  } cases[] = {
      {"encipher",
       [](Sess_o* sess) {
         unsigned char in[4] = {1, 2, 3, 4}, out[64];
         uint32_t length = sizeof out;
         return taPswdEncrypt(sess, in, sizeof in, out, &length, 0, nullptr);
       },
       false},
      {"encryption key",
       [](Sess_o* sess) {
         unsigned char material[16] = {}, out[192];
         uint32_t length = sizeof out;
         return taPswdEncrypt(sess, nullptr, 0, out, &length, 1, material);
       },
       false},
      {"expiry", [](Sess_o* sess) { return taPswdExpGenerate(sess); }, true},
  };
  for (const auto& c : cases) {
    platform_test::ChildResult result = asUser([this, &c] {
      std::unique_ptr<ExpiryServer> server(c.expiry ? new ExpiryServer : nullptr);
      session_test::ScopedSession sessOwner;
      Sess_o& sess = *sessOwner;
      if (server != nullptr)
        prepare(&sess, *server);
      else
        prepare(&sess);
      auto start = std::chrono::steady_clock::now();
      int rc = c.call(&sess);
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
      errno = 0;
      int left = waitpid(-1, nullptr, WNOHANG);
      if (server != nullptr) server->record();
      // Far below the agent's sleep: the client did not wait for it.
      std::string waited = seconds < 100 ? "bounded" : "waited " + std::to_string(seconds) + " s";
      return std::to_string(rc) + " " + waited + " " + std::to_string(left) + " " +
             std::to_string(errno) + " " + std::to_string(peer.calls);
    });
    EXPECT_EQ(result.output, "168 bounded -1 " + std::to_string(ECHILD) + " 0") << c.request;
    EXPECT_EQ(record(), "") << c.request << ": the agent was not killed";
  }
  platform::setTaAnswerTimeoutMs(0);
  EXPECT_EQ(platform::taAnswerTimeoutMs(), platform::kTaAnswerTimeoutMs);
}

TEST_F(TrustedAgent, ASessionOfAPlainUserProgramIsRoutedToTheAgent) {
  platform_test::ChildResult result = asUser([this] {
    // The record of a program without the set-uid bit run by the user.
    extPerms* old = platform::replaceExtPerms(psExtPConstructor(nullptr));
    vltFree(old, __FILE__, __LINE__);
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    prepare(&sess);
    int rc = sess.sessNewpswdFI();
    bool routed = sess.encryptHook == taPswdEncrypt && sess.decryptHook == taPswdDecrypt &&
                  sess.passwordExpiredHook == taPswdExpGenerate;
    return std::to_string(rc) + " " + std::to_string(sess.sessGetBool(24)) + " " +
           std::to_string(routed);
  });
  EXPECT_EQ(result.output, "0 1 1");
}

}  // namespace
