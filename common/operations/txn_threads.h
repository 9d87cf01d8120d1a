// The worker threads of a backup operation: producers ("B/A Txn Producer")
// take backup specifications from the controller's backup-spec queue and run
// them through the backup scan, which fills the producer's transaction queue;
// consumers ("B/A Txn Consumer") take transactions from one queue and send
// them. Both end on a death token from their queue.
//
// Threads: each object is used only by its own thread, except the producer's
// queue, which a consumer of another queue may switch (switchTxnQ, under the
// controller's mutex); it is an atomic. Everything shared goes through the
// controller's requests.
#pragma once

#include <atomic>

#include "common/options/policy_bind.h"

class DccBackupController;
class DccPISnapshot;
class DccTaskletStatus;
class Sess_o;
class dcObject;
struct Comm_p;
struct backupPrivObject_t;
struct backupSpec;
struct bacThreadStart_t;
struct fifoObject;
struct idObject_t;
struct txnConsumerObject_t;
struct txnSpec_t;

// Transaction results the consumer treats apart.
inline constexpr int kTxnNeedsMountPoint = 41;
inline constexpr int kTxnVoteDeferred = 194;
inline constexpr int kTxnLeftInQueue = 125;

class DccTxnProducer {
 public:
  // 102 when the object cannot be made (the operation is aborted), else the
  // result of Run.
  static int DoThread(bacThreadStart_t* block);
  DccTxnProducer() = default;
  virtual ~DccTxnProducer();
  DccTxnProducer(const DccTxnProducer&) = delete;
  DccTxnProducer& operator=(const DccTxnProducer&) = delete;

  int Run(bacThreadStart_t* block);
  int HandleQueue();
  static int IsDisplayable(cliFuncState_t funcState);
  void switchTxnQ(fifoObject* queue);
  static void Cleanup(void* object);

  fifoObject* producerTxnQ() const { return txnQ.load(); }

 private:
  DccBackupController* controller = nullptr;
  Sess_o* sess = nullptr;
  fifoObject* baSpecQ = nullptr;
  DccTaskletStatus* tasklet = nullptr;
  idObject_t* idObject = nullptr;
  std::atomic<fifoObject*> txnQ{nullptr};
  backupPrivObject_t* backupObj = nullptr;
  Comm_p* journal = nullptr;
  Comm_p* journalIn = nullptr;
  DccPISnapshot* snapObj = nullptr;
  backupSpec* curSpec = nullptr;
  bool counted = false;  // numProducers counts this producer
};

class DccTxnConsumer {
 public:
  static int DoThread(bacThreadStart_t* block);
  DccTxnConsumer() = default;
  virtual ~DccTxnConsumer();
  DccTxnConsumer(const DccTxnConsumer&) = delete;
  DccTxnConsumer& operator=(const DccTxnConsumer&) = delete;

  int Run(bacThreadStart_t* block);
  int HandleQueue();
  int HandleRcPrivFlush(txnSpec_t* txn);
  int HandleQueueEnd(int rc);
  static void Cleanup(void* object);

 private:
  void releaseSession();
  // Post-processes a transaction that is given up unsent (125).
  void leftInQueue(txnSpec_t* txn);

  DccBackupController* controller = nullptr;
  Sess_o* sess = nullptr;
  bool sessLocked = false;
  bool lastWasToken = false;
  fifoObject* txnQ = nullptr;
  fifoObject* proxyQ = nullptr;
  DccTaskletStatus* tasklet = nullptr;
  txnConsumerObject_t* txnCons = nullptr;
  txnSpec_t* entry = nullptr;
  txnSpec_t* pending = nullptr;
  idObject_t* idObject = nullptr;
  Comm_p* journal = nullptr;
  dcObject* dcObj = nullptr;
  DccPISnapshot* snapObj = nullptr;
  bool counted = false;
};

// Thread functions and clean-up routines given to the thread manager.
int callDoPThread2(void* block);
int callDoCThread2(void* block);
void callPCleanup2(void* object);
void callCCleanup2(void* object);

namespace operations {

// The session work of the threads, replaceable by a test that runs them
// without a server: signing on a thread's own new session (CheckSession), and
// the check before each transaction (CheckSession2 with the consumer's
// reopen callback). A null member keeps the real call.
struct ThreadSessionCalls {
  int (*signOn)(Sess_o* sess);
  int (*check)(Sess_o* sess, void* reopenContext);
};
// Set it before the operation's threads start; null restores the real calls.
void bacSetThreadSessionCalls(const ThreadSessionCalls* calls);

}  // namespace operations

// A transaction left on a queue that no consumer will send: its
// bookkeeping is completed with code 125.
void bacPostProcessLeft(DccBackupController* controller, void* txn);
