#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "programs/vltcad/cad_constants.h"
#include "programs/vltcad/cad_main.h"

int httpSessionThread(void* value) {
  // The HTTP front (hub pages, files, help) is not built yet: the connection is closed unanswered.
  auto* handOff = static_cast<acceptorHandOff*>(value);
  if (handOff != nullptr) {
    if (handOff->comm != nullptr) {
      commClose(handOff->comm);
      vltpDestroy(handOff->poolHandle, __FILE__, __LINE__);
    }
    vltFree(handOff, __FILE__, __LINE__);
  }
  return cad::kRcHttpNotBuilt;
}
