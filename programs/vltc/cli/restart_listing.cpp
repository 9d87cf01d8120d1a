// The listing of the server's restartable restores, one numbered block per
// entry.
#include "programs/vltc/cli/restart_listing.h"

#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/restore/restart_list.h"
#include "programs/vltc/cli/paged_output.h"

namespace {

// The answer of WqcDisplayResp that ends the listing.
constexpr int kRcUserQuit = 101;


}  // namespace

void WqcPrintRestQryResp(RestartList_t* list) {
  if (list == nullptr) return;
  // One running line count for the whole listing, passed to each output call so that paging
  // carries on from one entry to the next.
  int lines = 0;
  uint16_t count = list->GetNumEntries(list);
  for (uint16_t i = 0; i < count; ++i) {
    RestartEntry_t* entry = list->GetItemAt(list, i);
    if (entry == nullptr) break;
    char date[32] = {}, time[32] = {};
    dateFmt(&entry->restoreDate, date, time);
    // Entries are numbered from 1, so index 0 prints as 1. A false result from any of these calls
    // abandons the rest of the listing.
    if (!clcShowMessage(&lines, 11561, static_cast<int>(i) + 1)) return;
    if (!clcShowMessage(&lines, 11562, date, time)) return;
    if (!clcShowMessage(&lines, 11563, entry->owner)) return;
    if (!clcShowMessage(&lines, 11564, entry->source)) return;
    // An empty destination selects message 11566, which takes no argument, in place of 11565 with
    // the path.
    bool inPlace = entry->destination[0] == '\0';
    if (!(inPlace ? clcShowMessage(&lines, 11566)
                  : clcShowMessage(&lines, 11565, entry->destination)))
      return;
    if (WqcDisplayResp(" ", &lines) == kRcUserQuit) return;
  }
}
