// Incremental backup of a file list (types 0 and 32, and 1 by date): each
// line names one object, prepared as a request of its own and walked by the
// incremental walk against the server's active directories; one batch per
// file space, in list order, and one directory tree per line.
#include <cstdio>
#include <ctime>
#include <string>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/file_list_lines.h"
#include "common/backup/incr_backup.h"
#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/sparse_tree.h"
#include "common/operations/txn_producer.h"
#include "common/platform/platform_stubs.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr int kRcLostSession = 110;
constexpr int kRcReported = 140;
constexpr int kRcStopped = 196;
constexpr int kRcGroupRefused = 237;
constexpr int kRcAborted = 281;
constexpr int kRcTimedOut = 210;
constexpr uint8_t kQueryPerDirectory = 2;

// What one list line's walk leaves for the loop.
enum class LineEnd { kNext, kStop };

struct ListRun {
  backupPrivObject_t* obj;
  backupSpec* bs;
  nfDate* date;
  fileSpec_t* own;         // the request's own specification, the list's name
  fileSpec_t* groupSpec;   // with a group: the group's entry of a file space
  fileSpec_t* entry = nullptr;
  fileSpec_t* start = nullptr;  // a copy of the entry as the walk began
  bool locked = false;
  bool batchOpen = false;
  std::string previousFs;
  int caseRule = 1;
  int rc = 0;

  void lock() {
    tlProducerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
    locked = true;
  }
  void unlock() {
    if (locked && obj->sessP != nullptr) obj->sessP->sessLock(FREELOCK);
    locked = false;
  }
  // Frees what one line made and puts the request's own specification back.
  void endLine() {
    unlock();
    if (obj->dirTreeP != nullptr) {
      dtDestroy(obj->dirTreeP);
      obj->dirTreeP = nullptr;
    }
    bs->fileSpecP = own;
    fmDeleteFileSpec(entry);
    fmDeleteFileSpec(start);
    entry = start = nullptr;
  }
  void abortBatch() {
    backup::incrScanCalls().abort(obj->producerP);
    batchOpen = false;
  }

  LineEnd prepared();
  LineEnd walk();
};

// Steps d to i for an entry whose request was prepared, the lock held.
LineEnd ListRun::prepared() {
  const auto& calls = backup::incrScanCalls();
  Sess_o* sess = obj->sessP;
  if (groupSpec != nullptr) {
    rc = backup::registerGroupEntry(obj, bs, groupSpec, entry);
    if (rc != 0) {
      tlSetFuncSpecRC(obj->producerP, rc);
      return LineEnd::kStop;
    }
  }
  const std::string fs = entry->fs != nullptr ? entry->fs : "";
  if (!batchOpen || fs != previousFs) {
    if (batchOpen) {
      batchOpen = false;
      rc = calls.end(obj->producerP);
      if (rc != 0) return LineEnd::kStop;
    }
    previousFs = fs;
    caseRule = 1;
    if (bs->corrCTableP != nullptr) {
      ctEntry_p c = bs->corrCTableP->ctFindItem(bs->corrCTableP, nullptr, fs.c_str(), nullptr);
      bs->corrCEntry = c;
      if (c != nullptr) caseRule = c->bIsFSCaseSensitive ? 1 : 0;
    }
    tlSetTxnType(obj->producerP, 1);
    rc = calls.init(obj->producerP, static_cast<int>(bs->prodInitValue));
    if (rc != 0) return LineEnd::kStop;
    batchOpen = true;
  }
  entry->bIsFSCaseSensitive = static_cast<uint32_t>(caseRule);
  bs->bProdFinished = 1;
  start = fmFileSpecDup(entry);
  obj->dirTreeP = start != nullptr ? dtCreate(entry->fsID, entry->fs) : nullptr;
  if (obj->dirTreeP == nullptr) {
    rc = kRcNoMemory;
    return LineEnd::kStop;
  }
  tlSetTxnFilesOnly(obj->producerP, bs->bTxnFilesOnly);
  if (!bs->isEntireFilespace) {
    unlock();
    backup::setEncodedPattern(obj, "*", false);
    tlSetSparseTree(obj->producerP, 1);
    rc = calls.solveSparseTree(obj->producerP, sess, bs, kSparseBackup, nullptr, nullptr);
    tlSetSparseTree(obj->producerP, static_cast<int>(bs->bSparseTree));
    lock();
    if (rc != 0) return LineEnd::kStop;
    backup::setEncodedPattern(obj, entry->ll, fmIsCaseSensitive(entry) == 0);
  }
  trNlsPrintf(__FILE__, __LINE__, 21800, entry->fs);
  bs->bDiskCache = 0;
  // The tree holds the server's directories only, so each directory's files
  // are fetched as the walk reaches it; without them every listed file
  // would look new and be sent again.
  bs->queryMethod = kQueryPerDirectory;
  rc = FillDirTree(obj, kFillDirs, bs);
  if (rc != 0) return LineEnd::kStop;
  if (TR_DIRDETAIL) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_DIRDETAIL, "\nBuilt the following directory tree...\n");
    dtPrintDirTree(obj->dirTreeP);
  }
  return walk();
}

