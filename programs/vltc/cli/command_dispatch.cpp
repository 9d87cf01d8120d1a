// The dispatchers DoFunc hands a command to: each picks the target of its
// subcommand, signs on when the target needs the server and refuses what
// this platform or the server cannot do. Also the macro command, QUERY NODE
// and the administrator sign-on helpers.
#include "programs/vltc/cli/command_dispatch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "common/comm/c2c_session.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/localdb/dc_show_cache.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/platform_stubs.h"
#include "common/platform/plugin_table.h"
#include "common/sources/nas_object.h"
#include "common/verbs/remote_op_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/session_need.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/least_drivers.h"

namespace {

// Reports why a macro could not start and returns -1 for WqcMacro to pass on. A null name selects
// the form of the message without an insert.
int macroFailed(int msgNum, const char* name) {
  if (name != nullptr)
    clErrPrintf(msgNum, name);
  else
    clErrPrintf(msgNum);
  // Unless the switch is on, the code the program would end with is shown too. It comes from
  // GlobalRC after the message went out, or is 12 when there is no instance.
  if (!TEST_DISABLECONSISTENTRC.on) {
    GlobalRC* rc = GlobalRC::Instance();
    long code = rc != nullptr ? rc->get() : 12;
    nlprintf(1900, static_cast<int>(code));
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "External RC is %ld\n", code);
  }
  return -1;
}

}  // namespace

// Joins the two words for message 1184, so QUERY and TSA give "QUERY TSA". A null or empty object
// leaves the command alone, without a trailing blank.
int clcUnsupported(const char* command, const char* object) {
  std::string function = command != nullptr ? command : "";
  if (object != nullptr && *object != '\0') function += std::string(" ") + object;
  clErrPrintf(1184, function.c_str());
  return kRcUnsupported;
}

// Does not run the macro itself: it opens the file, pushes it on macroFiles and makes it the
// current input, and returns 0 at once.
int WqcMacro(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  // The depth is the index of the next free slot, so this test has to come before the push to keep
  // it inside macroFiles.
  if (cb->macroDepth >= kMacroDepthMax) return macroFailed(1145, nullptr);
  if (cb->numOperands < 1 || cb->operandList == nullptr || cb->operandList[0] == nullptr)
    return macroFailed(1079, nullptr);
  const char* name = cb->operandList[0];
  FILE* file = pkFopen(name, "r");
  if (file == nullptr) return macroFailed(1146, name);
  // At depth 0 the file goes to slot 0 and the depth becomes 1. This happens only after a
  // successful open, so a failed macro leaves the stack and the current input as they were.
  cb->macroFiles[cb->macroDepth++] = file;
  cb->currentInput = file;
  return 0;
}

