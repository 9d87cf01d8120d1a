// The built agent installed as it is in the field (root-owned, mode 4755,
// beside its catalogue) and reached by a client running as the test user
// through the hand-off of the client library: the agent must compute what
// root computes from a password file that the client itself cannot open.
// The expiry exchange goes over TCP/IP to a raw verb peer playing the server.
// Run by root instead, the agent is not raised by its set-uid bit and loads
// the crypto library of the build: the same hand-off under AES.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/cstring.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/process.h"
#include "common/platform/threads.h"
#include "common/platform/trusted_agent.h"

namespace {

using platform_test::fileText;

constexpr char kNode[] = "NODEA";
constexpr char kServer[] = "SERVERA";
constexpr char kStored[] = "secret7";

// The server of the expiry exchange: accepts the session's connection,
// answers BeginTxn and EndTxn (committing unless told an abort reason) and
// keeps the two verifiers of the VerUpd, until the client closes.
class ExpiryServer {
 public:
  explicit ExpiryServer(int reason) : reason(reason), thread([this] { serve(); }) {}
  ~ExpiryServer() { thread.join(); }
  ExpiryServer(const ExpiryServer&) = delete;
  ExpiryServer& operator=(const ExpiryServer&) = delete;

  int port() const { return server.port(); }
  std::string newVerifier() {
    std::lock_guard<std::mutex> lock(mutex);
    return newVerifier_;
  }

