#include "common/repository/fm_session_manager.h"

#include <new>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/vsfm.h"
#include "common/vserver/virtual_server.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

namespace {

constexpr unsigned kRepositoryOwnerSlot = 1;  // of the virtual server's anchor

}  // namespace

DccFMVirtualServerSessionManager::DccFMVirtualServerSessionManager()
    : vsfm(GvsAnchorP != nullptr ? static_cast<VSFM*>(GvsAnchorP->get(kRepositoryOwnerSlot))
                                 : nullptr),
      cu(new (std::nothrow) DccVirtualServerCU()) {}

DccFMVirtualServerSessionManager::~DccFMVirtualServerSessionManager() {
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "Enter DccFMVirtualServerSessionManager destructor\n");
  delete cu;
}

int DccFMVirtualServerSessionManager::smExecuteSession(DccVirtualServerSession* sess) {
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "=============> Entering smExecuteSession()\n");
  if (sess == nullptr) return vserver::kVsRcNoMemory;
  // The repository announces its own map bit 0x40 of byte 4 and reads
  // every string in the local character set.
  uint8_t map[16];
  const uint8_t* current = sess->getServerFuncMap();
  for (int i = 0; i < 16; ++i) map[i] = current[i];
  map[4] |= 0x40;
  sess->setServerFuncMap(map);
  sess->sessSetUint8(vsSessCodePage, 21);
  if (sess->getSessionBufferObject() == nullptr || cu == nullptr) return vserver::kVsRcNoMemory;
  // An owner without its databases counts as none (the least owner has
  // none yet).
  return vserver::kVsRcNoRepository;
}
