// Journal-based incremental backup: instead of walking the file space, the
// journal daemon is asked which objects under the request changed since the
// last backup, and only those are handled. Changed objects are read from disk
// and passed through the walk's object processing; deleted objects are
// expired; a renamed directory becomes a new request queued behind this one;
// entries that exclusion or vanished objects make useless are removed from
// the journal.
#include "common/backup/journal_backup.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/incr_backup.h"
#include "common/backup/journal_client.h"
#include "common/backup/journal_notify.h"
#include "common/backup/selective_backup.h"
#include "common/comm/session.h"
#include "common/core/event_collector.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_access.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/backup_controller.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_producer.h"
#include "common/options/policy_object.h"
#include "common/platform/mount_table.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr int kRcAccessDenied = 106;
constexpr int kRcUnknownAnswer = 114;
constexpr int kRcQueryFailed = 223;
constexpr int kRcExcludedReport = 185;
constexpr int kStatusMessage = 83;
constexpr int kStatusProcessing = 89;
constexpr int kStatusFailed = 66;
constexpr int kSubQueryStart = 14, kSubInProgress = 15, kSubResults = 16, kSubReadError = 17,
              kSubQueryFailed = 18;
constexpr int kActionExpire = 5;
constexpr uint16_t kObjKindExpire = 0xff;
// Passed as the object time when an entry is dropped for a reason other than the change the
// journal recorded, so the recorded time is not used.
constexpr long kNoObjectTime = 0x7fffffff;
constexpr int kPoolKB = 31;
constexpr uint8_t kHandleEventsMask = 15;
constexpr int kListDirs = 1, kListFiles = 2;

backup::JournalBackupCalls defaultCalls();
// Process-wide table that the driver calls through; setJournalBackupCalls replaces its members,
// and that affects every run that follows.
backup::JournalBackupCalls current = defaultCalls();

// Hands a request to its controller and counts it for its file space only when the controller
// accepted it. Without a controller the result is 109 and nothing is counted.
int defaultRequeue(backupSpec* templ) {
  DccBackupController* controller = templ->controllerP;
  if (controller == nullptr) return 109;
  // The name is copied before the controller gets the request, so counting afterwards reads
  // nothing from the specification that was handed over.
  const std::string fs = templ->fileSpecP != nullptr && templ->fileSpecP->fs != nullptr
                             ? templ->fileSpecP->fs
                             : "";
  int rc = controller->bacRequestHandler(nullptr, templ);
  if (rc == 0) controller->bacChangeReturnNum(bacJbbSpecs, 1, fs.c_str());
  return rc;
}

int defaultRequeueCount(backupSpec* bs, const char* fs) {
  return bs->controllerP != nullptr ? bs->controllerP->bacChangeReturnNum(bacJbbSpecs, 0, fs) : 0;
}

backup::JournalBackupCalls defaultCalls() {
  return {defaultRequeue, defaultRequeueCount, tlSetFuncSpecRC};
}

// The callback receives a statusRec_t behind a TxnBlock pointer and must read it as such. The
// record lives on this stack frame, so the pointer is good only during the call. With no callback
// set, nothing is posted.
void postSub(backupPrivObject_t* obj, int sub, fileSpec_t* spec, int count = 0) {
  if (obj->statusCallback == nullptr) return;
  statusRec_t rec{};
  rec.kind = sub;
  rec.count = count;
  rec.fileSpec = spec;
  obj->statusCallback(kStatusMessage, reinterpret_cast<TxnBlock*>(&rec), obj->callbackData);
}

policyObject_t* policyOf(backupPrivObject_t* obj) {
  return obj->sessP != nullptr ? obj->sessP->policyObject : nullptr;
}

const char* serverOf(backupPrivObject_t* obj) {
  return obj->sessP != nullptr ? obj->sessP->sessGetString(34) : "";
}
const char* nodeOf(backupPrivObject_t* obj) {
  return obj->sessP != nullptr ? obj->sessP->sessGetString(38) : "";
}

// A missing specification or name gives "", so callers can compare and print the result without
// testing for null.
std::string fsOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->fs != nullptr ? spec->fs : "";
}

