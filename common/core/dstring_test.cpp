// The DString operations in C.UTF-8, where "ä", "é" and "ö" take two bytes:
// every position below counts characters.
#include "common/core/dstring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <random>
#include <string>

#include "common/core/cstring.h"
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

// ---- The count kept with the buffer ---------------------------------------------

// What charAt must give: the first byte of the character at index, counted
// from the front of the text, or NUL.
char recountedCharAt(const char* text, int index) {
  const char* p = DStringPrivUtils::IncrementN(text, index);
  return p != nullptr ? *p : '\0';
}

// The kept count against a recount of the text: the length, every index
// upwards and downwards, and an append behind it (which starts from the kept
// byte length and the counted part).
void expectCountHolds(DString& s, const std::string& label) {
  std::string text = s.getAsString();
  int chars = static_cast<int>(StrLenInChar(text.c_str()));
  ASSERT_EQ(s.length(), chars) << label;
  for (int i = -1; i <= chars + 1; ++i)
    ASSERT_EQ(s.charAt(i), recountedCharAt(text.c_str(), i)) << label << ", index " << i;
  for (int i = chars + 1; i >= -1; --i)
    ASSERT_EQ(s.charAt(i), recountedCharAt(text.c_str(), i)) << label << ", index " << i;
  ASSERT_EQ(s.length(), chars) << label;
  s.concat("z");
  std::string appended = text + "z";
  ASSERT_EQ(s.getAsString(), appended) << label;
  ASSERT_EQ(s.length(), static_cast<int>(StrLenInChar(appended.c_str()))) << label;
}

TEST_F(DStringTest, CountAfterEveryKindOfChange) {
  const struct {
    const char* name;
    const char* text;
    std::function<void(DString&)> change;
  } cases[] = {
      {"append ASCII", "abc", [](DString& s) { s.concat("def"); }},
      {"append multibyte text", "abc", [](DString& s) { s.concat("äöü"); }},
      {"append to multibyte text", "äö", [](DString& s) { s.concat("xy"); }},
      // The appended bytes finish a character that the text ended with.
      {"append completing a character", "ab\xC3", [](DString& s) { s.concat("\xA4"); }},
      {"append completing a four-byte character", "a\xF0\x9F",
       [](DString& s) { s.concat("\x98\x80" "b"); }},
      {"append of a stray continuation byte", "ä", [](DString& s) { s.concat("\x80"); }},
      {"append of bytes that are no text", "a", [](DString& s) { s.concat("\xFF\xFE"); }},
      {"append of a string to itself", "äb", [](DString& s) { s.concat(s); }},
      {"append of another string", "ä", [](DString& s) { s.concat(DString("öü")); }},
      {"append to a shared string",
       "äb",
       [](DString& s) {
         DString keep(s);
         s.concat("ü");
         EXPECT_STREQ(keep.getAsString(), "äb");
       }},
      {"append while a writer is alive",
       "äb",
       [](DString& s) {
         DChar writer(s);
         s.concat("ü");
       }},
      {"insert by replace", "abc", [](DString& s) { s.replace("b", "xäx"); }},
      {"replace that makes a character", "a\xC3X", [](DString& s) { s.replace("X", "\xA4"); }},
      {"replace by something shorter", "äxxä", [](DString& s) { s.replace("xx", "y"); }},
      {"remove", "bänänä", [](DString& s) { s.remove("n"); }},
      {"cut at the end", "äb  ", [](DString& s) { s.trimRight(); }},
      {"cut at the front", "  äb", [](DString& s) { s.trimLeft(); }},
      {"cut to nothing", "   ", [](DString& s) { s.trim(); }},
      {"byte over a multibyte character", "äb", [](DString& s) { s.setCharAt(0, 'x'); }},
      {"byte that makes a character", "aX\xA4", [](DString& s) { s.setCharAt(1, '\xC3'); }},
      {"byte that ends the text", "abcd", [](DString& s) { s.setCharAt(1, '\0'); }},
      {"case change", "äbc", [](DString& s) { s.toUpper(); }},
      {"assign narrow text", "abc", [](DString& s) { s = "äöü"; }},
      {"assign a counted string",
       "abc",
       [](DString& s) {
         DString other("äöü");
         EXPECT_EQ(other.charAt(2), "ü"[0]);
         s = other;
       }},
      {"clear", "äbc", [](DString& s) { s.clear(); }},
      {"room made", "äbc", [](DString& s) { s.ensureCapacity(1000); }},
      {"narrow writer",
       "aXcd",
       [](DString& s) {
         DChar writer(s);
         static_cast<char*>(writer)[1] = '\0';
       }},
      {"wide writer",
       "abc",
       [](DString& s) {
         DWChar writer(s);
         wchar_t* text = writer;
         text[0] = L'ä';
         text[2] = L'\0';
       }},
      {"wide text", "abc", [](DString& s) { s = DString(L"äöü"); }},
      {"wide character", "abc", [](DString& s) { s = DString::valueOf(L'é'); }},
      {"narrow change after a wide read",
       "äb",
       [](DString& s) {
         DWCharConst reader(s);
         EXPECT_STREQ(static_cast<const wchar_t*>(reader), L"äb");
         s.concat("ö");
       }},
  };
  for (const auto& c : cases) {
    // Once on a string that was never counted, once on one that was counted
    // and walked by index before the change.
    for (bool counted : {false, true}) {
      DString s(c.text);
      if (counted) {
        EXPECT_EQ(s.length(), static_cast<int>(StrLenInChar(c.text)));
        s.charAt(s.length() / 2);
      }
      c.change(s);
      expectCountHolds(s, std::string(c.name) + (counted ? " (counted before)" : ""));
    }
  }
}

