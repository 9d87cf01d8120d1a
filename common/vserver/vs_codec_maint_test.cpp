// The point-in-time reconcile verbs of the server codec against bytes
// written from their layout tables.
#include <gtest/gtest.h>

#include <cstring>

#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_maint.h"
#include "common/vserver/vs_wire_codec_test_support.h"
#include "common/vserver/vserver_constants.h"

namespace {

using namespace vs_codec_test;

// Two dates in the seven bytes an nfDate holds. They differ from the second byte on, so a codec
// that swapped the from and to dates, or read one of them twice, would fail the comparison.
const Bytes kFrom = hex("07 E8 01 02 03 04 05");
const Bytes kTo = hex("07 EA 0C 1B 08 1E 2D");
// The codec's structs take unsigned bytes while Bytes holds char. The pointer is borrowed and dies
// with the Bytes object.
const uint8_t* u8(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

class PitCodec : public CodecCase {};

// One answer with every field set, the enhanced-only ones too, so both forms of the verb can be
// sent from the same input. The result points into info and base, which must stay alive until the
// send is done.
vserver::vscuPitReconResp_t answer(const Bytes& info, const Bytes& base) {
  vserver::vscuPitReconResp_t r;
  r.action = 2;
  r.hl = "/d/";
  r.ll = "f";
  // Both words are non-zero and different, so an answer with the low word first would show as 5
  // before 1.
  r.objId = 0x0000000100000005ull;
  r.restoreOrder[3] = 1;
  r.restoreOrder[4] = 9;
  r.objInfo = u8(info);
  r.objInfoLength = static_cast<uint16_t>(info.size());
  r.objType = 1;
  r.groupType = 1;
  r.groupObjId = 0x0000000100000002ull;
  r.baseRestoreOrder[3] = 1;
  r.baseRestoreOrder[4] = 3;
  r.baseObjInfo = u8(base);
  r.baseObjInfoLength = static_cast<uint16_t>(base.size());
  return r;
}

// The length 0x6A is 106: 99 fixed bytes and 7 of data (3 + 1 + 2 + 1). References count from the
// data area, so baseObjInfo at offset 6 follows hl, ll and the two bytes of objInfo.
TEST_F(PitCodec, TheEnhancedAnswerIs99BytesWithGroupAndBaseFields) {
  const Bytes info = hex("A1 A2"), base = hex("B1");
  answerInBufferObject();
  ASSERT_EQ(vserver::vscuSendPITReconQryResp(sess.get(), answer(info, base), true), 0);
  // 4 action, 5 hl, 9 ll, 13 objId, 21 restore order, 41 objInfo, 45 objType,
  // 46 groupType, 47 groupObjId, 55 base restore order, 75 baseObjInfo,
  // 79..98 reserved; data from 99: hl, ll, objInfo, baseObjInfo.
  EXPECT_EQ(sent(), hex("00 6A 4C A5  02  00 00 00 03  00 03 00 01  00 00 00 01 00 00 00 05"
                        "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 01  00 00 00 09"
                        "00 04 00 02  01  01  00 00 00 01 00 00 00 02"
                        "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 01  00 00 00 03"
                        "00 06 00 01") +
                        zeros(20) + "/d/" + "f" + info + base);
}

TEST_F(PitCodec, TheClassicAnswerStopsAfterTheAttributes) {
  const Bytes info = hex("A1 A2"), base = hex("B1");
  answerInBufferObject();
  ASSERT_EQ(vserver::vscuSendPITReconQryResp(sess.get(), answer(info, base), false), 0);
  EXPECT_EQ(sent(), hex("00 43 4B A5  02  00 00 00 03  00 03 00 01  00 00 00 01 00 00 00 05"
                        "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 01  00 00 00 09"
                        "00 04 00 02") +
                        zeros(16) + "/d/" + "f" + info);
}

// The 40 bytes built here and the four-byte header make up the fixed part of 44. A file space of
// 0x102 has two different non-zero bytes, so a wrong byte order cannot pass unseen.
TEST_F(PitCodec, TheRequestGivesItsNodeFileSpaceActionAndDates) {
  DataArea a;
  Bytes fixed = a.ref("NODE1") + four(0x102) + one(1) + one(2) + kFrom + kTo + zeros(16);
  ASSERT_EQ(fixed.size(), 40u);
  DString node("untouched");
  uint32_t fsID = 0;
  uint8_t objType = 0, action = 0;
  nfDate from{}, to{};
  uint8_t* v = received(shortVerb(0x4A, fixed + a.data));
  ASSERT_EQ(vserver::vscuGetPITReconQry(sess.get(), v, &node, &fsID, &objType, &action, &from,
                                        &to),
            0);
  EXPECT_STREQ(node.getAsString(), "NODE1");
  EXPECT_EQ(fsID, 0x102u);
  EXPECT_EQ(objType, 1);
  EXPECT_EQ(action, 2);
  // Compared as raw bytes, which shows that the date arrives as it was sent, with no conversion.
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(&from), 7), kFrom);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(&to), 7), kTo);
}

