// The answer, restore and statistics verbs against bytes written from their
// layout tables; the GUI's verbs fed as built byte by byte or by the client
// half's packer; malformed and over-long fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/inter_client_verbs.h"
#include "common/core/list_classes.h"
#include "common/messages/code_set.h"
#include "common/operations/status_block.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/dicu/restore_verbs.h"
#include "programs/vltagent/dicu/stats_verbs.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;

// Turns spaced hex text into raw bytes by pairing digits. Anything outside 0-9 and A-F is skipped,
// lower-case letters included, so expected bytes must be written in upper case. A lone last digit
// is dropped: "07 E5" gives two bytes, while "07 E" gives only 0x07.
Bytes hex(const std::string& text) {
  Bytes b;
  // Holds the first digit of a pair, or -1 between pairs. It survives separators, so "0 7" still
  // makes the single byte 0x07.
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

const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
// Reads a big-endian 16-bit value, which is how a reference stores its offset and its length. With
// the bytes 03 E8 it returns 1000. The casts keep bytes of 0x80 and above from being sign-extended
// where char is signed.
unsigned two(const Bytes& b, size_t at) {
  return (static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]);
}

// Gives each test its own output buffer and a view of the verb packed into it. The usual pattern
// is to pack into out(), assert that the result is 0, then compare sent() or hand out() to the
// client half's unpacker.
class AnswerVerbs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // psNlsInfo is shared by the whole process, so it is initialised only when nothing else in the
    // test run has done so.
    if (psNlsInfo == nullptr) psNlsInit();
  }
  // The fill is 0xEE rather than zero, so a reserved byte or empty field that a packer forgets to
  // clear shows up in the comparison. The size is larger than the 32,768 bytes that a verb may
  // take.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(40000, 0xEE);
  uint8_t* out() { return buffer.data(); }
  // Copies as many bytes as the packed header claims, so a wrong length in the header fails the
  // comparison too. Call it only after a successful pack: before that the length would be read
  // from the 0xEE fill and would run far past the buffer.
  Bytes sent() const {
    return Bytes(reinterpret_cast<const char*>(buffer.data()), dicu::verbLengthOf(buffer.data()));
  }
};

// ---- diResponse, diRemoteOpCancelResp, diRemoteOpBeginResp, diBackupResp ----

TEST_F(AnswerVerbs, ResponseCarriesRespAt14) {
  // 4321 is 0x10E1, the last two bytes of the hex text. The 00 00 00 20 before the version is the
  // verb's length, 32, and the sixteen zeros after the hex text are the reserved area.
  ASSERT_EQ(dicu::dicuPackResponse(out(), 4321), 0);
  EXPECT_EQ(ic_test::hexOf(sent()),
            ic_test::hexOf(hex("00 00 08 A5 00 01 20 00 00 00 00 20 00 01 10 E1") + Bytes(16, 0)));
}

TEST_F(AnswerVerbs, RefusedCancelVotesTwoWithTheCodesLowByteAndTheBytesMoved) {
  // The code 0x1234 does not fit the one-byte reason, so only 0x34 is sent, and being nonzero it
  // makes the vote 2. The 64-bit count splits into a high word of 5 and a low word of 6.
  ASSERT_EQ(dicu::dicuPackRemoteOpCancelResp(out(), 0x1234, 0x0000000500000006ull), 0);
  EXPECT_EQ(ic_test::hexOf(sent()),
            ic_test::hexOf(hex("00 00 08 A5 00 01 7C 00 00 00 00 28 00 01 02 34 00 00 00 05 00 00 "
                               "00 06") +
                           Bytes(16, 0)));
  // A cancel code of 0 is the accepted case: the vote becomes 1 and the reason byte stays 0.
  ASSERT_EQ(dicu::dicuPackRemoteOpCancelResp(out(), 0, 7), 0);
  EXPECT_EQ(sent()[14], 1);
  EXPECT_EQ(sent()[15], 0);
}

