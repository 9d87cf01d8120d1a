/*
 * Builds the shared parts of a restore operation, feeds requests to its worker threads and takes
 * it all down again. After making the parts, init either prepares a restore object for the calling
 * thread or starts a monitor and a first consumer. addRequest wraps a specification in an entry of
 * the consumer queue, and waitTillComplete runs the status message loop and gives the final code
 * once the done and input-complete flags are both set. Changes the monitor must react to are
 * posted through its own queue. Threads must have ended before the parts are released, so the
 * destructor and reInit both call stopThreads ahead of releaseAll.
 */
#include "common/operations/restore_controller.h"

#include <algorithm>

#include <strings.h>

#include <cstring>
#include <new>

#include "common/backup/journal_client.h"
#include "common/comm/key_ring.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/fifo_queue.h"
#include "common/core/frontend_hooks.h"
#include "common/core/linked_list.h"
#include "common/core/list_classes.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/fs_register.h"
#include "common/localdb/dc_list_obj.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/op_clock.h"
#include "common/operations/restore_threads.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/options/client_options.h"
#include "common/platform/users.h"
#include "common/restore/restore_object.h"
#include "common/sources/system_object_list.h"

namespace {

constexpr unsigned kThreadMgrSlot = 0;  // of the process anchor
constexpr uint16_t kAllFsKinds = 0xFFFF;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadArgument = 109;
constexpr int kRcBadListType = 131;
// The message loop's answer that waitTillComplete turns into 0, so that it does not pass for an
// error.
constexpr int kRcLoopNoAnswer = 140;
constexpr uint8_t kServerFuncJournal = 21;
constexpr uint8_t kServerFuncSessionLimit = 23;
constexpr uint8_t kAttrSessionLimit = 65;
// The destructor's trace while it waits for the restore threads.
constexpr int kDrainTraceSeconds = 5;

std::atomic<operations::rcAllocSeam_t> allocSeam{nullptr};

// Whether init may make the part (the test seam says no by a nonzero answer).
bool mayMake(int part) {
  // Loaded once, so the null test and the call use the same pointer even if rcSetAllocSeam changes
  // it in between.
  operations::rcAllocSeam_t seam = allocSeam.load();
  return seam == nullptr || seam(part) == 0;
}

// A refusal by the seam and a failed allocation both come back as null, so callers need one test
// for either.
template <typename T, typename... A>
T* make(int part, A&&... args) {
  return mayMake(part) ? new (std::nothrow) T(std::forward<A>(args)...) : nullptr;
}

// Good for finding only, not for sorting: every name that differs gives dsLESS, whichever would
// come first. "Data" and "DATA" are equal.
dsCompare_t sameVolumeName(const void* data, const void* key) {
  const auto* entry = static_cast<const snapVolEntry_t*>(data);
  return strcasecmp(entry->volName, static_cast<const char*>(key)) == 0 ? dsEQUAL : dsLESS;
}

// The volume list calls this for its entries, which addVolumeListEntry allocates with vltMalloc
// and which therefore have to go back through vltFree.
void freeVolumeEntry(void* data) { vltFree(data, __FILE__, __LINE__); }

}  // namespace

namespace operations {

void rcSetAllocSeam(rcAllocSeam_t seam) { allocSeam.store(seam); }

int rcMaxSessions(Sess_o* restSess, int resourceUtilization) {
  if (restSess == nullptr || !restSess->sessTestFuncMap(kServerFuncSessionLimit)) return 1;
  int announced = restSess->sessGetUint16(kAttrSessionLimit);
  // With a utilization of 10 and 4 announced the limit is 4; a utilization of 0 gives 0 here and
  // is raised to 1 below.
  int limit = resourceUtilization < announced ? resourceUtilization : announced;
  return limit < 1 ? 1 : limit;
}

}  // namespace operations

// ---- DccRestoreReqList ---------------------------------------------------------------

int DccRestoreReqList::init() {
  // Drops the lists of an earlier init, which would otherwise leak when the pointers are
  // overwritten.
  ReleaseResources();
  for (LinkedList_t*& list : lists) {
    // No free function is given, because the specifications in the lists belong to someone else.
    list = new_LinkedList(nullptr, 0);
    if (list == nullptr) {
      ReleaseResources();
      return kRcNoMemory;
    }
  }
  return 0;
}

int DccRestoreReqList::GetRequestList(REQUEST_LIST_TYPE type, LinkedList_t** list) {
  // The cast turns a negative type into a very large number, so this one comparison rejects both
  // -1 and 9.
  if (static_cast<unsigned>(type) >= kReqListTypes) {
    if (list != nullptr) *list = nullptr;
    return kRcBadListType;
  }
  if (list != nullptr) *list = lists[type];
  return 0;
}

