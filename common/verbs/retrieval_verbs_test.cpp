// The retrieval, deletion and open-registration requests against a raw verb
// peer on loopback: their bytes (written from the verb layouts), the limits
// of an id list, the capability they need, and the verifier that OpenReg
// carries without ever tracing it.
#include "common/verbs/retrieval_verbs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

const Bytes kBeginTxnBytes = hex("00 04 12 A5");
const Bytes kEndTxnCommit = hex("00 06 13 A5 01 00");

// The 8 bytes of an id: high word, low word.
Bytes idBytes(uint64_t id) {
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((id >> shift) & 0xFF);
  return out;
}

class RetrievalVerbsTest : public verb_session_test::VerbSessionCase {
 protected:
  void TearDown() override {
    TR_VERBDETAIL = 0;
    TR_VERBINFO = 0;
    TR_ERROR = 0;
    VerbSessionCase::TearDown();
  }
};

// ---- Retrieval ----------------------------------------------------------------

TEST_F(RetrievalVerbsTest, ObjRtrvCarriesTheIdsInTheCallersOrder) {
  struct Case {
    const char* name;
    std::vector<uint64_t> ids;
    uint8_t repository, mountWait;
    Bytes expected;
  } cases[] = {
      {"backup, no mount wait, ids (1,2) and (0,3)", {0x100000002ULL, 3}, 11, 1,
       hex("00 1A 48 A5 0B 01 00 00 00 10 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03")},
      {"archive, mount wait", {0xFEDCBA9876543210ULL}, 10, 2,
       hex("00 12 48 A5 0A 02 00 00 00 08 FE DC BA 98 76 54 32 10")},
      {"no ids", {}, 11, 1, hex("00 0A 48 A5 0B 01 00 00 00 00")},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cuObjRtrv(sess.get(), c.ids.data(), static_cast<uint16_t>(c.ids.size()),
                        c.repository, c.mountWait),
              0);
    EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
  }
}

TEST_F(RetrievalVerbsTest, ObjRtrvEnhancedHasTheExtendedHeaderAndZeroReservedBytes) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  uint64_t id = 0x0000000700000009ULL;
  EXPECT_EQ(cuObjRtrvEnhanced(sess.get(), &id, 1, 11, 2, 0x01020304), 0);
  Bytes expected = hex("00 00 08 A5 00 02 F4 00 00 00 00 30"  // header, 48 bytes
                       "00 01 0B 02 01 02 03 04"              // version, repository, wait, token
                       "00 00 00 08") +                        // the list's reference
                   Bytes(16, '\0') + idBytes(id);
  EXPECT_EQ(sentVerb(peer, sess.get()), expected);
}

TEST_F(RetrievalVerbsTest, AnIdListBeyondOneVerbGives109AndSendsNothing) {
  struct Case {
    const char* name;
    bool enhanced;
    int largeVerbs;
    uint32_t count;
    int rc;
  } cases[] = {
      {"ObjRtrv, 4,094 ids fill a verb of 32,768", false, 0, 4094, 0},
      {"ObjRtrv, 4,095 ids", false, 0, 4095, 109},
      {"ObjRtrvEnhanced, 4,091 ids", true, 0, 4091, 0},
      {"ObjRtrvEnhanced, 4,092 ids", true, 0, 4092, 109},
      {"ObjRtrv with large verbs, the short header's 65,535", false, 1, 8190, 0},
      {"ObjRtrv with large verbs, 8,191 ids pass 65,535", false, 1, 8191, 109},
      {"ObjRtrvEnhanced with large verbs, 8,191 ids fill the reference", true, 1, 8191, 0},
      {"ObjRtrvEnhanced with large verbs, 8,192 ids wrap the reference", true, 1, 8192, 109},
      {"ObjRtrv, 65,535 ids", false, 1, 65535, 109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = connect(peer, c.largeVerbs);
    ASSERT_NE(sess, nullptr);
    std::vector<uint64_t> ids(c.count);
    for (uint32_t i = 0; i < c.count; ++i) ids[i] = (uint64_t{i} << 32) | (i + 1);
    uint16_t count = static_cast<uint16_t>(c.count);
    int rc = c.enhanced ? cuObjRtrvEnhanced(sess.get(), ids.data(), count, 11, 1, 0)
                        : cuObjRtrv(sess.get(), ids.data(), count, 11, 1);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      Bytes verb = sentVerb(peer, sess.get());
      EXPECT_EQ(verb.size(), (c.enhanced ? 40u : 10u) + 8u * c.count);
      EXPECT_EQ(verb.substr(verb.size() - 8), idBytes(ids.back()));
    }
    expectNothingMoreSent(peer, sess.get());
  }
}

