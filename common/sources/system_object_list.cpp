/*
 * Keeps the restore requests for system objects in a linked list whose entries own a restore spec
 * and the memory pool it is built from. addSystemObject adds a request unless one of spec type 0
 * is listed, while addVssObject keeps one entry per named file space and lets later objects share
 * it. The lookups hand out pointers that still belong to the list, so they end with it. No VSS
 * work is carried out here: components are dropped again and startVssRequest does little more than
 * trace. After a restore, postProcess decides which entries get the reboot message.
 */
#include "common/sources/system_object_list.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"

namespace {

constexpr char kBackupState[] = "BACKUP_STATE";
constexpr char kVssMetadata[] = "\\VSS_METADATA";
// Path separators kept by startVssRequest's cut of a backup-set name.
constexpr int kVssNameSeparatorsKept = 5;

// All three texts are passed whatever the format uses, and printf ignores the surplus. They must
// not be null, which is why callers wrap theirs in orEmpty.
void trace(const char* format, const char* a = "", const char* b = "", const char* c = "") {
  if (TR_RESTORE || TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, format, a, b, c);
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Returns 102 so that a caller can log and leave in one statement. The line is the caller's, and
// the message names addVssObject as the routine.
int noMemory(const char* what, int line) {
  char* text = nullptr;
  nlLogMessage(text, 5250, "addVssObject", what, 102, __FILE__, line);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return 102;
}

// A missing restore object simply means no session.
Sess_o* sessionOf(void* restObj) {
  return restObj != nullptr ? static_cast<RestorePrivObject_t*>(restObj)->sess : nullptr;
}

// Writes year to second as 14 digits: 2024-03-05 14:07:09 becomes "20240305140709". Without
// attributes the zeroed date gives 14 zeros. The remainders keep a value that is too large from
// widening its field and shifting those after it.
void makeDateStamp(const Attrib* attrib, char* out) {
  dsDate_t d{};
  if (attrib != nullptr) dateNfdateToDsdate(&attrib->insDate, &d);
  snprintf(out, sources::kSysObjDateStampSize, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", d.year % 10000,
           d.month % 100, d.day % 100, d.hour % 100, d.minute % 100, d.second % 100);
}

// Cuts the text at its n-th "/" (the separator goes too); fewer stay whole.
void cutAtSeparator(char* text, int n) {
  if (text == nullptr) return;
  int seen = 0;
  for (char* p = text; *p != '\0'; ++p) {
    // With n = 5, "/a/b/c/d/e" is cut at the slash before "e" and leaves "/a/b/c/d". A leading
    // slash counts as the first.
    if (*p == '/' && ++seen == n) {
      *p = '\0';
      return;
    }
  }
}

}  // namespace

// FreeList is handed over as the list's destructor, so deleting the list releases the entries as
// well. The list can be null after a failed allocation, hence the tests for it in the methods.
DccSystemObjectList::DccSystemObjectList() : list(new_LinkedList(FreeList, 0)) {}

DccSystemObjectList::~DccSystemObjectList() { delete_LinkedList(list); }

// Also used for entries that newEntry or the add methods could not finish, so every part may be
// missing. The spec was built from the pool and has to be deleted before the pool is destroyed;
// the entry itself goes last because it holds both.
void DccSystemObjectList::FreeList(void* item) {
  auto* entry = static_cast<sysObjEntry_t*>(item);
  if (entry == nullptr) return;
  if (entry->text != nullptr) vltFree(entry->text, __FILE__, __LINE__);
  if (entry->spec != nullptr) {
    // The single object's attributes come from the tracked heap, the rest of
    // the request from the entry's pool.
    if (entry->spec->objAttrib != nullptr) vltFree(entry->spec->objAttrib, __FILE__, __LINE__);
    // Cleared so that delete_RestoreSpec does not meet a pointer that has just been freed.
    entry->spec->objAttrib = nullptr;
    delete_RestoreSpec(entry->spec);
  }
  if (entry->memPool >= 0) vltpDestroy(entry->memPool, __FILE__, __LINE__);
  vltFree(entry, __FILE__, __LINE__);
}

uint32_t DccSystemObjectList::entryCount() const {
  return list != nullptr ? llGetNumItems(list) : 0;
}

// Gives null both for a missing list and for an index without a node.
sysObjEntry_t* DccSystemObjectList::entryAt(uint32_t index) const {
  llNode_t* node = list != nullptr ? llGetItemAt(list, index) : nullptr;
  return node != nullptr ? static_cast<sysObjEntry_t*>(node->data) : nullptr;
}

// The code is set to 102 first, so the early returns need not set it; it becomes 0 only once the
// entry has both a pool and a spec. Until it is inserted in the list, the caller must release it
// with FreeList.
sysObjEntry_t* DccSystemObjectList::newEntry(int* rc) {
  *rc = 102;
  // The zeroed memory matters: FreeList tells from null pointers which parts were never made.
  auto* entry = static_cast<sysObjEntry_t*>(vltCalloc(1, sizeof(sysObjEntry_t), __FILE__, __LINE__));
  if (entry == nullptr) return nullptr;
  entry->memPool = vltpCreate(1, __FILE__, __LINE__);
  if (entry->memPool < 0) {
    FreeList(entry);
    return nullptr;
  }
  entry->spec = new_RestoreSpec(entry->memPool);
  if (entry->spec == nullptr) {
    FreeList(entry);
    return nullptr;
  }
  *rc = 0;
  return entry;
}

// Compares without regard to case, so "SYS" and "sys" share an entry. The spec is used without a
// test because newEntry hands out no entry lacking one. A null name matches nothing.
sysObjEntry_t* DccSystemObjectList::findByFsName(const char* fsName) const {
  if (fsName == nullptr) return nullptr;
  for (llNode_t* node = list != nullptr ? list->head : nullptr; node != nullptr; node = node->next) {
    auto* entry = static_cast<sysObjEntry_t*>(node->data);
    if (entry->spec->fsName != nullptr && strcasecmp(entry->spec->fsName, fsName) == 0)
      return entry;
  }
  return nullptr;
}

int DccSystemObjectList::addSystemObject(void*, const char*, fileSpec_t* fileSpec,
                                         Attrib* attrib, uint64_t groupId) {
  // With this test setting on, the call reports success and adds nothing.
  if (TEST_SYSTEMOBJECT.on && TEST_SYSTEMOBJECT.value != 0) return 0;
  if (list == nullptr) return 102;
  for (llNode_t* node = list->head; node != nullptr; node = node->next) {
    // A second system object is not an error: the first request stands and the caller gets 0.
    if (static_cast<sysObjEntry_t*>(node->data)->spec->specType == 0) {
      trace("addSystemObject(): a system object is listed already (duplicate)\n");
      return 0;
    }
  }
  int rc = 0;
  sysObjEntry_t* entry = newEntry(&rc);
  if (entry == nullptr) return rc;
  RestoreSpec_t* spec = entry->spec;
  rc = rmInitSysObjSpec(spec, 0, 1);
  if (rc == 0 && fileSpec != nullptr) {
    // Copied into the entry's pool, so the copy lives as long as the request and does not depend
    // on the caller's file spec.
    spec->fileSpec = fmMPCopyFileSpec(entry->memPool, fileSpec);
    if (spec->fileSpec == nullptr) rc = 102;
  }
  if (rc == 0 && attrib != nullptr && spec->objAttrib != nullptr)
    rc = fioCopyAttrib(spec->objAttrib, attrib);
  // Any failure up to here is reported as 102, whatever code the step gave. The entry is not in
  // the list yet, so it must be freed here; after the insertion the list owns it.
  if (rc != 0 || llInsertAtBottom(list, entry) == nullptr) {
    FreeList(entry);
    return 102;
  }
  spec->sysObjFlag = 1;
  entry->groupId = groupId;
  return 0;
}

// Finds or creates the entry for the object's file space. A later object of the same file space
// reuses it, and the group id and date stamp remain those of the first.
int DccSystemObjectList::addVssObject(void* restObj, const char* fsName, const char* path,
                                      const char* name, Attrib* attrib, fileSpec_t* fileSpec,
                                      uint64_t groupId) {
  trace("addVssObject(): file space %s path %s name %s\n", orEmpty(fsName), orEmpty(path),
        orEmpty(name));
  if (list == nullptr) return noMemory("no memory for the request's mempool.", __LINE__);
  std::string hl = orEmpty(path);
  // "/BACKUP_STATE/" and "/BACKUP_STATE" are to be treated alike, so one trailing slash is dropped
  // before the comparison.
  if (!hl.empty() && hl.back() == '/') hl.pop_back();
  // The first test skips the leading separator and compares the next 12 characters, so longer
  // paths that begin this way match too. The second needs the whole path to be equal. Such objects
  // are accepted without an entry.
  if ((hl.size() > 1 && hl.compare(1, sizeof kBackupState - 1, kBackupState) == 0) ||
      hl == kVssMetadata)
    return 0;
  // No VSS requestor exists on this platform: the context's handle stays 0.
  trace("addVssObject(): starting the VSS requestor for %s\n", orEmpty(fsName));
  sysObjEntry_t* entry = findByFsName(fsName);
  if (entry == nullptr) {
    int rc = 0;
    entry = newEntry(&rc);
    if (entry == nullptr) return noMemory("no memory for the request's mempool.", __LINE__);
    RestoreSpec_t* spec = entry->spec;
    // The name is duplicated in the pool because findByFsName compares against it long after the
    // caller's text may be gone.
    spec->fsName = mpStrDup(entry->memPool, orEmpty(fsName));
    if (spec->fsName == nullptr ||
        spec->initDefaultSpec(spec, sessionOf(restObj), fileSpec, nullptr, sources::kSysObjVssFunc,
                              1) != 0) {
      FreeList(entry);
      return noMemory("no memory for the request's mempool.", __LINE__);
    }
    spec->specType = sources::kSysObjTypeVss;
    spec->vssCompList = new_LinkedList(StandardFreeDestructor, 0);
    if (spec->vssCompList == nullptr) {
      FreeList(entry);
      return noMemory("no memory for vssReqList.", __LINE__);
    }
    // Set before the insertion, so a listed entry already has its group and date stamp.
    entry->groupId = groupId;
    makeDateStamp(attrib, entry->dateStamp);
    if (llInsertAtBottom(list, entry) == nullptr) {
      FreeList(entry);
      return noMemory("no memory for the request's mempool.", __LINE__);
    }
  }
  auto* comp =
      static_cast<vssComponent_t*>(vltCalloc(1, sizeof(vssComponent_t), __FILE__, __LINE__));
  // The entry stays listed when this fails, so the file space remains known although the object is
  // answered with 102.
  if (comp == nullptr) return noMemory("no memory for vssComponent_t.", __LINE__);
  std::string compPath = std::string("/") + orEmpty(name);
  // No VSS writer knows the component here: it stays empty and is dropped.
  trace("addVssObject(): no writer component for %s\n", compPath.c_str());
  // The component was never linked into vssCompList, so it must be released here.
  vltFree(comp, __FILE__, __LINE__);
  return 0;
}

// Acts on entries whose file space matches without regard to case, and returns 0 whether or not
// one does.
int DccSystemObjectList::startVssRequest(void*, RestoreSpec_t* spec, const char* fsName) {
  for (llNode_t* node = list != nullptr ? list->head : nullptr; node != nullptr; node = node->next) {
    auto* entry = static_cast<sysObjEntry_t*>(node->data);
    if (fsName == nullptr || entry->spec->fsName == nullptr ||
        strcasecmp(entry->spec->fsName, fsName) != 0)
      continue;
    // This shortens the caller's own text in place. Repeating it for another matching entry
    // changes nothing, because four separators are left and the cut needs a fifth.
    if (spec != nullptr && spec->func == kFuncBackupSet && spec->fileSpec != nullptr)
      cutAtSeparator(spec->fileSpec->hl, kVssNameSeparatorsKept);
    trace("startVssRequest(): the VSS restore of %s is neither started nor prepared here\n",
          fsName);
  }
  return 0;
}

// The first entry with the group id wins. The spec handed out stays owned by the list and must not
// be deleted by the caller; a null spec just asks whether the group exists. On -1, *spec is left
// as it was.
int DccSystemObjectList::getGroupInfo(uint64_t groupId, RestoreSpec_t** spec) {
  for (llNode_t* node = list != nullptr ? list->head : nullptr; node != nullptr; node = node->next) {
    auto* entry = static_cast<sysObjEntry_t*>(node->data);
    if (entry->groupId == groupId) {
      if (spec != nullptr) *spec = entry->spec;
      return 0;
    }
  }
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "getGroupInfo(): no entry for group %llu\n",
             static_cast<unsigned long long>(groupId));
  return -1;
}

