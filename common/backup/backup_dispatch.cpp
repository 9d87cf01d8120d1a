// The door of the backup scan: the session check, the journal decision, the
// preparation of a request and its routing by backup type.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/journal_client.h"
#include "common/backup/journal_notify.h"
#include "common/backup/name_limits.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/files/fs_register.h"
#include "common/files/fs_statistics.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/backup_controller.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/operations_constants.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_producer.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/platform/platform_stubs.h"
#include "common/verbs/auth_verbs.h"

namespace {

using namespace backup;

std::atomic<baRequestScan_t> requestScan{nullptr};

// Session strings handed to the journal daemon: the server and the node.
constexpr uint8_t kSessServerName = 34;
constexpr uint8_t kSessNodeName = 38;
// Server function of the logical file grouping.
constexpr uint8_t kSrvFuncGrouping = 15;
// fsIncrDateUpdate kind that says an incremental starts.
constexpr uint16_t kIncrDateStart = 8;
// The long-name switch of a file space of type 2 or 4.
constexpr dsLNInfo_t kLongNames = 3;
// Room for a registered file-space name.
constexpr int kFsNameRoom = 1025;
// The query method one query per directory.
constexpr uint8_t kQueryPerDirectory = 2;
constexpr uint8_t kQueryWhole = 1;
// The statistics' full-incremental flag lies in the driver's fifth word.
void markFullIncremental(fsStatsObject* stats) { stats->work5 = 1; }

// ---- Seams ---------------------------------------------------------------------

const baDriverTable kRealDrivers = {
    baIncremental, baPartIncremental, baFileListIncremental, baSelective, baFileListSelective,
    baFull,        baImgSelective,    baIncrByImageDate,     baPSObjEnum, baNasSelective,
    baVdmSend,     baKelbaseSend,     BaObjEnum,             BaJournaled, ProcessSnapDiffDB,
    baHandleRemote, baProcMonitor,
};

std::mutex seamMutex;
baDriverTable drivers = kRealDrivers;

int realPrepareFilespace(Sess_o* sess, corrCTable_t* ct, corrSTable_t* st, fileSpec_t* spec,
                         char* fsNameOut) {
  return fsPrepareFilespace(sess, ct, st, spec, fsNameOut, nullptr);
}

const baPrepareCalls kRealPrepareCalls = {CheckSession,     cuPing, ReopenSess,
                                          realPrepareFilespace, fsIncrDateUpdate,
                                          baHandleFileSpaceInclExcl};
baPrepareCalls prepareCalls = kRealPrepareCalls;

baDriverTable driversNow() {
  std::lock_guard<std::mutex> lock(seamMutex);
  return drivers;
}

baPrepareCalls prepareCallsNow() {
  std::lock_guard<std::mutex> lock(seamMutex);
  return prepareCalls;
}

// ---- Status --------------------------------------------------------------------

int postFailed(txnCallback_t callback, void* data, fileSpec_t* spec, int rc) {
  if (callback == nullptr) return kRcReported;
  TxnBlock item;
  std::memset(static_cast<void*>(&item), 0, sizeof item);
  item.fileSpec = spec;
  item.rc = rc;
  return callback(kStatusFailed, &item, data);
}

void postJournalState(backupPrivObject_t* obj, backupSpec* spec, int detail) {
  if (obj->statusCallback == nullptr) return;
  statusRec_t rec{};
  rec.kind = kStatusSubJournal;
  rec.subCode = detail;
  rec.value = static_cast<int32_t>(spec->objectType);
  rec.fileSpec = spec->fileSpecP;
  obj->statusCallback(kStatusMessage, reinterpret_cast<TxnBlock*>(&rec), obj->callbackData);
}

const char* fsNameOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->fs != nullptr ? spec->fs : "";
}
const char* pathOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->hl != nullptr ? spec->hl : "";
}
const char* nameOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->ll != nullptr ? spec->ll : "";
}

bool isIncrementalType(dsBackType_t type) {
  return type == kBackIncremental || type == kBackIncrByDate;
}

// ---- baRequestHandler's steps -----------------------------------------------------

