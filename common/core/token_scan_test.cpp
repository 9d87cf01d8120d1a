// Token scanners and the option-file line reader.
#include "common/core/token_scan.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(GetToken, SkipsWhiteSpaceAndSplitsAtTheSize) {
  const char* text = "  alpha\tbeta   gamma  ";
  const char* p = text;
  char token[8];
  GetToken(&p, token, sizeof token);
  EXPECT_STREQ(token, "alpha");
  EXPECT_EQ(*p, '\t');  // left on the character that stopped the copy
  GetToken(&p, token, sizeof token);
  EXPECT_STREQ(token, "beta");
  GetToken(&p, token, 4);  // three characters, the rest comes next
  EXPECT_STREQ(token, "gam");
  GetToken(&p, token, sizeof token);
  EXPECT_STREQ(token, "ma");
  GetToken(&p, token, sizeof token);
  EXPECT_STREQ(token, "");
  GetToken(&p, token, 1);
  EXPECT_STREQ(token, "");
}

// The six white-space characters of every locale end a token and are
// skipped before one, in either width; in a UTF-8 locale so are the
// multibyte ones, and a multibyte letter is part of the token.
TEST(GetToken, WhiteSpaceOfEitherWidthAndOfSeveralBytes) {
  const char* former = setlocale(LC_CTYPE, nullptr);
  const std::string saved = former != nullptr ? former : "C";
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    const char* text;
    const char* token;
    const wchar_t* wideText;  // the same characters, where the wide form is asked too
  };
  const Case cases[] = {
      {" \t\v\f\r\nalpha\vbeta", "alpha", L" \t\v\f\r\nalpha\vbeta"},
      {"\x01" "alpha", "\x01" "alpha", L"\x01" "alpha"},  // a control that is no space
      {"\xe3\x80\x80" "alpha beta", "alpha", L"\x3000" "alpha beta"},  // ideographic space
      {"\xe2\x80\x83 \t\xe3\x80\x80" "alpha", "alpha", L"\x2003 \t\x3000" "alpha"},
      {"  \xc3\xa9t\xc3\xa9 x", "\xc3\xa9t\xc3\xa9", nullptr},  // letters of two bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* p = c.text;
    char token[32];
    GetToken(&p, token, sizeof token);
    EXPECT_STREQ(token, c.token);
    if (c.wideText == nullptr) continue;
    std::wstring text(c.wideText);
    wchar_t* w = text.data();
    wchar_t wideToken[32];
    GetToken(&w, wideToken, 32);
    EXPECT_EQ(std::wstring(wideToken), std::wstring(c.token, c.token + strlen(c.token)));
  }
  setlocale(LC_CTYPE, saved.c_str());
}

TEST(GetToken, WideForm) {
  wchar_t text[] = L" one two";
  wchar_t* p = text;
  wchar_t token[16];
  GetToken(&p, token, 16);
  EXPECT_STREQ(token, L"one");
  GetToken(&p, token, 16);
  EXPECT_STREQ(token, L"two");
}

struct QuotedCase {
  std::string text;
  int rc;
  std::string token;
  std::string rest;  // what the position points at afterwards
};

TEST(GetQuotedToken, QuotingTable) {
  const QuotedCase cases[] = {
      {"'a b'", 0, "a b", ""},
      {"\"a b\" next", 0, "a b", " next"},
      {"  plain next", 0, "plain", "next"},
      {"name='x y'", 0, "name='x y'", ""},
      {"name=\"x y\" z", 0, "name=\"x y\"", "z"},
      {"'abc'def", 177, "", "'abc'def"},
      {"'abc", 177, "", "'abc"},
      {"\"abc", 177, "", "\"abc"},
      {"word'", 177, "", "word'"},             // a quote as the last character
      {"it's fine", 0, "it's", "fine"},        // a quote elsewhere is ordinary
      {"name='x y'z", 177, "", "name='x y'z"},  // the closing quote needs a blank
      {"name='x y", 177, "", "name='x y"},
      {"", 0, "", ""},
      {"   ", 0, "", ""},
  };
  for (const QuotedCase& c : cases) {
    const char* p = c.text.c_str();
    char token[kMaxQuotedToken + 1] = "garbage";
    EXPECT_EQ(GetQuotedToken(&p, token), c.rc) << c.text;
    EXPECT_EQ(std::string(token), c.token) << c.text;
    EXPECT_EQ(std::string(p), c.rest) << c.text;
  }
}

