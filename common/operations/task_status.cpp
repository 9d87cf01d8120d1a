#include "common/operations/task_status.h"

#include <new>
#include <thread>
#include <vector>

#include "common/comm/session.h"
#include "common/core/fifo_queue.h"
#include "common/core/list_classes.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/tasklet_status.h"
#include "common/platform/platform_constants.h"
#include "common/platform/plugin_table.h"
#include "common/platform/threads.h"

namespace operations {
namespace {

std::atomic<taskStatusAllocSeam_t> allocSeam{nullptr};

bool seamFails(int part) {
  taskStatusAllocSeam_t seam = allocSeam.load();
  return seam != nullptr && seam(part) != 0;
}

// Names the thread that holds the loop's mutex while it does.
class LoopHold {
 public:
  explicit LoopHold(std::atomic<std::thread::id>* holder) : holder(holder) {
    holder->store(std::this_thread::get_id());
  }
  ~LoopHold() { holder->store(std::thread::id()); }
  LoopHold(const LoopHold&) = delete;
  LoopHold& operator=(const LoopHold&) = delete;

 private:
  std::atomic<std::thread::id>* holder;
};

void destroyTasklet(void* data) { delete static_cast<DccTaskletStatus*>(data); }

// Wait answers the task status keeps for every later wait.
bool rememberedWaitAnswer(int answer) { return answer == 909 || answer == 912 || answer == 101; }
bool rememberedRenameAnswer(int answer) {
  return answer == 953 || answer == 955 || answer == 101;
}

// The ids that reach the output object without a rule of their own.
bool isPlainId(uint16_t id) {
  return id == 1 || id == 4 || id == 5 || id == 8 || (id >= 10 && id <= 17) ||
         (id >= 22 && id <= 28) || (id >= 30 && id <= 32) || (id >= 34 && id <= 47) ||
         (id >= 50 && id <= 53) || id == 56;
}

}  // namespace

void tsSetAllocSeam(taskStatusAllocSeam_t seam) { allocSeam.store(seam); }

}  // namespace operations

DccTaskStatus::DccTaskStatus(Sess_o* session, int loopThread)
    : loopThread(loopThread), session(session) {}

DccTaskStatus::~DccTaskStatus() { CleanupTaskStatus(); }

int DccTaskStatus::ccInitTaskStatus(cliFuncState_t funcState, corrSTable_t* corrTable,
                                    const char* text) {
  this->corrTable = corrTable;
  outputObject = nullptr;
  nextTaskletId = 1;
  printFlag = 1;
  quietFlag = 0;
  schedLogFlag = 0;
  perfCountersOn = 0;
  abortFlag.store(0);
  waitAnswer = renameAnswer = diskFullSeen = 0;
  reopenCount.store(0);
  accessAnswerForAll = accessSkipForAll = existsSkipForAll = existsReplaceForAll = 0;
  keySkipForAll = 0;

  if (!wakeupConditionMade && pkInitCb(&wakeupCondition, 0) == 0) wakeupConditionMade = true;
  if (!operations::seamFails(0))
    tasklets = new (std::nothrow) DFcgLinkedList(operations::destroyTasklet);
  if (!operations::seamFails(1)) statMutex = pkCreateMutex();
  if (!operations::seamFails(2)) msgQueue = newfifoObject();
  if (!operations::seamFails(3)) statBlock = new (std::nothrow) DccStatusBlock(funcState, text);
  if (!wakeupConditionMade || tasklets == nullptr || statMutex == nullptr ||
      msgQueue == nullptr || statBlock == nullptr) {
    CleanupTaskStatus();
    return 102;
  }
  if (session != nullptr && session->sessGetUint8(61) == 1) statBlock->lanFreeInUse = 1;

  if (TEST_PERFMON.on) {
    perfRecord = static_cast<PerformanceCounterData_t*>(
        vltCalloc(1, sizeof(PerformanceCounterData_t), __FILE__, __LINE__));
    if (perfRecord != nullptr) {
      initPerformanceCounterData(perfRecord);
      if (perfRecord->enabled) perfCountersOn = 1;
    }
  }
  return 0;
}

