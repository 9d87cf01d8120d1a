#include "common/options/incl_excl_reload.h"

#include <mutex>
#include <shared_mutex>

#include "common/options/incl_excl.h"
#include "common/options/option_table.h"

namespace {

// Moves the server's entries of *live to the tail of *retired, then puts
// *staged in front of *live.
template <typename Entry>
void replaceServerEntries(Entry** live, Entry** staged, Entry** retired) {
  Entry** retiredTail = retired;
  while (*retiredTail != nullptr) retiredTail = &(*retiredTail)->next;
  for (Entry** link = live; *link != nullptr;) {
    Entry* entry = *link;
    if (ieIsServerStatement(entry->optSource, entry->sourceTag)) {
      *link = entry->next;
      entry->next = nullptr;
      *retiredTail = entry;
      retiredTail = &entry->next;
    } else {
      link = &entry->next;
    }
  }
  if (*staged == nullptr) return;
  Entry* last = *staged;
  while (last->next != nullptr) last = last->next;
  last->next = *live;
  *live = *staged;
  *staged = nullptr;
}

}  // namespace

bool ieIsServerStatement(unsigned optSource, unsigned sourceTag) {
  return (optSource & (kOptSrcServer | kOptSrcServerForced)) != 0 || sourceTag == kIESrcServer;
}

void ieSwapServerStatements(inclExclObj* live, inclExclObj* staged, inclExclObj* retired) {
  if (live == nullptr || staged == nullptr || retired == nullptr) return;
  std::unique_lock<std::shared_mutex> swap(live->walkLock);
  replaceServerEntries(&live->fileInExList, &staged->fileInExList, &retired->fileInExList);
  replaceServerEntries(&live->dfsFileInExList, &staged->dfsFileInExList,
                       &retired->dfsFileInExList);
  replaceServerEntries(&live->sizeInclList, &staged->sizeInclList, &retired->sizeInclList);
  replaceServerEntries(&live->dirExList, &staged->dirExList, &retired->dirExList);
  replaceServerEntries(&live->fsExList, &staged->fsExList, &retired->fsExList);
  replaceServerEntries(&live->dfsDirExList, &staged->dfsDirExList, &retired->dfsDirExList);
  if (staged->restoreExclude) live->restoreExclude = 1;
}
