// The frame of the drivers that send files to the server: domain iteration,
// the path pre-check, the reports of a failed request and the set-up and
// release of one run's objects.
#include "programs/vltc/drivers/backup_frame.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/core/anchor.h"
#include "common/core/client_helpers.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/comm/session.h"
#include "common/files/attrib.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/file_systems.h"
#include "common/platform/mount_table.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_loop.h"
#include "programs/vltc/cli/console_status_output.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

constexpr unsigned kThreadMgrSlot = 0;  // of the process anchor
constexpr uint8_t kAttrFromNode = 5;    // the node whose server table is read
constexpr uint8_t kBitRestricted = 31;
constexpr int kPoolType = 5;
constexpr int kRcFsNotFound = 4158;
constexpr int kRcVolumeNotFound = 935;

// Maps null to an empty string, because the results go to strcmp, character tests and message
// inserts that need a real string.
const char* textOr(const char* text) { return text != nullptr ? text : ""; }

// ---- The real controller ----------------------------------------------------------

DccBackupController* realNewController() {
  // The nothrow form gives null when memory runs out, which bfSetUp turns into kRcNoMemory.
  return new (std::nothrow) DccBackupController();
}
int realInit(DccBackupController* c, Thread_o* threadMgr, std::atomic<int>* finished,
             Sess_o* sess, Sess_o* sharedSess, uint32_t flags, int resourceUtil,
             cliFuncState_t funcState, int countAllSpecs) {
  return c->bacInit(threadMgr, finished, sess, sharedSess, flags, resourceUtil, funcState,
                    countAllSpecs);
}
void realSetOutput(DccBackupController* c, DccStatusOutput* output, int printFlag, int quietFlag,
                   int schedLogFlag) {
  c->bacSetOutputObject(output, printFlag, quietFlag, schedLogFlag);
}
int realRequest(DccBackupController* c, Sess_o* sess, backupSpec* spec) {
  return c->bacRequestHandler(sess, spec);
}
int realBoolRequest(DccBackupController* c, baCtype_t code) { return c->bacBoolRequest(code); }
int realWait(DccBackupController* c, int finalStats) { return c->bacWaitTillComplete(finalStats); }
fileSpec_t* realErrorFileSpec(DccBackupController* c) { return c->bacGetErrorFileSpec(); }
DccTaskStatus* realTaskObject(DccBackupController* c) { return c->bacGetTaskObject(); }
void realDeleteController(DccBackupController* c) { delete c; }
DccStatusOutput* realNewOutput() { return new (std::nothrow) DclBStatusOutput(); }
int realLoadClientTable(corrCTable_t* t, uint16_t queryType, const char* serverName,
                        const char* nodeName, Comm_p* journal) {
  return t->ctGetTable(t, queryType, serverName, nodeName, journal, 0);
}
// A null session counts as not signed on.
int realSignedOn(Sess_o* sess) { return sess != nullptr && sess->sessGetState() == sSignedOn ? 1 : 0; }

// The entries are positional, so their order must follow the member order of BackupCalls.
// fsGetMountEntries needs no wrapper and is entered directly.
const drivers::BackupCalls kRealCalls = {
    realNewController, realInit,          realSetOutput,  realRequest,
    realBoolRequest,   realWait,          realErrorFileSpec, realTaskObject,
    realDeleteController, realNewOutput,  fsGetMountEntries, realSignedOn,
    realLoadClientTable,
};

std::mutex callsMutex;
// The table in force. It starts as a copy of the real one and is replaced as a whole by
// setBackupCalls.
drivers::BackupCalls calls = kRealCalls;

// Gives null while the process anchor does not exist.
Thread_o* threadManager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot)) : nullptr;
}

// The file-space insert of a name shown as file space, path and file: the
// root file space is left out before a path that starts with it, so that
// "/" and "/home" do not show as "//home".
const char* fsInsert(const char* fs, const char* hl) {
  // Neither argument may be null, so callers pass them through textOr. The result is fs itself or
  // a literal, so there is nothing to free.
  return std::strcmp(fs, "/") == 0 && hl[0] == '/' ? "" : fs;
}

