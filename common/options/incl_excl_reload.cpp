/*
 * Replaces one set of list entries in a shared object with another built aside, so that the
 * exclusive lock covers little more than the relinking. ieBeginServerStatements hands out a copy
 * of the options that points at an empty staging object, the caller validates statements against
 * that copy, and ieEndServerStatements swaps the lists through ieSwapServerStatements and frees
 * the rest. A begin that returns 0 needs an end, since the stage owns the copy and the staging
 * object. Options without an include/exclude object are staged as they are, with nothing to swap.
 */
#include "common/options/incl_excl_reload.h"

#include <mutex>
#include <shared_mutex>

#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/option_table.h"

namespace {

// Moves the server's entries of *live to the tail of *retired, then puts
// *staged in front of *live.
template <typename Entry>
void replaceServerEntries(Entry** live, Entry** staged, Entry** retired) {
  Entry** retiredTail = retired;
  while (*retiredTail != nullptr) retiredTail = &(*retiredTail)->next;
  // link is the address of the pointer leading to the current entry, so a head and a middle entry
  // are unlinked alike. After an unlink it stays put, because it already leads to the next entry.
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

int ieBeginServerStatements(clientOptions* options, ieServerStatementStage* stage) {
  *stage = ieServerStatementStage{};
  if (options == nullptr) return 0;
  inclExclObj* live = options->inclExcl;
  stage->options = options;
  if (live == nullptr) return 0;
  inclExclObj* staged = new_InclExclObject();
  if (staged == nullptr) return kOptRcNoMemory;
  staged->specialChars = live->specialChars;
  staged->curSourceTag = kIESrcServer;
  clientOptions* copy = nullptr;
  if (ouCloneOptions(options, &copy) != 0) {
    delete_InclExclObject(staged);
    *stage = ieServerStatementStage{};
    return kOptRcNoMemory;
  }
  // The copy is this thread's alone: pointing it at the staging object
  // changes nothing another thread reads.
  copy->inclExcl = staged;
  stage->options = copy;
  stage->staged = staged;
  stage->copy = copy;
  return 0;
}

void ieEndServerStatements(clientOptions* options, ieServerStatementStage* stage, int keep) {
  if (stage->staged != nullptr && options != nullptr && options->inclExcl != nullptr) {
    // Emptying the staging object first turns the swap below into a plain removal: the old server
    // entries go and nothing takes their place.
    if (!keep) cleanUp_InclExclObject(stage->staged);
    inclExclObj retired;
    ieSwapServerStatements(options->inclExcl, stage->staged, &retired);
    cleanUp_InclExclObject(&retired);
  }
  delete_InclExclObject(stage->staged);
  if (stage->copy != nullptr) {
    // The staging object is already deleted, so the copy must let go of it before being deleted
    // itself.
    stage->copy->inclExcl = nullptr;
    ouDeleteShadowOpts(&stage->copy);
  }
  *stage = ieServerStatementStage{};
}
