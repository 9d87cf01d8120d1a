// Signal dispositions and masks are process-wide and signal exit lasts for the
// rest of the process, so every case runs in a child process. A child reports
// the first failed check as its exit code (0 when all held).

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/platform/threads.h"

namespace {

// Runs body in a forked child; returns its exit code, or 1000 + the signal
// that ended it.
int inChild(const std::function<int()>& body) {
  // Buffered output must be written out before the fork; otherwise the child holds a copy of it,
  // and a child that leaves through exit() prints it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  // _exit skips atexit handlers and stdio flushing. Only the low 8 bits of the body's result
  // survive, so check codes have to stay within 0 to 255.
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // Exit codes end at 255, so the 1000 offset keeps the two kinds of ending apart: a child ended
  // by SIGABRT (6) gives 1006.
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool blockedInThisThread(int signalNumber) {
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, signalNumber) == 1;
}

bool ignored(int signalNumber) {
  struct sigaction action;
  sigaction(signalNumber, nullptr, &action);
  return action.sa_handler == SIG_IGN;
}

// Only a blocked signal stays pending, so the caller blocks it first; sigpending covers signals
// sent to the thread and those sent to the process.
bool pending(int signalNumber) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, signalNumber) == 1;
}

void blockInThisThread(int signalNumber) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Written out by hand because the tables in signals.cpp are private to it; a signal added there
// goes unchecked until it is added here.
const int kShutdownSignals[] = {SIGQUIT, SIGTRAP, SIGABRT, SIGTERM,
                                SIGPWR,  SIGXCPU, SIGXFSZ, SIGINT};
const int kTrapSignals[] = {SIGILL, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGUSR1};

// A new thread inherits its creator's mask, which is how one call to psSetupSignals covers threads
// started later. The extra thread checks exactly that; the trap signals must stay open in it,
// since psTrapHandler has to run in the thread that trapped.
TEST(Signals, SetupBlocksShutdownSignalsInLaterThreadsAndIgnoresPipeAndFileSize) {
  EXPECT_EQ(inChild([] {
              psSetThreadMode(1);
              psSignalSets* pair = nullptr;
              if (psSetupSignals(&pair) != 0 || pair == nullptr) return 1;
              if (!ignored(SIGPIPE) || !ignored(SIGXFSZ)) return 2;
              int missing = 0;
              std::thread([&] {
                for (int s : kShutdownSignals)
                  if (!blockedInThisThread(s)) ++missing;
                for (int s : kTrapSignals)
                  if (blockedInThisThread(s)) ++missing;
              }).join();
              if (missing != 0) return 3;
              for (int s : kShutdownSignals)
                if (sigismember(&pair->shutdownSignals, s) != 1) return 4;
              for (int s : kTrapSignals) {
                if (sigismember(&pair->trapSignals, s) != 1) return 5;
                struct sigaction action;
                sigaction(s, nullptr, &action);
                if (action.sa_handler != psTrapHandler) return 6;
              }
              return 0;
            }),
            0);
}

// Once psWaitShutdown has set bInSignalExit, the mutex and condition calls are expected to answer
// 0 even for a mutex another thread holds, so shutdown can't hang on an owner that never lets go.
// Before the signal getGlobalInSignal must still be 0.
TEST(Signals, WaitShutdownTakesTheSignalAndStartsSignalExit) {
  EXPECT_EQ(inChild([] {
              psSetThreadMode(1);
              psSignalSets* pair = nullptr;
              if (psSetupSignals(&pair) != 0) return 1;
              psMutex_t held;
              if (psMutexInit(&held, nullptr, nullptr) != 0) return 2;
              psCondition_t cond;
              if (psCreateCondition(&cond) != 0) return 3;
              // Another thread holds the mutex and never lets go.
              std::atomic<int> locked{0};
              std::thread holder([&] {
                psMutexLock(&held, 1);
                locked = 1;
                pause();
              });
              holder.detach();
              while (locked.load() == 0) psThreadYield();
              if (getGlobalInSignal() != 0) return 4;

              // Sent to the process: only psWaitShutdown can take it.
              kill(getpid(), SIGTERM);
              if (psWaitShutdown(pair) != 0) return 5;
              if (getGlobalInSignal() != 1) return 6;
              // The holder still owns the mutex, so a lock that really waited would hang the child
              // here instead of failing a check.
              if (psMutexLock(&held, 1) != 0) return 7;
              if (psMutexTryLock(&held) != 0) return 8;
              if (psMutexUnlock(&held) != 0) return 9;
              if (psMutexDestroy(&held) != 0) return 10;
              if (psDestroyCondition(&cond) != 0) return 11;
              return 0;
            }),
            0);
}