// Step 6 of IsPathValid: the audit line and the report of the failure.
void pathFailed(int rc, const fileSpec_t* caller, fileSpec_t* copy, int auditLogging) {
  // Path and file name come from the caller's spec, because IsPathValid may have emptied the file
  // name of the copy; the message then shows what was asked for, such as "*.txt".
  const char* fs = fsInsert(textOr(fmGetActualFileSpace(copy)), textOr(caller->hl));
  const char* hl = textOr(caller->hl);
  const char* ll = textOr(caller->ll);
  if (auditLogging >= 1) {
    char* text = nullptr;
    // nlMessage supplies the text through its first argument, and it is released here once logged.
    if (nlMessage(text, 1654, fs, hl, ll) != nullptr) {
      LogAuditMsg(text);
      vltFree(text, __FILE__, __LINE__);
    }
  }
  // Two cases take a single insert, the file space or the volume. A code without its own case gets
  // its message number from DccRCMap and the full name as inserts.
  switch (rc) {
    case drivers::kRcAccess: clErrPrintf(1087, fs, hl, ll); break;
    case kRcFsNotFound: clErrPrintf(1048, textOr(fmGetActualFileSpace(copy))); break;
    case drivers::kRcNotFound: clErrPrintf(1076, fs, hl, ll); break;
    case kRcVolumeNotFound: clErrPrintf(14942, textOr(caller->volume)); break;
    default: clErrPrintf(DccRCMap::ccMap(rc), fs, hl, ll); break;
  }
}

}  // namespace

// ---- Domain iteration --------------------------------------------------------------

int StartDomainIterator(domainIterator_t* it, uint32_t numOperands, DomainEntryList* domain) {
  // Operands win over the domain list: domain supplies the first name only when numOperands is 0.
  // A return of 0 means that it->current holds a usable name; -1 means there is nothing to
  // iterate.
  if (it == nullptr) {
    if (TR_DOMAIN) trPrintf(__FILE__, __LINE__, "StartDomainIterator: invalid argument passed!\n");
    return -1;
  }
  if (numOperands == 0 && domain == nullptr) {
    if (TR_DOMAIN) trPrintf(__FILE__, __LINE__, "StartDomainIterator: no operands, no domain!\n");
    return -1;
  }
  it->numOperands = numOperands;
  it->index = 0;
  it->domain = domain;
  if (numOperands != 0)
    it->current = vltcCB.operandList != nullptr ? vltcCB.operandList[0] : nullptr;
  else
    it->current = domain->name;
  if (TR_DOMAIN)
    trPrintf(__FILE__, __LINE__, "StartDomainIterator: numOperands(%d), domain(%s)\n",
             static_cast<int>(numOperands), it->current != nullptr ? it->current : "NULL");
  // A missing operand vector or a null first name ends up here as -1, although the iterator fields
  // were filled.
  return it->current != nullptr ? 0 : -1;
}

