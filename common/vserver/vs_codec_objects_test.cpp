// The object queries and the retrieval stream of the server codec: answers
// and data verbs against bytes written from the layout tables, requests
// parsed from them, and malformed requests refused with 136 before any
// output, the verb back in the pool.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using namespace vs_codec_test;

const Bytes kDate = hex("07 EA 0C 1B 08 1E 2D");  // 2026-12-27 08:30:45
const Bytes kExp = hex("07 EB 01 02 03 04 05");

nfDate dateOf(const Bytes& bytes) {
  nfDate d{};
  memcpy(&d, bytes.data(), sizeof d);
  return d;
}
std::string text(const DString& s) { return s.getAsString(); }
const uint8_t* u8(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

class ObjectCodec : public CodecCase {
 protected:
  DString s1{"untouched"}, s2{"untouched"}, s3{"untouched"}, s4{"untouched"}, s5{"untouched"};
};

// ---- The retrieval stream -----------------------------------------------------------

TEST_F(ObjectCodec, TheObjectFramesCarryTheIdHighWordFirst) {
  const uint64_t id = 0x0000000100000002ull;
  ASSERT_EQ(cu.vscuSendBeginObjData(sess.get(), id), 0);
  // 0 length 12, 2 code 0x50, 3 magic, 4 versIdHi, 8 versIdLo.
  EXPECT_EQ(sent(), hex("00 0C 50 A5  00 00 00 01  00 00 00 02"));
  ASSERT_EQ(cu.vscuSendEndObjData(sess.get(), id, 5), 0);
  // 0 length 13, 2 code 0x51, 4 versIdHi, 8 versIdLo, 12 abortReasonCode.
  EXPECT_EQ(sent(), hex("00 0D 51 A5  00 00 00 01  00 00 00 02  05"));

  const Bytes key = hex("A5 A5 A5 A5 6B 65 79");
  ASSERT_EQ(cu.vscuSendBeginObjDataEnhanced(sess.get(), id, u8(key), 7), 0);
  // Extended header of type 0x50100 and length 41 + 7; 12 version, 13 id,
  // 21 key reference (offset 0, length 7), 25..40 zero; the key at 41.
  EXPECT_EQ(sent(), hex("00 00 08 A5  00 05 01 00  00 00 00 30") + "\x01" +
                        hex("00 00 00 01 00 00 00 02") + hex("00 00 00 07") + zeros(16) + key);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectCodec, AKeyBlockTheClientCannotTakeIsNotSent) {
  const Bytes key(82, '\xA5');
  EXPECT_EQ(cu.vscuSendBeginObjDataEnhanced(sess.get(), 1, u8(key), 82), 136);
  EXPECT_EQ(cu.vscuSendBeginObjDataEnhanced(sess.get(), 1, u8(key), 0), 136);
  EXPECT_EQ(cu.vscuSendBeginObjDataEnhanced(sess.get(), 1, nullptr, 4), 136);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(cu.vscuSendBeginObjDataEnhanced(sess.get(), 1, u8(key), 81), 0);
  EXPECT_EQ(sent().size(), 41u + 81);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectCodec, DataVerbsCarryThePayloadBehindTheirHeaders) {
  const Bytes payload = "abc";
  ASSERT_EQ(cu.vscuSendObjData(sess.get(), false, u8(payload), 3), 0);
  EXPECT_EQ(sent(), hex("00 07 07 A5") + payload);
  ASSERT_EQ(cu.vscuSendObjData(sess.get(), true, u8(payload), 3), 0);
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 00 01 00 00 00 00 0F") + payload);

  // A classic Data verb is at most 32,768 bytes, large verbs or not.
  sess->sessSetBool(vsSessLargeVerbs, 1);
  const Bytes big(40000, 'd');
  ASSERT_EQ(cu.vscuSendObjData(sess.get(), false, u8(big), 32764), 0);
  EXPECT_EQ(sent().size(), 32768u);
  EXPECT_EQ(cu.vscuSendObjData(sess.get(), false, u8(big), 32765), 136);
  EXPECT_EQ(sent(), "");
  ASSERT_EQ(cu.vscuSendObjData(sess.get(), true, u8(big), 40000), 0);
  EXPECT_EQ(sent().size(), 40012u);
  // Without large verbs ExtData is bounded by the session's verbs too.
  sess->sessSetBool(vsSessLargeVerbs, 0);
  EXPECT_EQ(cu.vscuSendObjData(sess.get(), true, u8(big), 32757), 136);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

// ---- Query answers ------------------------------------------------------------------

TEST_F(ObjectCodec, BackActiveQryRespHasNoFileSpaceNorServerAttributes) {
  const nfDate ins = dateOf(kDate);
  const Bytes info = hex("A1 A2");
  DccVirtualServerCU::vscuBackActiveQryResp_t r;
  r.hl = "/d/";
  r.ll = "f";
  r.copyGroup = 1;
  r.mgmtClass = 2;
  r.owner = "root";
  r.insDate = &ins;
  r.defunct = 2;
  r.objInfo = u8(info);
  r.objInfoLength = 2;
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendBackActiveQryResp(sess.get(), r), 0);
  // 4 hl, 8 ll, 12 copyGroup, 16 mgmtClass, 20 owner, 24 insDate, 31 defunct,
  // 32 objInfo; data from 36.
  EXPECT_EQ(sent(), hex("00 2E 61 A5  00 00 00 03  00 03 00 01  00 00 00 01  00 00 00 02"
                        "00 04 00 04") +
                        kDate + hex("02  00 08 00 02") + "/d/" + "f" + "root" + info);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectCodec, TheClassicBackupAnswerTakesTheLastTwoRestoreOrderWords) {
  const uint32_t fsID = 3, cg = 1, mc = 2, order[5] = {0, 0, 0, 1, 9};
  const uint8_t objType = 1, media = 0x10, state = 2, defunct = 0;
  const uint64_t versId = 0x0000000100000005ull;
  const nfDate ins = dateOf(kDate), exp = dateOf(kExp);
  DccVirtualServerCU::vscuBackQryResp_t r;
  r.fsID = &fsID;
  r.objType = &objType;
  r.hl = "/a/";
  r.ll = "b";
  r.copyGroup = &cg;
  r.mgmtClass = &mc;
  r.owner = "u";
  r.versId = &versId;
  r.restoreOrder = order;
  r.mediaClass = &media;
  r.objState = &state;
  r.insDate = &ins;
  r.expDate = &exp;
  r.defunct = &defunct;
  ASSERT_EQ(cu.vscuSendBackQryResp(sess.get(), r), 0);
  // 4 fsID, 8 objType, 9 hl, 13 ll, 17 cg, 21 mc, 25 owner, 29 versId,
  // 37 restoreOrderHi, 41 restoreOrderLo, 45 mediaClass, 46 objState,
  // 47 insDate, 54 expDate, 61 defunct, 62 objInfo; data from 66.
  EXPECT_EQ(sent(), hex("00 47 0E A5  00 00 00 03  01  00 00 00 03  00 03 00 01"
                        "00 00 00 01  00 00 00 02  00 04 00 01  00 00 00 01 00 00 00 05"
                        "00 00 00 01  00 00 00 09  10 02") +
                        kDate + kExp + hex("00  00 05 00 00") + "/a/bu");
}

TEST_F(ObjectCodec, ArchiveAnswersPlaceTheDescriptionInBothForms) {
  const nfDate ins = dateOf(kDate), exp = dateOf(kExp);
  const Bytes info = hex("C1");
  DccVirtualServerCU::vscuArchQryResp_t r;
  r.fsID = 4;
  r.objType = 1;
  r.hl = "/h/";
  r.ll = "l";
  r.copyGroup = 7;
  r.mgmtClass = 8;
  r.owner = "o";
  r.versId = 0x0000000100000003ull;
  for (uint32_t i = 0; i < 5; ++i) r.restoreOrder[i] = i + 1;
  r.mediaClass = 0x10;
  r.insDate = &ins;
  r.expDate = &exp;
  r.descr = "dd";
  r.defunct = 0;
  r.objInfo = u8(info);
  r.objInfoLength = 1;
  r.retentionInitiated = 1;
  r.objHeld = 2;
  const Bytes head = hex("00 00 00 04  01  00 00 00 03  00 03 00 01  00 00 00 07  00 00 00 08"
                         "00 04 00 01  00 00 00 01 00 00 00 03");
  ASSERT_EQ(cu.vscuSendArchQryRespEnhanced2(sess.get(), r), 0);
  // 37 restoreOrder 1..5, 57 mediaClass, 58 insDate, 65 expDate, 72 descr,
  // 76 defunct, 77 objInfo, 81 retentionInitiated, 82 objHeld, 83..96 zero.
  EXPECT_EQ(sent(), hex("00 69 C3 A5") + head +
                        hex("00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05  10") +
                        kDate + kExp + hex("00 05 00 02  00  00 07 00 01  01 02") + zeros(14) +
                        "/h/lodd" + info);
  ASSERT_EQ(cu.vscuSendArchQryResp(sess.get(), r), 0);
  // 37 restoreOrderHi, 41 restoreOrderLo, 45 mediaClass, 46 insDate,
  // 53 expDate, 60 descr, 64 defunct, 65 objInfo.
  EXPECT_EQ(sent(), hex("00 4D 0D A5") + head + hex("00 00 00 04 00 00 00 05  10") + kDate +
                        kExp + hex("00 05 00 02  00  00 07 00 01") + "/h/lodd" + info);
}

TEST_F(ObjectCodec, ArchDescQryRespNamesTheDescriptionFileSpaceAndOwner) {
  const nfDate ins = dateOf(kDate);
  ASSERT_EQ(cu.vscuSendArchDescQryResp(sess.get(), "monthly", "/home", 6, "ann", &ins, 1, 0x7000),
            0);
  // 4 descr, 8 fsName, 12 fsId, 16 owner, 20 insDate, 27 descrVer,
  // 28 codePage, 30..43 zero; data from 44.
  EXPECT_EQ(sent(), hex("00 3B 0F A5  00 00 00 07  00 07 00 05  00 00 00 06  00 0C 00 03") +
                        kDate + hex("01 70 00") + zeros(14) + "monthly/homeann");
}

TEST_F(ObjectCodec, AnAnswerPastTheSessionsVerbsIsNotSent) {
  const std::string name(8192, 'n');
  DccVirtualServerCU::vscuArchQryResp_t r;
  r.hl = r.ll = r.owner = r.descr = name.c_str();
  answerInBufferObject();
  EXPECT_EQ(cu.vscuSendArchQryRespEnhanced2(sess.get(), r), 136);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(sess->getSessionBufferObject()->dataStart, nullptr);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

// ---- Requests -----------------------------------------------------------------------

TEST_F(ObjectCodec, BackActiveQryGivesItsFileSpaceAndType) {
  uint32_t fsID = 0;
  uint8_t objType = 0;
  uint8_t* v = received(hex("00 09 60 A5 00 00 01 02 FE"));
  ASSERT_EQ(cu.vscuGetBackActiveQry(sess.get(), v, &fsID, &objType), 0);
  EXPECT_EQ(fsID, 0x102u);
  EXPECT_EQ(objType, 0xFE);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectCodec, ArchQryGivesEveryFieldWithWildcardsAsCharacters) {
  DataArea a;
  Bytes fixed = a.ref("") + four(5) + "\x01" + a.ref("/h/\x18") + a.ref("\x19x") + four(7) +
                four(8) + a.ref("\x18") + "\x01" + kDate + kExp + hex("07 D0 01 01 00 00 00") +
                hex("07 D1 01 01 00 00 00");
  fixed += a.ref("de\x18") + zeros(1);
  ASSERT_EQ(fixed.size(), 63u);
  uint32_t fsID = 0, cg = 0, mc = 0;
  uint8_t objType = 0, ordering = 0;
  nfDate d1{}, d2{}, d3{}, d4{};
  uint8_t* v = received(shortVerb(0x46, fixed + a.data));
  ASSERT_EQ(cu.vscuGetArchQry(sess.get(), v, &s1, &fsID, &objType, &s2, &s3, &cg, &mc, &s4,
                              &ordering, &d1, &d2, &d3, &d4, &s5),
            0);
  EXPECT_EQ(text(s1), "");
  EXPECT_EQ(fsID, 5u);
  EXPECT_EQ(objType, 1);
  EXPECT_EQ(text(s2), "/h/*");
  EXPECT_EQ(text(s3), "?x");
  EXPECT_EQ(cg, 7u);
  EXPECT_EQ(mc, 8u);
  EXPECT_EQ(text(s4), "*");
  EXPECT_EQ(ordering, 1);
  EXPECT_EQ(memcmp(&d1, kDate.data(), 7), 0);
  EXPECT_EQ(memcmp(&d2, kExp.data(), 7), 0);
  EXPECT_EQ(memcmp(&d3, hex("07 D0 01 01 00 00 00").data(), 7), 0);
  EXPECT_EQ(memcmp(&d4, hex("07 D1 01 01 00 00 00").data(), 7), 0);
  EXPECT_EQ(text(s5), "de*");
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectCodec, ArchDescQryGivesNodeDescriptionOwnerAndBounds) {
  DataArea a;
  Bytes fixed = a.ref("NODE1") + a.ref("\x18") + a.ref("ann") + kDate + kExp + zeros(16);
  nfDate lower{}, upper{};
  uint8_t* v = received(shortVerb(0x45, fixed + a.data));
  ASSERT_EQ(cu.vscuGetArchDescQry(sess.get(), v, &s1, &s2, &s3, &lower, &upper), 0);
  EXPECT_EQ(text(s1), "NODE1");
  EXPECT_EQ(text(s2), "*");
  EXPECT_EQ(text(s3), "ann");
  EXPECT_EQ(memcmp(&lower, kDate.data(), 7), 0);
  EXPECT_EQ(memcmp(&upper, kExp.data(), 7), 0);
}

TEST_F(ObjectCodec, BothRetrievalRequestsGiveTheirIdsInListOrder) {
  uint64_t ids[4] = {};
  uint32_t count = 0, token = 0x55;
  uint8_t repository = 0, mountWait = 0;
  // Two ids, (1, 2) then (0, 3): 26 bytes.
  uint8_t* v = received(hex("00 1A 48 A5 0B 02 00 00 00 10  00 00 00 01 00 00 00 02"
                            "00 00 00 00 00 00 00 03"));
  ASSERT_EQ(cu.vscuGetObjRtrvList(sess.get(), v, &repository, &mountWait, &token, ids, 4, &count),
            0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ids[0], 0x0000000100000002ull);
  EXPECT_EQ(ids[1], 3u);
  EXPECT_EQ(repository, 11);
  EXPECT_EQ(mountWait, 2);
  EXPECT_EQ(token, 0u);
  // One id: 48 bytes, verbVersion 1, token at 16, the list reference at 20.
  v = received(extendedVerb(0x2F400, hex("00 01 0A 01 00 00 00 09 00 00 00 08") + zeros(16) +
                                         hex("00 00 00 07 00 00 00 08")));
  ASSERT_EQ(cu.vscuGetObjRtrvList(sess.get(), v, &repository, &mountWait, &token, ids, 4, &count),
            0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 0x0000000700000008ull);
  EXPECT_EQ(repository, 10);
  EXPECT_EQ(mountWait, 1);
  EXPECT_EQ(token, 9u);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ObjectCodec, ObjectSetAndRestoreQueriesGiveTheNodeTheyName) {
  DataArea a;
  Bytes desc = "\x01" + a.ref("OTHER") + a.ref("d\x18") + a.ref("\x18") + kDate + kExp + "\x03" +
               zeros(16);
  uint8_t type = 0;
  uint8_t* v = received(shortVerb(0xB8, desc + a.data));
  ASSERT_EQ(cu.vscuGetObjectDescQry(sess.get(), v, &s1, &s2, &s3, nullptr, nullptr, &type), 0);
  EXPECT_EQ(text(s1), "OTHER");
  EXPECT_EQ(text(s2), "d*");
  EXPECT_EQ(text(s3), "*");
  EXPECT_EQ(type, 3);

  DataArea b;
  Bytes set = "\x02" + b.ref("N") + b.ref("o") + b.ref("SET") + "\x04" + b.ref("x") +
              zeros(90 - 30);
  v = received(extendedVerb(0x1400, set + b.data));
  ASSERT_EQ(cu.vscuGetObjectSetQueryRequest(sess.get(), v, &s1, &s2, &s3, &type, &s4), 0);
  EXPECT_EQ(text(s1), "N");
  EXPECT_EQ(text(s2), "o");
  EXPECT_EQ(text(s3), "SET");
  EXPECT_EQ(type, 4);
  EXPECT_EQ(text(s4), "x");

  DataArea c;
  Bytes rq = c.ref("NODE2") + c.ref("\x18") + zeros(8);
  v = received(shortVerb(0x62, rq + c.data));
  ASSERT_EQ(cu.vscuGetRestoreQry(sess.get(), v, &s1, &s2), 0);
  EXPECT_EQ(text(s1), "NODE2");
  EXPECT_EQ(text(s2), "*");
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

// Requests that must not be read give 136 with every output as it was and
// the verb back in the pool.
TEST_F(ObjectCodec, MalformedRequestsGive136BeforeAnyOutput) {
  uint32_t number = 0x5555;
  uint64_t ids[2] = {0x77, 0x77};
  auto rtrv = [&](uint8_t* v) {
    return cu.vscuGetObjRtrvList(sess.get(), v, nullptr, nullptr, nullptr, ids, 2, &number);
  };
  auto arch = [&](uint8_t* v) {
    return cu.vscuGetArchQry(sess.get(), v, &s1, &number, nullptr, &s2, &s3, nullptr, nullptr,
                             &s4, nullptr, nullptr, nullptr, nullptr, nullptr, &s5);
  };
  auto active = [&](uint8_t* v) { return cu.vscuGetBackActiveQry(sess.get(), v, &number, nullptr); };
  auto restore = [&](uint8_t* v) { return cu.vscuGetRestoreQry(sess.get(), v, &s1, &s2); };
  auto objRtrv = [](const Bytes& list) {
    return shortVerb(0x48, hex("0B 01") + two(0) + two(static_cast<uint32_t>(list.size())) + list);
  };
  Bytes archPast = shortVerb(0x46, zeros(58) + hex("00 00 00 02") + "\x00" + "d");
  struct Case {
    const char* what;
    Bytes verb;
    std::function<int(uint8_t*)> parse;
  };
  const Case cases[] = {
      {"BackActiveQry of 8 bytes", hex("00 08 60 A5 00 00 00 01"), active},
      {"BackActiveQry's code on another verb", hex("00 09 61 A5 00 00 00 01 01"), active},
      {"ObjRtrv, an empty list", objRtrv(""), rtrv},
      {"ObjRtrv, a list of 12 bytes", objRtrv(zeros(12)), rtrv},
      {"ObjRtrv, more ids than room", objRtrv(zeros(24)), rtrv},
      {"ObjRtrv, the list past the verb",
       shortVerb(0x48, hex("0B 01 00 00 00 10") + zeros(8)), rtrv},
      {"ObjRtrvEnhanced, short", extendedVerb(0x2F400, zeros(20)), rtrv},
      {"another verb as a retrieval", shortVerb(0x47, zeros(40)), rtrv},
      {"ArchQry, description past the data", archPast, arch},
      {"ArchQry, short", shortVerb(0x46, zeros(40)), arch},
      {"RestoreQry, owner past the data", shortVerb(0x62, hex("00 00 00 00 00 00 00 05") +
                                                              zeros(8) + "ab"),
       restore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* v = received(c.verb);
    EXPECT_EQ(c.parse(v), 136);
    EXPECT_EQ(poolCount(), kPoolBuffers);
    EXPECT_EQ(number, 0x5555u);
    EXPECT_EQ(ids[0], 0x77u);
    for (DString* s : {&s1, &s2, &s3, &s4, &s5}) EXPECT_EQ(text(*s), "untouched");
  }
}

}  // namespace