TEST_F(PitCodec, AShortOrOverreachingRequestIs136AndTouchesNothing) {
  // Both outputs start with marker values, so a parser that wrote a field before finishing its
  // checks would be caught at the end.
  uint32_t fsID = 7;
  DString node("untouched");
  // One byte short of the fixed part.
  uint8_t* v = received(shortVerb(0x4A, zeros(39)));
  EXPECT_EQ(vserver::vscuGetPITReconQry(sess.get(), v, &node, &fsID, nullptr, nullptr, nullptr,
                                        nullptr),
            vserver::kVsRcSessionError);
  // A node reference past the verb's end.
  v = received(shortVerb(0x4A, hex("00 00 00 09") + zeros(36)));
  // The reference asks for nine bytes at offset 0, but the verb ends with its fixed part and has
  // no data at all.
  EXPECT_EQ(vserver::vscuGetPITReconQry(sess.get(), v, &node, &fsID, nullptr, nullptr, nullptr,
                                        nullptr),
            vserver::kVsRcSessionError);
  EXPECT_EQ(fsID, 7u);
  EXPECT_STREQ(node.getAsString(), "untouched");
}

// ---- Backup answers with their groups -----------------------------------------------

TEST_F(PitCodec, BackQryRespEnhanced3CarriesTheObjectsGroupsAsNineByteEntries) {
  // The optional scalars are handed over by address, so each needs a variable that lives until the
  // send.
  const uint32_t fsID = 3, cg = 1, mc = 2, order[5] = {0, 0, 0, 1, 9};
  const uint8_t objType = 1, media = 0x10, state = 1, defunct = 0, groupType = 2, leader = 1;
  const uint64_t versId = 0x0000000100000005ull, groupObjId = 0x0000000100000002ull;
  const nfDate ins = [] {
    nfDate d{};
    memcpy(&d, kTo.data(), 7);
    return d;
  }();
  const Bytes info = hex("A1 A2");
  // Two entries of nine bytes: a type byte, then an object id with its high word first. The first
  // repeats groupType and groupObjId below, the second names another group.
  const Bytes groups = hex("02 00 00 00 01 00 00 00 02  01 00 00 00 01 00 00 00 09");
  // Fields left unset here, such as the expiration date, the base restore order and tocStatus, are
  // expected as zeros. The unset baseObjInfo still gets a reference, of length 0 at the current
  // data offset 7.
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
  r.defunct = &defunct;
  r.objInfo = u8(info);
  r.objInfoLength = 2;
  r.groupType = &groupType;
  r.groupObjId = &groupObjId;
  r.isGroupLeader = &leader;
  r.groupInfo = u8(groups);
  r.groupInfoLength = static_cast<uint16_t>(groups.size());
  answerInBufferObject();
  // The length 0x9C is 156: 131 fixed bytes and 25 of data (3 + 1 + 1 + 2 + 18). The group
  // reference 00 07 00 12 therefore covers the last 18 bytes.
  ASSERT_EQ(cu.vscuSendBackQryRespEnhanced3(sess.get(), r), 0);
  // 4 fsID, 8 objType, 9 hl, 13 ll, 17 copyGroup, 21 mgmtClass, 25 owner,
  // 29 versId, 37 restore order, 57 mediaClass, 58 objState, 59 insDate,
  // 66 expDate, 73 defunct, 74 objInfo, 78 groupType, 79 groupObjId,
  // 87 base restore order, 107 baseObjInfo, 111 isGroupLeader, 112 tocStatus,
  // 113 groupInfo, 117..130 reserved; data from 131.
  EXPECT_EQ(sent(), hex("00 9C 4D A5  00 00 00 03  01  00 00 00 03  00 03 00 01"
                        "00 00 00 01  00 00 00 02  00 04 00 01  00 00 00 01 00 00 00 05"
                        "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 01  00 00 00 09"
                        "10 01") +
                        kTo + zeros(7) +
                        hex("00  00 05 00 02  02  00 00 00 01 00 00 00 02") + zeros(20) +
                        hex("00 07 00 00  01  00  00 07 00 12") + zeros(14) + "/a/" + "b" + "u" +
                        info + groups);
}

}  // namespace
