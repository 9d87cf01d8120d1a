// The backup controller: one backup or archive operation run by several
// threads. A front end creates it, calls bacInit (which starts the first
// producer and the performance monitor), hands it one backup specification
// after another (bacRequestHandler), says there are no more (bacBoolRequest
// 8) and sits in bacWaitTillComplete until every worker has ended. Producers
// turn specifications into transactions on transaction queues, consumers send
// them, the monitor adds and retires threads.
//
// The controller owns everything the threads share: the queues, the counters
// behind every start and stop decision, the flags threads raise, the first
// error of the operation and the table of transaction queues. The threads
// reach it only through the request calls, which take a request code
// (baCtype_t).
//
// Threads: the counters and both tables are under one mutex; the flags are
// atomics (each has one kind of writer and is only raised, except
// producerInTransit); the first error and its file specification are written
// under the mutex, so two threads failing at once cannot lose the first one.
// The front end's finished flag is an atomic the monitor's clean-up sets once
// no producer or consumer is counted any more.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/core/mutex_wrappers.h"
#include "common/options/policy_bind.h"

class DccPISnapshot;
class DccStatusOutput;
class DccTaskStatus;
class DccTxnProducer;
class Sess_o;
struct Comm_p;
struct LinkedList_t;
struct Thread_o;
struct backupSpec;
struct fifoObject;
struct fileSpec_t;
struct idObject_t;
struct sessCloneData;

// The request codes of the controller's request calls.
enum baCtype_t : int {
  // bacChangeReturnNum
  bacNumProducers = 2,
  bacProducerSessOpened = 3,
  bacProducerSessAllowed = 4,
  bacNumConsumers = 5,
  bacNumBaSpecs = 6,
  bacJbbSpecs = 9,
  bacProducersExiting = 41,
  // bacBoolRequest (every code not listed answers specsComplete, as 7)
  bacGetSpecsComplete = 7,
  bacSetSpecsComplete = 8,
  bacGetConsumerStarted = 12,
  bacSetConsumerStarted = 13,
  bacGetProducerStarted = 14,
  bacSetProducerStarted = 15,
  bacGetMonitorStarted = 16,
  bacSetMonitorStarted = 17,
  bacClearProducerInTransit = 18,
  bacSetConsumerInError = 19,
  bacSetAbort = 20,
  bacGetAbort = 21,
  bacGetFinished = 22,
  bacGetCollocation = 23,
  bacGetHoldSpecs = 24,
  // bacNewCPRequest
  bacNewProducer = 10,
  bacNewConsumer = 11,
  // bacTxnQRequest
  bacQNumConsumers = 25,
  bacQNumProducers = 26,
  bacQConsumersCreated = 27,
  bacQDeathtokens = 28,
  bacQStartPending = 29,
  bacQShare = 30,
  bacQIterate = 31,
  bacQRegister = 32,
  bacQDeferred = 33,
  bacQQuiesced = 34,
  bacQProxying = 35,
  bacQDeferredCount = 36,
  bacQSharing = 37,
  bacQSwitch = 38,
  bacQRetireTokens = 39,
  bacQHandBacks = 40,
};

// Bits of bacInitFlag.
inline constexpr uint32_t kBacConsumerSessions = 0x1;  // consumers open sessions of their own
inline constexpr uint32_t kBacNoMoreProducers = 0x2;
inline constexpr uint32_t kBacCollocation = 0x4;
inline constexpr uint32_t kBacHoldSpecs = 0x8;  // hold specifications until all are queued

inline constexpr int kMaxTxnQs = 50;
inline constexpr int kProducersPerTxnQ = 7;
inline constexpr int kDeferredTxnQs = 7;

// One slot of the transaction-queue table; free while queue is null.
struct txnQSlot_t {
  fifoObject* queue;
  DccTxnProducer* producers[kProducersPerTxnQ];
  conditionBundle sharersGone;  // posted when a consumer of another queue stops sharing
  int32_t numConsumersCreated;
  int32_t numConsumersDeathtoken;
  int32_t consumerStartPending;
  int32_t numConsumers;
  int32_t numProducers;
  int32_t quiesced;
  int32_t proxying;
  int32_t sharingConsumers;
  int32_t deferredCount;
  int32_t retireTokens;
  int32_t handBacks;  // never more than retireTokens
  int32_t sharersGoneMade;
};

class DccBackupController;