// The wrong codes go first because a pending SIGTERM stays pending: sent after code 1, they could
// no longer be told apart from it.
TEST(Signals, SignalProcessSendsTermOnlyForCodeOne) {
  EXPECT_EQ(inChild([] {
              psSetThreadMode(1);
              // Unblocked, the SIGTERM would end the child by its default action and inChild would
              // report 1015.
              blockInThisThread(SIGTERM);
              psSignalProcess(2);
              psSignalProcess(0);
              if (pending(SIGTERM)) return 1;
              psSignalProcess(1);
              if (!pending(SIGTERM)) return 2;
              return 0;
            }),
            0);
}

TEST(Signals, ShutdownEventInSingleThreadModeSignalsOnlyThisProcess) {
  // Single-thread mode records no main process; the signal must still go to
  // this process and not to its whole process group.
  EXPECT_EQ(inChild([] {
              // The child leads a process group of its own, so a signal sent to the whole group by
              // mistake reaches the bystander and not the test runner.
              setpgid(0, 0);
              // Forked before SIGTERM is blocked below: a child process inherits the mask, and a
              // bystander that had it blocked would survive a group-wide SIGTERM unnoticed.
              pid_t bystander = fork();
              if (bystander == 0) {
                for (;;) pause();
              }
              psSetThreadMode(0);
              blockInThisThread(SIGTERM);
              if (psSignalShutdownEvent() != 0) return 1;
              int rc = pending(SIGTERM) ? 0 : 2;
              kill(bystander, SIGKILL);
              int status = 0;
              waitpid(bystander, &status, 0);
              if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return 3;
              return rc;
            }),
            0);
}

// A target outside any deferral is ended by psTrapHandler straight from the signal, with
// pthread_exit(&ThreadExitCode). The joined value is therefore the address of that global, not a
// number; a thread that slept through its 60 seconds would give null and fail with 5.
TEST(Signals, ThreadKillEndsOnlyItsTargetWithTheExitCodeAddress) {
  EXPECT_EQ(inChild([] {
              psSetThreadMode(1);
              psSignalSets* pair = nullptr;
              if (psSetupSignals(&pair) != 0) return 1;
              pthread_attr_t joinable;
              pthread_attr_init(&joinable);
              psThread_t target = 0;
              ThreadCreate block;
              block.threadIdP = &target;
              block.attributesP = &joinable;
              block.startRoutine = [](void*) -> void* {
                psThreadDelay(60000);
                return nullptr;
              };
              if (psThreadCreate(&block) != 0) return 2;
              psThreadDelay(50);  // let it reach its sleep
              if (psThreadKill(target, nullptr) != 0) return 3;
              void* value = nullptr;
              if (pthread_join(target, &value) != 0) return 4;
              if (value != &ThreadExitCode || ThreadExitCode != 0) return 5;
              return 0;  // the caller kept running
            }),
            0);
}

// A kill that reaches a thread inside a deferral waits past the drop: the
// deferred work is finished, the thread goes on to its next safe point and
// ends there, nothing after that point runs.
TEST(Signals, AKillInsideADeferralEndsTheThreadAtItsNextSafePoint) {
  EXPECT_EQ(inChild([] {
              psSetThreadMode(1);
              psSignalSets* pair = nullptr;
              if (psSetupSignals(&pair) != 0) return 1;
              // stage orders the two threads: the target sets 1 once its deferral is open, the
              // child's main thread sends the kill and then sets 2 to let it go on. The atomics
              // are static because a routine passed as a plain function pointer can't capture.
              static std::atomic<int> stage{0};
              static std::atomic<int> finished{0}, pendingAtDrop{0}, beyond{0};
              pthread_attr_t joinable;
              pthread_attr_init(&joinable);
              psThread_t target = 0;
              ThreadCreate block;
              block.threadIdP = &target;
              block.attributesP = &joinable;
              block.startRoutine = [](void*) -> void* {
                {
                  platform::ExitDeferral hold;
                  stage = 1;
                  while (stage.load() != 2) sched_yield();
                  finished = 1;
                }
                // Still alive after the drop: the depth is back at 0 but the kill is only
                // recorded, so this reads 1 until a safe point takes it.
                pendingAtDrop = platform::threadKillPending() ? 1 : 0;
                psThreadDelay(60000);
                beyond = 1;
                return nullptr;
              };
              if (psThreadCreate(&block) != 0) return 2;
              while (stage.load() != 1) sched_yield();
              if (psThreadKill(target, nullptr) != 0) return 3;
              // The signal is taken at once; the thread then goes on.
              psThreadDelay(100);
              stage = 2;
              // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time. 30 seconds is less
              // than the 60-second sleep, so a thread that misses the kill fails with 4 before the
              // sleep could return.
              timespec limit{};
              clock_gettime(CLOCK_REALTIME, &limit);
              limit.tv_sec += 30;
              void* value = nullptr;
              if (pthread_timedjoin_np(target, &value, &limit) != 0) return 4;
              if (value != &ThreadExitCode) return 5;
              if (finished.load() != 1 || pendingAtDrop.load() != 1 || beyond.load() != 0) return 6;
              return 0;
            }),
            0);
}

