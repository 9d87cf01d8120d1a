#include "programs/vltagent/dicu/node_verbs.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/query_verbs.h"

namespace dicu {

namespace {

constexpr uint32_t kLenQryAuthNodes = 32;
constexpr uint32_t kLenQryAuthNodesResp = 34;
constexpr uint32_t kLenQryNodes = 37;
constexpr uint32_t kLenQryNodesResp = 52;
constexpr uint32_t kLenHeaderAndVersion = 14;
constexpr uint32_t kLenPolicyInfoQryResp = 49;
constexpr uint32_t kDTNDataStart = 29;
constexpr uint32_t kLenVSSQry = 16;
constexpr uint32_t kLenSetNodeAccess = 60;
constexpr uint32_t kLenNodeAccessCheckResp = 32;
constexpr uint32_t kNodeNameBuffer = 64;
constexpr uint32_t kPolicyChars = 124;
constexpr uint32_t kDTNLangChars = 26;

int packed(AgentVerbWriter& w, uint32_t type, uint32_t total = 0) {
  int rc = w.finish(type, total);
  return rc == 113 ? agent::kRcBadVerb : rc;
}

void text(AgentVerbWriter& w, uint32_t at, const std::string& value, size_t maxChars) {
  if (value.empty()) return;
  std::string cut = cutToChars(value, maxChars);
  w.text(at, cut.c_str());
}

int unpacked(const AgentVerbReader& r, const char* function) {
  if (!r.ok() && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "%s: Invalid field(s) in a verb\n", function);
  return r.rc();
}

int sendBuilt(Sess_o* agentSess, int rc) {
  return rc != 0 ? rc : agentSess->sessSendVerb(agentSess->sessGetBufferP());
}

}  // namespace

int dicuGetQryAuthNodesRequest(const uint8_t* verb, uint16_t* confirms) {
  AgentVerbReader r(verb, VB_diQryAuthNodes, kLenHeaderAndVersion + 2, kLenQryAuthNodes);
  uint16_t got = r.u16(14);
  if (unpacked(r, "dicuGetQryAuthNodesRequest") != 0) return r.rc();
  *confirms = got;
  return 0;
}

int dicuGetQryNodesRequest(const uint8_t* verb, uint16_t* confirms, std::string* nodeName,
                           uint8_t* nodeType) {
  AgentVerbReader r(verb, VB_diQryNodes, kLenQryNodes, kLenQryNodes);
  uint16_t got = r.u16(14);
  std::string name;
  r.text(16, &name, kMaxAgentVerb / 2);
  uint8_t type = r.u8(20);
  if (unpacked(r, "dicuGetQryNodesRequest") != 0) return r.rc();
  *confirms = got;
  *nodeName = cutToChars(name, kNodeNameBuffer - 1);
  *nodeType = type;
  return 0;
}

int dicuGetPolicyInfoQryRequest(const uint8_t* verb) {
  AgentVerbReader r(verb, VB_diPolicyInfoQry, kLenHeaderAndVersion, kLenHeaderAndVersion);
  return unpacked(r, "dicuGetPolicyInfoQryRequest");
}

int dicuGetVSSTypeRequest(const uint8_t* verb, uint32_t type, uint16_t* vssType) {
  AgentVerbReader r(verb, type, kLenVSSQry, kLenVSSQry);
  uint16_t got = r.u16(14);
  if (unpacked(r, "dicuGetVSSTypeRequest") != 0) return r.rc();
  *vssType = got;
  return 0;
}

int dicuGetCRemovableDrRequest(const uint8_t* verb) {
  AgentVerbReader r(verb, VB_diCRemovableDrQry, kLenHeaderAndVersion, kLenHeaderAndVersion);
  return unpacked(r, "dicuGetCRemovableDrRequest");
}

int dicuPackQryAuthNodesResp(uint8_t* verb, const std::string& nodeName) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenQryAuthNodesResp, kLenQryAuthNodesResp);
  text(w, 14, nodeName, agent::kRespNodeChars);
  return packed(w, VB_diQryAuthNodesResp);
}

int dicuSendQryAuthNodesResp(Sess_o* agentSess, const std::string& nodeName) {
  return sendBuilt(agentSess, dicuPackQryAuthNodesResp(agentSess->sessGetBufferP(), nodeName));
}