namespace {

constexpr int kRcRestricted = 929;
constexpr int kRcServerTooOld = 3030;
constexpr int kRcProxyOnly = 5749;
constexpr int kRcAbortNoMatch = 121;
constexpr int kRcUserQuit = 101;
constexpr int kSignOnTries = 3;

// Session attributes and function-map bits the dispatchers read.
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
constexpr uint8_t kAttrAdminId = 57;
constexpr uint8_t kAttrApiNode = 63;
constexpr uint8_t kAttrProxyPending = 73;
constexpr uint8_t kAttrProxyActive = 74;
constexpr uint8_t kBitRestricted = 31;
constexpr uint8_t kBitProxy = 33;
constexpr uint8_t kBitBackupSetFromServer = 37;
constexpr uint8_t kBitNas = 22;

// These numbers are compared with vltcCB.subCommand in the dispatchers below, next to the kSub
// names declared elsewhere.
constexpr int kSubNds = 19;
constexpr int kSubBindery = 21;
constexpr int kSubBackupSetVerbs = 24;
constexpr int kSubServerSpecificInfo = 25;
constexpr int kSubDomain = 32;
constexpr int kSubProxy = 34;
constexpr int kSubKelbaseGroups = 36;
constexpr int kSubKelbaseInstance = 37;
constexpr int kSubSystemObject = 40;
// The system objects are one unbroken range, 40 to 51 with both ends. isSystemObject relies on
// that, so a number given to another target must lie outside it; ASR follows directly with 52.
constexpr int kSubFirstSystemObject = 40;
constexpr int kSubLastSystemObject = 51;
constexpr int kSubAsr = 52;
constexpr int kSubMachineAsr = 55;
constexpr int kSubTsaPassword = 59;
constexpr int kSubVss = 60;
constexpr int kSubVm = 61;
constexpr int kSubEnumList = 62;
constexpr int kSubC2c = 35;

constexpr int kModeIncremental = 1;
constexpr int kModeDifferential = 4;  // MODE=DIFFERENTIAL (FULL is 3)
constexpr int kClassNas = 1;
constexpr int kObjTypeImage = 1;

bool isSystemObject(int sub) { return sub >= kSubFirstSystemObject && sub <= kSubLastSystemObject; }
// The codes after which asking for the administrator again is worthwhile. With another code the
// sign-on loops below give up at once.
bool signOnFailure(int rc) {
  return rc == 52 || rc == 54 || rc == 59 || rc == 61 || rc == 71 || rc == 137;
}

// Null when the operand was not given, so with one operand operand(1) is null. Callers test for it
// or hand the null on.
const char* operand(int i) {
  const VltcGlobalCB_t& cb = vltcCB;
  return cb.numOperands > i && cb.operandList != nullptr ? cb.operandList[i] : nullptr;
}

// Signs on when the work needs the server: 0, or the reported failure.
int needServer(Sess_o* sess) {
  int rc = cli::checkSession(sess, 1);
  // The failure is reported here, so the dispatchers only return the code and do not report it
  // again.
  if (rc != 0) ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
  return rc;
}

// A restricted server refuses the command: message 1448 and 929, else 0.
int restricted(Sess_o* sess, bool backupSetRule) {
  bool refuse = sess->sessTestFuncMap(kBitRestricted) != 0;
  // With backupSetRule a second reason counts: a backup set was named but the server lacks bit 37.
  // A command without a backup set name still passes on such a server.
  if (!refuse && backupSetRule && vltcCB.backupSetName[0] != '\0' &&
      sess->sessTestFuncMap(kBitBackupSetFromServer) == 0)
    refuse = true;
  if (!refuse) return 0;
  clErrPrintf(1448, vltcCB.commandText != nullptr ? vltcCB.commandText : "");
  return kRcRestricted;
}

// The warning line of an unsupported virtual-machine backup in the error log.
void vmUnsupportedLogLine() {
  // The text is handed back as well, but only the line in the log is wanted, so it is freed
  // unread.
  char* text = nullptr;
  nlLogMessage(text, 1183, "BACKUP VM");
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

// For the targets that show the usual message but must end with their own code, such as -1 for
// QUERY DISKINFO.
int unsupportedAs(const char* command, const char* object, int result) {
  clcUnsupported(command, object);
  return result;
}

}  // namespace

namespace cli {
// The sign-on checks of this file go through this pointer, so a test can put its own function
// here. It must restore CheckSession afterwards.
int (*checkSession)(Sess_o* sess, sessLoadPolicy_t load) = CheckSession;
}  // namespace cli

// The keyword of the current command for use in messages, or "" when the table has no row for it,
// so the result is not null.
const char* clcCommandWord(void) {
  const cmdtab* row = clcCommandRow(vltcCB.command);
  return row != nullptr ? row->keyword : "";
}

const char* clcObjectWord(void) {
  const cmdtab* row = clcSubCommandRow(clcCommandRow(vltcCB.command), vltcCB.subCommand);
  return row != nullptr ? row->keyword : "";
}

// Works in three steps: sign-on and the restricted check when the command needs the server, then
// the node and owner to query for, then the target. The sign-on comes first because the restricted
// check reads the function map of the session.
int WqcQueryTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = cb->sess;
  int sub = cb->subCommand;
  if (commandNeedsServerSession()) {
    if (int rc = needServer(sess); rc != 0) return rc;
    switch (sub) {
      // These targets skip the restricted check, so they still answer on a server that refuses the
      // others.
      case kSubAccess: case kSubArchive: case kSubFilespace: case kSubMgmtClass:
      case kSubOptions: case kSubSchedule: case kSubSession: case 15 /* INCLEXCL */:
      case kSubNode: case kSubSystemInfo:
        break;
      default:
        if (int rc = restricted(sess, true); rc != 0) return rc;
    }
  }
  // Stands outside the sign-on block, so it also holds for a target that did not sign on. It comes
  // before the switch, so under an active proxy ASR ends with 929 and not with the unsupported
  // message.
  if (sess != nullptr && sess->sessGetBool(kAttrProxyActive) &&
      (sub == kSubAsr || isSystemObject(sub))) {
    clErrPrintf(1538);
    std::fputs("\n", stderr);
    return kRcRestricted;
  }
  if (sess != nullptr) {
    // The node is set for each query, so one named in an earlier command is replaced even when
    // none is given now. The owner is set only when given.
    sess->sessSetString(kAttrFromNode, cb->fromNode);
    if (cb->fromOwner[0] != '\0') sess->sessSetString(kAttrFromOwner, cb->fromOwner);
  }
  switch (sub) {
    case kSubAccess: return PrintAccess(0);
    case kSubArchive:
    case kSubBackup: {
      int type = sub == kSubArchive ? 2 : 1;
      // The class is looked at only for BACKUP. QueryNas gets 1 here and 2 for file spaces.
      if (sub == kSubBackup && cb->classValue == kClassNas) return QueryNas(1);
      if (cb->fileListGiven) {
        // A file list cannot be combined with either option. When both are given, QUERYSUMMARY is
        // the one named, and GlobalRC is set so that the program's code shows the refusal too.
        if (cb->querySummary || cb->queryDetail) {
          clErrPrintf(1209, cb->querySummary ? "QUERYSUMMARY" : "QUERYDETAIL",
                      sub == kSubArchive ? "QUERY ARCHIVE" : "QUERY BACKUP");
          GlobalRC* rc = GlobalRC::Instance();
          if (rc != nullptr) rc->set(1184);
          return kRcUnsupported;
        }
        return QueryFileListBA(type);
      }
      return QueryBA(type);
    }
    case kSubFilespace:
      if (cb->classValue == kClassNas) return QueryNas(2);
      return QueryFilespace(operand(0));
    case kSubMgmtClass: return QueryMC(stdout);
    case kSubOptions: return QueryOptions(cb->operandList, cb->numOperands, stdout);
    case kSubRestore: return QueryRE();
    case kSubSchedule: return QuerySched();
    case kSubTraceStatus: return trStatus(cb->traceKeyword, nullptr);
    case kSubSession: ConnectionInfo(sess); return 0;
    // Without options or without a list nothing is printed, and the result is still 0.
    case 15:
      if (optionsP != nullptr && optionsP->inclExcl != nullptr)
        optionsP->inclExcl->DispInclExclList(operand(0), cb->detail, stdout);
      return 0;
    case kSubTsa: return clcUnsupported("QUERY", "TSA");
    case kSubImage: return QueryImage();
    case kSubNode: return QueryAuthNode(sess);
    case kSubBackupSet: return QueryBackupset();
    case kSubBackupSetContents: return QueryBackupsetContents();
    case kSubDiskInfo: return unsupportedAs("QUERY", "DISKINFO", -1);
    case kSubKelbaseUdb:
      // The last argument tells the callers apart: QUERY passes 0 and SHOW passes 1.
      return QueryKelbase(sess, cb->database, cb->dbHostName, cb->dbPartitionName, 0);
    case kSubSystemInfo: return QuerySystemInfo(sess);
    case kSubKelbaseConfig: return QueryKelbaseConfig(sess, cb->database);
    case kSubAdObjects: return clcUnsupported("QUERY", "ADOBJECTS");
    case kSubAsr: return clcUnsupported("QUERY", "ASR");
    case kSubGroup: return QueryGroups();
    case kSubSystemState: return clcUnsupported("QUERY", "SYSTEMSTATE");
    case kSubVss: return QueryVSS(sess, 0, nullptr, 0, 0, cb->detail);
    case kSubVm: return clcUnsupported("QUERY", "VM");
    // Reached by system objects without a case of their own; the table supplies the word for the
    // message. Another unknown number ends quietly with 0.
    default:
      // The system objects: none on this platform.
      if (isSystemObject(sub)) return clcUnsupported("QUERY", clcObjectWord());
      return 0;
  }
}

