// The local proof of the node's password (AuthDiUserLocal) against a
// scripted GUI over loopback TCP: the agent's session runs the exchange on a
// thread of its own while the test plays the GUI's half with the same
// cipher, so the agent's random token is answered as a real GUI would.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "common/comm/comm_test_support.h"
#include "common/comm/crypto.h"
#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/options/client_options.h"
#include "programs/vltagent/signon_handlers.h"

namespace {

using ic_test::VerbBytes;
using verb_test::VerbPeer;

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

int storedPassword(Sess_o* sess) {
  sess->sessSetPassword("secret1");
  return 0;
}

class LocalAuth : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    options.tcpBuffSize = 32768;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", peer.host());
    options.tcpPort = peer.port();
    agentSess.reset(new_SessionObject(&options, 0));
    ASSERT_NE(agentSess, nullptr);
    agentSess->sessSetUint16(26, kCommMethodTcpIp);
    ASSERT_EQ(agentSess->sessInit(), 0);
    ASSERT_EQ(agentSess->sessOpen(), 0);
    ASSERT_GE(peer.acceptOne(), 0);
    agentSess->sessSetUint8(16, 1);  // authentication required
    serverSess.reset(new_SessionObject(&options, 0));
    ASSERT_NE(serverSess, nullptr);
    serverSess->sessSetUint8(79, CRYPTO_DES56);
    serverSess->getPasswordHook = storedPassword;
  }

  // The GUI's half with the password given: message 1 is sent as the verb
  // of type msgType; the agent's answer code (or -1 when the exchange broke).
  int prove(const std::string& password, uint32_t msgType, bool shortFirst = false) {
    int rc = 0;
    Crypto* crypto = new_Crypto(CRYPTO_DES56, &rc);
    if (crypto == nullptr) return -2;
    const uint32_t k = crypto->getKeySize();
    std::string upper = password;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    unsigned char passwordKey[32] = {}, keys[64] = {}, out[64] = {};
    crypto->utEncKey(reinterpret_cast<const unsigned char*>(upper.data()),
                     static_cast<uint32_t>(upper.size()), passwordKey);
    crypto->utRandKey(keys);
    crypto->utRandKey(keys + k);
    uint32_t outLength = sizeof out;
    crypto->cipherData(1, passwordKey, keys, 2 * k, out, &outLength);
    if (shortFirst) outLength = k;
    std::string first(reinterpret_cast<char*>(out), outLength);
    auto verbOf = [&](const std::string& msg) {
      return msgType == 0x14000 ? VerbBytes(0x14000, 38, 38).u16(12, 1).bytes(14, msg).str()
                                : VerbBytes(0x10800, 34, 34).u16(12, 1).bytes(14, msg).str();
    };
    // Message 1 is in the agent's buffer when its handler runs.
    std::string v1 = verbOf(first);
    memcpy(agentSess->sessGetBufferP(), v1.data(), v1.size());
    std::future<int> agent = std::async(std::launch::async, [this] {
      return AuthDiUserLocal(serverSess.get(), agentSess.get());
    });
    int result = -1;
    std::string msg2 = peer.readVerb();
    // Message 2 comes back in the form of message 1 (byte 6 of the type).
    if (msg2.size() >= 12 && static_cast<uint8_t>(msg2[6]) == ((msgType >> 8) & 0xFF)) {
      size_t dataStart = msgType == 0x14000 ? 38 : 34;
      size_t off = (static_cast<uint8_t>(msg2[14]) << 8) | static_cast<uint8_t>(msg2[15]);
      size_t len = (static_cast<uint8_t>(msg2[16]) << 8) | static_cast<uint8_t>(msg2[17]);
      unsigned char plain[64] = {};
      uint32_t plainLength = sizeof plain;
      if (msg2.size() >= dataStart + off + len && len >= 2 * k) {
        crypto->cipherData(0, keys, reinterpret_cast<const unsigned char*>(msg2.data() + dataStart + off),
                           2 * k, plain, &plainLength);
        proofHeld = memcmp(plain, keys + k, k) == 0;
        outLength = sizeof out;
        crypto->cipherData(1, keys, plain + k, k, out, &outLength);
        peer.sendBytes(verbOf(std::string(reinterpret_cast<char*>(out), outLength)));
        answer = peer.readVerb();
      }
    }
    result = agent.get();
    delete_Crypto(crypto);
    return result;
  }

  clientOptions options{CLBackup};
  VerbPeer peer;
  SessionPtr agentSess, serverSess;
  bool proofHeld = false;
  std::string answer;
};

TEST_F(LocalAuth, TheStoredPasswordProvesTheNode) {
  EXPECT_EQ(prove("secret1", 0x10800), 0);
  EXPECT_TRUE(proofHeld);  // message 2 carried the GUI's own token back
  ASSERT_EQ(answer.size(), 38u);
  EXPECT_EQ(static_cast<uint8_t>(answer[21]), 0);
  EXPECT_EQ(agentSess->sessGetUint8(23), 1);
}

TEST_F(LocalAuth, AWrongPasswordIsRefusedWith137) {
  EXPECT_EQ(prove("wrong1", 0x10800), 137);
  EXPECT_FALSE(proofHeld);
  ASSERT_EQ(answer.size(), 38u);
  EXPECT_EQ(static_cast<uint8_t>(answer[21]), 137);
  EXPECT_EQ(agentSess->sessGetUint8(23), 0);
}

TEST_F(LocalAuth, TheExtendedFormIsAnsweredInKind) {
  EXPECT_EQ(prove("secret1", 0x14000), 0);
  ASSERT_EQ(answer.size(), 46u);
  EXPECT_EQ(static_cast<uint8_t>(answer[28]), 0);
}

TEST_F(LocalAuth, AShortFirstMessageIsRefusedWithNothingSent) {
  EXPECT_EQ(prove("secret1", 0x10800, true), 136);
  EXPECT_TRUE(answer.empty());
}

}  // namespace
