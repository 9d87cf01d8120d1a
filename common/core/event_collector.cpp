/*
 * Queues events as heap records in a linked list and later logs them in one pass. Both AddEvent
 * forms build a record that owns copies of its texts, and the list takes it over once the insert
 * succeeds. HandleEvents walks the list, passes the records to cuLogEvent and then empties it.
 * DataDestructor is the one place where records are freed, whether on a failed add, after handling
 * or on destruction.
 */
#include "common/core/event_collector.h"

#include <new>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/list_classes.h"
#include "common/core/tracked_memory.h"
#include "common/verbs/event_log.h"

namespace {

// The source name under which the event texts are released.
constexpr const char kCollectorSource[] = "DEventCollector";
// Also returned for a null text or a list that cannot be locked, so callers cannot tell these from
// a memory shortage.
constexpr int kRcNoMemory = 102;

void freeText(char* text) {
  if (text != nullptr) vltFree(text, kCollectorSource, __LINE__);
}

}  // namespace

// A failed allocation leaves events null, which the other methods check for.
DEventCollector::DEventCollector(Sess_o* sess)
    : events(new (std::nothrow) DFcgLinkedList(DataDestructor)), session(sess) {}

DEventCollector::~DEventCollector() { delete events; }

void DEventCollector::DataDestructor(void* event) {
  auto* record = static_cast<DEventRecord*>(event);
  if (record == nullptr) return;
  freeText(record->text1);
  freeText(record->text2);
  freeText(record->text3);
  delete record;
}

int DEventCollector::AddEvent(int msgNum, const char* text1, const char* text2,
                              const char* text3) {
  if (events == nullptr) return kRcNoMemory;
  auto* record = new (std::nothrow) DEventRecord{msgNum, nullptr, nullptr, nullptr};
  if (record == nullptr) return kRcNoMemory;
  record->text1 = StrDup(text1);
  record->text2 = StrDup(text2);
  record->text3 = StrDup(text3);
  // The insert is tried only when all three copies exist. On failure the record is still ours, and
  // DataDestructor copes with a partly filled one because freeText skips nulls.
  if (record->text1 == nullptr || record->text2 == nullptr || record->text3 == nullptr ||
      events->InsertAtBottom(record) == nullptr) {
    DataDestructor(record);
    return kRcNoMemory;
  }
  return 0;
}

int DEventCollector::AddEvent(int msgNum, const char* text) {
  if (events == nullptr) return kRcNoMemory;
  // Leaving texts 2 and 3 null marks the one-text form for HandleEvents; empty strings would count
  // as given.
  auto* record = new (std::nothrow) DEventRecord{msgNum, StrDup(text), nullptr, nullptr};
  if (record == nullptr) return kRcNoMemory;
  if (record->text1 == nullptr || events->InsertAtBottom(record) == nullptr) {
    DataDestructor(record);
    return kRcNoMemory;
  }
  return 0;
}

int DEventCollector::HandleEvents(uint8_t flags) {
  if (events == nullptr) return kRcNoMemory;
  auto* iterator = new (std::nothrow) DFcgLinkedListIterator(events);
  if (iterator == nullptr) return kRcNoMemory;
  if (!iterator->HoldsLock()) {
    delete iterator;
    return kRcNoMemory;
  }
  for (iterator->First(); !iterator->IsDone(); iterator->Next()) {
    auto* event = static_cast<DEventRecord*>(iterator->GetCurrentDataItem());
    if (event == nullptr || event->msgNum == 0) continue;
    // The lock is taken anew for each event, so other session traffic can run between two events.
    if (session != nullptr) session->sessLock(GETLOCK);
    if (event->text2 == nullptr && event->text3 == nullptr) {
      cuLogEvent(flags, session, event->msgNum, event->text1);
    } else {
      cuLogEvent(flags, session, event->msgNum, event->text1, event->text2, event->text3);
    }
    if (session != nullptr) session->sessLock(FREELOCK);
  }
  // The iterator goes before the records it points into are freed. Events numbered 0 are dropped
  // here too, though never logged.
  delete iterator;
  events->DeleteAllItems();
  return 0;
}

uint32_t DEventCollector::eventCount() const {
  return events != nullptr ? events->GetNumItems() : 0;
}
