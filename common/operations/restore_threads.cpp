/*
 * Runs a restore on one monitor thread and several consumer threads that share two queues and the
 * controller's counts. Consumers take specifications from the consumer queue, open or share a
 * session, run the matching restore or delete, and report the end of no-query restores on the
 * monitor queue. The monitor turns sub-request entries into further sessions, requeues them for
 * consumers, and ends once the consumer count is zero and both queues are empty. A failure is
 * recorded on the controller, which is then told to abort. Session calls pass through replaceable
 * functions, and each thread object is destroyed at the end of its thread.
 */
#include "common/operations/restore_threads.h"

#include <cstdio>
#include <new>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/fifo_queue.h"
#include "common/core/frontend_hooks.h"
#include "common/core/linked_list.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/op_clock.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/platform/platform_constants.h"
#include "common/platform/platform_stubs.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_deletes.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_setup.h"
#include "common/restore/special_restores.h"
#include "common/sources/system_object_list.h"

namespace {

constexpr int kRcNoMemory = 102;
// The monitor's cycle: its longest wait.
constexpr int kCycleMs = 1000;
// A bounded take or wait that found nothing.
// A consumer waits for an entry in steps of this length, without end.
constexpr int kConsumerWaitMs = 60000;
constexpr int kRcBadFunction = 131;
constexpr int kRcNoAnswer = 140;
constexpr int kRcNoSession = 2;
constexpr int kRcNqrNotAll = 5;  // a no-query restore that other sessions go on with
constexpr uint8_t kServerFuncLongNames = 28;
constexpr uint8_t kServerFuncLongerNames = 40;
constexpr uint8_t kClientFuncLongNames = 31;
constexpr uint8_t kSessFlagSecondary = 58;
// Restore status codes posted here.
constexpr int kStatusFinished = 9;
constexpr int kStatusArchDeleteConfirm = 46;
constexpr int kStatusText = 88;
constexpr int kStatusBackDeleteConfirm = 90;
constexpr int kStatusImageDeleteConfirm = 92;
// Result flags of the list builders.
constexpr uint32_t kVssForceSuccess = 8;
// A mask, not a single flag: setRebootMessages skips the reboot notice when any one of the three
// bits is set.
constexpr uint32_t kVssNoReboot = 16 | 32 | 64;
constexpr uint32_t kSysObjTypeRebootable = 32;
constexpr int32_t kNqrObjectState = 7;
constexpr int32_t kRebootMsg = 956;
constexpr int32_t kRebootMsgStrong = 957;
// The local-copy report and its failure.
constexpr int kMsgCopySummary = 13058;
constexpr int kMsgCopyHeader = 13060;
constexpr int kMsgCopyStart = 13061;
constexpr int kMsgCopyEntries = 13062;
constexpr int kMsgCopyEnd = 13063;
constexpr int kMsgCopyFailed = 5266;

Sess_o* realNewSession(clientOptions* options) { return new_SessionObject(options, 1); }
int realCheckSession(Sess_o* sess) { return CheckSession(sess, 0); }
int realRequestToShare(Sess_o* sess) { return sess->sessRequestToShare(); }
void realReleaseSession(Sess_o* sess) { delete_SessionObject(sess); }

// Atomic because consumer threads read it while another thread may set it. Just the pointer is
// held, so the structure it points to has to outlive its use here.
std::atomic<const operations::rcSessionSeams*> sessionSeams{nullptr};

// The fallback is decided per function: a seam structure may fill in some members and leave the
// others null, and those go to the real session code.
Sess_o* seamNewSession(clientOptions* options) {
  const operations::rcSessionSeams* s = sessionSeams.load();
  return s != nullptr && s->newSession != nullptr ? s->newSession(options)
                                                   : realNewSession(options);
}
int seamCheckSession(Sess_o* sess) {
  // A null session is answered with code 2 before a seam or the real check sees it, so callers may
  // pass a restore object's session without testing it.
  if (sess == nullptr) return kRcNoSession;
  const operations::rcSessionSeams* s = sessionSeams.load();
  return s != nullptr && s->checkSession != nullptr ? s->checkSession(sess)
                                                     : realCheckSession(sess);
}
int seamRequestToShare(Sess_o* sess) {
  const operations::rcSessionSeams* s = sessionSeams.load();
  return s != nullptr && s->requestToShare != nullptr ? s->requestToShare(sess)
                                                       : realRequestToShare(sess);
}
void seamReleaseSession(Sess_o* sess) {
  // The pointer is loaded once into a local, so the null test and the call use the same structure
  // even if the seams are changed in between.
  const operations::rcSessionSeams* s = sessionSeams.load();
  if (s != nullptr && s->releaseSession != nullptr) {
    s->releaseSession(sess);
  } else {
    realReleaseSession(sess);
  }
}

// Holds a session's lock around a restore processing call.
class SessionLock {
 public:
  explicit SessionLock(Sess_o* sess) : sess(sess) {
    // A null session is allowed and locks nothing. The destructor makes the same test on the same
    // pointer, so each lock taken is matched by one release.
    if (sess != nullptr) sess->sessLock(GETLOCK);
  }
  ~SessionLock() {
    if (sess != nullptr) sess->sessLock(FREELOCK);
  }
  // A copy would release the session's lock a second time.
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  Sess_o* sess;
};

// List types for which newSpecification does not call rpPreRestoreProcessing. The set differs from
// the one in noEndReport: mail and database product lists are only here, system objects only
// there.
bool noListWork(REQUEST_LIST_TYPE type) {
  switch (type) {
    case kReqListImage: case kReqListBackupSet: case kReqListNas: case kReqListMailDb:
    case kReqListDbProduct: case kReqListDirService:
      return true;
    default:
      return false;
  }
}

// List types whose requests put no end entry on the monitor queue; HandleEndRequest and
// failRequest both test this, so that the two ways of reporting agree.
bool noEndReport(REQUEST_LIST_TYPE type) {
  switch (type) {
    case kReqListImage: case kReqListBackupSet: case kReqListSystemObject: case kReqListNas:
    case kReqListDirService:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace operations {

// Null puts the real session functions back. Sessions made before the change are released through
// whatever is set when they are given back.
void rcSetSessionSeams(const rcSessionSeams* seams) { sessionSeams.store(seams); }

}  // namespace operations

// The thread manager deals in plain functions with a void pointer, so these four forward to the
// static members.
int callStartRestoreMonitor(void* startBlock) { return DccRestoreMonitor::DoThread(startBlock); }
void callRestoreMonitorCleanup(void* monitor) { DccRestoreMonitor::Cleanup(monitor); }
int callStartRestoreConsumer(void* startBlock) { return DccRestoreConsumer::DoThread(startBlock); }
void callRestoreConsumerCleanup(void* consumer) { DccRestoreConsumer::Cleanup(consumer); }

// ==== The monitor ======================================================================

DccRestoreMonitor::~DccRestoreMonitor() {
  // Runs as the monitor thread ends, either from the registered clean-up or from Run itself. The
  // order matters: held directory attributes go back first, then the operation is marked done, so
  // whoever waits for the end finds the directories finished.
  DccRestoreController* c = controller;
  // Every consumer has ended: nothing writes into a restored directory now.
  if (c != nullptr) c->putBackHeldDirAttribs();
  // The message loop of waitTillComplete wakes at once.
  DccTaskStatus::ccSetDone(c != nullptr ? c->getTaskObject() : nullptr, doneFlag);
  // The last use of the controller by the monitor; nothing after this call may touch it.
  if (c != nullptr) c->monitorEnded();
}

void DccRestoreMonitor::Cleanup(void* monitor) { delete static_cast<DccRestoreMonitor*>(monitor); }

// Takes ownership of the start block. Run copies the fields out and frees it; the out-of-memory
// path below frees it itself.
int DccRestoreMonitor::DoThread(void* startBlock) {
  auto* block = static_cast<restStartBlock_t*>(startBlock);
  auto* monitor = new (std::nothrow) DccRestoreMonitor();
  if (monitor == nullptr) {
    // Nobody else would end the operation: say so as the monitor's end would.
    DccRestoreController* c = block->controller;
    // Read before the block is freed on the next line, as both the controller and the flag are
    // still needed.
    std::atomic<int>* done = block->doneFlag;
    delete block;
    // The return code and the abort come before the done flag, so a waiter woken by the flag
    // already finds the failure recorded.
    c->setRetCode(kRcNoMemory);
    c->abortProcessing();
    if (done != nullptr) done->store(1);
    c->monitorEnded();
    return kRcNoMemory;
  }
  return monitor->Run(block);
}

// Copies the start block into members and frees it, waits until a consumer has started or the
// operation is aborted, then hands over to Monitor for the rest of the thread's life.
int DccRestoreMonitor::Run(restStartBlock_t* startBlock) {
  controller = startBlock->controller;
  doneFlag = startBlock->doneFlag;
  threadMgr = startBlock->threadMgr;
  monQueue = startBlock->monQueue;
  consumerQueue = startBlock->consumerQueue;
  maxSessions = startBlock->maxSessions;
  delete startBlock;
  // With a thread manager the registered clean-up destroys this object when the thread ends.
  // Without one, Run deletes it after Monitor returns. Doing both would free it twice.
  if (threadMgr != nullptr) {
    threadMgr->RegisterCleanUp(threadMgr, callRestoreMonitorCleanup, this);
  }
  // Each wait lasts at most a second: the controller wakes the monitor
  // through its queue when a consumer starts or the operation is aborted.
  while (controller->boolRequest(kRcGetConsumerStarted) == 0 &&
         controller->boolRequest(kRcGetAbort) == 0) {
    waitCycle();
  }
  controller->boolRequest(kRcSetMonitorRunning);
  int rc = Monitor();
  // The return code is a local, since no member may be read after this.
  if (threadMgr == nullptr) delete this;
  return rc;
}

void DccRestoreMonitor::waitCycle() {
  // Without a queue there is nothing that could wake the monitor early, so it sleeps the full
  // second.
  if (monQueue == nullptr) {
    operations::opSleepMs(kCycleMs);
    return;
  }
  core::fifoQwaitTimed(monQueue, kCycleMs, operations::opTimedWaitCb);
}

// Handles at most one monitor entry per cycle, then looks whether the operation is over, then
// waits. It returns 0 in every case; failures reach the caller through the controller's return
// code.
int DccRestoreMonitor::Monitor() {
  int secondsWaited = 0;
  int64_t secondStart = operations::opNowMs();
  for (;;) {
    int error = 0;
    int passed = HandleQueue(&error, &secondsWaited);
    // The loop goes on after an error: the monitor still has to wait until the consumers have
    // ended.
    if (error != 0) {
      controller->setRetCode(error);
      controller->abortProcessing();
    }
    // An entry just handed on means more work for a consumer, so the end is considered only in a
    // cycle that passed nothing.
    if (passed == 0) {
      // Repeated in each such cycle, because a consumer that was busy last time may have begun to
      // wait since. Without a token it would wait without end and the consumer count would not
      // reach zero.
      if (controller->boolRequest(kRcGetInputComplete) != 0) {
        controller->queueDeathTokensForWaiting();
      }
      // A change of 0 just reads the count. No consumers but entries still queued means the last
      // one ended too early for them, so another is started to take them.
      if (controller->changeReturnNum(kRcConsumers, 0) == 0) {
        bool drained = consumerQueue->fifoQreturnNumEntries(consumerQueue) == 0 &&
                       monQueue->fifoQreturnNumEntries(monQueue) == 0;
        // A controller being destroyed starts nothing more for what is
        // still queued.
        if (drained || controller->isStopping() != 0) return 0;
        controller->newCPRequest(kRcNewConsumer);
      }
    }
    // A cycle lasts at most a second: an entry on the monitor queue, a
    // consumer that ends or starts to wait, the end of the input or an
    // abort wakes it. The seconds waited count whole seconds however often it wakes.
    waitCycle();
    const int64_t now = operations::opNowMs();
    if (now - secondStart >= kCycleMs) {
      // The part of a second left over counts towards the next one.
      const int64_t whole = (now - secondStart) / kCycleMs;
      // For example, 2300 ms since secondStart gives whole = 2: two seconds are added, secondStart
      // moves on by 2000 ms, and the remaining 300 ms stay in the next difference.
      secondsWaited += static_cast<int>(whole);
      secondStart += whole * kCycleMs;
    }
  }
}

// A further session, after the delay the test switch asks for.
void DccRestoreMonitor::startSession(int* secondsWaited) {
  if (TEST_RESTORESESSDELAY.on) {
    int delay = static_cast<int>(TEST_RESTORESESSDELAY.value);
    // Time already spent in the monitor's cycles counts towards the delay: with a delay of 10 and
    // 4 seconds waited, it sleeps 6000 ms. The monitor handles no queue entries meanwhile.
    if (*secondsWaited < delay) operations::opSleepMs((delay - *secondsWaited) * 1000);
  }
  *secondsWaited = 0;
  controller->newCPRequest(kRcNewConsumer);
}

// Takes one entry and returns 1 if it led to something on the consumer queue, otherwise 0. A
// failed take or insert is left in error for Monitor to act on. The entry is owned here from the
// take on and is deleted at the end.
int DccRestoreMonitor::HandleQueue(int* error, int* secondsWaited) {
  if (monQueue == nullptr || monQueue->fifoQreturnNumEntries(monQueue) == 0) return 0;
  void* item = nullptr;
  int rc = monQueue->fifoQget(monQueue, &item);
  if (rc != 0) {
    *error = rc;
    return 0;
  }
  auto* entry = static_cast<restMonQData_t*>(item);
  int consumers = controller->changeReturnNum(kRcConsumers, 0);
  // The paths add up across entries: what the session maximum does not allow now stays pending and
  // is considered again with the next sub-request.
  pendingLanFree += entry->lanFreePaths;
  pendingLan += entry->lanPaths;
  int passed = 0;
  if (entry->kind == kMonSubRequest) {
    if (firstSubRequest) {
      // Only a LAN-free session gets a second session for its first
      // sub-request, whatever the maximum.
      if (entry->lanFree == 1) {
        startSession(secondsWaited);
        QueueEntry(error, entry);
        ++sessionsStarted;
        // The maximum grows with the count, so this extra session does not use up one of the
        // regular ones.
        ++maxSessions;
        passed = 1;
      }
      firstSubRequest = 0;
    } else if (consumers >= 0 && sessionsStarted < maxSessions) {
      // Each round starts a consumer and queues the same request for it, LAN-free paths first.
      // With 2 sessions started, a maximum of 4, 1 LAN-free path and 3 LAN paths, the first round
      // uses the LAN-free path and the second a LAN path; the count is then 4 and 2 LAN paths stay
      // pending.
      while (pendingLanFree + pendingLan > 0 && sessionsStarted < maxSessions) {
        startSession(secondsWaited);
        QueueEntry(error, entry);
        ++sessionsStarted;
        if (pendingLanFree > 0) {
          --pendingLanFree;
        } else {
          --pendingLan;
        }
        passed = 1;
      }
    }
  } else if (entry->kind == kMonEndRequest) {
    --sessionsStarted;
    if (entry->spec != nullptr && entry->spec->noQueryRestore) endSeen = 1;
    // Keeps the first positive code; zero and negative ones can still be replaced. Starting from
    // 0, ends with 0, -1, 5 and 0 leave 5. A negative code also makes the next sub-request count
    // as the first again.
    if (endRc < 1) {
      endRc = entry->rc;
      if (entry->rc < 0) firstSubRequest = 1;
    }
    // The end is passed on once, when the last counted session has reported. It needs a consumer
    // to process it, so one is started if none is left.
    if (endSeen && sessionsStarted <= 0) {
      if (consumers == 0) controller->newCPRequest(kRcNewConsumer);
      QueueEntry(error, entry);
      passed = 1;
    }
  }
  delete entry;
  return passed;
}

// Queues a new consumer entry that carries the specification's pointer, not a copy, so several
// entries can name one specification. The monitor entry stays with the caller. The collected endRc
// travels along and reaches the final notification in processRestore.
int DccRestoreMonitor::QueueEntry(int* error, restMonQData_t* entry) {
  RestoreSpec_t* spec = entry->spec;
  auto* queued = new (std::nothrow) restConsQEntry_t{
      static_cast<int32_t>(DccRestoreReqList::GetRequestListType(spec != nullptr ? spec->func : 0)),
      entry->restType,
      spec,
      1,
      1,
      entry->kind == kMonEndRequest ? 1 : 0,
      endRc};
  if (queued == nullptr || consumerQueue->fifoQinsert(consumerQueue, queued) != 0) {
    // A rejected entry still belongs to this method; after a successful insert the consumer that
    // takes it deletes it.
    delete queued;
    *error = kRcNoMemory;
    return kRcNoMemory;
  }
  consumerQueue->fifoQpostConsumer(consumerQueue);
  return 0;
}

// ==== The consumers ====================================================================

DccRestoreConsumer::~DccRestoreConsumer() {
  // The restore object was made on the session, so it goes before the session is released.
  if (restObj != nullptr) delete_RestoreObj(restObj);
  restObj = nullptr;
  requestList.ReleaseResources();
  // Only the consumer's own copy is freed here; specifications that came in directly on the queue
  // are not.
  if (copiedSpec != nullptr) delete_RestoreSpec(copiedSpec);
  copiedSpec = nullptr;
  // A share of another's session is given back as well as an own one.
  if ((sessOwned || sessShared) && sess != nullptr) seamReleaseSession(sess);
  sess = nullptr;
  // Comes last because a count of zero lets the monitor end the operation; by then the session and
  // the copy have been given back.
  if (counted && controller != nullptr) controller->changeReturnNum(kRcConsumers, -1);
}

void DccRestoreConsumer::Cleanup(void* consumer) {
  delete static_cast<DccRestoreConsumer*>(consumer);
}

int DccRestoreConsumer::DoThread(void* startBlock) {
  auto* block = static_cast<restStartBlock_t*>(startBlock);
  auto* consumer = new (std::nothrow) DccRestoreConsumer();
  if (consumer == nullptr) {
    // This consumer is already in the controller's count, so the count is lowered here: no object
    // exists whose destructor would do it, and the monitor would otherwise wait for it without
    // end.
    DccRestoreController* c = block->controller;
    delete block;
    c->setRetCode(kRcNoMemory);
    c->abortProcessing();
    c->changeReturnNum(kRcConsumers, -1);
    return kRcNoMemory;
  }
  // Tells the destructor to lower the consumer count. An object that does not come through here
  // leaves the count alone.
  consumer->counted = 1;
  return consumer->Run(block);
}

// Copies the start block into members, reports the start, runs the queue loop and then takes down
// the tasklet. As with the monitor, the registered clean-up destroys the object, or this method
// does if there is no thread manager.
int DccRestoreConsumer::Run(restStartBlock_t* startBlock) {
  controller = startBlock->controller;
  cloneData = startBlock->cloneData;
  firstSess = startBlock->firstSess;
  sess = startBlock->sess;
  consumerQueue = startBlock->consumerQueue;
  journal = startBlock->journal;
  Thread_o* threadMgr = startBlock->threadMgr;
  if (threadMgr != nullptr) {
    threadMgr->RegisterCleanUp(threadMgr, callRestoreConsumerCleanup, this);
  }
  // Releases the monitor from the wait at the start of its Run.
  controller->boolRequest(kRcSetConsumerStarted);
  int rc = requestList.init();
  delete startBlock;
  if (rc != 0) {
    controller->setRetCode(rc);
    controller->abortProcessing();
  } else {
    rc = HandleQueue();
  }
  if (tasklet != nullptr) {
    // The restore object keeps the tasklet as its callback's data.
    if (restObj != nullptr) {
      delete_RestoreObj(restObj);
      restObj = nullptr;
    }
    controller->getTaskObject()->ccDeleteTasklet(tasklet);
    tasklet = nullptr;
  }
  if (threadMgr == nullptr) delete this;
  return rc;
}

// The request at hand failed before it was processed: its end is still
// reported, so that the monitor's count of sessions stays right.
int DccRestoreConsumer::failRequest(RestoreSpec_t* spec, const restConsQEntry_t* entry, int rc) {
  // With a restore object the usual path applies, including its tests on list type and object
  // list. The branch below repeats those tests by hand because HandleEndRequest does nothing
  // without a restore object.
  if (restObj != nullptr) {
    HandleEndRequest(restObj, spec, kRcNoMemory, entry->endRequest);
  } else if (spec != nullptr && spec->noQueryRestore && entry->endRequest == 0 &&
             !noEndReport(listType) && rsObjListCount(spec) == 0) {
    // Without a session there is no restore object to report through, but
    // the monitor still counts this session: the end goes straight to it.
    fifoObject* q = controller->getMonQueue();
    auto* end = new (std::nothrow)
        restMonQData_t{spec, nullptr, 0, 0, kRcNoMemory, kMonEndRequest, 0, restType};
    // A successful insert passes the entry to the monitor, and clearing the pointer turns the
    // delete below into a no-op. On failure the delete frees it.
    if (q != nullptr && end != nullptr && q->fifoQinsert(q, end) == 0) end = nullptr;
    delete end;
  }
  // The given code is returned unchanged, so the caller can delete its entry and end the thread
  // with it.
  controller->setRetCode(rc);
  controller->abortProcessing();
  return rc;
}

// Step 4 of the queue loop: a specification new to this consumer.
int DccRestoreConsumer::newSpecification(RestoreSpec_t* spec) {
  // Sets the specification up on the restore object and adds it to the request list. The session
  // lock is held in two separate stretches, and adding to the consumer's own list lies outside
  // both.
  spec->jnlComm = journal;
  int rc;
  {
    SessionLock lock(sess);
    rc = rpSetupRestSpec(restObj, spec);
  }
  if (rc == 0) rc = requestList.addRequestItem(spec, listType);
  if (rc != 0) return rc;
  // Has to come before the next test: noListWork is true for this type as well and would return
  // without the rpAdd call.
  if (listType == kReqListDirService) return rpAdd(restObj, spec);
  if (noListWork(listType)) return 0;
  SessionLock lock(sess);
  return rpPreRestoreProcessing(restObj, spec);
}

int DccRestoreConsumer::takeEntry(void** item) {
  for (;;) {
    // The entry is taken under the number lock, so that the monitor, which
    // gives death tokens to waiting consumers under it, never counts a
    // consumer that has just taken an entry as one that waits.
    controller->getNumLock();
    // A wait of 0 ms, because the number lock is held and the monitor and the other consumers need
    // it. Anything but a timeout, be it an entry, a token or an error, is the caller's to deal
    // with.
    int rc = core::fifoQgetTimed(consumerQueue, item, 0);
    if (rc == 0 && *item == restoreDeathToken()) {
      controller->changeReturnNum(kRcWaitingConsumers, 1);
      controller->deathTokenTaken();
    }
    if (rc != platform::kRcTimedOut) {
      controller->freeNumLock();
      return rc;
    }
    controller->changeReturnNum(kRcWaitingConsumers, 1);  // the monitor hears of it
    // Freed before the long wait; holding it would block every other thread that takes this lock.
    controller->freeNumLock();
    do {
      // Only waits and takes nothing. Another consumer may get the entry first, in which case the
      // outer loop finds the queue empty and waits again.
      rc = core::fifoQwaitTimed(consumerQueue, kConsumerWaitMs);
    } while (rc == platform::kRcTimedOut);
    controller->changeReturnNum(kRcWaitingConsumers, -1);
    if (rc != 0) return rc;
  }
}

// Loops until a death token or an error: take an entry, settle which specification it means, set
// up session and restore object if needed, add a new specification to the list, and process the
// list if the entry asks for it. Each path out deletes the entry it holds.
int DccRestoreConsumer::HandleQueue() {
  ran = 1;
  // Session and restore object are made with the first specification, so a consumer that gets
  // nothing but a death token opens no session.
  bool setUp = false;
  int handled = 0;
  for (;;) {
    void* item = nullptr;
    int rc = takeEntry(&item);
    // The token is a shared marker recognised by its address, so it is not deleted like an
    // ordinary entry.
    if (rc == 0 && item == restoreDeathToken()) return 0;
    if (rc != 0) return rc;
    auto* entry = static_cast<restConsQEntry_t*>(item);
    if (entry == nullptr) continue;

    RestoreSpec_t* spec = nullptr;
    bool fresh = false;
    // An entry without a specification means the batch gathered so far: it works on the last item
    // of the current list, with the list and restore types left by the previous entry.
    if (entry->spec == nullptr) {
      unsigned n = requestList.getNumRequestItems(listType);
      spec = n > 0 ? requestList.getRequestItem(n - 1, listType) : nullptr;
    } else {
      spec = entry->spec;
      restType = entry->restType;
      listType = static_cast<REQUEST_LIST_TYPE>(entry->listType);
      if (entry->subRequest) {
        // The monitor may queue one specification for several consumers, so each works on a copy
        // of its own and does not change the one the others read.
        RestoreSpec_t* copy = new_RestoreSpec(spec->memPool);
        if (copy == nullptr || CopyRestSpec(copy, spec) != 0) {
          delete_RestoreSpec(copy);
          rc = failRequest(spec, entry, kRcNoMemory);
          delete entry;
          return rc;
        }
        copy->subRequest = 1;
        copy->firstRequest = 0;
        // At most one copy is kept: the previous one is freed here and the last one in the
        // destructor.
        if (copiedSpec != nullptr) delete_RestoreSpec(copiedSpec);
        copiedSpec = copy;
        spec = copy;
      }
      fresh = true;
    }

    if (!setUp && spec != nullptr) {
      setUp = true;
      // The session comes first, as the restore object is built on it and on the tasklet that
      // SetupSession adds.
      rc = SetupSession();
      if (rc == 0 && restObj == nullptr) rc = SetupRestObj();
      if (rc != 0) {
        rc = failRequest(spec, entry, rc);
        delete entry;
        return rc;
      }
    }
    // Has to follow the set-up, because the limits depend on what this consumer's session reports.
    if (spec != nullptr) SetNameLimits(sess, spec);

    if (fresh) {
      rc = newSpecification(spec);
      if (rc != 0) {
        rc = failRequest(spec, entry, rc);
        delete entry;
        return rc;
      }
      ++handled;
    }

    // Three entries that only gather, then one without a specification that asks for processing,
    // give handled = 3 and item 2 of the list as the specification. An entry without a
    // specification that finds nothing gathered is dropped.
    if (entry->processNow && spec != nullptr && (entry->spec != nullptr || handled >= 1)) {
      rc = processLocked(spec, entry, handled);
      // What was gathered is done with; a later batch starts afresh.
      LinkedList_t* list = nullptr;
      if (requestList.GetRequestList(listType, &list) == 0 && list != nullptr) {
        list->DeleteAllItems(list);
      }
      // Counts per batch, since processRestore uses it to tell a single request from several.
      handled = 0;
      if (rc != 0) {
        controller->setRetCode(rc);
        controller->abortProcessing();
        delete entry;
        return rc;
      }
    }
    delete entry;
  }
}

// Step 5 of the queue loop.
int DccRestoreConsumer::processLocked(RestoreSpec_t* spec, const restConsQEntry_t* entry,
                                      int handled) {
  uint8_t wanted = 1;
  // Moves the status from 1 to 2 and leaves other values as they are, so of several consumers one
  // makes the change. processLocalCopy reads this state to decide what to print.
  controller->statState.compare_exchange_strong(wanted, 2);
  int rc;
  {
    // Held for the whole request and released before its end is reported.
    SessionLock lock(sess);
    rc = ProcessRequest(restObj, spec, entry->endRequest, entry->rc, handled);
  }
  // Not a failure: this session is reported as ended with code 0 and the consumer goes on.
  // Returning the code would make the caller abort the sessions still at work.
  if (spec->noQueryRestore && rc == kRcNqrNotAll) {
    HandleEndRequest(restObj, spec, 0, entry->endRequest);
    return 0;
  }
  int endRc = HandleEndRequest(restObj, spec, rc, entry->endRequest);
  // A failure of the request itself takes precedence over a failure to report its end.
  return rc != 0 ? rc : endRc;
}

// Picks the session in this order: the controller's own one, a newly made one, or the one handed
// over at the start. The two flags tell the destructor whether to give it back; the controller's
// session sets neither and is left alone.
int DccRestoreConsumer::SetupSession() {
  Sess_o* vsSess = controller->getVSSessP();
  if (vsSess != nullptr) {
    sess = vsSess;
    sessOwned = 0;
    sessShared = 0;
  } else if (sess == nullptr) {
    clientOptions* options = firstSess != nullptr ? firstSess->sessOptions : nullptr;
    Sess_o* made = seamNewSession(options);
    if (made == nullptr) return kRcNoMemory;
    made->sessCopyCloneData(cloneData);
    made->sessSetBool(kSessFlagSecondary, 1);
    int rc = seamCheckSession(made);
    if (rc != 0) {
      seamReleaseSession(made);
      // The count includes this consumer. If others are running, this one gives up with the
      // sign-on code; if it is alone, the operation would have nobody left, so it tries to share
      // the first session.
      if (controller->changeReturnNum(kRcConsumers, 0) > 1) return rc;
      // The only consumer goes on on the first session.
      if (firstSess == nullptr || seamRequestToShare(firstSess) != 0) return -1;
      sess = firstSess;
      sessShared = 1;
    } else {
      sess = made;
      sessOwned = 1;
    }
  } else if (seamRequestToShare(sess) != 0) {
    // The share was refused, so the pointer is cleared and this consumer does not go on to use or
    // release the session.
    sess = nullptr;
    return -1;
  } else {
    sessShared = 1;
  }
  // If this fails, the session stays in the member with its flag set and the destructor gives it
  // back.
  tasklet = controller->getTaskObject()->ccAddTasklet(sess, 1);
  return tasklet != nullptr ? 0 : kRcNoMemory;
}

int DccRestoreConsumer::SetupRestObj() {
  // The tasklet is passed as the callback's user data, so it has to exist before this call and
  // outlive the restore object.
  restObj = new_RestoreObj(sess, restType, DccTaskletStatus::ccRestStatusCallbackInterface, tasklet);
  if (restObj == nullptr) return kRcNoMemory;
  // The objects set from here on belong to the controller and are given to the restore object of
  // each consumer, which is how the sessions of one operation work on common state.
  rmSetIdObj(restObj, controller->getIdObject());
  rmSetDcListObj(restObj, controller->getDcListObject());
  rmSetDcSubPath(restObj, controller->getDcSubPath());
  rmSetKeyRingObj(restObj, controller->getKeyRing());
  rmSetSystemObj(restObj, controller->getSystemObjectList());
  rmSetParentAttr(restObj, controller->getParentAttrList(), controller->getParentAttrMutex());
  restore::rmSetHeldDirAttribs(restObj, controller->getHeldDirAttribs());
  // SignalEndRequest takes the queue from the restore object and fails without it.
  rmSetMonQueue(restObj, controller->getMonQueue());
  rmSetRestGlobalData(restObj, controller->getRestGlobalDataObject());
  rmSetRestCont(restObj, controller);
  return 0;
}

// The copy lives in the source's pool and shares its strings; only the two
// file specifications are its own.
int DccRestoreConsumer::CopyRestSpec(RestoreSpec_t* to, RestoreSpec_t* from) {
  if (to == nullptr || from == nullptr || from->copySpec == nullptr) return kRcNoMemory;
  int rc = from->copySpec(to, from);
  if (rc != 0) return rc;
  // Replaces the pointer that copySpec may have taken over from the source, so that changes to the
  // copy's file specification do not reach the source.
  to->fileSpec = from->fileSpec != nullptr ? fmMPCopyFileSpec(to->memPool, from->fileSpec) : nullptr;
  to->destFileSpec =
      from->destFileSpec != nullptr ? fmMPCopyFileSpec(to->memPool, from->destFileSpec) : nullptr;
  // A null in the source is allowed and stays null; only a missing copy of something that was
  // there counts as failure. The caller then deletes the half-made copy.
  if ((from->fileSpec != nullptr && to->fileSpec == nullptr) ||
      (from->destFileSpec != nullptr && to->destFileSpec == nullptr)) {
    return kRcNoMemory;
  }
  return 0;
}

int DccRestoreConsumer::HandleEndRequest(void* restObject, RestoreSpec_t* spec, int rc,
                                         int endRequest) {
  // An end request is not itself reported as ended; otherwise the monitor would count one session
  // too many.
  if (spec == nullptr || restObject == nullptr || endRequest != 0) return 0;
  if (noEndReport(listType)) return 0;
  if (!spec->noQueryRestore) {
    // These two kinds of specification are freed here after processing, so the caller must not use
    // the pointer afterwards.
    if (spec->func == kFuncBackExpire || spec->func == kFuncDeleteGroup) {
      // Cleared first, or the destructor would free the same copy again.
      if (spec == copiedSpec) copiedSpec = nullptr;
      delete_RestoreSpec(spec);
    }
    return 0;
  }
  // A specification with an object list puts no end entry on the queue; only a no-query restore
  // without one is counted by the monitor this way.
  if (rsObjListCount(spec) > 0) return 0;
  return SignalEndRequest(restObject, spec, rc);
}

int DccRestoreConsumer::SignalEndRequest(void* restObject, RestoreSpec_t* spec, int rc) {
  auto* ro = static_cast<RestorePrivObject_t*>(restObject);
  if (ro->monQueue == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_ERROR,
                                  "SignalEndRequest: the restore object has no monitor queue\n");
    return kRcNoMemory;
  }
  // The two path counts are 0, so the entry adds nothing to the monitor's pending paths. Once
  // inserted, the monitor owns and deletes it.
  auto* entry = new (std::nothrow) restMonQData_t{spec, ro, 0, 0, rc, kMonEndRequest, 0, ro->rpType};
  if (entry == nullptr) return kRcNoMemory;
  if (ro->monQueue->fifoQinsert(ro->monQueue, entry) != 0) {
    delete entry;
    return kRcNoMemory;
  }
  // Gives up the processor so that the monitor can get to the entry soon.
  SwitchProcess(1);
  return 0;
}

// Sets the limits by what the server and client support. Without server function 28 they are 256
// and 1024. With it the first is 512, and the second is 8192 only if every condition below holds.
// So with all functions present and the test switch off, a restore gets 512 and 8192, a retrieve
// 512 and 1024.
int DccRestoreConsumer::SetNameLimits(Sess_o* session, RestoreSpec_t* spec) {
  if (spec == nullptr || spec->nameLimits == nullptr) return 0;
  if (session == nullptr || !session->sessTestFuncMap(kServerFuncLongNames)) {
    spec->nameLimits[1] = 256;
    spec->nameLimits[2] = 1024;
    return 0;
  }
  spec->nameLimits[1] = 512;
  bool longer = session->sessTestFuncMap(kServerFuncLongerNames) &&
                session->sessTestClientFuncMap(kClientFuncLongNames) &&
                spec->func != kFuncRetrieve && spec->func != kFuncArchDelete &&
                !TEST_DISABLE_LONG_NAME.on;
  spec->nameLimits[2] = longer ? 8192 : 1024;
  return 0;
}

// ---- Processing a request ---------------------------------------------------------------

int DccRestoreConsumer::postStatus(RestorePrivObject_t* ro, int code, int value, const char* text) {
  if (ro->callback == nullptr) return kRcNoAnswer;
  // The text is lent for the length of the call and cleared afterwards, because callers free it or
  // keep it in a local buffer.
  if (ro->cbData != nullptr) ro->cbData->msgText = text;
  int answer = ro->callback(code, ro->cbData, ro->cbUserData, value, 0, 0.0, 0);
  if (ro->cbData != nullptr) ro->cbData->msgText = nullptr;
  return answer;
}

// The user's answer to a confirmation; 0 to go on.
int DccRestoreConsumer::confirm(RestorePrivObject_t* ro, int statusCode) {
  int answer = postStatus(ro, statusCode, 0, nullptr);
  // With no callback there is nobody to ask, and that counts as consent. Any other non-zero answer
  // is returned and becomes the request's code.
  return answer == kRcNoAnswer || answer == 0 ? 0 : answer;
}

void DccRestoreConsumer::takeMessages(RestorePrivObject_t* ro) {
  if (controller == nullptr) return;
  // Several consumers report here: the stronger notice and every restart
  // condition are kept.
  int32_t reboot = rmGetRebootMsg(ro);
  // A notice of 957 already on the controller is not replaced by a later 956.
  if (reboot != 0 && controller->getRebootMsg() != kRebootMsgStrong) controller->setRebootMsg(reboot);
  uint32_t restart = rmGetReStartMsg(ro);
  if (restart != 0) controller->setRestartMsg(controller->getRestartMsg() | restart);
}

void DccRestoreConsumer::setRebootMessages(RestorePrivObject_t* ro, int* result) {
  unsigned n = requestList.getNumRequestItems(listType);
  for (unsigned i = 0; i < n; ++i) {
    RestoreSpec_t* req = requestList.getRequestItem(i, listType);
    if (req == nullptr) continue;
    bool namesFs = req->fileSpec != nullptr && req->fileSpec->fs != nullptr &&
                   req->fileSpec->fs[0] != '\0';
    // A notice needs two things: none of the no-reboot bits is set, and the request either names a
    // file system or is of the rebootable system object type.
    if ((req->vssState1 & kVssNoReboot) == 0 &&
        (namesFs || req->specType == kSysObjTypeRebootable)) {
      if (req->specType == kSysObjTypeRebootable && req->fileSpec != nullptr) {
        fmSetSystemObjectType(req->fileSpec, kSysObjTypeRebootable);
      }
      SetRebootMsg(ro, req, kRebootMsg);
      SetRestartMsg(ro, req);
    }
    if ((req->vssState1 & kVssForceSuccess) != 0) *result = 0;
  }
  takeMessages(ro);
}

// Sends one request per list item and then performs them together. A count of 0 means each item's
// own object count is used, and a markState of 0 leaves nqrMode as it is. The first failed send
// returns before anything is performed.
int DccRestoreConsumer::processObjectNqr(RestorePrivObject_t* ro, uint32_t count, int markState) {
  unsigned n = requestList.getNumRequestItems(listType);
  for (unsigned i = 0; i < n; ++i) {
    RestoreSpec_t* req = requestList.getRequestItem(i, listType);
    if (markState != 0) req->nqrMode = markState;
    // The third argument marks the last item: with three items the calls pass 0, 0 and 1.
    int rc = nqrSendObjectNQRRequest(ro, req, i + 1 == n ? 1 : 0,
                                     count != 0 ? count : rsObjListCount(req));
    if (rc != 0) return rc;
  }
  RestoreSpec_t* last = n > 0 ? requestList.getRequestItem(n - 1, listType) : nullptr;
  return nqrPerformObjectNQR(ro, last);
}

// If no item is marked for copying, this only reports the number of entries, and only in status 2;
// the copy loop then skips each item. If at least one is marked, all of them become marked and are
// copied.
int DccRestoreConsumer::processLocalCopy(RestorePrivObject_t* ro) {
  unsigned n = requestList.getNumRequestItems(listType);
  bool marked = false;
  for (unsigned i = 0; i < n; ++i) marked = marked || requestList.getRequestItem(i, listType)->fileCopyRequest;
  if (!marked && controller->statState.load() == 2) {
    char* text = nullptr;
    for (int msg : {kMsgCopySummary, kMsgCopyHeader}) {
      if (nlMessage(text, msg) != nullptr) postStatus(ro, kStatusText, 0, text);
      vltFree(text, __FILE__, __LINE__);
      text = nullptr;
    }
    if (nlMessage(text, kMsgCopyEntries) != nullptr) {
      // A translated text too long for the buffer is cut by snprintf instead of running past its
      // end.
      char line[512];
      std::snprintf(line, sizeof line, "%s \t\t%5d\n", text, static_cast<int>(n));
      postStatus(ro, kStatusText, 0, line);
    }
    vltFree(text, __FILE__, __LINE__);
    text = nullptr;
    if (nlMessage(text, kMsgCopyEnd) != nullptr) postStatus(ro, kStatusText, 0, text);
    vltFree(text, __FILE__, __LINE__);
  } else if (marked) {
    for (unsigned i = 0; i < n; ++i) requestList.getRequestItem(i, listType)->fileCopyRequest = 1;
  }
  int result = 0;
  bool first = true;
  for (unsigned i = 0; i < n; ++i) {
    RestoreSpec_t* req = requestList.getRequestItem(i, listType);
    if (!req->fileCopyRequest) continue;
    // The start message is posted once, before the first copy, and not at all while the status is
    // 0.
    if (first && controller->statState.load() != 0) {
      char* text = nullptr;
      if (nlMessage(text, kMsgCopyStart) != nullptr) postStatus(ro, kStatusText, 0, text);
      vltFree(text, __FILE__, __LINE__);
    }
    first = false;
    int rc = rpDoFileCopy(ro, req);
    if (rc != 0) {
      char* text = nullptr;
      if (nlMessage(text, kMsgCopyFailed, req->snapName != nullptr ? req->snapName : "") != nullptr) {
        LogMsg(text);
        postStatus(ro, kStatusText, 0, text);
      }
      vltFree(text, __FILE__, __LINE__);
      // The first failure is kept as the result, and the remaining items are still copied.
      if (result == 0) result = rc;
    }
  }
  return result;
}

// Function types 0, 1, 5, 7 and 17.
int DccRestoreConsumer::processRestore(RestorePrivObject_t* ro, RestoreSpec_t* spec,
                                       int endRequest, int endRc, int handled) {
  int rc;
  uint32_t objects = rsObjListCount(spec);
  // Tested first, since an end request also has noQueryRestore set and would otherwise start the
  // restore again in one of the next branches.
  if (spec->noQueryRestore && endRequest) {
    rc = seamCheckSession(ro->sess);
    // The end of the whole no-query restore is the user's "finished".
    if (rc == 0) rc = nqrNotifyEndOfNoQryRestore(ro, spec, endRc, 1);
  } else if (spec->noQueryRestore && objects > 0) {
    rc = processObjectNqr(ro, objects, kNqrObjectState);
    if (rc == 0) rc = controller->getSystemObjectList()->postProcess(ro);
    takeMessages(ro);
  } else if (spec->noQueryRestore) {
    rc = nqrNoQryRestore(ro, spec);
    if (rc == 0) setRebootMessages(ro, &rc);
  } else if (spec->localCopyKind == 1) {
    rc = processLocalCopy(ro);
  } else {
    // A single request that found no objects gives code 2 without calling rpDoIt. With handled at
    // 2 or more the call is made anyway, because objFound describes just this last specification
    // and not the others in the batch.
    rc = !spec->objFound && handled < 2 ? kRcNoSession : rpDoIt(ro, spec);
    if (rc == 0) setRebootMessages(ro, &rc);
  }
  // Posted after failures too, with the code as its value.
  if (spec->finalStatus) postStatus(ro, kStatusFinished, rc, nullptr);
  return rc;
}

// Function types 3, 4, 9, 10, 14, 15, 16.
int DccRestoreConsumer::processSpecial(RestorePrivObject_t* ro, RestoreSpec_t* spec) {
  unsigned n = requestList.getNumRequestItems(listType);
  switch (spec->func) {
    case kFuncImageRestore: {
      int rc = seamCheckSession(ro->sess);
      if (rc == 0) rc = DoImageRestore(ro, spec);
      // Called even if the session check or the restore failed. Its own code counts only when
      // nothing failed before it.
      int finish = FinishImageRestore(ro, spec);
      if (rc == 0) rc = finish;
      // The failure is recorded on the controller, but 0 is returned, so processLocked reports
      // success and the queue loop does not abort the operation.
      if (rc != 0) controller->setRetCode(rc);
      return 0;
    }
    case kFuncBackupSet: {
      int rc = processObjectNqr(ro, 0, 0);
      if (rc == 0) rc = controller->getSystemObjectList()->postProcess(ro);
      // The exchange leaves null behind, so of several consumers just one receives the handle.
      void* snapshot = controller->snapshotHandle.exchange(nullptr);
      if (rc != 0 || snapshot != nullptr) psDeleteVssSnapshot(snapshot);
      takeMessages(ro);
      return rc;
    }
    case kFuncNas: case kFuncNas2: return DoNasRestore(ro, spec);
    case kFuncMailDb:
      for (unsigned i = 0; i < n; ++i) {
        int rc = DoVdmRestore(ro, requestList.getRequestItem(i, listType));
        if (rc != 0) return rc;
      }
      return 0;
    case kFuncImageDelete: {
      // The question is asked once for the whole list, before the first item is deleted.
      if (spec->prompt) {
        int answer = confirm(ro, kStatusImageDeleteConfirm);
        if (answer != 0) return answer;
      }
      int sum = 0;
      for (unsigned i = 0; i < n; ++i) sum += DoImageDelete(ro, requestList.getRequestItem(i, listType));
      if (sum != 0) {
        controller->setRetCode(sum);
        return sum;
      }
      // Reached only when the image deletes add up to 0; the backup delete itself then follows.
      return rpDoBackDel(ro, spec);
    }
    case kFuncDbProduct: return DoKelbaseRestore(ro, spec);
    default: return kRcBadFunction;
  }
}

// Chooses the work by the specification's function. Called with the session lock held; a non-zero
// result makes the queue loop abort the operation and end this consumer.
int DccRestoreConsumer::ProcessRequest(void* restObject, RestoreSpec_t* spec, int endRequest,
                                       int endRc, int handled) {
  auto* ro = static_cast<RestorePrivObject_t*>(restObject);
  if (ro == nullptr || spec == nullptr) return kRcBadFunction;
  switch (spec->func) {
    case kFuncRestore: case kFuncRetrieve: case kFuncSystemObject: case kFuncRestoreKind4:
    case kFuncVss:
      return processRestore(ro, spec, endRequest, endRc, handled);
    case kFuncArchDelete:
      if (ro->sess == nullptr) return kRcNoSession;
      if (spec->prompt) {
        int answer = confirm(ro, kStatusArchDeleteConfirm);
        // A refusal is returned as the request's result, so nothing is deleted and the operation
        // is aborted with that code.
        if (answer != 0) return answer;
      }
      return rpDoArDel(ro, spec);
    case kFuncBackExpire: return rpDoBackExpire(ro, spec);
    case kFuncDeleteGroup: return rpDoDeleteGroup(ro, spec);
    case kFuncRetentionEvent:
      if (ro->sess == nullptr) return kRcNoSession;
      return rpDoRetentionEvent(ro, spec);
    case kFuncBackDelete:
      if (ro->sess == nullptr) return kRcNoSession;
      if (spec->prompt) {
        int answer = confirm(ro, kStatusBackDeleteConfirm);
        if (answer != 0) return answer;
      }
      // Set again here, as the entry may have named a specification that was gathered earlier.
      spec->jnlComm = journal;
      return rpDoBackDel(ro, spec);
    case kFuncDsTombstone: case kFuncDsObject: {
      // No restore call is made for these two: the current replace mode is copied into the
      // callback data, if both objects exist, and the request succeeds.
      DccRestoreGlobalData* global = controller->getRestGlobalDataObject();
      if (ro->cbData != nullptr && global != nullptr)
        ro->cbData->replaceMode = global->replaceMode.load();
      return 0;
    }
    default:
      return processSpecial(ro, spec);
  }
}
