// The agent's backup handlers (see backup_handler.h).
#include "programs/vltagent/backup_handler.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/backup/object_enum_backup.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/bounded_copy.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/platform/mount_table.h"
#include "common/sources/backup_preview.h"
#include "common/sources/group_leader.h"
#include "common/sources/mail_front.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/backup_kinds.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/dicu/backup_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/preview_request.h"
#include "programs/vltagent/return_code_map.h"
#include "programs/vltagent/status_output.h"

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr int kPoolType = 5;
constexpr uint32_t kBacFlagBase = 1;
constexpr uint32_t kBacFlagCollocate = 4;
constexpr int kRcNoBackupGroup = 3000;
constexpr int kRcNoArchiveGroup = 3001;
constexpr int kMsgSnapDiff = 2835;

// Option ids of the forced look-ups, in the answer's order.
constexpr int kForcedIds[8] = {149, 148, 430, 431, 264, 361, 131, 167};

// ---- The real calls ---------------------------------------------------------------

DccBackupController* realNewController() { return new (std::nothrow) DccBackupController(); }
int realInit(DccBackupController* c, Thread_o* threadMgr, std::atomic<int>* finished, Sess_o* sess,
             Sess_o* sharedSess, uint32_t flags, int resourceUtil, cliFuncState_t funcState,
             int countAllSpecs) {
  return c->bacInit(threadMgr, finished, sess, sharedSess, flags, resourceUtil, funcState,
                    countAllSpecs);
}
void realSetOutput(DccBackupController* c, DccStatusOutput* output) {
  c->bacSetOutputObject(output, 1, 0, 0);
}
int realRequest(DccBackupController* c, Sess_o* sess, backupSpec* spec) {
  return c->bacRequestHandler(sess, spec);
}
int realBoolRequest(DccBackupController* c, baCtype_t code) { return c->bacBoolRequest(code); }
int realWait(DccBackupController* c, int finalStats) { return c->bacWaitTillComplete(finalStats); }
fileSpec_t* realErrorFileSpec(DccBackupController* c) { return c->bacGetErrorFileSpec(); }
DccTaskStatus* realTaskObject(DccBackupController* c) { return c->bacGetTaskObject(); }
void realDeleteController(DccBackupController* c) { delete c; }
int realLoadClientTable(corrCTable_t* t, uint16_t mode) {
  return t->ctGetTable(t, mode, nullptr, nullptr, nullptr, 0);
}
int realCheckSession(Sess_o* sess, int load) {
  return CheckSession(sess, static_cast<sessLoadPolicy_t>(load));
}
int realIsForced(clientOptions* options, int id, int* forced) {
  return options->optIsOptServerForced(id, forced);
}
int realPreview(Sess_o* sess, backupSpec* spec, FILE* file) { return Preview(sess, spec, file); }
int realSignedOn(Sess_o* sess) { return sess != nullptr && sess->sessGetState() == sSignedOn; }

// Entries are matched to the members of BackupCalls by position, so a call added there needs its
// entry at the same place here. setBackupCalls(nullptr) goes back to this table.
const agent::BackupCalls kRealCalls = {
    realNewController, realInit,          realSetOutput,        realRequest,
    realBoolRequest,   realWait,          realErrorFileSpec,    realTaskObject,
    realDeleteController, fsGetMountEntries, realLoadClientTable, realCheckSession,
    realIsForced,      realPreview,          realSignedOn,
};

std::mutex callsMutex;
agent::BackupCalls calls = kRealCalls;

const char* textOr(const char* text) { return text != nullptr ? text : ""; }

// The function state of a backup type.
cliFuncState_t funcStateOf(uint8_t type) {
  // newTransaction() alone asks for this, so the state follows the request that opens a
  // transaction, and later requests of other types run under it. Types 38 to 43 all give state 42;
  // a type not named here, such as 26, falls back to kCliFuncBackupGeneric.
  switch (type) {
    case 0: case 1: return kCliFuncIncrBackup;
    case 2: return kCliFuncBackup;
    case 3: case 28: return kCliFuncImage;
    case 4: return kCliFuncArchive;
    case 10: return kCliFuncImageIncr;
    case 23: case 24: return kCliFuncNas;
    case 25: return kCliFuncIncrBackup;
    case 31: return kCliFuncGroupFull;
    case 32: return kCliFuncGroupIncr;
    case 33: return kCliFuncGroupOther;
    case 34: return kCliFuncBackupGeneric;
    default: return type >= 38 && type <= 43 ? static_cast<cliFuncState_t>(42)
                                              : kCliFuncBackupGeneric;
  }
}