// Steps j and k.
LineEnd ListRun::walk() {
  psAdjustAutomounter(entry);
  unlock();
  const time_t started = time(nullptr);
  rc = PrivIncrFileSpace(obj, bs, date);
  switch (rc) {
    case 0:
      trNlsPrintf(__FILE__, __LINE__, 21802, static_cast<long>(time(nullptr) - started));
      return LineEnd::kNext;
    case kRcStopped:
      rc = kRcReported;
      return LineEnd::kStop;
    case kRcAborted:
    case kRcTimedOut:
      abortBatch();
      rc = 0;
      return LineEnd::kStop;
    case kRcLostSession:
      backup::reportFailure(obj, start, nullptr, kRcLostSession);
      abortBatch();
      rc = 0;
      return LineEnd::kStop;
    default:
      abortBatch();
      return LineEnd::kStop;
  }
}

}  // namespace

int baFileListIncremental(backupPrivObject_t* obj, backupSpec* bs, nfDate* date) {
  if (obj == nullptr || bs == nullptr || bs->fileSpecP == nullptr) return 109;
  fileSpec_t* own = bs->fileSpecP;
  const char* listName = fmGetFullName(own);
  int lineCount = 0;
  FILE* list = utFileOpen(listName != nullptr ? listName : "", "r", &lineCount);
  if (list == nullptr) {
    tlSetFuncSpecRC(obj->producerP, kRcNotFound);
    return kRcNotFound;
  }
  const bool grouped = bs->groupName != nullptr && bs->groupName[0] != '\0';
  ListRun run{obj, bs, date, own, nullptr, nullptr, nullptr, false, false, {}, 1, 0};
  if (grouped) {
    run.groupSpec = fmFileSpecDup(own);
    if (run.groupSpec == nullptr) {
      fclose(list);
      return kRcNoMemory;
    }
  }
  char line[backup::kListLineSize];
  int lines = 0, failed = 0;
  while (utGetNextLine(line, sizeof line, list, &lineCount) != nullptr) {
    ++lines;
    char token[kMaxQuotedToken + 1];
    const int code = backup::parseListLine(line, token, &run.entry);
    if (code == kRcNoMemory) {
      run.rc = kRcNoMemory;
      break;
    }
    if (code != 0) {
      backup::reportListLine(obj, bs, token, code);
      ++failed;
      continue;
    }
    fileSpec_t* entry = run.entry;
    if (fmSetVirtualFSName(entry, own->virtualFSName) != 0) {
      run.rc = kRcNoMemory;
      break;
    }
    if (bs->groupFsId != 0) entry->fsID = bs->groupFsId;
    const bool refused = grouped && backup::listEntryRefusedInGroup(entry);
    if (refused || backup::listEntryUnacceptable(entry)) {
      bs->bProdFinished = 1;
      backup::reportFailure(obj, entry, nullptr, refused ? kRcGroupRefused : kRcNotFound);
      ++failed;
      run.endLine();
      continue;
    }
    bs->fileSpecP = entry;
    bs->isWildcarded = 0;
    bs->fileListKind = kFileListEntry;
    run.lock();
    run.rc = baPrepareRequest(obj->sessP, bs, tlGetTxnQ(obj->producerP), obj->statusCallback,
                              obj->callbackData);
    if (run.rc == kRcReported) {
      // Reported by the preparation; not counted again.
      run.rc = 0;
      run.endLine();
      continue;
    }
    if (run.rc != 0 || run.prepared() == LineEnd::kStop) break;
    run.endLine();
  }
  fclose(list);
  run.endLine();
  fmDeleteFileSpec(run.groupSpec);
  // A batch is open only for a line that was prepared, so a list whose every
  // line failed closes none. A walk that was stopped (140) leaves its batch
  // as the incremental driver does.
  if (!run.batchOpen || run.rc == kRcReported) return run.rc;
  // What earlier lines of the file space queued is sent; an error that ended
  // the list stays the result.
  const int endRc = backup::incrScanCalls().end(obj->producerP);
  return run.rc != 0 ? run.rc : endRc;
}
