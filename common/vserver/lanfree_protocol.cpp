#include "common/vserver/lanfree_protocol.h"

#include <new>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

DccVsLanFreeProtocol::DccVsLanFreeProtocol() : cu(new (std::nothrow) DccVirtualServerCU()) {}

DccVsLanFreeProtocol::~DccVsLanFreeProtocol() { delete cu; }

int DccVsLanFreeProtocol::ExecuteProtocol(DccVirtualServerSession* clientSess) {
  if (clientSess == nullptr || cu == nullptr) return vserver::kVsRcNoMemory;
  uint8_t* verb = nullptr;
  int rc = clientSess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "DccVsLanFreeProtocol: no server or storage agent to relay to\n");
  clientSess->clearCurRecvBufferP(verb);
  clientSess->returnSessionBuffer(verb);
  return vserver::kVsRcWrongState;
}
