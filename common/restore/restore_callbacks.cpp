// The restore file writer's companions: the user's answers to the events of
// one object, the overwrite decision, the parent directories' times, the
// directory test and the subfile paths.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "common/core/list_classes.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/files.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_writer.h"

namespace {

constexpr int kRcAbort = 101;
constexpr int kRcNoMemory = 102;
constexpr int kRcDenied = 106;
constexpr int kRcExists = 108;
constexpr int kRcDiskFull = 111;
constexpr int kRcNotDirectory = 126;
constexpr int kRcInternal = 131;
constexpr int kRcContinue = 140;
constexpr int kRcReplace = 141;
constexpr int kRcKeep = 142;
constexpr int kRcRetry = 143;
constexpr int kRcSkip = 144;
constexpr int kRcSkipped = 159;
constexpr int kRcQuota = 431;
constexpr int kRcYesToAll = 904;
constexpr int kRcNoToAll = 905;
constexpr int kRcReadOnly = 907;
constexpr int kRcInUse = 933;
constexpr int kStatusFailed = 4;
constexpr int kStatusExists = 5;
constexpr int kStatusDiskFull = 6;
constexpr int kStatusAccess = 7;
constexpr uint8_t kReplaceYes = 2;
constexpr uint8_t kReplaceNo = 3;
constexpr uint8_t kReplaceAll = 4;

using restore::rcCallBack;
using restore::rcSetReplaceMode;

void closeAndDelete(RestoreData_t* rd) {
  if (rd->outHandle != nullptr) {
    fioClose(rd->outHandle);
    rd->outHandle = nullptr;
  }
  if (rd->outputMade && !rd->inUseHandled && rd->destSpec != nullptr) fioDelete(rd->destSpec);
  rd->outputMade = 0;
}

void recordDest(RestorePrivObject_t* o, RestoreData_t* rd, int inUse) {
  if (o->cbData == nullptr) return;
  o->cbData->destSpec = rd->destSpec;
  o->cbData->inUse = inUse;
}

// The in-use object is written under a new name in its own directory; its
// own name is kept for the rename at close.
int prepareTempName(RestorePrivObject_t* o, RestoreData_t* rd) {
  rCallBackData* cb = o->cbData;
  fileSpec_t* dest = rd->destSpec;
  const char* ll = dest->ll != nullptr ? dest->ll : "";
  snprintf(cb->ownName, sizeof cb->ownName, "%s", ll);
  const char* dir = fmGetFullPath(dest);
  char name[kPathMax] = {};
  if (dir == nullptr || psGetAccessibleTempName(dir, ll, 0, name) != 0) return kRcNoMemory;
  const char* base = strrchr(name, '/');
  std::string leaf = std::string("/") + (base != nullptr ? base + 1 : name);
  snprintf(cb->tempName, sizeof cb->tempName, "%s", name);
  if (fmSetFileName(dest, leaf.c_str()) != 0) return kRcNoMemory;
  rd->inUseHandled = 1;
  return 0;
}

struct ParentEntry {
  uint32_t key;
  uint8_t users;  // further sessions in the directory
  Attrib attrib;
};

DFcgAbstractListItem* findEntry(DFcgLinkedList* list, uint32_t key, ParentEntry** entry) {
  uint32_t n = list->GetNumItems();
  for (uint32_t i = 0; i < n; i++) {
    DFcgAbstractListItem* item = list->GetItemAt(i);
    auto* e = item != nullptr ? static_cast<ParentEntry*>(list->GetData(item)) : nullptr;
    if (e != nullptr && e->key == key) {
      *entry = e;
      return item;
    }
  }
  *entry = nullptr;
  return nullptr;
}

bool sameDirectory(const fileSpec_t* a, const fileSpec_t* b) {
  auto eq = [](const char* x, const char* y) { return strcmp(x != nullptr ? x : "", y != nullptr ? y : "") == 0; };
  return eq(a->fs, b->fs) && eq(a->hl, b->hl);
}

// The parent specification of the destination, its attributes read.
int makeParent(RestoreData_t* rd) {
  fileSpec_t* parent = fmFileSpecDup(rd->destSpec);
  if (parent == nullptr) return kRcNoMemory;
  parent->destRootLen = rd->destSpec->destRootLen;
  if (fmSetFileName(parent, "") != 0) {
    fmDeleteFileSpec(parent);
    return kRcNoMemory;
  }
  rd->parentSpec = parent;
  return 0;
}

size_t len(const char* s) { return s != nullptr ? strlen(s) : 0; }

int compareNames(const RestoreSpec_t* request, const fileSpec_t* requestDest, const char* hl, const char* ll) {
  if (requestDest == nullptr) return 1;
  const fileSpec_t* src = request->fileSpec;
  const char* srcHl = src != nullptr && src->hl != nullptr ? src->hl : "";
  const char* srcLl = src != nullptr && src->ll != nullptr ? src->ll : "";
  if (requestDest->bIsFSCaseSensitive) return strcmp(ll, srcLl) == 0 && strcmp(hl, srcHl) == 0 ? 1 : 0;
  return strcasecmp(ll, srcLl) == 0 && strcasecmp(hl, srcHl) == 0 ? 1 : 0;
}

int byLengths(const RestoreSpec_t* request, const fileSpec_t* requestDest, const fileSpec_t* dest,
              const char* hl, const char* ll) {
  size_t srcPath = request->fileSpec != nullptr ? len(request->fileSpec->hl) : 0;
  size_t server = len(hl) + len(ll);
  if (server > srcPath || request->preservePath == 2) return 1;
  if (requestDest == nullptr) return len(dest->hl) + len(dest->ll) > request->targetPathLen ? 1 : 0;
  if (request->preservePath == 1 && server == srcPath) return 1;
  return 0;
}

}  // namespace

