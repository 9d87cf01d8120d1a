// Drivers of the operating-system objects and the block-level product. Each
// restore driver releases on every way out what it took: the session lock,
// the controller with its status output, its lists and its pool.
#include "programs/vltc/drivers/system_object_drivers.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/platform_stubs.h"
#include "common/platform/process.h"
#include "common/restore/restore_spec.h"
#include "common/sources/rk_volumes.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/object_query_print.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace {

// Drives restores of operating-system objects through a common frame: sign on or open a session,
// refuse a proxy session, create a pool, start a restore controller, queue requests, mark the end
// of input and wait. SysObjRun holds what such a run acquires and gives it back on destruction, so
// a driver can return from any step. The control block vltcCB supplies operands, FROMNODE and the
// server table, and some drivers also write to it. The VSS and RAPIDKEEP drivers stay outside this
// frame and use no SysObjRun.
constexpr int kRcFailed = 4;
constexpr int kRcNoMemory = 102;
constexpr int kRcNoSystemStateFs = 2;
constexpr uint8_t kAttrProxyActive = 74;
constexpr uint8_t kBitNoQueryRestore = 6;
// The four types are single bits: 0x800, 0x4000, 0x20 and 0x20000. A request carries one type,
// while the restart mask can combine several in one word.
constexpr uint32_t kTypeAsr = 2048;
constexpr uint32_t kTypeSystemFiles = 16384;
constexpr uint32_t kTypeRegistry = 32;
constexpr uint32_t kTypeRegistryKeys = 131072;
constexpr uint32_t kRestObjTypeFiles = 4;
constexpr int kRebootMsg = 956;
// Length of the type array, whose used part ends at the first 0. WqcRestoreSystemObject tests the
// index as well, so a completely filled array needs no closing 0.
constexpr int kObjectTypes = 33;
constexpr uint32_t kPreserveComplete = 2;
constexpr uint8_t kReplaceAll = 4;
constexpr uint8_t kReplaceAnswerAll = 2;
constexpr uint8_t kBackupDestServer = 2;
constexpr int kAdObjects = 4;
constexpr int kAdDatabase = 7;
constexpr size_t kAdObjectNameSize = 1025;
constexpr int kFuncStateRestore = 5;

const char* textOr(const char* text) { return text != nullptr ? text : ""; }
void report(int rc, Sess_o* sess) {
  ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
}
// A null session counts as no proxy and is let through. The refusal goes out as message 1538, and
// the line break after it is written to standard output.
bool proxyRefused(Sess_o* sess) {
  if (sess == nullptr || !sess->sessGetBool(kAttrProxyActive)) return false;
  clErrPrintf(1538);
  std::fputs("\n", stdout);
  return true;
}
clientOptions* opts(Sess_o* sess) { return drivers::driverOptions(sess); }

