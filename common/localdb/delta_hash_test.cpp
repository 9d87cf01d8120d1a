// The block checksum, the keys of the cache's slots, the block sizes and the
// mapping windows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/localdb/delta_codec.h"
#include "common/localdb/subfile_test_support.h"
#include "common/messages/trace_classes.h"

namespace {

using subfile_test::BareObject;

std::vector<uint32_t> hash32(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> state(8);
  dsHashStart(state.data());
  dsHash32(data.data(), static_cast<uint32_t>(data.size()), state.data());
  return state;
}

std::vector<uint32_t> hash64(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> state(8);
  dsHashStart(state.data());
  dsHash64(data.data(), data.size(), state.data());
  return state;
}

// Three bytes exercise the tail alone; 31 bytes are the longest tail and reach the shifted placing
// of bytes 28 to 30 in the last word.
TEST(DeltaChecksum, KnownVectorsFromTheSeededState) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(hash32(abc), (std::vector<uint32_t>{0x317155D9, 0x4D1391E6, 0x8F57055F, 0xF3210D3A,
                                                0x9FDBF7CE, 0xE1E1D909, 0x4D68DC89, 0x7D95ADA1}));
  std::vector<uint8_t> ramp(31);
  for (int i = 0; i < 31; ++i) ramp[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(hash32(ramp), (std::vector<uint32_t>{0x4FBE3CC6, 0x9B4C80B0, 0xBA1DFFE4, 0xD72DF748,
                                                 0x00F346A3, 0xB371BD7D, 0x6B769114, 0x619B2114}));
}

TEST(DeltaChecksum, SixtyFourBitFormAgreesBelowFourGiB) {
  // Lengths on both sides of the 32-byte block size, the empty input included.
  for (size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 1000u, 65536u}) {
    auto data = subfile_test::randomBytes(n, static_cast<uint32_t>(n + 7));
    EXPECT_EQ(hash32(data), hash64(data)) << n;
  }
}

TEST(DeltaChecksum, EveryTailByteAndTheLengthCount) {
  // A change of any single byte of a 31-byte tail, and of the length alone,
  // changes the checksum.
  std::vector<uint8_t> base(63, 0);
  auto reference = hash32(base);
  for (size_t i = 0; i < base.size(); ++i) {
    auto changed = base;
    changed[i] = 1;
    EXPECT_NE(hash32(changed), reference) << i;
  }
  // 62 zero bytes add the same zeros as 63, so the length added to the last word is the sole
  // difference.
  std::vector<uint8_t> shorter(62, 0);
  EXPECT_NE(hash32(shorter), reference);
}

TEST(SubfileKeys, CandidatesOfTheNameHash) {
  BareObject dc(1024, 1048576);
  struct {
    const char* name;
    int first;
    int second;
  } rows[] = {{"/a/b", 295, 455}, {"/data/u/file.dat", 165, 773}};
  // 4541 comes with the free slot the name would take, and enter then puts it there. Both names
  // share one object, so the second row runs with slot 295 taken.
  for (const auto& row : rows) {
    int key = -1;
    EXPECT_EQ(dc->ccFindKey(dc.get(), row.name, &key), 4541) << row.name;
    EXPECT_EQ(key, row.first) << row.name;
    ASSERT_EQ(dc.enter(row.name, 10), row.first);
    // A second name is offered the second candidate once the first is taken
    // by another: forced here by taking the first slot with another name.
  }
  BareObject other(1024, 1048576);
  ASSERT_EQ(other.enter("/a/b", 10), 295);
  int key = -1;
  // "/e/a" has the first candidate of "/a/b" and the same length.
  EXPECT_EQ(other->ccFindKey(other.get(), "/e/a", &key), 4541);
  EXPECT_EQ(key, 455);
  ASSERT_EQ(other.enter("/e/a", 10), 455);
  // With 295 and 455 both in use, this third name is expected to be refused with 4521, while 4540
  // reports a name already entered, with its slot in key.
  EXPECT_EQ(other->ccFindKey(other.get(), "/anq", &key), 4521);
  EXPECT_EQ(other->ccFindKey(other.get(), "/e/a", &key), 4540);
  EXPECT_EQ(key, 455);
  EXPECT_EQ(other->ccFindKey(other.get(), "/a/b", &key), 4540);
  EXPECT_EQ(key, 295);
}

