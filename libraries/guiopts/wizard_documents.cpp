#include "libraries/guiopts/wizard_documents.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "libraries/guiopts/guiopts_constants.h"
#include "libraries/guiopts/xml_node_values.h"
#include "libraries/xmlhelper/base64.h"
#include "libraries/xmlhelper/xml_iterators.h"

namespace {

constexpr int kRcOk = 0;
constexpr int kRcInvalid = guiopts::kWizRcInvalid;
constexpr int kRcNoMemory = guiopts::kWizRcNoMemory;
constexpr uint8_t kAttrSessionKeyUsed = 23;
constexpr uint8_t kAttrSessionCipher = 79;
constexpr uint8_t kPrepSave = 0;
constexpr uint8_t kPrepRead = 1;
constexpr std::size_t kTextMax = guiopts::kWizTextSize - 1;
// One cipher block at most is added to the input (AES pads a text of 0 to
// 15 bytes to 16; DES keeps the length).
constexpr std::size_t kCipherBlock = 16;

const char* const kEncoding = "ENCODING";
const char* const kEncrypt = "ENCRYPT";
const char* const kBase64 = "base64";

// Wipes and frees a work buffer of the cipher on every path.
struct WorkBuffer {
  explicit WorkBuffer(std::size_t size) : bytes(size, 0) {}
  ~WorkBuffer() {
    if (!bytes.empty()) core::secureWipe(bytes.data(), bytes.size());
  }
  std::vector<unsigned char> bytes;
};

struct CryptoHolder {
  ~CryptoHolder() { delete_Crypto(crypto); }
  Crypto* crypto = nullptr;
};

int decodeBase64(const std::string& text, WorkBuffer& out, std::size_t& length) {
  if (!guiopts::IsStrictBase64(text.data(), text.size())) return kRcInvalid;
  int capacity = static_cast<int>(out.bytes.size());
  if (Base64Decode(text.data(), static_cast<int>(text.size()), reinterpret_cast<char*>(out.bytes.data()),
                   capacity) != 0)
    return kRcInvalid;
  length = static_cast<std::size_t>(capacity);
  return kRcOk;
}

// Copies bytes as text into the caller's buffer; a text past the buffer or
// holding a zero byte is cut at the first zero, a longer one refused.
int copyOut(const unsigned char* bytes, std::size_t length, char* text) {
  const void* zero = std::memchr(bytes, 0, length);
  if (zero != nullptr) length = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
  if (length > kTextMax) return kRcInvalid;
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  return kRcOk;
}

int prepareBase64(cXML_Utility& element, char* text, uint8_t type, const std::string& working) {
  if (type == kPrepSave) {
    std::string encoded;
    if (!ConvertBinaryToBase64(working.data(), static_cast<int>(working.size()), encoded)) return kRcInvalid;
    element.SaveDataToNode(encoded);
    return kRcOk;
  }
  WorkBuffer decoded(working.size() + 8);
  std::size_t length = 0;
  int rc = decodeBase64(working, decoded, length);
  if (rc != kRcOk) return rc;
  return copyOut(decoded.bytes.data(), length, text);
}

int prepareEnciphered(cXML_Utility& element, char* text, uint8_t type, const std::string& working,
                      Sess_o* sess) {
  // Without a session key the Base64 would be the secret in clear.
  if (sess == nullptr || sess->sessGetUint8(kAttrSessionKeyUsed) != 1) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "prepareElementData(): no session key, nothing done\n");
    return kRcInvalid;
  }
  WorkBuffer input(working.size() + kCipherBlock);
  WorkBuffer output(working.size() + kCipherBlock);
  CryptoHolder cipher;
  int rc = 0;
  cipher.crypto = new_Crypto(sess->sessGetUint8(kAttrSessionCipher), &rc);
  if (cipher.crypto == nullptr) return rc != 0 ? rc : kRcNoMemory;
  std::size_t inLength = 0;
  if (type == kPrepRead) {
    rc = decodeBase64(working, input, inLength);
    if (rc != kRcOk) return rc;
  } else {
    std::memcpy(input.bytes.data(), working.data(), working.size());
    inLength = working.size();
  }
  uint32_t outLength = static_cast<uint32_t>(output.bytes.size());
  rc = cipher.crypto->cipherData(type == kPrepSave ? 1 : 0, sess->sessionKey, input.bytes.data(),
                                 static_cast<uint32_t>(inLength), output.bytes.data(), &outLength);
  if (rc != 0) return rc;
  if (outLength > output.bytes.size()) return kRcInvalid;
  if (type == kPrepRead) return copyOut(output.bytes.data(), outLength, text);
  std::string encoded;
  if (!ConvertBinaryToBase64(reinterpret_cast<const char*>(output.bytes.data()), static_cast<int>(outLength),
                             encoded))
    return kRcInvalid;
  element.SaveDataToNode(encoded);
  return kRcOk;
}