// Unlike WqcQueryTop it has no targets exempt from the restricted check: when the command needs
// the server, each one must pass it, including the rule for a named backup set.
int WqcRestoreTop(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  int sub = cb->subCommand;
  if (commandNeedsServerSession()) {
    if (int rc = needServer(sess); rc != 0) return rc;
    if (int rc = restricted(sess, true); rc != 0) return rc;
  }
  switch (sub) {
    case kSubImage: return WqcImageRestore(sess);
    case kSubNas: return WqcNasRestore(sess);
    case kSubBackupSet: return WqcBackupsetRestore(sess);
    case kSubKelbaseUdb:
      return WqcRestoreKelbase(sess, cb->database, cb->dbHostName, cb->dbPartitionName, 0);
    case kSubVss: return WqcRestoreVSS(sess);
    case kSubAdObjects: case kSubAsr: case kSubSystemState: case kSubVm:
      return clcUnsupported("RESTORE", clcObjectWord());
    case kSubMachineAsr:
      // Without the test switch this target ends with 1 and no message.
      if (!TEST_RESTOREMACHINEASR.on) return 1;
      return clcUnsupported("RESTORE", "MACHINEASR");
    case kSubSnapshot: return 0;
    default:
      if (isSystemObject(sub)) return clcUnsupported("RESTORE", clcObjectWord());
      // A plain restore from a local file or tape is a backup set restore. The test sits in the
      // default branch, so RESTORE IMAGE with such a location still goes to WqcImageRestore.
      if (cb->location == kLocationFile || cb->location == kLocationTape) {
        if (TR_GENERAL)
          trPrintf(__FILE__, __LINE__,
                   "Local backupset restore operation; Forcing to WqcBackupsetRestore().\n");
        return WqcBackupsetRestore(sess);
      }
      return WqcRestore(sess);
  }
}

