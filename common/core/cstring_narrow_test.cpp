/*
 * Checks the char overloads of the C-string family with multi-byte, invalid, null and very long
 * text. Every suite but the number one is an alias of CStringTest, whose SetUp selects C.UTF-8, so
 * a two-byte letter in a literal counts as one character; two tests switch to another locale
 * first. Expected positions are byte offsets into the tested string, while count arguments are in
 * characters. Strings from StrDup and StrApp belong to the test and go back through vltFree. The
 * token tests depend on call order, since StrTok carries its place from one call to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/core/cstring.h"
#include "common/core/cstring_test_locale.h"
#include "common/core/tracked_memory.h"

namespace {

// The type selects the char overload; a bare nullptr would fit the wchar_t overload just as well
// and not compile.
constexpr const char* kNoText = nullptr;

// A heap copy of exactly the string's bytes and terminator, so that the
// sanitizer reports any write past the end.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// The bytes of wide text in the current locale's code set.
std::string narrowOf(const wchar_t* text) {
  char bytes[64];
  size_t n = wcstombs(bytes, text, sizeof bytes);
  // wcstombs returns the byte count without the terminator, or -1 for a character the locale
  // cannot express, which becomes an empty string here. Passing n to the constructor means the
  // buffer need not be terminated.
  return n == static_cast<size_t>(-1) ? std::string() : std::string(bytes, n);
}

using NarrowLengthTest = CStringTest;

TEST_F(NarrowLengthTest, BytesAndCharactersOfMultiByteText) {
  EXPECT_EQ(StrLen(kNoText), 0u);
  // One byte for a and two for é make 3.
  EXPECT_EQ(StrLen("aé"), 3u);
  EXPECT_EQ(StrLenInByte("aé"), 3u);
  // Four bytes, but three characters.
  EXPECT_EQ(StrLenInChar("aéb"), 3u);
  EXPECT_EQ(StrLenInChar(""), 0u);
}

TEST_F(NarrowLengthTest, InvalidByteCountsAsOneCharacter) {
  // The literal is split because a hex escape takes every hex digit that follows, so c and d would
  // join it.
  EXPECT_EQ(StrLenInChar("ab\xff" "cd"), 5u);
  EXPECT_EQ(StrLenInChar("é\xc3"), 2u);  // a lead byte cut off by the terminator
}

using NarrowCopyTest = CStringTest;

TEST_F(NarrowCopyTest, NullSourceLeavesDestination) {
  char dst[] = "keep";
  EXPECT_EQ(StrCpy(dst, kNoText), nullptr);
  EXPECT_STREQ(dst, "keep");
}

TEST_F(NarrowCopyTest, AppendReturnsNewStringAndFreesFirst) {
  char* first = StrDup("abc");
  ASSERT_NE(first, nullptr);
  // StrApp takes over first when it succeeds, so from here on only result may be freed.
  char* result = StrApp(first, "dé");
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "abcdé");
  EXPECT_EQ(chkSnake(result, __FILE__, __LINE__), 0);
  // Only the address is examined, never the contents. In a build without the address sanitizer
  // this checks nothing.
  EXPECT_RELEASED(first);
  vltFree(result, __FILE__, __LINE__);
}

TEST_F(NarrowCopyTest, AppendWithNullOperandFreesNothing) {
  char* first = StrDup("abc");
  ASSERT_NE(first, nullptr);
  // A call that returns null has not taken over first, so the test still owns it and frees it at
  // the end.
  EXPECT_EQ(StrApp(first, kNoText), nullptr);
  EXPECT_EQ(StrApp(static_cast<char*>(nullptr), "x"), nullptr);
  EXPECT_EQ(chkSnake(first, __FILE__, __LINE__), 0);
  EXPECT_STREQ(first, "abc");
  vltFree(first, __FILE__, __LINE__);
}

TEST_F(NarrowCopyTest, DupWithTwoArgumentsIgnoresTheFirst) {
  char* old = StrDup("old");
  ASSERT_NE(old, nullptr);
  char* copy = StrDup(old, "new");
  ASSERT_NE(copy, nullptr);
  // Both blocks exist side by side, so each needs its own vltFree.
  EXPECT_NE(copy, old);
  EXPECT_STREQ(copy, "new");
  EXPECT_STREQ(old, "old");
  EXPECT_EQ(StrDup(kNoText), nullptr);
  EXPECT_EQ(StrDup(old, kNoText), nullptr);
  vltFree(copy, __FILE__, __LINE__);
  vltFree(old, __FILE__, __LINE__);
}

using NarrowCompareTest = CStringTest;

// One comparison with its exact result. A count of 0 means no limit. Two differing characters give
// the difference of their upper-case forms; a null operand or a string that ends first gives 1 or
// -1.
struct CompareCase {
  const char* a;
  const char* b;
  uint32_t count;
  int expected;
};

TEST_F(NarrowCompareTest, CaseInsensitiveResults) {
  // For "abc" and "ABD" the third characters decide: 'C' - 'D' is -1. With "ab" and "ABC" a count
  // of 2 stops before the end of the shorter string and gives 0, while 3 reaches it and gives -1.
  const CompareCase cases[] = {
      {nullptr, nullptr, 0, 0},
      {"a", nullptr, 0, 1},
      {nullptr, "a", 0, -1},
      {"abc", "ABD", 0, 'C' - 'D'},
      {"a", "C", 0, 'A' - 'C'},
      {"ab", "ABC", 0, -1},
      {"ABC", "ab", 0, 1},
      {"Äbc", "äBC", 0, 0},
      {"", "", 0, 0},
      {"abcd", "ABCE", 3, 0},
      {"abcd", "ABCE", 4, 'D' - 'E'},
      {"ab", "ABC", 2, 0},
      {"ab", "ABC", 3, -1},
      {"äöüx", "ÄÖÜy", 3, 0},  // the count is in characters, not bytes
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null")
                                    << " count " << c.count);
    EXPECT_EQ(StrniCmp(c.a, c.b, c.count), c.expected);
    // StriCmp has no count, so only the unlimited rows apply to it.
    if (c.count == 0) {
      EXPECT_EQ(StriCmp(c.a, c.b), c.expected);
    }
  }
}

TEST_F(NarrowCompareTest, TextThatDoesNotConvertSortsLast) {
  EXPECT_EQ(StriCmp("\xff", "zzz"), 1);
  EXPECT_EQ(StriCmp("zzz", "\xff"), -1);
  // Two texts that both fail to convert are still ordered among themselves: the same bytes are
  // equal, and 0xfe comes before 0xff.
  EXPECT_EQ(StriCmp("a\xff", "a\xff"), 0);
  EXPECT_LT(StriCmp("a\xfe", "a\xff"), 0);
  // Invalid text must not be taken for an empty string.
  EXPECT_NE(StriCmp("", "\xff"), 0);
}

TEST_F(NarrowCompareTest, CollationHandlesNullOperands) {
  EXPECT_EQ(StrColl(kNoText, kNoText), 0);
  EXPECT_EQ(StrColl("a", kNoText), 1);
  EXPECT_EQ(StrColl(kNoText, "a"), -1);
  // Only the sign is checked, because a collation result has no fixed size.
  EXPECT_LT(StrColl("a", "b"), 0);
}

using NarrowSearchTest = CStringTest;

TEST_F(NarrowSearchTest, PositionsLieOnCharacterBoundaries) {
  const char s[] = "ä,ö,ü";  // two-byte letters; commas at bytes 2 and 5
  EXPECT_EQ(StrChr(s, ','), s + 2);
  EXPECT_EQ(StrrChr(s, ','), s + 5);
  EXPECT_EQ(StrpBrk(s, "ü,"), s + 2);
  // The ü starts at byte 6. Its first byte, 0xc3, also begins ä at byte 0, so a search byte by
  // byte would stop too early.
  EXPECT_EQ(StrpBrk(s, "üx"), s + 6);
  // As with strchr, the terminator can be searched for.
  EXPECT_EQ(StrChr(s, '\0'), s + strlen(s));
  EXPECT_EQ(StrChr(s, 'x'), nullptr);
  // A lead byte is no character by itself, though it occurs in the bytes.
  EXPECT_EQ(StrChr(s, '\xc3'), nullptr);
}

TEST_F(NarrowSearchTest, SpansAreByteCounts) {
  EXPECT_EQ(StrSpn("äöü,x", "öä"), 4u);
  EXPECT_EQ(StrSpn("äöü,x", "üöä"), 6u);
  // The ü at byte 4 is in the set and comes before the comma at byte 6.
  EXPECT_EQ(StrcSpn("äöü,x", ",ü"), 4u);
  // Without a hit the span is the whole string, here three letters of two bytes.
  EXPECT_EQ(StrcSpn("äöü", ","), 6u);
}

TEST_F(NarrowSearchTest, NullOrEmptyOperandsFindNothing) {
  EXPECT_EQ(StrChr(kNoText, 'a'), nullptr);
  EXPECT_EQ(StrChr("", 'a'), nullptr);
  EXPECT_EQ(StrrChr(kNoText, 'a'), nullptr);
  EXPECT_EQ(StrpBrk("abc", ""), nullptr);
  EXPECT_EQ(StrpBrk(kNoText, "a"), nullptr);
  EXPECT_EQ(StrSpn("abc", ""), 0u);
  EXPECT_EQ(StrSpn(kNoText, "a"), 0u);
  // An empty set gives 0, where the C library's strcspn would return the full length, 3.
  EXPECT_EQ(StrcSpn("abc", ""), 0u);
  EXPECT_EQ(StrcSpn("", "a"), 0u);
  // An empty needle is not found, whereas strstr would return the start of the haystack.
  EXPECT_EQ(StrStr("abc", ""), nullptr);
  EXPECT_EQ(StrStr("", "a"), nullptr);
  EXPECT_EQ(StrStr(kNoText, "a"), nullptr);
  const char s[] = "abcabc";
  EXPECT_EQ(StrStr(s, "ca"), s + 2);
}

TEST_F(NarrowSearchTest, InvalidTextFindsNothingAndLastOccurrenceReportsIt) {
  // Starting from -1 shows that the call really writes the status, even when it writes 0.
  int status = -1;
  EXPECT_EQ(StrrChr("a\xff,b", ',', &status), nullptr);
  EXPECT_EQ(status, kRcInvalidMultiByte);
  // The comma is there, but one invalid byte makes the whole string unsearchable.
  EXPECT_EQ(StrChr("a\xff,b", ','), nullptr);
  EXPECT_EQ(StrSpn("a\xff", "a"), 0u);

  const char s[] = "a,b,c";
  status = -1;
  EXPECT_EQ(StrrChr(s, ',', &status), s + 3);
  EXPECT_EQ(status, 0);
  status = -1;
  EXPECT_EQ(StrrChr("", ',', &status), nullptr);
  EXPECT_EQ(status, 0);
}

TEST_F(NarrowSearchTest, EitherCaseOfTheCharacter) {
  const char s[] = "äBcb";
  // The upper-case B at byte 2 comes before the b at byte 4, so the first hit of either case wins.
  EXPECT_EQ(StriChr(s, 'b'), s + 2);
  EXPECT_EQ(StriChr(s, 'C'), s + 3);
  EXPECT_EQ(StriChr(s, 'x'), nullptr);
}

TEST_F(NarrowSearchTest, TextPastTheLimitIsNotSearchedButPositionsStayExact) {
  // Only the first 2302 characters are converted; a hit among them maps to
  // its own byte even though the string is longer.
  std::string text(3000, 'a');
  text[100] = 'x';
  // This position lies past the 2302 characters, so the y must stay unfound although the string
  // contains it.
  text[2500] = 'y';
  const char* s = text.c_str();
  EXPECT_EQ(StrChr(s, 'x'), s + 100);
  EXPECT_EQ(StrrChr(s, 'x'), s + 100);
  EXPECT_EQ(StrpBrk(s, "yx"), s + 100);
  EXPECT_EQ(StrChr(s, 'y'), nullptr);
  // The terminator is found at the true end, far past the limit.
  EXPECT_EQ(StrChr(s, '\0'), s + 3000);
}

TEST_F(NarrowSearchTest, DoubleByteCodeSet) {
  USE_LOCALE("ja_JP.EUC-JP");
  // The conversion must follow the locale switch, since wcstombs uses the current code set. Three
  // letters of two bytes and a comma make 7 bytes, with the comma at byte 4.
  std::string text = narrowOf(L"日本,語");
  ASSERT_EQ(text.size(), 7u);
  const char* s = text.c_str();
  EXPECT_EQ(CharSize(s), 2);
  EXPECT_EQ(StrLenInChar(s), 4u);
  EXPECT_EQ(StrChr(s, ','), s + 4);
  EXPECT_EQ(StrcSpn(s, ","), 4u);
  EXPECT_EQ(IsSBCSStr(s), 0);
}

using NarrowTokenTest = CStringTest;

TEST_F(NarrowTokenTest, EmptyFieldsAreSkippedAndTheStringIsSplitInPlace) {
  char s[] = "a,b,,c";
  EXPECT_EQ(StrTok(s, ","), s + 0);
  EXPECT_EQ(StrTok(nullptr, ","), s + 2);
  // The token starts at byte 5, because the empty field between bytes 3 and 4 is passed over.
  EXPECT_EQ(StrTok(nullptr, ","), s + 5);
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
  // Only the delimiter that ends a token is overwritten, so the second of the two adjacent commas
  // is still there. sizeof includes the final terminator.
  EXPECT_EQ(memcmp(s, "a\0b\0,c", sizeof s), 0);
}

TEST_F(NarrowTokenTest, MultiByteTokensAndDelimiters) {
  char s[] = "  äö;ü ß";
  EXPECT_STREQ(StrTok(s, " ;"), "äö");
  // The bytes are two spaces, ä at 2, ö at 4, the semicolon at 6, ü at 7, a space at 9 and ß at
  // 10.
  EXPECT_EQ(StrTok(nullptr, " ;"), s + 7);
  EXPECT_STREQ(s + 7, "ü");
  EXPECT_EQ(StrTok(nullptr, " ;"), s + 10);
  EXPECT_STREQ(s + 10, "ß");
  EXPECT_EQ(StrTok(nullptr, " ;"), nullptr);

  // A two-byte delimiter ends a token at its first byte.
  char t[] = "ä·ö··ü";
  EXPECT_EQ(StrTok(t, "·"), t);
  EXPECT_STREQ(t, "ä");
  // The delimiter fills bytes 2 and 3, and the next token starts after both of them.
  EXPECT_EQ(StrTok(nullptr, "·"), t + 4);
  EXPECT_STREQ(t + 4, "ö");
  // Two delimiters in a row, at bytes 6 and 8, are skipped as whole characters.
  EXPECT_EQ(StrTok(nullptr, "·"), t + 10);
  EXPECT_STREQ(t + 10, "ü");
  EXPECT_EQ(StrTok(nullptr, "·"), nullptr);
}

TEST_F(NarrowTokenTest, DelimiterSetMayChangeBetweenCalls) {
  char s[] = "a b,c d";
  EXPECT_STREQ(StrTok(s, ","), "a b");
  // The space inside the first token was already passed, so the new set applies only from c
  // onward.
  EXPECT_STREQ(StrTok(nullptr, " "), "c");
  EXPECT_STREQ(StrTok(nullptr, " "), "d");
}

TEST_F(NarrowTokenTest, NothingToSplit) {
  char empty[] = "";
  EXPECT_EQ(StrTok(empty, ","), nullptr);
  char s[] = "a,b";
  EXPECT_EQ(StrTok(s, kNoText), nullptr);
  char onlyDelimiters[] = ",,,";
  EXPECT_EQ(StrTok(onlyDelimiters, ","), nullptr);
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
  char invalid[] = "a\xff,b";
  EXPECT_EQ(StrTok(invalid, ","), nullptr);
  // A string that does not convert is left unwritten.
  EXPECT_STREQ(invalid, "a\xff,b");
  char t[] = "a,b";
  // Invalid delimiters end the call just as an invalid string does.
  EXPECT_EQ(StrTok(t, "\xff"), nullptr);
}

TEST_F(NarrowTokenTest, NullBeforeAnyStringFindsNothing) {
  char s[] = "x,y";
  ASSERT_STREQ(StrTok(s, ","), "x");
  ASSERT_STREQ(StrTok(nullptr, ","), "y");
  ASSERT_EQ(StrTok(nullptr, ","), nullptr);
  // A finished tokenization stays finished; a new string starts over.
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
  char t[] = "p,q";
  EXPECT_STREQ(StrTok(t, ","), "p");
}

TEST_F(NarrowTokenTest, NewStringEndsTheTokenizationBeforeIt) {
  char s[] = "m,n";
  ASSERT_STREQ(StrTok(s, ","), "m");
  char t[] = "x";
  // The call fails because of its delimiters, yet it has already dropped the place kept in s, so
  // the next call cannot go on to n.
  EXPECT_EQ(StrTok(t, "\xff"), nullptr);
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
  EXPECT_STREQ(s + 2, "n");
}

TEST_F(NarrowTokenTest, LongMultiByteTextMapsTokensToTheirBytes) {
  // 1500 two-byte tokens: 3000 characters, of which the wide copy holds 2303,
  // so tokens 0 to 1150 end at their commas and token 1151 runs to the end
  // of the copy and keeps the rest of the string.
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "é,";
  // The block has no spare byte, so a terminator written at a wrongly mapped position past the end
  // would be reported.
  auto buffer = exactCopy(text);
  char* s = buffer.get();
  int tokens = 0;
  for (char* token = StrTok(s, ","); token != nullptr; token = StrTok(nullptr, ",")) {
    // Each é and its comma take 3 bytes, so token k starts at byte 3 * k.
    ASSERT_EQ(token, s + 3 * tokens) << tokens;
    if (tokens < 1151) {
      EXPECT_STREQ(token, "é") << tokens;
    }
    ++tokens;
  }
  // 2303 characters hold 1151 full pairs and one more é, which makes 1152 tokens.
  EXPECT_EQ(tokens, 1152);
  // The last token keeps 4500 - 3453 = 1047 bytes, commas included.
  EXPECT_EQ(strlen(s + 3 * 1151), text.size() - 3 * 1151);
}

using NarrowCaseTest = CStringTest;

TEST_F(NarrowCaseTest, UpperAndLowerFollowTheLocale) {
  char s[] = "straße äöü abc";
  EXPECT_EQ(StrUpper(s), s);
  // The ß has no single upper-case character and stays as it is.
  EXPECT_STREQ(s, "STRAßE ÄÖÜ ABC");
  EXPECT_EQ(StrLower(s), s);
  EXPECT_STREQ(s, "straße äöü abc");
  EXPECT_EQ(StrUpper(static_cast<char*>(nullptr)), nullptr);
}

TEST_F(NarrowCaseTest, SevenBitCaseTouchesOnlyAsciiLetters) {
  // The signs @, [, ` and { are the direct neighbours of A, Z, a and z, so a range that is off by
  // one would change them.
  char s[] = "az é[ÄZ`{@";
  EXPECT_STREQ(StrUpper7Bit(s), "AZ é[ÄZ`{@");
  EXPECT_STREQ(StrLower7Bit(s), "az é[Äz`{@");
  EXPECT_EQ(StrUpper7Bit(static_cast<char*>(nullptr)), nullptr);
  char empty[] = "";
  EXPECT_STREQ(StrLower7Bit(empty), "");
}

TEST_F(NarrowCaseTest, CountedUpperStopsAfterTheCount) {
  char s[] = "äbcdef";
  // Three characters are four bytes here, because Ä takes two.
  EXPECT_STREQ(StrnUpper(s, 3), "ÄBCdef");
  // A count of 0 changes nothing, unlike in StrniCmp, where it means no limit.
  EXPECT_STREQ(StrnUpper(s, 0), "ÄBCdef");
  EXPECT_STREQ(StrnUpper(s, 100), "ÄBCDEF");
}

TEST_F(NarrowCaseTest, CountedUpperLeavesInvalidTextAlone) {
  // Copying such text through a wide buffer would put the conversion error
  // text in its place.
  char s[] = "ab\xff";
  EXPECT_STREQ(StrnUpper(s, 3), "ab\xff");
}

using NarrowCharacterTest = CStringTest;

TEST_F(NarrowCharacterTest, SizeAndAdvance) {
  struct Case {
    const char* p;
    int size;
    int step;  // -1: no next character
  };
  // An invalid or cut-off byte has size -1 but still advances by 1, so a loop over CharAdv gets
  // past it. At the terminator the size is 0 and there is no next character.
  const Case cases[] = {
      {"a", 1, 1}, {"é", 2, 2}, {"日", 3, 3}, {"\xff" "a", -1, 1}, {"\xc3", -1, 1}, {"", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(CharSize(c.p), c.size);
    if (c.step < 0) {
      EXPECT_EQ(CharAdv(c.p), nullptr);
    } else {
      EXPECT_EQ(CharAdv(c.p), c.p + c.step);
    }
  }
  EXPECT_EQ(CharAdv(kNoText), nullptr);
}

TEST_F(NarrowCharacterTest, SingleByteStrings) {
  EXPECT_EQ(IsSBCSStr(kNoText), 0);
  EXPECT_EQ(IsSBCSStr(""), 1);
  EXPECT_EQ(IsSBCSStr("abc"), 1);
  EXPECT_EQ(IsSBCSStr("aé"), 0);
  EXPECT_EQ(IsSBCSStr("a\xff"), 0);
}

TEST_F(NarrowCharacterTest, SingleByteCodeSetClassifiesHighBytes) {
  USE_LOCALE("de_DE");
  const char eAcute = '\xe9';
  const char upperEAcute = '\xc9';
  // The class functions promise only a nonzero value, so the checks do not compare with 1.
  EXPECT_NE(IsAlpha(eAcute), 0);
  EXPECT_NE(IsLower(eAcute), 0);
  EXPECT_NE(IsAlnum(eAcute), 0);
  EXPECT_EQ(ToUpper(eAcute), upperEAcute);
  EXPECT_EQ(ToLower(upperEAcute), eAcute);
  EXPECT_EQ(IsStrLower("\xe9t\xe9"), 1);
  EXPECT_EQ(IsStrLower("\xc9t\xe9"), 0);
  EXPECT_EQ(IsStrUpper("\xc9T"), 1);
  EXPECT_EQ(IsSBCSStr("\xe9t\xe9"), 1);
  EXPECT_EQ(CharSize("\xe9"), 1);
}

TEST_F(NarrowCharacterTest, ClassesOfAsciiAndStrayBytes) {
  EXPECT_NE(IsSpace(' '), 0);
  EXPECT_NE(IsSpace('\t'), 0);
  EXPECT_NE(IsDigit('7'), 0);
  EXPECT_NE(IsUpper('Q'), 0);
  EXPECT_NE(IsPrint('~'), 0);
  EXPECT_NE(IsCntrl('\n'), 0);
  EXPECT_NE(IsGraph('!'), 0);
  EXPECT_EQ(IsGraph(' '), 0);
  // In UTF-8 a byte above 0x7f is no character by itself.
  EXPECT_EQ(IsAlpha('\xe9'), 0);
  EXPECT_EQ(ToUpper('\xe9'), '\xe9');
  // Null and empty strings contain no character of the wrong case and therefore pass.
  EXPECT_EQ(IsStrLower(kNoText), 1);
  EXPECT_EQ(IsStrUpper(""), 1);
  EXPECT_EQ(IsStrUpper("AbC"), 0);
}

using NarrowReplaceTest = CStringTest;

TEST_F(NarrowReplaceTest, EveryOccurrenceIsReplaced) {
  char s[] = "ä/b/ü/";
  ReplaceChar(s, '/', '\\');
  EXPECT_STREQ(s, "ä\\b\\ü\\");
  // Searching for the terminator changes nothing; replacing it would leave the string without an
  // end.
  ReplaceChar(s, '\0', 'x');
  EXPECT_STREQ(s, "ä\\b\\ü\\");
  char t[] = "a/b/c";
  ReplaceChar(t, '/', '\0');
  EXPECT_STREQ(t, "a");
  // Replacement stops at the new terminator, so the second slash survives behind it.
  EXPECT_STREQ(t + 2, "b/c");
  ReplaceChar(static_cast<char*>(nullptr), 'a', 'b');
}

TEST_F(NarrowReplaceTest, LongStringsAreCutAndNotReplaced) {
  struct Case {
    std::string text;
    size_t bytesAfter;
    bool replaced;
  };
  // The string of 1279 characters keeps its length but already counts as too long; 1278 is the
  // longest that is still replaced.
  const Case cases[] = {
      {std::string(1300, '/'), 1279, false},
      {std::string(1279, '/'), 1279, false},
      {std::string(1278, '/'), 1278, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    auto s = exactCopy(c.text);
    ReplaceChar(s.get(), '/', '-');
    EXPECT_EQ(strlen(s.get()), c.bytesAfter);
    EXPECT_EQ(s[0], c.replaced ? '-' : '/');
  }
  // The cut counts characters, not bytes.
  std::string wide;
  for (int i = 0; i < 1300; ++i) wide += "é";
  auto s = exactCopy(wide);
  ReplaceChar(s.get(), 'x', 'y');
  // 1279 characters of two bytes remain, 2558 bytes in all.
  EXPECT_EQ(strlen(s.get()), 2u * 1279);
}

TEST(NarrowNumberTest, ParsersFollowTheCLibrary) {
  char* end = nullptr;
  EXPECT_EQ(StrToL("  -42x", &end, 10), -42);
  EXPECT_STREQ(end, "x");
  // Base 0 reads the prefix: 0x1f is 31, and 017 below is octal, 8 + 7 = 15.
  EXPECT_EQ(StrToUl("0x1f", &end, 0), 31ul);
  EXPECT_EQ(StrToLL("-9223372036854775808", &end, 10), INT64_MIN);
  EXPECT_EQ(StrToUll("18446744073709551615", &end, 10), UINT64_MAX);
  EXPECT_EQ(StrToD("2.5e3rest", &end), 2500.0);
  EXPECT_STREQ(end, "rest");
  EXPECT_EQ(StrToL("017", nullptr, 0), 15);
}

}  // namespace
