/*
 * Tests the iterators and free helpers against one small document that mixes elements, text,
 * comments, CDATA and a processing instruction. A table of cases runs each check on a newly parsed
 * copy. Two further tests cover lifetimes, where iterators and handles outlast the handle they
 * came from, and a document built in code, which is iterated, written and parsed again.
 */
#include "libraries/xmlhelper/xml_iterators.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The children of Root by index: 0 "text", 1 the comment, 2 A, 3 "more", 4 B, 5 pi, 6 Group, 7
// Item, 8 Sp, 9 Cd, 10 Mix. Many expectations below depend on this order, so a change here can
// break cases that look unrelated.
const std::string kDoc =
    "<Root>text<!-- note --><A n=\"1\"/>more<B n=\"2\"><![CDATA[raw]]></B><?pi data?>"
    "<Group><Item/></Group><Item/><Sp>  two  </Sp><Cd><![CDATA[cdata]]></Cd><Mix><X/>second</Mix></Root>";

cXML_Utility Parsed(const std::string& text) {
  cXML_Utility handle(0);
  // ASSERT_TRUE needs a function that returns void, so a failed parse is reported and the handle
  // is returned all the same.
  EXPECT_TRUE(handle.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  return handle;
}

// Takes the iterator by value, so the caller's own one does not move.
std::vector<std::string> Visit(cXMLiterator it) {
  std::vector<std::string> names;
  for (; !it.end(); ++it) names.push_back((*it).GetNodeName());
  return names;
}

std::string Written(cXML_Utility& handle) {
  std::ostringstream out;
  handle.SaveToStream(out);
  return out.str();
}

// One fixture over one document for the iterators and free helpers.
TEST(XmlIteratorsTest, IteratorAndHelperCases) {
  struct Case {
    const char* name;
    std::function<void(cXML_Utility&)> check;
  };
  const Case cases[] = {
      {"an empty filter visits the elements among texts, comments and CDATA",
       [](cXML_Utility& h) {
         // B holds nothing but CDATA, so there is nothing to visit although its child list is not
         // empty.
         ASSERT_TRUE(h.ActivateNode("B"));
         EXPECT_TRUE(Visit(h.CreateIterator("")).empty());
         h.DeactivateNode();
         // "pi" is in the list because the iterator skips by a leading '#' in the name and not by
         // node type.
         EXPECT_EQ(Visit(h.CreateIterator("")),
                   (std::vector<std::string>{"A", "B", "pi", "Group", "Item", "Sp", "Cd", "Mix"}));
         // One Item only: the one inside Group is no child of Root.
         EXPECT_EQ(Visit(h.CreateIterator("Item")), std::vector<std::string>{"Item"});
       }},
      {"a name no child has is at its end at once",
       [](cXML_Utility& h) {
         cXMLiterator it = h.CreateIterator("None");
         EXPECT_TRUE(it.end());
         EXPECT_TRUE(*it == cXML_Utility());
       }},
      {"iterators are equal only when both are past their ends",
       [](cXML_Utility& h) {
         cXMLiterator a = h.CreateIterator("A");
         cXMLiterator copy(a);
         EXPECT_FALSE(a == copy);
         EXPECT_TRUE(a != copy);
         EXPECT_FALSE(a == a);
         // Root has a single A, so one step takes each iterator to its end.
         ++a;
         ++copy;
         EXPECT_TRUE(a == copy);
         EXPECT_FALSE(a != copy);
         // The filter plays no part in the comparison; being at the end is enough.
         cXMLiterator other = h.CreateIterator("None");
         EXPECT_TRUE(a == other);
       }},
      {"postfix ++ gives an iterator still on the old element",
       [](cXML_Utility& h) {
         cXMLiterator it = h.CreateIterator("");
         cXMLiterator before = it++;
         EXPECT_EQ((*before).GetNodeName(), "A");
         EXPECT_EQ((*it).GetNodeName(), "B");
         EXPECT_EQ(it->GetNodeName(), "B");
         // Starts on another element with another filter, so the assignment has to replace
         // existing state.
         cXMLiterator assigned = h.CreateIterator("Sp");
         assigned = before;
         EXPECT_EQ(assigned->GetNodeName(), "A");
       }},
      {"handles from the iterator share the tree; Parse through one starts afresh",
       [](cXML_Utility& h) {
         cXMLiterator it = h.CreateIterator("A");
         cXML_Utility a = *it;
         std::string value;
         EXPECT_TRUE(ReadNodeAttribute(a, "n", value, "d"));
         EXPECT_EQ(value, "1");
         SaveNodeAttribute(a, "m", "set");
         EXPECT_FALSE(a.DeactivateNode());
         // The 8 is the length of "<Other/>". Parse gives this handle a new document, while h
         // still sees the attribute set through it before.
         EXPECT_TRUE(a.Parse("<Other/>", 8, false));
         EXPECT_EQ(a.GetNodeName(), "Other");
         ASSERT_TRUE(h.ActivateNode("A"));
         EXPECT_TRUE(ReadNodeAttribute(h, "m", value, ""));
         EXPECT_EQ(value, "set");
       }},
      {"the child list is live",
       [](cXML_Utility& h) {
         ASSERT_TRUE(h.ActivateNode("Group"));
         // Made before Late is added, and yet it reaches Late, since the list is read while
         // iterating.
         cXMLiterator it = h.CreateIterator("");
         h.CreateNewElement("Late");
         EXPECT_EQ(Visit(it), (std::vector<std::string>{"Item", "Late"}));
       }},
      {"GetNodeByName: Group holding Item, then Item, gives a null node",
       [](cXML_Utility& h) {
         DOM_Node root = h.Data()->activeNode;
         EXPECT_TRUE(GetNodeByName(root, "Item").isNull());
         EXPECT_EQ(GetNodeName(GetNodeByName(root, "Group")), "Group");
         EXPECT_TRUE(GetNodeByName(DOM_Node(), "Group").isNull());
       }},
      {"reads: CDATA is not text, blanks are kept, defaults of both forms",
       [](cXML_Utility& h) {
         std::string value;
         EXPECT_FALSE(ReadNodeData(h, "Cd", value, "dflt"));
         EXPECT_EQ(value, "dflt");
         EXPECT_TRUE(ReadNodeData(h, "Sp", value, std::string("d")));
         EXPECT_EQ(value, "  two  ");
         // Without a child name the active node itself is read; the first text child of Root is
         // "text".
         EXPECT_TRUE(ReadNodeData(h, value, "d"));
         EXPECT_EQ(value, "text");
         DOM_Node root = h.Data()->activeNode;
         EXPECT_FALSE(ReadNodeData(root, "None", value, "x"));
         EXPECT_EQ(value, "x");
         EXPECT_FALSE(ReadNodeData(DOM_Node(), value, "y"));
         EXPECT_EQ(value, "y");
         // The first child of Root is a text node, which has no attributes.
         EXPECT_FALSE(GetNamedAttributeValue(root.getFirstChild(), "n", value));
       }},
      {"SaveDataToNode replaces the first text child, after an element",
       [](cXML_Utility& h) {
         ASSERT_TRUE(h.ActivateNode("Mix"));
         SaveDataToNode(h, "new");
         DOM_Node mix = h.Data()->activeNode;
         // X and the new text. Appending instead of replacing would give 3.
         EXPECT_EQ(mix.getChildNodes().getLength(), 2u);
         std::string value;
         EXPECT_TRUE(ReadNodeData(h, value, ""));
         EXPECT_EQ(value, "new");
         ASSERT_TRUE(h.DeactivateNode());
         ASSERT_TRUE(h.ActivateNode("A"));
         // A has no children, so there is no text to replace and the new text is appended.
         h.SaveDataToNode("appended");
         EXPECT_TRUE(ReadNodeData(h, value, ""));
         EXPECT_EQ(value, "appended");
       }},
      {"cNodeIterator steps back onto any child",
       [](cXML_Utility& h) {
         DOM_Node root = h.Data()->activeNode;
         cNodeIterator it(root, "B");
         EXPECT_EQ(GetNodeName(it), "B");
         // From index 4 (B) one step back gives 3, the text "more", and the next gives 2, A. The
         // ++ below searches again from 3 and returns to B.
         cNodeIterator before = it--;
         EXPECT_EQ(GetNodeName(before), "B");
         EXPECT_EQ(GetNodeName(it), "#text");  // "more", between A and B
         --it;
         EXPECT_EQ(GetNodeName(it), "A");
         EXPECT_EQ(it->getNodeName(), DOMString(u"A"));
         ++it;
         EXPECT_EQ(GetNodeName(it), "B");
         // There is no second B, so this step runs past the end, where the iterator yields a null
         // node.
         cNodeIterator old = it++;
         EXPECT_EQ(GetNodeName(old), "B");
         EXPECT_FALSE(it != DOM_Node());
         EXPECT_TRUE(old != it);
         cNodeIterator none(root, "");
         EXPECT_FALSE(none != DOM_Node());
         // Both yield null nodes, so they are equal in spite of their different filters.
         EXPECT_TRUE(none == it);
       }},
  };
  // Parsing anew for each case keeps one case's edits from reaching the next. A failed ASSERT
  // leaves only its own lambda, so the remaining cases still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cXML_Utility handle = Parsed(kDoc);
    c.check(handle);
  }
}

