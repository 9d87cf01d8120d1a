// The command loop of vltc: one command, an interactive session (LOOP),
// macro files (MACRO) or the scheduler (SCHEDULE), and the dispatch of a
// parsed command to its dispatcher or driver.
#include "programs/vltc/cli/command_loop.h"

#include <cstdio>
#include <cstring>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/messages/instrumentation.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/setuid.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_parser.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/help_viewer.h"
#include "programs/vltc/cli/instr_options.h"
#include "programs/vltc/cli/option_reset.h"
#include "programs/vltc/cli/password_args.h"
#include "programs/vltc/cli/restore_to_date.h"
#include "programs/vltc/cli/session_need.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/scheduler/scheduler_object.h"

namespace {

// LoopCleanup copies string 5 to 38 and string 8 to 39, and schCallBack sets string 75 around a
// scheduled command.
constexpr int kSessNodeName = 5;
constexpr int kSessOwner = 8;
constexpr int kSessLastNode = 38;
constexpr int kSessLastOwner = 39;
constexpr int kSessAsNode = 75;
constexpr unsigned short kInstrCommand = 1;
constexpr uint32_t kInstrDetail = 1;  // the DETAIL category of TEST_INSTRUMENT

GlobalRC* rcObject() { return GlobalRC::Instance(); }

// Falls back to 12 when the return code object does not exist, the same value that wqcLoop then
// gives as its result.
int currentRC() { return rcObject() != nullptr ? rcObject()->get() : 12; }

// Commands that steer the session rather than do work get no 1900 line from wqcLoop.
bool showsConsistentRC(int command) {
  return command != kCmdHelp && command != kCmdLoop && command != kCmdMacro &&
         command != kCmdQuit && command != kCmdEscape && command != kCmdNone;
}

// Clears the code of the last command only; wqcLoop still reads the highest code of the run
// through getMax at the end. It also stops the instrumentation that DoFunc started under the same
// kInstrCommand.
void clearCommandRC() {
  if (rcObject() == nullptr || rcObject()->clearRC() != 1) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Global RC clear() method failed\n");
    nlprintf(9999, __FILE__, __LINE__, "External RC clear() method failed\n");
  }
  instrObj.instrStop(kInstrCommand);
}

// The release order lets a thread that sees the flag through an acquire load also see the writes
// made before it.
void setRunning(VltcGlobalCB_t* cb, int value) {
  __atomic_store_n(&cb->commandRunning, value, __ATOMIC_RELEASE);
}

// The operands of SET PASSWORD are printed as ****, since operandList holds them in plain text.
void traceOperands(VltcGlobalCB_t* cb) {
  if (!TR_GENERAL) return;
  bool secret = cb->command == kCmdSet && cb->subCommand == kSubPassword;
  trPrintf(__FILE__, __LINE__, "\nCommand line operands are:\n");
  for (int i = 0; i < cb->numOperands; ++i)
    trPrintf(__FILE__, __LINE__, "\toperand[%d] is '%s'\n", i,
             secret ? "****" : cb->operandList[i]);
}

bool auditedCommand(int command) {
  switch (command) {
    case kCmdArchive:
    case kCmdIncremental:
    case kCmdRestore:
    case kCmdRetrieve:
    case kCmdSelective:
    case kCmdDelete:
    case kCmdBackup:
    case kCmdExpire:
    case kCmdCreate:
    case kCmdRelease:
      return true;
    default:
      return false;
  }
}