int GetNextDomain(domainIterator_t* it) {
  // With a file list given, the iteration ends after the entry set by StartDomainIterator. This
  // test comes before any use of the iterator, whose fields stay as they were.
  if (vltcCB.fileListGiven) return drivers::kRcEndOfList;
  if (it == nullptr) {
    if (TR_DOMAIN) trPrintf(__FILE__, __LINE__, "GetNextDomain: invalid argument passed!\n");
    return drivers::kRcEndOfList;
  }
  if (it->numOperands != 0) {
    // Index 0 was delivered by StartDomainIterator, so the step comes first. With numOperands 3
    // but only 2 in the control block, index 1 is still delivered and index 2 ends the list.
    ++it->index;
    // The operand count of the control block bounds the vector as well.
    if (it->index >= it->numOperands || vltcCB.operandList == nullptr ||
        static_cast<int32_t>(it->index) >= vltcCB.numOperands) {
      it->current = nullptr;
      if (TR_DOMAIN) trPrintf(__FILE__, __LINE__, "GetNextDomain: end of list\n");
      return drivers::kRcEndOfList;
    }
    it->current = vltcCB.operandList[it->index];
  } else {
    // A null domain stays null, so a further call after the end reports the end again.
    it->domain = it->domain != nullptr ? it->domain->next : nullptr;
    if (it->domain == nullptr) {
      it->current = nullptr;
      if (TR_DOMAIN) trPrintf(__FILE__, __LINE__, "GetNextDomain: end of list\n");
      return drivers::kRcEndOfList;
    }
    it->current = it->domain->name;
  }
  if (TR_DOMAIN) trPrintf(__FILE__, __LINE__, "GetNextDomain: current domain (%s)\n", it->current);
  return 0;
}

void TraceDomainList(uint32_t numOperands, DomainEntryList* domain) {
  // A local iterator is used, so tracing does not move the position of an iteration the caller has
  // under way.
  domainIterator_t it{};
  if (StartDomainIterator(&it, numOperands, domain) != 0) return;
  trNlsPrintf(__FILE__, __LINE__, 21950);
  // The body runs before the first advance because a successful start already stands on the first
  // name.
  do {
    trNlsPrintf(__FILE__, __LINE__, 21951, it.current);
  } while (GetNextDomain(&it) != drivers::kRcEndOfList);
  trPrintf(__FILE__, __LINE__, "\n");
}

// ---- The path pre-check -----------------------------------------------------------

int IsPathValid(fileSpec_t* spec, int noFileName, int mode, int auditLogging) {
  // Returns 0 for a usable path and -1 otherwise; the reason goes to the messages, not to the
  // caller. A null spec gives -1 without a message.
  if (spec == nullptr) return -1;
  // The checks work on a duplicate because the file name may be cleared below, and the caller's
  // spec must keep it. fileSpecPtr releases the copy on every return.
  fileSpecPtr copy(fmFileSpecDup(spec));
  if (copy == nullptr) {
    // pathFailed needs the copy for its file space, so this failure is reported from the caller's
    // spec alone.
    clErrPrintf(DccRCMap::ccMap(drivers::kRcNoMemory), textOr(spec->fs), textOr(spec->hl),
                textOr(spec->ll));
    return -1;
  }
  int rc = 0;
  if (mode == kPathModeVolumes) {
    rc = psIsPathValid(copy.get());
    if (rc == 0) return 0;
    pathFailed(rc, spec, copy.get(), auditLogging);
    return -1;
  }
  if (noFileName != 0 || clmAnyWildCards(textOr(copy->ll)) != 0) fmSetFileName(copy.get(), "");
  const bool noFile = copy->ll == nullptr || copy->ll[0] == '\0';
  const bool hasPath = copy->hl != nullptr && copy->hl[0] != '\0';
  // A path without a file name must be a directory. A named file, or a file space with neither
  // path nor name, takes the access check below.
  if (noFile && hasPath) {
    Attrib attr{};
    rc = fioGetAttrib(copy.get(), &attr, 1);
    if (rc == 0) {
      // The object exists but is of another kind. As rc is 0 here, pathFailed would have no
      // failure code to choose a message by, so the message is given directly.
      if ((attr.type & kAttrKindMask) == kAttrKindDirectory) return 0;
      const char* fs = fsInsert(textOr(fmGetActualFileSpace(copy.get())), textOr(spec->hl));
      clErrPrintf(1076, fs, textOr(spec->hl), textOr(spec->ll));
      return -1;
    }
  } else {
    rc = fioCheckFileAccess(copy.get(), 4);
    if (rc == 0) return 0;
    // A dangling symbolic link named as a file is backed up as the link.
    if ((rc == drivers::kRcNotFound || rc == drivers::kRcAccess) && !noFile &&
        fioIsSymlinkToNowhere(copy.get()))
      return 0;
  }
  pathFailed(rc, spec, copy.get(), auditLogging);
  return -1;
}

