// The server half of the challenge-response against a client half written
// the way the client proves its password: M = E(Kp, X1 || X2), then the
// server's E(Ks, Y1 || Y2) must give Y1 = X2, and the proof is E(X1, Y2).
#include "standins/server/server_auth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/comm/crypto.h"

namespace {

using server::kAuthKeyLength;
using server::kAuthMessageLength;

struct ClientHalf {
  DESCrypt des;
  uint8_t x1[16] = {};
  uint8_t x2[8] = {};

  // The first message under the key of the password as the client holds it.
  std::string first(const char* password) {
    std::string upper(password);
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    uint8_t key[16] = {};
    des.utEncKey(reinterpret_cast<const unsigned char*>(upper.data()),
                 static_cast<uint32_t>(upper.size()), key);
    des.utRandKey(x1);
    des.utRandKey(x2);
    uint8_t m[16], out[16];
    memcpy(m, x1, 8);
    memcpy(m + 8, x2, 8);
    uint32_t length = sizeof out;
    des.cipherData(1, key, m, 16, out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
  }
  // The proof for the server's answer; serverProved says whether Y1 = X2.
  std::string proof(const uint8_t* reply, bool* serverProved) {
    uint8_t plain[16];
    uint32_t length = sizeof plain;
    des.cipherData(0, x1, reply, 16, plain, &length);
    *serverProved = memcmp(plain, x2, 8) == 0;
    uint8_t out[8];
    length = sizeof out;
    des.cipherData(1, x1, plain + 8, 8, out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
  }
};

// The catalogue's key of a password: utEncKey of the upper-cased text.
bool nodeKeyOf(const char* password, uint8_t key[8]) {
  std::string upper(password);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  DESCrypt des;
  return des.utEncKey(reinterpret_cast<const unsigned char*>(upper.data()),
                      static_cast<uint32_t>(upper.size()), key) == 0;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(ServerChallengeTest, TheRightPasswordPassesBothWaysAndSharesTheSessionKey) {
  uint8_t nodeKey[kAuthKeyLength];
  // The catalogue derives the key from the upper-cased text, as the client does.
  ASSERT_TRUE(nodeKeyOf("Secret1", nodeKey));
  ClientHalf client;
  std::string first = client.first("secret1");
  server::ServerChallenge server;
  uint8_t reply[kAuthMessageLength];
  ASSERT_TRUE(server.answer(nodeKey, bytes(first), 16, reply));
  EXPECT_EQ(memcmp(server.sessionKey(), client.x1, 8), 0);
  bool serverProved = false;
  std::string proof = client.proof(reply, &serverProved);
  EXPECT_TRUE(serverProved);
  EXPECT_TRUE(server.verify(bytes(proof), 8));
  // A challenge answers one proof only: a replay fails.
  EXPECT_FALSE(server.verify(bytes(proof), 8));
}

TEST(ServerChallengeTest, AWrongPasswordOrABadProofFails) {
  uint8_t nodeKey[kAuthKeyLength];
  ASSERT_TRUE(nodeKeyOf("right", nodeKey));
  {
    SCOPED_TRACE("wrong password");
    ClientHalf client;
    std::string first = client.first("wrong");
    server::ServerChallenge server;
    uint8_t reply[kAuthMessageLength];
    ASSERT_TRUE(server.answer(nodeKey, bytes(first), 16, reply));
    bool serverProved = true;
    std::string proof = client.proof(reply, &serverProved);
    EXPECT_FALSE(serverProved);
    EXPECT_FALSE(server.verify(bytes(proof), 8));
  }
  {
    SCOPED_TRACE("a flipped proof byte");
    ClientHalf client;
    std::string first = client.first("right");
    server::ServerChallenge server;
    uint8_t reply[kAuthMessageLength];
    ASSERT_TRUE(server.answer(nodeKey, bytes(first), 16, reply));
    bool serverProved = false;
    std::string proof = client.proof(reply, &serverProved);
    proof[3] ^= 1;
    EXPECT_FALSE(server.verify(bytes(proof), 8));
  }
}

TEST(ServerChallengeTest, MessagesOfTheWrongLengthAreRefusedBeforeAnyCipher) {
  uint8_t nodeKey[kAuthKeyLength];
  ASSERT_TRUE(nodeKeyOf("right", nodeKey));
  const uint8_t message[64] = {};
  for (uint32_t length : {0u, 8u, 15u, 17u, 64u}) {
    SCOPED_TRACE(length);
    server::ServerChallenge server;
    uint8_t reply[kAuthMessageLength] = {0x5A};
    EXPECT_FALSE(server.answer(nodeKey, message, length, reply));
    EXPECT_EQ(reply[0], 0x5A);
    // No proof passes without an answered challenge.
    EXPECT_FALSE(server.verify(message, 8));
  }
  ClientHalf client;
  std::string first = client.first("right");
  server::ServerChallenge server;
  uint8_t reply[kAuthMessageLength];
  ASSERT_TRUE(server.answer(nodeKey, bytes(first), 16, reply));
  bool proved = false;
  std::string proof = client.proof(reply, &proved);
  EXPECT_FALSE(server.verify(bytes(proof + "x"), 9));
}

TEST(ServerChallengeTest, VerifiersOpenUnderTheSessionKeyWithinTheirLimits) {
  uint8_t sessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8};
  DESCrypt des;
  const char* password = "NEWPASS9";
  uint8_t verifier[8];
  uint32_t length = sizeof verifier;
  ASSERT_EQ(des.cipherData(1, sessionKey, reinterpret_cast<const unsigned char*>(password), 8,
                           verifier, &length),
            0);
  char text[65];
  ASSERT_TRUE(server::openVerifier(sessionKey, verifier, 8, text));
  EXPECT_STREQ(text, "NEWPASS9");
  EXPECT_FALSE(server::openVerifier(sessionKey, verifier, 0, text));
  uint8_t big[65] = {};
  EXPECT_FALSE(server::openVerifier(sessionKey, big, 65, text));
}

TEST(ServerChallengeTest, KeyBlocksOpenOnlyWithTheirCheckBytes) {
  // The block as the client builds it: four 0xA5 and the key, enciphered
  // under the node's password key.
  uint8_t nodeKey[16] = {9, 8, 7, 6, 5, 4, 3, 2};
  DESCrypt des;
  std::string plain = std::string(4, static_cast<char>(0xA5)) + "clientkey";
  unsigned char block[64];
  uint32_t length = sizeof block;
  ASSERT_EQ(des.cipherData(1, nodeKey, reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<uint32_t>(plain.size()), block, &length),
            0);
  std::string key;
  ASSERT_TRUE(server::openClientKey(nodeKey, block, length, &key));
  EXPECT_EQ(key, "clientkey");
  // Under another key the check bytes do not come out.
  uint8_t otherKey[16] = {1, 1, 1, 1, 1, 1, 1, 1};
  key.clear();
  EXPECT_FALSE(server::openClientKey(otherKey, block, length, &key));
  EXPECT_EQ(key, "");
  // What sealClientKey builds opens to the same key.
  std::string sealed;
  ASSERT_TRUE(server::sealClientKey(otherKey, "clientkey", &sealed));
  ASSERT_TRUE(server::openClientKey(otherKey, reinterpret_cast<const uint8_t*>(sealed.data()),
                                    static_cast<uint32_t>(sealed.size()), &key));
  EXPECT_EQ(key, "clientkey");
  EXPECT_FALSE(server::sealClientKey(otherKey, "", &sealed));
  EXPECT_FALSE(server::sealClientKey(otherKey, std::string(77, 'k'), &sealed));
  EXPECT_FALSE(server::openClientKey(nodeKey, block, 4, &key));
}

}  // namespace