// Refusals, such as SCHEDULE inside an interactive session, print a message and return 0. Failing
// to create or start the scheduler returns 12; otherwise the result is that of Scheduler.
int runSchedule(VltcGlobalCB_t* cb) {
  if (!psGetpswdA()) {
    nlprintf(1817);
    return 0;
  }
  if (cb->loopMode) {
    nlprintf(1818);
    return 0;
  }
  SchedObj_t* scheduler = new_SchedObj(cb->sess, schCallBack, cb, cb->sleepCallback, cb->sleepArgument);
  if (scheduler == nullptr) {
    nlprintf(1075, __FILE__, __LINE__);
    if (rcObject() != nullptr) rcObject()->set(1075);
    return 12;
  }
  // Both have to be set before the scheduler starts: clcParseCmdLine takes the line from argv only
  // in ScheduleMode, and DoFunc asks cb->scheduler for the name and date of the schedule.
  ScheduleMode = 1;
  cb->scheduler = scheduler;
  int rc = 12;
  bool ready = true;
  if (cb->numOperands > 0 && cb->operandList != nullptr)
    ready = UseExternalTimer(scheduler, cb->operandList[0]) == 0;
  if (ready && InitScheduler(scheduler) == 0) rc = Scheduler(scheduler);
  delete_SchedObj(scheduler);
  cb->scheduler = nullptr;
  ScheduleMode = 0;
  return rc;
}

}  // namespace

// Brings the control block back to a state in which the next line can be parsed. It also runs
// after a line that failed to parse, so it copes with a missing session or line.
void LoopCleanup(void) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->sess != nullptr) {
    const char* node = cb->sess->sessGetString(kSessNodeName);
    const char* owner = cb->sess->sessGetString(kSessOwner);
    if (node != nullptr) cb->sess->sessSetString(kSessLastNode, node);
    if (owner != nullptr) cb->sess->sessSetString(kSessLastOwner, owner);
  }
  if (cb->corrTable != nullptr && cb->corrTable->ctRemTable != nullptr) {
    cb->corrTable->ctRemTable(cb->corrTable);
    if (cb->corrTable->ctSetTocSetToken != nullptr) cb->corrTable->ctSetTocSetToken(cb->corrTable, 0);
    if (cb->corrTable->ctSetBackupSetNames != nullptr)
      cb->corrTable->ctSetBackupSetNames(cb->corrTable, "");
  }
  // The entries point into commandLine, so they are dropped before the line is freed below.
  if (cb->operandArray != nullptr)
    for (int i = 0; i < cb->operandCapacity; ++i) cb->operandArray[i] = nullptr;
  clcFreeOperands(cb);
  if (cb->commandLine != nullptr) vltFree(cb->commandLine, __FILE__, __LINE__);
  cb->commandLine = nullptr;
  clcSetCommandText(cb, nullptr);
  // loopMode and macroDepth have to survive this call, because wqcLoop tests them after the
  // clean-up to decide whether and where to read on.
  InitVltcCB(cb, 1);
  // Options given on one command apply to that command only.
  clcRestoreOptionFields(optionsP);
}

