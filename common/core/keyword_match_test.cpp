// Keyword abbreviation, wildcard matching and the yes/no words.
#include "common/core/keyword_match.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

TEST(Abbrev, MinimumLengthRuleTable) {
  struct Case {
    const char* token;
    const char* keyword;
    int minimum;
    int expected;
  };
  const Case cases[] = {
      {"INC", "INCREMENTAL", 3, 1},
      {"INCR", "INCREMENTAL", 3, 1},
      {"INCREMENTAL", "INCREMENTAL", 3, 1},
      {"IN", "INCREMENTAL", 3, 0},          // shorter than the minimum
      {"INCX", "INCREMENTAL", 3, 0},        // not a leading part
      {"", "INCREMENTAL", 0, 0},            // empty token
      {"INCREMENTALS", "INCREMENTAL", 3, 0},  // longer than the keyword
      {"abc", "ABC", 1, 0},                 // case counts
      {"NO", "NO", 3, 1},                   // whole keyword below the minimum
      {"N", "NO", 3, 0},                    // neither whole nor long enough
      {"Q", "QUERY", 1, 1},
      {"QUERY", "QUERY", 6, 1},             // minimum = length + 1: only in full
      {"QUER", "QUERY", 6, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Abbrev(c.token, c.keyword, c.minimum), c.expected)
        << c.token << " / " << c.keyword << " / " << c.minimum;
}

TEST(Abbrev, WideFormAndNullArguments) {
  EXPECT_EQ(Abbrev(L"INC", L"INCREMENTAL", 3), 1);
  EXPECT_EQ(Abbrev(L"IN", L"INCREMENTAL", 3), 0);
  EXPECT_EQ(Abbrev(static_cast<const char*>(nullptr), "X", 1), 0);
  EXPECT_EQ(Abbrev("X", static_cast<const char*>(nullptr), 1), 0);
}

// W = 0x18 (any run), Q = 0x19 (any one), as the include/exclude code passes.
int match(const std::string& s, const std::string& p, int ignoreCase = 0) {
  return Match(s.data(), static_cast<int>(s.size()), p.data(), static_cast<int>(p.size()), '\x18',
               '\x19', ignoreCase);
}

TEST(Match, WildcardTable) {
  const std::string W = "\x18", Q = "\x19";
  struct Case {
    std::string s, p;
    int ignoreCase;
    int expected;
  };
  const Case cases[] = {
      {"abc", W, 0, 1},
      {"", W, 0, 1},
      {"abc", "a" + W + "b" + W, 0, 1},
      {"abc", "a" + Q + Q + Q, 0, 0},
      {"abc", "a" + Q + "c", 0, 1},
      {"ab", "ab" + W, 0, 1},
      {"abc", "abc" + W + "d", 0, 0},
      {"ABC", "abc", 1, 1},
      {"ABC", "abc", 0, 0},
      {"", "", 0, 1},
      {"a", "", 0, 0},
      {"", "a", 0, 0},
      {"a", "a" + W + Q, 0, 0},            // the one-wildcard needs a character
      {"aXbXc", W + "b" + W + "c", 0, 1},
      {"abab", W + "ab", 0, 1},           // the last "ab", after a false start
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", W + "a" + W + "a" + W + "a" + W + "c", 0, 0},
      {"/home/u/file.txt", "/home/" + W + "/" + W + ".txt", 0, 1},
      {"/home/u/file.txT", "/home/" + W + ".txt", 0, 0},
      {"a" + W + "c", "a" + W + "c", 0, 1},  // equal texts match at once
      {"abc", "a" + W + W + W + "c", 0, 1},  // a run counts as one
  };
  for (const Case& c : cases) EXPECT_EQ(match(c.s, c.p, c.ignoreCase), c.expected) << c.s;
}

TEST(Match, ComparesWholeCharactersOfTheLocale) {
  const char* saved = setlocale(LC_CTYPE, nullptr);
  std::string keep = saved != nullptr ? saved : "C";
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // "\xc3\xa9" is one character: one any-one wildcard matches it.
  EXPECT_EQ(match("caf\xc3\xa9", "caf\x19"), 1);
  EXPECT_EQ(match("CAF\xc3\x89", "caf\xc3\xa9", 1), 1);  // towupper of e-acute
  setlocale(LC_CTYPE, keep.c_str());
}

TEST(Match, LongNamesUseAHeapBuffer) {
  std::string longName(5000, 'x');
  longName += ".log";
  EXPECT_EQ(match(longName, "\x18.log"), 1);
  EXPECT_EQ(match(longName, "\x18.txt"), 0);
}

TEST(UtilParseToggle, WordTable) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"yes", 1}, {"On", 1}, {"1", 1}, {"Y YUP", 1}, {"10-4", 1}, {"sure", 1},
      {"off", 0}, {"0", 0}, {"Nope", 0}, {"bogus", 0},
      {"maybe", -9999}, {"", -9999}, {"YES NO", -9999}, {"ES", -9999},
      {"yesyesyesyesyesyesyesyesyesyesyes", -9999},  // over 29 characters
  };
  for (const Case& c : cases) EXPECT_EQ(utilParseToggle(c.text, 1, 0), c.expected) << c.text;
  EXPECT_EQ(utilParseToggle(nullptr, 1, 0), -9999);
  EXPECT_EQ(utilParseToggle("TRUE", 7, 9), 7);
  EXPECT_EQ(utilParseToggle("false", 7, 9), 9);
}

}  // namespace
