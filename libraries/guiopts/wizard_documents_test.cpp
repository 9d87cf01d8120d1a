// The wizard's XML documents, checked by parsing what is written: an OPTION
// element from an entry, the message texts of a page layout, the value read
// back from an OPTION, the element-data encoder's refusals and the trace of
// a document.
#include "libraries/guiopts/wizard_documents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/messages/trace_test_support.h"
#include "libraries/guiopts/wizard_test_support.h"

namespace {

using wizard_test::attr;
using wizard_test::base64;
using wizard_test::children;
using wizard_test::messageText;
using wizard_test::parse;
using wizard_test::ServerSession;
using wizard_test::text;
using wizard_test::unbase64;

class WizardDocuments : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    wizard_test::startMessages();
  }
  void TearDown() override {
    nlterm();
    TraceCase::TearDown();
  }
  ServerSession des{1};
};

// An entry with owned texts and value sets, released at the end.
struct Entry {
  Entry() { std::memset(&e, 0, sizeof e); }
  ~Entry() {
    std::free(e.optionName);
    std::free(e.labelText);
    std::free(e.errorText);
    opt_releaseAllOptionValueStorage(&e.defaultValue);
    opt_releaseAllOptionValueStorage(&e.currentValue);
    opt_releaseAllOptionValueStorage(&e.possibleValues);
  }
  static optionValue* set(const std::vector<std::string>& parts) {
    optionValue* v = nullptr;
    uint16_t order = 10;
    for (const auto& p : parts) opt_addOptionValue(&v, p.c_str(), 0, order++);
    return v;
  }
  optionEntryCW e;
};

std::vector<std::string> names(const cXML_Utility& node) {
  std::vector<std::string> out;
  for (auto& child : children(node, "")) out.push_back(child.GetNodeName());
  return out;
}

