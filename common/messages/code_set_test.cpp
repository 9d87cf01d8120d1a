// The single-byte code-page tables and their conversions. Golden values are
// those of the published character sets.
#include "common/messages/code_set.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CodePageTables, PublishedValuesAndGaps) {
  struct Case {
    int codePage;
    unsigned char byte;
    uint16_t unicode;
  };
  // 0xFFFF marks a byte without a character: 0x80 lies outside code page 367, and control bytes
  // such as 0x0A count as gaps too. Byte 0xE6 is Greek mu (0x03BC) in 437 but the micro sign
  // (0x00B5) in 850, so one table cannot stand in for the other.
  const Case cases[] = {
      {367, 'A', 0x0041},  {367, 0x80, 0xFFFF}, {367, 0x7F, 0xFFFF}, {367, 0x0A, 0xFFFF},
      {819, 0xE9, 0x00E9}, {819, 0x85, 0xFFFF}, {819, 0xA0, 0x00A0}, {819, 0xFF, 0x00FF},
      {437, 0xE6, 0x03BC}, {437, 0x9B, 0x00A2}, {437, 0xFF, 0x00A0}, {437, 0xB0, 0x2591},
      {850, 0x9B, 0x00F8}, {850, 0xE6, 0x00B5}, {850, 0xD5, 0x0131}, {850, 0x1F, 0xFFFF},
  };
  for (const Case& c : cases) {
    const uint16_t* table = nlsGetUCSTable(c.codePage);
    ASSERT_NE(table, nullptr) << c.codePage;
    EXPECT_EQ(table[c.byte], c.unicode) << c.codePage << " byte " << int(c.byte);
  }
  EXPECT_EQ(nlsGetUCSTable(1252), nullptr);
}

TEST(CodePageTables, LocalToUcs) {
  const unsigned char bytes[] = {'a', 0xE9};
  uint16_t out[4] = {};
  // Starts at a value that no call here produces, so the check for 4 (two characters of 2 bytes)
  // shows that the count was set.
  size_t written = 99;
  EXPECT_EQ(nlsLocalToUcs(819, bytes, 2, out, sizeof out, &written), 0);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(out[0], 0x0061);
  EXPECT_EQ(out[1], 0x00E9);
  EXPECT_EQ(nlsLocalToUcs(367, bytes, 2, out, sizeof out, &written), -2);
  const unsigned char mu = 0xE6;
  EXPECT_EQ(nlsLocalToUcs(437, &mu, 1, out, sizeof out, &written), 0);
  EXPECT_EQ(out[0], 0x03BC);
  EXPECT_EQ(nlsLocalToUcs(1252, bytes, 2, out, sizeof out, &written), -1);
  // Two bytes hold 'a' alone: the call fails at 0xE9, but the count still reports the one value
  // stored.
  EXPECT_EQ(nlsLocalToUcs(819, bytes, 2, out, 2, &written), -2);  // room for one value only
  EXPECT_EQ(written, 2u);
}

TEST(CodePageTables, UcsToLocal) {
  char out[8];
  size_t chars = 0;
  const uint16_t latin[] = {0x0041, 0x00E9};
  EXPECT_EQ(nlsUcsToLocal(819, latin, sizeof latin, out, sizeof out, &chars), 0);
  EXPECT_EQ(chars, 2u);
  EXPECT_EQ(std::string(out), "A\xE9");
  EXPECT_EQ(nlsUcsToLocal(367, latin, sizeof latin, out, sizeof out, &chars), -2);
  // The failure at 0x00E9 leaves the part converted before it in place, terminated.
  EXPECT_STREQ(out, "A");
  const uint16_t mu[] = {0x03BC};
  EXPECT_EQ(nlsUcsToLocal(437, mu, sizeof mu, out, sizeof out, &chars), 0);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xE6);
  // Control values have no byte in 850, just as byte 0x1F has no character in its table.
  const uint16_t control[] = {0x0007};
  EXPECT_EQ(nlsUcsToLocal(850, control, sizeof control, out, sizeof out, &chars), -2);
  EXPECT_EQ(nlsUcsToLocal(500, latin, sizeof latin, out, sizeof out, &chars), -1);
  EXPECT_EQ(nlsUcsToLocal(819, latin, sizeof latin, out, 2, &chars), -2);  // one byte and the NUL
  EXPECT_STREQ(out, "A");
}

}  // namespace