// One run of the driver: its working state and the steps of one entry.
struct JournalRun {
  backupPrivObject_t* obj;
  backupSpec* bs;
  // Kept apart because bs->fileSpecP is lent to one entry after another during the run;
  // BaJournaled puts this one back before it returns from the loop or from a failure.
  fileSpec_t* start;      // the request's own specification
  // Taken at construction, before BaJournaled sets bProdFinished and clears fileSpecP in the live
  // request.
  backupSpec templ;       // the request as it came, for queued renames
  // The bound class and copy group are set once for the run; only the type changes from entry to
  // entry.
  Attrib local{};         // the local attributes of every entry
  DEventCollector events;
  // Values of 0 or less mean there is no pool, and cleanUp destroys only those above 0.
  int dirPool = -1, filePool = -1;
  Comm_p* answers = nullptr;
  fifoObject* queue = nullptr;
  jnlQueryRespThreadArgs thread;
  // Filled by jnlNextQueryResp through its address and kept from one answer to the next; cleanUp
  // frees it.
  char** mountCache = nullptr;
  // Set by a journalQueryResults answer, so that the end of the entries does not post the results
  // status a second time.
  bool resultsSeen = false;
  // Holds for the current entry only: fitsFileSpace sets it anew and requeueRename reads it.
  bool mountPointDir = false;
  bool keepAnswers = false;  // a thread that did not end still uses them

  JournalRun(backupPrivObject_t* o, backupSpec* b)
      : obj(o), bs(b), start(b->fileSpecP), templ(*b), events(o->sessP) {}

  // A failed notification is logged and goes no further, so an entry that cannot be removed from
  // the journal does not stop the run.
  void dropEntry(fileSpec_t* entry, uint16_t kind, long objectTime) {
    int rc = jnlNotify(obj->jnlOutCommP, serverOf(obj), nodeOf(obj), fmGetFullName(entry),
                       objectTime, kind, deleteJournalEntry, 0);
    if (rc != 0)
      trLogPrintf(__FILE__, __LINE__, TR_JOURNAL,
                  "baJournaled(): jnlNotify(deleteJournalEntry): failed, rc=%d.\n", rc);
  }
  void reportExcluded(fileSpec_t* entry) {
    if (TEST_JNLREPORTEXCLUDEDOBJS.on)
      backup::postStatus(obj, kStatusFailed, entry, nullptr, kRcExcludedReport);
  }

  bool fitsFileSpace(fileSpec_t* entry, uint16_t kind);
  bool excluded(fileSpec_t* entry, uint16_t kind);
  // A result other than 0 ends the run, while a skipped entry gives 0. The caller comes in with
  // *owned true and must delete the entry unless it is false on return.
  int entry(fileSpec_t* entry, int action, long objectTime, uint16_t kind, bool* owned);
  int backupObject(fileSpec_t* entry, uint16_t kind);
  int requeueRename(fileSpec_t* entry, int action, bool* owned);
  void cleanUp();
};

// Step 1 and 2 of an entry: an entry of another file space is dropped unless
// it lies on a virtual mount point inside this one.
bool JournalRun::fitsFileSpace(fileSpec_t* entry, uint16_t kind) {
  // Cleared first, since the previous entry may have left it set and a rename would then be queued
  // without its wildcards.
  mountPointDir = false;
  // A request that uses a volume alias skips this comparison, so its entries keep the file space
  // they came with.
  if (fsOf(entry) != fsOf(start) && !start->useVolAlias) {
    if (!entry->fsIsVMP) {
      if (TR_JOURNAL)
        trPrintf(__FILE__, __LINE__, "BaJournaled(): Skipping virtual fs '%s'.\n",
                 fsOf(entry).c_str());
      dropEntry(entry, kind, kNoObjectTime);
      return false;
    }
    // For a request on /home, an entry whose file space is the virtual mount point /home/proj is
    // moved to /home here. Without the virtual mount point flag it would have been dropped above.
    fmSetFileSpace(entry, start->fs);
    entry->fsIsVMP = 0;
    // Both flags are cleared because a full name or path built earlier still begins with the old
    // file space.
    entry->fullNameValid = entry->fullPathValid = 0;
    entry->driveLetter = start->driveLetter;
    mountPointDir = true;
  }
  entry->fsID = start->fsID;
  entry->bIsFSCaseSensitive = start->bIsFSCaseSensitive;
  // The copy goes into the entry's own pool because a renamed entry is handed to a queued request
  // and can outlive this one.
  if (start->fsServerCorr != nullptr) entry->fsServerCorr = mpStrDup(entry->memPool, start->fsServerCorr);
  return true;
}

