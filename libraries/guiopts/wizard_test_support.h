// Test support of the configuration wizard: the real message catalogue, a
// server session with a session key, the text of a catalogue message, and a
// test wizard whose callbacks record what they are given and answer as the
// case asks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "libraries/guiopts/wizard_engine.h"
#include "libraries/guiopts/wizard_store.h"
#include "libraries/xmlhelper/base64.h"
#include "libraries/xmlhelper/xml_iterators.h"
#include "libraries/xmlhelper/xml_utility.h"

namespace wizard_test {

inline void startMessages() {
  messages_test::clearLocaleEnvironment();
  nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
}

// The catalogue text of the message, as the system formats it.
inline std::string messageText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return out;
}

inline std::string base64(const std::string& text) {
  std::string out;
  ConvertBinaryToBase64(text.data(), static_cast<int>(text.size()), out);
  return out;
}

inline std::string unbase64(const std::string& text) {
  std::vector<char> out(text.size() + 8);
  int length = static_cast<int>(out.size());
  if (!ConvertBase64ToBinary(text, out.data(), length)) return "<not base64>";
  return std::string(out.data(), static_cast<size_t>(length));
}

inline const unsigned char kKey[16] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE,
                                       0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88};

// A server session as the sign-on leaves it: a session key of the cipher
// (1 DES, 2 AES); cipher 0 leaves it without a key.
class ServerSession {
 public:
  explicit ServerSession(uint8_t cipher = 1) : sess(new_SessionObject(nullptr, 1)) {
    if (sess == nullptr) abort();  // nothing can be tested without it
    if (cipher != 0) {
      sess->sessSetUint8(23, 1);
      sess->sessSetUint8(79, cipher);
      std::memcpy(sess->sessionKey, kKey, sizeof kKey);
    }
  }
  ~ServerSession() { delete_SessionObject(sess); }
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;
  Sess_o* get() const { return sess; }

 private:
  Sess_o* sess;
};

// Deciphers bytes under the test key with the cipher.
inline std::string decipher(uint8_t cipher, const std::string& bytes) {
  int rc = 0;
  Crypto* c = new_Crypto(cipher, &rc);
  if (c == nullptr) return "<no cipher>";
  std::vector<unsigned char> out(bytes.size() + 32);
  uint32_t length = static_cast<uint32_t>(out.size());
  rc = c->cipherData(0, kKey, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()), out.data(), &length);
  delete_Crypto(c);
  if (rc != 0) return std::string("<decipher failed ") + std::to_string(rc) + ">";
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

inline std::string enciphered(uint8_t cipher, const std::string& text) {
  int rc = 0;
  Crypto* c = new_Crypto(cipher, &rc);
  if (c == nullptr) return "";
  std::vector<unsigned char> out(text.size() + 32);
  uint32_t length = static_cast<uint32_t>(out.size());
  c->cipherData(1, kKey, reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()),
                out.data(), &length);
  delete_Crypto(c);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// A parsed document whose active node is its root.
inline cXML_Utility parse(const std::string& text) {
  cXML_Utility doc(0u);
  doc.Parse(text.data(), static_cast<unsigned>(text.size()), false);
  return doc;
}

inline std::string serialise(cXML_Utility& doc) {
  std::ostringstream out;
  doc.SaveToStream(out);
  return out.str();
}

// The element's attribute, "<none>" when it is absent.
inline std::string attr(const cXML_Utility& node, const std::string& name) {
  std::string value;
  return node.ReadNodeAttribute(name, value, "") ? value : "<none>";
}
inline std::string text(const cXML_Utility& node) {
  std::string value;
  node.ReadNodeData(value, "");
  return value;
}
// The handles of the direct children of the active node with the name.
inline std::vector<cXML_Utility> children(const cXML_Utility& node, const std::string& name) {
  std::vector<cXML_Utility> out;
  for (cXMLiterator it(node, name); !it.end(); ++it) out.push_back(*it);
  return out;
}

// A test wizard: one row whose callbacks run the case's functions and
// record their calls.
struct TestWizard {
  std::function<int(optionEntryCW**, char*, char*)> init = [](optionEntryCW**, char*, char*) { return 0; };
  std::function<int(optionEntryCW*, char*)> refresh = [](optionEntryCW*, char*) { return 0; };
  std::function<int(optionValue*, optionEntryCW*, char*)> validate = [](optionValue*, optionEntryCW*, char*) {
    return 0;
  };
  std::function<int(optionEntryCW*, char*)> perform = [](optionEntryCW*, char*) { return 0; };
  std::vector<std::string> calls;
  std::vector<Sess_o*> sessions;

  static TestWizard*& current() {
    static TestWizard* wizard = nullptr;
    return wizard;
  }
  static int Init(optionEntryCW** list, char* msg, char* path) {
    current()->calls.push_back("init");
    return current()->init(list, msg, path);
  }
  static int Refresh(Sess_o* sess, optionEntryCW*, optionEntryCW* entry, char* msg) {
    current()->calls.push_back(std::string("refresh ") + entry->optionName);
    current()->sessions.push_back(sess);
    return current()->refresh(entry, msg);
  }
  static int Validate(Sess_o* sess, optionEntryCW*, optionValue* value, optionEntryCW* entry, char* msg) {
    current()->calls.push_back(std::string("validate ") + entry->optionName);
    current()->sessions.push_back(sess);
    return current()->validate(value, entry, msg);
  }
  static int Perform(Sess_o* sess, optionEntryCW* list, char* msg) {
    current()->calls.push_back("perform");
    current()->sessions.push_back(sess);
    return current()->perform(list, msg);
  }

  TestWizard() {
    current() = this;
    static const cwInformation_t row[] = {{Init, Refresh, Validate, Perform, "test.xml"}};
    guiopts::cwInstallWizardTableForTest(row, 1);
  }
  ~TestWizard() {
    guiopts::cwInstallWizardTableForTest(nullptr, 0);
    current() = nullptr;
  }
};

// A text the store may release (tracked allocator).
inline char* ownedText(const char* text) {
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  std::memcpy(copy, text, length + 1);
  return copy;
}

// A default-table record.
inline optionEntryCW record(const char* name, uint16_t type, uint32_t labelMsgID = 0) {
  optionEntryCW r{};
  r.optionName = const_cast<char*>(name);
  r.optionType = type;
  r.labelMsgID = labelMsgID;
  return r;
}

}  // namespace wizard_test
