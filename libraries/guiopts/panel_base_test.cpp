/*
 * Exercises the Save and Read methods of DOptPanelBase on small XML documents. NewPanel starts an
 * empty document that the Save methods fill, and Reparsed turns it into text and parses that
 * again, so the checks see what was really written. Panel instead parses hand-written text, which
 * can hold forms the Save methods do not produce. Each of the three leaves its handle on the Panel
 * element, below which the tested calls work. Shape flattens one child to a line of text so that
 * its whole form can be compared at once.
 */
#include "libraries/guiopts/panel_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/options/domains.h"
#include "libraries/xmlhelper/xml_iterators.h"

namespace {

std::string Written(cXML_Utility& handle) {
  std::ostringstream out;
  handle.SaveToStream(out);
  return out.str();
}

// The written document parsed again, positioned on the panel element.
cXML_Utility Reparsed(cXML_Utility& built) {
  const std::string text = Written(built);
  cXML_Utility handle(0);
  EXPECT_TRUE(handle.Parse(text.data(), static_cast<unsigned>(text.size()), false)) << text;
  EXPECT_TRUE(handle.ActivateNode("Panel")) << text;
  return handle;
}

cXML_Utility Panel(const std::string& body) {
  const std::string text = "<Options><Panel>" + body + "</Panel></Options>";
  cXML_Utility handle(0);
  EXPECT_TRUE(handle.Parse(text.data(), static_cast<unsigned>(text.size()), false)) << text;
  EXPECT_TRUE(handle.ActivateNode("Panel"));
  return handle;
}

cXML_Utility NewPanel() {
  cXML_Utility handle(1);
  EXPECT_TRUE(handle.CreateDocument("Options"));
  handle.CreateAndActivateNewElement("Panel");
  return handle;
}

// Every attribute of the named child as name=value, in name order; the
// child's text after a bar.
std::string Shape(const cXML_Utility& panel, const std::string& name) {
  cXML_Utility element = panel.GetNodeByName(name);
  if (element == cXML_Utility()) return "(missing)";
  std::string out;
  // Only these six names are looked up, so another attribute has to be added here before a test
  // can notice it. An absent one adds nothing to the line.
  for (const char* attribute : {"available", "encoding", "max", "maxlength", "min", "type"}) {
    std::string value;
    if (element.ReadNodeAttribute(attribute, value, "")) out += std::string(attribute) + "=" + value + " ";
  }
  std::string text;
  element.ReadNodeData(text, "");
  return out + "|" + text;
}

// A mask of 0 writes the element with available=no alone: no type, no range and no value, so
// "secret-path" does not reach the text. The masks 1 and 2 both give available=yes. A null string
// still gives an available element, with empty text.
TEST(PanelBase, ElementFormsByKind) {
  DOptPanelBase base;
  cXML_Utility h = NewPanel();
  base.SaveString(h, "Hidden", "secret-path", 64, 0, 0, 0);
  base.SaveString(h, "Name", "abc", 64, 1, 0, 0);
  base.SaveString(h, "Null", nullptr, 8, 1, 0, 0);
  // Truth is decided by non-zero, so 7 is written as "true".
  base.SaveBool(h, "On", 7, 1, 0);
  base.SaveBool(h, "Off", 0, 1, 0);
  // The largest unsigned 32-bit number; it would show as -1 if it passed through a signed type on
  // the way.
  base.SaveUInt(h, "Size", 4294967295u, 1, 4294967295u, 1);
  base.SaveInt(h, "Delta", -3, -10, 10, 2);
  base.SaveInt(h, "NoInt", -3, -10, 10, 0);
  cXML_Utility back = Reparsed(h);
  const std::pair<const char*, const char*> expected[] = {
      {"Hidden", "available=no |"},
      {"Name", "available=yes maxlength=64 type=string |abc"},
      {"Null", "available=yes maxlength=8 type=string |"},
      {"On", "available=yes type=bool |true"},
      {"Off", "available=yes type=bool |false"},
      {"Size", "available=yes max=4294967295 min=1 type=uint |4294967295"},
      {"Delta", "available=yes max=10 min=-10 type=int |-3"},
      {"NoInt", "available=no |"},
  };
  for (const auto& [name, shape] : expected) EXPECT_EQ(Shape(back, name), shape) << name;
  // Reading the unavailable string back leaves the field.
  char field[32] = "kept";
  base.ReadString(back, "Hidden", field);
  EXPECT_STREQ(field, "kept");
  base.ReadString(back, "Name", field);
  EXPECT_STREQ(field, "abc");
}

TEST(PanelBase, Base64StringReturnsByteForByte) {
  DOptPanelBase base;
  cXML_Utility h = NewPanel();
  // Characters that XML would have to escape, plus a blank; the encoded text must carry none of
  // them raw, and the read must return them unchanged.
  const char kValue[] = "<&>\"' x";
  base.SaveString(h, "Path", kValue, 100, 1, 0, 1);
  cXML_Utility back = Reparsed(h);
  const std::string shape = Shape(back, "Path");
  EXPECT_EQ(shape.substr(0, shape.find('|') + 1), "available=yes encoding=base64 maxlength=100 type=string |");
  EXPECT_EQ(shape.find('<'), std::string::npos);
  char field[100] = "";
  base.ReadString(back, "Path", field);
  EXPECT_STREQ(field, kValue);
}

TEST(PanelBase, ReadStringRefusesATextLongerThanItsField) {
  DOptPanelBase base;
  cXML_Utility h = Panel("<A available=\"yes\">12345</A><B available=\"yes\">1234</B>");
  // Five bytes hold four characters and the terminator. "12345" needs six, so the read leaves the
  // field whole instead of cutting the text, while "1234" just fits.
  char field[5] = "old";
  base.ReadString(h, "A", field);
  EXPECT_STREQ(field, "old");
  base.ReadString(h, "B", field);
  EXPECT_STREQ(field, "1234");
  base.ReadString(h, "A", nullptr, 0);  // a null field is left alone
}

TEST(PanelBase, BoolAndNumberTexts) {
  DOptPanelBase base;
  cXML_Utility h = Panel(
      "<T1 available=\"yes\">TRUE</T1><T2 available=\"yes\">no</T2><F1 available=\"yes\">false</F1>"
      "<F2 available=\"yes\"/><Off available=\"no\">false</Off><Odd available=\"YES\">false</Odd>"
      "<U1 available=\"yes\">12abc</U1><U2 available=\"yes\">abc</U2><U3 available=\"yes\">300</U3>"
      "<I1 available=\"yes\"> -7</I1><I2 available=\"yes\">-40000</I2>");
  struct BoolCase {
    const char* name;
    int32_t expected;
  };
  // An available text reads as 1 unless it is "false" or empty, so even "no" gives 1. The value
  // starts at 5, which shows when a read left it alone: "YES" is not accepted as "yes", because
  // the comparison heeds case.
  for (const BoolCase& c : {BoolCase{"T1", 1}, {"T2", 1}, {"F1", 0}, {"F2", 0}, {"Off", 5}, {"Odd", 5}}) {
    int32_t value = 5;
    base.ReadBool(h, c.name, value);
    EXPECT_EQ(value, c.expected) << c.name;
  }
  uint32_t u = 0;
  // Leading digits count and the rest is ignored, so "12abc" gives 12. Without any digit the
  // fallback is used.
  base.ReadUInt(h, "U1", u, 77u);
  EXPECT_EQ(u, 12u);
  base.ReadUInt(h, "U2", u, 77u);
  EXPECT_EQ(u, 77u);
  uint8_t small = 1;
  // 300 does not fit 8 bits: the fallback 9 is stored, not the low byte 44.
  base.ReadUInt(h, "U3", small, static_cast<uint8_t>(9));
  EXPECT_EQ(small, 9);
  uint16_t mid = 0;
  base.ReadUInt(h, "U1", mid, static_cast<uint16_t>(1));
  EXPECT_EQ(mid, 12);
  int32_t i = 0;
  base.ReadInt(h, "I1", i, 3);
  EXPECT_EQ(i, -7);
  int16_t s = 0;
  // -40000 lies below the 16-bit minimum of -32768, so the fallback 4 is stored.
  base.ReadInt(h, "I2", s, static_cast<int16_t>(4));
  EXPECT_EQ(s, 4);
}

TEST(PanelBase, MissingElementMidPanelLeavesItsFieldAndTheNextAreRead) {
  DOptPanelBase base;
  cXML_Utility h = Panel("<A available=\"yes\">1</A><C available=\"yes\">3</C>");
  int32_t a = 0, b = 42, c = 0;
  base.ReadInt(h, "A", a, 0);
  base.ReadInt(h, "B", b, 0);
  base.ReadInt(h, "C", c, 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(c, 3);
  // The reads must leave the handle where it was, or the next lookup by name would start from
  // another element.
  EXPECT_EQ(h.GetNodeName(), "Panel");
}

std::vector<std::string> Texts(const osListElement_t* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) {
    EXPECT_EQ(list->terminator, '\n');
    out.push_back(list->text);
  }
  return out;
}

TEST(PanelBase, ListsDropEmptyItemsAndKeepOrder) {
  DOptPanelBase base;
  cXML_Utility h = Panel(
      "<L available=\"yes\" type=\"list\"><ListEntry>first</ListEntry><ListEntry/>"
      "<ListEntry encoding=\"base64\">dGhpcmQ=</ListEntry></L><Gone available=\"no\"><ListEntry>x</ListEntry></Gone>");
  osListElement_t* list = newElement("old");
  base.ReadOsListElement(h, "L", "ListEntry", list);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"first", "third"}));
  // Unlike a scalar, which keeps its value, an unavailable list replaces the former one with null.
  base.ReadOsListElement(h, "Gone", "ListEntry", list);
  EXPECT_EQ(list, nullptr);
  base.ReadOsListElement(h, "Missing", "ListEntry", list);
  EXPECT_EQ(list, nullptr);

  // The same element read as domain entries: the empty item is dropped here too, and the order
  // stays.
  DomainEntryList* domains = nullptr;
  base.ReadDomainEntry(h, "L", "ListEntry", domains);
  ASSERT_NE(domains, nullptr);
  EXPECT_STREQ(domains->name, "first");
  ASSERT_NE(domains->next, nullptr);
  EXPECT_STREQ(domains->next->name, "third");
  EXPECT_EQ(domains->next->next, nullptr);
  optFreeDomainList(&domains);
}