// Under the sanitizers: iterators and the handles they give outlive the
// handle that made them, and the document lives until the last of them.
TEST(XmlIteratorsTest, IteratorsOutliveTheirFirstHandle) {
  // Held by pointer so that the test can destroy the iterator while item is still in use.
  std::unique_ptr<cXMLiterator> it;
  cXML_Utility item;
  {
    cXML_Utility h = Parsed(kDoc);
    it = std::make_unique<cXMLiterator>(h.CreateIterator("B"));
    // The iterator is a temporary and is gone after this statement; item must hold the tree by
    // itself.
    item = *h.CreateIterator("A");
  }
  std::string value;
  EXPECT_TRUE((**it).ReadNodeAttribute("n", value, ""));
  EXPECT_EQ(value, "2");
  it.reset();
  EXPECT_TRUE(item.ReadNodeAttribute("n", value, ""));
  EXPECT_EQ(value, "1");
  cXML_Utility other = item;
  // Giving item another value must not disturb the copy taken from it.
  item = cXML_Utility(1);
  EXPECT_EQ(other.GetNodeName(), "A");
}

TEST(XmlIteratorsTest, BuiltDocumentIteratesAndRoundTrips) {
  cXML_Utility h(1);
  ASSERT_TRUE(h.CreateDocument("List"));
  // h stays on List while the elements are added, which is why the iterator below finds all three
  // as its children.
  for (const char* v : {"x", "y", "z"}) {
    cXML_Utility e = h.CreateNewElement("E");
    e.SaveNodeAttribute("v", v);
  }
  std::vector<std::string> values;
  for (cXMLiterator it = h.CreateIterator("E"); !it.end(); ++it) {
    std::string v;
    ReadNodeAttribute(*it, "v", v, "");
    values.push_back(v);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"x", "y", "z"}));
  std::string text = Written(h);
  cXML_Utility again = Parsed(text);
  // Layout added by the first write comes back as text nodes when parsed. Equal texts show that it
  // does not pile up with each round.
  EXPECT_EQ(Written(again), text);
}

}  // namespace