// Signs on for each target but RAPIDKEEP, even for those refused further down, so a failed sign-on
// is reported ahead of an unsupported target.
int WqcBackupTop(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  int sub = cb->subCommand;
  if (sub != kSubRapidKeep) {
    if (int rc = needServer(sess); rc != 0) return rc;
    // The backup set rule is off here, so a name left in vltcCB does not stop a backup.
    if (int rc = restricted(sess, false); rc != 0) return rc;
  }
  switch (sub) {
    case kSubNoSubcommand:
    case kCmdNone:
      // Operands make it a selective backup of just those names; without any it is an incremental
      // backup.
      return cb->numOperands > 0 ? WqcSelBack(sess) : WqcIncrBack(sess);
    case kSubImage:
      return cb->mode == kModeIncremental ? WqcIncrByImageDate(sess) : WqcSelImage(sess);
    case kSubNas: return WqcSelNas(sess);
    case kSubNds: case kSubBindery: case kSubServerSpecificInfo:
      // No directory tree, bindery or server-specific objects on this platform.
      return clcUnsupported("BACKUP", clcObjectWord());
    case kSubKelbaseUdb: return WqcBackupKelbase(sess);
    case kSubGroup: return cb->mode == kModeDifferential ? WqcIncrBack(sess) : WqcSelBack(sess);
    case kSubVss: return WqcBackupVSS(sess);
    case kSubEnumList: return WqcBackupEnumList(sess);
    case kSubRapidKeep: return WqcBackupRapidkeep(sess);
    case kSubSnapshot: return 0;
    case kSubAsr: case kSubSystemState: return clcUnsupported("BACKUP", clcObjectWord());
    case kSubVm:
      // The code of clcUnsupported is dropped on purpose: this target returns -1, and besides the
      // message on the screen it leaves a line in the error log.
      clcUnsupported("BACKUP", "VM");
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "BACKUP VM is not supported here\n");
      vmUnsupportedLogLine();
      return -1;
    default:
      if (isSystemObject(sub)) return clcUnsupported("BACKUP", clcObjectWord());
      return 0;
  }
}

