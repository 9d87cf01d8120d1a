// Access rules, proxy operation and the acceptor's registration against a
// raw verb peer on loopback: requests as the verb tables give them, the
// forms a server's capability map selects, and every kind of reply.
#include "common/verbs/access_verbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/session_test_support.h"
#include "common/files/file_spec.h"
#include "common/messages/verb_table.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

const Bytes kBeginTxn = hex("00 04 12 A5");
const Bytes kEndTxnCommit = hex("00 06 13 A5 01 00");

Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
Bytes endTxn(int vote, int reason) {
  return shortVerb(0x13, Bytes{static_cast<char>(vote), static_cast<char>(reason)});
}

using SpecPtr = fileSpecPtr;

SpecPtr spec(const char* hl, const char* ll, int caseSensitive, int csType = 0) {
  SpecPtr s(fmNewFileSpec("/fs", hl, ll));
  fmSetFSCaseSensitivity(s.get(), caseSensitive);
  fmSetfsID(s.get(), 5);
  fmSetFsCsType(s.get(), csType);
  return s;
}

// Strings of a reply's data area and the references to them, in order.
struct DataArea {
  Bytes data;
  Bytes ref(const Bytes& text) {
    Bytes r = two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(text.size()));
    data += text;
    return r;
  }
};

class AccessVerbs : public VerbSessionCase {};

// ---- Defining and deleting rules -------------------------------------------------------------

