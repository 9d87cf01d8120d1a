// The statistics, management-class and node-query verbs against a raw verb
// peer on loopback: the bytes they send (written from the verb layouts) and
// every answer the parsers take or refuse.
#include "common/verbs/agent_verbs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

Bytes four(uint32_t v) {
  return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
}
Bytes two(uint16_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }

// GetStatsResp: version 1 and the eight words as given, then zero to 81.
Bytes statsResp(std::initializer_list<uint32_t> words, size_t bodyLength = 69) {
  // The 69 body bytes follow the 12-byte extended header, which makes the 81. With seven words and
  // a length of 32, the 29 bytes in use get three zeros.
  Bytes body = "\x01";
  for (uint32_t w : words) body += four(w);
  body.resize(bodyLength, '\0');
  return extendedVerb(0x10005, body);
}

// The defaults form an answer the parser accepts, so a test changes just the field it is about.
struct NodeAnswer {
  uint16_t version = 1;
  std::string name = "NODE1";
  uint8_t type = 3;
  std::string platform = "Linux";
  std::string domain = "STANDARD";
  uint32_t lastAccess = 0x01020304;
  uint32_t passwordSet = 0x05060708;
  uint8_t locked = 1;
};

// QryNodesResp with its three strings behind the 68-byte fixed part; a
// reference can be bent after the fact.
Bytes qryNodesResp(const NodeAnswer& a) {
  Bytes fixed = two(a.version);
  uint16_t at = 0;
  // A reference is a two-byte offset and a two-byte length, counted from the end of the fixed
  // part. By default the name is at 0 for 5, the platform at 5 for 5 and the domain at 10 for 8,
  // so the calls must follow the order in which the strings are appended.
  auto ref = [&at](const std::string& s) {
    Bytes r = two(at) + two(static_cast<uint16_t>(s.size()));
    at = static_cast<uint16_t>(at + s.size());
    return r;
  };
  fixed += ref(a.name);
  fixed += static_cast<char>(a.type);
  fixed += ref(a.platform);
  fixed += ref(a.domain);
  fixed += four(a.lastAccess) + four(a.passwordSet) + static_cast<char>(a.locked);
  // The header counts toward the 68, so the body's fixed part is 56 bytes; the fields above fill
  // 24 and the rest is zero.
  fixed.resize(68 - 12, '\0');
  return extendedVerb(0x22600, fixed + a.name + a.platform + a.domain);
}

class AgentVerbsTest : public verb_session_test::VerbSessionCase {
 protected:
  void TearDown() override {
    // The switch outlives the test that turns it on; clearing it here also covers a test that
    // leaves early through a failed ASSERT.
    TR_ERROR = 0;
    VerbSessionCase::TearDown();
  }
};

// ---- Statistics -------------------------------------------------------------------

TEST_F(AgentVerbsTest, GetStatsIsVersion1WithZeroReservedBytes) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(cuGetStats(sess.get()), 0);
  EXPECT_EQ(sentVerb(peer, sess.get()), hex("00 00 08 A5 00 01 00 04 00 00 00 21 01") +
                                            Bytes(20, '\0'));
}

TEST_F(AgentVerbsTest, GetStatsRespCountersAreReadHighWordFirst) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Each counter takes two words, so 1 and 2 become 0x0000000100000002. The last pair has its top
  // bits set: a low word widened with its sign would spoil the high half.
  ASSERT_TRUE(peer.sendBytes(statsResp({1, 2, 3, 4, 5, 6, 0xFFFFFFFF, 0x80000001})));
  uint64_t sent = 0, recv = 0, dataSent = 0, dataRecv = 0;
  EXPECT_EQ(cuGetStatsRespVerb(sess.get(), &sent, &recv, &dataSent, &dataRecv), 0);
  EXPECT_EQ(sent, 0x0000000100000002ULL);
  EXPECT_EQ(recv, 0x0000000300000004ULL);
  EXPECT_EQ(dataSent, 0x0000000500000006ULL);
  EXPECT_EQ(dataRecv, 0xFFFFFFFF80000001ULL);
}

TEST_F(AgentVerbsTest, GetStatsRespRefusesAnotherOrAShortVerb) {
  // The answers differ from a good one in separate ways: a short verb, another extended code, the
  // right code with only 44 bytes, and code 5, which equals the low 16 bits of 0x10005 and would
  // pass a comparison cut to 16 bits.
  struct Case {
    const char* name;
    Bytes answer;
  } cases[] = {
      {"EndTxn", hex("00 06 13 A5 01 00")},
      {"GetClientInfo", extendedVerb(0x10002, Bytes(21, '\0'))},
      {"a short GetStatsResp", statsResp({1, 2, 3, 4, 5, 6, 7}, 32)},
      {"a short verb of code 5", shortVerb(5, Bytes(60, '\0'))},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One session reads the answers in turn, so a refused verb must still be consumed whole, or
    // the next case would begin in the middle of it.
    ASSERT_TRUE(peer.sendBytes(c.answer));
    uint64_t sent = 9, recv = 9, dataSent = 9, dataRecv = 9;
    EXPECT_EQ(cuGetStatsRespVerb(sess.get(), &sent, &recv, &dataSent, &dataRecv), 136);
    EXPECT_EQ(sent + recv + dataSent + dataRecv, 36u);
  }
}

