/*
 * Keeps a table of the file systems on the machine as a linked list of entries, with the entries
 * and their strings held in one memory pool owned by the table. A table is created with its
 * function slots filled, and callers work through those slots. It is either rebuilt from the
 * platform's list or extended by one file system at a time, and both routes end in addEntry under
 * the table's mutex. Lookups, walks, getters and setters take no lock themselves. Removing the
 * contents destroys the pool too, so nothing can be added to that table afterwards.
 */
#include "common/files/client_corr_table.h"

#include <cstring>

#include "common/backup/journal_client.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/string_utils.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/files/files_constants.h"
#include "common/files/fs_statistics.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_systems.h"
#include "common/platform/mount_table.h"

namespace {

// These codes also steer control flow: 121 is the normal end of the platform walk and becomes 0 in
// ctGetTable. The setters report a null entry as 102, not as 109.
constexpr int kRcOk = 0;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadParm = 109;
constexpr int kRcNotMounted = 124;
constexpr int kRcEndOfList = 121;

// The smallest pool block size: entries and their strings are small.
constexpr int kEntryPoolKB = 1;

// Names of file systems the platform gives no usable name or label.
constexpr int kMsgUnlabeledName = 11308;
constexpr int kMsgUnnamedName = 11309;
constexpr int kMsgDriveName = 11310;

// Entries whose type equals this text are named after the specification's fs instead of a label or
// catalogue text.
constexpr char kVirtualFsType[] = "KVDVFS";

// Lets the functions below test a null table and a table without private data in a single check.
corrCPriv* privOf(corrCTable_t* t) { return t != nullptr ? t->priv : nullptr; }

// A non-zero result means the mutex is not held, so the caller must return without calling
// unlockTable.
int lockTable(corrCTable_t* t) {
  corrCPriv* p = privOf(t);
  if (p == nullptr) return kRcBadParm;
  return pkAcquireMutexNested(p->mutex);
}

// Reads priv without a check, so it may be called only after lockTable has returned 0.
void unlockTable(corrCTable_t* t) { pkReleaseMutexNested(t->priv->mutex); }

// A copy in the table's pool; null for a null text or without memory.
char* poolCopy(corrCTable_t* t, const char* text) {
  // A pool handle of -1 means there is no pool, which is the state ctRemTable leaves behind.
  corrCPriv* p = privOf(t);
  if (p == nullptr || p->memPool == -1 || text == nullptr) return nullptr;
  return mpStrDup(p->memPool, text);
}

// ---- Lookups and walks ---------------------------------------------------------

unsigned ctGetNumEntries(corrCTable_t* t) {
  // Counts the whole list without a filter, so the number can be higher than what a filtered walk
  // returns.
  corrCPriv* p = privOf(t);
  if (p == nullptr || p->items == nullptr) return 0;
  return p->items->GetNumItems(p->items);
}

// Decides whether a walk shows an entry; the filter bits add up, so one match is enough. In a
// cluster limited to its disks only local cluster disks pass, and since copyInformation sets
// isClusterDisk to 0, entries as added here do not pass in that mode.
bool passesFilter(const _CorrCInfo* e, uint16_t filter) {
  bool clusterOn = fsubIsClusterEnabled();
  bool disksOnly = fsubClusterDisksOnly() != 0;
  bool local = e->isRemote == 0 && e->isRemovable == 0;
  if (clusterOn && disksOnly)
    return (filter & kCtFilterLocal) != 0 && local && e->isClusterDisk != 0 && e->specialFs == 0;
  if ((filter & kCtFilterLocal) != 0) {
    if (local && (e->isClusterDisk == 0 || !disksOnly)) return true;
    // Removable media mounted at a path count as local too, so they can pass the local filter
    // without the removable bit.
    if (e->isRemovable != 0 && e->hasMountPath == 1) return true;
  }
  // With the cluster service on, the remote and removable bits select nothing.
  if (!clusterOn) {
    if ((filter & kCtFilterRemote) != 0 && e->isRemote != 0) return true;
    if ((filter & kCtFilterRemovable) != 0 && e->isRemovable != 0) return true;
  }
  return (filter & kCtFilterSpecial) != 0 && files::kCtSpecialFsFilterOn && e->specialFs == 1;
}

// Returns the next entry that passes the filter; a null prev starts at the head. The walk resumes
// from the node stored in prev, so prev must still be in the list, and a caller that needs a
// stable walk must keep the table from being rebuilt meanwhile.
_CorrCInfo* ctGetNextItem(corrCTable_t* t, _CorrCInfo* prev, uint16_t filter) {
  corrCPriv* p = privOf(t);
  if (p == nullptr || p->items == nullptr) return nullptr;
  // An entry that never made it into the list has no successor (its null
  // node would restart the walk at the head).
  if (prev != nullptr && prev->node == nullptr) return nullptr;
  LinkedList_t* items = p->items;
  llNode_t* node = items->GetNextItem(items, prev != nullptr ? prev->node : nullptr);
  for (; node != nullptr; node = items->GetNextItem(items, node)) {
    auto* e = static_cast<_CorrCInfo*>(items->GetData(items, node));
    if (e != nullptr && passesFilter(e, filter)) return e;
  }
  return nullptr;
}

// Searches by id, then by name, then by access path: if a name is given the access path is
// ignored. An id is cast back without being looked up in the list, so it must come from this table
// and still be live.
_CorrCInfo* ctFindItem(corrCTable_t* t, void* corrId, const char* fsName, const char* fsAccess) {
  corrCPriv* p = privOf(t);
  if (p == nullptr || p->items == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  LinkedList_t* items = p->items;
  // Comes before the id test, so an empty table gives null even when an id is passed.
  if (items->GetNumItems(items) == 0) return nullptr;
  // The id is the entry's address, handed back as the caller gave it.
  if (corrId != nullptr) return static_cast<_CorrCInfo*>(corrId);
  if (fsName == nullptr && fsAccess == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "fsFindDrive: No valid search criteria given.\n");
    return nullptr;
  }
  // Walks the list directly and not through ctGetNextItem, so entries that a filter would hide are
  // found too.
  for (llNode_t* node = items->GetNextItem(items, nullptr); node != nullptr;
       node = items->GetNextItem(items, node)) {
    auto* e = static_cast<_CorrCInfo*>(items->GetData(items, node));
    const char* field = fsName != nullptr ? e->fsName : e->fsAccess;
    const char* wanted = fsName != nullptr ? fsName : fsAccess;
    // Whether case matters is taken from each entry, not from the caller, since file systems in
    // one table can differ. Entries without the wanted string are passed over.
    if (field != nullptr &&
        strStrCmpFS(field, wanted, e->bIsFSCaseSensitive != 0 ? 1 : 0) == 0)
      return e;
  }
  return nullptr;
}

// ---- Adding an entry -----------------------------------------------------------

void copyInformation(_CorrCInfo* e, const fioStatFSInfo* info, uint32_t journaled) {
  // Copies only plain values. The strings need the pool, which can run out, so addEntry handles
  // them and checks the results.
  e->delimiter = info->dirDelimiter;
  e->reservedWord = info->codeWord;
  e->driveLetter = info->driveLetter;
  e->fsCapacity = info->fsCapacity;
  e->fsOccupancy = info->fsOccupancy;
  e->fsCapacityKB = info->fsCapacityKB;
  e->blockSize = info->blockSize;
  e->percentUsed = info->fsPercntUsed;
  e->isRemote = info->bIsRemote;
  e->isRemovable = info->bIsRemovable;
  e->nameValid = info->nameValid;
  e->hasLabel = info->labelPresent;
  e->driveFlag = info->driveFlag;
  // The record carries no separate flag: a mount path is there when given.
  e->hasMountPath = info->mountPath[0] != '\0' ? 1 : 0;
  e->devId = info->deviceId;
  e->fsBasicType = info->fsBasicType;
  e->specialFs = files::kCtSpecialFs;
  e->isClusterDisk = 0;  // no cluster disks on this platform
  e->bIsFSCaseSensitive = info->bIsFSCaseSensitive;
  e->infoWord = files::kCtInfoWord;
  e->isJournaled = journaled;
}

// The entry's name from the catalogue when the information gives none.
char* catalogueName(corrCTable_t* t, int msgNum, char driveLetter) {
  char* text = nullptr;
  // Only the drive text has a place for an argument; the other two messages are formatted without
  // one.
  if (msgNum == kMsgDriveName) nlsprintf(text, msgNum, driveLetter);
  else nlsprintf(text, msgNum);
  if (text == nullptr) return nullptr;
  // The formatted text has its own allocation. It is copied into the pool and then freed, so that
  // the name lives as long as the entry's other strings.
  char* copy = poolCopy(t, text);
  vltFree(text, __FILE__, __LINE__);
  return copy;
}

// Four outcomes: a valid name with a label uses fsName, a valid name without one uses message
// 11308, an invalid name with the drive flag uses 11310 with the drive letter, and an invalid name
// without it uses 11309.
char* entryName(corrCTable_t* t, const fioStatFSInfo* info) {
  if (info->nameValid != 0)
    return info->labelPresent != 0 ? poolCopy(t, info->fsName)
                                   : catalogueName(t, kMsgUnlabeledName, 0);
  return info->driveFlag != 0 ? catalogueName(t, kMsgDriveName, info->driveLetter)
                              : catalogueName(t, kMsgUnnamedName, 0);
}

// Removable media with the same label under different access paths cannot
// be told apart by name: every such entry is marked, the new one too.
void markDuplicateNames(corrCTable_t* t, _CorrCInfo* added) {
  if (added->fsName == nullptr || added->fsAccess == nullptr) return;
  int caseSensitive = added->bIsFSCaseSensitive != 0 ? 1 : 0;
  for (_CorrCInfo* e = ctGetNextItem(t, nullptr, kCtFilterAll); e != nullptr;
       e = ctGetNextItem(t, e, kCtFilterAll)) {
    // The new entry is not in the list yet when addEntry calls this; the first test keeps it from
    // matching itself should that order change.
    if (e == added || e->fsName == nullptr || e->fsAccess == nullptr) continue;
    // Names follow the new entry's case rule, but access paths must differ byte for byte. Two
    // media labelled DATA at /media/a and /media/b both get dupName 1; the same label at the same
    // path marks nothing.
    if (strStrCmpFS(e->fsName, added->fsName, caseSensitive) == 0 &&
        strcmp(e->fsAccess, added->fsAccess) != 0) {
      e->dupName = 1;
      added->dupName = 1;
    }
  }
}

// Makes one entry from the platform's information and the specification, and appends it. It takes
// no lock, so the caller must hold the table's mutex. On failure neither corrId nor the
// specification is written.
int addEntry(corrCTable_t* t, const fioStatFSInfo* info, fileSpec_t* spec, uint32_t journaled,
             void** corrId) {
  corrCPriv* p = privOf(t);
  // Also the answer once ctRemTable has destroyed the pool: a removed table refuses new entries.
  if (p == nullptr || p->memPool == -1) return kRcNoMemory;
  auto* e = static_cast<_CorrCInfo*>(mpAlloc(p->memPool, sizeof(_CorrCInfo)));
  if (e == nullptr) return kRcNoMemory;
  // Pool memory is cleared here so that fields not set below, such as altName or the remote
  // strings, read as null or 0.
  memset(e, 0, sizeof *e);
  copyInformation(e, info, journaled);
  e->fsName = entryName(t, info);
  e->fsAccess = poolCopy(t, spec->fs);
  e->fsType = poolCopy(t, info->fsTypeName);
  // A missing server or service becomes an empty string, so a null pointer in the check below can
  // only mean that the copy failed.
  e->serverName = poolCopy(t, spec->serverName != nullptr ? spec->serverName : "");
  e->targetService = poolCopy(t, spec->targetService != nullptr ? spec->targetService : "");
  // Replaces the name chosen above, and must come before the duplicate check, which compares the
  // final name.
  if (strcmp(info->fsTypeName, kVirtualFsType) == 0) e->fsName = poolCopy(t, spec->fs);
  // The id is the entry's own address, which is why ctFindItem can turn an id back into an entry
  // with a cast.
  e->corrCID = e;
  if (e->hasMountPath == 1) e->mountPath = poolCopy(t, info->mountPath);
  if (e->hasLabel != 0) e->label = poolCopy(t, info->fsLabel);
  // Needs fsName and fsAccess already set, and runs only for removable media that carry a label.
  if (e->hasLabel == 1 && e->isRemovable != 0) markDuplicateNames(t, e);
  e->node = p->items->InsertAtBottom(p->items, e);
  // The mount path and label are optional and not tested here; they may be null in an entry that
  // was added successfully.
  if (e->fsName == nullptr || e->fsType == nullptr || e->fsAccess == nullptr ||
      e->serverName == nullptr || e->targetService == nullptr || e->node == nullptr)
    return kRcNoMemory;
  if (corrId != nullptr) *corrId = e->corrCID;
  spec->corrEntry = e;
  spec->bIsFSCaseSensitive = e->bIsFSCaseSensitive;
  return kRcOk;
}

// ---- Building and emptying -----------------------------------------------------

bool given(const char* name) { return name != nullptr && name[0] != '\0'; }

// Walks the platform's file systems into the table (steps 3 to 6 of a
// build, under the mutex).
int fillFromPlatform(corrCTable_t* t, uint16_t queryType, const char* serverName,
                     const char* nodeName, Comm_p* journal) {
  LinkedList_t* items = t->priv->items;
  // Empties only the list. The pool stays, because addEntry takes the new entries from it, and
  // what earlier entries used is given back only when the pool is destroyed.
  items->DeleteAllItems(items);
  // One working specification serves the whole walk: fsGetNextFileSpace receives it on every pass
  // and addEntry copies the strings it needs out of it.
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  FileSystemQuery_t* list = spec != nullptr ? new_FileSpaceList(queryType) : nullptr;
  if (spec == nullptr || list == nullptr) {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    return kRcNoMemory;
  }
  int rc;
  // With three file systems, three passes add an entry each, and the fourth call returns 121 and
  // leaves the loop. The caller turns that code into success; other codes are passed on.
  do {
    fioStatFSInfo info;
    // Cleared on every pass so that no flag or string of the previous file system shows up in the
    // next entry.
    memset(&info, 0, sizeof info);
    rc = list->fsGetNextFileSpace(list, &info, spec);
    if (rc != kRcOk) break;
    uint32_t journaled = 0;
    if (journal != nullptr) {
      // An entry counts as journaled when the contact succeeds and reports any state but
      // kJnlStateNotJournaled. A failed contact only leaves the mark at 0 and does not stop the
      // build.
      int state = kJnlStateInactive;
      if (jnlContact(journal, nullptr, serverName, nodeName, spec, 1, state) == 0 &&
          state != kJnlStateNotJournaled)
        journaled = 1;
    }
    rc = addEntry(t, &info, spec, journaled, nullptr);
    // The working specification is used again for the next file system.
    spec->corrEntry = nullptr;
  } while (rc == kRcOk || rc == kRcNotMounted);
  fmDeleteFileSpec(spec);
  delete_FileSpaceList(list);
  return rc;
}

// Rebuilds the table from the platform's list. Earlier entries leave the list first, so entry
// pointers and ids from before the call must not be used after it.
int ctGetTable(corrCTable_t* t, uint16_t queryType, const char* serverName, const char* nodeName,
               Comm_p* jnlComm, int /*flag*/) {
  if (privOf(t) == nullptr) return kRcBadParm;
  Comm_p* journal = nullptr;
  bool opened = false;
  // The journal is asked only when both names are given; otherwise every entry is added as not
  // journaled.
  if (given(serverName) && given(nodeName)) {
    journal = jnlComm;
    if (journal == nullptr) {
      journal = jnlSignon(nullptr);
      // Remembers who owns the connection: one opened here is closed below, one passed in by the
      // caller stays open. A failed sign-on just means a build without journal information.
      opened = journal != nullptr;
    }
  }
  int rc = lockTable(t);
  if (rc == kRcOk) {
    rc = fillFromPlatform(t, queryType, serverName, nodeName, journal);
    unlockTable(t);
  }
  if (opened) jnlClose(journal);
  if (rc == kRcEndOfList) rc = kRcOk;
  if (TR_FS) trPrintf(__FILE__, __LINE__, "ctGetTable(): %u entries, rc=%d\n", ctGetNumEntries(t), rc);
  return rc;
}

// Empties the table but keeps the list object and the mutex, which delete_CorrCTable still needs.
// A second call finds an empty list and no pool, and returns 0 again.
int ctRemTable(corrCTable_t* t) {
  int rc = lockTable(t);
  if (rc != kRcOk) return rc;
  corrCPriv* p = t->priv;
  // The list goes before the pool, because its nodes point at entries that live in pool memory.
  if (p->items != nullptr && !p->items->IsEmpty(p->items)) p->items->DeleteAllItems(p->items);
  if (p->memPool != -1) {
    vltpDestroy(p->memPool, __FILE__, __LINE__);
    // Marks the pool as gone, so it is not destroyed twice and poolCopy and addEntry refuse to use
    // it.
    p->memPool = -1;
  }
  unlockTable(t);
  return kRcOk;
}

// Returns the id of the entry with this name, adding the file system first if the table lacks it.
// Lookup and insertion share one hold of the mutex, so two callers using this function cannot both
// add the same name.
int ctCheckAddFileSpace(corrCTable_t* t, fileSpec_t* spec, void** corrId) {
  if (privOf(t) == nullptr || spec == nullptr || spec->fs == nullptr) return kRcBadParm;
  int rc = lockTable(t);
  if (rc != kRcOk) return rc;
  if (_CorrCInfo* found = ctFindItem(t, nullptr, spec->fs, nullptr)) {
    if (corrId != nullptr) *corrId = found->corrCID;
    unlockTable(t);
    return kRcOk;
  }
  fioStatFSInfo info;
  memset(&info, 0, sizeof info);
  // A specification with a virtual file system name gets its information from virtualStatFS, the
  // rest from fioStatFS.
  if (spec->virtualFSName != nullptr && spec->virtualFSName[0] != '\0')
    rc = virtualStatFS(spec, &info);
  else
    rc = fioStatFS(spec, &info);
  if (rc != kRcOk) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "ctCheckAddFileSpace(%s): no file-system information, rc=%d\n",
               spec->fs, rc);
    unlockTable(t);
    // Whatever the query's own code was, the caller sees 124; the original code appears only in
    // the trace.
    return kRcNotMounted;
  }
  // The journal is not consulted on this route, so the entry starts as not journaled.
  rc = addEntry(t, &info, spec, 0, corrId);
  unlockTable(t);
  return rc;
}