int DccRestoreReqList::addRequestItem(RestoreSpec_t* spec, REQUEST_LIST_TYPE type) {
  LinkedList_t* list = nullptr;
  int rc = GetRequestList(type, &list);
  if (rc != 0) return rc;
  if (list == nullptr || list->InsertAtBottom(list, spec) == nullptr) return kRcNoMemory;
  return 0;
}

RestoreSpec_t* DccRestoreReqList::getRequestItem(unsigned index, REQUEST_LIST_TYPE type) {
  LinkedList_t* list = nullptr;
  if (GetRequestList(type, &list) != 0 || list == nullptr) return nullptr;
  llNode_t* node = list->GetItemAt(list, index);
  return node != nullptr ? static_cast<RestoreSpec_t*>(list->GetData(list, node)) : nullptr;
}

unsigned DccRestoreReqList::getNumRequestItems(REQUEST_LIST_TYPE type) {
  LinkedList_t* list = nullptr;
  if (GetRequestList(type, &list) != 0 || list == nullptr) return 0;
  return list->GetNumItems(list);
}

// Several functions can share a list: 3, 6 and 15 all map to kReqListImage. Functions not named
// here, including the 0 that a done token carries, fall to kReqListRestore.
REQUEST_LIST_TYPE DccRestoreReqList::GetRequestListType(func_t func) {
  switch (func) {
    case 3: case 6: case 15: return kReqListImage;
    case 4: return kReqListBackupSet;
    case 5: return kReqListSystemObject;
    case 7: return kReqListKind4;
    case 9: case 10: return kReqListNas;
    case 14: return kReqListMailDb;
    case 16: return kReqListDbProduct;
    case 19: case 20: return kReqListDirService;
    default: return kReqListRestore;
  }
}

// Each pointer is nulled after its list is deleted, so a second call, or the destructor after a
// failed init, finds nothing left to free.
void DccRestoreReqList::ReleaseResources() {
  for (LinkedList_t*& list : lists) {
    if (list != nullptr) delete_LinkedList(list);
    list = nullptr;
  }
}

// ---- DccRestoreController: construction and release ----------------------------------

DccRestoreController::DccRestoreController() { pthread_mutex_init(&volumeListMutex, nullptr); }

// The order matters: the threads use what releaseAll frees, and releaseAll itself still locks
// volumeListMutex, so that mutex goes last.
DccRestoreController::~DccRestoreController() {
  stopThreads();
  releaseAll();
  pthread_mutex_destroy(&volumeListMutex);
}

// The argument must have been converted to void* from a DccRestoreController*, since the cast back
// does no check.
void DccRestoreController::Cleanup(void* controller) {
  delete static_cast<DccRestoreController*>(controller);
}

// Stops the restore threads of a restore that has not finished and waits
// until the monitor and every consumer have ended: until then they use the
// queues, the task status and the shared objects. Death tokens go before the
// queued requests, and the abort keeps the monitor from starting a consumer
// for what is still queued.
void DccRestoreController::stopThreads() {
  bool monitorStarted = monitorStartedFlag.load() != 0;
  // A delta of 0 reads the count under the lock without changing it. With no monitor started and
  // no consumer counted, as in a restore without threads, there is nothing to wait for.
  if (!monitorStarted && changeReturnNum(kRcConsumers, 0) == 0) return;
  // Set before anything else so that newCPRequest refuses further consumers; otherwise the count
  // awaited below could rise again.
  stopping.store(1);
  // A restore whose done flag is already set needs no abort and no tokens, only the wait below.
  if (doneFlag != nullptr && doneFlag->load() == 0 && consumerQueue != nullptr) {
    inputComplete.store(1);
    abortProcessing();
    getNumLock();
    for (int i = 0; i < consumers; ++i) {
      // One token per counted consumer. Tokens the queue accepts are added to tokensInFlight, so
      // that queueDeathTokensForWaiting does not queue a second one for the same consumer.
      if (consumerQueue->fifoQpush(consumerQueue, restoreDeathToken(), 1) == 0) ++tokensInFlight;
    }
    freeNumLock();
    operations::opSleepMs(2000);
  }
  int64_t lastTrace = operations::opNowMs();
  for (;;) {
    getNumLock();
    int running = consumers;
    freeNumLock();
    // A monitor that was never started counts as ended, because nothing would ever set monitorGone
    // for it.
    bool monitorDone = !monitorStarted || monitorGone.load() != 0;
    if (monitorDone && running == 0) break;
    int64_t now = operations::opNowMs();
    // The limit is 5 * 1000 = 5000 ms and a round sleeps 1000 ms, so a long wait is traced about
    // every fifth round.
    if (now - lastTrace >= kDrainTraceSeconds * 1000) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                    "~DccRestoreController: waiting for the monitor (%s) and "
                                    "%d consumers to end\n",
                                    monitorDone ? "ended" : "running", running);
      lastTrace = now;
    }
    // A consumer that has not seen its token yet (it was busy) finds one.
    if (consumerQueue != nullptr && running > 0) consumerQueue->fifoQpostConsumer(consumerQueue);
    operations::opSleepMs(1000);
  }
}

