// What an image backup stores: the extent list's head and records byte for
// byte, the object types' words, the image object information built from a
// volume, the API attributes with their size estimate, and the closing of
// an object and its transaction on the in-memory API.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

using volume_test::VolumeCase;

std::vector<uint8_t> bytes(const uint8_t* at, size_t n) { return std::vector<uint8_t>(at, at + n); }

// A chain of extents over a vector that keeps the nodes.
struct Extents {
  std::vector<DmUsedBlkList> nodes;
  explicit Extents(std::vector<std::pair<uint64_t, uint64_t>> runs) {
    nodes.resize(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
      nodes[i] = DmUsedBlkList{runs[i].first, runs[i].second,
                               i + 1 < runs.size() ? &nodes[i + 1] : nullptr};
  }
  DmUsedBlkList* head() { return nodes.empty() ? nullptr : &nodes[0]; }
};

TEST(ExtentList, TheListOfTwoExtentsIsPinned) {
  Extents list({{0, 16}, {100, 32}});
  std::vector<uint8_t> out(30 + 2 * 16, 0xAA);
  ASSERT_EQ(imgWriteExtList(list.head(), out.data()), 62u);
  std::vector<uint8_t> want = {0xED, 0x01, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00,
                               0x00, 0x02, 0x00, 0x00, 0x02, 0x00};
  want.resize(30, 0x00);
  const std::vector<uint8_t> records = {
      0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0x10,
      0, 0, 0, 0, 0, 0, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0x20};
  want.insert(want.end(), records.begin(), records.end());
  EXPECT_EQ(out, want);

  ExtentListHdr hdr{};
  GetExtListHdr(reinterpret_cast<const nfExtentListHdr*>(out.data()), &hdr);
  EXPECT_EQ(hdr.magic, 0xED);
  EXPECT_EQ(hdr.version, 1);
  EXPECT_EQ(hdr.length, 62u);
  EXPECT_EQ(hdr.numExt, 2u);
  EXPECT_EQ(hdr.blockSize, 512u);
  ExtentRecord second{};
  GetExtRecord(out.data() + 30 + 16, &second);
  EXPECT_EQ(second.startBlock, 100u);
  EXPECT_EQ(second.numBlocks, 32u);
}

TEST(ExtentList, LengthsAndWideNumbersFollowTheTable) {
  EXPECT_EQ(imgExtListHdrFor(3).length, 78u);
  EXPECT_EQ(imgExtListHdrFor(0).length, 30u);
  nfExtentListHdr nf{};
  ExtentListHdr three = imgExtListHdrFor(3);
  GetNFExtListHdr(&three, &nf);
  EXPECT_EQ(bytes(nf.bytes + 2, 8), (std::vector<uint8_t>{0, 0, 0, 0x4E, 0, 0, 0, 3}));

  // 4 GiB from the start of the volume, and a length past 32 bits.
  ExtentRecord wide{(4ull << 30) / 512, 0x0102030405060708ull};
  uint8_t rec[16];
  GetNFExtRecord(&wide, rec);
  EXPECT_EQ(bytes(rec, 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x80, 0, 0}));
  EXPECT_EQ(bytes(rec + 8, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  ExtentRecord back{};
  GetExtRecord(rec, &back);
  EXPECT_EQ(back.startBlock, wide.startBlock);
  EXPECT_EQ(back.numBlocks, wide.numBlocks);
  EXPECT_EQ(imgCountExtents(nullptr), 0u);
}

TEST(ImageObjects, TypesCarryTheirWordsAndNoOtherTypeIsNamed) {
  struct Row {
    uint8_t type;
    const char* word;
  };
  const Row rows[] = {{6, "FULL"}, {15, "VOL_EXTENTS"}, {16, "VOL_DATA"},
                      {17, "OBF_EXTENTS"}, {18, "OBF_DATA"}};
  for (const Row& r : rows) {
    ASSERT_NE(volume::imgObjLlWord(r.type), nullptr) << int(r.type);
    EXPECT_STREQ(volume::imgObjLlWord(r.type), r.word);
  }
  // The volume /export/data under its own file-space name and no prefix.
  kvdObjName name{};
  ASSERT_EQ(imgFillObjName("/export/data", "", "/export/data", VLT_OBJ_IMAGE_VOL_EXTENTS, &name), 0);
  EXPECT_STREQ(name.fs, "/export/data");
  EXPECT_STREQ(name.hl, "/export/data/KVDImage-SUN");
  EXPECT_STREQ(name.ll, "/VOL_EXTENTS");
  for (uint8_t other : {0, 1, 5, 7, 14, 19, 255}) EXPECT_EQ(volume::imgObjLlWord(other), nullptr);
}

time_t fixedClock() {
  struct tm t{};
  t.tm_year = 2009 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(ImageObjects, TheInformationOfAVolumeIsBuiltAndCarriesAThirtyCharacterClass) {
  lvAttrib attr{};
  attr.readOnly = 1;
  attr.fsType = 52;
  attr.volSize = dsStruct64_t{1, 512};
  attr.rawDevice = 1;
  ImgObjInfo info;
  memset(&info, 0x5A, sizeof info);
  volume::setWallClock(fixedClock);
  BuildImgObjInfo(&attr, &info);
  volume::setWallClock(nullptr);
  EXPECT_EQ(info.version, 3);
  EXPECT_EQ(info.isStatic, 0u) << "the driver sets it";
  EXPECT_EQ(info.mcName[0], '\0') << "the driver sets it";
  strcpy(info.mcName, std::string(30, 'C').c_str());
  nfImgObjInfo nf{};
  GetNFImgObjInfo(&info, &nf);
  std::vector<uint8_t> head = {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x34,
                               0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0xD9, 0x07, 0x02,
                               0x03, 0x09, 0x05, 0x03, 0x01};
  EXPECT_EQ(bytes(nf.bytes, head.size()), head);
  EXPECT_EQ(bytes(nf.bytes + 27, 9), std::vector<uint8_t>(9, 0));
  EXPECT_EQ(bytes(nf.bytes + 36, 30), std::vector<uint8_t>(30, 'C'));
  EXPECT_EQ(bytes(nf.bytes + 66, 26), std::vector<uint8_t>(26, 0));
}

TEST(ImageObjects, TheSizeEstimateCountsUsedBlocksOrTakesTheVolumeSize) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    bool withAttr;
    uint64_t want;
  };
  const uint64_t volume = (5ull << 32) + 1024;
  const Row rows[] = {
      {"three extents of 8, 16 and 0 blocks", {{0, 8}, {100, 16}, {500, 0}}, true, 12288},
      {"an empty list", {}, true, volume},
      {"counts that add up to 0", {{0, 0}, {9, 0}}, true, volume},
      {"a sum past 32 bits", {{0, 1ull << 24}}, true, 1ull << 33},
      {"no volume attributes: the information's size", {{0, 8}}, false, 4096},
  };
  for (const Row& r : rows) {
    Extents list(r.runs);
    lvAttrib attr{};
    attr.volSize = dsStruct64_t{static_cast<uint32_t>(volume >> 32), static_cast<uint32_t>(volume)};
    attr.usedBlocks = list.head();
    ImgObjInfo info{};
    info.volSize = dsStruct64_t{0, 4096};
    kvdObjAttr objAttr;
    memset(&objAttr, 0x33, sizeof objAttr);
    fillObjAttr(&objAttr, &info, r.withAttr ? &attr : nullptr, nullptr, "");
    uint64_t got = (uint64_t{objAttr.sizeEstimate.hi} << 32) | objAttr.sizeEstimate.lo;
    EXPECT_EQ(got, r.want) << r.what;
    EXPECT_EQ(objAttr.stVersion, 3) << r.what;
    EXPECT_EQ(objAttr.objCompressed, 0u) << r.what;
    EXPECT_EQ(objAttr.objInfoLength, 92) << r.what;
    EXPECT_EQ(objAttr.mcNameP, nullptr) << r.what << ": an empty class lets the bound class apply";
    EXPECT_STREQ(objAttr.owner, "") << r.what;
  }
}

TEST(ImageObjects, OwnerAndClassArePassedWhenGiven) {
  lvAttrib attr{};
  attr.volSize = dsStruct64_t{0, 8192};
  ImgObjInfo info{};
  kvdObjAttr objAttr{};
  const char* mc = "GOLD";
  fillObjAttr(&objAttr, &info, &attr, "root", mc);
  EXPECT_STREQ(objAttr.owner, "root");
  EXPECT_EQ(objAttr.mcNameP, mc);
  fillObjAttr(&objAttr, &info, &attr, nullptr, nullptr);
  EXPECT_STREQ(objAttr.owner, "");
  EXPECT_EQ(objAttr.mcNameP, nullptr);
}

class CloseSend : public VolumeCase {};

TEST_F(CloseSend, TheTransactionsCodeIsReturnedAndAnAbortGivesItsReason) {
  initialise();
  struct Row {
    const char* what;
    int16_t endSendRc;
    int16_t txnRc;
    uint16_t reason;
    int16_t want;
  };
  const Row rows[] = {
      {"committed", 0, 0, 0, 0},
      {"aborted with reason 11", 0, 2302, 11, 11},
      {"another failure passes", 0, 2041, 5, 2041},
      {"a failed object end alone", 157, 0, 0, 0},
      {"both failed", 157, 2302, 27, 27},
  };
  for (const Row& r : rows) {
    fake_api::reset();
    {
      std::lock_guard<std::mutex> lock(fake_api::stateMutex());
      fake_api::state().endSendRc = r.endSendRc;
      fake_api::state().endTxnRc = r.txnRc;
      fake_api::state().endTxnReason = r.reason;
    }
    EXPECT_EQ(closeSend(7, 2, "SendExtObj", nullptr), r.want) << r.what;
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    const fake_api::State& s = fake_api::state();
    ASSERT_EQ(s.endSends.size(), 1u) << r.what;
    EXPECT_EQ(s.endSends[0].stVersion, 1);
    EXPECT_EQ(s.endSends[0].handle, 7u);
    EXPECT_EQ(s.endSendOutVersions[0], 2);
    ASSERT_EQ(s.endTxns.size(), 1u) << r.what;
    EXPECT_EQ(s.endTxns[0].stVersion, 1);
    EXPECT_EQ(s.endTxns[0].handle, 7u);
    EXPECT_EQ(s.endTxns[0].vote, 2);
    EXPECT_EQ(s.endTxnOutVersions[0], 1);
  }
}

TEST_F(CloseSend, AFailedObjectEndIsTracedAndItsAnswerIsCopied) {
  initialise();
  static_assert(sizeof(kvdEndSendObjExOut_t) == 36);
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::State& s = fake_api::state();
    s.endSendRc = 157;
    s.endSendOut.totalBytesSent = dsStruct64_t{1, 2};
    s.endSendOut.objCompressed = 1;
    s.endSendOut.totalCompressSize = dsStruct64_t{3, 4};
    s.endSendOut.totalLFBytesSent = dsStruct64_t{5, 6};
    s.endSendOut.encryptionType = 9;
  }
  kvdEndSendObjExOut_t out;
  memset(&out, 0xEE, sizeof out);
  EXPECT_EQ(closeSend(3, 1, "LbSendDataObj", &out), 0);
  EXPECT_EQ(out.stVersion, 2);
  EXPECT_EQ(out.totalBytesSent.hi, 1u);
  EXPECT_EQ(out.totalBytesSent.lo, 2u);
  EXPECT_EQ(out.objCompressed, 1u);
  EXPECT_EQ(out.totalCompressSize.lo, 4u);
  EXPECT_EQ(out.totalLFBytesSent.hi, 5u);
  EXPECT_EQ(out.encryptionType, 9);
  EXPECT_TRUE(fake_api::traced("closeSend():  called by LbSendDataObj"));
  EXPECT_TRUE(fake_api::traced("closeSend(): vltEndSendObj() failed.  rc = 157"));
  EXPECT_TRUE(fake_api::traced("closeSend(): Exiting with RC= 0"));
}

}  // namespace