TEST_F(WizardDocuments, OptionElementFromAnEntry) {
  Entry entry;
  entry.e.optionName = strdup("NODENAME");
  entry.e.optionType = 3;
  entry.e.minimum = 4000000000u;
  entry.e.maximum = 7;
  entry.e.required = 5;
  entry.e.multipleAllowed = 1;
  entry.e.componentID = 9;
  entry.e.environment = -2;
  entry.e.labelMsgID = 1234;
  entry.e.labelText = strdup("Node name");
  entry.e.errorMsgID = 77;
  entry.e.errorNumber = -3;
  entry.e.errorText = strdup("Bad <name> & \"quote\"");
  entry.e.defaultValue = Entry::set({"d1", "d2"});
  entry.e.currentValue = Entry::set({"c1"});
  optionValue* possible = Entry::set({"a", "b"});
  possible->next = Entry::set({"1", "2", "3", "4", "5"});
  possible->next->next = Entry::set({"z"});
  entry.e.possibleValues = possible;

  cXML_Utility doc = parse("<OPTIONS><OPTION NAME=\"NODENAME\" ID=\"old\"/></OPTIONS>");
  ASSERT_TRUE(doc.ActivateNode("OPTION"));
  ASSERT_EQ(xmlopt_generateXMLforOptionsFromOptionsInfo(des.get(), &entry.e, doc), 0);
  // Read back from the serialised text, as the GUI gets it.
  cXML_Utility back = parse(wizard_test::serialise(doc));
  ASSERT_TRUE(back.ActivateNode("OPTION"));
  const std::vector<std::pair<std::string, std::string>> attributes = {
      {"NAME", "NODENAME"},     {"STRUCTURE_VERSION", "1"}, {"ID", "NODENAME"},     {"TYPE", "string"},
      {"MINIMUM", "4000000000"}, {"MAXIMUM", "7"},          {"REQUIRED", "true"},   {"AVAILABLE", "false"},
      {"MULTIPLE_ALLOWED", "true"}, {"COMPONENT_ID", "9"}, {"ENVIRONMENT", "-2"},
  };
  for (const auto& [name, value] : attributes) EXPECT_EQ(attr(back, name), value) << name;
  EXPECT_EQ(names(back), (std::vector<std::string>{"LABEL", "SHORT_HELP", "LONG_HELP", "ERROR", "DEFAULT_VALUE",
                                                   "CURRENT_VALUE", "POSSIBLE_VALUE", "POSSIBLE_VALUE",
                                                   "POSSIBLE_VALUE"}));
  cXML_Utility label = children(back, "LABEL")[0];
  EXPECT_EQ(attr(label, "ENCODING"), "base64");
  EXPECT_EQ(attr(label, "MSG_ID"), "1234");
  EXPECT_EQ(unbase64(text(label)), "Node name");
  cXML_Utility help = children(back, "SHORT_HELP")[0];
  EXPECT_EQ(attr(help, "MSG_ID"), "0");
  EXPECT_EQ(text(help), "");
  cXML_Utility error = children(back, "ERROR")[0];
  EXPECT_EQ(attr(error, "MSG_ID"), "77");
  EXPECT_EQ(attr(error, "NUMBER"), "-3");
  EXPECT_EQ(unbase64(text(error)), "Bad <name> & \"quote\"");

  std::vector<cXML_Utility> defaults = children(children(back, "DEFAULT_VALUE")[0], "DATA");
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(unbase64(text(defaults[1])), "d2");
  EXPECT_EQ(attr(defaults[1], "ORDER"), "11");
  EXPECT_EQ(attr(defaults[1], "MSG_ID"), "0");
  EXPECT_EQ(attr(defaults[1], "ENCODING"), "base64");
  EXPECT_EQ(attr(defaults[1], "ENCRYPT"), "<none>");
  EXPECT_EQ(children(children(back, "CURRENT_VALUE")[0], "DATA").size(), 1u);
  std::vector<cXML_Utility> possibles = children(back, "POSSIBLE_VALUE");
  const size_t parts[] = {2, 5, 1};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(children(possibles[i], "DATA").size(), parts[i]) << i;
  EXPECT_EQ(unbase64(text(children(possibles[1], "DATA")[4])), "5");

  // Written again: the attributes are overwritten, the children doubled.
  entry.e.optionType = 1;
  ASSERT_EQ(xmlopt_generateXMLforOptionsFromOptionsInfo(des.get(), &entry.e, doc), 0);
  EXPECT_EQ(attr(doc, "TYPE"), "boolean");
  EXPECT_EQ(children(doc, "LABEL").size(), 2u);
  EXPECT_EQ(xmlopt_generateXMLforOptionsFromOptionsInfo(des.get(), nullptr, doc), 66);
}

TEST_F(WizardDocuments, TypeNamesAndAnEntryWithoutValues) {
  const struct {
    uint16_t type;
    const char* name;
  } cases[] = {{1, "boolean"}, {2, "uint"}, {3, "string"}, {4, "encstring"}, {9, "unknown"}, {0, "unknown"}};
  for (const auto& c : cases) {
    Entry entry;
    entry.e.optionType = c.type;
    cXML_Utility doc = parse("<OPTIONS><OPTION/></OPTIONS>");
    ASSERT_TRUE(doc.ActivateNode("OPTION"));
    ASSERT_EQ(xmlopt_generateXMLforOptionsFromOptionsInfo(des.get(), &entry.e, doc), 0);
    EXPECT_EQ(attr(doc, "TYPE"), c.name) << c.type;
    EXPECT_EQ(attr(doc, "ID"), "") << c.type;
    EXPECT_EQ(children(doc, "POSSIBLE_VALUE").size(), 0u);
    ASSERT_EQ(children(doc, "DEFAULT_VALUE").size(), 1u);
    EXPECT_EQ(children(children(doc, "DEFAULT_VALUE")[0], "").size(), 0u);
    ASSERT_EQ(children(doc, "CURRENT_VALUE").size(), 1u);
    EXPECT_EQ(children(children(doc, "CURRENT_VALUE")[0], "").size(), 0u);
  }
}

