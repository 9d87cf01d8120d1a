// The least bodies of the drivers whose own modules are not built yet: each
// traces and counts its call and answers 906. The module that builds a
// driver deletes its body here.
#include <atomic>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

std::atomic<int> leastCalls{0};

int notBuilt(const char* driver) {
  leastCalls.fetch_add(1, std::memory_order_relaxed);
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "%s(): this backup driver is not built; rc = %d\n", driver,
                                backup::kRcNotBuilt);
  return backup::kRcNotBuilt;
}

}  // namespace

namespace backup {

int baLeastDriverCalls() { return leastCalls.load(std::memory_order_relaxed); }
void baResetLeastDriverCalls() { leastCalls.store(0, std::memory_order_relaxed); }

}  // namespace backup

