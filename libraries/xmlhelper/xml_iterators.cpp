/*
 * Parses XML into DOM trees, builds and edits nodes, and walks the children of one node by name.
 * Both parse functions pass a small step to ParseWith, which sets up the parser, runs the step and
 * turns Xerces exceptions into cTextException. An iterator is an index into a live child list; a
 * search from that index settles it on the next match or at the list's end, once on construction
 * and again after each forward step. The ReadNodeData functions on DOM nodes store the default
 * before they look for text, so a false result still leaves a defined value.
 */
#include "libraries/xmlhelper/xml_iterators.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "libraries/xmlhelper/xml_stream_out.h"
#include "libraries/xmlhelper/xmlhelper_constants.h"

using namespace xercesc;

namespace xmlhelper {
namespace {

// The DOM gives text, comment and CDATA nodes fixed names that begin with '#', which no element
// name may start with. A processing instruction is named by its target, so it is not special here.
bool IsSpecialName(const DOMString& name) { return !name.empty() && name.wide()[0] == u'#'; }

// The document comes from the GUI, a peer the root agent must not trust: it
// may name no file or URL for the parser to read.
class RefuseExternal : public EntityResolver {
 public:
  // Null means that no source is supplied. Xerces would then open the system identifier itself, so
  // the refusal works only together with setDisableDefaultEntityResolution(true) in ParseWith.
  InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override { return nullptr; }
};

// parseStep runs inside the try block and after Xerces is initialised, so converting strings,
// building the input source and parsing all share one error handling.
template <typename ParseStep>
DOM_Document ParseWith(const bool validate, ParseStep parseStep) {
  EnsureXercesInitialised();
  // The parser keeps plain pointers to the handler, the resolver and the security manager. They
  // are declared before it and are therefore destroyed after it.
  XMLUtilError handler;
  RefuseExternal resolver;
  SecurityManager security;
  security.setEntityExpansionLimit(kEntityExpansionLimit);
  XercesDOMParser parser;
  parser.setValidationScheme(validate ? XercesDOMParser::Val_Always : XercesDOMParser::Val_Never);
  parser.setErrorHandler(&handler);
  parser.setEntityResolver(&resolver);
  parser.setDisableDefaultEntityResolution(true);
  parser.setLoadExternalDTD(false);
  parser.setSecurityManager(&security);
  try {
    parseStep(parser);
  } catch (const XMLException& e) {
    StrX message(e.getMessage());
    throw cTextException("An error occured during parsing\n   Message: %s", message.localForm());
  } catch (const DOMException& e) {
    StrX message(e.getMessage());
    throw cTextException("An error occured during parsing\n   Message: %s", message.localForm());
  } catch (const OutOfMemoryException&) {
    // OutOfMemoryException does not derive from XMLException, so it needs a clause of its own.
    throw cTextException("An error occured during parsing\n   Message: %s", "out of memory");
  }
  // Adopted, so the tree outlives the parser.
  return DOM_Document::Adopt(parser.adoptDocument());
}

}  // namespace
}  // namespace xmlhelper

// ---- cXMLiterator ----

cXMLiterator::cXMLiterator(const cXML_Utility& handle, const std::string& name) {
  const cXML_UtilityData* data = handle.Data();
  if (!data) throw cTextException("cXMLiterator::cXMLiterator(...): cannot create iterator from empty class!");
  m_pData = new cXMLiteratorData;
  m_pData->nameFilter = name;
  m_pData->children = data->activeNode.getChildNodes();
  // Holding the document keeps the tree alive while the iterator exists, even after the handle is
  // gone.
  m_pData->document = data->document;
  // Settles the index on the first match, or on the length if there is none, so end() is right
  // before any ++.
  FindNextNode();
}

cXMLiterator::cXMLiterator(const cXMLiterator& other) {
  // The copy has its own index and filter, so the two move independently over the same tree. The
  // handle kept for operator-> is not copied.
  if (other.m_pData) m_pData = new cXMLiteratorData(*other.m_pData);
}

cXMLiterator& cXMLiterator::operator=(const cXMLiterator& other) {
  // This check precedes the self test, so assigning an empty iterator to itself throws as well.
  if (!other.m_pData) throw cTextException("cXMLiterator::operator= : failed to copy empty iterator!");
  if (this == &other) return *this;
  if (!m_pData) m_pData = new cXMLiteratorData;
  *m_pData = *other.m_pData;
  return *this;
}

