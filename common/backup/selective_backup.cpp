/*
 * Backs up or archives the files a specification selects, and backs up a single object in full.
 * baSelective sets up the batch under the session lock, handles the root and base objects,
 * releases the lock, solves the sparse tree and lets PrivSelBack walk the directories recursively;
 * endBatch then settles the batch. baFull follows a shorter form of this order for one object,
 * sent by PrivFullBack. During the work bs->fileSpecP is switched to temporary copies, and the
 * method that switches it puts the caller's pointer back before it returns.
 */
#include "common/backup/selective_backup.h"

#include <cctype>
#include <cstring>
#include <string>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/incr_backup.h"
#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/event_collector.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_answers.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/sparse_tree.h"
#include "common/operations/txn_producer.h"
#include "common/options/policy_bind.h"
#include "common/verbs/field_encoding.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcCancelled = 101;
constexpr int kRcNotFound = 104;
constexpr int kRcNotADir = 105;
constexpr int kRcNoAccess = 106;
constexpr int kRcLostSession = 110;
constexpr int kRcIncomplete = 119;
constexpr int kRcReported = 140;
constexpr int kRcExcluded = 185;
constexpr int kRcStopped = 196;
constexpr int kRcCorrupted = 199;
constexpr int kRcAborted = 281;
constexpr int kRcWildDescription = 924;
constexpr int kRcScanFailed = 933;
constexpr int kRcScanReported = 981;
constexpr int kStatusProcessed = 68;
constexpr uint32_t kBackArchive = 4;
constexpr uint32_t kBackSnapDiff = 44;
constexpr uint32_t kObjRemoveDirEntries = 0x2000000;
constexpr uint8_t kSrvFuncTxnFilesOnly = 18;
constexpr int kPoolChunkKB = 31;
constexpr uint8_t kHandleEventsFlags = 15;

// Releases what takeLock took. baSelective and baFull must reach it once on each path, which is
// why early returns in baSelective go through unlockWith.
void freeLock(Sess_o* sess) {
  if (sess != nullptr) sess->sessLock(FREELOCK);
}
void takeLock(backupPrivObject_t* obj) {
  tlProducerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
}

// Types without a case of their own, such as 2 and 44, are scanned as a plain backup.
cliFuncState_t funcStateOf(uint32_t type) {
  switch (type) {
    case 4: return kCliFuncArchive;
    case 31: return kCliFuncGroupFull;
    case 32: return kCliFuncGroupIncr;
    case 33: return kCliFuncGroupOther;
    default: return kCliFuncBackup;
  }
}

// Needs both the caller's wish and a session whose function map has the feature. baSelective uses
// it to leave out the parent objects, PrivSelBack to leave out directories.
bool filesOnlyTxn(backupPrivObject_t* obj, backupSpec* bs) {
  return bs->bTxnFilesOnly && obj->sessP != nullptr &&
         obj->sessP->sessTestFuncMap(kSrvFuncTxnFilesOnly);
}

// What a selective walk's end makes of the batch.
int endBatch(backupPrivObject_t* obj, backupSpec* bs, int rc) {
  const auto& calls = backup::incrScanCalls();
  // A result of 0 does not always mean success: a cancelled, aborted or lost session aborts the
  // batch and still returns 0. 196 becomes 140 and leaves the batch alone, while other codes abort
  // it and are passed on.
  switch (rc) {
    case 0:
      if (bs->objectType == kObjRemoveDirEntries) tlRemoveDirEntries(obj->producerP);
      // baSelective did not begin a group batch for type 44, so it does not end one here either.
      return bs->backType == kBackSnapDiff ? 0 : calls.end(obj->producerP);
    case kRcStopped:
      return kRcReported;
    case kRcCancelled:
    case kRcAborted:
      calls.abort(obj->producerP);
      return 0;
    case kRcLostSession:
      backup::reportFailure(obj, bs->fileSpecP, nullptr, kRcLostSession);
      calls.abort(obj->producerP);
      return 0;
    default:
      calls.abort(obj->producerP);
      return rc;
  }
}

}  // namespace

