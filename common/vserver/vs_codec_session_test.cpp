// The server verb codec's framing, sign-on and session verbs: the bytes of
// every builder and parser as the verb layouts give them, the refusal of
// wrong, short and out-of-bounds verbs without touching an output, the CRC
// verb in front of a received verb, the buffers that go back to the pool,
// and the client's own builders and parsers on the other end.
#include "common/vserver/vs_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/session_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/vserver/vs_codec_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

using vs_codec_test::kPoolBuffers;
using vs_codec_test::verbAt;

Bytes be2(uint32_t v) {
  return Bytes{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
Bytes be4(uint32_t v) { return be2(v >> 16) + be2(v & 0xFFFF); }
Bytes ref(size_t offset, size_t length) { return be2(offset) + be2(length); }
Bytes bytesOf(const void* p, size_t n) { return Bytes(static_cast<const char*>(p), n); }
const Bytes kUcs2Marker = hex("01 FF FE 11 FF FF FF FE");

class VsCodecSessionTest : public ::testing::Test {
 protected:
  vs_codec_test::ScriptedSession sess;
  DccVirtualServerCU cu;
};

// 2026-12-31 10:20:30.
const Bytes kDate1 = hex("07 EA 0C 1F 0A 14 1E");
// 2025-01-02 03:04:05.
const Bytes kDate2 = hex("07 E9 01 02 03 04 05");
nfDate dateOf(const Bytes& b) {
  nfDate d;
  memcpy(&d, b.data(), sizeof d);
  return d;
}

// ---- Builders ---------------------------------------------------------------------

// Every builder against its layout, written out field by field.
TEST_F(VsCodecSessionTest, BuildersWriteTheTabledBytes) {
  nfDate d1 = dateOf(kDate1), d2 = dateOf(kDate2);
  DFccBuffer msg(16), user(16);
  memcpy(msg.dataStart, "\x01\x02\x03", 3);
  msg.dataLen = 3;
  memcpy(user.dataStart, "\xCC", 1);
  user.dataLen = 1;
  struct Row {
    const char* what;
    std::function<int()> build;
    Bytes expected;
  } rows[] = {
      {"SignOnResp", [&] { return cu.vscuSendSignOnResp(sess, 1, 0); },
       hex("00 1F 1C A5") + ref(0, 13) + hex("00 02 03 03 01 02 02 01 00 28") + "null_platform"},
      {"SignOnResp refused", [&] { return cu.vscuSendSignOnResp(sess, 2, 3); },
       hex("00 1F 1C A5") + ref(0, 13) + hex("03 02 03 03 01 02 02 02 00 28") + "null_platform"},
      {"SignOnEResp", [&] { return cu.vscuSendSignOnEnhancedResp(sess, 0); },
       hex("00 1D 1F A5 00") + ref(0, 0) + be4(60000) + hex("FF FF 00 00 00 00 00 00 00") +
           Bytes(7, '\0')},
      {"SignOnAsAdminResp", [&] { return cu.vscuSendSignOnAsAdminResp(sess); },
       hex("00 10 28 A5 00 03 01 00") + Bytes(8, '\0')},
      {"SignOnAuth", [&] { return cu.vscuSendSignOnAuth(sess, &msg); },
       hex("00 0B 16 A5") + ref(0, 3) + hex("01 02 03")},
      {"SignOnAuthEx", [&] { return cu.vscuSendSignOnAuthEx(sess, &msg, &user); },
       hex("00 24 3A A5") + ref(0, 3) + ref(3, 1) + Bytes(20, '\0') + hex("01 02 03 CC")},
      {"AuthResult", [&] { return cu.vscuSendAuthResult(sess, &d1, 1); },
       hex("00 0C 11 A5") + kDate1 + hex("01")},
      {"AuthResult, low byte", [&] { return cu.vscuSendAuthResult(sess, &d1, 0x103); },
       hex("00 0C 11 A5") + kDate1 + hex("03")},
      {"AuthResultEx", [&] { return cu.vscuSendAuthResultEx(sess, &d1, &d2, 1, 3); },
       hex("00 2C 3B A5") + kDate1 + kDate2 + hex("01 03") + ref(0, 0) + Bytes(20, '\0')},
      {"SignOff", [&] { return cu.vscuSendSignOff(sess); }, hex("00 04 14 A5")},
      {"SignOffEnhanced", [&] { return cu.vscuSendSignOffEnhanced(sess); },
       hex("00 06 10 A5 01 01")},
      {"Ping answer", [&] { return cu.vscuSendPingResp(sess); }, hex("00 04 18 A5")},
      {"Ping", [&] { return cu.vscuSendPing(sess); }, hex("00 04 18 A5")},
      {"Confirm", [&] { return cu.vscuSendConfirmRequest(sess); }, hex("00 04 09 A5")},
      {"ConfirmResp", [&] { return cu.vscuSendConfirmResp(sess); }, hex("00 05 0A A5 01")},
      {"EndTxn commit", [&] { return cu.vscuSendEndTxnResp(sess, 0); },
       hex("00 06 13 A5 01 00")},
      {"EndTxn abort 17", [&] { return cu.vscuSendEndTxnResp(sess, 17); },
       hex("00 06 13 A5 02 11")},
      {"EndTxn abort, low byte", [&] { return cu.vscuSendEndTxnResp(sess, 0x1FE); },
       hex("00 06 13 A5 02 FE")},
      {"EndTxnEnhanced commit", [&] { return cu.vscuSendEndTxnEnhancedResp(sess, 0, 0, 0); },
       hex("00 1C 3C A5 01 00 00 00") + Bytes(20, '\0')},
      {"EndTxnEnhanced abort",
       [&] { return cu.vscuSendEndTxnEnhancedResp(sess, 0x123, 2, 0x0000000500000007ull); },
       hex("00 1C 3C A5 02 01 23 02 00 00 00 00 00 00 00 00 00 05 00 00 00 07") +
           Bytes(6, '\0')},
      // vote 4 at 4, reason at 5, deferredVote at 7, deferredAbortReasonCode
      // at 8, grpLeaderHi at 14, grpLeaderLo at 18.
      {"EndTxnEnhanced deferred, with an earlier outcome",
       [&] { return cu.vscuSendEndTxnEnhancedResp(sess, 4, 0, 2, 0x0102, 0x0000000100000003ull); },
       hex("00 1C 3C A5 04 00 00 02 01 02 00 00 00 00 00 00 00 01 00 00 00 03") +
           Bytes(6, '\0')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sess.sent.clear();
    EXPECT_EQ(row.build(), 0);
    ASSERT_EQ(sess.sent.size(), 1u);
    EXPECT_EQ(sess.sent[0], row.expected);
    EXPECT_EQ(sess.freeBuffers(), kPoolBuffers) << "the buffer came back";
  }
}

TEST_F(VsCodecSessionTest, IdentifyRespCarriesTheDateLevelAndTheSessionsMap) {
  nfDate before;
  dateLocal(&before);
  ASSERT_EQ(cu.vscuSendIdentifyResp(sess), 0);
  nfDate after;
  dateLocal(&after);
  ASSERT_EQ(sess.sent.size(), 1u);
  const Bytes& v = sess.sent[0];
  ASSERT_EQ(v.size(), 75u) << "45 + 14 + 16";
  Bytes date = v.substr(6, 7);
  EXPECT_TRUE(date == bytesOf(&before, 7) || date == bytesOf(&after, 7));
  EXPECT_EQ(v.substr(0, 6), hex("00 4B 1E A5 66 15"));
  EXPECT_EQ(v.substr(13),
            ref(0, 14) + ref(14, 16) + hex("00 06 00 01 00 05 00 00") +
                hex("F7 68 00 02") + Bytes(11, '\0') + hex("02") + "Virtual Server" +
                "Virtual Platform");

  // A manager's own map goes out instead.
  const Bytes map = hex("F7 7B BF 6E F6 80 00 00 00 00 00 00 00 00 00 02");
  sess.setServerFuncMap(map);
  ASSERT_EQ(cu.vscuSendIdentifyResp(sess), 0);
  EXPECT_EQ(sess.lastSent().substr(29, 16), map);
}

// The answer is built in the verb the session holds, and the buffer object
// lets go of it once it is sent; with no verb held a pool buffer is taken.
// The verbs sent in the middle of an exchange leave a held verb alone.
TEST_F(VsCodecSessionTest, AnswersTakeTheHeldVerbsBufferAndReleaseIt) {
  uint8_t* request = sess.hold(hex("00 04 1A A5"));
  ASSERT_NE(request, nullptr);
  DFccBuffer msg(8);
  msg.dataLen = 8;
  ASSERT_EQ(cu.vscuSendSignOnAuth(sess, &msg), 0);
  ASSERT_EQ(cu.vscuSendConfirmRequest(sess), 0);
  EXPECT_EQ(sess.held(), request);
  EXPECT_EQ(verbAt(request), hex("00 04 1A A5"));
  sess.release();
  uint8_t* held = sess.hold(hex("00 04 18 A5"));
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(cu.vscuGetPingRequest(sess), 0);
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers - 1);
  ASSERT_EQ(cu.vscuSendPingResp(sess), 0);
  EXPECT_EQ(sess.held(), nullptr);
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
  ASSERT_EQ(cu.vscuSendEndTxnResp(sess, 0), 0) << "a second answer takes a buffer of its own";
  EXPECT_EQ(sess.lastSent(), hex("00 06 13 A5 01 00"));
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
}

TEST_F(VsCodecSessionTest, BuildersWithoutABufferGive136OrMinus72) {
  std::vector<uint8_t*> taken;
  while (uint8_t* b = sess.takeBuffer()) taken.push_back(b);
  DFccBuffer msg(4);
  msg.dataLen = 4;
  struct Row {
    const char* what;
    std::function<int()> build;
    int rc;
  } rows[] = {
      {"IdentifyResp", [&] { return cu.vscuSendIdentifyResp(sess); }, 136},
      {"SignOnResp", [&] { return cu.vscuSendSignOnResp(sess, 1, 0); }, 136},
      {"SignOnAuth", [&] { return cu.vscuSendSignOnAuth(sess, &msg); }, 136},
      {"SignOff", [&] { return cu.vscuSendSignOff(sess); }, 136},
      {"ConfirmResp", [&] { return cu.vscuSendConfirmResp(sess); }, 136},
      {"EndTxn", [&] { return cu.vscuSendEndTxnResp(sess, 0); }, 136},
      {"Ping", [&] { return cu.vscuSendPing(sess); }, -72},
      {"Confirm", [&] { return cu.vscuSendConfirmRequest(sess); }, -72},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.build(), row.rc);
  }
  EXPECT_TRUE(sess.sent.empty());
  for (uint8_t* b : taken) sess.giveBack(b);
  EXPECT_FALSE(sess.doubleReturn);
}

TEST_F(VsCodecSessionTest, TheSendsCodeIsReturned) {
  sess.sendRc = -50;
  EXPECT_EQ(cu.vscuSendEndTxnResp(sess, 0), -50);
  EXPECT_EQ(cu.vscuSendPing(sess), -50);
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
}

// An identity a client could not keep is refused before anything is sent,
// and no buffer is kept: neither one taken for it nor a held verb.
TEST_F(VsCodecSessionTest, AnIdentityTheClientCannotKeepIsRefused) {
  const std::string name65(65, 'N'), type33(33, 'T'), platform17(17, 'P');
  std::vector<uint8_t> events314(314, 1);
  struct Row {
    const char* what;
    std::function<void(vscuServerIdentity&)> change;
    int which;  // 0 IdentifyResp, 1 SignOnResp, 2 SignOnEResp
  } rows[] = {
      {"name of 65", [&](vscuServerIdentity& i) { i.serverName = name65.c_str(); }, 0},
      {"type of 33", [&](vscuServerIdentity& i) { i.serverType = type33.c_str(); }, 0},
      {"platform of 17", [&](vscuServerIdentity& i) { i.platform = platform17.c_str(); }, 1},
      {"event vector of 314",
       [&](vscuServerIdentity& i) {
         i.eventVector = events314.data();
         i.eventVectorLength = 314;
       },
       2},
      {"event vector without bytes", [&](vscuServerIdentity& i) { i.eventVectorLength = 1; }, 2},
  };
  for (const Row& row : rows) {
    // Built in a buffer of the pool, and over a held verb: neither is kept.
    for (bool held : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (held ? ", over a held verb" : ""));
      if (held) {
        ASSERT_NE(sess.hold(hex("00 04 1D A5")), nullptr);
      }
      vscuServerIdentity identity;
      row.change(identity);
      int rc = row.which == 0   ? cu.vscuSendIdentifyResp(sess, &identity)
               : row.which == 1 ? cu.vscuSendSignOnResp(sess, 1, 0, &identity)
                                : cu.vscuSendSignOnEnhancedResp(sess, 0, &identity);
      EXPECT_EQ(rc, 136);
      EXPECT_TRUE(sess.sent.empty());
      EXPECT_EQ(sess.held(), nullptr);
      EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
    }
  }
  EXPECT_FALSE(sess.doubleReturn);
}