// Message 1138 for the command, on standard output, leaving the process
// return code as it was: the command only lacks its test flag.
void vssNeedsFlag(const char* command) {
  // nlsprintf hands back an allocated text through its first argument; it is released below even
  // when the returned length is 0 or less and nothing was printed.
  char* text = nullptr;
  if (nlsprintf(text, 1138, command) > 0 && text != nullptr) std::fputs(text, stdout);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

// Both modes have to be stored before the request is queued and after InitRestGlobalData, which
// sets up the same object. Without a global object nothing is stored.
void replaceAll(drivers::RestoreEngine* controller) {
  DccRestoreGlobalData* global = controller->getRestGlobalDataObject();
  if (global == nullptr) return;
  global->replaceMode.store(kReplaceAll);
  global->replaceAnswer.store(kReplaceAnswerAll);
}

// The control block's server table for FROMNODE, reloaded: 0 or the code.
int reloadServerTable(Sess_o* sess) {
  corrSTable_t* table = vltcCB.corrTable;
  if (table == nullptr) return kRcNoMemory;
  // The node is set before the table is read, so that the reload works for FROMNODE. A table
  // without a ctGetTable function counts as loaded and gives 0; a missing table gives 102.
  ctTempSetFromNode(table, vltcCB.fromNode);
  return table->ctGetTable != nullptr ? table->ctGetTable(sess, table) : 0;
}

// One run's pool, controller and session lock, each released once.
struct SysObjRun {
  explicit SysObjRun(Sess_o* s) : sess(s) {}
  ~SysObjRun() { release(); }
  SysObjRun(const SysObjRun&) = delete;
  SysObjRun& operator=(const SysObjRun&) = delete;
  // locked becomes true only when sessLock returns 0, so unlock never frees a lock that was not
  // obtained, and calling lock again while it is held does nothing.
  void lock() {
    if (sess != nullptr && !locked) locked = sess->sessLock(GETLOCK) == 0;
  }
  void unlock() {
    if (locked) sess->sessLock(FREELOCK);
    locked = false;
  }
  // The destructor runs this too, so a driver may unlock early and return later without freeing
  // the lock twice. The lock goes back first, then finish ends the rest of the run.
  void release() {
    unlock();
    run.finish();
  }
  Sess_o* sess;
  bool locked = false;
  drivers::DriverRun run;
};

// Steps 8 and 9 of the system-object drivers: the end of the requests,
// the wait, the restart notes. 0, or 4 after the report.
int finishSystemObjects(SysObjRun& r) {
  drivers::RestoreEngine* c = r.run.controller;
  // Queueing is over, so the session lock is given back here and not held while the restore runs.
  // The null request and the completion call then mark the end of input, ahead of
  // waitTillComplete.
  r.unlock();
  c->addRequest(nullptr, 1);
  c->boolRequest(kRcSetInputComplete);
  int rc = c->waitTillComplete();
  // The controller's own code goes to the error handling only: a wait result of 12 comes back to
  // the caller as 4.
  if (rc != 0) {
    HandleRequestErrors(rc, nullptr, static_cast<RestoreSpec_t*>(nullptr));
    return kRcFailed;
  }
  if (drivers::verbose()) {
    if (c->getRebootMsg() == kRebootMsg) nlprintf(1430);
    // mask is a local copy that the decoder changes through its pointer until it returns 0. A mask
    // of 0x60, for example, holds 0x20 and 0x40 and gives two 1405 messages.
    uint32_t mask = c->getRestartMsg();
    uint32_t type = 0;
    while (clmDecodeSystemObjectName(&mask, &type) != 0) {
      char name[kClmSystemObjectNameSize] = {};
      clmGetSystemObjectName(name, type);
      nlprintf(1405, name);
    }
  }
  return 0;
}

// SessionOpen, the proxy check, RestoreInit with the control block's server
// table and InitRestGlobalData: 0, or the driver's result.
int openRestore(SysObjRun& r) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = r.sess;
  // Any failure to open the session comes back as -1 after the report, whereas a RestoreInit code
  // below is returned unchanged.
  if (int rc = SessionOpen(sess, cb->fromNode, cb->fromOwner); rc != 0) {
    report(rc, sess);
    return -1;
  }
  if (proxyRefused(sess)) return -1;
  int rc = RestoreInit(sess, sess, 1, &r.run.stopFlag, static_cast<cliFuncState_t>(kFuncStateRestore),
                       0, cb->corrTable, 1, IsQuietModeSet(), cb->scheduleLogging,
                       &r.run.controller, &r.run.output);
  if (rc != 0) {
    report(rc, sess);
    return rc;
  }
  InitRestGlobalData(r.run.controller->getRestGlobalDataObject());
  return 0;
}

// A system-object request with an empty source; the destination may be
// null. Null when no request can be had.
RestoreSpec_t* systemObjectRequest(SysObjRun& r, fileSpec_t* dest) {
  RestoreSpec_t* spec = new_RestoreSpec(r.run.pool);
  if (spec == nullptr) return nullptr;
  // The empty source is temporary and deleted after the initialisation; the destination stays with
  // the caller, who deletes it. The request passes to the caller, who has to delete it if it never
  // reaches addRequest.
  fileSpec_t* source = fmNewFileSpec("", "", "");
  if (source == nullptr) {
    delete_RestoreSpec(spec);
    return nullptr;
  }
  spec->initDefaultSpec(spec, r.sess, source, dest, kFuncSystemObject, 1);
  fmDeleteFileSpec(source);
  InitRestSpec(spec, "");
  return spec;
}