TEST_F(WizardDocuments, PageLayoutLabelsAndHelpsGetTheirMessages) {
  cXML_Utility doc = parse(
      "<WIZARD KEEP=\"yes\"><LABEL MSG_ID=\"1234\"/><HELP MSG_ID=\"1030\"/>"
      "<PAGE N=\"1\"><LABEL MSG_ID=\"1026\"/><HELP MSG_ID=\"1366\"/>"
      "<DISPLAY_GROUP><LABEL MSG_ID=\"1234\"/><HELP MSG_ID=\"1030\"/></DISPLAY_GROUP>"
      "<DISPLAY_GROUP><HELP MSG_ID=\"1026\"/></DISPLAY_GROUP></PAGE>"
      "<PAGE N=\"2\"><OTHER><LABEL MSG_ID=\"1234\">as is</LABEL></OTHER><HELP MSG_ID=\"1234\"/></PAGE>"
      "</WIZARD>");
  ASSERT_EQ(xmlcw_populateXMLforCWNLSMessages(des.get(), doc), 0);
  cXML_Utility back = parse(wizard_test::serialise(doc));
  auto filled = [&](const cXML_Utility& node, int msg) {
    EXPECT_EQ(attr(node, "ENCODING"), "base64") << msg;
    EXPECT_EQ(unbase64(text(node)), messageText(msg)) << msg;
  };
  EXPECT_EQ(attr(back, "KEEP"), "yes");
  filled(children(back, "LABEL")[0], 1234);
  filled(children(back, "HELP")[0], 1030);
  std::vector<cXML_Utility> pages = children(back, "PAGE");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(attr(pages[0], "N"), "1");
  filled(children(pages[0], "LABEL")[0], 1026);
  filled(children(pages[0], "HELP")[0], 1366);
  std::vector<cXML_Utility> groups = children(pages[0], "DISPLAY_GROUP");
  filled(children(groups[0], "LABEL")[0], 1234);
  filled(children(groups[0], "HELP")[0], 1030);
  filled(children(groups[1], "HELP")[0], 1026);
  // The second page's LABEL is no direct child: the page's LABEL is not
  // reached and the one below OTHER stays as it was; its HELP is filled.
  cXML_Utility deep = children(children(pages[1], "OTHER")[0], "LABEL")[0];
  EXPECT_EQ(attr(deep, "ENCODING"), "<none>");
  EXPECT_EQ(text(deep), "as is");
  filled(children(pages[1], "HELP")[0], 1234);
}

TEST_F(WizardDocuments, MessageNumbersThatFillNothing) {
  for (const char* id : {"0", "abc", "", "-5"}) {
    cXML_Utility doc = parse(std::string("<W><LABEL MSG_ID=\"") + id + "\">keep</LABEL></W>");
    ASSERT_EQ(xmlcw_populateXMLforCWNLSMessages(des.get(), doc), 0);
    cXML_Utility label = children(doc, "LABEL")[0];
    EXPECT_EQ(attr(label, "ENCODING"), "<none>") << id;
    EXPECT_EQ(text(label), "keep") << id;
  }
  cXML_Utility doc = parse("<W><LABEL>keep</LABEL></W>");
  ASSERT_TRUE(doc.ActivateNode("LABEL"));
  EXPECT_EQ(xmltools_generateElementDataFromNLSMsgId(des.get(), doc), 0);
  EXPECT_EQ(text(doc), "keep");
  // Leading digits count: "1234x" is message 1234.
  cXML_Utility digits = parse("<W><LABEL MSG_ID=\"1234x\"/></W>");
  ASSERT_EQ(xmlcw_populateXMLforCWNLSMessages(des.get(), digits), 0);
  EXPECT_EQ(unbase64(text(children(digits, "LABEL")[0])), messageText(1234));
}