// Messages are bounded by what a reference can describe in one verb.
TEST_F(VsCodecSessionTest, AnAuthenticationMessageLargerThanAVerbIsRefused) {
  DFccBuffer big(40000);
  big.dataLen = 40000;
  DFccBuffer none(0);
  none.dataLen = 5;  // claims bytes it does not have
  EXPECT_EQ(cu.vscuSendSignOnAuth(sess, &big), 136);
  EXPECT_EQ(cu.vscuSendSignOnAuth(sess, &none), 136);
  EXPECT_EQ(cu.vscuSendSignOnAuthEx(sess, &none, nullptr), 136);
  EXPECT_TRUE(sess.sent.empty());
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
  // No message at all is an empty field.
  ASSERT_EQ(cu.vscuSendSignOnAuthEx(sess, nullptr, nullptr), 0);
  EXPECT_EQ(sess.lastSent(), hex("00 20 3A A5") + Bytes(28, '\0'));
}

// ---- Parsers ----------------------------------------------------------------------

// SignOn (0x1A) as tabled: version, platform, sessType, idType, id, owner,
// matchMethod, language, the two match characters and the map.
Bytes signOnVerb(const Bytes& platform, const Bytes& id, const Bytes& owner, const Bytes& language,
                 const Bytes& matchChars, const Bytes& map) {
  size_t p = platform.size(), i = id.size(), o = owner.size();
  return shortVerb(0x1A, hex("66") + ref(0, p) + hex("02 01") + ref(p, i) + ref(p + i, o) +
                             hex("03") + ref(p + i + o, language.size()) + matchChars + map +
                             platform + id + owner + language);
}
const Bytes kClientMap = hex("03 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01");