void logMessage(int msgNum, const char* a = nullptr, const char* b = nullptr) {
  char* text = nullptr;
  if (a == nullptr)
    nlLogsprintf(text, msgNum);
  else if (b == nullptr)
    nlLogsprintf(text, msgNum, a);
  else
    nlLogsprintf(text, msgNum, a, b);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

}  // namespace

namespace agent {
void logMappedMessage(int rc, const char* fs, const char* hl, const char* ll) {
  // A mapped text reads at most the object's three names.
  char* text = nullptr;
  nlLogsprintf(text, diMap(rc), textOr(fs), textOr(hl), textOr(ll));
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}
}  // namespace agent

namespace {

// Step 8's saved override pairs, put back whatever the outcome.
struct OverrideSave {
  policyObject_t* policy = nullptr;
  bool saved = false;
  overRideMC* old6 = nullptr;
  overRideMC* old8 = nullptr;
  // The policy holds the address of this pair from applyArchiveClass() until restore(), and its
  // name points into the string below. The struct must therefore stay where it is, and name must
  // not change while saved is set.
  overRideMC replacement = {nullptr, nullptr};
  std::string name;
  ~OverrideSave() { restore(); }
  // Runs at the end of diBackup() and again from the destructor, which also covers the early
  // returns. Clearing saved makes the second run do nothing.
  void restore() {
    if (!saved) return;
    policy->psqSetOverRideMC(policy, kPsqOverRideArchMC, old6);
    policy->psqSetOverRideMC(policy, kPsqOverRideArchDirMC, old8);
    saved = false;
  }
};

// Builds the request's file specification and spec from the unpacked verb.
int buildSpec(const dicu::BackupRequest& r, backupSpec* spec) {
  // This is the only step that can fail, and it comes before spec is written, so a nonzero result
  // leaves the caller's spec as it was and nothing to delete.
  fileSpec_t* fs = fmNewFileSpec(r.fs.c_str(), r.hl.c_str(), r.ll.c_str());
  if (fs == nullptr) return agent::kRcNoMemory;
  if (!r.driveLetter.empty()) fmSetDriveLetter(fs, r.driveLetter[0]);
  if (r.backupType == 3 || r.backupType == 10 || r.backupType == 28) {
    if (!r.virtualFS.empty()) fmSetVirtualFSName(fs, r.virtualFS.c_str());
    if (!r.virtualHL.empty()) fmSetVirtualHLName(fs, r.virtualHL.c_str());
    fs->groupLeaderObjId.hi = r.parentGroupIdHi;
    fs->groupLeaderObjId.lo = r.parentGroupIdLo;
  }
  fmSetFSCaseSensitivity(fs, r.bIsFSCaseSensitive);
  if (!r.macHfsFsName.empty()) fmSetMacHfsFsName(fs, r.macHfsFsName.c_str());
  fmSetBIsMacHfsFS(fs, r.bIsMacHfsFS);
  *spec = baInitDefaultSpec(fs, r.backupType);
  spec->isFullyWildcarded = r.fullyWildcarded;
  spec->isWildcarded = r.wildcarded;
  spec->isSubdirsIncluded = r.isSubdirsIncluded;
  spec->bProcRoot = r.backupVolInfo;
  spec->dirsOnly = r.dirsOnly;
  spec->filesOnly = r.filesOnly;
  spec->bUseJournal = r.journaled;
  spec->bSparseTree = r.solveSparseTree;
  spec->deleteAfterArchive = r.deleteAfterArchive;
  spec->isEntireFilespace = r.isEntireFilespace;
  spec->isRootDir = r.isRootDir;
  // 1 or 2, as diBeginBackupResp offered; 0 keeps the default.
  if (r.incrSpeed != 0) spec->queryMethod = r.incrSpeed;
  spec->objectType = r.objectType != 0 ? r.objectType : spec->objectType;
  spec->bTxnFilesOnly = r.txnFilesOnly;
  spec->bArchSymLinkAsFile = r.archSymLink == 1 ? 1 : 0;
  return 0;
}

}  // namespace

// ---- Seams and key 6 ------------------------------------------------------------------