// Entries the threads never took: the consumer queue's are ours, the
// monitor queue's the writer's allocation handed to us.
void DccRestoreController::drainQueues() {
  void* item = nullptr;
  if (consumerQueue != nullptr) {
    // The item is nulled before each call, so a call that succeeds without delivering anything
    // also ends the loop.
    while (consumerQueue->fifoQFlushing(consumerQueue, &item) == 0 && item != nullptr) {
      // The death token is a fixed number in pointer form, not allocated memory, and must never
      // reach delete. Deleting an entry leaves its restore specification alone.
      if (item != restoreDeathToken()) delete static_cast<restConsQEntry_t*>(item);
      item = nullptr;
    }
  }
  if (monQueue != nullptr) {
    item = nullptr;
    while (monQueue->fifoQFlushing(monQueue, &item) == 0 && item != nullptr) {
      delete static_cast<restMonQData_t*>(item);
      item = nullptr;
    }
  }
}

// Must run with no restore thread alive. It also cleans up after a makeParts that stopped halfway,
// so members may be null here, and they are nulled again so that a repeated call does no harm.
void DccRestoreController::releaseAll() {
  putBackHeldDirAttribs();
  if (restObj != nullptr) delete_RestoreObj(restObj);
  restObj = nullptr;
  // The tasklet goes after the restore object, which was given it for its status callback, and
  // before the task status that created it.
  if (tasklet != nullptr && taskStatus != nullptr) taskStatus->ccDeleteTasklet(tasklet);
  tasklet = nullptr;
  delete taskStatus;
  taskStatus = nullptr;
  if (journal != nullptr) jnlClose(journal);
  journal = nullptr;
  if (idObj != nullptr) delete_idObject(idObj);
  idObj = nullptr;
  if (dcList != nullptr) delete_dcListObj(dcList);
  dcList = nullptr;
  if (keyRing != nullptr) delete_keyRingObject(keyRing);
  keyRing = nullptr;
  // Entries can only be reached through their queues, so they are freed before the queue objects
  // are.
  drainQueues();
  deletefifoObject(consumerQueue);
  consumerQueue = nullptr;
  deletefifoObject(monQueue);
  monQueue = nullptr;
  if (reqListObj != nullptr) delete_RequestListObj(reqListObj);
  reqListObj = nullptr;
  delete sysObjList;
  sysObjList = nullptr;
  delete globalData;
  globalData = nullptr;
  // The exchange takes the pointer out in one step, leaving null for whoever asks next.
  fileSpec_t* spec = errFileSpec.exchange(nullptr);
  if (spec != nullptr) fmDeleteFileSpec(spec);
  if (cloneData != nullptr) {
    // The clearing works on the clone data itself and so has to come before its deletion.
    Sess_o::sessClearCloneDataPwd(cloneData);
    delete_sessCloneData(cloneData);
  }
  cloneData = nullptr;
  // Once numLock is null, getNumLock does nothing. The counters below are therefore reset without
  // protection, which is fine only because the threads have ended.
  if (numLock != nullptr) pkDestroyMutex(numLock);
  numLock = nullptr;
  if (parentAttrMutex != nullptr) pkDestroyMutex(parentAttrMutex);
  parentAttrMutex = nullptr;
  delete parentAttrList;
  parentAttrList = nullptr;
  if (corrCTable != nullptr) {
    corrCTable->ctRemTable(corrCTable);
    delete_CorrCTable(corrCTable);
  }
  corrCTable = nullptr;
  if (snapVolList != nullptr && snapVolListOwned) delete_LinkedList(snapVolList);
  snapVolList = nullptr;
  snapVolListOwned = 0;
  pthread_mutex_lock(&volumeListMutex);
  if (volumeList != nullptr) delete_LinkedList(volumeList);
  volumeList = nullptr;
  pthread_mutex_unlock(&volumeListMutex);
  consumers = 0;
  waitingConsumers = 0;
  tokensInFlight = 0;
  monitorStartedFlag.store(0);
  monitorGone.store(0);
  stopping.store(0);
}