// ---- Getters and setters -------------------------------------------------------

void* ctGetcorrCID(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->corrCID : nullptr; }
// Like the other string getters, this hands out the entry's own pointer into the pool: the caller
// must not free it, and it ends with the pool. A null entry gives null, and the numeric getters
// give 0.
char* ctGetFilespaceName(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->fsName : nullptr; }
char* ctGetMacHfsFsName(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->macHfsFsName : nullptr;
}
uint32_t ctGetBIsMacHfsFS(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->bIsMacHfsFS : 0; }
uint32_t ctGetBIsFSCaseSensitive(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->bIsFSCaseSensitive : 0;
}
char* ctGetFilespaceAccess(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->fsAccess : nullptr;
}
char* ctGetFilespaceType(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->fsType : nullptr; }
uint32_t ctGetAssociatedFsID(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->associatedFsID : 0;
}
uint8_t ctGetAssociatedFsCsType(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->associatedFsCsType : 0;
}
uint32_t ctIsClusterDisk(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->isClusterDisk : 0; }
uint32_t ctIsJournaled(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->isJournaled : 0; }
char* ctGetAltName(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->altName : nullptr; }
uint32_t ctGetIsSnapActive(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->isSnapActive : 0; }
uint32_t ctGetSnapHandle(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->snapHandle : 0; }
char* ctGetMountPath(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->mountPath : nullptr; }
char* ctGetRemoteServer(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->remoteServer : nullptr;
}
char* ctGetRemoteVolume(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->remoteVolume : nullptr;
}
char* ctGetRemoteExportPath(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->remoteExportPath : nullptr;
}
char* ctGetRemoteMntOptions(corrCTable_t*, _CorrCInfo* e) {
  return e != nullptr ? e->remoteMntOptions : nullptr;
}
// A result of 0 can mean a stored 0 or a null entry; the caller cannot tell the two apart.
int ctGetPsDiskMapRC(corrCTable_t*, _CorrCInfo* e) { return e != nullptr ? e->psDiskMapRC : 0; }

