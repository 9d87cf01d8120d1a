// The incremental driver, the walk over the local directories and the small
// services of the scan.
#include "common/backup/incr_backup.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/event_collector.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_answers.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/files/file_subsystem.h"
#include "common/files/fs_register.h"
#include "common/files/fs_statistics.h"
#include "common/localdb/backup_cache.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/operations_constants.h"
#include "common/operations/sparse_tree.h"
#include "common/operations/txn_producer.h"
#include "common/options/option_copies.h"
#include "common/platform/platform_stubs.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/field_encoding.h"

namespace backup {
namespace {

constexpr uint8_t kSessOwner = 8;
constexpr const char* kSuperUser = "root";

// Each of these small functions gives a library call the exact signature its slot in IncrScanCalls
// takes, filling in the arguments the scan does not vary.
int realInsFile(PrivDirTree* tree, const char* dirPath, const char* fileName, const Attrib* attr,
                uint64_t value) {
  return dtInsFile(tree, dirPath, fileName, attr, value);
}
int realReopen(Sess_o* sess, int (*callback)(Sess_o*, int, void*, const char*), void* data) {
  return ReopenSess(sess, callback, data);
}
int realAvailability(fileSpec_t* spec) { return fsCheckAvailability(spec, nullptr, 0xFFFF, 0); }
int realCacheAdd(baCache* cache, const char* key, const Attrib* attr, uint64_t value) {
  return cache->baCacheAddEntry(key, attr, value, 0);
}
int realGetDirEntries(policyObject_t* policy, int dirPool, int objPool, fileSpec_t* spec,
                      S_DirEntNode** dirList, S_DirEntNode** objList, int funcState, int scanFlag,
                      fileNameLimits* limits, int sortObjs, int sortDirs, int flag, int noExclude,
                      DEventCollector* events, int clientType, fsStatsObject* stats) {
  return fioGetDirEntries2(policy, dirPool, objPool, spec, dirList, objList,
                           static_cast<cliFuncState_t>(funcState), scanFlag, limits, sortObjs,
                           sortDirs, flag, noExclude, events, static_cast<cliType_t>(clientType),
                           stats);
}

// The entries are positional, so their order has to follow the members of IncrScanCalls; a new
// member needs its entry at the matching place.
const IncrScanCalls kRealCalls = {tlBackObj,       tlBackRebind, tlArchFile, tlInsertObjId,
                                  tlInit,          tlEnd,        tlAbort,    tlSolveSparseTree,
                                  tlAddToSparseTree, realInsFile, cuPing,    realReopen,
                                  realAvailability, realCacheAdd, realGetDirEntries,
                                  tlInitGroup};
// The table in force. incrScanCalls hands out a reference to it, so a change made by
// setIncrScanCalls also reaches code that already holds that reference.
IncrScanCalls current = kRealCalls;

// Fills the initGroup slot when a caller replaces init but not initGroup. The group arguments are
// dropped, and current.init is looked up when the call is made.
int initThroughInit(txnProducerObject_t* prod, int, fileSpec_t*, Attrib*, int, const char*,
                    int initArg) {
  return current.init(prod, initArg);
}

}  // namespace

// Replacements do not add up over several calls, because the table is first reset to the real
// calls. Null therefore restores everything, and a table that sets ping alone leaves the other
// slots real.
void setIncrScanCalls(const IncrScanCalls* calls) {
  current = kRealCalls;
  if (calls == nullptr) return;
  auto pick = [](auto given, auto& slot) {
    if (given != nullptr) slot = given;
  };
  pick(calls->backObj, current.backObj);
  pick(calls->backRebind, current.backRebind);
  pick(calls->archFile, current.archFile);
  pick(calls->insertObjId, current.insertObjId);
  pick(calls->init, current.init);
  pick(calls->end, current.end);
  pick(calls->abort, current.abort);
  pick(calls->solveSparseTree, current.solveSparseTree);
  pick(calls->addToSparseTree, current.addToSparseTree);
  pick(calls->insFile, current.insFile);
  pick(calls->ping, current.ping);
  pick(calls->reopen, current.reopen);
  pick(calls->availability, current.availability);
  pick(calls->cacheAdd, current.cacheAdd);
  pick(calls->getDirEntries, current.getDirEntries);
  // Without the fallback a caller that replaced init alone would still reach the real tlInitGroup
  // through initGroupBatch.
  if (calls->initGroup != nullptr)
    current.initGroup = calls->initGroup;
  else if (calls->init != nullptr)
    current.initGroup = initThroughInit;
}

int initGroupBatch(backupPrivObject_t* obj, backupSpec* bs) {
  // The code is four bytes at most and need not be terminated.
  char code[sizeof bs->groupLeaderCode + 1] = {};
  // The array is one byte longer than the field and zero-filled, so a code that takes up the whole
  // field still ends in a zero.
  std::memcpy(code, bs->groupLeaderCode, sizeof bs->groupLeaderCode);
  return current.initGroup(obj->producerP, static_cast<int>(bs->bAltFsSpec), bs->altFileSpecP,
                           bs->altAttribP, bs->groupLeaderFlag, code,
                           static_cast<int>(bs->prodInitValue));
}

const IncrScanCalls& incrScanCalls() { return current; }

// A missing session, a missing owner and root all give the empty string, so callers get a string
// they can use without a null test.
const char* scanOwner(Sess_o* sess) {
  const char* owner = sess != nullptr ? sess->sessGetString(kSessOwner) : nullptr;
  if (owner == nullptr || strcmp(owner, kSuperUser) == 0) return "";
  return owner;
}

// Without a callback the answer is 140, the same value PrepareSystemDrive takes as leave to go on.
// The item lives on the stack and ends with this call: the attributes are copied into it, the
// specification is passed by pointer.
int postStatus(backupPrivObject_t* obj, int code, fileSpec_t* spec, const Attrib* attr, int rc) {
  if (obj == nullptr || obj->statusCallback == nullptr) return 140;
  TxnBlock item{};
  item.action = 1;
  item.fileSpec = spec;
  if (attr != nullptr) item.attrib = *attr;
  item.rc = rc;
  return obj->statusCallback(code, &item, obj->callbackData);
}

// Posts the failure under status 66 and then counts it with the producer. The count goes up
// whatever the callback answers, and the answer is handed back for the caller to use or ignore.
int reportFailure(backupPrivObject_t* obj, fileSpec_t* spec, const Attrib* attr, int rc) {
  int answer = postStatus(obj, 66, spec, attr, rc);
  AddFailCount(obj->producerP);
  return answer;
}

char delimiterOf(const fileSpec_t* spec) {
  return spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
}

// Tests the path and then its ancestors, nearest first; an answer of 0 from fioCheckDirExclude
// means excluded. For "/a/b/" the trailing delimiter goes first, then "/a/b" and "/a" are tested,
// and the cut at position 0 ends the loop. The matching path, which may be an ancestor, goes to
// which; an empty or null path is not excluded.
bool dirPathExcluded(policyObject_t* policy, const fileSpec_t* spec, const char* path,
                     std::string* which) {
  std::string at = path != nullptr ? path : "";
  const char d = delimiterOf(spec);
  while (at.size() > 1 && at.back() == d) at.pop_back();
  while (!at.empty()) {
    uint32_t rule = 0;
    if (fioCheckDirExclude(policy, at.c_str(), spec->fsBasicType, spec->systemObjectType, &rule) == 0) {
      if (which != nullptr) *which = at;
      return true;
    }
    size_t cut = at.rfind(d);
    if (cut == std::string::npos || cut == 0) break;
    at.resize(cut);
  }
  return false;
}

// Gives the path in the form the tree and the name joins use, where the top is empty: "/" becomes
// "", while "/home" stays as it is. Joining "/ann" to the top then gives "/ann" and not "//ann".
std::string walkPath(const fileSpec_t* spec) {
  std::string path = spec->hl != nullptr ? spec->hl : "";
  if (path.size() == 1 && path[0] == delimiterOf(spec)) path.clear();
  return path;
}

// Replaces the pattern held by obj, which owns the buffer; the old one is freed first. Null counts
// as the empty pattern.
void setEncodedPattern(backupPrivObject_t* obj, const char* pattern, bool upper) {
  if (obj->encodedPattern != nullptr) vltFree(obj->encodedPattern, __FILE__, __LINE__);
  const char* text = pattern != nullptr ? pattern : "";
  const size_t length = strlen(text);
  obj->encodedPattern = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (obj->encodedPattern == nullptr) return;
  memcpy(obj->encodedPattern, text, length + 1);
  // Records whether the pattern was folded. The folding has to come before cuEncodePattern, which
  // works on the same buffer, so that plain text is folded and not encoded text.
  obj->patternFolded = upper ? 1 : 0;
  if (upper)
    for (char* c = obj->encodedPattern; *c != '\0'; ++c)
      *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  cuEncodePattern(obj->encodedPattern);
}

}  // namespace backup

