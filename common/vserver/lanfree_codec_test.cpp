// The storage-agent verbs of the server codec: the verbs the LAN-free relay
// builds against the bytes of their layouts, the answers of a server or an
// agent parsed from the wire, and malformed answers refused before any
// output is written, every buffer back in its pool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/verbs/client_info.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using namespace vs_codec_test;

class LanFreeCodec : public CodecCase {
 public:
  using CodecCase::cu;

 protected:
  void feed(const Bytes& bytes) {
    auto& in = session_test::wire().input;
    in.insert(in.end(), bytes.begin(), bytes.end());
  }
};

const Bytes kFuncMap = hex("F7 68 00 02 00 00 00 00 00 00 00 00 00 00 00 02");

// An IdentifyResp as a server sends it, with the names given.
Bytes identifyResp(const Bytes& name, const Bytes& type, uint8_t charSet = 21) {
  DataArea d;
  Bytes fixed = one(102) + one(charSet) + hex("07 EA 0C 1D 0A 0B 0C") + d.ref(name) + d.ref(type) +
                two(6) + two(1) + two(5) + two(3) + kFuncMap;
  return shortVerb(0x1E, fixed + d.data);
}

Bytes signOnResp(uint8_t authentication) {
  DataArea d;
  Bytes fixed = d.ref("Linux86") + one(0) + one(2) + one(3) + one(1) + one(1) + one(2) + one(2) +
                one(authentication) + two(40);
  return shortVerb(0x1C, fixed + d.data);
}

Bytes signOnEResp(const Bytes& vector) {
  DataArea d;
  Bytes fixed = one(0) + d.ref(vector) + four(60000) + two(0xFFFF) + two(7) + one(1) + zeros(11);
  return shortVerb(0x1F, fixed + d.data);
}

Bytes authResultEx(uint8_t node, uint8_t user, const Bytes& key = "") {
  DataArea d;
  Bytes fixed = hex("07 EA 01 02 03 04 05") + hex("07 EA 06 07 08 09 0A") + one(node) + one(user) +
                d.ref(key) + zeros(20);
  return shortVerb(0x3B, fixed + d.data);
}

Bytes queryConfigResp(const Bytes& hl, const Bytes& ll, const Bytes& name) {
  DataArea d;
  Bytes fixed = one(1) + d.ref(hl) + d.ref(ll) + d.ref(name) + zeros(16);
  return extendedVerb(0x9300, fixed + d.data);
}

Bytes getClientInfoResp(const Bytes& verifier, const Bytes& record) {
  DataArea d;
  Bytes fixed = one(2) + d.ref(verifier) + d.ref(record) + zeros(16);
  return extendedVerb(0x10003, fixed + d.data);
}

Bytes crcVerb(uint32_t announced) {
  return extendedVerb(0x30000, one(1) + four(0) + four(announced));
}

// ---- What the relay sends ------------------------------------------------------------

TEST_F(LanFreeCodec, RequestsWithoutArgumentsHaveTheirFixedBytes) {
  ASSERT_EQ(cu.vscuSendIdentify(sess.get()), 0);
  EXPECT_EQ(sent(), hex("00 04 1D A5"));
  ASSERT_EQ(cu.vscuSendQueryConfig(sess.get()), 0);
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 00 92 00 00 00 00 1D 01") + zeros(16));
  ASSERT_EQ(cu.vscuSendGetClientInfo(sess.get()), 0);
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 01 00 02 00 00 00 21") + zeros(21));
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(LanFreeCodec, GetStatsRespCarriesEachCounterHighWordFirst) {
  const uint64_t sentBytes = (uint64_t{1} << 32) + 5;
  ASSERT_EQ(cu.vscuGetStatsResp(sess.get(), sentBytes, 0x0102030405060708ULL, 7, 0xFFFFFFFFULL), 0);
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 01 00 05 00 00 00 51 01 00 00 00 01 00 00 00 05") +
                        hex("01 02 03 04 05 06 07 08") + eight(7) + eight(0xFFFFFFFFULL) +
                        zeros(36));
}

TEST_F(LanFreeCodec, SignOnCarriesItsStringsAndAnUpperCasedId) {
  ASSERT_EQ(cu.vscuSendSignOn(sess.get(), 21, 'f', DString("Linux86"), 4, 2, DString("node1"),
                              DString("root"), 1, DString("AMENG"), '*', '?',
                              reinterpret_cast<const uint8_t*>(kFuncMap.data())),
            0);
  EXPECT_EQ(sent(), hex("00 3F 1A A5 66 00 00 00 07 04 02 00 07 00 05 00 0C 00 04 01 00 10 00 05 "
                        "2A 3F") +
                        kFuncMap + "Linux86NODE1rootAMENG");
}