// The fields of a queued system-object request; the table is reloaded
// first. 0, or the table's code.
int completeSystemObject(SysObjRun& r, RestoreSpec_t* spec, uint32_t type) {
  // The table is read anew for each request, so a run that queues eleven types reloads it eleven
  // times. On a failure the request remains the caller's to delete.
  if (int rc = reloadServerTable(r.sess); rc != 0) return rc;
  spec->corrTable = vltcCB.corrTable;
  rmInitSysObjSpec(spec, type, 1);  // the request's restObjType is its type bit
  replaceAll(r.run.controller);
  // The key activation option is copied for the two registry types only, and absent options count
  // as 0. Requests of other types keep what the initialisation gave them.
  if (type == kTypeRegistry || type == kTypeRegistryKeys) {
    clientOptions* o = opts(r.sess);
    spec->activateKey = o != nullptr ? o->activateKey : 0;
  }
  return 0;
}

}  // namespace

// ---- BACKUP and RESTORE VSS -------------------------------------------------------

int WqcBackupVSS(Sess_o*) {
  // Three stops in order: -1 without the test flag, 0 after a plain notice without the feature
  // word, and otherwise the unsupported result. A platform without shadow copies is therefore no
  // failure to the caller.
  if (!TEST_VSS_CLC.on) {
    vssNeedsFlag("BACKUP");
    return -1;
  }
  if (dsGetSystemInfo()->vssFlag == 0) {
    pkPrintf(0, "The BACKUP VSS function is only implemented for Windows Server 2003.\n");
    return 0;
  }
  // A platform with shadow copies backs them up through its writers; this
  // one has none to call.
  return clcUnsupported("BACKUP", "VSS");
}

int WqcRestoreVSS(Sess_o* sess) {
  static const char* const kName = "WqcRestoreVSS";
  if (TR_VSS) trPrintf(__FILE__, __LINE__, "%s(): Entering...\n", kName);
  LinkedList_t* work = new_LinkedList(nullptr, 0);
  if (work == nullptr) return kRcNoMemory;
  // Deletes the list on each of the returns below. It is set up after the null check, so it has a
  // list to delete in every case.
  struct ListGuard {
    LinkedList_t* list;
    ~ListGuard() { delete_LinkedList(list); }
  } guard{work};
  if (!TEST_VSS_CLC.on) {
    vssNeedsFlag("RESTORE");
    return -1;
  }
  if (dsGetSystemInfo()->vssFlag == 0) {
    pkPrintf(0, "The Restore VSS function is only implemented for Windows Server 2003.\n");
    return 0;
  }
  VltcGlobalCB_t* cb = &vltcCB;
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc, sess);
    return rc;
  }
  // With either name empty the command does not name one component, so pick is switched on before
  // the query. An empty work list after QueryVSS ends with message 1079 and result 0, not with an
  // error code.
  if (cb->writerName[0] == '\0' || cb->componentName[0] == '\0') cb->pick = 1;
  cb->detail = 0;
  if (int rc = QueryVSS(sess, 1, work, 0, 0, 0); rc != 0) {
    report(rc, sess);
    return rc;
  }
  if (work->count == 0) {
    nlprintf(1079);
    return 0;
  }
  // Components are listed only where the platform has shadow-copy writers.
  return clcUnsupported("RESTORE", "VSS");
}

// ---- BACKUP and ARCHIVE RAPIDKEEP -------------------------------------------------

int WqcRapidkeep(Sess_o* sess, int mode) {
  // mode reaches the trace only: backup (1) and archive (2) both call rkBackupInit with the same
  // arguments. A nonzero code goes into message 9307 and back to the caller.
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering WqcRapidkeep(), mode %d\n", mode);
  int rc = rkBackupInit(sess, 1);
  if (rc != 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "WqcRapidkeep(): rkBackupInit failed, rc = %d\n", rc);
    nlprintf(9307, rc);
  }
  return rc;
}

int WqcBackupRapidkeep(Sess_o* sess) { return WqcRapidkeep(sess, 1); }
int WqcArchiveRapidkeep(Sess_o* sess) { return WqcRapidkeep(sess, 2); }

// ---- RESTORE of the system objects ------------------------------------------------