// The element reached by name from the active node, filled from its MSG_ID.
void fillChild(Sess_o* sess, cXML_Utility& at, const char* name) {
  if (!at.ActivateNode(name)) return;
  xmltools_generateElementDataFromNLSMsgId(sess, at);
  at.DeactivateNode();
}

void fillLabelAndHelp(Sess_o* sess, cXML_Utility& at) {
  fillChild(sess, at, "LABEL");
  fillChild(sess, at, "HELP");
}

// A text child with ENCODING "base64", its MSG_ID and its text.
void writeTextElement(Sess_o* sess, cXML_Utility& option, const char* name, uint32_t msgID, const char* text) {
  option.CreateAndActivateNewElement(name);
  option.SaveNodeAttribute(kEncoding, kBase64);
  SaveNodeAttribute(option, "MSG_ID", msgID);
  prepareElementData(option, const_cast<char*>(text != nullptr ? text : ""), kPrepSave, sess);
  option.DeactivateNode();
}

void writeDataElements(Sess_o* sess, cXML_Utility& option, const optionValue* set, bool enciphered) {
  if (set == nullptr) return;
  for (int i = 0; i < set->numParts; ++i) {
    option.CreateAndActivateNewElement("DATA");
    option.SaveNodeAttribute(kEncoding, kBase64);
    if (enciphered) option.SaveNodeAttribute(kEncrypt, guiopts::kWizEncryptName);
    SaveNodeAttribute(option, "MSG_ID", set->valueMsgID[i]);
    SaveNodeAttribute(option, "ORDER", set->valueOrder[i]);
    // An encoder failure (an enciphered part without a session key) leaves
    // the element without text.
    prepareElementData(option, const_cast<char*>(set->valueString[i] != nullptr ? set->valueString[i] : ""),
                       kPrepSave, sess);
    option.DeactivateNode();
  }
}

void writeValueContainer(Sess_o* sess, cXML_Utility& option, const char* name, const optionValue* set,
                         bool enciphered) {
  option.CreateAndActivateNewElement(name);
  writeDataElements(sess, option, set, enciphered);
  option.DeactivateNode();
}

const char* typeName(uint16_t type) {
  switch (type) {
    case 1: return "boolean";
    case 2: return "uint";
    case 3: return "string";
    case 4: return "encstring";
    default: return "unknown";
  }
}

const char* flag(uint32_t value) { return value != 0 ? "true" : "false"; }

}  // namespace

namespace guiopts {

bool IsStrictBase64(const char* text, std::size_t length) {
  if (text == nullptr || length % 4 != 0) return false;
  std::size_t pads = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 2 < length) return false;
      ++pads;
      continue;
    }
    if (pads != 0) return false;  // a character after a pad
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '+' || c == '/';
    if (!alphabet) return false;
  }
  return pads <= 2;
}

}  // namespace guiopts

int prepareElementData(cXML_Utility& element, char* text, uint8_t uiPrepType, Sess_o* sess) {
  if (uiPrepType > kPrepRead || text == nullptr) return kRcInvalid;
  std::string working;
  if (uiPrepType == kPrepSave) {
    const std::size_t length = strnlen(text, guiopts::kWizTextSize);
    if (length > kTextMax) return kRcInvalid;
    working.assign(text, length);
  } else {
    element.ReadNodeData(working, "");
  }
  std::string encoding, encrypt;
  element.ReadNodeAttribute(kEncoding, encoding, "");
  element.ReadNodeAttribute(kEncrypt, encrypt, "");
  if (encoding != kBase64) return kRcOk;
  if (uiPrepType == kPrepRead && working.size() > 4 * ((kTextMax + kCipherBlock) / 3 + 1)) return kRcInvalid;
  if (encrypt.empty()) return prepareBase64(element, text, uiPrepType, working);
  if (encrypt == guiopts::kWizEncryptName) return prepareEnciphered(element, text, uiPrepType, working, sess);
  return kRcOk;
}

int xmltools_SaveElementData(Sess_o* sess, const char* text, cXML_Utility& element) {
  return prepareElementData(element, const_cast<char*>(text), kPrepSave, sess);
}

int xmltools_ReadElementData(Sess_o* sess, cXML_Utility& element, char* buffer) {
  return prepareElementData(element, buffer, kPrepRead, sess);
}

int xmltools_generateElementDataFromNLSMsgId(Sess_o* sess, cXML_Utility& element) {
  std::string number;
  if (!element.ReadNodeAttribute("MSG_ID", number, "") || number.empty()) return kRcOk;
  const long msgID = std::strtol(number.c_str(), nullptr, 10);
  if (msgID <= 0 || msgID > 0x7FFFFFFF) return kRcOk;
  element.SaveNodeAttribute(kEncoding, kBase64);
  char* formatted = nullptr;
  nlsprintf(formatted, static_cast<int>(msgID));
  if (formatted != nullptr) {
    prepareElementData(element, formatted, kPrepSave, sess);  // failures are not reported
    vltFree(formatted, __FILE__, __LINE__);
  }
  return kRcOk;
}

