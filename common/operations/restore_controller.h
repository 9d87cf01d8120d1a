// The restore controller: one restore-type operation (restore, retrieve, the
// deletes, expiry, retention events, the special restores) for a front end.
// It owns what every restore worker shares (two queues, the task status, the
// key ring, the id object, the subfile restore list, the system-object list,
// the request-list object, the client correlation table, the restore-wide
// settings and the parent-directory attributes), starts the monitor and the
// first consumer thread (restore_threads.h), and takes the front end's
// requests (addRequest) until the front end waits for the end
// (waitTillComplete, which shows the status messages on the caller's thread).
// Without threads it prepares one restore object for the caller's thread.
//
// Threads: the caller runs addRequest and waitTillComplete; the monitor and
// the consumers use the counters, the flags, the return code and the
// accessors. The flags and the return code are atomics (the first non-zero
// code is kept by a compare-and-exchange); the two counters change under the
// nested number lock; the volume list has its own mutex; the queues lock
// themselves. Destruction waits until the monitor and every consumer have
// ended before it frees what they use.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "common/options/policy_bind.h"
#include "common/restore/held_dir_attribs.h"
#include "common/restore/restore_spec.h"

class DFcgLinkedList;
class DccRestoreController;
class DccStatusOutput;
class DccSystemObjectList;
class DccTaskStatus;
class DccTaskletStatus;
class Sess_o;
struct Comm_p;
struct LinkedList_t;
struct MutexDesc;
struct RequestListObj_t;
struct RestorePrivObject_t;
struct Thread_o;
struct corrCTable_t;
struct corrSTable_t;
struct dcListObj_t;
struct fifoObject;
struct fileSpec_t;
struct idObject_t;
struct keyRingObject;
struct sessCloneData;

// One volume of a snapshot restore; the controller keeps copies, one per
// name whatever its letter case.
struct snapVolEntry_t {
  char volName[1025];
  uint32_t flags;
};

// The codes of boolRequest, changeReturnNum and newCPRequest.
enum rCtype_t : int {
  kRcConsumers = 0,         // changeReturnNum: running consumers
  kRcWaitingConsumers = 1,  // changeReturnNum: consumers waiting on the queue
  kRcNewConsumer = 2,       // newCPRequest: start a further consumer
  kRcSetConsumerStarted = 3,
  kRcGetConsumerStarted = 4,
  kRcSetMonitorRunning = 5,
  kRcGetMonitorRunning = 6,
  kRcSetDone = 7,
  kRcGetDone = 8,
  kRcSetAbort = 9,
  kRcGetAbort = 10,
  kRcSetInputComplete = 11,
  kRcGetInputComplete = 12,  // any code not above reads the input-complete flag
};

// The request lists of a consumer, by the function type of their requests.
enum REQUEST_LIST_TYPE : int {
  kReqListRestore = 0,
  kReqListImage = 1,
  kReqListBackupSet = 2,
  kReqListSystemObject = 3,
  kReqListKind4 = 4,
  kReqListNas = 5,
  kReqListMailDb = 6,
  kReqListDbProduct = 7,
  kReqListDirService = 8,
};
inline constexpr int kReqListTypes = 9;

// Requests queued before addRequest waits for the consumers.
inline constexpr uint32_t kRestoreQueueHigh = 50;

// The token that ends a restore consumer, put in place of a queue entry. It
// differs from the backup queues' token on purpose.
inline constexpr uintptr_t kRestoreDeathTokenValue = 0xDEADBEAF;
inline void* restoreDeathToken() { return reinterpret_cast<void*>(kRestoreDeathTokenValue); }

// One entry of the consumer queue, freed by the consumer that takes it. A
// done token has no specification and the process-now flag 1.
struct restConsQEntry_t {
  int32_t listType;  // REQUEST_LIST_TYPE of the restore specification's function
  rpType_t restType;
  RestoreSpec_t* spec;
  int32_t processNow;  // 1: process what has accumulated
  int32_t subRequest;  // 1: work on a copy of the restore specification
  int32_t endRequest;  // 1: the final end of a no-query restore
  int32_t rc;          // the end's return code
};

// What a monitor or consumer thread starts with; the thread frees it.
struct restStartBlock_t {
  DccRestoreController* controller;
  Thread_o* threadMgr;
  Sess_o* firstSess;
  Sess_o* sess;  // the thread's own session; null for the monitor and further consumers
  sessCloneData* cloneData;
  fifoObject* consumerQueue;
  fifoObject* monQueue;
  std::atomic<int>* doneFlag;
  idObject_t* idObj;
  Comm_p* journal;
  int32_t maxSessions;
};

typedef int (*restThreadEntry_t)(void* startBlock);

// The settings all restore objects of one operation share. The agent's
// request reader fills the first two; the restore processing reads and
// updates them from any consumer.
class DccRestoreGlobalData {
 public:
  DccRestoreGlobalData() = default;
  virtual ~DccRestoreGlobalData() = default;
  DccRestoreGlobalData(const DccRestoreGlobalData&) = delete;
  DccRestoreGlobalData& operator=(const DccRestoreGlobalData&) = delete;