int WqcRestoreSystemObject(Sess_o* sess, int subCommand) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (TR_SYSTEMOBJECT) trPrintf(__FILE__, __LINE__, "=========> Entering WqcRestoreSystemObject()\n");
  SysObjRun r(sess);
  r.run.pool = vltpCreate(1, __FILE__, __LINE__);
  // vltpCreate signals failure with -1. r exists already, so this return and the later ones
  // release through its destructor.
  if (r.run.pool == -1) return kRcNoMemory;
  // Code 52, the ASR type, may carry an operand; with the other codes an operand is refused before
  // a session is opened.
  if (subCommand != 52 && cb->numOperands > 0) {
    nlprintf(1987);
    return -1;
  }
  if (int rc = openRestore(r); rc != 0) return rc;
  uint32_t types[kObjectTypes] = {};
  WqcBuildObjectTypeArray(static_cast<uint8_t>(subCommand), types, kObjectTypes);
  r.lock();
  bool queued = false;
  for (int i = 0; i < kObjectTypes && types[i] != 0; ++i) {
    const uint32_t type = types[i];
    // ASR can take a destination operand and is queued by WqcRestoreAsr, so it is left out of this
    // list.
    if (type == kTypeAsr) continue;
    // The system files are dropped only behind another queued type; asked for alone they are still
    // restored, since queued is false then. The outcome depends on the order in which
    // WqcBuildObjectTypeArray lists the types.
    if (TEST_NOSYSTEMFILES.on && type == kTypeSystemFiles && queued) continue;
    if (int rc = cli::checkSession(sess, 1); rc != 0) {
      report(rc, sess);
      return kRcFailed;
    }
    RestoreSpec_t* spec = systemObjectRequest(r, nullptr);
    if (spec == nullptr) break;
    if (int rc = completeSystemObject(r, spec, type); rc != 0) {
      delete_RestoreSpec(spec);
      report(rc, sess);
      return kRcFailed;
    }
    r.run.controller->addRequest(spec, 0);
    queued = true;
  }
  return finishSystemObjects(r);
}

int WqcRestoreAsr(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (TR_SYSTEMOBJECT) trPrintf(__FILE__, __LINE__, "=========> Entering WqcRestoreAsr()\n");
  SysObjRun r(sess);
  r.run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (r.run.pool == -1) return kRcNoMemory;
  if (int rc = openRestore(r); rc != 0) return rc;
  r.lock();
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc, sess);
    return kRcFailed;
  }
  fileSpec_t* dest = nullptr;
  if (cb->numOperands > 0 && cb->operandList != nullptr && cb->operandList[0] != nullptr) {
    // ProcessDestination takes a source specification, so it gets an empty one that is deleted
    // right after the call. Without an operand dest stays null and the request has no destination.
    fileSpec_t* empty = fmNewFileSpec("", "", "");
    if (empty == nullptr) return kRcFailed;
    dest = ProcessDestination(empty, cb->operandList[0], -1, 0, r.run.controller);
    fmDeleteFileSpec(empty);
    if (dest == nullptr) return -1;
  }
  RestoreSpec_t* spec = systemObjectRequest(r, dest);
  // Deleted before spec is tested, so the destination is released whether or not a request came
  // back.
  if (dest != nullptr) fmDeleteFileSpec(dest);
  if (spec == nullptr) return kRcFailed;
  if (int rc = completeSystemObject(r, spec, kTypeAsr); rc != 0) {
    delete_RestoreSpec(spec);
    report(rc, sess);
    return kRcFailed;
  }
  r.run.controller->addRequest(spec, 0);
  return finishSystemObjects(r);
}

int WqcRestoreSystemState(Sess_o* sess) {
  static const char* const kName = "WqcRestoreSystemState";
  VltcGlobalCB_t* cb = &vltcCB;
  if (TR_VSS) trPrintf(__FILE__, __LINE__, "%s(): Entering...\n", kName);
  const osSystemInfo_t* info = dsGetSystemInfo();
  if (info->sysStateCheckFlag != 0 && info->sysStateHostFlag == 0) {
    clErrPrintf(5833);
    return -1;
  }
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc, sess);
    return rc;
  }
  if (proxyRefused(sess)) return -1;
  if (drivers::verbose()) nlprintf(13033);
  cb->pick = 0;
  cb->backupDestination = kBackupDestServer;
  std::snprintf(cb->writerName, sizeof cb->writerName, "%s", "SystemState");
  std::snprintf(cb->componentName, sizeof cb->componentName, "%s", "SystemState");
  if (int rc = reloadServerTable(sess); rc != 0) {
    if (TR_VSS) trPrintf(__FILE__, __LINE__, "%s(): can't obtain server corrtab rc=%d.\n", kName, rc);
    report(rc, sess);
    return rc;
  }
  // The node's system-state file spaces are listed only where the platform
  // has system state; the list stays empty here.
  const int count = 0;
  if (TR_VSS)
    trPrintf(__FILE__, __LINE__, "%s(): Incorrect number of (%d) of systemstate FS \n", kName, count);
  nlprintf(1079);
  report(kRcNoSystemStateFs, sess);
  return kRcNoSystemStateFs;
}

