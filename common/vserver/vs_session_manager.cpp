#include "common/vserver/vs_session_manager.h"

#include <new>

#include "common/core/byte_buffer.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

DccVirtualServerSessionManager::DccVirtualServerSessionManager()
    : sessionList(new_LinkedList(nullptr, 0)), cu(new (std::nothrow) DccVirtualServerCU()) {}

DccVirtualServerSessionManager::~DccVirtualServerSessionManager() {
  delete cu;
  delete_LinkedList(sessionList);
}

int DccVirtualServerSessionManager::AddSessionToList(DccVirtualServerSession* /*sess*/) {
  return 0;
}

int DccVirtualServerSessionManager::RemoveSessionFromList(DccVirtualServerSession* /*sess*/) {
  return 0;
}

int DccVirtualServerSessionManager::smExecuteSession(DccVirtualServerSession* sess) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=============> Entering vsSessionManager()\n");
  DFccBuffer* buffer = sess != nullptr ? sess->getSessionBufferObject() : nullptr;
  if (buffer == nullptr || cu == nullptr || sessionList == nullptr)
    return vserver::kVsRcNoMemory;
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "About to get next verb from client\n");
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Rc from sessRecv() = %d\n", rc);
    return rc;
  }
  // The start state accepts no verb yet: outside a transaction that is 113.
  sess->clearCurRecvBufferP(verb);
  sess->returnSessionBuffer(verb);
  return vserver::kVsRcWrongState;
}
