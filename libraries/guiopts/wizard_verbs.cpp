#include "libraries/guiopts/wizard_verbs.h"

#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/messages/code_set.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/verbs/code_sets.h"
#include "libraries/guiopts/guiopts_constants.h"
#include "libraries/guiopts/wizard_documents.h"
#include "libraries/guiopts/wizard_engine.h"

namespace {

constexpr int kRcOk = 0;
constexpr int kRcNoMemory = guiopts::kWizRcNoMemory;
constexpr int kRcNotAllowed = guiopts::kWizRcNotAllowed;
constexpr int kRcBadVerb = guiopts::kWizRcBadVerb;
constexpr int kRcRejected = guiopts::kWizRcRejected;

constexpr uint32_t kAppInitFixed = 37, kAppInitRespFixed = 42;
constexpr uint32_t kProcessFixed = 46, kProcessRespFixed = 38;
constexpr uint32_t kAppTermFixed = 41, kAppTermRespFixed = 34;

uint32_t getFour(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t getTwo(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void putFour(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void putTwo(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

// The received verb as the handlers read it: its type, its length checked
// against the fixed part.
struct Request {
  const uint8_t* verb = nullptr;
  uint32_t length = 0;
  int rc = kRcOk;  // 136 for a foreign type or a verb shorter than its fixed part

  Request(const uint8_t* received, uint32_t ownType, uint32_t fixed) : verb(received) {
    const bool extended = received[2] == 8;
    const uint32_t type = extended ? getFour(received + 4) : received[2];
    length = extended ? getFour(received + 8) : getTwo(received);
    if (type != ownType || length < fixed || length > kSessVerbBufferSize) rc = kRcBadVerb;
  }
  uint32_t u32(uint32_t at) const { return rc == kRcOk ? getFour(verb + at) : 0; }
};

// The text of the message that the return-code map gives for the code.
void messageOfCode(int rc, char* message) {
  char* text = nullptr;
  nlsprintf(text, static_cast<int>(DccRCMap::ccMap(rc)));
  core::copyBounded(message, guiopts::kWizMessageSize, text);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

// The message as UCS-2 big-endian; empty when it does not convert.
std::string ucs2Of(const char* message, wchar_t* work) {
  const size_t length = strnlen(message, guiopts::kWizMessageSize - 1);
  if (length == 0) return {};
  size_t written = 0;
  if (psLocalToUcs(message, length, work, guiopts::kWizMessageSize * sizeof(wchar_t), &written) != 0) return {};
  const size_t chars = written / sizeof(wchar_t);
  std::vector<uint8_t> staging(2 * chars + 2);
  Cvt2NfUcs(work, staging.data());
  return std::string(reinterpret_cast<const char*>(work), 2 * chars);
}

// The document as text; empty when there is none or it cannot be written.
std::string documentText(cXML_Utility& document) {
  if (document.Data() == nullptr || document.Data()->document.isNull()) return {};
  try {
    TraceXMLDOMTree(document);
    std::ostringstream out;
    document.SaveToStream(out);
    return out.str();
  } catch (const cTextException& e) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "The answer's document cannot be written: %s\n", e.what());
    return {};
  }
}

// Lays out an answer in the session's buffer and sends it: the fixed part
// from fill, then the document and the message behind the fixed part.
class Answer {
 public:
  Answer(uint32_t type, uint32_t fixed, uint16_t verbVersion)
      : type_(type), fixed_(fixed), verbVersion_(verbVersion) {}

  // docRef / msgRef: offsets of the two references (docRef 0: none).
  int send(Sess_o* agentSess, uint32_t docRef, uint32_t msgRef, const std::string& document,
           const char* message, wchar_t* work, const uint8_t* extra, uint32_t extraAt, uint32_t extraLength) {
    std::string doc = document;
    std::string msg = ucs2Of(message, work);
    if (fixed_ + doc.size() + msg.size() > guiopts::kWizMaxAnswer) {
      doc.clear();
      char text[guiopts::kWizMessageSize] = {};
      messageOfCode(kRcBadVerb, text);
      msg = ucs2Of(text, work);
    }
    std::vector<uint8_t> answer(fixed_ + doc.size() + msg.size(), 0);
    answer[2] = 8;
    answer[3] = 0xA5;
    putFour(&answer[4], type_);
    putFour(&answer[8], static_cast<uint32_t>(answer.size()));
    putTwo(&answer[12], verbVersion_);
    if (extra != nullptr) std::memcpy(&answer[extraAt], extra, extraLength);
    if (docRef != 0) {
      putTwo(&answer[docRef], 0);
      putTwo(&answer[docRef + 2], static_cast<uint16_t>(doc.size()));
    }
    putTwo(&answer[msgRef], static_cast<uint16_t>(doc.size()));
    putTwo(&answer[msgRef + 2], static_cast<uint16_t>(msg.size()));
    std::memcpy(answer.data() + fixed_, doc.data(), doc.size());
    std::memcpy(answer.data() + fixed_ + doc.size(), msg.data(), msg.size());
    uint8_t* buffer = agentSess->sessGetBufferP();
    if (buffer == nullptr) return kRcNoMemory;
    std::memcpy(buffer, answer.data(), answer.size());
    int rc = agentSess->sessSendVerb(buffer);
    if (rc == kRcOk) rc = agentSess->sessFlushVerb();
    return rc;
  }

 private:
  uint32_t type_, fixed_;
  uint16_t verbVersion_;
};

// The conversion work buffer of 4862 wide characters.
std::unique_ptr<wchar_t[]> workBuffer() {
  return std::unique_ptr<wchar_t[]>(new (std::nothrow) wchar_t[guiopts::kWizMessageSize]());
}

void completeMessage(int rc, char* message) {
  if (rc != kRcOk && message[0] == '\0') messageOfCode(rc, message);
}

// The document the request references, parsed; 136 for a zero length, a
// reference past the verb or a text that does not parse.
int parseOptions(const Request& request, cXML_Utility& document) {
  const uint16_t offset = getTwo(request.verb + 26);
  const uint16_t length = getTwo(request.verb + 28);
  if (length == 0) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "diProcessOptions(): Zero length document\n");
    return kRcBadVerb;
  }
  if (uint64_t{kProcessFixed} + offset + length > request.length) return kRcBadVerb;
  try {
    document = cXML_Utility(0u);
    if (!document.Parse(reinterpret_cast<const char*>(request.verb + kProcessFixed + offset), length, false))
      return kRcBadVerb;
  } catch (const cTextException& e) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "diProcessOptions(): %s\n", e.what());
    return kRcBadVerb;
  }
  TraceXMLDOMTree(document);
  return kRcOk;
}

}  // namespace