  std::atomic<uint8_t> replaceMode{1};    // 1 prompt, 2 yes, 3 no, 4 all
  std::atomic<uint8_t> replaceAnswer{0};  // decision derived from the replace mode
  std::atomic<uint8_t> tapePrompt{1};     // 1 ask before waiting for media
};

// A consumer's accepted requests, one list per request-list type. The
// lists do not own the specifications.
class DccRestoreReqList {
 public:
  DccRestoreReqList() = default;
  ~DccRestoreReqList() { ReleaseResources(); }
  DccRestoreReqList(const DccRestoreReqList&) = delete;
  DccRestoreReqList& operator=(const DccRestoreReqList&) = delete;

  // 0, or 102 with no list kept.
  int init();
  // 0, or 131 (and null) for a type above 8.
  int GetRequestList(REQUEST_LIST_TYPE type, LinkedList_t** list);
  // 0; 131 for a bad type; 102 when the list refuses.
  int addRequestItem(RestoreSpec_t* spec, REQUEST_LIST_TYPE type);
  // Null when out of range.
  RestoreSpec_t* getRequestItem(unsigned index, REQUEST_LIST_TYPE type);
  unsigned getNumRequestItems(REQUEST_LIST_TYPE type);
  static REQUEST_LIST_TYPE GetRequestListType(func_t func);
  void ReleaseResources();

 private:
  LinkedList_t* lists[kReqListTypes] = {};
};

class DccRestoreController {
 public:
  DccRestoreController();
  virtual ~DccRestoreController();
  DccRestoreController(const DccRestoreController&) = delete;
  DccRestoreController& operator=(const DccRestoreController&) = delete;

  virtual void setOutputObject(DccStatusOutput* output, int printFlag, int quietFlag,
                               int schedLogFlag);
  virtual void setQuietMode(int flag);
  virtual int getQuietMode();
  // The local copy restore's report: 2 prints its summary, 0 nothing.
  void setCopyReportLevel(uint8_t level) { copyReportLevel = level; }
  uint8_t getCopyReportLevel() const { return copyReportLevel; }

  // 0 or an error code (102 for every part that cannot be made, after
  // releasing what was made). The done flag is the caller's and must outlive
  // the controller; the monitor sets it when the operation has ended.
  int init(Sess_o* firstSess, Sess_o* restSess, Thread_o* threadMgr, int threaded,
           std::atomic<int>* doneFlag, cliFuncState_t funcState, rpType_t restType,
           corrSTable_t* corrSTable);
  // Releases everything and runs init again with the first done flag.
  int reInit(Sess_o* firstSess, Sess_o* restSess, Thread_o* threadMgr, int threaded,
             std::atomic<int>* doneFlag, cliFuncState_t funcState, rpType_t restType,
             corrSTable_t* corrSTable);

  int addRequest(RestoreSpec_t* spec, int last);
  int waitTillComplete();

  int boolRequest(rCtype_t code);
  // Takes the number lock itself (it nests, so a holder may call it).
  int changeReturnNum(rCtype_t code, int delta);
  int newCPRequest(rCtype_t code);
  int startThread(restThreadEntry_t entry, const char* name, Sess_o* sess, unsigned stackSize);

  // The first non-zero code wins; the file specification is copied.
  void setRetCode(int rc, fileSpec_t* spec);
  void setRetCode(int rc);
  void forceRetCode(int rc);
  int getRetCode() const { return retCode.load(); }
  fileSpec_t* getErrorFileSpec();

  void abortProcessing();
  void resetAbortProcessing();

  int queueDeathToken(void* token);
  int queueSpec(RestoreSpec_t* spec, int last);
  int queueDoneToken();

  Sess_o* getVSSessP() const { return vsSess.load(); }
  void setVSSessP(Sess_o* sess) { vsSess.store(sess); }
  int getRebootMsg() const { return rebootMsg.load(); }
  void setRebootMsg(int msg) { rebootMsg.store(msg); }
  uint32_t getRestartMsg() const { return restartMsg.load(); }
  void setRestartMsg(uint32_t msg) { restartMsg.store(msg); }
  fifoObject* getMonQueue() const { return monQueue; }
  Comm_p* getJournalP() const { return journal; }
  DccTaskStatus* getTaskObject() const { return taskStatus; }
  DccRestoreGlobalData* getRestGlobalDataObject() const { return globalData; }
  // Wakes the monitor through its queue: something it looks at changed.
  void wakeMonitor();
  void getNumLock();
  void freeNumLock();

  int updateType(uint8_t funcType);
  int checkDestinationFS(fileSpec_t* spec, int flag);
  int addVolumeListEntry(snapVolEntry_t* entry);

  static void Cleanup(void* controller);