// Depends on the id alone: 0 marks a leader, any other value a member, and the list is not
// consulted.
uint8_t DccSystemObjectList::getObjectType(uint64_t groupId) {
  return groupId == 0 ? sources::kSysObjTypeLeader : sources::kSysObjTypeMember;
}

// Entries of other types get their message at once, while VSS entries share a single one. If A and
// B carry the reboot bit and C does not, B alone is remembered and reported after the loop.
int DccSystemObjectList::postProcess(void* restObj) {
  sysObjEntry_t* lastVss = nullptr;
  for (llNode_t* node = list != nullptr ? list->head : nullptr; node != nullptr; node = node->next) {
    auto* entry = static_cast<sysObjEntry_t*>(node->data);
    if (entry->spec->specType != sources::kSysObjTypeVss)
      SetRebootMsg(restObj, entry->spec, sources::kSysObjRebootMsg);
    else if (entry->spec->vssState1 & sources::kSysObjCompRebootBit)
      lastVss = entry;
  }
  if (lastVss != nullptr) SetRebootMsg(restObj, lastVss->spec, sources::kSysObjRebootMsg);
  return 0;
}

// The search does not stop at a hit, so with duplicate object ids the last component is returned.
// The result belongs to its entry's component list. Null means that no file space or no object id
// matched.
vssComponent_t* DccSystemObjectList::findVssCompForObject(const char* fsName, uint64_t objId) {
  vssComponent_t* found = nullptr;
  for (llNode_t* node = list != nullptr ? list->head : nullptr; node != nullptr; node = node->next) {
    auto* entry = static_cast<sysObjEntry_t*>(node->data);
    if (fsName == nullptr || entry->spec->fsName == nullptr ||
        strcasecmp(entry->spec->fsName, fsName) != 0 || entry->spec->vssCompList == nullptr)
      continue;
    for (llNode_t* c = entry->spec->vssCompList->head; c != nullptr; c = c->next) {
      auto* comp = static_cast<vssComponent_t*>(c->data);
      if (comp != nullptr && comp->objId == objId) found = comp;
    }
  }
  return found;
}