int xmlcw_populateXMLforCWNLSMessages(Sess_o* sess, cXML_Utility& layout) {
  fillLabelAndHelp(sess, layout);
  for (cXMLiterator page(layout, "PAGE"); !page.end(); ++page) {
    cXML_Utility pageNode = *page;
    fillLabelAndHelp(sess, pageNode);
    for (cXMLiterator group(pageNode, "DISPLAY_GROUP"); !group.end(); ++group) {
      cXML_Utility groupNode = *group;
      fillLabelAndHelp(sess, groupNode);
    }
  }
  return kRcOk;
}

int xmlopt_generateXMLforOptionsFromOptionsInfo(Sess_o* sess, optionEntryCW* entry, cXML_Utility& option) {
  if (entry == nullptr) return kRcInvalid;
  SaveNodeAttribute(option, "STRUCTURE_VERSION", 1);
  option.SaveNodeAttribute("ID", entry->optionName != nullptr ? entry->optionName : "");
  option.SaveNodeAttribute("TYPE", typeName(entry->optionType));
  SaveNodeAttribute(option, "MINIMUM", entry->minimum);
  SaveNodeAttribute(option, "MAXIMUM", entry->maximum);
  option.SaveNodeAttribute("REQUIRED", flag(entry->required));
  option.SaveNodeAttribute("AVAILABLE", flag(entry->available));
  option.SaveNodeAttribute("MULTIPLE_ALLOWED", flag(entry->multipleAllowed));
  SaveNodeAttribute(option, "COMPONENT_ID", entry->componentID);
  SaveNodeAttribute(option, "ENVIRONMENT", entry->environment);

  writeTextElement(sess, option, "LABEL", entry->labelMsgID, entry->labelText);
  writeTextElement(sess, option, "SHORT_HELP", entry->shortHelpMsgID, entry->shortHelpText);
  writeTextElement(sess, option, "LONG_HELP", entry->longHelpMsgID, entry->longHelpText);
  option.CreateAndActivateNewElement("ERROR");
  option.SaveNodeAttribute(kEncoding, kBase64);
  SaveNodeAttribute(option, "MSG_ID", entry->errorMsgID);
  SaveNodeAttribute(option, "NUMBER", entry->errorNumber);
  prepareElementData(option, const_cast<char*>(entry->errorText != nullptr ? entry->errorText : ""), kPrepSave,
                     sess);
  option.DeactivateNode();

  const bool enciphered = entry->optionType == 4;
  writeValueContainer(sess, option, "DEFAULT_VALUE", entry->defaultValue, enciphered);
  writeValueContainer(sess, option, "CURRENT_VALUE", entry->currentValue, enciphered);
  for (const optionValue* set = entry->possibleValues; set != nullptr; set = set->next)
    writeValueContainer(sess, option, "POSSIBLE_VALUE", set, enciphered);
  return kRcOk;
}

int xmlopt_getCurrentValueFromXMLforOptions(Sess_o* sess, cXML_Utility& option, optionValue** result) {
  if (result == nullptr) return kRcInvalid;
  if (!option.ActivateNode("CURRENT_VALUE")) return kRcInvalid;
  *result = nullptr;
  for (cXMLiterator data(option, "DATA"); !data.end(); ++data) {
    cXML_Utility part = *data;
    char text[guiopts::kWizTextSize] = {};
    if (xmltools_ReadElementData(sess, part, text) != kRcOk) text[0] = '\0';
    uint32_t msgID = 0;
    uint16_t order = 0;
    ReadNodeAttribute(part, "MSG_ID", msgID, 0);
    ReadNodeAttribute(part, "ORDER", order, 0);
    opt_addOptionValue(result, text, msgID, order);  // a part that cannot be stored is dropped
    core::secureWipe(text, sizeof text);
  }
  option.DeactivateNode();
  return kRcOk;
}

void TraceXMLDOMTree(cXML_Utility document) {
  if (!TR_CONFIG) return;
  std::ostringstream out;
  try {
    document.SaveToStream(out);
  } catch (const cTextException& e) {
    trPrintf(__FILE__, __LINE__, "TraceXMLDOMTree(): %s\n", e.what());
    return;
  }
  const std::string rule(56, '=');
  trPrintf(__FILE__, __LINE__, "Tracing XML DOM Tree:\n");
  trPrintf(__FILE__, __LINE__, "%s\n", rule.c_str());
  std::istringstream lines(out.str());
  std::string line;
  while (std::getline(lines, line)) trPrintf(__FILE__, __LINE__, "%s\n", line.c_str());
  trPrintf(__FILE__, __LINE__, "%s\n", rule.c_str());
}
