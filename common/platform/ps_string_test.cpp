/*
 * Checks the in-place case mapping, the number parsing, the refused code-page conversions and the
 * domain name copy. The case and number tests share one locale fixture, because the outcome
 * depends on how the current code set splits bytes into characters; a test that needs another code
 * set switches before it builds its input. Text to be mapped is held in writable copies, and the
 * calls are checked through the changed buffer, the returned value and the end pointer.
 */
#include "common/platform/ps_string.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "common/core/cstring_test_locale.h"

namespace {

// The heap block ends right at the terminator, so a memory checker can notice a mapping that goes
// one byte too far; a roomier array would hide it.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// Converts with the locale in force at the call, so it has to run after a locale switch. Text the
// code set cannot represent gives an empty string.
std::string narrowOf(const wchar_t* text) {
  char bytes[64];
  size_t n = wcstombs(bytes, text, sizeof bytes);
  return n == static_cast<size_t>(-1) ? std::string() : std::string(bytes, n);
}

std::string repeated(const char* unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

using PsCaseTest = CStringTest;

TEST_F(PsCaseTest, MapsEveryCharacterOfTheLocale) {
  char s[] = "straße äöü abc 123";
  EXPECT_EQ(psStrUpper(s), s);
  EXPECT_STREQ(s, "STRAßE ÄÖÜ ABC 123");
  EXPECT_EQ(psStrLower(s), s);
  EXPECT_STREQ(s, "straße äöü abc 123");
  EXPECT_EQ(psStrUpper(nullptr), nullptr);
  EXPECT_EQ(psStrLower(nullptr), nullptr);
}

TEST_F(PsCaseTest, CharacterWhoseOtherCaseHasAnotherByteLengthStays) {
  // Upper-casing dotless i gives one byte for two, a turned a three for two;
  // lower-casing A with stroke gives three for two, dotted capital I one.
  auto upper = exactCopy("ıɐa");
  psStrUpper(upper.get());
  EXPECT_STREQ(upper.get(), "ıɐA");
  auto lower = exactCopy("ȺİA");
  psStrLower(lower.get());
  EXPECT_STREQ(lower.get(), "Ⱥİa");
}

TEST_F(PsCaseTest, InvalidTextStaysAsItWas) {
  // The literal is split because c and d are hex digits and would otherwise be taken into the \xff
  // escape.
  char s[] = "ab\xff" "cd";
  psStrUpper(s);
  EXPECT_STREQ(s, "ab\xff" "cd");
}

TEST_F(PsCaseTest, TextPastTheLimitsStaysAsItWas) {
  // 2303 characters are mapped...
  auto ascii = exactCopy(std::string(2400, 'a'));
  psStrUpper(ascii.get());
  EXPECT_EQ(std::string(ascii.get()), std::string(2303, 'A') + std::string(97, 'a'));
  // ... but only as far as 2303 bytes: 1151 two-byte characters.
  auto twoByte = exactCopy(repeated("é", 1200));
  psStrUpper(twoByte.get());
  // 1151 characters fill 2302 bytes; the next would end at byte 2304, past the limit of 2303, so
  // it stays lower case whole instead of being half mapped.
  EXPECT_EQ(std::string(twoByte.get()), repeated("É", 1151) + repeated("é", 49));
}

TEST_F(PsCaseTest, DoubleByteCodeSet) {
  USE_LOCALE("ja_JP.EUC-JP");
  std::string lower = narrowOf(L"ａｂ日c");
  // Three double-byte characters and one ASCII byte: 2 + 2 + 2 + 1.
  ASSERT_EQ(lower.size(), 7u);
  auto s = exactCopy(lower);
  psStrUpper(s.get());
  EXPECT_EQ(std::string(s.get()), narrowOf(L"ＡＢ日C"));
}

TEST_F(PsCaseTest, SingleByteCodeSet) {
  USE_LOCALE("de_DE");
  char s[] = "\xe4pfel";
  psStrUpper(s);
  EXPECT_STREQ(s, "\xc4PFEL");
}

using PsNumberTest = CStringTest;

TEST_F(PsNumberTest, WideEndLandsAtTheCharacterAfterTheNumber) {
  struct Case {
    const wchar_t* text;
    int base;
    unsigned long value;
    ptrdiff_t consumed;
  };
  // Base 0 takes 16 from the 0x prefix. The -1 row wraps to the largest unsigned value, as strtoul
  // negates in the unsigned type. Without digits nothing is consumed and the end stays at the
  // start.
  const Case cases[] = {
      {L"  123xyz", 10, 123, 5},
      {L"0x1F", 0, 31, 4},
      {L"-1", 10, ULONG_MAX, 2},
      {L"zz", 10, 0, 0},
      {L"", 10, 0, 0},
      {L"42äöü", 10, 42, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    wchar_t* end = nullptr;
    EXPECT_EQ(psStrToUl(c.text, &end, c.base), c.value);
    EXPECT_EQ(end - c.text, c.consumed);
  }
  EXPECT_EQ(psStrToUl(L"77", nullptr, 8), 63ul);
}

TEST_F(PsNumberTest, WideTextBeyondTheCodeSetStillParsesItsNumber) {
  setlocale(LC_ALL, "C");
  // The euro sign has no narrow form in this locale, so the conversion stops there and only the
  // digits ahead of it are parsed.
  const wchar_t text[] = L"42€";
  wchar_t* end = nullptr;
  EXPECT_EQ(psStrToUl(text, &end, 10), 42ul);
  EXPECT_EQ(end, text + 2);
}

TEST_F(PsNumberTest, SixtyFourBitRangesAndOverflow) {
  wchar_t* end = nullptr;
  EXPECT_EQ(psStrToLL(L"-9223372036854775808", &end, 10), LLONG_MIN);
  EXPECT_EQ(*end, L'\0');
  EXPECT_EQ(psStrToUll(L"18446744073709551615", &end, 10), ULLONG_MAX);
  // Cleared first because strtoll sets errno on overflow but does not reset it on success.
  errno = 0;
  EXPECT_EQ(psStrToLL(L"9223372036854775808", &end, 10), LLONG_MAX);
  EXPECT_EQ(errno, ERANGE);

  char* narrowEnd = nullptr;
  EXPECT_EQ(psStrToUl("0x1fg", &narrowEnd, 16), 31ul);
  EXPECT_STREQ(narrowEnd, "g");
  EXPECT_EQ(psStrToLL("-5", &narrowEnd, 10), -5);
  EXPECT_EQ(psStrToUll("10", &narrowEnd, 2), 2ull);
}

TEST(PsCodePageTest, ConversionsAreNotAvailable) {
  char narrow[8] = "keep";
  uint32_t length = 7;
  EXPECT_EQ(cvtFromWide(8, L"abc", narrow, &length), -1);
  EXPECT_STREQ(narrow, "keep");
  EXPECT_EQ(length, 7u);
  wchar_t wide[8] = L"keep";
  EXPECT_EQ(cvtToWide(8, wide, "abc", 3), -1);
  EXPECT_STREQ(wide, L"keep");
}

TEST(PsDomainTest, NameIsCopiedUnchanged) {
  char out[16] = "";
  EXPECT_EQ(psDomainCallBack("/home", out), 0);
  EXPECT_STREQ(out, "/home");
}

}  // namespace
