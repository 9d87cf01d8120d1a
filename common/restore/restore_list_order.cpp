#include "common/restore/restore_list_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/string_utils.h"
#include "common/files/file_io.h"
#include "common/localdb/dc_list_obj.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"

namespace {

const RestEntry_t* entryAt(const void* p) { return *static_cast<RestEntry_t* const*>(p); }

bool isDir(const RestEntry_t* e) { return rpObjKind(e->attrib) == 2; }

// The comparisons hand the processor to others on platforms that need it;
// here that does nothing.
inline void SwitchProcess(int) {}

int keyCompare(const dsUint160_t& a, const dsUint160_t& b) {
  for (int i = 0; i < 5; i++) {
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i] ? -1 : 1;
  }
  return 0;
}

bool keyIsZero(const dsUint160_t& k) {
  for (uint32_t w : k.word)
    if (w != 0) return false;
  return true;
}

// qsort takes the comparisons as they are named; std::sort needs a strict
// "less" over the same answer.
template <int (*Cmp)(const void*, const void*)>
void sortBy(RestEntry_t** first, RestEntry_t** last) {
  std::sort(first, last, [](RestEntry_t* const& a, RestEntry_t* const& b) {
    return Cmp(&a, &b) < 0;
  });
}

bool sameName(const RestEntry_t* a, const RestEntry_t* b) {
  if (a->fsID != b->fsID) return false;
  int cs = fioFsIsCaseSensitive(b->attrib.fs, nullptr);
  return (a->hl == b->hl || strStrCmpFS(a->hl, b->hl, cs) == 0) &&
         strStrCmpFS(a->ll, b->ll, cs) == 0;
}

bool sameNameExact(const RestEntry_t* a, const RestEntry_t* b) {
  return a->fsID == b->fsID && StrCmp(a->hl, b->hl) == 0 && StrCmp(a->ll, b->ll) == 0;
}

void markChains(RestEntry_t** list, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    for (RestEntry_t* e = list[i]; e != nullptr; e = e->nextLink) {
      for (RestEntry_t* later = e->nextLink; later != nullptr; later = later->nextLink) {
        if (later->done == 0 && sameNameExact(e, later)) later->done = 1;
      }
    }
  }
}

// One run [first, end) of equal names: keep its first entry not yet marked.
void markRun(RestEntry_t** list, uint32_t first, uint32_t end, int dirsOnly) {
  uint32_t kept = first;
  while (kept < end && list[kept]->done != 0) kept++;
  if (kept == end) return;
  for (uint32_t i = kept + 1; i < end; i++) {
    if (dirsOnly == 0 || isDir(list[i])) list[i]->done = 1;
  }
}

}  // namespace

int SortCmp(const void* a, const void* b) {
  SwitchProcess(0);
  const RestEntry_t* x = entryAt(a);
  const RestEntry_t* y = entryAt(b);
  bool dx = isDir(x);
  bool dy = isDir(y);
  if (dx != dy) return dx ? -1 : 1;
  return keyCompare(x->restoreOrder, y->restoreOrder);
}

void SortRestList(RestEntry_t** list, uint32_t n) {
  if (list != nullptr && n > 1) sortBy<SortCmp>(list, list + n);
}

int SortCmpUnique(const void* a, const void* b) {
  SwitchProcess(0);
  const RestEntry_t* x = entryAt(a);
  const RestEntry_t* y = entryAt(b);
  if (x->fsID != y->fsID) return x->fsID < y->fsID ? -1 : 1;
  // Paths are interned: one pointer is one path, and collating it with
  // itself would walk it for nothing.
  int rc = x->hl == y->hl ? 0 : StrColl(x->hl, y->hl);
  if (rc != 0) return rc;
  rc = StrColl(x->ll, y->ll);
  if (rc != 0) return rc;
  // Later versions first.
  return -std::memcmp(&x->attrib.insDate, &y->attrib.insDate, sizeof(nfDate));
}

void rpSortUnique(void* restObj) {
  auto* o = static_cast<RestorePrivObject_t*>(restObj);
  if (o->restList != nullptr && o->listSize > 1)
    sortBy<SortCmpUnique>(o->restList, o->restList + o->listSize);
}

void DirSortRestList(void* restObj) {
  auto* o = static_cast<RestorePrivObject_t*>(restObj);
  if (o->restList == nullptr) return;
  uint32_t dirs = 0;
  while (dirs < o->listSize && isDir(o->restList[dirs])) dirs++;
  if (dirs <= 1) return;
  sortBy<SortCmpUnique>(o->restList, o->restList + dirs);
  MakeUnique(o->restList, o->listSize, 1);
}

void MakeUnique(RestEntry_t** list, uint32_t n, int dirsOnly) {
  if (list == nullptr || n == 0) return;
  markChains(list, n);
  uint32_t runStart = 0;
  for (uint32_t i = 1; i < n; i++) {
    SwitchProcess(0);
    if (!sameName(list[runStart], list[i])) {
      markRun(list, runStart, i, dirsOnly);
      runStart = i;
    }
  }
  markRun(list, runStart, n, dirsOnly);
}