TEST_F(AccessVerbs, TheServersBit19SelectsTheEnhancedDefinition) {
  // Node node1, owner bob, /data + /x* on a case-sensitive file space 5.
  // An absent name keeps the cleared reference 0, 0.
  const Bytes authDef = hex(
      "00 29 C1 A5 0B 00 00 00 05 00 05 00 03 00 00 00 05 00 08 00 06 00 0E 00 02"
      "4E 4F 44 45 31 62 6F 62 2F 64 61 74 61 2F 78 18");
  const Bytes authDefEnhanced = hex(
      "00 3C C8 A5 0B 01 00 00 00 00 00 05 00 05 00 03 00 00 00 05 00 08 00 06 00 0E 00 02"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "4E 4F 44 45 31 62 6F 62 2F 64 61 74 61 2F 78 18");
  struct Case {
    const char* what;
    std::initializer_list<int> bits;
    Bytes wire;
  };
  const Case cases[] = {
      {"no bits", {}, authDef},
      {"other bits", {4, 6, 18, 23}, authDef},
      {"bit 19", {19}, authDefEnhanced},
      {"bit 19 among others", {6, 19, 23}, authDefEnhanced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    setServerBits(sess.get(), c.bits);
    ASSERT_TRUE(peer.sendBytes(endTxn(1, 0)));
    SpecPtr s = spec("/data", "/x*", 1);
    EXPECT_EQ(cuAuthDefEnh(sess.get(), 11, "node1", "bob", s.get()), 0);
    EXPECT_EQ(peer.readVerb(), kBeginTxn);
    EXPECT_EQ(peer.readVerb(), c.wire);
    EXPECT_EQ(peer.readVerb(), kEndTxnCommit);
  }
}

TEST_F(AccessVerbs, NamesArePreparedByTheFileSpacesCaseAndCodeSet) {
  struct Case {
    const char* what;
    int caseSensitive;
    int csType;
    int bit19;
    const char* node;
    const char* owner;
    Bytes wire;
    int asNode = 0;
  };
  const Case cases[] = {
      {"case-insensitive file space", 0, 0, 0, "node1", "",
       hex("00 26 C1 A5 0A 00 00 00 05 00 00 00 00 00 00 00 05 00 05 00 06 00 0B 00 02"
           "4E 4F 44 45 31 2F 44 41 54 41 2F 58 18")},
      {"patterns in node and owner", 1, 0, 0, "n*?", "b*",
       hex("00 26 C1 A5 0A 00 00 00 03 00 03 00 02 00 00 00 05 00 05 00 06 00 0B 00 02"
           "4E 18 19 62 18 2F 64 61 74 61 2F 78 18")},
      {"an owner in a session acting for another node", 1, 0, 0, "n", "bob",
       hex("00 23 C1 A5 0A 00 00 00 01 00 01 00 01 00 00 00 05 00 02 00 06 00 08 00 02"
           "4E 18 2F 64 61 74 61 2F 78 18"),
       1},
      {"no node or owner", 1, 0, 0, nullptr, nullptr,
       hex("00 21 C1 A5 0A 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 06 00 06 00 02"
           "2F 64 61 74 61 2F 78 18")},
      {"a Unicode file space", 1, 1, 1, "node1", "",
       hex("00 39 C8 A5 0A 01 70 00 00 00 00 05 00 00 00 00 00 00 00 05 00 05 00 06 00 0B 00 02"
           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
           "4E 4F 44 45 31 2F 64 61 74 61 2F 78 18")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    if (c.bit19) setServerBits(sess.get(), {19});
    sess->sessSetBool(74, c.asNode);
    ASSERT_TRUE(peer.sendBytes(endTxn(1, 0)));
    SpecPtr s = spec("/data", "/x*", c.caseSensitive, c.csType);
    EXPECT_EQ(cuAuthDefEnh(sess.get(), 10, c.node, c.owner, s.get()), 0);
    EXPECT_EQ(peer.readVerb(), kBeginTxn);
    EXPECT_EQ(peer.readVerb(), c.wire);
    EXPECT_EQ(peer.readVerb(), kEndTxnCommit);
  }
}

TEST_F(AccessVerbs, AnAbortVoteGivesItsReasonForDefinitionAndDeletion) {
  for (bool deletion : {false, true}) {
    SCOPED_TRACE(deletion ? "AuthDel" : "AuthDef");
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peer.sendBytes(endTxn(2, 12)));
    SpecPtr s = spec("/data", "/x", 1);
    int rc = deletion ? cuAuthDel(sess.get(), 42) : cuAuthDef(sess.get(), 11, "n", "o", s.get());
    EXPECT_EQ(rc, 12);
    EXPECT_EQ(peer.readVerb(), kBeginTxn);
    Bytes request = peer.readVerb();
    if (deletion) {
      EXPECT_EQ(request, hex("00 08 03 A5 00 00 00 2A"));
    }
    EXPECT_EQ(peer.readVerb(), kEndTxnCommit);
  }
}

TEST_F(AccessVerbs, ANameLongerThanItsBoundIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::string node, owner, hl, ll;
  };
  const Case cases[] = {
      {"node", std::string(65, 'n'), "o", "/d", "/x"},
      {"owner", "n", std::string(65, 'o'), "/d", "/x"},
      {"hl", "n", "o", "/" + std::string(8192, 'd'), "/x"},
      {"ll", "n", "o", "/d", "/" + std::string(512, 'x')},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpecPtr s = spec(c.hl.c_str(), c.ll.c_str(), 1);
    EXPECT_EQ(cuAuthDef(sess.get(), 11, c.node.c_str(), c.owner.c_str(), s.get()), 136);
  }
  ASSERT_EQ(cuAuthQry(sess.get()), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readVerb(), kBeginTxn);  // the refused calls sent nothing
  EXPECT_EQ(peer.readVerb(), hex("00 04 04 A5"));
}

// ---- Listing rules ---------------------------------------------------------------------------

Bytes authQryResp(uint32_t rule, uint8_t repository, const Bytes& node, const Bytes& owner,
                  uint32_t fsId, const Bytes& hl, const Bytes& ll) {
  DataArea area;
  Bytes body = four(rule) + Bytes(1, static_cast<char>(repository));
  body += area.ref(node);
  body += area.ref(owner);
  body += four(fsId);
  body += area.ref(hl);
  body += area.ref(ll);
  return shortVerb(0xC2, body + area.data);
}

Bytes authQryRespEnhanced(uint32_t rule, uint8_t repository, const Bytes& node,
                          const Bytes& owner, uint32_t fsId, const Bytes& hl, const Bytes& ll) {
  DataArea area;
  Bytes body = hex("01") + four(rule) + Bytes(1, static_cast<char>(repository));
  body += area.ref(node);
  body += area.ref(owner);
  body += hex("70 00") + four(fsId);
  body += area.ref(hl);
  body += area.ref(ll);
  body += Bytes(16, '\0');
  return shortVerb(0xC7, body + area.data);
}