void DccTaskStatus::CleanupTaskStatus() {
  delete tasklets;
  tasklets = nullptr;
  if (perfRecord != nullptr) {
    cleanupPerformanceCounterData(perfRecord);
    vltFree(perfRecord, __FILE__, __LINE__);
    perfRecord = nullptr;
  }
  perfCountersOn = 0;
  if (statMutex != nullptr) {
    pkDestroyMutex(statMutex);
    statMutex = nullptr;
  }
  delete statBlock;
  statBlock = nullptr;
  if (wakeupConditionMade) {
    pkDeleteCb(&wakeupCondition);
    wakeupCondition = conditionBundle{};
    wakeupConditionMade = false;
  }
  if (msgQueue != nullptr) {
    // A message still queued when the operation ends early belongs to us;
    // nobody else will ever destroy it.
    void* item = nullptr;
    while (msgQueue->fifoQFlushing(msgQueue, &item) == 0 && item != nullptr)
      delete static_cast<DccTaskletMsg*>(item);
    deletefifoObject(msgQueue);
    msgQueue = nullptr;
  }
}

DccTaskletStatus* DccTaskStatus::ccAddTasklet(Sess_o* taskletSession, int miniStat) {
  if (statMutex == nullptr || tasklets == nullptr || statBlock == nullptr) return nullptr;
  pkAcquireMutex(statMutex);
  DccTaskletStatus* tasklet = new (std::nothrow) DccTaskletStatus(this, taskletSession);
  if (tasklet != nullptr && !tasklet->initOk) {  // its lock or condition is missing
    delete tasklet;
    tasklet = nullptr;
  }
  if (tasklet != nullptr && miniStat == 1) {
    DccMiniStat* mini = statBlock->ccAddMiniStat();
    if (mini == nullptr) {
      delete tasklet;
      tasklet = nullptr;
    } else {
      tasklet->miniStat = mini;
      mini->taskletId = nextTaskletId;
    }
  }
  if (tasklet != nullptr) {
    tasklet->ccSetID(nextTaskletId);
    if (tasklets->InsertAtBottom(tasklet) == nullptr) {
      if (tasklet->miniStat != nullptr) statBlock->ccDeleteMiniStat(tasklet->miniStat);
      delete tasklet;
      tasklet = nullptr;
    } else {
      tasklet->keepsMessages = true;
      ++nextTaskletId;
    }
  }
  pkReleaseMutex(statMutex);
  return tasklet;
}

void DccTaskStatus::ccDeleteTasklet(DccTaskletStatus* tasklet) {
  if (tasklet == nullptr || statMutex == nullptr || tasklets == nullptr) return;
  // The messages it still keeps go on through the queue.
  std::vector<DccTaskletMsg*> kept;
  {
    const int locked = tasklet->ccLock();
    tasklet->keepsMessages = false;
    kept.swap(tasklet->pendingMsgs);
    if (tasklet->roomWanted) pkPostCb(&tasklet->roomCond);
    if (locked == 0) tasklet->ccUnlock();
  }
  for (DccTaskletMsg* msg : kept) {
    if (msgQueue == nullptr || msgQueue->fifoQinsert(msgQueue, msg) != 0) finishMessage(msg);
  }
  pkAcquireMutex(statMutex);
  ccUpdateStats();
  if (tasklet->miniStat != nullptr && statBlock != nullptr) {
    statBlock->ccDeleteMiniStat(tasklet->miniStat);
    tasklet->miniStat = nullptr;
  }
  DFccAbstractCompare byIdentity;  // compares the data pointers
  tasklets->Lock();
  DFcgAbstractListItem* item = tasklets->FindItem(tasklet, &byIdentity);
  tasklets->Unlock();
  if (item != nullptr) tasklets->DeleteItem(item);
  pkReleaseMutex(statMutex);
}

void DccTaskStatus::waitForRoom(DccTaskletStatus* owner) {
  // The thread that drains (a message it processes raising another) would
  // wait for itself: its message takes the queue instead.
  if (loopHolder.load() == std::this_thread::get_id()) return;
  while (owner->keepsMessages && owner->pendingMsgs.size() >= operations::kPendingMax &&
         owner->roomCond.mutex != nullptr) {
    owner->roomWanted = true;
    owner->ccUnlock();
    if (wakeupConditionMade) pkPostCb(&wakeupCondition);
    bool timedOut = true;
    if (pkAcquireMutex(owner->roomCond.mutex) == 0) {
      timedOut = !owner->roomCond.posted && pkTimedWaitCb(&owner->roomCond, 1000) != 0;
      owner->roomCond.posted = 0;
      pkReleaseMutex(owner->roomCond.mutex);
    } else {
      psThreadDelay(1000);
    }
    // Nobody took the list within the second: when no loop is running
    // (a caller that only polls the done flag) this thread drains it.
    if (timedOut) ccDrainWithoutLoop();
    owner->ccLock();
  }
  owner->roomWanted = false;
}

