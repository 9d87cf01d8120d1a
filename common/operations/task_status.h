// The task status of one user operation (a backup or a restore): it owns the
// operation's statistics block, the list of worker tasklets and the queue of
// status messages the workers raise, and it knows the front end's output
// object. The thread that started the operation runs ccMsgLoop, which drains
// the queue into the output object, answers repeated prompts itself from the
// answers it remembered, and refreshes the statistics about once a second.
//
// Threads: workers call ccAddToMsgQueue (holding their tasklet's lock) and
// read ccDidUserAbort; the monitor thread reads ccNewThreadsOK; everything
// else runs on the thread that processes messages. The abort flag and the
// reopen count are atomics for the readers on other threads; the other
// remembered answers are touched only by the processing thread.
#pragma once

#include <atomic>
#include <vector>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/core/mutex_wrappers.h"
#include "common/options/policy_bind.h"

class DFcgLinkedList;
class DccStatusBlock;
class DccStatusOutput;
class DccTaskletMsg;
class DccTaskletStatus;
class Sess_o;
struct corrSTable_t;
struct fifoObject;
struct PerformanceCounterData_t;
namespace operations {
class MsgReleaser;
}

class DccTaskStatus {
 public:
  // Event flags of the restore handlers' event lines: error log, server
  // event log and the session's cached events; with the print flag also the
  // standard output.
  static constexpr uint8_t kEventFlagsLog = 28;
  static constexpr uint8_t kEventFlagsPrint = 31;

  // loopThread 1: a separate thread runs ccMsgLoop; 0: a waiting worker
  // drains the queue itself.
  DccTaskStatus(Sess_o* session, int loopThread);
  virtual ~DccTaskStatus();
  DccTaskStatus(const DccTaskStatus&) = delete;
  DccTaskStatus& operator=(const DccTaskStatus&) = delete;

  // 0, or 102 (after cleaning up) when the tasklet list, the statistics
  // mutex, the message queue or the statistics block cannot be made.
  int ccInitTaskStatus(cliFuncState_t funcState, corrSTable_t* corrTable, const char* text);

  // The answer of the output object, or of the rules of the remembered
  // answers; 140 when nothing answers. Runs on the processing thread.
  virtual int ccProcessMsg(DccTaskletMsg* msg);
  // The new tasklet (numbered from 1), owned by the task status; null when it
  // or its mini statistics cannot be made.
  virtual DccTaskletStatus* ccAddTasklet(Sess_o* session, int miniStat);
  // Counts the tasklet's last deltas, then destroys it.
  virtual void ccDeleteTasklet(DccTaskletStatus* tasklet);
  // Takes ownership of a queued message (the caller holds its tasklet's
  // lock). Without a queue it is processed and destroyed at once and the
  // processing result returned; else the insert's result.
  virtual int ccAddToMsgQueue(DccTaskletMsg* msg);
  virtual void ccSetOutputObject(DccStatusOutput* output, int printFlag, int quietFlag,
                                 int schedLogFlag);
  virtual void ccSetQuietMode(int flag);
  virtual int ccGetQuietMode();
  // 140, or 102 without a tasklet list (the block is still recomputed).
  virtual int ccUpdateStats();

  // Drains and refreshes until *doneFlag is set (another thread sets it),
  // waking at once when a worker posts the wake-up condition and at least
  // once a second. 101 when the abort flag is set at the end, 102 when a
  // drain gave 102, else the last drain's result (0 when none ran).
  int ccMsgLoop(const std::atomic<int>* doneFlag, int waitFlag);
  // Sets the loop's done flag to 1 and wakes the loop, under the wake-up's
  // mutex: the loop cannot miss it between its look at the flag and its
  // wait, and it takes that mutex once more before it returns, so its front
  // end destroys nothing this call still uses. Null status: the flag only.
  static void ccSetDone(DccTaskStatus* status, std::atomic<int>* doneFlag);
  int ccPeriodicUpdates();
  int HandleMessages();
  // For a worker whose question the loop thread has not answered in time:
  // drains the queue on the worker's thread when no loop is running at that
  // moment (the loop and this never process at once). 1 when it drained.
  int ccDrainWithoutLoop();

  // The summary of the ended operation (event log, console, trace) and, after
  // a backup, the last-backup report; on the thread that ran the loop, after
  // the workers ended. Defined with the final statistics.
  void ccFinalStats();
  void ccLastBackupReport();

  int ccDidUserAbort() const { return abortFlag.load(std::memory_order_acquire); }
  void ccSetAbortFlag(int flag) { abortFlag.store(flag, std::memory_order_release); }
  // 0 while a session reopen is in progress.
  int ccNewThreadsOK() const { return reopenCount.load(std::memory_order_acquire) == 0 ? 1 : 0; }