struct SignOnOut {
  uint8_t version = 0xEE, sessType = 0xEE, idType = 0xEE, matchMethod = 0xEE;
  DString platform{"untouched"}, id{"untouched"}, owner{"untouched"}, language{"untouched"},
      anyMatch{"untouched"}, exactMatch{"untouched"};
  uint8_t map[16];
  SignOnOut() { memset(map, 0xEE, sizeof map); }
  int parse(DccVirtualServerCU& cu, DccVirtualServerSession* sess, const Bytes& verb,
            uint8_t cs) {
    Bytes copy = verb;
    return cu.vscuGetSignOn(sess, reinterpret_cast<uint8_t*>(copy.data()), cs, &version,
                            &platform, &sessType, &idType, &id, &owner, &matchMethod, &language,
                            &anyMatch, &exactMatch, map);
  }
  bool untouched() const {
    return version == 0xEE && sessType == 0xEE && idType == 0xEE && matchMethod == 0xEE &&
           strcmp(platform.getAsString(), "untouched") == 0 &&
           strcmp(id.getAsString(), "untouched") == 0 &&
           strcmp(owner.getAsString(), "untouched") == 0 &&
           strcmp(language.getAsString(), "untouched") == 0 &&
           strcmp(anyMatch.getAsString(), "untouched") == 0 &&
           strcmp(exactMatch.getAsString(), "untouched") == 0 && map[0] == 0xEE;
  }
};

TEST_F(VsCodecSessionTest, SignOnYieldsEveryFieldAndAnEmptyOwner) {
  SignOnOut out;
  ASSERT_EQ(out.parse(cu, sess,
                      signOnVerb("Linux86", "NODE1", "", "AMENG", "*?", kClientMap), 21),
            0);
  EXPECT_EQ(out.version, 0x66);
  EXPECT_STREQ(out.platform.getAsString(), "Linux86");
  EXPECT_EQ(out.sessType, 2);
  EXPECT_EQ(out.idType, 1);
  EXPECT_STREQ(out.id.getAsString(), "NODE1");
  EXPECT_STREQ(out.owner.getAsString(), "");
  EXPECT_EQ(out.matchMethod, 3);
  EXPECT_STREQ(out.language.getAsString(), "AMENG");
  EXPECT_STREQ(out.anyMatch.getAsString(), "*");
  EXPECT_STREQ(out.exactMatch.getAsString(), "?");
  EXPECT_EQ(bytesOf(out.map, 16), kClientMap);
}

TEST_F(VsCodecSessionTest, SignOnFromAnEbcdicClientIsConvertedOwnerAndMatchCharactersToo) {
  SignOnOut out;
  // "LNX", "N1", "OW", "EN" and "*?" in EBCDIC.
  ASSERT_EQ(out.parse(cu, sess,
                      signOnVerb(hex("D3 D5 E7"), hex("D5 F1"), hex("D6 E6"), hex("C5 D5"),
                                 hex("5C 6F"), kClientMap),
                      22),
            0);
  EXPECT_STREQ(out.platform.getAsString(), "LNX");
  EXPECT_STREQ(out.id.getAsString(), "N1");
  EXPECT_STREQ(out.owner.getAsString(), "OW");
  EXPECT_STREQ(out.language.getAsString(), "EN");
  EXPECT_STREQ(out.anyMatch.getAsString(), "*");
  EXPECT_STREQ(out.exactMatch.getAsString(), "?");
}

TEST_F(VsCodecSessionTest, ANameEndingInTheUcs2MarkerKeepsTheMarker) {
  SignOnOut out;
  ASSERT_EQ(out.parse(cu, sess,
                      signOnVerb("Linux86", "NODE" + kUcs2Marker, "", "", "*?", kClientMap), 21),
            0);
  EXPECT_EQ(Bytes(out.id.getAsString()), "NODE" + kUcs2Marker);
}

