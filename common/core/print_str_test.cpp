// Byte strings shown as text or hexadecimal.
#include "common/core/print_str.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string toBuf(const std::vector<uint8_t>& bytes, CharForm form) {
  std::string text(PrintStrSize(static_cast<int>(bytes.size()), form) + 1, '#');
  PrintStrToBuf(text.data(), bytes.data(), static_cast<int>(bytes.size()), form);
  return std::string(text.c_str());
}

TEST(PrintStrToBuf, FormsTable) {
  struct Case {
    std::vector<uint8_t> bytes;
    CharForm form;
    std::string expected;
  };
  const Case cases[] = {
      {{0x41, 0x00}, kCharFormAscii, "A."},
      {{0x41, 0x00}, kCharFormHex, "4100"},
      {{0xC1, 0x40, 0x81, 0x25}, kCharFormEbcdic, "A a."},  // EBCDIC A, blank, a, line feed
      {{0x61, 0x7F}, 9, "a."},                               // other forms show text
      {{0x41, 0x42}, kCharFormAuto, "AB"},
      {{}, kCharFormHex, ""},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, kCharFormHexGroups, "01020304 05060708 09"},
  };
  for (const Case& c : cases) EXPECT_EQ(toBuf(c.bytes, c.form), c.expected) << c.expected;
}

TEST(PrintStrToBuf, GroupedHexBreaksTheLineAfterEightGroups) {
  std::vector<uint8_t> bytes(33, 0xAB);
  std::string expected;
  for (int i = 0; i < 33; ++i) {
    if (i > 0 && i % 4 == 0) expected += ' ';
    if (i == 32) expected += '\n';
    expected += "AB";
  }
  std::string text = toBuf(bytes, kCharFormHexGroups);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.size(), PrintStrSize(33, kCharFormHexGroups));  // the size is exact for hex
}

TEST(PrintStr, WritesTheSameToAStream) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  ASSERT_NE(f, nullptr);
  const uint8_t bytes[] = {0x41, 0x00, 0x7A};
  PrintStr(f, bytes, 3, kCharFormAscii);
  PrintStr(f, bytes, 3, kCharFormHex);
  PrintStr(f, bytes, 0, kCharFormHex);
  fclose(f);
  EXPECT_EQ(std::string(data, size), "A.z41007A");
  free(data);
}

}  // namespace