  // ---- Shared with the restore threads (restore_threads.cpp) ----
  fifoObject* getConsumerQueue() const { return consumerQueue; }
  Sess_o* getFirstSession() const { return firstSess; }
  Sess_o* getRestoreSession() const { return restSess; }
  rpType_t getRestoreType() const { return restType; }
  int32_t getMaxSessions() const { return maxSessions; }
  // 1: the local-copy summary is wanted; a consumer makes it 2 when it
  // starts processing.
  std::atomic<uint8_t> statState{0};
  // The snapshot of a system-object restore, deleted after it; null when none.
  std::atomic<void*> snapshotHandle{nullptr};
  idObject_t* getIdObject() const { return idObj; }
  dcListObj_t* getDcListObject() const { return dcList; }
  char* getDcSubPath() { return dcSubPath; }
  keyRingObject* getKeyRing() const { return keyRing; }
  DccSystemObjectList* getSystemObjectList() const { return sysObjList; }
  RequestListObj_t* getRequestListObject() const { return reqListObj; }
  DFcgLinkedList* getParentAttrList() const { return parentAttrList; }
  MutexDesc* getParentAttrMutex() const { return parentAttrMutex; }
  // The directory attributes the consumers hold back while they write.
  restore::HeldDirAttribs* getHeldDirAttribs() { return &heldDirAttribs; }
  // Puts them on their directories: called once no consumer writes any more.
  void putBackHeldDirAttribs();
  // One death token per waiting consumer that no queued token is meant for
  // yet: the number queued, or 102.
  int queueDeathTokensForWaiting();
  // A waiting consumer took a death token.
  void deathTokenTaken();
  // 1 once destruction has begun: the monitor then starts nothing more.
  int isStopping() const { return stopping.load(); }
  // The monitor's object tells the controller it is gone (its last touch).
  void monitorEnded() { monitorGone.store(1); }
  // The volume list's size, for callers that only count.
  unsigned volumeListCount();

  RestorePrivObject_t* getRestoreObject() const { return restObj; }
  DccTaskletStatus* getTasklet() const { return tasklet; }

 private:
  void releaseAll();
  int makeParts();
  int prepareOwnRestoreObject();
  int startThreads();
  void stopThreads();
  int queueEntry(RestoreSpec_t* spec, int last, func_t func);
  void drainQueues();

  Thread_o* threadMgr = nullptr;
  Sess_o* firstSess = nullptr;
  Sess_o* restSess = nullptr;
  Sess_o* sessP = nullptr;
  std::atomic<Sess_o*> vsSess{nullptr};
  sessCloneData* cloneData = nullptr;
  rpType_t restType = 0;
  int threadedMode = 0;
  fifoObject* consumerQueue = nullptr;
  fifoObject* monQueue = nullptr;
  DccTaskStatus* taskStatus = nullptr;
  std::atomic<int> retCode{0};
  std::atomic<int> rebootMsg{0};
  std::atomic<uint32_t> restartMsg{0};
  std::atomic<fileSpec_t*> errFileSpec{nullptr};
  std::atomic<int> abortFlag{0};
  std::atomic<int> inputComplete{0};
  std::atomic<int> monitorRunning{0};
  std::atomic<int> consumerStarted{0};
  std::atomic<int>* doneFlag = nullptr;
  MutexDesc* numLock = nullptr;
  int consumers = 0;         // under numLock
  int waitingConsumers = 0;  // under numLock
  int tokensInFlight = 0;    // under numLock: queued death tokens not yet taken
  Comm_p* journal = nullptr;
  DccRestoreGlobalData* globalData = nullptr;
  uint8_t copyReportLevel = 0;
  int32_t maxSessions = 1;
  corrCTable_t* corrCTable = nullptr;
  uint8_t snapVolListOwned = 0;
  LinkedList_t* snapVolList = nullptr;
  LinkedList_t* volumeList = nullptr;
  pthread_mutex_t volumeListMutex;
  RequestListObj_t* reqListObj = nullptr;
  keyRingObject* keyRing = nullptr;
  idObject_t* idObj = nullptr;
  DccSystemObjectList* sysObjList = nullptr;
  dcListObj_t* dcList = nullptr;
  char dcSubPath[1028] = {};
  DFcgLinkedList* parentAttrList = nullptr;
  MutexDesc* parentAttrMutex = nullptr;
  restore::HeldDirAttribs heldDirAttribs;
  RestorePrivObject_t* restObj = nullptr;
  DccTaskletStatus* tasklet = nullptr;
  // Set before the monitor thread is asked for and by the monitor's end, so
  // that destruction knows whether to wait for it.
  std::atomic<int> monitorStartedFlag{0};
  std::atomic<int> monitorGone{0};
  std::atomic<int> stopping{0};
};

namespace operations {

// The session limit of a restore: 1 without server function 23, else the
// smaller of RESOURCEUTILIZATION and the server's announced limit
// (attribute 65), at least 1.
int rcMaxSessions(Sess_o* restSess, int resourceUtilization);

// Test seam: when set, init asks it before making each of its parts, in
// order (0 consumer queue, 1 monitor queue, 2 task status, 3 number lock,
// 4 global data, 5 parent-attribute list, 6 its mutex, 7 request-list
// object, 8 key ring, 9 id object, 10 subfile restore list, 11 client
// correlation table, 12 system-object list), and a nonzero answer makes
// that part missing.
using rcAllocSeam_t = int (*)(int part);
void rcSetAllocSeam(rcAllocSeam_t seam);

}  // namespace operations