TEST_F(VsCodecSessionTest, NullOutputsAreSkipped) {
  Bytes verb = signOnVerb("Linux86", "NODE1", "OWNER", "AMENG", "*?", kClientMap);
  DString id;
  EXPECT_EQ(cu.vscuGetSignOn(sess, reinterpret_cast<uint8_t*>(verb.data()), 21, nullptr, nullptr,
                             nullptr, nullptr, &id, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
            0);
  EXPECT_STREQ(id.getAsString(), "NODE1");
}

// SignOnEnhanced (0x1B) and SignOnEnhanced2 (0x2A) as tabled. The second's
// dataOffset is not what places its fields: the fixed length 41 is.
Bytes signOnEnhancedVerb(const Bytes& os, const Bytes& user) {
  return shortVerb(0x1B, hex("00 06 00 01 00 05 00 02") + ref(0, os.size()) + hex("04") +
                             ref(os.size(), user.size()) + hex("01 02 00 33") + Bytes(8, '\0') +
                             os + user);
}
Bytes signOnEnhanced2Verb(const Bytes& os, const Bytes& user, const Bytes& host) {
  size_t o = os.size(), u = user.size(), h = host.size();
  return shortVerb(0x2A, hex("00 01 7F 7F 00 06 00 01 00 05 00 02") + ref(0, o) + hex("04") +
                             ref(o, u) + hex("01 02 00 33") + ref(o + u, h) +
                             ref(o + u + h, 9) + ref(o + u + h + 9, 16) + os + user + host +
                             "127.0.0.1" + Bytes(16, '\x5A'));
}

struct EnhancedOut {
  uint16_t version = 0xEEEE, release = 0xEEEE, level = 0xEEEE, subLevel = 0xEEEE,
           auths = 0xEEEE, affinity = 0xEEEE;
  uint8_t applType = 0xEE;
  DString os{"untouched"}, user{"untouched"}, host{"untouched"};
  int parse(DccVirtualServerCU& cu, DccVirtualServerSession* sess, const Bytes& verb, int form) {
    Bytes copy = verb;
    auto* v = reinterpret_cast<uint8_t*>(copy.data());
    if (form == 2)
      return cu.vscuGetSignOnEnhanced2(sess, v, 21, &version, &release, &level, &subLevel, &os,
                                       &applType, &user, &auths, &affinity, &host);
    return cu.vscuGetSignOnEnhanced(sess, v, 21, &version, &release, &level, &subLevel, &os,
                                    &applType, &user, &auths, &affinity);
  }
  bool untouched() const {
    return version == 0xEEEE && release == 0xEEEE && level == 0xEEEE && subLevel == 0xEEEE &&
           auths == 0xEEEE && affinity == 0xEEEE && applType == 0xEE &&
           strcmp(os.getAsString(), "untouched") == 0 &&
           strcmp(user.getAsString(), "untouched") == 0 &&
           strcmp(host.getAsString(), "untouched") == 0;
  }
};

TEST_F(VsCodecSessionTest, BothEnhancedSignOnsYieldTheirFields) {
  for (int form : {1, 2}) {
    SCOPED_TRACE(form);
    EnhancedOut out;
    Bytes verb = form == 2 ? signOnEnhanced2Verb("Linux 6.1", "USER1", "host1")
                           : signOnEnhancedVerb("Linux 6.1", "USER1");
    ASSERT_EQ(out.parse(cu, sess, verb, form), 0);
    EXPECT_EQ(out.version, 6);
    EXPECT_EQ(out.release, 1);
    EXPECT_EQ(out.level, 5);
    EXPECT_EQ(out.subLevel, 2);
    EXPECT_STREQ(out.os.getAsString(), "Linux 6.1");
    EXPECT_EQ(out.applType, 4);
    EXPECT_STREQ(out.user.getAsString(), "USER1");
    EXPECT_EQ(out.auths, 0x0102);
    EXPECT_EQ(out.affinity, 0x33);
    EXPECT_STREQ(out.host.getAsString(), form == 2 ? "host1" : "untouched");
  }
}

TEST_F(VsCodecSessionTest, CurrentVerbParsersAcceptTheExtendedFormOfTheirCode) {
  ASSERT_NE(sess.hold(extendedVerb(0x1D, "")), nullptr);
  EXPECT_EQ(cu.vscuGetIdentifyRequest(sess), 0);
  sess.release();
  ASSERT_NE(sess.hold(hex("00 04 1D A5")), nullptr);
  EXPECT_EQ(cu.vscuGetIdentifyRequest(sess), 0);
  sess.release();
  ASSERT_NE(sess.hold(hex("00 04 18 A5")), nullptr);
  EXPECT_EQ(cu.vscuGetPingRequest(sess), 0);
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers - 1) << "Ping stays with the session";
}

TEST_F(VsCodecSessionTest, BeginTxnParsersHandTheVerbBackWhateverItsCode) {
  struct Row {
    Bytes verb;
    int enhanced;
    int rc;
    uint64_t bytes;
    int filesOnly;
  } rows[] = {
      {hex("00 04 12 A5"), 0, 0, 0, 0},
      {hex("00 04 13 A5"), 0, 136, 0, 0},
      {hex("00 14 C4 A5 00 00 00 05 00 00 00 07 01") + Bytes(7, '\0'), 1, 0,
       0x0000000500000007ull, 1},
      {hex("00 14 C4 A5 00 00 00 00 00 00 01 00 07") + Bytes(7, '\0'), 1, 0, 0x100, 1},
      {hex("00 14 C4 A5 FF FF FF FF 00 00 00 00 00") + Bytes(7, '\0'), 1, 0,
       0xFFFFFFFF00000000ull, 0},
      {hex("00 04 12 A5"), 1, 136, 99, 9},
      {hex("00 10 C4 A5") + Bytes(12, '\0'), 1, 136, 99, 9},  // shorter than its fixed part
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.verb));
    ASSERT_NE(sess.hold(row.verb), nullptr);
    uint64_t bytes = 99;
    int filesOnly = 9;
    int rc = row.enhanced ? cu.vscuGetBeginTxnEnhanced(sess, &bytes, &filesOnly)
                          : cu.vscuGetBeginTxnRequest(sess);
    EXPECT_EQ(rc, row.rc);
    if (row.enhanced) {
      EXPECT_EQ(bytes, row.bytes);
      EXPECT_EQ(filesOnly, row.filesOnly);
    }
    EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
    EXPECT_EQ(sess.held(), nullptr);
  }
}

TEST_F(VsCodecSessionTest, SignOnAsAdminIsHandedBackUnread) {
  uint8_t* verb = sess.hold(hex("00 05 27 A5 00"));  // not even its fixed part
  ASSERT_NE(verb, nullptr);
  EXPECT_EQ(cu.vscuGetSignOnAsAdmin(sess, verb), 0);
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
  // The answer then takes a buffer of its own.
  ASSERT_EQ(cu.vscuSendSignOnAsAdminResp(sess), 0);
  EXPECT_EQ(sess.lastSent(), hex("00 10 28 A5 00 03 01 00") + Bytes(8, '\0'));
}

// ---- Refusals: no output touched ------------------------------------------------------------