cXMLiterator::~cXMLiterator() {
  delete m_pData;
  m_pData = nullptr;
}

// Starts at the current index without stepping, so a caller that wants to leave a match must
// increment first. With the filter "Item" and the children "#text", "Group", "Item", a search from
// 0 stops at 2; after ++ it starts at 3, the length, which is the end.
void cXMLiterator::FindNextNode() {
  const std::uint32_t length = m_pData->children.getLength();
  for (; m_pData->index < length; ++m_pData->index) {
    DOMString name = m_pData->children.item(m_pData->index).getNodeName();
    if (xmlhelper::IsSpecialName(name)) continue;
    if (m_pData->nameFilter.empty() || DOM2STLstring(name) == m_pData->nameFilter) return;
  }
}

// The caller owns the result and hands it to a cXML_Utility. The document goes along with the
// node, so the handle can outlive the iterator.
cXML_UtilityData* cXMLiterator::MakeXML_UtilityData() const {
  auto* data = new cXML_UtilityData;
  data->mode = 0;
  data->createdByIterator = true;
  data->activeNode = m_pData->children.item(m_pData->index);
  data->document = m_pData->document;
  return data;
}

cXML_Utility cXMLiterator::CreateXML_Utility() const {
  // Past the end item() gives a null node, which becomes an empty handle; the comparisons rely on
  // this to recognise the end.
  if (m_pData->children.item(m_pData->index).isNull()) return cXML_Utility();
  return cXML_Utility(MakeXML_UtilityData());
}

cXML_Utility cXMLiterator::operator*() const {
  if (!m_pData) throw cTextException("cXMLiterator::operator*(): failed to get data from empty class!");
  return CreateXML_Utility();
}

cXML_Utility* cXMLiterator::operator->() {
  if (!m_pData) throw cTextException("cXMLiterator::operator->(): failed to get data from empty class!");
  // The returned pointer needs an object that outlives this call. The handle is rebuilt each time
  // because the index may have moved, and that destroys the one returned before.
  m_arrowHandle = std::make_unique<cXML_Utility>(CreateXML_Utility());
  return m_arrowHandle.get();
}

cXMLiterator& cXMLiterator::operator++() {
  if (!m_pData) throw cTextException("cXMLiterator::operator++(): failed to increment empty class!");
  // At the end the index still grows, which end() allows for by testing with >=.
  ++m_pData->index;
  FindNextNode();
  return *this;
}

cXMLiterator cXMLiterator::operator++(int) {
  if (!m_pData) throw cTextException("cXMLiterator::operator++(int): failed to increment empty class!");
  cXMLiterator before(*this);
  ++*this;
  return before;
}

// The length is read afresh from the live list, so an iterator just past the last child leaves its
// end when a child is appended.
bool cXMLiterator::end() const { return !m_pData || m_pData->index >= m_pData->children.getLength(); }

// Compares newly made handles, not positions, so before the end even a == a is false. An empty
// right side counts as past its end, while an empty left side throws.
bool cXMLiterator::operator==(const cXMLiterator& other) const {
  if (!m_pData) throw cTextException("cXMLiterator::operator== : failed to compare empty classes!");
  if (!other.m_pData) return CreateXML_Utility() == cXML_Utility();
  return CreateXML_Utility() == other.CreateXML_Utility();
}

bool cXMLiterator::operator!=(const cXMLiterator& other) const {
  if (!m_pData) throw cTextException("cXMLiterator::operator!= : failed to compare empty classes!");
  if (!other.m_pData) return CreateXML_Utility() != cXML_Utility();
  return CreateXML_Utility() != other.CreateXML_Utility();
}

// ---- cNodeIterator ----

cNodeIterator::cNodeIterator(const DOM_Node& parent, const std::string& name)
    : nameFilter(name), children(parent.getChildNodes()) {
  FindNextNode();
}

// No name is skipped here, unlike in cXMLiterator: the filter "#text" finds text children.
void cNodeIterator::FindNextNode() {
  const std::uint32_t length = children.getLength();
  for (; index < length; ++index)
    if (DOM2STLstring(children.item(index).getNodeName()) == nameFilter) return;
}

const DOM_Node* cNodeIterator::operator->() {
  // The node is copied into a member so that the returned pointer stays valid after this call; the
  // next -> overwrites it.
  m_arrowNode = **this;
  return &m_arrowNode;
}