TEST_F(WizardDocuments, CurrentValueReadBack) {
  cXML_Utility doc = parse(
      std::string("<O><OPTION><CURRENT_VALUE>"
                  "<DATA ENCODING=\"base64\" MSG_ID=\"12\" ORDER=\"4\">eA==</DATA>"
                  "<DATA ENCODING=\"base64\" ORDER=\"70000\">") +
      base64("second value") + "</DATA>" + "<DATA ENCODING=\"base64\" MSG_ID=\"x\">" + base64("third") + "</DATA>"
      "<DATA ENCODING=\"base64\">not*base64</DATA>"
      "<DATA>plain text is not read</DATA>"
      "</CURRENT_VALUE></OPTION></O>");
  ASSERT_TRUE(doc.ActivateNode("OPTION"));
  optionValue* value = reinterpret_cast<optionValue*>(&doc);
  ASSERT_EQ(xmlopt_getCurrentValueFromXMLforOptions(des.get(), doc, &value), 0);
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(value->numParts, 5);
  EXPECT_EQ(value->valueString[0], messageText(12));
  EXPECT_NE(std::string(value->valueString[0]), "x");
  EXPECT_EQ(value->valueMsgID[0], 12u);
  EXPECT_EQ(value->valueOrder[0], 4);
  EXPECT_STREQ(value->valueString[1], "second value");
  EXPECT_EQ(value->valueOrder[1], 0);  // past 16 bits: the default
  EXPECT_STREQ(value->valueString[2], "third");
  EXPECT_EQ(value->valueMsgID[2], 0u);
  EXPECT_STREQ(value->valueString[3], "");  // unreadable: an empty part
  EXPECT_STREQ(value->valueString[4], "");
  EXPECT_EQ(doc.GetNodeName(), "OPTION");  // back on the OPTION element
  opt_releaseAllOptionValueStorage(&value);

  cXML_Utility empty = parse("<O><OPTION><CURRENT_VALUE/></OPTION></O>");
  ASSERT_TRUE(empty.ActivateNode("OPTION"));
  value = reinterpret_cast<optionValue*>(&doc);
  EXPECT_EQ(xmlopt_getCurrentValueFromXMLforOptions(des.get(), empty, &value), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(xmlopt_getCurrentValueFromXMLforOptions(des.get(), empty, nullptr), 66);
  cXML_Utility none = parse("<O><OPTION><DEFAULT_VALUE><CURRENT_VALUE/></DEFAULT_VALUE></OPTION></O>");
  ASSERT_TRUE(none.ActivateNode("OPTION"));
  EXPECT_EQ(xmlopt_getCurrentValueFromXMLforOptions(des.get(), none, &value), 66);
}

TEST_F(WizardDocuments, EncoderRefusesWhatIsNotStrictBase64) {
  // The library's own decoder skips such characters; the encoder does not.
  const char* bad[] = {"eA=", "eA=A", "e===", "eA==eA==", "ab$d", "a b=", "abc", "=AAA", "A=AA"};
  for (const char* t : bad) {
    cXML_Utility doc = parse(std::string("<W><DATA ENCODING=\"base64\">") + t + "</DATA></W>");
    ASSERT_TRUE(doc.ActivateNode("DATA"));
    char buffer[2304];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(prepareElementData(doc, buffer, 1, des.get()), 66) << t;
    EXPECT_EQ(buffer[0], '#') << t;
  }
  for (const char* t : {"", "eA==", "eHk=", "eHl6"}) {
    cXML_Utility doc = parse(std::string("<W><DATA ENCODING=\"base64\">") + t + "</DATA></W>");
    ASSERT_TRUE(doc.ActivateNode("DATA"));
    char buffer[2304] = {};
    EXPECT_EQ(prepareElementData(doc, buffer, 1, des.get()), 0) << t;
    EXPECT_EQ(std::string(buffer), unbase64(t)) << t;
  }
}

TEST_F(WizardDocuments, EncoderLeavesOtherEncodingsAloneAndBoundsItsTexts) {
  for (const char* attrs : {"ENCODING=\"hex\"", "", "ENCODING=\"\"", "ENCODING=\"base64\" ENCRYPT=\"AES\""}) {
    cXML_Utility doc = parse(std::string("<W><DATA ") + attrs + ">as is</DATA></W>");
    ASSERT_TRUE(doc.ActivateNode("DATA"));
    char buffer[2304];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(prepareElementData(doc, buffer, 1, des.get()), 0) << attrs;
    EXPECT_EQ(buffer[0], '#') << attrs;
    char value[] = "new";
    EXPECT_EQ(prepareElementData(doc, value, 0, des.get()), 0) << attrs;
    EXPECT_EQ(text(doc), "as is") << attrs;
  }
  cXML_Utility doc = parse("<W><DATA ENCODING=\"base64\"/></W>");
  ASSERT_TRUE(doc.ActivateNode("DATA"));
  char value[] = "v";
  EXPECT_EQ(prepareElementData(doc, value, 2, des.get()), 66);
  std::string longest(2303, 'x');
  EXPECT_EQ(xmltools_SaveElementData(des.get(), longest.c_str(), doc), 0);
  char buffer[2304] = {};
  EXPECT_EQ(xmltools_ReadElementData(des.get(), doc, buffer), 0);
  EXPECT_EQ(std::string(buffer), longest);
  std::string tooLong(2304, 'y');
  EXPECT_EQ(xmltools_SaveElementData(des.get(), tooLong.c_str(), doc), 66);
  EXPECT_EQ(unbase64(text(doc)), longest);
  // Decoded past the buffer: refused as well.
  cXML_Utility big = parse(std::string("<W><DATA ENCODING=\"base64\">") + base64(tooLong) + "</DATA></W>");
  ASSERT_TRUE(big.ActivateNode("DATA"));
  EXPECT_EQ(xmltools_ReadElementData(des.get(), big, buffer), 66);
}

TEST_F(WizardDocuments, EncipheredTextNeedsASessionKey) {
  ServerSession keyless(0);
  Entry entry;
  entry.e.optionType = 4;
  entry.e.currentValue = Entry::set({"s3cret"});
  cXML_Utility doc = parse("<O><OPTION/></O>");
  ASSERT_TRUE(doc.ActivateNode("OPTION"));
  ASSERT_EQ(xmlopt_generateXMLforOptionsFromOptionsInfo(keyless.get(), &entry.e, doc), 0);
  const std::string written = wizard_test::serialise(doc);
  EXPECT_EQ(written.find(base64("s3cret")), std::string::npos) << written;
  cXML_Utility data = children(children(doc, "CURRENT_VALUE")[0], "DATA")[0];
  EXPECT_EQ(attr(data, "ENCRYPT"), "DES56");
  EXPECT_EQ(text(data), "");
  char value[] = "s3cret";
  EXPECT_EQ(prepareElementData(data, value, 0, keyless.get()), 66);
  EXPECT_EQ(prepareElementData(data, value, 0, nullptr), 66);
  EXPECT_EQ(text(data), "");

  // Read back without a key: an empty part.
  cXML_Utility in = parse("<O><OPTION><CURRENT_VALUE><DATA ENCODING=\"base64\" ENCRYPT=\"DES56\">" +
                          base64("s3cret") + "</DATA></CURRENT_VALUE></OPTION></O>");
  ASSERT_TRUE(in.ActivateNode("OPTION"));
  optionValue* read = nullptr;
  ASSERT_EQ(xmlopt_getCurrentValueFromXMLforOptions(keyless.get(), in, &read), 0);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->numParts, 1);
  EXPECT_STREQ(read->valueString[0], "");
  opt_releaseAllOptionValueStorage(&read);
}

TEST_F(WizardDocuments, TraceWritesTheDocumentBetweenRules) {
  traceToConsole();
  cXML_Utility doc = parse("<W><A>1</A></W>");
  TraceXMLDOMTree(doc);
  EXPECT_EQ(trace_test::consoleText(), "");
  TR_CONFIG = 1;
  TraceXMLDOMTree(doc);
  TR_CONFIG = 0;
  const std::string rule(56, '=');
  std::string expected = std::string("Tracing XML DOM Tree:\n") + rule + "\n";
  std::istringstream lines(wizard_test::serialise(doc));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    expected += line + "\n";
    ++count;
  }
  expected += rule + "\n";
  EXPECT_GE(count, 2);
  EXPECT_EQ(trace_test::consoleText(), expected);
}

}  // namespace