int dicuPackQryNodesResp(uint8_t* verb, const QryNodesRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenQryNodesResp, kLenQryNodesResp);
  text(w, 14, in.nodeName, agent::kRespNodeChars);
  w.u8(18, in.nodeType);
  text(w, 19, in.platform, agent::kRespNodeChars);
  text(w, 23, in.policyDomain, agent::kRespNodeChars);
  w.u32(27, in.daysSinceLastAccess);
  w.u32(31, in.daysSincePasswordSet);
  w.u8(35, in.locked);
  return packed(w, VB_diQryNodesResp);
}

int dicuSendQryNodesResp(Sess_o* agentSess, const QryNodesRespInfo& in) {
  return sendBuilt(agentSess, dicuPackQryNodesResp(agentSess->sessGetBufferP(), in));
}

int dicuPackPolicyInfoQryResp(uint8_t* verb, const std::string& domain, const std::string& policySet,
                              const nfDate& activated, const std::string& defaultClass) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenPolicyInfoQryResp, kLenPolicyInfoQryResp);
  text(w, 14, domain, kPolicyChars);
  text(w, 18, policySet, kPolicyChars);
  w.date(22, activated);
  text(w, 29, defaultClass, kPolicyChars);
  return packed(w, VB_diPolicyInfoQryResp);
}

int dicuSendPolicyInfoQryResp(Sess_o* agentSess, const std::string& domain,
                              const std::string& policySet, const nfDate& activated,
                              const std::string& defaultClass) {
  return sendBuilt(agentSess, dicuPackPolicyInfoQryResp(agentSess->sessGetBufferP(), domain,
                                                        policySet, activated, defaultClass));
}

int dicuPackQueryDTNFormatResp(uint8_t* verb, const std::string& langAbbrev, uint8_t dateFormat,
                               uint8_t timeFormat, uint8_t numberFormat) {
  if (verb == nullptr) return agent::kRcNoMemory;
  std::string lang = cutToChars(langAbbrev, kDTNLangChars);
  // The byte that the length counts past the text is cleared with the rest.
  AgentVerbWriter w(verb, kDTNDataStart, kDTNDataStart,
                    kDTNDataStart + 2 * static_cast<uint32_t>(lang.size()) + 1);
  text(w, 14, lang, kDTNLangChars);
  w.u8(18, dateFormat);
  w.u8(19, timeFormat);
  w.u8(20, numberFormat);
  const uint32_t textBytes = GetTwo(verb + 16);
  return packed(w, VB_diQueryDTNFormatResp, textBytes + kDTNDataStart + 1);
}

int dicuGetSetNodeAccessRequest(const uint8_t* verb, SetNodeAccessRequest* out) {
  AgentVerbReader r(verb, VB_diSetNodeAccess, kLenSetNodeAccess - 16, kLenSetNodeAccess);
  SetNodeAccessRequest got;
  // Each text is cut to its buffer (terminator counted).
  auto read = [&](uint32_t at, std::string* out, size_t buffer) {
    r.text(at, out, kMaxAgentVerb / 2);
    *out = cutToChars(*out, buffer - 1);
  };
  read(12, &got.node, 65);
  read(16, &got.user, 64);
  read(20, &got.fs, 1025);
  read(24, &got.dir, 1025);
  read(28, &got.file, 256);
  read(32, &got.type, 20);
  got.ruleNum = r.ok() ? GetFour(verb + 36) : 0;
  got.function = r.ok() ? GetFour(verb + 40) : 0;
  if (unpacked(r, "dicuGetSetNodeAccessRequest") != 0) return r.rc();
  *out = got;
  return 0;
}

int dicuPackNodeAccessCheckResp(uint8_t* verb, uint32_t code) {
  if (verb == nullptr) return agent::kRcNoMemory;
  memset(verb, 0, kLenNodeAccessCheckResp);
  verb[2] = 8;
  verb[3] = 0xA5;
  SetFour(verb + 4, VB_diNodeAccessCheckResp);
  SetFour(verb + 8, kLenNodeAccessCheckResp);
  SetFour(verb + 12, code);
  return 0;
}

}  // namespace dicu