// The buffer needs room for three characters. Letter C gives "C:", while a null entry puts the
// terminator first, so the result reads as an empty string.
void ctGetDriveLetter(corrCTable_t*, _CorrCInfo* e, char* out) {
  if (out == nullptr) return;
  out[0] = e != nullptr ? e->driveLetter : '\0';
  out[1] = ':';
  out[2] = '\0';
}

// Has no return code, so a null entry is passed over silently, unlike in the setters that return
// 102.
void ctSetAssociatedFsID(corrCTable_t*, _CorrCInfo* e, uint32_t id) {
  if (e != nullptr) e->associatedFsID = id;
}
void ctSetAssociatedFsCsType(corrCTable_t*, _CorrCInfo* e, uint8_t csType) {
  if (e != nullptr) e->associatedFsCsType = csType;
}
int ctSetBIsMacHfsFS(corrCTable_t*, _CorrCInfo* e, uint32_t flag) {
  if (e == nullptr) return kRcNoMemory;
  e->bIsMacHfsFS = flag;
  return kRcOk;
}
int ctSetIsSnapActive(corrCTable_t*, _CorrCInfo* e, uint32_t active) {
  if (e == nullptr) return kRcNoMemory;
  e->isSnapActive = active;
  return kRcOk;
}
int ctSetSnapHandle(corrCTable_t*, _CorrCInfo* e, uint32_t handle) {
  if (e == nullptr) return kRcNoMemory;
  e->snapHandle = handle;
  return kRcOk;
}
// Insists on a valid table as well as an entry, although the table is not used to store the value.
int ctSetPsDiskMapRC(corrCTable_t* t, _CorrCInfo* e, int rc) {
  if (privOf(t) == nullptr || e == nullptr) return kRcNoMemory;
  e->psDiskMapRC = rc;
  return kRcOk;
}