TEST_F(RetrievalVerbsTest, AFailedSendIsReturnedAndLogged) {
  traceToConsole();
  TR_ERROR = 1;
  verb_call_test::PooledSession pooled;
  ASSERT_TRUE(pooled.open(2));
  session_test::wire().writeRc = -50;
  uint64_t id = 5;
  EXPECT_EQ(cuObjRtrvEnhanced(pooled.get(), &id, 1, 10, 2, 0), -50);
  EXPECT_NE(trace_test::consoleText().find("cuObjRtrvEnhanced: sessSendVerb returned -50\n"),
            std::string::npos)
      << trace_test::consoleText();
}

// ---- Deletion ------------------------------------------------------------------

TEST_F(RetrievalVerbsTest, ObjectDelNeedsBit15) {
  struct Case {
    std::initializer_list<int> bits;
    int rc;
  } cases[] = {
      {{15}, 0},
      {{}, 58},
      {{14, 16, 18, 23}, 58},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    setServerBits(sess.get(), c.bits);
    EXPECT_EQ(cuObjectDel(sess.get(), 11, 0x0000000100000002ULL), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(sentVerb(peer, sess.get()),
                hex("00 1E 9A A5 00 0B 00 00 00 01 00 00 00 02") + Bytes(16, '\0'));
    }
    expectNothingMoreSent(peer, sess.get());
  }
}

// ---- Open registration ------------------------------------------------------------