void DccRestoreController::putBackHeldDirAttribs() {
  // Directories that could not be set are counted and traced; the operation's return code does not
  // change.
  size_t failed = heldDirAttribs.putBack();
  if (failed != 0) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "DccRestoreController: %zu directories kept other attributes\n",
                                  failed);
  }
}

// ---- init ----------------------------------------------------------------------------

// Steps 3 to 5 of init: the parts in their order; 102 when one is missing.
int DccRestoreController::makeParts() {
  clientOptions* options = firstSess != nullptr ? firstSess->sessOptions : nullptr;
  // Also guards init, which reads firstSess->sessOptions without a test once this method has
  // succeeded.
  if (options == nullptr) return kRcNoMemory;
  // From here to the mutex each part is made only if the one before it exists, so a null
  // parentAttrMutex stands for a failure anywhere in the chain. If part 3 is refused, numLock
  // stays null, parts 4 to 6 are skipped and 102 is returned. This relies on the members being
  // null on entry.
  consumerQueue = mayMake(0) ? newfifoObject() : nullptr;
  monQueue = consumerQueue != nullptr && mayMake(1) ? newfifoObject() : nullptr;
  if (monQueue != nullptr) taskStatus = make<DccTaskStatus>(2, firstSess, threadedMode);
  if (taskStatus != nullptr && mayMake(3)) numLock = pkCreateMutex();
  if (numLock != nullptr) globalData = make<DccRestoreGlobalData>(4);
  if (globalData != nullptr) parentAttrList = make<DFcgLinkedList>(5, nullptr);
  if (parentAttrList != nullptr && mayMake(6)) parentAttrMutex = pkCreateMutex();
  if (parentAttrMutex == nullptr) return kRcNoMemory;

  reqListObj = mayMake(7) ? new_RequestListObj() : nullptr;
  if (reqListObj == nullptr) return kRcNoMemory;
  int keyRc = 0;
  keyRing = mayMake(8) ? new_keyRingObject(firstSess, options->encryptKey, options->runAsService,
                                           &keyRc)
                       : nullptr;
  if (keyRing == nullptr) return kRcNoMemory;
  // The id object only caches names; the restore goes on without it.
  idObj = mayMake(9) ? new_idObject() : nullptr;
  dcList = mayMake(10) ? new_dcListObj() : nullptr;
  if (dcList == nullptr) return kRcNoMemory;
  corrCTable = mayMake(11) ? new_CorrCTable() : nullptr;
  if (corrCTable == nullptr) return kRcNoMemory;
  // A table that cannot be filled is reported like a part that cannot be made, and init then
  // releases everything.
  if (corrCTable->ctGetTable(corrCTable, kAllFsKinds, nullptr, nullptr, journal, 0) != 0) {
    return kRcNoMemory;
  }
  sysObjList = make<DccSystemObjectList>(12);
  return sysObjList == nullptr ? kRcNoMemory : 0;
}

// Step 7: the restore object of the caller's own thread.
int DccRestoreController::prepareOwnRestoreObject() {
  if (restSess == nullptr) return kRcBadArgument;
  // Made before the restore object because it is handed to that object's constructor function as
  // the data of the status callback.
  tasklet = taskStatus->ccAddTasklet(restSess, 1);
  if (tasklet == nullptr) return kRcNoMemory;
  restObj = new_RestoreObj(restSess, restType, DccTaskletStatus::ccRestStatusCallbackInterface,
                           tasklet);
  if (restObj == nullptr) return kRcNoMemory;
  // These calls share the controller's parts with the restore object; ownership stays here, and
  // releaseAll deletes the object before the parts. The id object may be null.
  rmSetIdObj(restObj, idObj);
  rmSetDcListObj(restObj, dcList);
  rmSetDcSubPath(restObj, dcSubPath);
  rmSetKeyRingObj(restObj, keyRing);
  rmSetSystemObj(restObj, sysObjList);
  rmSetMonQueue(restObj, monQueue);
  rmSetRestCont(restObj, this);
  rmSetRestGlobalData(restObj, globalData);
  rmSetReqListObj(restObj, reqListObj);
  return 0;
}

// Step 8: the monitor, then the first consumer on the restore session.
int DccRestoreController::startThreads() {
  // If the monitor cannot be started no consumer is asked for, so no thread is left running
  // without it.
  int rc = startThread(callStartRestoreMonitor, "Restore Monitor", nullptr, 0);
  if (rc != 0) return rc;
  // The option's value is multiplied by 1024, so 64 becomes 65536; without the option 0 is passed.
  unsigned stack = TEST_THREADSTACKSIZE.on ? TEST_THREADSTACKSIZE.value * 1024u : 0u;
  rc = startThread(callStartRestoreConsumer, "1st Restore Consumer", restSess, stack);
  // Without a consumer the monitor would wait for one for ever; the abort
  // lets it end the operation.
  if (rc != 0) {
    setRetCode(rc);
    abortProcessing();
  }
  return rc;
}

