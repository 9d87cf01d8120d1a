/*
 * Unpacks the two remote-operation requests and packs their response verb, and maps the process
 * list's operation types to the GUI's. A request goes through an AgentVerbReader whose status is
 * asked once, after the reads, and the caller's outputs are written only when it is ok. The
 * response is built by an AgentVerbWriter directly in the session's buffer, with plain fields at
 * literal offsets and the texts and token by reference. It is sent only when packing returned 0.
 */
#include "programs/vltagent/dicu/process_verbs.h"

#include <cstring>
#include <vector>

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace dicu {

namespace {

constexpr uint32_t kLenRemoteOpQry = 20;
constexpr uint32_t kLenRemoteOpProgress = 36;
constexpr uint32_t kLenRemoteOpQryResp = 102;
constexpr uint32_t kFsChars = 4100;
constexpr uint32_t kHlChars = 32772;
constexpr uint32_t kLlChars = 2052;
constexpr uint32_t kNameChars = 260;

void text(AgentVerbWriter& w, uint32_t at, const std::string& value, size_t maxChars) {
  if (value.empty()) return;
  if (value.size() > maxChars) {
    std::string cut = value.substr(0, maxChars);
    w.text(at, cut.c_str());
    return;
  }
  w.text(at, value.c_str());
}

// High word first: 0x0000000100000002 puts 1 at the offset and 2 four bytes on. The field takes
// eight bytes, so bytesMoved at 59 ends just before totalBytesInOp at 67.
void u64(AgentVerbWriter& w, uint32_t at, uint64_t value) {
  w.u32(at, static_cast<uint32_t>(value >> 32));
  w.u32(at + 4, static_cast<uint32_t>(value));
}

}  // namespace

int dicuGetRemoteOpQryRequest(const uint8_t* verb) {
  AgentVerbReader r(verb, VB_diRemoteOpQry, kLenRemoteOpQry, kLenRemoteOpQry);
  if (!r.ok() && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "dicuGetRemoteOpQryRequest: Invalid field(s) in a verb\n");
  return r.rc();
}

int dicuGetRemoteOpProgressRequest(const uint8_t* verb, uint8_t* token, uint8_t* moverType,
                                   uint8_t* operationType) {
  AgentVerbReader r(verb, VB_diRemoteOpProgress, kLenRemoteOpProgress, kLenRemoteOpProgress);
  // Sized for the largest verb, so the read has room for a token longer than the caller's field;
  // the cut comes below.
  std::vector<uint8_t> got(kMaxAgentVerb);
  uint32_t length = 0;
  r.bytes(14, got.data(), kMaxAgentVerb, &length);
  uint8_t mover = r.u8(18);
  uint8_t operation = r.u8(19);
  if (!r.ok()) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "dicuGetRemoteOpProgressRequest: Invalid field(s) in a verb\n");
    return r.rc();
  }
  // Cleared first, so a 5-byte token is followed by 27 zero bytes. A token of 32 bytes or more
  // fills the field and leaves no terminator.
  memset(token, 0, kProcTokenField);
  memcpy(token, got.data(), length < kProcTokenField ? length : kProcTokenField);
  *moverType = mover;
  *operationType = operation;
  return 0;
}

int dicuPackRemoteOpQryResp(uint8_t* verb, const RemoteOpRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenRemoteOpQryResp, kLenRemoteOpQryResp);
  w.u32(14, in.processID);
  w.date(18, in.procStartTime);
  if (in.procToken != nullptr) {
    // The count byte and what it counts, never past the token's field.
    uint32_t length = static_cast<uint32_t>(in.procToken[0]) + 1;
    // A count byte of 4 gives 5 bytes, itself included; one of 255 would give 256 and is held to
    // 32.
    if (length > kProcTokenField) length = kProcTokenField;
    w.bytes(25, in.procToken, length);
  }
  w.u8(29, in.remoteMoverType);
  w.u8(30, in.operationType);
  text(w, 31, in.sourceFs, kFsChars);
  text(w, 35, in.sourceHl, kHlChars);
  text(w, 39, in.sourceLl, kLlChars);
  text(w, 43, in.destFs, kFsChars);
  text(w, 47, in.destHl, kHlChars);
  text(w, 51, in.destLl, kLlChars);
  w.u32(55, in.elapsedTime);
  u64(w, 59, in.bytesMoved);
  u64(w, 67, in.totalBytesInOp);
  text(w, 75, in.nodeName, kNameChars);
  w.u8(79, in.status);
  w.u8(80, in.percentComplete);
  text(w, 81, in.initiatingAdmin, kNameChars);
  w.u8(85, in.valuesToIgnore);
  int rc = w.finish(VB_diRemoteOpQryResp);
  // 113 is the writer's code for a verb that grew too large; other codes pass through unchanged.
  return rc == 113 ? agent::kRcBadVerb : rc;
}

int dicuSendRemoteOpQryResp(Sess_o* agentSess, const RemoteOpRespInfo& in) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicuPackRemoteOpQryResp(verb, in);
  return rc != 0 ? rc : agentSess->sessSendVerb(verb);
}

uint8_t remoteOpTypeForGui(uint8_t listType) {
  // Types 3 and 4 both become 20, so the mapping can't be reversed. A type without a case is
  // returned as it came.
  switch (listType) {
    case 1: return 18;
    case 2: return 19;
    case 3:
    case 4: return 20;
    case 9: return 28;
    default: return listType;
  }
}

}  // namespace dicu
