// The sign-on verbs against bytes written from their layout tables, and the
// unpackers fed verbs no packer of ours made.
#include "programs/vltagent/dicu/signon_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/messages/code_set.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;

// Reads a big-endian 16-bit number. The casts matter where char is signed: without them a byte
// such as 0xDB would turn negative and spoil the upper bits.
unsigned GetTwoOf(const Bytes& b, size_t at) {
  return static_cast<unsigned>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}

// Gives each test a fresh output buffer, a way to cut the packed verb out of it and helpers to
// write the expected bytes by hand, so that packers are compared with the layout tables and not
// with the unpackers.
class SignOnVerbs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The null test avoids a second initialisation when something else in the same test program
    // has already filled psNlsInfo.
    if (psNlsInfo == nullptr) psNlsInit();
  }
  // Filled with 0xEE so that a byte the packer fails to clear shows up where the table wants zero.
  // The size exceeds the 32768 bytes that packing the identify answer clears.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(40000, 0xEE);
  uint8_t* out() { return buffer.data(); }
  Bytes sent() const {
    // The length comes from the packed header, so call this after a successful pack; a wrong total
    // then shows as a difference in size.
    uint32_t total = dicu::verbLengthOf(buffer.data());
    return Bytes(reinterpret_cast<const char*>(buffer.data()), total);
  }
  // Turns spaced hex digits into bytes, pairing them as they come: "A5" gives 10 * 16 + 5 = 165.
  // Letters must be upper case, since other characters are skipped as separators, and a last digit
  // without a partner is dropped.
  static Bytes hex(const std::string& text) {
    Bytes b;
    int high = -1;
    for (char c : text) {
      int v = isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'A' && c <= 'F')               ? c - 'A' + 10
                                                     : -1;
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        b += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    return b;
  }
  // The pointer looks into b, so a temporary passed here lives just until the end of the full
  // expression. That covers a call made on the spot, but the pointer must not be stored.
  static const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
};