// Step 1: a session nobody else is using is checked, pinged, and reopened
// while the ping fails (kReopenRounds reopens at most). 0 when the lock was
// busy.
int checkSessionStep(backupPrivObject_t* obj) {
  Sess_o* sess = obj->sessP;
  if (sess == nullptr) return 0;
  if (sess->sessLock(TRYLOCK) != 0) return 0;
  const baPrepareCalls calls = prepareCallsNow();
  int rc = calls.checkSession(sess, 0);
  if (rc != 0) {
    rc = calls.ping(sess);
    for (int reopens = 0; rc < 0 && reopens < operations::kReopenRounds; ++reopens) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                    "Session to server has timed out. Reopening  the session\n");
      rc = calls.reopen(sess, tlHandleReopenCallBackProd, obj->producerP);
      if (rc == 0) rc = calls.ping(sess);
    }
  }
  sess->sessLock(FREELOCK);
  return rc;
}

// Steps 5 and 6: whether the journal's record of changes may be used, and
// the notifications a whole file space owes the daemon.
bool journalStep(backupPrivObject_t* obj, backupSpec* spec, bool journalWish, bool notifyWish) {
  bool useJournal = false;
  bool contacted = false;
  int state = kJnlStateInactive;
  Sess_o* sess = obj->sessP;
  const char* server = sess != nullptr ? sess->sessGetString(kSessServerName) : "";
  const char* node = sess != nullptr ? sess->sessGetString(kSessNodeName) : "";
  if (obj->jnlOutCommP != nullptr && journalWish) {
    int rc = jnlContact(obj->jnlOutCommP, obj->jnlInCommP, server, node, spec->fileSpecP,
                        static_cast<int>(spec->isEntireFilespace), state);
    if (rc != 0) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_JOURNAL,
                                    "baRequestHandler(): Unable to obtain state of journal for "
                                    "'%s', backup will not use journal.\n",
                                    fsNameOf(spec->fileSpecP));
      state = kJnlStateInactive;
    } else {
      contacted = true;
    }
    useJournal = state == kJnlStateValid && spec->fsIntegrityRc == 0;
    if (spec->isEntireFilespace == 0) notifyWish = false;
    spec->jnlState = static_cast<uint32_t>(state);
  } else {
    notifyWish = false;
  }
  if (!notifyWish) return useJournal;

  bool notified = false;
  int notifyRc = 0;
  const char* fsName = fsNameOf(spec->fileSpecP);
  if (state == kJnlStateInvalidActive) {
    postJournalState(obj, spec, kJournalDetailReset);
    notified = true;
    notifyRc = jnlNotify(obj->jnlOutCommP, server, node, fsName, 0, 0, kJnlNotifyInitialBackup, 0);
  } else if (state == kJnlStateValid && spec->fsIntegrityRc != 0) {
    postJournalState(obj, spec, static_cast<int>(spec->fsIntegrityRc));
    spec->jnlState = kJnlStateInvalidActive;
    useJournal = false;
    postJournalState(obj, spec, kJournalDetailReset);
    notified = true;
    notifyRc = jnlNotify(obj->jnlOutCommP, server, node, fsName, 0, 0, kJnlNotifyReset, 0);
  }
  if (notified && notifyRc != 0)
    TRACE_Fkt(__FILE__, __LINE__)(TR_JOURNAL, "baRequestHandler(): notifying the journal of '%s' failed, rc = %d\n",
                                  fsName, notifyRc);
  if ((notified && notifyRc == 0) || (!notified && contacted)) {
    int again = kJnlStateInactive;
    int rc = jnlContact(obj->jnlOutCommP, obj->jnlInCommP, server, node, spec->fileSpecP, 1, again);
    if (rc != 0)
      TRACE_Fkt(__FILE__, __LINE__)(TR_JOURNAL, "baRequestHandler(): contacting the journal of '%s' again failed, rc = %d\n",
                                    fsName, rc);
  }
  return useJournal;
}

// ---- baPrepareRequest's steps ------------------------------------------------------