// Step 4: EXCLUDE.DIR over the entry's directory and every ancestor.
bool JournalRun::excluded(fileSpec_t* entry, uint16_t kind) {
  std::string path;
  // For kind 2 the full name is tested, so a rule on the directory itself matches. Other kinds are
  // tested by the path that contains them.
  if (backup::dirPathExcluded(policyOf(obj), entry,
                              kind == 2 ? fmGetFullName(entry) : fmGetFullPath(entry), &path)) {
    if (TR_JOURNAL)
      trPrintf(__FILE__, __LINE__,
               "BaJournaled(): All or part of dir path '%s' excluded by rule, deleting journal "
               "entry and skipping.\n",
               path.c_str());
    reportExcluded(entry);
    dropEntry(entry, kind, kNoObjectTime);
    // True makes the caller return 0: an excluded entry is finished, not failed.
    return true;
  }
  return false;
}

// Step 8: the renamed directory becomes a request of its own.
int JournalRun::requeueRename(fileSpec_t* entry, int action, bool* owned) {
  // Starts from the saved request, not from *bs, whose fileSpecP is null by now and whose
  // bProdFinished has been set.
  backupSpec copy = templ;
  copy.objectType = action == renameDirNewName ? 2 : 0x100000;
  copy.bJnlRenDir = 1;
  // On a virtual mount point the new request covers the directory alone: no wildcards, and the
  // name is left as it is. Otherwise all three flags are set and the name becomes everything below
  // the directory.
  const uint32_t wild = mountPointDir ? 0 : 1;
  copy.isFullyWildcarded = copy.isWildcarded = copy.isSubdirsIncluded = wild;
  // The journal names the directory itself: everything below it is backed up.
  if (!mountPointDir) backup::jnlSpecBelowDirectory(entry);
  // The copy is a local that ends with this function, so requeue has to take what it needs during
  // the call.
  copy.fileSpecP = entry;
  *owned = false;  // the queued request owns it now
  int rc = current.requeue(&copy);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_JOURNAL, "baJournaled(): bacRequestHandler(): rc=%d.\n", rc);
    // *owned is already false, so the main loop will not delete the entry; after a refused request
    // it has to be done here.
    fmDeleteFileSpec(entry);
  }
  return rc;
}

