/*
 * Carries out the operations of the XML handle on one heap-allocated state: a document, an active
 * node and a stack of the nodes left on the way down. Parse and CreateDocument fill that state,
 * each only in its own mode; activating a node pushes the old one and deactivating pops it; reads
 * and writes go through free DOM helpers on the active node. Saving turns the whole document into
 * text first and then puts it in place as a new file. DOM exceptions for rejected names and parser
 * reports leave as cTextException.
 */
#include "libraries/xmlhelper/xml_utility.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include <xercesc/dom/DOMException.hpp>

#include "libraries/xmlhelper/xml_iterators.h"
#include "libraries/xmlhelper/xml_stream_out.h"

// vsnprintf ends its output within kExceptionFormatLimit, which therefore must not exceed the size
// of text. The last byte is set separately and does not depend on the formatting.
cTextException::cTextException(const char* format, ...) {
  text[sizeof text - 1] = '\0';
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, xmlhelper::kExceptionFormatLimit, format, args);
  va_end(args);
}

namespace {

// The two StrX objects own the converted strings, so they must live until the exception has
// formatted them into its own buffer. The positions are cast because %d reads an int, and a wider
// argument would be undefined behaviour.
void ThrowReport(const char* kind, const xercesc::SAXParseException& e) {
  StrX file(e.getSystemId());
  StrX message(e.getMessage());
  throw cTextException("%s at (file %s, line %d, char %d): %s\n", kind, file.localForm(),
                       static_cast<int>(e.getLineNumber()), static_cast<int>(e.getColumnNumber()),
                       message.localForm());
}

// Element names the DOM rejects are reported in the system's own words.
DOM_Element CreateElementOrThrow(const char* operation, const std::string& name, DOM_Node& parent,
                                 DOM_Document& document) {
  DOM_Element element;
  try {
    CreateNewElement(name, element, parent, document);
  } catch (const xercesc::DOMException&) {
    // A rejected name and a helper that delivers no element end in the same null element, so one
    // throw below covers both.
    element = DOM_Element();
  }
  if (element.isNull())
    throw cTextException("cXML_Utility::%s(): failed to create new element! (%s)", operation, name.c_str());
  return element;
}

// Reads data without a check: callers test m_pData first.
void RequireActiveNode(const cXML_UtilityData* data, const char* operation) {
  if (data->activeNode.isNull()) throw cTextException(xmlhelper::kNoActiveNode, operation);
}

}  // namespace

void XMLUtilError::warning(const xercesc::SAXParseException& e) { ThrowReport("Warning", e); }
void XMLUtilError::error(const xercesc::SAXParseException& e) { ThrowReport("Error", e); }
void XMLUtilError::fatalError(const xercesc::SAXParseException& e) { ThrowReport("Fatal Error", e); }

cXML_Utility::cXML_Utility(const std::uint32_t mode) { Init(mode); }

// The copy gets its own active node and stack, but its nodes belong to the same tree, so a change
// made through one handle shows in the other.
cXML_Utility::cXML_Utility(const cXML_Utility& other) {
  if (other.m_pData) m_pData = new cXML_UtilityData(*other.m_pData);
}

cXML_Utility::~cXML_Utility() { CleanUp(); }

cXML_Utility& cXML_Utility::operator=(const cXML_Utility& other) {
  // Tested before self-assignment, so an empty handle assigned to itself throws too.
  if (!other.m_pData) throw cTextException("cXML_Utility::operator= : operator failed to copy an empty class!");
  if (this == &other) return *this;
  // Allocated before the old state is deleted: if this throws, the handle keeps what it had.
  auto* copy = new cXML_UtilityData(*other.m_pData);
  CleanUp();
  m_pData = copy;
  return *this;
}

// Overwrites the pointer without freeing it, so an existing state needs CleanUp first. The number
// is not checked here; a handle with mode 7 can neither parse nor create a document.
void cXML_Utility::Init(const std::uint32_t mode) {
  m_pData = new cXML_UtilityData;
  m_pData->mode = mode;
}

void cXML_Utility::CleanUp() {
  delete m_pData;
  // Marks the handle as empty, and keeps a later CleanUp from deleting the same state twice.
  m_pData = nullptr;
}

// Runs only after a successful parse and always returns true; parse failures travel as exceptions
// instead.
bool cXML_Utility::AdoptParsed(const DOM_Document& document) {
  m_pData->document = document;
  m_pData->activeNode = document.getDocumentElement();
  return true;
}

bool cXML_Utility::Parse(const std::string& path, const bool validate) {
  if (!m_pData || m_pData->mode != 0) return false;
  // A handle that came from an iterator gets a fresh state, without the iterator flag and with an
  // empty stack.
  if (m_pData->createdByIterator) {
    CleanUp();
    Init(0);
  }
  // Parsed before anything is replaced, so a failure keeps the old document.
  return AdoptParsed(ParseFile(path, validate));
}

