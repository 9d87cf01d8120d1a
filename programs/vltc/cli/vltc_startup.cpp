// Start-up of vltc on top of the common start-up, the signal thread and the
// clean-up at exit.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/anchor.h"
#include "common/core/common_startup.h"
#include "common/core/dates.h"
#include "common/core/environment_table.h"
#include "common/core/memory_pool.h"
#include "common/core/option_manager.h"
#include "common/core/return_code.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_subsystem.h"
#include "common/messages/instrumentation.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/power_management.h"
#include "common/platform/users.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_password.h"
#include "libraries/console/console_screen.h"
#include "libraries/console/line_editor.h"
#include "programs/vltc/cli/command_loop.h"
#include "programs/vltc/cli/command_parser.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/help_viewer.h"
#include "programs/vltc/cli/password_args.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/scheduler/scheduler_object.h"

std::atomic<int> vltcAbortRequested{0};

namespace {

constexpr int kOptionFileMissing = 406;
constexpr int kSessCommMethod = 26;
constexpr int kSessVirtualServer = 61;
constexpr int kSessOwner = 8;
constexpr int kSessNodeName = 5;
constexpr int kSessAttr44 = 44;
constexpr int kSessAttr52 = 52;
constexpr int kCommMethodQueue = 5;
constexpr int kUserAllowed = 403;
constexpr int kExitFailed = 12;
constexpr const char* kBuildYear = "2026";

int currentRC() {
  GlobalRC* rc = GlobalRC::Instance();
  return rc != nullptr ? rc->get() : kExitFailed;
}

int highestRC() {
  GlobalRC* rc = GlobalRC::Instance();
  return rc != nullptr ? rc->getMax() : kExitFailed;
}

[[noreturn]] void exitAfterStartFailure() {
  int code = currentRC();
  fflush(stdout);
  dsCommonExit();
  exit(code != 0 ? code : kExitFailed);
}

// Message 11000, then 15755 and 15756 on one line.
void signOnBanner() {
  nfDate now;
  dateLocal(&now);
  char when[kDateTimeTextSize];
  dateNfDateToString(&now, when);
  nlprintf(11000, 6, 1, 5, 0, " ", when);
  char* text = nullptr;
  if (nlMessage(text, 11000, 6, 1, 5, 0, " ", when) != nullptr) {
    instrObj.addMiscData("\n");
    instrObj.addMiscData(text);
    vltFree(text, __FILE__, __LINE__);
  }
  char* first = nullptr;
  char* second = nullptr;
  nlMessage(first, 15755, kBuildYear);
  nlMessage(second, 15756);
  if (first != nullptr && second != nullptr) {
    size_t length = strlen(first);
    while (length > 0 && first[length - 1] == '\n') first[--length] = '\0';
    printf("%s %s\n", first, second);
    fflush(stdout);
  }
  if (first != nullptr) vltFree(first, __FILE__, __LINE__);
  if (second != nullptr) vltFree(second, __FILE__, __LINE__);
}

int powerThread(void* argument) {
  psPowerThread(argument);
  return 0;
}

// The termination signals keep their default action for the whole start-up.
// The thread manager blocks the shutdown signals in the main thread as the
// common start-up makes it, and the signal thread that takes them starts only
// after that start-up: a signal sent in between would wait unseen while the
// options are read or the output waits for its reader. A thread made before
// the thread manager, and so outside its mask, leaves them open until the
// signal thread is about to start; one of them sent meanwhile ends the
// process as it would have before any handler was in place.
constexpr int kStartUpSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGPWR, SIGXCPU};

class StartUpSignals {
 public:
  StartUpSignals() {
    if (pipe2(wake_, O_CLOEXEC) != 0) return;
    if (pthread_create(&thread_, nullptr, keepOpen, &wake_[0]) == 0) {
      running_ = true;
      return;
    }
    close(wake_[0]);
    close(wake_[1]);
  }
  ~StartUpSignals() { end(); }
  StartUpSignals(const StartUpSignals&) = delete;
  StartUpSignals& operator=(const StartUpSignals&) = delete;

