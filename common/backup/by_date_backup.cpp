// The incremental by date: the local walk of a file specification sends every
// object modified after the file space's last incremental. No server list is
// fetched; nothing is expired, updated or rebound.
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/incr_backup.h"
#include "common/backup/selective_backup.h"
#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/operations/sparse_tree.h"
#include "common/operations/txn_producer.h"
#include "common/platform/platform_stubs.h"
#include "common/verbs/field_encoding.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcLostSession = 110;
constexpr int kRcReported = 140;
constexpr int kRcUnavailable = 162;
constexpr int kRcStopped = 196;
constexpr int kRcWalkStopped = 210;
constexpr int kRcAborted = 281;

// Everything before the walk, under the session lock.
int prepareWalk(backupPrivObject_t* obj, backupSpec* bs, fileSpec_t* start, nfDate* date) {
  // The caller holds the session lock and releases it afterwards, so each return from here must
  // leave it held. The first nonzero result ends the preparation and makes the caller abort the
  // batch.
  const auto& calls = backup::incrScanCalls();
  tlSetTxnType(obj->producerP, 1);
  int rc = calls.init(obj->producerP, static_cast<int>(bs->prodInitValue));
  if (rc == 0) rc = PrepareSystemDrive(bs, bs->fileSpecP->corrEntry, obj);
  if (rc != 0) return rc;
  fileSpec_t* spec = bs->fileSpecP;
  if (spec->longNameInfo == 2) {
    spec->longNameInfo = 3;
    spec->renameToNameSpace = spec->nameSpace;
  }
  if (bs->isFullyWildcarded && !bs->isEntireFilespace && !bs->filesOnly && !bs->bSkipBase) {
    backup::setEncodedPattern(obj, gStrOSAnyMatch, false);
    // The duplicate stands in for the request's specification during ProcBase. The swap is undone
    // before rc is tested, because the caller deletes the duplicate and the request must not keep
    // pointing to it.
    fileSpec_t* own = bs->fileSpecP;
    bs->fileSpecP = start;
    dsTriState_t tri = kTriBoth;
    rc = ProcBase(obj, bs, date, &tri);
    bs->fileSpecP = own;
    if (rc != 0) return rc;
  }
  tlSetTxnFilesOnly(obj->producerP, static_cast<uint8_t>(bs->bTxnFilesOnly));
  if (!bs->isEntireFilespace) {
    // The lock is given up while the sparse tree is solved and taken again before rc is tested,
    // which keeps the caller's release balanced on failure too.
    obj->sessP->sessLock(FREELOCK);
    backup::setEncodedPattern(obj, gStrOSAnyMatch, false);
    // Sparse mode is forced on for this call only; the producer then gets the request's own
    // setting, whatever the result.
    tlSetSparseTree(obj->producerP, 1);
    rc = calls.solveSparseTree(obj->producerP, obj->sessP, bs, kSparseBackup, nullptr, nullptr);
    tlSetSparseTree(obj->producerP, static_cast<int>(bs->bSparseTree));
    tlProducerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
    if (rc != 0) return rc;
  }
  trNlsPrintf(__FILE__, __LINE__, 21800, bs->fileSpecP->fs);
  if (bs->bProcRoot) {
    rc = ProcRoot(obj, bs, start, date, 1, nullptr);
    if (rc == 0) rc = ProcNDSSchema(obj, bs, date, 1, nullptr, nullptr);
    if (rc != 0) return rc;
  }
  // Comes last because the steps above set the match-all pattern, while the walk is to use the
  // specification's own name.
  if (!bs->isEntireFilespace)
    backup::setEncodedPattern(obj, bs->fileSpecP->ll, fmIsCaseSensitive(bs->fileSpecP) == 0);
  return 0;
}

}  // namespace

int baPartIncremental(backupPrivObject_t* obj, backupSpec* bs, nfDate* date) {
  const auto& calls = backup::incrScanCalls();
  Sess_o* sess = obj->sessP;
  tlProducerSessLock(tlGetTxnQ(obj->producerP), sess);
  // Serves the exits before the duplicate exists; from then on the duplicate has to be deleted as
  // well.
  auto unlockWith = [&](int rc) {
    sess->sessLock(FREELOCK);
    return rc;
  };
  bs->bDiskCache = 0;
  int rc = BaCheckExcludedDirs(obj, bs);
  if (rc != 0) return unlockWith(rc);
  // The failure is reported here as 162, and 140 tells the caller that this has been done.
  if (calls.availability(bs->fileSpecP) != 0) {
    bs->bProdFinished = 1;
    backup::reportFailure(obj, bs->fileSpecP, nullptr, kRcUnavailable);
    return unlockWith(kRcReported);
  }
  bs->bProdFinished = 1;
  fileSpec_t* start = fmFileSpecDup(bs->fileSpecP);
  if (start == nullptr) return unlockWith(kRcNoMemory);
  // Taken before the preparation, so the elapsed seconds in the closing message include it.
  const time_t started = time(nullptr);
  rc = prepareWalk(obj, bs, start, date);
  psAdjustAutomounter(start);
  fmDeleteFileSpec(start);
  // The walk below runs without the lock taken at the start.
  sess->sessLock(FREELOCK);
  // A failure before the walk leaves a batch that must not be sent half made.
  if (rc != 0) {
    calls.abort(obj->producerP);
    return rc;
  }
  rc = PrivIncrFileSpace(obj, bs, date);
  // Translates the walk's result: 210 aborts the batch and gives 0, 196 gives 140 with no abort
  // here, and a code without a case, such as 102, aborts and is returned as it is.
  switch (rc) {
    case 0:
      // The closing message is printed whatever this call gives, and its code becomes the result.
      rc = calls.end(obj->producerP);
      trNlsPrintf(__FILE__, __LINE__, 21802, static_cast<long>(time(nullptr) - started));
      return rc;
    case kRcStopped:
      return kRcReported;
    case kRcAborted:
    case kRcUnavailable:
    case kRcWalkStopped:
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