// Runs what the parser left in the control block and returns the driver's code. commandRunning is
// 1 just while the command is at work; clcParseLine passes that flag on to ParseCommand.
int DoFunc(VltcGlobalCB_t* cb) {
  cb->scheduleLogging = 0;
  char scheduleName[256] = "";
  char scheduleDate[kDateTimeTextSize] = "";
  if (ScheduleMode && cb->scheduler != nullptr) {
    GetCurrentSchedule(cb->scheduler, scheduleName, sizeof scheduleName, scheduleDate);
    switch (cb->command) {
      case kCmdArchive:
      case kCmdIncremental:
      case kCmdRestore:
      case kCmdRetrieve:
      case kCmdSelective:
      case kCmdExpire: {
        cb->scheduleLogging = 1;
        char* text = nullptr;
        if (nlMessage(text, 11432, scheduleName, scheduleDate) != nullptr) {
          LogSchedMsg(text);
          vltFree(text, __FILE__, __LINE__);
        }
        break;
      }
      default:
        break;
    }
  }
  // A command that has to be audited does not run without its text: 102 is returned before the
  // driver starts. The text is the masked one that clcParseCmdLine stored.
  if (optionsP != nullptr && optionsP->auditLogging > 0 && auditedCommand(cb->command)) {
    if (cb->commandText == nullptr) return 102;
    char* text = nullptr;
    if (nlMessage(text, 1650, cb->commandText) != nullptr) {
      LogAuditMsg(text);
      vltFree(text, __FILE__, __LINE__);
    }
  }
  instrObj.instrStart(kInstrCommand);
  if (TEST_INSTRUMENT.on && (TEST_INSTRUMENT.value & kInstrDetail) != 0)
    WriteInstrOptions(optionsP, kInstrOptionIds, kInstrOptionCount);
  setRunning(cb, 1);
  Sess_o* sess = cb->sess;
  int rc = 0;
  switch (cb->command) {
    case kCmdArchive:
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "\tInvoking wqcArchiveTop\n");
      rc = WqcArchiveTop(sess);
      break;
    case kCmdHelp: rc = Help(1, cb->numOperands, cb->operandList); break;
    case kCmdIncremental: rc = WqcIncrBack(sess); break;
    case kCmdRestore: rc = clcRestoreAsOfDate(cb, WqcRestoreTop); break;
    case kCmdRetrieve: rc = WqcRetrieve(sess); break;
    case kCmdSelective: rc = WqcSelBack(sess); break;
    case kCmdQuery: rc = WqcQueryTop(); break;
    // LOOP runs nothing itself. The flag keeps wqcLoop from leaving after this command and makes
    // clcParseCmdLine read its lines through argSetup.
    case kCmdLoop: cb->loopMode = 1; rc = 0; break;
    case kCmdDelete: rc = WqcDeleteTop(); break;
    case kCmdSet: rc = WqcSetTop(); break;
    case kCmdMacro: rc = WqcMacro(); break;
    case kCmdCancel: rc = WqcCancelTop(); break;
    case kCmdRestart: rc = WqcRestartTop(); break;
    case kCmdShow: rc = WqcShowTop(); break;
    case kCmdBackup: rc = WqcBackupTop(sess); break;
    case kCmdExpire: rc = WqcBackExpire(sess); break;
    case kCmdMonitor: rc = WqcMonitorTop(); break;
    case kCmdList: rc = WqcListTop(); break;
    case kCmdTest: rc = WqcTestTop(); break;
    case kCmdWithdraw: rc = WqcWithdrawTop(sess); break;
    case kCmdCreate: rc = WqcCreateTop(); break;
    case kCmdRelease: rc = WqcReleaseTop(); break;
    case kCmdPreview: rc = WqcPreview(sess); break;
    case kCmdEscape:
      nlprintf(11325);
      if (CheckResp(11325) == 1) cb->loopMode = 0;
      nlprintf(11326);
      rc = 0;
      break;
    case kCmdQuit: cb->loopMode = 0; rc = 0; break;
    default: rc = 0; break;
  }
  // Tests the flag instead of the command, so 11433 is logged only where the branch for 11432 was
  // taken.
  if (cb->scheduleLogging) {
    char* text = nullptr;
    if (nlMessage(text, 11433, scheduleName, scheduleDate) != nullptr) {
      LogSchedMsg(text);
      vltFree(text, __FILE__, __LINE__);
    }
  }
  setRunning(cb, 0);
  cb->scheduleLogging = 0;
  return rc;
}