TEST_F(LanFreeCodec, SignOnMatchCharactersAreConvertedOnlyForAnAdministrator) {
  struct Case {
    uint8_t idType;
    uint8_t cs;
    Bytes match;
  } cases[] = {{2, 22, hex("2A 3F")}, {1, 21, hex("2A 3F")}, {1, 22, hex("5C 6F")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "idType " << int(c.idType) << " cs " << int(c.cs));
    ASSERT_EQ(cu.vscuSendSignOn(sess.get(), c.cs, 'g', DString("P"), 4, c.idType, DString("N"),
                                DString("O"), 1, DString("L"), '*', '?', nullptr),
              0);
    Bytes verb = sent();
    ASSERT_GE(verb.size(), 26u);
    EXPECT_EQ(verb.substr(24, 2), c.match);
  }
}

TEST_F(LanFreeCodec, SignOnStringsAreCutAtTheirBound) {
  std::string longName(600, 'a');
  ASSERT_EQ(cu.vscuSendSignOn(sess.get(), 21, 'f', DString(longName.c_str()), 4, 2, DString("n"),
                              DString(""), 1, DString(""), '*', '?', nullptr),
            0);
  Bytes verb = sent();
  EXPECT_EQ(verb.substr(5, 4), two(0) + two(441));
  EXPECT_EQ(verb.size(), 42u + 441 + 1);
}

TEST_F(LanFreeCodec, SignOnEnhancedCarriesTheLevelsAndTheUpperCasedUser) {
  ASSERT_EQ(cu.vscuSendSignOnEnhanced(sess.get(), 21, 6, 1, 5, 0, DString("6.1"), 3,
                                      DString("joe"), 0x0102, 0),
            0);
  EXPECT_EQ(sent(), hex("00 27 1B A5 00 06 00 01 00 05 00 00 00 00 00 03 03 00 03 00 03 01 02 00 "
                        "00") +
                        zeros(8) + "6.1JOE");
}

TEST_F(LanFreeCodec, SAIdentifyRespIsTheWholeSavedIdentifyRespWithItsOwnCode) {
  // Longer than the 141 bytes a fixed copy would keep.
  Bytes name(64, 'S');
  Bytes type(40, 'T');
  Bytes verb = identifyResp(name, type);
  ASSERT_GT(verb.size(), 141u);
  feed(verb);
  DFccBuffer saved(4096);
  uint8_t charSet = 0;
  ASSERT_EQ(cu.vscuGetIdentifyResp(sess.get(), nullptr, nullptr, &charSet, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &saved),
            0);
  ASSERT_EQ(saved.dataLen, verb.size());
  ASSERT_EQ(cu.vscuSendSAIdentifyResponse(sess.get(), &saved), 0);
  Bytes expected = verb;
  expected[2] = static_cast<char>(0xBB);
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(poolCount(), kPoolBuffers);

  // A saved verb that is not an IdentifyResp, or whose length disagrees.
  saved.dataStart[2] = 0x1C;
  EXPECT_EQ(cu.vscuSendSAIdentifyResponse(sess.get(), &saved), 136);
  saved.dataStart[2] = 0x1E;
  saved.dataLen -= 1;
  EXPECT_EQ(cu.vscuSendSAIdentifyResponse(sess.get(), &saved), 136);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

// ---- What the peers answer -----------------------------------------------------------

TEST_F(LanFreeCodec, IdentifyRespGivesItsFieldsFromTheCallersVerb) {
  uint8_t* verb = received(identifyResp("SERVER1", "Linux", 22));
  uint8_t version = 0, charSet = 0, funcMap[16] = {};
  nfDate date{};
  DString name, type;
  uint16_t ver = 0, rel = 0, lev = 0, sub = 0;
  ASSERT_EQ(cu.vscuGetIdentifyResp(sess.get(), verb, &version, &charSet, &date, &name, &type, &ver,
                                   &rel, &lev, &sub, funcMap, nullptr),
            0);
  EXPECT_EQ(version, 102);
  EXPECT_EQ(charSet, 22);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(&date), 7), hex("07 EA 0C 1D 0A 0B 0C"));
  EXPECT_STREQ(name.getAsString(), "SERVER1");
  EXPECT_STREQ(type.getAsString(), "Linux");
  EXPECT_EQ(ver * 1000 + rel * 100 + lev * 10 + sub, 6153);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(funcMap), 16), kFuncMap);
  // The caller's verb stays the caller's.
  EXPECT_EQ(poolCount(), kPoolBuffers - 1);
}

