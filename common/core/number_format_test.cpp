/*
 * Checks the number formatting that needs no message catalogue, plus the parsing of typed sizes.
 * The fixture sets the separators before every test, since they are global and one test changes
 * them. Buffers are often filled with a marker first, which shows what a call wrote and what it
 * left alone. Sizes are chosen at the boundary, where one byte less makes the call fail.
 */
#include "common/core/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/messages/display_formats.h"

namespace {

class NumberFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { setNumberFmt(1); }  // ',' and '.'
};

TEST_F(NumberFormatTest, FixedWidthFieldsAreRightAlignedWithSeparators) {
  struct Case {
    // 64 bits hold both the negative values and 4294967295, which need different functions.
    int64_t value;  // formatted signed when negative
    uint8_t width, decimals;
    const char* shown;
  } cases[] = {
      {1234567, 12, 2, "12,345.67"}, {5, 12, 2, "0.05"},     {0, 12, 0, "0"},
      {-1234, 12, 0, "-1,234"},      {-5, 12, 2, "-0.05"},   {-123456, 12, 0, "-123,456"},
      {999, 12, 0, "999"},           {1000, 12, 0, "1,000"}, {4294967295, 20, 0, "4,294,967,295"},
      {123, 12, 3, "0.123"},         {1234, 12, 3, "1.234"},
  };
  for (const Case& c : cases) {
    char field[64];
    memset(field, 'x', sizeof field);
    char* p =
        c.value < 0
            ? numFormatInt32ToString(static_cast<int32_t>(c.value), field, c.width, c.decimals)
            : numFormatUint32ToString(static_cast<uint32_t>(c.value), field, c.width, c.decimals);
    ASSERT_NE(p, nullptr) << c.value;
    EXPECT_STREQ(p, c.shown) << c.value;
    // The text ends the field: width - 1 characters, blanks in front.
    EXPECT_EQ(strlen(field), c.width - 1u) << c.value;
    // The part before the result must be blanks only; a leftover x would mean that the field was
    // not cleared.
    EXPECT_EQ(std::string(field, p - field), std::string(p - field, ' '));
  }
}

TEST_F(NumberFormatTest, FieldsTooNarrowOrWiderThan35) {
  char field[64];
  // Only the last width - 1 characters remain; the result is the buffer.
  char* p = numFormatUint32ToString(1234567, field, 6, 0);
  // Of "1,234,567" the last five characters fit. The returned start of the buffer is the same as
  // for a number that just fits, so it does not reveal the cut.
  EXPECT_EQ(p, field);
  EXPECT_STREQ(field, "4,567");
  // Wider than the 35-wide working field: blanks in front.
  p = numFormatUint32ToString(7, field, 50, 0);
  EXPECT_STREQ(p, "7");
  // 49 characters: 15 blanks added in front of the 34 from the working field.
  EXPECT_EQ(strlen(field), 49u);
  // The cast picks the narrow overload; a bare nullptr would be ambiguous.
  EXPECT_EQ(numFormatUint32ToString(7, static_cast<char*>(nullptr), 10, 0), nullptr);
  EXPECT_EQ(numFormatUint32ToString(7, field, 1, 0), nullptr);
}

TEST_F(NumberFormatTest, StrFormatStoresItsErrorCodeInTheFirstByte) {
  char out[64];
  std::string long36(36, '1');
  struct Case {
    const char* source;
    uint8_t width;
    char code;
  } cases[] = {
      {long36.c_str(), 40, kNumSourceTooLong},
      {nullptr, 40, kNumNullSource},
      {"12", 1, kNumWidthTooSmall},
      {nullptr, 0, kNumNullSource + kNumWidthTooSmall},
      {"1234567", 6, kNumFieldTooNarrow},  // "1,234,567" needs 9 + 1
  };
  for (const Case& c : cases) {
    // Reset on each round so that a code from the case before cannot pass for this one.
    out[0] = 'x';
    EXPECT_EQ(numStrFormat(c.source, out, c.width, 0), nullptr);
    EXPECT_EQ(out[0], c.code);
  }
  std::string long35(35, '1');
  // 35 digits are the longest source allowed; with 11 separators they take 46 characters.
  EXPECT_NE(numStrFormat(long35.c_str(), out, 64, 0), nullptr);
  EXPECT_STREQ(numStrFormat("1234567", out, 10, 0), "1,234,567");
  EXPECT_EQ(numStrFormat("1", nullptr, 10, 0), nullptr);

  // Stays in force until the next SetUp sets format 1 again.
  setNumberFmt(5);  // '.' and ','
  EXPECT_STREQ(numStrFormat("-1234567", out, 20, 2), "-12.345,67");
}