namespace {

constexpr int kRcNoMemory = 102;
// Tells the caller that the outcome has already been posted and needs no second report.
constexpr int kRcReported = 140;
constexpr int kRcNotADir = 105;
constexpr int kRcTooLong = 119;
constexpr int kRcExcluded = 185;
constexpr int kRcUnavailable = 162;
constexpr uint32_t kBackSnapshot = 44;
constexpr uint32_t kBackGroupIncr = 32;
constexpr uint32_t kObjUncShare = 0x100000;
constexpr uint8_t kSparseBackupKind = 11;
constexpr int kPoolChunkKB = 31;
constexpr uint16_t kPingEvery = 500;
constexpr uint8_t kHandleEventsFlags = 15;

// Gives back the lock that takeLock obtained through the producer's queue; with no session there
// is nothing to give back.
void freeLock(Sess_o* sess) {
  if (sess != nullptr) sess->sessLock(FREELOCK);
}
void takeLock(backupPrivObject_t* obj) {
  tlProducerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
}

// EXCLUDE.DIR over the start directory and each of its ancestors.
bool startExcluded(backupSpec* bs, policyObject_t* policy) {
  // The full path is tested as it stands, then cut at its last delimiter. "/a/b/c" leads to tests
  // of "/a/b/c", "/a/b" and "/a"; the next cut leaves an empty string, which ends the search with
  // no match.
  const char* full = fmGetFullPath(bs->fileSpecP);
  std::string path = full != nullptr ? full : "";
  const char d = backup::delimiterOf(bs->fileSpecP);
  for (;;) {
    uint32_t rule = 0;
    if (fioCheckDirExclude(policy, path.c_str(), bs->fileSpecP->fsBasicType,
                           bs->fileSpecP->systemObjectType, &rule) == 0)
      return true;
    size_t cut = path.rfind(d);
    if (cut == std::string::npos) return false;
    path.resize(cut);
    if (path.empty()) return false;
  }
}

// Keeps the stored figures the scan would otherwise count into, so that the
// statistics end with this run's figures or the stored ones (DumpFSStats).
void keepStoredStats(backupSpec* bs) {
  fsStatsObject* stats = bs->fsStatsP;
  // work4 marks the stored figures as already kept. A second pass would otherwise overwrite them
  // with the counts of a scan in progress. With 900 stored files, work2 becomes 900 and
  // totalLocalFiles restarts at 0.
  if (stats == nullptr || stats->work4 == 1) return;
  stats->work1 = stats->maxPath;
  stats->work2 = stats->totalLocalFiles;
  stats->work3 = stats->totalLocalDirs;
  stats->work4 = 1;
  stats->work5 = 0;  // set when a whole-file-space incremental succeeds
  stats->maxPath = 0;
  stats->totalLocalFiles = 0;
  stats->totalLocalDirs = 0;
}

// Steps 2 to 15 of baIncremental, with the session lock taken in step 1;
// *locked says whether it is still held.
int incrementalSteps(backupPrivObject_t* obj, backupSpec* bs, fileSpec_t** startSpec,
                     bool* locked) {
  // The early returns below may leave the session lock held, the directory tree built and the disk
  // cache open. baIncremental cleans all of this up, using *locked to decide about the lock.
  Sess_o* sess = obj->sessP;
  const backup::IncrScanCalls& calls = backup::incrScanCalls();
  const bool snapshot = bs->backType == kBackSnapshot;
  policyObject_t* policy = sess != nullptr ? sess->policyObject : nullptr;
  // Clears the flag along with the lock, so a later call does nothing and baIncremental does not
  // free the lock a second time.
  auto unlock = [&] {
    if (*locked) freeLock(sess);
    *locked = false;
  };

  if (bs->bDiskCache) {
    int rc = BaInitDiskCache(obj, bs);
    if (rc != 0) {
      bs->bProdFinished = 1;
      unlock();
      return rc;
    }
  }
  // An excluded start is posted but not added to the failure count, unlike the unavailable file
  // space below, which goes through reportFailure.
  if ((bs->isFullyWildcarded || bs->isWildcarded) && startExcluded(bs, policy)) {
    bs->bProdFinished = 1;
    unlock();
    backup::postStatus(obj, 66, bs->fileSpecP, nullptr, kRcExcluded);
    return kRcReported;
  }
  if (calls.availability(bs->fileSpecP) != 0) {
    bs->bProdFinished = 1;
    unlock();
    backup::reportFailure(obj, bs->fileSpecP, nullptr, kRcUnavailable);
    return kRcReported;
  }
  bs->bProdFinished = 1;
  *startSpec = fmFileSpecDup(bs->fileSpecP);
  if (*startSpec == nullptr) return kRcNoMemory;
  tlSetTxnType(obj->producerP, 1);
  // A snapshot opens no transaction here, which is why the calls.end after the walk is skipped for
  // it as well.
  if (!snapshot) {
    int rc = calls.init(obj->producerP, static_cast<int>(bs->prodInitValue));
    if (rc != 0) return rc;
  }
  int rc = PrepareSystemDrive(bs, bs->fileSpecP->corrEntry, obj);
  if (rc != 0) return rc;
  // The tree has to exist before FillDirTree puts the server's directories into it; baIncremental
  // destroys it.
  obj->dirTreeP = dtCreate(bs->fileSpecP->fsID, bs->fileSpecP->fs);
  if (obj->dirTreeP == nullptr) return kRcNoMemory;

  if (bs->isFullyWildcarded && !bs->isEntireFilespace && !bs->filesOnly && !bs->bSkipBase &&
      !snapshot) {
    if (bs->objectType == kObjUncShare) {
      // Least form: a share named by UNC has no meaning on this platform.
      return 906;
    }
    // The base directory is handled ahead of the walk with a pattern that takes every name.
    // bs->fileSpecP points to the copy for the duration of ProcBase and is put back before its
    // result is looked at, so an error return leaves the caller's specification in place.
    backup::setEncodedPattern(obj, "*", false);
    fileSpec_t* own = bs->fileSpecP;
    bs->fileSpecP = *startSpec;
    tlSetSparseTree(obj->producerP, 1);
    dsTriState_t tri = kTriBoth;
    rc = ProcBase(obj, bs, nullptr, &tri);
    tlSetSparseTree(obj->producerP, static_cast<int>(bs->bSparseTree));
    bs->fileSpecP = own;
    if (rc != 0) return rc;
    // With this answer the run stops after the base directory: the transaction is ended normally
    // and no walk follows.
    if (tri == kTriServer) return calls.end(obj->producerP);
  }
  tlSetTxnFilesOnly(obj->producerP, bs->bTxnFilesOnly);
  if (!bs->isEntireFilespace) {
    if (bs->objectType != kObjUncShare) {
      // The session lock is given up for solveSparseTree, which is handed the session itself. It
      // is taken again before the result is tested, so that *locked is true on the error return
      // too.
      unlock();
      tlSetSparseTree(obj->producerP, 1);
      rc = calls.solveSparseTree(obj->producerP, sess, bs, kSparseBackupKind, nullptr, nullptr);
      tlSetSparseTree(obj->producerP, static_cast<int>(bs->bSparseTree));
      takeLock(obj);
      *locked = true;
      if (rc != 0) return rc;
    }
    // On a file system that ignores case the pattern is folded to upper case. This also replaces
    // the "*" set for the base directory.
    backup::setEncodedPattern(obj, bs->fileSpecP->ll, fmIsCaseSensitive(bs->fileSpecP) == 0);
  }
  trNlsPrintf(__FILE__, __LINE__, 21800, bs->fileSpecP->fs);
  const time_t started = time(nullptr);

  // Directories come first; the server's files are read further down, or one directory at a time
  // during the walk when queryMethod is 2.
  rc = FillDirTree(obj, kFillDirs, bs);
  if (rc != 0) return rc;
  if (TR_DIRDETAIL) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_DIRDETAIL, "\nBuilt the following directory tree...\n");
    dtPrintDirTree(obj->dirTreeP);
  }
  if (bs->bProcRoot) {
    const uint32_t type = bs->backType;
    // ProcRoot sees a snapshot as type 0, the plain incremental. The real type is restored before
    // any result is tested, since ProcNDSSchema and the later steps need it.
    if (snapshot) bs->backType = 0;
    rc = ProcRoot(obj, bs, *startSpec, nullptr, bs->backType, nullptr);
    bs->backType = type;
    // An unavailable root is reported and counted here, and the step then returns 0, so the caller
    // sees the failure in the count and not in the result.
    if (rc == kRcUnavailable) {
      backup::reportFailure(obj, bs->fileSpecP, nullptr, kRcUnavailable);
      return 0;
    }
    if (rc != 0) return rc;
    rc = ProcNDSSchema(obj, bs, nullptr, bs->backType, nullptr, nullptr);
    if (rc != 0) return rc;
  }
  if (bs->queryMethod == 1 || bs->bDiskCache) {
    // Alternate names are switched off just while the files are filled in, and the former setting
    // returns before rc is examined, whatever the outcome.
    const int alt = bs->fileSpecP->fsBasicType == 4 ? dtSetUseAltName(obj->dirTreeP, 0) : 0;
    rc = FillDirTree(obj, kFillFiles, bs);
    if (bs->fileSpecP->fsBasicType == 4) dtSetUseAltName(obj->dirTreeP, alt);
    if (rc == kRcNoMemory && !bs->bDiskCache) {
      // The files do not fit: fetch them directory by directory instead.
      bs->queryMethod = 2;
      rc = 0;
    }
    if (rc != 0) return rc;
    trNlsPrintf(__FILE__, __LINE__, 21801, static_cast<long>(time(nullptr) - started));
  }
  psAdjustAutomounter(bs->fileSpecP);
  // The walk takes the session lock itself for its queries, directory by directory, so it has to
  // start with the lock free.
  unlock();
  rc = PrivIncrFileSpace(obj, bs, nullptr);

  // Sorts the walk's results. 196 becomes "already reported". 281, 162 and 210 abort the
  // transaction but return 0; a directory read that fails with one of them has been reported by
  // PrivIncrFileSpace. 110 and 701 are reported here first. Other nonzero codes, such as 119,
  // abort and go back to the caller.
  switch (rc) {
    case 196:
      return kRcReported;
    case 281:
    case 162:
    case 210:
      calls.abort(obj->producerP);
      return 0;
    case 110:
    case 701:
      backup::reportFailure(obj, *startSpec, nullptr, rc);
      if (rc == 701) tlSetFuncSpecRC(obj->producerP, rc);
      calls.abort(obj->producerP);
      return 0;
    case 0:
      break;
    default:
      calls.abort(obj->producerP);
      return rc;
  }
  // Runs once the walk has succeeded, so the cache has seen the whole walk before the expire
  // callback goes over its entries. Status 100 is posted whatever the query returned, and a failed
  // query aborts the transaction.
  if (bs->bDiskCache && bs->diskCacheP != nullptr) {
    baCacheQueryArg arg{obj, bs, obj->statusCallback, obj->callbackData};
    rc = bs->diskCacheP->baCacheQuery(baExpireCallBack, &arg, 0, nullptr);
    backup::postStatus(obj, 100, bs->fileSpecP, nullptr, 0);
    if (rc != 0) {
      calls.abort(obj->producerP);
      return rc;
    }
  }
  if (!snapshot) {
    rc = calls.end(obj->producerP);
    trNlsPrintf(__FILE__, __LINE__, 21802, static_cast<long>(time(nullptr) - started));
  }
  // Only a whole file space walked to its end gives the statistics this
  // run's counts (DumpFSStats).
  if (rc == 0 && bs->fsStatsP != nullptr && bs->isEntireFilespace && bs->backType == 0)
    bs->fsStatsP->work5 = 1;
  return rc;
}

}  // namespace