// Missing options count as not quiet. bfSetUp passes the result on as the quiet flag of the status
// output.
int IsQuietModeSet(void) { return optionsP != nullptr && optionsP->verbose == 0 ? 1 : 0; }

// ---- Reports and clean-up ----------------------------------------------------------

int HandleRequestErrors(int rc, fileSpec_t* spec, backupSpec* /*request*/) {
  // Turns a request's return code into a message. The result is 0 for every code, so it says
  // nothing about the failure itself.
  const char* fs = spec != nullptr ? textOr(spec->fs) : "";
  // A one-character string for the messages that name a drive; without a spec it is empty.
  const char drive[2] = {spec != nullptr ? spec->driveLetter : '\0', '\0'};
  switch (rc) {
    case 124: clErrPrintf(1134, fs); break;
    // This code is passed over without a message.
    case 196: break;
    case 600: drivers::bfReport(600, fs); break;
    case 601: clErrPrintf(1072, fs); break;
    case 3008: clErrPrintf(1135, fs, fs); break;
    case 3018: clErrPrintf(1151, drive); break;
    case 3019: clErrPrintf(1151, fs); break;
    case 3020: clErrPrintf(1153, drive); break;
    case 3021: clErrPrintf(1153, fs); break;
    default: drivers::bfReport(rc, fs); break;
  }
  return 0;
}

// Releases whatever part of a run exists: null pointers and a pool of -1 are skipped, so a set-up
// that stopped halfway can use it too.
void wqcBackCleanup(DccBackupController* controller, DccStatusOutput* output, int pool,
                    corrCTable_t* clientTable, corrSTable_t* serverTable) {
  const drivers::BackupCalls& c = drivers::backupCalls();
  // The option lives in optionsP, which outlasts the run, so it is reset here rather than carried
  // into the next one.
  if (optionsP != nullptr) optionsP->dirsOnly = 0;
  // A controller that has not finished is first told that no more specs will come and then waited
  // for. This must precede the releases below, so that work still running does not lose its
  // objects.
  if (controller != nullptr && c.boolRequest(controller, bacGetFinished) == 0) {
    c.boolRequest(controller, bacSetSpecsComplete);
    c.wait(controller, 1);
  }
  if (pool != -1) vltpDestroy(pool, __FILE__, __LINE__);
  if (clientTable != nullptr) delete_CorrCTable(clientTable);
  if (serverTable != nullptr) delete_CorrSTable(serverTable);
  // The control block lets go of the pointer before the object is deleted, so it does not hold the
  // address of a freed controller. The same order is kept for the output.
  vltcCB.backupController = nullptr;
  // The controller goes before the output, because bfSetUp handed it a pointer to that output.
  if (controller != nullptr) c.deleteController(controller);
  vltcCB.statusOutput = nullptr;
  delete output;
}