cNodeIterator& cNodeIterator::operator++() {
  ++index;
  FindNextNode();
  return *this;
}

cNodeIterator cNodeIterator::operator++(int) {
  cNodeIterator before(*this);
  ++*this;
  return before;
}

cNodeIterator& cNodeIterator::operator--() {
  // From 0 the unsigned index wraps to its largest value, and the next ++ wraps it back to 0
  // before searching.
  --index;
  return *this;
}

cNodeIterator cNodeIterator::operator--(int) {
  cNodeIterator before(*this);
  --index;
  return before;
}

// ---- free functions on DOM nodes ----

void CreateDocument(const std::string& rootName, DOM_Document& document, DOM_Node& node) {
  xmlhelper::EnsureXercesInitialised();
  static const XMLCh kCore[] = {u'C', u'o', u'r', u'e', 0};
  DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(kCore);
  DOMString name = DOMString::FromLocal(rootName);
  // The outputs are assigned only once the document exists, so an exception here leaves both
  // unchanged.
  DOM_Document made = DOM_Document::Adopt(implementation->createDocument(nullptr, name.rawBuffer(), nullptr));
  document = made;
  node = made.getDocumentElement();
}

void CreateNewElement(const std::string& name, DOM_Element& element, DOM_Node& parent, DOM_Document& document) {
  DOM_Element made = document.createElement(DOMString::FromLocal(name));
  // The DOM accepts a child only from the parent's own document, so document must be the one that
  // parent belongs to.
  element = DOM_Element(parent.appendChild(made));
}

void SaveNodeData(const std::string& name, const std::string& text, DOM_Node& parent, DOM_Document& document) {
  DOM_Element element;
  // Adds a new child each time, even if parent already has one of that name.
  CreateNewElement(name, element, parent, document);
  element.appendChild(document.createTextNode(DOMString::FromLocal(text)));
}

void SetNodeAttribute(const std::string& name, const std::string& value, DOM_Element& element) {
  element.setAttribute(DOMString::FromLocal(name), DOMString::FromLocal(value));
}

void SaveDataToNode(const std::string& text, DOM_Node& node, DOM_Document& document) {
  DOM_Node replacement = document.createTextNode(DOMString::FromLocal(text));
  for (DOM_Node child = node.getFirstChild(); !child.isNull(); child = child.getNextSibling()) {
    if (child.getNodeType() == DOM_Node::TEXT_NODE) {
      // Only the first text child is exchanged, in its place; later text, elements and CDATA stay.
      // The loop must end here, since child is no longer linked to its siblings.
      node.replaceChild(replacement, child);
      return;
    }
  }
  node.appendChild(replacement);
}

DOM_Document ParseFile(const std::string& path, const bool validate) {
  return xmlhelper::ParseWith(validate, [&](XercesDOMParser& parser) {
    // A local file only: a path is never taken for a URL.
    DOMString wide = DOMString::FromLocal(path);
    LocalFileInputSource source(wide.rawBuffer());
    parser.parse(source);
  });
}

DOM_Document ParseBuffer(const char* buffer, const unsigned length, const bool validate) {
  return xmlhelper::ParseWith(validate, [&](XercesDOMParser& parser) {
    // The final false leaves the buffer with the caller, who must keep it only until the parse
    // returns.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(buffer), length, xmlhelper::kBufferSystemId,
                             false);
    parser.parse(source);
  });
}

const std::string DOM2STLstring(const DOMString& text) {
  // The result is copied out of local before local and its converted text are destroyed.
  StrX local(text.rawBuffer());
  return local.localForm();
}

const std::string GetNodeName(const DOM_Node& node) { return DOM2STLstring(node.getNodeName()); }
const std::string GetNodeName(const cNodeIterator& iterator) { return GetNodeName(*iterator); }

DOM_Node GetNodeByName(const DOM_Node& parent, const std::string& name) {
  if (parent.isNull()) return parent;
  // Converted once and kept for the whole walk, which compares against its raw buffer.
  const DOMString wanted = DOMString::FromLocal(name);
  // The first element of that name among all descendants, in document order.
  DOMNode* root = parent.impl();
  DOMNode* at = root->getFirstChild();
  while (at) {
    // The first match decides, even if it lies too deep: for
    // <Root><Group><Item/></Group><Item/></Root> the walk meets the Item in Group first, whose
    // parent is not root, and returns a null node.
    if (at->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(at->getNodeName(), wanted.rawBuffer()))
      return at->getParentNode() == root ? DOM_Node(at, parent.owner()) : DOM_Node();
    // Children come before siblings. From a node without children the walk climbs until an
    // ancestor has a next sibling; reaching root again means that the subtree is done.
    if (at->getFirstChild()) {
      at = at->getFirstChild();
      continue;
    }
    while (at && at != root && !at->getNextSibling()) at = at->getParentNode();
    at = (at && at != root) ? at->getNextSibling() : nullptr;
  }
  return DOM_Node();
}

