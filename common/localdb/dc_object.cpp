// The subfile backup object: its table, its private part, the sharing
// through the anchor, and the reconciliation of the cache with the file
// spaces the server manages.
#include "common/localdb/dc_object.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/mutex_wrappers.h"
#include "common/files/corr_table.h"
#include "common/localdb/delta_compression.h"
#include "common/localdb/subfile_cache_store.h"
#include "common/localdb/subfile_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/file_hooks.h"

namespace {

// Creates, shares and frees the subfile backup object kept in the anchor dcTableP. The first
// new_dcObject builds it under the anchor's mutex: private state and path names first, then the
// cache database, created or loaded, and after a load the removal of entries for file spaces the
// server no longer has. Later calls get the same object and raise the use count, so each
// successful call needs one destroy_dcObject; the last one saves the database and frees
// everything.
constexpr int kRcNoMemory = 102;
constexpr int kRcNoAnchor = 131;
constexpr int kRcNoPlatformSupport = 922;
constexpr int kRcOptionOff = 4503;
constexpr int kRcNoCachePath = 4500;
constexpr size_t kCachePathMax = 1024;

// Joins with exactly one slash between the parts. The 2 extra bytes are for the slash and the
// terminator: "/c" and ".d" need 2 + 2 + 2 = 6 bytes for "/c/.d". The caller frees the result,
// which is null when memory runs out.
char* joined(const char* path, const char* name) {
  size_t n = std::strlen(path);
  bool slash = n > 0 && path[n - 1] == '/';
  size_t size = n + std::strlen(name) + 2;
  auto* out = static_cast<char*>(std::malloc(size));
  if (out != nullptr) std::snprintf(out, size, "%s%s%s", path, slash ? "" : "/", name);
  return out;
}

// DcSetPathNames: the database, delta and temporary names of the cache path.
int setPathNames(dcPrivate* p) {
  p->dbPath = joined(p->cachePath, kCcDbName);
  p->deltaPrefix = joined(p->cachePath, ".d");
  p->tempPrefix = joined(p->cachePath, "tempefs.");
  // The extensions are literals, so freePrivate must not free them, unlike the three joined names.
  p->baseExt = ".base";
  p->metaExt = ".meta";
  return p->dbPath != nullptr && p->deltaPrefix != nullptr && p->tempPrefix != nullptr
             ? 0
             : kRcNoMemory;
}

// DcPrivInit.
int privInit(dcObject* dc, const clientOptions* options) {
  auto* p = static_cast<dcPrivate*>(std::calloc(1, sizeof(dcPrivate)));
  if (p == nullptr) return kRcNoMemory;
  // Attached before anything else can fail: on an error this function just returns, and build
  // frees whatever was filled in so far through dc->priv.
  dc->priv = p;
  // Zero from calloc would be a valid descriptor, and freePrivate closes any handle that is not
  // negative. This must therefore precede the first early return.
  p->dbHandle = -1;
  p->header = static_cast<ccCacheHeader*>(std::calloc(1, sizeof(ccCacheHeader)));
  if (p->header == nullptr) return kRcNoMemory;
  uint64_t size = options->subfileCacheSize;
  p->header->version = kCcVersion;
  p->header->records = 0;
  // One slot for each 1024 bytes of cache: a cache of 10485760 bytes gets 10240 slots.
  p->header->slots = static_cast<int32_t>(size / 1024);
  p->header->cacheSize = size;
  p->header->bytesUsed = 0;
  p->header->lruTop = p->header->lruBottom = -1;
  char path[kCachePathMax + 1] = {};
  if (options->subfileCachePath[0] != '\0') {
    std::snprintf(path, sizeof path, "%s", options->subfileCachePath);
  } else {
    int rc = psDcGetDefaultCachePath(path, static_cast<int>(sizeof path));
    if (rc != 0) return rc;
  }
  // The buffer starts zeroed, so this also catches a default path lookup that reports success but
  // leaves the path empty.
  if (path[0] == '\0') return kRcNoCachePath;
  int rc = psDcMakeCachePath(path);
  if (rc != 0) return rc;
  p->cachePath = strdup(path);
  if (p->cachePath == nullptr) return kRcNoMemory;
  rc = setPathNames(p);
  if (rc != 0) return rc;
  // The list starts with one zeroed node. A file space id of 0 means an unused node, and reconcile
  // skips it.
  p->fsList = static_cast<dcFsNode*>(std::calloc(1, sizeof(dcFsNode)));
  p->mutex = pkCreateMutex();
  if (p->fsList == nullptr || p->mutex == nullptr) return kRcNoMemory;
  p->window = 16;
  p->tableSize = 1048576;
  p->deltaCounter = p->tempCounter = 0;
  return 0;
}

// Deletes the entries of every file space the server no longer manages.
int reconcile(dcObject* dc, Sess_o* sess) {
  // Without a session there is no server to ask, and the cache is kept as it is.
  if (sess == nullptr) return 0;
  corrSTable_t* t = new_CorrSTable(sess->sessGetString(5), nullptr, 0, 0, nullptr, 0);
  if (t == nullptr) return kRcNoMemory;
  int rc = t->ctGetTable(sess, t);
  if (rc != 0) {
    // Without the server's table nothing can be said to be unmanaged: the
    // cache is left as it is.
    SUBFILE_TRACE("dc_NewDcObj: no file space table from the server (rc=%d); cache kept.\n", rc);
    delete_CorrSTable(t);
    return 0;
  }
  // First pass: ids the server knows are set to 0, so those left over are the unmanaged ones. With
  // ids 3 and 7 in the list and only 3 in the table, 7 remains and its entries are deleted below.
  // The pass uses up the ids, so the list no longer tells which file spaces the cache holds.
  for (dcFsNode* n = dc->priv->fsList; n != nullptr; n = n->next)
    if (n->fsID != 0 && t->ctFindItem(t, n->fsID, nullptr) != nullptr) n->fsID = 0;
  delete_CorrSTable(t);
  for (dcFsNode* n = dc->priv->fsList; n != nullptr; n = n->next) {
    if (n->fsID == 0) continue;
    SUBFILE_TRACE("fsID %d not being managed by server; delete from cache.\n", static_cast<int>(n->fsID));
    // A failed deletion makes build give up and free the whole object, unlike a failed table
    // query, which is tolerated.
    rc = dc->ccDeleteEntries(dc, kCcDeleteFsID, n->fsID);
    if (rc != 0) {
      SUBFILE_TRACE("Error deleting cache entries!\n");
      return rc;
    }
    // Marks the node as dealt with, so after a complete run every id in the list is 0.
    n->fsID = 0;
  }
  return 0;
}

// Returns a finished object, or null with the reason in rc and nothing left allocated. It does not
// touch the anchor; the caller holds the anchor's mutex and publishes the result.
dcObject* build(Sess_o* sess, uint8_t flags, const clientOptions* options, int* rc) {
  auto* dc = static_cast<dcObject*>(std::calloc(1, sizeof(dcObject)));
  if (dc == nullptr) {
    *rc = kRcNoMemory;
    return nullptr;
  }
  // Must come before privInit: if that fails halfway, DcFreeObject already calls ccCleanHashTable
  // through this table.
  DcLoadPtrs(dc);
  *rc = privInit(dc, options);
  if (*rc == 0) {
    // The presence of the database file decides between starting an empty cache and loading the
    // old one.
    if (access(dc->priv->dbPath, F_OK) != 0) {
      *rc = localdb::ccNewCache(dc);
    } else {
      *rc = dc->ccDbLoad(dc, dc->priv->header, kCcHeaderSize);
      // Either of the bits 0x01 and 0x04 in flags suppresses the comparison with the server. A new
      // cache skips it too, as it has no entries to remove.
      if (*rc == 0 && (flags & 0x05) == 0) *rc = reconcile(dc, sess);
    }
  }
  if (*rc != 0) {
    DcFreeObject(dc);
    return nullptr;
  }
  // Runs after the create or load, so that the old size comes from the header as it stands then
  // and a changed size option takes effect on an existing cache.
  dc->ccDbChangeSize(dc, dc->priv->header->cacheSize, options->subfileCacheSize);
  ccCacheHeader* h = dc->priv->header;
  SUBFILE_TRACE("dc_NewDcObj: created new delta compression object:\n");
  SUBFILE_TRACE("   db entries : %d\n", h->slots);
  // Printed as high and low 32 bit words: 5368709120 bytes appear as 1.1073741824.
  SUBFILE_TRACE("   cache size : %d.%d\n", static_cast<int>(h->cacheSize >> 32),
         static_cast<int>(h->cacheSize & 0xFFFFFFFFu));
  SUBFILE_TRACE("   cur. epoch : %d\n", static_cast<int>(h->epoch));
  SUBFILE_TRACE("   cache path : %s\n", dc->priv->cachePath);
  SUBFILE_TRACE("   db name    : %s\n", dc->priv->dbPath);
  return dc;
}

// Compares just the four characters, so the eye catcher needs no terminator. The null test has to
// come first, as the others read through the pointer.
bool anchorUsable() {
  return dcTableP != nullptr && std::memcmp(dcTableP->eyeCatcher, "Zelk", 4) == 0 &&
         dcTableP->useCount >= 0;
}

}  // namespace

