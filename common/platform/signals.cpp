// The signal split of the platform thread layer: fatal traps are handled in
// the thread that received them; shutdown signals are blocked in every thread
// and taken synchronously by the one thread in psWaitShutdown.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

struct SignalRow {
  const char* name;
  int number;
};

// In the system's order. x86-64 Linux has no SIGEMT.
const SignalRow trapCatchTable[] = {
    {"SIGILL", SIGILL},
#ifdef SIGEMT
    {"SIGEMT", SIGEMT},
#endif
    {"SIGFPE", SIGFPE},   {"SIGBUS", SIGBUS},   {"SIGSEGV", SIGSEGV},
    {"SIGSYS", SIGSYS},   {"SIGUSR1", SIGUSR1},
};

const SignalRow sigCatchTable[] = {
    {"SIGQUIT", SIGQUIT}, {"SIGTRAP", SIGTRAP}, {"SIGABRT", SIGABRT}, {"SIGTERM", SIGTERM},
    {"SIGPWR", SIGPWR},   {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ}, {"SIGINT", SIGINT},
};

int fillSet(sigset_t* set, const SignalRow* rows, size_t count) {
  if (sigemptyset(set) != 0) return -1;
  for (size_t i = 0; i < count; ++i)
    if (sigaddset(set, rows[i].number) != 0) return -1;
  return 0;
}

int fillShutdownSet(sigset_t* set) {
  return fillSet(set, sigCatchTable, sizeof sigCatchTable / sizeof sigCatchTable[0]);
}

// The name psWaitShutdown reports: only the three signals people send by hand.
const char* shutdownSignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "";
  }
}

// The calling thread's open deferrals, and a kill that waits for a safe point.
thread_local volatile sig_atomic_t exitDeferDepth = 0;
thread_local volatile sig_atomic_t exitPending = 0;

// The first pthread_exit of a process loads the unwinder, under the loader's
// lock and with the heap; a thread that ends once here, at start-up, has it
// loaded before any thread can be cut off.
void loadUnwinder() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, [](void*) -> void* { pthread_exit(nullptr); }, nullptr) == 0)
    pthread_join(thread, nullptr);
}

// The calling thread's name from the thread manager in anchor slot 0.
const char* callerThreadName() {
  if (GAnchorP == nullptr) return "Unknown";
  auto* manager = static_cast<Thread_o*>(GAnchorP->get(0));
  if (manager == nullptr || manager->returnThreadName == nullptr) return "Unknown";
  return manager->returnThreadName(manager);
}

}  // namespace

int pkInstallSignalHandler(int signalNumber, psSignalHandler_t handler) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  return sigaction(signalNumber, &action, nullptr);
}

int psSignalInit(void) {
  pkInstallSignalHandler(SIGXFSZ, SIG_IGN);
  sigset_t shutdown;
  if (fillShutdownSet(&shutdown) != 0) return -1;
  return pthread_sigmask(SIG_BLOCK, &shutdown, nullptr);
}

int psSetupSignals(psSignalSets** pairOut) {
  pkInstallSignalHandler(SIGPIPE, SIG_IGN);
  const int initRc = psSignalInit();

  auto* pair = static_cast<psSignalSets*>(vltMalloc(sizeof(psSignalSets), __FILE__, __LINE__));
  if (pair == nullptr) return -1;

  int setsRc = fillSet(&pair->trapSignals, trapCatchTable,
                       sizeof trapCatchTable / sizeof trapCatchTable[0]);
  if (setsRc == 0) setsRc = fillShutdownSet(&pair->shutdownSignals);
  if (setsRc == 0) setsRc = pthread_sigmask(SIG_BLOCK, &pair->shutdownSignals, nullptr);

  int rc = initRc != 0 ? initRc : setsRc;
  if (rc == 0) loadUnwinder();
  if (rc == 0) {
    for (const SignalRow& row : trapCatchTable) {
      if (pkInstallSignalHandler(row.number, psTrapHandler) != 0) {
        trLogPrintf(__FILE__, __LINE__, TR_THREAD, "Unable to establish handler for trap %d.\n",
                    row.number);
        rc = -1;
        break;
      }
    }
  }
  *pairOut = pair;
  return rc;
}

int psWaitShutdown(psSignalSets* pair) {
  if (pair == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_THREAD, "sigwait failed in pkWaitshutdown.\n");
    return -1;
  }
  int signalNumber = 0;
  int rc;
  for (;;) {
    errno = 0;
    rc = sigwait(&pair->shutdownSignals, &signalNumber);
    if (TR_THREAD) {
      int err = errno;
      trPrintf(__FILE__, __LINE__,
               "psWaitShutdown: sigwait returned(%d), reason(%s), errno(%d), reason(%s)\n", rc,
               strerror(rc), err, strerror(err));
    }
    if (rc != EINTR) break;
    if (TR_THREAD) trPrintf(__FILE__, __LINE__, "psWaitShutdown: continue waiting...\n");
  }
  bInSignalExit.store(1);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_THREAD, "sigwait failed in pkWaitshutdown.\n");
    return -1;
  }
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "OVRA shutting down, signal %s (%d) \n",
             shutdownSignalName(signalNumber), signalNumber);
  return 0;
}

platform::ExitDeferral::ExitDeferral() { exitDeferDepth = exitDeferDepth + 1; }

// The drop only closes the deferral. Ending the thread here would unwind
// through whatever called the heap or the log writer, and a destructor (a
// noexcept frame) on that path turns the unwind into std::terminate for the
// whole process; the recorded kill waits for a safe point instead.
platform::ExitDeferral::~ExitDeferral() { exitDeferDepth = exitDeferDepth - 1; }

bool platform::threadKillPending() { return exitPending != 0; }

void platform::endIfKilled() {
  if (exitDeferDepth != 0 || exitPending == 0) return;
  exitPending = 0;
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "%s thread %p ending at a safe point\n", callerThreadName(),
             reinterpret_cast<void*>(pthread_self()));
  pthread_exit(&ThreadExitCode);
}

void psTrapHandler(int signalNumber) {
  if (signalNumber == SIGUSR1 && exitDeferDepth > 0) {
    exitPending = 1;
    return;
  }
  const char* name = callerThreadName();
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "%s thread %p terminating on signal %d\n", name,
             reinterpret_cast<void*>(pthread_self()), signalNumber);
  if (signalNumber == SIGUSR1) pthread_exit(&ThreadExitCode);
  trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "%s thread, fatal error, signal %d\n", name,
              signalNumber);
  psAbort();
}

void psAbort(void) {
  pkInstallSignalHandler(SIGABRT, SIG_DFL);
  abort();
}

void psSignalProcess(int code) {
  if (code == 1) {
    kill(psGetMainPID(), SIGTERM);
    return;
  }
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Called with invalid signal (%d).\n", code);
}

int psSignalShutdownEvent(void) { return kill(psGetMainPID(), SIGTERM); }

void psSignalUnload(int /*code*/) {}