 private:
  static uint16_t two(const std::string& verb, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(verb[at]) << 8) |
                                 static_cast<uint8_t>(verb[at + 1]));
  }
  void serve() {
    if (server.acceptOne() < 0) return;
    for (;;) {
      // Long enough for the agent's start on a loaded machine.
      std::string verb = server.readVerb(60000);
      if (verb.size() < 4) return;
      uint8_t code = static_cast<uint8_t>(verb[2]);
      if (code == 0xDA && verb.size() >= 12) {
        size_t offset = 12 + two(verb, 8), length = two(verb, 10);
        std::lock_guard<std::mutex> lock(mutex);
        if (offset + length <= verb.size()) newVerifier_ = verb.substr(offset, length);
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
  std::string newVerifier_;
  std::thread thread;
};

int negotiateSignsOn(Sess_o*) { return 0; }

std::string cipher(uint8_t direction, const unsigned char* key, const std::string& data,
                   uint8_t type = CRYPTO_DES56) {
  int rc = 0;
  Crypto* crypto = new_Crypto(type, &rc);
  if (crypto == nullptr) return "no cipher";
  std::string out(data.size() + 16, '\0');
  uint32_t length = static_cast<uint32_t>(out.size());
  rc = crypto->cipherData(direction, key, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<uint32_t>(data.size()),
                          reinterpret_cast<unsigned char*>(out.data()), &length);
  delete_Crypto(crypto);
  if (rc != 0) return "cipher failed";
  out.resize(length);
  return out;
}

class VlttcaHandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = platform_test::privilegeSkipReason(dir.path());
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_TRUE(messages.ok());
    user = platform_test::testUser();
    ASSERT_TRUE(platform_test::installCopy(VLT_AGENT, dir.file("vlttca"), 0, 0, 04755));
    ASSERT_TRUE(messages_test::copyRealEnglish(dir.path()));
    // The store is root's alone, beside the agent the test user may run.
    pwDir = dir.file("pw");
    ASSERT_EQ(mkdir(pwDir.c_str(), 0700), 0);
    char name[kPswdPathSize] = {};
    snprintf(name, sizeof name, "%s/KVD.PWD", pwDir.c_str());
    pswdFileInfo info{};
    info.fileName = name;
    ASSERT_EQ(dsSetPassword(&info, kPswdTypeServer, kStored, nullptr, "", kNode, kServer, "", "",
                            name),
              0);
    snprintf(options.passwordDir, sizeof options.passwordDir, "%s", pwDir.c_str());
    snprintf(options.serverName, sizeof options.serverName, "%s", kServer);
    snprintf(options.language, sizeof options.language, "EN_US");
    options.passwordAccess = 1;  // GENERATE
  }

  void signedOn(Sess_o* sess) {
    sess->sessOptions = &options;
    sess->clientType = CLAdmin;
    sess->sessSetString(5, kNode);
    sess->sessSetString(34, kServer);
    sess->sessSetUint8(10, 21);  // an ASCII server
    sess->sessSetUint8(79, 1);   // DES: a set-uid agent loads no crypto library of the build
    sess->sessSetUint8(23, 1);   // passwords travel enciphered
    for (int i = 0; i < 16; i++) sess->sessionKey[i] = sessionKey[i];
    sess->negotiateHook = negotiateSignsOn;
  }
  // As root the agent honours LD_LIBRARY_PATH, which names the build's
  // crypto library; the client finds it through the test flag.
  platform_test::ChildResult asRootWithAes(const std::function<std::string()>& body) {
    std::string programDir = dir.path() + "/";
    return platform_test::runAsUser(0, 0, [&, programDir] {
      setenv("LD_LIBRARY_PATH", VLT_ZCX_DIR, 1);
      TEST_LOCALZCX.on = 1;
      TEST_LOCALZCX.text = const_cast<char*>(VLT_ZCX_DIR);
      platform::systemInfoBlock()->programDir = const_cast<char*>(programDir.c_str());
      std::string result = body();
      fflush(nullptr);
      return result;
    });
  }
  platform_test::ChildResult asUser(const std::function<std::string()>& body) {
    std::string programDir = dir.path() + "/";
    return platform_test::runAsUser(user.uid, user.gid, [&, programDir] {
      platform::systemInfoBlock()->programDir = const_cast<char*>(programDir.c_str());
      std::string result = body();
      fflush(nullptr);
      return result;
    });
  }
  std::string stored() {
    char name[kPswdPathSize] = {};
    snprintf(name, sizeof name, "%s/KVD.PWD", pwDir.c_str());
    pswdFileInfo info{};
    info.fileName = name;
    char password[kPswdPasswordSize] = {};
    int rc = dsGetPassword(&info, kPswdTypeServer, nullptr, nullptr, password, kNode, kServer, "",
                           "", name, 0);
    return rc == 0 ? password : "rc " + std::to_string(rc);
  }
  // The expiry exchange with the server's vote: the client's code, a blank
  // and the new verifier as the server received it.
  std::string expire(int reason, uint8_t cipherType = CRYPTO_DES56) {
    auto body = [this, reason, cipherType] {
      ExpiryServer server(reason);
      int rc = -1;
      {
        psSetThreadMode(1);
        commMutexInit();
        snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
        options.tcpPort = server.port();
        session_test::ScopedSession sessOwner;
        Sess_o& sess = *sessOwner;
        signedOn(&sess);
        sess.sessSetUint8(79, cipherType);
        sess.sessSetUint16(26, kCommMethodTcpIp);
        if (sess.sessInit() != 0) return std::string("no session");
        rc = taPswdExpGenerate(&sess);
      }
      return std::to_string(rc) + " " + server.newVerifier();
    };
    return (cipherType == CRYPTO_DES56 ? asUser(body) : asRootWithAes(body)).output;
  }

  core_test::TempDir dir{platform_test::kTestUserDirMode};
  platform_test::MessageSystem messages{dir.file("error.log")};
  std::string pwDir;
  platform_test::TestUser user;
  clientOptions options;
  unsigned char sessionKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                  0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
};

TEST_F(VlttcaHandOff, TheClientEnciphersThroughTheAgentWhatRootComputes) {
  const std::string data = "password01";
  platform_test::ChildResult result = asUser([this, &data] {
    std::string text;
    int fd = open((pwDir + "/KVD.PWD").c_str(), O_RDONLY);
    text += fd < 0 && errno == EACCES ? "closed " : "open ";
    if (fd >= 0) close(fd);
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    signedOn(&sess);
    if (session_test::initOverFakeWire(&sess) != 0) return std::string("no session");
    unsigned char out[64] = {};
    uint32_t length = sizeof out;
    int rc = taPswdEncrypt(&sess, reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                           static_cast<uint32_t>(data.size()), out, &length, 0, nullptr);
    return text + std::to_string(rc) + " " + std::string(reinterpret_cast<char*>(out), length);
  });
  std::string password = kStored;
  StrUpper7Bit(password.data());
  int rc = 0;
  Crypto* des = new_Crypto(CRYPTO_DES56, &rc);
  ASSERT_NE(des, nullptr);
  unsigned char key[16] = {};
  des->utEncKey(reinterpret_cast<const unsigned char*>(password.data()),
                static_cast<uint32_t>(password.size()), key);
  delete_Crypto(des);
  EXPECT_EQ(result.output, "closed 0 " + cipher(1, key, data));
}