// Copes with a half filled structure: calloc left the unset pointers null, and the handle is -1
// until a database is open.
static void freePrivate(dcPrivate* p) {
  if (p == nullptr) return;
  dcFsNode* node = p->fsList;
  while (node != nullptr) {
    // The link is read before its node is freed.
    dcFsNode* next = node->next;
    std::free(node);
    node = next;
  }
  if (p->mutex != nullptr) pkDestroyMutex(p->mutex);
  if (p->dbHandle >= 0) close(p->dbHandle);
  std::free(p->cachePath);
  std::free(p->dbPath);
  std::free(p->deltaPrefix);
  std::free(p->tempPrefix);
  std::free(p->header);
  std::free(p);
}

// Also used for an object whose construction failed, so it neither saves the database nor changes
// the use count; destroy_dcObject does both.
void DcFreeObject(dcObject* dc) {
  if (dc == nullptr) return;
  // The hash table is cleaned while the private part still exists, since the method gets only the
  // object to work from.
  if (dc->priv != nullptr) dc->ccCleanHashTable(dc);
  freePrivate(dc->priv);
  std::free(dc);
}

// Fills the method table. The object comes zeroed from calloc, so a method added to dcObject but
// not assigned here stays null and crashes at its first call.
void DcLoadPtrs(dcObject* dc) {
  dc->dcBlock2Delta = dcBlock2Delta;
  dc->dcBlockEmitAdd = dcBlockEmitAdd;
  dc->ccAddFile = ccAddFile;
  dc->ccAllocateHashEntry = ccAllocateHashEntry;
  dc->ccBaseName = ccBaseName;
  dc->ccBlockCache = ccBlockCache;
  dc->ccBlockCopy = ccBlockCopy;
  dc->ccCleanHashTable = ccCleanHashTable;
  dc->ccCopy = ccCopy;
  dc->ccFindKey = ccFindKey;
  dc->ccGetFileType = ccGetFileType;
  dc->ccHashFile = ccHashFile;
  dc->ccHashInit = ccHashInit;
  dc->ccHashValuesEqual = ccHashValuesEqual;
  dc->ccIsHashEntryEmpty = ccIsHashEntryEmpty;
  dc->ccMarkEntry = ccMarkEntry;
  dc->ccMutexLock = ccMutexLock;
  dc->ccNewEntry = ccNewEntry;
  dc->ccNewEpoch = ccNewEpoch;
  dc->ccPathName2Index = ccPathName2Index;
  dc->ccRemoveEntry = ccRemoveEntry;
  dc->ccRemoveFiles = ccRemoveFiles;
  dc->ccUpdateCompression = ccUpdateCompression;
  dc->ccUpdateMetaFile = ccUpdateMetaFile;
  dc->ccVerifyMetaFile = ccVerifyMetaFile;
  dc->ccDbChangeSize = ccDbChangeSize;
  dc->ccDbLoad = ccDbLoad;
  dc->ccDbMakeConsistent = ccDbMakeConsistent;
  dc->ccDbSave = ccDbSave;
  dc->ccDbVerify = ccDbVerify;
  dc->dcEmitAdd = dcEmitAdd;
  dc->dcEmitCopy = dcEmitCopy;
  dc->dcEmitEnd = dcEmitEnd;
  dc->dcCacheCommand = dcCacheCommand;
  dc->dcFlushFixup = dcFlushFixup;
  dc->dcFlushFixupEntry = dcFlushFixupEntry;
  dc->dcInitFixup = dcInitFixup;
  dc->dcTerminateFixup = dcTerminateFixup;
  dc->ccDeleteEntries = ccDeleteEntries;
  dc->ccGetBlockSize = ccGetBlockSize;
  dc->ccGetCacheField = ccGetCacheField;
  dc->ccGetCacheUint64 = ccGetCacheUint64;
  dc->ccGetDeltaFileName = ccGetDeltaFileName;
  dc->ccGetTempEfsFileName = ccGetTempEfsFileName;
  dc->ccGetHashEntry = ccGetHashEntry;
  dc->ccGetMappingSize = ccGetMappingSize;
  dc->ccIncrCacheField = ccIncrCacheField;
  dc->ccSetCacheField = ccSetCacheField;
  dc->ccSetHashEntry = ccSetHashEntry;
  dc->ccVerifyHashEntry = ccVerifyHashEntry;
  dc->ccLruDestroyVictim = ccLruDestroyVictim;
  dc->ccLruInsert = ccLruInsert;
  dc->ccLruMoveToTop = ccLruMoveToTop;
  dc->ccLruNewStack = ccLruNewStack;
  dc->ccLruRemove = ccLruRemove;
  dc->ccLruSpaceNeeded = ccLruSpaceNeeded;
  dc->ccLruStackIsValid = ccLruStackIsValid;
  dc->ccReclaim = ccReclaim;
  dc->dcHPCPDiff = dcHPCPDiff;
  dc->ccGetLocalName = ccGetLocalName;
  dc->ccGetFileSize = ccGetFileSize;
  dc->ccKey2String = ccKey2String;
  dc->ccShouldDeltaEncode = ccShouldDeltaEncode;
}

