// The performance monitor of a backup operation ("B/A Performance"): once a
// second it looks at the wait accounts and head entries of the queues, and
// every few cycles it adds a consumer to a queue whose producers wait, retires
// one whose consumers wait, and adds or retires producers on the backup-spec
// queue likewise. It stops the producers when all specifications are done,
// aborts the operation when no consumer is left, and, once no producer or
// consumer is counted, tells the front end that the operation has finished.
//
// Threads: the monitor runs on its own thread and reaches the thread
// population only through the controller's requests and the queues' own
// calls. Its cycles run on the operation clock (op_clock.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "common/operations/backup_controller.h"

struct Thread_o;
struct bacThreadStart_t;
struct fifoObject;

class DccBaPerformanceMonitor {
 public:
  static int DoThread(bacThreadStart_t* block);
  explicit DccBaPerformanceMonitor(int timeSeconds);
  virtual ~DccBaPerformanceMonitor() = default;
  DccBaPerformanceMonitor(const DccBaPerformanceMonitor&) = delete;
  DccBaPerformanceMonitor& operator=(const DccBaPerformanceMonitor&) = delete;

  int Run(bacThreadStart_t* block);
  int Monitor();
  static void Cleanup(void* object);

  int32_t monConsumerThreshold() const { return consumerThreshold; }
  int32_t monProducerThreshold() const { return producerThreshold; }
  int32_t monPeriod() const { return period; }

 private:
  // Waits at most one cycle for the controller's wake-up and clears it: true
  // when the whole cycle passed without one.
  bool waitCycle();
  void evaluate();
  // Post-processes what the transaction queues hold as left in queue: every
  // queue, or only those without a consumer running or starting. Death
  // tokens are dropped, or put back when kept. The number of transactions
  // taken out.
  int purgeQueues(bool onlyWithoutConsumers = false, bool keepTokens = false);
  void placeProducerTokens(int producers);
  // The end of the monitor once no producer or consumer is left: 0.
  int endWithLeftovers();

  DccBackupController* controller = nullptr;
  int32_t consumerThreshold;
  int32_t producerThreshold;
  int32_t period;
  std::atomic<int>* finishedFlag = nullptr;
  Thread_o* threadMgr = nullptr;
  fifoObject* baSpecQ = nullptr;
  void* lastHead[kMaxTxnQs];
  void* lastSpecHead;
};

int callDoMThread2(void* block);
void callMCleanup2(void* object);
