#include "libraries/guiopts/xml_node_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

cXML_Utility Parsed(const std::string& text) {
  cXML_Utility handle(0);
  EXPECT_TRUE(handle.Parse(text.data(), static_cast<unsigned>(text.size()), false));
  return handle;
}

std::string Written(cXML_Utility& handle) {
  std::ostringstream out;
  handle.SaveToStream(out);
  return out.str();
}

// Reads <V>text</V> as T with the default 99.
template <typename T>
std::pair<bool, long long> ReadText(const std::string& text) {
  cXML_Utility handle = Parsed("<R><V>" + text + "</V></R>");
  T value{};
  const bool ok = ReadNodeData(handle, "V", value, static_cast<T>(99));
  long long asWide = static_cast<long long>(value);
  // The active-node form must agree with the named-child form.
  EXPECT_TRUE(handle.ActivateNode("V"));
  T again{};
  EXPECT_EQ(ReadNodeData(handle, again, static_cast<T>(99)), ok);
  EXPECT_EQ(static_cast<long long>(again), asWide);
  return {ok, asWide};
}

TEST(XmlNodeValues, ReadsNumbersAsTheStreamDoesAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    bool ok;
    long long value;
  };
  const Case ints[] = {
      {" 42abc", true, 42}, {"abc", false, 99}, {"-17", true, -17}, {"+5", true, 5},
      {"", false, 99},      {"-", false, 99},   {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483648LL}, {"2147483648", false, 99},
      {"99999999999999999999999", false, 99}, {"\n\t 8", true, 8},
  };
  for (const Case& c : ints) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadText<int>(c.text), std::make_pair(c.ok, c.value));
  }
  const Case bytes[] = {{"7", true, 7}, {"255", true, 255}, {"300", false, 99}, {"-1", false, 99}};
  for (const Case& c : bytes) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadText<unsigned char>(c.text), std::make_pair(c.ok, c.value));
  }
  const Case uints[] = {{"-1", false, 99}, {"4294967295", true, 4294967295LL}, {"4294967296", false, 99}};
  for (const Case& c : uints) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadText<unsigned int>(c.text), std::make_pair(c.ok, c.value));
  }
  EXPECT_EQ(ReadText<short>("-32769"), std::make_pair(false, 99LL));
  EXPECT_EQ(ReadText<unsigned short>("65535x"), std::make_pair(true, 65535LL));
}

TEST(XmlNodeValues, AbsentNodeOrAttributeGivesTheDefault) {
  cXML_Utility handle = Parsed("<R a=\"12\" e=\"\"><V/></R>");
  unsigned short order = 1;
  EXPECT_FALSE(ReadNodeAttribute(handle, "missing", order, 500));
  EXPECT_EQ(order, 500);
  unsigned int id = 0;
  EXPECT_TRUE(ReadNodeAttribute(handle, "a", id, -1));
  EXPECT_EQ(id, 12u);
  EXPECT_FALSE(ReadNodeAttribute(handle, "e", id, 3));
  EXPECT_EQ(id, 3u);
  int n = 0;
  EXPECT_FALSE(ReadNodeData(handle, "Nowhere", n, 9999));
  EXPECT_EQ(n, 9999);
  // An element without text.
  EXPECT_FALSE(ReadNodeData(handle, "V", n, 5));
  EXPECT_EQ(n, 5);
  // The unsigned form with an int default, as the configuration reads ports.
  unsigned int port = 0;
  EXPECT_FALSE(ReadNodeData(handle, "Port", port, 1500));
  EXPECT_EQ(port, 1500u);
}

enum class Method : int { tcp = 1, shm = 3 };

TEST(XmlNodeValues, WritesPlainDecimalTextAndReplacesExistingValues) {
  cXML_Utility handle(1);
  ASSERT_TRUE(handle.CreateDocument("R"));
  SaveNodeAttribute(handle, "s", static_cast<short>(-3));
  SaveNodeAttribute(handle, "u", 4294967295u);
  SaveNodeAttribute(handle, "b", static_cast<unsigned char>(7));
  SaveNodeAttribute(handle, "m", Method::shm);
  SaveNodeAttribute(handle, "u", 0u);  // replaces
  SaveDataToNode(handle, 12);
  SaveDataToNode(handle, -40);  // replaces the text
  const std::string text = Written(handle);
  cXML_Utility back = Parsed(text);
  std::string s, u, b, m, data;
  EXPECT_TRUE(back.ReadNodeAttribute("s", s, ""));
  EXPECT_TRUE(back.ReadNodeAttribute("u", u, ""));
  EXPECT_TRUE(back.ReadNodeAttribute("b", b, ""));
  EXPECT_TRUE(back.ReadNodeAttribute("m", m, ""));
  EXPECT_TRUE(back.ReadNodeData(data, ""));
  EXPECT_EQ(s, "-3");
  EXPECT_EQ(u, "0");
  EXPECT_EQ(b, "7");
  EXPECT_EQ(m, "3");
  EXPECT_EQ(data, "-40");
  EXPECT_EQ(text.find("12"), std::string::npos) << text;

  cXML_Utility big(1);
  ASSERT_TRUE(big.CreateDocument("R"));
  SaveNodeAttribute(big, "u", 4294967295u);
  EXPECT_NE(Written(big).find("u=\"4294967295\""), std::string::npos);
}

TEST(XmlNodeValues, EmptyHandlePassesTheLibraryException) {
  cXML_Utility empty;
  int n = 0;
  EXPECT_THROW(ReadNodeData(empty, n, 1), cTextException);
  EXPECT_THROW(SaveDataToNode(empty, 1), cTextException);
}

}  // namespace