// Step 4: 0, 119 or 128.
int checkNameLimits(const backupSpec* spec) {
  const fileNameLimits* limits = spec->nameLimitsP;
  const fileSpec_t* fs = spec->fileSpecP;
  const size_t pathLen = std::strlen(pathOf(fs));
  const size_t nameLen = std::strlen(nameOf(fs));
  const bool nameTooLong = nameLen > limits->maxNameLength;
  if (pathLen > limits->maxPathLength) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "baPrepareRequest(): Path too long to be processed.  %s\n",
                                  pathOf(fs));
    if (nameTooLong) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "baPrepareRequest(): Name too long to be processed.  %s\n",
                                    nameOf(fs));
      return kRcNameTooLong;
    }
    return kRcPathTooLong;
  }
  if (nameTooLong) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "baPrepareRequest(): Name too long to be processed.  %s\n",
                                  nameOf(fs));
    return kRcNameTooLong;
  }
  return 0;
}

bool isSystemObjectKind(uint32_t kind) {
  return (kind & kSysObjAllKinds) != 0 && (kind & (kind - 1)) == 0;
}

// Step 6.
int prepareByObjectType(Sess_o* sess, backupSpec* spec, txnCallback_t callback, void* data) {
  const uint32_t kind = spec->objectType;
  if (kind == kObjFile || kind == kObjDir || kind == kObjKind4 || kind == kObjUncShare) {
    int rc = fmParseUncName(spec->fileSpecP, 0);
    if (rc != 0) return rc;
    return baHandleFsRename(sess, spec, callback, data);
  }
  if (isSystemObjectKind(kind)) {
    spec->backType = kBackSelective;
    return psPrepareObjectForBackup(sess, reinterpret_cast<void*>(callback), data, spec);
  }
  return 0;
}

// Step 7.
int registerFileSpace(Sess_o* sess, backupSpec* spec, const baPrepareCalls& calls) {
  char fsName[kFsNameRoom] = {};
  if (spec->bAltFsSpec != 0) {
    if (spec->altFileSpecP == nullptr) return kRcBadArg;
    int rc = calls.prepareFilespace(sess, spec->corrCTableP, spec->corrSTableP, spec->altFileSpecP,
                                    fsName);
    if (rc != 0) return rc;
    spec->fileSpecP->fsID = spec->altFileSpecP->fsID;
    spec->fileSpecP->dirDelimiter = spec->altFileSpecP->dirDelimiter;
    return 0;
  }
  switch (spec->backType) {
    case kBackNasDiffImage:
    case kBackNasFullImage:
    case kBackMonitor:
    case kBackVdmSend:
    case kBackKelbaseSend:
      return 0;
    default:
      return calls.prepareFilespace(sess, spec->corrCTableP, spec->corrSTableP, spec->fileSpecP,
                                    fsName);
  }
}

// Step 8.
int readServerTable(Sess_o* sess, backupSpec* spec) {
  const dsBackType_t type = spec->backType;
  if (!isIncrementalType(type) && type != kBackGroupIncremental) return 0;
  corrSTable_t* table = spec->corrSTableP;
  if (table == nullptr) return kRcFsUnknown;
  corrSInfo_t* entry = table->ctFindItem(table, spec->fileSpecP->fsID, nullptr);
  if (entry == nullptr) return kRcFsUnknown;
  spec->lastBackupDate = table->ctGetBackCompleteDate(table, entry);
  if (!isIncrementalType(type)) return 0;
  const int integrity = table->ctCheckFSIntegrity(sess, table, fsNameOf(spec->fileSpecP));
  spec->fsIntegrityRc = static_cast<uint32_t>(integrity);
  if (integrity == 0) {
    spec->bFsIntegral = 1;
  } else {
    spec->bUseJournal = 0;
    spec->bFsIntegral = 0;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_JOURNAL, "After fs integrity - isIntegral: %s journaled: %s\n",
                                spec->bFsIntegral ? "Yes" : "No", spec->bUseJournal ? "Yes" : "No");
  return 0;
}

// Step 9.
void switchToLongNames(backupSpec* spec) {
  const dsBackType_t type = spec->backType;
  if (type != kBackIncremental && type != kBackGroupIncremental) return;
  fileSpec_t* fs = spec->fileSpecP;
  if (fs->fsBasicType != 2 && fs->fsBasicType != 4) return;
  if (spec->isEntireFilespace != 0 && spec->filesOnly == 0 && spec->dirsOnly == 0) return;
  fmSetLongNameInfo(fs, kLongNames);
  fmSetRenameToNameSpace(fs, fs->nameSpace);
}