int DccRestoreController::init(Sess_o* firstSession, Sess_o* restSession, Thread_o* manager,
                               int threaded, std::atomic<int>* done, cliFuncState_t funcState,
                               rpType_t type, corrSTable_t* corrSTable) {
  firstSess = firstSession;
  restSess = restSession;
  sessP = restSession;
  threadedMode = threaded;
  threadMgr = manager;
  // Falls back to the manager kept in the process anchor. If that is missing too, init goes on,
  // but startThread later answers 109.
  if (threadMgr == nullptr && GAnchorP != nullptr) {
    threadMgr = static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot));
  }
  // releaseAll does not clear this pointer, so after a reInit the flag from the first init stays
  // in use and the new argument is ignored.
  if (doneFlag == nullptr) doneFlag = done;
  restType = type;
  if (firstSess != nullptr) cloneData = firstSess->sessExtractCloneData();
  // The sign-on comes before makeParts, which passes the journal on when it fills the correlation
  // table. For other restore types the journal stays null.
  if (type == 0 && restSess != nullptr && restSess->sessTestFuncMap(kServerFuncJournal)) {
    journal = jnlSignon(nullptr);
  }

  int rc = makeParts();
  // No thread exists yet at this point, so the parts can be released at once. Errors further down
  // leave them in place, because a monitor may already be using them; the destructor or reInit
  // frees them later.
  if (rc != 0) {
    releaseAll();
    return rc;
  }
  rc = taskStatus->ccInitTaskStatus(funcState, corrSTable, nullptr);
  clientOptions* options = firstSess->sessOptions;
  // Has to be known before startThreads, since startThread copies the limit into the block each
  // thread receives.
  maxSessions = operations::rcMaxSessions(restSess, options->resourceUtilization);
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "Max number of restore sessions set to: %d\n",
                                maxSessions);
  if (threaded == 0) {
    if (rc == 0) rc = prepareOwnRestoreObject();
  } else if (rc == 0) {
    rc = startThreads();
  }
  return rc;
}

int DccRestoreController::reInit(Sess_o* firstSession, Sess_o* restSession, Thread_o* manager,
                                 int threaded, std::atomic<int>* done, cliFuncState_t funcState,
                                 rpType_t type, corrSTable_t* corrSTable) {
  stopThreads();
  releaseAll();
  // What the old restore left behind would stop the new one from reporting: setRetCode keeps an
  // existing nonzero code, and abortProcessing does nothing while abortFlag is 1. The reset
  // follows stopThreads, which sets some of these flags itself.
  retCode.store(0);
  abortFlag.store(0);
  inputComplete.store(0);
  monitorRunning.store(0);
  consumerStarted.store(0);
  return init(firstSession, restSession, manager, threaded, done, funcState, type, corrSTable);
}

// ---- Requests and the end ------------------------------------------------------------

int DccRestoreController::addRequest(RestoreSpec_t* spec, int last) {
  // A null specification with last equal to 1 queues a done token, which makes a consumer process
  // what it has gathered. Null with another value is an error.
  if (spec == nullptr) return last == 1 ? queueDoneToken() : kRcNoMemory;
  // Once the monitor has ended nobody takes entries any more: no waiting then.
  // The queue is looked at again after a short step, not after a second: the
  // monitor takes an entry in about a millisecond, and a second per refill
  // held a long file list to 50 requests a second with the monitor idle.
  constexpr int kRoomStepMs = 10;
  // With 50 entries queued the caller waits; with 49 it goes straight on.
  while (consumerQueue != nullptr &&
         consumerQueue->fifoQreturnNumEntries(consumerQueue) >= kRestoreQueueHigh &&
         (doneFlag == nullptr || doneFlag->load() == 0)) {
    operations::opSleepMs(kRoomStepMs);
    // Keeps the status messages moving while the caller waits for room. A nonzero answer ends the
    // waiting, but the request is still queued below.
    if (waitTillComplete() != 0) break;
  }
  return queueSpec(spec, last);
}

