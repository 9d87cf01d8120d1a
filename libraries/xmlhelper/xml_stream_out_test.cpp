/*
 * Pins down the exact bytes of the XML writer by parsing small documents, writing them again
 * through a cXML_Utility handle and comparing the result with literal text. The table test feeds a
 * correct result back in as well, unless its row opts out, to show that parsing and writing settle
 * on the same bytes. The string helpers are tested directly. The locale tests make the same round
 * trip in a child process, whose exit code carries the verdict.
 */
#include "libraries/xmlhelper/xml_stream_out.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "libraries/xmlhelper/xml_iterators.h"
#include "libraries/xmlhelper/xml_utility.h"

namespace {

const std::string H = "<?xml version='1.0' encoding='ISO-8859-1' ?>\n";

// One round trip from text to text. Parse answers false only for a handle without state or in the
// wrong mode; malformed input leaves here as a cTextException and fails the calling test.
std::string Rewritten(const std::string& text) {
  cXML_Utility h(0);
  if (!h.Parse(text.data(), static_cast<unsigned>(text.size()), false)) return "not parsed";
  std::ostringstream out;
  h.SaveToStream(out);
  return out.str();
}

// Golden bytes from the file format's rules: four blanks per level, one line
// feed per line, texts and attribute values trimmed and escaped, ISO-8859-1.
TEST(XmlStreamOutTest, WritesTheFileFormatByteForByte) {
  struct Case {
    const char* what;
    std::string document;
    std::string expected;
    // Rows that leave it out get true.
    bool readsBack = true;  // writing what was written gives the same bytes
  };
  const Case cases[] = {
      {"text is trimmed and escaped", "<E>  a &lt; b  </E>", H + "<E>a &lt; b</E>\n"},
      {"blank attribute is a line feed", "<E v=\"   \"/>", H + "<E v=\"\n\"/>\n"},
      {"empty attribute", "<E v=\"\"/>", H + "<E v=\"\"/>\n"},
      {"white space only", "<R><E>  \n </E></R>", H + "<R>\n    <E>\n    </E>\n</R>\n"},
      {"mixed content", "<R><M>t<C/></M></R>", H + "<R>\n    <M>t        <C/>\n</M>\n</R>\n"},
      {"each special character once", "<E a=\"&amp;&lt;&gt;&quot;\">&amp;&lt;&gt;\"'</E>",
       H + "<E a=\"&amp;&lt;&gt;&quot;\">&amp;&lt;&gt;&quot;'</E>\n"},
      {"comment unescaped", "<E><!-- a < b --></E>", H + "<E>\n<!-- a < b -->\n</E>\n"},
      {"instruction before the root", "<?pi data?><R/>", H + "<?pi data?>\n<R/>\n"},
      {"CDATA neither escaped nor trimmed", "<E><![CDATA[  <x> & ]]></E>",
       H + "<E>\n<![CDATA[  <x> & ]]>\n</E>\n"},
      {"nested elements and white space between them",
       "<R>\n  <A x=\"1\">\n    <B>v</B>\n  </A>\n  <C/>\n</R>",
       H + "<R>\n    <A x=\"1\">\n        <B>v</B>\n    </A>\n    <C/>\n</R>\n"},
      {"ISO-8859-1 whatever the source: umlauts as references, others as bytes",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E a=\"\xc3\xa4 \xc3\xa9\">\xc3\xa9\xc3\xb6\xc3\xbc\xc3\x84"
       "\xc3\x96\xc3\x9c\xc3\x9f</E>",
       H + "<E a=\"&#228; \xe9\">\xe9&#246;&#252;&#196;&#214;&#220;&#223;</E>\n"},
      {"outside ISO-8859-1: a reference in texts and values",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E a=\"\xe4\xb8\xad\">\xe4\xb8\xad \xf0\x9d\x84\x9e</E>",
       H + "<E a=\"&#20013;\">&#20013; &#119070;</E>\n", false},
      {"outside ISO-8859-1: a question mark where no reference can stand",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E><!--\xe4\xb8\xad--><![CDATA[\xe4\xb8\xad]]>"
       "<?p \xe4\xb8\xad?></E>",
       H + "<E>\n<!--?-->\n<![CDATA[?]]>\n<?p ?" "?>\n</E>\n"},
      {"no-break space is not white space",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E>\xc2\xa0x\xc2\xa0</E>", H + "<E>\xa0x\xa0</E>\n"},
      {"entity references write their children; the document type writes nothing",
       "<!DOCTYPE E [<!ENTITY w \"word\">]><E>&w;</E>", H + "\n<E>\nword\n</E>\n", false},
  };
  for (const auto& c : cases) {
    const std::string first = Rewritten(c.document);
    EXPECT_EQ(first, c.expected) << c.what;
    // The second pass runs only after a correct first one, so that one wrong row is not reported
    // twice.
    if (first == c.expected && c.readsBack) {
      EXPECT_EQ(Rewritten(first), first) << c.what;
    }
  }
}

// Xerces-C 3.2's attribute map keeps attributes sorted by name.
TEST(XmlStreamOutTest, AttributesFollowTheAttributeMapSortedByName) {
  cXML_Utility h(1);
  ASSERT_TRUE(h.CreateDocument("E"));
  h.SaveNodeAttribute("zeta", "1");
  h.SaveNodeAttribute("alpha", "2");
  h.SaveNodeAttribute("mid", "3");
  // Setting alpha again replaces its value instead of adding a second attribute, so 4 is written
  // and 2 is gone.
  h.SaveNodeAttribute("alpha", "4");
  std::ostringstream out;
  h.SaveToStream(out);
  EXPECT_EQ(out.str(), H + "<E alpha=\"4\" mid=\"3\" zeta=\"1\"/>\n");
}

TEST(XmlStreamOutTest, StringHelpers) {
  // The first row has all six white space characters at both ends. The byte 0xA0, the no-break
  // space of ISO-8859-1, must survive, and a string of blanks must shrink to nothing.
  const struct {
    std::string in, left, right, both;
  } trims[] = {
      {" \t\n\v\f\rx y\r\f\v\n\t ", "x y\r\f\v\n\t ", " \t\n\v\f\rx y", "x y"},
      {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& t : trims) {
    std::string l = t.in, r = t.in, b = t.in;
    TrimLeft(l);
    TrimRight(r);
    Trim(b);
    EXPECT_EQ(l, t.left);
    EXPECT_EQ(r, t.right);
    EXPECT_EQ(b, t.both);
  }
  // The replacement contains the character searched for, so the search has to go on behind the
  // inserted text or it would keep finding its own dots.
  std::string s = "a.b.c";
  FindAndRepleace(s, '.', "..");
  EXPECT_EQ(s, "a..b..c");
  std::string none = "abc";
  FindAndRepleace(none, '.', "x");
  EXPECT_EQ(none, "abc");
  EXPECT_EQ(CreateTabs(), "");
}

// The locale is process-wide: each case runs in a fresh process that sets it
// before Xerces starts.
void WriteUnderLocale(const char* locale, const std::string& readAs) {
  // The exit code names the step that failed: 2 the locale cannot be set, 1 the written bytes
  // differ, 3 the text read differs.
  if (!std::setlocale(LC_ALL, locale)) std::exit(2);
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><E a=\"\xc3\xa4\">\xc3\xa9 \xe4\xb8\xad<!--\xe4\xb8\xad--></E>";
  const std::string expected = H + "<E a=\"&#228;\">\xe9 &#20013;<!--?-->\n</E>\n";
  const std::string got = Rewritten(doc);
  if (got != expected) {
    std::fprintf(stderr, "wrote: %s\n", got.c_str());
    std::exit(1);
  }
  // Reads give the local code page.
  cXML_Utility h(0);
  h.Parse(doc.data(), static_cast<unsigned>(doc.size()), false);
  std::string value;
  h.ReadNodeData(value, "");
  // A code page without U+4E2D gives a question mark in its place, so readAs depends on the locale
  // while the expected file bytes do not.
  if (value != readAs) {
    std::fprintf(stderr, "read: %s\n", value.c_str());
    std::exit(3);
  }
  std::exit(0);
}

TEST(XmlStreamOutTest, WritesIso88591UnderAnIso88591Locale) {
  // This style starts the test binary anew for the child instead of going on from a fork, so no
  // Xerces state of earlier tests is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In glibc the bare name de_DE selects the ISO-8859-1 variant. The empty pattern accepts
  // whatever the child prints.
  EXPECT_EXIT(WriteUnderLocale("de_DE", "\xe9 ?"), testing::ExitedWithCode(0), "");
}

TEST(XmlStreamOutTest, WritesIso88591UnderAUtf8Locale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WriteUnderLocale("C.UTF-8", "\xc3\xa9 \xe4\xb8\xad"), testing::ExitedWithCode(0), "");
}

}  // namespace