// Wrong codes, short fixed parts, references outside the verb and strings
// over the work area of 8,192 bytes: 136, every output as it was.
TEST_F(VsCodecSessionTest, BadSignOnVerbsGive136AndTouchNoOutput) {
  const Bytes good = signOnVerb("Linux86", "NODE1", "OWNER", "AMENG", "*?", kClientMap);
  Bytes wrongCode = good;
  wrongCode[2] = 0x1B;
  Bytes lastRefOut = good;  // language reaches one byte past the verb
  lastRefOut[23] = static_cast<char>(lastRefOut[23] + 1);
  Bytes shortVerb41 = good.substr(0, 41);
  shortVerb41[1] = 41;
  const std::string big(8193, 'X');
  const std::string max(8192, 'X');
  struct Row {
    const char* what;
    Bytes verb;
    int rc;
  } rows[] = {
      {"wrong code", wrongCode, 136},
      {"extended verb of another type", extendedVerb(0x1A00, Bytes(40, '\0')), 136},
      {"fixed part cut short", shortVerb41, 136},
      {"last reference one byte out", lastRefOut, 136},
      {"an owner of 8,193 bytes", signOnVerb("L", "N", big, "E", "*?", kClientMap), 136},
      {"an owner of 8,192 bytes", signOnVerb("L", "N", max, "E", "*?", kClientMap), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SignOnOut out;
    EXPECT_EQ(out.parse(cu, sess, row.verb, 21), row.rc);
    if (row.rc != 0) {
      EXPECT_TRUE(out.untouched());
    } else {
      EXPECT_EQ(out.owner.length(), 8192);
    }
  }
  SignOnOut out;
  EXPECT_EQ(cu.vscuGetSignOn(sess, nullptr, 21, &out.version, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            136);
}

TEST_F(VsCodecSessionTest, BadEnhancedSignOnsGive136AndTouchNoOutput) {
  Bytes hostOut = signOnEnhanced2Verb("OS", "U", "host1");
  hostOut[31] = 1;  // tcpipName of 261 bytes, more than the verb holds
  Bytes userOut = signOnEnhancedVerb("OS", "U");
  userOut[19] = 2;  // userid past the end
  struct Row {
    const char* what;
    Bytes verb;
    int form;
  } rows[] = {
      {"form 1 given form 2", signOnEnhancedVerb("OS", "U"), 2},
      {"form 2 given form 1", signOnEnhanced2Verb("OS", "U", "h"), 1},
      {"TCP/IP name out of the verb", hostOut, 2},
      {"user id out of the verb", userOut, 1},
      {"an OS level of 8,193 bytes", signOnEnhancedVerb(std::string(8193, 'O'), "U"), 1},
      {"only the header", hex("00 04 2A A5"), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EnhancedOut out;
    EXPECT_EQ(out.parse(cu, sess, row.verb, row.form), 136);
    EXPECT_TRUE(out.untouched());
  }
}

TEST_F(VsCodecSessionTest, CurrentVerbParsersRefuseOtherVerbsAndAnEmptyBufferObject) {
  EXPECT_EQ(cu.vscuGetIdentifyRequest(sess), 136) << "no verb held";
  EXPECT_EQ(cu.vscuGetPingRequest(sess), 136);
  EXPECT_EQ(cu.vscuGetBeginTxnRequest(sess), 136);
  ASSERT_NE(sess.hold(hex("00 04 18 A5")), nullptr);
  EXPECT_EQ(cu.vscuGetIdentifyRequest(sess), 136);
  sess.release();
  ASSERT_NE(sess.hold(hex("00 04 1D A5")), nullptr);
  EXPECT_EQ(cu.vscuGetPingRequest(sess), 136);
  sess.release();
  // A header that claims more than any pool buffer holds is not read.
  ASSERT_NE(sess.hold(hex("00 00 08 A5 00 00 00 1D 00 20 00 00")), nullptr);
  EXPECT_EQ(cu.vscuGetIdentifyRequest(sess), 136);
}

// ---- Receive and parse -----------------------------------------------------------------------

struct AuthOut {
  DFccBuffer node{64}, user{64};
  AuthOut() {
    memset(node.dataStart, 0xEE, 64);
    memset(user.dataStart, 0xEE, 64);
    node.dataLen = 7;
    user.dataLen = 7;
  }
  bool untouched() const {
    return node.dataLen == 7 && user.dataLen == 7 && node.dataStart[0] == 0xEE &&
           user.dataStart[0] == 0xEE;
  }
};

Bytes signOnAuthVerb(const Bytes& msg) { return shortVerb(0x16, ref(0, msg.size()) + msg); }
Bytes signOnAuthExVerb(const Bytes& node, const Bytes& user) {
  return shortVerb(0x3A, ref(0, node.size()) + ref(node.size(), user.size()) + Bytes(20, '\0') +
                             node + user);
}

TEST_F(VsCodecSessionTest, SignOnAuthMessagesAreCopiedAndTheVerbGoesBack) {
  AuthOut out;
  sess.incoming.push_back(signOnAuthVerb(hex("11 22 33 44 55 66 77 88")));
  ASSERT_EQ(cu.vscuGetSignOnAuth(sess, vsReceiveNow, &out.node), 0);
  EXPECT_EQ(bytesOf(out.node.dataStart, out.node.dataLen), hex("11 22 33 44 55 66 77 88"));
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);

  sess.incoming.push_back(signOnAuthExVerb(hex("01 02 03 04 05 06 07 08"), hex("0A 0B")));
  ASSERT_EQ(cu.vscuGetSignOnAuthEx(sess, vsReceiveNow, &out.node, &out.user), 0);
  EXPECT_EQ(bytesOf(out.node.dataStart, out.node.dataLen), hex("01 02 03 04 05 06 07 08"));
  EXPECT_EQ(bytesOf(out.user.dataStart, out.user.dataLen), hex("0A 0B"));
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
}

TEST_F(VsCodecSessionTest, BadAuthenticationVerbsGive136AndTouchNoOutput) {
  Bytes refOut = signOnAuthVerb(hex("01 02 03"));
  refOut[7] = 4;
  Bytes userOut = signOnAuthExVerb(hex("01"), hex("02"));
  userOut[11] = 2;
  struct Row {
    const char* what;
    Bytes verb;
    int ex;
  } rows[] = {
      {"Ping in place of SignOnAuth", hex("00 04 18 A5"), 0},
      {"SignOnAuthEx in place of SignOnAuth", signOnAuthExVerb(hex("01"), hex("02")), 0},
      {"SignOnAuth in place of SignOnAuthEx", signOnAuthVerb(hex("01")), 1},
      {"message past the verb", refOut, 0},
      {"user message past the verb", userOut, 1},
      {"message larger than the caller's buffer", signOnAuthVerb(Bytes(65, 'M')), 0},
      {"user message larger than the caller's buffer",
       signOnAuthExVerb(hex("01"), Bytes(65, 'M')), 1},
      {"fixed part cut short", hex("00 06 16 A5 00 00"), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AuthOut out;
    sess.incoming.push_back(row.verb);
    int rc = row.ex ? cu.vscuGetSignOnAuthEx(sess, vsReceiveNow, &out.node, &out.user)
                    : cu.vscuGetSignOnAuth(sess, vsReceiveNow, &out.node);
    EXPECT_EQ(rc, 136);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
  }
  // A message that fills the caller's buffer exactly is taken.
  AuthOut out;
  sess.incoming.push_back(signOnAuthVerb(Bytes(64, 'M')));
  EXPECT_EQ(cu.vscuGetSignOnAuth(sess, vsReceiveNow, &out.node), 0);
  EXPECT_EQ(out.node.dataLen, 64u);
}

TEST_F(VsCodecSessionTest, ReceiveErrorsAndOtherModesAreReturnedWithNothingKept) {
  AuthOut out;
  int accepted = 7;
  EXPECT_EQ(cu.vscuGetSignOnAuth(sess, vsReceiveNow, &out.node), -50);
  EXPECT_EQ(cu.vscuGetSignOnAuthEx(sess, vsReceiveNow, &out.node, &out.user), -50);
  EXPECT_EQ(cu.vscuGetConfirmNumResponse(sess, &accepted), -50);
  EXPECT_EQ(accepted, 0);
  sess.incoming.push_back(signOnAuthVerb(hex("01")));
  EXPECT_EQ(cu.vscuGetSignOnAuth(sess, static_cast<receiveVerb_t>(0), &out.node), 109);
  EXPECT_EQ(sess.incoming.size(), 1u) << "nothing received";
  EXPECT_TRUE(out.untouched());
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
}

TEST_F(VsCodecSessionTest, ConfirmRespNumIsAcceptedUnlessItsAnswerIs2) {
  struct Row {
    uint8_t resp;
    int accepted;
  } rows[] = {{0, 1}, {1, 1}, {2, 0}, {3, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.resp));
    sess.incoming.push_back(shortVerb(0x56, Bytes(1, static_cast<char>(row.resp)) + be2(2)));
    int accepted = 7;
    EXPECT_EQ(cu.vscuGetConfirmNumResponse(sess, &accepted), 0);
    EXPECT_EQ(accepted, row.accepted);
  }
  sess.incoming.push_back(hex("00 05 0A A5 01"));  // ConfirmResp, not ConfirmRespNum
  int accepted = 7;
  EXPECT_EQ(cu.vscuGetConfirmNumResponse(sess, &accepted), 136);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
}

// ---- The CRC verb in front of a received verb -----------------------------------------------

// A CRC verb as the client transport sends it: made by the client's own
// session with CRC mode 2 against a server that offers bit 23.
class VsCodecCrcTest : public verb_session_test::VerbSessionCase {
 protected:
  // The CRC verb and the SignOnAuth it announces, as the client sent them.
  bool clientPair(const Bytes& msg, Bytes* crc, Bytes* verb) {
    VerbPeer peer;
    SessionPtr client = connect(peer);
    if (client == nullptr) return false;
    setServerBits(client.get(), {23});
    client->sessSetUint8(64, 2);
    if (cuSignOnAuth(client.get(), reinterpret_cast<const unsigned char*>(msg.data()),
                     static_cast<uint16_t>(msg.size())) != 0 ||
        client->sessFlushVerb() != 0)
      return false;
    *crc = peer.readVerb();
    *verb = peer.readVerb();
    return crc->size() == 21 && !verb->empty();
  }

  vs_codec_test::ScriptedSession sess;
  DccVirtualServerCU cu;
};

TEST_F(VsCodecCrcTest, OneCrcVerbIsCheckedAndSkipped) {
  Bytes crc, verb;
  ASSERT_TRUE(clientPair(hex("01 02 03 04 05 06 07 08"), &crc, &verb));
  ASSERT_EQ(crc.substr(0, 12), hex("00 00 08 A5 00 03 00 00 00 00 00 15"));
  sess.incoming = {crc, verb};
  DFccBuffer msg(64);
  ASSERT_EQ(cu.vscuGetSignOnAuth(sess, vsReceiveNow, &msg), 0);
  EXPECT_EQ(bytesOf(msg.dataStart, msg.dataLen), hex("01 02 03 04 05 06 07 08"));
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
}

TEST_F(VsCodecCrcTest, BadCrcVerbsEndTheReceiveWithTheirCodes) {
  Bytes crc, verb;
  ASSERT_TRUE(clientPair(hex("01 02 03 04 05 06 07 08"), &crc, &verb));
  Bytes flipped = verb;
  flipped[8] = static_cast<char>(flipped[8] ^ 0x01);
  Bytes otherType = crc;
  otherType[20] = 0x11;  // announces AuthResult
  Bytes long22 = crc + Bytes(1, '\0');
  long22[11] = 22;
  Bytes otherVersion = crc;
  otherVersion[12] = 1;
  struct Row {
    const char* what;
    std::deque<Bytes> script;
    int rc;
  } rows[] = {
      {"CRC after CRC", {crc, crc, verb}, 113},
      {"a CRC verb of 22 bytes", {long22, verb}, 136},
      {"a CRC verb of 20 bytes",
       {extendedVerb(0x30000, hex("00 00 00 00 00 00 00 00")), verb},
       136},
      {"a changed byte", {crc, flipped}, 236},
      {"another type than announced", {crc, verb}, 113},
      {"nothing behind it", {crc}, -50},
      {"another version is not checked", {otherVersion, flipped}, 0},
  };
  rows[4].script = {otherType, verb};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sess.incoming = row.script;
    DFccBuffer msg(64);
    EXPECT_EQ(cu.vscuGetSignOnAuth(sess, vsReceiveNow, &msg), row.rc);
    if (row.rc != 0) {
      EXPECT_EQ(msg.dataLen, 0u);
    }
    EXPECT_EQ(sess.freeBuffers(), kPoolBuffers);
    sess.incoming.clear();
  }
}

TEST_F(VsCodecCrcTest, AServersOwnLoopGetsTheVerbBehindTheCrcVerb) {
  Bytes crc, verb;
  ASSERT_TRUE(clientPair(hex("0A 0B"), &crc, &verb));
  sess.incoming = {crc, verb, hex("00 04 18 A5")};
  uint8_t* got = nullptr;
  ASSERT_EQ(DccVirtualServerCU::recvVerbSkippingCrc(sess, &got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(verbAt(got), verb);
  EXPECT_EQ(sess.freeBuffers(), kPoolBuffers - 1) << "the caller owns the verb";
  sess.giveBack(got);
  ASSERT_EQ(DccVirtualServerCU::recvVerbSkippingCrc(sess, &got), 0);
  EXPECT_EQ(verbAt(got), hex("00 04 18 A5"));
  sess.giveBack(got);
}

// ---- The client's builders and parsers on the other end ----------------------------------

class VsCodecClientCrossTest : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    client = connect(peer);
    ASSERT_NE(client, nullptr);
  }
  // What the client sent so far, as one verb.
  Bytes clientSent() {
    EXPECT_EQ(client->sessFlushVerb(), 0);
    return peer.readVerb();
  }
  // The codec's last answer goes to the client.
  void answer() { ASSERT_TRUE(peer.sendBytes(sess.lastSent())); }

  VerbPeer peer;
  SessionPtr client;
  vs_codec_test::ScriptedSession sess;
  DccVirtualServerCU cu;
};

TEST_F(VsCodecClientCrossTest, TheClientsSignOnVerbsParse) {
  client->sessSetString(7, "Linux86");
  client->sessSetString(5, "node1");
  client->sessSetString(6, "AMENG");
  client->sessFillSCBadmin('*', '?', 1);
  ASSERT_EQ(cuSignOn(client.get()), 0);
  SignOnOut out;
  const Bytes signOn = clientSent();
  ASSERT_EQ(out.parse(cu, sess, signOn, 21), 0);
  EXPECT_STREQ(out.platform.getAsString(), "Linux86");
  EXPECT_STREQ(out.id.getAsString(), "NODE1");
  EXPECT_STREQ(out.language.getAsString(), "AMENG");
  EXPECT_STREQ(out.anyMatch.getAsString(), "*");
  EXPECT_STREQ(out.exactMatch.getAsString(), "?");
  EXPECT_EQ(bytesOf(out.map, 16), signOn.substr(26, 16));

  for (int form : {1, 2}) {
    SCOPED_TRACE(form);
    setServerBits(client.get(), form == 2 ? std::initializer_list<int>{10, 26}
                                          : std::initializer_list<int>{10});
    client->sessSetBool(55, 1);
    client->sessSetUint8(53, 2);
    client->sessSetString(57, "user1");
    ASSERT_EQ(cuSignOnEnhanced(client.get()), 0);
    EnhancedOut e;
    Bytes sent = clientSent();
    ASSERT_EQ(e.parse(cu, sess, sent, form), 0) << testing::PrintToString(sent);
    EXPECT_STREQ(e.user.getAsString(), "USER1");
    EXPECT_STRNE(e.os.getAsString(), "untouched");
    if (form == 2) {
      EXPECT_STRNE(e.host.getAsString(), "untouched");
    }
  }
}

TEST_F(VsCodecClientCrossTest, TheClientReadsTheDefaultIdentity) {
  ASSERT_EQ(cu.vscuSendIdentifyResp(sess), 0);
  answer();
  ASSERT_EQ(cuIdentifyResp(client.get()), 0);
  EXPECT_STREQ(client->sessGetString(34), "Virtual Server");
  EXPECT_STREQ(client->sessGetString(33), "Virtual Platform");
  uint16_t level[4];
  client->sessGetServerLevel(&level[0], &level[1], &level[2], &level[3]);
  EXPECT_EQ(level[0], 6);
  EXPECT_EQ(level[1], 1);
  EXPECT_EQ(level[2], 5);
  EXPECT_EQ(level[3], 0);
  EXPECT_EQ(bytesOf(client->serverFuncMap, 16),
            hex("F7 68 00 02") + Bytes(11, '\0') + hex("02"));

  ASSERT_EQ(cu.vscuSendSignOnResp(sess, 1, 0), 0);
  answer();
  ASSERT_EQ(cuSignOnResp(client.get()), 0);
  EXPECT_STREQ(client->sessGetString(35), "null_platform");
  EXPECT_EQ(client->sessGetUint16(25), 40);
  EXPECT_EQ(client->sessGetUint8(21), 2);

  ASSERT_EQ(cu.vscuSendSignOnEnhancedResp(sess, 0), 0);
  answer();
  ASSERT_EQ(cuSignOnEResp(client.get()), 0);
  EXPECT_EQ(client->sessGetUint32(42), 60000u);
}

TEST_F(VsCodecClientCrossTest, TheClientReadsAServersOwnIdentity) {
  std::vector<uint8_t> events(125, 0xFF);
  vscuServerIdentity identity;
  identity.serverName = "VLTSERVER";
  identity.serverType = "Linux";
  identity.platform = "Linux";
  identity.txnGroupLimit = 256;
  identity.regMethod = 1;
  identity.eventVector = events.data();
  identity.eventVectorLength = 125;
  identity.protocol = 2;
  setServerBits(client.get(), {});

  ASSERT_EQ(cu.vscuSendIdentifyResp(sess, &identity), 0);
  answer();
  ASSERT_EQ(cuIdentifyResp(client.get()), 0);
  EXPECT_STREQ(client->sessGetString(34), "VLTSERVER");
  EXPECT_STREQ(client->sessGetString(33), "Linux");

  ASSERT_EQ(cu.vscuSendSignOnResp(sess, 1, 3, &identity), 0);
  answer();
  EXPECT_EQ(cuSignOnResp(client.get()), 53) << "result 3 plus 50";
  EXPECT_STREQ(client->sessGetString(35), "Linux");
  EXPECT_EQ(client->sessGetUint16(25), 256);
  EXPECT_EQ(client->sessGetUint8(21), 1);

  ASSERT_EQ(cu.vscuSendSignOnEnhancedResp(sess, 0, &identity), 0);
  answer();
  ASSERT_EQ(cuSignOnEResp(client.get()), 0);
  EXPECT_EQ(client->sessTestEventVector(14000), 1) << "the first event of the vector";
  EXPECT_EQ(client->sessTestEventVector(14999), 1) << "the last event of 125 bytes";
}

TEST_F(VsCodecClientCrossTest, AuthenticationMessagesTravelBothWays) {
  // Server to client.
  DFccBuffer challenge(64), userChallenge(64);
  memcpy(challenge.dataStart, "\x10\x20\x30\x40\x50\x60\x70\x80", 8);
  challenge.dataLen = 8;
  memcpy(userChallenge.dataStart, "\x0A\x0B", 2);
  userChallenge.dataLen = 2;
  ASSERT_EQ(cu.vscuSendSignOnAuth(sess, &challenge), 0);
  answer();
  unsigned char got[kAuthMsgMax];
  uint16_t gotLength = 0;
  ASSERT_EQ(cuGetSignOnAuth(client.get(), got, &gotLength), 0);
  EXPECT_EQ(bytesOf(got, gotLength), hex("10 20 30 40 50 60 70 80"));
  ASSERT_EQ(cu.vscuSendSignOnAuthEx(sess, &challenge, &userChallenge), 0);
  answer();
  unsigned char gotUser[kAuthMsgMax];
  uint16_t gotUserLength = 0;
  ASSERT_EQ(cuGetSignOnAuthEx(client.get(), got, &gotLength, gotUser, &gotUserLength), 0);
  EXPECT_EQ(bytesOf(got, gotLength), hex("10 20 30 40 50 60 70 80"));
  EXPECT_EQ(bytesOf(gotUser, gotUserLength), hex("0A 0B"));

  // Client to server.
  const Bytes proof = hex("01 23 45 67 89 AB CD EF");
  ASSERT_EQ(cuSignOnAuth(client.get(), reinterpret_cast<const unsigned char*>(proof.data()), 8), 0);
  sess.incoming.push_back(clientSent());
  DFccBuffer msg(64), user(64);
  ASSERT_EQ(cu.vscuGetSignOnAuth(sess, vsReceiveNow, &msg), 0);
  EXPECT_EQ(bytesOf(msg.dataStart, msg.dataLen), proof);
  ASSERT_EQ(cuSignOnAuthEx(client.get(), reinterpret_cast<const unsigned char*>(proof.data()), 8,
                           reinterpret_cast<const unsigned char*>("\x77"), 1),
            0);
  sess.incoming.push_back(clientSent());
  ASSERT_EQ(cu.vscuGetSignOnAuthEx(sess, vsReceiveNow, &msg, &user), 0);
  EXPECT_EQ(bytesOf(msg.dataStart, msg.dataLen), proof);
  EXPECT_EQ(bytesOf(user.dataStart, user.dataLen), hex("77"));
}

TEST_F(VsCodecClientCrossTest, AuthResultsMapToTheClientsCodes) {
  nfDate d1 = dateOf(kDate1), d2 = dateOf(kDate2);
  ASSERT_EQ(cu.vscuSendAuthResult(sess, &d1, 1), 0);
  answer();
  nfDate last{};
  ASSERT_EQ(cuGetAuthResult(client.get(), &last), 0);
  EXPECT_EQ(bytesOf(&last, 7), kDate1);
  ASSERT_EQ(cu.vscuSendAuthResult(sess, &d1, 3), 0);
  answer();
  EXPECT_EQ(cuGetAuthResult(client.get(), &last), kAuthRcPasswordExpired);
  ASSERT_EQ(cu.vscuSendAuthResult(sess, &d1, 2), 0);
  answer();
  EXPECT_EQ(cuGetAuthResult(client.get(), &last), kAuthRcFailed);

  ASSERT_EQ(cu.vscuSendAuthResultEx(sess, &d1, &d2, 1, 3), 0);
  answer();
  int nodeRc = -1, userRc = -1;
  nfDate nodeDate{}, userDate{};
  ASSERT_EQ(cuGetAuthResultEx(client.get(), &nodeRc, &userRc, &nodeDate, &userDate, nullptr,
                              nullptr),
            0);
  EXPECT_EQ(nodeRc, 0);
  EXPECT_EQ(userRc, kAuthRcPasswordExpired);
  EXPECT_EQ(bytesOf(&nodeDate, 7), kDate1);
  EXPECT_EQ(bytesOf(&userDate, 7), kDate2);
}

TEST_F(VsCodecClientCrossTest, TransactionsAndPingRoundTrip) {
  ASSERT_EQ(cuBeginTxn(client.get()), 0);
  ASSERT_NE(sess.hold(clientSent()), nullptr);
  EXPECT_EQ(cu.vscuGetBeginTxnRequest(sess), 0);

  setServerBits(client.get(), {18, 23});
  ASSERT_EQ(cuBeginTxnEnhanced(client.get(), 0x0000000300000004ull, 1), 0);
  ASSERT_NE(sess.hold(clientSent()), nullptr);
  uint64_t bytes = 0;
  int filesOnly = 0;
  EXPECT_EQ(cu.vscuGetBeginTxnEnhanced(sess, &bytes, &filesOnly), 0);
  EXPECT_EQ(bytes, 0x0000000300000004ull);
  EXPECT_EQ(filesOnly, 1);

  // The answer waits in the socket before the client sends its vote.
  ASSERT_EQ(cu.vscuSendEndTxnResp(sess, 17), 0);
  answer();
  uint8_t vote = kVoteCommit, reason = 0;
  ASSERT_EQ(cuEndTxn(client.get(), &vote, &reason), 0);
  EXPECT_EQ(vote, kVoteAbort);
  EXPECT_EQ(reason, 17);
  clientSent();  // the client's own EndTxn

  ASSERT_EQ(cu.vscuSendEndTxnEnhancedResp(sess, 0, 1, 0x0000000900000002ull), 0);
  answer();
  uint8_t deferred = 0;
  uint16_t reason16 = 5, deferredReason = 5;
  uint64_t leader = 0;
  vote = kVoteCommit;
  ASSERT_EQ(cuEndTxnEnhanced(client.get(), &vote, &reason16, &deferred, &deferredReason, &leader),
            0);
  EXPECT_EQ(vote, kVoteCommit);
  EXPECT_EQ(reason16, 0);
  EXPECT_EQ(deferred, 1);
  EXPECT_EQ(leader, 0x0000000900000002ull);
  clientSent();

  ASSERT_EQ(cu.vscuSendPingResp(sess), 0);
  answer();
  ASSERT_EQ(cuPing(client.get()), 0);
  ASSERT_NE(sess.hold(clientSent()), nullptr);
  EXPECT_EQ(cu.vscuGetPingRequest(sess), 0);
}

TEST_F(VsCodecClientCrossTest, ConfirmationsRoundTrip) {
  ASSERT_EQ(cu.vscuSendConfirmResp(sess), 0);
  answer();
  EXPECT_EQ(cuConfirm(client.get()), 0);
  EXPECT_EQ(clientSent(), hex("00 04 09 A5"));

  for (uint8_t resp : {kRespYes, kRespNo}) {
    ASSERT_EQ(cuConfirmRespNum(client.get(), resp, 3), 0);
    sess.incoming.push_back(clientSent());
    int accepted = -1;
    ASSERT_EQ(cu.vscuGetConfirmNumResponse(sess, &accepted), 0);
    EXPECT_EQ(accepted, resp == kRespYes ? 1 : 0);
  }
}

TEST(VsCodecVerbNameTest, NamesTheTracedCodesAndNothingElse) {
  DccVirtualServerCU cu;
  EXPECT_STREQ(cu.GetVerbName(0x1200), "ObjectSetTOC");
  EXPECT_STREQ(cu.GetVerbName(0x1100), "ObjectSetInsNorm");
  EXPECT_STREQ(cu.GetVerbName(0xB3), "FSObjectSetQry");
  EXPECT_STREQ(cu.GetVerbName(0x10002), "GetClientInfo");
  EXPECT_STREQ(cu.GetVerbName(0xBA), "Unknown");
  EXPECT_STREQ(cu.GetVerbName(0x1400), "Unknown");
}

}  // namespace