int WqcArchiveTop(Sess_o* sess) {
  // Decided before the sign-on, as in WqcBackupTop, so this target starts without a session check
  // from here.
  if (vltcCB.subCommand == kSubRapidKeep) return WqcArchiveRapidkeep(sess);
  if (int rc = needServer(sess); rc != 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Inside ArchiveTop  - rc not ok\n");
    return rc;
  }
  return WqcArchive(sess);
}

// Does no sign-on of its own and hands the session on as it is. PrintAccess gets 1 here, where
// QUERY ACCESS passes 0. An unknown target gives 1.
int WqcDeleteTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = cb->sess;
  switch (cb->subCommand) {
    case kSubAccess: return PrintAccess(1);
    case kSubArchive: return WqcDeleteArchive(sess);
    case kSubBackup:
      if (cb->objType == kObjTypeImage) return WqcDeleteImage(sess);
      return WqcDeleteBackup(sess);
    case kSubFilespace:
      if (cb->classValue == kClassNas) return DeleteNasFilespace();
      return DeleteFilespace();
    case kSubGroup: return WqcDeleteGroup(sess);
    case kSubSnapshot: return 0;
    default: return 1;
  }
}

int WqcCancelTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = cb->sess;
  if (sess != nullptr) sess->sessSetString(kAttrFromNode, cb->fromNode);
  switch (cb->subCommand) {
    case kSubRestore:
      // The load argument is 0 here, while the other sign-on checks in this file pass 1. CANCEL
      // PROCESS goes on without this check.
      if (int rc = cli::checkSession(sess, 0); rc != 0) {
        ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
        return rc;
      }
      return CancelRestore();
    case kSubProcess: return WqcCancelProcess();
    default: return 1;
  }
}

int WqcMonitorTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->sess != nullptr) cb->sess->sessSetString(kAttrFromNode, cb->fromNode);
  if (cb->subCommand != kSubProcess) return 1;
  int rc = WqcMonitorProcess();
  // WqcMonitorProcess only returns its code; the report to the user is made here.
  if (rc != 0) ProcessError2(rc, cb->sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
  return rc;
}

// Turns the command into a restore: the flag marks it as a restart, and command is changed so that
// code reading vltcCB sees RESTORE. WqcRestore is called directly, so the checks of WqcRestoreTop
// are not made.
int WqcRestartTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->subCommand != kSubRestore) return 1;
  cb->restartRequested = 1;
  cb->command = kCmdRestore;
  return WqcRestore(cb->sess);
}

int WqcSetTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  switch (cb->subCommand) {
    case kSubAccess: return SetAccess();
    case kSubEvent: return WqcSetRetentionEvent(cb->sess);
    case kSubPassword:
      return SetPassword(0, cb->operandList, static_cast<uint16_t>(cb->numOperands), cb->sess);
    default: return 1;
  }
}

// Shares WqcRestoreKelbase with RESTORE, which passes 0 as the last argument where this passes 1.
int WqcWithdrawTop(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->subCommand != kSubKelbaseUdb) return 1;
  return WqcRestoreKelbase(sess, cb->database, cb->dbHostName, cb->dbPartitionName, 1);
}

int WqcListTop(void) { return clcPrintTable(operand(0), operand(1)); }

int WqcTestTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = cb->sess;
  // The sign-on comes before the target is looked at, so even an unknown one needs a server before
  // it ends with 0.
  if (int rc = needServer(sess); rc != 0) return rc;
  switch (cb->subCommand) {
    case kSubC2c: icTestShowCmd(sess); return 0;
    case kSubKelbaseGroups: return kelbaseGroupTest(sess, cb->database, cb->backupDestination);
    case kSubVss: vssTestDriver(sess); return 0;
    case kSubVm: TestVmBackup(sess); return 0;
    default: return 0;
  }
}