TEST_F(LanFreeCodec, SignOnRespAndSignOnERespAreReadFromTheWire) {
  feed(signOnEResp("EV") + signOnResp(1));
  uint8_t vector[8];
  memset(vector, 0xEE, sizeof vector);
  uint16_t vectorLength = 0, auths = 0, affinity = 0;
  uint32_t timeout = 0;
  uint8_t subfile = 0;
  ASSERT_EQ(cu.vscuGetSignOnEnhancedResp(sess.get(), vsReceiveNow, 21, vector, sizeof vector,
                                         &vectorLength, &timeout, &auths, &affinity, &subfile),
            0);
  EXPECT_EQ(vectorLength, 2);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(vector), 3), "EV\xEE");
  EXPECT_EQ(timeout, 60000u);
  EXPECT_EQ(auths, 0xFFFF);
  EXPECT_EQ(affinity, 7);
  EXPECT_EQ(subfile, 1);

  DString platform;
  uint8_t reg = 0, comp = 0, enc = 0, arch = 0, back = 0, dis = 0, auth = 0;
  uint16_t limit = 0;
  ASSERT_EQ(cu.vscuGetSignOnResp(sess.get(), vsReceiveNow, 21, &platform, &reg, &comp, &enc,
                                 &arch, &back, &dis, &auth, &limit),
            0);
  EXPECT_STREQ(platform.getAsString(), "Linux86");
  EXPECT_EQ(reg * 100000 + comp * 10000 + enc * 1000 + arch * 100 + back * 10 + dis, 231122);
  EXPECT_EQ(auth, 1);
  EXPECT_EQ(limit, 40);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(LanFreeCodec, AnEmptyEventVectorLeavesTheBufferAndStoresLengthZero) {
  feed(signOnEResp(""));
  uint8_t vector[4];
  memset(vector, 0xEE, sizeof vector);
  uint16_t vectorLength = 99;
  ASSERT_EQ(cu.vscuGetSignOnEnhancedResp(sess.get(), vsReceiveNow, 21, vector, sizeof vector,
                                         &vectorLength, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(vectorLength, 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(vector), 4), "\xEE\xEE\xEE\xEE");
}

TEST_F(LanFreeCodec, AuthenticationResultsMapToReturnCodes) {
  struct Case {
    uint8_t code;
    int rc;
  } cases[] = {{1, 0}, {3, 52}, {4, 61}, {2, 137}, {0, 137}, {0xFF, 137}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    feed(shortVerb(0x11, hex("07 EA 01 02 03 04 05") + one(c.code)));
    nfDate date{};
    int result = -5;
    ASSERT_EQ(cu.vscuGetAuthResult(sess.get(), vsReceiveNow, &date, &result), 0);
    EXPECT_EQ(result, c.rc);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(&date), 7), hex("07 EA 01 02 03 04 05"));
  }
}

