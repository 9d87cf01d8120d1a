// The option elements of the preferences document, written from the GUI
// record and read back into it. The handle's active node is the panel or
// frame element; each helper appends (or finds) its option element below it.
//
// Element forms (attribute values exactly as written here):
//   not available  available="no", nothing else
//   string         available="yes" type="string" maxlength=N [encoding="base64"], text the value
//   bool           available="yes" type="bool", text "true" or "false"
//   uint / int     available="yes" type="uint"|"int" max=N min=N, text the decimal value
//   list           available="yes" type="list" maxlength=N, one "ListEntry" child per item;
//                  an item carries only its text, and encoding="base64" when encoded
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/options/option_lines.h"
#include "libraries/xmlhelper/xml_utility.h"

struct DomainEntryList;
struct LinkedList_t;

class DOptPanelBase {
 public:
  // A null value is written as the empty string. In list form the element
  // carries no attribute, and nothing at all when the mask is 0.
  void SaveString(cXML_Utility& h, const std::string& name, const char* value, uint32_t maxLength, uint8_t mask,
                  int32_t inList, int32_t base64);
  void SaveBool(cXML_Utility& h, const std::string& name, int32_t value, uint8_t mask, int32_t inList);
  void SaveUInt(cXML_Utility& h, const std::string& name, uint32_t value, uint32_t minimum, uint32_t maximum,
                uint8_t mask);
  void SaveInt(cXML_Utility& h, const std::string& name, int32_t value, int32_t minimum, int32_t maximum,
               uint8_t mask);
  void SaveDomainEntry(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                       const DomainEntryList* list, uint8_t mask, int32_t base64);
  void SaveOsListElement(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                         const osListElement_t* list, uint8_t mask, uint32_t maxLength, int32_t base64);
  void SaveListElement(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                       const listElement_t* list, uint8_t mask, uint32_t maxLength, int32_t base64);
  void SaveLinkedList(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                      LinkedList_t* list, uint8_t mask, uint32_t maxLength, int32_t base64);
  // The words of a blank-separated string, one item each.
  void SaveStringList(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                      const char* words, uint8_t mask, uint32_t maxLength, int32_t base64);

  // Single values: a missing element, or one whose available is not exactly
  // "yes", leaves the destination as it is. A text longer than the field
  // (capacity less its terminator) is refused and the field kept.
  void ReadString(const cXML_Utility& h, const std::string& name, char* destination, std::size_t capacity);
  template <std::size_t N>
  void ReadString(const cXML_Utility& h, const std::string& name, char (&destination)[N]) {
    ReadString(h, name, destination, N);
  }
  // Only the text "false" (or no text) reads as 0.
  void ReadBool(const cXML_Utility& h, const std::string& name, int32_t& destination);
  // A text without a number at its start, or one that does not fit, gives
  // the default.
  void ReadUInt(const cXML_Utility& h, const std::string& name, uint8_t& destination, uint8_t defaultValue);
  void ReadUInt(const cXML_Utility& h, const std::string& name, uint16_t& destination, uint16_t defaultValue);
  void ReadUInt(const cXML_Utility& h, const std::string& name, uint32_t& destination, uint32_t defaultValue);
  void ReadInt(const cXML_Utility& h, const std::string& name, int32_t& destination, int32_t defaultValue);
  void ReadInt(const cXML_Utility& h, const std::string& name, int16_t& destination, int16_t defaultValue);

  // Lists: the destination's list is dropped first (released when owned is
  // true, else left to the record it is shared with), so a missing or
  // unavailable element leaves an empty list. Items are the decoded non-empty
  // "ListEntry" texts in document order; new line nodes end with LF. The item
  // name is not used: the items are always "ListEntry".
  void ReadDomainEntry(const cXML_Utility& h, const std::string& listName, const std::string& itemName,
                       DomainEntryList*& list, bool owned = true);
  void ReadOsListElement(const cXML_Utility& h, const std::string& listName, const std::string& itemName,
                         osListElement_t*& list, bool owned = true);
  void ReadListElement(const cXML_Utility& h, const std::string& listName, const std::string& itemName,
                       listElement_t*& list, bool owned = true);
  // " a b " for the items a and b, " " for an available list without items,
  // null for a missing or unavailable one; the new string is vltMalloc'd.
  void ReadStringList(const cXML_Utility& h, const std::string& listName, const std::string& itemName,
                      char*& words, bool owned = true);
};