TEST_F(AccessVerbs, EachRuleIsReadThenTheListEnds) {
  struct Case {
    const char* what;
    Bytes verb;
    int rc;
    uint32_t rule = 0;
    uint8_t repository = 0;
    const char* node = nullptr;
    const char* owner = nullptr;
    const char* hl = nullptr;
    const char* ll = nullptr;
    uint32_t fsId = 0;
  };
  Bytes x18(1, '\x18');
  const std::vector<Case> cases = {
      {"a rule", authQryResp(7, 11, "NODE" + x18, "bob", 5, "/data/", "x" + x18), 0, 7, 11,
       "NODE*", "bob", "/data", "/x*", 5},
      {"an enhanced rule", authQryRespEnhanced(0x01020304, 10, "N2", x18, 9, "/a/b/", "c"), 0,
       0x01020304, 10, "N2", "*", "/a/b", "/c", 9},
      {"names of 64", authQryResp(8, 11, Bytes(64, 'N'), Bytes(64, 'o'), 5, "/d/", "f"), 0, 8,
       11, nullptr, nullptr, "/d", "/f", 5},
      {"a node of 65", authQryResp(9, 11, Bytes(65, 'N'), "o", 5, "/d/", "f"), 136},
      {"an owner of 65", authQryResp(9, 11, "N", Bytes(65, 'o'), 5, "/d/", "f"), 136},
      {"an ll of 513", authQryResp(9, 11, "N", "o", 5, "/d/", Bytes(513, 'f')), 136},
      {"a reference past the end", shortVerb(0xC2, hex("00 00 00 01 0B 00 00 00 09") +
                                                       Bytes(20, '\0') + "NODE"),
       136},
      {"a reply shorter than its fixed part", shortVerb(0xC2, hex("00 00 00 01 0B")), 136},
      {"a definition instead", shortVerb(0xC1, Bytes(21, '\0')), 136},
      {"abort, reason 9", endTxn(2, 9), 9},
      {"commit ends the list", endTxn(1, 0), 121},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) ASSERT_TRUE(peer.sendBytes(c.verb));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpecPtr s = spec("", "", 1);
    uint32_t rule = 0;
    uint8_t repository = 0;
    char node[65] = "untouched", owner[65] = "untouched";
    ASSERT_EQ(cuGetAuthQryResp(sess.get(), &rule, &repository, node, owner, s.get()), c.rc);
    if (c.rc != 0) {
      EXPECT_STREQ(node, "untouched");
      continue;
    }
    EXPECT_EQ(rule, c.rule);
    EXPECT_EQ(repository, c.repository);
    if (c.node != nullptr) {
      EXPECT_STREQ(node, c.node);
      EXPECT_STREQ(owner, c.owner);
    } else {
      EXPECT_EQ(std::string(node), std::string(64, 'N'));
      EXPECT_EQ(std::string(owner), std::string(64, 'o'));
    }
    EXPECT_EQ(s->fsID, c.fsId);
    EXPECT_STREQ(s->hl, c.hl);
    EXPECT_STREQ(s->ll, c.ll);
  }
}

TEST_F(AccessVerbs, AListWithNoRulesEndsWithReason2AndEmptyOutputs) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(endTxn(2, 2)));
  ASSERT_EQ(cuAuthQry(sess.get()), 0);
  SpecPtr s = spec("", "", 1);
  uint32_t rule = 0;
  uint8_t repository = 0;
  char node[65] = "stale", owner[65] = "stale";
  EXPECT_EQ(cuGetAuthQryResp(sess.get(), &rule, &repository, node, owner, s.get()), 2);
  EXPECT_STREQ(node, "");
  EXPECT_STREQ(owner, "");
  EXPECT_EQ(peer.readVerb(), kBeginTxn);
  EXPECT_EQ(peer.readVerb(), hex("00 04 04 A5"));
}

// ---- Proxy operation -------------------------------------------------------------------------

