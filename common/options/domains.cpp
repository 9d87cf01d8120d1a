/*
 * Builds, edits, copies and prints singly linked lists of file-system names for clientOptions.
 * Names enter through addEntry, which drops duplicates and then appends, or inserts at
 * domainSysMark, the last entry that a rebuild keeps. optGetLocalFS does that rebuild: it
 * truncates the list once sysOptionsRead is set, turns the flags into a selection mask and adds
 * the mount points fsListFor returns. optDomainDisplay may run that expansion, then applies the
 * exclusions and prints, while optDomainTrace writes the lists as they stand. Code that frees
 * entries of domainList must keep the mark valid.
 */
#include "common/options/domains.h"

#include <cstdlib>
#include <cstring>

#include "common/core/stream_wrappers.h"
#include "common/core/string_utils.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/options/client_options.h"
#include "common/platform/mount_table.h"

namespace {

// GetFSList's selection bits.
constexpr int kSelLocal = kDomAllLocal;
constexpr int kSelLofs = kDomLoopback;
constexpr int kSelNfs = kDomAllNfs;
constexpr int kSelAutoNfs = kDomAutoNfs;
constexpr int kSelAutoLofs = kDomAutoLocal;

// Process-wide override, looked up at each fsListFor call.
options::fsListSource_t fsSource = nullptr;

// The keyword names in the order the displays show them.
struct KeywordName {
  uint32_t bit;
  const char* name;
};
constexpr KeywordName kKeywordNames[] = {
    {kDomKwAllLocal, "ALL-LOCAL"},        {kDomKwAllNfs, "ALL-NFS"},
    {kDomKwAllAutoNfs, "ALL-AUTO-NFS"},   {kDomKwAllLofs, "ALL-LOFS"},
    {kDomKwAllAutoLofs, "ALL-AUTO-LOFS"}, {kDomKwAllNas, "ALL-NAS"},
};

// The block holds the link, the name and its terminator: with name at offset 8, "/home" takes 8 +
// 5 + 1 = 14 bytes. The null next keeps a list terminated while it is being built.
DomainEntryList* newEntry(const char* name) {
  size_t length = strlen(name);
  auto* entry = static_cast<DomainEntryList*>(
      vltMalloc(offsetof(DomainEntryList, name) + length + 1, __FILE__, __LINE__));
  if (entry == nullptr) return nullptr;
  entry->next = nullptr;
  memcpy(entry->name, name, length + 1);
  return entry;
}

// Compares addresses and does not read through entry, so a mark that has left the list can still
// be tested.
bool contains(const DomainEntryList* list, const DomainEntryList* entry) {
  for (; list != nullptr; list = list->next)
    if (list == entry) return true;
  return false;
}

void append(DomainEntryList** list, DomainEntryList* entry) {
  DomainEntryList** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
}

// The insert-at-mark request of the process's options applies to their own
// DOMAIN list only: the mark is an entry of that list.
bool insertAtMark(DomainEntryList** list) {
  return optionsP != nullptr && optionsP->domainInsertAtMark != 0 && list == &optionsP->domainList;
}

// Needs a non-null optionsP, which insertAtMark has checked. Because the mark moves to the new
// entry, successive requests keep their order: with the mark on /a, requests for /c and then /d
// give /a, /c, /d.
void addAtMark(DomainEntryList** list, DomainEntryList* entry) {
  DomainEntryList* mark = optionsP->domainSysMark;
  if (mark == nullptr || !contains(*list, mark)) {
    entry->next = *list;
    *list = entry;
  } else {
    entry->next = mark->next;
    mark->next = entry;
  }
  optionsP->domainSysMark = entry;
}

int addEntry(const char* name, DomainEntryList** list, bool mayUseMark) {
  if (name == nullptr || list == nullptr) return 0;
  // Read before the flag is cleared below, or the request would be lost.
  bool atMark = mayUseMark && insertAtMark(list);
  // The request to insert at the mark is for this one call, whatever it does.
  if (optionsP != nullptr) optionsP->domainInsertAtMark = 0;
  for (const DomainEntryList* e = *list; e != nullptr; e = e->next)
    if (strStrCmpFS(e->name, name) == 0) return 1;
  DomainEntryList* entry = newEntry(name);
  if (entry == nullptr) {
    trNlsPrintf(__FILE__, __LINE__, 21317, name);
    return 0;
  }
  if (atMark) {
    addAtMark(list, entry);
  } else {
    append(list, entry);
  }
  return 1;
}

// One line per entry: label, then the name; the none text for an empty list.
void printList(const char* label, const char* none, const DomainEntryList* list) {
  if (list == nullptr) {
    // The none text brings its own newline; the entry lines get theirs from the format.
    pkPrintf(0, "%s", none);
    return;
  }
  for (; list != nullptr; list = list->next) pkPrintf(0, "%s%s\n", label, list->name);
}

void traceList(const char* label, const DomainEntryList* list) {
  if (list == nullptr) {
    trPrintf(__FILE__, __LINE__, "%21s %s\n", label, "not specified");
    return;
  }
  for (; list != nullptr; list = list->next)
    trPrintf(__FILE__, __LINE__, "%21s %s\n", label, list->name);
}

}  // namespace