dcObject* new_dcObject(Sess_o* sess, uint8_t flags, int* rc) {
  int ignored = 0;
  // Lets the code below store a result without testing the pointer each time.
  if (rc == nullptr) rc = &ignored;
  if (psDeltaCompressSupported() == 0) {
    *rc = kRcNoPlatformSupport;
    return nullptr;
  }
  const clientOptions* options = optGetThreadOptionP();
  if (options == nullptr || options->subfileBackup == 0) {
    *rc = kRcOptionOff;
    return nullptr;
  }
  if (!anchorUsable()) {
    *rc = kRcNoAnchor;
    return nullptr;
  }
  // Held during the whole build, so a second thread waits and then shares the object instead of
  // building another over the same cache files.
  pkAcquireMutex(dcTableP->mutex);
  // A sharer gets the object as the first caller built it: its own session and flags are not used,
  // and no new comparison with the server takes place.
  if (dcTableP->useCount > 0 && dcTableP->shared != nullptr) {
    dcTableP->useCount += 1;
    dcObject* shared = dcTableP->shared;
    pkReleaseMutex(dcTableP->mutex);
    return shared;
  }
  dcObject* dc = build(sess, flags, options, rc);
  // After a failed build the anchor is left unchanged, so the next call tries again from the
  // start.
  if (dc != nullptr) {
    *rc = 0;
    dcTableP->useCount = 1;
    dcTableP->shared = dc;
  }
  pkReleaseMutex(dcTableP->mutex);
  return dc;
}

void destroy_dcObject(dcObject* dc) {
  if (dc == nullptr || !anchorUsable() || dcTableP->useCount <= 0) return;
  pkAcquireMutex(dcTableP->mutex);
  // A count of 1 means this is the last user; with 3 users the count just drops to 2.
  if (dcTableP->useCount < 2) {
    // Saving needs the private part, so it comes before the free. Both happen under the mutex, so
    // a thread waiting in new_dcObject starts only after the save has ended.
    dc->ccDbSave(dc);
    DcFreeObject(dc);
    dcTableP->useCount = 0;
    dcTableP->shared = nullptr;
  } else {
    dcTableP->useCount -= 1;
  }
  pkReleaseMutex(dcTableP->mutex);
}