void SynchSubFileEntries(RestEntry_t** list, uint32_t n, dcListObj_t* subfiles) {
  if (n == 0 || list == nullptr || subfiles == nullptr || subfiles->items == nullptr) return;
  uint32_t count = llGetNumItems(subfiles->items);
  uint32_t handled = 0;
  for (uint32_t i = 0; i < n && handled < count; i++) {
    SwitchProcess(0);
    RestEntry_t* delta = list[i];
    if (delta->isSubfile == 0 || delta->isBase != 0) continue;
    handled++;
    if (subfiles->synchEntry != nullptr) subfiles->synchEntry(subfiles, delta->objId, delta->done);
    for (uint32_t j = i + 1; j < n; j++) {
      RestEntry_t* base = list[j];
      if (base->isBase != 0 && base->objId == delta->partnerId && base->baseSynced == 0) {
        base->done = delta->done;
        base->baseSynced = 1;
        break;
      }
    }
  }
}

namespace {

bool underCatRoot(const RestEntry_t* e) {
  return e->hl != nullptr && std::strstr(e->hl, "\\CatRoot\\") != nullptr;
}

}  // namespace

int CatCmp(const void* a, const void* b) {
  SwitchProcess(0);
  bool x = underCatRoot(entryAt(a));
  bool y = underCatRoot(entryAt(b));
  if (x == y) return 0;
  return x ? -1 : 1;
}

void SysObjSortRestList(RestEntry_t** list, uint32_t n) {
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "=========> Entering SysObjSortRestList\n");
  if (list != nullptr && n > 1) {
    std::stable_partition(list, list + n, underCatRoot);
    uint32_t cat = 0;
    while (cat < n && underCatRoot(list[cat])) cat++;
    SortRestList(list, cat);
    SortRestList(list + cat, n - cat);
  }
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "=========> Exit SysObjSortRestList\n");
}

int nwDirCmp(const void* a, const void* b) {
  SwitchProcess(0);
  bool x = isDir(entryAt(a));
  bool y = isDir(entryAt(b));
  if (x == y) return 0;
  return x ? -1 : 1;
}

int nwDirSort(const void* a, const void* b) {
  SwitchProcess(0);
  const RestEntry_t* x = entryAt(a);
  const RestEntry_t* y = entryAt(b);
  int rc = StriCmp(x->hl, y->hl);
  return rc != 0 ? rc : StriCmp(x->ll, y->ll);
}

void nwSortRestList(RestEntry_t** list, uint32_t n) {
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "=========> Entering nwSortRestList\n");
  if (list == nullptr || n == 0) return;
  std::stable_partition(list, list + n, isDir);
  uint32_t dirs = 0;
  while (dirs < n && isDir(list[dirs])) dirs++;
  if (dirs > 1) sortBy<nwDirSort>(list, list + dirs);
  uint32_t schema = dirs;
  for (uint32_t i = 0; i < dirs; i++) {
    if (list[i]->destLl != nullptr && StriCmp(list[i]->destLl, ".SCHEMA") == 0) schema = i;
  }
  if (schema != dirs && schema != 0) std::rotate(list, list + schema, list + schema + 1);
  SortRestList(list + dirs, n - dirs);
}

void DebugRestEntry(const RestEntry_t* e) {
  if (!(TR_TXN || TR_GENERAL) || e == nullptr) return;
  trNlsPrintf(__FILE__, __LINE__, 21760, e->ll != nullptr ? e->ll : "", e->restoreOrder.word[0],
              e->restoreOrder.word[1], e->restoreOrder.word[2], e->restoreOrder.word[3],
              e->restoreOrder.word[4]);
}

void TestRestList(RestEntry_t** list, uint32_t n) {
  if (!(TR_TXN || TR_GENERAL) || list == nullptr) return;
  if (n > 16383) {
    DebugRestEntry(list[0]);
    DebugRestEntry(list[16384]);
    trNlsPrintf(__FILE__, __LINE__, 21753);
    if (list[0]->restoreOrder == list[16384]->restoreOrder) trNlsPrintf(__FILE__, __LINE__, 21754);
  }
  trNlsPrintf(__FILE__, __LINE__, 21756);
  bool fault = false;
  for (uint32_t i = 0; i + 1 < n; i++) {
    trNlsPrintf(__FILE__, __LINE__, 21757, int(i));
    DebugRestEntry(list[i]);
    if (!keyIsZero(list[i]->restoreOrder) &&
        keyCompare(list[i]->restoreOrder, list[i + 1]->restoreOrder) >= 0) {
      fault = true;
      break;
    }
  }
  trNlsPrintf(__FILE__, __LINE__, fault ? 21758 : 21759);
}