TEST_F(AnswerVerbs, RemoteOpBeginCarriesTheWholeTokenFirstAndEmptyTextsAsZero) {
  // The first byte counts the two that follow, so three bytes have to travel. A packer that took
  // the count as the whole length would lose 0xBB.
  const uint8_t token[] = {0x02, 0xAA, 0xBB};
  dicu::RemoteOpBegin op;
  op.processID = 77;
  op.startTime = {{0x07, 0xE5}, 3, 4, 5, 6, 7};
  op.token = token;
  op.moverType = 1;
  op.operationType = 18;
  op.sourceFsName = "/fs";
  // An empty string here and the null pointers left in the other unset texts must give the same
  // result, a (0, 0) reference.
  op.sourceHL = "";
  // Both halves are nonzero and different, so swapped words would be noticed: 1 belongs at 55 and
  // 2 at 59.
  op.totalBytes = 0x100000002ull;
  op.nodeName = "N";
  op.status = 4;
  op.abortReason = 5;
  op.valuesToIgnore = 6;
  ASSERT_EQ(dicu::dicuPackRemoteOpBeginResp(out(), op), 0);
  Bytes want = VerbBytes(0x17700, 90, 90)
                   .u16(12, 1)
                   .u32(14, 77)
                   .raw(18, hex("07 E5 03 04 05 06 07"))
                   .bytes(25, hex("02 AA BB"))
                   .u8(29, 1)
                   .u8(30, 18)
                   .ucs(31, "/fs")
                   .u32(55, 1)
                   .u32(59, 2)
                   .ucs(63, "N")
                   .u8(71, 4)
                   .u8(72, 5)
                   .u8(73, 6)
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
  // The token is the first item in the data area, hence offset 0, and its length of 3 includes the
  // length byte.
  EXPECT_EQ(two(sent(), 25), 0u);
  EXPECT_EQ(two(sent(), 27), 3u);
  // Adding offset and length checks both at once: they are unsigned, so the sum is 0 only when
  // each of them is 0.
  for (uint32_t at : {35u, 39u, 43u, 47u, 51u, 67u}) EXPECT_EQ(two(sent(), at) + two(sent(), at + 2), 0u) << at;
}

TEST_F(AnswerVerbs, BackupRespCrossReadsWithTheClientHalf) {
  dicu::BackupResp r;
  r.fs = "/home";
  r.hl = "/a";
  r.ll = "/b";
  r.size = 0x1234567890ull;
  r.type = 255;
  r.resultCode = 5008;
  r.msgType = 66;
  r.errMsgId = "VLM5008E";
  ASSERT_EQ(dicu::dicuPackBackupResp(out(), r), 0);
  // The client's own unpacker reads the verb back, so this test fails if the two halves disagree
  // about the layout, even where each is consistent in itself.
  diBackupResp_t got = {};
  ASSERT_EQ(iccuUnpackDiBackupResp(out(), &got), 0);
  EXPECT_STREQ(got.fs, "/home");
  EXPECT_STREQ(got.ll, "/b");
  EXPECT_EQ(got.fileSize, 0x1234567890ull);
  EXPECT_EQ(got.type, 255);
  EXPECT_EQ(got.resultCode, 5008);
  EXPECT_EQ(got.msgType, 66);
  // Texts travel as two bytes a character with no terminator. The four that are set hold 5, 2, 2
  // and 8 characters, so the verb is 66 + 34 = 100 bytes; the null texts add nothing.
  EXPECT_EQ(sent().size(), 66u + 2 * (5 + 2 + 2 + 8));
}

// ---- diRemoteOpCancel from the GUI ----