// Checks the starting directory and each of its parents against the directory excludes: /home/a/b
// is tried first, then /home/a, then /home. The first hit is posted as 185 and returned as 140.
// Names without wildcards are not checked, and without a policy nothing is excluded.
int BaCheckExcludedDirs(backupPrivObject_t* obj, backupSpec* bs) {
  if (!bs->isFullyWildcarded && !bs->isWildcarded) return 0;
  policyObject_t* policy = obj->sessP != nullptr ? obj->sessP->policyObject : nullptr;
  if (policy == nullptr) return 0;
  const char* full = fmGetFullPath(bs->fileSpecP);
  std::string path = full != nullptr ? full : "";
  const char d = backup::delimiterOf(bs->fileSpecP);
  while (!path.empty()) {
    uint32_t rule = 0;
    // Here 0 means that the directory is excluded.
    if (fioCheckDirExclude(policy, path.c_str(), bs->fileSpecP->fsBasicType,
                           bs->fileSpecP->systemObjectType, &rule) == 0) {
      bs->bProdFinished = 1;
      backup::postStatus(obj, 66, bs->fileSpecP, nullptr, kRcExcluded);
      return kRcReported;
    }
    const size_t cut = path.rfind(d);
    // A path without any delimiter has been checked once by now and has no parent left to try.
    if (cut == std::string::npos) break;
    path.resize(cut);
  }
  return 0;
}

// Checks run first, so an excluded directory or a wildcard in an archive description returns
// before a batch is begun. The session lock is held from here until the parent objects are done.
int baSelective(backupPrivObject_t* obj, backupSpec* bs) {
  const auto& calls = backup::incrScanCalls();
  Sess_o* sess = obj->sessP;
  const bool archive = bs->backType == kBackArchive;
  takeLock(obj);
  auto unlockWith = [&](int rc) {
    freeLock(sess);
    return rc;
  };
  if (!archive) {
    const int rc = BaCheckExcludedDirs(obj, bs);
    if (rc != 0) return unlockWith(rc);
  }
  if (archive && bs->archDescription != nullptr && bs->archDescription[0] != '\0' &&
      clmAnyWildCards(bs->archDescription))
    return unlockWith(kRcWildDescription);
  int rc = 0;
  if (bs->backType != kBackSnapDiff) {
    rc = backup::initGroupBatch(obj, bs);
    if (rc != 0) return unlockWith(rc);
  }
  tlSetTxnFilesOnly(obj->producerP, static_cast<uint8_t>(bs->bTxnFilesOnly));
  // Taken before longNameInfo is rewritten below, so ProcRoot and ProcBase are given the starting
  // values. From here on each way out has to delete it.
  fileSpec_t* start = fmFileSpecDup(bs->fileSpecP);
  if (start == nullptr) return unlockWith(kRcNoMemory);
  rc = BindGroupPolicy(bs, sess);
  if (rc != 0) {
    fmDeleteFileSpec(start);
    return unlockWith(rc);
  }
  backup::setEncodedPattern(obj, bs->fileSpecP->ll, fmIsCaseSensitive(bs->fileSpecP) == 0);
  tlSetTxnType(obj->producerP, archive ? 3 : 2);
  tlSetSparseTree(obj->producerP, archive ? 1 : static_cast<int>(bs->bSparseTree));
  fileSpec_t* spec = bs->fileSpecP;
  if (spec->longNameInfo == 2 || spec->longNameInfo == 4) {
    if (archive) {
      spec->longNameInfo = 1;
      spec->serverNameSpace = spec->nameSpace;
    } else {
      spec->longNameInfo = 3;
    }
    spec->renameToNameSpace = spec->nameSpace;
  }
  const bool skipParents = filesOnlyTxn(obj, bs);
  if (!skipParents) {
    const uint32_t type = bs->backType;
    // Type 44 passes as type 2 while the parents are processed. The real type is put back before
    // rc is looked at, so the error path leaves bs unchanged too.
    if (type == kBackSnapDiff) bs->backType = 2;
    if (bs->bProcRoot) {
      rc = ProcRoot(obj, bs, start, nullptr, bs->backType, bs->archDescription);
      if (rc == 0) rc = ProcNDSSchema(obj, bs, nullptr, bs->backType, bs->archDescription, nullptr);
    }
    // The base is sent only for a backup of a whole directory that is neither the entire file
    // space nor limited to files.
    if (rc == 0 && !archive && bs->isFullyWildcarded && !bs->isEntireFilespace &&
        !bs->filesOnly && !bs->bSkipBase) {
      fileSpec_t* own = bs->fileSpecP;
      bs->fileSpecP = start;
      dsTriState_t tri = kTriBoth;
      rc = ProcBase(obj, bs, nullptr, &tri);
      bs->fileSpecP = own;
    }
    bs->backType = type;
    if (rc != 0) {
      fmDeleteFileSpec(start);
      return unlockWith(rc);
    }
  }
  // The lock goes before the sparse tree is solved and the directories are walked; both run
  // without it.
  freeLock(sess);
  fmDeleteFileSpec(start);
  // Only an archive skips this step when parents are left out; a backup solves the tree either
  // way.
  if (!(archive && skipParents)) {
    // The flag is 1 just for the solving and then takes the caller's setting, also when solving
    // failed.
    tlSetSparseTree(obj->producerP, 1);
    rc = calls.solveSparseTree(obj->producerP, sess, bs, archive ? kSparseArchive : kSparseBackup,
                               archive ? bs->archDescription : nullptr, nullptr);
    tlSetSparseTree(obj->producerP, static_cast<int>(bs->bSparseTree));
    if (rc != 0) return endBatch(obj, bs, rc);
  }
  return endBatch(obj, bs, PrivSelBack(obj, bs));
}

