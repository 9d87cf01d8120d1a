/*
 * Creates, fills, copies and deletes the restore request record and derives the final query
 * settings from it. The record, its ownership word and its name limits lie in one memory pool, as
 * do the strings set through its function pointers; the component list and the snapshot name lie
 * outside and are released separately. A request is made by new_RestoreSpec, filled by
 * initDefaultSpec and the preset functions, and completed by rmInitFinalSpec, which writes state,
 * type and directory tree into the restore object.
 */
#include "common/restore/restore_spec.h"

#include <cstring>
#include <string>

#include "common/backup/journal_client.h"
#include "common/comm/session.h"
#include "common/core/arith64.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_object.h"
#include "common/verbs/agent_verbs.h"

namespace {

constexpr int kRcNoMemory = 102;

// A copy of value in the record's pool; null for null or "" (0), 102 when
// the pool is exhausted.
int poolString(RestoreSpec_t* spec, const char* value, char** field) {
  if (value == nullptr || value[0] == '\0') {
    *field = nullptr;
    return 0;
  }
  // The field is written after the copy succeeded, so on 102 it keeps its former value. A replaced
  // string is not freed; it stays until the pool goes.
  char* copy = mpStrDup(spec->memPool, value);
  if (copy == nullptr) return kRcNoMemory;
  *field = copy;
  return 0;
}

int setObjectSetName(RestoreSpec_t* spec, const char* value) {
  return poolString(spec, value, &spec->objectSetName);
}
int setRegHiveName(RestoreSpec_t* spec, const char* value) {
  return poolString(spec, value, &spec->regHiveName);
}
int setRegSubKeyName(RestoreSpec_t* spec, const char* value) {
  return poolString(spec, value, &spec->regSubKeyName);
}
int setRegSavePath(RestoreSpec_t* spec, const char* value) {
  return poolString(spec, value, &spec->regSavePath);
}

// Gives a request the defaults for func; 109 reports a missing record, 102 a failed copy. With
// poolFlag 1 the file specifications live in the request's pool. Otherwise they are separate
// allocations for rmDestroyRestSpec, because delete_RestoreSpec does not release them.
int initDefaultSpec(RestoreSpec_t* spec, Sess_o* sess, fileSpec_t* source, fileSpec_t* dest,
                    func_t func, int poolFlag) {
  if (spec == nullptr) return 109;
  if (sess != nullptr) {
    const char* asNode = sess->sessGetString(75);
    // String 75 serves as the node only when byte 61 is 2 and the string is not empty; otherwise
    // string 38 does.
    const char* node = sess->sessGetUint8(61) == 2 && asNode != nullptr && asNode[0] != '\0'
                           ? asNode
                           : sess->sessGetString(38);
    if (poolString(spec, node, &spec->nodeName) != 0) return kRcNoMemory;
    if (poolString(spec, sess->sessGetString(39), &spec->owner) != 0) return kRcNoMemory;
  }
  spec->func = func;
  spec->inclDirObject = 1;
  spec->prompt = 1;
  spec->singleObject = 0;
  spec->nqrMode = 0;
  spec->nqrMultiSession = 0;
  spec->groupRestore = 0;
  spec->objEnum = nullptr;
  spec->snapVolList = nullptr;
  spec->fileCopyRequest = 0;
  spec->localCopyKind = 0;
  if (spec->snapName != nullptr) vltFree(spec->snapName, __FILE__, __LINE__);
  spec->snapName = nullptr;
  dateSetMinusInfinite(&spec->nqrRestartDate);
  if (source != nullptr) {
    spec->fileSpec =
        poolFlag == 1 ? fmMPCopyFileSpec(spec->memPool, source) : fmCopyFileSpec(source);
    if (spec->fileSpec == nullptr) return kRcNoMemory;
  }
  if (dest != nullptr) {
    spec->destFileSpec =
        poolFlag == 1 ? fmMPCopyFileSpec(spec->memPool, dest) : fmCopyFileSpec(dest);
    if (spec->destFileSpec == nullptr) return kRcNoMemory;
  }
  return 0;
}

// Copies the record. Each record keeps its own pool and ownership word, and
// what the source's pool holds is copied into the target's, so that deleting
// either record never takes the other's pool away or leaves the copy pointing
// into freed memory.
int copyRestoreSpec(RestoreSpec_t* target, const RestoreSpec_t* source) {
  if (target == nullptr || source == nullptr) return 109;
  // A self-copy would free the snapshot name it is about to read.
  if (target == source) return 0;
  // The assignment below overwrites every field, so what belongs to the target is set aside first.
  // Pointers not treated afterwards, such as objAttrib and jnlComm, end up shared by both records.
  int32_t* ownWord = target->ownsPool;
  uint16_t* ownLimits = target->nameLimits;
  int32_t ownPool = target->memPool;
  LinkedList_t* ownComps = target->vssCompList;
  char* ownSnap = target->snapName;
  *target = *source;
  target->ownsPool = ownWord;
  target->memPool = ownPool;
  target->nameLimits = ownLimits;
  // The component list and the snapshot name are freed with their record:
  // the target keeps its own list and gets a snapshot name of its own.
  target->vssCompList = ownComps;
  if (ownSnap != nullptr) vltFree(ownSnap, __FILE__, __LINE__);
  // Null until the new copy exists, so that a failed allocation does not leave the source's name
  // here to be freed twice.
  target->snapName = nullptr;
  if (ownLimits != nullptr && source->nameLimits != nullptr) {
    std::memcpy(ownLimits, source->nameLimits, sizeof(uint16_t) * kRsNameLimits);
  }
  if (source->snapName != nullptr) {
    size_t n = std::strlen(source->snapName) + 1;
    target->snapName = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
    if (target->snapName == nullptr) return kRcNoMemory;
    std::memcpy(target->snapName, source->snapName, n);
  }
  // After the assignment these fields point to the source's strings. poolString reads the value
  // before it writes the field, so the same field can serve as source and destination. A new pool
  // string in the record needs an entry here.
  char** strings[] = {&target->description,   &target->nodeName,     &target->owner,
                      &target->fsName,        &target->objectSetName, &target->regHiveName,
                      &target->regSubKeyName, &target->regSavePath,   &target->groupName,
                      &target->localFsName};
  for (char** field : strings) {
    if (poolString(target, *field, field) != 0) return kRcNoMemory;
  }
  if (source->fileSpec != nullptr) {
    target->fileSpec = fmMPCopyFileSpec(ownPool, source->fileSpec);
    if (target->fileSpec == nullptr) return kRcNoMemory;
  }
  if (source->destFileSpec != nullptr) {
    target->destFileSpec = fmMPCopyFileSpec(ownPool, source->destFileSpec);
    if (target->destFileSpec == nullptr) return kRcNoMemory;
  }
  return 0;
}

// Sets wholeDir, hasWildcard, filesOnly, procSubDirs; false for a type the
// table does not know.
bool sysObjRow(RestoreSpec_t* spec, uint32_t type, bool processing) {
  int row = -1;
  switch (type) {
    case 256: case 4096: case 8192: row = 0; break;
    // The one type whose row depends on processing: with it wholeDir is 1 and hasWildcard 0,
    // without it the reverse.
    case 2048: row = processing ? 3 : 1; break;
    case 32768: case 2097152: row = 2; break;
    case 32: case 64: case 128: case 512: case 16384: case 65536: case 131072: case 262144:
      row = 3;
      break;
    default: return false;
  }
  // Type 256, for example, takes row 0 and gets wholeDir, hasWildcard and procSubDirs 1 and
  // filesOnly 0. An unknown type has returned by now with its flags untouched.
  static const int32_t rows[4][4] = {{1, 1, 0, 1}, {0, 1, 1, 0}, {0, 0, 1, 1}, {1, 0, 1, 0}};
  spec->wholeDir = rows[row][0];
  spec->hasWildcard = rows[row][1];
  spec->filesOnly = rows[row][2];
  spec->procSubDirs = rows[row][3];
  return true;
}

}  // namespace

