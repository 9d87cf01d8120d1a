// RESTORE BACKUPSET: files from a backup set the server keeps, or from one
// on a local file or tape volume read through the in-process virtual
// server. One no-query request restores the whole selection.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/tape_device.h"
#include "common/restore/restore_spec.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace {

// Restores files from one backup set through a single restore request that covers the whole
// selection. The set's name comes from the global control block or the first operand, and the
// operands after it give the source and the destination. A server set is read over the caller's
// session, a file or tape set over a second session kept in the control block. The engine is
// started before the operands are parsed; the request is then queued, the input closed and the
// engine waited for. Guard objects put back the SUBDIR option and the replaced operand on each
// return.
constexpr size_t kServerSetNameMax = 55;
// BACKUPSETNAME holds 1,279 characters; a longer local name is refused
// before it is copied in.
constexpr size_t kLocalSetNameMax = kBackupSetNameSize - 1;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadSource = 2;
constexpr int kRcFailed = 4;
constexpr int kRcNoMatch = 42;
// Bits of the server's function map. Without the first, a server set is refused with 58; the
// second ties the correlation table to a server set and sends each source operand through
// parseRestOperand.
constexpr uint8_t kBitBackupSets = 10;
constexpr uint8_t kBitToc = 19;
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kTableServerSet = 1;
constexpr uint8_t kTableLocalSet = 2;
// With this subcommand an empty set name may be filled from the first operand; with others an
// empty name is refused.
constexpr uint8_t kSubBackupSetCode = 22;
constexpr int kMsgAsrAsk = 1844;
constexpr int kMsgStopped = 1074;
constexpr const char kAsrOperand[] = "KVDASR";

void report(int rc, Sess_o* sess, const char* name) {
  ProcessError2(rc, sess, name, nullptr, nullptr, 0, __FILE__, __LINE__);
}

// What the driver switched and opened, put back on every way out.
struct SetRun {
  explicit SetRun(bool local) : local(local) {}
  // SUBDIR goes back only if wholeSet changed it. The caller's session is left open; only the
  // local set's session is closed here, and its pointer stays in the control block.
  ~SetRun() {
    if (subdirSwitched && optionsP != nullptr) optionsP->subdir = savedSubdir;
    if (local && vsSess != nullptr) vsSess->sessClose();
  }
  // The early return on a second call keeps the saved value from being overwritten with the 1 set
  // here.
  void wholeSet() {
    if (optionsP == nullptr || subdirSwitched) return;
    savedSubdir = optionsP->subdir;
    optionsP->subdir = 1;
    subdirSwitched = true;
  }
  bool local;
  Sess_o* vsSess = nullptr;
  bool subdirSwitched = false;
  int savedSubdir = 0;
};

// Step 2: in ASR mode the operand KVDASR stands for the set's file or tape
// name, asked for until the answer names an existing file (FILE) or tape
// device (TAPE); with LOCATION SERVER the answer is the set's name as typed.
// The answer in *answer; false at the end of the input, taken as "quit".
bool askAsrName(int location, std::string* answer) {
  for (;;) {
    clErrPrintf(kMsgAsrAsk);
    fflush(stderr);
    // Two bytes beyond the limit hold the newline and the terminator, so a name of 1,279
    // characters still arrives in one read.
    char line[kLocalSetNameMax + 2];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    std::string text = line;
    bool whole = !text.empty() && text.back() == '\n';
    // The rest of a longer line is read, never left for the next command.
    while (!whole && std::fgets(line, sizeof line, stdin) != nullptr) {
      text += line;
      whole = text.back() == '\n';
    }
    // A last line that ends at the end of the input has no newline and is still taken as an
    // answer.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // An empty or overlong answer fails before a file or device is looked up.
    bool fits = !text.empty() && text.size() <= kLocalSetNameMax;
    if (fits && location == kLocationFile) {
      int rc = 0;
      fits = fioFileExists(text.c_str(), &rc) && rc == 0;
    } else if (fits && location == kLocationTape) {
      // The device is opened only to show that it can be, and closed again before the answer is
      // returned.
      const int fd = platform::tapeDeviceOpen(text.c_str());
      fits = fd >= 0;
      if (fd >= 0) platform::tapeDeviceClose(fd);
    }
    if (fits) {
      *answer = std::move(text);
      return true;
    }
    // A refused answer leads back to the question; only a fitting name or the end of the input
    // leaves the loop.
    clErrPrintf(9161);
  }
}