// Step 9: the changed object is read from disk and processed as the walk
// would. The directory read lists the object's directory: only the object
// itself is kept.
int JournalRun::backupObject(fileSpec_t* entry, uint16_t kind) {
  // The scan names its entries in the file specification as it goes.
  const std::string name = entry->ll != nullptr ? entry->ll : "";
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* files = nullptr;
  const cliFuncState_t state = bs->backType == 32 ? kCliFuncGroupIncr : kCliFuncIncrBackup;
  int rc = backup::incrScanCalls().getDirEntries(policyOf(obj), dirPool, filePool, entry, &dirs,
                                                 &files, state, 0, bs->nameLimitsP, 0, 0, 0, 0,
                                                 &events, 0, bs->fsStatsP);
  events.HandleEvents(kHandleEventsMask);
  // The name is put back before it is used again for messages, for the journal and for the access
  // check.
  fmSetFileName(entry, name.c_str());
  // 121 does not count as a failure here: processing goes on with whatever lists the scan left.
  if (rc != 0 && rc != 121) return rc;
  // Cuts a list down to the first node that has the object's name, or to null if there is none.
  // With nodes /a, /b, /c and the name /b, only /b is left, its next pointer null. The comparison
  // follows the file space's case rule. Both lists are cut, since the object can be in either one.
  auto keepOnly = [&](S_DirEntNode*& head) {
    S_DirEntNode* kept = nullptr;
    for (S_DirEntNode* n = head; n != nullptr; n = n->next)
      if (entry->bIsFSCaseSensitive ? strcmp(n->name, name.c_str()) == 0
                                    : strcasecmp(n->name, name.c_str()) == 0) {
        kept = n;
        break;
      }
    if (kept != nullptr) kept->next = nullptr;
    head = kept;
  };
  keepOnly(dirs);
  keepOnly(files);
  // A file bound as excluded is outside the backup domain. A directory's
  // binding says 0 also when the policy has no directory class; its
  // exclusion was checked with its path above.
  if (files != nullptr && files->attributes.inclExcl == 0) {
    if (TR_JOURNAL)
      trPrintf(__FILE__, __LINE__, "BaJournaled(): '%s' is outside the backup domain.\n",
               fmGetFullName(entry));
    reportExcluded(entry);
    dropEntry(entry, kind, kNoObjectTime);
    // An excluded file is no error, so the run goes on with the next entry.
    return 0;
  }
  const char* path = entry->hl != nullptr ? entry->hl : "";
  // The filters get the address of each list head and may change it, which is why both heads are
  // tested for null again before ProcList.
  rc = FilterObjList(obj, &dirs, entry->fs, path, DirFilter);
  if (rc == 0) rc = FilterObjList(obj, &files, entry->fs, path, FileFilter);
  if (rc != 0) return rc;
  // ProcList finds the object through bs->fileSpecP. The pointer is lent for these calls only and
  // cleared below even when they fail, because the main loop deletes the entry afterwards.
  bs->fileSpecP = entry;
  if (!bs->filesOnly && dirs != nullptr) rc = ProcList(obj, bs, kListDirs, dirs, nullptr, bs->backType);
  if (rc == 0 && !bs->dirsOnly && files != nullptr)
    rc = ProcList(obj, bs, kListFiles, files, nullptr, bs->backType);
  fmSetFileName(entry, name.c_str());
  bs->fileSpecP = nullptr;
  if (rc != 0) return rc;
  // Checked after processing, so an object that vanished in the meantime is noticed too. When it
  // is not found, its journal entry is removed; when access is denied, the entry stays in the
  // journal and the case is only traced. Neither one ends the run.
  const int access = fioCheckFileAccess(entry, 0);
  if (access == kRcNotFound) {
    int n = jnlNotify(obj->jnlOutCommP, serverOf(obj), nodeOf(obj), fmGetFullName(entry), 0, kind,
                      deleteJournalEntry, 0);
    if (n != 0)
      trLogPrintf(__FILE__, __LINE__, TR_JOURNAL,
                  "baJournaled(): jnlNotify(deleteJournalEntry): failed, rc=%d.\n", n);
  }
  if ((access == kRcNotFound || access == kRcAccessDenied) && TR_JOURNAL)
    trPrintf(__FILE__, __LINE__, "BaJournaled(): %s error Accessing Object '%s', skipping .\n",
             access == kRcNotFound ? "File Not Found" : "Access Denied", fmGetFullName(entry));
  return 0;
}

// The order matters: the file space is settled first because the exclusion test works on the full
// name, and exclusion comes before any access to the disk.
int JournalRun::entry(fileSpec_t* entry, int action, long objectTime, uint16_t kind, bool* owned) {
  if (!fitsFileSpace(entry, kind)) return 0;
  // Entries of an alias request take over its snapshot handle and use their own file space name as
  // the alias. Renames are left out, as they become requests of their own.
  if (start->useVolAlias && action != renameDirOldName && action != renameDirNewName) {
    entry->snapHandle = start->snapHandle;
    entry->volNameAlias = mpStrDup(entry->memPool, entry->fs);
    entry->useVolAlias = 1;
  }
  local.type = kind;
  backup::postStatus(obj, kStatusProcessing, entry, &local, 0);
  if (excluded(entry, kind)) return 0;
  if (action == backupFileorDir || action == attribChange) {
    Attrib probe{};
    // Both checks have to fail before the object counts as deleted; if its attributes can still be
    // read, it is handled as changed.
    if (fioCheckFileAccess(entry, 0) == kRcNotFound && fioGetAttrib(entry, &probe, 0) != 0) {
      if (TR_JOURNAL)
        trPrintf(__FILE__, __LINE__,
                 "BaJournaled(): Object '%s' deleted after journal entry, deleting entry and "
                 "forcing expiration.\n",
                 fmGetFullName(entry));
      dropEntry(entry, kind, kNoObjectTime);
      // Control falls through to the switch, so the object expires in this same pass, with the
      // time the journal gave.
      action = expireObject;
    }
  }
  // Set after the action may have been turned into an expiration, so such an entry gets 0.
  entry->jnlAttribChange = action == attribChange ? 1 : 0;
  switch (action) {
    case expireObject: {
      // Works on a copy so that the expiration type and time do not stay in the attributes shared
      // by all entries.
      Attrib expire = local;
      expire.type = kObjKindExpire;
      expire.dep.mtime = static_cast<uint32_t>(objectTime);
      bs->fileSpecP = entry;
      int rc = backup::incrScanCalls().backObj(obj->producerP, kActionExpire, bs, &expire, nullptr);
      bs->fileSpecP = nullptr;
      return rc;
    }
    case renameDirOldName:
    case renameDirNewName:
      return requeueRename(entry, action, owned);
    default:
      return backupObject(entry, kind);
  }
}