  // Workers that wait for an answer post this so the loop does not sleep out
  // its second.
  conditionBundle* ccGetWakeupCondition() { return &wakeupCondition; }
  DccStatusBlock* ccGetStatusBlock() const { return statBlock; }
  DccStatusOutput* ccGetOutputObject() const { return outputObject; }
  uint8_t ccGetEventFlags() const { return eventFlags; }
  int ccGetLoopThread() const { return loopThread; }
  int ccGetPrintFlag() const { return printFlag; }
  int ccGetSchedLogFlag() const { return schedLogFlag; }
  Sess_o* ccGetSession() const { return session; }
  corrSTable_t* ccGetCorrTable() const { return corrTable; }

 private:
  void CleanupTaskStatus();
  int processWait(DccTaskletMsg* msg);
  int processRenamePrompt(DccTaskletMsg* msg);
  int processFileExists(DccTaskletMsg* msg);
  int processAccessDenied(DccTaskletMsg* msg);
  int processKeyPrompt(DccTaskletMsg* msg);
  int toOutput(DccTaskletMsg* msg);
  int takeNextMessage(DccTaskletMsg** msg);
  // Moves every tasklet's kept messages to out, one list per tasklet in the
  // tasklets' order, each in the order raised.
  void takeTaskletMessages(std::vector<std::vector<DccTaskletMsg*>>* out);
  // Processes one taken message and gives it back to its raiser or frees it
  // (through releaser when one is given).
  int finishMessage(DccTaskletMsg* msg, operations::MsgReleaser* releaser = nullptr);
  // Called with the owner's lock held and its list full: releases the lock
  // until a pass took the list (or the tasklet left the list), and returns
  // with the lock held again.
  void waitForRoom(DccTaskletStatus* owner);

  DccStatusBlock* statBlock = nullptr;
  // Posted by the workers and cleared by the loop at every wake: on lines of
  // its own, apart from what every status callback reads (loopThread,
  // abortFlag, msgQueue), so that a wake costs those readers nothing.
  alignas(64) conditionBundle wakeupCondition{};
  alignas(64) bool wakeupConditionMade = false;
  corrSTable_t* corrTable = nullptr;
  uint8_t eventFlags = kEventFlagsLog;
  int32_t loopThread;
  DccStatusOutput* outputObject = nullptr;
  DFcgLinkedList* tasklets = nullptr;
  uint16_t nextTaskletId = 1;
  int32_t printFlag = 0;
  int32_t quietFlag = 0;
  int32_t schedLogFlag = 0;
  int32_t perfCountersOn = 0;
  PerformanceCounterData_t* perfRecord = nullptr;
  Sess_o* session;
  MutexDesc* statMutex = nullptr;
  fifoObject* msgQueue = nullptr;
  std::atomic<int32_t> abortFlag{0};

  // The remembered answers, in the system's order.
  int32_t waitAnswer = 0;
  int32_t renameAnswer = 0;
  std::atomic<int32_t> reopenCount{0};
  int32_t diskFullSeen = 0;
  int32_t accessAnswerForAll = 0;  // 905 seen
  int32_t accessSkipForAll = 0;    // 904 seen on a prompt whose flag field is 1
  int32_t existsSkipForAll = 0;    // 904 seen
  int32_t existsReplaceForAll = 0; // 905 seen
  int32_t keySkipForAll = 0;       // 962 seen

  // Workers without a loop thread may drain at the same time; only one takes
  // from the queue at once, so none waits on a queue another emptied. (This
  // and what follows change at every pass: apart from the fields above.)
  alignas(64) std::mutex drainMutex;
  // Held while the tasklets' kept messages are taken and processed, so that
  // each tasklet's messages are processed in the order it raised them;
  // recursive, for a message whose processing drains again on its thread.
  std::recursive_mutex taskletDrainMutex;
  // Emptied lists of taken messages, handed to the tasklets in exchange for
  // their full ones; under taskletDrainMutex.
  std::vector<std::vector<DccTaskletMsg*>> spareLists;
  // Held by ccMsgLoop for its whole run and by a worker that drains in its
  // place, so the remembered answers and the output object see one
  // processing thread at a time.
  std::mutex loopMutex;
  // The thread that holds loopMutex; none while nobody does.
  std::atomic<std::thread::id> loopHolder{};
};

namespace operations {

// Kept messages of one tasklet that wake the loop before its time-out.
inline constexpr size_t kPendingWakeBatch = 1024;
// The most messages one tasklet keeps: its raiser then waits until a pass
// of the loop took them (or, when no loop runs, drains them itself after a
// second). Few enough that their blocks come back through the message
// shelves rather than the heap, and stay in the processors' caches.
inline constexpr size_t kPendingMax = 4 * kPendingWakeBatch;

// Test seam: when set, ccInitTaskStatus asks it before making each of its
// four parts (0 tasklet list, 1 statistics mutex, 2 message queue, 3
// statistics block) and treats a nonzero answer as that part failing.
using taskStatusAllocSeam_t = int (*)(int part);
void tsSetAllocSeam(taskStatusAllocSeam_t seam);

}  // namespace operations
