// The query verbs against bytes written from their layout tables, and the
// request readers fed verbs no packer of ours made, malformed ones among
// them.
#include "programs/vltagent/dicu/query_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/messages/code_set.h"
#include "common/options/policy_object.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/query_direntry.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;

// Gives the tests an output buffer and byte helpers. A typical response test packs into out(),
// takes the result back with sent(), and compares it with bytes that VerbBytes lays out
// independently of the packer.
class QueryVerbs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Texts are converted between the local code set and UCS-2, so the language support has to be
    // up before the first test. The check avoids a second initialization when another suite in the
    // same program has already done it.
    if (psNlsInfo == nullptr) psNlsInit();
  }
  // Filled with 0xEE, not zero, so a fixed byte the packer fails to clear shows up in the
  // comparison. 40000 bytes leave room for the oversized response test.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(40000, 0xEE);
  uint8_t* out() { return buffer.data(); }
  Bytes sent() const {
    // The length comes from the verb's own header, so a wrong length there also fails the size and
    // content checks.
    return Bytes(reinterpret_cast<const char*>(buffer.data()), dicu::verbLengthOf(buffer.data()));
  }
  static Bytes hex(const std::string& text) {
    // Two digits make one byte: in "07 EA" the 0 waits in high, the 7 completes 0x07, and the
    // space is skipped. Lowercase letters are skipped like spaces, and an unpaired last digit is
    // dropped.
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
  // substr shortens a range that runs past the end and throws when the offset itself is past it,
  // so a verb that came out too short fails the test either way.
  static Bytes at(const Bytes& b, size_t offset, size_t n) { return b.substr(offset, n); }
  // The pointer is valid only while the Bytes object lives. A temporary passed within one call
  // expression lasts until that call has returned.
  static const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
};

Bytes objInfo136() {
  Bytes info;
  // The step of 7 shares no factor with 256, so all 136 bytes differ even after wrapping (i = 37
  // gives 260, stored as 4). A shifted or cut copy cannot pass for the right one.
  for (int i = 0; i < 136; ++i) info += static_cast<char>(i * 7 + 1);
  return info;
}

TEST_F(QueryVerbs, BackQryRespOfNamesAndObjInfoOnly) {
  Bytes info = objInfo136();
  dicu::BackQryRespInfo r;
  r.node = "N";
  r.fsName = "/";
  r.hl = "/d/";
  r.ll = "f";
  r.objInfo = u(info);
  r.objInfoLength = 136;
  ASSERT_EQ(dicu::dicuPackBackQryResp(out(), r), 0);
  Bytes got = sent();
  // 209 fixed bytes, 12 of text (six characters of two bytes each) and 136 of object info.
  ASSERT_EQ(got.size(), 357u);
  // Bytes 4 to 7 hold the type 0x11400, bytes 8 to 11 the total length 0x165, which is 357, and
  // the last two the 1 that the other tests write with u16(12, 1).
  EXPECT_EQ(ic_test::hexOf(at(got, 0, 14)),
            ic_test::hexOf(hex("00 00 08 A5 00 01 14 00 00 00 01 65 00 01")));
  // A reference is a two-byte offset into the data area and a two-byte length in bytes, so "N" is
  // offset 0, length 2.
  EXPECT_EQ(ic_test::hexOf(at(got, 14, 4)), ic_test::hexOf(hex("00 00 00 02")));
  EXPECT_EQ(ic_test::hexOf(at(got, 18, 4)), ic_test::hexOf(hex("00 02 00 02")));
  // Three characters give length 6, and the offset 4 follows the two bytes each of node and
  // fsName.
  EXPECT_EQ(ic_test::hexOf(at(got, 28, 4)), ic_test::hexOf(hex("00 04 00 06")));
  EXPECT_EQ(ic_test::hexOf(at(got, 32, 4)), ic_test::hexOf(hex("00 0A 00 02")));
  // The owner has no member in the struct; its reference must be all zero.
  EXPECT_EQ(ic_test::hexOf(at(got, 44, 4)), ic_test::hexOf(hex("00 00 00 00")));
  // 0x0C is the 12 bytes of text before it and 0x88 the 136 bytes of info.
  EXPECT_EQ(ic_test::hexOf(at(got, 100, 4)), ic_test::hexOf(hex("00 0C 00 88")));
  // "N", "/", "/d/" and "f" stand back to back, high byte first, without terminators or
  // separators.
  EXPECT_EQ(ic_test::hexOf(at(got, 209, 12)),
            ic_test::hexOf(hex("00 4E 00 2F 00 2F 00 64 00 2F 00 66")));
  EXPECT_EQ(at(got, 221, 136), info);
  // Everything else of the fixed part is zero.
  Bytes want = VerbBytes(0x11400, 209, 209)
                   .u16(12, 1)
                   .ucs(14, "N")
                   .ucs(18, "/")
                   .ucs(28, "/d/")
                   .ucs(32, "f")
                   .bytes(100, info)
                   .str();
  // Comparing the whole verb also covers the fields nobody set, where a leftover 0xEE would show.
  EXPECT_EQ(ic_test::hexOf(got), ic_test::hexOf(want));
}