TEST_F(AccessVerbs, ProxyRequestsCarryTheirVersionTargetAndTheSessionsPlatform) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetString(7, "Linux86");
  sess->sessSetUint16(87, 0x1234);
  ASSERT_EQ(cuProxyNodeBegin(sess.get(), "node*"), 0);
  ASSERT_EQ(cuProxyNodeBegin(sess.get(), nullptr), 0);
  ASSERT_EQ(cuProxyNodeEnd(sess.get()), 0);
  ASSERT_EQ(cuProxyNodeQry(sess.get(), 2, "node3"), 0);
  ASSERT_EQ(cuProxyNodeQry(sess.get(), 1, ""), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readVerb(),
            hex("00 00 08 A5 00 03 11 00 00 00 00 2B 01 00 00 00 05 00 05 00 07 12 34"
                "00 00 00 00 00 00 00 00 4E 4F 44 45 18 4C 69 6E 75 78 38 36"));
  EXPECT_EQ(peer.readVerb(),
            hex("00 00 08 A5 00 03 11 00 00 00 00 26 01 00 00 00 00 00 00 00 07 12 34"
                "00 00 00 00 00 00 00 00 4C 69 6E 75 78 38 36"));
  EXPECT_EQ(peer.readVerb(),
            hex("00 00 08 A5 00 03 13 00 00 00 00 19 01 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(peer.readVerb(),
            hex("00 00 08 A5 00 03 14 00 00 00 00 1F 01 02 00 00 00 05"
                "00 00 00 00 00 00 00 00 4E 4F 44 45 33"));
  EXPECT_EQ(peer.readVerb(),
            hex("00 00 08 A5 00 03 14 00 00 00 00 1A 01 01 00 00 00 00 00 00 00 00 00 00 00 00"));
}

// A ProxyNodeOpResp: fields from offset 12 as its table lays them out.
Bytes proxyOpResp(uint16_t opRc, const Bytes& node, const Bytes& platform, const Bytes& vector,
                  uint16_t affinity) {
  DataArea area;
  Bytes body = hex("01 01") + two(opRc);
  body += area.ref(node);
  body += area.ref(platform);
  body += hex("01 02 03 04 05") + two(300) + hex("06 07") + two(8) + hex("09");
  body += area.ref(vector);
  body += two(affinity) + Bytes(8, '\0');
  return extendedVerb(0x31200, body + area.data);
}

Bytes enablingVector(int event) {
  Bytes v(kSessEventVectorSize, '\0');
  v[(event - 14000) / 8] = static_cast<char>(0x80 >> ((event - 14000) % 8));
  return v;
}

TEST_F(AccessVerbs, AnAcceptedProxyOperationHandsTheServersSettingsToTheSession) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(proxyOpResp(0, "NODE2", "AIX", enablingVector(14100), 0x0203)));
  ASSERT_EQ(cuGetProxyNodeOpResp(sess.get()), 0);
  EXPECT_STREQ(sess->sessGetString(35), "AIX");
  EXPECT_EQ(sess->sessGetUint16(87), 0x0203);
  EXPECT_EQ(sess->sessGetUint8(20), 1);   // compression
  EXPECT_EQ(sess->sessGetUint8(11), 2);   // encryption
  EXPECT_EQ(sess->sessGetUint8(13), 3);   // archive deletion
  EXPECT_EQ(sess->sessGetUint8(14), 4);   // backup deletion
  EXPECT_EQ(sess->sessGetUint8(15), 5);   // disaster backup deletion
  EXPECT_EQ(sess->sessGetUint16(25), 300);  // transaction group limit
  EXPECT_EQ(sess->sessGetUint8(60), 6);   // subfile backup
  EXPECT_EQ(sess->sessGetUint8(62), 7);   // file-space rename
  EXPECT_EQ(sess->sessGetUint16(65), 8);  // mount points
  EXPECT_EQ(sess->sessTestEventVector(14100), 1);
  EXPECT_EQ(sess->sessTestEventVector(14101), 0);
}

TEST_F(AccessVerbs, ARefusedOrMalformedProxyAnswerLeavesTheSessionAsItWas) {
  Bytes vectorPastTheEnd = proxyOpResp(0, "", "AIX", "", 1);
  vectorPastTheEnd[39] = 125;  // the event vector's length, with 3 bytes of data
  struct Case {
    const char* what;
    Bytes verb;
    int rc;
  };
  const Case cases[] = {
      {"opRc 3", proxyOpResp(3, "NODE2", "AIX", "", 1), 5704},
      {"opRc 1", proxyOpResp(1, "", "", "", 1), 5702},
      {"a platform of 17", proxyOpResp(0, "NODE2", Bytes(17, 'P'), "", 1), 136},
      {"a node name of 65", proxyOpResp(0, Bytes(65, 'N'), "AIX", "", 1), 136},
      {"a vector past the end", vectorPastTheEnd, 136},
      {"a short answer", extendedVerb(0x31200, hex("01 01 00 00")), 136},
      {"a query answer instead", extendedVerb(0x31500, Bytes(36, '\0')), 136},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetString(35, "LINUX");
  sess->sessSetUint16(87, 77);
  for (const Case& c : cases) ASSERT_TRUE(peer.sendBytes(c.verb));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cuGetProxyNodeOpResp(sess.get()), c.rc);
    EXPECT_STREQ(sess->sessGetString(35), "LINUX");
    EXPECT_EQ(sess->sessGetUint16(87), 77);
  }
}