TEST(GetQuotedToken, LengthLimit) {
  char token[kMaxQuotedToken + 1];
  std::string fits(1279, 'a');
  const char* p = fits.c_str();
  EXPECT_EQ(GetQuotedToken(&p, token), 0);
  EXPECT_EQ(std::string(token), fits);

  std::string tooLong(1280, 'a');
  p = tooLong.c_str();
  EXPECT_EQ(GetQuotedToken(&p, token), 937);
  EXPECT_STREQ(token, "");
  EXPECT_EQ(p, tooLong.c_str());

  std::string longUnclosed = "'" + std::string(1300, 'b');  // long beats malformed
  p = longUnclosed.c_str();
  EXPECT_EQ(GetQuotedToken(&p, token), 937);
}

TEST(GetQuotedToken, WideForm) {
  wchar_t text[] = L"'a b' c";
  wchar_t* p = text;
  wchar_t token[kMaxQuotedToken + 1];
  EXPECT_EQ(GetQuotedToken(&p, token), 0);
  EXPECT_STREQ(token, L"a b");
  EXPECT_EQ(GetQuotedToken(&p, token), 0);
  EXPECT_STREQ(token, L"c");
}

TEST(UtGetNextLine, SkipsBlankAndCommentLinesButCountsThem) {
  std::string text = "\n   \n* comment\n  * indented comment\n  value one\r\nlast\r";
  FILE* f = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(f, nullptr);
  int lines = 0;
  char buffer[64];
  ASSERT_NE(utGetNextLine(buffer, sizeof buffer, f, &lines, 0, 0), nullptr);
  EXPECT_STREQ(buffer, "  value one\r");  // "\r\n" keeps its carriage return
  EXPECT_EQ(lines, 5);
  ASSERT_NE(utGetNextLine(buffer, sizeof buffer, f, &lines), nullptr);
  EXPECT_STREQ(buffer, "last");
  EXPECT_EQ(lines, 6);
  EXPECT_EQ(utGetNextLine(buffer, sizeof buffer, f, &lines), nullptr);
  fclose(f);
}

TEST(UtFileOpen, ClearsBothCountersAndFailsForAMissingFile) {
  int first = 5, second = 7;
  EXPECT_EQ(utFileOpen("/nonexistent/dir/options.opt", "r", &first, &second), nullptr);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  first = 3;
  FILE* f = utFileOpen("/dev/null", "r", &first);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(first, 0);
  fclose(f);
}

// A byte beyond ASCII is seen wherever it stands, in a whole word of eight
// or in the bytes behind the last one.
TEST(AsciiLength, ABytePastAsciiAnywhereMakesTheTextNotAscii) {
  EXPECT_EQ(AsciiLength(""), 0u);
  for (size_t length = 1; length <= 19; ++length) {
    const std::string plain(length, 'a');
    EXPECT_EQ(AsciiLength(plain.c_str()), length);
    EXPECT_EQ(AsciiLength((plain + "\x7f").c_str()), length + 1);
    for (size_t at = 0; at < length; ++at) {
      std::string text = plain;
      text[at] = static_cast<char>(0x80);
      EXPECT_EQ(AsciiLength(text.c_str()), kNotAscii) << length << " " << at;
      text[at] = static_cast<char>(0xC3);
      EXPECT_EQ(AsciiLength(text.c_str()), kNotAscii) << length << " " << at;
    }
  }
}

}  // namespace