namespace agent {

const BackupCalls& defaultBackupCalls(void) { return kRealCalls; }
void setBackupCalls(const BackupCalls* replacement) {
  std::lock_guard<std::mutex> lock(callsMutex);
  calls = replacement != nullptr ? *replacement : kRealCalls;
}
const BackupCalls& backupCalls(void) { return calls; }

// The lock is held across the check and released whatever rc is, so callers never return holding
// it from here. diBeginBackup() passes load 0 and diBackup() passes 1; the real call casts the
// number to sessLoadPolicy_t.
int checkLocked(Sess_o* serverSess, int load) {
  serverSess->sessLock(GETLOCK);
  int rc = backupCalls().checkSession(serverSess, load);
  serverSess->sessLock(FREELOCK);
  return rc;
}

// Gives the session's own options when it has them, else optionsP, and may still return null.
// applyOptions() writes through the result, so without session options its changes land in
// optionsP.
clientOptions* sessionOptions(Sess_o* serverSess) {
  if (serverSess != nullptr && serverSess->sessOptions != nullptr) return serverSess->sessOptions;
  return optionsP;
}

Thread_o* threadManager(void) {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
}

controllerInfo_t* controllerInfoOfThread(void) {
  Thread_o* mgr = threadManager();
  return mgr != nullptr ? static_cast<controllerInfo_t*>(mgr->returnTSD(mgr, kKeyControllerInfo))
                        : nullptr;
}

void setControllerInfoOfThread(controllerInfo_t* info) {
  if (Thread_o* mgr = threadManager(); mgr != nullptr) mgr->setTSD(mgr, info, kKeyControllerInfo);
}

}  // namespace agent

// ---- Clean-up and the final message ---------------------------------------------------

void backCleanup(backupSpec* spec, int pool, controllerInfo_t* info) {
  // Emptied before anything is freed, so neither the next diBackup() nor the thread-data clean-up
  // can find a record that is being deleted.
  agent::setControllerInfoOfThread(nullptr);
  // With a record the pool goes with the record's, after the controller.
  if (pool != 0 && pool != -1) {
    if (info != nullptr)
      info->pools.push_back(pool);
    else
      vltpDestroy(pool, __FILE__, __LINE__);
  }
  if (spec != nullptr) {
    // The description points into the record's texts, which go with the record, so it is dropped
    // and not freed. errMsgId belongs to the spec and is freed here.
    spec->archDescription = nullptr;
    if (spec->errMsgId != nullptr) vltFree(spec->errMsgId, __FILE__, __LINE__);
    spec->errMsgId = nullptr;
  }
  if (info == nullptr) return;
  const agent::BackupCalls& c = agent::backupCalls();
  if (info->groupRequests != nullptr) {
    // complete() sets closed when the controller ended with 0. A transaction cut short before that
    // goes to DoRemoveGroup() instead.
    if (info->closed)
      DoCloseGroup(info->serverSess, info->groupRequests);
    else
      DoRemoveGroup(info->serverSess, info->groupRequests);
    delete_LinkedList(info->groupRequests);
  }
  if (info->vdm != nullptr) {
    vdmClose(info->vdm);
    delete_VdmObject(info->vdm);
  }
  delete_LinkedList(info->vdmList);
  // A controller whose threads still run is told that no request follows and
  // waited for, so that none of them outlives the tables and pools it reads.
  if (info->controller != nullptr) {
    if (c.boolRequest(info->controller, bacGetFinished) == 0) {
      c.boolRequest(info->controller, bacSetSpecsComplete);
      c.wait(info->controller, 0);
    }
    c.deleteController(info->controller);
  }
  if (info->clientTable != nullptr) delete_CorrCTable(info->clientTable);
  if (info->serverTable != nullptr) delete_CorrSTable(info->serverTable);
  for (int kept : info->pools) vltpDestroy(kept, __FILE__, __LINE__);
  // The controller was given this output, so it goes only after the controller. The record comes
  // last because its texts and completion flag were lent out too.
  delete info->output;
  delete info;
}

// Releases the transaction record that a thread still holds under key 6; agentMain() installs it
// through diControllerInfoCleanUp. value must be the controllerInfo_t pointer that
// setControllerInfoOfThread() stored, and the kind in it picks the clean-up. The -1 says that no
// loose pool comes with it.
void diCleanUpControllerInfo(void* value) {
  auto* info = static_cast<controllerInfo_t*>(value);
  if (info == nullptr) return;
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Cleaning up controller information %p\n", value);
  if (info->kind == kControllerInfoPreview)
    prevCleanup(nullptr, -1, info, nullptr);
  else
    backCleanup(nullptr, -1, info);
}

