// CANCEL PROCESS and MONITOR PROCESS over the server's remote operations.
#include "programs/vltc/cli/process_commands.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/dates.h"
#include "common/core/number_format.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "common/sources/process_list.h"
#include "common/verbs/remote_op_verbs.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/console_status_output.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"

namespace {

// Both commands follow one path: copy the set of server calls, sign on, load the list of remote
// operations, print it and ask for an entry number. Cancel then sends the chosen entry's token to
// the server, while monitor puts the same token into a backup request and waits on a backup
// controller. The session comes from vltcCB, where monitor also publishes its controller and
// status output until MonitorRun clears them. The list is deleted after the chosen entry has been
// read, and that order has to stay.
constexpr int kRcNoRemoteOp = 2;  // of pmGetProcessList
constexpr int kRcEndOfList = 121;
constexpr int kRcUserQuit = 101;
constexpr int kRcNoMemory = 102;
// CheckResp gives a response letter as a positive number and a typed number negated, so "2"
// arrives as -2 and cannot be mistaken for a letter.
constexpr int kQuitResponse = 1;  // CheckResp's first letter
// Bits of valuesToIgnore: a set bit leaves the value out, so 3 drops both the bytes and the
// percentage.
constexpr uint8_t kIgnorePercent = 0x1;
constexpr uint8_t kIgnoreBytes = 0x2;
constexpr unsigned kThreadMgrSlot = 0;  // of the process anchor
constexpr uint8_t kBytesWidth = 10;
constexpr uint32_t kMonitorFlags = 0x80000;

int realSignOn(Sess_o* sess) { return WqcInitializeAdmin(sess, ""); }

constexpr cli::ProcessCalls kRealCalls{realSignOn, pmGetProcessList, cuRemoteOpCancel};
std::mutex callsMutex;
cli::ProcessCalls calls = kRealCalls;

// Returns a copy, so a command keeps one set of calls from start to end and the mutex is not held
// while the server works.
cli::ProcessCalls callsNow() {
  std::lock_guard<std::mutex> lock(callsMutex);
  return calls;
}

void report(int rc) {
  ProcessError2(rc, vltcCB.sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
}

// Types without a text of their own, such as 0, 5 and 7, share 2016.
int operationMessage(uint8_t type) {
  switch (type) {
    case 1: return 2007;
    case 2: return 2013;
    case 3: return 2014;
    case 4: return 2015;
    case 9: return 2028;
    default: return 2016;
  }
}

int statusMessage(uint8_t status) {
  switch (status) {
    case 1: return 303;
    case 2: return 2017;
    case 3: return 2018;
    case 4: return 2019;
    case 5: return 2020;
    case 6: return 2021;
    case 7:
    case 8: return 2022;
    default: return 2023;
  }
}

// The function state the console output shows a monitored operation as.
cliFuncState_t monitorState(uint8_t operationType) {
  // The grouping differs from operationMessage: types 5 to 8 fall to its default but have state 17
  // here. A new type has to be considered in both switches.
  switch (operationType) {
    case 1: case 2: case 5: case 6: case 7: case 8: return static_cast<cliFuncState_t>(17);
    case 3: case 4: return static_cast<cliFuncState_t>(20);
    case 9: return static_cast<cliFuncState_t>(28);
    default: return static_cast<cliFuncState_t>(33);
  }
}

const char* textOr(const char* text) { return text != nullptr ? text : ""; }

// A list created and filled: 0 with *out set; 102 when it cannot be made;
// 121 after 1324 when the server runs no remote operation; another failure
// code, not reported. *out is null on every failure.
int loadList(Sess_o* sess, ProcessList_t** out, const cli::ProcessCalls& c) {
  *out = new_ProcessList();
  if (*out == nullptr) return kRcNoMemory;
  int rc = c.getProcessList(sess, *out);
  if (rc == 0) return 0;
  // The list is freed here on failure, so a caller owns one after a return of 0 and has nothing to
  // release otherwise.
  delete_ProcessList(*out);
  *out = nullptr;
  // The server's "nothing running" becomes 121 with the message already printed; callers pass it
  // on without reporting it again.
  if (rc == kRcNoRemoteOp) {
    nlprintf(1324);
    return kRcEndOfList;
  }
  return rc;
}

}  // namespace

namespace cli {
void setProcessCalls(const ProcessCalls* given) {
  std::lock_guard<std::mutex> lock(callsMutex);
  // Starting from the defaults means replacements from an earlier call do not linger, and a null
  // argument restores all three.
  calls = kRealCalls;
  if (given == nullptr) return;
  if (given->signOnAdmin != nullptr) calls.signOnAdmin = given->signOnAdmin;
  if (given->getProcessList != nullptr) calls.getProcessList = given->getProcessList;
  if (given->cancel != nullptr) calls.cancel = given->cancel;
}
}  // namespace cli

int PrintProcessEntry(ProcessEntry_t* e, int number, int* lines) {
  if (e == nullptr) return 0;
  char date[32] = {}, time[32] = {};
  dateFmt(&e->procStartTime, date, time);
  char elapsed[32];
  // 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, printed as 1:02:05. Hours
  // are not wrapped into days.
  std::snprintf(elapsed, sizeof elapsed, "%u:%02u:%02u", e->elapsedTime / 3600,
                e->elapsedTime / 60 % 60, e->elapsedTime % 60);
  // The chain stops at the first line the pager refuses, so nothing after a quit is printed. The
  // order of the calls is the order on the screen.
  if (!clcShowMessage(lines, 2003, number) || !clcShowMessage(lines, 1325, date, time) ||
      !clcShowMessage(lines, 2005, elapsed) ||
      !clcShowMessage(lines, 2004, static_cast<int>(e->processID)) ||
      !clcShowMessage(lines, 2006, e->initiatingAdmin) ||
      !clcShowMessage(lines, operationMessage(e->operationType)) ||
      !clcShowMessage(lines, 2008, e->nodeName))
    return kRcUserQuit;
  fileSpec_t* spec = fmNewFileSpec(e->sourceFsName, e->sourceHL, e->sourceLL);
  if (spec == nullptr) {
    report(kRcNoMemory);
    return 0;
  }
  // The quit is kept in a flag instead of returned at once, because spec still has to be deleted.
  bool quit = !clcShowMessage(lines, 2009, textOr(fmGetFullName(spec)));
  if (!quit) {
    fileSpec_t* dest = fmNewFileSpec(e->destFsName, e->destHL, e->destLL);
    if (dest == nullptr) {
      fmDeleteFileSpec(spec);
      report(kRcNoMemory);
      return 0;
    }
    const char* destName = fmGetFullName(dest);
    // An operation without a destination gets no 2010 line.
    if (destName != nullptr && destName[0] != '\0') quit = !clcShowMessage(lines, 2010, destName);
    fmDeleteFileSpec(dest);
  }
  fmDeleteFileSpec(spec);
  if (quit || !clcShowMessage(lines, statusMessage(e->status))) return kRcUserQuit;
  if ((e->valuesToIgnore & kIgnoreBytes) == 0) {
    char bytes[64] = {};
    numFormatUint64ToMegKB(e->bytesMoved, bytes, kBytesWidth);
    if (!clcShowMessage(lines, 2011, bytes)) return kRcUserQuit;
  }
  if ((e->valuesToIgnore & kIgnorePercent) == 0 &&
      !clcShowMessage(lines, 2012, static_cast<int>(e->percentComplete)))
    return kRcUserQuit;
  return WqcDisplayResp(" ", lines) == kRcUserQuit ? kRcUserQuit : 0;
}

void PrintProcQryResp(ProcessList_t* list) {
  if (list == nullptr) return;
  int lines = 0;
  const unsigned count = list->pmGetNumEntries(list);
  // The shared line counter lets a page run on from one entry into the next. A null item is
  // harmless, since PrintProcessEntry returns 0 for it.
  for (unsigned i = 0; i < count; ++i) {
    // A quit of the pager ends this entry; the next starts a fresh page.
    PrintProcessEntry(list->pmGetItemAt(list, i), static_cast<int>(i) + 1, &lines);
  }
}

int ChooseProcess(ProcessList_t* list, ProcessEntry_t** entry, dsChooseProcessType_t kind,
                  int* number) {
  if (list == nullptr || entry == nullptr) return -1;
  *entry = nullptr;
  PrintProcQryResp(list);
  const int count = list->pmGetNumEntries(list);
  // The same number selects the question's text and tells CheckResp which question is being
  // answered.
  const int msgNum = kind == kChooseCancel ? 1211 : 1210;
  for (;;) {
    nlprintf(msgNum, count);
    std::fflush(stdout);
    int answer = CheckResp(msgNum);
    // At the end of input CheckResp gives 0, which is no entry: the answer
    // is quit, or the question would be asked for ever.
    if (answer == kQuitResponse || (answer == 0 && std::feof(stdin))) {
      nlprintf(1074);
      GlobalRC::Instance()->set(1074);
      return kRcUserQuit;
    }
    // With two entries, -2 passes and becomes index 1, while -3 and 0 fall through to the refusal
    // below and the question is asked again.
    if (answer < 0 && -answer <= count) {
      ProcessEntry_t* chosen = list->pmGetItemAt(list, static_cast<unsigned>(-answer - 1));
      if (chosen == nullptr) return -1;
      *entry = chosen;
      // Cancel leaves *number untouched even when a pointer is given.
      if (kind == kChooseMonitor && number != nullptr) *number = -answer;
      return 0;
    }
    nlprintf(1212);
    GlobalRC::Instance()->set(1212);
  }
}

int WqcCancelProcess(void) {
  const cli::ProcessCalls c = callsNow();
  Sess_o* sess = vltcCB.sess;
  if (int rc = c.signOnAdmin(sess); rc != 0) {
    report(rc);
    return -1;
  }
  ProcessList_t* list = nullptr;
  int rc = loadList(sess, &list, c);
  if (rc == kRcEndOfList) return kRcEndOfList;
  if (rc != 0) {
    report(rc);
    return -1;
  }
  ProcessEntry_t* entry = nullptr;
  rc = ChooseProcess(list, &entry, kChooseCancel, nullptr);
  // A quit takes this way too: 101 is reported and the command gives -1.
  if (rc != 0) {
    report(rc);
    delete_ProcessList(list);
    return -1;
  }
  // The token belongs to the entry, so the call has to come before the list is deleted.
  rc = c.cancel(sess, entry->procToken);
  delete_ProcessList(list);
  if (rc != 0) {
    report(rc);
    return -1;
  }
  return 0;
}

namespace {

// What one monitored run made; released and the control block's two fields
// cleared on every way out.
struct MonitorRun {
  DccBackupController* controller = nullptr;
  DccStatusOutput* output = nullptr;
  ProcessList_t* list = nullptr;
  // The controller gets this address at init. As a member it still exists while the destructor
  // body finishes the controller.
  std::atomic<int> finished{0};
  ~MonitorRun() {
    // Finishes a controller that was left running, then clears both fields.
    wqcBackCleanup(controller, output, -1, nullptr, nullptr);
    vltcCB.backupController = nullptr;
    vltcCB.statusOutput = nullptr;
    delete_ProcessList(list);
  }
};

}  // namespace

int WqcMonitorProcess(void) {
  const cli::ProcessCalls c = callsNow();
  const drivers::BackupCalls& b = drivers::backupCalls();
  Sess_o* sess = vltcCB.sess;
  if (int rc = c.signOnAdmin(sess); rc != 0) {
    report(rc);
    return -1;
  }
  // Created after the sign-on, so a failed sign-on leaves the control block's fields alone. From
  // here each return runs the cleanup.
  MonitorRun run;
  run.controller = b.newController();
  if (run.controller == nullptr) {
    report(kRcNoMemory);
    return -1;
  }
  vltcCB.backupController = run.controller;
  int rc = loadList(sess, &run.list, c);
  // Codes of the list and of the choice go back unchanged, for example 121 or 101, where cancel
  // turns everything but 121 into -1.
  if (rc != 0) return rc;
  ProcessEntry_t* entry = nullptr;
  int number = 0;
  rc = ChooseProcess(run.list, &entry, kChooseMonitor, &number);
  if (rc != 0) return rc;

  clientOptions* options = drivers::driverOptions(sess);
  Thread_o* threads =
      GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot)) : nullptr;
  rc = b.init(run.controller, threads, &run.finished, sess, sess, kBacConsumerSessions,
              options != nullptr ? options->resourceUtilization : 0,
              monitorState(entry->operationType), 0);
  if (rc != 0) {
    report(rc);
    return -1;
  }
  run.output = b.newOutput();
  if (run.output == nullptr) {
    report(kRcNoMemory);
    return -1;
  }
  vltcCB.statusOutput = run.output;
  // The switch for the byte count exists on the console output class; another kind of output fails
  // the cast and is left as it is.
  if ((entry->valuesToIgnore & kIgnoreBytes) != 0)
    if (auto* console = dynamic_cast<DclBStatusOutput*>(run.output))
      console->ccShowProgressBytes(0);
  b.setOutput(run.controller, run.output, 1, IsQuietModeSet(), vltcCB.scheduledRun);

  fileSpec_t* spec = fmNewFileSpec(entry->sourceFsName, "", "");
  if (spec == nullptr) {
    report(kRcNoMemory);
    return -1;
  }
  backupSpec request = baInitDefaultSpec(spec, 0);
  request.backType = backup::kBackMonitor;
  request.remoteOpFlags = kMonitorFlags;
  // Copies the full size of the request's field, so procToken must be at least that long.
  std::memcpy(request.remoteOpToken, entry->procToken, sizeof request.remoteOpToken);
  request.remoteOpMoverType = entry->remoteMoverType;
  request.corrCTableP = nullptr;
  request.corrSTableP = nullptr;
  // The controller owns the file specification from here on.
  rc = b.request(run.controller, sess, &request);
  // The controller is told that no more specifications follow, and waited for, once it has
  // accepted the request. A refused request skips both, and its code is returned after the
  // cleanup.
  if (rc == 0) {
    b.boolRequest(run.controller, bacSetSpecsComplete);
    rc = b.wait(run.controller, 1);
  }
  return rc;
}
