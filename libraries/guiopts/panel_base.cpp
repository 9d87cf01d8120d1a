#include "libraries/guiopts/panel_base.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/domains.h"
#include "libraries/guiopts/xml_node_values.h"
#include "libraries/xmlhelper/base64.h"
#include "libraries/xmlhelper/xml_iterators.h"

namespace {

const char kItem[] = "ListEntry";

// The values of these elements are never traced.
bool isSecret(const std::string& name) { return name == "Password" || name == "VmCPw"; }

class HelperTrace {
 public:
  explicit HelperTrace(const char* helper) : helper(helper) {
    if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering DOptPanelBase::%s()\n", helper);
  }
  ~HelperTrace() {
    if (TR_ENTER) trPrintf(__FILE__, __LINE__, "<========= Exiting DOptPanelBase::%s()\n", helper);
  }

 private:
  const char* helper;
};

void traceValue(const char* helper, const char* verb, const std::string& name, const std::string& value) {
  if (!TR_CONFIG) return;
  trPrintf(__FILE__, __LINE__, "%s(): %s tag: <%s>%s</%s>\n", helper, verb, name.c_str(),
           isSecret(name) ? "" : value.c_str(), name.c_str());
}

void setAvailable(cXML_Utility& h, bool available) { h.SaveNodeAttribute("available", available ? "yes" : "no"); }

// Enters the named child; false (the active node unchanged) when it is
// missing. Then true only when its available attribute is exactly "yes".
class ReadElement {
 public:
  ReadElement(const cXML_Utility& h, const std::string& name) : h(h), entered(h.ActivateNode(name)) {
    if (entered) {
      std::string value;
      ReadNodeAttribute(h, "available", value, "no");
      available = value == "yes";
    }
  }
  ~ReadElement() {
    if (entered) h.DeactivateNode();
  }
  bool Available() const { return available; }

 private:
  const cXML_Utility& h;
  bool entered;
  bool available = false;
};

// The decoded non-empty item texts of the active list element.
std::vector<std::string> readItems(const cXML_Utility& h) {
  std::vector<std::string> items;
  for (cXMLiterator it(h, kItem); !it.end(); ++it) {
    std::string text;
    std::string encoding;
    ReadNodeData(*it, text, "");
    ReadNodeAttribute(*it, "encoding", encoding, "");
    if (encoding == "base64" && !text.empty()) ConvertBase64ToString(text);
    if (!text.empty()) items.push_back(text);
  }
  return items;
}

// Opens a list element: available and, when available, its list attributes.
bool openList(cXML_Utility& h, const std::string& listName, uint8_t mask, uint32_t maxLength) {
  h.CreateAndActivateNewElement(listName);
  setAvailable(h, mask != 0);
  if (mask == 0) return false;
  h.SaveNodeAttribute("type", "list");
  SaveNodeAttribute(h, "maxlength", maxLength);
  return true;
}

template <typename Node>
void appendLines(const std::vector<std::string>& items, Node*& list) {
  Node** tail = &list;
  for (const std::string& item : items) {
    osListElement_t* node = newElement(item.c_str());
    if (node == nullptr) continue;
    *tail = node;
    tail = &node->next;
  }
}

}  // namespace

void DOptPanelBase::SaveString(cXML_Utility& h, const std::string& name, const char* value, uint32_t maxLength,
                               uint8_t mask, int32_t inList, int32_t base64) {
  HelperTrace trace("SaveString");
  std::string text = value != nullptr ? value : "";
  h.CreateAndActivateNewElement(name);
  bool write = mask != 0;
  if (inList == 0) {
    setAvailable(h, write);
    if (write) {
      h.SaveNodeAttribute("type", "string");
      SaveNodeAttribute(h, "maxlength", maxLength);
    }
  }
  if (write) {
    traceValue("SaveString", "created", name, text);
    if (base64 != 0) {
      ConvertStringToBase64(text);
      h.SaveNodeAttribute("encoding", "base64");
    }
    h.SaveDataToNode(text);
  }
  h.DeactivateNode();
}

void DOptPanelBase::SaveBool(cXML_Utility& h, const std::string& name, int32_t value, uint8_t mask,
                             int32_t inList) {
  HelperTrace trace("SaveBool");
  h.CreateAndActivateNewElement(name);
  bool write = mask != 0;
  if (inList == 0) {
    setAvailable(h, write);
    if (write) h.SaveNodeAttribute("type", "bool");
  }
  if (write) {
    const char* text = value != 0 ? "true" : "false";
    traceValue("SaveBool", "created", name, text);
    h.SaveDataToNode(text);
  }
  h.DeactivateNode();
}