int DccTaskStatus::ccAddToMsgQueue(DccTaskletMsg* msg) {
  if (msgQueue == nullptr) {
    int rc = ccProcessMsg(msg);
    delete msg;
    return rc;
  }
  DccTaskletStatus* owner = msg->owner;
  bool callerHolds = false;
  if (owner != nullptr) {
    // Kept with the tasklet until the next pass takes its messages whole.
    // A handler raising its message already holds the lock.
    callerHolds = owner->ccHoldsLock();
    const int locked = callerHolds ? platform::kRcDeadlock : owner->ccLock();
    bool kept = false;
    size_t count = 0;
    std::vector<DccTaskletMsg*> backlog;
    if ((locked == 0 || locked == platform::kRcDeadlock) && owner->keepsMessages) {
      // A loop that falls this far behind holds its raisers until it took
      // their lists, so that they wait for room instead of holding ever
      // more messages.
      if (owner->pendingMsgs.size() >= operations::kPendingMax) waitForRoom(owner);
      if (!owner->keepsMessages) {
        // Dropped from the list meanwhile: the message takes the queue.
      } else if (owner->pendingMsgs.size() >= operations::kPendingMax) {
        backlog.swap(owner->pendingMsgs);
      } else {
        try {
          owner->pendingMsgs.push_back(msg);
          kept = true;
          count = owner->pendingMsgs.size();
        } catch (const std::bad_alloc&) {
        }
      }
    }
    if (locked == 0) owner->ccUnlock();
    if (kept) {
      // A long backlog wakes the loop before its time-out. A wake-up still
      // posted is not posted again: the loop clears it before the pass it
      // starts, and that pass takes this list behind the message just kept.
      if (count % operations::kPendingWakeBatch == 0 && wakeupConditionMade &&
          __atomic_load_n(&wakeupCondition.posted, __ATOMIC_ACQUIRE) == 0)
        pkPostCb(&wakeupCondition);
      return 0;
    }
    if (!backlog.empty()) {
      if (callerHolds) owner->ccUnlock();
      for (DccTaskletMsg* earlier : backlog)
        if (msgQueue->fifoQinsert(msgQueue, earlier) != 0) finishMessage(earlier);
      if (callerHolds) owner->ccLock();
    }
  }
  // The loop may need this tasklet's lock to refresh the statistics while
  // the queue is full; holding it across the insert could stall both.
  if (callerHolds) owner->ccUnlock();
  int rc = msgQueue->fifoQinsert(msgQueue, msg);
  if (callerHolds) owner->ccLock();
  return rc;
}

void DccTaskStatus::ccSetOutputObject(DccStatusOutput* output, int print, int quiet,
                                      int schedLog) {
  outputObject = output;
  printFlag = print;
  quietFlag = quiet;
  schedLogFlag = schedLog;
  if (outputObject != nullptr) outputObject->ccSetQuietMode(quiet);
  eventFlags = print == 1 ? kEventFlagsPrint : kEventFlagsLog;
}

void DccTaskStatus::ccSetQuietMode(int flag) {
  if (outputObject != nullptr) outputObject->ccSetQuietMode(flag);
}

int DccTaskStatus::ccGetQuietMode() {
  return outputObject != nullptr ? outputObject->ccGetQuietMode() : 0;
}

int DccTaskStatus::ccUpdateStats() {
  if (statBlock == nullptr) return 102;
  int rc = 140;
  if (tasklets != nullptr) {
    // Every tasklet's first take begins before the first lock is taken: each
    // worker ends its callback meanwhile and waits, so that the takes below
    // find their locks free rather than waiting for each worker in turn.
    DFcgLinkedListIterator it(tasklets);
    for (it.First(); !it.IsDone(); it.Next()) {
      auto* tasklet = static_cast<DccTaskletStatus*>(it.GetCurrentDataItem());
      if (tasklet != nullptr) tasklet->ccFirstTakeBegin();
    }
    for (it.First(); !it.IsDone(); it.Next()) {
      auto* tasklet = static_cast<DccTaskletStatus*>(it.GetCurrentDataItem());
      if (tasklet == nullptr) continue;
      statBlock->ccAddDeltaStats(tasklet);
      tasklet->ccFirstTakeEnd();
    }
  } else {
    rc = 102;
  }
  statBlock->ccCalcGeneralStats();
  if (perfCountersOn && perfRecord != nullptr) {
    perfRecord->counter64[0] = statBlock->bytesTransferred;
    perfRecord->counter64[1] = statBlock->bytesBeforeCompression;
    perfRecord->counter32[0] = statBlock->objectsCompleted;
  }
  return rc;
}