TEST_F(VlttcaHandOff, ExpiryStoresTheNewPasswordOnlyWhenTheServerCommits) {
  std::string before = fileText(pwDir + "/KVD.PWD");
  std::string aborted = expire(12);
  EXPECT_EQ(aborted.substr(0, 3), "12 ");
  EXPECT_EQ(fileText(pwDir + "/KVD.PWD"), before);
  EXPECT_EQ(stored(), kStored);

  std::string committed = expire(0);
  ASSERT_EQ(committed.substr(0, 2), "0 ");
  std::string fresh = stored();
  EXPECT_EQ(fresh.size(), 63u) << fresh;
  // What the server was sent, deciphered under the session key.
  EXPECT_EQ(cipher(0, sessionKey, committed.substr(2)), fresh);
}

TEST_F(VlttcaHandOff, UnderAesTheAgentEnciphersWhatTheClientComputesFromTheStoredPassword) {
  const std::string data = "password01";
  platform_test::ChildResult result = asRootWithAes([this, &data] {
    session_test::ScopedSession sessOwner;
    Sess_o& sess = *sessOwner;
    signedOn(&sess);
    sess.sessSetUint8(79, CRYPTO_AES128);
    if (session_test::initOverFakeWire(&sess) != 0) return std::string("no session");
    unsigned char out[80] = {};
    uint32_t length = sizeof out;
    int rc = taPswdEncrypt(&sess, reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                           static_cast<uint32_t>(data.size()), out, &length, 0, nullptr);
    std::string text = std::to_string(rc) + " " + std::string(reinterpret_cast<char*>(out), length);
    // And back through the agent's decipher.
    unsigned char back[80] = {};
    uint32_t backLength = sizeof back;
    rc = taPswdDecrypt(&sess, out, length, back, &backLength, 0, nullptr);
    return text + "|" + std::to_string(rc) + " " +
           std::string(reinterpret_cast<char*>(back), backLength);
  });
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = const_cast<char*>(VLT_ZCX_DIR);
  std::string password = kStored;
  StrUpper7Bit(password.data());
  int rc = 0;
  Crypto* aes = new_Crypto(CRYPTO_AES128, &rc);
  ASSERT_NE(aes, nullptr) << rc;
  unsigned char key[16] = {};
  aes->utEncKey(reinterpret_cast<const unsigned char*>(password.data()),
                static_cast<uint32_t>(password.size()), key);
  delete_Crypto(aes);
  std::string expected = cipher(1, key, data, CRYPTO_AES128);
  ASSERT_EQ(expected.size(), 16u);  // one AES block, not DES's eight-byte ones
  EXPECT_EQ(result.output, "0 " + expected + "|0 " + data);
}

TEST_F(VlttcaHandOff, UnderAesExpiryHandsTheServerTheNewPasswordUnderTheSessionKey) {
  std::string before = fileText(pwDir + "/KVD.PWD");
  std::string aborted = expire(12, CRYPTO_AES128);
  EXPECT_EQ(aborted.substr(0, 3), "12 ");
  EXPECT_EQ(fileText(pwDir + "/KVD.PWD"), before);

  std::string committed = expire(0, CRYPTO_AES128);
  ASSERT_EQ(committed.substr(0, 2), "0 ");
  std::string fresh = stored();
  EXPECT_EQ(fresh.size(), 63u) << fresh;
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = const_cast<char*>(VLT_ZCX_DIR);
  std::string sent = committed.substr(2);
  EXPECT_EQ(sent.size(), 64u);  // 63 characters and the padding, in AES blocks
  EXPECT_EQ(cipher(0, sessionKey, sent, CRYPTO_AES128), fresh);
}

}  // namespace
