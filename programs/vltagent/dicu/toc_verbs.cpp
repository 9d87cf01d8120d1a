/*
 * Reads a table-of-contents load request into a struct plus a list of 64-bit ids, and builds and
 * sends the matching response. Both directions work in the session's own buffer, so a request must
 * be unpacked before a response is packed over it. The ids are copied into the list and therefore
 * outlive the buffer's contents.
 */
#include "programs/vltagent/dicu/toc_verbs.h"

#include <cstdlib>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace dicu {

namespace {
constexpr uint32_t kLoadTocFixed = 24;
// Matches the malloc that makes each id; the list calls it for the items it owns.
void freeId(void* item) { std::free(item); }
}  // namespace

int dicuUnpackLoadTocRequest(const uint8_t* verb, LoadTocRequest* req, LinkedList_t** ids) {
  *ids = nullptr;
  *req = LoadTocRequest{};
  if (verb == nullptr) return 136;
  bool extended = false;
  if (verbTypeOf(verb, &extended) != VB_diLoadTocReq || !extended) return 136;
  uint32_t length = verbLengthOf(verb);
  // The last request field read, merge, is byte 23, so 24 bytes cover all fixed fields.
  if (length < kLoadTocFixed) return 136;
  req->action = verb[14];
  req->token = GetFour(verb + 19);
  req->merge = verb[23];
  *ids = new_LinkedList(freeId, 0);
  if (*ids == nullptr) return 102;
  uint32_t listLength = GetTwo(verb + 17);
  // Too short for one id: success with an empty list, and the data area is not looked at.
  if (listLength < 8) return 0;
  // The ids sit at the start of the data area whatever the offset says.
  if (kLoadTocDataStart + listLength > length) return 136;
  const uint8_t* at = verb + kLoadTocDataStart;
  // A remainder under 8 bytes is ignored: a length of 20 yields two ids and drops the last 4
  // bytes.
  for (uint32_t left = listLength; left >= 8; left -= 8, at += 8) {
    uint32_t hi = GetFour(at), lo = GetFour(at + 4);
    if (TR_VERBDETAIL)
      trPrintf(__FILE__, __LINE__, "dicuGetLoadTocRequest:  id %08lu %08lu to LoadToc verb\n",
               static_cast<unsigned long>(hi), static_cast<unsigned long>(lo));
    auto* id = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t)));
    // Ids already inserted stay in the list, which the caller must still delete after this
    // failure.
    if (id == nullptr) return 102;
    *id = (static_cast<uint64_t>(hi) << 32) | lo;
    if ((*ids)->InsertAtBottom(*ids, id) == nullptr) {
      std::free(id);
      return 102;
    }
  }
  return 0;
}

int dicuGetLoadTocRequest(Sess_o* agentSess, LoadTocRequest* req, LinkedList_t** ids) {
  return dicuUnpackLoadTocRequest(agentSess->sessGetBufferP(), req, ids);
}

int dicuPackLoadTocResp(uint8_t* verb, uint32_t token, uint8_t status, uint16_t abortReason,
                        uint8_t percent, uint16_t delay) {
  if (verb == nullptr) return 102;
  AgentVerbWriter w(verb, kLoadTocRespLength, kLoadTocRespLength);
  w.u32(14, token);
  w.u8(18, status);
  w.u16(19, abortReason);
  w.u8(21, percent);
  w.u16(22, delay);
  return w.finish(VB_diLoadTocResp, kLoadTocRespLength);
}

int dicuSendLoadTocResp(Sess_o* agentSess, uint32_t token, uint8_t status, uint16_t abortReason,
                        uint8_t percent, uint16_t delay) {
  // A null buffer is caught by the pack function, which returns 102, so nothing is sent.
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicuPackLoadTocResp(verb, token, status, abortReason, percent, delay);
  if (rc == 0) rc = agentSess->sessSendVerb(verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

}  // namespace dicu
