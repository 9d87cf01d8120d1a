/*
 * Checks the wchar_t forms of the string helpers: length, allocation, comparison, search,
 * splitting, case, replacement and number parsing. The fixture aliases all name CStringTest, so
 * they differ only in the suite name that a report shows. Blocks that StrDup and StrApp return
 * come from the tracked allocator, and each test hands back with vltFree the ones it still holds.
 * Literals with é, ä and 日 take the helpers beyond ASCII.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>

#include "common/core/cstring.h"
#include "common/core/cstring_test_locale.h"
#include "common/core/tracked_memory.h"

namespace {

// A null with a character type, so that a call can choose the wchar_t overload; a bare nullptr
// does not tell which one is meant.
constexpr const wchar_t* kNoText = nullptr;

using WideLengthTest = CStringTest;

TEST_F(WideLengthTest, UnitsBytesAndCharacters) {
  EXPECT_EQ(StrLen(kNoText), 0u);
  EXPECT_EQ(StrLen(L"aé日"), 3u);
  // Three units of four bytes give 12, so the expectation holds where wchar_t has 32 bits.
  EXPECT_EQ(StrLenInByte(L"aé日"), 12u);
  EXPECT_EQ(StrLenInChar(L"aé日"), 3u);
  EXPECT_EQ(StrLenInByte(L""), 0u);
}

using WideAllocTest = CStringTest;

TEST_F(WideAllocTest, AppendReturnsNewStringAndFreesFirst) {
  wchar_t* first = StrDup(L"abc");
  ASSERT_NE(first, nullptr);
  // StrApp takes over its first operand: afterwards only the result may be used or freed, and
  // first serves merely as an address to ask about.
  wchar_t* result = StrApp(first, L"dé");
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, L"abcdé");
  EXPECT_EQ(chkSnake(result, __FILE__, __LINE__), 0);
  EXPECT_RELEASED(first);
  vltFree(result, __FILE__, __LINE__);
}

TEST_F(WideAllocTest, AppendWithNullOperandFreesNothing) {
  wchar_t* first = StrDup(L"abc");
  ASSERT_NE(first, nullptr);
  // When an operand is null, first stays with the caller. The reads and the vltFree below depend
  // on that.
  EXPECT_EQ(StrApp(first, kNoText), nullptr);
  EXPECT_EQ(StrApp(static_cast<wchar_t*>(nullptr), L"x"), nullptr);
  EXPECT_EQ(chkSnake(first, __FILE__, __LINE__), 0);
  EXPECT_STREQ(first, L"abc");
  vltFree(first, __FILE__, __LINE__);
}

TEST_F(WideAllocTest, DupCopiesAndIgnoresTheFirstArgument) {
  wchar_t* copy = StrDup(L"aé");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, L"aé");
  // With two arguments the result is a new block and copy stays valid, so both need their own
  // vltFree.
  wchar_t* again = StrDup(copy, L"x");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, copy);
  EXPECT_STREQ(copy, L"aé");
  EXPECT_EQ(StrDup(kNoText), nullptr);
  vltFree(again, __FILE__, __LINE__);
  vltFree(copy, __FILE__, __LINE__);
}

using WideCompareTest = CStringTest;

TEST_F(WideCompareTest, CaseInsensitiveResults) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    uint32_t count;
    int expected;
  };
  // A count of 0 means no limit. Different units give the difference after case folding: a against
  // C is 65 - 67 = -2, not the unfolded 97 - 67 = 30. When one string ends first, the result is 1
  // or -1 instead of a difference. With abcd and ABCE, a count of 3 stops before the difference
  // and a count of 4 reaches it.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},
      {L"a", nullptr, 0, 1},
      {nullptr, L"a", 0, -1},
      {L"abc", L"ABD", 0, -1},
      {L"a", L"C", 0, 'A' - 'C'},
      {L"ab", L"ABC", 0, -1},
      {L"ABC", L"ab", 0, 1},
      {L"Äöü", L"äÖÜ", 0, 0},
      {L"é", L"F", 0, L'É' - L'F'},
      {L"abcd", L"ABCE", 3, 0},
      {L"abcd", L"ABCE", 4, -1},
      {L"ab", L"ABC", 2, 0},
      {L"ab", L"ABC", 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(StrniCmp(c.a, c.b, c.count), c.expected);
    // StriCmp takes no count, so only the unlimited rows apply to it.
    if (c.count == 0) {
      EXPECT_EQ(StriCmp(c.a, c.b), c.expected);
    }
  }
}

TEST_F(WideCompareTest, CollationHandlesNullOperands) {
  EXPECT_EQ(StrColl(kNoText, kNoText), 0);
  EXPECT_EQ(StrColl(L"a", kNoText), 1);
  EXPECT_EQ(StrColl(kNoText, L"a"), -1);
  // Only the sign is checked, because collation promises no particular value.
  EXPECT_LT(StrColl(L"a", L"b"), 0);
}

using WideSearchTest = CStringTest;

TEST_F(WideSearchTest, FindsCharactersAndSets) {
  const wchar_t s[] = L"ä,Ö,ü";
  EXPECT_EQ(StrChr(s, L','), s + 1);
  EXPECT_EQ(StrrChr(s, L','), s + 3);
  EXPECT_EQ(StriChr(s, L'ö'), s + 2);
  // The earliest match in the string wins, not the first unit of the set: Ö at index 2 is found
  // although ü is listed first.
  EXPECT_EQ(StrpBrk(s, L"üÖ"), s + 2);
  EXPECT_EQ(StrSpn(s, L"ä,"), 2u);
  EXPECT_EQ(StrcSpn(s, L"Öü"), 2u);
  EXPECT_EQ(StrStr(s, L",Ö"), s + 1);
  // Starting at -1 shows that the call itself stores the 0.
  int status = -1;
  EXPECT_EQ(StrrChr(s, L'x', &status), nullptr);
  EXPECT_EQ(status, 0);
}

TEST_F(WideSearchTest, NullOrEmptyOperandsFindNothing) {
  EXPECT_EQ(StrChr(kNoText, L'a'), nullptr);
  EXPECT_EQ(StrrChr(kNoText, L'a'), nullptr);
  // An empty search text finds nothing here, whereas wcsstr would return the start of the string.
  EXPECT_EQ(StrStr(L"abc", L""), nullptr);
  EXPECT_EQ(StrStr(L"", L"a"), nullptr);
  EXPECT_EQ(StrStr(kNoText, L"a"), nullptr);
  EXPECT_EQ(StrpBrk(L"abc", L""), nullptr);
  EXPECT_EQ(StrpBrk(kNoText, L"a"), nullptr);
  EXPECT_EQ(StrSpn(L"abc", L""), 0u);
  EXPECT_EQ(StrSpn(kNoText, L"a"), 0u);
  // An empty set gives 0, whereas wcscspn would count all three units.
  EXPECT_EQ(StrcSpn(L"abc", L""), 0u);
  EXPECT_EQ(StrcSpn(L"abc", kNoText), 0u);
}

using WideTokenTest = CStringTest;

TEST_F(WideTokenTest, EmptyFieldsAreSkippedAndTheStringIsSplitInPlace) {
  wchar_t s[] = L"a,b,,c";
  EXPECT_EQ(StrTok(s, L","), s + 0);
  EXPECT_EQ(StrTok(nullptr, L","), s + 2);
  EXPECT_EQ(StrTok(nullptr, L","), s + 5);
  EXPECT_EQ(StrTok(nullptr, L","), nullptr);
  EXPECT_EQ(StrTok(nullptr, L","), nullptr);
  // Of the two commas in a row, the one at index 3 became the terminator of "b", while the one at
  // index 4 was only skipped and stays. wmemcmp is needed because the text now has terminators
  // inside.
  EXPECT_EQ(wmemcmp(s, L"a\0b\0,c", 7), 0);
}

TEST_F(WideTokenTest, NothingToSplit) {
  wchar_t s[] = L"a,b";
  EXPECT_EQ(StrTok(s, L""), nullptr);
  EXPECT_EQ(StrTok(s, static_cast<const wchar_t*>(nullptr)), nullptr);
  wchar_t empty[] = L"";
  EXPECT_EQ(StrTok(empty, L","), nullptr);
  EXPECT_EQ(StrTok(nullptr, L","), nullptr);
  wchar_t onlyDelimiters[] = L",,";
  EXPECT_EQ(StrTok(onlyDelimiters, L","), nullptr);
  EXPECT_EQ(StrTok(nullptr, L","), nullptr);
}

TEST_F(WideTokenTest, NewStringEndsTheTokenizationBeforeIt) {
  wchar_t s[] = L"m,n";
  ASSERT_STREQ(StrTok(s, L","), L"m");
  wchar_t t[] = L"x";
  // This call returns nothing but still drops the position kept in "m,n"; otherwise the next call
  // would return "n".
  EXPECT_EQ(StrTok(t, L""), nullptr);
  EXPECT_EQ(StrTok(nullptr, L","), nullptr);
}

using WideCaseTest = CStringTest;

TEST_F(WideCaseTest, UpperLowerAndSevenBit) {
  wchar_t s[] = L"straße äöü az";
  // The calls change s in place, so each line starts from the result of the one before. ß has no
  // single-unit capital and stays.
  EXPECT_STREQ(StrUpper(s), L"STRAßE ÄÖÜ AZ");
  EXPECT_STREQ(StrLower(s), L"straße äöü az");
  // The 7-bit forms change ASCII letters only, so äöü stays small.
  EXPECT_STREQ(StrUpper7Bit(s), L"STRAßE äöü AZ");
  EXPECT_STREQ(StrLower7Bit(s), L"straße äöü az");
  EXPECT_EQ(StrUpper(static_cast<wchar_t*>(nullptr)), nullptr);
  EXPECT_EQ(StrLower7Bit(static_cast<wchar_t*>(nullptr)), nullptr);
}

TEST_F(WideCaseTest, CountedUpperStopsAtCountOrTerminator) {
  wchar_t s[] = L"äbc\0def";
  EXPECT_EQ(StrnUpper(s, 2), s);
  EXPECT_EQ(wmemcmp(s, L"ÄBc\0def", 8), 0);
  // The count of 10 is larger than the whole array of 8 units; "def" staying small shows that the
  // terminator ends the work.
  StrnUpper(s, 10);
  EXPECT_EQ(wmemcmp(s, L"ÄBC\0def", 8), 0);
}

using WideCharacterTest = CStringTest;

TEST_F(WideCharacterTest, OneUnitPerCharacter) {
  const wchar_t s[] = L"é";
  EXPECT_EQ(CharSize(s), 1);
  EXPECT_EQ(CharAdv(s), s + 1);
  // At the terminator there is no next character, so the result is null and not a pointer past the
  // end.
  EXPECT_EQ(CharAdv(s + 1), nullptr);
  EXPECT_EQ(CharAdv(kNoText), nullptr);
  EXPECT_EQ(IsSBCSStr(L"abc"), 0);
}

TEST_F(WideCharacterTest, ClassesAndCaseOfTheLocale) {
  EXPECT_NE(IsAlpha(L'é'), 0);
  EXPECT_NE(IsLower(L'é'), 0);
  EXPECT_NE(IsUpper(L'Ä'), 0);
  EXPECT_NE(IsSpace(L'\t'), 0);
  EXPECT_NE(IsDigit(L'7'), 0);
  EXPECT_NE(IsAlnum(L'日'), 0);
  EXPECT_NE(IsPrint(L'日'), 0);
  EXPECT_NE(IsGraph(L'日'), 0);
  EXPECT_NE(IsCntrl(L'\n'), 0);
  EXPECT_EQ(ToUpper(L'é'), L'É');
  EXPECT_EQ(ToLower(L'Ä'), L'ä');
  // Units without case, such as the digit 1, do not count against either answer; a null or empty
  // string therefore passes too.
  EXPECT_EQ(IsStrLower(L"äb1"), 1);
  EXPECT_EQ(IsStrLower(L"äB"), 0);
  EXPECT_EQ(IsStrUpper(L"ÄB1"), 1);
  EXPECT_EQ(IsStrUpper(L"Äb"), 0);
  EXPECT_EQ(IsStrUpper(kNoText), 1);
  EXPECT_EQ(IsStrLower(L""), 1);
}

using WideReplaceTest = CStringTest;

TEST_F(WideReplaceTest, EveryOccurrenceIsReplaced) {
  wchar_t s[] = L"é/b/ü";
  ReplaceChar(s, L'/', L'\\');
  EXPECT_STREQ(s, L"é\\b\\ü");
  // Replacing the terminator would leave the string without an end, so this request must change
  // nothing.
  ReplaceChar(s, L'\0', L'x');
  EXPECT_STREQ(s, L"é\\b\\ü");
  ReplaceChar(static_cast<wchar_t*>(nullptr), L'a', L'b');
}

TEST_F(WideReplaceTest, LongStringsAreCutAndNotReplaced) {
  struct Case {
    size_t chars;
    size_t charsAfter;
    bool replaced;
  };
  // The limit lies at 1279 units: 1300 are cut to 1279, exactly 1279 keep their length, and
  // neither gets its replacement. 1278 is the longest length that does.
  const Case cases[] = {{1300, 1279, false}, {1279, 1279, false}, {1278, 1278, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    std::wstring text(c.chars, L'/');
    auto s = std::make_unique<wchar_t[]>(c.chars + 1);
    wmemcpy(s.get(), text.c_str(), c.chars + 1);
    ReplaceChar(s.get(), L'/', L'-');
    EXPECT_EQ(wcslen(s.get()), c.charsAfter);
    EXPECT_EQ(s[0], c.replaced ? L'-' : L'/');
  }
}

TEST(WideNumberTest, ParsersFollowTheCLibrary) {
  wchar_t* end = nullptr;
  EXPECT_EQ(StrToL(L"  -42x", &end, 10), -42);
  EXPECT_STREQ(end, L"x");
  // Base 0 lets the prefix choose the base, so 0x1f is read as 16 + 15 = 31.
  EXPECT_EQ(StrToUl(L"0x1f", &end, 0), 31ul);
  EXPECT_EQ(StrToLL(L"-9223372036854775808", &end, 10), INT64_MIN);
  EXPECT_EQ(StrToUll(L"18446744073709551615", &end, 10), UINT64_MAX);
  EXPECT_EQ(StrToD(L"2.5e3rest", &end), 2500.0);
  EXPECT_STREQ(end, L"rest");
}

}  // namespace