// Runs at each exit of BaJournaled, also when only part of the set-up was done, so each resource
// is tested or reset before the function ends.
void JournalRun::cleanUp() {
  if (dirPool > 0) vltpDestroy(dirPool, __FILE__, __LINE__);
  if (filePool > 0) vltpDestroy(filePool, __FILE__, __LINE__);
  dirPool = filePool = -1;
  // The thread has to stop before its queue is deleted and the answers are closed, as it uses
  // both. If it does not stop, neither is released.
  if (thread.thread.joinable() && !JnlStopQueryResponseThread(&thread)) keepAnswers = true;
  if (!keepAnswers) {
    JnlDrainQueryQueue(queue);
    deletefifoObject(queue);
  }
  queue = nullptr;
  if (mountCache != nullptr) platform::freeFSList(mountCache);
  mountCache = nullptr;
  if (answers != nullptr && !keepAnswers) jnlClose(obj->jnlOutCommP, answers);
  answers = nullptr;
  const int queued = current.requeueCount(bs, fsOf(start).c_str());
  if (TR_JOURNAL)
    trPrintf(__FILE__, __LINE__, "BaJournaled(): %d backup specs added to request queue.\n",
             queued);
}

}  // namespace

namespace backup {

// A null table restores all defaults. A null member in a table gets its default, not the value set
// by an earlier call.
void setJournalBackupCalls(const JournalBackupCalls* calls) {
  JournalBackupCalls d = defaultCalls();
  if (calls == nullptr) {
    current = d;
    return;
  }
  current.requeue = calls->requeue != nullptr ? calls->requeue : d.requeue;
  current.requeueCount = calls->requeueCount != nullptr ? calls->requeueCount : d.requeueCount;
  current.setOutcome = calls->setOutcome != nullptr ? calls->setOutcome : d.setOutcome;
}

int jnlSpecBelowDirectory(fileSpec_t* dir) {
  const char* full = fmGetFullName(dir);
  std::string path = full != nullptr ? full : "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string fs = fsOf(dir);
  std::string below = path.size() > fs.size() && fs != "/" ? path.substr(fs.size()) : path;
  int rc = fmSetPathName(dir, below.c_str());
  return rc != 0 ? rc : fmSetFileName(dir, "/*");
}

}  // namespace backup

int isHsmManagedFile(fileSpec_t* spec) {
  Attrib attr{};
  fioGetAttrib(spec, &attr, 0);
  return 0;
}