bool cXML_Utility::Parse(const char* buffer, const unsigned length, const bool validate) {
  if (!m_pData || m_pData->mode != 0) return false;
  if (m_pData->createdByIterator) {
    CleanUp();
    Init(0);
  }
  // The argument is evaluated before AdoptParsed touches the state. If an ordinary handle stands
  // on Panel and the new text is broken, it still stands on Panel afterwards.
  return AdoptParsed(ParseBuffer(buffer, length, validate));
}

bool cXML_Utility::CreateDocument(const std::string& rootName) {
  if (!m_pData || m_pData->mode != 1) return false;
  // No parser runs on this path, so Xerces has to be started here before the first DOM call.
  xmlhelper::EnsureXercesInitialised();
  // Built in locals, so a rejected root name leaves the present document and active node alone.
  DOM_Document document;
  DOM_Node root;
  try {
    ::CreateDocument(rootName, document, root);
  } catch (const xercesc::DOMException&) {
    root = DOM_Node();
  }
  if (root.isNull())
    throw cTextException("cXML_Utility::CreateDocument(): failed to create new element! (%s)", rootName.c_str());
  m_pData->document = document;
  m_pData->activeNode = root;
  return true;
}

void cXML_Utility::SaveToFile(const std::string& path, const unsigned) {
  if (!m_pData) throw cTextException("cXML_Utility::SaveToFile(): cannot save an empty class!");
  std::ostringstream text;
  // The complete text is made before the disk is touched; an exception while writing it leaves the
  // old file as it is.
  SaveToStream(text);
  const std::string bytes = text.str();
  // The agent writes these files as root: a new file in the same directory,
  // mode 0600, renamed over the old one, so a planted link is replaced rather
  // than followed and a reader never sees half a document.
  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the six X in place, so temp holds the real file name from here on.
  int fd = mkstemp(temp.data());
  bool written = fd >= 0;
  // write may take fewer bytes than asked. Of 10 bytes it may take 4; done is then 4 and the next
  // call offers the remaining 6.
  for (std::size_t done = 0; written && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted before a byte was taken, so the same range is tried again. A result of 0 counts
    // as failure, since repeating it might never end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else done += static_cast<std::size_t>(n);
  }
  // Closed even after a failed write. A late write error may show only here, so this comes before
  // the rename.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = false;
  if (!written) {
    // The descriptor is closed by now; its number only tells that a temporary file was made, which
    // has to go after a failed rename as well.
    if (fd >= 0) ::unlink(temp.c_str());
    throw cTextException(xmlhelper::kCannotWriteFile, path.c_str());
  }
}

std::ostream& cXML_Utility::SaveToStream(std::ostream& out) {
  if (!m_pData) throw cTextException("cXML_Utility::SaveToStream(): cannot save an empty class!");
  // A new handle has a state but a null document until its first Parse or CreateDocument.
  if (m_pData->document.isNull()) throw cTextException(xmlhelper::kNoActiveNode, "SaveToStream");
  // The output operator takes a DOM_Node by non-const reference, which the DOM_Document member
  // cannot bind to directly.
  DOM_Node document = m_pData->document;
  return out << document;
}

const std::string cXML_Utility::GetNodeName() const {
  if (!m_pData) throw cTextException("cXML_Utility::GetName(): cannot read a node from empty class!");
  RequireActiveNode(m_pData, "GetNodeName");
  // The leading colons reach the free helper; the member of the same name would hide it.
  return ::GetNodeName(m_pData->activeNode);
}

cXML_Utility cXML_Utility::GetNodeByName(const std::string& name) const {
  if (!m_pData) throw cTextException("cXML_Utility::GetNodeByName(): cannot read a node from empty class!");
  auto* data = new cXML_UtilityData;
  data->mode = m_pData->mode;
  data->createdByIterator = m_pData->createdByIterator;
  data->document = m_pData->document;
  // The only stack entry is the current node, so DeactivateNode on the result works once and leads
  // back here.
  data->nodeStack.push_back(m_pData->activeNode);
  // A missing child is no error: the result then has a null active node, on which reads give their
  // default and writes throw.
  data->activeNode = ::GetNodeByName(m_pData->activeNode, name);
  return cXML_Utility(data);
}

bool cXML_Utility::ActivateNode(const std::string& name) const {
  if (!m_pData) return false;
  // Looked up before anything is pushed, so a failure leaves node and stack untouched. The method
  // can be const because it changes only what m_pData points to.
  DOM_Node child = ::GetNodeByName(m_pData->activeNode, name);
  if (child.isNull()) return false;
  m_pData->nodeStack.push_back(m_pData->activeNode);
  m_pData->activeNode = child;
  return true;
}

