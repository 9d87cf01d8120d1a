/*
 * Holds one process-wide flag, off at start, written with release and read with acquire order.
 */
#include "common/platform/journal_seam.h"

#include <atomic>

namespace {

std::atomic<bool> journalRoad{false};

}  // namespace

namespace platform {

void psSetJournalRoad(bool on) { journalRoad.store(on, std::memory_order_release); }
bool psJournalRoadOn(void) { return journalRoad.load(std::memory_order_acquire); }

}  // namespace platform
