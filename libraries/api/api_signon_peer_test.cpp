// The caller-driven exchanges of a handle against a raw verb peer: the
// authentication messages in both forms, the result and what it leaves of
// the handle, and the verifier update.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/verbs/verb_session_test_support.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/vltapi.h"

namespace {

using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::shortVerb;
using verb_test::VerbPeer;

Bytes u16(size_t v) { return Bytes{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
Bytes ref(size_t offset, size_t length) { return u16(offset) + u16(length); }
const Bytes kDate = {0x07, static_cast<char>(0xEA), 12, 29, 14, 0, 0};

// SignOnAuth: the reference at 4, the message behind the fixed 8 bytes.
Bytes signOnAuth(const Bytes& msg) { return shortVerb(22, ref(0, msg.size()) + msg); }
Bytes signOnAuthEx(const Bytes& node, const Bytes& user) {
  return shortVerb(58, ref(0, node.size()) + ref(node.size(), user.size()) + Bytes(20, '\0') + node + user);
}
Bytes authResult(uint8_t result) { return shortVerb(17, kDate + Bytes{static_cast<char>(result)}); }
Bytes authResultEx(uint8_t node, uint8_t user, const Bytes& key = "") {
  return shortVerb(59, kDate + kDate + Bytes{static_cast<char>(node), static_cast<char>(user)} +
                           ref(0, key.size()) + Bytes(20, '\0') + key);
}

class SignOnPeerCase : public VerbSessionCase {
 protected:
  // A handle whose session is open to the peer.
  vltHandle_t open(VerbPeer& peer) {
    verb_session_test::SessionPtr sess = connect(peer);
    if (sess == nullptr) return 0;
    S_DSANCHOR* a = nullptr;
    if (anCreateAnchor(&a) != 0) return 0;
    a->dsData->sess = sess.release();
    return a->handle;
  }
  void TearDown() override {
    for (vltHandle_t h = 1; h < 4; ++h) anDeleteAnchor(h);
    VerbSessionCase::TearDown();
  }
};

TEST_F(SignOnPeerCase, TheCallersBytesTravelInBothFormsAndAtMost64ComeBack) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  kvdSignOnAuthEx_t in{};
  memcpy(in.data1, "node-message", 12);
  in.length1 = 12;
  in.formOrRc = 1;
  kvdSignOnAuthEx_t out{};
  ASSERT_TRUE(peer.sendBytes(signOnAuth(Bytes(64, 'r'))));
  EXPECT_EQ(kvdSignOnAuthEx(h, &in, &out), 0);
  EXPECT_EQ(peer.readVerb(), signOnAuth("node-message"));
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(out.length1, 64u);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out.data1), 64), Bytes(64, 'r'));
  EXPECT_EQ(out.formOrRc, 0u);

  in.formOrRc = 0;
  memcpy(in.data2, "user-message", 12);
  in.length2 = 12;
  ASSERT_TRUE(peer.sendBytes(signOnAuthEx("N1", "U22")));
  EXPECT_EQ(kvdSignOnAuthEx(h, &in, &out), 0);
  EXPECT_EQ(peer.readVerb(), signOnAuthEx("node-message", "user-message"));
  EXPECT_EQ(out.length1, 2u);
  EXPECT_EQ(out.length2, 3u);
  EXPECT_EQ(memcmp(out.data2, "U22", 3), 0);

  // A message longer than a buffer is a protocol error, not a copy past it.
  ASSERT_TRUE(peer.sendBytes(signOnAuth(Bytes(65, 'x'))));
  in.formOrRc = 1;
  EXPECT_EQ(kvdSignOnAuthEx(h, &in, &out), 136);
  EXPECT_EQ(out.formOrRc, 136u);
  EXPECT_EQ(kvdSignOnAuthEx(99, &in, &out), 2014);
}