int WqcRestoreMachineAsr(Sess_o* sess) {
  static const char* const kName = "WqcRestoreMachineAsr";
  VltcGlobalCB_t* cb = &vltcCB;
  clientOptions* o = opts(sess);
  if (TR_VSS) trPrintf(__FILE__, __LINE__, "%s(): Entering...\n", kName);
  // Both names are tested before the return, so one run reports each missing name. Absent options
  // count as both missing, which is why o can be used without a null test after this block.
  bool missing = false;
  if (o == nullptr || o->computerName[0] == '\0') {
    nlprintf(1107, "COMPUTERNAME");
    missing = true;
  }
  if (o == nullptr || o->nodeName[0] == '\0') {
    nlprintf(1107, "NODENAME");
    missing = true;
  }
  if (missing) return -1;
  // A configured path must exist, and VLT_DIR is then not looked at; the variable matters only
  // when the path is empty. Both are settled before a session is opened.
  if (o->asrFilesPath[0] != '\0') {
    int existsRc = 0;
    if (fioFileExists(o->asrFilesPath, &existsRc) == 0) {
      nlprintf(1678, o->asrFilesPath);
      return -1;
    }
  } else {
    const char* dir = std::getenv("VLT_DIR");
    if (dir == nullptr || dir[0] == '\0') {
      nlprintf(1681);
      return -1;
    }
  }
  SysObjRun r(sess);
  r.run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (r.run.pool == -1) return kRcNoMemory;
  if (int rc = SessionOpen(sess, cb->fromNode, cb->fromOwner); rc != 0) {
    report(rc, sess);
    return -1;
  }
  if (proxyRefused(sess)) return -1;
  // The steps around this one match openRestore, but here the server table is reloaded between the
  // proxy check and RestoreInit, which receives it.
  if (int rc = reloadServerTable(sess); rc != 0) {
    if (TR_VSS) trPrintf(__FILE__, __LINE__, "%s(): can't obtain server corrtab rc=%d.\n", kName, rc);
    report(rc, sess);
    return rc;
  }
  int rc = RestoreInit(sess, sess, 1, &r.run.stopFlag, static_cast<cliFuncState_t>(kFuncStateRestore),
                       0, cb->corrTable, 1, IsQuietModeSet(), cb->scheduleLogging,
                       &r.run.controller, &r.run.output);
  if (rc != 0) {
    report(rc, sess);
    return rc;
  }
  InitRestGlobalData(r.run.controller->getRestGlobalDataObject());
  replaceAll(r.run.controller);
  // The volume mapping: (source, destination, use flag) entries; this
  // system adds none. Pool-backed, so the pool releases it.
  LinkedList_t* mapping = new_LinkedList(nullptr, r.run.pool);
  if (mapping == nullptr) {
    if (TR_VSS) trPrintf(__FILE__, __LINE__, "%s(): no memory for volume mapping list.\n", kName);
    report(kRcNoMemory, sess);
    return kRcNoMemory;
  }
  r.lock();
  if (cli::checkSession(sess, 1) != 0) {
    report(-1, sess);
    return -1;
  }
  const bool nqr = sess->sessTestFuncMap(kBitNoQueryRestore) != 0;
  char fsName[1025] = {};
  int parseRc = 0;
  fileSpec_t* source =
      parseRestOperand("SYSTEMSTATE", o->nodeName, fsName, cb->corrTable, sess, r.run.pool, 1, &parseRc);
  if (source == nullptr) {
    nlprintf(1081, "SYSTEMSTATE");
    return -1;
  }
  RestoreSpec_t* spec = new_RestoreSpec(r.run.pool);
  if (spec == nullptr) {
    fmDeleteFileSpec(source);
    report(kRcNoMemory, sess);
    return kRcNoMemory;
  }
  spec->initDefaultSpec(spec, sess, source, nullptr, kFuncRestore, 1);
  fmDeleteFileSpec(source);
  InitRestSpec(spec, fsName);
  // Set after both initialisers, so that these values replace the defaults and are not overwritten
  // by them.
  spec->vdmParm5 = mapping;
  spec->noQueryRestore = nqr ? 1 : 0;
  spec->preservePath = kPreserveComplete;
  spec->wholeDir = 1;
  spec->specType = kRestObjTypeFiles;
  nlprintf(11150, "SYSTEMSTATE", o->nodeName);
  drivers::RestoreEngine* c = r.run.controller;
  c->addRequest(spec, 0);
  r.unlock();
  c->addRequest(nullptr, 1);
  c->boolRequest(kRcSetInputComplete);
  rc = c->waitTillComplete();
  // Unlike finishSystemObjects, this driver returns the controller's code unchanged and shows the
  // restart note on 0 without asking for verbose. The snapshot is deleted after the wait whatever
  // the code is, never while the restore runs.
  if (rc == 0) nlprintf(1430);
  psDeleteVssSnapshot(nullptr);
  if (TR_VSS) trPrintf(__FILE__, __LINE__, "%s(): Exiting, rc=<%d>...\n", kName, rc);
  return rc;
}

