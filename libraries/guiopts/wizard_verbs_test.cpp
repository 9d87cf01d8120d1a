// The wizard verbs through an agent session over a wire in memory: answers
// against golden bytes written from the verbs' layout tables, malformed
// requests, instances tied to their connection, and enciphered option values
// on DES and AES server sessions.
#include "libraries/guiopts/wizard_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "libraries/guiopts/wizard_documents.h"
#include "libraries/guiopts/wizard_test_support.h"

namespace {

using ic_test::VerbBytes;
using session_test::wire;
using wizard_test::attr;
using wizard_test::base64;
using wizard_test::children;
using wizard_test::messageText;
using wizard_test::parse;
using wizard_test::record;
using wizard_test::ServerSession;
using wizard_test::TestWizard;
using wizard_test::text;
using wizard_test::unbase64;
using Bytes = std::string;
using Handler = int (*)(Sess_o*, Sess_o*, diUserData*);

char zcxDirectory[] = VLT_ZCX_DIR;

Bytes hex(const std::string& h) { return verb_test::hex(h); }

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

SessionPtr openAgentSession() {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  if (sess == nullptr) return sess;
  if (session_test::initOverFakeWire(sess.get()) != 0 || sess->sessOpen() != 0) return nullptr;
  return sess;
}

// Requests as the GUI builds them, from the tables.
Bytes appInit(uint32_t plugin, uint32_t cwID) {
  return VerbBytes(0x1C400, 37, 37).u16(12, 1).u32(14, plugin).u32(18, cwID).str();
}
Bytes processOptions(uint32_t plugin, uint32_t handle, uint32_t action, const std::string& document) {
  VerbBytes v(0x1C800, 46, 46);
  v.u16(12, 1).u32(14, plugin).u32(18, handle).u32(22, action);
  if (!document.empty()) v.bytes(26, document);
  return v.str();
}
Bytes appTerm(uint32_t plugin, uint32_t handle, uint32_t action) {
  return VerbBytes(0x1C600, 41, 41).u16(12, 1).u32(14, plugin).u32(18, handle).u32(22, action).str();
}

Bytes be16(uint32_t v) { return Bytes{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
Bytes be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
Bytes header(uint32_t type, uint32_t total) { return Bytes("\x00\x00\x08\xA5", 4) + be32(type) + be32(total); }
Bytes zeros(size_t n) { return Bytes(n, '\0'); }
Bytes ucs2(const std::string& local) { return VerbBytes::ucs2(local); }
// The message the return-code map gives for the code.
std::string messageOf(int rc) { return messageText(DccRCMap::ccMap(rc)); }

class WizardVerbs : public ::testing::Test {
 protected:
  void SetUp() override {
    wizard_test::startMessages();
    agent = openAgentSession();
    ASSERT_NE(agent, nullptr);
  }
  void TearDown() override {
    opt_deleteCWSOfOwner(server.get());
    opt_deleteCWSOfOwner(otherServer.get());
    agent.reset();
    nlterm();
  }
  // Runs the handler on the request; the bytes it sent.
  Bytes call(Handler handler, const Bytes& request, Sess_o* serverSess = nullptr, int expectRc = 0) {
    wire().input.assign(request.begin(), request.end());
    wire().readPos = 0;
    wire().output.clear();
    uint8_t* verb = nullptr;
    EXPECT_EQ(agent->sessRecvVerb(&verb), 0);
    EXPECT_EQ(handler(serverSess != nullptr ? serverSess : server.get(), agent.get(), nullptr), expectRc);
    return Bytes(wire().output.begin(), wire().output.end());
  }
  // The bytes a reference of the answer points at (data area at dataStart).
  static std::string agent_ref(const Bytes& answer, size_t at, size_t dataStart) {
    if (answer.size() < at + 4) return "<short>";
    const size_t offset = (static_cast<uint8_t>(answer[at]) << 8) | static_cast<uint8_t>(answer[at + 1]);
    const size_t length = (static_cast<uint8_t>(answer[at + 2]) << 8) | static_cast<uint8_t>(answer[at + 3]);
    if (dataStart + offset + length > answer.size()) return "<past the end>";
    return answer.substr(dataStart + offset, length);
  }

  SessionPtr agent;
  ServerSession server{1};
  ServerSession otherServer{1};
};

TEST_F(WizardVerbs, AppInitOfTheRegisteredWizard) {
  const Bytes answer = call(dicwAppInit, appInit(12, 0));
  EXPECT_EQ(answer, hex("00 00 08 A5 00 01 C5 00 00 00 00 2A 00 01") + zeros(28)) << ic_test::hexOf(answer);
  EXPECT_EQ(guiopts::cwsSlotForTest(0).inUse, 1);
}

TEST_F(WizardVerbs, AppInitRefusalsCarryTheMessageOfTheirCode) {
  const struct {
    const char* name;
    Bytes request;
    int rc;
  } cases[] = {
      {"plug-in 11", appInit(11, 0), 113},
      {"wizard 1", appInit(12, 1), 66},
      {"foreign verb type", VerbBytes(0x1C600, 41, 41).u16(12, 1).u32(14, 12).str(), 136},
      {"shorter than its fixed part", VerbBytes(0x1C400, 20, 20).u16(12, 1).str(), 136},
  };
  for (const auto& c : cases) {
    const Bytes answer = call(dicwAppInit, c.request);
    const Bytes message = ucs2(messageOf(c.rc));
    ASSERT_FALSE(messageOf(c.rc).empty());
    const Bytes expected = header(0x1C500, 42 + static_cast<uint32_t>(message.size())) + hex("00 01 FF FF FF FF") +
                           hex("00 00 00 00") + hex("00 00") + be16(static_cast<uint32_t>(message.size())) +
                           zeros(16) + message;
    EXPECT_EQ(answer, expected) << c.name << "\n" << ic_test::hexOf(answer);
    EXPECT_EQ(guiopts::cwsSlotForTest(0).inUse, 0) << c.name;
  }
}

TEST_F(WizardVerbs, AppInitWithALayoutReturnsItFilled) {
  TestWizard wizard;
  core_test::TempDir dir;
  const std::string path = dir.file("layout.xml");
  std::ofstream(path) << "<WIZARD><LABEL MSG_ID=\"1234\"/></WIZARD>";
  wizard.init = [&](optionEntryCW**, char*, char* layout) {
    std::strcpy(layout, path.c_str());
    return 0;
  };
  Bytes answer = call(dicwAppInit, appInit(12, 0));
  const Bytes document = agent_ref(answer, 18, 42);
  ASSERT_EQ(answer.substr(14, 4), hex("00 00 00 00"));
  EXPECT_EQ(answer.substr(18, 2), hex("00 00"));
  EXPECT_EQ(answer.substr(22, 4), be16(static_cast<uint32_t>(document.size())) + hex("00 00"));
  EXPECT_EQ(answer.size(), 42 + document.size());
  cXML_Utility back = parse(document);
  EXPECT_EQ(unbase64(text(children(back, "LABEL")[0])), messageText(1234));

  // The initializer's message: no document, the message, the handle.
  wizard.init = [](optionEntryCW**, char* msg, char*) {
    std::strcpy(msg, "Hello");
    return 0;
  };
  answer = call(dicwAppInit, appInit(12, 0));
  EXPECT_EQ(answer, header(0x1C500, 52) + hex("00 01 00 00 00 01 00 00 00 00 00 00 00 0A") + zeros(16) +
                        ucs2("Hello"));
}

TEST_F(WizardVerbs, ProcessOptionsMalformedRequestsAreAnsweredAndTheAgentServesOn) {
  TestWizard wizard;
  ASSERT_EQ(call(dicwAppInit, appInit(12, 0)).substr(14, 4), hex("00 00 00 00"));
  wizard.calls.clear();
  const Bytes past = VerbBytes(0x1C800, 46, 46).u16(12, 1).u32(14, 12).ref(26, 2, 40).str();
  const struct {
    const char* name;
    Bytes request;
    int rc;
  } cases[] = {
      {"empty document", processOptions(12, 0, 0, ""), 136},
      {"reference past the end", past, 136},
      {"not XML", processOptions(12, 0, 0, "<OPTIONS><OPTION></OPTIONS>"), 136},
      {"plug-in 11", processOptions(11, 0, 0, "<OPTIONS/>"), 113},
      {"action 2", processOptions(12, 0, 2, "<OPTIONS/>"), 66},
      {"unknown handle", processOptions(12, 9, 0, "<OPTIONS/>"), 66},
  };
  for (const auto& c : cases) {
    const Bytes answer = call(diProcessOptions, c.request);
    const Bytes message = ucs2(messageOf(c.rc));
    const Bytes expected = header(0x1C900, 38 + static_cast<uint32_t>(message.size())) + hex("00 01 00 00 00 00") +
                           hex("00 00") + be16(static_cast<uint32_t>(message.size())) + zeros(16) + message;
    EXPECT_EQ(answer, expected) << c.name << "\n" << ic_test::hexOf(answer);
  }
  EXPECT_TRUE(wizard.calls.empty());
  EXPECT_EQ(guiopts::cwsSlotForTest(0).inUse, 1);
}

TEST_F(WizardVerbs, ProcessOptionsAnswersByActionAndResult) {
  TestWizard wizard;
  wizard.init = [](optionEntryCW** list, char*, char*) {
    const optionEntryCW table[] = {record("PORT", 2), record("NODENAME", 3)};
    return opt_loadDefaultOptionsTableIntoCWS(table, 2, list);
  };
  call(dicwAppInit, appInit(12, 0));
  const std::string values =
      std::string("<OPTIONS><OPTION NAME=\"NODENAME\"><CURRENT_VALUE><DATA ENCODING=\"base64\">") + base64("alpha") +
      "</DATA></CURRENT_VALUE></OPTION><OPTION NAME=\"PORT\"><CURRENT_VALUE><DATA ENCODING=\"base64\">" +
      base64("1500") + "</DATA></CURRENT_VALUE></OPTION></OPTIONS>";

  // Every value taken: no document, no message.
  Bytes answer = call(diProcessOptions, processOptions(12, 0, 1, values));
  EXPECT_EQ(answer, hex("00 00 08 A5 00 01 C9 00 00 00 00 26 00 01") + zeros(24)) << ic_test::hexOf(answer);

  // One rejected: the whole document with its ERROR, message right behind it.
  wizard.validate = [](optionValue*, optionEntryCW* e, char*) {
    return std::strcmp(e->optionName, "PORT") == 0 ? 938 : 0;
  };
  answer = call(diProcessOptions, processOptions(12, 0, 1, values));
  const Bytes document = agent_ref(answer, 14, 38);
  ASSERT_GT(document.size(), 0u);
  EXPECT_EQ(answer.substr(12, 6), hex("00 01 00 00") + be16(static_cast<uint32_t>(document.size())));
  EXPECT_EQ(answer.substr(18, 4), be16(static_cast<uint32_t>(document.size())) + hex("00 00"));
  EXPECT_EQ(answer.size(), 38 + document.size());
  cXML_Utility back = parse(document);
  std::vector<cXML_Utility> options = children(back, "OPTION");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_TRUE(children(options[0], "ERROR").empty());
  EXPECT_EQ(children(options[1], "ERROR").size(), 1u);

  // Refresh: the document filled from the store.
  answer = call(diProcessOptions, processOptions(12, 0, 0, "<OPTIONS><OPTION NAME=\"NODENAME\"/></OPTIONS>"));
  back = parse(agent_ref(answer, 14, 38));
  options = children(back, "OPTION");
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(attr(options[0], "TYPE"), "string");
  EXPECT_EQ(unbase64(text(children(children(options[0], "CURRENT_VALUE")[0], "DATA")[0])), "alpha");

  // Refresh with a rejection: no document and no message; a failure: its message.
  wizard.refresh = [](optionEntryCW*, char*) { return 938; };
  answer = call(diProcessOptions, processOptions(12, 0, 0, "<OPTIONS><OPTION NAME=\"PORT\"/></OPTIONS>"));
  EXPECT_EQ(answer, hex("00 00 08 A5 00 01 C9 00 00 00 00 26 00 01") + zeros(24));
  wizard.refresh = [](optionEntryCW*, char*) { return 102; };
  answer = call(diProcessOptions, processOptions(12, 0, 0, "<OPTIONS><OPTION NAME=\"PORT\"/></OPTIONS>"));
  EXPECT_EQ(agent_ref(answer, 14, 38), "");
  EXPECT_EQ(agent_ref(answer, 18, 38), ucs2(messageOf(102)));
}

TEST_F(WizardVerbs, AnEncipheredValueCrossesTheVerbsEnciphered) {
  TestWizard wizard;
  wizard.init = [](optionEntryCW** list, char*, char*) {
    const optionEntryCW table[] = {record("PASSWORD", 4)};
    return opt_loadDefaultOptionsTableIntoCWS(table, 1, list);
  };
  call(dicwAppInit, appInit(12, 0));
  // The GUI's value, enciphered under the session key, becomes current...
  const std::string value = "n0t-in-clear";
  Bytes answer = call(diProcessOptions,
                      processOptions(12, 0, 1,
                                     std::string("<O><OPTION NAME=\"PASSWORD\"><CURRENT_VALUE>"
                                                 "<DATA ENCODING=\"base64\" ENCRYPT=\"DES56\">") +
                                         base64(wizard_test::enciphered(1, value)) +
                                         "</DATA></CURRENT_VALUE></OPTION></O>"));
  EXPECT_EQ(answer, hex("00 00 08 A5 00 01 C9 00 00 00 00 26 00 01") + zeros(24));
  // ...and a refresh shows it enciphered again, never in clear.
  answer = call(diProcessOptions, processOptions(12, 0, 0, "<O><OPTION NAME=\"PASSWORD\"/></O>"));
  const Bytes document = agent_ref(answer, 14, 38);
  EXPECT_EQ(document.find(value), std::string::npos);
  EXPECT_EQ(document.find(base64(value)), std::string::npos);
  cXML_Utility back = parse(document);
  cXML_Utility data = children(children(children(back, "OPTION")[0], "CURRENT_VALUE")[0], "DATA")[0];
  EXPECT_EQ(attr(data, "ENCRYPT"), "DES56");
  EXPECT_EQ(wizard_test::decipher(1, unbase64(text(data))), value);
}

TEST_F(WizardVerbs, AnAnswerPastTheLargestVerbCarriesNoDocument) {
  TestWizard wizard;
  wizard.init = [](optionEntryCW** list, char*, char*) {
    const optionEntryCW table[] = {record("BIG", 3)};
    return opt_loadDefaultOptionsTableIntoCWS(table, 1, list);
  };
  call(dicwAppInit, appInit(12, 0));
  // Each refreshed OPTION grows by its children: 400 of them pass 32768 bytes.
  std::string request = "<O>";
  for (int i = 0; i < 400; ++i) request += "<OPTION NAME=\"BIG\"/>";
  request += "</O>";
  ASSERT_LT(request.size() + 46, 32768u);
  const Bytes answer = call(diProcessOptions, processOptions(12, 0, 0, request));
  const Bytes message = ucs2(messageOf(136));
  EXPECT_EQ(answer, header(0x1C900, 38 + static_cast<uint32_t>(message.size())) + hex("00 01 00 00 00 00 00 00") +
                        be16(static_cast<uint32_t>(message.size())) + zeros(16) + message)
      << answer.size();
}

TEST_F(WizardVerbs, AppTermAnswersAndReleases) {
  TestWizard wizard;
  call(dicwAppInit, appInit(12, 0));
  Bytes answer = call(dicwAppTerm, appTerm(12, 0, 1));
  EXPECT_EQ(answer, hex("00 00 08 A5 00 01 C7 00 00 00 00 22") + zeros(22)) << ic_test::hexOf(answer);
  EXPECT_TRUE(wizard.calls == std::vector<std::string>{"init"});
  EXPECT_EQ(guiopts::cwsSlotForTest(0).inUse, 0);
  answer = call(diProcessOptions, processOptions(12, 0, 0, "<OPTIONS/>"));
  EXPECT_EQ(agent_ref(answer, 18, 38), ucs2(messageOf(66)));

  // Performed, with the wizard's message; verbVersion stays 0.
  call(dicwAppInit, appInit(12, 0));
  wizard.perform = [](optionEntryCW*, char* msg) {
    std::strcpy(msg, "Done");
    return 0;
  };
  answer = call(dicwAppTerm, appTerm(12, 0, 0));
  EXPECT_EQ(answer, header(0x1C700, 42) + hex("00 00 00 00 00 08") + zeros(16) + ucs2("Done"));
  const Bytes message = ucs2(messageOf(113));
  answer = call(dicwAppTerm, appTerm(11, 0, 0));
  EXPECT_EQ(answer, header(0x1C700, 34 + static_cast<uint32_t>(message.size())) + hex("00 00 00 00") +
                        be16(static_cast<uint32_t>(message.size())) + zeros(16) + message);
}

TEST_F(WizardVerbs, AnInstanceBelongsToItsConnection) {
  TestWizard wizard;
  ASSERT_EQ(call(dicwAppInit, appInit(12, 0)).substr(14, 4), hex("00 00 00 00"));
  // The other connection's server session: 66 for every use of handle 0.
  const Bytes message = ucs2(messageOf(66));
  Bytes answer = call(diProcessOptions, processOptions(12, 0, 0, "<OPTIONS/>"), otherServer.get());
  EXPECT_EQ(agent_ref(answer, 18, 38), message);
  answer = call(dicwAppTerm, appTerm(12, 0, 0), otherServer.get());
  EXPECT_EQ(agent_ref(answer, 14, 34), message);
  EXPECT_EQ(guiopts::cwsSlotForTest(0).inUse, 1);
  ASSERT_EQ(call(dicwAppInit, appInit(12, 0), otherServer.get()).substr(14, 4), hex("00 00 00 01"));
  // The first connection's clean-up frees its own and leaves the other's.
  EXPECT_EQ(opt_deleteCWSOfOwner(server.get()), 1);
  EXPECT_EQ(guiopts::cwsSlotForTest(1).inUse, 1);
  EXPECT_EQ(call(dicwAppInit, appInit(12, 0)).substr(14, 4), hex("00 00 00 00"));
}

// Enciphered values: every DATA of a type-4 option carries ENCRYPT "DES56"
// and its text is the value enciphered under the session's key, for values
// of 0 to 40 bytes (AES pads a short one to a whole block).
class WizardCipher : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    wizard_test::startMessages();
    if (GetParam() == 2) {
      TEST_LOCALZCX.on = 1;
      TEST_LOCALZCX.text = zcxDirectory;
      ASSERT_EQ(zcxGlobalInit(), 0);
    }
  }
  void TearDown() override {
    if (GetParam() == 2) {
      zcxGlobalCleanUp();
      TEST_LOCALZCX.on = 0;
      TEST_LOCALZCX.text = nullptr;
    }
    nlterm();
  }
};

TEST_P(WizardCipher, EncipheredValuesRoundTrip) {
  const uint8_t cipher = GetParam();
  ServerSession sess(cipher);
  for (size_t n = 0; n <= 40; ++n) {
    const std::string value(n, static_cast<char>('a' + n % 26));
    optionEntryCW entry{};
    entry.optionType = 4;
    opt_addOptionValue(&entry.currentValue, value.c_str(), 0, 0);
    opt_addOptionValue(&entry.defaultValue, value.c_str(), 0, 0);
    cXML_Utility doc = parse("<O><OPTION/></O>");
    ASSERT_TRUE(doc.ActivateNode("OPTION"));
    ASSERT_EQ(xmlopt_generateXMLforOptionsFromOptionsInfo(sess.get(), &entry, doc), 0);
    EXPECT_EQ(attr(doc, "TYPE"), "encstring");
    for (const char* container : {"DEFAULT_VALUE", "CURRENT_VALUE"}) {
      cXML_Utility data = children(children(doc, container)[0], "DATA")[0];
      EXPECT_EQ(attr(data, "ENCRYPT"), "DES56") << n;
      const std::string bytes = unbase64(text(data));
      EXPECT_EQ(bytes.size(), cipher == 1 ? n : (n == 0 ? 0 : (n / 16 + 1) * 16)) << n;
      if (n >= 4) {
        EXPECT_NE(bytes, value) << n;
      }
      EXPECT_EQ(wizard_test::decipher(cipher, bytes), value) << n;
    }
    // What the GUI sends back enciphered is read deciphered.
    cXML_Utility in = parse("<O><OPTION><CURRENT_VALUE><DATA ENCODING=\"base64\" ENCRYPT=\"DES56\">" +
                            base64(wizard_test::enciphered(cipher, value)) + "</DATA></CURRENT_VALUE></OPTION></O>");
    ASSERT_TRUE(in.ActivateNode("OPTION"));
    optionValue* read = nullptr;
    ASSERT_EQ(xmlopt_getCurrentValueFromXMLforOptions(sess.get(), in, &read), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read->valueString[0]), value) << n;
    opt_releaseAllOptionValueStorage(&read);
    opt_releaseAllOptionValueStorage(&entry.currentValue);
    opt_releaseAllOptionValueStorage(&entry.defaultValue);
  }
  // Cipher text that is not Base64: 66 from the encoder.
  cXML_Utility bad = parse("<W><DATA ENCODING=\"base64\" ENCRYPT=\"DES56\">ab$d</DATA></W>");
  ASSERT_TRUE(bad.ActivateNode("DATA"));
  char buffer[2304] = {};
  EXPECT_EQ(prepareElementData(bad, buffer, 1, sess.get()), 66);
}

INSTANTIATE_TEST_SUITE_P(DesAndAes, WizardCipher, ::testing::Values(uint8_t{1}, uint8_t{2}));

}  // namespace