// Owns the cleanup around incrementalSteps: whatever step ended the run, the lock, the tree, the
// disk cache and the copied start specification are released here. Returns 109 before touching
// anything when a required argument is missing.
int baIncremental(backupPrivObject_t* obj, backupSpec* bs) {
  if (obj == nullptr || bs == nullptr || bs->fileSpecP == nullptr) return 109;
  // The walk looks at the options several times an object and sets none.
  options::ThreadOptionsHold heldOptions;
  takeLock(obj);
  bool locked = true;
  // Has to run before the steps, because the directory reads count into the same statistics
  // object.
  keepStoredStats(bs);
  backup::forgetCacheRebuild(bs);
  fileSpec_t* startSpec = nullptr;
  int rc = incrementalSteps(obj, bs, &startSpec, &locked);
  if (locked) freeLock(obj->sessP);
  if (obj->dirTreeP != nullptr) {
    dtDestroy(obj->dirTreeP);
    obj->dirTreeP = nullptr;
  }
  if (bs->diskCacheP != nullptr) {
    // The size is read while the cache is still open; after the close and the delete there is
    // nothing left to ask.
    if (bs->fsStatsP != nullptr) bs->fsStatsP->cacheDBSize = bs->diskCacheP->dbGetDBSize();
    bs->diskCacheP->baCacheClose(TEST_PRESERVE_CACHEDB.on ? 0 : 1);
    delete bs->diskCacheP;
    bs->diskCacheP = nullptr;
  }
  backup::forgetCacheRebuild(bs);
  fmDeleteFileSpec(startSpec);
  return rc;
}