  // From here on a shutdown signal waits, blocked, for the signal thread.
  void end() {
    if (!running_) return;
    running_ = false;
    close(wake_[1]);
    pthread_join(thread_, nullptr);
    close(wake_[0]);
  }

 private:
  static void* keepOpen(void* wakeEnd) {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kStartUpSignals) sigaddset(&set, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    char byte = 0;
    // Ends when the write end closes.
    while (read(*static_cast<int*>(wakeEnd), &byte, 1) < 0 && errno == EINTR) {
    }
    return nullptr;
  }

  int wake_[2] = {-1, -1};
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace

int clNoMemAlertHandler(void) { return 1; }

int clNoMemAbortHandler(void) { return 102; }

int wqcInit(int argc, char** argv, int clientType) {
  StartUpSignals startUpSignals;
  VltcGlobalCB_t* cb = &vltcCB;
  InitVltcCB(cb, 0);
  dsInitInfo info{};
  info.clientType = static_cast<cliType_t>(clientType);
  info.argc = argc;
  info.argv = argv;
  info.initCrypto = 1;
  int rc = dsCommonInit(&info);
  if (rc != 0) {
    int code = info.rc != 0 ? info.rc : rc;
    // A missing options file is named on standard error whoever else
    // reported it: it is the one failure a user mends by a path.
    if (code == kOptionFileMissing) {
      fprintf(stderr, "Option file \"%s\" not found (RC = %d)\n",
              info.optFileName != nullptr ? info.optFileName : "", code);
    } else if (!info.errorShown) {
      if (info.msgSysReady)
        ProcessError2(code, nullptr, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      else
        fprintf(stderr, "\nInitialization error, RC = %d\n", code);
    }
    return code;
  }
  DccAnchor* anchor = info.anchorP != nullptr ? info.anchorP : GAnchorP;
  Thread_o* threads = anchor != nullptr ? static_cast<Thread_o*>(anchor->get(0)) : nullptr;
  if (threads != nullptr) threads->RegisterCleanUp(threads, WqcNormalCleanUp, cb);

  rc = clcParseCmdLine(argc, argv, 1);
  if (rc != 0) return rc;
  cb->parsed = 1;

  startUpSignals.end();
  if (threads == nullptr ||
      threads->BeginNamedThread(threads, wqcSignalThread, anchor, nullptr, "Signal waiting thread",
                                0) != 0)
    exitAfterStartFailure();
  if (cb->command == kCmdSchedule && psSupportsPowerMgmt())
    threads->BeginNamedThread(threads, powerThread, nullptr, nullptr, "Client Power Management",
                              0);

  Optmgr_t* optionMgr = static_cast<Optmgr_t*>(anchor->get(1));
  clientOptions* options = optionMgr != nullptr ? optionMgr->optionsBlock : optionsP;
  threads->setTSD(threads, options, 1);

  cb->sess = new_SessionObject(options, 1);
  if (cb->sess == nullptr) {
    clErrPrintf(1030);
    exitAfterStartFailure();
  }
  if (cb->location != kLocationServer) {
    cb->sess->sessSetUint8(kSessCommMethod, kCommMethodQueue);
    cb->sess->sessSetUint8(kSessVirtualServer, 2);
  }
  signOnBanner();
  // Attribute 55 is the session layer's user authentication: set, every
  // sign-on would also send the user's identity, which a node's password
  // cannot prove. It stays off.

  if (cb->command == kCmdLoop || cb->command == kCmdMacro) {
    rc = CheckSession(cb->sess, 1);
    if (rc != 0) {
      ProcessError2(rc, cb->sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      exitAfterStartFailure();
    }
    // No shadow copy of the options is taken: a copy shares the object's
    // strings, which a later option would free under it. Each command's
    // options are taken back field by field (option_reset.h).
  } else {
    char owner[1024] = "";
    psGetOwner(owner);
    cb->sess->sessSetString(kSessOwner, strcmp(owner, "root") == 0 ? "" : owner);
  }
  if (cb->command == kCmdLoop) {
    rc = StartEditor(&cb->editor, clUtUseFget());
    if (rc != 0) {
      ProcessError2(rc, cb->sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      exitAfterStartFailure();
    }
  }
  if (options != nullptr) {
    fsubSetClusterNodeFlag(options->clusterNode);
    fsubSetClusterDisksOnlyFlag(options->clusterDisksOnly);
    if (options->optCheckUser() != kUserAllowed) {
      clErrPrintf(1216);
      exitAfterStartFailure();
    }
  }
  const char* node = cb->sess->sessGetString(kSessNodeName);
  if (cb->location == kLocationServer)
    cb->corrTable = new_CorrSTable(node, cb->backupSetName, 0, 0, nullptr, 0);
  else
    cb->corrTable = new_CorrSTable(node, cb->backupSetName, 0, 0, nullptr,
                                   cb->location == kLocationTape ? 2 : 1);
  cb->sess->sessSetBool(kSessAttr44, 0);
  if (cb->command != kCmdLoop) cb->sess->sessSetBool(kSessAttr52, 1);
  vltSetNoMemHandler(clNoMemAlertHandler);
  vltSetAbortHandler(clNoMemAbortHandler);
  return 0;
}

int wqcSignalThread(void* anchorArgument) {
  DccAnchor* anchor = static_cast<DccAnchor*>(anchorArgument);
  Thread_o* threads = anchor != nullptr ? static_cast<Thread_o*>(anchor->get(0)) : nullptr;
  if (threads == nullptr) return 0;
  if (threads->WaitforShutdown(threads) != 0) return 0;
  // The terminal first: whatever happens next, echo is not left off.
  clUtConsoleTerm();
  signal(SIGINT, SIG_IGN);
  if (vltcCB.parsed && vltcCB.canPrintInCleanUp) {
    nlprintf(2820);
    fflush(stdout);
  }
  vltcAbortRequested.store(1);
  // The main thread still owns the pools, the session and the messages:
  // nothing is torn down under it. Give the command a bounded time to stop.
  for (int i = 0; i < kSignalStopWaitSeconds * 10 && __atomic_load_n(&vltcCB.commandRunning, __ATOMIC_ACQUIRE); ++i)
    usleep(100 * 1000);
  fflush(stdout);
  fflush(stderr);
  _exit(highestRC());
}

void WqcNormalCleanUp(void* controlBlock) {
  VltcGlobalCB_t* cb = static_cast<VltcGlobalCB_t*>(controlBlock);
  if (cb == nullptr) return;
  EndEditor(&cb->editor);
  HelpCleanup();
  // A run cut short (a signal, an exit in a driver) left its controller and
  // status output; they end before the sessions they use.
  if (cb->backupController != nullptr || cb->statusOutput != nullptr)
    wqcBackCleanup(cb->backupController, cb->statusOutput, -1, nullptr, nullptr);
  if (cb->secondSess != nullptr) delete_SessionObject(cb->secondSess);
  if (cb->sess != nullptr) delete_SessionObject(cb->sess);
  if (cb->corrTable != nullptr) delete_CorrSTable(cb->corrTable);
  cb->corrTable = nullptr;
  if (cb->scheduler != nullptr) delete_SchedObj(cb->scheduler);
  cb->scheduler = nullptr;
  clcFreeOperands(cb);
  if (cb->shadowOptions != nullptr) ouDeleteShadowOpts(&cb->shadowOptions);
  if (cb->commandLine != nullptr) vltFree(cb->commandLine, __FILE__, __LINE__);
  cb->commandLine = nullptr;
  clcSetCommandText(cb, nullptr);
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Peak mempool allocation: %d\n", mpGetPeakMP());
  clcWipeSavedArgs();
}

int wqcmain(int argc, char** argv) {
  int rc = wqcInit(argc, argv, CLBackup);
  int code;
  if (rc != 0) {
    code = TEST_DISABLECONSISTENTRC.on ? rc : kExitFailed;
  } else {
    code = wqcLoop(argc, argv);
  }
  fflush(stdout);
  dsCommonExit();
  return code;
}