// A null or empty value clears the field; else a copy in the table's pool.
int setString(corrCTable_t* t, _CorrCInfo* e, char* _CorrCInfo::*field, const char* value) {
  // The member pointer lets one routine serve all the string fields passed to it. A replaced value
  // is not freed singly but stays in the pool until that is destroyed, and when the copy fails the
  // old value remains in place.
  if (e == nullptr) return kRcNoMemory;
  if (value == nullptr || value[0] == '\0') {
    e->*field = nullptr;
    return kRcOk;
  }
  char* copy = poolCopy(t, value);
  if (copy == nullptr) return kRcNoMemory;
  e->*field = copy;
  return kRcOk;
}

int ctSetRemoteServer(corrCTable_t* t, _CorrCInfo* e, const char* value) {
  return setString(t, e, &_CorrCInfo::remoteServer, value);
}
int ctSetRemoteVolume(corrCTable_t* t, _CorrCInfo* e, const char* value) {
  return setString(t, e, &_CorrCInfo::remoteVolume, value);
}
int ctSetRemoteExportPath(corrCTable_t* t, _CorrCInfo* e, const char* value) {
  return setString(t, e, &_CorrCInfo::remoteExportPath, value);
}
int ctSetRemoteMntOptions(corrCTable_t* t, _CorrCInfo* e, const char* value) {
  return setString(t, e, &_CorrCInfo::remoteMntOptions, value);
}
int ctSetMacHfsFsName(corrCTable_t* t, _CorrCInfo* e, const char* value) {
  int rc = setString(t, e, &_CorrCInfo::macHfsFsName, value);
  // Clearing the name also drops the flag that goes with it. Setting a name does not raise the
  // flag; that takes ctSetBIsMacHfsFS. A result of 0 from setString implies that e is not null.
  if (rc == kRcOk && e->macHfsFsName == nullptr) e->bIsMacHfsFS = 0;
  return rc;
}
// Differs from setString on an empty text: it is stored as an empty copy, and only null clears the
// field. The table must be given even for clearing.
int ctSetAltName(corrCTable_t* t, _CorrCInfo* e, const char* value) {
  if (t == nullptr || e == nullptr) return kRcNoMemory;
  if (value == nullptr) {
    e->altName = nullptr;
    return kRcOk;
  }
  char* copy = poolCopy(t, value);
  if (copy == nullptr) return kRcNoMemory;
  e->altName = copy;
  return kRcOk;
}