TEST_F(SignOnVerbs, PingAnswerIsThirtyBytesOfItsOwnCode) {
  ASSERT_EQ(dicu::dicuPackPingResp(out()), 0);
  // Written out byte by byte: type 0x00010A00 at 4, total 0x1E = 30 at 8, verbVersion 1 at 12,
  // then 16 zero bytes to reach 30.
  Bytes want = hex("00 00 08 A5 00 01 0A 00 00 00 00 1E 00 01") + Bytes(16, '\0');
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(SignOnVerbs, AuthResultCarriesTheCodeAtByte21) {
  nfDate last = {{0x07, 0xDB}, 11, 23, 8, 34, 46};
  ASSERT_EQ(dicu::dicuPackAuthResult(out(), last, 137), 0);
  // The date takes seven bytes with the year in the first two, 0x07DB = 2011, so it ends at 20 and
  // the code 137 = 0x89 follows at 21.
  Bytes want = VerbBytes(0x10900, 38, 38)
                   .u16(12, 1)
                   .raw(14, hex("07 DB 0B 17 08 22 2E"))
                   .u8(21, 0x89)
                   .str();
  EXPECT_EQ(sent().size(), 38u);
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(SignOnVerbs, AuthResultExCarriesBothDatesAndResults) {
  nfDate node = {{0x07, 0xE0}, 1, 2, 3, 4, 5};
  nfDate user = {{0x07, 0xE1}, 6, 7, 8, 9, 10};
  // Different dates and codes for node and user make a swap of the two visible: 52 belongs to the
  // node at 28 and 0 to the user at 29.
  ASSERT_EQ(dicu::dicuPackAuthResultEx(out(), 52, 0, node, user), 0);
  Bytes want = VerbBytes(0x14100, 46, 46)
                   .u16(12, 1)
                   .raw(14, hex("07 E0 01 02 03 04 05"))
                   .raw(21, hex("07 E1 06 07 08 09 0A"))
                   .u8(28, 52)
                   .u8(29, 0)
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(SignOnVerbs, GetLoginInfoIsAlways451BytesWithTheNamesAt66) {
  ASSERT_EQ(dicu::dicuPackGetLoginInfo(out(), 3, "NODE1", 64, "ADMIN", 64, 64, 0, 1, 0), 0);
  Bytes got = sent();
  ASSERT_EQ(got.size(), 451u);
  // Bytes 8 to 11 hold the total, 0x1C3 = 451, and the last two are loginMsg 3.
  EXPECT_EQ(ic_test::hexOf(got.substr(0, 16)),
            ic_test::hexOf(hex("00 00 08 A5 00 01 8B 00 00 00 01 C3 00 01 00 03")));
  // The node reference is offset 0, length 10, and the user reference offset 10, length 10, since
  // five characters take ten bytes. The limits of 64 appear as 0x40, followed by contactInfoMax 0,
  // enablePassword 1 and useEAuth 0.
  EXPECT_EQ(ic_test::hexOf(got.substr(16, 18)),
            ic_test::hexOf(hex("00 00 00 0A 00 40 00 0A 00 0A 00 40 00 40 00 00 01 00")));
  // The reserved stretch from 34 to 65, just before the data area.
  EXPECT_EQ(got.substr(34, 32), Bytes(32, '\0'));
  EXPECT_EQ(got.substr(66, 20), VerbBytes::ucs2("NODE1") + VerbBytes::ucs2("ADMIN"));
  // The names end at 66 + 20 = 86; the remaining 365 bytes must be zero and not the 0xEE of the
  // buffer.
  EXPECT_EQ(got.substr(86), Bytes(451 - 86, '\0'));
}

TEST_F(SignOnVerbs, SendOptionAnswerIsSixteenBytesSoTheLowByteOfRcTravels) {
  ASSERT_EQ(dicu::dicuPackOptionResp(out(), 114), 0);
  // 114 is 0x72 and stands in byte 15, the last one. A verb of 15 bytes would carry just the zero
  // before it.
  Bytes want = hex("00 00 08 A5 00 01 D1 00 00 00 00 10 00 01 00 72");
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
  EXPECT_EQ(dicu::dicuPackOptionResp(nullptr, 0), 102);
}

TEST_F(SignOnVerbs, SmallAnswersFromTheirTables) {
  // The packers below share one buffer, so the order has a use: 0x1234 written at 14 here must be
  // gone from the next answer, whose expected bytes are zero from 14 on.
  ASSERT_EQ(dicu::dicuPackVerUpdResp(out(), 0x1234), 0);
  EXPECT_EQ(ic_test::hexOf(sent()),
            ic_test::hexOf(VerbBytes(0x13500, 32, 32).u16(12, 1).u16(14, 0x1234).str()));
  ASSERT_EQ(dicu::dicuPackSignOnThruApiResp(out()), 0);
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(VerbBytes(0x17E00, 31, 31).u16(12, 1).str()));
  const uint8_t msg[3] = {1, 2, 3};
  ASSERT_EQ(dicu::dicuPackSignOnAuth(out(), msg, 3), 0);
  EXPECT_EQ(ic_test::hexOf(sent()),
            ic_test::hexOf(VerbBytes(0x10800, 34, 34).u16(12, 1).bytes(14, hex("01 02 03")).str()));
  const uint8_t user[2] = {9, 8};
  // Lengths of 3 and 2 show that the second message starts right behind the first in the data
  // area.
  ASSERT_EQ(dicu::dicuPackSignOnAuthEx(out(), msg, 3, user, 2), 0);
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(VerbBytes(0x14000, 38, 38)
                                                       .u16(12, 1)
                                                       .bytes(14, hex("01 02 03"))
                                                       .bytes(18, hex("09 08"))
                                                       .str()));
}

TEST_F(SignOnVerbs, SignOnAnswerFromItsTable) {
  dicu::SignOnRespInfo info;
  info.platform = "Linux";
  info.resultCode = 52;
  info.regMethod = 1;
  info.compression = 2;
  info.encryption = 3;
  info.archDel = 1;
  info.backDel = 1;
  info.disasterBackDel = 0;
  info.authorityLevel = 3;
  ASSERT_EQ(dicu::dicuPackSignOnResp(out(), info), 0);
  // Byte 25 is left out because disasterBackDel is 0, and byte 28 because the packer writes 0
  // there; the comparison still covers both.
  Bytes want = VerbBytes(0x10700, 45, 45)
                   .u16(12, 1)
                   .ucs(14, "Linux")
                   .u16(18, 52)
                   .u8(20, 1)
                   .u8(21, 2)
                   .u8(22, 3)
                   .u8(23, 1)
                   .u8(24, 1)
                   .u16(26, 3)
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

// The shared starting point of the identify tests. Its four texts, with the platform name the
// packer adds, make 68 bytes of strings; the texts left empty add none.
dicu::dicuIdentifyInfo sampleIdentify() {
  dicu::dicuIdentifyInfo info;
  info.version = 3;
  info.serverName = "VLTSERVER";
  info.serverType = "Linux";
  info.owner = "root";
  info.machineName = "NODE1";
  info.agentFuncMap[0] = 0x80;
  return info;
}

TEST_F(SignOnVerbs, IdentifyAnswerFromItsTable) {
  dicu::dicuIdentifyInfo info = sampleIdentify();
  // Byte 4 of this map lands at 82 + 4 = 86, which is checked below. The 0x88 for the other map is
  // checked at 66.
  info.funcMap[4] = 0x40;  // server bit 33
  info.agentFuncMap[0] = 0x88;
  info.lastBackupDate = nfDate{{0x07, 0xDB}, 11, 23, 8, 34, 46};
  info.lastBackupFiles = 42;
  info.clientView = 1;
  ASSERT_EQ(dicu::dicuPackIdentifyResp(out(), info), 0);
  Bytes got = sent();
  ASSERT_GE(got.size(), 203u);
  // The order here is the order in which the packer places its texts. They take 18 + 10 + 22 + 8 +
  // 10 = 68 bytes, so the verb is 203 + 68 = 271 bytes long.
  Bytes strings = VerbBytes::ucs2("VLTSERVER") + VerbBytes::ucs2("Linux") +
                  VerbBytes::ucs2("SUN SOLARIS") + VerbBytes::ucs2("root") +
                  VerbBytes::ucs2("NODE1");
  EXPECT_EQ(got.size(), 203u + strings.size());
  EXPECT_EQ(got.substr(203), strings);
  EXPECT_EQ(ic_test::hexOf(got.substr(0, 8)), ic_test::hexOf(hex("00 00 08 A5 00 01 05 00")));
  // The total is four bytes at 8; its lower two are enough for 271.
  EXPECT_EQ(GetTwoOf(got, 10), got.size());
  EXPECT_EQ(ic_test::hexOf(got.substr(12, 3)), ic_test::hexOf(hex("00 01 03")));
  // The third string is the platform name.
  EXPECT_EQ(ic_test::hexOf(got.substr(38, 4)), ic_test::hexOf(hex("00 1C 00 16")));
  // Four 32-bit limits of the agent: path 1024, name 255, volume name 1024 and file space name
  // 1024.
  EXPECT_EQ(ic_test::hexOf(got.substr(42, 16)),
            ic_test::hexOf(hex("00 00 04 00 00 00 00 FF 00 00 04 00 00 00 04 00")));
  EXPECT_EQ(ic_test::hexOf(got.substr(58, 8)), ic_test::hexOf(hex("2F 2F 2E 5C 01 00 00 00")));
  EXPECT_EQ(static_cast<uint8_t>(got[66]), 0x88);
  EXPECT_EQ(static_cast<uint8_t>(got[86]), 0x40);
  EXPECT_EQ(ic_test::hexOf(got.substr(98, 4)), ic_test::hexOf(hex("2A 3F 00 15")));
  EXPECT_EQ(static_cast<uint8_t>(got[155]), 34);
  EXPECT_EQ(static_cast<uint8_t>(got[157]), 1);
  // The seven bytes of the backup date, then the file count 42 = 0x2A as a 32-bit number at 165.
  EXPECT_EQ(ic_test::hexOf(got.substr(158, 11)),
            ic_test::hexOf(hex("07 DB 0B 17 08 22 2E 00 00 00 2A")));
  EXPECT_EQ(static_cast<uint8_t>(got[169]), 1);
  // Not in LAN-free mode: no storage-agent field.
  EXPECT_EQ(got.substr(138, 17), Bytes(17, '\0'));
  // The tail from 187 to 202 has no field and must be zero up to the first string.
  EXPECT_EQ(got.substr(187, 16), Bytes(16, '\0'));
}

TEST_F(SignOnVerbs, IdentifyAnswerCarriesTheStorageAgentOnlyInLanFreeMode) {
  dicu::dicuIdentifyInfo info = sampleIdentify();
  info.SAName = "SA1";
  info.SAType = "T";
  info.SAVer = 6;
  ASSERT_EQ(dicu::dicuPackIdentifyResp(out(), info), 0);
  // The SA fields are already set at this point, so the zeros prove that the mode flag decides and
  // not the content.
  EXPECT_EQ(sent().substr(138, 17), Bytes(17, '\0'));
  info.isLanFreeMode = 1;
  ASSERT_EQ(dicu::dicuPackIdentifyResp(out(), info), 0);
  Bytes got = sent();
  // Behind the five strings of 68 bytes: "SA1", then "T".
  EXPECT_EQ(ic_test::hexOf(got.substr(138, 8)), ic_test::hexOf(hex("00 44 00 06 00 4A 00 02")));
  EXPECT_EQ(GetTwoOf(got, 146), 6);
  EXPECT_EQ(static_cast<uint8_t>(got[154]), 1);
}

// ---- Unpackers ------------------------------------------------------------------------------

Bytes signOn(const std::string& id, const Bytes& cert, const std::string& token) {
  // Builds a diSignOn with the three fields the unpacker reads, so that a case can spoil one of
  // them and keep the rest valid.
  return VerbBytes(0x10600, 72, 72).u16(12, 1).ucs(14, id).bytes(18, cert).ucs(52, token).str();
}

TEST_F(SignOnVerbs, SignOnTokenMustMatchExactlyBeforeAnyOtherCheck) {
  const std::string token = "0123456789ABCDEF0123456789ABCDEF";
  uint8_t cert[516];
  dicu::SignOnRequest req;
  struct Case {
    const char* name;
    Bytes verb;
    const char* agentToken;
    int rc;
  } cases[] = {
      {"exact", signOn("ADMIN", "", token), token.c_str(), 0},
      {"one character off", signOn("ADMIN", "", "0123456789ABCDEF0123456789ABCDEE"),
       token.c_str(), 136},
      {"33 characters", signOn("ADMIN", "", token + "0"), token.c_str(), 136},
      {"empty against a token", signOn("ADMIN", "", ""), token.c_str(), 136},
      {"empty outside request-file mode", signOn("ADMIN", "", ""), "", 0},
      {"a token where none is set", signOn("ADMIN", "", token), "", 136},
      // An over-long id is refused, but only a GUI with the token learns it.
      {"long id with bad token", signOn(std::string(65, 'A'), "", "X"), "", 136},
      {"long id", signOn(std::string(65, 'A'), "", ""), "", 136},
      {"64-character id", signOn(std::string(64, 'A'), "", ""), "", 0},
  };
  // Refusals share the code 136, so the table cannot show which check failed. It pins the limits
  // instead: an id of 64 characters passes and one of 65 fails although the token matches.
  for (const Case& c : cases) {
    EXPECT_EQ(dicu::dicuGetSignOnRequest(u(c.verb), c.agentToken, cert, sizeof cert, &req), c.rc)
        << c.name;
  }
}

TEST_F(SignOnVerbs, CertificateOfTheCallersCapacityPassesOneMoreDoesNot) {
  // One byte larger than the capacity passed below, so the refusal of 517 bytes must come from the
  // capacity argument and not from the size of the array.
  uint8_t cert[517];
  dicu::SignOnRequest req;
  ASSERT_EQ(dicu::dicuGetSignOnRequest(u(signOn("A", Bytes(516, '\0'), "")), "", cert, 516, &req), 0);
  EXPECT_EQ(req.certificateLength, 516u);
  EXPECT_EQ(req.id, "A");
  EXPECT_EQ(dicu::dicuGetSignOnRequest(u(signOn("A", Bytes(517, '\0'), "")), "", cert, 516, &req),
            136);
  // Without a buffer even a certificate of one byte is too long.
  EXPECT_EQ(dicu::dicuGetSignOnRequest(u(signOn("A", Bytes(1, 'x'), "")), "", nullptr, 0, &req),
            136);
}

TEST_F(SignOnVerbs, MalformedVerbsAreRefusedWithoutTouchingTheOutputs) {
  struct Case {
    const char* name;
    Bytes verb;
    int rc;
  } cases[] = {
      {"identify of another type", VerbBytes(0x10600, 46, 45).u16(12, 1).str(), 136},
      {"identify too short", VerbBytes(0x10400, 40, 40).u16(12, 1).str(), 136},
      {"identify reference past the end", VerbBytes(0x10400, 46, 45).ref(18, 0, 200).str(), 136},
      {"identify odd text length", VerbBytes(0x10400, 46, 45).bytes(18, "ABC").str(), 136},
      {"identify node name of 65", VerbBytes(0x10400, 46, 45).ucs(18, std::string(65, 'N')).str(),
       136},
      {"short header", Bytes("\x00\x20\x04\xA5", 4) + Bytes(28, '\0'), 136},
      {"bad magic", [] {
         // Changes the fourth byte, 0xA5 in a good verb, and leaves the rest valid, so nothing
         // else can cause the refusal.
         Bytes b = VerbBytes(0x10400, 46, 45).str();
         b[3] = 0x5A;
         return b;
       }(),
       136},
  };
  for (const Case& c : cases) {
    dicu::IdentifyRequest req;
    // A marker value: if the unpacker wrote to its output before the final check, "KEEP" would be
    // lost.
    req.nodeName = "KEEP";
    EXPECT_EQ(dicu::dicuGetIdentifyRequest(u(c.verb), &req), c.rc) << c.name;
    EXPECT_EQ(req.nodeName, "KEEP") << c.name;
  }
}

TEST_F(SignOnVerbs, IdentifyRequestFieldsFromTheirOffsets) {
  // The fields get distinct texts at their table offsets, so a name read from the wrong reference
  // shows up.
  Bytes verb = VerbBytes(0x10400, 46, 45)
                   .u16(12, 1)
                   .u16(14, 21)
                   .u8(17, 1)
                   .ucs(18, "NODE1")
                   .ucs(22, "MULTI")
                   .u8(28, 1)
                   .str();
  dicu::IdentifyRequest req;
  ASSERT_EQ(dicu::dicuGetIdentifyRequest(u(verb), &req), 0);
  EXPECT_EQ(req.charSet, 21);
  EXPECT_EQ(req.forceDES, 1);
  EXPECT_EQ(req.nodeName, "NODE1");
  EXPECT_EQ(req.multiNodeName, "MULTI");
  EXPECT_EQ(req.isStandAloneMode, 1);
}

TEST_F(SignOnVerbs, AuthMessagesUpToSixtyFourBytes) {
  uint8_t msg[64], other[64];
  uint32_t length = 0, otherLength = 0;
  // Exactly the limit of 64 bytes; the verb after it has 65 and is refused.
  Bytes ok = VerbBytes(0x10800, 34, 34).bytes(14, Bytes(64, 'm')).str();
  ASSERT_EQ(dicu::dicuGetSignOnAuthRequest(u(ok), msg, &length), 0);
  EXPECT_EQ(length, 64u);
  Bytes longer = VerbBytes(0x10800, 34, 34).bytes(14, Bytes(65, 'm')).str();
  EXPECT_EQ(dicu::dicuGetSignOnAuthRequest(u(longer), msg, &length), 136);
  Bytes ex = VerbBytes(0x14000, 38, 38).bytes(14, "ab").bytes(18, "cde").str();
  // The same verb first goes to the unpacker of the plain message, which must refuse it by its
  // type, and then to its own, which accepts it.
  EXPECT_EQ(dicu::dicuGetSignOnAuthRequest(u(ex), msg, &length), 136);
  ASSERT_EQ(dicu::dicuGetSignOnAuthExRequest(u(ex), msg, &length, other, &otherLength), 0);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(otherLength, 3u);
  EXPECT_EQ(memcmp(other, "cde", 3), 0);
  // The node message is fine here; the user message of 65 bytes alone must fail the verb.
  Bytes exLong = VerbBytes(0x14000, 38, 38).bytes(14, "ab").bytes(18, Bytes(65, 'x')).str();
  EXPECT_EQ(dicu::dicuGetSignOnAuthExRequest(u(exLong), msg, &length, other, &otherLength), 136);
}

TEST_F(SignOnVerbs, VerifiersUpToCapacityLessOne) {
  uint8_t o[65], n[65];
  uint32_t ol = 0, nl = 0;
  // Capacity 65 admits the old verifier of 64 bytes. The next verb moves the excess to the new
  // one, so both limits are exercised, one from each side.
  Bytes ok = VerbBytes(0x13400, 38, 38).bytes(14, Bytes(64, 'o')).bytes(18, "new").str();
  ASSERT_EQ(dicu::dicuGetVerUpdRequest(u(ok), o, 65, &ol, n, 65, &nl), 0);
  EXPECT_EQ(ol, 64u);
  EXPECT_EQ(nl, 3u);
  Bytes longer = VerbBytes(0x13400, 38, 38).bytes(14, "old").bytes(18, Bytes(65, 'n')).str();
  EXPECT_EQ(dicu::dicuGetVerUpdRequest(u(longer), o, 65, &ol, n, 65, &nl), 136);
  EXPECT_EQ(dicu::dicuGetBeginVerUpdRequest(u(VerbBytes(0x13300, 30, 30).str())), 0);
  // The type of diVerUpd, one step further in the exchange, is not accepted as the opening verb.
  EXPECT_EQ(dicu::dicuGetBeginVerUpdRequest(u(VerbBytes(0x13400, 30, 30).str())), 136);
}

TEST_F(SignOnVerbs, LoginInfoAnswerGivesTheGuisCodeOrItsFields) {
  dicu::LoginInfoResp resp;
  // Carries both a code and a node name, to show that a code other than 0 wins and the name is not
  // taken over.
  Bytes refused = VerbBytes(0x18C00, 68, 68).u16(14, 7).ucs(16, "N").str();
  EXPECT_EQ(dicu::dicuGetGetLoginInfoResp(u(refused), &resp), 7);
  EXPECT_EQ(resp.nodeName, "");
  // No result code is written, so it is 0 and the texts are read. The contact text sits at its
  // limit of 255 characters, and one more is refused below.
  Bytes filled = VerbBytes(0x18C00, 68, 68)
                     .ucs(16, "NODE1")
                     .ucs(20, "ADMIN")
                     .ucs(24, "old")
                     .ucs(28, "new")
                     .ucs(32, std::string(255, 'c'))
                     .str();
  ASSERT_EQ(dicu::dicuGetGetLoginInfoResp(u(filled), &resp), 0);
  EXPECT_EQ(resp.userId, "ADMIN");
  EXPECT_EQ(resp.newVerifier, "new");
  EXPECT_EQ(resp.contactInfo.size(), 255u);
  Bytes tooLong = VerbBytes(0x18C00, 68, 68).ucs(32, std::string(256, 'c')).str();
  EXPECT_EQ(dicu::dicuGetGetLoginInfoResp(u(tooLong), &resp), 136);
  // Both verbs are 30 bytes, too short for this answer, yet the disconnect gives 101: the type is
  // looked at before the length. The second has the type of a ping and gives 136.
  EXPECT_EQ(dicu::dicuGetGetLoginInfoResp(u(VerbBytes(0x11B00, 30, 30).str()), &resp), 101);
  EXPECT_EQ(dicu::dicuGetGetLoginInfoResp(u(VerbBytes(0x10A00, 30, 30).str()), &resp), 136);
}

TEST_F(SignOnVerbs, SignOnThruApiNeedsANodeNameForPluginTypeOne) {
  uint8_t type = 0;
  std::string node;
  struct Case {
    const char* name;
    Bytes verb;
    int rc;
  } cases[] = {
      {"node", VerbBytes(0x17D00, 35, 35).u8(14, 1).ucs(15, "NAS1").str(), 0},
      {"empty node", VerbBytes(0x17D00, 35, 35).u8(14, 1).str(), 113},
      {"node of 65", VerbBytes(0x17D00, 35, 35).u8(14, 1).ucs(15, std::string(65, 'n')).str(),
       136},
      {"other type", VerbBytes(0x17D00, 35, 35).u8(14, 2).str(), 0},
      {"wrong type", VerbBytes(0x17E00, 35, 35).u8(14, 1).ucs(15, "NAS1").str(), 136},
  };
  // A missing name and an overlong one must give different codes, 113 and 136, while type 2 passes
  // without a name.
  for (const Case& c : cases)
    EXPECT_EQ(dicu::dicuGetSignOnThruApiRequest(u(c.verb), &type, &node), c.rc) << c.name;
  // The first case runs again because the accepted type 2 verb in the loop has set node to empty.
  ASSERT_EQ(dicu::dicuGetSignOnThruApiRequest(u(cases[0].verb), &type, &node), 0);
  EXPECT_EQ(node, "NAS1");
}

TEST_F(SignOnVerbs, OptionRequestKeysAndValuesUpToSixtyFourCharacters) {
  dicu::OptionRequest req;
  Bytes ok = VerbBytes(0x1D000, 40, 40).u16(14, 1).ucs(16, "key").ucs(20, "true").str();
  ASSERT_EQ(dicu::dicuGetOptionRequest(u(ok), &req), 0);
  EXPECT_EQ(req.optionType, 1);
  EXPECT_EQ(req.key, "key");
  EXPECT_EQ(req.value, "true");
  // The key is valid, so the refusal comes from the value of 65 characters alone.
  Bytes longer = VerbBytes(0x1D000, 40, 40).u16(14, 1).ucs(16, "k").ucs(20, std::string(65, 'v')).str();
  EXPECT_EQ(dicu::dicuGetOptionRequest(u(longer), &req), 136);
}

}  // namespace