// ---- Processing one message ---------------------------------------------------

// Inline: every message the loop takes passes here.
inline int DccTaskStatus::toOutput(DccTaskletMsg* msg) {
  return outputObject != nullptr ? outputObject->ccStatusOutput(statBlock, msg) : 140;
}

int DccTaskStatus::processWait(DccTaskletMsg* msg) {
  auto* wait = static_cast<DccTaskletMsgWait*>(msg);
  if (waitAnswer != 0) {
    wait->answer = waitAnswer;
  } else {
    if (outputObject != nullptr) outputObject->ccStatusOutput(statBlock, msg);
    if (operations::rememberedWaitAnswer(wait->answer)) waitAnswer = wait->answer;
  }
  return waitAnswer == 101 ? 101 : 140;
}

int DccTaskStatus::processRenamePrompt(DccTaskletMsg* msg) {
  auto* prompt = static_cast<DccTaskletMsgNamePrompt*>(msg);
  if (renameAnswer != 0) {
    prompt->answer = renameAnswer;
  } else {
    if (outputObject != nullptr) outputObject->ccStatusOutput(statBlock, msg);
    if (operations::rememberedRenameAnswer(prompt->answer)) renameAnswer = prompt->answer;
  }
  return renameAnswer == 101 ? 101 : 140;
}

int DccTaskStatus::processFileExists(DccTaskletMsg* msg) {
  if (outputObject == nullptr) return 140;
  auto* exists = static_cast<DccTaskletMsgFileError*>(msg);
  // 905 is yes to all (replace), 904 no to all (skip).
  if (existsReplaceForAll)
    exists->replaceChoice = 3;
  else if (existsSkipForAll)
    exists->replaceChoice = 2;
  int rc = outputObject->ccStatusOutput(statBlock, msg);
  if (exists->answer == 905) existsReplaceForAll = 1;
  if (exists->answer == 904) existsSkipForAll = 1;
  return rc;
}

int DccTaskStatus::processAccessDenied(DccTaskletMsg* msg) {
  auto* denied = static_cast<DccTaskletMsgFileError*>(msg);
  if (schedLogFlag && denied->replaceChoice == 2) {
    denied->answer = 905;
    return 140;
  }
  if (denied->firstFlag == 1 && accessSkipForAll) {
    denied->answer = 904;
    return 140;
  }
  if (outputObject == nullptr) return 140;
  if (accessAnswerForAll) denied->secondFlag = 1;
  int rc = outputObject->ccStatusOutput(statBlock, msg);
  if (denied->answer == 905) accessAnswerForAll = 1;
  if (denied->answer == 904 && denied->firstFlag == 1) accessSkipForAll = 1;
  return rc;
}

int DccTaskStatus::processKeyPrompt(DccTaskletMsg* msg) {
  auto* key = static_cast<DccTaskletMsgKey*>(msg);
  if (keySkipForAll) {
    key->answer = 159;
    return 140;
  }
  if (outputObject == nullptr) return 140;
  int rc = outputObject->ccStatusOutput(statBlock, msg);
  if (key->answer == 962) {
    key->answer = 159;
    keySkipForAll = 1;
  } else if (key->answer == 0) {
    key->answer = 140;
  }
  return rc;
}

