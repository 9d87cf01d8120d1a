// The XML text writer: a DOM tree as indented text, the system's XML file
// format. Four blanks per element level, one line feed per line, and the
// bytes are ISO-8859-1 whatever the locale, as the header declares: a
// character outside it is written "&#N;" in texts and attribute values and
// "?" where no reference is possible (comments, CDATA, processing
// instructions).
#pragma once

#include <ostream>
#include <string>

#include "libraries/xmlhelper/dom_handles.h"

// Writes the node and everything below it.
std::ostream& operator<<(std::ostream& out, DOM_Node& node);
// Writes the string unescaped.
std::ostream& operator<<(std::ostream& out, const DOMString& text);
// Character data: trimmed and escaped when escape is true.
void outputContent(std::ostream& out, const DOMString& text, bool escape);
// The indentation of the element being written.
const std::string CreateTabs();
void TrimLeft(std::string& text);
void TrimRight(std::string& text);
void Trim(std::string& text);
// True when the node's text is not empty and is white space only.
bool TestForGarbage(const DOM_Node& node);
void FindAndRepleace(std::string& text, char character, std::string replacement);

// A parser string in the local code page.
class StrX {
 public:
  explicit StrX(const XMLCh* text);
  const char* localForm() const { return m_local.c_str(); }

 private:
  std::string m_local;
};