// A deferral held by a destructor: by one run at the end of a scope and by
// one run while an exception unwinds. Ending the thread at the drop would
// unwind through the noexcept destructor and terminate the process; instead
// the thread ends at its loop's safe point and the process exits with its
// own code.
struct HeldByDestructor {
  // Both cases start with stage at 0, since each changes only its own forked child's copy.
  static inline std::atomic<int> stage{0};
  // Destructors are noexcept by default. hold is dropped last, after vltFree: the kill arrives at
  // depth 1, and neither the nested deferrals of the heap calls nor the final drop to 0 may end
  // the thread.
  ~HeldByDestructor() {
    platform::ExitDeferral hold;
    void* scratch = vltMalloc(32, __FILE__, __LINE__);  // a deferral nested in ours
    stage = 1;
    while (stage.load() != 2) sched_yield();
    vltFree(scratch, __FILE__, __LINE__);
  }
};

// Each case leaves the destructor with a recorded kill and ends only later: the first at
// endIfKilled in its loop, the second at psThreadDelay after the catch. Code 42 lies outside the
// check codes 1 to 6, and an abort from std::terminate would show as 1006.
TEST(Signals, AKillInsideADeferralHeldByADestructorEndsTheThreadAndTheProcessExitsWithItsCode) {
  struct Case {
    const char* name;
    void* (*routine)(void*);
  };
  static std::atomic<int> afterDestructor{0}, beyond{0};
  const Case cases[] = {
      {"scope end",
       [](void*) -> void* {
         { HeldByDestructor held; }
         afterDestructor = 1;
         for (;;) {
           platform::endIfKilled();
           beyond = 1;
           sched_yield();
         }
       }},
      {"exception unwind",
       [](void*) -> void* {
         try {
           HeldByDestructor held;
           throw 5;
         } catch (int) {
           afterDestructor = 1;
         }
         psThreadDelay(60000);
         beyond = 1;
         return nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inChild([&c] {
                psSetThreadMode(1);
                psSignalSets* pair = nullptr;
                if (psSetupSignals(&pair) != 0) return 1;
                pthread_attr_t joinable;
                pthread_attr_init(&joinable);
                psThread_t target = 0;
                ThreadCreate block;
                block.threadIdP = &target;
                block.attributesP = &joinable;
                block.startRoutine = c.routine;
                if (psThreadCreate(&block) != 0) return 2;
                while (HeldByDestructor::stage.load() != 1) sched_yield();
                if (psThreadKill(target, nullptr) != 0) return 3;
                psThreadDelay(100);
                HeldByDestructor::stage = 2;
                timespec limit{};
                clock_gettime(CLOCK_REALTIME, &limit);
                limit.tv_sec += 30;
                void* value = nullptr;
                if (pthread_timedjoin_np(target, &value, &limit) != 0) return 4;
                if (value != &ThreadExitCode) return 5;
                if (afterDestructor.load() != 1 || beyond.load() != 0) return 6;
                exit(42);  // the process's own code, through the normal exit path
              }),
              42);
  }
}

// Threads killed while they allocate and free end, every one, and the heap
// is whole for the thread that goes on.
TEST(Signals, ThreadsKilledWhileTheyAllocateEndAndLeaveTheHeapUsable) {
  EXPECT_EQ(inChild([] {
              psSetThreadMode(1);
              psSignalSets* pair = nullptr;
              if (psSetupSignals(&pair) != 0) return 1;
              constexpr int kThreads = 16;
              static std::atomic<int> looping{0};
              pthread_attr_t joinable;
              pthread_attr_init(&joinable);
              psThread_t targets[kThreads] = {};
              for (psThread_t& target : targets) {
                ThreadCreate block;
                block.threadIdP = &target;
                block.attributesP = &joinable;
                block.startRoutine = [](void*) -> void* {
                  // Killed only once in its loop: a thread cut off while the
                  // thread library still starts it is not what this case is about.
                  ++looping;
                  // A thread ends in one of two ways: a signal outside a deferral exits from the
                  // handler, and one inside waits for endIfKilled. Blocks held at that moment may
                  // be left unfreed, but the heap itself must stay consistent.
                  for (;;) {
                    void* a = vltMalloc(64, __FILE__, __LINE__);
                    void* b = vltCalloc(3, 100, __FILE__, __LINE__);
                    a = vltRealloc(a, 4000, __FILE__, __LINE__);
                    vltFree(b, __FILE__, __LINE__);
                    vltFree(a, __FILE__, __LINE__);
                    platform::endIfKilled();  // the loop's safe point
                  }
                };
                if (psThreadCreate(&block) != 0) return 2;
              }
              for (int i = 0; i < 3000 && looping.load() < kThreads; ++i) psThreadDelay(10);
              if (looping.load() < kThreads) return 7;
              psThreadDelay(50);
              for (psThread_t target : targets)
                if (psThreadKill(target, nullptr) != 0) return 3;
              for (psThread_t target : targets) {
                timespec limit{};
                clock_gettime(CLOCK_REALTIME, &limit);
                limit.tv_sec += 30;
                void* value = nullptr;
                if (pthread_timedjoin_np(target, &value, &limit) != 0) return 4;
                if (value != &ThreadExitCode) return 5;
              }
              // A heap lock left held by a killed thread would hang this call, and damaged
              // bookkeeping could break it.
              void* last = vltMalloc(128, __FILE__, __LINE__);
              if (last == nullptr) return 6;
              vltFree(last, __FILE__, __LINE__);
              return 0;
            }),
            0);
}

// With GAnchorP null the thread is "Unknown". The error log is pointed at stderr because
// EXPECT_EXIT matches its text there; SIGILL is 4 on Linux. Ending by SIGABRT works although setup
// blocks it: psAbort restores the default action and abort() unblocks the signal.
TEST(SignalsDeathTest, FatalTrapLogsTheThreadAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_capture::ensureMessageSystem();
        errorLogFile.enabled = 1;
        errorLogFile.stream = stderr;
        psSetThreadMode(1);
        psSignalSets* pair = nullptr;
        psSetupSignals(&pair);
        raise(SIGILL);
      },
      ::testing::KilledBySignal(SIGABRT), "Unknown thread, fatal error, signal 4\n");
}