bool GetNamedAttributeValue(const DOM_Node& node, const std::string& name, std::string& value) {
  // Cleared first, so a false result leaves an empty string.
  value.clear();
  DOM_Element element(node);
  if (element.isNull()) return false;
  DOMString wanted = DOMString::FromLocal(name);
  // Asking for the attribute node tells a missing attribute from one with an empty value, which
  // returns true.
  const DOMAttr* attribute = element.element()->getAttributeNode(wanted.rawBuffer());
  if (!attribute) return false;
  value = DOM2STLstring(DOMString(attribute->getValue()));
  return true;
}

namespace {

// Leaves value alone when there is no text child, so the default stored by the caller survives.
// Blanks around the text are kept.
bool FirstText(const DOM_Node& node, std::string& value) {
  for (DOM_Node child = node.getFirstChild(); !child.isNull(); child = child.getNextSibling()) {
    if (child.getNodeType() == DOM_Node::TEXT_NODE) {
      value = DOM2STLstring(child.getNodeValue());
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReadNodeData(const DOM_Node& parent, const std::string& child, std::string& value, std::string defaultValue) {
  // The lookup comes before value is overwritten, so child may refer to the same string as value.
  DOM_Node found = GetNodeByName(parent, child);
  value = std::move(defaultValue);
  if (found.isNull()) return false;
  return FirstText(found, value);
}

bool ReadNodeData(const DOM_Node& parent, const std::string& child, std::string& value, const char* defaultValue) {
  // The explicit std::string selects the overload above; a plain pointer would call this function
  // again. A null default counts as empty, since a std::string must not be built from a null
  // pointer.
  return ReadNodeData(parent, child, value, std::string(defaultValue ? defaultValue : ""));
}

bool ReadNodeData(const DOM_Node& node, std::string& value, std::string defaultValue) {
  value = std::move(defaultValue);
  if (node.isNull()) return false;
  return FirstText(node, value);
}

bool ReadNodeData(const DOM_Node& node, std::string& value, const char* defaultValue) {
  return ReadNodeData(node, value, std::string(defaultValue ? defaultValue : ""));
}

// ---- wrappers on cXML_Utility ----

bool ReadNodeAttribute(const cXML_Utility& handle, const std::string& name, std::string& value,
                       std::string defaultValue) {
  return handle.ReadNodeAttribute(name, value, std::move(defaultValue));
}

bool ReadNodeAttribute(const cXML_Utility& handle, const std::string& name, std::string& value,
                       const char* defaultValue) {
  return handle.ReadNodeAttribute(name, value, defaultValue ? defaultValue : "");
}

bool ReadNodeData(const cXML_Utility& handle, const std::string& child, std::string& value,
                  std::string defaultValue) {
  // Reads of a named child go to ReadNodeDataFrom, reads of the handle's own node to ReadNodeData.
  return handle.ReadNodeDataFrom(child, value, std::move(defaultValue));
}

bool ReadNodeData(const cXML_Utility& handle, const std::string& child, std::string& value,
                  const char* defaultValue) {
  return handle.ReadNodeDataFrom(child, value, defaultValue ? defaultValue : "");
}

bool ReadNodeData(const cXML_Utility& handle, std::string& value, std::string defaultValue) {
  return handle.ReadNodeData(value, std::move(defaultValue));
}

bool ReadNodeData(const cXML_Utility& handle, std::string& value, const char* defaultValue) {
  return handle.ReadNodeData(value, defaultValue ? defaultValue : "");
}

void SaveNodeAttribute(cXML_Utility& handle, const std::string& name, const std::string& value) {
  handle.SaveNodeAttribute(name, value);
}

void SaveNodeData(cXML_Utility& handle, const std::string& child, const std::string& text) {
  handle.SaveNodeData(child, text);
}

void SaveDataToNode(cXML_Utility& handle, const std::string& text) { handle.SaveDataToNode(text); }