Bytes proxyQryResp(uint16_t opRc, const Bytes& auth, const Bytes& peerNode, const Bytes& hl,
                   const Bytes& ll) {
  DataArea area;
  Bytes body = hex("01") + two(opRc);
  body += area.ref(auth);
  body += area.ref(peerNode);
  body += area.ref(hl);
  body += area.ref(ll);
  body += hex("01") + Bytes(16, '\0');
  return extendedVerb(0x31500, body + area.data);
}

TEST_F(AccessVerbs, ProxyQueryAnswersGiveNamesOrCodes) {
  Bytes addressPastTheEnd = proxyQryResp(0, "AUTH", "PEER", "HOST", "1501");
  addressPastTheEnd[30] = 5;  // llAddress: 5 bytes where 4 arrived
  struct Case {
    const char* what;
    Bytes verb;
    int rc;
  };
  const Case cases[] = {
      {"four names", proxyQryResp(0, "AUTH", "PEER", "HOST", "1501"), 0},
      {"opRc 3", proxyQryResp(3, "AUTH", "PEER", "HOST", "1501"), 5704},
      {"a name of 65", proxyQryResp(0, "AUTH", Bytes(65, 'P'), "HOST", "1501"), 136},
      {"an address past the end", addressPastTheEnd, 136},
      {"a short answer", extendedVerb(0x31500, hex("01 00 00")), 136},
      {"an operation answer instead", proxyOpResp(0, "", "AIX", "", 1), 136},
      {"no match", endTxn(2, 2), 2},
      {"commit", endTxn(1, 0), 121},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) ASSERT_TRUE(peer.sendBytes(c.verb));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char auth[65] = "-", peerNode[65] = "-", hl[65] = "-", ll[65] = "-";
    EXPECT_EQ(cuProxyNodeQryResp(sess.get(), auth, peerNode, hl, ll), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(auth, "AUTH");
      EXPECT_STREQ(peerNode, "PEER");
      EXPECT_STREQ(hl, "HOST");
      EXPECT_STREQ(ll, "1501");
    } else {
      EXPECT_STREQ(peerNode, "-");
    }
  }
}

// ---- Acceptor registration -------------------------------------------------------------------

TEST_F(AccessVerbs, RegisterCadSendsTheAddressAndTheServersVoteDecides) {
  const Bytes request = hex(
      "00 00 08 A5 00 03 16 00 00 00 00 36 01 00 00 00 0C 00 0C 00 04 01"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "48 4F 53 54 2E 45 58 41 4D 50 4C 45 31 35 38 31");
  const Bytes resp = extendedVerb(0x31700, hex("01 00 00 00 07") + Bytes(16, '\0'));
  struct Case {
    const char* what;
    Bytes answers;
    int rc;
    uint32_t result;
  };
  const Case cases[] = {
      {"commit", resp + endTxn(1, 0), 0, 7},
      {"abort, reason 5", resp + endTxn(2, 5), 5, 7},
      {"an EndTxn in place of the answer", endTxn(1, 0), 136, 99},
      {"a short answer", extendedVerb(0x31700, hex("01 00")), 136, 99},
      {"another verb in place of the EndTxn", resp + kBeginTxn, 136, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peer.sendBytes(c.answers));
    uint32_t result = 99;
    EXPECT_EQ(cuRegisterCad(sess.get(), "host.example", "1581", &result), c.rc);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(peer.readVerb(), kBeginTxn);
    EXPECT_EQ(peer.readVerb(), request);
  }
}

// ---- Without a buffer ------------------------------------------------------------------------

struct PooledSession {
  SessionPtr sess;
  std::vector<std::vector<uint8_t>> storage;
  bool open(int buffers) {
    sess.reset(new_SessionObject(nullptr, 0));
    if (sess == nullptr || session_test::initOverFakeWire(sess.get()) != 0) return false;
    sess->sessSetUint8(61, 1);  // the LAN-free path takes its buffers from the method
    storage.assign(buffers, std::vector<uint8_t>(kSessVerbBufferSize));
    for (auto& b : storage) session_test::wire().pool.push_back(b.data());
    return sess->sessOpen() == 0;
  }
};