// Returns 102 if a pool cannot be created, or the result of the producer's end call once the
// journal has no more entries. Every other failure reaches the caller through setOutcome, and the
// return value is then 0.
int BaJournaled(backupPrivObject_t* obj, backupSpec* bs) {
  auto run = std::make_unique<JournalRun>(obj, bs);
  JournalRun& r = *run;
  postSub(obj, kSubQueryStart, r.start);
  if (policyObject_t* policy = policyOf(obj); policy != nullptr) {
    if (S_mclass* mc = policy->psqGetMC(policy, nullptr, 0); mc != nullptr) {
      // This class goes with the local attributes of each entry, including those that are expired.
      r.local.boundClass = mc;
      r.local.mgmtClass = mc->number;
    }
  }
  r.local.copyGroup = 1;
  backup::setEncodedPattern(obj, "*", false);
  r.dirPool = vltpCreate(kPoolKB, __FILE__, __LINE__);
  r.filePool = vltpCreate(kPoolKB, __FILE__, __LINE__);
  if (r.dirPool <= 0 || r.filePool <= 0) {
    r.cleanUp();
    return kRcNoMemory;
  }
  // With the test flag on, no queue and no thread are made, and jnlNextQueryResp is given a null
  // queue.
  const bool threaded = !TEST_JNLDISABLEQUERYTHREAD.on;
  if (threaded) r.queue = newfifoObject();
  bs->bProdFinished = 1;
  tlSetTxnType(obj->producerP, 1);
  // From here to the query each step runs only if the one before gave 0; the first failure skips
  // the loop and is reported at the end.
  int outcome = BaCheckExcludedDirs(obj, bs);
  if (outcome == 0)
    outcome = backup::incrScanCalls().init(obj->producerP, static_cast<int>(bs->prodInitValue));
  // Still reads the request's own specification, so this has to come before fileSpecP is cleared
  // below.
  if (outcome == 0)
    outcome = PrepareSystemDrive(bs, static_cast<_CorrCInfo*>(bs->fileSpecP->corrEntry), obj);
  if (outcome == 0) {
    outcome = jnlQuery(obj->jnlOutCommP, &r.answers, serverOf(obj), nodeOf(obj), r.start,
                       static_cast<int>(bs->isSubdirsIncluded));
    // Only a failed query is logged here; a thread that fails to start just sets the outcome.
    if (outcome == 0 && threaded && r.queue != nullptr)
      outcome = JnlStartQueryResponseThread(obj->jnlOutCommP, r.answers, r.queue, &r.thread);
    else if (outcome != 0)
      trLogPrintf(__FILE__, __LINE__, TR_JOURNAL, "BaJournaled(): jnlQuery failed .\n");
  }
  // From now on the pointer is set only while one entry is being processed.
  bs->fileSpecP = nullptr;
  fileSpec_t* entry = nullptr;
  while (outcome == 0) {
    // Deletes the entry of the previous pass. It is null on the first pass, after a status answer,
    // and after a rename whose request took the entry over.
    fmDeleteFileSpec(entry);
    entry = nullptr;
    long objectTime = 0;
    uint16_t kind = 0;
    uint32_t hits = 0;
    int action = 0;
    entry = jnlNextQueryResp(obj->jnlOutCommP, r.answers, &objectTime, &kind, &hits, &action,
                             &r.mountCache, threaded ? r.queue : nullptr);
    // An entry means a changed object; without one, the action says what kind of status the
    // journal sent.
    if (entry != nullptr) {
      bool owned = true;
      outcome = r.entry(entry, action, objectTime, kind, &owned);
      if (!owned) entry = nullptr;
      continue;
    }
    switch (action) {
      case noMoreEntries: {
        if (!r.resultsSeen) postSub(obj, kSubResults, r.start, static_cast<int>(hits));
        // The request gets its own specification back before the end call and before cleanUp
        // passes it to the requeue count.
        bs->fileSpecP = r.start;
        int rc = backup::incrScanCalls().end(obj->producerP);
        r.cleanUp();
        return rc;
      }
      case journalQueryResults:
        postSub(obj, kSubResults, r.start, static_cast<int>(hits));
        r.resultsSeen = true;
        break;
      // Neither answer changes the outcome, so the loop simply asks for the next one.
      case journalQueryInProgress:
      case journalQueryHeartbeat:
        postSub(obj, kSubInProgress, r.start);
        break;
      case journalReadError:
        trLogPrintf(__FILE__, __LINE__, TR_JOURNAL,
                    "BaJournaled(): jnlNextQueryResp(): returned journal read error.\n");
        postSub(obj, kSubReadError, r.start);
        // The producer is aborted before the loop ends; setOutcome then passes on the code set
        // here.
        backup::incrScanCalls().abort(obj->producerP);
        outcome = kJnlRcWrite;
        break;
      case journalQueryFailure:
        trLogPrintf(__FILE__, __LINE__, TR_JOURNAL,
                    "BaJournaled(): jnlNextQueryResp(): returned journal query error.\n");
        postSub(obj, kSubQueryFailed, r.start);
        outcome = kRcQueryFailed;
        break;
      default:
        trLogPrintf(__FILE__, __LINE__, TR_JOURNAL,
                    "BaJournaled(): jnlNextQueryResp() returned unknown journal  response %d .\n",
                    action);
        outcome = kRcUnknownAnswer;
        break;
    }
  }
  // Still holds the entry if processing it failed, because the loop ended before its next pass
  // could delete it.
  fmDeleteFileSpec(entry);
  bs->fileSpecP = r.start;
  current.setOutcome(obj->producerP, outcome);
  r.cleanUp();
  return 0;
}
