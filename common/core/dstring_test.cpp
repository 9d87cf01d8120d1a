// The DString operations in C.UTF-8, where "ä", "é" and "ö" take two bytes:
// every position below counts characters.
#include "common/core/dstring.h"

#include <gtest/gtest.h>

#include <string>

#include "common/core/cstring_test_locale.h"

namespace {

using DStringTest = CStringTest;

std::string text(const DString& s) { return s.getAsString(); }

TEST_F(DStringTest, LengthCountsCharacters) {
  EXPECT_EQ(DString("äöü").length(), 3);
  EXPECT_EQ(DString("").length(), 0);
  EXPECT_EQ(DString().length(), 0);
  EXPECT_TRUE(DString().isEmpty());
  EXPECT_TRUE(DString(static_cast<const char*>(nullptr)).isEmpty());
  EXPECT_FALSE(DString("ä").isEmpty());
  DString big(100);
  EXPECT_TRUE(big.isEmpty());
}

TEST_F(DStringTest, CopyToNarrowTerminatesWhatDoesNotFit) {
  DString ten("0123456789");
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(ten.copyTo(small, 4), 0);
  EXPECT_STREQ(small, "012");
  char exact[11];
  EXPECT_EQ(ten.copyTo(exact, 11), 1);
  EXPECT_STREQ(exact, "0123456789");
  char ten_bytes[10];
  EXPECT_EQ(ten.copyTo(ten_bytes, 10), 0);
  EXPECT_STREQ(ten_bytes, "012345678");
  char untouched = 'u';
  EXPECT_EQ(ten.copyTo(&untouched, 0), 0);
  EXPECT_EQ(untouched, 'u');
}

TEST_F(DStringTest, CopyToWideCountsCharacters) {
  DString s("äbc");
  wchar_t room[4];
  EXPECT_EQ(s.copyTo(room, 4), 1);
  EXPECT_STREQ(room, L"äbc");
  wchar_t full[3];
  EXPECT_EQ(s.copyTo(full, 3), 0);
  EXPECT_STREQ(full, L"äb");
  // Bytes that are no text stop the conversion, which then reports 0.
  DString bad("a\xff" "b");
  wchar_t out[8];
  EXPECT_EQ(bad.copyTo(out, 8), 0);
  EXPECT_STREQ(out, L"a");
}

TEST_F(DStringTest, PartsOfAString) {
  const DString five("äbcdé");
  const struct {
    DString part;
    const char* expected;
  } cases[] = {
      {five.substring(2, -1), "cdé"},
      {five.substring(1, 2), "bc"},
      {five.substring(3, 10), "dé"},
      {five.substring(5, 1), ""},
      {five.substring(6, 1), ""},
      {five.substring(-1, 2), ""},
      {five.left(10), "äbcdé"},
      {five.left(2), "äb"},
      {five.left(0), ""},
      {five.right(2), "dé"},
      {five.right(5), "äbcdé"},
      {five.right(0), ""},
      {DString("äbcdé", 1, 3), "bcd"},
      {DString("äbcdé", 0, -1), "äbcdé"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.part), c.expected);
}

TEST_F(DStringTest, SearchesGiveCharacterIndexes) {
  const DString s("äbcäbcé");
  const struct {
    int found;
    int expected;
  } cases[] = {
      {s.indexOf("bc"), 1},
      {s.indexOf("bc", 2), 4},
      {s.indexOf("bc", 5), -1},
      {s.indexOf("é"), 6},
      {s.indexOf(""), -1},
      {s.indexOf("ä", 8), -1},
      {s.indexOf("x"), -1},
      {s.lastIndexOf("äb"), 3},
      {s.lastIndexOf("äb", 4), 0},
      {s.lastIndexOf("äb", 5), 3},
      {s.lastIndexOf("äb", 1), -1},
      {s.lastIndexOf("x"), -1},
      {s.indexOfOneOf("xéc"), 2},
      {s.indexOfOneOf("é", 3), 6},
      {s.indexOfOneOf("xyz"), 7},
      {s.indexOfOneOf("ä", 20), 7},
      {s.startsWith("äb"), 1},
      {s.startsWith("bc", 1), 1},
      {s.startsWith("bc", 2), 0},
      {s.startsWith("", 7), 1},
      {s.startsWith("", 8), 0},
      {s.endsWith("cé"), 1},
      {s.endsWith("c"), 0},
      {s.endsWith("xäbcäbcé"), 0},
  };
  int i = 0;
  for (const auto& c : cases) EXPECT_EQ(c.found, c.expected) << "case " << i++;
}

TEST_F(DStringTest, CharactersByIndex) {
  DString s("äbc");
  EXPECT_EQ(s.charAt(1), 'b');
  EXPECT_EQ(s.charAt(0), "ä"[0]);
  EXPECT_EQ(s.charAt(3), '\0');
  EXPECT_EQ(s.charAt(-1), '\0');
  EXPECT_EQ(s.setCharAt(2, 'X'), 1);
  EXPECT_EQ(text(s), "äbX");
  EXPECT_EQ(s.setCharAt(3, 'Y'), 0);
  EXPECT_EQ(s.setCharAt(-1, 'Y'), 0);
  EXPECT_EQ(text(s), "äbX");
}

TEST_F(DStringTest, ReplaceAndRemove) {
  const struct {
    const char* text;
    const char* what;
    const char* with;  // null: remove
    const char* expected;
  } cases[] = {
      // One pass: the text inserted is not searched again.
      {"banana", "a", "aa", "baanaanaa"},
      {"a", "a", "aa", "aa"},
      {"Bär Bär", "ä", "ae", "Baer Baer"},
      {"xäx", "x", "", "ä"},
      {"abc", "", "z", "abc"},
      {"abc", "q", "z", "abc"},
      {"banana", "an", nullptr, "ba"},
      {"aaaa", "aa", nullptr, ""},
      {"äöäö", "ö", nullptr, "ää"},
  };
  for (const auto& c : cases) {
    DString s(c.text);
    if (c.with != nullptr) {
      s.replace(c.what, c.with);
    } else {
      s.remove(c.what);
    }
    EXPECT_EQ(text(s), c.expected) << c.text << " / " << c.what;
  }
  DString self("ab");
  self.replace(self, "x");
  EXPECT_EQ(text(self), "x");
}

TEST_F(DStringTest, TrimmingWhiteSpace) {
  const struct {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"   ", "", "", ""},
      {"  x  ", "x  ", "  x", "x"},
      {"\t\nä b\n", "ä b\n", "\t\nä b", "ä b"},
      {"ä", "ä", "ä", "ä"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    DString left(c.text), right(c.text), both(c.text);
    EXPECT_EQ(text(left.trimLeft()), c.left);
    EXPECT_EQ(text(right.trimRight()), c.right);
    EXPECT_EQ(text(both.trim()), c.both);
  }
}

TEST_F(DStringTest, ConcatAndAssignment) {
  DString s("äb");
  s.concat("").concat(DString());
  EXPECT_EQ(text(s), "äb");
  s.concat(s);
  EXPECT_EQ(text(s), "äbäb");
  EXPECT_EQ(s.length(), 4);
  // Appending past the first capacity keeps the text.
  std::string expected = "äbäb";
  for (int i = 0; i < 40; ++i) {
    s.concat("xyzé");
    expected += "xyzé";
  }
  EXPECT_EQ(text(s), expected);

  DString t;
  t = s;
  EXPECT_NE(t.sharedBuffer(), s.sharedBuffer());
  EXPECT_EQ(text(t), expected);
  t = "neu";
  EXPECT_EQ(text(t), "neu");
  t.clear();
  EXPECT_TRUE(t.isEmpty());
}

TEST_F(DStringTest, Comparisons) {
  DString a("äbc");
  DString shared(a);
  EXPECT_EQ(a.compareTo(shared), 0);
  EXPECT_EQ(a.compareTo("äbc"), 0);
  EXPECT_LT(a.compareTo("äbd"), 0);
  EXPECT_GT(a.compareTo("äb"), 0);
  EXPECT_EQ(DString("ÄBC").compareNoCase("äbc"), 0);
  EXPECT_NE(DString("ÄBC").compareTo("äbc"), 0);

  DString hello("Grüße Welt");
  EXPECT_EQ(hello.regionMatches(6, "xWelt", 1, 4), 1);
  EXPECT_EQ(hello.regionMatches(0, "Grüße", 0, 5), 1);
  EXPECT_EQ(hello.regionMatches(6, "xwelt", 1, 4), 0);
  EXPECT_EQ(hello.regionMatches(1, 6, "xwelt", 1, 4), 1);
  EXPECT_EQ(hello.regionMatches(1, 0, "GRÜSSE", 0, 3), 1);
  EXPECT_EQ(hello.regionMatches(8, "elt", 0, 3), 0);  // runs past the end
  EXPECT_EQ(hello.regionMatches(0, "abc", 0, 0), 1);
}

TEST_F(DStringTest, CaseChangesInPlace) {
  DString s("äbc");
  EXPECT_EQ(text(s.toUpper()), "ÄBC");
  EXPECT_EQ(text(s.toLower()), "äbc");
}

TEST_F(DStringTest, NumbersAndFormats) {
  EXPECT_EQ(text(DString::valueOf(42u)), "42");
  EXPECT_EQ(text(DString::valueOf(-7)), "-7");
  EXPECT_EQ(text(DString::valueOf(-9L)), "-9");
  EXPECT_EQ(text(DString::valueOf(18446744073709551615UL)), "18446744073709551615");
  EXPECT_EQ(text(DString::valueOf(1.5)), "1.5");
  EXPECT_EQ(text(DString::valueOf(0.25f)), "0.25");
  EXPECT_EQ(text(DString::valueOf('x')), "x");
  EXPECT_EQ(text(DString::valueOf(L'ä')), "ä");
  EXPECT_EQ(text(DString::format("%s-%d", "ä", 3)), "ä-3");
  EXPECT_EQ(text(DString::format(DString("<%s>"), "x")), "<x>");
  std::string longText(2000, 'y');
  EXPECT_EQ(text(DString::format("%s", longText.c_str())), std::string(1023, 'y'));
}

TEST_F(DStringTest, IncrementNStepsOverCharacters) {
  const char* s = "äbc";
  EXPECT_EQ(DStringPrivUtils::IncrementN(s, 0), s);
  EXPECT_EQ(DStringPrivUtils::IncrementN(s, 1), s + 2);
  EXPECT_EQ(DStringPrivUtils::IncrementN(s, 3), s + 4);
  EXPECT_EQ(DStringPrivUtils::IncrementN(s, 4), nullptr);
  EXPECT_EQ(DStringPrivUtils::IncrementN(s, -1), nullptr);
  EXPECT_EQ(DStringPrivUtils::IncrementN(nullptr, 2), nullptr);
}

}  // namespace