int rcHandleAccessCallBack(RestorePrivObject_t* o, RestoreSpec_t*, RestoreData_t* rd) {
  recordDest(o, rd, 0);
  int answer = rcCallBack(o, kStatusAccess, kRcDenied);
  switch (answer) {
    case kRcAbort:
      rd->fileOpen = 0;
      return kRcAbort;
    case kRcContinue:
    case kRcSkip:
      rd->fileOpen = 0;
      rd->objFailed = 1;
      return kRcSkipped;
    case kRcRetry:
      o->overWrite = 2;
      return kRcRetry;
    case kRcYesToAll:
      rcSetReplaceMode(o, kReplaceAll);
      o->overWrite = 2;
      return kRcRetry;
    case kRcNoToAll:
      if (o->cbData != nullptr) o->cbData->noToAll = 1;
      o->overWrite = 0;
      rd->fileOpen = 0;
      return kRcSkipped;
    default:
      return answer;
  }
}

int rcHandleInUseCallBack(RestorePrivObject_t* o, RestoreSpec_t*, RestoreData_t* rd) {
  recordDest(o, rd, 1);
  rCallBackData* cb = o->cbData;
  int answer = restore::rcGetReplaceMode(o) == kReplaceAll ? kRcYesToAll
                                                            : rcCallBack(o, kStatusAccess, kRcDenied);
  int rc = answer;
  switch (answer) {
    case kRcAbort:
      rd->fileOpen = 0;
      return kRcAbort;
    case kRcContinue:
    case kRcSkip:
      rd->fileOpen = 0;
      rd->objFailed = 1;
      return kRcSkipped;
    case kRcRetry:
      cb->rebootReplace = 1;
      o->overWrite = 2;
      break;
    case kRcYesToAll:
      rcSetReplaceMode(o, kReplaceAll);
      o->overWrite = 2;
      cb->rebootReplace = 1;
      rc = kRcRetry;
      break;
    case kRcNoToAll:
      cb->noToAll = 1;
      o->overWrite = 0;
      rd->fileOpen = 0;
      return kRcSkipped;
    default:
      return answer;
  }
  // The original's permissions stay as they are: the rename at close needs
  // none of them.
  if (cb->rebootReplace && prepareTempName(o, rd) != 0) {
    cb->rebootReplace = 0;
    rd->fileOpen = 0;
    rd->objFailed = 1;
    return kRcNoMemory;
  }
  return rc;
}

