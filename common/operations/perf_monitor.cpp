#include "common/operations/perf_monitor.h"

#include <new>

#include "common/core/circular_queue.h"
#include "common/core/fifo_queue.h"
#include "common/core/thread_manager.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/op_clock.h"
#include "common/operations/task_status.h"
#include "common/operations/txn_threads.h"
#include "common/sources/pi_snapshot.h"

namespace {

// A remembered head entry that stands for "no entry".
void* const kNoHead = reinterpret_cast<void*>(static_cast<intptr_t>(-3));

// One monitor cycle: the longest wait for the controller's wake-up.
constexpr int kCycleMs = 1000;

void* remembered(void* head) { return head == nullptr || head == kDeathToken ? kNoHead : head; }

}  // namespace

int callDoMThread2(void* block) { return DccBaPerformanceMonitor::DoThread(static_cast<bacThreadStart_t*>(block)); }
void callMCleanup2(void* object) { DccBaPerformanceMonitor::Cleanup(object); }

DccBaPerformanceMonitor::DccBaPerformanceMonitor(int timeSeconds)
    : consumerThreshold(timeSeconds * 1000),
      producerThreshold(timeSeconds * -1000),
      period(timeSeconds / 5 > 1 ? timeSeconds / 5 : 1) {
  for (void*& head : lastHead) head = kNoHead;
  lastSpecHead = kNoHead;
}

int DccBaPerformanceMonitor::DoThread(bacThreadStart_t* block) {
  auto* monitor = new (std::nothrow) DccBaPerformanceMonitor(block->timeSeconds);
  if (monitor == nullptr) {
    bacFreeThreadStart(block);
    return 102;
  }
  return monitor->Run(block);
}

int DccBaPerformanceMonitor::Run(bacThreadStart_t* block) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Entering --> DccBaPerformanceMonitor::baPfmThread\n");
  controller = block->controller;
  finishedFlag = block->isBaCFinishedP;
  threadMgr = block->threadMgr;
  baSpecQ = block->baSpecQ;
  bacFreeThreadStart(block);
  if (threadMgr != nullptr) threadMgr->RegisterCleanUp(threadMgr, callMCleanup2, this);
  for (;;) {
    // At most a second, less when the controller posts that a thread has
    // started or ended or the operation was aborted.
    waitCycle();
    const bool bothStarted = controller->bacBoolRequest(bacGetConsumerStarted) != 0 &&
                             controller->bacBoolRequest(bacGetProducerStarted) != 0;
    // A producer that ended before any consumer started (its consumer
    // could not be started) leaves nothing to wait for either.
    const bool producersGone = controller->bacBoolRequest(bacGetProducerStarted) != 0 &&
                               controller->bacChangeReturnNum(bacNumProducers, 0, nullptr) == 0 &&
                               controller->bacChangeReturnNum(bacProducersExiting, 0, nullptr) == 0 &&
                               controller->bacProducerInTransit() == 0;
    if (bothStarted || producersGone || controller->bacBoolRequest(bacGetAbort) != 0) {
      controller->bacBoolRequest(bacSetMonitorStarted);
      // The wake-up this loop took may have been for the monitor too (the
      // specifications done already): its first cycle looks at once.
      pkPostCb(controller->bacThreadEnded());
      return Monitor();
    }
  }
}

bool DccBaPerformanceMonitor::waitCycle() {
  conditionBundle* ended = controller->bacThreadEnded();
  if (pkAcquireMutex(ended->mutex) != 0) {
    operations::opSleepMs(kCycleMs);
    return true;
  }
  const bool timedOut = !ended->posted && operations::opTimedWaitCb(ended, kCycleMs) != 0;
  ended->posted = 0;
  pkReleaseMutex(ended->mutex);
  return timedOut;
}

void DccBaPerformanceMonitor::placeProducerTokens(int producers) {
  for (int i = 0; i < producers; ++i) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Placing death token on ba Spec Q.\n");
    baSpecQ->fifoQinsertB4DT(baSpecQ, kDeathToken);
  }
  baSpecQ->fifoQpostConsumer(baSpecQ);
}

int DccBaPerformanceMonitor::purgeQueues(bool onlyWithoutConsumers, bool keepTokens) {
  int purged = 0;
  for (int i = 0; i < kMaxTxnQs; ++i) {
    txnQSlot_t slot;
    if (!controller->bacGetSlot(i, &slot)) continue;
    if (onlyWithoutConsumers && (slot.numConsumers > 0 || slot.consumerStartPending > 0)) continue;
    fifoObject* queue = slot.queue;
    TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Purging txnQ %p.\n", static_cast<void*>(queue));
    void* item = nullptr;
    int tokens = 0;
    while (queue->fifoQreturnNumEntries(queue) > 0 && queue->fifoQFlushing(queue, &item) == 0) {
      if (item == kDeathToken) ++tokens;
      if (item == nullptr || item == kDeathToken) continue;
      bacPostProcessLeft(controller, item);
      ++purged;
    }
    for (int t = 0; keepTokens && t < tokens; ++t) queue->fifoQinsertB4DT(queue, kDeathToken);
    queue->fifoQpostProducer(queue);
  }
  return purged;
}