// Goes through three stages: targets that map to an object type, targets that work without a
// server, and after the sign-on those that need one. A new target belongs in the first switch only
// if it can do without the session.
int WqcShowTop(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  Sess_o* sess = cb->sess;
  int sub = cb->subCommand;
  // A subcommand with an object type ends here and does not reach the switches, so a case for it
  // below would have no effect.
  if (uint32_t type = WqcSubfuncToObjectType(static_cast<uint8_t>(sub)); type != 0)
    return psShow(type);
  switch (sub) {
    case kSubBackupSetVerbs: ShowBackupsetVerbs(); return 0;
    case kSubDevelopers: QueryDevelopers(); return 0;
    case kSubVersion: QueryVersion(stdout); return 0;
    case kSubPlugins: piQueryPlugin(1); return 0;
    case kSubCache: {
      int which = 0;
      // A missing operand and one that is not a number both give -1, without a message.
      if (operand(0) == nullptr || Num2Int(operand(0), &which) != 0) return -1;
      return dcShowCache(sess, which);
    }
    case kSubTraceFlags: return trQueryTraceFlags();
    case kSubOptions: return QueryOptions(cb->operandList, cb->numOperands, stdout);
    case kSubOptTable: return clcShowOptTable(operand(0));
    case kSubTsaPassword: return operand(0) == nullptr ? -1 : 0;
    case kSubKelbaseUdb:
      return QueryKelbase(sess, cb->database, cb->dbHostName, cb->dbPartitionName, 1);
    // Not an error yet: the targets of the second switch pass through here to the sign-on.
    default: break;
  }
  if (int rc = needServer(sess); rc != 0) return rc;
  switch (sub) {
    case kSubSession: sess->sessShowSess(); return 0;
    case kSubDomain:
      if (optionsP != nullptr) optionsP->optDomainDisplay();
      return 0;
    case kSubProxy:
      // Asked only after the sign-on, because the bit describes the server of this session.
      // Without it the user gets message 1943 and the code 3030.
      if (sess->sessTestFuncMap(kBitProxy) == 0) {
        clErrPrintf(1943);
        return kRcServerTooOld;
      }
      return ShowProxyQry(sess, operand(0), operand(1));
    case kSubKelbaseInstance: return ShowKelbaseInstance();
    case kSubSystemObject: ShowSystemObject(sess, stdout); return 0;
    case kSubSystemState: return clcUnsupported("SHOW", "SYSTEMSTATE");
    case kSubVss: return QueryVSS(sess, 0, nullptr, 1, 0, cb->detail);
    default: return 0;
  }
}

int WqcCreateTop(void) { return 0; }
int WqcReleaseTop(void) { return 0; }

// ---- Administrator sign-on ------------------------------------------------------------

int LogoffAndPrompt(Sess_o* sess, const char* nodeName) {
  VltcGlobalCB_t* cb = &vltcCB;
  // An administrator already entered is kept, and nothing below happens. A caller that wants a new
  // dialog has to clear the flag first.
  if (cb->adminSignedOn) return 0;
  if (sess != nullptr && sess->sessGetState() == sSignedOn) Logoff(sess);
  // Stays in force after the return; nothing here puts the former setting back.
  if (optionsP != nullptr) optionsP->passwordAccess = 0;  // PROMPT
  if (sess != nullptr && nodeName != nullptr && *nodeName != '\0')
    sess->sessSetString(kAttrApiNode, nodeName);
  return clPromptForAdminUser(sess, &cb->adminSignedOn);
}