// Scans one directory, sends its directories, then its files, and calls itself for each
// subdirectory. Each level holds two pools until it returns, so a walk five levels deep has ten
// open. A return of 0 lets the level above go on with the next subdirectory; anything else stops
// the whole walk.
int PrivSelBack(backupPrivObject_t* obj, backupSpec* bs) {
  fileSpec_t* own = bs->fileSpecP;
  const int poolA = vltpCreate(kPoolChunkKB, __FILE__, __LINE__);
  const int poolB = vltpCreate(kPoolChunkKB, __FILE__, __LINE__);
  fileSpec_t* specA = poolA >= 0 ? fmMPCopyFileSpec(poolA, own) : nullptr;
  fileSpec_t* specB = poolB >= 0 ? fmMPCopyFileSpec(poolB, own) : nullptr;
  // The scan is given both pools and nothing here frees the lists one by one, so treat dirs,
  // files, specA and specB as gone after this call.
  auto drop = [&] {
    if (poolB >= 0) vltpDestroy(poolB, __FILE__, __LINE__);
    if (poolA >= 0) vltpDestroy(poolA, __FILE__, __LINE__);
  };
  if (specA == nullptr || specB == nullptr) {
    drop();
    return kRcNoMemory;
  }
  Sess_o* sess = obj->sessP;
  policyObject_t* policy = sess != nullptr ? sess->policyObject : nullptr;
  const int clientType = static_cast<int>(sess != nullptr ? sess->clientType : CLBackup);
  const int state = funcStateOf(bs->backType);
  const auto read = backup::incrScanCalls().getDirEntries;
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* files = nullptr;
  int rc = 0;
  {
    DEventCollector events(sess);
    // For *.c with subdirectories one scan cannot do: directories seldom match the pattern, so a
    // second one with an empty name looks for them.
    if (bs->isSubdirsIncluded && !bs->isWildcarded) {
      // The names that match, then every subdirectory whatever its name.
      rc = read(policy, poolA, poolB, specB, nullptr, &files, state, 0, bs->nameLimitsP, 1, 1, 0,
                0, &events, clientType, bs->fsStatsP);
      events.HandleEvents(kHandleEventsFlags);
      if (rc == 0 || rc == kRcNotADir) {
        fmMPSetFileName(poolB, specB, "");
        const int dirRc = read(policy, poolA, poolB, specB, &dirs, nullptr, state, 0,
                               bs->nameLimitsP, 1, 1, 1, 0, &events, clientType, bs->fsStatsP);
        events.HandleEvents(kHandleEventsFlags);
        if (rc == 0) rc = dirRc;
      }
    } else {
      rc = read(policy, poolA, poolB, specB, &dirs, &files, state, 0, bs->nameLimitsP, 1, 1,
                bs->isWildcarded ? 1 : 0, 0, &events, clientType, bs->fsStatsP);
      events.HandleEvents(kHandleEventsFlags);
    }
  }
  // The second scan blanked the name in specB, which is needed again when the files are sent.
  fmMPSetPathName(poolB, specB, own->hl);
  fmMPSetFileName(poolB, specB, own->ll);
  if (rc != 0 && rc != kRcNotADir) {
    drop();
    // Decides which scan failures stop the walk. 104 and 106 pass silently, 199, 438, 439 and 933
    // are reported and passed over, and 119 and 281 are reported and returned. The rest go up
    // without a report from here.
    switch (rc) {
      case kRcNotFound:
      case kRcNoAccess:
        return 0;
      case kRcIncomplete:
      case kRcAborted:
        backup::reportFailure(obj, own, nullptr, rc);
        return rc;
      case kRcCorrupted:
      case 438:
      case 439:
        backup::reportFailure(obj, own, nullptr, rc);
        return 0;
      case kRcScanFailed:
        backup::reportFailure(obj, own, nullptr, kRcScanReported);
        return 0;
      default:
        return rc;
    }
  }
  const std::string path = backup::walkPath(own);
  if (!filesOnlyTxn(obj, bs) && !bs->filesOnly) {
    // specA still names the current directory at this point; the loop below rewrites it for each
    // subdirectory, so the lists have to be sent first.
    bs->fileSpecP = specA;
    rc = ProcList(obj, bs, kListDirs, dirs, nullptr, bs->backType);
    bs->fileSpecP = own;
  }
  if (rc == 0 && !bs->dirsOnly) {
    bs->fileSpecP = specB;
    rc = ProcList(obj, bs, kListFiles, files, nullptr, bs->backType);
    bs->fileSpecP = own;
  }
  if (rc == 0 && bs->isSubdirsIncluded) {
    const size_t limit = bs->nameLimitsP != nullptr ? bs->nameLimitsP->maxPathLength : 0;
    const std::string name = own->ll != nullptr ? own->ll : "";
    for (S_DirEntNode* d = dirs; rc == 0 && d != nullptr; d = d->next) {
      // Such a directory was still in the list given to ProcList; only the descent is left out.
      if ((d->flags & kDirEntUnreadable) != 0) continue;
      const std::string sub = path + d->name;
      // A limit of 0 means no limit, and a path of exactly limit characters is still walked. The
      // file space name is not counted.
      if (limit != 0 && sub.size() > limit) {
        TRACE_Fkt(__FILE__, __LINE__)(
            TR_GENERAL,
            "PrivSelBack(): The destination object '%s%s%s' exceeds maximum path length %d. "
            "Skipping directory ...\n",
            own->fs, path.c_str(), d->name, static_cast<int>(limit));
        fmMPSetFileName(poolA, specA, d->name);
        backup::reportFailure(obj, specA, &d->attributes, kRcIncomplete);
        continue;
      }
      // Moves specA down to the subdirectory but keeps the search name, so *.c stays *.c at each
      // level.
      rc = fmMPSetPathName(poolA, specA, sub.c_str());
      if (rc == 0) rc = fmMPSetFileName(poolA, specA, name.c_str());
      if (rc != 0) break;
      bs->fileSpecP = specA;
      rc = PrivSelBack(obj, bs);
      bs->fileSpecP = own;
    }
  }
  // specA and specB die with the pools, so bs must not point at either of them any more.
  bs->fileSpecP = own;
  drop();
  return rc;
}