int DccBaPerformanceMonitor::Monitor() {
  TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Entering --> DccBaPerformanceMonitor::Monitor\n");
  int cycles = 0;
  int64_t cycleStart = operations::opNowMs();
  for (;;) {
    // Evaluations stay `period` seconds apart however often the controller
    // wakes the monitor: a cycle counts once its second is over.
    const bool fullSecond = waitCycle();
    const int64_t now = operations::opNowMs();
    if (fullSecond || now - cycleStart >= kCycleMs) {
      ++cycles;
      // Woken early, the part of a second left over counts towards the next.
      cycleStart = fullSecond ? now : cycleStart + kCycleMs;
    }

    const int consumers = controller->bacChangeReturnNum(bacNumConsumers, 0, nullptr);
    const int producers = controller->bacChangeReturnNum(bacNumProducers, 0, nullptr);
    void* head = baSpecQ->fifoQreturnIndex0(baSpecQ);
    DccPISnapshot* snap = controller->bacGetSnapObject();
    const int snapThreads = snap != nullptr ? snap->cbThreadChangeNumReturn(0) : 0;
    if (TR_PFM_DETAIL) baSpecQ->fifoQdump(baSpecQ);
    TRACE_Fkt(__FILE__, __LINE__)(TR_PFM_DETAIL, "consumers: %d, producers: %d, snapCBThreads: %d  on baSpecQ %d.\n",
                                  consumers, producers, snapThreads,
                                  static_cast<int>(baSpecQ->fifoQreturnNumEntries(baSpecQ)));
    // An aborted operation does not wait for its specifications to be
    // counted done: a queue that lost its consumer never post-processes the
    // end of its specifications, and its producers would wait for work for
    // ever beside a consumer of another queue that waits for its first entry.
    const bool aborted = controller->bacBoolRequest(bacGetAbort) != 0;
    const bool specsDone = head == nullptr && controller->bacBoolRequest(bacGetSpecsComplete) != 0 &&
                           (aborted || controller->bacChangeReturnNum(bacNumBaSpecs, 0, nullptr) < 1);
    if (consumers > 0) {
      if (specsDone && producers > 0) placeProducerTokens(producers);
      // A producer blocked on a full queue without a consumer would never
      // take its death token: what it queued is never sent now.
      if (aborted) purgeQueues(true);
    } else if (producers > 0) {
      // A consumer on its way in is not "no consumer".
      if (controller->bacThreadsStarting() > 0) continue;
      if (specsDone) placeProducerTokens(producers);
      // What the producers queued is never sent: unless a thread has
      // recorded why already, the operation must not end as a success.
      controller->bacSetRc(kTxnLeftInQueue, nullptr);
      controller->bacAbortProcessing();
      purgeQueues();
    } else {
      // A thread on its way in counts as running.
      if (controller->bacChangeReturnNum(bacProducersExiting, 0, nullptr) > 0 ||
          controller->bacThreadsStarting() > 0)
        continue;
      if (threadMgr == nullptr || threadMgr->AnyChildren(threadMgr) == 0) return endWithLeftovers();
      if (snapThreads > 0) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Monitor(): Producers/Consumers gone; cbThreads left: %d.\n",
                                      snapThreads);
        return endWithLeftovers();
      }
      TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "ERROR - lost track of number of threads.\n");
      fifoObject* queue = nullptr;
      for (int index = controller->bacTxnQRequest(&queue, bacQIterate, 0, nullptr, nullptr); index >= 0;
           index = controller->bacTxnQRequest(&queue, bacQIterate, index + 1, nullptr, nullptr))
        if (queue->fifoQreturnNumEntries(queue) == 0) queue->fifoQinsertB4DT(queue, kDeathToken);
      if (baSpecQ->fifoQreturnNumEntries(baSpecQ) == 0) baSpecQ->fifoQinsertB4DT(baSpecQ, kDeathToken);
    }

    baSpecQ->fifoQpostConsumer(baSpecQ);
    for (int i = 0; i < kMaxTxnQs; ++i) {
      txnQSlot_t slot;
      if (!controller->bacGetSlot(i, &slot)) continue;
      slot.queue->fifoQpostProducer(slot.queue);
      if (slot.consumerStartPending == 0) slot.queue->fifoQpostConsumer(slot.queue);
    }

    if (cycles < period) continue;
    evaluate();
    cycles = 0;
  }
}

int DccBaPerformanceMonitor::endWithLeftovers() {
  // No thread is left to send what a queue still holds (work handed to a
  // queue whose consumers had gone): the operation must not end as a
  // success. An aborted one has recorded its cause, or the front end's stop.
  if (purgeQueues(false, true) > 0 && controller->bacBoolRequest(bacGetAbort) == 0)
    controller->bacSetRc(kTxnLeftInQueue, nullptr);
  return 0;
}