namespace {

// The lists of one directory and what they live in.
struct DirLists {
  // -1 means no pool. The lists and specifications are not freed one by one: they end with the
  // pool they live in, so no pointer into a pool may be used after its destruction.
  int poolA = -1;  // the directory list and specification A
  int poolB = -1;  // the file list, specification B and this directory's files
  fileSpec_t* specA = nullptr;
  fileSpec_t* specB = nullptr;
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* files = nullptr;
};

void dropLists(DirLists& l) {
  if (l.poolB >= 0) vltpDestroy(l.poolB, __FILE__, __LINE__);
  if (l.poolA >= 0) vltpDestroy(l.poolA, __FILE__, __LINE__);
  // The reset lets dropLists run again, or after poolB was destroyed by hand, without destroying a
  // pool twice.
  l.poolA = l.poolB = -1;
}

// Step 3: reads the directory; the read's result. The events the listing
// collects go to the server (under the session lock) unless deferred: the
// caller then sends them once the session is its own again.
int readDirectory(backupPrivObject_t* obj, backupSpec* bs, DirLists& l, DEventCollector& events,
                  bool deferEvents) {
  const auto handleEvents = [&] {
    if (!deferEvents) events.HandleEvents(kHandleEventsFlags);
  };
  // Picks one of four ways to read: one listing for a wildcarded request with subdirectories, two
  // listings for a named one, the disk cache walk, or one plain listing for the rest.
  Sess_o* sess = obj->sessP;
  policyObject_t* policy = sess != nullptr ? sess->policyObject : nullptr;
  const int state = bs->backType == kBackGroupIncr ? kCliFuncGroupIncr : kCliFuncIncrBackup;
  const int clientType = static_cast<int>(sess != nullptr ? sess->clientType : CLBackup);
  const auto read = backup::incrScanCalls().getDirEntries;
  const int allNames = bs->isWildcarded ? 1 : 0;
  int rc = 0;
  if (!bs->isEntireFilespace && bs->isSubdirsIncluded && !bs->bDiskCacheWalk && allNames != 0) {
    // The request takes every name, as the walk of the subdirectories does:
    // one listing gives both lists.
    rc = read(policy, l.poolA, l.poolB, l.specB, &l.dirs, &l.files, state, 0, bs->nameLimitsP, 1,
              1, 1, 0, &events, clientType, bs->fsStatsP);
    handleEvents();
  } else if (!bs->isEntireFilespace && bs->isSubdirsIncluded && !bs->bDiskCacheWalk) {
    // The first listing takes files by the request's own name. Subdirectories need not match that
    // name, so the second listing clears it and collects directories alone. For "*.c" the files
    // are the matching ones, yet all subdirectories can be descended into.
    rc = read(policy, l.poolA, l.poolB, l.specB, nullptr, &l.files, state, 0,
                           bs->nameLimitsP, 1, 1, allNames, 0, &events, clientType, bs->fsStatsP);
    handleEvents();
    // Finding no directory under the request's name (105) does not prevent the second listing.
    // That code is kept as the result even if the second listing works; the second result counts
    // when the first was 0.
    if (rc == 0 || rc == kRcNotADir) {
      fmMPSetFileName(l.poolB, l.specB, "");
      int dirRc = read(policy, l.poolA, l.poolB, l.specB, &l.dirs, nullptr, state, 0,
                                    bs->nameLimitsP, 1, 1, 1, 0, &events, clientType,
                                    bs->fsStatsP);
      handleEvents();
      if (rc == 0) rc = dirRc;
    }
  } else if (bs->bDiskCacheWalk && bs->diskCacheP != nullptr) {
    // l.files stays empty on this path, because the entries are handled while the directory is
    // read.
    rc = IncrProcDirectory(obj, bs, policy, l.poolA, l.poolB, l.specB, &l.dirs, &events,
                           clientType);
    handleEvents();
  } else {
    rc = read(policy, l.poolA, l.poolB, l.specB, &l.dirs, &l.files, state, 0,
                           bs->nameLimitsP, 1, 1, allNames, 0, &events, clientType, bs->fsStatsP);
    handleEvents();
  }
  return rc;
}

// Step 6 for a plain incremental; name is the request's own name pattern.
// filesInTree: the server's files of the directory were read into the tree
// already (the query sent before the listing).
int processLists(backupPrivObject_t* obj, backupSpec* bs, DirLists& l, nfDate* date,
                 const char* name, bool filesInTree) {
  // bs->fileSpecP is specification B at this point, so the queries and list processing below see
  // this directory's path.
  const std::string path = backup::walkPath(l.specB);
  const int cs = fmIsCaseSensitive(bs->fileSpecP);
  int rc = 0;
  // With a date the lists are judged by it and the server's tree is not examined, so no dtStrtExam
  // is needed.
  if (date != nullptr) {
    if (!bs->filesOnly) rc = ProcList(obj, bs, kListDirs, l.dirs, date, 1);
    if (rc == 0 && !bs->dirsOnly) rc = ProcList(obj, bs, kListFiles, l.files, date, 1);
    return rc;
  }
  if (bs->bDiskCacheWalk) return 0;  // handled entry by entry while reading
  const dsBackType_t type = bs->backType == kBackSnapshot ? 0 : bs->backType;
  if (!bs->filesOnly) {
    // Points the examination at this directory before its list is compared. It is started anew
    // ahead of the file list for the same reason.
    dtStrtExam(obj->dirTreeP, path.c_str(), cs);
    rc = ProcList(obj, bs, kListDirs, l.dirs, nullptr, type);
    if (rc != 0) return rc;
  }
  if (bs->queryMethod == 2) {
    // The directory list left its last entry's name in the file specification;
    // the files are asked for by the request's own name.
    fmMPSetFileName(l.poolB, l.specB, name);
    // The server's files of this directory are placed in pool B and vanish with it, so the tree
    // does not grow with every directory walked. The former pool is restored on failure too, since
    // the tree outlives pool B.
    const int previous = dtChgMemPool(obj->dirTreeP, l.poolB);
    if (!filesInTree) {
      // The lock covers the query alone; processing the list afterwards runs without it.
      takeLock(obj);
      rc = FillDirTree(obj, kFillFiles, bs);
      freeLock(obj->sessP);
    }
    if (rc == 0 && !bs->dirsOnly) {
      dtStrtExam(obj->dirTreeP, path.c_str(), cs);
      rc = ProcList(obj, bs, kListFiles, l.files, nullptr, type);
    }
    dtChgMemPool(obj->dirTreeP, previous);
    return rc;
  }
  if (!bs->dirsOnly) {
    dtStrtExam(obj->dirTreeP, path.c_str(), cs);
    rc = ProcList(obj, bs, kListFiles, l.files, nullptr, type);
  }
  return rc;
}

}  // namespace