TEST_F(QueryVerbs, BackQryRespFixedFieldsAndTheLastTwoTexts) {
  dicu::BackQryRespInfo r;
  r.fsID = 0x01020304;
  r.type = 2;
  r.copyGroup = 7;
  r.mgmtClass = 9;
  r.versId = 0x0000000A0000000BULL;
  // Five different words, so a swapped or repeated one changes the expected bytes at 56.
  for (int i = 0; i < 5; ++i) r.restoreOrder.word[i] = static_cast<uint32_t>(0x10 + i);
  r.objState = 1;
  // Seven bytes in the verb: the two year bytes as they stand, then one byte each, so 12, 29, 23
  // become 0C 1D 17.
  r.insDate = {{0x07, 0xEA}, 12, 29, 23, 1, 2};
  r.expDate = {{0x07, 0xEB}, 1, 2, 3, 4, 5};
  r.backupDate = r.insDate;
  r.fileSize = 0x0000000100000002ULL;
  r.inexstat = 3;
  r.groupType = 1;
  r.groupObjId = 0x0000000C0000000DULL;
  r.fsType = 5;
  r.mcName = "STANDARD";
  r.nlsMsgId = 13022;
  r.backupType = 4;
  r.backupDest = 6;
  r.requestToken = "T";
  r.displayStr = "D";
  ASSERT_EQ(dicu::dicuPackBackQryResp(out(), r), 0);
  Bytes order;
  // Each word is written with its high bytes first: three zero bytes, then 0x10 to 0x14.
  for (int i = 0; i < 5; ++i) order += hex("00 00 00") + static_cast<char>(0x10 + i);
  Bytes want = VerbBytes(0x11400, 209, 209)
                   .u16(12, 1)
                   .u32(22, 0x01020304)
                   .u16(26, 2)
                   .u32(36, 7)
                   .u32(40, 9)
                   .u32(48, 0x0A)
                   .u32(52, 0x0B)
                   .raw(56, order)
                   .u8(77, 1)
                   .raw(78, hex("07 EA 0C 1D 17 01 02"))
                   .raw(85, hex("07 EB 01 02 03 04 05"))
                   .raw(92, hex("07 EA 0C 1D 17 01 02"))
                   .u32(104, 1)
                   .u32(108, 2)
                   .u8(112, 3)
                   .u8(134, 1)
                   .u32(135, 0x0C)
                   .u32(139, 0x0D)
                   .u32(168, 5)
                   .ucs(172, "STANDARD")
                   .u32(177, 13022)
                   .u8(186, 4)
                   .u8(187, 6)
                   .ucs(188, "T")
                   .ucs(192, "D")
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

// Overlong texts are shortened and the call still succeeds; only the size of the whole verb can
// refuse a response.
TEST_F(QueryVerbs, ResponseTextsAreCutToTheirCharacters) {
  dicu::BackQryRespInfo r;
  r.node = std::string(300, 'n');
  r.mcName = std::string(200, 'm');
  ASSERT_EQ(dicu::dicuPackBackQryResp(out(), r), 0);
  Bytes got = sent();
  // 0x0208 is 520 bytes, two for each of the 260 characters left from 300.
  EXPECT_EQ(ic_test::hexOf(at(got, 14, 4)), ic_test::hexOf(hex("00 00 02 08")));  // 260 chars
  // The offset 0x0208 starts right after the cut node, not after its original 300 characters. 0xF8
  // is 248 bytes, or 124 characters.
  EXPECT_EQ(ic_test::hexOf(at(got, 172, 4)), ic_test::hexOf(hex("02 08 00 F8")));  // 124 chars
  EXPECT_EQ(got.size(), 209u + 520u + 248u);
}

TEST_F(QueryVerbs, ResponsePastTheLargestVerbIsNotPacked) {
  dicu::BackQryRespInfo r;
  // Uncut, the four texts come to 4 * 4100 * 2 = 32800 bytes, to which the info adds 1600 and the
  // fixed part 209. No single field is at fault; the sum is what must be refused.
  r.hl = std::string(4100, 'h');
  r.ll = std::string(4100, 'l');
  r.displayStr = std::string(4100, 'd');
  r.requestToken = std::string(4100, 't');
  std::vector<uint8_t> objInfo(1600, 1);
  r.objInfo = objInfo.data();
  r.objInfoLength = 1600;
  EXPECT_EQ(dicu::dicuPackBackQryResp(out(), r), 136);
  // The missing buffer is noticed before anything is written, so even an empty response returns
  // 102.
  EXPECT_EQ(dicu::dicuPackBackQryResp(nullptr, dicu::BackQryRespInfo{}), 102);
}

S_copyGroup backupGroup() {
  // Zeroed first, so the members not set below, such as flag4120 and nasDest, are expected as 0 in
  // the verb.
  S_copyGroup g = {};
  // The policy structs hold plain char pointers, hence the cast. The packer only reads them, and
  // literals outlive the returned copy.
  g.name = const_cast<char*>("STANDARD");
  g.number = 3;
  g.frequency = 0;
  g.verDataExists = 2;
  g.verDataDeleted = 1;
  g.retainExtra = 30;
  g.retainOnly = 60;
  g.copySerial = 1;
  g.copyMode = 2;
  g.destination = const_cast<char*>("BACKUPPOOL");
  return g;
}

TEST_F(QueryVerbs, MCQryRespOfTheDefaultClassWithBothGroups) {
  S_copyGroup b = backupGroup();
  S_copyGroup a = {};
  a.name = const_cast<char*>("ARCH");
  a.number = 4;
  a.frequency = 5;
  a.retainVers = 365;
  a.value4140 = 1;
  a.value4150 = 7;
  a.copySerial = 3;
  a.copyMode = 1;
  a.destination = const_cast<char*>("ARCHIVEPOOL");
  a.flag4120 = 1;
  a.nasDest = 1;
  S_mclass mc = {};
  mc.name = const_cast<char*>("STANDARD");
  mc.description = const_cast<char*>("d");
  mc.number = 2;
  mc.backupCG = &b;
  mc.archiveCG = &a;
  // The class's name equals the default name given here, which is what sets byte 26.
  ASSERT_EQ(dicu::dicuPackMCQryResp(out(), mc, "STANDARD"), 0);
  Bytes got = sent();
  // The raw bytes at 38 are four two-byte values: 2, 1, 30 (1E) and 60 (3C). The archive group's
  // 365 is 0x16D and takes four bytes at 66. The backup frequency at 36 is 0 and so is not listed.
  Bytes want = VerbBytes(0x13700, 105, 105)
                   .u16(12, 1)
                   .ucs(14, "STANDARD")
                   .ucs(18, "d")
                   .u32(22, 2)
                   .u8(26, 1)
                   .u8(27, 1)
                   .ucs(28, "STANDARD")
                   .u32(32, 3)
                   .raw(38, hex("00 02 00 01 00 1E 00 3C"))
                   .u8(46, 1)
                   .u8(47, 2)
                   .ucs(48, "BACKUPPOOL")
                   .u8(55, 1)
                   .ucs(56, "ARCH")
                   .u32(60, 4)
                   .u16(64, 5)
                   .raw(66, hex("00 00 01 6D"))
                   .u16(70, 1)
                   .u32(72, 7)
                   .u8(76, 3)
                   .u8(77, 1)
                   .ucs(78, "ARCHIVEPOOL")
                   .u8(82, 1)
                   .u8(84, 1)
                   .str();
  EXPECT_EQ(ic_test::hexOf(got), ic_test::hexOf(want));
}

TEST_F(QueryVerbs, MCQryRespWithoutArchiveGroupLeavesItsFieldsZero) {
  S_copyGroup b = backupGroup();
  S_mclass mc = {};
  mc.name = const_cast<char*>("OTHER");
  mc.number = 5;
  mc.backupCG = &b;
  ASSERT_EQ(dicu::dicuPackMCQryResp(out(), mc, "STANDARD"), 0);
  Bytes got = sent();
  // The backup group is itself called "STANDARD", so this also shows that the class's name is
  // compared and not the group's.
  EXPECT_EQ(static_cast<uint8_t>(got[26]), 0);  // not the default class
  EXPECT_EQ(static_cast<uint8_t>(got[55]), 0);
  // From 56 to the end of the fixed part at 104 are 49 bytes, so the whole archive block behind
  // its flag is covered.
  EXPECT_EQ(at(got, 56, 49), Bytes(49, '\0'));  // references (0, 0) and every field
  EXPECT_EQ(ic_test::hexOf(at(got, 18, 4)), ic_test::hexOf(hex("00 00 00 00")));  // no description
  // "OTHER", "STANDARD" and "BACKUPPOOL" take 10, 16 and 20 bytes. The missing description adds
  // none.
  EXPECT_EQ(got.size(), 105u + 10u + 16u + 20u);
}

TEST_F(QueryVerbs, CorrTableEntryOfTheServerTable) {
  dicu::CorrTableEntryInfo e;
  e.node = "ALPHA";
  e.fsName = "/home";
  e.label = "/home";
  e.fsID = 3;
  e.fsType = "UFS";
  // Three bytes, an odd length that a two-byte text could not have. The entry only points at them,
  // so info has to live until the packing is done.
  Bytes info = hex("01 02 03");
  e.fsInfo = u(info);
  e.fsInfoLength = 3;
  e.dirDelimiter = '/';
  e.codePage = 0x7000;
  e.backStartDate = {{0x07, 0xEA}, 1, 2, 3, 4, 5};
  e.bIsFSCaseSensitive = 1;
  ASSERT_EQ(dicu::dicuPackCorrTableEntry(out(), e), 0);
  // Fields not listed are expected as zero, among them backCompleteDate at 48 and both 64-bit
  // sizes.
  Bytes want = VerbBytes(0x11600, 129, 129)
                   .u16(12, 1)
                   .ucs(14, "ALPHA")
                   .ucs(18, "/home")
                   .ucs(22, "/home")
                   .u32(26, 3)
                   .ucs(30, "UFS")
                   .bytes(34, info)
                   .u8(38, '/')
                   .u16(39, 0x7000)
                   .raw(41, hex("07 EA 01 02 03 04 05"))
                   .u8(111, 1)
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(QueryVerbs, CorrTableEntryOfTheLocalTable) {
  dicu::CorrTableEntryInfo e;
  e.fsName = "/";
  e.fsType = "EXT4";
  e.dirDelimiter = '/';
  // Every half of the three 64-bit values is a different number, 2 to 7, so exchanged halves or
  // exchanged fields show.
  e.occupancy = 0x0000000200000003ULL;
  e.capacity = 0x0000000400000005ULL;
  // Only every other flag is set: 72, 74 and 76 are 1 while 73 and 75 stay 0, so a flag written
  // one byte off is caught.
  e.isRemote = 1;
  e.isAvailable = 1;
  e.fsIsVMP = 1;
  e.fsInode = 0x0000000600000007ULL;
  e.fsBasicType = 9;
  e.fsAccess = "/";
  e.fsTrueName = "/";
  e.hasValidVolLabel = 1;
  e.bIsNAS = 1;
  e.bIsFSCaseSensitive = 1;
  ASSERT_EQ(dicu::dicuPackCorrTableEntry(out(), e), 0);
  // node, label and fsInfo were left empty, so their references at 14, 22 and 34 must be zero.
  Bytes want = VerbBytes(0x11600, 129, 129)
                   .u16(12, 1)
                   .ucs(18, "/")
                   .ucs(30, "EXT4")
                   .u8(38, '/')
                   .u32(55, 2)
                   .u32(59, 3)
                   .u32(63, 4)
                   .u32(67, 5)
                   .u8(72, 1)
                   .u8(74, 1)
                   .u8(76, 1)
                   .u32(77, 6)
                   .u32(81, 7)
                   .u32(85, 9)
                   .ucs(94, "/")
                   .ucs(98, "/")
                   .u8(106, 1)
                   .u8(110, 1)
                   .u8(111, 1)
                   .str();
  EXPECT_EQ(ic_test::hexOf(sent()), ic_test::hexOf(want));
}

TEST_F(QueryVerbs, DirEntryRespCarriesTheStatusBitsEachZeroToSeven) {
  // The last part is a pattern, yet the verb is expected to carry "/file": that name has to come
  // from the entry, not from the spec.
  fileSpec_t* spec = fmNewFileSpec("/fs", "/dir", "/*");
  ASSERT_NE(spec, nullptr);
  // Four statuses with three rules make twelve rounds, reaching 0 and 7, the ends of the range, in
  // both fields. Pairs such as 3 with 6 would expose the two being exchanged.
  for (uint32_t status : {0u, 3u, 5u, 7u}) {
    for (uint32_t rule : {0u, 6u, 7u}) {
      SCOPED_TRACE(std::to_string(status) + "/" + std::to_string(rule));
      S_DirEntNode entry = {};
      strcpy(entry.name, "/file");
      entry.attributes.type = 0x09;
      entry.attributes.size = 0x0000000100000002ULL;
      entry.attributes.inclExcl = status;
      entry.attributes.ruleKind = rule;
      entry.attributes.oldFormat = 1;  // the bit after them never travels
      entry.attributes.mgmtClass = 4;
      // Storage for the object info, which is compared with the verb below; it is declared in the
      // loop so that it outlives the packing of each round.
      uint8_t info[kDirEntryObjInfoRoom];
      dicu::DirEntryRespInfo r = dirEntryRespOf(&entry, spec, 1, info);
      ASSERT_EQ(dicu::dicuPackDirEntryResp(out(), r), 0);
      Bytes got = sent();
      EXPECT_EQ(static_cast<uint8_t>(got[41]), status);
      EXPECT_EQ(static_cast<uint8_t>(got[42]), rule);
      // "/fs", "/dir" and "/file" take 6, 8 and 10 bytes. The info's length is taken from the
      // record because it is not fixed here.
      EXPECT_EQ(got.size(), 88u + 6u + 8u + 10u + r.objInfoLength);
      // The 21 bytes at 43 are three dates of seven bytes, copied from the result itself, so this
      // comparison says nothing about them. Only createDate gets a check of its own, below.
      Bytes want = VerbBytes(0x11F00, 88, 88)
                       .u16(12, 1)
                       .ucs(14, "/fs")
                       .ucs(18, "/dir")
                       .ucs(22, "/file")
                       .u8(26, 1)
                       .bytes(27, Bytes(reinterpret_cast<char*>(info), r.objInfoLength))
                       .u16(31, 0x09)
                       .u32(33, 1)
                       .u32(37, 2)
                       .u8(41, static_cast<uint8_t>(status))
                       .u8(42, static_cast<uint8_t>(rule))
                       .raw(43, at(got, 43, 21))  // the dates, from the clock of the record
                       .u32(64, 4)
                       .str();
      EXPECT_EQ(ic_test::hexOf(got), ic_test::hexOf(want));
      EXPECT_EQ(at(got, 43, 7), Bytes(7, '\0'));  // createDate: minus infinity
    }
  }
  // One spec serves all twelve rounds, so it is released only after the loop.
  fmDeleteFileSpec(spec);
}

// ---- Request readers ----------------------------------------------------------------------

TEST_F(QueryVerbs, BackQryRequestReadsEveryField) {
  // Byte 50 is filled although the request struct has no member for it; its neighbours at 49 and
  // 51 must still be read from their own places.
  Bytes verb = VerbBytes(0x11300, 119, 119)
                   .u16(12, 1)
                   .u16(14, 600)
                   .ucs(16, "ALPHA")
                   .ucs(20, "/fs")
                   .u32(24, 3)
                   .u8(28, 1)
                   .ucs(29, "/fs/d/")
                   .ucs(33, "/*")
                   .u32(37, 5)
                   .u32(41, 6)
                   .ucs(45, "root")
                   .u8(49, 1)
                   .u8(50, 1)
                   .u8(51, 1)
                   .raw(52, hex("07 EA 01 02 03 04 05"))
                   .u16(59, 0x7000)
                   .u32(61, 8)
                   .u8(65, 2)
                   .u32(66, 1)
                   .u32(70, 2)
                   .u8(74, 1)
                   .u32(75, 99)
                   .u8(79, 1)
                   .u8(80, 4)
                   .u8(81, 5)
                   .ucs(82, "DETAIL")
                   .raw(86, hex("07 E9 01 01 00 00 00"))
                   .raw(93, hex("07 EB 01 01 00 00 00"))
                   .u8(100, 1)
                   .u8(101, 1)
                   .u8(102, 1)
                   .str();
  dicu::BackQryRequest r;
  ASSERT_EQ(dicu::dicuGetBackQryRequest(u(verb), &r), 0);
  // 600 does not fit in one byte, so both bytes of the field have to be read.
  EXPECT_EQ(r.confirms, 600);
  EXPECT_EQ(r.node, "ALPHA");
  EXPECT_EQ(r.fs, "/fs");
  EXPECT_EQ(r.fsID, 3u);
  EXPECT_EQ(r.objType, 1);
  EXPECT_EQ(r.hl, "/fs/d/");
  EXPECT_EQ(r.ll, "/*");
  EXPECT_EQ(r.copyGroup, 5u);
  EXPECT_EQ(r.mgmtClass, 6u);
  EXPECT_EQ(r.owner, "root");
  EXPECT_EQ(r.objState, 1);
  EXPECT_EQ(r.ordering, 1);
  EXPECT_EQ(r.pitRestDate.mon, 1);
  EXPECT_EQ(r.codePage, 0x7000);
  EXPECT_EQ(r.tocSetToken, 8u);
  EXPECT_EQ(r.groupType, 2);
  // The 1 at 66 is the high half and the 2 at 70 the low half.
  EXPECT_EQ(r.groupObjId, 0x0000000100000002ULL);
  EXPECT_EQ(r.isQELGroupLeader, 1);
  EXPECT_EQ(r.vssType, 99u);
  EXPECT_EQ(r.bIsNAS, 1);
  EXPECT_EQ(r.backupType, 4);
  EXPECT_EQ(r.backupDest, 5);
  EXPECT_EQ(r.requestToken, "DETAIL");
  // The low year byte, E9 against EB, is enough to tell the two range dates apart; exchanged
  // offsets would fail here.
  EXPECT_EQ(r.fromDate.year[1], 0xE9);
  EXPECT_EQ(r.toDate.year[1], 0xEB);
  EXPECT_EQ(r.isFromToSet, 1);
  EXPECT_EQ(r.bIsFSCaseSensitive, 1);
  EXPECT_EQ(r.bIsMacHfsFS, 1);
}

TEST_F(QueryVerbs, RequestTextsAreCutToTheirBuffers) {
  Bytes verb = VerbBytes(0x11300, 119, 119)
                   .ucs(16, std::string(100, 'n'))
                   .ucs(29, std::string(2000, 'h'))
                   .ucs(33, std::string(300, 'l'))
                   .str();
  dicu::BackQryRequest r;
  // Texts too long for their buffers are no error: the request is accepted and shortened.
  ASSERT_EQ(dicu::dicuGetBackQryRequest(u(verb), &r), 0);
  // Each limit is the buffer less its terminator, so 63, 1023 and 254 bytes come from buffers of
  // 64, 1024 and 255.
  EXPECT_EQ(r.node.size(), 63u);
  EXPECT_EQ(r.hl.size(), 1023u);
  EXPECT_EQ(r.ll.size(), 254u);
}

TEST_F(QueryVerbs, MalformedRequestsAreRefused) {
  struct Case {
    // Shown through SCOPED_TRACE, so a failure inside the loop names its case.
    const char* what;
    Bytes verb;
  };
  // Each verb has one fault. The first refers to 2 bytes where the data area is empty, the third
  // to 4 where only the 2 of "N" exist. Three bytes cannot be whole UCS-2 characters, which makes
  // the fourth fail on its length alone.
  const Case backQry[] = {
      {"node past the verb", VerbBytes(0x11300, 119, 119).ref(16, 0, 2).str()},
      {"hl offset past the verb", VerbBytes(0x11300, 119, 119).ucs(16, "N").ref(29, 40, 2).str()},
      {"token runs past the end",
       VerbBytes(0x11300, 119, 119).ucs(16, "N").ref(82, 0, 4).str()},
      {"odd text length", VerbBytes(0x11300, 119, 119).bytes(33, "abc").str()},
      {"short fixed part", VerbBytes(0x11300, 100, 100).str()},
      {"another verb's type", VerbBytes(0x11500, 119, 119).str()},
  };
  for (const Case& c : backQry) {
    SCOPED_TRACE(c.what);
    dicu::BackQryRequest r;
    // A value set beforehand shows that a refused request leaves the caller's struct untouched,
    // even when the fault lies in a field read after node.
    r.node = "kept";
    EXPECT_EQ(dicu::dicuGetBackQryRequest(u(c.verb), &r), 136);
    EXPECT_EQ(r.node, "kept");
  }
  // In the second case "/" fills data bytes 0 and 1, so a node at offset 2 starts exactly where
  // the verb ends.
  const Case corr[] = {
      {"fsName past the verb", VerbBytes(0x11500, 47, 47).ref(14, 0, 8).str()},
      {"node past the verb", VerbBytes(0x11500, 47, 47).ucs(14, "/").ref(23, 2, 4).str()},
      {"short fixed part", VerbBytes(0x11500, 30, 30).str()},
  };
  for (const Case& c : corr) {
    SCOPED_TRACE(c.what);
    dicu::CorrTableRequest r;
    EXPECT_EQ(dicu::dicuGetCorrTableRequest(u(c.verb), &r), 136);
  }
  // The last case is a well-formed verb of another kind and longer than needed, so its type alone
  // must refuse it.
  const Case dir[] = {
      {"hl past the verb", VerbBytes(0x11E00, 50, 50).ref(20, 0, 2).str()},
      {"ll past the verb", VerbBytes(0x11E00, 50, 50).ucs(20, "/a").ref(24, 4, 2).str()},
      {"backup query in its place", VerbBytes(0x11300, 119, 119).str()},
  };
  for (const Case& c : dir) {
    SCOPED_TRACE(c.what);
    dicu::DirEntriesRequest r;
    EXPECT_EQ(dicu::dicuGetDirEntriesRequest(u(c.verb), &r), 136);
  }
  uint16_t confirms = 9;
  // 14 bytes end just where confirms would begin; the next verb is long enough but has the
  // response's type.
  EXPECT_EQ(dicu::dicuGetMCQryRequest(u(VerbBytes(0x13600, 14, 14).str()), &confirms), 136);
  EXPECT_EQ(dicu::dicuGetMCQryRequest(u(VerbBytes(0x13700, 32, 32).str()), &confirms), 136);
  // Still the 9 from before: neither refusal wrote to the output.
  EXPECT_EQ(confirms, 9);
  EXPECT_EQ(dicu::dicuGetMCQryRequest(u(VerbBytes(0x13600, 32, 32).u16(14, 30).str()), &confirms), 0);
  EXPECT_EQ(confirms, 30);
}

TEST_F(QueryVerbs, CorrTableAndDirEntriesRequestsReadEveryField) {
  Bytes corr = VerbBytes(0x11500, 47, 47)
                   .ucs(14, "*")
                   .u16(18, 32)
                   .u16(20, 5)
                   .u8(22, 1)
                   .ucs(23, "N2")
                   .u32(27, 77)
                   .str();
  // All the values in the verb differ from the struct's defaults, so a field that was never read
  // fails its check.
  dicu::CorrTableRequest c;
  ASSERT_EQ(dicu::dicuGetCorrTableRequest(u(corr), &c), 0);
  EXPECT_EQ(c.fsName, "*");
  EXPECT_EQ(c.fsQueryType, 32);
  EXPECT_EQ(c.confirms, 5);
  EXPECT_EQ(c.tableType, 1);
  EXPECT_EQ(c.node, "N2");
  EXPECT_EQ(c.tocSetToken, 77u);
  Bytes dir = VerbBytes(0x11E00, 50, 50)
                  .u16(14, 3)
                  .ucs(16, "/")
                  .ucs(20, "/home")
                  .ucs(24, "/*")
                  .u8(28, 1)
                  .u8(29, 2)
                  .u8(30, 3)
                  .u8(31, 4)
                  .u8(32, 5)
                  .u8(33, 6)
                  .str();
  dicu::DirEntriesRequest d;
  // The six flags at 28 to 33 carry 1 to 6, though they are flags by name: the reader passes bytes
  // on as they are, and different values show any mix-up between neighbours.
  ASSERT_EQ(dicu::dicuGetDirEntriesRequest(u(dir), &d), 0);
  EXPECT_EQ(d.confirms, 3);
  EXPECT_EQ(d.fs, "/");
  EXPECT_EQ(d.hl, "/home");
  EXPECT_EQ(d.ll, "/*");
  EXPECT_EQ(d.dirsOnly, 1);
  EXPECT_EQ(d.filesOnly, 2);
  EXPECT_EQ(d.isWildcarded, 3);
  EXPECT_EQ(d.isFullyWildcarded, 4);
  EXPECT_EQ(d.subdirObjs, 5);
  EXPECT_EQ(d.funcType, 6);
}

}  // namespace
