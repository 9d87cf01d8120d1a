#include "common/restore/restart_list.h"

#include <new>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

RestartList_t* new_RestartList(void) { return new (std::nothrow) RestartList_t(); }

void delete_RestartList(RestartList_t* list) { delete list; }

uint16_t GetNumEntries(const RestartList_t* list) {
  return list != nullptr ? static_cast<uint16_t>(list->entries.size()) : 0;
}

RestartListEntry_t* GetItemAt(RestartList_t* list, uint16_t index) {
  if (list == nullptr || index >= list->entries.size()) return nullptr;
  return &list->entries[index];
}

RestartListEntry_t* AddRestartItem(RestartList_t* list, const RestartEntry_t& entry,
                                   const char* source) {
  if (list == nullptr) return nullptr;
  try {
    list->entries.push_back({entry, source != nullptr ? source : ""});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &list->entries.back();
}

int rmGetRestartList(Sess_o*, const char*, const char*, RestartList_t*) {
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "rmGetRestartList: restart lists are not read yet\n");
  return kRestartListMissing;
}