// Step 3 and 4: the set's name, from BACKUPSETNAME or the first operand;
// the index of the source operand, or -1 after a reported refusal.
int takeName(VltcGlobalCB_t& cb, bool local) {
  // Stays 0 when the name is already set, so the first operand is then the source. With no name
  // set and the operands SET1, /home/a and /tmp/, SET1 becomes the name and 1 is returned.
  int source = 0;
  if (cb.subCommand == kSubBackupSetCode && cb.backupSetName[0] == '\0') {
    if (cb.numOperands < 1 || cb.operandList == nullptr) {
      clErrPrintf(local ? 11589 : 11569);
      return -1;
    }
    const char* name = cb.operandList[0];
    // Checked before the copy because snprintf would cut a longer name silently and another set
    // could be meant. A server name of 56 characters is refused.
    const size_t limit = local ? kLocalSetNameMax : kServerSetNameMax;
    if (std::strlen(name) > limit) {
      clErrPrintf(local ? 9161 : 11570);
      return -1;
    }
    std::snprintf(cb.backupSetName, sizeof cb.backupSetName, "%s", name);
    source = 1;
  }
  // Tests names from both origins, and so also one that was set before the driver ran.
  if (cb.backupSetName[0] == '\0' || drivers::hasWildcard(cb.backupSetName)) {
    clErrPrintf(local ? 9161 : 11570);
    return -1;
  }
  return source;
}

}  // namespace