int dicwAppInit(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering dicwAppInit()\n");
  std::unique_ptr<wchar_t[]> work = workBuffer();
  uint8_t* verb = agentSess != nullptr ? agentSess->sessGetBufferP() : nullptr;
  if (work == nullptr || verb == nullptr) return kRcNoMemory;
  std::unique_ptr<picwAppInitOut_t> out(new (std::nothrow) picwAppInitOut_t{});
  if (out == nullptr) return kRcNoMemory;
  out->cwHandle = -1;
  Request request(verb, VB_dicwAppInit, kAppInitFixed);
  int rc = request.rc;
  if (rc == kRcOk && static_cast<int32_t>(request.u32(14)) != guiopts::PI_TYPE_Kelbase) rc = kRcNotAllowed;
  if (rc == kRcOk) {
    picwAppInitIn_t in{1, serverSess, static_cast<int32_t>(request.u32(18))};
    rc = picwAppInit(&in, out.get());
  }
  completeMessage(rc, out->szMessageText);
  std::string document;
  if (rc == kRcOk && out->szMessageText[0] == '\0') document = documentText(out->xmlPageLayout);
  uint8_t handle[4];
  putFour(handle, static_cast<uint32_t>(out->cwHandle));
  Answer answer(VB_dicwAppInitResp, kAppInitRespFixed, 1);
  return answer.send(agentSess, 18, 22, document, out->szMessageText, work.get(), handle, 14, 4);
}

int diProcessOptions(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diProcessOptions()\n");
  std::unique_ptr<wchar_t[]> work = workBuffer();
  uint8_t* verb = agentSess != nullptr ? agentSess->sessGetBufferP() : nullptr;
  if (work == nullptr || verb == nullptr) return kRcNoMemory;
  std::unique_ptr<picwProcessOptionsOut_t> out(new (std::nothrow) picwProcessOptionsOut_t{});
  if (out == nullptr) return kRcNoMemory;
  Request request(verb, VB_diProcessOptions, kProcessFixed);
  int rc = request.rc;
  if (rc == kRcOk && static_cast<int32_t>(request.u32(14)) != guiopts::PI_TYPE_Kelbase) rc = kRcNotAllowed;
  cXML_Utility options;
  if (rc == kRcOk) rc = parseOptions(request, options);
  const int32_t action = static_cast<int32_t>(request.u32(22));
  bool returnDocument = false;
  if (rc == kRcOk) {
    picwProcessOptionsIn_t in{1, serverSess, static_cast<int32_t>(request.u32(18)), action, options};
    rc = picwProcessOptions(&in, out.get());
    // 938 (values rejected, ERROR elements written) is a success of the request.
    returnDocument = (action == 0 && rc == kRcOk) || (action == 1 && rc == kRcRejected);
    if (rc == kRcRejected) rc = kRcOk;
  }
  completeMessage(rc, out->szMessageText);
  std::string document;
  if (rc == kRcOk && returnDocument) document = documentText(out->xmlOptions);
  Answer answer(VB_diProcessOptionsResp, kProcessRespFixed, 1);
  return answer.send(agentSess, 14, 18, document, out->szMessageText, work.get(), nullptr, 0, 0);
}

int dicwAppTerm(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering dicwAppTerm()\n");
  std::unique_ptr<wchar_t[]> work = workBuffer();
  uint8_t* verb = agentSess != nullptr ? agentSess->sessGetBufferP() : nullptr;
  if (work == nullptr || verb == nullptr) return kRcNoMemory;
  std::unique_ptr<picwAppTermOut_t> out(new (std::nothrow) picwAppTermOut_t{});
  if (out == nullptr) return kRcNoMemory;
  Request request(verb, VB_dicwAppTerm, kAppTermFixed);
  int rc = request.rc;
  if (rc == kRcOk && static_cast<int32_t>(request.u32(14)) != guiopts::PI_TYPE_Kelbase) rc = kRcNotAllowed;
  if (rc == kRcOk) {
    picwAppTermIn_t in{1, serverSess, static_cast<int32_t>(request.u32(18)), static_cast<int32_t>(request.u32(22))};
    rc = picwAppTerm(&in, out.get());
  }
  completeMessage(rc, out->szMessageText);
  Answer answer(VB_dicwAppTermResp, kAppTermRespFixed, 0);
  return answer.send(agentSess, 0, 14, std::string(), out->szMessageText, work.get(), nullptr, 0, 0);
}