TEST_F(LanFreeCodec, AuthResultExGivesEachSlotItsOwnResultAndTheKey) {
  feed(authResultEx(1, 4, "KEY12345"));
  nfDate nodeDate{}, userDate{};
  int node = -5, user = -5;
  DFccBuffer key(16);
  ASSERT_EQ(cu.vscuGetAuthResultEx(sess.get(), vsReceiveNow, &nodeDate, &userDate, &node, &user,
                                   &key),
            0);
  EXPECT_EQ(node, 0);
  EXPECT_EQ(user, 61);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(&userDate), 7), hex("07 EA 06 07 08 09 0A"));
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(key.dataStart), key.dataLen), "KEY12345");

  // A key longer than the caller's buffer is refused.
  feed(authResultEx(1, 1, "KEY12345"));
  DFccBuffer small(4);
  node = -5;
  EXPECT_EQ(cu.vscuGetAuthResultEx(sess.get(), vsReceiveNow, nullptr, nullptr, &node, nullptr,
                                   &small),
            136);
  EXPECT_EQ(node, -5);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(LanFreeCodec, QueryConfigRespBehindTwoCrcVerbsIsRead) {
  feed(crcVerb(0x9300) + crcVerb(0x9300) + queryConfigResp("server.example", "1500", "AGENT1"));
  DString hl, ll, name;
  ASSERT_EQ(cu.vscuGetQueryConfigResp(sess.get(), 21, &hl, &ll, &name), 0);
  EXPECT_STREQ(hl.getAsString(), "server.example");
  EXPECT_STREQ(ll.getAsString(), "1500");
  EXPECT_STREQ(name.getAsString(), "AGENT1");
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(LanFreeCodec, GetClientInfoRespGivesTheVerifierAndTheRecordUnchanged) {
  lanFreeOptions record{};
  record.lanFreeCommMethod = 1;
  record.lanFreeTcpPort = 1500;
  strcpy(record.lanFreeTcpServerAddress, "127.0.0.1");
  Bytes bytes(reinterpret_cast<const char*>(&record), sizeof record);
  uint8_t* verb = received(getClientInfoResp("Secret1", bytes));
  DString verifier;
  lanFreeOptions got;
  memset(&got, 0x55, sizeof got);
  ASSERT_EQ(cu.vscuGetGetClientInfoResp(sess.get(), verb, 21, &verifier, &got, sizeof got), 0);
  EXPECT_STREQ(verifier.getAsString(), "Secret1");
  EXPECT_EQ(memcmp(&got, &record, sizeof got), 0);
  // The verb and its password are given back.
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(LanFreeCodec, AnIdentifyRespWhereASignOnRespIsDueGives136) {
  feed(identifyResp("S", "T"));
  uint8_t auth = 9;
  EXPECT_EQ(cu.vscuGetSignOnResp(sess.get(), vsReceiveNow, 21, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, &auth, nullptr),
            136);
  EXPECT_EQ(auth, 9);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

// ---- Malformed answers ---------------------------------------------------------------

TEST_F(LanFreeCodec, MalformedAnswersAreRefusedWithNothingWritten) {
  Bytes longText(73, 'x');
  Bytes identify = identifyResp("S", "T");
  Bytes badRef = identify;
  badRef[13] = 0x7F;  // serverName's offset far past the verb
  struct Case {
    const char* what;
    Bytes wire;
    std::function<int(LanFreeCodec*, DString*)> parse;
  } cases[] = {
      {"a short IdentifyResp", shortVerb(0x1E, zeros(20)),
       [](LanFreeCodec* t, DString* out) {
         return t->cu.vscuGetIdentifyResp(t->sess.get(), nullptr, nullptr, nullptr, nullptr, out,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
       }},
      {"an IdentifyResp reference outside the verb", badRef,
       [](LanFreeCodec* t, DString* out) {
         return t->cu.vscuGetIdentifyResp(t->sess.get(), nullptr, nullptr, nullptr, nullptr, out,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
       }},
      {"an IdentifyResp longer than the copy's room", identify,
       [](LanFreeCodec* t, DString* out) {
         DFccBuffer small(40);
         return t->cu.vscuGetIdentifyResp(t->sess.get(), nullptr, nullptr, nullptr, nullptr, out,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &small);
       }},
      {"a short SignOnResp", shortVerb(0x1C, zeros(6)),
       [](LanFreeCodec* t, DString* out) {
         return t->cu.vscuGetSignOnResp(t->sess.get(), vsReceiveNow, 21, out, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"an event vector larger than the buffer", signOnEResp("ABCDEFGHIJ"),
       [](LanFreeCodec* t, DString*) {
         uint8_t vector[4];
         uint16_t length = 0;
         return t->cu.vscuGetSignOnEnhancedResp(t->sess.get(), vsReceiveNow, 21, vector, 4,
                                                &length, nullptr, nullptr, nullptr, nullptr);
       }},
      {"a short AuthResultEx", shortVerb(0x3B, zeros(10)),
       [](LanFreeCodec* t, DString*) {
         return t->cu.vscuGetAuthResultEx(t->sess.get(), vsReceiveNow, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
       }},
      {"a QueryConfigResp address over 72 bytes", queryConfigResp(longText, "1500", "A"),
       [](LanFreeCodec* t, DString* out) {
         return t->cu.vscuGetQueryConfigResp(t->sess.get(), 21, out, nullptr, nullptr);
       }},
      {"a short QueryConfigResp", extendedVerb(0x9300, zeros(10)),
       [](LanFreeCodec* t, DString* out) {
         return t->cu.vscuGetQueryConfigResp(t->sess.get(), 21, out, nullptr, nullptr);
       }},
      {"a client record larger than the caller's",
       getClientInfoResp("pw", Bytes(sizeof(lanFreeOptions) + 1, 'r')),
       [](LanFreeCodec* t, DString* out) {
         lanFreeOptions record{};
         return t->cu.vscuGetGetClientInfoResp(t->sess.get(), nullptr, 21, out, &record,
                                               sizeof record);
       }},
      {"GetStats where GetClientInfoResp is due", extendedVerb(0x10004, zeros(21)),
       [](LanFreeCodec* t, DString* out) {
         return t->cu.vscuGetGetClientInfoResp(t->sess.get(), nullptr, 21, out, nullptr, 0);
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    session_test::wire().input.clear();
    session_test::wire().readPos = 0;
    feed(c.wire);
    DString out("untouched");
    EXPECT_EQ(c.parse(this, &out), 136);
    EXPECT_STREQ(out.getAsString(), "untouched");
    EXPECT_EQ(poolCount(), kPoolBuffers);
  }
}

TEST_F(LanFreeCodec, AReceiveModeOtherThanReceiveNowGives109) {
  EXPECT_EQ(cu.vscuGetAuthResult(sess.get(), static_cast<receiveVerb_t>(2), nullptr, nullptr), 109);
  EXPECT_EQ(cu.vscuGetSignOnResp(sess.get(), static_cast<receiveVerb_t>(0), 21, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            109);
}

}  // namespace
