// Selective backup and archive of a file list: each line names one object,
// prepared as a request of its own and walked selectively; one batch per file
// space, in list order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/file_list_lines.h"
#include "common/backup/incr_backup.h"
#include "common/backup/selective_backup.h"
#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/operand_parse.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/sparse_tree.h"
#include "common/operations/txn_producer.h"
#include "common/verbs/field_encoding.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcCancelled = 101;
constexpr int kRcNotFound = 104;
constexpr int kRcLostSession = 110;
constexpr int kRcReported = 140;
constexpr int kRcAborted = 281;
constexpr int kRcWildDescription = 924;
constexpr int kRcGroupRefused = 237;
constexpr uint32_t kBackArchive = 4;
constexpr uint8_t kSrvFuncTxnFilesOnly = 18;

}  // namespace

// On entry bs->fileSpecP names the list file itself; the loop points it at each entry in turn, and
// it is back on the list's own specification at every return. A bad line is reported and counted
// and the walk goes on, while errors such as lack of memory end the list.
int baFileListSelective(backupPrivObject_t* obj, backupSpec* bs) {
  const auto& calls = backup::incrScanCalls();
  Sess_o* sess = obj->sessP;
  fileSpec_t* own = bs->fileSpecP;
  const char* listName = fmGetFullName(own);
  int lineCount = 0;
  FILE* list = utFileOpen(listName != nullptr ? listName : "", "r", &lineCount);
  if (list == nullptr) {
    tlSetFuncSpecRC(obj->producerP, kRcNotFound);
    return kRcNotFound;
  }
  const bool grouped = bs->groupName != nullptr && bs->groupName[0] != '\0';
  fileSpec_t* groupSpec = nullptr;
  if (grouped) {
    // A copy is needed because bs->fileSpecP is swapped for each line's entry, while group
    // registration takes the same group specification for every line.
    groupSpec = fmFileSpecDup(own);
    if (groupSpec == nullptr) {
      fclose(list);
      return kRcNoMemory;
    }
  }
  const bool archive = bs->backType == kBackArchive;
  char line[backup::kListLineSize];
  int lines = 0, failed = 0, rc = 0;
  bool batchOpen = false;
  std::string previousFs;
  int caseRule = 1;
  fileSpec_t* entry = nullptr;
  // Counts a line as failed both in the producer's statistics and in the local count that decides
  // at the end whether an open batch is sent. It does not free the specification; that stays with
  // the caller.
  auto report = [&](fileSpec_t* spec, int code) {
    bs->bProdFinished = 1;
    backup::postStatus(obj, 66, spec, nullptr, code);
    AddFailCount(obj->producerP);
    ++failed;
  };
  while (utGetNextLine(line, sizeof line, list, &lineCount) != nullptr) {
    ++lines;
    char token[kMaxQuotedToken + 1];
    const int code = backup::parseListLine(line, token, &entry);
    if (code == kRcNoMemory) {
      rc = kRcNoMemory;
      break;
    }
    if (code != 0) {
      backup::reportListLine(obj, bs, token, code);
      ++failed;
      continue;
    }
    if (fmSetVirtualFSName(entry, own->virtualFSName) != 0) {
      rc = kRcNoMemory;
      break;
    }
    if (bs->groupFsId != 0) entry->fsID = bs->groupFsId;
    const bool refused = grouped && backup::listEntryRefusedInGroup(entry);
    if (refused || backup::listEntryUnacceptable(entry)) {
      report(entry, refused ? kRcGroupRefused : kRcNotFound);
      fmDeleteFileSpec(entry);
      entry = nullptr;
      continue;
    }
    // From here to the release of the lock the request points at this line's entry, so the entry
    // may be deleted only after fileSpecP is set back.
    bs->fileSpecP = entry;
    bs->isWildcarded = 0;
    bs->fileListKind = 2;
    tlProducerSessLock(tlGetTxnQ(obj->producerP), sess);
    rc = baPrepareRequest(sess, bs, tlGetTxnQ(obj->producerP), obj->statusCallback,
                          obj->callbackData);
    // Undoes the three things a line holds: the session lock, the borrowed fileSpecP and the
    // entry. Every exit between the lock and its release further down must go through it exactly
    // once, and none after that release may.
    auto endLine = [&] {
      sess->sessLock(FREELOCK);
      bs->fileSpecP = own;
      fmDeleteFileSpec(entry);
      entry = nullptr;
    };
    // The code is cleared because a line passed over here must not become the result of the whole
    // list. It is not added to the failed count either.
    if (rc == kRcReported) {
      rc = 0;
      endLine();
      continue;
    }
    if (rc != 0) {
      endLine();
      break;
    }
    if (grouped) {
      rc = backup::registerGroupEntry(obj, bs, groupSpec, entry);
      if (rc != 0) {
        tlSetFuncSpecRC(obj->producerP, rc);
        endLine();
        break;
      }
    }
    const std::string fs = entry->fs != nullptr ? entry->fs : "";
    // Only neighbouring lines share a batch. Lines in /a, /a, /b, /a give three batches, since the
    // second /a no longer equals previousFs.
    if (!batchOpen || fs != previousFs) {
      if (batchOpen) {
        rc = calls.end(obj->producerP);
        // Cleared before the code is tested, so that a failed end is not followed by a second end
        // or an abort after the loop.
        batchOpen = false;
        if (rc != 0) {
          endLine();
          break;
        }
      }
      previousFs = fs;
      // Back to case-sensitive for each new file space, so that the previous one's rule does not
      // carry over when the table has no entry for this one.
      caseRule = 1;
      if (bs->corrCTableP != nullptr) {
        ctEntry_p c = bs->corrCTableP->ctFindItem(bs->corrCTableP, nullptr, fs.c_str(), nullptr);
        bs->corrCEntry = c;
        if (c != nullptr) caseRule = c->bIsFSCaseSensitive ? 1 : 0;
      }
      rc = backup::initGroupBatch(obj, bs);
      if (rc != 0) {
        endLine();
        break;
      }
      batchOpen = true;
    }
    entry->bIsFSCaseSensitive = static_cast<uint32_t>(caseRule);
    // The same test as before preparation, repeated now that the entry has been through
    // baPrepareRequest and has its case rule.
    if (backup::listEntryUnacceptable(entry)) {
      report(entry, kRcNotFound);
      endLine();
      continue;
    }
    // A wildcard in the description would fail every line alike, so the first line to get here
    // ends the list instead of being counted as failed.
    if (archive && bs->archDescription != nullptr && bs->archDescription[0] != '\0' &&
        clmAnyWildCards(bs->archDescription)) {
      endLine();
      rc = kRcWildDescription;
      break;
    }
    tlSetTxnFilesOnly(obj->producerP, static_cast<uint8_t>(bs->bTxnFilesOnly));
    rc = BindGroupPolicy(bs, sess);
    if (rc != 0) {
      endLine();
      break;
    }
    backup::setEncodedPattern(obj, entry->ll, fmIsCaseSensitive(entry) == 0);
    tlSetTxnType(obj->producerP, archive ? 3 : 2);
    tlSetSparseTree(obj->producerP, archive ? 1 : static_cast<int>(bs->bSparseTree));
    if (entry->longNameInfo == 2 || entry->longNameInfo == 4) {
      entry->longNameInfo = archive ? 1 : 3;
      if (archive) entry->serverNameSpace = entry->nameSpace;
      entry->renameToNameSpace = entry->nameSpace;
    }
    // The solve and the backup below run without the session lock. From this point the entry is
    // cleaned up by hand, because endLine would release the lock a second time.
    sess->sessLock(FREELOCK);
    const bool skipSolve = archive && bs->bTxnFilesOnly && sess->sessTestFuncMap(kSrvFuncTxnFilesOnly);
    if (!skipSolve) {
      // The sparse tree is switched on just for the solve, then set to what the request asks for
      // before the objects are walked.
      tlSetSparseTree(obj->producerP, 1);
      rc = calls.solveSparseTree(obj->producerP, sess, bs, archive ? kSparseArchive : kSparseBackup,
                                 archive ? bs->archDescription : nullptr, nullptr);
      tlSetSparseTree(obj->producerP, static_cast<int>(bs->bSparseTree));
    }
    // rc is still 0 from BindGroupPolicy when the solve was skipped, so the walk runs then too; a
    // failed solve leaves it out.
    if (rc == 0) rc = PrivSelBack(obj, bs);
    bs->fileSpecP = own;
    // These codes end the whole list and abort the batch. Any other failure counts against this
    // line alone, and the next line is read.
    if (rc == kRcCancelled || rc == kRcAborted || rc == kRcLostSession) {
      if (rc == kRcLostSession) backup::reportFailure(obj, entry, nullptr, kRcLostSession);
      calls.abort(obj->producerP);
      batchOpen = false;
      fmDeleteFileSpec(entry);
      entry = nullptr;
      rc = 0;
      lines = 0;  // the batch is gone: nothing is left to close
      break;
    }
    if (rc != 0) {
      report(entry, kRcNotFound);
      rc = 0;
    }
    fmDeleteFileSpec(entry);
    entry = nullptr;
  }
  fclose(list);
  if (entry != nullptr) fmDeleteFileSpec(entry);
  fmDeleteFileSpec(groupSpec);
  bs->fileSpecP = own;
  if (batchOpen && rc != 0) {
    // What earlier lines queued is sent; the error that ended the list stays
    // the result.
    calls.end(obj->producerP);
    return rc;
  }
  // With three lines read and two failed the batch is ended and its code returned; with three
  // failed it is aborted below.
  if (batchOpen && lines > 0 && failed < lines) return calls.end(obj->producerP);
  // A batch opened for lines that all failed is not sent.
  if (batchOpen) calls.abort(obj->producerP);
  return rc;
}
