// The threads of a restore. Consumers ("1st Restore Consumer", "Res/Ret
// Consumer") take requests from the controller's consumer queue, gather them
// by request-list type and hand them to the restore processing on a server
// session of their own. The one monitor ("Restore Monitor") reads the
// monitor queue, on which the no-query restore offers further data paths and
// consumers report the end of a request: it starts further consumers up to
// the controller's maximum, passes sub-requests and the final end of a
// no-query restore on to them, ends idle consumers with death tokens once the
// caller has no more requests, and ends the operation.
//
// Each thread gets the controller's start block, frees it, registers the
// clean-up that deletes its object, and runs it. Counters change under the
// controller's number lock; a consumer holds its session's lock around the
// restore processing calls.
#pragma once

#include <cstdint>

#include "common/operations/restore_controller.h"

class DccRestoreController;
class DccTaskletStatus;
class Sess_o;
struct Comm_p;
struct RestorePrivObject_t;
struct Thread_o;
struct clientOptions;
struct fifoObject;
struct sessCloneData;

// One entry of the monitor queue, allocated by its writer with new and
// deleted by the monitor (or by the controller's destruction).
struct restMonQData_t {
  RestoreSpec_t* spec;
  void* restObj;
  uint16_t lanFreePaths;  // data paths the server offers, LAN-free
  uint16_t lanPaths;      // and over the LAN
  int32_t rc;
  int32_t kind;     // 0 a sub-request, 1 the end of a request
  int32_t lanFree;  // 1 when the reporting session is LAN-free (session flag 61)
  // The writer's restore type. The monitor reads it from here and never
  // through restObj: the consumer that wrote an end may be gone by then.
  rpType_t restType;
};
inline constexpr int32_t kMonSubRequest = 0;
inline constexpr int32_t kMonEndRequest = 1;

int callStartRestoreMonitor(void* startBlock);
void callRestoreMonitorCleanup(void* monitor);
int callStartRestoreConsumer(void* startBlock);
void callRestoreConsumerCleanup(void* consumer);

class DccRestoreMonitor {
 public:
  DccRestoreMonitor() = default;
  // Sets the caller's done flag: the operation has ended.
  virtual ~DccRestoreMonitor();
  DccRestoreMonitor(const DccRestoreMonitor&) = delete;
  DccRestoreMonitor& operator=(const DccRestoreMonitor&) = delete;

  static int DoThread(void* startBlock);
  static void Cleanup(void* monitor);
  int Run(restStartBlock_t* startBlock);
  int Monitor();
  // Handles at most one entry: 1 when it was passed on to a consumer, else 0;
  // a queue error in *error.
  int HandleQueue(int* error, int* secondsWaited);
  int QueueEntry(int* error, restMonQData_t* entry);

 private:
  void startSession(int* secondsWaited);
  // At most a second on the monitor queue, less when an entry arrives or
  // the controller wakes the monitor.
  void waitCycle();

  DccRestoreController* controller = nullptr;
  std::atomic<int>* doneFlag = nullptr;
  Thread_o* threadMgr = nullptr;
  fifoObject* monQueue = nullptr;
  fifoObject* consumerQueue = nullptr;
  int32_t sessionsStarted = 1;  // the first consumer
  int32_t endSeen = 0;
  int32_t endRc = 0;
  int32_t maxSessions = 1;
  uint32_t pendingLan = 0;
  uint32_t pendingLanFree = 0;
  int32_t firstSubRequest = 1;
};

class DccRestoreConsumer {
 public:
  DccRestoreConsumer() = default;
  // Lowers the controller's consumer count last, after everything of its own
  // is gone: from then on the consumer touches nothing of the controller.
  virtual ~DccRestoreConsumer();
  DccRestoreConsumer(const DccRestoreConsumer&) = delete;
  DccRestoreConsumer& operator=(const DccRestoreConsumer&) = delete;

  static int DoThread(void* startBlock);
  static void Cleanup(void* consumer);
  int Run(restStartBlock_t* startBlock);
  int HandleQueue();
  // The next consumer-queue entry, waiting for one: 0 with it (a death token
  // taken is counted off), or the queue's error. The consumer counts as
  // waiting only while the queue is empty.
  int takeEntry(void** item);
  int ProcessRequest(void* restObj, RestoreSpec_t* spec, int endRequest, int endRc, int handled);
  int SetupSession();
  int SetupRestObj();
  int CopyRestSpec(RestoreSpec_t* to, RestoreSpec_t* from);
  int HandleEndRequest(void* restObj, RestoreSpec_t* spec, int rc, int endRequest);
  int SignalEndRequest(void* restObj, RestoreSpec_t* spec, int rc);
  static int SetNameLimits(Sess_o* sess, RestoreSpec_t* spec);

  // Counted in the controller's consumers (the controller raises the count
  // when it asks for the thread).
  int counted = 0;

 private:
  int processLocked(RestoreSpec_t* spec, const restConsQEntry_t* entry, int handled);
  int failRequest(RestoreSpec_t* spec, const restConsQEntry_t* entry, int rc);
  int newSpecification(RestoreSpec_t* spec);
  int processSpecial(RestorePrivObject_t* restObj, RestoreSpec_t* spec);
  int processRestore(RestorePrivObject_t* restObj, RestoreSpec_t* spec, int endRequest, int endRc,
                     int handled);
  int processLocalCopy(RestorePrivObject_t* restObj);
  int processObjectNqr(RestorePrivObject_t* restObj, uint32_t count, int markState);
  int confirm(RestorePrivObject_t* restObj, int statusCode);
  int postStatus(RestorePrivObject_t* restObj, int code, int value, const char* text);
  void takeMessages(RestorePrivObject_t* restObj);
  void setRebootMessages(RestorePrivObject_t* restObj, int* result);

  DccRestoreController* controller = nullptr;
  Sess_o* sess = nullptr;
  Sess_o* firstSess = nullptr;
  sessCloneData* cloneData = nullptr;
  fifoObject* consumerQueue = nullptr;
  DccTaskletStatus* tasklet = nullptr;
  DccRestoreReqList requestList;
  Comm_p* journal = nullptr;
  RestorePrivObject_t* restObj = nullptr;
  int sessOwned = 0;   // 1: made here, deleted here
  int sessShared = 0;  // 1: a share of another's session, given back here
  rpType_t restType = 0;
  REQUEST_LIST_TYPE listType = kReqListRestore;
  RestoreSpec_t* copiedSpec = nullptr;
  int ran = 0;
};

namespace operations {

// Test seam: the session steps of a consumer (making, signing on, sharing,
// releasing). A null record, or a null member, restores the real step.
struct rcSessionSeams {
  Sess_o* (*newSession)(clientOptions* options);
  int (*checkSession)(Sess_o* sess);
  int (*requestToShare)(Sess_o* sess);
  void (*releaseSession)(Sess_o* sess);
};
void rcSetSessionSeams(const rcSessionSeams* seams);

}  // namespace operations