// ---- The directory service --------------------------------------------------------

namespace {

// Never null: no operand, a null list and a null first entry give the empty string, so callers can
// copy the result with a %s format.
const char* firstOperand() {
  const VltcGlobalCB_t& cb = vltcCB;
  return cb.numOperands > 0 && cb.operandList != nullptr && cb.operandList[0] != nullptr
             ? cb.operandList[0]
             : "";
}

// The sign-on, the proxy refusal and the pool of a directory-service run:
// 0, or the driver's result after its report.
int startDirectoryRun(SysObjRun& r) {
  if (int rc = cli::checkSession(r.sess, 1); rc != 0) {
    report(rc, r.sess);
    return rc;
  }
  if (proxyRefused(r.sess)) return -1;
  // The pool comes last, so a failed sign-on or a proxy session returns without creating one.
  r.run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (r.run.pool == -1) {
    report(kRcNoMemory, r.sess);
    return kRcNoMemory;
  }
  return 0;
}

// Queues one request of func for the object name and waits: the
// controller's result, or the queueing code after its report.
int queueDirectoryObject(SysObjRun& r, RestoreSpec_t* spec, const char* name, const char* ntdsPath,
                         func_t func, const char* who) {
  // The request is handed over to this function: if the object cannot be created, spec is deleted
  // here, and the callers only pass the result on.
  fileSpec_t* object = fmNewFileSpec("", "", name);
  if (object == nullptr) {
    delete_RestoreSpec(spec);
    report(kRcNoMemory, r.sess);
    return kRcNoMemory;
  }
  if (ntdsPath != nullptr) fmSetNTDSPath(object, ntdsPath);
  spec->initDefaultSpec(spec, r.sess, object, nullptr, func, 1);
  // object->fs is read here, so the object can be deleted only after this call. A null value
  // becomes the empty string.
  InitRestSpec(spec, textOr(object->fs));
  fmDeleteFileSpec(object);
  drivers::RestoreEngine* c = r.run.controller;
  if (int rc = c->addRequest(spec, 0); rc != 0) {
    if (TR_SYSTEMOBJECT) trPrintf(__FILE__, __LINE__, "%s(): addRequest failed; rc = %d\n", who, rc);
    report(rc, r.sess);
    return rc;
  }
  c->addRequest(nullptr, 1);
  c->boolRequest(kRcSetInputComplete);
  return c->waitTillComplete();
}

}  // namespace