bool cXML_Utility::DeactivateNode() const {
  if (!m_pData || m_pData->nodeStack.empty()) return false;
  m_pData->activeNode = m_pData->nodeStack.back();
  m_pData->nodeStack.pop_back();
  return true;
}

cXMLiterator cXML_Utility::CreateIterator(const std::string& name) {
  if (!m_pData) throw cTextException("cXML_Utility::CreateIterator(): cannot create iterator for empty class!");
  return cXMLiterator(*this, name);
}

bool cXML_Utility::ReadNodeAttribute(const std::string& name, std::string& value, std::string defaultValue) const {
  if (!m_pData) throw cTextException("cXML_Utility::ReadNodeAttribute(): cannot read from empty class!");
  // Reads do not demand an active node, unlike the writes; without one the caller gets the
  // default.
  if (GetNamedAttributeValue(m_pData->activeNode, name, value)) return true;
  value = std::move(defaultValue);
  return false;
}

bool cXML_Utility::ReadNodeDataFrom(const std::string& child, std::string& value, std::string defaultValue) const {
  if (!m_pData) throw cTextException("cXML_Utility::ReadNodeData(): cannot read from empty class!");
  return ::ReadNodeData(m_pData->activeNode, child, value, std::move(defaultValue));
}

bool cXML_Utility::ReadNodeData(std::string& value, std::string defaultValue) const {
  if (!m_pData) throw cTextException("cXML_Utility::ReadNodeData(): cannot read from empty class!");
  return ::ReadNodeData(m_pData->activeNode, value, std::move(defaultValue));
}

cXML_Utility cXML_Utility::CreateNewElement(const std::string& name) {
  if (!m_pData) throw cTextException("cXML_Utility::CreateNewElement(): cannot create a new element in empty class!");
  RequireActiveNode(m_pData, "CreateNewElement");
  DOM_Element element = CreateElementOrThrow("CreateNewElement", name, m_pData->activeNode, m_pData->document);
  auto* data = new cXML_UtilityData;
  data->mode = m_pData->mode;
  data->createdByIterator = m_pData->createdByIterator;
  data->document = m_pData->document;
  // The stack of the new handle stays empty, so it cannot be deactivated to the parent, unlike a
  // handle from GetNodeByName. This handle keeps its own active node.
  data->activeNode = element;
  return cXML_Utility(data);
}

void cXML_Utility::CreateAndActivateNewElement(const std::string& name) {
  if (!m_pData)
    throw cTextException("cXML_Utility::CreateAndActivateNewElement(): cannot create a new element in empty class!");
  RequireActiveNode(m_pData, "CreateAndActivateNewElement");
  DOM_Element element =
      CreateElementOrThrow("CreateAndActivateNewElement", name, m_pData->activeNode, m_pData->document);
  // Pushed only once the element exists, so a rejected name leaves the handle where it was.
  m_pData->nodeStack.push_back(m_pData->activeNode);
  m_pData->activeNode = element;
}

void cXML_Utility::SaveNodeAttribute(const std::string& name, const std::string& value) {
  if (!m_pData) throw cTextException("cXML_Utility::SaveNodeAttribute(): cannot set an attribute to an empty class!");
  // A null active node converts to a null element, which the next line reports.
  DOM_Element element(m_pData->activeNode);
  if (element.isNull()) throw cTextException(xmlhelper::kNoActiveNode, "SaveNodeAttribute");
  try {
    SetNodeAttribute(name, value, element);
  } catch (const xercesc::DOMException&) {
    throw cTextException(xmlhelper::kInvalidAttributeName, name.c_str());
  }
}

void cXML_Utility::SaveNodeData(const std::string& child, const std::string& text) {
  if (!m_pData) throw cTextException("cXML_Utility::SaveNodeData(): cannot save data to an empty class!");
  RequireActiveNode(m_pData, "SaveNodeData");
  DOM_Element element = CreateElementOrThrow("SaveNodeData", child, m_pData->activeNode, m_pData->document);
  // The DOM accepts a node only in the document that created it, hence the call on
  // m_pData->document. The parent stays active, so several children can be saved in a row.
  element.appendChild(m_pData->document.createTextNode(DOMString::FromLocal(text)));
}

void cXML_Utility::SaveDataToNode(const std::string& text) {
  if (!m_pData) throw cTextException("cXML_Utility::SaveDataToNode(): cannot save data to an empty class!");
  RequireActiveNode(m_pData, "SaveDataToNode");
  ::SaveDataToNode(text, m_pData->activeNode, m_pData->document);
}