TEST(PanelBase, WordStringGoesAsItemsAndReturnsBlankSeparated) {
  DOptPanelBase base;
  cXML_Utility h = NewPanel();
  // Runs of blanks separate words without making empty items, so the two blanks between the words
  // do not add a third item.
  base.SaveStringList(h, "Words", "ListEntry", " alpha  beta ", 1, 256, 0);
  base.SaveStringList(h, "NoWords", "ListEntry", nullptr, 1, 256, 0);
  cXML_Utility back = Reparsed(h);
  std::vector<std::string> items;
  cXML_Utility list = back.GetNodeByName("Words");
  for (cXMLiterator it(list, "ListEntry"); !it.end(); ++it) {
    std::string text;
    (*it).ReadNodeData(text, "");
    items.push_back(text);
  }
  EXPECT_EQ(items, (std::vector<std::string>{"alpha", "beta"}));
  char* words = nullptr;
  base.ReadStringList(back, "Words", "ListEntry", words);
  ASSERT_NE(words, nullptr);
  // The returned string has a blank before the first word and after the last. An available list
  // without items gives a single blank, which differs from the null of a missing list.
  EXPECT_STREQ(words, " alpha beta ");
  base.ReadStringList(back, "NoWords", "ListEntry", words);
  ASSERT_NE(words, nullptr);
  EXPECT_STREQ(words, " ");
  base.ReadStringList(back, "Missing", "ListEntry", words);
  EXPECT_EQ(words, nullptr);
}

