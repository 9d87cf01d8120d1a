// Handles into a Xerces-C DOM tree. Each handle is a node pointer together
// with a shared owner of its document: the tree is released with the last
// handle (node, document, list, utility state or iterator) that refers to it,
// so nodes never outlive their document and documents never leak.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <xercesc/dom/DOM.hpp>

namespace xmlhelper {

using DocumentOwner = std::shared_ptr<xercesc::DOMDocument>;

// Initialises Xerces once per process; it is never terminated, so a handle
// released during static destruction still finds the library working.
void EnsureXercesInitialised();

// Conversions between the DOM's UTF-16 and the code set of the current
// locale (LC_CTYPE at the time of the call). A character the locale cannot
// hold becomes "?", as does a byte that is no character of it.
std::string ToLocal(const XMLCh* text);
std::u16string FromLocal(const std::string& text);

}  // namespace xmlhelper

// A wide string copied out of the DOM (UTF-16, as Xerces keeps it).
class DOMString {
 public:
  DOMString() = default;
  explicit DOMString(const XMLCh* text) : text_(text ? text : u"") {}
  explicit DOMString(std::u16string text) : text_(std::move(text)) {}
  // From text in the local code page.
  static DOMString FromLocal(const std::string& text);

  const XMLCh* rawBuffer() const { return text_.c_str(); }
  const std::u16string& wide() const { return text_; }
  std::size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  bool operator==(const DOMString&) const = default;

 private:
  std::u16string text_;
};

class DOM_NodeList;

class DOM_Node {
 public:
  enum NodeType : short {
    ELEMENT_NODE = 1,
    ATTRIBUTE_NODE = 2,
    TEXT_NODE = 3,
    CDATA_SECTION_NODE = 4,
    ENTITY_REFERENCE_NODE = 5,
    ENTITY_NODE = 6,
    PROCESSING_INSTRUCTION_NODE = 7,
    COMMENT_NODE = 8,
    DOCUMENT_NODE = 9,
    DOCUMENT_TYPE_NODE = 10,
    DOCUMENT_FRAGMENT_NODE = 11,
    NOTATION_NODE = 12,
  };

  DOM_Node() = default;
  DOM_Node(xercesc::DOMNode* node, xmlhelper::DocumentOwner owner);

  bool isNull() const { return node_ == nullptr; }
  xercesc::DOMNode* impl() const { return node_; }
  const xmlhelper::DocumentOwner& owner() const { return owner_; }

  // A null node answers 0, empty strings and null nodes.
  short getNodeType() const;
  DOMString getNodeName() const;
  DOMString getNodeValue() const;
  DOM_Node getFirstChild() const;
  DOM_Node getNextSibling() const;
  DOM_Node getParentNode() const;
  DOM_NodeList getChildNodes() const;
  // Both take nodes of this node's document.
  DOM_Node appendChild(const DOM_Node& child) const;
  DOM_Node replaceChild(const DOM_Node& newChild, const DOM_Node& oldChild) const;

  // Identity: the same node of the same tree.
  bool operator==(const DOM_Node& other) const { return node_ == other.node_; }
  bool operator!=(const DOM_Node& other) const { return node_ != other.node_; }

 protected:
  xercesc::DOMNode* node_ = nullptr;
  xmlhelper::DocumentOwner owner_;
};

class DOM_Element : public DOM_Node {
 public:
  DOM_Element() = default;
  // Null when node is not an element.
  explicit DOM_Element(const DOM_Node& node);
  xercesc::DOMElement* element() const { return static_cast<xercesc::DOMElement*>(node_); }
  DOMString getTagName() const;
  // Throws the DOM's exception for a name it rejects.
  void setAttribute(const DOMString& name, const DOMString& value) const;
};

class DOM_Document : public DOM_Node {
 public:
  DOM_Document() = default;
  // Takes ownership: the document is released with the last handle into it.
  static DOM_Document Adopt(xercesc::DOMDocument* document);
  xercesc::DOMDocument* document() const { return static_cast<xercesc::DOMDocument*>(node_); }
  DOM_Element getDocumentElement() const;
  // Throw the DOM's exception for a name it rejects.
  DOM_Element createElement(const DOMString& name) const;
  DOM_Node createTextNode(const DOMString& text) const;
};

// The DOM's live list of a node's children.
class DOM_NodeList {
 public:
  DOM_NodeList() = default;
  DOM_NodeList(xercesc::DOMNodeList* list, xmlhelper::DocumentOwner owner);
  std::uint32_t getLength() const;
  // A null node past the end.
  DOM_Node item(std::uint32_t index) const;

 private:
  xercesc::DOMNodeList* list_ = nullptr;
  xmlhelper::DocumentOwner owner_;
};