TEST_F(AnswerVerbs, CancelTokenIsReadWholeOrRefused) {
  uint8_t token[32];
  Bytes good = VerbBytes(0x17900, 34, 34).u16(12, 1).bytes(14, hex("02 AA BB")).str();
  ASSERT_EQ(dicu::dicuGetRemoteOpCancel(u(good), token, sizeof token), 0);
  EXPECT_EQ(token[0], 2);
  EXPECT_EQ(token[2], 0xBB);
  // The byte after the three token bytes is 0 because the reader clears the whole room before it
  // copies.
  EXPECT_EQ(token[3], 0);
  // The first case is a length byte of 32 followed by 32 bytes, 33 in all, one more than the room.
  // In the third the length byte promises 5 bytes but only one follows. The last points at 40
  // bytes in a verb that has no data, which makes the verb itself malformed and gives 136 instead
  // of 113.
  struct Case {
    const char* what;
    Bytes verb;
    int rc;
  } cases[] = {
      {"33 bytes", VerbBytes(0x17900, 34, 34).u16(12, 1).bytes(14, Bytes(1, 32) + Bytes(32, 1)).str(), 113},
      {"version 2", VerbBytes(0x17900, 34, 34).u16(12, 2).bytes(14, hex("01 AA")).str(), 113},
      {"length byte past the field", VerbBytes(0x17900, 34, 34).u16(12, 1).bytes(14, hex("05 AA")).str(), 113},
      {"another verb", VerbBytes(0x12000, 32, 32).u16(12, 1).u16(14, 5008).str(), 113},
      {"reference outside", VerbBytes(0x17900, 34, 34).u16(12, 1).ref(14, 0, 40).str(), 136},
  };
  for (const Case& c : cases) {
    // The room is dirtied before each case, so the zero checked below proves that it is cleared on
    // refusals as well and no earlier token is left for the caller.
    memset(token, 0x55, sizeof token);
    EXPECT_EQ(dicu::dicuGetRemoteOpCancel(u(c.verb), token, sizeof token), c.rc) << c.what;
    EXPECT_EQ(token[0], 0) << c.what;
  }
}

// ---- restore verbs ----

TEST_F(AnswerVerbs, BeginRestoreRespWithoutAndWithTheVmDirectory) {
  dicu::BeginRestoreDefaults d;
  d.replace = 2;
  d.tapePrompt = 1;
  d.arDelPermitted = 1;
  d.disableNQR = 1;
  d.disableNQRForced = 1;
  ASSERT_EQ(dicu::dicuPackBeginRestoreResp(out(), d), 0);
  Bytes plain = sent();
  ASSERT_EQ(plain.size(), 54u);
  EXPECT_EQ(plain.substr(25, 6), Bytes(6, 0));
  EXPECT_EQ(plain[53], 0);
  EXPECT_EQ(plain[14], 2);
  EXPECT_EQ(plain[24], 1);
  EXPECT_EQ(plain[31], 1);
  EXPECT_EQ(plain[32], 1);
  d.vmBackDir = "/vm";
  ASSERT_EQ(dicu::dicuPackBeginRestoreResp(out(), d), 0);
  Bytes vm = sent();
  // "/vm" adds three characters of two bytes each to the 54 bytes of the plain answer.
  ASSERT_EQ(vm.size(), 60u);
  EXPECT_EQ(ic_test::hexOf(vm.substr(33, 4)), ic_test::hexOf(hex("00 00 00 06")));
  // The text begins at 53, inside the fixed 54 bytes, so its six bytes fill 53 to 58 and a single
  // zero byte ends the verb at 59.
  EXPECT_EQ(ic_test::hexOf(vm.substr(53, 7)), ic_test::hexOf(hex("00 2F 00 76 00 6D 00")));
  diBeginRestoreResp_t got = {};
  ASSERT_EQ(iccuUnpackDiBeginRestoreResp(out(), &got), 0);
  EXPECT_EQ(got.replace, 2);
  EXPECT_EQ(got.dfltEvtLogRestDest[0], 0);
}

