/*
 * Tests the XML handle from outside: moving through a tree, reading with defaults, building,
 * parsing, saving and the texts of its exceptions. Built and parsed documents are asked the same
 * questions, and a table of small cases runs each check on a newly parsed document. Further tests
 * cover empty handles, how long a tree lives, failed parses, external entities and the replacement
 * of files. Those that need files work in a temporary directory that is removed with its object.
 */
#include "libraries/xmlhelper/xml_utility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "libraries/xmlhelper/xml_iterators.h"

namespace {

// Laid out exactly as the writer does it, so the same string serves as input and as expected
// output.
const std::string kSixLines =
    "<?xml version='1.0' encoding='ISO-8859-1' ?>\n"
    "<Options>\n"
    "    <Panel name=\"a\">\n"
    "        <Opt>1</Opt>\n"
    "    </Panel>\n"
    "</Options>\n";

// The handle is returned by value while the parsing one may be destroyed, so callers rely on a
// copy keeping the tree. EXPECT is used because a fatal assertion needs a function that returns
// void.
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

// Owns a new directory for the length of a test. The destructor removes it with everything below,
// including the nested directories of the long-path test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name into its argument, so this must be a modifiable array and not
    // a string literal.
    char pattern[] = "/tmp/xmlhelper_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Replaces the contents of an existing file. Binary mode keeps line feeds as given.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The navigation example answers the same whether it was built or parsed.
TEST(XmlUtilityTest, NavigationExampleBuiltAndParsedAnswersAlike) {
  cXML_Utility built(1);
  ASSERT_TRUE(built.CreateDocument("Options"));
  built.CreateAndActivateNewElement("Panel");
  built.SaveNodeAttribute("name", "a");
  // Adds Opt below Panel without making it active, so the single DeactivateNode that follows is
  // enough to get back to Options.
  built.SaveNodeData("Opt", "1");
  ASSERT_TRUE(built.DeactivateNode());
  EXPECT_EQ(Written(built), kSixLines);

  cXML_Utility parsed = Parsed(kSixLines);
  // Both handles stand on the root with an empty stack here, so each must give the same answers.
  for (cXML_Utility* h : {&built, &parsed}) {
    std::string value;
    EXPECT_EQ(h->GetNodeName(), "Options");
    ASSERT_TRUE(h->ActivateNode("Panel"));
    EXPECT_EQ(h->GetNodeName(), "Panel");
    EXPECT_TRUE(h->ReadNodeAttribute("name", value, "d"));
    EXPECT_EQ(value, "a");
    EXPECT_TRUE(h->ReadNodeDataFrom("Opt", value, "d"));
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(h->ReadNodeDataFrom("Missing", value, "dflt"));
    EXPECT_EQ(value, "dflt");
    EXPECT_TRUE(h->DeactivateNode());
    EXPECT_EQ(h->GetNodeName(), "Options");
    // Back at the root the stack is empty; a failed call must not move the handle.
    EXPECT_FALSE(h->DeactivateNode());
  }
  // Parsing the written bytes and writing them again gives the same bytes.
  EXPECT_EQ(Written(parsed), kSixLines);
}

// One fixture over one document for the handle's edge cases.
TEST(XmlUtilityTest, HandleCases) {
  // The layout matters to the cases: an Item inside Group comes before the Item directly below
  // Root, Blank holds three blanks, and Only has a child element but no text of its own.
  const std::string doc =
      "<Root a=\"1\"><Panel name=\"p\"><Opt>1</Opt><Kids><K/></Kids></Panel>"
      "<Group><Item/></Group><Item/><Blank>   </Blank><Only><C/></Only></Root>";
  struct Case {
    const char* name;
    std::function<void(cXML_Utility&)> check;
  };
  // Each check starts on Root with an empty stack. An ASSERT inside a lambda leaves only that
  // lambda, so the following cases still run.
  const Case cases[] = {
      {"failed ActivateNode leaves the handle as it was",
       [](cXML_Utility& h) {
         ASSERT_TRUE(h.ActivateNode("Panel"));
         // Had the failed call pushed a node, the first DeactivateNode below would lead to Panel
         // again instead of Root.
         EXPECT_FALSE(h.ActivateNode("Nope"));
         EXPECT_EQ(h.GetNodeName(), "Panel");
         EXPECT_TRUE(h.DeactivateNode());
         EXPECT_EQ(h.GetNodeName(), "Root");
         EXPECT_FALSE(h.DeactivateNode());
       }},
      {"DeactivateNode right after Parse has nothing to pop",
       [](cXML_Utility& h) { EXPECT_FALSE(h.DeactivateNode()); }},
      {"two CreateAndActivateNewElement need two DeactivateNode",
       [](cXML_Utility& h) {
         h.CreateAndActivateNewElement("N1");
         h.CreateAndActivateNewElement("N2");
         EXPECT_EQ(h.GetNodeName(), "N2");
         EXPECT_TRUE(h.DeactivateNode());
         EXPECT_TRUE(h.DeactivateNode());
         EXPECT_FALSE(h.DeactivateNode());
         EXPECT_EQ(h.GetNodeName(), "Root");
       }},
      {"GetNodeByName gives a child whose DeactivateNode is the parent",
       [](cXML_Utility& h) {
         cXML_Utility child = h.GetNodeByName("Panel");
         EXPECT_EQ(child.GetNodeName(), "Panel");
         // The lookup made a separate handle, so the original has not moved.
         EXPECT_EQ(h.GetNodeName(), "Root");
         EXPECT_TRUE(child.DeactivateNode());
         EXPECT_EQ(child.GetNodeName(), "Root");
       }},
      {"GetNodeByName is hidden by a deeper element that comes first",
       [](cXML_Utility& h) {
         // The search meets the Item inside Group first. That one is not a child of Root, so the
         // result has a null active node although Root does have an Item child.
         cXML_Utility item = h.GetNodeByName("Item");
         std::string value;
         EXPECT_FALSE(item.ReadNodeAttribute("x", value, "d"));
         EXPECT_EQ(value, "d");
         EXPECT_FALSE(item.ReadNodeData(value, "e"));
         EXPECT_EQ(value, "e");
         EXPECT_FALSE(item.ReadNodeDataFrom("y", value, "f"));
         EXPECT_EQ(value, "f");
         // ActivateNode uses the same lookup and refuses for the same reason.
         EXPECT_FALSE(h.ActivateNode("Item"));
       }},
      {"a handle and its copy compare unequal, two empty handles equal",
       [](cXML_Utility& h) {
         cXML_Utility copy(h);
         EXPECT_FALSE(h == copy);
         EXPECT_TRUE(h != copy);
         // Equality means that both handles are empty, not that they are the same, so even a
         // handle compared with itself is unequal while it has a state.
         EXPECT_FALSE(h == h);
         EXPECT_TRUE(cXML_Utility() == cXML_Utility());
       }},
      {"a copy keeps its own active node but shares the tree",
       [](cXML_Utility& h) {
         ASSERT_TRUE(h.ActivateNode("Panel"));
         cXML_Utility copy(h);
         // Moves only h. The copy has its own active node and stays on Panel.
         EXPECT_TRUE(h.DeactivateNode());
         EXPECT_EQ(copy.GetNodeName(), "Panel");
         // Written through the copy and read through h below, which works only because both refer
         // to the same tree.
         copy.SaveNodeAttribute("set", "through copy");
         ASSERT_TRUE(h.ActivateNode("Panel"));
         std::string value;
         EXPECT_TRUE(h.ReadNodeAttribute("set", value, ""));
         EXPECT_EQ(value, "through copy");
       }},
      {"self-assignment changes nothing; assignment copies",
       [](cXML_Utility& h) {
         ASSERT_TRUE(h.ActivateNode("Panel"));
         // Assigning through a reference to the same object reaches the self-assignment test in
         // operator=.
         cXML_Utility& same = h;
         h = same;
         EXPECT_EQ(h.GetNodeName(), "Panel");
         EXPECT_TRUE(h.DeactivateNode());
         // The building handle gives up its state and takes over that of h, its mode included.
         cXML_Utility other(1);
         other = h;
         EXPECT_EQ(other.GetNodeName(), "Root");
       }},
      {"an absent attribute gives the default, also an empty one",
       [](cXML_Utility& h) {
         // The old value must not survive a failed read, even when the default is empty.
         std::string value = "old";
         EXPECT_FALSE(h.ReadNodeAttribute("none", value, ""));
         EXPECT_EQ(value, "");
         EXPECT_TRUE(h.ReadNodeAttribute("a", value, ""));
         EXPECT_EQ(value, "1");
       }},
      {"own text: none among child elements, blanks kept",
       [](cXML_Utility& h) {
         std::string value;
         ASSERT_TRUE(h.ActivateNode("Only"));
         EXPECT_FALSE(h.ReadNodeData(value, "d"));
         EXPECT_EQ(value, "d");
         EXPECT_TRUE(h.DeactivateNode());
         // Blanks count as text here; trimming is left to the writer.
         EXPECT_TRUE(h.ReadNodeDataFrom("Blank", value, "d"));
         EXPECT_EQ(value, "   ");
       }},
      {"wrong mode: Parse and CreateDocument refuse and change nothing",
       [](cXML_Utility& h) {
         EXPECT_FALSE(h.CreateDocument("Other"));
         EXPECT_EQ(h.GetNodeName(), "Root");
         // Mode 1 builds and does not parse, even while it has no document yet.
         cXML_Utility building(1);
         EXPECT_FALSE(building.Parse("<a/>", 4, false));
         // Only 0 and 1 allow one of the two operations; with 7 CreateDocument refuses as it does
         // with 0.
         EXPECT_FALSE(cXML_Utility(7).CreateDocument("x"));
         cXML_Utility empty;
         EXPECT_FALSE(empty.Parse("<a/>", 4, false));
         EXPECT_FALSE(empty.CreateDocument("a"));
         EXPECT_FALSE(empty.ActivateNode("a"));
         EXPECT_FALSE(empty.DeactivateNode());
       }},
      {"names the DOM rejects get the system's texts",
       [](cXML_Utility& h) {
         // Pairs a call with the complete text it must throw. The names break XML's rules: one
         // starts with a digit, one contains a blank, one starts with a less-than sign.
         for (auto [call, text] : std::initializer_list<std::pair<std::function<void()>, std::string>>{
                  {[&] { h.CreateAndActivateNewElement("1bad"); },
                   "cXML_Utility::CreateAndActivateNewElement(): failed to create new element! (1bad)"},
                  {[&] { h.CreateNewElement("a b"); },
                   "cXML_Utility::CreateNewElement(): failed to create new element! (a b)"},
                  {[&] { h.SaveNodeAttribute("<x", "v"); },
                   "cXML_Utility::SaveNodeAttribute(): invalid attribute name (<x)"},
              }) {
           try {
             call();
             ADD_FAILURE() << "no exception for " << text;
           } catch (const cTextException& e) {
             EXPECT_STREQ(e.what(), text.c_str());
           }
         }
         // The failed CreateAndActivateNewElement must not have moved the handle.
         EXPECT_EQ(h.GetNodeName(), "Root");
       }},
      {"writes on a null active node throw",
       [](cXML_Utility& h) {
         // Looking up a missing name succeeds and gives a handle with a null active node; only its
         // use for writing, or asking for its name, throws.
         cXML_Utility none = h.GetNodeByName("Absent");
         try {
           none.SaveDataToNode("x");
           ADD_FAILURE();
         } catch (const cTextException& e) {
           EXPECT_STREQ(e.what(), "cXML_Utility::SaveDataToNode(): no active node!");
         }
         EXPECT_THROW(none.GetNodeName(), cTextException);
         EXPECT_THROW(none.SaveNodeAttribute("a", "b"), cTextException);
         EXPECT_THROW(none.SaveNodeData("a", "b"), cTextException);
         EXPECT_THROW(none.CreateNewElement("a"), cTextException);
         EXPECT_THROW(none.CreateAndActivateNewElement("a"), cTextException);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for every case, because some checks change the tree, such as those adding N1 or
    // the attribute set.
    cXML_Utility handle = Parsed(doc);
    c.check(handle);
  }
}

TEST(XmlUtilityTest, EmptyHandleOperationsThrowTheirTexts) {
  cXML_Utility e;
  std::string v;
  // SaveToFile must throw before it creates anything, so the path /tmp/x is never written.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { cXML_Utility h(1); h = e; }, "cXML_Utility::operator= : operator failed to copy an empty class!"},
      {[&] { e.GetNodeName(); }, "cXML_Utility::GetName(): cannot read a node from empty class!"},
      {[&] { e.GetNodeByName("a"); }, "cXML_Utility::GetNodeByName(): cannot read a node from empty class!"},
      {[&] { e.CreateIterator("a"); }, "cXML_Utility::CreateIterator(): cannot create iterator for empty class!"},
      {[&] { e.ReadNodeAttribute("a", v, ""); }, "cXML_Utility::ReadNodeAttribute(): cannot read from empty class!"},
      {[&] { e.ReadNodeDataFrom("a", v, ""); }, "cXML_Utility::ReadNodeData(): cannot read from empty class!"},
      {[&] { e.ReadNodeData(v, ""); }, "cXML_Utility::ReadNodeData(): cannot read from empty class!"},
      {[&] { e.CreateNewElement("a"); },
       "cXML_Utility::CreateNewElement(): cannot create a new element in empty class!"},
      {[&] { e.CreateAndActivateNewElement("a"); },
       "cXML_Utility::CreateAndActivateNewElement(): cannot create a new element in empty class!"},
      {[&] { e.SaveNodeAttribute("a", "b"); },
       "cXML_Utility::SaveNodeAttribute(): cannot set an attribute to an empty class!"},
      {[&] { e.SaveNodeData("a", "b"); }, "cXML_Utility::SaveNodeData(): cannot save data to an empty class!"},
      {[&] { e.SaveDataToNode("a"); }, "cXML_Utility::SaveDataToNode(): cannot save data to an empty class!"},
      {[&] { e.SaveToFile("/tmp/x", 0); }, "cXML_Utility::SaveToFile(): cannot save an empty class!"},
      {[&] { std::ostringstream o; e.SaveToStream(o); }, "cXML_Utility::SaveToStream(): cannot save an empty class!"},
      {[&] { cXMLiterator it(e, ""); }, "cXMLiterator::cXMLiterator(...): cannot create iterator from empty class!"},
  };
  for (const auto& [call, text] : cases) {
    try {
      call();
      ADD_FAILURE() << "no exception: " << text;
    } catch (const cTextException& ex) {
      EXPECT_STREQ(ex.what(), text);
    }
  }
  // Copying an empty handle is allowed, while assigning from one throws.
  cXML_Utility copy(e);
  EXPECT_TRUE(copy == e);
}

TEST(XmlUtilityTest, TreeOutlivesTheHandleThatParsedIt) {
  // Declared outside the block so that it outlives the parsing handle.
  cXML_Utility child;
  {
    cXML_Utility parser = Parsed("<R><C>text</C></R>");
    child = parser.GetNodeByName("C");
  }
  // The parsing handle is gone by now. The text and, further down, the parent on the stack must
  // still be reachable through the state of child.
  std::string value;
  EXPECT_TRUE(child.ReadNodeData(value, ""));
  EXPECT_EQ(value, "text");
  EXPECT_TRUE(child.DeactivateNode());
  EXPECT_EQ(child.GetNodeName(), "R");
}

// No leak over repeated parse and write: the sanitizer build reports any.
TEST(XmlUtilityTest, RepeatedParseAndWriteOnOneHandle) {
  cXML_Utility h(0);
  for (int i = 0; i < 50; ++i) {
    // Each round replaces the document of the round before on the same handle.
    ASSERT_TRUE(h.Parse(kSixLines.data(), static_cast<unsigned>(kSixLines.size()), false));
    EXPECT_EQ(Written(h), kSixLines);
  }
}

std::string ParseError(const std::string& text) {
  cXML_Utility h(0);
  try {
    h.Parse(text.data(), static_cast<unsigned>(text.size()), false);
  } catch (const cTextException& e) {
    return e.what();
  }
  // Returned as a plain text, so that a missing exception shows up as a failed comparison in the
  // caller.
  return "no exception";
}

TEST(XmlUtilityTest, ParseErrorsAreThrownWithTheirPlace) {
  // The text has three characters and the element is never closed, so the fault is found behind
  // the last one, at column 4 counted from 1.
  const std::string text = ParseError("<a>");
  const std::string head = "Fatal Error at (file XMLRead_ParseBufferID, line 1, char 4): ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  // Something other than the final line feed has to follow the place: the parser's own message,
  // whose wording is not fixed here.
  EXPECT_GT(text.size(), head.size() + 1);
  EXPECT_EQ(text.back(), '\n');

  // The wrong end tag stands on the second line. The column is left open.
  const std::string second = ParseError("<a>\n  <b></c></a>");
  EXPECT_NE(second.find("line 2, char"), std::string::npos) << second;
}

TEST(XmlUtilityTest, ErrorForALongPathIsCutTo254Characters) {
  TempDir dir;
  std::string path = dir.path();
  // Adds directories until the path has 288 characters, with names of at most 100 because file
  // systems limit a single name. From the 26 characters of the temporary directory it grows to
  // 127, 228 and, with a name of 59, to 288.
  while (path.size() < 300 - 12) {
    std::string next = path + "/" + std::string(std::min<std::size_t>(100, 300 - 12 - path.size() - 1), 'd');
    ASSERT_EQ(mkdir(next.c_str(), 0700), 0) << next;
    path = next;
  }
  // Completes the path to exactly 300: a slash and 11 letters after 288.
  path += "/" + std::string(300 - path.size() - 1, 'f');
  ASSERT_EQ(path.size(), 300u);
  WriteFile(path, "<a>");
  cXML_Utility h(0);
  try {
    h.Parse(path, false);
    ADD_FAILURE() << "no exception";
  } catch (const cTextException& e) {
    // The path alone is longer than the text an exception can keep, so the message has to be cut.
    EXPECT_EQ(std::strlen(e.what()), 254u);
    EXPECT_EQ(std::string(e.what()).rfind("Fatal Error at (file ", 0), 0u);
  }
}

TEST(XmlUtilityTest, FailedParseKeepsDocumentActiveNodeAndStack) {
  cXML_Utility h = Parsed(kSixLines);
  ASSERT_TRUE(h.ActivateNode("Panel"));
  // The element is never closed, so the parser throws after the handle has already moved to Panel.
  EXPECT_THROW(h.Parse("<broken>", 8, false), cTextException);
  EXPECT_EQ(h.GetNodeName(), "Panel");
  // The stack has to survive as well, not just the active node.
  EXPECT_TRUE(h.DeactivateNode());
  EXPECT_EQ(h.GetNodeName(), "Options");
  EXPECT_EQ(Written(h), kSixLines);
}

// A document from the GUI must not make the agent read a file.
TEST(XmlUtilityTest, ExternalEntitiesAndDtdsAreNotResolved) {
  TempDir dir;
  // The file really exists, so a refusal cannot come from a missing file.
  const std::string secret = dir.path() + "/secret";
  WriteFile(secret, "TOPSECRET");
  const std::string dtd = dir.path() + "/r.dtd";
  WriteFile(dtd, "<!ATTLIST r a CDATA \"fromdtd\">");

  const std::string entity =
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>&x;</r>";
  std::string text = ParseError(entity);
  EXPECT_EQ(text.rfind("Fatal Error at (file XMLRead_ParseBufferID", 0), 0u) << text;
  // Nor may the error text carry contents of the file.
  EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);

  // Here the parse succeeds, but the external DTD is not loaded. Had it been, the attribute a
  // would have its default fromdtd.
  cXML_Utility h = Parsed("<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r/>");
  std::string value;
  EXPECT_FALSE(h.ReadNodeAttribute("a", value, "none"));

  // The entity a stands for 10 characters and each later one for ten times the one before: b for
  // 100, c for 1000 and j for 10 to the power of 10. The parse has to stop with a fatal error
  // instead of expanding them.
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    // The difference is an int and has to become a char again to be appended as a letter.
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&j;</r>";
  EXPECT_EQ(ParseError(laughs).rfind("Fatal Error at (file XMLRead_ParseBufferID", 0), 0u);
}

TEST(XmlUtilityTest, SaveToFileWritesTheDocumentOrSaysWhyNot) {
  TempDir dir;
  cXML_Utility h = Parsed(kSixLines);
  const std::string path = dir.path() + "/prefs.xml";
  WriteFile(path, "old contents that are longer than the document ........................................");
  h.SaveToFile(path, 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), kSixLines);

  // The directory does not exist, so not even the temporary file can be created. The error names
  // the path asked for, not the temporary one.
  const std::string bad = dir.path() + "/missing/prefs.xml";
  try {
    h.SaveToFile(bad, 0);
    ADD_FAILURE() << "no exception";
  } catch (const cTextException& e) {
    EXPECT_EQ(std::string(e.what()), "cXML_Utility::SaveToFile(): cannot write " + bad);
  }
}

// A link planted at the path is replaced, never written through.
TEST(XmlUtilityTest, SaveToFileDoesNotFollowALink) {
  TempDir dir;
  const std::string victim = dir.path() + "/victim";
  WriteFile(victim, "keep");
  const std::string path = dir.path() + "/prefs.xml";
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  cXML_Utility h = Parsed(kSixLines);
  // The rename replaces the link itself, so the file it points to is not opened.
  h.SaveToFile(path, 0);
  std::ifstream in(victim);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  struct stat st {};
  // lstat looks at the path itself. stat would follow a link and report a regular file in either
  // case.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