// Step 10.
void applyFileSpaceOptions(backupSpec* spec, const baPrepareCalls& calls) {
  if (spec->backType != kBackIncremental) {
    spec->bDiskCache = 0;
    return;
  }
  const DccIEOptValFs* values = calls.fsInclExcl(optGetThreadOptionP(), spec->fileSpecP);
  if (values != nullptr) {
    if (values->memEfficientOverride != 0)
      spec->queryMethod = values->memEfficient != 0 ? kQueryPerDirectory : kQueryWhole;
    if (values->diskCacheMethodOverride != 0) spec->bDiskCache = values->diskCacheMethod != 0 ? 1 : 0;
    if (values->diskCacheLocationOverride != 0) {
      std::strncpy(spec->diskCacheLocation, values->diskCacheLocation,
                   sizeof spec->diskCacheLocation - 1);
      spec->diskCacheLocation[sizeof spec->diskCacheLocation - 1] = '\0';
    }
  }
  if (spec->diskCacheLocation[0] == '\0') {
    std::strncpy(spec->diskCacheLocation, fsNameOf(spec->fileSpecP),
                 sizeof spec->diskCacheLocation - 1);
    spec->diskCacheLocation[sizeof spec->diskCacheLocation - 1] = '\0';
  }
}

// Step 11.
int makeStatistics(backupSpec* spec) {
  if (spec->fileListKind == kFileListEntry || spec->groupFsId != 0) return 0;
  if (spec->fsStatsP != nullptr) return 0;
  spec->fsStatsP = new (std::nothrow) fsStatsObject(fsNameOf(spec->fileSpecP), 0);
  if (spec->fsStatsP == nullptr) return kRcNoMemory;
  // A file space without a statistics file (or a user who may not read it)
  // starts from zero.
  spec->fsStatsP->LoadStatsFromIniFile();
  return 0;
}

int prepareSteps(Sess_o* sess, backupSpec* spec, txnCallback_t callback, void* data,
                 const baPrepareCalls& calls) {
  int rc = checkNameLimits(spec);
  if (rc != 0) return rc;
  SetLogicalFileGroupingFlag(sess->sessTestFuncMap(kSrvFuncGrouping));
  rc = prepareByObjectType(sess, spec, callback, data);
  if (rc == 0) rc = registerFileSpace(sess, spec, calls);
  if (rc == 0) rc = readServerTable(sess, spec);
  if (rc == 0) switchToLongNames(spec);
  // Steps 10 and 11 run after a failed step as well; a failure is still
  // reported at the end.
  applyFileSpaceOptions(spec, calls);
  const int statsRc = makeStatistics(spec);
  return rc != 0 ? rc : statsRc;
}

// ---- baProcessRequest's steps ---------------------------------------------------------

int createFuncSpec(backupPrivObject_t* obj, backupSpec* spec) {
  const dsBackType_t type = spec->backType;
  txnFuncSpec_t t;
  tlInitFuncSpecInfo(&t);
  imgInfo_t block;
  static_assert(sizeof block <= sizeof spec->optionBlock);
  std::memcpy(static_cast<void*>(&block), spec->optionBlock, sizeof block);
  t.producer = obj->producerP;
  t.fileSpec = spec->fileSpecP;
  t.specValue = spec->objectType;
  t.incrFamily = isIncrementalType(type) ? 1 : 0;
  t.incremental = type == kBackIncrByDate ? 1 : 0;
  t.image = type == kBackImage || type == kBackImageIncrByDate || type == kBackImage2 ? 1 : 0;
  t.nasOp = type == kBackNasFullImage ? 1 : type == kBackNasDiffImage ? 2 : 0;
  t.nasValue = static_cast<int32_t>(spec->isEntireFilespace);
  t.imgInfo = &block;
  t.snapObj = tlGetSnapObjP(obj->producerP);
  t.vssObj = spec->vssObject;
  t.specByte = spec->funcSpecByte;
  t.journalExpire = static_cast<int32_t>(spec->bUseJournal);
  t.specValue13 = static_cast<int32_t>(spec->jnlState);
  t.srvCorrTable = spec->corrSTableP;
  t.groupTable = spec->groupTableP;
  t.groupFsId = spec->groupFsId;
  // The classes the consumer binds a group's members to: the group's for
  // the group types, the leader's (and the one for destination 1) for an
  // object enumeration.
  if (type == kBackObjEnum) {
    t.altMgmtClass1 = static_cast<int32_t>(spec->leaderMcBinding[0]);
    t.altCopyGroup1 = static_cast<int32_t>(spec->leaderMcBinding[1]);
    t.altMgmtClass2 = static_cast<int32_t>(spec->leaderMcBindingDest1[0]);
    t.altCopyGroup2 = static_cast<int32_t>(spec->leaderMcBindingDest1[1]);
  } else {
    t.altMgmtClass1 = static_cast<int32_t>(spec->groupMgmtClass);
    t.altCopyGroup1 = static_cast<int32_t>(spec->groupCopyGroup);
  }
  t.backupType = static_cast<int32_t>(type);
  t.fsUpdateTimes = static_cast<int32_t>(spec->bUpdateIncrDate);
  int rc = tlCreateFuncSpecInfo(&t);
  if (rc != 0)
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "tlCreateFuncSpecInfo(): returned rc %d\n", rc);
  if (rc == 0 && type == kBackMonitor) {
    // The monitor polls the server with the operation's token.
    if (funcSpecInfo_t* info = tlGetInfoP(obj->producerP)) {
      std::memcpy(info->opToken, spec->remoteOpToken, sizeof info->opToken);
      info->remoteMoverType = spec->remoteOpMoverType;
    }
  }
  return rc;
}