// ---- Management class of a transaction -------------------------------------------------

TEST_F(AgentVerbsTest, VsTxnMcSettingPlacesCopyGroupClassAndType) {
  // The type byte is a flag, not a copy of the argument: archive 7 is sent as 1.
  struct Case {
    int archive;
    uint8_t txnType;
  } cases[] = {{1, 1}, {0, 0}, {7, 1}};
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    EXPECT_EQ(cuSendVsTxnMcSetting(sess.get(), 0x11223344, 0x55667788, c.archive), 0);
    // The third argument, 0x55667788, precedes the second on the wire. The length 0x29 = 41 is 12
    // header bytes, two words, the type byte and 20 zero bytes.
    Bytes expected = hex("00 00 08 A5 00 01 00 06 00 00 00 29"
                         "55 66 77 88 11 22 33 44") +
                     static_cast<char>(c.txnType) + Bytes(20, '\0');
    EXPECT_EQ(sentVerb(peer, sess.get()), expected);
  }
}

TEST_F(AgentVerbsTest, AFailedVsTxnMcSettingIsLogged) {
  traceToConsole();
  TR_ERROR = 1;
  // One buffer lets the builder get as far as the write, which fails with the forced -50; that
  // code must reach the caller unchanged.
  verb_call_test::PooledSession pooled;
  ASSERT_TRUE(pooled.open(1));
  session_test::wire().writeRc = -50;
  EXPECT_EQ(cuSendVsTxnMcSetting(pooled.get(), 1, 2, 1), -50);
  EXPECT_NE(trace_test::consoleText().find("Error sending VsTxnMcSetting verb: rc = -50\n"),
            std::string::npos)
      << trace_test::consoleText();
}

// ---- Node query ---------------------------------------------------------------------------

TEST_F(AgentVerbsTest, QryNodesSendsTheNameUpperCasedOnlyWhenGiven) {
  // A null and an empty name give the same 52-byte verb (0x34) with a zero reference. A name of 5
  // makes it 57 (0x39), and its bytes follow the fixed part.
  struct Case {
    const char* name;
    const char* nodeName;
    uint8_t serverCS;
    Bytes expected;
  } cases[] = {
      {"no name", nullptr, 21,
       hex("00 00 08 A5 00 02 25 00 00 00 00 34 00 01 00 00 00 00 07") + Bytes(33, '\0')},
      {"an empty name", "", 21,
       hex("00 00 08 A5 00 02 25 00 00 00 00 34 00 01 00 00 00 00 07") + Bytes(33, '\0')},
      {"node1", "node1", 21,
       hex("00 00 08 A5 00 02 25 00 00 00 00 39 00 01 00 00 00 05 07") + Bytes(33, '\0') +
           "NODE1"},
      {"node1 to an EBCDIC server", "node1", 22,
       hex("00 00 08 A5 00 02 25 00 00 00 00 39 00 01 00 00 00 05 07") + Bytes(33, '\0') +
           hex("D5 D6 C4 C5 F1")},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Attribute 10 selects the character set of the name: 21 leaves it ASCII and 22 turns NODE1
    // into D5 D6 C4 C5 F1. It has to be set before the send.
    sess->sessSetUint8(10, c.serverCS);
    EXPECT_EQ(cuSendQryNodes(sess.get(), c.nodeName, 7), 0);
    EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
  }
}

TEST_F(AgentVerbsTest, QryNodesTakesANameOfAtMost64Characters) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  std::string longest(64, 'n');
  EXPECT_EQ(cuSendQryNodes(sess.get(), longest.c_str(), 1), 0);
  // The fixed part is 52 bytes, so what follows is the name alone. 64 is the last length accepted;
  // 65 gives 109 before anything is written.
  EXPECT_EQ(sentVerb(peer, sess.get()).substr(52), std::string(64, 'N'));
  std::string tooLong(65, 'n');
  EXPECT_EQ(cuSendQryNodes(sess.get(), tooLong.c_str(), 1), 109);
  expectNothingMoreSent(peer, sess.get());
}

TEST_F(AgentVerbsTest, QryNodesRespFillsEveryOutput) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  NodeAnswer answer;
  answer.name = std::string(64, 'A');  // exactly the buffer's room
  ASSERT_TRUE(peer.sendBytes(qryNodesResp(answer)));
  // The buffers start uninitialised, so the string comparisons hold only when the parser writes
  // each terminator itself.
  char name[kQryNodesNameSize], platform[kQryNodesPlatformSize], domain[kQryNodesDomainSize];
  uint8_t type = 0, locked = 0;
  uint32_t lastAccess = 0, passwordSet = 0;
  EXPECT_EQ(cuGetQryNodesResp(sess.get(), name, &type, platform, domain, &lastAccess,
                              &passwordSet, &locked),
            0);
  EXPECT_EQ(std::string(name), answer.name);
  EXPECT_EQ(type, 3);
  EXPECT_STREQ(platform, "Linux");
  EXPECT_STREQ(domain, "STANDARD");
  EXPECT_EQ(lastAccess, 0x01020304u);
  EXPECT_EQ(passwordSet, 0x05060708u);
  EXPECT_EQ(locked, 1);
}

