// The platform thread layer over POSIX threads: thread mode, raw mutexes,
// condition variables, thread creation and ending, and the split of signals
// into fatal traps (handled in the faulting thread) and shutdown signals
// (taken only by the one thread in psWaitShutdown).
//
// Return codes of this layer: 109 null parameter block or attributes, 102 a
// lock failure other than deadlock, 936 a detected deadlock, 932 a mutex that
// is already held, 964 a timed wait that ran out, 131 a failed condition wait,
// -1 a failed allocation, signal set-up or sigwait, or an unexpected try-lock
// error; everything else passes the POSIX error number through.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

typedef pthread_t psThread_t;  // the full pthread_t; 0 is the null thread id
typedef pthread_mutex_t psMutex_t;
typedef pthread_cond_t psCondition_t;
// Other platforms signal a thread through a handle; here it is never written.
typedef void* psThreadHandle_t;
typedef void* (*psThreadFunc_t)(void* argument);

// Nonzero until multi-threaded mode is selected; while nonzero every mutex
// operation returns 0 without touching the mutex.
extern std::atomic<int> bIsSingleThread;
// 1 once psWaitShutdown has taken a shutdown signal; from then on the mutex
// operations and psDestroyCondition return 0 at once, so the exit path never
// blocks on a lock held by a thread that was stopped half-way.
extern std::atomic<int> bInSignalExit;
// Its address is the exit value of a thread stopped with psThreadKill.
extern int ThreadExitCode;

// ---- Thread mode --------------------------------------------------------

// Nonzero selects multi-threaded mode and records the caller as the main
// thread and process; zero selects single-thread mode. Returns 0. Called once,
// before any other thread exists.
int psSetThreadMode(int multi);
// getpid() in single-thread mode, else the recorded main process.
pid_t psGetMainPID(void);
// 1 in single-thread mode; else 1 only on the recorded main thread.
int psIsMainThread(void);
psThread_t psGetMainThreadId(void);
int getGlobalInSignal(void);

// ---- Mutexes ------------------------------------------------------------
// In single-thread mode and during signal exit these return 0 untouched
// (psMutexInit only in single-thread mode).

// Null attributes make an error-checking mutex, so that the holder's second
// lock reports 936 instead of hanging. The name is not used.
int psMutexInit(psMutex_t* mutex, const pthread_mutexattr_t* attributes, const char* name);
int psMutexDestroy(psMutex_t* mutex);
// 0, 936 on deadlock, 102 on any other error. The flags are ignored.
int psMutexLock(psMutex_t* mutex, unsigned short flags);
int psMutexUnlock(psMutex_t* mutex);
// 0 when taken, 932 when held (also by the caller), -1 on any other error.
int psMutexTryLock(psMutex_t* mutex);
// The process mutex bmMutex, with default attributes.
int psbmMutexInit(void);
int psbmMutexDestroy(void);
// Nothing to release on this platform.
void psDestroyAllMutex(void);

// ---- Condition variables ------------------------------------------------
// Conditions made here wait on the monotonic clock, so a step of the time of
// day neither ends a timed wait early nor stretches it.

// The POSIX result; a failure is logged.
int psCreateCondition(psCondition_t* condition);
// The caller holds the mutex. Retries interrupted waits; 0, or 131 after any
// other error (logged).
int psWaitCondition(psCondition_t* condition, psMutex_t* mutex);
// The caller holds the mutex and has already tested *flag. Waits until the
// deadline now + milliseconds, again after every wake-up that finds *flag
// still 0. 0 when *flag is nonzero on a wake-up or at the deadline, 964 when
// the time ran out with *flag 0, any other error number unchanged.
int psTimedWaitCondition(psCondition_t* condition, psMutex_t* mutex, int milliseconds,
                         int* flag);
// Wakes one waiter; 0 or the error number (logged).
int psSignalCondition(psCondition_t* condition);
// Wakes every waiter and destroys the condition once they have left; 0 at
// once during signal exit. Returns the last POSIX result.
int psDestroyCondition(psCondition_t* condition);

// ---- Threads ------------------------------------------------------------

// The parameter block of psThreadCreate; the constructor zeroes every field.
struct ThreadCreate {
  ThreadCreate();

  psThread_t* threadIdP;          // where the new thread's id is stored
  pthread_attr_t* attributesP;    // optional; null: detached, stackSize applies
  psThreadFunc_t startRoutine;
  int* detachedP;                 // set to 0 when caller attributes are joinable
  psThreadHandle_t* handleP;      // not written on this platform
  void* argument;                 // of the start routine
  uint32_t stackSize;             // bytes; 0 for the system default
};

