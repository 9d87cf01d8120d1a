/*
 * Answers a request with at most one response. diObjInfoQry copies the attribute record out of the
 * agent session's buffer, decodes it with NetToAttrib, lets psGetObjAttributes fill info from it
 * and packs the result. The server session is only checked.
 */
#include "programs/vltagent/query_objinfo.h"

#include <memory>
#include <new>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/files/attrib.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/attrib_translate.h"
#include "common/verbs/attrib_net.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/object_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

int diObjInfoQry(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diObjInfoQry\n");
  int rc = CheckSession(serverSess, 0);
  std::unique_ptr<PSObjInfo> info(new (std::nothrow) PSObjInfo());
  std::unique_ptr<Attrib> attrib(new (std::nothrow) Attrib());
  if (info == nullptr || attrib == nullptr) return agent::kRcNoMemory;
  uint8_t objInfo[dicu::kObjInfoQryRoom];
  uint32_t length = 0;
  uint16_t confirms = 0;
  // An objInfo past the buffer is refused as a broken request (136).
  if (rc == 0)
    rc = dicu::dicuGetObjInfoQryRequest(agentSess->sessGetBufferP(), &confirms, objInfo, &length);
  // Each step runs only if the one before gave 0: a request refused with 136 is not decoded, gets
  // no response, and is closed by an abort with 136.
  if (rc == 0) rc = NetToAttrib(attrib.get(), objInfo, length);
  if (rc == 0) rc = psGetObjAttributes(&attrib->dep, info.get());
  if (rc == 0) {
    // The response is packed into the buffer that held the request, so the record must already
    // have been copied to objInfo.
    uint8_t* verb = agentSess->sessGetBufferP();
    rc = dicu::dicuPackObjInfoQryResp(verb, *info);
    if (rc == 0) rc = agentSess->sessSendVerb(verb);
  }
  return agent::qfEndZero(agentSess, rc);
}