// Pool -1 asks for a pool of the record's own, which delete_RestoreSpec destroys; a record in a
// caller's pool lives until the caller releases that pool.
RestoreSpec_t* new_RestoreSpec(int pool) {
  bool ownPool = pool == -1;
  if (ownPool) {
    pool = vltpCreate(kRsSpecPoolKB, __FILE__, __LINE__);
    if (pool == -1) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_ERROR, "new_RestoreSpec: Error allocating memory pool\n");
      return nullptr;
    }
  }
  auto* spec = static_cast<RestoreSpec_t*>(mpAlloc(pool, sizeof(RestoreSpec_t)));
  // Each allocation is tried only after the one before succeeded, so a null limits stands for a
  // failure of any of the three.
  int32_t* owns = spec != nullptr ? static_cast<int32_t*>(mpAlloc(pool, sizeof(int32_t))) : nullptr;
  auto* limits = owns != nullptr
                     ? static_cast<uint16_t*>(mpAlloc(pool, sizeof(uint16_t) * kRsNameLimits))
                     : nullptr;
  if (limits == nullptr) {
    if (spec != nullptr) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "new_RestoreSpec: Memory Allocation failure\n");
    }
    if (ownPool) vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  // Copying and deleting rely on the null pointers this leaves in fields not yet set.
  std::memset(spec, 0, sizeof(*spec));
  limits[0] = kRsNameLimitUnused;
  limits[1] = 0;
  limits[2] = 0;
  *owns = ownPool ? 1 : 0;
  spec->initDefaultSpec = initDefaultSpec;
  spec->setObjectSetName = setObjectSetName;
  spec->setRegHiveName = setRegHiveName;
  spec->setRegSubKeyName = setRegSubKeyName;
  spec->setRegSavePath = setRegSavePath;
  spec->copySpec = copyRestoreSpec;
  spec->ownsPool = owns;
  spec->nameLimits = limits;
  spec->memPool = pool;
  return spec;
}