TEST(SubfileKeys, DataFileTakesItsSecondCandidateAfterACollision) {
  BareObject dc(1024, 1048576);
  // Occupy slot 165 with an empty entry: an allocated slot is not offered.
  ASSERT_EQ(dc->ccAllocateHashEntry(dc.get(), 165), 0);
  int key = -1;
  EXPECT_EQ(dc->ccFindKey(dc.get(), "/data/u/file.dat", &key), 4541);
  EXPECT_EQ(key, 773);
}

TEST(SubfileKeys, FewerThanTwoSlotsIsACorruptDatabase) {
  BareObject dc(1024, 1048576);
  // Written straight into the header to imitate damage, and put back below so that the clean-up of
  // dc sees the real count.
  dc.header()->slots = 1;
  int key = -1;
  EXPECT_EQ(dc->ccFindKey(dc.get(), "/a/b", &key), 4511);
  dc.header()->slots = 1024;
}

TEST(SubfileKeys, NamesOfAKeyAndBack) {
  BareObject dc(1024, 1048576, "/cache/");
  char name[256];
  // 0x127 is 295, written as eight hexadecimal digits. Kinds 1 and 2 select the two extensions,
  // and 3 is refused with 109.
  ASSERT_EQ(dc->ccGetLocalName(dc.get(), 0x127, 1, name, sizeof name), 0);
  EXPECT_STREQ(name, "/cache/00000127.base");
  ASSERT_EQ(dc->ccGetLocalName(dc.get(), 0x127, 2, name, sizeof name), 0);
  EXPECT_STREQ(name, "/cache/00000127.meta");
  EXPECT_EQ(dc->ccGetLocalName(dc.get(), 1, 3, name, sizeof name), 109);
  int key = -1;
  EXPECT_EQ(dc->ccPathName2Index(dc.get(), "/cache/00000127.base", &key), 0);
  EXPECT_EQ(key, 0x127);
  // 0x400 is 1024, one past the last slot of this object, hence 4545 instead of a key.
  EXPECT_EQ(dc->ccPathName2Index(dc.get(), "/cache/00000400.base", &key), 4545);
  EXPECT_EQ(dc->ccPathName2Index(dc.get(), "/cache/noextension", &key), 109);
}

TEST(SubfileBlocks, BlockSizeFollowsTheFileSize) {
  subfile_test::SeamScope seam;  // the page size as allocation granularity
  BareObject dc(1024, 1048576);
  // The 8, 64 and 128 MiB rows come to 2048 blocks each, as in 64 MiB / 32768. The expected sizes
  // stay between 4096 and 65536, so 1 GiB comes to 16384 blocks.
  struct {
    uint64_t size;
    uint32_t block;
  } rows[] = {
      {1024, 4096},
      {8ull << 20, 4096},
      {64ull << 20, 32768},
      {128ull << 20, 65536},
      {1ull << 30, 65536},
      {(8ull << 20) + 4096, 4096},
  };
  for (const auto& row : rows)
    EXPECT_EQ(dc->ccGetBlockSize(dc.get(), row.size), row.block) << row.size;
}

TEST(SubfileBlocks, TestBlockSizeSwitchRaisesTheThreshold) {
  BareObject dc(1024, 1048576);
  // The switch is global, so it is reset at the end. The checks are EXPECT, which go on after a
  // mismatch, so the reset still runs.
  TEST_DELTABLOCKSIZE.on.store(1);
  TEST_DELTABLOCKSIZE.value = 1000;
  EXPECT_EQ(dc->ccGetBlockSize(dc.get(), 1ull << 20), 1000u);
  EXPECT_EQ(dc->ccGetBlockSize(dc.get(), 64ull << 20), 2049u);
  TEST_DELTABLOCKSIZE.on.store(0);
  TEST_DELTABLOCKSIZE.value = 0;
}

TEST(SubfileBlocks, MappingWindowIsAWholeNumberOfBlocks) {
  BareObject dc(1024, 1048576);
  // 65536 bytes is the largest window here. Blocks of 5000 fit 13 times, giving 65000, and a file
  // of 1000 bytes is mapped whole. diffBlocks relies on this to keep its blocks in step with the
  // checksums.
  struct {
    uint32_t block;
    uint64_t size;
    uint32_t window;
  } rows[] = {
      {4096, 1000, 1000}, {4096, 65536, 65536}, {4096, 65537, 65536},
      {5000, 1 << 20, 65000}, {32768, 64 << 20, 65536}, {65536, 1 << 30, 65536},
  };
  for (const auto& row : rows)
    EXPECT_EQ(dc->ccGetMappingSize(dc.get(), row.block, row.size), row.window)
        << row.block << " " << row.size;
}

}  // namespace
