#include "common/files/attrib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The 24-byte local-backup form written from its layout: version, seven bytes
// verbatim, a big-endian 64-bit value, two bytes, a big-endian 16-bit and a
// big-endian 32-bit value.
const std::vector<uint8_t> kLocalBackupGolden = {
    0xC9,                                            // 201
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,        // verbatim
    0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,  // 64-bit
    0xA1, 0xA2,                                      // two bytes
    0xB1, 0xB2,                                      // 16-bit
    0xC1, 0xC2, 0xC3, 0xC4,                          // 32-bit
};

localBkupDepAttrib_t localBackupFixture() {
  localBkupDepAttrib_t lb{};
  lb.lbVersion = 201;
  const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  memcpy(lb.lbBytes, bytes, sizeof bytes);
  lb.lbValue64 = 0x1020304050607080ULL;
  lb.lbByte1 = 0xA1;
  lb.lbByte2 = 0xA2;
  lb.lbValue16 = 0xB1B2;
  lb.lbValue32 = 0xC1C2C3C4;
  return lb;
}

TEST(LocalBackupForm, WritesTheLayoutByteForByte) {
  localBkupDepAttrib_t lb = localBackupFixture();
  std::vector<uint8_t> net(26, 0xEE);
  EXPECT_EQ(lbDepAttibToNet(net.data(), &lb), 24);
  EXPECT_EQ(std::vector<uint8_t>(net.begin(), net.begin() + 24), kLocalBackupGolden);
  EXPECT_EQ(net[24], 0xEE);  // nothing past the form
  EXPECT_EQ(net[25], 0xEE);
}

TEST(LocalBackupForm, ReadsTheLayoutIntoHostOrder) {
  localBkupDepAttrib_t lb{};
  ASSERT_EQ(lbNetToDepAttib(&lb, kLocalBackupGolden.data(), 201), 0);
  localBkupDepAttrib_t expected = localBackupFixture();
  EXPECT_EQ(memcmp(&lb, &expected, sizeof lb), 0);
}

TEST(LocalBackupForm, AnotherVersionOrANullPointerIsRefusedAndTouchesNothing) {
  localBkupDepAttrib_t lb;
  memset(&lb, 0x5A, sizeof lb);
  localBkupDepAttrib_t before = lb;
  EXPECT_EQ(lbNetToDepAttib(&lb, kLocalBackupGolden.data(), 200), 109);
  EXPECT_EQ(lbNetToDepAttib(&lb, kLocalBackupGolden.data(), 8), 109);
  EXPECT_EQ(lbNetToDepAttib(&lb, nullptr, 201), 109);
  EXPECT_EQ(lbNetToDepAttib(nullptr, kLocalBackupGolden.data(), 201), 109);
  EXPECT_EQ(memcmp(&lb, &before, sizeof lb), 0);
}

}  // namespace