TEST(PanelBase, Base64ListMarksEachItemNotTheList) {
  DOptPanelBase base;
  cXML_Utility h = NewPanel();
  osListElement_t* lines = newElement("EXCLUDE /a/*");
  lines->next = newElement("<x&y>");
  base.SaveOsListElement(h, "Lines", "ListEntry", lines, 1, 1024, 1);
  base.SaveOsListElement(h, "Hidden", "ListEntry", lines, 0, 1024, 1);
  cXML_Utility back = Reparsed(h);
  const std::string shape = Shape(back, "Lines");
  EXPECT_EQ(shape.substr(0, shape.find('|') + 1), "available=yes maxlength=1024 type=list |");
  EXPECT_EQ(Shape(back, "Hidden"), "available=no |");
  cXML_Utility list = back.GetNodeByName("Lines");
  int count = 0;
  for (cXMLiterator it(list, "ListEntry"); !it.end(); ++it, ++count) {
    std::string encoding, available;
    EXPECT_TRUE((*it).ReadNodeAttribute("encoding", encoding, ""));
    EXPECT_EQ(encoding, "base64");
    // The availability belongs to the list element, and the encoding to its items.
    EXPECT_FALSE((*it).ReadNodeAttribute("available", available, ""));
  }
  EXPECT_EQ(count, 2);
  osListElement_t* readBack = nullptr;
  base.ReadOsListElement(back, "Lines", "ListEntry", readBack);
  EXPECT_EQ(Texts(readBack), (std::vector<std::string>{"EXCLUDE /a/*", "<x&y>"}));
  // The list read back has nodes of its own, so both lists are deleted.
  listElementListDelete(readBack);
  listElementListDelete(lines);
}

}  // namespace
