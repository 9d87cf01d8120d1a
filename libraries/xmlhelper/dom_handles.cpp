#include "libraries/xmlhelper/dom_handles.h"

#include <mutex>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace xmlhelper {

void EnsureXercesInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { XMLPlatformUtils::Initialize(); });
}

}  // namespace xmlhelper

DOMString DOMString::FromLocal(const std::string& text) {
  xmlhelper::EnsureXercesInitialised();
  XMLCh* wide = XMLString::transcode(text.c_str());
  DOMString result(wide);
  XMLString::release(&wide);
  return result;
}

DOM_Node::DOM_Node(DOMNode* node, xmlhelper::DocumentOwner owner)
    : node_(node), owner_(node ? std::move(owner) : nullptr) {}

short DOM_Node::getNodeType() const { return node_ ? static_cast<short>(node_->getNodeType()) : 0; }
DOMString DOM_Node::getNodeName() const { return node_ ? DOMString(node_->getNodeName()) : DOMString(); }
DOMString DOM_Node::getNodeValue() const { return node_ ? DOMString(node_->getNodeValue()) : DOMString(); }
DOM_Node DOM_Node::getFirstChild() const { return node_ ? DOM_Node(node_->getFirstChild(), owner_) : DOM_Node(); }
DOM_Node DOM_Node::getNextSibling() const { return node_ ? DOM_Node(node_->getNextSibling(), owner_) : DOM_Node(); }
DOM_Node DOM_Node::getParentNode() const { return node_ ? DOM_Node(node_->getParentNode(), owner_) : DOM_Node(); }

DOM_NodeList DOM_Node::getChildNodes() const {
  return node_ ? DOM_NodeList(node_->getChildNodes(), owner_) : DOM_NodeList();
}

DOM_Node DOM_Node::appendChild(const DOM_Node& child) const {
  if (!node_ || child.isNull()) return DOM_Node();
  return DOM_Node(node_->appendChild(child.node_), owner_);
}

DOM_Node DOM_Node::replaceChild(const DOM_Node& newChild, const DOM_Node& oldChild) const {
  if (!node_ || newChild.isNull() || oldChild.isNull()) return DOM_Node();
  // The DOM hands the old child back to us; it is freed with the document.
  node_->replaceChild(newChild.node_, oldChild.node_);
  return newChild;
}

DOM_Element::DOM_Element(const DOM_Node& node)
    : DOM_Node(node.getNodeType() == ELEMENT_NODE ? node.impl() : nullptr, node.owner()) {}

DOMString DOM_Element::getTagName() const { return node_ ? DOMString(element()->getTagName()) : DOMString(); }

void DOM_Element::setAttribute(const DOMString& name, const DOMString& value) const {
  if (node_) element()->setAttribute(name.rawBuffer(), value.rawBuffer());
}

DOM_Document DOM_Document::Adopt(xercesc::DOMDocument* document) {
  DOM_Document handle;
  if (document) {
    handle.owner_ = xmlhelper::DocumentOwner(document, [](xercesc::DOMDocument* d) { d->release(); });
    handle.node_ = document;
  }
  return handle;
}

DOM_Element DOM_Document::getDocumentElement() const {
  return node_ ? DOM_Element(DOM_Node(document()->getDocumentElement(), owner_)) : DOM_Element();
}

DOM_Element DOM_Document::createElement(const DOMString& name) const {
  return node_ ? DOM_Element(DOM_Node(document()->createElement(name.rawBuffer()), owner_)) : DOM_Element();
}

DOM_Node DOM_Document::createTextNode(const DOMString& text) const {
  return node_ ? DOM_Node(document()->createTextNode(text.rawBuffer()), owner_) : DOM_Node();
}

DOM_NodeList::DOM_NodeList(DOMNodeList* list, xmlhelper::DocumentOwner owner)
    : list_(list), owner_(list ? std::move(owner) : nullptr) {}

std::uint32_t DOM_NodeList::getLength() const {
  return list_ ? static_cast<std::uint32_t>(list_->getLength()) : 0;
}

DOM_Node DOM_NodeList::item(std::uint32_t index) const {
  if (!list_ || index >= list_->getLength()) return DOM_Node();
  return DOM_Node(list_->item(index), owner_);
}
