#include "libraries/xmlhelper/dom_handles.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace xmlhelper {

void EnsureXercesInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { XMLPlatformUtils::Initialize(); });
}

namespace {

// Xerces' own transcoder settles its code set once, at initialisation, and
// not from the locale: iconv follows the locale the process has set.
std::string Convert(const char* to, const char* from, const char* in, std::size_t inLeft,
                    const std::string& replacement, std::size_t unit) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  char buffer[256];
  char* input = const_cast<char*>(in);
  while (inLeft > 0) {
    char* output = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t rc = iconv(cd, &input, &inLeft, &output, &outLeft);
    out.append(buffer, static_cast<std::size_t>(output - buffer));
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL: one unit cannot be converted; it becomes a "?".
    out += replacement;
    std::size_t skip = inLeft < unit ? inLeft : unit;
    input += skip;
    inLeft -= skip;
  }
  char* output = buffer;
  std::size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &output, &outLeft);
  out.append(buffer, static_cast<std::size_t>(output - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ToLocal(const XMLCh* text) {
  if (!text) return std::string();
  std::size_t units = std::char_traits<char16_t>::length(text);
  return Convert(nl_langinfo(CODESET), "UTF-16LE", reinterpret_cast<const char*>(text), units * 2, "?", 2);
}

std::u16string FromLocal(const std::string& text) {
  static const char16_t kQuestion[] = u"?";
  std::string bytes = Convert("UTF-16LE", nl_langinfo(CODESET), text.data(), text.size(),
                              std::string(reinterpret_cast<const char*>(kQuestion), 2), 1);
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

}  // namespace xmlhelper

DOMString DOMString::FromLocal(const std::string& text) { return DOMString(xmlhelper::FromLocal(text)); }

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
