/*
 * Passes one wide and one narrow operand to the C-string functions and checks the converted
 * result, the cut at the fixed conversion bounds and the outcome when an operand does not convert.
 * The expected byte counts, such as two for é, hold in a UTF-8 locale, so the fixture has to
 * provide one. The cases with an unrepresentable character ask for de_DE instead, because an
 * ordinary character like the euro sign always converts in UTF-8. Strings from StrDup and StrApp
 * belong to the test, which releases them with vltFree unless StrApp has already freed its first
 * operand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "common/core/cstring.h"
#include "common/core/cstring_test_locale.h"
#include "common/core/tracked_memory.h"

namespace {

// Typed nulls select the overload; a bare nullptr would fit the narrow and the wide forms equally
// and not compile.
constexpr const char* kNoNarrow = nullptr;
constexpr const wchar_t* kNoWide = nullptr;

// In ISO-8859-1 the euro sign has no byte.
constexpr const wchar_t* kNotLatin1 = L"a€";

using MixedCopyTest = CStringTest;

TEST_F(MixedCopyTest, WideFromNarrowConvertsMultiByteText) {
  wchar_t dst[16];
  EXPECT_EQ(StrCpy(dst, "aé日"), dst);
  EXPECT_STREQ(dst, L"aé日");
}

TEST_F(MixedCopyTest, WideFromInvalidNarrowGetsTheErrorTextCutToTheSourceBytes) {
  struct Case {
    std::string source;
    const wchar_t* expected;
  };
  // The error text has 34 characters and is cut to the source's byte length: "ab\xff" has 3 bytes
  // and leaves "Con", while 40 bytes leave room for all 34.
  const Case cases[] = {
      {std::string(10, '\xff'), L"Conversion"},
      {"ab\xff", L"Con"},
      {std::string(40, '\xff'), L"Conversion error - invalid source!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.size());
    // Room for as many characters as the source has bytes, and a terminator.
    auto dst = std::make_unique<wchar_t[]>(c.source.size() + 1);
    StrCpy(dst.get(), c.source.c_str());
    EXPECT_STREQ(dst.get(), c.expected);
  }
}

TEST_F(MixedCopyTest, WideFromNarrowStopsAfter2303Characters) {
  std::string source(3000, 'a');
  // 2303 characters plus the terminator that StrCpy adds itself, since mbstowcs writes none when
  // it stops at its limit.
  auto dst = std::make_unique<wchar_t[]>(2304);
  StrCpy(dst.get(), source.c_str());
  EXPECT_EQ(wcslen(dst.get()), 2303u);
}

TEST_F(MixedCopyTest, NarrowFromWideConvertsAndIsAlwaysTerminated) {
  char small[16];
  EXPECT_EQ(StrCpy(small, L"aé日"), small);
  EXPECT_STREQ(small, "aé日");

  struct Case {
    std::wstring source;
    size_t bytes;
  };
  const Case cases[] = {
      {std::wstring(3000, L'a'), 2303},
      // 2303 bytes hold 1151 two-byte characters; the next one is not split.
      {std::wstring(1200, L'é'), 2302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto dst = std::make_unique<char[]>(2304);
    // make_unique zeroes the array, which would hide a missing terminator; after this fill the one
    // that strlen finds must come from StrCpy.
    memset(dst.get(), 'x', 2304);
    StrCpy(dst.get(), c.source.c_str());
    EXPECT_EQ(strlen(dst.get()), c.bytes);
  }
}

TEST_F(MixedCopyTest, NarrowFromUnrepresentableWideIsEmpty) {
  USE_LOCALE("de_DE");
  char dst[8];
  memset(dst, 'x', sizeof dst);
  // The 'a' converts before the euro sign fails, so an empty result shows that StrCpy drops the
  // partial output as well.
  StrCpy(dst, kNotLatin1);
  EXPECT_STREQ(dst, "");
}

TEST_F(MixedCopyTest, CountedCopiesKeepTheCLibraryTerminationRules) {
  wchar_t wide[8];
  wmemset(wide, L'x', 8);
  StrnCpy(wide, "aé", 5);
  // Two characters and three padding terminators make up the count of 5; comparing all 8 units
  // also shows that nothing past the count is written.
  EXPECT_EQ(wmemcmp(wide, L"aé\0\0\0xxx", 8), 0);
  wmemset(wide, L'x', 8);
  StrnCpy(wide, "abcdef", 3);
  // The source has more than 3 characters, so no terminator is written and a string comparison
  // would run off the array.
  EXPECT_EQ(wmemcmp(wide, L"abcxxxxx", 8), 0);
  wmemset(wide, L'x', 8);
  StrnCpy(wide, "a\xff", 2);
  // The failed conversion leaves an empty temporary, so both counted units become terminators and
  // the valid 'a' is lost too.
  EXPECT_EQ(wmemcmp(wide, L"\0\0xxxxxx", 8), 0);

  char narrow[8];
  memset(narrow, 'x', 8);
  StrnCpy(narrow, L"ab", 8);
  EXPECT_STREQ(narrow, "ab");
  // The count is in bytes and no character is split.
  memset(narrow, 'x', 8);
  StrnCpy(narrow, L"éé", 3);
  // The second é needs two bytes but only one of the three is left, so the copy stops after two
  // bytes and adds no terminator.
  EXPECT_EQ(memcmp(narrow, "éxxxxxx", 8), 0);
}

TEST_F(MixedCopyTest, CountedNarrowCopyOfUnrepresentableWideIsEmpty) {
  USE_LOCALE("de_DE");
  char narrow[8];
  memset(narrow, 'x', sizeof narrow);
  StrnCpy(narrow, kNotLatin1, 8);
  // Only the first byte is defined here: on failure StrnCpy terminates at the start and does not
  // pad.
  EXPECT_EQ(narrow[0], '\0');
}

TEST_F(MixedCopyTest, AppendConvertsAndSkipsWhatDoesNotConvert) {
  wchar_t wide[16] = L"x";
  StrCat(wide, "é");
  EXPECT_STREQ(wide, L"xé");
  StrCat(wide, "\xff");
  EXPECT_STREQ(wide, L"xé");
  StrnCat(wide, "abc", 2);
  EXPECT_STREQ(wide, L"xéab");

  char narrow[16] = "x";
  StrCat(narrow, L"é");
  EXPECT_STREQ(narrow, "xé");
  StrnCat(narrow, L"abc", 2);
  EXPECT_STREQ(narrow, "xéab");
}

TEST_F(MixedCopyTest, NarrowAppendOfUnrepresentableWideAddsNothing) {
  USE_LOCALE("de_DE");
  char narrow[16] = "x";
  StrCat(narrow, kNotLatin1);
  EXPECT_STREQ(narrow, "x");
}

using MixedAllocTest = CStringTest;

TEST_F(MixedAllocTest, WideAppendOfNarrowFreesFirst) {
  wchar_t* first = StrDup(L"ab");
  ASSERT_NE(first, nullptr);
  wchar_t* result = StrApp(first, "cé");
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, L"abcé");
  EXPECT_RELEASED(first);
  // StrApp sizes the block by source bytes: 4 * (2 + 3) + 4 = 24 bytes, of which the five units of
  // "abcé" and its terminator use 20.
  EXPECT_EQ(chkSnake(result, __FILE__, __LINE__), 0);
  vltFree(result, __FILE__, __LINE__);
}

TEST_F(MixedAllocTest, WideAppendKeepsFirstWhenNarrowGivesNoCharacters) {
  wchar_t* first = StrDup(L"ab");
  ASSERT_NE(first, nullptr);
  // An empty or invalid second operand returns null before anything is allocated or freed, so
  // first stays the caller's to free.
  EXPECT_EQ(StrApp(first, ""), nullptr);
  EXPECT_EQ(StrApp(first, "\xff"), nullptr);
  EXPECT_EQ(StrApp(first, kNoNarrow), nullptr);
  EXPECT_EQ(chkSnake(first, __FILE__, __LINE__), 0);
  EXPECT_STREQ(first, L"ab");
  vltFree(first, __FILE__, __LINE__);
}

TEST_F(MixedAllocTest, NarrowAppendOfWideFreesFirst) {
  char* first = StrDup("ab");
  ASSERT_NE(first, nullptr);
  char* result = StrApp(first, L"cé");
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "abcé");
  EXPECT_RELEASED(first);
  vltFree(result, __FILE__, __LINE__);
}

TEST_F(MixedAllocTest, NarrowAppendKeepsFirstWhenWideDoesNotConvert) {
  USE_LOCALE("de_DE");
  char* first = StrDup("ab");
  ASSERT_NE(first, nullptr);
  // The length-measuring pass of wcstombs already fails, so StrApp returns before it allocates.
  EXPECT_EQ(StrApp(first, kNotLatin1), nullptr);
  EXPECT_EQ(StrApp(first, kNoWide), nullptr);
  EXPECT_EQ(chkSnake(first, __FILE__, __LINE__), 0);
  EXPECT_STREQ(first, "ab");
  vltFree(first, __FILE__, __LINE__);
}

TEST_F(MixedAllocTest, DupConvertsIntoTheFormOfTheIgnoredFirstArgument) {
  wchar_t* wide = StrDup(static_cast<wchar_t*>(nullptr), "aé");
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(wide, L"aé");
  char* narrow = StrDup(static_cast<char*>(nullptr), L"aé");
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "aé");
  // The first argument is neither used nor freed.
  wchar_t* again = StrDup(wide, "x");
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(wide, L"aé");
  EXPECT_STREQ(again, L"x");
  EXPECT_EQ(StrDup(wide, kNoNarrow), nullptr);
  EXPECT_EQ(StrDup(narrow, kNoWide), nullptr);
  vltFree(again, __FILE__, __LINE__);
  vltFree(narrow, __FILE__, __LINE__);
  vltFree(wide, __FILE__, __LINE__);
}

TEST_F(MixedAllocTest, DupOfInvalidNarrowKeepsTheValidPrefix) {
  // The literal is split because "\xffcd" would read as one hex escape. Conversion stops at the
  // invalid byte, and the zero-filled block terminates the two characters before it.
  wchar_t* wide = StrDup(static_cast<wchar_t*>(nullptr), "ab\xff" "cd");
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(wide, L"ab");
  vltFree(wide, __FILE__, __LINE__);
}

TEST_F(MixedAllocTest, DupOfWideWithSixByteCharactersStaysInItsBlock) {
  // UTF-8 gives such values six bytes; the block has four per character.
  std::wstring source(4, static_cast<wchar_t>(0x7fffffff));
  char* narrow = StrDup(static_cast<char*>(nullptr), source.c_str());
  ASSERT_NE(narrow, nullptr);
  // The block has 4 * 4 + 4 = 20 bytes and the conversion may use 19; three characters take 18 and
  // a fourth would need 24.
  EXPECT_EQ(strlen(narrow), 18u);
  EXPECT_EQ(chkSnake(narrow, __FILE__, __LINE__), 0);
  vltFree(narrow, __FILE__, __LINE__);
}

using MixedCompareTest = CStringTest;

TEST_F(MixedCompareTest, CaseSensitiveAcrossForms) {
  EXPECT_EQ(StrCmp(L"aé", "aé"), 0);
  EXPECT_GT(StrCmp(L"abd", "abc"), 0);
  EXPECT_LT(StrCmp(L"ab", "abc"), 0);
  EXPECT_EQ(StrCmp("aé", L"aé"), 0);
  EXPECT_LT(StrCmp("abc", L"abd"), 0);
  EXPECT_NE(StrCmp(L"É", "é"), 0);
  EXPECT_EQ(StrnCmp(L"abcx", "abcy", 3), 0);
  EXPECT_LT(StrnCmp(L"abcx", "abcy", 4), 0);
}

TEST_F(MixedCompareTest, SecondOperandThatDoesNotConvertSortsLast) {
  // If a failed conversion counted as empty text this would give 0, and the next case would be
  // positive if the valid prefix "a" were compared.
  EXPECT_EQ(StrCmp(L"", "\xff"), -1);
  EXPECT_EQ(StrCmp(L"zzz", "a\xff"), -1);
  EXPECT_EQ(StrnCmp(L"", "\xff", 1), -1);
  // A count of 0 returns before the conversion is tried.
  EXPECT_EQ(StrnCmp(L"", "\xff", 0), 0);
  EXPECT_EQ(StriCmp(L"", "\xff"), -1);
  EXPECT_EQ(StriCmp("\xff", L""), 1);
}

TEST_F(MixedCompareTest, WideThatDoesNotConvertSortsLast) {
  USE_LOCALE("de_DE");
  EXPECT_EQ(StrCmp("", kNotLatin1), -1);
}

TEST_F(MixedCompareTest, ConvertedOperandKeepsOnly2302Characters) {
  // A longer converted second operand compares equal to its first 2302
  // characters.
  std::string longNarrow(2400, 'a');
  std::wstring longWide(2400, L'a');
  std::wstring wide(2302, L'a');
  std::string narrow(2302, 'a');
  EXPECT_EQ(StrCmp(wide.c_str(), longNarrow.c_str()), 0);
  EXPECT_EQ(StrCmp(narrow.c_str(), longWide.c_str()), 0);
  // Index 2301 is the last character kept, so a difference there still decides the comparison.
  wide[2301] = L'b';
  narrow[2301] = 'b';
  EXPECT_GT(StrCmp(wide.c_str(), longNarrow.c_str()), 0);
  EXPECT_GT(StrCmp(narrow.c_str(), longWide.c_str()), 0);
}

TEST_F(MixedCompareTest, CaseInsensitiveAcrossForms) {
  EXPECT_EQ(StriCmp(L"ÄBC", "äbc"), 0);
  EXPECT_EQ(StriCmp("äbc", L"ÄBC"), 0);
  EXPECT_EQ(StriCmp("äb", L"ÄBC"), -1);
  EXPECT_EQ(StriCmp(L"abc", "ABD"), 'C' - 'D');
  EXPECT_EQ(StriCmp(kNoWide, "a"), -1);
  EXPECT_EQ(StriCmp(L"a", kNoNarrow), 1);
  EXPECT_EQ(StriCmp(kNoNarrow, L"a"), -1);
  EXPECT_EQ(StriCmp(kNoNarrow, kNoWide), 0);
  EXPECT_EQ(StrniCmp(L"abcd", "ABCE", 3), 0);
  // A count of 0 means whole strings here, unlike in StrnCmp, so the fourth pair decides.
  EXPECT_EQ(StrniCmp(L"abcd", "ABCE", 0), 'D' - 'E');
  EXPECT_EQ(StrniCmp(kNoWide, kNoNarrow, 3), 0);
}

using MixedCharacterTest = CStringTest;

TEST_F(MixedCharacterTest, OneCharacterConversions) {
  // CharConv stores no terminator; the zeroed array supplies the one that the string comparison
  // needs.
  char bytes[8] = {};
  EXPECT_EQ(CharConv(bytes, L'é'), 2);
  EXPECT_STREQ(bytes, "é");
  // A surrogate value has no UTF-8 encoding.
  EXPECT_EQ(CharConv(bytes, static_cast<wchar_t>(0xd800)), -1);

  wchar_t wide = L'x';
  EXPECT_EQ(CharConv(&wide, 'a'), 1);
  EXPECT_EQ(wide, L'a');
  // 0xc3 is only the lead byte of a two-byte character, so it does not convert alone; the
  // narrow-to-narrow form below copies it unchecked.
  EXPECT_EQ(CharConv(&wide, '\xc3'), -1);

  char copy = 'x';
  EXPECT_EQ(CharConv(&copy, '\xc3'), 1);
  EXPECT_EQ(copy, '\xc3');
}

}  // namespace