// The steps up to bProdFinished run under the session lock, the sending without it. A lost session
// is reported here and returned as 0, while other failures, a cancel included, abort the batch and
// return their code.
int baFull(backupPrivObject_t* obj, backupSpec* bs) {
  const auto& calls = backup::incrScanCalls();
  takeLock(obj);
  tlSetTxnType(obj->producerP, 2);
  int rc = backup::initGroupBatch(obj, bs);
  if (rc == 0) {
    tlSetTxnFilesOnly(obj->producerP, static_cast<uint8_t>(bs->bTxnFilesOnly));
    rc = BindGroupPolicy(bs, obj->sessP);
  }
  if (rc != 0) {
    freeLock(obj->sessP);
    return rc;
  }
  bs->bProdFinished = 1;
  freeLock(obj->sessP);
  rc = PrivFullBack(obj, bs);
  if (rc == 0) return calls.end(obj->producerP);
  if (rc == kRcLostSession) {
    backup::reportFailure(obj, bs->fileSpecP, nullptr, kRcLostSession);
    calls.abort(obj->producerP);
    return 0;
  }
  calls.abort(obj->producerP);
  return rc;
}

// Reads the attributes, lays the group's over them and binds the policy before anything is posted
// or sent, so the status and backObj get the same finished record. A failed read returns before
// the post.
int PrivFullBack(backupPrivObject_t* obj, backupSpec* bs) {
  Attrib attr{};
  int rc = fioGetObjectAttrib(bs->fileSpecP, &attr);
  if (rc == 0) rc = fioSetGroupAttrib(bs->fileSpecP, &attr);
  if (rc != 0) return rc;
  policyObject_t* policy = obj->sessP != nullptr ? obj->sessP->policyObject : nullptr;
  const char* full = fmGetFullName(bs->fileSpecP);
  pbFileBind(policy, full != nullptr ? full : "", &attr, kCliFuncBackup, bs->fileSpecP->systemObjectType, 0);
  // Posted with 0 before the object is handed over, so this status does not say that the object
  // was stored.
  backup::postStatus(obj, kStatusProcessed, bs->fileSpecP, &attr, 0);
  return backup::incrScanCalls().backObj(obj->producerP, 1, bs, &attr, nullptr);
}