// Gives the number FinalMessage() logs, and the two switches must stay in step because the
// arguments depend on the message. Codes 3018 and 3019 both give 1151, the first with a drive
// letter and the second with a file-space name. Codes not listed use diMap().
int finalMessageNumber(int rc) {
  switch (rc) {
    case 0: return 0;
    case 11: return 5012;
    case 124: return 1071;
    case 170: case 3008: return 1135;
    case 601: return 1072;
    case 3018: case 3019: return 1151;
    case 3020: case 3021: return 1153;
    default: return diMap(rc);
  }
}

void FinalMessage(int rc, fileSpec_t* fileSpec) {
  if (rc == 0) return;
  const char* fs = fileSpec != nullptr ? textOr(fileSpec->fs) : "";
  const char drive[2] = {fileSpec != nullptr ? fileSpec->driveLetter : '\0', '\0'};
  const int msg = finalMessageNumber(rc);
  switch (rc) {
    case 11: logMessage(msg); break;
    case 124: case 601: logMessage(msg, fs); break;
    case 934: agent::logMappedMessage(rc, fs, "", ""); break;
    case 170: case 3008: logMessage(msg, fs, fs); break;
    case 3018: case 3020: logMessage(msg, drive); break;
    case 3019: case 3021: logMessage(msg, fs); break;
    default: agent::logMappedMessage(rc, "", "", ""); break;
  }
}

// ---- diBeginBackup -------------------------------------------------------------------

int diBeginBackup(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diBeginBackup()\n");
  int rc = agent::checkLocked(serverSess, 0);
  if (rc != 0) return rc;
  clientOptions* o = agent::sessionOptions(serverSess);
  if (o == nullptr) return agent::kRcSetupFailed;
  dicu::BeginBackupResp resp;
  int sum = 0;
  // The position in kForcedIds is the position in the answer: forced[0] tells about option 149 and
  // forced[7] about 167. Reordering the ids changes the meaning of the response.
  for (int i = 0; i < 8; ++i) {
    int forced = 0;
    sum += agent::backupCalls().isForced(o, kForcedIds[i], &forced);
    resp.forced[i] = forced != 0 ? 1 : 0;
  }
  if (sum != 0) return sum;
  resp.compression = static_cast<uint8_t>(o->compression);
  resp.compressAlways = static_cast<uint8_t>(o->compressAlways);
  resp.skipNTPermissions = static_cast<uint8_t>(o->skipNTPermissions);
  resp.skipNTSecurity = static_cast<uint8_t>(o->skipNTSecurityCrc);
  // Offers 2 for memory-efficient backup and 1 otherwise, never 0, because buildSpec() takes 0 in
  // the request to mean that queryMethod keeps its default.
  resp.incrSpeed = o->memoryEfficientBackup == 1 ? 2 : 1;
  resp.tapePrompt = static_cast<uint8_t>(o->tapePrompt);
  resp.backupRegistry = static_cast<uint8_t>(o->backupRegistry);
  // Each name is followed by a backslash and a slash, the last one too: /home and /usr travel as
  // /home\//usr\/. An empty list gives an empty text.
  for (DomainEntryList* d = o->domainList; d != nullptr; d = d->next) {
    resp.domainList += d->name;
    resp.domainList += "\\/";
  }
  nfDate today{};
  dateLocal(&today);
  char dateText[64] = {}, timeText[64] = {};
  dateFmt(&today, dateText, timeText);
  resp.archDescription = dateText;
  resp.archSymLink = o->archSymLinkAsFile == 2 ? 0 : 1;
  resp.snapProviderFs = static_cast<uint8_t>(o->snapshotProviderFs);
  return dicu::dicuSendBeginBackupResp(agentSess, resp);
}

// ---- diBackup -------------------------------------------------------------------------