// The first command must already be parsed on entry; the loop runs it and only then reads more
// lines. With MACRO on the program's line, the first pass runs MACRO and later passes run the
// lines of the file. At its end argSetup brings macroDepth back to 0, message 1895 gives the
// highest code and the loop ends.
int wqcLoop(int argc, char** argv) {
  VltcGlobalCB_t* cb = &vltcCB;
  bool macroSinceSummary = false;
  for (;;) {
    clientOptions* options = optionsP;
    if (cb->fromNode[0] == '\0' && options != nullptr)
      snprintf(cb->fromNode, sizeof cb->fromNode, "%s",
               options->asNodeName[0] != '\0' ? options->asNodeName : options->nodeName);
    traceOperands(cb);
    if (options != nullptr && options->tcpDebug) nlprintf(11290);
    // Kept from before DoFunc, which can change macroDepth: the 1900 line below depends on how
    // this command was read, not on what it started.
    bool macroWhenRead = cb->macroDepth > 0;
    if (macroWhenRead) macroSinceSummary = true;
    int rc = 0;
    if (cb->command == kCmdSchedule) {
      rc = runSchedule(cb);
    } else {
      bool run = true;
      // A single command on the program's line skips this check. When the check fails, the command
      // is not run, but the loop goes on with the next line.
      if ((cb->loopMode || cb->macroDepth > 0) && commandNeedsServerSession()) {
        rc = CheckAndSwitchSession(cb->sess, 0, 0);
        if (rc != 0) {
          ProcessError2(rc, cb->sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
          run = false;
        }
      }
      if (run) rc = DoFunc(cb);
      if ((TEST_SHOWALLCONSISTENTRC.on || macroWhenRead) && showsConsistentRC(cb->command) &&
          !TEST_DISABLECONSISTENTRC.on) {
        long code = currentRC();
        nlprintf(1900, static_cast<int>(code));
        if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "External RC is %ld\n", code);
      }
    }
    (void)rc;
    clearCommandRC();
    if (!cb->loopMode && cb->macroDepth == 0) {
      if (macroSinceSummary && rcObject() != nullptr) {
        nlprintf(1895, rcObject()->getMacroMax());
        rcObject()->clearMacroRC();
      }
      break;
    }
    LoopCleanup();
    // Macro mode was on when this line is read: note it for the summary.
    if (cb->macroDepth > 0) macroSinceSummary = true;
    // Lines that are empty or wrong are cleaned up and passed over until one parses. The end of a
    // macro file counts as parsed, with command left at 0.
    while (clcParseCmdLine(argc, argv, 1) != 0) {
      clearCommandRC();
      LoopCleanup();
    }
    if (cb->macroDepth == 0 && macroSinceSummary && rcObject() != nullptr) {
      nlprintf(1895, rcObject()->getMacroMax());
      rcObject()->clearMacroRC();
      macroSinceSummary = false;
    }
    if (!cb->loopMode && cb->macroDepth == 0 && cb->command == kCmdNone) break;
  }
  if (TEST_SHOWALLCONSISTENTRC.on && rcObject() != nullptr) nlprintf(1901, rcObject()->getMax());
  if (cb->sess != nullptr) cb->sess->sessClose();
  // The exit code is the highest of the run, so a later command that succeeds does not hide an
  // earlier failure.
  int result = rcObject() != nullptr ? rcObject()->getMax() : 12;
  clUtExitingNotification(result);
  return result;
}

// One call can run many commands: if the scheduled command is MACRO, the loop goes on with the
// lines of the file until macroDepth is back to 0.
int schCallBack(char* command, void* argument) {
  VltcGlobalCB_t* cb = argument != nullptr ? static_cast<VltcGlobalCB_t*>(argument) : &vltcCB;
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Arrived at wqc callback, cmd = %s\n",
             clcMaskedLine(command, false).c_str());
  char* argv[2] = {command, nullptr};
  int rc = 0;
  for (;;) {
    int parsed = clcParseCmdLine(0, argv, 1);
    if (parsed == 0) {
      if (cb->fromNode[0] == '\0' && cb->sess != nullptr) {
        const char* node = cb->sess->sessGetString(kSessNodeName);
        snprintf(cb->fromNode, sizeof cb->fromNode, "%s", node != nullptr ? node : "");
      }
      if (cb->asNodeInSchedule && cb->sess != nullptr && optionsP != nullptr)
        cb->sess->sessSetString(kSessAsNode, optionsP->asNodeName);
      rc = DoFunc(cb);
      if (cb->asNodeInSchedule && cb->sess != nullptr) cb->sess->sessSetString(kSessAsNode, "");
      LoopCleanup();
    } else if (cb->macroDepth > 0) {
      // An empty or wrong macro line is passed over; the next pass reads the one after it.
      continue;
    } else {
      LoopCleanup();
    }
    // Within a macro, 0 and 4 go on to the next line, while a code such as 8 ends the call at
    // once.
    if ((rc != 0 && rc != 4) || cb->macroDepth == 0) return rc;
  }
}