int DccRestoreController::waitTillComplete() {
  if (taskStatus == nullptr) return retCode.load() != 0 ? retCode.load() : kRcNoMemory;
  int rc = taskStatus->ccMsgLoop(doneFlag, inputComplete.load());
  // Running out of memory in the message loop is returned at once, even if the operation has ended
  // or another code is stored.
  if (rc == kRcNoMemory) return rc;
  // Both flags are needed, since the final statistics belong to an operation that gets no more
  // input. Queueing the last request does not set inputComplete; that takes a boolRequest call.
  if (doneFlag != nullptr && doneFlag->load() == 1 && inputComplete.load() == 1) {
    taskStatus->ccFinalStats();
    SwitchProcess(1);
    return retCode.load();
  }
  // A stored code wins over the loop's answer: with 12 stored and 140 from the loop the result is
  // 12, with 0 stored it is 0.
  int stored = retCode.load();
  if (stored != 0) return stored;
  return rc == kRcLoopNoAnswer ? 0 : rc;
}

// ---- Flags, counters, threads --------------------------------------------------------

int DccRestoreController::boolRequest(rCtype_t code) {
  // Setting codes answer 1 and reading codes answer the flag. Setting the consumer-started, abort
  // or input-complete flag also wakes the monitor.
  switch (code) {
    case kRcSetConsumerStarted:
      consumerStarted.store(1);
      wakeMonitor();
      return 1;
    case kRcGetConsumerStarted: return consumerStarted.load();
    case kRcSetMonitorRunning: monitorRunning.store(1); return 1;
    case kRcGetMonitorRunning: return monitorRunning.load();
    case kRcSetDone:
      if (doneFlag != nullptr) doneFlag->store(1);
      return 1;
    case kRcGetDone: return doneFlag != nullptr ? doneFlag->load() : 0;
    // Sets the controller's flag alone; abortProcessing is the way that also tells the task
    // status.
    case kRcSetAbort:
      abortFlag.store(1);
      wakeMonitor();
      return 1;
    case kRcGetAbort: return abortFlag.load();
    case kRcSetInputComplete:
      inputComplete.store(1);
      wakeMonitor();
      return 1;
    default: return inputComplete.load();
  }
}

// Returns the count after the change, so a delta of 0 simply reads it. A code other than the two
// counters changes nothing and gives 0.
int DccRestoreController::changeReturnNum(rCtype_t code, int delta) {
  getNumLock();
  int value = 0;
  if (code == kRcConsumers) {
    consumers += delta;
    value = consumers;
  } else if (code == kRcWaitingConsumers) {
    waitingConsumers += delta;
    value = waitingConsumers;
  }
  // A consumer that ends or starts to wait is news for the monitor. Posted
  // under the lock: the destruction reads the count through it, so it
  // cannot see the last consumer gone before this post is done.
  if ((code == kRcConsumers && delta < 0) || (code == kRcWaitingConsumers && delta > 0)) wakeMonitor();
  freeNumLock();
  return value;
}

// Posts the queue without inserting an entry, so the monitor can wake and find no item.
void DccRestoreController::wakeMonitor() {
  if (monQueue != nullptr) monQueue->fifoQpostConsumer(monQueue);
}

int DccRestoreController::queueDeathTokensForWaiting() {
  getNumLock();
  int queued = 0;
  int rc = 0;
  // A waiting consumer takes what is queued first: only those that will
  // find the queue empty need a token (the tokens in flight are queued).
  auto inQueue = [this] {
    return consumerQueue != nullptr ? static_cast<int>(consumerQueue->fifoQreturnNumEntries(consumerQueue))
                                    : tokensInFlight;
  };
  // The larger number is taken, not the sum, because tokens in flight also sit in the queue. With
  // 4 waiting, 1 token in flight and 2 entries queued, 4 - 2 leaves 2 to serve, and two tokens
  // later the queue holds 4 and the loop ends. It always ends, as each round raises
  // tokensInFlight.
  while (waitingConsumers - std::max(tokensInFlight, inQueue()) > 0) {
    rc = queueDeathToken(restoreDeathToken());
    if (rc != 0) break;
    ++tokensInFlight;
    ++queued;
  }
  freeNumLock();
  return rc != 0 ? rc : queued;
}

// Both counters change under one hold of the lock, so queueDeathTokensForWaiting cannot see a
// consumer gone while its token still counts. The test keeps the count from going negative for
// tokens queued directly through queueDeathToken, which does not count them.
void DccRestoreController::deathTokenTaken() {
  getNumLock();
  --waitingConsumers;
  if (tokensInFlight > 0) --tokensInFlight;
  freeNumLock();
}

// Does nothing until makeParts has made the lock. Every call needs its own freeNumLock, nested
// ones included.
void DccRestoreController::getNumLock() {
  if (numLock != nullptr) pkAcquireMutexNested(numLock);
}

void DccRestoreController::freeNumLock() {
  if (numLock != nullptr) pkReleaseMutexNested(numLock);
}