int routeByType(backupPrivObject_t* obj, backupSpec* spec, const baDriverTable& d) {
  const bool fileList = spec->fileListKind == kFileListNames;
  const bool localNasOnly = spec->bLocalNasOnly != 0;
  switch (spec->backType) {
    case kBackIncremental:
    case kBackGroupIncremental:
      if (localNasOnly) return 0;
      if (fileList) return d.fileListIncremental(obj, spec, nullptr);
      if (spec->bUseJournal != 0) {
        spec->bLastJnlSpec = spec->isEntireFilespace;
        return d.journaled(obj, spec);
      }
      if (spec->isEntireFilespace != 0 && spec->fsStatsP != nullptr)
        markFullIncremental(spec->fsStatsP);
      return d.incremental(obj, spec);
    case kBackIncrByDate:
      if (fileList) return d.fileListIncremental(obj, spec, &spec->lastBackupDate);
      return d.partIncremental(obj, spec, &spec->lastBackupDate);
    case kBackArchive:
      if (clientOptions* o = optGetThreadOptionP(); o != nullptr && o->archSymLinkAsFile == 1)
        spec->bArchSymLinkAsFile = 1;
      [[fallthrough]];
    case kBackSelective:
    case kBackSelective2:
    case kBackGroupSelective:
      if (localNasOnly) return 0;
      if (fileList) return d.fileListSelective(obj, spec);
      return d.selective(obj, spec);
    case kBackImage:
    case kBackImage2:
      if (localNasOnly) return 0;
      return d.imgSelective(obj, spec);
    case kBackFullSysObj: return d.full(obj, spec);
    case kBackImageIncrByDate: return d.incrByImageDate(obj, spec);
    case kBackSysObjEnum: return d.psObjEnum(obj, spec);
    case kBackNasDiffImage:
    case kBackNasFullImage: return d.nasSelective(obj, spec);
    case kBackMonitor: return d.procMonitor(obj, spec);
    case kBackVdmSend: return d.vdmSend(obj, spec);
    case kBackKelbaseSend: return d.kelbaseSend(obj, spec);
    case kBackObjEnum: return d.objEnum(obj, spec);
    default: return 0;
  }
}

// Step 4: type 44 and local NAS: 1 when the request is handled here, the
// result in rc.
bool handledBeforeRouting(backupPrivObject_t* obj, backupSpec* spec, const baDriverTable& d, int& rc) {
  if (spec->fileSpecP->bIsSystemObject != 0) return false;
  if (spec->backType == kBackSnapDiff) {
    if (spec->snapDiffDbP != nullptr) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "%s(): About to process a SnapDiff database\n",
                                    "baProcessRequest");
      rc = d.snapDiff(obj, spec);
    } else {
      const fileSpec_t* named = spec->altFileSpecP != nullptr && spec->bAltFsSpec != 0
                                    ? spec->altFileSpecP
                                    : spec->fileSpecP;
      nlprintf(18986, fsNameOf(named));
      rc = 0;
    }
    return true;
  }
  if (spec->bLocalNasOnly != 0) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                  "baProcessRequest(): Local NAS backup only; No more processing.\n");
    rc = 0;
    return true;
  }
  return false;
}