namespace drivers {

// A caller can copy this table, change single entries and pass the copy to setBackupCalls.
const BackupCalls& defaultBackupCalls(void) { return kRealCalls; }

void setBackupCalls(const BackupCalls* replacement) {
  std::lock_guard<std::mutex> lock(callsMutex);
  // The table is copied, so the replacement need not outlive the call. Null puts the real
  // functions back.
  calls = replacement != nullptr ? *replacement : kRealCalls;
}

// The reference is to the table in force, not a snapshot, so a later setBackupCalls shows through
// it.
const BackupCalls& backupCalls(void) { return calls; }

// The session's own options take precedence over the process-wide ones. The result can be null,
// which callers must check.
clientOptions* driverOptions(Sess_o* sess) {
  if (sess != nullptr && sess->sessOptions != nullptr) return sess->sessOptions;
  return optionsP;
}

void bfReport(int rc, const char* insert) {
  // The report is made against the session in the control block, whatever session the caller works
  // with.
  ProcessError2(rc, vltcCB.sess, insert, nullptr, nullptr, 0, __FILE__, __LINE__);
}

// Prints the message itself, so a caller needs only to return a non-zero result. Without a session
// there is no function map to test and the result is 0.
int bfRestricted(Sess_o* sess) {
  if (sess == nullptr || sess->sessTestFuncMap(kBitRestricted) == 0) return 0;
  nlprintf(1448, textOr(vltcCB.commandText));
  return kRcRestricted;
}

void bfFileListSubdir(clientOptions* options) {
  // Only the value 1 is changed. As it becomes 2 in the options themselves, a second call on them
  // prints nothing.
  if (options == nullptr || options->subdir != 1) return;
  nlprintf(1891);
  options->subdir = 2;
}

// On failure the run is already released and the error reported when the code is returned. The run
// must arrive with null pointers and a pool of -1, since an early failure hands all its members to
// the clean-up.
int bfSetUp(Sess_o* sess, BackupRun* run, cliFuncState_t funcState, const ClientTableLoad& load) {
  const BackupCalls& c = backupCalls();
  clientOptions* options = driverOptions(sess);
  auto fail = [&](int rc) {
    bfCleanup(run);
    bfReport(rc);
    return rc;
  };
  run->controller = c.newController();
  if (run->controller == nullptr) return fail(kRcNoMemory);
  // Registered before init, so bfCleanup clears the entry on any later failure.
  vltcCB.backupController = run->controller;
  uint32_t flags = kBacConsumerSessions;
  if (options != nullptr && options->collocateByFilespec != 0) flags |= kBacCollocation;
  // The session serves as both the run's own and the shared one. The controller receives the
  // address of run->finished, so the run must stay in place while the controller lives.
  int rc = c.init(run->controller, threadManager(), &run->finished, sess, sess, flags,
                  options != nullptr ? options->resourceUtilization : 0, funcState, 0);
  if (rc != 0) return fail(rc);

  run->output = c.newOutput();
  if (run->output == nullptr) return fail(kRcNoMemory);
  vltcCB.statusOutput = run->output;
  c.setOutput(run->controller, run->output, 1, IsQuietModeSet(), vltcCB.scheduledRun);

  run->clientTable = new_CorrCTable();
  run->serverTable = new_CorrSTable(sess != nullptr ? sess->sessGetString(kAttrFromNode) : nullptr,
                                    nullptr, 0, 0, nullptr, 0);
  // Both tables can be tested together because the clean-up accepts either one being null.
  if (run->clientTable == nullptr || run->serverTable == nullptr) return fail(kRcNoMemory);
  run->pool = vltpCreate(kPoolType, __FILE__, __LINE__);
  if (run->pool == -1) return fail(kRcNoMemory);
  run->mounts = nullptr;
  // The pool must exist first, as the mount list is built with it. The list has no release of its
  // own and ends with the pool.
  rc = c.mountEntries(&run->mounts, run->pool);
  if (rc != 0) return fail(rc);
  // The journal is obtained from the controller, so this has to follow a successful init.
  Comm_p* journal = load.journal ? run->controller->getJournalP() : nullptr;
  rc = c.loadClientTable(run->clientTable, load.queryType, load.serverName, load.nodeName,
                         journal);
  if (rc != 0) return fail(rc);
  return 0;
}

void bfCleanup(BackupRun* run) {
  wqcBackCleanup(run->controller, run->output, run->pool, run->clientTable, run->serverTable);
  // Resetting the members makes a second call harmless, for instance after bfSetUp has already
  // cleaned up its own failure.
  run->controller = nullptr;
  run->output = nullptr;
  run->pool = -1;
  run->clientTable = nullptr;
  run->serverTable = nullptr;
  run->mounts = nullptr;
}

bool bfObjectsFailed(BackupRun* run) {
  // Ask before bfCleanup: once the controller is gone the answer is false, even if objects failed.
  // A missing task or status block also counts as no failure.
  if (run->controller == nullptr) return false;
  DccTaskStatus* task = backupCalls().taskObject(run->controller);
  DccStatusBlock* block = task != nullptr ? task->ccGetStatusBlock() : nullptr;
  return block != nullptr && block->objectsFailed > 0;
}

bool bfAbortRequested(void) {
  // The flag is read but not cleared, so later calls see the same request.
  if (vltcAbortRequested.load() == 0) return false;
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Stop requested: no further backup request is queued\n");
  return true;
}

bool bfIsMountPoint(BackupRun* run, const fileSpec_t* spec) {
  // The mount list holds the virtual mount points as well.
  const char* fs = spec->fs;
  if (fs == nullptr || fs[0] == '\0') return false;
  // The names must match exactly: an entry "/data" matches the file space "/data" but not
  // "/data/". The list is valid until bfCleanup destroys the pool.
  for (const fsMountEntry_t* e = run->mounts; e != nullptr; e = e->next)
    if (std::strcmp(e->fsName, fs) == 0) return true;
  return false;
}

// Does two things with one lookup: it sets the case sensitivity of the spec and returns the file
// space's type. If the file space is not in the client table, the spec is left alone and the
// result is empty.
const char* bfCaseAndType(BackupRun* run, fileSpec_t* spec) {
  corrCTable_t* t = run->clientTable;
  if (t == nullptr) return "";
  ctEntry_p e = t->ctFindItem(t, nullptr, spec->fs, nullptr);
  if (e == nullptr) return "";
  fmSetFSCaseSensitivity(spec, static_cast<int>(t->ctGetBIsFSCaseSensitive(t, e)));
  return textOr(t->ctGetFilespaceType(t, e));
}

// Tests the full name, so a wildcard in the path counts too, whereas IsPathValid looks at the file
// name alone.
bool bfWildcarded(fileSpec_t* spec) { return clmAnyWildCards(textOr(fmGetFullName(spec))) != 0; }

bool bfFullyWildcarded(const fileSpec_t* spec) {
  const char* ll = spec->ll;
  return ll != nullptr && ll[0] == spec->dirDelimiter && std::strcmp(ll + 1, "*") == 0;
}

void bfSetSnapshotRoot(fileSpec_t* spec, const char* root) {
  // The alias is stored, switched on and marked as set together, so the spec does not carry a root
  // that is not in use.
  fmSetVolNameAlias(spec, root);
  fmSetSpecUseVolAlias(spec, 1);
  spec->snapshotRootSet = 1;
}

bool bfIsRegularFile(fileSpec_t* spec) {
  Attrib attr{};
  // An object whose attributes cannot be read gives false, just like one of another kind.
  if (fioGetAttrib(spec, &attr, 1) != 0) return false;
  return (attr.type & kAttrKindMask) == kAttrKindFile;
}

int bfRefuseFileList(const char* name) {
  clErrPrintf(1081, textOr(name));
  // The code is returned so that the caller can pass it straight on.
  return kRcNotFound;
}

bool bfEntireFileSpace(const fileSpec_t* spec, const char* operand) {
  // Any path below the file space rules it out, whatever the operand says.
  if (spec->hl != nullptr && spec->hl[0] != '\0') return false;
  if (spec->ll == nullptr || spec->ll[0] == '\0') return true;
  // The operand parser completes a bare file-space name to every file of
  // its root directory, as it does an operand ending in the delimiter; only
  // the operand's text tells the two apart.
  if (!bfFullyWildcarded(spec) || operand == nullptr || operand[0] == '\0') return false;
  const std::string text = operand;
  // Needed ahead of the last-character test for the root: operand "/" with file space "/" is the
  // entire file space, though it ends in the delimiter.
  if (spec->fs != nullptr && text == spec->fs) return true;
  const char last = text.back();
  return last != '*' && last != spec->dirDelimiter;
}

}  // namespace drivers