// The list and the snapshot name go first, because the record pointing to them vanishes with its
// own pool. A record in a caller's pool remains, with both pointers null.
void delete_RestoreSpec(RestoreSpec_t* spec) {
  if (spec == nullptr) return;
  if (spec->vssCompList != nullptr) delete_LinkedList(spec->vssCompList);
  spec->vssCompList = nullptr;
  if (spec->snapName != nullptr) vltFree(spec->snapName, __FILE__, __LINE__);
  spec->snapName = nullptr;
  if (spec->ownsPool != nullptr && *spec->ownsPool == 1 && spec->memPool != -1) {
    vltpDestroy(spec->memPool, __FILE__, __LINE__);
  }
}

// Both pointers are replaced without releasing what they held, so earlier separate copies need
// rmDestroyRestSpec first.
int rmSetFilespecs(RestoreSpec_t* spec, const fileSpec_t* source, const fileSpec_t* dest) {
  if (spec == nullptr) return 109;
  spec->fileSpec = source != nullptr ? fmCopyFileSpec(source) : nullptr;
  spec->destFileSpec = dest != nullptr ? fmCopyFileSpec(dest) : nullptr;
  if ((source != nullptr && spec->fileSpec == nullptr) ||
      (dest != nullptr && spec->destFileSpec == nullptr)) {
    return kRcNoMemory;
  }
  return 0;
}

void rmDestroyRestSpec(RestoreSpec_t* spec) {
  if (spec == nullptr) return;
  fmDeleteFileSpec(spec->fileSpec);
  fmDeleteFileSpec(spec->destFileSpec);
  spec->fileSpec = nullptr;
  spec->destFileSpec = nullptr;
}

int rmSetSpecByObjType(RestoreSpec_t* spec, uint32_t shape) {
  spec->specType = shape;
  switch (shape) {
    // singleObject makes rpPreRestoreProcessing call rpBuildOneFile instead of a list builder.
    case kRsShapeOne:
      spec->wholeDir = spec->hasWildcard = spec->procSubDirs = 0;
      spec->inclDirObject = spec->restoreDirTree = 0;
      spec->singleObject = 1;
      break;
    case kRsShapeDirEntries:
    case kRsShapeDirWithEntries: {
      // The two directory shapes differ in whether the directory itself comes along. The file name
      // becomes the delimiter and a star, so all entries match.
      spec->wholeDir = spec->hasWildcard = spec->procSubDirs = 1;
      int32_t withDir = shape == kRsShapeDirWithEntries ? 1 : 0;
      spec->inclDirObject = spec->restoreDirTree = withDir;
      if (spec->fileSpec != nullptr) {
        char all[3] = {spec->fileSpec->dirDelimiter, '*', '\0'};
        fmSetFileName(spec->fileSpec, all);
      }
      break;
    }
    default: break;
  }
  return 0;
}

