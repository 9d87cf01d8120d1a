/*
 * Exercises the 64-bit helpers mostly through tables of operands and expected results,
 * concentrating on the edges: zero operands, values around 2^32 and 2^64, and text that is
 * malformed or too large. Output variables start with junk values and text buffers are sized to
 * fit, so that a missing store or a write past the end can show up.
 */
#include "common/core/arith64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/core_constants.h"

namespace {

// The smallest value with a nonzero high word, used to check carries and borrows between the
// halves.
constexpr uint64_t kTwo32 = uint64_t{1} << 32;

TEST(Arith64Test, ValuesAreBuiltFromAndSplitIntoTheirHalves) {
  EXPECT_EQ(pkSet64(1, 2), kTwo32 + 2);
  EXPECT_EQ(pkSet64(0xFFFFFFFF, 0xFFFFFFFF), UINT64_MAX);
  EXPECT_EQ(pkGet64Hi(0x0123456789ABCDEF), 0x01234567u);
  EXPECT_EQ(pkGet64Lo(0x0123456789ABCDEF), 0x89ABCDEFu);
  EXPECT_EQ(pkMake64(0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(pkGet64Hi(pkMake64(0xFFFFFFFF)), 0u);
}

TEST(Arith64Test, SumsAndDifferencesWrapModulo2To64) {
  EXPECT_EQ(Incr64(0xFFFFFFFF, 1), kTwo32);
  EXPECT_EQ(Incr64(UINT64_MAX, 2), 1u);
  EXPECT_EQ(Decr64(kTwo32, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Decr64(0, 1), UINT64_MAX);
  // The true sum is 2^65 - 2; taking away 2^64 leaves 2^64 - 2.
  EXPECT_EQ(Add64(UINT64_MAX, UINT64_MAX), UINT64_MAX - 1);
  EXPECT_EQ(Add64(0xFFFFFFFF, 1), kTwo32);
  EXPECT_EQ(Sub64(1, 2), UINT64_MAX);
  EXPECT_EQ(Sub64(kTwo32, 1), 0xFFFFFFFFu);
}

TEST(Arith64Test, MultiplicationReportsOverflowInItsFlag) {
  struct Case {
    uint64_t a;
    uint64_t b;
    uint64_t product;
    uint16_t flag;
  };
  // The largest 32-bit factors still fit: (2^32 - 1)^2 is 2^64 - 2^33 + 1. The last row wraps to
  // 1, because 2^64 - 1 acts as -1 modulo 2^64.
  const Case cases[] = {
      {3, 4, 12, 0},
      {0, UINT64_MAX, 0, 0},
      {UINT64_MAX, 1, UINT64_MAX, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE00000001, 0},
      {kTwo32, kTwo32, 0, core::kMul64Overflow},
      {uint64_t{1} << 63, 2, 0, core::kMul64Overflow},
      {UINT64_MAX, UINT64_MAX, 1, core::kMul64Overflow},
  };
  for (const Case& c : cases) {
    // Starts as neither expected value, so a call that stores the flag only on overflow would fail
    // the rows expecting 0.
    uint16_t flag = 0xBEEF;
    EXPECT_EQ(Mul64(c.a, c.b, &flag), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(flag, c.flag) << c.a << " * " << c.b;
  }
  // A null flag pointer must be accepted, with the product still wrapping.
  EXPECT_EQ(Mul64(kTwo32, kTwo32, nullptr), 0u);
}

TEST(Arith64Test, DivisionWithAZeroOperandGivesZeroQuotientAndRemainder) {
  struct Case {
    uint64_t dividend;
    uint64_t divisor;
    uint64_t quotient;
    uint64_t remainder;
  };
  // Dividing 2^64 - 1 by 2^32 splits it into its halves, so quotient and remainder are both
  // 0xFFFFFFFF. With 4 / 9 the whole dividend is left as remainder.
  const Case cases[] = {
      {0, 5, 0, 0},
      {5, 0, 0, 0},
      {0, 0, 0, 0},
      {17, 5, 3, 2},
      {UINT64_MAX, kTwo32, 0xFFFFFFFF, 0xFFFFFFFF},
      {4, 9, 0, 4},
  };
  for (const Case& c : cases) {
    // Junk at first, so the zero-operand rows prove that a remainder of 0 is really stored.
    uint64_t remainder = 0xDEAD;
    EXPECT_EQ(Div64(c.dividend, c.divisor, &remainder), c.quotient)
        << c.dividend << " / " << c.divisor;
    EXPECT_EQ(remainder, c.remainder) << c.dividend << " / " << c.divisor;
  }
}

TEST(Arith64Test, RatiosAreZeroForAZeroOperandAndUnsignedOtherwise) {
  EXPECT_EQ(Div64byU64(0, 3), 0.0);
  EXPECT_EQ(Div64byU64(3, 0), 0.0);
  EXPECT_EQ(Div64byU32(0, 3), 0.0);
  EXPECT_EQ(Div64byU32(3, 0), 0.0);
  EXPECT_DOUBLE_EQ(Div64byU64(1, 4), 0.25);
  EXPECT_DOUBLE_EQ(Div64byU32(3 * kTwo32, 2), 1.5 * 4294967296.0);
  // The top bit is magnitude, not sign.
  EXPECT_DOUBLE_EQ(Div64byU64(UINT64_MAX, 1), 18446744073709551615.0);
  // 2^63 / 2^31 is 2^32; both operands have their top bit set, so a signed conversion of either
  // would change the result.
  EXPECT_DOUBLE_EQ(Div64byU32(uint64_t{1} << 63, 0x80000000u), 4294967296.0);
}

TEST(Arith64Test, PercentagesTruncate) {
  struct Case {
    uint64_t part;
    uint64_t whole;
    uint32_t percent;
  };
  // The part 2^63 - 1 is just under half of 2^64 - 1, so truncation gives 49, not 50. The last
  // row's true result is far beyond 32 bits and is clamped.
  const Case cases[] = {
      {5, 0, 100},
      {0, 0, 100},
      {0, 7, 0},
      {1, 3, 33},
      {2, 3, 66},
      {3, 3, 100},
      {3, 2, 150},
      // Past 2^64 / 100 the product 100 x part needs more than 64 bits.
      {uint64_t{1} << 60, uint64_t{1} << 60, 100},
      {UINT64_MAX / 2, UINT64_MAX, 49},
      {UINT64_MAX, 1, UINT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Percent64(c.part, c.whole), c.percent) << c.part << " of " << c.whole;
  }
}

TEST(Arith64Test, ValuesAreWrittenAsTextInBases10_16And8) {
  struct Case {
    uint64_t value;
    uint16_t base;
    const char* text;
  };
  // The longest text is octal: 64 bits make 21 digits of three bits and a leading 1, 22 digits in
  // all.
  const Case cases[] = {
      {0, 10, "0"},
      {UINT64_MAX, 10, "18446744073709551615"},
      {UINT64_MAX, 16, "FFFFFFFFFFFFFFFF"},
      {0xABCDEF, 16, "ABCDEF"},
      {UINT64_MAX, 8, "1777777777777777777777"},
      {8, 8, "10"},
  };
  for (const Case& c : cases) {
    // Sized exactly for the text, so that a longer write shows.
    std::string buffer(std::strlen(c.text) + 1, '#');
    EXPECT_EQ(I64toCh(c.value, buffer.data(), c.base), buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.text);
  }
}

TEST(Arith64Test, AnUnknownBaseWritesNothing) {
  // 23 characters would hold any supported result, so only the base can be the reason for refusal.
  char buffer[23] = "untouched";
  EXPECT_EQ(I64toCh(5, buffer, 2), nullptr);
  EXPECT_EQ(I64toCh(5, buffer, 0), nullptr);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(I64toCh(5, nullptr, 10), nullptr);
}

TEST(Arith64Test, TextIsReadInBases10_16And8) {
  struct Case {
    const char* text;
    uint16_t base;
    uint64_t value;
  };
  // Reading stops at the first character that is not a digit of the base, so "12abc" gives 12,
  // while "9" in base 8 has no number at all. Twenty nines exceed 2^64 - 1 and saturate.
  const Case cases[] = {
      {"ff", 16, 255},
      {"FF", 16, 255},
      {"0x1f", 16, 31},
      {"FFFFFFFFFFFFFFFF", 16, UINT64_MAX},
      {"  42", 10, 42},
      {"12abc", 10, 12},
      {"18446744073709551615", 10, UINT64_MAX},
      {"99999999999999999999", 10, UINT64_MAX},
      {"17", 8, 15},
      {"1777777777777777777777", 8, UINT64_MAX},
      {"abc", 10, 0},
      {"", 10, 0},
      {"   ", 16, 0},
      {"9", 8, 0},
      {"g", 16, 0},
      {"101", 2, 0},
      {"101", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChtoI64(c.text, c.base), c.value) << '"' << c.text << "\" base " << c.base;
  }
  EXPECT_EQ(ChtoI64(nullptr, 10), 0u);
}

TEST(Arith64Test, TextRoundTripsInEveryBase) {
  const uint64_t values[] = {0, 1, 0xFFFFFFFF, kTwo32, 0x0123456789ABCDEF, UINT64_MAX};
  for (uint16_t base : {uint16_t{8}, uint16_t{10}, uint16_t{16}}) {
    for (uint64_t value : values) {
      char buffer[23];
      // ASSERT ends the test on a null result, as the buffer would then be read uninitialised on
      // the next line.
      ASSERT_NE(I64toCh(value, buffer, base), nullptr);
      EXPECT_EQ(ChtoI64(buffer, base), value) << buffer << " base " << base;
    }
  }
}

TEST(Arith64Test, OneHundredSixtyBitValuesKeepTheirWordOrder) {
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(Make160(7), (dsUint160_t{{0, 0, 0, 0, 7}}));
  dsUint160_t v = Set160(1, 2, 3, 4, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v.word[i], static_cast<uint32_t>(i + 1));
  // Five 4-byte words with no padding.
  EXPECT_EQ(sizeof(dsUint160_t), 20u);
}

}  // namespace
