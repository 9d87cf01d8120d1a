/*
 * Builds and tears down one zeroed heap record that carries a mutex, and publishes it through a
 * global pointer. No lock guards that pointer, so creation and destruction must not overlap with
 * its users.
 */
#include "common/localdb/delta_compression.h"

#include <cstring>

#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"

dcTable_t* dcTableP = nullptr;

int dcInitGlobalDeltaCompObj(void) {
  if (dcTableP != nullptr) return 0;
  auto* anchor = static_cast<dcTable_t*>(vltCalloc(1, sizeof(dcTable_t), __FILE__, __LINE__));
  if (anchor == nullptr) return -1;
  anchor->mutex = pkCreateMutex();
  if (anchor->mutex == nullptr) {
    vltFree(anchor, __FILE__, __LINE__);
    return -1;
  }
  std::memcpy(anchor->eyeCatcher, "Zelk", 4);
  anchor->useCount = 0;
  anchor->shared = nullptr;
  // Published last, so a failed mutex creation leaves the pointer null and a later call can try
  // again.
  dcTableP = anchor;
  return 0;
}

void dcDestroyGlobalDeltaCompObj(void) {
  dcTable_t* anchor = dcTableP;
  dcTableP = nullptr;
  if (anchor == nullptr) return;
  pkDestroyMutex(anchor->mutex);
  vltFree(anchor, __FILE__, __LINE__);
}

MutexDesc* dcGlobalDeltaCompMutex(void) { return dcTableP != nullptr ? dcTableP->mutex : nullptr; }