void rsApplySysObjPresets(RestoreSpec_t* spec, uint32_t type, bool processing) {
  if (sysObjRow(spec, type, processing) && processing) {
    spec->restoreDirTree = 0;
    spec->inclDirObject = 0;
  }
}

// Unlike rsApplySysObjPresets, this clears the two directory flags for an unknown type as well and
// takes the non-processing row. A nonzero attribFlag gives the request a zeroed Attrib.
int rmInitSysObjSpec(RestoreSpec_t* spec, uint32_t type, int attribFlag) {
  spec->specType = type;
  spec->restoreDirTree = 0;
  spec->inclDirObject = 0;
  if (attribFlag != 0) {
    spec->objAttrib = static_cast<Attrib*>(vltCalloc(1, sizeof(Attrib), __FILE__, __LINE__));
    if (spec->objAttrib == nullptr) return kRcNoMemory;
  }
  sysObjRow(spec, type, false);
  return 0;
}

int rmInitFinalSpec(void* restObject, RestoreSpec_t* spec) {
  auto* ro = static_cast<RestorePrivObject_t*>(restObject);
  if (spec->func == kFuncDsTombstone || spec->func == kFuncDsObject) {
    spec->jnlComm = nullptr;
    return 0;
  }
  Sess_o* sess = ro->sess;
  // The journal is kept for a plain restore without a destination, and only if the contact
  // succeeds and reports one of the two accepted states. Otherwise the restore goes on with
  // jnlComm null.
  if (spec->func == kFuncRestore && spec->destFileSpec == nullptr && spec->jnlComm != nullptr &&
      sess != nullptr) {
    int state = -1;
    int rc = jnlContact(spec->jnlComm, spec->jnlComm, sess->sessGetString(34),
                        sess->sessGetString(38), spec->fileSpec, 0, state);
    if (rc != 0 || (state != kJnlStateValid && state != kJnlStateInvalidActive)) {
      spec->jnlComm = nullptr;
    }
  } else {
    spec->jnlComm = nullptr;
  }

  if (spec->inactive) {
    spec->latest = 1;
    ro->objState = 255;
  } else {
    // A point in time needs the versions that were active then, inactive now:
    // the any-state the setup chose for it is kept.
    ro->objState = spec->latest || spec->pitDateSet ? 255 : 1;
  }
  clientOptions* opts = sess != nullptr ? sess->sessOptions : nullptr;
  spec->followSymLinks = opts != nullptr && opts->followSymbolic == 1 ? 1 : 0;

  bool forceFiles = false;
  // For these two functions deleteSelect replaces the state chosen above: 0 gives 1, 1 gives 2,
  // anything else 255. With deleteSelect 2 and wholeDir 0, procSubDirs becomes 1, filesOnly is
  // still forced, and objType ends as 1 unless groupQuery or dirsOnly is set.
  if (spec->func == kFuncBackDelete || spec->func == kFuncImageDelete) {
    switch (spec->deleteSelect) {
      case 0: ro->objState = 1; break;
      case 1: ro->objState = 2; break;
      default:
        // All versions: subdirectories are always walked, and only a whole
        // directory keeps its directories in the query.
        ro->objState = 255;
        spec->procSubDirs = 1;
        break;
    }
    forceFiles = !(spec->wholeDir && spec->procSubDirs);
  } else if (spec->func == kFuncArchDelete) {
    forceFiles = !(spec->wholeDir && spec->procSubDirs);
  }
  if (forceFiles) spec->filesOnly = 1;
  // The first match wins: a group query outranks dirsOnly, which outranks filesOnly, even a forced
  // one.
  if (spec->groupQuery) {
    ro->objType = 11;
  } else if (spec->dirsOnly == 1) {
    ro->objType = 2;
  } else if (spec->filesOnly == 1) {
    ro->objType = 1;
  } else {
    ro->objType = 255;
  }

  // The tree is made once and reused by later requests on the same restore object.
  if (ro->dirTree == nullptr && spec->fileSpec != nullptr) {
    ro->dirTree = dtCreate(spec->fileSpec->fsID, spec->fileSpec->fs);
    if (ro->dirTree == nullptr) return kRcNoMemory;
  }
  bool sysState = spec->fileSpec != nullptr && spec->fileSpec->systemObjectType != 0;
  if ((sysState || spec->destFileSpec != nullptr || !spec->groupRestore) &&
      spec->func != kFuncDeleteGroup && spec->func != kFuncVss && spec->fileSpec != nullptr) {
    // Only the length matters here; the answer whether the whole path exists is dropped.
    DoesTargetPathExist(spec->fileSpec, spec->destFileSpec, &spec->targetPathLen);
  }
  return 0;
}