int DccRestoreController::newCPRequest(rCtype_t code) {
  // Refusing while stopping lets the consumer count that stopThreads waits for fall to zero.
  if (code != kRcNewConsumer || stopping.load() != 0) return 0;
  unsigned stack = TEST_THREADSTACKSIZE.on ? TEST_THREADSTACKSIZE.value * 1024u : 0u;
  startThread(callStartRestoreConsumer, "Res/Ret Consumer", nullptr, stack);
  return 1;
}

int DccRestoreController::startThread(restThreadEntry_t entry, const char* name, Sess_o* sess,
                                      unsigned stackSize) {
  if (threadMgr == nullptr) return kRcBadArgument;
  // The block copies the pointers as they are now, so the parts must exist before a thread is
  // asked for. Once the thread has started, the block belongs to it.
  auto* block = new (std::nothrow) restStartBlock_t{this,          threadMgr,   firstSess,
                                                    sess,          cloneData,   consumerQueue,
                                                    monQueue,      doneFlag,    idObj,
                                                    journal,       maxSessions};
  if (block == nullptr) return kRcNoMemory;
  // A thread counts from the moment it is asked for, so that neither the
  // monitor nor destruction takes a starting thread for an ended one.
  bool consumer = entry == callStartRestoreConsumer;
  if (consumer) changeReturnNum(kRcConsumers, 1);
  if (entry == callStartRestoreMonitor) monitorStartedFlag.store(1);
  int rc = threadMgr->BeginNamedThread(threadMgr, entry, block, nullptr, name, stackSize);
  // No thread took over, so the block is freed here and the early count is taken back; otherwise
  // stopThreads would wait for a thread that never ran.
  if (rc != 0) {
    delete block;
    if (consumer) changeReturnNum(kRcConsumers, -1);
    if (entry == callStartRestoreMonitor) monitorStartedFlag.store(0);
  }
  return rc;
}

// ---- Return code and abort -----------------------------------------------------------

void DccRestoreController::setRetCode(int rc, fileSpec_t* spec) {
  // Zero means no error so far and is never stored. If 4 is reported and then 12, the code stays
  // 4, and the second caller's file specification is dropped too, so the two always belong
  // together.
  if (rc == 0) return;
  int expected = 0;
  if (!retCode.compare_exchange_strong(expected, rc)) return;
  if (spec != nullptr) {
    // A copy is kept, so the caller's specification remains the caller's to free. What it replaces
    // may be the empty one that getErrorFileSpec made.
    fileSpec_t* copy = fmFileSpecDup(spec);
    fileSpec_t* old = errFileSpec.exchange(copy);
    if (old != nullptr) fmDeleteFileSpec(old);
  }
}

void DccRestoreController::setRetCode(int rc) { setRetCode(rc, nullptr); }

// Overwrites any earlier code. Forcing 0 lets the next setRetCode store its code again.
void DccRestoreController::forceRetCode(int rc) { retCode.store(rc); }

// The result belongs to the controller and must not be freed by the caller. It is null only when
// an empty specification cannot be made.
fileSpec_t* DccRestoreController::getErrorFileSpec() {
  fileSpec_t* spec = errFileSpec.load();
  if (spec != nullptr) return spec;
  fileSpec_t* made = fmNewFileSpec("", "", "");
  if (made == nullptr) return nullptr;
  // Another thread may have stored one meanwhile. The failed exchange then loads that pointer into
  // spec, so this thread drops its own and returns the stored one.
  if (!errFileSpec.compare_exchange_strong(spec, made)) {
    fmDeleteFileSpec(made);
    return spec;
  }
  return made;
}

// Only the call that turns the flag from 0 to 1 informs the task status and wakes the monitor;
// repeated aborts do nothing.
void DccRestoreController::abortProcessing() {
  int expected = 0;
  if (abortFlag.compare_exchange_strong(expected, 1)) {
    if (taskStatus != nullptr) taskStatus->ccSetAbortFlag(1);
    wakeMonitor();
  }
}

void DccRestoreController::resetAbortProcessing() {
  // Clearing the flag also lets a later abortProcessing take effect again. The stored return code
  // stays as it is.
  abortFlag.store(0);
  if (taskStatus != nullptr) taskStatus->ccSetAbortFlag(0);
}

// ---- Queues ---------------------------------------------------------------------------

int DccRestoreController::queueEntry(RestoreSpec_t* spec, int last, func_t func) {
  if (consumerQueue == nullptr) return kRcNoMemory;
  auto* entry = new (std::nothrow) restConsQEntry_t{
      static_cast<int32_t>(DccRestoreReqList::GetRequestListType(func)), restType, spec, last,
      0, 0, 0};
  if (entry == nullptr) return kRcNoMemory;
  int rc = consumerQueue->fifoQinsert(consumerQueue, entry);
  // The queue did not take the entry, so it is freed here, though not its specification. Whatever
  // code the queue gave, callers see 102.
  if (rc != 0) {
    delete entry;
    return kRcNoMemory;
  }
  return 0;
}