// What a started thread receives; it frees the block (bacFreeThreadStart).
struct bacThreadStart_t {
  DccBackupController* controller;
  Thread_o* threadMgr;
  Sess_o* sess;          // null: the thread opens its own
  Sess_o* mainSess;
  Sess_o* fallbackSess;  // a consumer's producer session
  sessCloneData* cloneData;
  fifoObject* txnQ;
  fifoObject* baSpecQ;
  std::atomic<int>* isBaCFinishedP;
  int32_t timeSeconds;
  uint32_t bacInitFlag;
  idObject_t* idObject;
  Comm_p* journal;
  DccPISnapshot* snapObj;
};
void bacFreeThreadStart(bacThreadStart_t* block);

// Frees a queued specification: its file specification, its four texts and
// the copy itself. Null is ignored.
void bacFreeSpec(backupSpec* spec);

typedef int (*bacThreadFunc_t)(void* startBlock);

class DccBackupController {
 public:
  DccBackupController();
  virtual ~DccBackupController();
  DccBackupController(const DccBackupController&) = delete;
  DccBackupController& operator=(const DccBackupController&) = delete;

  // 1 when recorded: only the first error of the operation is, and the
  // controller then owns the file specification (a later one stays the
  // caller's).
  virtual int bacSetRc(int rc, fileSpec_t* fileSpec);
  virtual int bacGetRc();
  // The file specification of the first error; an empty one (all names "")
  // made on first use when none is recorded. Owned by the controller.
  virtual fileSpec_t* bacGetErrorFileSpec();
  // Codes 2-6, 9 and 41: the counter += delta, the new value; -1 when the
  // mutex cannot be had or (code 9) without a file-space name. Any other
  // code is a programming error.
  virtual int bacChangeReturnNum(baCtype_t code, int delta, const char* fsName);
  // Codes 25-40 on the slot of *queue (see the table's rules); -1 for a
  // queue without a slot.
  virtual int bacTxnQRequest(fifoObject** queue, baCtype_t code, int argument,
                             DccTxnProducer* producer, fifoObject* other);
  virtual int bacBoolRequest(baCtype_t code);
  // 1 when a producer (10) or a consumer for the queue (11) was started.
  virtual int bacNewCPRequest(baCtype_t code, fifoObject* queue);
  // 102 when the start block cannot be made, else the thread manager's result.
  virtual int bacStartThread(bacThreadFunc_t function, const char* name, Sess_o* sess,
                             Sess_o* fallbackSess, fifoObject* txnQ, unsigned stackSize);
  virtual void bacSetOutputObject(DccStatusOutput* output, int printFlag, int quietFlag,
                                  int schedLogFlag);

  // 0, 102 before any thread starts, or the code of ccInitTaskStatus.
  int bacInit(Thread_o* threadMgr, std::atomic<int>* isBaCFinished, Sess_o* sess,
              Sess_o* sharedSess, uint32_t initFlag, int resourceUtil, cliFuncState_t funcState,
              int countAllSpecs);
  // Queues a copy of the backup specification (the caller keeps its own): 102
  // without memory, else the snapshot pre-processing result (0 when it did
  // not run).
  int bacRequestHandler(Sess_o* sess, backupSpec* spec);
  int bacWaitTillComplete(int finalStats);

  void bacAbortProcessing();
  void bacAbortVssProcessing();
  DccTaskStatus* bacGetTaskObject() const { return taskStatus; }
  DccPISnapshot* bacGetSnapObject() const { return snapObj; }
  Comm_p* getJournalP() const { return journal; }
  int lockSnapMutex();
  int unlockSnapMutex();
  void bacSetMaxBaSpecs(int value) { maxBaSpecs = value; }
  void setVssAuditDirectory(const char* dir);
  int BacHandleSnapshotPreProcess(backupSpec* spec);

