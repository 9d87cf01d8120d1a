// Element iterators over the children of one element, and the free helpers
// that work on DOM nodes directly (cXML_Utility is built on them) or forward
// to cXML_Utility with a default given as a string or a character pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libraries/xmlhelper/dom_handles.h"
#include "libraries/xmlhelper/xml_utility.h"

struct cXMLiteratorData {
  std::uint32_t index = 0;
  std::string nameFilter;  // empty matches every element
  DOM_NodeList children;   // live: later changes of the tree show in it
  DOM_Document document;
};

// Hands out a cXML_Utility for each child element of the given name (every
// element for an empty name); text, CDATA and comment children are skipped.
// Two iterators are equal exactly when both are past their ends.
class cXMLiterator {
 public:
  cXMLiterator(const cXML_Utility& handle, const std::string& name);
  // A copy of an empty iterator is empty.
  cXMLiterator(const cXMLiterator& other);
  cXMLiterator& operator=(const cXMLiterator& other);
  ~cXMLiterator();

  // An empty handle past the end.
  cXML_Utility operator*() const;
  // The current element's handle, held by the iterator until the next call.
  cXML_Utility* operator->();
  cXMLiterator& operator++();
  cXMLiterator operator++(int);
  bool end() const;
  bool operator==(const cXMLiterator& other) const;
  bool operator!=(const cXMLiterator& other) const;

 private:
  void FindNextNode();
  cXML_Utility CreateXML_Utility() const;
  cXML_UtilityData* MakeXML_UtilityData() const;

  cXMLiteratorData* m_pData = nullptr;
  std::unique_ptr<cXML_Utility> m_arrowHandle;
};

// A value iterator over the children of a node whose name equals the filter
// exactly (any node type; an empty filter matches nothing).
class cNodeIterator {
 public:
  cNodeIterator(const DOM_Node& parent, const std::string& name);

  bool operator==(const cNodeIterator& other) const { return **this == *other; }
  bool operator!=(cNodeIterator other) const { return !(*this == other); }
  // Against a null node: tests for the end.
  bool operator!=(const DOM_Node& node) const { return **this != node; }
  // A null node past the end.
  DOM_Node operator*() const { return children.item(index); }
  const DOM_Node* operator->();
  cNodeIterator& operator++();
  cNodeIterator operator++(int);
  // One step back and no search: the iterator may rest on any child.
  cNodeIterator& operator--();
  cNodeIterator operator--(int);

  std::uint32_t index = 0;
  std::string nameFilter;
  DOM_NodeList children;

 private:
  void FindNextNode();
  DOM_Node m_arrowNode;
};

// Free functions on DOM nodes; strings are in the local code page.
void CreateDocument(const std::string& rootName, DOM_Document& document, DOM_Node& node);
// The DOM's exception passes for a name it rejects.
void CreateNewElement(const std::string& name, DOM_Element& element, DOM_Node& parent, DOM_Document& document);
void SaveNodeData(const std::string& name, const std::string& text, DOM_Node& parent, DOM_Document& document);
void SetNodeAttribute(const std::string& name, const std::string& value, DOM_Element& element);
void SaveDataToNode(const std::string& text, DOM_Node& node, DOM_Document& document);
// Resolve no external entity or DTD and bound entity expansion; the first
// report of the parser is thrown as cTextException.
DOM_Document ParseFile(const std::string& path, const bool validate);
DOM_Document ParseBuffer(const char* buffer, const unsigned length, const bool validate);
const std::string DOM2STLstring(const DOMString& text);
const std::string GetNodeName(const DOM_Node& node);
const std::string GetNodeName(const cNodeIterator& iterator);
// Only a direct child is returned, and a deeper element of that name that
// comes first in document order hides it.
DOM_Node GetNodeByName(const DOM_Node& parent, const std::string& name);
bool GetNamedAttributeValue(const DOM_Node& node, const std::string& name, std::string& value);
// The first text child (CDATA is not taken) of the named child or of the node.
bool ReadNodeData(const DOM_Node& parent, const std::string& child, std::string& value, std::string defaultValue);
bool ReadNodeData(const DOM_Node& parent, const std::string& child, std::string& value, const char* defaultValue);
bool ReadNodeData(const DOM_Node& node, std::string& value, std::string defaultValue);
bool ReadNodeData(const DOM_Node& node, std::string& value, const char* defaultValue);

// Wrappers on cXML_Utility; exceptions of the members pass through.
bool ReadNodeAttribute(const cXML_Utility& handle, const std::string& name, std::string& value,
                       std::string defaultValue);
bool ReadNodeAttribute(const cXML_Utility& handle, const std::string& name, std::string& value,
                       const char* defaultValue);
bool ReadNodeData(const cXML_Utility& handle, const std::string& child, std::string& value,
                  std::string defaultValue);
bool ReadNodeData(const cXML_Utility& handle, const std::string& child, std::string& value,
                  const char* defaultValue);
bool ReadNodeData(const cXML_Utility& handle, std::string& value, std::string defaultValue);
bool ReadNodeData(const cXML_Utility& handle, std::string& value, const char* defaultValue);
void SaveNodeAttribute(cXML_Utility& handle, const std::string& name, const std::string& value);
void SaveNodeData(cXML_Utility& handle, const std::string& child, const std::string& text);
void SaveDataToNode(cXML_Utility& handle, const std::string& text);
