// The restore side's extent-list reading: the head comparison and the
// records taken from pieces of any size, counted against the head.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_extents.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

class ExtentsCase : public volume_test::VolumeCase {
 protected:
  void SetUp() override {
    VolumeCase::SetUp();
    initialise();
  }
  // The records of the extents as they are stored, big-endian.
  static std::vector<uint8_t> stored(const std::vector<ExtentRecord>& extents) {
    std::vector<uint8_t> out(extents.size() * volume::kExtRecordSize);
    for (size_t i = 0; i < extents.size(); ++i)
      GetNFExtRecord(&extents[i], out.data() + i * volume::kExtRecordSize);
    return out;
  }
  using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
  // Gives the same form as pairs(), so one comparison checks the values, the count and the order
  // of the nodes.
  static Pairs listed(const DmUsedBlkList* list) {
    Pairs out;
    for (; list != nullptr; list = list->next) out.emplace_back(list->startBlock, list->numBlocks);
    return out;
  }
  static Pairs pairs(const std::vector<ExtentRecord>& extents) {
    Pairs out;
    for (const ExtentRecord& e : extents) out.emplace_back(e.startBlock, e.numBlocks);
    return out;
  }
};

TEST_F(ExtentsCase, HeadsDifferingInAnyFieldAreRefusedAndNullIs4169) {
  // magic, version, length 62, two extents, 512-byte blocks
  const uint8_t base[30] = {0xED, 0x01, 0, 0, 0, 62, 0, 0, 0, 2, 0, 0, 2, 0};
  // One byte of the right head is replaced per row. The first row writes back the value already
  // there and so covers equal heads; in the block size, bytes 10 to 13, a 4 in place of the 2
  // turns 0x0200 into 0x0400.
  struct Row {
    size_t at;
    uint8_t value;
    int16_t rc;
  } rows[] = {{0, 0xED, 0}, {0, 0xEE, 4103}, {1, 2, 4103}, {5, 63, 4103},
              {9, 3, 4103}, {12, 4, 4103} /* 1024 against 512 */, {20, 9, 0} /* reserved */};
  for (const Row& row : rows) {
    nfExtentListHdr left{}, right{};
    memcpy(left.bytes, base, sizeof base);
    memcpy(right.bytes, base, sizeof base);
    right.bytes[row.at] = row.value;
    EXPECT_EQ(CompExtListHdrs(&left, &right), row.rc) << row.at;
  }
  nfExtentListHdr head{};
  EXPECT_EQ(CompExtListHdrs(nullptr, &head), 4169);
  EXPECT_EQ(CompExtListHdrs(&head, nullptr), 4169);
}

TEST_F(ExtentsCase, RecordsCutBetweenPiecesAreJoinedAndCountedAgainstTheHead) {
  std::vector<ExtentRecord> extents;
  // The shift puts start blocks above 32 bits, so a decoder that dropped the high half would be
  // caught: i = 1 gives 8589934592 + 100. The block counts run from 8 to 12.
  for (uint64_t i = 0; i < 3000; ++i) extents.push_back({i * 100 + (i << 33), 8 + i % 5});
  std::vector<uint8_t> bytes = stored(extents);
  // Pieces of 16384 and 16 bytes end on record borders, 7 cuts inside records, 1 builds each
  // record byte by byte, and the last size passes everything in one call.
  for (size_t piece : {size_t{16384}, size_t{7}, size_t{16}, size_t{1}, bytes.size()}) {
    SCOPED_TRACE(piece);
    ExtentListReader reader(&util, imgExtListHdrFor(3000));
    for (size_t at = 0; at < bytes.size(); at += piece)
      ASSERT_EQ(reader.add(bytes.data() + at, std::min(piece, bytes.size() - at)), 0);
    DmUsedBlkList* list = nullptr;
    ASSERT_EQ(reader.finish(&list), 0);
    EXPECT_EQ(listed(list), pairs(extents));
    // After a good finish() the list belongs to the test, and the reader's destructor won't free
    // it.
    DiskMapper::freeUsedBlockList(&util, list);
  }
}

TEST_F(ExtentsCase, TooFewTooManyOrACutLastRecordIs4103) {
  // Three records make 48 bytes. The cut row passes 43: two whole records and 11 bytes of the
  // third, which add() accepts as a partial record and finish() refuses.
  std::vector<uint8_t> bytes = stored({{0, 16}, {100, 32}, {200, 8}});
  struct Row {
    const char* what;
    uint32_t numExt;
    size_t length;
    int16_t addRc;
  } rows[] = {{"fewer records than the head counts", 4, bytes.size(), 0},
              {"more records than the head counts", 2, bytes.size(), 4103},
              {"the last record cut", 3, bytes.size() - 5, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExtentListReader reader(&util, imgExtListHdrFor(row.numExt));
    EXPECT_EQ(reader.add(bytes.data(), row.length), row.addRc);
    // The surplus record is already refused by add(), so there is no finish() to test; the two
    // nodes made before it are left to the destructor.
    if (row.addRc != 0) continue;
    // The reader's own address serves as a non-null marker that is never followed. If finish()
    // wrote to the pointer on failure, even a null, the check below would see it.
    DmUsedBlkList* list = reinterpret_cast<DmUsedBlkList*>(&reader);
    EXPECT_EQ(reader.finish(&list), 4103);
    EXPECT_EQ(list, reinterpret_cast<DmUsedBlkList*>(&reader)) << "nothing handed over";
  }
  // A head that counts no extents is valid: its length is the head alone, and the list handed over
  // is null.
  ExtentListReader empty(&util, imgExtListHdrFor(0));
  DmUsedBlkList* none = nullptr;
  EXPECT_EQ(empty.add(nullptr, 0), 0) << "an answer of 0 bytes adds nothing";
  EXPECT_EQ(empty.finish(&none), 0);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