int rcHandleFileExistsCallBack(RestorePrivObject_t* o, RestoreSpec_t*, RestoreData_t* rd) {
  recordDest(o, rd, 0);
  int answer = rcCallBack(o, kStatusExists, kRcExists);
  switch (answer) {
    case kRcAbort:
      rd->fileOpen = 0;
      return kRcAbort;
    case kRcReplace:
      o->overWrite = 1;
      rd->fileOpen = 1;
      return 0;
    case kRcYesToAll:
      rd->fileOpen = 1;
      o->overWrite = 1;
      rcSetReplaceMode(o, kReplaceYes);
      if (o->cbData != nullptr) o->cbData->replaceMode = kReplaceYes;
      return 0;
    case kRcKeep:
      rd->skipped = 1;
      rd->fileOpen = 0;
      return kRcSkipped;
    case kRcNoToAll:
      o->overWrite = 0;
      rcSetReplaceMode(o, kReplaceNo);
      if (o->cbData != nullptr) o->cbData->replaceMode = 0;
      rd->skipped = 1;
      rd->fileOpen = 0;
      return kRcSkipped;
    default:
      rd->fileOpen = 0;
      return kRcSkipped;
  }
}

int rcHandleDiskFullCallBack(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, int rc) {
  int answer = rcCallBack(o, kStatusDiskFull, rc);
  switch (answer) {
    case kRcAbort:
      rd->fileOpen = 0;
      return kRcAbort;
    case kRcDiskFull:
    case kRcQuota:
      return answer;
    case kRcRetry:
      if (spec != nullptr && spec->objectSetName != nullptr && spec->objectSetName[0] != '\0') {
        rd->fileOpen = 0;
        return rc;
      }
      return kRcRetry;
    case kRcSkip:
      closeAndDelete(rd);
      rd->fileOpen = 0;
      return kRcSkipped;
    default:
      rd->fileOpen = 0;
      return kRcSkip;
  }
}

int rcHandleReopenCallBack(Sess_o*, int reason, void* restObj, const char* text) {
  auto* o = static_cast<RestorePrivObject_t*>(restObj);
  if (o == nullptr) return 0;
  int code = reason >= 1 && reason <= 5 ? 19 + reason : reason;
  if (o->cbData != nullptr) o->cbData->reopenText = text;
  rcCallBack(o, code, 0);
  return 0;
}

void rcSetOverWrite(RestorePrivObject_t* o) {
  uint8_t mode = restore::rcGetReplaceMode(o);
  o->overWrite = mode == kReplaceYes ? 1 : mode == kReplaceAll ? 2 : 0;
}

int rcSetupParentFileSpec(RestoreData_t* rd) {
  if (TEST_DISABLE_DIRATTR_UPDATE.on) return 0;
  if (rd->parentSpec != nullptr && rd->destSpec != nullptr && sameDirectory(rd->parentSpec, rd->destSpec))
    return 0;
  if (rd->parentSpec != nullptr) {
    FIOChgUtime(rd->parentSpec, &rd->parentAttrib);
    fmDeleteFileSpec(rd->parentSpec);
    rd->parentSpec = nullptr;
  }
  if (rd->destSpec == nullptr) return 0;
  int rc = makeParent(rd);
  if (rc != 0) return rc;
  if (fioGetAttrib(rd->parentSpec, &rd->parentAttrib, 0) != 0) {
    // A directory that cannot be read gets no times put back.
    fmDeleteFileSpec(rd->parentSpec);
    rd->parentSpec = nullptr;
    return 0;
  }
  rd->parentKey = rd->parentAttrib.dep.inode;
  return 0;
}