namespace {

template <typename T>
void saveNumber(cXML_Utility& h, const std::string& name, T value, T minimum, T maximum, uint8_t mask,
                const char* type, const char* helper) {
  HelperTrace trace(helper);
  h.CreateAndActivateNewElement(name);
  setAvailable(h, mask != 0);
  if (mask != 0) {
    h.SaveNodeAttribute("type", type);
    SaveNodeAttribute(h, "max", maximum);
    SaveNodeAttribute(h, "min", minimum);
    SaveDataToNode(h, value);
    traceValue(helper, "created", name, std::to_string(value));
  }
  h.DeactivateNode();
}

}  // namespace

void DOptPanelBase::SaveUInt(cXML_Utility& h, const std::string& name, uint32_t value, uint32_t minimum,
                             uint32_t maximum, uint8_t mask) {
  saveNumber(h, name, value, minimum, maximum, mask, "uint", "SaveUInt");
}

void DOptPanelBase::SaveInt(cXML_Utility& h, const std::string& name, int32_t value, int32_t minimum,
                            int32_t maximum, uint8_t mask) {
  saveNumber(h, name, value, minimum, maximum, mask, "int", "SaveInt");
}

void DOptPanelBase::SaveDomainEntry(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                                    const DomainEntryList* list, uint8_t mask, int32_t base64) {
  HelperTrace trace("SaveDomainEntry");
  const uint32_t kDomainLength = 30;
  if (openList(h, listName, mask, kDomainLength))
    for (const DomainEntryList* e = list; e != nullptr; e = e->next)
      SaveString(h, itemName, e->name, kDomainLength, mask, 1, base64);
  h.DeactivateNode();
}

void DOptPanelBase::SaveOsListElement(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                                      const osListElement_t* list, uint8_t mask, uint32_t maxLength,
                                      int32_t base64) {
  HelperTrace trace("SaveOsListElement");
  if (openList(h, listName, mask, maxLength))
    for (const osListElement_t* e = list; e != nullptr; e = e->next)
      SaveString(h, itemName, e->text, maxLength, mask, 1, base64);
  h.DeactivateNode();
}

void DOptPanelBase::SaveListElement(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                                    const listElement_t* list, uint8_t mask, uint32_t maxLength, int32_t base64) {
  SaveOsListElement(h, listName, itemName, list, mask, maxLength, base64);
}

void DOptPanelBase::SaveLinkedList(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                                   LinkedList_t* list, uint8_t mask, uint32_t maxLength, int32_t base64) {
  HelperTrace trace("SaveLinkedList");
  if (openList(h, listName, mask, maxLength) && list != nullptr) {
    llNode_t* node = nullptr;
    const uint32_t count = list->GetNumItems(list);
    for (uint32_t i = 0; i < count; ++i) {
      node = list->GetNextItem(list, node);
      if (node == nullptr) break;
      SaveString(h, itemName, static_cast<const char*>(list->GetData(list, node)), maxLength, mask, 1, base64);
    }
  }
  h.DeactivateNode();
}

void DOptPanelBase::SaveStringList(cXML_Utility& h, const std::string& listName, const std::string& itemName,
                                   const char* words, uint8_t mask, uint32_t maxLength, int32_t base64) {
  HelperTrace trace("SaveStringList");
  if (openList(h, listName, mask, maxLength) && words != nullptr) {
    const std::string all = words;
    std::size_t at = 0;
    while (at < all.size()) {
      const std::size_t start = all.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      std::size_t end = all.find(' ', start);
      if (end == std::string::npos) end = all.size();
      SaveString(h, itemName, all.substr(start, end - start).c_str(), maxLength, mask, 1, base64);
      at = end;
    }
  }
  h.DeactivateNode();
}

void DOptPanelBase::ReadString(const cXML_Utility& h, const std::string& name, char* destination,
                               std::size_t capacity) {
  HelperTrace trace("ReadString");
  if (destination == nullptr || capacity == 0) return;
  ReadElement element(h, name);
  if (!element.Available()) return;
  std::string text;
  std::string encoding;
  ReadNodeData(h, text, "");
  ReadNodeAttribute(h, "encoding", encoding, "");
  if (!text.empty() && encoding == "base64") ConvertBase64ToString(text);
  // The field keeps its value rather than take a cut text, and a text with a
  // NUL in it would be cut where the reader cannot see it.
  if (text.size() >= capacity || text.find('\0') != std::string::npos) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "ReadString(): <%s> refused: too long\n", name.c_str());
    return;
  }
  std::memcpy(destination, text.c_str(), text.size() + 1);
  traceValue("ReadString", "read", name, text);
}