// Returns 0 or 4 once the request has been handed to the engine. Earlier refusals give -1, 2 for a
// bad source, 102 for lack of memory, or the code of RestoreInit.
int WqcBackupsetRestore(Sess_o* sess) {
  VltcGlobalCB_t& cb = vltcCB;
  const bool local = cb.location == kLocationFile || cb.location == kLocationTape;
  const uint8_t locationKind = cb.location == kLocationTape ? 2 : 1;
  if (drivers::verbose()) nlprintf(11151);
  // The answer stands in for the first operand while the driver runs.
  std::string asrName;
  // Declared after asrName and so destroyed before it: the operand list gets its old pointer back
  // before the string's buffer goes away.
  struct OperandBack {
    char** list = nullptr;
    char* saved = nullptr;
    ~OperandBack() {
      if (list != nullptr) list[0] = saved;
    }
  } operandBack;
  if (optionsP != nullptr && optionsP->asrMode != 0 && cb.numOperands >= 1 &&
      cb.operandList != nullptr && strcasecmp(cb.operandList[0], kAsrOperand) == 0) {
    if (!askAsrName(cb.location, &asrName)) {
      nlprintf(kMsgStopped);
      return -1;
    }
    operandBack.list = cb.operandList;
    operandBack.saved = cb.operandList[0];
    cb.operandList[0] = asrName.data();
  }
  // Must follow the replacement above, since it reads the first operand.
  const int sourceIndex = takeName(cb, local);
  if (sourceIndex < 0) return -1;

  drivers::DriverRun run;
  run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (run.pool == -1) {
    report(kRcNoMemory, sess, nullptr);
    return kRcNoMemory;
  }
  SetRun setRun(local);
  Sess_o* chosen = sess;
  if (!local) {
    if (int rc = cli::checkSession(sess, 0); rc != 0) {
      report(rc, sess, nullptr);
      return -1;
    }
    if (!sess->sessTestFuncMap(kBitBackupSets)) {
      report(58, sess, nullptr);
      return -1;
    }
  } else {
    // Only a file is looked up here. A lookup error is reported with its own code, a plain absence
    // as 104.
    if (cb.location == kLocationFile) {
      int rc = 0;
      if (!fioFileExists(cb.backupSetName, &rc) || rc != 0) {
        report(rc != 0 ? rc : 104, sess, cb.backupSetName);
        return -1;
      }
    }
    // Made once and kept in the control block, so a later local restore uses the same object.
    if (cb.secondSess == nullptr) cb.secondSess = CreateVSSession(sess);
    if (cb.secondSess == nullptr) {
      report(kRcNoMemory, sess, nullptr);
      return -1;
    }
    chosen = cb.secondSess;
    // Recorded before the check, so that a failed check also closes the session.
    setRun.vsSess = chosen;
    if (int rc = cli::checkSession(chosen, 0); rc != 0) {
      report(rc, chosen, nullptr);
      return -1;
    }
  }

  int rc = RestoreInit(chosen, chosen, 1, &run.stopFlag, static_cast<cliFuncState_t>(5), 0,
                       cb.corrTable, 1, IsQuietModeSet(), cb.scheduleLogging, &run.controller,
                       &run.output);
  if (rc != 0) {
    report(rc, chosen, nullptr);
    return rc;
  }
  drivers::RestoreEngine* controller = run.controller;
  InitRestGlobalData(controller->getRestGlobalDataObject());
  if (local) controller->setVSSessP(chosen);
  corrSTable_t* table = cb.corrTable;
  if (table != nullptr) {
    // A local set also gets the status output. A server set is entered only when the function map
    // has bit 19.
    if (local) {
      table->ctSetObjSetInfo(table, kTableLocalSet, locationKind, cb.backupSetName);
      table->ctSetBackupSetStatusOutput(table, run.output);
    } else if (chosen->sessTestFuncMap(kBitToc)) {
      table->ctSetObjSetInfo(table, kTableServerSet, locationKind, cb.backupSetName);
    }
  }

  // Step 9: the source.
  const char* operand = cb.numOperands > sourceIndex && cb.operandList != nullptr
                            ? cb.operandList[sourceIndex]
                            : nullptr;
  const bool whole = operand == nullptr || std::strcmp(operand, "*") == 0;
  char fsName[1025] = {};
  fileSpec_t* src = nullptr;
  if (whole) {
    // Switches the option for the run; the request's own procSubDirs is set further down.
    setRun.wholeSet();
    src = fmNewFileSpec("", "", "");
    if (src != nullptr) fmSetFsCsType(src, 0);
  } else if (chosen->sessTestFuncMap(kBitToc) ||
             (operand[0] == '{' && std::strchr(operand, '}') != nullptr)) {
    int parseRc = 0;
    src = parseRestOperand(operand, chosen->sessGetString(kAttrFromNode), fsName, table, chosen, -1,
                           1, &parseRc);
  } else {
    int parseRc = 0;
    src = parseBackOperand(operand, &parseRc, 1);
    // This parser is given no file-space buffer, so the name InitRestSpec needs is copied from the
    // result.
    if (src != nullptr) std::snprintf(fsName, sizeof fsName, "%s", src->fs != nullptr ? src->fs : "");
  }
  const bool emptyName = src != nullptr && (src->hl == nullptr || src->hl[0] == '\0') &&
                         (src->ll == nullptr || src->ll[0] == '\0');
  if (src == nullptr || (!whole && emptyName) ||
      (!whole && src->hl != nullptr && drivers::hasWildcard(src->hl))) {
    if (src != nullptr) fmDeleteFileSpec(src);
    report(kRcBadSource, chosen, operand != nullptr ? operand : "");
    return kRcBadSource;
  }
  if (table != nullptr) table->ctSetTableType(table, 0);

  // Step 11: the destination.
  const char* destOperand = cb.numOperands > sourceIndex + (operand != nullptr ? 1 : 0) &&
                                    cb.operandList != nullptr
                                ? cb.operandList[sourceIndex + (operand != nullptr ? 1 : 0)]
                                : nullptr;
  // Stays null without a destination operand. With the name in operand 0 and the source in operand
  // 1, the destination is operand 2.
  fileSpec_t* dest = nullptr;
  if (destOperand != nullptr) {
    dest = ProcessDestination(src, destOperand, -1, 0, controller);
    if (dest == nullptr) {
      fmDeleteFileSpec(src);
      return -1;
    }
    const bool fileName = dest->ll != nullptr && dest->ll[0] != '\0';
    // One file name cannot take several files, so a destination such as /tmp/out is refused for
    // the whole set or a wildcard source.
    if (fileName && (whole || drivers::hasWildcard(fmGetFullName(src)))) {
      nlprintf(1082, destOperand);
      fmDeleteFileSpec(src);
      fmDeleteFileSpec(dest);
      return -1;
    }
  }

  // Step 12: the request.
  RestoreSpec_t* spec = new_RestoreSpec(run.pool);
  if (spec == nullptr) {
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    report(kRcNoMemory, chosen, nullptr);
    return kRcNoMemory;
  }
  // The fields below are set after both initialisers, which could otherwise overwrite them.
  spec->initDefaultSpec(spec, chosen, src, dest, kFuncBackupSet, 1);
  InitRestSpec(spec, fsName);
  spec->func = kFuncBackupSet;
  spec->noQueryRestore = 1;
  spec->objectSetType = 7;
  spec->objectSetLocation = locationKind;
  if (whole) spec->procSubDirs = 1;
  drivers::LastRequest last;
  // Kept before queueing, because the later reports read the name from here and not from the
  // request.
  last.keep(spec);
  // Both are freed before the request is queued, so the request must not point into them.
  fmDeleteFileSpec(src);
  if (dest != nullptr) fmDeleteFileSpec(dest);
  bool failed = false;
  // A queueing error does not return: the input is still closed and the engine waited for.
  if (int queued = controller->addRequest(spec, 0); queued != 0) {
    report(queued, chosen, last.fsName);
    failed = true;
  }
  // Step 13: the end of the requests and the wait; no match in the set is
  // said as the set's own message.
  if (controller->failedObjects() > 0) failed = true;
  controller->addRequest(nullptr, 1);
  controller->boolRequest(kRcSetInputComplete);
  if (int waited = controller->waitTillComplete(); waited != 0) {
    // Code 42 becomes 4212 for a local set and 4222 for a server set.
    if (waited == kRcNoMatch) waited = local ? 4212 : 4222;
    drivers::reportResult(waited, last, true);
    failed = true;
  }
  if (drivers::verbose() && controller->getRebootMsg() == 956) nlprintf(1430);
  // Read again because objects can fail while the engine is being waited for.
  if (controller->failedObjects() > 0) failed = true;
  // Runs before the guard's destructor closes the local session.
  run.finish();
  return failed ? kRcFailed : 0;
}