void DccBaPerformanceMonitor::evaluate() {
  // No journal daemon here, so no ping for it.
  for (int i = 0; i < kMaxTxnQs; ++i) {
    txnQSlot_t slot;
    if (!controller->bacGetSlot(i, &slot)) continue;
    fifoObject* queue = slot.queue;
    const int w = queue->fifoQreturnWaitTime(queue);
    void* h = queue->fifoQreturnIndex0(queue);
    TRACE_Fkt(__FILE__, __LINE__)(TR_PFM_DETAIL,
                                  "Txn queue (%p) wait time is: %d, consumer threshold: %d, producer threshold: %d.\n",
                                  static_cast<void*>(queue), w, consumerThreshold, producerThreshold);
    TRACE_Fkt(__FILE__, __LINE__)(TR_PFM_DETAIL, "Current txn Q entry is %p, previous entry is %p\n", h, lastHead[i]);
    int change;
    if (w < producerThreshold || (h != nullptr && h != kDeathToken && h == lastHead[i])) {
      if (controller->bacNewCPRequest(bacNewConsumer, queue) == 1) {
        queue->fifoQchangeMaxQSize(queue, 3);
        fifoObject* q = queue;
        if (controller->bacTxnQRequest(&q, bacQNumProducers, 0, nullptr, nullptr) <= 0) {
          queue->fifoQinsertB4DT(queue, kDeathToken);
          controller->bacTxnQRequest(&q, bacQDeathtokens, 1, nullptr, nullptr);
        }
      }
      change = w;
    } else if (w > consumerThreshold && slot.numProducers > 0 &&
               slot.numConsumersCreated > slot.numConsumersDeathtoken + 1) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "numConsumersCreated is %d, numConsumersDeathtoken is %d\n",
                                    slot.numConsumersCreated, slot.numConsumersDeathtoken);
      fifoObject* q = queue;
      queue->fifoQchangeMaxQSize(queue, -3);
      controller->bacTxnQRequest(&q, bacQRetireTokens, 1, nullptr, nullptr);
      queue->fifoQinsertB4DT(queue, kDeathToken);
      controller->bacTxnQRequest(&q, bacQDeathtokens, 1, nullptr, nullptr);
      producerThreshold -= 1000 * period;
      change = w;
    } else {
      change = w / 8;
    }
    queue->fifoQchangeWaitTime(queue, -change);
    TRACE_Fkt(__FILE__, __LINE__)(TR_PFM_DETAIL, "Txn queue change is %d\n", change);
    lastHead[i] = remembered(h);
  }

  const int w = baSpecQ->fifoQreturnWaitTime(baSpecQ);
  void* h = baSpecQ->fifoQreturnIndex0(baSpecQ);
  TRACE_Fkt(__FILE__, __LINE__)(TR_PFM_DETAIL, "Current ba Spec Q entry is %p, previous entry is %p\n", h,
                                lastSpecHead);
  if (h == nullptr) {
    if (w > consumerThreshold && controller->bacChangeReturnNum(bacNumProducers, 0, nullptr) > 1) {
      baSpecQ->fifoQinsertB4DT(baSpecQ, kDeathToken);
      baSpecQ->fifoQchangeWaitTime(baSpecQ, -w);
    } else {
      baSpecQ->fifoQchangeWaitTime(baSpecQ, -(w / 8));
    }
    lastSpecHead = kNoHead;
  } else {
    if (h != kDeathToken && h == lastSpecHead) controller->bacNewCPRequest(bacNewProducer, nullptr);
    baSpecQ->fifoQchangeWaitTime(baSpecQ, -w);
    lastSpecHead = remembered(h);
  }
}

void DccBaPerformanceMonitor::Cleanup(void* object) {
  auto* monitor = static_cast<DccBaPerformanceMonitor*>(object);
  TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Entering --> DccBaPerformanceMonitor::CleanupThread\n");
  DccBackupController* bac = monitor->controller;
  // The front end destroys the controller once the flag is set: not while a
  // producer or consumer still uses it.
  for (int iteration = 0;; ++iteration) {
    const int consumers = bac->bacChangeReturnNum(bacNumConsumers, 0, nullptr);
    const int producers = bac->bacChangeReturnNum(bacNumProducers, 0, nullptr);
    const int exiting = bac->bacChangeReturnNum(bacProducersExiting, 0, nullptr);
    const int starting = bac->bacThreadsStarting();
    if (consumers <= 0 && producers <= 0 && exiting <= 0 && starting <= 0) break;
    if (iteration % 5 == 0)
      TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "consumers: %d, producers: %d, iteration %d.\n", consumers,
                                    producers, iteration);
    operations::opSleepMs(1000);
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Setting isBaCFinishedP to true\n");
  DccTaskStatus* status = bac->bacGetTaskObject();
  std::atomic<int>* flag = monitor->finishedFlag;
  delete monitor;
  // Once the flag is set the front end may destroy the controller and its
  // task status at any moment; the loop wakes at once.
  DccTaskStatus::ccSetDone(status, flag);
}