namespace {

// What one diBackup() call works on. info and pool are reset to null and -1 once backCleanup() has
// taken them, so neither is released twice. diBackup() fills the members by position, so their
// order matters.
struct BackupVerb {
  Sess_o* serverSess;
  Sess_o* agentSess;
  diUserData* userData;
  controllerInfo_t* info = nullptr;
  backupSpec spec;
  int pool = -1;
  dicu::BackupRequest req;
};

// Ends the transaction with vote 2: quietly on the set-up failures, with
// the message the map gives rc logged on a failure before completion
// (step 15).
int abortTransaction(BackupVerb& v, int rc, bool logFailure = false) {
  // Clean-up comes before the answer, so a controller still running has been waited for when the
  // vote goes out. It also deletes the record, and clearing the user data keeps later calls from
  // following a dead pointer.
  backCleanup(&v.spec, v.pool, v.info);
  v.info = nullptr;
  v.pool = -1;
  *v.userData = diUserData{};
  // The names come from the unpacked request, since the file specification is already gone by
  // then.
  if (logFailure)
    agent::logMappedMessage(rc, v.req.fs.c_str(), v.req.hl.c_str(), v.req.ll.c_str());
  // The verb carries 16 bits of reason, so the -1 that newTransaction() passes for kBackSnapDiff
  // travels as 65535. The return value is 0 all the same: the failure is told in the verb, not by
  // the return code.
  dicu::dicuSendEndTxnResp(v.agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
  v.agentSess->sessFlushVerb();
  return 0;
}

// Step 4: a new record, its controller, output, tables and pool.
int newTransaction(BackupVerb& v, int* result) {
  // There are three outcomes: 102 means that no record was made and nothing was sent; -1 means
  // that the transaction was already aborted and answered; 0 means that the record exists, with
  // any controller failure left in *result for diBackup() to act on.
  clientOptions* o = agent::sessionOptions(v.serverSess);
  const agent::BackupCalls& c = agent::backupCalls();
  controllerInfo_t* info = new (std::nothrow) controllerInfo_t();
  if (info == nullptr) return agent::kRcNoMemory;
  info->abortCode = 0;
  info->function = diBackup;
  info->kind = kControllerInfoBackup;
  // Set before the parts are created, so that abortTransaction() can release a record that is only
  // half built.
  v.info = info;
  info->controller = c.newController();
  info->output = new (std::nothrow) DdiBStatusOutput(v.serverSess, v.agentSess);
  info->groupRequests = new_LinkedList(DeleteGroupReqEntryData, 0);
  if (info->controller == nullptr || info->output == nullptr) {
    *result = agent::kRcNoMemory;
    return 0;
  }
  agent::setControllerInfoOfThread(info);
  if (v.req.backupType == backup::kBackSnapDiff) {
    nlprintf(kMsgSnapDiff);
    abortTransaction(v, -1);
    return -1;
  }
  // The base bit is set for each transaction; a nonzero collocateByFilespec adds 4, giving 1 | 4 =
  // 5.
  uint32_t flags = kBacFlagBase;
  if (o != nullptr && o->collocateByFilespec != 0) flags |= kBacFlagCollocate;
  const int resource = v.req.isRemoteNode ? 0 : (o != nullptr ? o->resourceUtilization : 0);
  int rc = c.init(info->controller, agent::threadManager(), &info->completion, v.serverSess,
                  v.serverSess, flags, resource, funcStateOf(v.req.backupType), 0);
  if (rc != 0) {
    *result = rc;
    return 0;
  }
  c.setOutput(info->controller, info->output);
  info->serverTable = new_CorrSTable(v.serverSess->sessGetString(kAttrNodeName), nullptr, 0, 0,
                                     nullptr, 0);
  info->clientTable = new_CorrCTable();
  v.pool = vltpCreate(kPoolType, __FILE__, __LINE__);
  if (info->serverTable == nullptr || info->clientTable == nullptr || v.pool == -1) {
    abortTransaction(v, agent::kRcNoMemory);
    return -1;
  }
  rc = c.loadClientTable(info->clientTable, TEST_NAS_OFS.on ? 3 : 1);
  if (rc != 0) {
    abortTransaction(v, rc);
    return -1;
  }
  return 0;
}

// Step 7: the options the request carries.
void applyOptions(BackupVerb& v) {
  clientOptions* o = agent::sessionOptions(v.serverSess);
  if (o == nullptr) return;
  // Or-ed, so a request can switch compression on but not off: 1 with a request value of 0 stays
  // 1. The options after it are replaced by the request's values.
  o->compression |= v.req.compression;
  o->compressAlways = v.req.compressAlways;
  o->skipNTPermissions = v.req.skipNTPermissions;
  o->skipNTSecurityCrc = v.req.skipNTSecurity;
  o->tapePrompt = v.req.tapePrompt;
  o->archSymLinkAsFile = v.req.archSymLink;
  if (clientOptions* t = optGetThreadOptionP(); t != nullptr && t != o)
    t->archSymLinkAsFile = v.req.archSymLink;
  if (!v.req.fs.empty()) o->backupRegistry = 0;
}

// Step 8: the archive class of the request.
void applyArchiveClass(BackupVerb& v, OverrideSave* save) {
  policyObject_t* policy = v.serverSess->policyObject;
  if (policy == nullptr || v.req.backupType != backup::kBackArchive ||
      v.req.overrideInclExclList.empty())
    return;
  overRideMC* o6 = policy->psqGetOverRideMC(policy, kPsqOverRideArchMC);
  overRideMC* o8 = policy->psqGetOverRideMC(policy, kPsqOverRideArchDirMC);
  if (o6 == nullptr || o8 == nullptr) return;
  if (strcasecmp(v.req.overrideInclExclList.c_str(), "DEFAULT") == 0) {
    o6->mcP = policy->psqGetMC(policy, nullptr, 0);
    return;
  }
  save->policy = policy;
  save->name = v.req.overrideInclExclList;
  save->replacement.name = save->name.data();
  save->replacement.mcP = policy->psqGetMC(policy, save->name.c_str(), 0);
  save->old6 = o6;
  save->old8 = o8;
  // Both slots point at the one replacement pair. saved is set only after both calls, so restore()
  // finds old6 and old8 filled whenever it acts.
  policy->psqSetOverRideMC(policy, kPsqOverRideArchMC, &save->replacement);
  policy->psqSetOverRideMC(policy, kPsqOverRideArchDirMC, &save->replacement);
  save->saved = true;
}

bool hasCopyGroup(Sess_o* serverSess, bool archive) {
  policyObject_t* policy = serverSess->policyObject;
  // No policy object or no header counts as no copy group, and diBackup() then refuses the request
  // with 3001 for an archive or 3000 for a backup.
  pmPolicyHdr* header = policy != nullptr ? policy->psqGetPolHdr(policy, 0) : nullptr;
  if (header == nullptr) return false;
  return (archive ? header->hasArchiveCG : header->hasBackupCG) != 0;
}

int dispatch(BackupVerb& v, bool* asr) {
  DccBackupController* c = v.info->controller;
  backupSpec* s = &v.spec;
  const uint8_t type = v.req.backupType;
  // Types without a case, such as 25, go to BackOther(), and only there can asr lead on to
  // BackASR(), after BackOther() has returned 0.
  switch (type) {
    case 0: case 1: case 32: case 44:
      return BackIncr(v.serverSess, v.agentSess, s, c, v.info);
    case 2: case 4: case 31:
      return BackSelArch(v.serverSess, v.agentSess, s, c);
    case 3: case 10: case 28:
      // The two halves make one 64-bit id, with hi widened first because a 32-bit value cannot be
      // shifted by 32. Halves 1 and 2 give 4294967296 + 2 = 4294967298.
      return BackImage(v.serverSess, v.agentSess, s, c, v.req.virtualFS, v.req.virtualHL,
                       (static_cast<uint64_t>(v.req.parentGroupIdHi) << 32) |
                           v.req.parentGroupIdLo);
    case 23: case 24:
      return BackNas(v.serverSess, v.agentSess, s, c, v.req.node.c_str());
    case 34:
      return BackVerdmail(v.serverSess, v.agentSess, s, c, v.info, v.req.finished);
    default: {
      int rc = BackOther(v.serverSess, v.agentSess, s, c);
      if (rc == 0 && *asr) rc = BackASR(v.serverSess, v.agentSess, s, c);
      return rc;
    }
  }
}

// Step 13: the last diBackup waits for the controller.
void complete(BackupVerb& v, int result) {
  const agent::BackupCalls& c = agent::backupCalls();
  DccBackupController* ctl = v.info->controller;
  // This has to come before the wait: it tells the controller that no request follows, as
  // backCleanup() also does for one still running.
  c.boolRequest(ctl, bacSetSpecsComplete);
  int rc = c.wait(ctl, 1);
  if (rc == 0) rc = result;
  DccTaskStatus* task = c.taskObject(ctl);
  if (rc == 0) {
    v.info->closed = 1;
  } else {
    // The error specification, the status block and its message text are reached through the
    // controller, so they are logged and sent before backCleanup() deletes it.
    FinalMessage(rc, c.errorFileSpec(ctl));
    DccStatusBlock* block = task != nullptr ? task->ccGetStatusBlock() : nullptr;
    if (block != nullptr && block->errMsgId != nullptr) {
      dicu::BackupResp resp;
      fileSpec_t* fs = v.spec.fileSpecP;
      resp.fs = fs != nullptr ? fs->fs : nullptr;
      resp.hl = fs != nullptr ? fs->hl : nullptr;
      resp.ll = fs != nullptr ? fs->ll : nullptr;
      resp.type = 255;
      resp.resultCode = rc;
      resp.msgType = 66;
      resp.errMsgId = block->errMsgId;
      dicu::dicuSendBackupResp(v.agentSess, resp);
      block->ccSetErrMsgId(nullptr);
    }
  }
  // Queued requests own their file specifications; this one is the
  // controller's too when it was queued.
  backCleanup(&v.spec, v.pool, v.info);
  v.info = nullptr;
  v.pool = -1;
  *v.userData = diUserData{};
  dicu::dicuSendEndTxnResp(v.agentSess, dicu::kVoteCommit, static_cast<uint16_t>(rc));
  v.agentSess->sessFlushVerb();
}

}  // namespace

// Handles one request of a backup transaction. The first creates the record, later ones find it
// through userData or key 6, and one with finished 1 waits for the controller and releases the
// record. A failed session check or a stored abortCode is both sent and returned; a request
// refused later is answered through abortTransaction() and returns 0, except for 102 when no
// record could be made.
int diBackup(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diBackup()\n");
  BackupVerb v{serverSess, agentSess, userData, nullptr, backupSpec(), -1, {}};
  OverrideSave overrides;
  // The record: the user data's, else key 6's.
  if (userData->kind == kDiUserDataProcessRecord && userData->word != nullptr)
    v.info = static_cast<controllerInfo_t*>(static_cast<diProcessRecord*>(userData->word));
  if (v.info == nullptr) v.info = agent::controllerInfoOfThread();
  // Only a backup record continues a transaction. A record of another kind, such as a preview's,
  // counts as none here, and newTransaction() makes a new one.
  if (v.info != nullptr && v.info->kind != kControllerInfoBackup) v.info = nullptr;

  int rc = agent::checkLocked(serverSess, 1);
  if (rc != 0) {
    backCleanup(nullptr, -1, v.info);
    *userData = diUserData{};
    dicu::dicuSendEndTxnResp(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
    agentSess->sessFlushVerb();
    return rc;
  }
  if (v.info != nullptr && v.info->abortCode != 0) {
    // Copied out because backCleanup() deletes the record before the code is returned.
    const int code = v.info->abortCode;
    dicu::dicuSendEndTxnResp(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(code));
    agentSess->sessFlushVerb();
    backCleanup(nullptr, -1, v.info);
    *userData = diUserData{};
    return code;
  }

  rc = dicu::dicuUnpackBackupRequest(agentSess->sessGetBufferP(), &v.req);
  if (rc == 0) rc = buildSpec(v.req, &v.spec);
  if (rc != 0) {
    if (v.spec.fileSpecP != nullptr) fmDeleteFileSpec(v.spec.fileSpecP);
    v.spec.fileSpecP = nullptr;
    return abortTransaction(v, rc);
  }
  if (v.spec.objectType != 0) baInitSysObjSpec(&v.spec, v.spec.objectType);
  // The file specification stays the handler's until a kind queues it.
  fileSpec_t* ownSpec = v.spec.fileSpecP;
  // Deletes the specification only while v.spec still points at the one built here. If the pointer
  // was changed it is just dropped, since the one built here may then have another owner.
  auto dropOwnSpec = [&]() {
    if (v.spec.fileSpecP == ownSpec && ownSpec != nullptr) fmDeleteFileSpec(ownSpec);
    v.spec.fileSpecP = nullptr;
  };

  int result = 0;
  if (v.info == nullptr) {
    const int started = newTransaction(v, &result);
    if (started != 0) {
      dropOwnSpec();
      // No record: 102 and nothing sent; else answered already.
      return started == agent::kRcNoMemory ? agent::kRcNoMemory : 0;
    }
  } else {
    // A further request reuses the record's tables and controller but brings a pool of its own,
    // because the controller may still be reading from the pools of earlier requests.
    v.pool = vltpCreate(kPoolType, __FILE__, __LINE__);
    if (v.info->clientTable == nullptr || v.info->serverTable == nullptr || v.pool == -1) {
      dropOwnSpec();
      return abortTransaction(v, agent::kRcNoMemory);
    }
  }
  controllerInfo_t* info = v.info;
  info->serverSess = serverSess;
  if (!v.req.archDescription.empty()) {
    // v.req ends with this call, while a queued request may be read later. The text is therefore
    // kept in the record, and the spec points into that copy.
    info->texts.push_back(v.req.archDescription);
    v.spec.archDescription = info->texts.back().data();
  }
  // From here diKillProcess reaches the record through the user data.
  *userData = diUserData{static_cast<diProcessRecord*>(info), kDiUserDataProcessRecord};
  if (result == 0 && info->output != nullptr) info->output->initBStatusOutput(v.req.confirms);

  applyOptions(v);
  applyArchiveClass(v, &overrides);
  const bool archive = v.req.backupType == backup::kBackArchive;
  if (result == 0 && !hasCopyGroup(serverSess, archive)) {
    dropOwnSpec();
    return abortTransaction(v, archive ? kRcNoArchiveGroup : kRcNoBackupGroup);
  }

  fsMountEntry_t* mounts = nullptr;
  // The entries are tied to v.pool, which is why that pool is kept for queued requests. A failed
  // look-up is no error; the specification just goes without a mount entry.
  if (result == 0 && v.pool != -1 && agent::backupCalls().mountEntries(&mounts, v.pool) == 0 &&
      v.spec.fileSpecP != nullptr)
    fmSetMountEntry(v.spec.fileSpecP, mounts);
  v.spec.corrCTableP = info->clientTable;
  v.spec.corrSTableP = info->serverTable;

  // Set when a request with isUseVSS names SystemState, in any letter case; dispatch() uses it to
  // add BackASR().
  bool asr = false;
  if (v.req.isUseVSS) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "diBackup(): snapshot-service request\n");
    if (strcasecmp(v.req.request.c_str(), "SystemState") == 0) asr = true;
    result = 0;
  }
  // One object serves the whole transaction: the first kBackVdmSend request creates it and
  // backCleanup() closes it. When creation gives null but sets no code, 102 is reported, so the
  // failure cannot pass for success.
  if (v.req.backupType == backup::kBackVdmSend && info->vdm == nullptr) {
    int vdmRc = 0;
    std::string cfg = v.req.vdmCfgPath;
    info->vdm = new_VdmObject(serverSess, cfg.data(), &vdmRc);
    if (info->vdm == nullptr) result = vdmRc != 0 ? vdmRc : agent::kRcNoMemory;
  }
  if (v.req.backupType == backup::kBackVdmSend) {
    v.spec.pluginObjP = info->vdm;
    v.spec.bSparseTree = v.spec.filesOnly;
  }
  if (v.req.isRemoteNode) {
    core::copyBounded(v.spec.remoteNodeName, sizeof v.spec.remoteNodeName,
                      v.req.remoteNodeName.c_str());
    core::copyBounded(v.spec.remoteAddress, sizeof v.spec.remoteAddress,
                      v.req.remoteNodeHlAddress.c_str());
    core::copyBounded(v.spec.remotePort, sizeof v.spec.remotePort,
                      v.req.remoteNodeLlAddress.c_str());
    v.spec.bRemote = 1;
    v.spec.bEndRemoteSess = v.req.finished;
  }

  if (result == 0) {
    // A type 44 reaches here only in an open transaction: an incremental.
    result = dispatch(v, &asr);
  }
  // A kind that queued the request handed its file specification over.
  const bool queued = result == 0 && v.req.backupType != backup::kBackVdmSend;
  // kBackVdmSend does not hand its specification over even on success, so it is deleted here along
  // with those of failed requests. The pointer is cleared in each case, as the specification is
  // gone or has another owner.
  if (!queued) dropOwnSpec();
  v.spec.fileSpecP = nullptr;

  // finished 1 ends the transaction and waits for the controller. Without it a success is answered
  // with a commit vote and reason 0, and the record stays open for the next diBackup().
  if (result == 0 && v.req.finished == 1) {
    complete(v, result);
  } else if (result == 0) {
    dicu::dicuSendEndTxnResp(agentSess, dicu::kVoteCommit, 0);
    agentSess->sessFlushVerb();
    // The queued request reads its mount entries until the controller ends.
    if (v.pool != -1) info->pools.push_back(v.pool);
    v.pool = -1;
  } else {
    abortTransaction(v, result, true);
  }
  // Put back only now, so that on the last request the overrides still apply while complete()
  // waits for the controller.
  overrides.restore();
  return 0;
}