// Handles one directory and calls itself for the subdirectories. bs->fileSpecP is the shared
// cursor of the walk: it is pointed at a local specification while work is done and has to be back
// at the caller's on every return, or it would point into a destroyed pool.
int PrivIncrFileSpace(backupPrivObject_t* obj, backupSpec* bs, nfDate* date) {
  DEventCollector events(obj->sessP);
  DirLists l;
  l.poolA = vltpCreate(kPoolChunkKB, __FILE__, __LINE__);
  l.poolB = vltpCreate(kPoolChunkKB, __FILE__, __LINE__);
  if (l.poolA >= 0) l.specA = fmMPCopyFileSpec(l.poolA, bs->fileSpecP);
  if (l.poolB >= 0) l.specB = fmMPCopyFileSpec(l.poolB, bs->fileSpecP);
  if (l.specA == nullptr || l.specB == nullptr) {
    dropLists(l);
    return kRcNoMemory;
  }
  fileSpec_t* own = bs->fileSpecP;
  trNlsPrintf(__FILE__, __LINE__, 21807, own->fs, own->hl != nullptr ? own->hl : "");
  // The top of the file space has the empty path, as the server's names and
  // the tree have it.
  const std::string ownPath = backup::walkPath(own);
  fmMPSetPathName(l.poolA, l.specA, ownPath.c_str());
  fmMPSetPathName(l.poolB, l.specB, ownPath.c_str());
  if (bs->isWildcarded) fmMPSetFileName(l.poolB, l.specB, "");

  // With the per-directory queries the query of this directory's files goes
  // out first, so that the server answers while the directory is read; the
  // session stays locked until its answers are in. They are the answers the
  // query after the listing would get: the listing sends nothing.
  const bool ahead = date == nullptr && bs->queryMethod == 2 && !bs->bDiskCache &&
                     !bs->bDiskCacheWalk && obj->dirTreeP != nullptr;
  backup::DirFilesQuery pending;
  bool sent = false;
  // The query needs the request's name, while a wildcarded listing needs an empty one, so the name
  // in specification B is set for the query and then set again for the read. If sending fails the
  // lock is freed at once, and processLists later asks in the usual way.
  if (ahead) {
    fmMPSetFileName(l.poolB, l.specB, own->ll);
    bs->fileSpecP = l.specB;
    takeLock(obj);
    sent = backup::sendDirFilesQuery(obj, bs, &pending) == 0;
    if (!sent) freeLock(obj->sessP);
    bs->fileSpecP = own;
    fmMPSetFileName(l.poolB, l.specB, bs->isWildcarded ? "" : own->ll);
  }

  int rc = readDirectory(obj, bs, l, events, sent);
  // The request's own path and name, through specification B.
  fmMPSetFileName(l.poolB, l.specB, own->ll);
  bs->fileSpecP = l.specB;
  bool filesInTree = false;
  if (sent) {
    // A directory that cannot be listed takes none of the answers: they
    // would stay in the tree after its pool is gone.
    const bool keep = rc == 0 || rc == kRcNotADir;
    // The answers must go into pool B, which is destroyed with this directory's files, and the
    // tree's former pool has to return before anything else is added.
    const int previous = dtChgMemPool(obj->dirTreeP, l.poolB);
    const int answered = backup::readDirFilesAnswers(obj, bs, &pending, keep);
    dtChgMemPool(obj->dirTreeP, previous);
    freeLock(obj->sessP);
    // The events held back by readDirectory are sent now that the lock is free.
    events.HandleEvents(kHandleEventsFlags);
    // A failed read is asked again the usual way (reopening a broken
    // session) once the lists are processed.
    filesInTree = keep && answered == 0;
    // A positive result ends the walk. A negative one leaves filesInTree false, which makes
    // processLists take the lock and query again.
    if (keep && answered > 0) {
      bs->fileSpecP = own;
      dropLists(l);
      return answered;
    }
  }
  if (rc != 0 && rc != kRcNotADir) {
    trNlsPrintf(__FILE__, __LINE__, 21808, rc, own->fs, own->hl != nullptr ? own->hl : "");
    // Decides whether an unreadable directory ends the walk. 104 and 106 are passed over silently,
    // and the group from 199 to 933 is reported; both become 0, so the parent goes on with its
    // next entry. The codes from 119 to 210 are reported and returned, which stops the parents'
    // loops as well. Anything else is returned unreported.
    switch (rc) {
      case 104:
      case 106:
        rc = 0;
        break;
      case 199:
      case 935:
      case 152:
      case 438:
      case 439:
      case 933:
        backup::reportFailure(obj, l.specB, nullptr, rc);
        rc = 0;
        break;
      case 119:
      case 281:
      case 162:
      case 210:
        backup::reportFailure(obj, l.specB, nullptr, rc);
        break;
      default:
        break;
    }
    bs->fileSpecP = own;
    dropLists(l);
    return rc;
  }
  // Reaching this point with 105 is no failure; whatever lists were filled are processed.
  rc = 0;
  if (!bs->bDiskCache) {
    const std::string path = backup::walkPath(l.specB);
    rc = FilterObjList(obj, &l.dirs, own->fs, path.c_str(), DirFilter);
    if (rc == 0) rc = FilterObjList(obj, &l.files, own->fs, path.c_str(), FileFilter);
  }
  if (rc == 0) rc = processLists(obj, bs, l, date, own->ll, filesInTree);
  // Pool B goes before the descent, so the file lists of the parent directories do not pile up in
  // memory. Pool A has to stay, since it holds the directory list the loop below is stepping
  // through.
  vltpDestroy(l.poolB, __FILE__, __LINE__);
  l.poolB = -1;
  l.files = nullptr;
  bs->fileSpecP = own;
  if (rc != 0) {
    dropLists(l);
    return rc;
  }
  if (TR_DIRDETAIL) {
    TRACE_Fkt trace(__FILE__, __LINE__);
    trace(TR_DIRDETAIL, "\nPrivIncrFileSpace(): Local subdirectories at level %s\n",
          own->hl != nullptr ? own->hl : "");
    for (S_DirEntNode* d = l.dirs; d != nullptr; d = d->next) trace(TR_DIRDETAIL, "   %s\n", d->name);
  }

  if (bs->isSubdirsIncluded) {
    const std::string path = backup::walkPath(own);
    for (S_DirEntNode* d = l.dirs; d != nullptr; d = d->next) {
      if ((d->flags & kDirEntUnreadable) != 0) continue;
      // No delimiter is put between the two parts, so the name has to bring its own: "/home" and
      // "/ann" give "/home/ann".
      std::string sub = path + d->name;
      if (fioIsPathVolMountPoint(sub.c_str()) != 0 || fioIsPathMSDfsJunction(&d->attributes) != 0)
        continue;
      // A path of exactly kIncrMaxPath is still walked. A longer one is reported as a failure and
      // skipped, and its siblings go on.
      if (sub.size() > kIncrMaxPath) {
        trPrintf(__FILE__, __LINE__,
                 "PrivIncrFileSpace(): The destination object '%s%s%s' exceeds maximum path "
                 "length %d. Skipping directory ...\n",
                 own->fs, path.c_str(), d->name, static_cast<int>(kIncrMaxPath));
        fmMPSetPathName(l.poolA, l.specA, path.c_str());
        fmMPSetFileName(l.poolA, l.specA, d->name);
        backup::reportFailure(obj, l.specA, &d->attributes, kRcTooLong);
        continue;
      }
      fmMPSetPathName(l.poolA, l.specA, sub.c_str());
      // The request's name is passed down unchanged, so "*.c" asked for in one directory selects
      // "*.c" in those below it too. Specification A is reused for the next entry, as the call
      // below works on copies of its own.
      fmMPSetFileName(l.poolA, l.specA, own->ll);
      bs->fileSpecP = l.specA;
      rc = PrivIncrFileSpace(obj, bs, date);
      bs->fileSpecP = own;
      // A nonzero result leaves the loop, and the callers up the tree do the same, so the first
      // lasting error ends the whole walk.
      if (rc != 0) break;
    }
  }
  bs->fileSpecP = own;
  dropLists(l);
  return rc;
}

