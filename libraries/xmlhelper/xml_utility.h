// cXML_Utility: the handle through which the system reads and builds XML
// documents. It holds a document, the active node on which reads and writes
// act, and a stack of the active nodes above it. Misuse and parse problems are
// thrown as cTextException.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include "libraries/xmlhelper/dom_handles.h"
#include "libraries/xmlhelper/xmlhelper_constants.h"

class cXMLiterator;

class cTextException : public std::exception {
 public:
  // printf-style; the text keeps at most 254 characters, longer ones are cut.
  cTextException(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ~cTextException() override = default;
  const char* what() const noexcept override { return text; }

  char text[xmlhelper::kExceptionTextSize];
};

// Turns the parser's first warning, error or fatal error into a cTextException,
// which ends the parse.
class XMLUtilError : public xercesc::ErrorHandler {
 public:
  ~XMLUtilError() override = default;
  void warning(const xercesc::SAXParseException& e) override;
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;
  void resetErrors() override {}
};

struct cXML_UtilityData {
  std::uint32_t mode = 0;  // 0 reading, 1 building
  bool createdByIterator = false;
  DOM_Node activeNode;
  DOM_Document document;
  std::deque<DOM_Node> nodeStack;  // used at its back end
};

class cXML_Utility {
 public:
  cXML_Utility() = default;
  explicit cXML_Utility(const std::uint32_t mode);
  // A copy of an empty handle is empty.
  cXML_Utility(const cXML_Utility& other);
  // Adopts a state made by the library itself. A template, so that the
  // reading mode written as a literal 0 never reads as a null state.
  template <typename Data, typename = std::enable_if_t<std::is_same_v<Data, cXML_UtilityData>>>
  explicit cXML_Utility(Data* data) : m_pData(data) {}
  ~cXML_Utility();

  // Throws for an empty source; assigning a handle to itself changes nothing.
  cXML_Utility& operator=(const cXML_Utility& other);
  // Equal exactly when both are empty: the iterators detect their end by it.
  bool operator==(const cXML_Utility& other) const { return m_pData == nullptr && other.m_pData == nullptr; }
  bool operator==(const cXML_Utility& other) { return static_cast<const cXML_Utility&>(*this) == other; }
  bool operator!=(const cXML_Utility& other) const { return !(*this == other); }

  bool Parse(const std::string& path, const bool validate);
  bool Parse(const char* buffer, const unsigned length, const bool validate);
  bool CreateDocument(const std::string& rootName);
  // The number has no effect.
  void SaveToFile(const std::string& path, const unsigned unused = 0);
  std::ostream& SaveToStream(std::ostream& out);

  const std::string GetNodeName() const;
  cXML_Utility GetNodeByName(const std::string& name) const;
  bool ActivateNode(const std::string& name) const;
  bool ActivateNode(const std::string& name) { return std::as_const(*this).ActivateNode(name); }
  bool DeactivateNode() const;
  bool DeactivateNode() { return std::as_const(*this).DeactivateNode(); }
  cXMLiterator CreateIterator(const std::string& name);

  bool ReadNodeAttribute(const std::string& name, std::string& value, std::string defaultValue) const;
  bool ReadNodeDataFrom(const std::string& child, std::string& value, std::string defaultValue) const;
  bool ReadNodeData(std::string& value, std::string defaultValue) const;

  cXML_Utility CreateNewElement(const std::string& name);
  void CreateAndActivateNewElement(const std::string& name);
  void SaveNodeAttribute(const std::string& name, const std::string& value);
  void SaveNodeData(const std::string& child, const std::string& text);
  void SaveDataToNode(const std::string& text);

  // For the iterator and the free helpers.
  cXML_UtilityData* Data() const { return m_pData; }

 private:
  void Init(const std::uint32_t mode);
  void CleanUp();
  bool AdoptParsed(const DOM_Document& document);

  cXML_UtilityData* m_pData = nullptr;
};
