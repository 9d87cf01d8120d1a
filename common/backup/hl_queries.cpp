#include "common/backup/hl_queries.h"

#include <atomic>

#include "common/backup/backup_constants.h"

namespace {

// Read and written from any thread; the date itself is the caller's.
std::atomic<nfDate*> toDate{nullptr};

}  // namespace

void hlSettoDate(nfDate* date) { toDate.store(date, std::memory_order_release); }
void hlResettoDate(nfDate* /*date*/) { toDate.store(nullptr, std::memory_order_release); }
const nfDate* hlGettoDate() { return toDate.load(std::memory_order_acquire); }
