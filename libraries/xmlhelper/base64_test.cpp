#include "libraries/xmlhelper/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

struct Vector {
  Bytes bytes;
  std::string text;
};

// Standard vectors; the zero bytes of a last group are kept by its pad count.
const Vector kVectors[] = {
    {"", ""},
    {"a", "YQ=="},
    {"ab", "YWI="},
    {"abc", "YWJj"},
    {"abcd", "YWJjZA=="},
    {Bytes("\0", 1), "AA=="},
    {Bytes("\0\x01", 2), "AAE="},
    {Bytes("\0\0", 2), "AAA="},
    {Bytes("a\0b", 3), "YQBi"},
    {Bytes("\xff\xfe\xfd\0", 4), "//79AA=="},
};

TEST(Base64Test, EncodesAndDecodesTheVectorsBothWays) {
  for (const auto& v : kVectors) {
    std::string encoded;
    ASSERT_TRUE(ConvertBinaryToBase64(v.bytes.data(), static_cast<int>(v.bytes.size()), encoded));
    EXPECT_EQ(encoded, v.text);

    std::vector<char> buffer(v.text.size() + 8, 'x');
    int len = static_cast<int>(buffer.size());
    ASSERT_TRUE(ConvertBase64ToBinary(v.text, buffer.data(), len)) << v.text;
    EXPECT_EQ(Bytes(buffer.data(), static_cast<std::size_t>(len)), v.bytes) << v.text;
    EXPECT_EQ(buffer[static_cast<std::size_t>(len)], '\0');
  }
}

TEST(Base64Test, StringWrappersRoundTripAndCutAtAZeroByte) {
  std::string s = "abc";
  ASSERT_TRUE(ConvertStringToBase64(s));
  EXPECT_EQ(s, "YWJj");
  ASSERT_TRUE(ConvertBase64ToString(s));
  EXPECT_EQ(s, "abc");

  std::string empty;
  EXPECT_TRUE(ConvertStringToBase64(empty));
  EXPECT_EQ(empty, "");
  EXPECT_TRUE(ConvertBase64ToString(empty));
  EXPECT_EQ(empty, "");

  std::string cut = "YQBi";
  ASSERT_TRUE(ConvertBase64ToString(cut));
  EXPECT_EQ(cut, "a");
}

// Eight characters need nine bytes of room: a wrapper sized by groups alone
// (seven) would refuse them.
TEST(Base64Test, StringDecoderNeverFailsForTheText) {
  for (std::string text : {"YWJjZGVm", "YWJjZGVmZw==", "YW Jj\nZA==", "Y", "===="}) {
    std::string s = text;
    EXPECT_TRUE(ConvertBase64ToString(s)) << text;
  }
  std::string eight = "YWJjZGVm";
  ConvertBase64ToString(eight);
  EXPECT_EQ(eight, "abcdef");
}

TEST(Base64Test, CharactersOutsideTheAlphabetAreSkipped) {
  std::string s = "Y W\r\nJ*j";
  ASSERT_TRUE(ConvertBase64ToString(s));
  EXPECT_EQ(s, "abc");
}

TEST(Base64Test, ShortBinaryBufferFailsAndStaysZeroed) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  int len = 3;  // shorter than the four characters
  EXPECT_FALSE(ConvertBase64ToBinary("YWJj", buffer, len));
  EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));
  EXPECT_EQ(buffer[3], 'x');  // nothing past the length given
}

// Capacities around the limits: -1 below them, and no byte is ever written at
// or past the capacity, whether the call succeeds or not.
TEST(Base64Test, CapacityLimitsAreExactAndNeverOverrun) {
  struct Case {
    std::string input;
    bool encode;
    int capacity;
    int result;
  };
  const Case cases[] = {
      {"", true, 0, -1},       {"", true, 1, 0},
      {"a", true, 1, -1},      {"a", true, 8, -1},     {"a", true, 9, 0},
      {"abcd", true, 12, -1},  {"abcd", true, 13, 0},
      {"abcdefghijklm", true, 13, -1},  // one group short of 4*5+5
      {"abcdefghijklm", true, 25, 0},
      {"", false, 0, -1},      {"", false, 1, 0},
      {"YQ==", false, 3, -1},  {"YQ==", false, 4, 0},
      {"YWJjZGVm", false, 7, -1}, {"YWJjZGVm", false, 8, 0},
      {"YWJjZA=", false, 7, 0},  {"YWJjZA=", false, 6, -1},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(static_cast<std::size_t>(c.capacity) + 16, '#');
    int capacity = c.capacity;
    int rc = c.encode ? Base64Encode(c.input.data(), static_cast<int>(c.input.size()), buffer.data(), capacity)
                      : Base64Decode(c.input.data(), static_cast<int>(c.input.size()), buffer.data(), capacity);
    EXPECT_EQ(rc, c.result) << c.input << " capacity " << c.capacity;
    for (std::size_t i = static_cast<std::size_t>(c.capacity); i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], '#') << c.input << " wrote at " << i;
    if (rc == -1) {
      EXPECT_EQ(capacity, c.capacity);
    }
  }
}

}  // namespace