// 109 for a null block, else the result of pthread_create. Without caller
// attributes the thread is detached. The new id is registered with the
// instrumentation even when creation failed.
int psThreadCreate(ThreadCreate* block);
// Runs routine(argument) on a detached thread of its own, for a caller without
// a thread manager: 0, -1 without memory for the start record, or the result
// of psThreadCreate.
int psThreadStartDetached(int (*routine)(void*), void* argument);
// 109 for null attributes, else the POSIX result.
int psSetThreadStackSize(pthread_attr_t* attributes, unsigned int bytes);
// Nothing to set on this platform.
void psSetThreadAttribs(pthread_attr_t* attributes);
int psThread_attr_getdetachstate(const pthread_attr_t* attributes, int* detachState);
// Starts the API library's threads: the block's routine and argument travel in
// a tracked start record that the new thread frees before it calls the
// routine. 109 for a null block, -1 when the record cannot be allocated, else
// the result of psThreadCreate.
int psAPIthreadCreate(ThreadCreate* block, const char* threadName);
void* apiStartFunc(void* startRecord);
void* apiStartFunc2(void* startRecord);

psThread_t psThreadSelf(void);
// Nonzero when the two ids name the same thread.
int psThreadEqual(psThread_t a, psThread_t b);
void psThreadYield(void);
// 0; the handle is not written on this platform.
int psThreadHandleSelf(psThreadHandle_t* handle);
// Ends the instrumentation record, runs the caller's thread-data clean-ups and
// ends the calling thread with the exit value. The handle is not used.
[[noreturn]] void psThreadExit(void* exitValue, psThreadHandle_t handle);
// Sends SIGUSR1 to the thread, which then ends inside psTrapHandler with the
// exit value &ThreadExitCode. A thread inside an ExitDeferral records the kill
// and ends at its next safe point (psThreadDelay, platform::endIfKilled) once
// every deferral is dropped. Returns the result of pthread_kill.
int psThreadKill(psThread_t thread, psThreadHandle_t handle);

namespace platform {
// Held around code that must not be cut off by psThreadKill: the heap, the
// log and trace writers hold locks the whole process needs at shutdown. A
// kill that arrives meanwhile is recorded; dropping the deferral never ends
// the thread (it may be dropped inside a destructor or an unwind, where ending
// would terminate the process), a later safe point does. Not copyable; nests.
class ExitDeferral {
 public:
  ExitDeferral();
  ~ExitDeferral();
  ExitDeferral(const ExitDeferral&) = delete;
  ExitDeferral& operator=(const ExitDeferral&) = delete;
};
// True while a kill recorded inside a deferral waits for a safe point.
bool threadKillPending();
// A safe point: ends the calling thread with &ThreadExitCode when a recorded
// kill waits and no deferral is open; else returns. Call it only where no
// destructor, no unwind and no lock of the caller is on the stack (a thread's
// own loop).
void endIfKilled();
}  // namespace platform
// Sleeps the calling thread; an interrupted sleep is not resumed.
void psThreadDelay(int milliseconds);

// ---- Signals ------------------------------------------------------------

// The pair built by psSetupSignals, in tracked memory (vltFree releases it).
struct psSignalSets {
  sigset_t trapSignals;      // the seven fatal traps (six on x86-64 Linux)
  sigset_t shutdownSignals;  // the eight shutdown signals
};

typedef void (*psSignalHandler_t)(int signalNumber);

// Installs the handler (or SIG_IGN, SIG_DFL) with flags 0 and an empty mask;
// the result of sigaction.
int pkInstallSignalHandler(int signalNumber, psSignalHandler_t handler);
// Ignores SIGXFSZ and blocks the shutdown signals in the calling thread; the
// result of pthread_sigmask.
int psSignalInit(void);
// Called once on the main thread before any other thread exists, so that every
// later thread inherits the blocked shutdown signals. Ignores SIGPIPE, blocks
// the shutdown signals and installs psTrapHandler for the trap signals. Stores
// the pair through pairOut (unless it cannot be allocated: -1). 0 when all
// succeeded, otherwise nonzero.
int psSetupSignals(psSignalSets** pairOut);
// Waits for a shutdown signal; afterwards the process is in signal exit. 0 for
// a received signal, -1 when sigwait failed (logged).
int psWaitShutdown(psSignalSets* pair);
// Handler of the trap signals: SIGUSR1 ends the receiving thread (inside an
// ExitDeferral it only records the kill); every other trap is logged and
// aborts the process.
void psTrapHandler(int signalNumber);
// Restores the default disposition of SIGABRT and aborts.
[[noreturn]] void psAbort(void);
// Code 1 sends SIGTERM to the main process; any other code sends nothing.
void psSignalProcess(int code);
// Sends SIGTERM to the main process; the result of kill.
int psSignalShutdownEvent(void);
// Nothing to unload on this platform.
void psSignalUnload(int code);

namespace platform {

// The kernel thread id (gettid) of the caller: what trace tags and the "%u"
// and "%d" thread texts show, since a pthread_t is an address on this system.
unsigned int traceThreadId(void);

// The absolute deadline of psTimedWaitCondition from a clock reading in
// seconds and microseconds: tv_nsec is always below 1 000 000 000.
timespec timedWaitDeadline(time_t seconds, long microseconds, int milliseconds);

}  // namespace platform