TEST(AccessVerbsBuffers, WithoutABufferEveryBuilderGives136) {
  struct Case {
    const char* what;
    int buffers;  // what the transaction's BeginTxn takes
    int (*call)(Sess_o*);
  };
  const Case cases[] = {
      {"AuthDef", 1, [](Sess_o* s) { return cuAuthDef(s, 11, "n", "o", nullptr); }},
      {"AuthDel", 1, [](Sess_o* s) { return cuAuthDel(s, 1); }},
      {"AuthQry", 1, [](Sess_o* s) { return cuAuthQry(s); }},
      {"ProxyNodeBegin", 0, [](Sess_o* s) { return cuProxyNodeBegin(s, "n"); }},
      {"ProxyNodeEnd", 0, [](Sess_o* s) { return cuProxyNodeEnd(s); }},
      {"ProxyNodeQry", 0, [](Sess_o* s) { return cuProxyNodeQry(s, 1, "n"); }},
      {"RegisterCad", 1,
       [](Sess_o* s) {
         uint32_t result = 0;
         return cuRegisterCad(s, "h", "l", &result);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PooledSession pooled;
    ASSERT_TRUE(pooled.open(c.buffers));
    EXPECT_EQ(c.call(pooled.sess.get()), 136);
    const std::vector<uint8_t>& out = session_test::wire().output;
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.buffers == 1 ? kBeginTxn : Bytes());
  }
}

// ---- The verb table --------------------------------------------------------------------------

std::string fieldOffsets(const char* verbName) {
  std::string out;
  for (const verbTableEntry_t& row : verbTable) {
    if (std::string(row.name) != verbName || row.fields == nullptr) continue;
    uint32_t at = row.code > 0xFF ? 12 : 4;
    for (const verbField_t* f = row.fields; f->type != kVerbFieldEnd; ++f) {
      out += (out.empty() ? "" : " ") + std::string(f->name) + ":" + std::to_string(at);
      at += verbFieldSize(*f);
    }
    return out.empty() ? "none" : out;
  }
  return "undescribed";
}

TEST(AccessVerbTable, FieldsSitWhereTheVerbTablesPutThem) {
  const std::pair<const char*, const char*> verbs[] = {
      {"AuthDef", "repository:4 node:5 owner:9 fsId:13 hl:17 ll:21"},
      {"AuthDefEnhanced", "repository:4 version:5 codePage:6 node:8 owner:12 fsId:16 hl:20 ll:24"},
      {"AuthDel", "ruleNum:4"},
      {"AuthQry", "none"},
      {"AuthQryResp", "ruleNum:4 repository:8 node:9 owner:13 fsId:17 hl:21 ll:25"},
      {"AuthQryRespEnhanced",
       "version:4 ruleNum:5 repository:9 node:10 owner:14 codePage:18 fsId:20 hl:24 ll:28"},
      {"ProxyNodeBegin", "proxBegVer:12 targetNode:13 platform:17 serverAffinityID:21"},
      {"ProxyNodeOpResp",
       "verbVer:12 opType:13 opRc:14 nodeName:16 platform:20 compression:24 encryption:25 "
       "archDel:26 backDel:27 disasterBackDel:28 txnGroupLimit:29 subfileBackup:31 "
       "autofsrename:32 maxNumMP:33 protocol:35 eventVector:36 serverAffinityID:40"},
      {"ProxyNodeEnd", "proxEndVer:12"},
      {"ProxyNodeQry", "proxQryVer:12 qryType:13 targetNode:14"},
      {"ProxyNodeQryResp",
       "proxQryRVer:12 opRc:13 authTargetNode:15 peerTargetNode:19 hlAddress:23 llAddress:27 "
       "addrType:31"},
      {"RegisterCad", "registerCadVer:12 hlAddress:13 llAddress:17 addrType:21"},
      {"RegisterCadResp", "regCadRespVer:12 opRC:13"},
  };
  for (const auto& [name, offsets] : verbs) EXPECT_EQ(fieldOffsets(name), offsets) << name;
}

}  // namespace