int RestoreADObjects(Sess_o* sess, int kind, char* path, size_t pathSize) {
  static const char* const kName = "RestoreADObjects";
  VltcGlobalCB_t* cb = &vltcCB;
  if (TR_SYSTEMOBJECT) trPrintf(__FILE__, __LINE__, "%s(): Entering...\n", kName);
  int rc = 0;
  auto done = [&](int result) {
    if (TR_SYSTEMOBJECT) trPrintf(__FILE__, __LINE__, "%s(): Exiting, rc=<%d>...\n", kName, result);
    return result;
  };
  SysObjRun r(sess);
  if ((rc = startDirectoryRun(r)) != 0) return done(rc);
  if (kind == kAdObjects && drivers::verbose()) nlprintf(11151);
  char name[kAdObjectNameSize] = {};
  std::snprintf(name, sizeof name, "%s", firstOperand());
  cb->backupDestination = kBackupDestServer;
  // Created ahead of the table reload and the flag test, so each return between here and the
  // queueing has to delete it.
  RestoreSpec_t* spec = new_RestoreSpec(r.run.pool);
  if (spec == nullptr) {
    report(kRcNoMemory, sess);
    return done(kRcNoMemory);
  }
  if ((rc = reloadServerTable(sess)) != 0) {
    if (TR_SYSTEMOBJECT) trPrintf(__FILE__, __LINE__, "%s(): can't obtain server corrtab rc=%d.\n", kName, rc);
    delete_RestoreSpec(spec);
    report(rc, sess);
    return done(-1);
  }
  // The node's system-state file spaces are listed only under the test
  // flag that names the directory database.
  if (!TEST_AD_LDAP_NTDSPATH.on) {
    delete_RestoreSpec(spec);
    nlprintf(5828);
    report(kRcNoSystemStateFs, sess);
    return done(-1);
  }
  const char* ntds = textOr(TEST_AD_LDAP_NTDSPATH.text);
  // path is written only when a buffer was given and the flag carries a text; otherwise the
  // caller's buffer keeps its content. The database kind needs nothing more and ends before a
  // controller is made.
  if (path != nullptr && pathSize > 0 && ntds[0] != '\0') std::snprintf(path, pathSize, "%s", ntds);
  if (kind == kAdDatabase) {
    delete_RestoreSpec(spec);
    return done(0);
  }
  rc = RestoreInit(sess, sess, 1, &r.run.stopFlag, static_cast<cliFuncState_t>(kFuncStateRestore), 0,
                   cb->corrTable, 1, IsQuietModeSet(), cb->scheduleLogging, &r.run.controller,
                   &r.run.output);
  if (rc != 0) {
    delete_RestoreSpec(spec);
    report(rc, sess);
    return done(rc);
  }
  InitRestGlobalData(r.run.controller->getRestGlobalDataObject());
  return done(queueDirectoryObject(r, spec, name, ntds, kFuncDsObject, kName));
}

int WqcRestoreADObjects(Sess_o* sess) { return RestoreADObjects(sess, kAdObjects, nullptr, 0); }

int WqcRestoreADDatabase(Sess_o* sess, char* path, size_t pathSize) {
  return RestoreADObjects(sess, kAdDatabase, path, pathSize);
}

int WqcRestoreTombstoneObjects(Sess_o* sess) {
  static const char* const kName = "WqcRestoreTombstoneObjects";
  if (TR_SYSTEMOBJECT) trPrintf(__FILE__, __LINE__, "%s(): Entering...\n", kName);
  int rc = 0;
  auto done = [&](int result) {
    if (TR_SYSTEMOBJECT) trPrintf(__FILE__, __LINE__, "%s(): Exiting, rc=<%d>...\n", kName, result);
    return result;
  };
  SysObjRun r(sess);
  if ((rc = startDirectoryRun(r)) != 0) return done(rc);
  if (drivers::verbose()) nlprintf(11151);
  char name[kAdObjectNameSize] = {};
  std::snprintf(name, sizeof name, "%s", firstOperand());
  RestoreSpec_t* spec = new_RestoreSpec(r.run.pool);
  if (spec == nullptr) {
    report(kRcNoMemory, sess);
    return done(kRcNoMemory);
  }
  // No server table is reloaded or passed here, and the test flag that RestoreADObjects requires
  // is not asked for. The request below accordingly gets a null directory path.
  rc = RestoreInit(sess, sess, 1, &r.run.stopFlag, static_cast<cliFuncState_t>(kFuncStateRestore), 0,
                   nullptr, 1, IsQuietModeSet(), vltcCB.scheduleLogging, &r.run.controller,
                   &r.run.output);
  if (rc != 0) {
    delete_RestoreSpec(spec);
    report(rc, sess);
    return done(rc);
  }
  InitRestGlobalData(r.run.controller->getRestGlobalDataObject());
  return done(queueDirectoryObject(r, spec, name, nullptr, kFuncDsTombstone, kName));
}
