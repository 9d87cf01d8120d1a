#include "programs/vltagent/dicu/answer_verbs.h"

#include <cstring>

#include "common/comm/inter_client_verbs.h"
#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/remote_op_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace dicu {

namespace {

constexpr uint32_t kLenResponse = 32;
constexpr uint32_t kLenRemoteOpBeginResp = 90;
constexpr uint32_t kLenRemoteOpCancel = 34;
constexpr uint32_t kLenRemoteOpCancelResp = 40;
constexpr uint32_t kLenBackupResp = 66;

// An absent or empty text keeps its reference (0, 0).
void optionalText(AgentVerbWriter& w, uint32_t at, const char* text) {
  if (text != nullptr && text[0] != '\0') w.text(at, text);
}

// A verb past the session's 32,768 bytes is not sent.
int finished(AgentVerbWriter& w, uint32_t type) {
  int rc = w.finish(type);
  return rc == agent::kRcProtocolViolation ? agent::kRcBadVerb : rc;
}

}  // namespace

int dicuPackResponse(uint8_t* verb, uint16_t resp) {
  AgentVerbWriter w(verb, kLenResponse, kLenResponse);
  w.u16(14, resp);
  return finished(w, VB_diResponse);
}

int dicuPackRemoteOpBeginResp(uint8_t* verb, const RemoteOpBegin& op) {
  AgentVerbWriter w(verb, kLenRemoteOpBeginResp, kLenRemoteOpBeginResp);
  w.u32(14, op.processID);
  w.date(18, op.startTime);
  if (op.token != nullptr) w.bytes(25, op.token, static_cast<uint32_t>(op.token[0]) + 1);
  w.u8(29, op.moverType);
  w.u8(30, op.operationType);
  optionalText(w, 31, op.sourceFsName);
  optionalText(w, 35, op.sourceHL);
  optionalText(w, 39, op.sourceLL);
  optionalText(w, 43, op.destFsName);
  optionalText(w, 47, op.destHL);
  optionalText(w, 51, op.destLL);
  w.u32(55, static_cast<uint32_t>(op.totalBytes >> 32));
  w.u32(59, static_cast<uint32_t>(op.totalBytes));
  optionalText(w, 63, op.nodeName);
  optionalText(w, 67, op.initiatingAdmin);
  w.u8(71, op.status);
  w.u8(72, op.abortReason);
  w.u8(73, op.valuesToIgnore);
  return finished(w, VB_diRemoteOpBeginResp);
}

int dicuPackBackupResp(uint8_t* verb, const BackupResp& p) {
  AgentVerbWriter w(verb, kLenBackupResp, kLenBackupResp);
  optionalText(w, 14, p.fs);
  optionalText(w, 18, p.hl);
  optionalText(w, 22, p.ll);
  w.u32(26, static_cast<uint32_t>(p.size >> 32));
  w.u32(30, static_cast<uint32_t>(p.size));
  w.u8(34, p.type);
  w.u16(35, static_cast<uint16_t>(p.resultCode));
  w.u8(37, p.msgType);
  optionalText(w, 38, p.reopenTime);
  optionalText(w, 42, p.errMsgId);
  optionalText(w, 46, p.genericString);
  return finished(w, VB_diBackupResp);
}

int dicuPackRemoteOpCancelResp(uint8_t* verb, int cancelRc, uint64_t bytesMoved) {
  AgentVerbWriter w(verb, kLenRemoteOpCancelResp, kLenRemoteOpCancelResp);
  w.u8(14, cancelRc == 0 ? 1 : 2);
  w.u8(15, static_cast<uint8_t>(cancelRc & 0xFF));
  w.u32(16, static_cast<uint32_t>(bytesMoved >> 32));
  w.u32(20, static_cast<uint32_t>(bytesMoved));
  return finished(w, VB_diRemoteOpCancelResp);
}

int dicuSendVerb(Sess_o* agentSess, uint8_t* verb) {
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  return agentSess->sessSendVerb(verb);
}

int dicuSendResponse(Sess_o* agentSess, uint16_t resp) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackResponse(verb, resp);
  if (rc == 0) rc = dicuSendVerb(agentSess, verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

int dicuSendBackupResp(Sess_o* agentSess, const BackupResp& resp) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackBackupResp(verb, resp);
  if (rc == 0) rc = dicuSendVerb(agentSess, verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

int dicuRemoteOpBeginResp(Sess_o* agentSess, const RemoteOpBegin& op) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackRemoteOpBeginResp(verb, op);
  return rc != 0 ? rc : dicuSendVerb(agentSess, verb);
}

int dicuGetRemoteOpCancel(const uint8_t* verb, uint8_t* token, uint32_t room) {
  memset(token, 0, room);
  AgentVerbReader r(verb, VB_diRemoteOpCancel, kLenRemoteOpCancel, kLenRemoteOpCancel);
  if (r.receivedType() != VB_diRemoteOpCancel) return agent::kRcProtocolViolation;
  if (!r.ok()) return r.rc();
  if (r.u16(12) != 1) return agent::kRcProtocolViolation;
  // A reference outside the verb is malformed before it is too long.
  uint32_t offset = GetTwo(verb + 14);
  uint32_t length = GetTwo(verb + 16);
  if (kLenRemoteOpCancel + offset + length > verbLengthOf(verb)) return agent::kRcBadVerb;
  if (length > room) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "dicuRemoteOpCancel(): a token of %u bytes is longer than %u\n",
               length, room);
    return agent::kRcProtocolViolation;
  }
  uint32_t got = 0;
  r.bytes(14, token, room, &got);
  if (!r.ok()) return r.rc();
  if (got == 0 || static_cast<uint32_t>(token[0]) + 1 > got) {
    memset(token, 0, room);
    return agent::kRcProtocolViolation;
  }
  return 0;
}

int dicuRemoteOpCancel(Sess_o* serverSess, Sess_o* agentSess, uint64_t bytesMoved) {
  uint8_t token[agent::kRemoteOpCancelTokenRoom];
  int rc = dicuGetRemoteOpCancel(agentSess->sessGetBufferP(), token, sizeof token);
  if (rc != 0) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "dicuRemoteOpCancel(): refused, rc = %d\n", rc);
    return rc;
  }
  serverSess->sessLock(GETLOCK);
  int cancelRc = cuRemoteOpCancel(serverSess, token);
  serverSess->sessLock(FREELOCK);
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "dicuRemoteOpCancel(): cuRemoteOpCancel rc = %d\n", cancelRc);
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return cancelRc;
  rc = dicuPackRemoteOpCancelResp(verb, cancelRc, bytesMoved);
  if (rc == 0) rc = dicuSendVerb(agentSess, verb);
  if (rc == 0) agentSess->sessFlushVerb();
  return cancelRc;
}

}  // namespace dicu