// Keeps the session alive during long stretches of local work. The counter passes 500 on the 501st
// call, which resets it and sends a ping; the calls before it return 0 at once.
int FilesProcessedCheck(backupPrivObject_t* obj) {
  if (++obj->filesProcessed <= kPingEvery) return 0;
  obj->filesProcessed = 0;
  Sess_o* sess = obj->sessP;
  // When the lock is held elsewhere the ping is dropped instead of waited for. The counter is
  // already 0, so the next attempt comes a full interval later.
  if (sess == nullptr || sess->sessLock(TRYLOCK) != 0) return 0;
  const backup::IncrScanCalls& calls = backup::incrScanCalls();
  int rc = calls.ping(sess);
  // A negative ping result starts a bounded number of reopen attempts. A reopen of 0 is followed
  // by a new ping, whose result decides about another round; a positive one replaces rc and ends
  // the loop; a negative one keeps the old rc and tries again.
  for (int round = 0; rc < 0 && round < operations::kReopenRounds; ++round) {
    int reopened = calls.reopen(sess, tlHandleReopenCallBackProd, obj->producerP);
    if (reopened > 0) {
      rc = reopened;
      break;
    }
    if (reopened == 0) rc = calls.ping(sess);
  }
  freeLock(sess);
  return rc;
}

int PrepareSystemDrive(backupSpec* bs, _CorrCInfo*, backupPrivObject_t* obj) {
  // No system-object kind is supported here, so the system drive is never
  // prepared.
  if (IsSupportedObjType(0x20) == 0 || !bs->isEntireFilespace) return 0;
  // 140 is the answer to go on, and also what postStatus gives without a callback. Any other
  // answer is returned in place of the preparation.
  int answer = backup::postStatus(obj, 83, bs->fileSpecP, nullptr, 0);
  if (answer != 140) return answer;
  return psPrepareSystemDriveForBackup(nullptr, nullptr);
}

// The alternate specification's attributes cannot be read on this platform
// (906), and no request names the system state, so nothing is ever bound.
int BindGroupPolicy(backupSpec* bs, Sess_o*) {
  return bs->bAltFsSpec ? 906 : 0;
}
