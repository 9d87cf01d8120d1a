#include "common/core/string_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/cstring_test_locale.h"

namespace {

using StringTokenizerTest = CStringTest;

std::vector<std::string> tokens(DStringTokenizer& t, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(t.nextToken().getAsString());
  return out;
}

TEST_F(StringTokenizerTest, RunsOfDelimitersSeparateOnce) {
  DStringTokenizer t(",,a,b", ",");
  EXPECT_EQ(t.countTokens(), 2);
  EXPECT_EQ(tokens(t, 3), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(*t.currentPosition, '\0');
  EXPECT_EQ(t.countTokens(), 2);
}

TEST_F(StringTokenizerTest, ReturnedDelimitersAreTokensOfTheirOwn) {
  DStringTokenizer t(",,a,b", ",", 1);
  EXPECT_EQ(t.countTokens(), 5);
  EXPECT_EQ(tokens(t, 6), (std::vector<std::string>{",", ",", "a", ",", "b", ""}));
  EXPECT_EQ(t.countTokens(), 5);
}

TEST_F(StringTokenizerTest, TableOfSplits) {
  const struct {
    const char* text;
    const char* delimiters;
    int returnDelims;
    std::vector<std::string> expected;
  } cases[] = {
      {"ä;bé c", " ;", 0, {"ä", "bé", "c"}},
      {"a,b,,", ",", 0, {"a", "b"}},
      {"  ", " ", 0, {}},
      {"", ",", 0, {}},
      {"whole text", "", 0, {"whole text"}},
      {"ä-ö", "-", 1, {"ä", "-", "ö"}},
      {"ab", ",", 1, {"ab"}},
  };
  for (const auto& c : cases) {
    DStringTokenizer t(c.text, c.delimiters, c.returnDelims);
    int n = static_cast<int>(c.expected.size());
    EXPECT_EQ(t.countTokens(), n) << c.text;
    EXPECT_EQ(tokens(t, n), c.expected) << c.text;
    EXPECT_EQ(*t.currentPosition, '\0') << c.text;
  }
}

TEST_F(StringTokenizerTest, IsDelimComparesFirstBytes) {
  DStringTokenizer t("x", ",é");
  EXPECT_EQ(t.isDelim(","), 1);
  EXPECT_EQ(t.isDelim("é"), 1);
  EXPECT_EQ(t.isDelim("x"), 0);
  EXPECT_EQ(t.isDelim(""), 0);
}

TEST_F(StringTokenizerTest, TokensSurviveAChangeOfTheCallersString) {
  DString s("a,b");
  DStringTokenizer t(s, ",");
  s = "x,y,z";
  s.setCharAt(0, 'q');
  EXPECT_EQ(tokens(t, 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.countTokens(), 2);
}

}  // namespace