void DOptPanelBase::ReadBool(const cXML_Utility& h, const std::string& name, int32_t& destination) {
  HelperTrace trace("ReadBool");
  ReadElement element(h, name);
  if (!element.Available()) return;
  std::string text;
  ReadNodeData(h, text, "false");
  destination = text == "false" || text.empty() ? 0 : 1;
  traceValue("ReadBool", "read", name, text);
}

namespace {

template <typename T>
void readNumber(const cXML_Utility& h, const std::string& name, T& destination, T defaultValue,
                const char* helper) {
  HelperTrace trace(helper);
  ReadElement element(h, name);
  if (!element.Available()) return;
  ReadNodeData(h, destination, defaultValue);
  traceValue(helper, "read", name, std::to_string(destination));
}

}  // namespace

void DOptPanelBase::ReadUInt(const cXML_Utility& h, const std::string& name, uint8_t& destination,
                             uint8_t defaultValue) {
  readNumber(h, name, destination, defaultValue, "ReadUInt");
}
void DOptPanelBase::ReadUInt(const cXML_Utility& h, const std::string& name, uint16_t& destination,
                             uint16_t defaultValue) {
  readNumber(h, name, destination, defaultValue, "ReadUInt");
}
void DOptPanelBase::ReadUInt(const cXML_Utility& h, const std::string& name, uint32_t& destination,
                             uint32_t defaultValue) {
  readNumber(h, name, destination, defaultValue, "ReadUInt");
}
void DOptPanelBase::ReadInt(const cXML_Utility& h, const std::string& name, int32_t& destination,
                            int32_t defaultValue) {
  readNumber(h, name, destination, defaultValue, "ReadInt");
}
void DOptPanelBase::ReadInt(const cXML_Utility& h, const std::string& name, int16_t& destination,
                            int16_t defaultValue) {
  readNumber(h, name, destination, defaultValue, "ReadInt");
}

void DOptPanelBase::ReadDomainEntry(const cXML_Utility& h, const std::string& listName, const std::string&,
                                    DomainEntryList*& list, bool owned) {
  HelperTrace trace("ReadDomainEntry");
  if (owned) optFreeDomainList(&list);
  list = nullptr;
  ReadElement element(h, listName);
  if (!element.Available()) return;
  DomainEntryList** tail = &list;
  for (const std::string& item : readItems(h)) {
    auto* node = static_cast<DomainEntryList*>(
        vltMalloc(sizeof(DomainEntryList) + item.size(), __FILE__, __LINE__));
    if (node == nullptr) continue;
    node->next = nullptr;
    std::memcpy(node->name, item.c_str(), item.size() + 1);
    *tail = node;
    tail = &node->next;
  }
}

void DOptPanelBase::ReadOsListElement(const cXML_Utility& h, const std::string& listName, const std::string&,
                                      osListElement_t*& list, bool owned) {
  HelperTrace trace("ReadOsListElement");
  if (owned) listElementListDelete(list);
  list = nullptr;
  ReadElement element(h, listName);
  if (element.Available()) appendLines(readItems(h), list);
}

void DOptPanelBase::ReadListElement(const cXML_Utility& h, const std::string& listName,
                                    const std::string& itemName, listElement_t*& list, bool owned) {
  ReadOsListElement(h, listName, itemName, list, owned);
}

void DOptPanelBase::ReadStringList(const cXML_Utility& h, const std::string& listName, const std::string&,
                                   char*& words, bool owned) {
  HelperTrace trace("ReadStringList");
  if (owned && words != nullptr) vltFree(words, __FILE__, __LINE__);
  words = nullptr;
  ReadElement element(h, listName);
  if (!element.Available()) return;
  std::string result;
  for (const std::string& item : readItems(h)) result += " " + item;
  result += " ";
  words = static_cast<char*>(vltMalloc(result.size() + 1, __FILE__, __LINE__));
  if (words != nullptr) std::memcpy(words, result.c_str(), result.size() + 1);
}
