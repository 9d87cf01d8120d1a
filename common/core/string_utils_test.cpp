#include "common/core/string_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/cstring_test_locale.h"

namespace {

using StringUtilsTest = CStringTest;

TEST_F(StringUtilsTest, UpperCaseWritesModeAndBits) {
  const struct {
    const char* name;
    const char* upper;
    uint8_t mask0;
    int length;
  } cases[] = {
      {"aBc", "ABC", 0x15, 1},
      {"abc", "ABC", 0x02, 1},
      {"ABC", "ABC", 0x00, 1},
      {"123", "123", 0x01, 1},
      {"", "", 0x01, 1},
      {"äb", "äB", 0x05, 1},     // a two-byte character: mode 1, no bit of its own
      {"a1B", "A1B", 0x05, 1},   // digits take no bit
      {"aBcDeF", "ABCDEF", 0x55, 1},
  };
  for (const auto& c : cases) {
    char name[16];
    strcpy(name, c.name);
    uint8_t mask[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int length = -1;
    EXPECT_EQ(UpperCase(name, mask, &length, 0), c.length) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_STREQ(name, c.upper);
    EXPECT_EQ(mask[0], c.mask0) << c.name;
    EXPECT_EQ(mask[c.length], 0xEE) << c.name << ": byte past the mask written";
  }
}

TEST_F(StringUtilsTest, MaskBitsContinueInTheNextByte) {
  // Six cased characters fill bits 2-7 of byte 0; the seventh goes to bit 0
  // of byte 1.
  char name[] = "aBcDeFg";
  uint8_t mask[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(UpperCase(name, mask, nullptr, 0), 2);
  EXPECT_EQ(mask[0], 0x55);
  EXPECT_EQ(mask[1], 0x01);
  EXPECT_EQ(mask[2], 0xEE);

  char restored[] = "ABCDEFG";
  MixCase(restored, mask, 2, 0);
  EXPECT_STREQ(restored, "aBcDeFg");
  char cut[] = "ABCDEFG";
  MixCase(cut, mask, 1, 0);  // bits past the length count as 0
  EXPECT_STREQ(cut, "aBcDeFG");
}

TEST_F(StringUtilsTest, MixCaseRestoresWhatUpperCaseRecorded) {
  const char* names[] = {"aBc", "abc", "ABC", "123", "", "äbC", "Mixed.Case_File-09", "x"};
  for (const char* original : names) {
    char name[32];
    strcpy(name, original);
    uint8_t mask[8] = {};
    int length = UpperCase(name, mask, nullptr, 0);
    MixCase(name, mask, length, 0);
    EXPECT_STREQ(name, original);
  }
}

TEST_F(StringUtilsTest, MixCaseModesWithoutBits) {
  const uint8_t allLower[] = {0x02};
  char a[] = "ÄBC";
  MixCase(a, allLower, 1, 0);
  EXPECT_STREQ(a, "äbc");
  char b[] = "ÄBC";
  MixCase(b, allLower, 1, 1);  // byte by byte: the two-byte letter stays
  EXPECT_STREQ(b, "Äbc");
  const uint8_t nothing[] = {0x00};
  const uint8_t three[] = {0x03};
  char c[] = "ABC";
  MixCase(c, nothing, 1, 0);
  MixCase(c, three, 1, 0);
  MixCase(c, allLower, 0, 0);
  EXPECT_STREQ(c, "ABC");
}

TEST_F(StringUtilsTest, CompressPathName) {
  const struct {
    const char* path;
    int max;
    const char* expected;
  } cases[] = {
      {"/a/bbbb/cccc/dddd/eeee", 16, "/a/.../dddd/eeee"},
      {"/a/bbbb/cccc/dddd/eeee", 11, "/a/.../eeee"},
      {"/a/bbbb/cccc/dddd/eeee", 10, "/a/bbbb/cccc/dddd/eeee"},
      {"/a/bbbb/cccc/dddd/eeee", 22, "/a/bbbb/cccc/dddd/eeee"},
      {"dir/aaaa/bbbb/file", 14, "dir/.../file"},
      {"nodirectoryatall", 4, "nodirectoryatall"},
      {"/onlyone", 4, "/onlyone"},
      {"/a/b", 2, "/a/b"},
  };
  for (const auto& c : cases) {
    char path[64];
    strcpy(path, c.path);
    strCompressPathName(path, c.max);
    EXPECT_STREQ(path, c.expected) << c.path << " " << c.max;
    if (strcmp(path, c.path) != 0) {
      EXPECT_LE(strlen(path), static_cast<size_t>(c.max));
    }
  }
}

TEST_F(StringUtilsTest, CheckRoot) {
  const char* root = "/";
  const char* home = "/home";
  EXPECT_STREQ(strCheckRoot(root, "/fs"), "");
  EXPECT_STREQ(strCheckRoot(root, "letters"), "/");
  EXPECT_STREQ(strCheckRoot(root, ""), "");
  EXPECT_STREQ(strCheckRoot(root, nullptr), "");
  EXPECT_STREQ(strCheckRoot(nullptr, "/fs"), "");
  EXPECT_EQ(strCheckRoot(home, "/fs"), home);
  EXPECT_EQ(strCheckRoot(home, "letters"), home);
}

TEST_F(StringUtilsTest, StripSpaces) {
  char blanks[] = "   ";
  strStripTrailingSpaces(blanks);
  EXPECT_STREQ(blanks, "");
  char text[] = " \tä b \n";
  strStripTrailingSpaces(text);
  EXPECT_STREQ(text, " \tä b");
  EXPECT_STREQ(strStripLeadingSpaces(text), "ä b");
  EXPECT_STREQ(strStripLeadingSpaces("   "), "");
  EXPECT_EQ(strStripLeadingSpaces(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(StringUtilsTest, TwoByteUnitsAreBigEndian) {
  char units[8];
  memset(units, 0x55, sizeof units);
  int length = -1;
  strLocalToUcs("ab", 2, units, sizeof units, &length);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(units, 4), std::string("\0a\0b", 4));
  EXPECT_EQ(units[4], 0x55);
  strLocalToUcs("abc", 3, units, 5, &length);  // a third unit would pass 5 bytes
  EXPECT_EQ(length, 4);

  char local[8];
  strUcsToLocal("\0x\0y\0", 5, local, sizeof local, &length);
  EXPECT_EQ(length, 2);
  EXPECT_STREQ(local, "xy");
  strUcsToLocal("\0x\0y", 4, local, 2, &length);
  EXPECT_EQ(length, 1);
  EXPECT_STREQ(local, "x");
}

TEST_F(StringUtilsTest, ConvertCharCountsCharacters) {
  char path[] = "a/ä/b/c";
  strConvertChar(path, '/', '\\', 4);
  EXPECT_STREQ(path, "a\\ä\\b/c");
  char same[] = "a/b";
  strConvertChar(same, '/', '/', 10);
  EXPECT_STREQ(same, "a/b");
}

TEST_F(StringUtilsTest, FileSpaceNameComparisons) {
  EXPECT_EQ(strStrCmpFS("/fs", "/fs"), 0);
  EXPECT_LT(strStrCmpFS("/fa", "/fs"), 0);
  EXPECT_EQ(strStrCmpFS("/fs", L"/fs"), 0);
  EXPECT_NE(strStrCmpFS("/FS", "/fs", 1), 0);
  EXPECT_EQ(strStrCmpFS("/FS", "/fs", 0), 0);
  EXPECT_EQ(strStrnCmpFS("/fs/dir", "/fs", 3), 0);
  EXPECT_LT(strStrnCmpFS("/fs/dir", "/fs/", 3), 0);
  EXPECT_GT(strStrnCmpFS("/fs/dir", "/f", 3), 0);
  EXPECT_EQ(strStrnCmpFS("/fs", "/fs", 30), 0);
}

}  // namespace