// Connects the public slots to the functions above. The table comes zeroed from vltCalloc, so a
// slot added to the type but not assigned here would be a null pointer when called.
void fillSlots(corrCTable_t* t) {
  t->ctGetTable = ctGetTable;
  t->ctRemTable = ctRemTable;
  t->ctCheckAddFileSpace = ctCheckAddFileSpace;
  t->ctGetNumEntries = ctGetNumEntries;
  t->ctGetNextItem = ctGetNextItem;
  t->ctFindItem = ctFindItem;
  t->ctGetcorrCID = ctGetcorrCID;
  t->ctGetFilespaceName = ctGetFilespaceName;
  t->ctGetMacHfsFsName = ctGetMacHfsFsName;
  t->ctSetMacHfsFsName = ctSetMacHfsFsName;
  t->ctGetBIsMacHfsFS = ctGetBIsMacHfsFS;
  t->ctSetBIsMacHfsFS = ctSetBIsMacHfsFS;
  t->ctGetBIsFSCaseSensitive = ctGetBIsFSCaseSensitive;
  t->ctGetFilespaceAccess = ctGetFilespaceAccess;
  t->ctGetFilespaceType = ctGetFilespaceType;
  t->ctGetDriveLetter = ctGetDriveLetter;
  t->ctGetAssociatedFsID = ctGetAssociatedFsID;
  t->ctSetAssociatedFsID = ctSetAssociatedFsID;
  t->ctGetAssociatedFsCsType = ctGetAssociatedFsCsType;
  t->ctSetAssociatedFsCsType = ctSetAssociatedFsCsType;
  t->ctIsClusterDisk = ctIsClusterDisk;
  t->ctIsJournaled = ctIsJournaled;
  t->ctGetAltName = ctGetAltName;
  t->ctSetAltName = ctSetAltName;
  t->ctGetIsSnapActive = ctGetIsSnapActive;
  t->ctSetIsSnapActive = ctSetIsSnapActive;
  t->ctGetSnapHandle = ctGetSnapHandle;
  t->ctSetSnapHandle = ctSetSnapHandle;
  t->ctGetMountPath = ctGetMountPath;
  t->ctGetRemoteServer = ctGetRemoteServer;
  t->ctSetRemoteServer = ctSetRemoteServer;
  t->ctGetRemoteVolume = ctGetRemoteVolume;
  t->ctSetRemoteVolume = ctSetRemoteVolume;
  t->ctGetRemoteExportPath = ctGetRemoteExportPath;
  t->ctSetRemoteExportPath = ctSetRemoteExportPath;
  t->ctGetRemoteMntOptions = ctGetRemoteMntOptions;
  t->ctSetRemoteMntOptions = ctSetRemoteMntOptions;
  t->ctGetPsDiskMapRC = ctGetPsDiskMapRC;
  t->ctSetPsDiskMapRC = ctSetPsDiskMapRC;
}

}  // namespace