TEST_F(NumberFormatTest, Uint64TextNeedsRoomForEverySeparator) {
  char text[32];
  // Seven digits, two separators and the NUL need exactly 10 bytes, so a size of 9 has to fail.
  EXPECT_STREQ(numFormatUint64ToString(1234567, text, 10), "1,234,567");
  EXPECT_EQ(numFormatUint64ToString(1234567, text, 9), nullptr);
  EXPECT_STREQ(numFormatUint64ToString(999, text, 4), "999");
  EXPECT_EQ(numFormatUint64ToString(999, text, 3), nullptr);
  // The largest value sets the upper limit: 20 digits, 6 separators and the NUL make 27.
  EXPECT_STREQ(numFormatUint64ToString(UINT64_MAX, text, 27), "18,446,744,073,709,551,615");
  EXPECT_STREQ(numFormatUint64ToString(0, text, 2), "0");
}

TEST_F(NumberFormatTest, I64toCaBuildsFromTheRightOrGivesNull) {
  char text[32];
  memset(text, 'x', sizeof text);
  char* p = i64toca(1234567, text, 12, 2);
  EXPECT_STREQ(p, "12,345.67");
  // A size of 12 leaves 11 characters; the text takes 9, so 2 blanks precede it.
  EXPECT_EQ(p - text, 2);
  EXPECT_STREQ(text, "  12,345.67");
  EXPECT_STREQ(i64toca(0, text, 5, 0), "0");
  EXPECT_STREQ(i64toca(5, text, 8, 2), "0.05");
  EXPECT_STREQ(i64toca(UINT64_MAX, text, 27, 0), "18,446,744,073,709,551,615");
  memset(text, 'x', sizeof text);
  EXPECT_EQ(i64toca(1234567, text, 9, 0), nullptr);  // needs 9 + 1
  // The marker survives because the length is checked before anything is copied.
  EXPECT_EQ(text[0], 'x');                           // nothing written
  EXPECT_EQ(i64toca(1, text, 1, 0), nullptr);
  EXPECT_EQ(i64toca(1, static_cast<char*>(nullptr), 10, 0), nullptr);

  wchar_t wide[32];
  wchar_t* w = i64toca(1234567, wide, 12, 2);
  EXPECT_STREQ(w, L"12,345.67");
  EXPECT_EQ(w - wide, 2);
}

TEST_F(NumberFormatTest, WideFormsReturnThePointerAtTheSamePosition) {
  wchar_t wide[64];
  wchar_t* p = numFormatUint32ToString(1234567, wide, 12, 2);
  EXPECT_STREQ(p, L"12,345.67");
  EXPECT_EQ(p - wide, 2);
  p = numFormatInt32ToString(-1234, wide, 8, 0);
  EXPECT_STREQ(p, L"-1,234");
  // Width 8 leaves 7 characters and "-1,234" takes 6, so the wide pointer is one past the start,
  // as in the narrow form.
  EXPECT_EQ(p - wide, 1);
  EXPECT_STREQ(numFormatUint64ToString(1234567, wide, 10), L"1,234,567");
  EXPECT_STREQ(numStrFormat(L"12345", wide, 10, 2), L"123.45");
  std::wstring long36(36, L'1');
  EXPECT_EQ(numStrFormat(long36.c_str(), wide, 40, 0), nullptr);
  // The error code reaches the wide buffer as the value of its first character.
  EXPECT_EQ(wide[0], kNumSourceTooLong);
  char narrow[16];
  EXPECT_STREQ(ul2a(narrow, 4294967295u), "4294967295");
  EXPECT_STREQ(ul2a(wide, 42), L"42");
}

