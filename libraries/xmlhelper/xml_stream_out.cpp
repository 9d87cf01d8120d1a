/*
 * Writes a DOM tree to a stream as ISO-8859-1 text with its own indentation. Streaming a node
 * starts WriteNode, which picks the form by node type and recurses through WriteElement; both
 * share the thread's depth counter, from which CreateTabs makes the indent. Text of nothing but
 * white space inside an element is dropped and the layout made anew. Content is trimmed and
 * escaped, while names, comments and CDATA go out unescaped. The trimming and replacing helpers
 * for plain strings stand apart from this.
 */
#include "libraries/xmlhelper/xml_stream_out.h"

#include <cstring>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "libraries/xmlhelper/xmlhelper_constants.h"

using namespace xercesc;

namespace {

// Depth of the element being written: one write of one tree at a time per
// thread, so trees may be written by several threads at once.
thread_local int iTapFormatDepth = 0;

// strchr would find the terminating zero, so 0 is ruled out. It also narrows its argument to char,
// so without the 0x80 limit U+0120 would be looked up as 0x20.
bool IsWhite(char32_t c) { return c < 0x80 && c != 0 && std::strchr(xmlhelper::kWhiteSpace, static_cast<int>(c)); }

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kNotACharacter = 0xFFFFFFFF;

// UTF-16 to code points. A lone surrogate is no character: it is written "?"
// everywhere, since a reference to it would not parse.
std::u32string CodePoints(const std::u16string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For U+1F600, stored as D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i
      // skips the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kNotACharacter;
    }
    out.push_back(c);
  }
  return out;
}

// For places where a reference would not be expanded, such as names, comments and CDATA: U+20AC
// becomes "?".
void WriteLatin1(std::ostream& out, const std::u32string& text) {
  for (char32_t c : text) out.put(c <= 0xFF ? static_cast<char>(c) : '?');
}

// In the switch, continue goes on to the next character, while default falls through to the tests
// by size below. U+00E4 gives "&#228;" and U+20AC gives "&#8364;".
void WriteEscaped(std::ostream& out, const std::u32string& text) {
  for (char32_t c : text) {
    switch (c) {
      case U'&': out << "&amp;"; continue;
      case U'<': out << "&lt;"; continue;
      case U'>': out << "&gt;"; continue;
      case U'"': out << "&quot;"; continue;
      // The umlauts and sharp s are written as references, as the GUI
      // expects; the rest of ISO-8859-1 goes as its byte.
      case 0xE4: case 0xF6: case 0xFC: case 0xC4: case 0xD6: case 0xDC: case 0xDF:
        out << "&#" << static_cast<unsigned>(c) << ';';
        continue;
      default: break;
    }
    // Must come before the test for > 0xFF, which would write the marker as a number.
    if (c == kNotACharacter) out.put('?');
    else if (c > 0xFF) out << "&#" << static_cast<unsigned long>(c) << ';';
    else out.put(static_cast<char>(c));
  }
}

bool IsText(const DOM_Node& node) { return node.getNodeType() == DOM_Node::TEXT_NODE; }

void WriteNode(std::ostream& out, const DOM_Node& node);

void WriteElement(std::ostream& out, const DOM_Node& node) {
  DOM_Element element(node);
  out << CreateTabs() << '<' << element.getTagName();
  if (DOMNamedNodeMap* attributes = element.element()->getAttributes()) {
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
      DOMNode* attribute = attributes->item(i);
      out << ' ' << DOMString(attribute->getNodeName()) << "=\"";
      outputContent(out, DOMString(attribute->getNodeValue()), true);
      out << '"';
    }
  }
  DOM_Node child = node.getFirstChild();
  if (child.isNull()) {
    out << "/>";
    return;
  }
  out << '>';
  // After leading text the closing tag follows directly, as in <A>hi</A>; otherwise it gets the
  // indent of its opening tag.
  const bool textFirst = IsText(child) && !TestForGarbage(child);
  if (!IsText(child)) {
    out << std::endl;
  } else if (TestForGarbage(child)) {
    out << std::endl;
    child = child.getNextSibling();
  }
  // Raised after the opening tag and lowered before the closing one, so both stand at the same
  // depth.
  ++iTapFormatDepth;
  for (; !child.isNull(); child = child.getNextSibling()) {
    // IsText is asked as well because a comment or CDATA section of blanks also passes
    // TestForGarbage and must be kept.
    if (IsText(child) && TestForGarbage(child)) continue;
    WriteNode(out, child);
    if (!IsText(child)) out << std::endl;
  }
  --iTapFormatDepth;
  if (!textFirst) out << CreateTabs();
  out << "</" << element.getTagName() << '>';
}