corrCTable_t* new_CorrCTable(void) {
  auto* t = static_cast<corrCTable_t*>(vltCalloc(1, sizeof(corrCTable_t), __FILE__, __LINE__));
  auto* p = static_cast<corrCPriv*>(vltCalloc(1, sizeof(corrCPriv), __FILE__, __LINE__));
  // Both allocations are tried before the test, so either one may have succeeded and must be
  // released.
  if (t == nullptr || p == nullptr) {
    if (t != nullptr) vltFree(t, __FILE__, __LINE__);
    if (p != nullptr) vltFree(p, __FILE__, __LINE__);
    return nullptr;
  }
  fillSlots(t);
  t->priv = p;
  // Pool, list and mutex form a chain in which each is created only if the one before it exists.
  // Testing the mutex alone therefore covers all three: if the list fails, the mutex is null too
  // and only the pool has to be destroyed.
  p->memPool = vltpCreate(kEntryPoolKB, __FILE__, __LINE__);
  p->items = p->memPool != -1 ? new_LinkedList(nullptr, 0) : nullptr;
  // A table without its mutex could not keep its promise to nested callers.
  p->mutex = p->items != nullptr ? pkCreateMutex() : nullptr;
  if (p->mutex == nullptr) {
    if (p->items != nullptr) delete_LinkedList(p->items);
    if (p->memPool != -1) vltpDestroy(p->memPool, __FILE__, __LINE__);
    vltFree(p, __FILE__, __LINE__);
    vltFree(t, __FILE__, __LINE__);
    return nullptr;
  }
  return t;
}

// Releases everything the table owns and accepts null. No other thread may still be using the
// table, since its mutex goes as well.
void delete_CorrCTable(corrCTable_t* t) {
  if (t == nullptr) return;
  corrCPriv* p = t->priv;
  if (p != nullptr) {
    if (p->items != nullptr) {
      // Normally destroys the pool and sets its handle to -1, so the pool test below acts only if
      // ctRemTable could not take the lock.
      ctRemTable(t);
      delete_LinkedList(p->items);
    }
    if (p->memPool != -1) vltpDestroy(p->memPool, __FILE__, __LINE__);
    // Comes after ctRemTable, which still locks this mutex.
    if (p->mutex != nullptr) pkDestroyMutex(p->mutex);
    vltFree(p, __FILE__, __LINE__);
  }
  vltFree(t, __FILE__, __LINE__);
}
