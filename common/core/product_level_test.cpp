// The product level table: build numbers to levels and products and back.
#include "common/core/product_level.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

bool allZero(const vrlmInfo& info) {
  vrlmInfo zero;
  memset(&zero, 0, sizeof zero);
  // A byte comparison also covers the name field past its terminator. The five single bytes and
  // the 11 of the name fill 16, so flag follows without padding that could differ.
  return memcmp(&info, &zero, sizeof info) == 0;
}

TEST(ProductLevels, ABuildGivesItsLevelSubLevelProductAndFlag) {
  vrlmInfo info;
  // The 0xAA pattern exposes any field that the call leaves unwritten.
  memset(&info, 0xAA, sizeof info);
  // 0x84 is 0x80 plus 4, hence flag 1 and sub-level 4.
  vrlmGetInfo(34, 0x84, &info);
  EXPECT_EQ(info.version, 6);
  EXPECT_EQ(info.release, 1);
  EXPECT_EQ(info.level, 5);
  EXPECT_EQ(info.subLevel, 4);
  EXPECT_EQ(info.productCode, 4);
  EXPECT_STREQ(info.productName, "ZNX KVD");
  EXPECT_EQ(info.flag, 1u);
  // The rest of the name field is cleared, not left from before.
  for (size_t i = strlen(info.productName); i < sizeof info.productName; ++i)
    EXPECT_EQ(info.productName[i], '\0') << i;

  // The record still holds the longer name and a set flag from build 34; 0x7F is the largest
  // sub-level that leaves the flag at 0.
  vrlmGetInfo(1, 0x7F, &info);
  EXPECT_EQ(info.version, 5);
  EXPECT_EQ(info.release, 1);
  EXPECT_EQ(info.level, 0);
  EXPECT_EQ(info.subLevel, 0x7F);
  EXPECT_EQ(info.productCode, 3);
  EXPECT_STREQ(info.productName, "KVD");
  EXPECT_EQ(info.flag, 0u);
}

TEST(ProductLevels, ABuildNotInTheTableLeavesTheRecordZero) {
  // 35 is the first number past the last row and 255 the largest a build can hold.
  for (uint8_t build : {0, 35, 200, 255}) {
    vrlmInfo info;
    memset(&info, 0xAA, sizeof info);
    vrlmGetInfo(build, 0x84, &info);
    EXPECT_TRUE(allZero(info)) << int(build);
  }
  vrlmGetInfo(34, 0, nullptr);  // ignored
}

TEST(ProductLevels, EveryRowRoundTripsAndNamesItsProduct) {
  int rows = 0;
  for (const vrlmEntry* row = vrlmTable; row->build != 0; ++row, ++rows) {
    EXPECT_EQ(row->build, rows + 1);  // numbered from 1 without gaps
    // The lookup returns the first match, so equality also shows that no earlier row has the same
    // four values.
    EXPECT_EQ(vrlmGetBuild(row->version, row->release, row->level, row->productCode), row->build);
    vrlmInfo info;
    vrlmGetInfo(row->build, 0, &info);
    EXPECT_EQ(info.productCode, row->productCode);
    EXPECT_STREQ(info.productName, row->productCode == 3 ? "KVD" : "ZNX KVD") << int(row->build);
  }
  EXPECT_EQ(rows, 34);
  const vrlmEntry& end = vrlmTable[34];
  EXPECT_EQ(end.version | end.release | end.level | end.productCode, 0);
}

TEST(ProductLevels, ALevelNeedsItsOwnProductCode) {
  EXPECT_EQ(vrlmGetBuild(5, 1, 0, 4), 0);
  EXPECT_EQ(vrlmGetBuild(5, 1, 0, 3), 1);
  EXPECT_EQ(vrlmGetBuild(6, 1, 5, 4), 34);
  EXPECT_EQ(vrlmGetBuild(6, 3, 0, 4), 33);
  EXPECT_EQ(vrlmGetBuild(5, 1, 7, 3), 7);
  // The scan ends on the zero row before comparing it, so four zeros do not match.
  EXPECT_EQ(vrlmGetBuild(0, 0, 0, 0), 0);  // the ending row is no level
  EXPECT_EQ(vrlmGetBuild(7, 0, 0, 4), 0);
}

TEST(ProductLevels, TheClientsOwnLevelIsInTheTable) {
  vrlmVerify();  // stops the process when it is not
  SUCCEED();
}

}  // namespace