// Signs on as an administrator with up to three tries, then checks the level of the server.
// Returns 0, the last sign-on code, or 3030 for a server that is too old.
int WqcInitializeAdmin(Sess_o* sess, const char* nodeName) {
  LogoffAndPrompt(sess, nodeName);
  int rc = cli::checkSession(sess, 1);
  for (int tries = 1; rc != 0; ++tries) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    // If the password is wrong each time, the user is asked three times in all: failures one and
    // two lead to a new dialog, and the third returns its code.
    if (!signOnFailure(rc) || tries >= kSignOnTries) return rc;
    // Without this reset LogoffAndPrompt would return at once and the same credentials would be
    // tried again.
    vltcCB.adminSignedOn = 0;
    sess->sessSetString(kAttrAdminId, "");
    LogoffAndPrompt(sess, nodeName);
    rc = cli::checkSession(sess, 1);
  }
  uint16_t version = 0, release = 0, level = 0, sublevel = 0;
  sess->sessGetServerLevel(&version, &release, &level, &sublevel);
  // The lowest level accepted is 4.2.1: 4.1 and 4.2.0 are refused, 4.3.0 and 5.1.0 pass. No
  // message is written here, so the caller has to report the code.
  if (version < 4 || (version == 4 && release <= 1) || (version == 4 && release == 2 && level == 0))
    return kRcServerTooOld;
  return 0;
}

// Signs on as an administrator for the NAS node of NASNODENAME and proves
// the sign-on with a NAS object opened and closed again: 0, or the code.
int WqcInitializeNas(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  // The plug-in, the proxy state and the node name are checked before the dialog, so nobody is
  // asked for a password the command could not use.
  if (!IsPluginAvailable(kPiTypeNas)) {
    clErrPrintf(1445);
    return -1;
  }
  if (sess->sessGetBool(kAttrProxyActive) || sess->sessGetBool(kAttrProxyPending)) {
    clErrPrintf(1538);
    return kRcProxyOnly;
  }
  const char* nasNode = optionsP != nullptr ? optionsP->nasNodeName : "";
  if (nasNode[0] == '\0') {
    clErrPrintf(1286);
    return -1;
  }
  // Credentials given for another NAS node are not this one's.
  const char* current = sess->sessGetString(kAttrApiNode);
  if (current != nullptr && current[0] != '\0' && std::strcmp(current, nasNode) != 0) {
    cb->adminSignedOn = 0;
    sess->sessSetString(kAttrAdminId, "");
  }
  // Set here as well, because LogoffAndPrompt returns before setting it when an administrator is
  // already signed on.
  sess->sessSetString(kAttrApiNode, nasNode);
  // One try covers the sign-on and the opening of the NAS object, so a refusal by either leads to
  // a new dialog as long as its code is a sign-on failure and tries are left.
  for (int tries = 1;; ++tries) {
    LogoffAndPrompt(sess, nasNode);
    int rc = cli::checkSession(sess, 1);
    nasObject_t* nas = nullptr;
    if (rc == 0) {
      nas = new_NasObject(sess, &rc);
      // Without an object there is nothing to prove the sign-on with, so this ends at once and is
      // not tried again.
      if (nas == nullptr) {
        ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
        return -1;
      }
      const char* admin = sess->sessGetString(kAttrAdminId);
      // The object gets the administrator's name and password only when there is a name; otherwise
      // its fields stay as they were created.
      if (admin != nullptr && admin[0] != '\0') {
        std::snprintf(nas->userName, sizeof nas->userName, "%s", admin);
        std::snprintf(nas->userPassword, sizeof nas->userPassword, "%s",
                      sess->sessPasswordBuffer());
      }
      rc = nasOpen(nas);
      // Closed only after a successful open, but deleted in both cases. rc keeps the result of the
      // open, which decides about the next try.
      if (rc == 0) nasClose(nas);
      delete_NasObject(nas);
    }
    if (rc == 0) break;
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    if (!signOnFailure(rc) || tries >= kSignOnTries) return -1;
    cb->adminSignedOn = 0;
    sess->sessSetString(kAttrAdminId, "");
  }
  if (sess->sessTestFuncMap(kBitNas) == 0) {
    clErrPrintf(1943);
    return -1;
  }
  return 0;
}