  // What the threads read of the operation's set-up. threadEnded is the
  // monitor's wake-up: posted by every ending producer and consumer, and
  // whenever something the monitor waits for changes (a thread started, the
  // specifications complete or done, the operation aborted).
  conditionBundle* bacThreadEnded() { return &threadEnded; }
  fifoObject* bacGetBaSpecQ() const { return baSpecQ; }
  Thread_o* bacGetThreadMgr() const { return threadMgr; }
  uint32_t bacGetInitFlag() const { return bacInitFlag; }
  int bacGetTimeSeconds() const { return timeSeconds; }
  int bacGetMaxProducerThreads() const { return maxProducerThreads; }
  int bacGetMaxTxnQs() const { return maxTxnQs; }
  int bacGetNumTxnQs();
  cliFuncState_t bacGetFuncState() const { return funcState; }
  Sess_o* bacGetMainSess() const { return mainSess; }
  sessCloneData* bacGetCloneData() const { return cloneData; }
  idObject_t* bacGetIdObject() const { return idObject; }
  int bacProducerInTransit() const { return producerInTransit.load(); }
  // Threads asked for and not yet counted or given up: a producer in
  // transit and the consumer starts pending on every queue. Whoever decides
  // that all threads are gone counts these as live, since such a thread is
  // about to use the controller.
  int bacThreadsStarting();
  // The slot's wait-free snapshot for the monitor (under the mutex); false
  // when the index holds no queue.
  bool bacGetSlot(int index, txnQSlot_t* copy);

 private:
  // Posts threadEnded, so that the monitor looks again at once.
  void wakeMonitor();
  friend class DccBaPerformanceMonitor;
  int quiesceQueue(int index);
  int slotOf(fifoObject* queue) const;
  void drainQueues();

  int32_t maxTxnQs = kMaxTxnQs;
  int32_t numTxnQs = 0;
  conditionBundle threadEnded{};
  bool threadEndedMade = false;
  Comm_p* journal = nullptr;
  DccTaskStatus* taskStatus = nullptr;
  int32_t rc = 0;
  fileSpec_t* errorFileSpec = nullptr;
  Sess_o* sharedSessP = nullptr;
  Sess_o* mainSess = nullptr;
  MutexDesc* mutex = nullptr;
  int32_t numProducers = 0;
  int32_t maxProducerThreads = 0;
  int32_t producerSessOpened = 0;
  int32_t producerSessAllowed = 0;
  int32_t numConsumers = 0;
  int32_t timeSeconds = 0;
  int32_t maxBaSpecs = -1;
  int32_t numBaSpecs = 0;
  int32_t producersExiting = 0;
  LinkedList_t* jbbSpecs = nullptr;
  uint32_t bacInitFlag = 0;
  std::atomic<int>* isBaCFinishedP = nullptr;
  Thread_o* threadMgr = nullptr;
  txnQSlot_t txnQTable[kMaxTxnQs]{};
  fifoObject* deferredTxnQs[kDeferredTxnQs]{};
  fifoObject* baSpecQ = nullptr;
  sessCloneData* cloneData = nullptr;
  std::atomic<int32_t> specsComplete{0};
  std::atomic<int32_t> consumerStarted{0};
  std::atomic<int32_t> producerStarted{0};
  std::atomic<int32_t> monitorStarted{0};
  // The monitor's thread was started: it alone sets the finished flag, even
  // while it still waits for the first producer and consumer.
  std::atomic<int32_t> monitorLaunched{0};
  std::atomic<int32_t> consumerInError{0};
  std::atomic<int32_t> producerInTransit{0};
  std::atomic<int32_t> abortFlag{0};
  int32_t countAllSpecs = 0;
  idObject_t* idObject = nullptr;
  DccPISnapshot* snapObj = nullptr;
  MutexDesc* snapMutex = nullptr;
  void* vssSnapshot = nullptr;
  cliFuncState_t funcState{};
  char* vssAuditDir = nullptr;
  std::atomic<int> ownFinishedFlag{1};  // until bacInit gives the front end's
};

namespace operations {

// The resource-utilisation table: session threshold, producer sessions and
// the monitor's time in seconds for values 0 to 10.
struct resourceUtilRow_t {
  int32_t sessionThreshold;
  int32_t producerSessions;
  int32_t timeSeconds;
};
extern const resourceUtilRow_t resourceUtilTable[11];

// Test seams, for the cases that cannot be made to fail otherwise: when set,
// bacInit asks before making each of its parts (0 mutex, 1 snapshot mutex,
// 2 backup-spec queue, 3 task status, 4 snapshot object), and the producer
// and consumer threads before making theirs (the parts below), and each
// treats a nonzero answer as that part failing.
using bacAllocSeam_t = int (*)(int part);
void bacSetAllocSeam(bacAllocSeam_t seam);
// True when the seam says the part fails.
bool bacPartFails(int part);
inline constexpr int kBacPartProducerTasklet = 5;
inline constexpr int kBacPartBackupObject = 6;
inline constexpr int kBacPartConsumerTasklet = 7;
inline constexpr int kBacPartConsumerTxn = 8;

}  // namespace operations
