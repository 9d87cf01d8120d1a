#include "common/restore/restore_spec.h"

#include <cstring>

#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// Copies the record; the target keeps its own pool and ownership word, so a
// copy made in the source's pool never takes the pool away from the source.
int copyRestoreSpec(RestoreSpec_t* target, const RestoreSpec_t* source) {
  if (target == nullptr || source == nullptr) return 109;
  int32_t* ownWord = target->ownsPool;
  uint16_t* ownLimits = target->nameLimits;
  int32_t ownPool = target->memPool;
  *target = *source;
  target->ownsPool = ownWord;
  target->memPool = ownPool;
  target->nameLimits = ownLimits;
  if (ownLimits != nullptr && source->nameLimits != nullptr) {
    std::memcpy(ownLimits, source->nameLimits, sizeof(uint16_t) * kRsNameLimits);
  }
  // The snapshot name is the source's (tracked heap, freed with it).
  target->snapName = nullptr;
  return 0;
}

}  // namespace

RestoreSpec_t* new_RestoreSpec(int pool) {
  bool ownPool = pool == -1;
  if (ownPool) {
    pool = vltpCreate(4, __FILE__, __LINE__);
    if (pool == -1) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_ERROR, "new_RestoreSpec: Error allocating memory pool\n");
      return nullptr;
    }
  }
  auto* spec = static_cast<RestoreSpec_t*>(mpAlloc(pool, sizeof(RestoreSpec_t)));
  int32_t* owns = spec != nullptr ? static_cast<int32_t*>(mpAlloc(pool, sizeof(int32_t))) : nullptr;
  auto* limits = owns != nullptr
                     ? static_cast<uint16_t*>(mpAlloc(pool, sizeof(uint16_t) * kRsNameLimits))
                     : nullptr;
  if (limits == nullptr) {
    if (spec != nullptr) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "new_RestoreSpec: Memory Allocation failure\n");
    }
    if (ownPool) vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  std::memset(spec, 0, sizeof(*spec));
  std::memset(limits, 0, sizeof(uint16_t) * kRsNameLimits);
  *owns = ownPool ? 1 : 0;
  spec->copySpec = copyRestoreSpec;
  spec->ownsPool = owns;
  spec->nameLimits = limits;
  spec->memPool = pool;
  return spec;
}

void delete_RestoreSpec(RestoreSpec_t* spec) {
  if (spec == nullptr) return;
  if (spec->snapName != nullptr) vltFree(spec->snapName, __FILE__, __LINE__);
  spec->snapName = nullptr;
  if (spec->ownsPool != nullptr && *spec->ownsPool == 1 && spec->memPool != -1) {
    vltpDestroy(spec->memPool, __FILE__, __LINE__);
  }
}

uint32_t rsObjListCount(const RestoreSpec_t* spec) {
  return spec != nullptr && spec->objList != nullptr ? llGetNumItems(spec->objList) : 0;
}