// Returns 1 if the whole target path exists, with its length in *length. Otherwise it returns 0
// and drops one path part at a time: if only /a of /a/b/c exists, /a/b is tried, then /a, and the
// length is 2. If no part exists the length is 0.
int DoesTargetPathExist(const fileSpec_t* source, const fileSpec_t* dest, uint32_t* length) {
  const fileSpec_t* from = dest != nullptr ? dest : source;
  if (from == nullptr) return 0;
  fileSpecPtr work(fmFileSpecDup(from));
  if (work == nullptr) return 0;
  // The check is for the directory, so the file name is emptied, and clearing the flags keeps the
  // cached names from being used. All this happens on a duplicate, so the caller's specification
  // stays unchanged.
  fmSetFileName(work.get(), "");
  work->fullNameValid = 0;
  work->fullPathValid = 0;
  if (fioCheckFileAccess(work.get(), 0) == 0) {
    *length = static_cast<uint32_t>(std::strlen(work->hl != nullptr ? work->hl : ""));
    return 1;
  }
  std::string hl = work->hl != nullptr ? work->hl : "";
  for (;;) {
    size_t cut = hl.rfind(work->dirDelimiter);
    if (cut == std::string::npos) return 0;
    hl.resize(cut);
    *length = 0;
    fmSetPathName(work.get(), hl.c_str());
    work->fullNameValid = 0;
    work->fullPathValid = 0;
    if (!hl.empty() && fioCheckFileAccess(work.get(), 0) == 0) {
      *length = static_cast<uint32_t>(hl.size());
      return 0;
    }
  }
}

uint32_t rsObjListCount(const RestoreSpec_t* spec) {
  return spec != nullptr && spec->objList != nullptr ? llGetNumItems(spec->objList) : 0;
}

// Adds the session's LAN-free counters to the running totals. Another path or a null argument
// gives 0 and changes nothing. The request goes out before its response is read, and the totals
// change only after both succeeded.
int rmGetLfStatsFromVS(Sess_o* sess, rCallBackData* cbData) {
  if (sess == nullptr || cbData == nullptr || sess->sessGetUint8(kSessPathAttribute) != kSessPathLanFree) return 0;
  int rc = cuGetStats(sess);
  if (rc != 0) return rc;
  uint64_t counters[4] = {};
  rc = cuGetStatsRespVerb(sess, &counters[0], &counters[1], &counters[2], &counters[3]);
  if (rc != 0) return rc;
  cbData->lfBytesSent = Add64(cbData->lfBytesSent, counters[0]);
  cbData->lfBytesRecv = Add64(cbData->lfBytesRecv, counters[1]);
  cbData->lfDataBytesSent = Add64(cbData->lfDataBytesSent, counters[2]);
  cbData->lfDataBytesRecv = Add64(cbData->lfDataBytesRecv, counters[3]);
  return 0;
}

// The entry owns its three strings and its file specification, so they go before the entry itself,
// which must not be used afterwards.
int restSpecListDestructor(RestoreSpecList_t* entry) {
  if (entry == nullptr) return 0;
  if (entry->srcName != nullptr) vltFree(entry->srcName, __FILE__, __LINE__);
  if (entry->destName != nullptr) vltFree(entry->destName, __FILE__, __LINE__);
  if (entry->description != nullptr) vltFree(entry->description, __FILE__, __LINE__);
  if (entry->fileSpec != nullptr) fmDeleteFileSpec(entry->fileSpec);
  vltFree(entry, __FILE__, __LINE__);
  return 0;
}
