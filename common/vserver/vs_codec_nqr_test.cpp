// The no-query restore verbs of the server codec against bytes written from
// their layout tables: the verbs a server streams to a no-query restore, the
// restartable-restore answer, the backup-set volume question, and the
// client's answers and requests read back.
#include "common/vserver/vs_codec_nqr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/dates.h"
#include "common/vserver/vs_wire_codec_test_support.h"
#include "common/vserver/vserver_constants.h"

namespace {

using namespace vs_codec_test;

const nfDate kStart = {{0x07, 0xEA}, 12, 27, 17, 5, 9};
const nfDate kPit = {{0x07, 0xE9}, 3, 4, 5, 6, 7};
const Bytes kStartBytes(reinterpret_cast<const char*>(&kStart), 7);
const Bytes kPitBytes(reinterpret_cast<const char*>(&kPit), 7);

class NqrCodec : public CodecCase {};

TEST_F(NqrCodec, EndNoQueryRestoreIsFiveBytesWithItsReason) {
  for (uint8_t reason : {0, 2, 37, 101}) {
    answerInBufferObject();
    ASSERT_EQ(vserver::vscuSendEndNoQueryRestore(sess.get(), reason), 0);
    EXPECT_EQ(sent(), hex("00 05 55 A5") + one(reason));
  }
}

TEST_F(NqrCodec, RestoreQryRespCarriesTheRecordWithItsOptionBlockAndQualifier) {
  const std::string options("\x00\x02\x01OPT", 6), hl = "/fx/\x18", ll = "\x18";
  vserver::vscuRestoreQryResp_t r;
  r.node = "ALPHA";
  r.fsID = 0x0102;
  r.objType = 5;
  r.owner = "ann";
  r.restStartTime = kStart;
  r.pitRestDate = kPit;
  r.confirmsRequested = 1;
  r.aclInfoRequested = 0;
  r.mountWait = 2;
  r.includeTopDir = 2;
  r.restart = 0;
  r.maxTxnByteLimit = 0x00A00000;
  r.minFileSize = 7;
  r.options = &options;
  r.hl = &hl;
  r.ll = &ll;
  r.sessionNum = 0x01020304;
  answerInBufferObject();
  ASSERT_EQ(vserver::vscuSendRestoreQryResp(sess.get(), r), 0);
  // 4 node, 8 fsID, 12 objType, 13 owner, 17 restStartTime, 24 pitRestDate,
  // 31 requestMigrInfo, 32 confirmsRequested, 33 aclInfoRequested,
  // 34 mountWait, 35 qualifierCount, 37 qualifierStart, 39 includeTopDir,
  // 40 restart, 41 maxTxnByteLimit, 45 minFileSize, 49 options,
  // 53 sessionNum, 57..64 reserved; data: node, owner, options, qualifier.
  const Bytes fixed = hex("00 00 63 A5  00 00 00 05  00 00 01 02  05  00 05 00 03") + kStartBytes +
                      kPitBytes + hex("00 01 00 02  00 01  00 0E  02 00  00 A0 00 00  00 00 00 07") +
                      hex("00 08 00 06  01 02 03 04") + zeros(8);
  ASSERT_EQ(fixed.size(), 65u);
  Bytes data = "ALPHA" + Bytes("ann") + options + two(5) + hl + two(1) + ll;
  Bytes expected = fixed + data;
  expected.replace(0, 2, two(static_cast<uint32_t>(expected.size())));
  EXPECT_EQ(sent(), expected);
}

TEST_F(NqrCodec, MediaMountNamesDeviceClassVolumeObjectAndVersion) {
  answerInBufferObject();
  ASSERT_EQ(vserver::vscuSendMediaMount(sess.get(), "VLTFILE", "VLT0002", "/fx/", "a",
                                        0x0000000100000009ull),
            0);
  // 4 devClassName, 8 volumeName, 12 hl, 16 ll, 20 versIdHi, 24 versIdLo,
  // 28..35 reserved.
  EXPECT_EQ(sent(), hex("00 37 57 A5  00 00 00 07  00 07 00 07  00 0E 00 04  00 12 00 01"
                        "00 00 00 01  00 00 00 09") +
                        zeros(8) + "VLTFILE" + "VLT0002" + "/fx/" + "a");
}

TEST_F(NqrCodec, RestoreObjectInfoCarriesThePathsAndTheTimeStamp) {
  answerInBufferObject();
  ASSERT_EQ(vserver::vscuSendRestoreObjectInfo(sess.get(), 0, 3, kStart), 0);
  // Extended header, 12 reserved, 13 lanFreePath, 15 lanPath, 17 timeStamp,
  // 24..47 reserved.
  EXPECT_EQ(sent(), hex("00 00 08 A5  00 00 72 00  00 00 00 30  00  00 00  00 03") + kStartBytes +
                        zeros(24));
}

TEST_F(NqrCodec, GetVolumeInfoAsksForOneVolumeByOrderAndNumber) {
  answerInBufferObject();
  ASSERT_EQ(vserver::vscuSendGetVolumeInfoRequest(sess.get(), 1, 4), 0);
  EXPECT_EQ(sent(), hex("00 00 08 A5  00 01 00 00  00 00 00 23  01 01 04") + zeros(20));
}

TEST_F(NqrCodec, BackInsNormEnhancedCarriesTheObjectAndItsKeyBlock) {
  const std::string hl = "/fx/", ll = "a", owner = "ann", info = "AT", key = "KKKK";
  vserver::vscuBackInsNorm_t o;
  o.node = "ALPHA";
  o.fsName = "/fx";
  o.objType = 1;
  o.hl = &hl;
  o.ll = &ll;
  o.mgmtClassName = "STANDARD";
  o.owner = &owner;
  o.objInfo = &info;
  o.sizeEstimate = 0x0000000100000002ull;
  o.groupObjId = 0x0000000300000004ull;
  o.groupType = 2;
  o.objBackState = 1;
  o.clientEncrKey = &key;
  for (bool enhanced : {true, false}) {
    SCOPED_TRACE(enhanced ? "BackInsNormEnhanced" : "BackInsNorm");
    answerInBufferObject();
    ASSERT_EQ(vserver::vscuSendBackInsNorm(sess.get(), o, enhanced), 0);
    // 5 node, 9 platform, 13 domain, 17 fsName, 21 objType, 22 hl, 26 ll,
    // 30 copyGroupName, 34 mgmtClassName, 38 owner, 42 objInfo,
    // 46 sizeEstimate, 63 groupType, 64 groupObjId; enhanced: 72
    // objBackState, 82 clientEncrKey.
    Bytes fixed = hex("00 00 00 00  00  00 00 00 05  00 05 00 00  00 05 00 00  00 05 00 03  01"
                      "00 08 00 04  00 0C 00 01  00 0D 00 00  00 0D 00 08  00 15 00 03"
                      "00 18 00 02  00 00 00 01 00 00 00 02") +
                  zeros(9);
    ASSERT_EQ(fixed.size(), 63u);
    Bytes data = "ALPHA" + Bytes("/fx") + hl + ll + "STANDARD" + owner + info;
    if (enhanced) {
      fixed += hex("02  00 00 00 03 00 00 00 04  01") + zeros(9) + hex("00 1A 00 04") + zeros(18);
      data += key;
    } else {
      fixed += zeros(3);
    }
    Bytes expected = fixed + data;
    expected.replace(0, 4, two(static_cast<uint32_t>(expected.size())) +
                               Bytes{static_cast<char>(enhanced ? 0xC5 : 0x8F),
                                     static_cast<char>(0xA5)});
    EXPECT_EQ(sent(), expected);
  }
}

TEST_F(NqrCodec, AKeyBlockOverEightyOneBytesIsRefusedAndNothingGoes) {
  const std::string key(82, 'k');
  vserver::vscuBackInsNorm_t o;
  o.clientEncrKey = &key;
  EXPECT_EQ(vserver::vscuSendBackInsNorm(sess.get(), o, true), vserver::kVsRcSessionError);
  EXPECT_EQ(sent(), "");
}

TEST_F(NqrCodec, TheClientsAnswersInsideTheStream) {
  struct Case {
    const char* name;
    Bytes verb;
    int rc;
    uint32_t code;
    uint8_t resp;
    uint16_t next;
  } cases[] = {
      {"ConfirmRespNum skip, next in 300", hex("00 07 56 A5 03 01 2C"), 0, 0x56, 3, 300},
      {"EndTxnResp commit", hex("00 06 54 A5 01 00"), 0, 0x54, 1, 0},
      {"EndTxnResp abort asking a confirm", hex("00 06 54 A5 02 01"), 0, 0x54, 2, 1},
      {"MediaMountResp wait, ask no more", hex("00 05 58 A5 04"), 0, 0x58, 4, 0},
      {"a ConfirmRespNum one byte short", hex("00 06 56 A5 01 00"), 136, 0, 0, 0},
      {"another verb", hex("00 04 09 A5"), 136, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t code = 0;
    uint8_t resp = 0;
    uint16_t next = 0;
    uint8_t* v = received(c.verb);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(vserver::vscuGetStreamAnswer(v, &code, &resp, &next), c.rc);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(resp, c.resp);
    EXPECT_EQ(next, c.next);
    // The parser leaves the verb with its caller.
    sess->returnSessionBuffer(v);
    taken.erase(v);
  }
}

TEST_F(NqrCodec, CancelRestoreGivesTheSessionNumberAndStartTime) {
  uint32_t number = 0;
  nfDate start{};
  uint8_t* v = received(hex("00 1A 64 A5  00 00 01 07") + kStartBytes + zeros(11));
  ASSERT_EQ(vserver::vscuGetCancelRestore(v, &number, &start), 0);
  EXPECT_EQ(number, 0x107u);
  EXPECT_EQ(memcmp(&start, &kStart, 7), 0);
  v = received(hex("00 19 64 A5  00 00 01 07") + kStartBytes + zeros(10));
  EXPECT_EQ(vserver::vscuGetCancelRestore(v, &number, &start), vserver::kVsRcSessionError);
}

TEST_F(NqrCodec, GetVolumeInfoRespGivesDeviceClassSpecsAndName) {
  const Bytes specs = hex("00 00 80 00  00 00 10 00  00 00 00 04  00 00 00 08");
  struct Case {
    const char* name;
    uint8_t volumeType;
    Bytes volume;
    int rc;
    pvrDeviceClass_t deviceClass;
  } cases[] = {
      {"volume type 2: device class 2", 2, "VLT0001", 0, pvrDevTape},
      {"volume type 3: device class 1", 3, "VLT0002", 0, pvrDevFile},
      {"no volume name: 101", 1, "", 101, pvrDevNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 12 version, 13 volumeType, 14 volumeName, 18 recSpecs; data recSpecs
    // first, the name behind them.
    Bytes verb = hex("00 00 08 A5  00 01 00 01") + four(38 + 16 + static_cast<uint32_t>(c.volume.size())) +
                 hex("02") + one(c.volumeType) + two(16) + two(static_cast<uint32_t>(c.volume.size())) +
                 hex("00 00 00 10") + zeros(16) + specs + c.volume;
    session_test::wire().input.assign(verb.begin(), verb.end());
    session_test::wire().readPos = 0;
    pvrDeviceClass_t deviceClass = pvrDevNone;
    vserver::pvrSpecs_t got{};
    char name[16] = "untouched";
    const int before = poolCount();
    EXPECT_EQ(vserver::vscuGetGetVolumeInfoResp(sess.get(), &deviceClass, &got, name, sizeof name),
              c.rc);
    EXPECT_EQ(poolCount(), before);
    EXPECT_EQ(deviceClass, c.deviceClass);
    if (c.rc == 0) {
      EXPECT_STREQ(name, c.volume.c_str());
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(got.bytes), 16), specs);
    }
  }
}

}  // namespace