TEST_F(AnswerVerbs, VolumeInfoRequestAndFixedLengthsOfThePrompts) {
  ASSERT_EQ(dicu::dicuPackGetVolumeInfo(out(), 2, 3), 0);
  EXPECT_EQ(ic_test::hexOf(sent()),
            ic_test::hexOf(hex("00 00 08 A5 00 01 55 00 00 00 00 24 00 01 02 03") + Bytes(20, 0)));
  // Default structs have no texts, so these two lengths are the fixed parts alone.
  ASSERT_EQ(dicu::dicuPackFileExist(out(), dicu::FileExist{}), 0);
  EXPECT_EQ(sent().size(), 81u);
  ASSERT_EQ(dicu::dicuPackMediaMount(out(), dicu::MediaMount{}), 0);
  EXPECT_EQ(sent().size(), 63u);
  dicu::MediaMount m;
  m.devClass = "TAPE";
  m.volume = "V1";
  m.skipVolumeSupported = 1;
  ASSERT_EQ(dicu::dicuPackMediaMount(out(), m), 0);
  Bytes want = VerbBytes(0x12E00, 63, 63).u16(12, 1).ucs(14, "TAPE").ucs(18, "V1").u8(46, 1).str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
  dicu::FileExist f;
  f.serverPath = "/s";
  // The high word, 2, goes to 37 and the low word, 1, to 41.
  f.serverSize = 0x200000001ull;
  f.replaceFile = 1;
  f.localSize = 9;
  f.msgType = 51;
  ASSERT_EQ(dicu::dicuPackFileExist(out(), f), 0);
  want = VerbBytes(0x12C00, 81, 81).u16(12, 1).ucs(14, "/s").u32(37, 2).u32(41, 1).u8(45, 1)
             .u32(59, 9).u16(63, 51).str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(AnswerVerbs, VolumeInfoAnswerIsReadOrRefused) {
  uint8_t type = 0;
  char name[1024] = "x";
  int resp = 0;
  Bytes good = VerbBytes(0x15600, 41, 41).u16(12, 1).u8(14, 2).ucs(15, "VOL1").u16(19, 140).str();
  ASSERT_EQ(dicu::dicuUnpackGetVolumeInfoResp(u(good), &type, name, &resp), 0);
  EXPECT_EQ(type, 2);
  EXPECT_STREQ(name, "VOL1");
  EXPECT_EQ(resp, 140);
  Bytes v2 = VerbBytes(0x15600, 41, 41).u16(12, 2).str();
  EXPECT_EQ(dicu::dicuUnpackGetVolumeInfoResp(u(v2), &type, name, &resp), 113);
  Bytes other = VerbBytes(0x12000, 32, 32).u16(12, 1).str();
  EXPECT_EQ(dicu::dicuUnpackGetVolumeInfoResp(u(other), &type, name, &resp), 113);
}

TEST_F(AnswerVerbs, RestoreRespCrossReadsAndShortensALongDestinationPath) {
  // Builds 1,450 characters: ten names of 11, ninety of 12 and twenty of 13. That is well past the
  // 1,024 that the destination may keep.
  std::string longHL;
  for (int i = 0; i < 120; ++i) longHL += "/directory" + std::to_string(i);
  ASSERT_GT(longHL.size(), 1024u);
  dicu::RestoreResp r;
  r.msgType = 15;
  r.fsID = 9;
  r.srcHL = "/src";
  r.srcLL = "/f";
  r.destFS = "/d";
  r.destHL = longHL.c_str();
  r.destLL = "/f";
  r.size = 100;
  r.resultCode = 5008;
  r.type = 1;
  ASSERT_EQ(dicu::dicuPackRestoreResp(out(), r), 0);
  diRestoreResp_t got = {};
  ASSERT_EQ(iccuUnpackDiRestoreResp(out(), &got), 0);
  EXPECT_EQ(got.fsID, 9u);
  EXPECT_STREQ(got.srcHL, "/src");
  EXPECT_LE(strlen(got.destHL), 1024u);
  // The dots show that the path was shortened visibly and not just cut at the limit.
  EXPECT_NE(std::string(got.destHL).find("..."), std::string::npos);
  EXPECT_EQ(got.resultCode, 5008);
  EXPECT_EQ(got.msgType, 15);
  // The length stored in the reference must be that of the shortened path, at two bytes a
  // character, not that of the path passed in.
  EXPECT_EQ(two(sent(), 30 + 2), 2 * strlen(got.destHL));
  r.destHL = "/short";
  ASSERT_EQ(dicu::dicuPackRestoreResp(out(), r), 0);
  EXPECT_EQ(sent().size(), 73u + 2 * (4 + 2 + 2 + 6 + 2));
}

// Builds a client request with many fields set, so that a field read from the wrong place tends to
// show. The two byte arrays are static because the returned struct only points at them; as plain
// locals they would be gone when the caller packs the request.
diRestoreReq_t fullRequest() {
  static const uint8_t info[] = {1, 2, 3, 4};
  static const uint8_t query[] = {9, 8};
  diRestoreReq_t r = {};
  r.node = "NODE";
  r.confirms = 30;
  r.fsName = "/home";
  r.hl = "/a";
  r.ll = "/b";
  r.destination = "/restore";
  r.restoreType = 2;
  r.vltObjectType = 7;
  r.finished = 1;
  r.fsID = 4;
  r.versIdHi = 1;
  r.versIdLo = 2;
  r.restoreOrder[4] = 5;
  r.objState = 2;
  r.objInfo = info;
  r.objInfoLength = 4;
  r.procSubDirs = 1;
  r.replaceFile = 4;
  r.overwrite = 1;
  r.pitDate = {{0x07, 0xE6}, 1, 2, 3, 4, 5};
  r.skipNTPermissions = 1;
  r.tapePrompt = 1;
  r.descr = "desc";
  r.objectSetName = "SET";
  r.groupPathName = "/grp";
  r.qryRespData = query;
  r.qryRespDataLength = 2;
  r.virtualFS = "/v";
  r.fromOwner = "owner";
  r.bInstantRestore = 1;
  return r;
}

TEST_F(AnswerVerbs, RestoreRequestCrossReadsFromTheClientHalf) {
  diRestoreReq_t sentReq = fullRequest();
  ASSERT_EQ(iccuPackDiRestore(out(), &sentReq), 0);
  dicu::diRestoreRequest req;
  ASSERT_EQ(dicu::dicuUnpackRestoreRequest(out(), &req), 0);
  EXPECT_EQ(req.node, "NODE");
  EXPECT_EQ(req.confirms, 30);
  EXPECT_EQ(req.fsName, "/home");
  EXPECT_EQ(req.destination, "/restore");
  EXPECT_EQ(req.restoreType, 2);
  EXPECT_EQ(req.vltObjectType, 7u);
  // The client sends the version id as two words, 1 and 2, and the reader joins them into one
  // 64-bit value.
  EXPECT_EQ(req.versId, 0x100000002ull);
  EXPECT_EQ(req.restoreOrder[4], 5u);
  // The length is given explicitly because these are raw bytes, not text, and may not be measured
  // by a terminator.
  EXPECT_EQ(req.objInfo, Bytes("\x01\x02\x03\x04", 4));
  EXPECT_EQ(req.replaceFile, 4);
  EXPECT_EQ(req.overwrite, 1);
  EXPECT_EQ(req.pitDate.mon, 1);
  EXPECT_EQ(req.descr, "desc");
  EXPECT_EQ(req.objectSetName, "SET");
  EXPECT_EQ(req.groupPathName, "/grp");
  EXPECT_EQ(req.qryRespData, Bytes("\x09\x08", 2));
  EXPECT_EQ(req.virtualFS, "/v");
  EXPECT_EQ(req.fromOwner, "owner");
  EXPECT_EQ(req.bInstantRestore, 1);
}

TEST_F(AnswerVerbs, RestoreRequestRefusals) {
  // Version 2: nothing is read.
  Bytes v2 = VerbBytes(0x11900, 297, 297).u16(12, 2).ucs(14, "NODE").str();
  dicu::diRestoreRequest req;
  req.node = "kept";
  EXPECT_EQ(dicu::dicuUnpackRestoreRequest(u(v2), &req), 113);
  // The old value shows that a refused version leaves the caller's struct alone, unlike the
  // over-long destination below, where the struct is filled although the result is not 0.
  EXPECT_EQ(req.node, "kept");

  // A destination of 9213 bytes or more: 128, every other field filled.
  std::string longDest(4607, 'd');  // 9214 bytes as UCS-2
  diRestoreReq_t r = fullRequest();
  r.destination = longDest.c_str();
  ASSERT_EQ(iccuPackDiRestore(out(), &r), 0);
  EXPECT_EQ(dicu::dicuUnpackRestoreRequest(out(), &req), 128);
  EXPECT_EQ(req.destination, "");
  EXPECT_EQ(req.node, "NODE");
  EXPECT_EQ(req.fromOwner, "owner");
  EXPECT_EQ(req.bInstantRestore, 1);

  // Binary fields past their room make the verb malformed.
  struct Case {
    uint32_t at;
    size_t length;
  } binaries[] = {{75, 1537}, {140, 1538}, {207, 3057}};
  for (const Case& c : binaries) {
    Bytes verb = VerbBytes(0x11900, 297, 297).u16(12, 1).bytes(c.at, Bytes(c.length, 'x')).str();
    EXPECT_EQ(dicu::dicuUnpackRestoreRequest(u(verb), &req), 136) << c.at;
    Bytes fits = VerbBytes(0x11900, 297, 297).u16(12, 1).bytes(c.at, Bytes(c.length - 1, 'x')).str();
    EXPECT_EQ(dicu::dicuUnpackRestoreRequest(u(fits), &req), 0) << c.at;
  }

  // A text longer than its room is cut, not refused.
  Bytes longNode = VerbBytes(0x11900, 297, 297).u16(12, 1).ucs(14, std::string(100, 'n')).str();
  ASSERT_EQ(dicu::dicuUnpackRestoreRequest(u(longNode), &req), 0);
  EXPECT_EQ(req.node, std::string(63, 'n'));
}

// ---- diStatsNew ----

struct MiniList {
  DFcgLinkedList list{nullptr};
  std::vector<DccMiniStat*> owned;
  ~MiniList() {
    // The list is emptied while the workers still exist, and they are freed only afterwards, so it
    // never holds pointers to freed items.
    list.DeleteAllItems();
    for (DccMiniStat* m : owned) delete m;
  }
  DccMiniStat* add(int id) {
    auto* m = new DccMiniStat();
    m->taskletId = id;
    owned.push_back(m);
    list.InsertAtBottom(m);
    return m;
  }
};

TEST_F(AnswerVerbs, StatsWithoutWorkersIs457BytesPlusTextsAndZeroSlots) {
  dicu::StatsNew s;
  s.funcType = 3;
  s.objectsExamined = 10;
  s.elapTime = {{0x07, 0xC9}, 12, 4, 1, 2, 3};
  s.transferRate = 0x1FFFFFFFFull;  // keeps its low word
  s.aggrTransferRate = 12;
  s.totalBytes = 0x300000004ull;
  s.lastErrMsg = "E";
  s.statusMsg = "S";
  s.journaledFs = "/j";
  s.usingJournal = 1;
  s.completedFlag = 1;
  s.tsType = 2;
  ASSERT_EQ(dicu::dicuPackStatsNew(out(), s), 0);
  Bytes v = sent();
  ASSERT_EQ(v.size(), 457u + 2 + 2 + 4);
  // The 272 bytes from 185 to 457 are eight worker slots of 34 bytes each. They are sent even with
  // no workers and must be zero.
  EXPECT_EQ(v.substr(185, 272), Bytes(272, 0));
  EXPECT_EQ(ic_test::hexOf(v.substr(31, 7)), ic_test::hexOf(hex("07 C9 0C 04 01 02 03")));
  // Each rate takes eight bytes. The first was set to 0x1FFFFFFFF, and its high word goes out as 0
  // while the low word stays FF FF FF FF.
  EXPECT_EQ(ic_test::hexOf(v.substr(38, 16)),
            ic_test::hexOf(hex("00 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 0C")));
  EXPECT_EQ(v.substr(165, 9), Bytes(9, 0));
  // lastErrMsg, statusMsg, journaledFs in that order.
  EXPECT_EQ(two(v, 70), 0u);
  // The texts lie one after another: "E" takes bytes 0 and 1, so "S" starts at 2 and "/j" at 4.
  EXPECT_EQ(two(v, 74), 2u);
  EXPECT_EQ(two(v, 128), 4u);
  diStatsNew_t got = {};
  ASSERT_EQ(iccuUnpackDiStatsNew(out(), &got), 0);
  EXPECT_EQ(got.funcType, 3);
  EXPECT_EQ(got.objectsExamined, 10u);
  EXPECT_EQ(got.totalBytes, 0x300000004ull);
  EXPECT_STREQ(got.lastErrMsg, "E");
  EXPECT_STREQ(got.statusMsg, "S");
  EXPECT_STREQ(got.journaledFs, "/j");
  EXPECT_EQ(got.completedFlag, 1);
  EXPECT_EQ(got.tsType, 2);
  EXPECT_EQ(got.numMiniStat, 0u);
}

TEST_F(AnswerVerbs, NineWorkersSendEightAndAnEmptyItemKeepsItsSlotZero) {
  MiniList minis;
  for (int i = 1; i <= 9; ++i) {
    DccMiniStat* m = minis.add(i);
    snprintf(m->fsName, sizeof m->fsName, "/fs%d", i);
    m->objectSize = 0x100000000ull + i;
    m->percentDone = 50;
    m->drFlag = 1;
  }
  // With nine workers already in the list, this empty entry lies beyond the eight slots and must
  // not change the count.
  minis.list.InsertAtBottom(nullptr);
  dicu::StatsNew s;
  s.miniStats = &minis.list;
  ASSERT_EQ(dicu::dicuPackStatsNew(out(), s), 0);
  Bytes v = sent();
  EXPECT_EQ(ic_test::hexOf(v.substr(83, 4)), ic_test::hexOf(hex("00 00 00 08")));
  diStatsNew_t got = {};
  ASSERT_EQ(iccuUnpackDiStatsNew(out(), &got), 0);
  ASSERT_EQ(got.numMiniStat, 8u);
  EXPECT_EQ(got.miniStatList[7].id, 8u);
  EXPECT_STREQ(got.miniStatList[7].text1, "/fs8");
  EXPECT_EQ(got.miniStatList[0].value, 0x100000001ull);
  EXPECT_EQ(got.miniStatList[0].value32, 50u);

  // A null entry between two workers still counts, so the total is 3. Its slot stays zero and
  // worker 3 remains in the third slot, at 185 + 68, instead of moving up.
  MiniList gap;
  gap.add(1);
  gap.list.InsertAtBottom(nullptr);
  gap.add(3);
  s.miniStats = &gap.list;
  ASSERT_EQ(dicu::dicuPackStatsNew(out(), s), 0);
  v = sent();
  EXPECT_EQ(ic_test::hexOf(v.substr(83, 4)), ic_test::hexOf(hex("00 00 00 03")));
  EXPECT_EQ(v.substr(185 + 34, 34), Bytes(34, 0));
  EXPECT_EQ(ic_test::hexOf(v.substr(185 + 68, 4)), ic_test::hexOf(hex("00 00 00 03")));
}

TEST_F(AnswerVerbs, WorkerTextsAreCutSoTheStatisticsAlwaysFit) {
  MiniList minis;
  for (int i = 1; i <= 8; ++i) {
    DccMiniStat* m = minis.add(i);
    // Fills each array up to its last byte, which is left for the terminator, so the eight workers
    // carry the longest texts their structs can hold.
    memset(m->fsName, 'f', sizeof m->fsName - 1);
    memset(m->hlName, 'h', sizeof m->hlName - 1);
    memset(m->llName, 'l', sizeof m->llName - 1);
    memset(m->statusText, 's', sizeof m->statusText - 1);
  }
  std::string err(600, 'e');
  dicu::StatsNew s;
  s.miniStats = &minis.list;
  s.lastErrMsg = err.c_str();
  ASSERT_EQ(dicu::dicuPackStatsNew(out(), s), 0);
  Bytes v = sent();
  EXPECT_LE(v.size(), 32768u);
  EXPECT_EQ(two(v, 72), 1000u);  // 500 characters
  diStatsNew_t got = {};
  ASSERT_EQ(iccuUnpackDiStatsNew(out(), &got), 0);
  EXPECT_EQ(got.numMiniStat, 8u);
  // The last worker still has some of its fourth text, so the earlier workers may not use up all
  // the room.
  EXPECT_GT(strlen(got.miniStatList[7].text4), 0u);
}

}  // namespace