void WriteNode(std::ostream& out, const DOM_Node& node) {
  switch (node.getNodeType()) {
    case DOM_Node::DOCUMENT_NODE:
      out << xmlhelper::kXmlHeader << std::endl;
      iTapFormatDepth = 0;
      for (DOM_Node child = node.getFirstChild(); !child.isNull(); child = child.getNextSibling()) {
        WriteNode(out, child);
        out << std::endl;
      }
      break;
    case DOM_Node::ELEMENT_NODE:
      WriteElement(out, node);
      break;
    case DOM_Node::TEXT_NODE:
      outputContent(out, node.getNodeValue(), true);
      break;
    case DOM_Node::CDATA_SECTION_NODE:
      out << "<![CDATA[" << node.getNodeValue() << "]]>";
      break;
    case DOM_Node::ENTITY_REFERENCE_NODE:
      // Writes the content that the reference stands for, not the reference itself.
      for (DOM_Node child = node.getFirstChild(); !child.isNull(); child = child.getNextSibling())
        WriteNode(out, child);
      break;
    case DOM_Node::PROCESSING_INSTRUCTION_NODE:
      out << "<?" << node.getNodeName() << ' ' << node.getNodeValue() << "?>";
      break;
    case DOM_Node::COMMENT_NODE:
      out << "<!--" << node.getNodeValue() << "-->";
      break;
    // Other types, such as a document type node, write nothing.
    default:
      break;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, DOM_Node& node) {
  // A node from deep inside a tree is written from the left margin, and the depth is put back
  // afterwards.
  const int saved = iTapFormatDepth;
  iTapFormatDepth = 0;
  WriteNode(out, node);
  iTapFormatDepth = saved;
  return out;
}

std::ostream& operator<<(std::ostream& out, const DOMString& text) {
  WriteLatin1(out, CodePoints(text.wide()));
  return out;
}

// Without escape the text goes out untrimmed. With it, "  two  " is written as "two", text of only
// white space as one line end, and empty text as nothing.
void outputContent(std::ostream& out, const DOMString& text, bool escape) {
  if (!escape) {
    out << text;
    return;
  }
  std::u32string chars = CodePoints(text.wide());
  if (chars.empty()) return;
  std::size_t first = 0;
  while (first < chars.size() && IsWhite(chars[first])) ++first;
  std::size_t last = chars.size();
  while (last > first && IsWhite(chars[last - 1])) --last;
  if (first == last) {
    out << std::endl;
    return;
  }
  WriteEscaped(out, chars.substr(first, last - first));
}

const std::string CreateTabs() {
  // A negative depth counts as 0, since the cast to size_t would turn it into a huge length.
  return std::string(static_cast<std::size_t>(iTapFormatDepth > 0 ? iTapFormatDepth : 0) * xmlhelper::kIndentBlanks,
                     ' ');
}

void TrimLeft(std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhite(static_cast<unsigned char>(text[i]))) ++i;
  text.erase(0, i);
}

void TrimRight(std::string& text) {
  std::size_t n = text.size();
  while (n > 0 && IsWhite(static_cast<unsigned char>(text[n - 1]))) --n;
  text.erase(n);
}

void Trim(std::string& text) {
  TrimRight(text);
  TrimLeft(text);
}

// False for an empty value, so true means at least one character and nothing but white space.
bool TestForGarbage(const DOM_Node& node) {
  const DOMString value = node.getNodeValue();
  const std::u16string& text = value.wide();
  if (text.empty()) return false;
  for (char16_t c : text)
    if (!IsWhite(c)) return false;
  return true;
}

// Builds the result apart from the text being searched, so a replacement that contains the
// character is not replaced again: '&' to "&amp;" turns "a&b" into "a&amp;b". Without a match text
// is left untouched.
void FindAndRepleace(std::string& text, char character, std::string replacement) {
  std::string result;
  std::size_t from = 0;
  bool found = false;
  for (std::size_t at = text.find(character); at != std::string::npos; at = text.find(character, from)) {
    result.append(text, from, at - from);
    result += replacement;
    from = at + 1;
    found = true;
  }
  if (!found) return;
  result.append(text, from, std::string::npos);
  text = std::move(result);
}

StrX::StrX(const XMLCh* text) : m_local(xmlhelper::ToLocal(text)) {}
