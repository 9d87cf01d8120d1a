/*
 * Sets the CRC functions against known check values, against a slow bit-at-a-time reference and
 * against each other. The reference shares neither tables nor word loops with the code it checks,
 * so an error in either cannot cancel out. Further tests cover continuing from an earlier
 * register, refused arguments and the name derived from a CRC. The random tests use fixed seeds,
 * so a failure repeats.
 */
#include "common/core/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const unsigned char* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The two CRCs a bit at a time from their polynomials, independent of any table.
uint32_t bitwiseMsbFirst(const unsigned char* p, size_t n, uint32_t r) {
  for (size_t i = 0; i < n; i++) {
    // Bits leave at the top of the register here, so the byte enters there.
    r ^= static_cast<uint32_t>(p[i]) << 24;
    for (int bit = 0; bit < 8; bit++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return r;
}

uint32_t bitwiseReflected(const unsigned char* p, size_t n, uint32_t r) {
  for (size_t i = 0; i < n; i++) {
    // The reflected form shifts right, so the byte enters at the low end.
    r ^= p[i];
    for (int bit = 0; bit < 8; bit++) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  return r;
}

TEST(KvdCrc32, CheckValuesWithoutInversion) {
  struct Case {
    const char* text;
    uint32_t start;
    uint32_t result;
  };
  const Case cases[] = {
      {"123456789", 0xFFFFFFFF, 0x0376E6E7},  // CRC-32/MPEG-2; inverted 0xFC891918 (BZIP2)
      {"abc", 0, 0x2C17398C},                 // the verb checksum from a zero register
  };
  for (const Case& c : cases) {
    uint32_t crc = c.start;
    EXPECT_EQ(kvd_crc_32(u(c.text), static_cast<int32_t>(strlen(c.text)), &crc), 0);
    EXPECT_EQ(crc, c.result) << c.text;
  }
  uint32_t crc = 0xFFFFFFFF;
  kvd_crc_32(u("123456789"), 9, &crc);
  EXPECT_EQ(~crc, 0xFC891918u);
}

// The 9-byte call takes one 8-byte word step and one tail byte, while 4 and 5 bytes use only the
// tail loop, so this also compares the two loops.
TEST(KvdCrc32, ContinuesFromTheCallersRegister) {
  uint32_t whole = 0xFFFFFFFF, parts = 0xFFFFFFFF;
  kvd_crc_32(u("123456789"), 9, &whole);
  kvd_crc_32(u("1234"), 4, &parts);
  kvd_crc_32(u("56789"), 5, &parts);
  EXPECT_EQ(parts, whole);
}

TEST(KvdCrc32, RefusesBadArgumentsBeforeTouchingTheRegister) {
  uint32_t crc = 0x12345678;
  EXPECT_EQ(kvd_crc_32(nullptr, 9, &crc), 1);
  EXPECT_EQ(kvd_crc_32(u("1"), 0, &crc), 2);
  // A negative length must be refused before it is converted to size_t, where it would become a
  // huge count.
  EXPECT_EQ(kvd_crc_32(u("1"), -5, &crc), 2);
  EXPECT_EQ(crc, 0x12345678u);
  EXPECT_EQ(kvd_crc_32(u("1"), 1, nullptr), 3);
}

TEST(CheckSumBuff, StandardCrc32WhenTheCallerInverts) {
  uint32_t crc = 0;
  EXPECT_EQ(CheckSumBuff(u("123456789"), 9, &crc, 0xFFFFFFFF), 0);
  EXPECT_EQ(~crc, 0xCBF43926u);
  EXPECT_EQ(CheckSumBuff(u("ignored"), 0, &crc, 0x0BADF00D), 0);
  EXPECT_EQ(crc, 0x0BADF00Du);
}

TEST(CrcTables, FollowTheirPolynomials) {
  EXPECT_EQ(kvd_crctab[0], 0u);
  // Byte 1 enters as 0x01000000; seven shifts bring its bit to the top, and the eighth drops it
  // and XORs in the polynomial. In the reflected table entry 128 does the same towards the low
  // end.
  EXPECT_EQ(kvd_crctab[1], 0x04C11DB7u);
  EXPECT_EQ(kvd_crctab[255], 0xB1F740B4u);
  EXPECT_EQ(checksum_table[1], 0x77073096u);
  EXPECT_EQ(checksum_table[128], 0xEDB88320u);
  EXPECT_EQ(checksum_table[255], 0x2D02EF8Du);
}

// The word-at-a-time loops against the bit-at-a-time form: every length from 0
// to 64 (tails of 0 to 7 bytes behind 0 to 8 words) at every start offset
// within a word, from random registers. Each buffer is a heap block of
// exactly its bytes, so that the sanitizers catch a read past its end.
TEST(CrcWords, MatchTheBitwiseFormAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  for (size_t offset = 0; offset < 16; offset++)
    for (size_t len = 0; len <= 64; len++) {
      std::unique_ptr<unsigned char[]> block(new unsigned char[offset + len]);
      unsigned char* p = block.get() + offset;
      for (size_t i = 0; i < len; i++) p[i] = static_cast<unsigned char>(rng());
      const uint32_t start = static_cast<uint32_t>(rng());
      uint32_t reflected = 0;
      ASSERT_EQ(CheckSumBuff(p, static_cast<uint32_t>(len), &reflected, start), 0);
      ASSERT_EQ(reflected, bitwiseReflected(p, len, start)) << "offset " << offset << " length " << len;
      if (len == 0) continue;  // kvd_crc_32 refuses it
      uint32_t msbFirst = start;
      ASSERT_EQ(kvd_crc_32(p, static_cast<int32_t>(len), &msbFirst), 0);
      ASSERT_EQ(msbFirst, bitwiseMsbFirst(p, len, start)) << "offset " << offset << " length " << len;
    }
}

TEST(CrcWords, LongBufferInUnevenPiecesEqualsOneCall) {
  std::mt19937 rng(8);
  // 100003 is 8 * 12500 + 3, so the single calls end in a 3-byte tail.
  std::vector<unsigned char> data(100003);
  for (auto& c : data) c = static_cast<unsigned char>(rng());
  uint32_t msbWhole = 0xFFFFFFFF, reflectedWhole = 0;
  kvd_crc_32(data.data(), static_cast<int32_t>(data.size()), &msbWhole);
  CheckSumBuff(data.data(), static_cast<uint32_t>(data.size()), &reflectedWhole, 0xFFFFFFFF);
  EXPECT_EQ(msbWhole, bitwiseMsbFirst(data.data(), data.size(), 0xFFFFFFFF));
  EXPECT_EQ(reflectedWhole, bitwiseReflected(data.data(), data.size(), 0xFFFFFFFF));
  uint32_t msb = 0xFFFFFFFF, reflected = 0xFFFFFFFF;
  // The pieces run 1, 4, 13, 40, 121 and so on; the step stays between 1 and 997, so the loop
  // advances and the word and tail boundaries keep shifting.
  for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 997 + 1) {
    const size_t n = std::min(step, data.size() - pos);
    kvd_crc_32(data.data() + pos, static_cast<int32_t>(n), &msb);
    // The start is passed by value, so one variable can be both the starting register and the
    // result.
    CheckSumBuff(data.data() + pos, static_cast<uint32_t>(n), &reflected, reflected);
  }
  EXPECT_EQ(msb, msbWhole);
  EXPECT_EQ(reflected, reflectedWhole);
}

TEST(UtGenerateCrc, IsTheByteStepOfKvdCrc32) {
  uint32_t a = 0xFFFFFFFF, b = 0xFFFFFFFF;
  for (int byte = 0; byte < 256; byte++) {
    // 7 is odd, so byte * 7 + 3 modulo 256 gives each byte value exactly once.
    unsigned char c = static_cast<unsigned char>(byte * 7 + 3);
    utGenerateCRC(&a, c);
    kvd_crc_32(&c, 1, &b);
    ASSERT_EQ(a, b) << byte;
  }
}

TEST(UtGenerateHashedName, EightDigitsLeastSignificantFirst) {
  char name[9];
  memset(name, 'x', sizeof name);
  utGenerateHashedName("abc", name);
  EXPECT_STREQ(name, "56440331");
  utGenerateHashedName("", name);
  EXPECT_EQ(strlen(name), 8u);
  char nullName[9];
  utGenerateHashedName(nullptr, nullName);
  // Null and the empty text both hash 64 zero bytes.
  EXPECT_STREQ(nullName, name);
}

TEST(UtGenerateHashedName, OnlyTheFirst64BytesCount) {
  const std::string base(64, 'k');
  char a[9], b[9], c[9];
  utGenerateHashedName((base + "server one").c_str(), a);
  utGenerateHashedName((base + "another server").c_str(), b);
  // Here byte 64 is zero padding instead of 'k', which shows that the last byte counted matters.
  utGenerateHashedName(base.substr(0, 63).c_str(), c);
  EXPECT_STREQ(a, b);
  EXPECT_STRNE(a, c);
}

}  // namespace