int DccTaskStatus::ccProcessMsg(DccTaskletMsg* msg) {
  const uint16_t id = msg->msgID;
  if (TR_GENERAL) TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "DccTaskletMsg.msgID ==> %d\n", id);
  if (statBlock != nullptr) statBlock->lastMsgId = static_cast<uint8_t>(id & 0xff);
  if (operations::isPlainId(id)) return toOutput(msg);
  switch (id) {
    case 2:
    case 3:
      if (statBlock != nullptr && (msg->statusKind == 14 || msg->statusKind == 37))
        statBlock->activitySeen = 1;
      return toOutput(msg);
    case 6:
    case 21:
      return processWait(msg);
    case 9:
      return processRenamePrompt(msg);
    case 7:
    case 33:
      if (msg->subState == 1)
        reopenCount.fetch_add(1, std::memory_order_acq_rel);
      else if (msg->subState == 2 || msg->subState == 4)
        reopenCount.fetch_sub(1, std::memory_order_acq_rel);
      return toOutput(msg);
    case 18:
      return processFileExists(msg);
    case 19:
      diskFullSeen = 1;
      return toOutput(msg);
    case 20:
      return processAccessDenied(msg);
    case 29:
      return processKeyPrompt(msg);
    case 48:
      if (statBlock != nullptr) {
        auto* lanFree = static_cast<DccTaskletMsgLanFreeStats*>(msg);
        statBlock->lanFreeBytes1 += lanFree->counters[0];
        statBlock->lanFreeBytes2 += lanFree->counters[1];
        statBlock->lanFreeBytes3 += lanFree->counters[2];
        statBlock->lanFreeBytes4 += lanFree->counters[3];
      }
      return toOutput(msg);
    default:
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "Invalid DccTaskletMsg.msgID ==> %d\n", id);
      return 140;
  }
}

// ---- The loop -------------------------------------------------------------------

int DccTaskStatus::ccPeriodicUpdates() {
  if (statMutex == nullptr) return 102;
  pkAcquireMutex(statMutex);
  int rc = ccUpdateStats();
  if (perfCountersOn && perfRecord != nullptr) reportPerformanceCounterData(perfRecord);
  if (outputObject != nullptr && rc == 140) rc = outputObject->ccPeriodicUpdate(statBlock);
  pkReleaseMutex(statMutex);
  return rc;
}

int DccTaskStatus::takeNextMessage(DccTaskletMsg** msg) {
  *msg = nullptr;
  std::lock_guard<std::mutex> guard(drainMutex);
  if (msgQueue->fifoQreturnIndex0(msgQueue) == nullptr) return 0;
  void* item = nullptr;
  int rc = msgQueue->fifoQget(msgQueue, &item);
  *msg = static_cast<DccTaskletMsg*>(item);
  return rc;
}

void DccTaskStatus::takeTaskletMessages(std::vector<std::vector<DccTaskletMsg*>>* out) {
  if (statMutex == nullptr || tasklets == nullptr) return;
  pkAcquireMutex(statMutex);
  DFcgLinkedListIterator it(tasklets);
  for (it.First(); !it.IsDone(); it.Next()) {
    auto* tasklet = static_cast<DccTaskletStatus*>(it.GetCurrentDataItem());
    if (tasklet == nullptr) continue;
    // The list changes hands whole; the tasklet goes on with an empty one
    // that kept its room from an earlier pass, made ready before the lock
    // is taken, so that the worker waits for a swap only.
    bool ready = true;
    try {
      out->emplace_back();
      if (!spareLists.empty()) {
        out->back().swap(spareLists.back());
        spareLists.pop_back();
      }
    } catch (const std::bad_alloc&) {
      ready = false;  // the messages stay with the tasklet for the next pass
    }
    tasklet->ccFirstTakeBegin();
    const int locked = tasklet->ccLock();
    if (locked == 0 || locked == platform::kRcDeadlock) {
      if (ready && !tasklet->pendingMsgs.empty()) out->back().swap(tasklet->pendingMsgs);
      if (tasklet->roomWanted && tasklet->pendingMsgs.empty()) pkPostCb(&tasklet->roomCond);
      if (locked == 0) tasklet->ccUnlock();
    }
    tasklet->ccFirstTakeEnd();
    if (ready && out->back().empty()) {
      try {
        spareLists.push_back(std::move(out->back()));
      } catch (const std::bad_alloc&) {
      }
      out->pop_back();
    }
  }
  pkReleaseMutex(statMutex);
}

// Inline: the loop calls it for every message it takes.
inline int DccTaskStatus::finishMessage(DccTaskletMsg* msg, operations::MsgReleaser* releaser) {
  int rc = ccProcessMsg(msg);
  if (msg->replyWanted.load(std::memory_order_acquire) == 1) {
    // The raiser owns a message it waits on: after the flag is cleared it
    // may read the answer and destroy the message at any moment.
    DccTaskletStatus* owner = msg->owner;
    msg->replyWanted.store(0, std::memory_order_release);
    if (owner != nullptr) pkPostCb(&owner->replyCond);
  } else if (releaser != nullptr) {
    releaser->release(msg);
  } else {
    delete msg;
  }
  if (rc == 101) ccSetAbortFlag(1);
  return rc;
}