// Queues at once, without the wait for room that addRequest does.
int DccRestoreController::queueSpec(RestoreSpec_t* spec, int last) {
  return queueEntry(spec, last, spec != nullptr ? spec->func : 0);
}

int DccRestoreController::queueDoneToken() { return queueEntry(nullptr, 1, 0); }

// Does not touch tokensInFlight; a caller that wants the token counted does so itself under the
// number lock, as queueDeathTokensForWaiting does.
int DccRestoreController::queueDeathToken(void* token) {
  if (consumerQueue == nullptr) return kRcNoMemory;
  return consumerQueue->fifoQinsert(consumerQueue, token) == 0 ? 0 : kRcNoMemory;
}

// ---- Output, statistics type, destination, volumes -----------------------------------

void DccRestoreController::setOutputObject(DccStatusOutput* output, int printFlag, int quietFlag,
                                           int schedLogFlag) {
  // Without a task status the settings are dropped, not kept for later, so call this after init.
  if (taskStatus != nullptr) taskStatus->ccSetOutputObject(output, printFlag, quietFlag, schedLogFlag);
}

void DccRestoreController::setQuietMode(int flag) {
  if (taskStatus != nullptr) taskStatus->ccSetQuietMode(flag);
}

int DccRestoreController::getQuietMode() {
  return taskStatus != nullptr ? taskStatus->ccGetQuietMode() : 0;
}

int DccRestoreController::updateType(uint8_t funcType) {
  DccStatusBlock* block = taskStatus != nullptr ? taskStatus->ccGetStatusBlock() : nullptr;
  if (block == nullptr) return kRcBadArgument;
  int type;
  // Function 13, for example, becomes state 36, while 14 shares state 5 with the plain case 0.
  // Functions not listed get 33.
  switch (funcType) {
    case 0: type = 5; break;
    case 1: type = 6; break;
    case 2: type = 4; break;
    case 3: type = 22; break;
    case 4: case 5: case 9: case 10: case 14: case 17: case 19: case 20: type = 5; break;
    case 12: type = 35; break;
    case 13: type = 36; break;
    case 15: type = 41; break;
    default: type = 33; break;
  }
  block->funcState = static_cast<cliFuncState_t>(type);
  return 0;
}

int DccRestoreController::checkDestinationFS(fileSpec_t* spec, int flag) {
  // Uses the client correlation table that makeParts filled with the same kind mask, so init must
  // have succeeded first.
  return fsCheckAvailability(spec, corrCTable, kAllFsKinds, flag);
}

int DccRestoreController::addVolumeListEntry(snapVolEntry_t* entry) {
  if (entry == nullptr) return kRcBadArgument;
  pthread_mutex_lock(&volumeListMutex);
  int rc = 0;
  // The list is made on the first entry. A name already present, in any letter case, leaves the
  // first entry and its flags unchanged and still answers 0.
  if (volumeList == nullptr) volumeList = new_LinkedList(freeVolumeEntry, 0);
  if (volumeList == nullptr) {
    rc = kRcNoMemory;
  } else if (volumeList->FindItem(volumeList, entry->volName, sameVolumeName) == nullptr) {
    auto* copy = static_cast<snapVolEntry_t*>(vltMalloc(sizeof(snapVolEntry_t), __FILE__, __LINE__));
    if (copy == nullptr) {
      rc = kRcNoMemory;
    } else {
      *copy = *entry;
      // Ends the copied name in any case, cutting it to at most 1024 characters, so that later
      // comparisons stay inside the array.
      copy->volName[sizeof copy->volName - 1] = '\0';
      // A refused copy is not owned by the list and has to be freed here.
      if (volumeList->InsertAtBottom(volumeList, copy) == nullptr) {
        vltFree(copy, __FILE__, __LINE__);
        rc = kRcNoMemory;
      }
    }
  }
  pthread_mutex_unlock(&volumeListMutex);
  return rc;
}

// The count is right only at the moment of the call, since another thread may add a volume once
// the mutex is free. Before the first entry there is no list and the answer is 0.
unsigned DccRestoreController::volumeListCount() {
  pthread_mutex_lock(&volumeListMutex);
  unsigned n = volumeList != nullptr ? volumeList->GetNumItems(volumeList) : 0;
  pthread_mutex_unlock(&volumeListMutex);
  return n;
}
