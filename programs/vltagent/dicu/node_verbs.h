// The verbs of the node, policy and display-format queries, the snapshot
// and removable-drive queries, and the node-access rule stream.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/dates.h"

class Sess_o;

inline constexpr uint32_t VB_diQryAuthNodes = 0x17500;
inline constexpr uint32_t VB_diQryAuthNodesResp = 0x17600;
inline constexpr uint32_t VB_diQryNodes = 0x14B00;
inline constexpr uint32_t VB_diQryNodesResp = 0x14C00;
inline constexpr uint32_t VB_diPolicyInfoQry = 0x18500;
inline constexpr uint32_t VB_diPolicyInfoQryResp = 0x18600;
inline constexpr uint32_t VB_diQueryDTNFormatResp = 0x19000;
inline constexpr uint32_t VB_diVSSQry = 0x14400;
inline constexpr uint32_t VB_diVSSQryComponents = 0x1A400;
inline constexpr uint32_t VB_diVSSQryComponentsResp = 0x1A500;
inline constexpr uint32_t VB_diVSSQryManagedCapacity = 0x1A800;
inline constexpr uint32_t VB_diVSSQryManagedCapacityResp = 0x1A900;
inline constexpr uint32_t VB_diCRemovableDrQry = 0x14D00;
inline constexpr uint32_t VB_diSetNodeAccess = 0x18900;
inline constexpr uint32_t VB_diNodeAccessCheckResp = 0x18A00;

namespace dicu {

// The request readers: 0 or 136 for a malformed verb.
int dicuGetQryAuthNodesRequest(const uint8_t* verb, uint16_t* confirms);
// The node name cut to a 64-byte buffer (63 characters).
int dicuGetQryNodesRequest(const uint8_t* verb, uint16_t* confirms, std::string* nodeName,
                           uint8_t* nodeType);
int dicuGetPolicyInfoQryRequest(const uint8_t* verb);
// The type of diVSSQry, diVSSQryComponents and diVSSQryManagedCapacity.
int dicuGetVSSTypeRequest(const uint8_t* verb, uint32_t type, uint16_t* vssType);
int dicuGetCRemovableDrRequest(const uint8_t* verb);

// The packers build the verb in the agent session's buffer and send it.
int dicuPackQryAuthNodesResp(uint8_t* verb, const std::string& nodeName);
int dicuSendQryAuthNodesResp(Sess_o* agentSess, const std::string& nodeName);
struct QryNodesRespInfo {
  std::string nodeName;
  uint8_t nodeType = 0;
  std::string platform;
  std::string policyDomain;
  uint32_t daysSinceLastAccess = 0;
  uint32_t daysSincePasswordSet = 0;
  uint8_t locked = 0;
};
int dicuPackQryNodesResp(uint8_t* verb, const QryNodesRespInfo& in);
int dicuSendQryNodesResp(Sess_o* agentSess, const QryNodesRespInfo& in);
int dicuPackPolicyInfoQryResp(uint8_t* verb, const std::string& domain, const std::string& policySet,
                              const nfDate& activated, const std::string& defaultClass);
int dicuSendPolicyInfoQryResp(Sess_o* agentSess, const std::string& domain,
                              const std::string& policySet, const nfDate& activated,
                              const std::string& defaultClass);
// The total length counts one byte past the language text; that byte is
// sent as zero.
int dicuPackQueryDTNFormatResp(uint8_t* verb, const std::string& langAbbrev, uint8_t dateFormat,
                               uint8_t timeFormat, uint8_t numberFormat);

// One set-node-access verb.
struct SetNodeAccessRequest {
  std::string node, user, fs, dir, file, type;
  uint32_t ruleNum = 0;
  uint32_t function = 0;
};
inline constexpr uint32_t kNodeAccessEnd = 0xFFFFFFFFu;
int dicuGetSetNodeAccessRequest(const uint8_t* verb, SetNodeAccessRequest* out);
// The answer of a failed rule check: the code at 12, 16 zeros.
int dicuPackNodeAccessCheckResp(uint8_t* verb, uint32_t code);

}  // namespace dicu