TEST_F(SignOnPeerCase, AResultKeepsOrEndsTheHandle) {
  struct Case {
    const char* name;
    uint32_t form;
    Bytes reply;
    int16_t rc;
    bool kept;
  };
  const Case cases[] = {
      {"single form, refused", 1, authResult(2), 137, true},
      {"two forms, expired", 0, authResultEx(3, 1), 52, true},
      {"two forms, wrong password", 0, authResultEx(2, 2), 137, true},
      {"two forms, node refused", 0, authResultEx(4, 1), 61, true},
      {"two forms, user id locked", 0, authResultEx(1, 4), 80, false},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u) << c.name;
    kvdSoAuthResultIn_t in{};
    in.form = c.form;
    in.length1 = 4;
    memcpy(in.data1, "last", 4);
    kvdSoAuthResultOut_t out{};
    ASSERT_TRUE(peer.sendBytes(c.reply));
    vltHandle_t held = h;
    EXPECT_EQ(kvdSoAuthResult(&held, &in, &out), c.rc) << c.name;
    EXPECT_EQ(out.stVersion, 1) << c.name;
    if (c.form == 0) {
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(out.date1), 7), kDate) << c.name;
    }
    EXPECT_EQ(anFindAnchor(h, nullptr) == 0, c.kept) << c.name;
    EXPECT_EQ(held == h, c.kept) << c.name;
    anDeleteAnchor(h);
  }
}

TEST_F(SignOnPeerCase, ASuccessKeepsTheDecipheredSessionKeyAndLoadsTheTable) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anFindAnchor(h, &a), 0);
  Sess_o* sess = a->dsData->sess;
  sess->sessSetPassword("SECRET");
  sess->sessSetUint8(79, 1);
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char cipher[32];
  uint32_t cipherLength = sizeof cipher;
  ASSERT_EQ(encryptBufferWithPswd(1, "SECRET", key, 16, cipher, &cipherLength, 0), 0);
  ASSERT_EQ(cipherLength, 16u);
  ASSERT_TRUE(peer.sendBytes(authResultEx(1, 1, Bytes(reinterpret_cast<char*>(cipher), 16))));
  kvdSoAuthResultIn_t in{};
  kvdSoAuthResultOut_t out{};
  vltHandle_t held = h;
  // The peer answers nothing after the result: the file-space table cannot
  // load, which ends the handle, but only after the key was kept.
  unsigned char kept[16] = {};
  std::thread closer([&] {
    EXPECT_EQ(static_cast<uint8_t>(peer.readVerb()[2]), 58) << "the last exchange";
    Bytes next = peer.readVerb();
    memcpy(kept, sess->sessionKey, 16);
    EXPECT_GE(next.size(), 4u);
    // The file-space query follows the result (its transaction first).
    EXPECT_TRUE(static_cast<uint8_t>(next[2]) == 0x12 || static_cast<uint8_t>(next[2]) == 0xB3);
    peer.closeConnection();
  });
  EXPECT_NE(kvdSoAuthResult(&held, &in, &out), 0);
  closer.join();
  EXPECT_EQ(memcmp(kept, key, 16), 0);
  EXPECT_EQ(held, 0u);
}

TEST_F(SignOnPeerCase, TheVerifierCallsLogOff) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  kvdBeginVerifierUpdateIn_t begin{};
  begin.noSignOn = 1;
  uint16_t word = 0;
  EXPECT_EQ(kvdBeginVerifierUpdate(h, &begin, &word), 0);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(peer.readVerb(), shortVerb(20, "")) << "SignOff and nothing else";
  EXPECT_TRUE(peer.clientClosed());

  VerbPeer second;
  vltHandle_t h2 = open(second);
  ASSERT_NE(h2, 0u);
  kvdSignOnAuthEx_t in{};
  memcpy(in.data1, "OLD1", 4);
  in.length1 = 4;
  memcpy(in.data2, "NEW22", 5);
  in.length2 = 5;
  word = 0;
  ASSERT_TRUE(second.sendBytes(shortVerb(0x13, Bytes{1, 0})));  // EndTxn: commit
  EXPECT_EQ(kvdVerifierUpdate(h2, &in, &word), 0);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(second.readVerb(), shortVerb(0x12, ""));  // BeginTxn
  Bytes verUpd = second.readVerb();
  EXPECT_EQ(static_cast<uint8_t>(verUpd[2]), 218);
  EXPECT_NE(verUpd.find("OLD1NEW22"), std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(second.readVerb()[2]), 0x13);  // EndTxn
  EXPECT_EQ(second.readVerb(), shortVerb(20, ""));
}

}  // namespace