// Step 7.
void endJournalRenameRequest(backupPrivObject_t* obj, backupSpec* spec) {
  if (spec->bJnlRenDir == 0) {
    if (spec->bUseJournal != 0 && spec->backType == kBackIncremental && spec->controllerP != nullptr &&
        spec->controllerP->bacChangeReturnNum(bacJbbSpecs, 0, fsNameOf(spec->fileSpecP)) > 0)
      tlSetFuncSpecfsUpdateTimes(obj->producerP, 0);
    return;
  }
  if (spec->controllerP == nullptr) return;
  const int left = spec->controllerP->bacChangeReturnNum(bacJbbSpecs, -1, fsNameOf(spec->fileSpecP));
  TRACE_Fkt(__FILE__, __LINE__)(TR_JOURNAL, "baProcessRequest(): %d jbb specs left for '%s'\n", left,
                                fsNameOf(spec->fileSpecP));
  if (left == 0 && spec->bLastJnlSpec != 0) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_JOURNAL, "Processed the last jbb spec for '%s'\n",
                                  fsNameOf(spec->fileSpecP));
    tlSetFuncSpecfsUpdateTimes(obj->producerP, 1);
  }
}

void freeRequestParts(backupSpec* spec) {
  if (spec->nameLimitsP != nullptr) {
    vltFree(spec->nameLimitsP, __FILE__, __LINE__);
    spec->nameLimitsP = nullptr;
  }
  delete spec->fsStatsP;
  spec->fsStatsP = nullptr;
}

}  // namespace

namespace backup {

void baSetDriverTable(const baDriverTable* table) {
  std::lock_guard<std::mutex> lock(seamMutex);
  drivers = kRealDrivers;
  if (table == nullptr) return;
  auto take = [](auto& mine, auto given) {
    if (given != nullptr) mine = given;
  };
  take(drivers.incremental, table->incremental);
  take(drivers.partIncremental, table->partIncremental);
  take(drivers.fileListIncremental, table->fileListIncremental);
  take(drivers.selective, table->selective);
  take(drivers.fileListSelective, table->fileListSelective);
  take(drivers.full, table->full);
  take(drivers.imgSelective, table->imgSelective);
  take(drivers.incrByImageDate, table->incrByImageDate);
  take(drivers.psObjEnum, table->psObjEnum);
  take(drivers.nasSelective, table->nasSelective);
  take(drivers.vdmSend, table->vdmSend);
  take(drivers.kelbaseSend, table->kelbaseSend);
  take(drivers.objEnum, table->objEnum);
  take(drivers.journaled, table->journaled);
  take(drivers.snapDiff, table->snapDiff);
  take(drivers.remote, table->remote);
  take(drivers.procMonitor, table->procMonitor);
}

baDriverTable baGetDriverTable() { return driversNow(); }

void baSetPrepareCalls(const baPrepareCalls* calls) {
  std::lock_guard<std::mutex> lock(seamMutex);
  prepareCalls = kRealPrepareCalls;
  if (calls == nullptr) return;
  if (calls->checkSession != nullptr) prepareCalls.checkSession = calls->checkSession;
  if (calls->ping != nullptr) prepareCalls.ping = calls->ping;
  if (calls->reopen != nullptr) prepareCalls.reopen = calls->reopen;
  if (calls->prepareFilespace != nullptr) prepareCalls.prepareFilespace = calls->prepareFilespace;
  if (calls->incrDateUpdate != nullptr) prepareCalls.incrDateUpdate = calls->incrDateUpdate;
  if (calls->fsInclExcl != nullptr) prepareCalls.fsInclExcl = calls->fsInclExcl;
}

}  // namespace backup

void baSetRequestScan(baRequestScan_t scan) { requestScan.store(scan); }