TEST_F(AgentVerbsTest, QryNodesRespAnswersEveryOtherCaseWithItsCode) {
  NodeAnswer version2;
  version2.version = 2;
  NodeAnswer longName;
  longName.name = std::string(65, 'A');
  NodeAnswer longPlatform;
  longPlatform.platform = std::string(65, 'p');
  NodeAnswer longDomain;
  longDomain.domain = std::string(65, 'd');
  Bytes pastTheEnd = qryNodesResp(NodeAnswer{});
  // The low byte of the offset sits at 15, behind the header and the version. The offset becomes
  // 16, so the 5-byte name would end at 21 while the strings take only 18 bytes.
  pastTheEnd[12 + 2 + 1] = 0x10;  // the name's offset lies behind the data
  // Zero references describe empty strings, so only the length can give this away: 12 + 26 = 38
  // bytes against a fixed part of 68.
  Bytes shortFixed = extendedVerb(0x22600, two(1) + Bytes(24, '\0'));
  // A malformed QryNodesResp gives 136, another version or verb 113. In EndTxn the fifth byte is
  // the vote and the sixth the reason: an abort hands its reason back as the result, a commit
  // gives 121, and reason 0 becomes 113 because 0 would read as success.
  struct Case {
    const char* name;
    Bytes answer;
    int rc;
  } cases[] = {
      {"version 2", qryNodesResp(version2), 113},
      {"a name of 65 characters", qryNodesResp(longName), 136},
      {"a platform of 65 characters", qryNodesResp(longPlatform), 136},
      {"a policy domain of 65 characters", qryNodesResp(longDomain), 136},
      {"a reference past the end", pastTheEnd, 136},
      {"a fixed part cut short", shortFixed, 136},
      {"the end: nothing matched", hex("00 06 13 A5 02 02"), 2},
      {"the end: abort reason 11", hex("00 06 13 A5 02 0B"), 11},
      {"the end: commit", hex("00 06 13 A5 01 00"), 121},
      {"an abort without a reason", hex("00 06 13 A5 02 00"), 113},
      {"EndTxn cut short", hex("00 05 13 A5 02"), 113},
      {"GetStatsResp", statsResp({1, 2, 3, 4, 5, 6, 7, 8}), 113},
      {"Confirm", hex("00 04 09 A5"), 113},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer.sendBytes(c.answer));
    // Marked outputs make a partial write visible: an answer whose name is fine but whose domain
    // is too long must not leave the name behind.
    char name[kQryNodesNameSize] = "was", platform[kQryNodesPlatformSize] = "was",
         domain[kQryNodesDomainSize] = "was";
    uint8_t type = 9, locked = 9;
    uint32_t lastAccess = 9, passwordSet = 9;
    EXPECT_EQ(cuGetQryNodesResp(sess.get(), name, &type, platform, domain, &lastAccess,
                                &passwordSet, &locked),
              c.rc);
    EXPECT_STREQ(name, "was");
    EXPECT_STREQ(platform, "was");
    EXPECT_STREQ(domain, "was");
    EXPECT_EQ(type + locked + lastAccess + passwordSet, 36u);
  }
}

TEST_F(AgentVerbsTest, NothingMatchedIsTraced) {
  traceToConsole();
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 02 02")));
  char name[kQryNodesNameSize], platform[kQryNodesPlatformSize], domain[kQryNodesDomainSize];
  uint8_t type = 0, locked = 0;
  uint32_t lastAccess = 0, passwordSet = 0;
  EXPECT_EQ(cuGetQryNodesResp(sess.get(), name, &type, platform, domain, &lastAccess,
                              &passwordSet, &locked),
            2);
  EXPECT_NE(trace_test::consoleText().find("cuGetQryAuthNodesResp: Server returned NO_MATCH."),
            std::string::npos)
      << trace_test::consoleText();
}

// ---- Without a verb buffer ----------------------------------------------------------------

TEST_F(AgentVerbsTest, WithoutABufferEachBuilderGivesItsCodeAndSendsNothing) {
  // Wrapping the calls lets one loop serve different signatures. The codes differ: the first two
  // report a missing buffer as 136, VsTxnMcSetting as -72.
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
    int rc;
  } cases[] = {
      {"GetStats", [](Sess_o* s) { return cuGetStats(s); }, 136},
      {"QryNodes", [](Sess_o* s) { return cuSendQryNodes(s, "node1", 1); }, 136},
      {"VsTxnMcSetting", [](Sess_o* s) { return cuSendVsTxnMcSetting(s, 1, 2, 1); }, -72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verb_call_test::PooledSession pooled;
    ASSERT_TRUE(pooled.open(0));
    EXPECT_EQ(c.call(pooled.get()), c.rc);
    EXPECT_TRUE(pooled.written().empty());
  }
}

}  // namespace
