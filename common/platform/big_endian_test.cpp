#include "common/platform/big_endian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Each field is written one byte past the start of a buffer filled with a
// sentinel, so the field sits at an odd address and its neighbours show any
// stray write.
constexpr uint8_t kSentinel = 0xA5;

void expectFieldWithIntactNeighbours(const std::vector<uint8_t>& buffer,
                                     const std::vector<uint8_t>& golden) {
  ASSERT_EQ(buffer.size(), golden.size() + 2);
  EXPECT_EQ(buffer.front(), kSentinel);
  EXPECT_EQ(buffer.back(), kSentinel);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.end() - 1), golden);
}

TEST(BigEndianTest, TwoByteFieldsAreMostSignificantFirst) {
  struct Case {
    uint16_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {0x1234, {0x12, 0x34}},
      {0x0000, {0x00, 0x00}},
      {0xFF01, {0xFF, 0x01}},
      {0x00FF, {0x00, 0xFF}},
      {0xFFFF, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(4, kSentinel);
    SetTwo(buffer.data() + 1, c.value);
    expectFieldWithIntactNeighbours(buffer, c.bytes);
    EXPECT_EQ(GetTwo(c.bytes.data()), c.value) << std::hex << c.value;
  }
}

TEST(BigEndianTest, FourByteFieldsAreMostSignificantFirst) {
  struct Case {
    uint32_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {0x01020304, {0x01, 0x02, 0x03, 0x04}},
      {4294967294u, {0xFF, 0xFF, 0xFF, 0xFE}},
      {0x80000000, {0x80, 0x00, 0x00, 0x00}},
      {0x000000FF, {0x00, 0x00, 0x00, 0xFF}},
      {0, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(6, kSentinel);
    SetFour(buffer.data() + 1, c.value);
    expectFieldWithIntactNeighbours(buffer, c.bytes);
    EXPECT_EQ(GetFour(c.bytes.data()), c.value) << std::hex << c.value;
  }
}

TEST(BigEndianTest, EightByteFieldsAreTheHighWordThenTheLowWord) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {(uint64_t{1} << 32) + 2, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}},
      {0x0102030405060708, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {0x8000000000000001, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {0x00000000FFFFFFFF, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(10, kSentinel);
    SetEight(buffer.data() + 1, c.value);
    expectFieldWithIntactNeighbours(buffer, c.bytes);
    EXPECT_EQ(GetEight(c.bytes.data()), c.value) << std::hex << c.value;
  }
}

TEST(BigEndianTest, NegativeValuesTravelAsTheirBitPattern) {
  uint8_t field[4];
  SetFour(field, static_cast<uint32_t>(int32_t{-2}));
  EXPECT_EQ(static_cast<int32_t>(GetFour(field)), -2);
  uint8_t wide[8];
  SetEight(wide, static_cast<uint64_t>(int64_t{-3}));
  EXPECT_EQ(static_cast<int64_t>(GetEight(wide)), -3);
  uint8_t narrow[2];
  SetTwo(narrow, static_cast<uint16_t>(int16_t{-1}));
  EXPECT_EQ(static_cast<int16_t>(GetTwo(narrow)), -1);
}

TEST(BigEndianTest, ReadsFromAnOddAddress) {
  const uint8_t bytes[] = {0xEE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xEE};
  EXPECT_EQ(GetTwo(bytes + 1), 0x1234);
  EXPECT_EQ(GetFour(bytes + 1), 0x12345678u);
  EXPECT_EQ(GetEight(bytes + 1), 0x123456789ABCDEF0u);
}

}  // namespace