int baRequestHandler(backupPrivObject_t* obj, backupSpec* spec) {
  if (obj == nullptr || spec == nullptr || spec->fileSpecP == nullptr) return kRcBadArg;
  if (baRequestScan_t scan = requestScan.load(); scan != nullptr) return scan(obj, spec);

  const int sessionRc = checkSessionStep(obj);

  bool journalWish = false, notifyWish = false;
  if (isIncrementalType(spec->backType)) {
    spec->bUpdateIncrDate = spec->isEntireFilespace;
    if (spec->isWildcarded != 0) journalWish = notifyWish = spec->isSubdirsIncluded != 0;
  }
  if (spec->bJnlRenDir != 0) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_JOURNAL,
                                  "baRequestHandler(): Processing queued dir journal backup spec "
                                  "for '%s' .\n",
                                  fsNameOf(spec->fileSpecP));
    journalWish = false;
  }

  int rc;
  if (spec->fileListKind == kFileListNames) {
    journalWish = false;
    rc = sessionRc;
  } else {
    rc = baPrepareRequest(obj->sessP, spec, tlGetTxnQ(obj->producerP), obj->statusCallback,
                          obj->callbackData);
  }
  if (rc == 0) {
    const bool useJournal = journalStep(obj, spec, journalWish, notifyWish);
    spec->bUseJournal = spec->bUseJournal != 0 && useJournal ? 1 : 0;
    rc = baProcessRequest(obj, spec);
  }
  freeRequestParts(spec);
  if (rc == kRcReported) {
    if (spec->controllerP != nullptr) spec->controllerP->bacChangeReturnNum(bacNumBaSpecs, -1, nullptr);
    rc = 0;
  }
  return rc;
}

int baPrepareRequest(Sess_o* sess, backupSpec* spec, fifoObject* txnQ, txnCallback_t callback,
                     void* cbData) {
  if (sess == nullptr || spec == nullptr || spec->fileSpecP == nullptr) return kRcBadArg;
  const baPrepareCalls calls = prepareCallsNow();
  tlProducerSessLock(txnQ, sess);
  int rc = calls.checkSession(sess, 0);
  if (rc != 0) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "baPrepareRequest(): CheckSession rc = %d.\n", rc);
    sess->sessLock(FREELOCK);
    return rc;
  }
  rc = SetNameLimits(sess, spec);
  if (rc != 0) {
    sess->sessLock(FREELOCK);
    return rc;
  }
  rc = prepareSteps(sess, spec, callback, cbData, calls);
  sess->sessLock(FREELOCK);
  if (rc == 0) return 0;
  postFailed(callback, cbData, spec->fileSpecP, rc);
  return kRcReported;
}

int baProcessRequest(backupPrivObject_t* obj, backupSpec* spec) {
  if (obj == nullptr || spec == nullptr || spec->fileSpecP == nullptr) return kRcBadArg;
  int rc = createFuncSpec(obj, spec);
  if (rc != 0) return rc;
  const baDriverTable d = driversNow();
  if (spec->bUpdateIncrDate != 0 && obj->sessP != nullptr) {
    obj->sessP->sessLock(GETLOCK);
    prepareCallsNow().incrDateUpdate(obj->sessP, spec->fileSpecP->fsID, spec->fileSpecP->fs,
                                     kIncrDateStart, nullptr);
    obj->sessP->sessLock(FREELOCK);
  }
  tlSetCompressStates(obj->producerP, spec->compression, static_cast<int>(spec->compressAlways));

  if (!handledBeforeRouting(obj, spec, d, rc)) {
    if (spec->bRemote != 0) {
      rc = d.remote(obj, spec);
      spec->bProdFinished = 1;
    } else {
      rc = routeByType(obj, spec, d);
    }
  }

  if (spec->fsStatsP != nullptr) {
    if (rc == 0 || rc == kRcReported) DumpFSStats(obj, spec);
    delete spec->fsStatsP;
    spec->fsStatsP = nullptr;
  }
  endJournalRenameRequest(obj, spec);
  tlSetProdFinished(obj->producerP, static_cast<int>(spec->bProdFinished));
  return rc;
}

int baProcMonitor(backupPrivObject_t* obj, backupSpec* spec) {
  if (obj == nullptr || spec == nullptr) return kRcBadArg;
  tlProducerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
  int rc = tlInit(obj->producerP, static_cast<int>(spec->prodInitValue));
  if (rc == 0) {
    tlSetTxnType(obj->producerP, kTxnTypeMonitor);
    rc = tlMonitorProcess(obj->producerP);
  }
  if (obj->sessP != nullptr) obj->sessP->sessLock(FREELOCK);
  return rc;
}