int DccTaskStatus::HandleMessages() {
  int rc = ccPeriodicUpdates();
  if (rc == 101) ccSetAbortFlag(1);
  if (msgQueue == nullptr) return rc;
  while (msgQueue->fifoQreturnIndex0(msgQueue) != nullptr) {
    DccTaskletMsg* msg = nullptr;
    int getRc = takeNextMessage(&msg);
    if (getRc != 0) {
      // A queue that cannot give its front item would fail the same way
      // again at once; the next drain looks at it again.
      rc = getRc;
      break;
    }
    if (msg == nullptr) continue;  // another drainer took it
    rc = finishMessage(msg);
  }
  // The tasklets' own messages, taken whole under one drain at a time so
  // that two drainers never split one tasklet's messages out of order.
  std::lock_guard<std::recursive_mutex> guard(taskletDrainMutex);
  std::vector<std::vector<DccTaskletMsg*>> taken;
  takeTaskletMessages(&taken);
  // A message was written on its raiser's processor: it is fetched a few
  // messages ahead, so that the loop does not wait for each in turn.
  constexpr size_t kAhead = 8;
  operations::MsgReleaser releaser;
  for (std::vector<DccTaskletMsg*>& list : taken) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (i + kAhead < list.size()) __builtin_prefetch(list[i + kAhead]);
      rc = finishMessage(list[i], &releaser);
    }
    list.clear();
    try {
      spareLists.push_back(std::move(list));
    } catch (const std::bad_alloc&) {
    }
  }
  return rc;
}

int DccTaskStatus::ccDrainWithoutLoop() {
  if (loopHolder.load() == std::this_thread::get_id()) return 0;  // this thread drains already
  std::unique_lock<std::mutex> running(loopMutex, std::try_to_lock);
  if (!running.owns_lock()) return 0;
  operations::LoopHold hold(&loopHolder);
  int rc = HandleMessages();
  if (rc == 101) ccSetAbortFlag(1);
  return 1;
}

void DccTaskStatus::ccSetDone(DccTaskStatus* status, std::atomic<int>* doneFlag) {
  conditionBundle* wakeup = status != nullptr && status->wakeupConditionMade ? &status->wakeupCondition : nullptr;
  if (wakeup != nullptr && pkAcquireMutexNested(wakeup->mutex) == 0) {
    if (doneFlag != nullptr) doneFlag->store(1);
    pkPostCb(wakeup);
    pkReleaseMutexNested(wakeup->mutex);
  } else if (doneFlag != nullptr) {
    doneFlag->store(1);
  }
}

int DccTaskStatus::ccMsgLoop(const std::atomic<int>* doneFlag, int waitFlag) {
  // A worker draining in the loop's absence finishes its pass first.
  std::lock_guard<std::mutex> running(loopMutex);
  operations::LoopHold hold(&loopHolder);
  int rc = 0;
  auto done = [doneFlag] { return doneFlag != nullptr && doneFlag->load() != 0; };
  if (!done()) {
    rc = HandleMessages();
    if (waitFlag != 0) {
      for (;;) {
        if (rc == 102) return 102;
        TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                      "DccTaskStatus::ccMsgLoop: Before thread delay\n");
        if (wakeupConditionMade && pkAcquireMutex(wakeupCondition.mutex) == 0) {
          // The finisher sets the done flag under this mutex and posts.
          if (!wakeupCondition.posted && !done()) pkTimedWaitCb(&wakeupCondition, 1000);
          wakeupCondition.posted = 0;
          pkReleaseMutex(wakeupCondition.mutex);
        } else {
          psThreadDelay(1000);
        }
        TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                      "DccTaskStatus::ccMsgLoop: After thread delay\n");
        if (done()) break;
        rc = HandleMessages();
      }
    }
  }
  // A finisher that set the flag may still be inside the wake-up's mutex:
  // once this thread has had it, the task status may be destroyed.
  if (done() && wakeupConditionMade && pkAcquireMutex(wakeupCondition.mutex) == 0)
    pkReleaseMutex(wakeupCondition.mutex);
  if (outputObject != nullptr) outputObject->ccEraseProgressInd(1);
  HandleMessages();
  return ccDidUserAbort() ? 101 : rc;
}