TEST_F(NumberFormatTest, SizeUnitsByMagnitude) {
  struct Case {
    uint64_t bytes;
    int unit;
    uint32_t shown;  // times 100 for all but bytes
  } cases[] = {
      {0, 15016, 0},
      {1023, 15016, 1023},
      {1024, 15017, 100},
      {1536, 15017, 150},
      {(1ULL << 20) - 1, 15017, 102399},
      {1ULL << 20, 15018, 100},
      {1ULL << 30, 15019, 100},
      {(1ULL << 30) * 3 / 2, 15019, 150},
      {1ULL << 40, 15178, 100},
      {1ULL << 50, 15179, 100},
      {UINT64_MAX, 15179, 1638400},  // 2^64 - 1 rounds to 2^64 as a double
  };
  // The pairs on either side of a limit show where the unit changes: 1023 is still bytes and 1024
  // is 100, meaning 1.00 KB. Values are truncated, so one byte below 1 MB gives 102399.
  for (const Case& c : cases) {
    uint32_t shown = 0;
    EXPECT_EQ(core::numSizeUnit(c.bytes, &shown), c.unit) << c.bytes;
    EXPECT_EQ(shown, c.shown) << c.bytes;
  }
}

TEST_F(NumberFormatTest, RatesAndPercentages) {
  char rate[40];
  numCalcXferRate(123456, 0, rate, sizeof rate);
  EXPECT_STREQ(rate, "0.00");
  numCalcXferRate(1024, 1e6, rate, sizeof rate);
  EXPECT_STREQ(rate, "1.00");
  // 1536 x 1000 bytes are 1500 KB, and 1e6 microseconds are one second.
  numCalcXferRate(1536 * 1000, 1e6, rate, sizeof rate);
  EXPECT_STREQ(rate, "1,500.00");
  numCalcXferRate(1024, -1e6, rate, sizeof rate);  // a clock that went back
  EXPECT_STREQ(rate, "0.00");
  // The output size is honoured.
  memset(rate, 'x', sizeof rate);
  numCalcXferRate(1536 * 1000, 1e6, rate, 4);
  EXPECT_STREQ(rate, "1,5");
  // Size 4 covers three characters and the NUL at index 3, so index 4 must keep its marker.
  EXPECT_EQ(rate[4], 'x');
  wchar_t wide[40];
  numCalcXferRate(1536 * 1000, 1e6, wide, 40);
  EXPECT_STREQ(wide, L"1,500.00");

  EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(2048, 2e6), 1.0);
  EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(2048, 0), 0.0);

  struct Case {
    double done;
    uint32_t total;
    uint32_t percent;
  } cases[] = {{50, 100, 70}, {100, 100, 99}, {150, 100, 99}, {-5, 100, 0},
               {0, 100, 0},   {5, 0, 0},      {NAN, 100, 0},  {2500, 5000, 70}};
  for (const Case& c : cases)
    EXPECT_EQ(numCalcXferPercentage(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST_F(NumberFormatTest, SizesTypedWithAUnitLetter) {
  struct Case {
    const char* text;
    int rc;
    uint64_t value;
  } cases[] = {
      {"10k", 0, 10240},
      {"10KB", 0, 10240},
      {"10", 0, 10},
      {"10b", 0, 10},
      {"0x10", 0, 16},
      {"017", 0, 15},
      {"3m", 0, 3ULL << 20},
      {"2g", 0, 2ULL << 30},
      {"1T", 0, 1ULL << 40},
      {"16383p", 0, 16383ULL << 50},
      {"2e", 0, 1ULL << 61},
      {"15E", 0, 15ULL << 60},
      {"16e", 109, 0},
      {"16384p", 109, 0},
      {"18014398509481984k", 109, 0},  // 2^54
      {"10x", 109, 77},
      {"k", 109, 77},
      {"-1", 109, 77},
      {"", 109, 77},
      {"99999999999999999999", 109, 77},
  };
  for (const Case& c : cases) {
    // 77 tells two failures apart: a number too large for its unit sets the value to 0, while
    // unusable text, an unknown letter or a number beyond 64 bits leaves 77 in place.
    uint64_t value = 77;
    EXPECT_EQ(numFormatStringToUint64(c.text, &value), c.rc) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  uint64_t value = 0;
  // The cast selects the narrow overload, because a bare nullptr fits both.
  EXPECT_EQ(numFormatStringToUint64(static_cast<const char*>(nullptr), &value), 109);
  EXPECT_EQ(numFormatStringToUint64("10", nullptr), 109);
  // The wide form converts to narrow text and uses the same parser, so one success case covers the
  // conversion.
  EXPECT_EQ(numFormatStringToUint64(L"10k", &value), 0);
  EXPECT_EQ(value, 10240u);
}

}  // namespace
