/*
 * Carries the agent's side of ending a transaction and of asking the peer whether to go on. A
 * confirm is a full round trip: pack, send, flush, then wait for the answer and turn it into a
 * return code or a session setting. The end-of-transaction verb is only sent, with no flush and no
 * wait for an answer. Packing and receiving share the session's buffers, so each step finishes
 * before the next begins.
 */
#include "programs/vltagent/dicu/txn_verbs.h"

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace dicu {

namespace {

constexpr uint32_t kLenEndTxn = 33;
constexpr uint32_t kLenConfirm = 30;
// The resp field occupies bytes 14 and 15, so a shorter verb would be read past its end.
constexpr uint32_t kLenResponseFields = 16;  // header, verbVersion and resp
constexpr uint8_t kDetailLess = 2;
constexpr uint8_t kDetailMore = 3;

// Does not flush; a caller that needs the verb out at once must do so itself.
int sendPacked(Sess_o* agentSess, uint8_t* verb) {
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  return agentSess->sessSendVerb(verb);
}

// A transport code as this exchange returns it.
int transportRc(int rc) { return rc < 0 ? agent::kRcDisconnected : rc; }

}  // namespace

int dicuPackEndTxn(uint8_t* verb, uint8_t vote, uint16_t reason) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenEndTxn, kLenEndTxn);
  w.u8(14, vote);
  w.u16(15, reason);
  return w.finish(VB_diEndTxn);
}

int dicuPackConfirm(uint8_t* verb) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenConfirm, kLenConfirm);
  return w.finish(VB_diConfirm);
}

int dicuReadResponse(const uint8_t* verb, uint16_t* resp) {
  if (verb == nullptr) return agent::kRcProtocolViolation;
  bool extended = false;
  uint32_t type = verbTypeOf(verb, &extended);
  // A cancel verb may arrive where a response is expected. It is reported as kRespCancel, so
  // callers handle both forms of cancel alike, and no version or length check applies to it.
  if (extended && type == VB_diRemoteOpCancel) {
    *resp = kRespCancel;
    return 0;
  }
  if (!extended || type != VB_diResponse || verbLengthOf(verb) < kLenResponseFields ||
      GetTwo(verb + 12) != 1) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "dicuGetResponse: unexpected verb %X in place of diResponse\n",
               type);
    return agent::kRcProtocolViolation;
  }
  *resp = GetTwo(verb + 14);
  return 0;
}

int dicuSendEndTxnResp(Sess_o* agentSess, uint8_t vote, uint16_t reason) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicuPackEndTxn(verb, vote, reason);
  if (rc != 0) return rc;
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "dicuSendEndTxnResp: vote=%u reason=%u\n", vote, reason);
  return sendPacked(agentSess, verb);
}

int dicuGetResponse(Sess_o* agentSess, uint16_t* resp) {
  uint8_t* verb = nullptr;
  int rc = agentSess->sessRecvVerb(&verb);
  // Negative session codes become kRcDisconnected, while positive ones pass through unchanged.
  if (rc != 0) return transportRc(rc);
  return dicuReadResponse(verb, resp);
}

int dicuDoConfirmForce(Sess_o* agentSess) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicuPackConfirm(verb);
  if (rc != 0) return rc;
  rc = sendPacked(agentSess, verb);
  // The flush must come before the receive below; otherwise the confirm could still be buffered
  // while this side waits for its answer.
  if (rc == 0) rc = agentSess->sessFlushVerb();
  if (rc != 0) return transportRc(rc);
  uint16_t resp = 0;
  rc = dicuGetResponse(agentSess, &resp);
  if (rc != 0) return rc;
  switch (resp) {
    case kRespYes:
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Confirm=Yes\n");
      return 0;
    case kRespLess:
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Switch to Less\n");
      // Less and More both mean carry on; the chosen detail level is kept as an attribute on the
      // session.
      agentSess->sessSetUint8(kAttrProgressDetail, kDetailLess);
      return 0;
    case kRespMore:
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Switch to More\n");
      agentSess->sessSetUint8(kAttrProgressDetail, kDetailMore);
      return 0;
    case kRespCancel:
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Cancel process\n");
      // Hands back the response value itself rather than an agent code, so callers can tell a
      // cancel from a refusal.
      return kRespCancel;
    default:
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Confirm=No\n");
      // Any answer not listed above counts as No and gives the same code as a lost connection.
      return agent::kRcDisconnected;
  }
}

int dicuDoConfirm(Sess_o* agentSess, dsTimer_t* timer) {
  // Until the timer has popped this returns 0 without any traffic, the same result as a Yes.
  if (!dsHasTimerPopped(timer)) return 0;
  return dicuDoConfirmForce(agentSess);
}

}  // namespace dicu