int optAddDomainEntry(const char* name, DomainEntryList** list) {
  return addEntry(name, list, true);
}

int optAddDomainEntry(const wchar_t* name, DomainEntryList** list) {
  if (name == nullptr) return 0;
  // With a null target wcstombs only counts the bytes, terminator excluded. It returns -1 for a
  // character the current locale cannot convert, and then nothing is added.
  size_t length = wcstombs(nullptr, name, 0);
  if (length == static_cast<size_t>(-1)) return 0;
  char* narrow = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (narrow == nullptr) return 0;
  wcstombs(narrow, name, length + 1);
  int rc = addEntry(narrow, list, false);
  vltFree(narrow, __FILE__, __LINE__);
  return rc;
}

// Leaves domainSysMark alone, so a caller that frees the marked entry has to reset the mark
// itself.
void optFreeDomainList(DomainEntryList** list) {
  if (list == nullptr) return;
  DomainEntryList* e = *list;
  while (e != nullptr) {
    // The link lives in the block being freed, so it is read first.
    DomainEntryList* next = e->next;
    vltFree(e, __FILE__, __LINE__);
    e = next;
  }
  *list = nullptr;
}

DomainEntryList* optCopyDomainList(const DomainEntryList* list, const DomainEntryList* mark,
                                   DomainEntryList** markCopy) {
  if (markCopy != nullptr) *markCopy = nullptr;
  DomainEntryList* head = nullptr;
  DomainEntryList** tail = &head;
  for (const DomainEntryList* e = list; e != nullptr; e = e->next) {
    DomainEntryList* copy = newEntry(e->name);
    if (copy == nullptr) {
      // The partial copy is already null-terminated and can be freed as a list. *markCopy may
      // point into it, hence the second reset.
      optFreeDomainList(&head);
      if (markCopy != nullptr) *markCopy = nullptr;
      return nullptr;
    }
    if (e == mark && markCopy != nullptr) *markCopy = copy;
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

namespace options {

void setFsListSource(fsListSource_t source) { fsSource = source; }

char** fsListFor(int domainMask) {
  return fsSource != nullptr ? fsSource(domainMask) : GetFSList(domainMask);
}

}  // namespace options

int clientOptions::optGetLocalFS(int /*flag*/) {
  int bits = implicitLocal ? kSelLocal : 0;
  // Entries behind the mark are dropped so that names from an earlier expansion do not linger:
  // /sys1 (marked), /stale becomes /sys1. The contains test comes first because the next step
  // reads through the mark.
  if (sysOptionsRead) {
    if (domainSysMark != nullptr && contains(domainList, domainSysMark)) {
      optFreeDomainList(&domainSysMark->next);
    } else {
      optFreeDomainList(&domainList);
      domainSysMark = nullptr;
    }
  }
  // allLocal sets the same bit as implicitLocal, so having both changes nothing. With the values
  // the tests expect, allLocal and allNfs give 0x40 | 0x80 = 0xC0.
  if (allLocal) bits |= kSelLocal;
  if (allLofs) bits |= kSelLofs;
  if (allNfs) bits |= kSelNfs;
  if (allAutoNfs) bits |= kSelAutoNfs;
  if (allAutoLofs) bits |= kSelAutoLofs;

  char** names = options::fsListFor(bits);
  int rc = 0;
  for (char** n = names; n != nullptr && *n != nullptr; ++n) {
    // Whole names only: /tmp is skipped, /tmp/data is not.
    if (strcmp(*n, "/tmp") == 0 || strcmp(*n, "/vrm") == 0) continue;
    if (optAddDomainEntry(*n, &domainList) == 0) {
      // Leaves the loop, not the function, so names is still freed. Entries added so far stay, and
      // domainInsertPending keeps its value.
      rc = 1;
      break;
    }
  }
  platform::freeFSList(names);
  if (rc == 0) domainInsertPending = 0;
  return rc;
}

int clientOptions::optFSNotAllLocal(const char* name) {
  if (domainSysMark == nullptr || domainList == nullptr || name == nullptr) return 0;
  // The walk ends at whichever comes first, an entry of that name or the mark: with /a, /b, /c and
  // the mark on /b, asking for /c gives 1 at /b.
  for (const DomainEntryList* e = domainList; e != nullptr; e = e->next) {
    if (strStrCmpFS(e->name, name) == 0 || e == domainSysMark) return 1;
  }
  return 0;
}

void clientOptions::optDomainRemoveEntries(DomainEntryList* exclusions, DomainEntryList** list) {
  if (list == nullptr || *list == nullptr) return;
  for (DomainEntryList* e = *list; e != nullptr; e = e->next)
    for (const DomainEntryList* x = exclusions; x != nullptr; x = x->next)
      if (strStrCmpFS(e->name, x->name) == 0) {
        // An empty name is the removal sign for the second pass, which also unlinks an entry whose
        // name was empty before.
        e->name[0] = '\0';
        break;
      }
  // Unlink the blanked entries. The system-file mark never dangles: when its
  // entry goes it moves to the entry before it.
  DomainEntryList* previous = nullptr;
  DomainEntryList** link = list;
  while (*link != nullptr) {
    DomainEntryList* e = *link;
    if (e->name[0] != '\0') {
      previous = e;
      link = &e->next;
      continue;
    }
    // previous is the last entry kept, so the mark skips a whole run of removed entries and
    // becomes null when none before it is kept.
    if (e == domainSysMark) domainSysMark = previous;
    *link = e->next;
    vltFree(e, __FILE__, __LINE__);
  }
}

void clientOptions::optDomainDisplay(void) {
  // Expansion has to precede the exclusions, or it would add excluded names back. Both steps
  // change domainList itself, not a copy for printing.
  if (allLocal || (domainKeywords & kDomKwAllLocal) != 0) optGetLocalFS(0);
  optDomainRemoveEntries(domainExclList, &domainList);

  pkPrintf(0, "Domain specifications:\n");
  // 0x3F covers the six kDomKw bits, 0x01 to 0x20. A further keyword needs a wider mask here and
  // in optDomainTrace, and a row in kKeywordNames.
  if ((domainKeywords & 0x3F) == 0) {
    pkPrintf(0, "domain keywords: not specified\n");
  } else {
    for (const KeywordName& k : kKeywordNames)
      if (domainKeywords & k.bit) pkPrintf(0, "domain keywords: %s\n", k.name);
  }
  printList("-domain       : ", "-domain        : not specified\n", domainExclList);
  pkPrintf(0, "Domains in effect:\n");
  printList("domain         : ", "domain         : not specified\n", domainList);
  printList("domain.image   : ", "domain.image   : not specified\n", domainImageList);
  printList("domain.nas     : ", "domain.nas     : not specified\n", domainNasList);
  printList("domain.snapshot : ", "domain.snapshot     : not specified\n", domainSnapshotList);
}

void clientOptions::optDomainTrace(void) {
  trNlsPrintf(__FILE__, __LINE__, 9617);
  if ((domainKeywords & 0x3F) == 0) {
    trPrintf(__FILE__, __LINE__, "%21s %s\n", "domainKeywords", "not specified");
  } else {
    for (const KeywordName& k : kKeywordNames)
      if (domainKeywords & k.bit)
        trPrintf(__FILE__, __LINE__, "%21s %s\n", "domainKeywords", k.name);
  }
  // Nothing is expanded or excluded here, so a name can show up under both domain and -domain.
  traceList("domain", domainList);
  traceList("-domain", domainExclList);
  traceList("domain.image", domainImageList);
  traceList("domain.nas", domainNasList);
}