// Random runs of bytes that make whole, broken and unfinished characters in
// each code set, split anywhere: counted up to the split, appended to, and
// counted again.
TEST_F(DStringTest, CountOfAppendedBytesInEveryCodeSet) {
  const unsigned char kBytes[] = {'a',  ' ',  0x80, 0x82, 0x8E, 0x8F, 0x98, 0x9F, 0xA0, 0xA1,
                                  0xA4, 0xAC, 0xB0, 0xBF, 0xC3, 0xE2, 0xED, 0xF0, 0xF4, 0xF8,
                                  0xFE, 0xFF};
  std::mt19937 random(17);
  for (const char* locale : {"C.UTF-8", "C", "de_DE", "ja_JP.EUC-JP"}) {
    if (setlocale(LC_ALL, locale) == nullptr) continue;  // made by scripts/install_deps.sh
    for (int round = 0; round < 400; ++round) {
      std::string text;
      size_t length = random() % 24;
      for (size_t i = 0; i < length; ++i) text += static_cast<char>(kBytes[random() % sizeof kBytes]);
      size_t split = length == 0 ? 0 : random() % (length + 1);
      DString s(text.substr(0, split).c_str());
      EXPECT_EQ(s.length(), static_cast<int>(StrLenInChar(text.substr(0, split).c_str())));
      s.charAt(static_cast<int>(random() % (split + 1)));
      s.concat(text.substr(split).c_str());
      expectCountHolds(s, std::string(locale) + ", round " + std::to_string(round));
    }
  }
}

TEST_F(DStringTest, CountFollowsTheCodeSetOfTheLocale) {
  DString s("äö");
  DString ascii("ab");
  EXPECT_EQ(s.length(), 2);
  EXPECT_EQ(ascii.length(), 2);
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  // Every byte is a character of its own here.
  EXPECT_EQ(s.length(), 4);
  EXPECT_EQ(s.charAt(1), "ä"[1]);
  EXPECT_EQ(ascii.length(), 2);
  s.concat("ü");
  EXPECT_EQ(s.length(), 6);
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_EQ(s.length(), 3);
  EXPECT_EQ(s.charAt(2), "ü"[0]);
}

}  // namespace