int rcSetupParentFileSpecNoqry(RestoreData_t* rd, RestorePrivObject_t* o, int final) {
  if (o == nullptr || o->parentAttrList == nullptr || o->parentAttrMutex == nullptr) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "rcSetupParentFileSpecNoqry: no shared parent list\n");
    return kRcInternal;
  }
  DFcgLinkedList* list = o->parentAttrList;
  pkAcquireMutex(o->parentAttrMutex);
  int rc = 0;
  bool leaving = rd->parentSpec != nullptr &&
                 (final || rd->destSpec == nullptr || !sameDirectory(rd->parentSpec, rd->destSpec));
  if (rd->parentSpec != nullptr && !leaving) {
    pkReleaseMutex(o->parentAttrMutex);
    return 0;
  }
  if (leaving) {
    ParentEntry* entry = nullptr;
    DFcgAbstractListItem* item = findEntry(list, rd->parentKey, &entry);
    if (entry != nullptr && entry->users == 0) {
      if (!TEST_DISABLE_DIRATTR_UPDATE.on) FIOChgUtime(rd->parentSpec, &entry->attrib);
      if (list->DeleteItem(item) != 1) {
        if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "rcSetupParentFileSpecNoqry: delete failed\n");
        rc = kRcInternal;
      } else {
        vltFree(entry, __FILE__, __LINE__);
      }
    } else if (entry != nullptr) {
      entry->users--;
    }
    fmDeleteFileSpec(rd->parentSpec);
    rd->parentSpec = nullptr;
  }
  if (final || rc != 0 || rd->destSpec == nullptr) {
    pkReleaseMutex(o->parentAttrMutex);
    return rc;
  }
  rc = makeParent(rd);
  if (rc == 0 && fioGetAttrib(rd->parentSpec, &rd->parentAttrib, 0) != 0) {
    fmDeleteFileSpec(rd->parentSpec);
    rd->parentSpec = nullptr;
  } else if (rc == 0) {
    rd->parentKey = rd->parentAttrib.dep.inode;
    ParentEntry* entry = nullptr;
    findEntry(list, rd->parentKey, &entry);
    if (entry != nullptr) {
      // Another stream entered first and may have written into it since:
      // its times are the ones from before.
      entry->users++;
      rd->parentAttrib = entry->attrib;
    } else {
      entry = static_cast<ParentEntry*>(vltCalloc(1, sizeof(ParentEntry), __FILE__, __LINE__));
      if (entry == nullptr) {
        rc = kRcNoMemory;
      } else {
        entry->key = rd->parentKey;
        entry->attrib = rd->parentAttrib;
        if (list->InsertAtBottom(entry) == nullptr) {
          vltFree(entry, __FILE__, __LINE__);
          if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "rcSetupParentFileSpecNoqry: insert failed\n");
          rc = kRcInternal;
        }
      }
    }
  }
  pkReleaseMutex(o->parentAttrMutex);
  return rc;
}

int rcIsDirectoryNeeded(const RestoreSpec_t* request, const fileSpec_t* requestDest,
                        const fileSpec_t* dest, const char* hl, const char* ll) {
  if (request == nullptr || dest == nullptr) return 1;
  hl = hl != nullptr ? hl : "";
  ll = ll != nullptr ? ll : "";
  if (dest->nameSpace == 7) return 1;
  if (len(hl) <= 1 && len(ll) <= 1 && (len(dest->hl) > 1 || len(dest->ll) > 1)) return 0;
  if (!request->dirsOnly) {
    if (request->singleObject) return compareNames(request, requestDest, hl, ll);
    if (request->preservePath == 0)
      return requestDest == nullptr && len(dest->hl) + len(dest->ll) > request->targetPathLen ? 1 : 0;
    return byLengths(request, requestDest, dest, hl, ll);
  }
  if (request->preservePath == 0) return 1;
  if (request->singleObject) return compareNames(request, requestDest, hl, ll);
  return byLengths(request, requestDest, dest, hl, ll);
}

int rcBuildDcSubPath(char* buffer, size_t size, const char* seed, const char* suffix) {
  restore::rsRecord("rcBuildDcSubPath", nullptr, nullptr, 0, 0);
  if (buffer == nullptr) return kRcNoMemory;
  const char* text = seed != nullptr && seed[0] != '\0' ? seed : "SUBFILE";
  uint64_t hash = 1;
  for (const char* p = text; *p != '\0'; ++p)
    hash = (hash * static_cast<unsigned char>(*p)) % kRcDcSubPathModulus;
  auto now = static_cast<uint32_t>(std::time(nullptr));
  int n = std::snprintf(buffer, size, "%c%s%c%8.8x%8.8x%s", '/', "~kvdtemp", '/',
                        static_cast<uint32_t>(hash), now, suffix != nullptr ? suffix : "");
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) buffer[0] = '\0';
    return 109;
  }
  return 0;
}

int rcCheckSubFileFinalPath(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd,
                            fileSpec_t* finalSpec) {
  if (o == nullptr || rd == nullptr || finalSpec == nullptr) return 109;
  if (restore::rcGetReplaceMode(o) == kReplaceAll) return 0;
  Attrib attr{};
  if (fioGetAttrib(finalSpec, &attr, 0) != 0) return 0;
  int rc = fioCheckFileAccess(finalSpec, 2);
  if (rc == kRcDenied || rc == kRcReadOnly) {
    rc = rcHandleAccessCallBack(o, spec, rd);
  } else if (rc == kRcInUse) {
    rc = rcHandleInUseCallBack(o, spec, rd);
  } else if (rc == kRcNotDirectory) {
    rcCallBack(o, kStatusFailed, rc);
  }
  if (rc == kRcRetry || rc == kRcContinue) rc = 0;
  return rc;
}