TEST_F(RetrievalVerbsTest, OpenRegRegistersInATransactionOfItsOwn) {
  struct Case {
    const char* name;
    uint8_t serverCS;
    Bytes verifierBytes;
  } cases[] = {
      {"ASCII server", 21, "SECRET1"},
      {"EBCDIC server", 22, hex("E2 C5 C3 D9 C5 E3 F1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(10, c.serverCS);
    ASSERT_TRUE(peer.sendBytes(kEndTxnCommit));
    char verifier[] = "secret1";
    EXPECT_EQ(cuOpenReg(sess.get(), verifier, c.serverCS == 21 ? "me@x" : ""), 0);
    EXPECT_STREQ(verifier, "SECRET1");  // upper-cased in the caller's buffer
    EXPECT_EQ(peer.readVerb(), kBeginTxnBytes);
    Bytes contact = c.serverCS == 21 ? "me@x" : "";
    Bytes reg = hex("00") + static_cast<char>(12 + 7 + contact.size()) + hex("DD A5") +
                hex("00 00 00 07 00 07") + static_cast<char>(0) +
                static_cast<char>(contact.size()) + c.verifierBytes + contact;
    EXPECT_EQ(peer.readVerb(), reg);
    EXPECT_EQ(peer.readVerb(), kEndTxnCommit);
  }
}

TEST_F(RetrievalVerbsTest, OpenRegReturnsTheServersAbortReason) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 02 35")));
  char verifier[] = "pw";
  EXPECT_EQ(cuOpenReg(sess.get(), verifier, "contact"), 0x35);
  EXPECT_EQ(peer.readVerb(), kBeginTxnBytes);
  EXPECT_EQ(peer.readVerb().size(), 12u + 2 + 7);
  EXPECT_EQ(peer.readVerb(), kEndTxnCommit);
}

TEST_F(RetrievalVerbsTest, OpenRegRefusesAVerifierOrContactOfTheWrongLength) {
  struct Case {
    const char* name;
    std::string verifier;
    std::string contact;
    bool nullVerifier;
    int rc;
  } cases[] = {
      {"empty verifier", "", "c", false, 113},
      {"no verifier", "", "c", true, 113},
      {"65 characters", std::string(65, 'v'), "c", false, 113},
      {"contact of 256", "pw", std::string(256, 'c'), false, 113},
      {"64 characters and a contact of 255", std::string(64, 'v'), std::string(255, 'c'), false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    if (c.rc == 0) {
      ASSERT_TRUE(peer.sendBytes(kEndTxnCommit));
    }
    std::string verifier = c.verifier;
    EXPECT_EQ(cuOpenReg(sess.get(), c.nullVerifier ? nullptr : verifier.data(), c.contact.c_str()),
              c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(peer.readVerb(), kBeginTxnBytes);
      EXPECT_EQ(peer.readVerb().size(), 12u + 64 + 255);
      EXPECT_EQ(peer.readVerb(), kEndTxnCommit);
    } else {
      EXPECT_EQ(verifier, c.verifier);  // not even upper-cased
    }
    // No transaction was opened: the first verb the peer sees is this one.
    expectNothingMoreSent(peer, sess.get());
  }
}

TEST_F(RetrievalVerbsTest, TheOpenRegVerifierNeverReachesTheTrace) {
  const verbTableEntry_t* row = verbTableFind(0xDD);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(sessVerbIsSecret(row));
  EXPECT_EQ(row->fields[0].secret, 1);
  EXPECT_EQ(row->fields[1].secret, 0);

  traceToConsole();
  TR_VERBDETAIL = 1;
  TR_VERBINFO = 1;
  TR_ERROR = 1;
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 02 01")));
  char verifier[] = "zq7verif";
  EXPECT_EQ(cuOpenReg(sess.get(), verifier, "the contact"), 1);
  EXPECT_EQ(peer.readVerb(), kBeginTxnBytes);
  EXPECT_NE(peer.readVerb().find("ZQ7VERIF"), std::string::npos);
  const std::string& text = trace_test::consoleText();
  EXPECT_NE(text.find("OpenReg"), std::string::npos) << text;
  EXPECT_NE(text.find("the contact"), std::string::npos) << text;
  EXPECT_EQ(text.find("ZQ7VERIF"), std::string::npos) << text;
  EXPECT_EQ(text.find("zq7verif"), std::string::npos) << text;
  // The session's verb buffer keeps no copy after the send.
  Bytes buffer(reinterpret_cast<const char*>(sess->verbBuffer), 64);
  EXPECT_EQ(buffer.find("ZQ7VERIF"), std::string::npos);
}

// ---- Without a verb buffer ------------------------------------------------------

TEST_F(RetrievalVerbsTest, WithoutABufferTheRequestsGive136AndSendNothing) {
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
    int rc;
  } cases[] = {
      {"ObjRtrv",
       [](Sess_o* s) {
         uint64_t id = 1;
         return cuObjRtrv(s, &id, 1, 11, 1);
       },
       136},
      {"ObjRtrvEnhanced",
       [](Sess_o* s) {
         uint64_t id = 1;
         return cuObjRtrvEnhanced(s, &id, 1, 11, 1, 0);
       },
       136},
      {"ObjectDel", [](Sess_o* s) { return cuObjectDel(s, 11, 1); }, 136},
      // Its transaction cannot begin: BeginTxn's own code.
      {"OpenReg",
       [](Sess_o* s) {
         char verifier[] = "pw";
         return cuOpenReg(s, verifier, "");
       },
       -72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verb_call_test::PooledSession pooled;
    ASSERT_TRUE(pooled.open(0));
    unsigned char map[16];
    verb_session_test::setBits(map, {15});
    pooled.get()->sessCopyFuncMap(map);
    pooled.get()->sessCopySAFuncMap(map);  // on the LAN-free path both must have it
    EXPECT_EQ(c.call(pooled.get()), c.rc);
    EXPECT_TRUE(pooled.written().empty());
  }
}

}  // namespace