// Covers the second fallback of callerThreadName: the anchor exists, but get(0) gives null, so the
// name is again "Unknown" and nothing is called through a manager.
TEST(SignalsDeathTest, FatalTrapNamesTheThreadThroughTheAnchor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_capture::ensureMessageSystem();
        errorLogFile.enabled = 1;
        errorLogFile.stream = stderr;
        psSetThreadMode(1);
        psSignalSets* pair = nullptr;
        psSetupSignals(&pair);
        GAnchorP = new DccAnchor();  // no thread manager in slot 0
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGABRT), "Unknown thread, fatal error, signal 11\n");
}

// new_ThreadMgrObject takes the place of psSetupSignals here, and the manager must be in slot 0
// before the raise, as the handler looks it up at that moment. The log format adds the word
// "thread", so returnThreadName gives just "main".
TEST(SignalsDeathTest, FatalTrapNamesTheThreadThroughTheThreadManager) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_capture::ensureMessageSystem();
        errorLogFile.enabled = 1;
        errorLogFile.stream = stderr;
        psSetThreadMode(1);
        tsdCleanUp_t table[kTsdCleanUpEntries] = {};
        Thread_o* manager = new_ThreadMgrObject(table);  // sets up the signals
        GAnchorP = new DccAnchor();
        GAnchorP->store(0, manager);
        raise(SIGFPE);
      },
      ::testing::KilledBySignal(SIGABRT), "main thread, fatal error, signal 8\n");
}

TEST(Signals, InstallHandlerAndSignalInit) {
  EXPECT_EQ(inChild([] {
              if (pkInstallSignalHandler(SIGUSR2, SIG_IGN) != 0 || !ignored(SIGUSR2)) return 1;
              if (pkInstallSignalHandler(SIGUSR2, SIG_DFL) != 0 || ignored(SIGUSR2)) return 2;
              if (pkInstallSignalHandler(-5, SIG_IGN) == 0) return 3;
              if (psSignalInit() != 0) return 4;
              if (!ignored(SIGXFSZ)) return 5;
              for (int s : kShutdownSignals)
                if (!blockedInThisThread(s)) return 6;
              // The child inherits the runner's dispositions, so this holds only while nothing has
              // ignored SIGPIPE before the fork.
              if (ignored(SIGPIPE)) return 7;  // only psSetupSignals ignores it
              return 0;
            }),
            0);
}

}  // namespace