// Lists the registered nodes for an administrator. The empty node name makes LogoffAndPrompt leave
// the node of the session unchanged.
int QueryAuthNode(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  int rc = WqcInitializeAdmin(sess, "");
  if (rc != 0) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  uint8_t type = 0;
  // The numbers of the option and of the query differ: 1 and 2 change places, 3 stays, and another
  // value is sent as 0.
  switch (cb->nodeType) {
    case 1: type = 2; break;  // CLIENT
    case 2: type = 1; break;  // NAS
    case 3: type = 3; break;  // SERVER
    default: type = 0; break;
  }
  // The query is sent only when the transaction was opened; rc holds the code of whichever step
  // failed.
  if ((rc = cuBeginTxn(sess)) != 0 || (rc = cuSendQryAuthNodes(sess, type)) != 0) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  int lines = 0;
  for (;;) {
    // Declared inside the loop so that each node starts with empty fields and shows nothing of the
    // one before.
    char name[65] = "", platform[65] = "", domain[65] = "";
    uint32_t sinceAccess = 0, sincePassword = 0;
    int locked = 0;
    rc = cuGetQryAuthNodesResp(sess, name, platform, domain, &sinceAccess, &sincePassword, &locked);
    // The regular end of the list, so it counts as success, also when no node came at all.
    if (rc == kRcAbortNoMatch) return 0;
    if (rc != 0) {
      ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      return -1;
    }
    char line[256];
    // The widths are minimums, so a long name shifts the columns but is not cut. Three names of
    // 64, three numbers of up to 11 and five gaps of 2 make 235 characters, which fits the line.
    std::snprintf(line, sizeof line, "%13s  %10s  %10s  %10d  %10d  %10d", name, platform, domain,
                  static_cast<int>(sinceAccess), static_cast<int>(sincePassword), locked);
    if (WqcDisplayResp(line, &lines) == kRcUserQuit) {
      nlprintf(11323);
      // The server is still sending when the user quits. The rest must be read away before the
      // return, or the next command would take these nodes for its own answer.
      cuFlushServerStream(sess);
      nlprintf(11324);
      return 0;
    }
  }
}

// Asks for the data of the other client, opens a session to it, reports the result and closes the
// session again. It is a dialog on stdin and stdout and returns no code.
void icTestShowCmd(Sess_o* sess) {
  std::fputs("Inter-client communication test driver.\n\n", stdout);
  C2C manager;
  if (TEST_PROXY_ADMIN_AUTH.on) {
    // Nothing is built in: the administrator signs on through the dialogs.
    int obtained = 0;
    if (clPromptForAdminUser(sess, &obtained) == 0 && obtained && sess != nullptr)
      manager.C2CSetAdminCredentials(sess->sessGetString(kAttrAdminId), "");
  }
  auto ask = [](const char* prompt, char* answer) {
    std::fputs(prompt, stdout);
    // The prompt has no line end, so it might otherwise stay in the buffer while the program waits
    // for input.
    std::fflush(stdout);
    answer[0] = '\0';
    // At the end of input the answer is empty, so the dialog goes on with an empty value.
    if (pkFgets(answer, 65, stdin) == nullptr) answer[0] = '\0';
    size_t n = std::strlen(answer);
    if (n > 0) answer[n - 1] = '\0';
  };
  char remote[66], multi[66], address[66], port[66];
  ask("Enter remote node name     : ", remote);
  ask("Enter multi-node name      : ", multi);
  ask("Enter remote TCP/IP address: ", address);
  ask("Enter remote TCP/IP port   : ", port);
  const char* local = optionsP != nullptr ? optionsP->nodeName : "";
  std::printf("\nEstablishing communication with file system agent: \n");
  std::printf("  local node  : %s\n  multi-node  : %s\n  remote node : %s\n  address     : %s\n"
              "  port        : %s\n", local, multi, remote, address, port);
  int16_t handle = 0;
  int rc = manager.C2CInitSession(&handle, local, multi, remote, address, port, optionsP, sess);
  // After a failed start there is no session to end, so this returns before C2CEndSession.
  if (rc != 0) {
    std::printf("C2CInitSession() returned rc %d\n", rc);
    return;
  }
  std::fputs("Session has been established with remote node!\n\n", stdout);
  std::fputs("Terminate test driver.\n", stdout);
  manager.C2CEndSession(handle);
}
