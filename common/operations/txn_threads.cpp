/*
 * Runs the two kinds of worker thread of a backup operation. A producer takes requests from a
 * request queue and passes each to a handler that has been given a transaction queue; a consumer
 * takes transactions from such a queue, sends them over a session and settles the outcome. Both
 * copy their start block, count themselves in with the controller, set up session and tasklet, and
 * then loop until a death token or an error. The controller holds what they share: thread counts,
 * counters per queue, the return code and the abort state. The destructors undo the counting, so
 * they must run for a thread that has counted itself in.
 */
#include "common/operations/txn_threads.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/journal_client.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/circular_queue.h"
#include "common/core/fifo_queue.h"
#include "common/core/thread_manager.h"
#include "common/localdb/backup_cache.h"
#include "common/localdb/dc_object.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/core/tracked_memory.h"
#include "common/operations/backup_controller.h"
#include "common/operations/op_clock.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_consumer.h"
#include "common/operations/txn_postprocess.h"
#include "common/options/client_options.h"

namespace {

// Session attributes the threads read and set.
constexpr uint8_t kSessThreadSession = 58;  // boolean: a worker thread's own session
constexpr uint8_t kSessSubfileSetting = 60;
constexpr uint8_t kSessServerName = 34;
constexpr uint8_t kSessNodeName = 38;
// The one value of the session's subfile setting with which a consumer opens a subfile cache. With
// any other value and the option switched on, it issues message 1272 and works without the cache.
constexpr int kSubfileAllowed = 2;

int realSignOn(Sess_o* sess) { return CheckSession(sess, 0); }
// The context comes from the consumer's HandleQueue, which passes txnCons->priv, so the reopen
// callback works on that consumer's transaction state.
int realCheck(Sess_o* sess, void* reopenContext) {
  return CheckSession2(sess, 0, tlHandleReopenCallBackCon, reopenContext);
}
// Atomic because worker threads load these pointers at each use while bacSetThreadSessionCalls may
// store others. A replacement takes effect from the next call on.
std::atomic<int (*)(Sess_o*)> signOnCall{realSignOn};
std::atomic<int (*)(Sess_o*, void*)> checkCall{realCheck};

// A session of the thread's own, signed on with the operation's identity:
// 0, -1 when it cannot be made, else the sign-on's code (*sess is then the
// session, still to be deleted).
int openOwnSession(sessCloneData* clone, Sess_o** sess) {
  *sess = new_SessionObject(optGetThreadOptionP(), 1);
  // Callers recognise this case by the null session, not by the -1, and then have nothing to
  // delete.
  if (*sess == nullptr) return -1;
  // The cloned identity has to be in place before the sign-on below, which uses this session.
  if (clone != nullptr) (*sess)->sessCopyCloneData(clone);
  (*sess)->sessSetBool(kSessThreadSession, 1);
  return signOnCall.load()(*sess);
}

// The death token is a non-null marker and no object, so a null test alone would let it be
// dereferenced or freed. The producer uses the same test for its requests.
bool isTxn(const void* entry) { return entry != nullptr && entry != kDeathToken; }

// A thread that cannot start stops the operation and records why first:
// with the abort alone the front end would end the operation as if its
// user had stopped it.
int startFailed(DccBackupController* controller, int code) {
  controller->bacSetRc(code, nullptr);
  controller->bacAbortProcessing();
  return code;
}

// Consumers on their way in on the other queues: started, not yet counted.
int consumersStartingElsewhere(DccBackupController* controller, const fifoObject* own) {
  // Lets a lone consumer see help that is on its way. With one consumer running and one pending on
  // another queue, the caller adds 1 + 1 = 2 and passes its transaction on instead of failing it.
  int starting = 0;
  txnQSlot_t slot;
  for (int i = 0; i < kMaxTxnQs; ++i)
    if (controller->bacGetSlot(i, &slot) && slot.queue != own && slot.consumerStartPending > 0)
      starting += slot.consumerStartPending;
  return starting;
}

}  // namespace

// Each call is replaced on its own: a null table, or a null member in it, puts the real function
// back for that call.
void operations::bacSetThreadSessionCalls(const ThreadSessionCalls* calls) {
  signOnCall.store(calls != nullptr && calls->signOn != nullptr ? calls->signOn : realSignOn);
  checkCall.store(calls != nullptr && calls->check != nullptr ? calls->check : realCheck);
}

// ---------------------------------------------------------------------------
// Producer

int callDoPThread2(void* block) { return DccTxnProducer::DoThread(static_cast<bacThreadStart_t*>(block)); }
void callPCleanup2(void* object) { DccTxnProducer::Cleanup(object); }

// Without a producer object there is neither Run nor a destructor, so the in-transit mark and the
// start block are dealt with here. The controller pointer is read first because the block is freed
// before startFailed needs it.
int DccTxnProducer::DoThread(bacThreadStart_t* block) {
  auto* producer = new (std::nothrow) DccTxnProducer();
  if (producer == nullptr) {
    DccBackupController* controller = block->controller;
    controller->bacBoolRequest(bacClearProducerInTransit);
    bacFreeThreadStart(block);
    return startFailed(controller, 102);
  }
  return producer->Run(block);
}

// Registered with the thread manager by Run. Deleting the object is what takes the producer out of
// the controller's counts and gives back its session.
void DccTxnProducer::Cleanup(void* object) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Entering --> DccTxnProducer::CleanupThread\n");
  delete static_cast<DccTxnProducer*>(object);
}

// The answer goes to ccAddTasklet when the producer makes its tasklet. It is 1 while the thread
// trace runs and for the states 39, 40 and 42, else 0; consumers pass a fixed 1 instead.
int DccTxnProducer::IsDisplayable(cliFuncState_t funcState) {
  if (TR_THREAD) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                  "DccTxnProducer::IsDisplayable set to bTrue because THREAD trace is running.\n");
    return 1;
  }
  const int f = static_cast<int>(funcState);
  if (f == 39 || f == 40) {
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_THREAD, "DccTxnProducer::IsDisplayable set to bTrue because this is a kelbase backup/restore.\n");
    return 1;
  }
  if (f == 42) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                  "DccTxnProducer::IsDisplayable set to bTrue because this is a vss backup.\n");
    return 1;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "DccTxnProducer::IsDisplayable set to bFalse.\n");
  return 0;
}

// Sets up session, tasklet, backup object and queue in that order, then works through the
// requests. Each exit before HandleQueue clears the in-transit mark itself. What is stored in
// members is left to the destructor, except the tasklet, which the destructor does not touch.
int DccTxnProducer::Run(bacThreadStart_t* block) {
  controller = block->controller;
  sess = block->sess;
  baSpecQ = block->baSpecQ;
  idObject = block->idObject;
  journal = block->journal;
  snapObj = block->snapObj;
  Thread_o* mgr = block->threadMgr;
  Sess_o* mainSess = block->mainSess;
  sessCloneData* clone = block->cloneData;
  const uint32_t initFlag = block->bacInitFlag;
  // Nothing may be read from the block after this, hence the copies above. The clone data is still
  // used through its pointer when a session is opened.
  bacFreeThreadStart(block);
  if (mgr != nullptr) mgr->RegisterCleanUp(mgr, callPCleanup2, this);
  // Tells the destructor that there are counts to take back; it must be set together with the
  // increment that follows.
  counted = true;

  // The count includes this producer, so n is 1 for the first one. That decides below whether a
  // failed sign-on may be ignored.
  const int n = controller->bacChangeReturnNum(bacNumProducers, 1, nullptr);
  controller->bacBoolRequest(bacSetProducerStarted);

  if (sess == nullptr) {
    Sess_o* own = nullptr;
    int rc = openOwnSession(clone, &own);
    if (own == nullptr) {
      controller->bacBoolRequest(bacClearProducerInTransit);
      return startFailed(controller, -1);
    }
    controller->bacChangeReturnNum(bacProducerSessOpened, 1, nullptr);
    if (rc != 0) {
      delete_SessionObject(own);
      // An earlier producer is already counted, so this one ends with the sign-on's code and does
      // not abort the operation.
      if (n > 1) {
        controller->bacBoolRequest(bacClearProducerInTransit);
        return rc;
      }
      // The first producer falls back to the main session. It needs a use of its own there,
      // because its destructor will release one.
      if (mainSess == nullptr || mainSess->sessRequestToShare() != 0) {
        controller->bacBoolRequest(bacClearProducerInTransit);
        return startFailed(controller, -1);
      }
      sess = mainSess;
      // Adding 0 reads the number and subtracting it leaves none: 3 is read, then -3 brings it to
      // 0. With sign-on failing, no further producer sessions are to be allowed.
      const int allowed = controller->bacChangeReturnNum(bacProducerSessAllowed, 0, nullptr);
      controller->bacChangeReturnNum(bacProducerSessAllowed, -allowed, nullptr);
    } else {
      sess = own;
    }
  } else if (sess->sessRequestToShare() != 0) {
    // No use was obtained, so the destructor must not find a session to release.
    sess = nullptr;
    controller->bacBoolRequest(bacClearProducerInTransit);
    return startFailed(controller, -1);
  }
  // No journal daemon here: the producer works without an inbound pipe.
  journalIn = nullptr;

  DccTaskStatus* status = controller->bacGetTaskObject();
  tasklet = status != nullptr && !operations::bacPartFails(operations::kBacPartProducerTasklet)
                ? status->ccAddTasklet(sess, IsDisplayable(controller->bacGetFuncState()))
                : nullptr;
  if (tasklet == nullptr) {
    controller->bacBoolRequest(bacClearProducerInTransit);
    return startFailed(controller, 102);
  }
  backupObj = operations::bacPartFails(operations::kBacPartBackupObject)
                  ? nullptr
                  : baNewBackupObj(sess, DccTaskletStatus::ccBackStatusCallbackInterface, tasklet, journal,
                                   journalIn);
  if (backupObj == nullptr) {
    controller->bacBoolRequest(bacClearProducerInTransit);
    // The tasklet has to go here, since the destructor would leave it behind. The same holds for
    // the failed queue request further down.
    status->ccDeleteTasklet(tasklet);
    tasklet = nullptr;
    return startFailed(controller, 102);
  }

  bool newQueue = false;
  fifoObject* queue = nullptr;
  // A producer gets a queue of its own while the limit leaves room. The controller may still
  // refuse to register it; then the new queue is deleted and an existing one is shared instead.
  if (controller->bacGetNumTxnQs() < controller->bacGetMaxTxnQs()) {
    queue = newfifoObject();
    if (queue != nullptr) {
      queue->fifoQchangeMaxQSize(queue, -99996);
      if (controller->bacTxnQRequest(&queue, bacQRegister, 0, nullptr, nullptr) == 1) {
        newQueue = true;
      } else {
        deletefifoObject(queue);
        queue = nullptr;
      }
    }
  }
  if (!newQueue) {
    if (controller->bacTxnQRequest(&queue, bacQShare, 0, nullptr, nullptr) < 1 || queue == nullptr) {
      controller->bacBoolRequest(bacClearProducerInTransit);
      status->ccDeleteTasklet(tasklet);
      tasklet = nullptr;
      return -1;
    }
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Sharing txnQ %p\n", static_cast<void*>(queue));
  }
  // Atomic because switchTxnQ can replace the queue while this producer is running. The destructor
  // later reads the member again to lower the count of the queue it then belongs to.
  txnQ.store(queue);
  controller->bacTxnQRequest(&queue, bacQNumProducers, 1, nullptr, nullptr);
  controller->bacTxnQRequest(&queue, bacQSwitch, 1, this, nullptr);
  baSetTxnQ(backupObj, queue);
  baSetIdObject(backupObj, idObject);
  baSetSnapObjP(backupObj, snapObj);

  if (newQueue) {
    // Raised before the thread exists, so that consumers of other queues can already see this one
    // coming. The consumer lowers it on each way out of its start-up; it is lowered here only if
    // the thread could not be started.
    controller->bacTxnQRequest(&queue, bacQStartPending, 1, nullptr, nullptr);
    // Both conditions are needed for the consumer to open its own session. This producer's session
    // then goes along as the fallback; otherwise it is the session the consumer works on.
    const bool ownConsumerSess = (initFlag & kBacConsumerSessions) != 0 && getsessionThreshold() >= 2;
    // The test value is in units of 1024 bytes, so 64 gives 65536. With the flag off, 0 is passed.
    const unsigned stack = TEST_THREADSTACKSIZE.on ? TEST_THREADSTACKSIZE.value * 1024u : 0u;
    // The consumer gets one use of this producer's session (to work on or
    // to fall back to) before it starts, so that the session outlives this
    // producer for as long as the consumer may need it.
    Sess_o* given = sess->sessRequestToShare() == 0 ? sess : nullptr;
    if (controller->bacStartThread(callDoCThread2, "B/A Txn Consumer", ownConsumerSess ? nullptr : given,
                                   ownConsumerSess ? given : nullptr, queue, stack) != 0) {
      controller->bacTxnQRequest(&queue, bacQStartPending, -1, nullptr, nullptr);
      // No consumer took over the extra use, so it is released here. The producer keeps its own
      // use.
      if (given != nullptr) delete_SessionObject(given);
    }
  }
  // Cleared only now, when the queue has its producer count and the start of its consumer has been
  // settled.
  controller->bacBoolRequest(bacClearProducerInTransit);

  const int rc = HandleQueue();
  status->ccDeleteTasklet(tasklet);
  tasklet = nullptr;
  return rc;
}

namespace {
// A producer holding a request until the list of requests is complete.
constexpr int kHoldSpecsWaitMs = 1000;
// With a wait of 1000 ms this gives at most 200 looks at the hold before the request queue is read
// again.
constexpr int kHoldSpecsStepMs = 5;
}  // namespace

// Handles requests one at a time until the death token, a queue error or a failed request. curSpec
// holds the request while this thread owns it and is cleared as soon as it is requeued or freed,
// because the destructor frees whatever is left there.
int DccTxnProducer::HandleQueue() {
  (void)sess->sessGetString(kSessServerName);
  (void)sess->sessGetString(kSessNodeName);
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Entering --> DccTxnProducer::HandleQueue, (txn queue %p).\n",
                                static_cast<void*>(txnQ.load()));
  bool orderedSeen = false;
  uint32_t putBack = 0;
  for (;;) {
    int rc = baSpecQ->fifoQgetNextWait(baSpecQ, 0);
    if (rc != 0) return rc;
    void* item = nullptr;
    rc = baSpecQ->fifoQgetNext(baSpecQ, &item);
    if (rc != 0) return rc;
    // An empty take is not the end of the work; the loop goes back to waiting.
    if (item == nullptr) continue;
    if (item == kDeathToken) {
      // The destructor checks curSpec with isTxn, so the token stored here is not freed as a
      // request.
      curSpec = static_cast<backupSpec*>(kDeathToken);
      return 0;
    }
    curSpec = static_cast<backupSpec*>(item);
    if (controller->bacBoolRequest(bacGetHoldSpecs) == 1 && controller->bacBoolRequest(bacGetSpecsComplete) == 0) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "PreProcess enabled; requeuing (%p) until all requests are in.\n",
                                    static_cast<void*>(curSpec));
      rc = baSpecQ->fifoQinsert(baSpecQ, curSpec);
      if (rc != 0) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "PreProcess enabled; error %d requeuing (%p).\n", rc,
                                      static_cast<void*>(curSpec));
        return rc;
      }
      // The queue owns the request again. Had the insert failed, curSpec would still be set and
      // the destructor would free it.
      curSpec = nullptr;
      // The front end completes the list moments after its last request:
      // the hold is looked at every few milliseconds, up to the second it
      // lasts at most before the queue is read again.
      for (int waited = 0; waited < kHoldSpecsWaitMs &&
                           controller->bacBoolRequest(bacGetSpecsComplete) == 0 &&
                           controller->bacBoolRequest(bacGetAbort) == 0;
           waited += kHoldSpecsStepMs)
        operations::opSleepMs(kHoldSpecsStepMs);
      continue;
    }
    if (!orderedSeen) {
      // Looks for an ordered request before starting on unordered ones, without circling forever.
      // Take A, B and C, all unordered, with no other thread at the queue: A goes back (0 < 2
      // left), B goes back (1 < 2), and C is handled, since 2 < 2 fails. A single request is
      // handled at once (0 < 0 fails). After the first ordered request the search is over for this
      // producer.
      if (curSpec->ordered == 0 && putBack < baSpecQ->fifoQreturnNumEntries(baSpecQ)) {
        rc = baSpecQ->fifoQinsert(baSpecQ, curSpec);
        if (rc != 0) return rc;
        curSpec = nullptr;
        ++putBack;
        continue;
      }
      if (curSpec->ordered != 0) orderedSeen = true;
    }
    // Without a journal object the request must not ask for one, whatever its sender had set.
    if (journal == nullptr) {
      curSpec->bUseJournal = 0;
      curSpec->journalRequest = 0;
    }

    rc = baRequestHandler(backupObj, curSpec);
    if (rc != 0) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Leaving Producer with rc: %d\n", rc);
      // An answer of 1 means that the controller has kept the file specification for its report.
      // The pointer is then cleared so that freeing the request does not free the specification
      // too.
      if (controller->bacSetRc(rc, curSpec->fileSpecP) == 1) curSpec->fileSpecP = nullptr;
      controller->bacAbortProcessing();
      if (curSpec->vssObject != nullptr)
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                      "baRequestHandler failed rc = %d\nDelete vssObj and post VssInProgressCondition", rc);
    }
    bacFreeSpec(curSpec);
    curSpec = nullptr;
    // Checked after the request has been freed, so that a failed request is released in the same
    // way as a finished one.
    if (rc != 0) return rc;
  }
}

// The backup object and the producer's own record must name the same queue: the first gets the new
// transactions, the second decides whose producer count the destructor lowers.
void DccTxnProducer::switchTxnQ(fifoObject* queue) {
  if (backupObj != nullptr) baSetTxnQ(backupObj, queue);
  txnQ.store(queue);
}

// Also runs for a producer that failed during start-up, so each part is tested before it is used.
// The backup object goes first because it was made on the session that is released next.
DccTxnProducer::~DccTxnProducer() {
  baDeleteBackupObj(backupObj);
  if (sess != nullptr) delete_SessionObject(sess);
  if (isTxn(curSpec)) {
    if (curSpec->diskCacheP != nullptr) {
      // With the test flag on, the cache is closed explicitly before its object is deleted.
      if (TEST_PRESERVE_CACHEDB.on) curSpec->diskCacheP->baCacheClose(0);
      delete curSpec->diskCacheP;
      curSpec->diskCacheP = nullptr;
    }
    bacFreeSpec(curSpec);
  }
  if (controller == nullptr || !counted) return;
  // Raised before the producer count drops and lowered after the thread-ended post. Someone
  // reading both counts can thus still see a thread that is on its way out.
  controller->bacChangeReturnNum(bacProducersExiting, 1, nullptr);
  controller->bacChangeReturnNum(bacNumProducers, -1, nullptr);
  fifoObject* queue = txnQ.load();
  if (queue != nullptr) {
    controller->bacTxnQRequest(&queue, bacQNumProducers, -1, nullptr, nullptr);
    // The variable was passed by address and switchTxnQ may have stored another queue in the
    // meantime, so the member is read afresh.
    queue = txnQ.load();
    controller->bacTxnQRequest(&queue, bacQSwitch, 0, this, nullptr);
  }
  pkPostCb(controller->bacThreadEnded());
  controller->bacChangeReturnNum(bacProducersExiting, -1, nullptr);
}

// ---------------------------------------------------------------------------
// Consumer

int callDoCThread2(void* block) { return DccTxnConsumer::DoThread(static_cast<bacThreadStart_t*>(block)); }
void callCCleanup2(void* object) { DccTxnConsumer::Cleanup(object); }

// For a transaction that is settled with no consumer at hand: post-processing gets a null consumer
// and the code for one left in the queue.
void bacPostProcessLeft(DccBackupController* controller, void* txn) {
  tlPostProcessTxnSpec(nullptr, static_cast<txnSpec_t*>(txn), kTxnLeftInQueue, controller);
}

// The producer raised the start-pending count for this thread, so it is lowered even when no
// consumer object can be made. Queue and controller are copied out before the block is freed.
int DccTxnConsumer::DoThread(bacThreadStart_t* block) {
  auto* consumer = new (std::nothrow) DccTxnConsumer();
  if (consumer == nullptr) {
    fifoObject* queue = block->txnQ;
    DccBackupController* controller = block->controller;
    controller->bacTxnQRequest(&queue, bacQStartPending, -1, nullptr, nullptr);
    bacFreeThreadStart(block);
    return startFailed(controller, 102);
  }
  return consumer->Run(block);
}

void DccTxnConsumer::Cleanup(void* object) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Entering --> DccTxnConsumer::Cleanup\n");
  delete static_cast<DccTxnConsumer*>(object);
}

// Waits for a first entry before it opens a session, so a queue that ends empty costs no sign-on.
// The start-pending count is lowered on each return and, on success, only once the transaction
// consumer exists.
int DccTxnConsumer::Run(bacThreadStart_t* block) {
  controller = block->controller;
  sess = block->sess;
  txnQ = block->txnQ;
  idObject = block->idObject;
  journal = block->journal;
  snapObj = block->snapObj;
  dcObj = nullptr;
  Thread_o* mgr = block->threadMgr;
  Sess_o* fallback = block->fallbackSess;
  sessCloneData* clone = block->cloneData;
  bacFreeThreadStart(block);
  if (mgr != nullptr) mgr->RegisterCleanUp(mgr, callCCleanup2, this);
  counted = true;

  controller->bacChangeReturnNum(bacNumConsumers, 1, nullptr);
  // Counts the consumers of this queue, not of the operation. n is 1 for the first one, whose
  // failure weighs more than that of a later one.
  const int n = controller->bacTxnQRequest(&txnQ, bacQNumConsumers, 1, nullptr, nullptr);
  controller->bacBoolRequest(bacSetConsumerStarted);

  int rc = txnQ->fifoQgetNextWaitNoTS(txnQ, 0);
  if (rc != 0) {
    controller->bacTxnQRequest(&txnQ, bacQStartPending, -1, nullptr, nullptr);
    return rc;
  }
  // A successful wait leaves the queue locked for the taker. It is followed either by fifoQgetNext
  // or, as here where the entry is only looked at, by this unlock.
  txnQ->fifoQgetNextUnlock(txnQ);
  if (txnQ->fifoQreturnIndex0(txnQ) == kDeathToken) {
    // Nothing to send: end without a session, leaving the token.
    controller->bacTxnQRequest(&txnQ, bacQStartPending, -1, nullptr, nullptr);
    // The fallback is known only to this function. The destructor releases just sess, so a
    // fallback that does not become sess has to be released here.
    if (fallback != nullptr) delete_SessionObject(fallback);
    return 0;
  }

  if (sess == nullptr) {
    clientOptions* options = optGetThreadOptionP();
    // A size of 32 or more switches large buffers on, 31 does not. It is set ahead of the session,
    // which is made from the same thread options.
    if (options != nullptr && options->diskBuffSize > 31) options->useLargeBuffers = 1;
    Sess_o* own = nullptr;
    rc = openOwnSession(clone, &own);
    if (own == nullptr || rc != 0) {
      // Later consumers of the queue end quietly; the first falls back to
      // its producer's session (whose use it was given).
      const bool made = own != nullptr;
      if (made) delete_SessionObject(own);
      if (n > 1 || fallback == nullptr) {
        if (fallback != nullptr) delete_SessionObject(fallback);
        controller->bacTxnQRequest(&txnQ, bacQStartPending, -1, nullptr, nullptr);
        // A later consumer that had a session returns the sign-on's code, for example 51 if the
        // sign-on gave 51. The other cases return -1.
        return n > 1 && made ? rc : -1;
      }
      sess = fallback;
    } else {
      sess = own;
      if (fallback != nullptr) delete_SessionObject(fallback);
    }
  }
  // A session given with the start is already shared for this consumer.

  DccTaskStatus* status = controller->bacGetTaskObject();
  tasklet = status != nullptr && !operations::bacPartFails(operations::kBacPartConsumerTasklet)
                ? status->ccAddTasklet(sess, 1)
                : nullptr;
  // Without its first consumer a queue is never sent: that one stops the
  // operation, a later one ends as one that cannot sign on does.
  if (tasklet == nullptr) {
    controller->bacTxnQRequest(&txnQ, bacQStartPending, -1, nullptr, nullptr);
    return n > 1 ? 102 : startFailed(controller, 102);
  }

  clientOptions* options = optGetThreadOptionP();
  const bool subfile = options != nullptr && options->subfileBackup != 0;
  if (subfile && sess->sessGetUint8(kSessSubfileSetting) != kSubfileAllowed) nlprintf(1272);
  if (subfile && sess->sessGetUint8(kSessSubfileSetting) == kSubfileAllowed && dcObj == nullptr) {
    int dcRc = 0;
    dcObj = new_dcObject(sess, 2, &dcRc);
    if (dcRc == 102) {
      controller->bacTxnQRequest(&txnQ, bacQStartPending, -1, nullptr, nullptr);
      return n > 1 ? 102 : startFailed(controller, 102);
    }
    // 4503 and 922 are passed over silently, the other codes are logged. In both cases the
    // consumer goes on; only 102 ends it.
    if (dcRc != 0 && dcRc != 4503 && dcRc != 922) {
      LogMsg("Unable to use adaptive subfile backup: \n");
      char* text = nullptr;
      if (dcRc == 4500 || dcRc == 4551) nlLogMessage(text, 13024);
      else if (dcRc == 4509) nlLogMessage(text, 13025);
      else if (dcRc == 4535) nlLogMessage(text, 13027);
      else {
        LogMsgf("Error accessing subfile cache db (rc = %d).\n", dcRc);
        nlLogMessage(text, 9167);
      }
      vltFree(text, __FILE__, __LINE__);
    }
  }

  txnCons = operations::bacPartFails(operations::kBacPartConsumerTxn)
                ? nullptr
                : tlNewConsumerTxn(sess, DccTaskletStatus::ccBackStatusCallbackInterface, tasklet, idObject,
                                   journal, dcObj);
  dcObj = nullptr;  // the transaction consumer owns it now
  if (txnCons == nullptr) {
    controller->bacTxnQRequest(&txnQ, bacQStartPending, -1, nullptr, nullptr);
    status->ccDeleteTasklet(tasklet);
    tasklet = nullptr;
    return startFailed(controller, 102);
  }
  controller->bacTxnQRequest(&txnQ, bacQStartPending, -1, nullptr, nullptr);
  controller->bacTxnQRequest(&txnQ, bacQConsumersCreated, 1, nullptr, nullptr);
  return HandleQueueEnd(HandleQueue());
}

namespace {

// An incremental image does not count as one here, so it is neither sent by tlImageSend nor given
// the return code 12 of a failed image.
bool isImageBackup(const txnSpec_t* txn) {
  return txn->info != nullptr && txn->info->image != 0 && txn->info->incremental == 0;
}

}  // namespace

// May be called on any path, whether the lock is held or not: sessLocked records whether there is
// something to free and is reset afterwards.
void DccTxnConsumer::releaseSession() {
  if (sessLocked && sess != nullptr) sess->sessLock(FREELOCK);
  sessLocked = false;
}

// Each round takes the queue lock, then tries for the session, and only then takes the entry. If
// the session cannot be used, the entry is thus still in the queue. A return code of 0 or 140 is a
// normal end.
int DccTxnConsumer::HandleQueue() {
  int rc = 0;
  lastWasToken = false;
  for (;;) {
    entry = nullptr;
    rc = txnQ->fifoQgetNextWait(txnQ, 0);
    if (rc != 0) break;
    if (sess != nullptr) {
      const int lock = sess->sessLock(TRYLOCK);
      // Another thread is using the session. Waiting for it with the queue locked would hold up
      // the other consumers, so the queue is unlocked and one of them is woken. Once the session
      // has come free it is let go again and the round starts over, as the entry may be gone by
      // then.
      if (lock == 932) {
        txnQ->fifoQgetNextUnlock(txnQ);
        txnQ->fifoQpostConsumer(txnQ);
        rc = sess->sessLock(GETLOCK);
        if (rc != 0) break;
        sess->sessLock(FREELOCK);
        continue;
      }
      sessLocked = lock == 0;
      // A lock result other than 0 is treated like a failed session check: the code is recorded
      // and the loop ends.
      const int check = lock == 0 ? checkCall.load()(sess, txnCons->priv) : lock;
      if (check != 0) {
        txnQ->fifoQgetNextUnlock(txnQ);
        controller->bacBoolRequest(bacSetConsumerInError);
        controller->bacSetRc(check, nullptr);
        rc = check;
        break;
      }
    }
    void* item = nullptr;
    rc = txnQ->fifoQgetNext(txnQ, &item);
    if (rc != 0) break;
    if (item == nullptr) {
      releaseSession();
      continue;
    }
    if (item == kDeathToken) {
      entry = static_cast<txnSpec_t*>(kDeathToken);
      // Hand-backs count consumers that returned a transaction to this queue and left without
      // using up a token. While there are some, a token stands for one of those: the counters are
      // lowered and this consumer goes on.
      if (controller->bacTxnQRequest(&txnQ, bacQHandBacks, 0, nullptr, nullptr) == 0) {
        if (controller->bacTxnQRequest(&txnQ, bacQRetireTokens, 0, nullptr, nullptr) != 0)
          controller->bacTxnQRequest(&txnQ, bacQRetireTokens, -1, nullptr, nullptr);
        // Another queue may still be passing its transactions here. As long as that is so the
        // consumer uses up the token but stays; the other side lowers this count in
        // HandleQueueEnd.
        if (controller->bacTxnQRequest(&txnQ, bacQSharing, 0, nullptr, nullptr) == 0) {
          lastWasToken = true;
          rc = 0;
          // A transaction with a deferred vote is normally settled along with the next one. None
          // will follow, so tlSend is called with the held one alone.
          if (pending != nullptr) {
            txnSpec_t* held = pending;
            pending = nullptr;
            tlSend(txnCons, nullptr, held);
            rc = HandleRcPrivFlush(held);
            if (rc == kTxnVoteDeferred) rc = 0;
          }
          break;
        }
        controller->bacTxnQRequest(&txnQ, bacQDeathtokens, -1, nullptr, nullptr);
      } else {
        controller->bacTxnQRequest(&txnQ, bacQHandBacks, -1, nullptr, nullptr);
        controller->bacTxnQRequest(&txnQ, bacQDeathtokens, -1, nullptr, nullptr);
        controller->bacTxnQRequest(&txnQ, bacQRetireTokens, -1, nullptr, nullptr);
      }
      releaseSession();
      continue;
    }

    entry = static_cast<txnSpec_t*>(item);
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Consumer txn entry is: %p\n", item);
    // Once it has become a proxy, this consumer has no session and only moves entries to the other
    // queue, which is why the session steps above are skipped for a null sess.
    if (proxyQ != nullptr && controller->bacTxnQRequest(&txnQ, bacQProxying, 0, nullptr, nullptr) != 0) {
      proxyQ->fifoQinsertB4DT(proxyQ, entry);
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Inserted on other consumer queue: %p\n", item);
      entry = nullptr;
      releaseSession();
      continue;
    }

    txnSpec_t* txn = entry;
    funcSpecInfo_t* info = txn->info;
    // -1 stands for a transaction that none of the special sends took; it then goes the ordinary
    // way below. The tests are made in order, so an image backup with a NAS operation set goes to
    // tlImageSend.
    int special = -1;
    bool image = false;
    if (info != nullptr && isImageBackup(txn)) {
      controller->bacChangeReturnNum(bacNumBaSpecs, -1, nullptr);
      special = tlImageSend(txnCons, txn);
      image = true;
    } else if (info != nullptr && info->nasOp != 0) {
      controller->bacChangeReturnNum(bacNumBaSpecs, -1, nullptr);
      special = tlNasSend(txnCons, txn);
    } else if (info != nullptr && info->backupType == 34) {
      controller->bacChangeReturnNum(bacNumBaSpecs, -1, nullptr);
      special = tlVdmSend(txnCons, txn);
    } else if (info != nullptr && info->backupType == 35) {
      special = tlKelbaseSend(txnCons, txn, controller);
    } else if (txn->txnType == 12) {
      controller->bacChangeReturnNum(bacNumBaSpecs, -1, nullptr);
      special = tlMonProcSend(txnCons, txn);
    }
    if (special != -1) {
      // The special sends settle the transaction themselves.
      entry = nullptr;
      // An image lacking a mount point may still be sent by another consumer, so it goes the way
      // of ordinary transactions. HandleRcPrivFlush reads the code from the transaction, which is
      // why it is stored there first.
      if (image && special == kTxnNeedsMountPoint) {
        txn->rc = special;
        rc = HandleRcPrivFlush(txn);
        if (rc != 140) break;
      } else if (special != 0 && special != 140) {
        controller->bacBoolRequest(bacSetConsumerInError);
        controller->bacSetRc(special, nullptr);
        controller->bacAbortProcessing();
        rc = special;
        break;
      }
      releaseSession();
      continue;
    }

    txnSpec_t* held = pending;
    // The transaction held from the round before travels with the new one and is settled first.
    // For example T1 ends with vote 4 and becomes pending; the next round calls tlSend with T2 and
    // T1, settles T1 and then T2.
    tlSend(txnCons, txn, held);
    int heldRc = 140;
    if (held != nullptr) {
      pending = nullptr;
      heldRc = HandleRcPrivFlush(held);
    }
    // From here the transaction is post-processed, handed on or pending:
    // this consumer no longer holds it.
    entry = nullptr;
    rc = HandleRcPrivFlush(txn);
    // Deferral is no failure: the transaction is kept for the next round, and 140 lets the loop go
    // on.
    if (rc == kTxnVoteDeferred) {
      pending = txn;
      rc = 140;
    }
    if (rc != 140 || heldRc != 140) {
      // The new transaction's own failure takes precedence. With 140 for it and 12 for the held
      // one, the loop ends with 12.
      if (rc == 140) rc = heldRc;
      break;
    }
    releaseSession();
  }
  if (!lastWasToken) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "HandleQueue() increment numConsumerDeathtoken");
    // This consumer leaves without having used up a token, so the queue's count is raised by one
    // for it.
    controller->bacTxnQRequest(&txnQ, bacQDeathtokens, 1, nullptr, nullptr);
  }
  if (entry == kDeathToken) entry = nullptr;
  releaseSession();
  return rc;
}

// Decides what becomes of a sent transaction by its rc. An answer of 140 means that the consumer
// goes on, kTxnVoteDeferred that the caller must keep the transaction, and anything else that the
// consumer ends. Except for a deferred vote, the transaction has been post-processed or queued
// again by the time of return.
int DccTxnConsumer::HandleRcPrivFlush(txnSpec_t* txn) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "HandleRcPrivFlush() Entering...\n");
  const int rc = txn->rc;
  if (rc == 0 || rc == 140) {
    if (txn->vote == 4) return kTxnVoteDeferred;
    tlPostProcessTxnSpec(txnCons, txn, rc, controller);
    return 140;
  }
  const bool image = isImageBackup(txn);
  if (rc == kTxnNeedsMountPoint) {
    controller->bacBoolRequest(bacSetConsumerInError);
    // The consumer of another queue that is still starting is a consumer
    // too: the transaction can be passed to its queue.
    if (controller->bacChangeReturnNum(bacNumConsumers, 0, nullptr) +
            consumersStartingElsewhere(controller, txnQ) <
        2) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                    "HandleRcPrivFlush(): We are the only consumer in the system, continue "
                                    "processing transaction.\n");
      tlReportFailedObjects(txnCons, txn);
      // Its objects are not stored: the operation goes on, but must not end
      // as a success.
      controller->bacSetRc(image ? 12 : kTxnNeedsMountPoint, nullptr);
      tlPostProcessTxnSpec(txnCons, txn, kTxnNeedsMountPoint, controller);
      return 140;
    }
    const int queueConsumers = controller->bacTxnQRequest(&txnQ, bacQNumConsumers, 0, nullptr, nullptr);
    // The only consumer of its queue gives the transaction back and ends, leaving the queue to be
    // adopted later in some consumer's HandleQueueEnd. The deferred count is raised first, because
    // a count of 0 would let the clean-up there discard the queue's entries.
    if (queueConsumers < 2 && controller->bacBoolRequest(bacGetCollocation) != 0) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                    "HandleRcPrivFlush(): Collocation is set, put transaction in the deferred queue.\n");
      controller->bacTxnQRequest(&txnQ, bacQDeferredCount, 1, nullptr, nullptr);
      txnQ->fifoQpush(txnQ, txn, 1);
      fifoObject* own = txnQ;
      if (controller->bacTxnQRequest(&own, bacQDeferred, 1, nullptr, nullptr) != 1 && rc == txn->reason) {
        tlReportFailedObjects(txnCons, txn);
        if (image) controller->bacSetRc(12, nullptr);
      }
      return kTxnNeedsMountPoint;
    }
    if (queueConsumers < 2) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                    "HandleRcPrivFlush(): Need some other consumer queue to pass the transaction.\n");
      fifoObject* other = txnQ;
      const int found = controller->bacTxnQRequest(&other, bacQShare, 1, nullptr, nullptr);
      // With no other queue to take the transaction, it is deferred in the same way as under
      // collocation.
      if (found < 1 || other == nullptr) {
        other = nullptr;
        if (rc == txn->reason) {
          tlReportFailedObjects(txnCons, txn);
          if (image) controller->bacSetRc(12, nullptr);
        }
        controller->bacTxnQRequest(&txnQ, bacQDeferredCount, 1, nullptr, nullptr);
        txnQ->fifoQpush(txnQ, txn, 1);
        fifoObject* own = txnQ;
        controller->bacTxnQRequest(&own, bacQDeferred, 1, nullptr, nullptr);
        return kTxnNeedsMountPoint;
      }
      // From now on this consumer only forwards. It gives up its session, unlocking it before the
      // release, and the null sess makes HandleQueue skip the session steps. The answer 140 keeps
      // the loop running to move the entries that follow.
      proxyQ = other;
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "This Q %p, will proxy txns to %p\n", static_cast<void*>(txnQ),
                                    static_cast<void*>(proxyQ));
      controller->bacTxnQRequest(&txnQ, bacQProxying, 1, nullptr, nullptr);
      proxyQ->fifoQinsertB4DT(proxyQ, txn);
      releaseSession();
      if (sess != nullptr) delete_SessionObject(sess);
      sess = nullptr;
      return 140;
    }
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                  "HandleRcPrivFlush(): Let other consumer on this queue handle this transaction.\n");
    // Another consumer serves this queue and can take the transaction. The hand-back count tells
    // it that one token belongs to the consumer that is now leaving.
    txnQ->fifoQpush(txnQ, txn, 1);
    controller->bacTxnQRequest(&txnQ, bacQHandBacks, 1, nullptr, nullptr);
    return kTxnNeedsMountPoint;
  }
  // Reads the number of outstanding requests and subtracts it, so 5 becomes 0: after a failure
  // like this none of them is waited for.
  const int specs = controller->bacChangeReturnNum(bacNumBaSpecs, 0, nullptr);
  controller->bacChangeReturnNum(bacNumBaSpecs, -specs, nullptr);
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "HandleRcPrivFlush(): Handling a rc '%d'.\n", rc);
  if (rc == txn->reason || rc == 12) tlReportFailedObjects(txnCons, txn);
  controller->bacBoolRequest(bacSetConsumerInError);
  controller->bacSetRc(rc, nullptr);
  tlPostProcessTxnSpec(txnCons, txn, rc, controller);
  controller->bacAbortProcessing();
  return rc;
}

void DccTxnConsumer::leftInQueue(txnSpec_t* txn) {
  // Its objects were never sent. An aborted operation has recorded its
  // cause (or the front end reports its stop); otherwise the operation
  // would end as a success without them.
  if (controller->bacBoolRequest(bacGetAbort) == 0) controller->bacSetRc(kTxnLeftInQueue, nullptr);
  tlPostProcessTxnSpec(txnCons, txn, kTxnLeftInQueue, controller);
}

// Clears up after HandleQueue and may start over on another queue. The calling consumer is still
// counted, so a count below 2 means that it is the last one here and has to settle what the queue
// still holds.
int DccTxnConsumer::HandleQueueEnd(int rc) {
  if (controller->bacTxnQRequest(&txnQ, bacQNumConsumers, 0, nullptr, nullptr) < 2) {
    controller->bacTxnQRequest(&txnQ, bacQProxying, 1, nullptr, nullptr);
    if (controller->bacTxnQRequest(&txnQ, bacQDeferredCount, 0, nullptr, nullptr) == 0) {
      for (;;) {
        void* head = txnQ->fifoQreturnIndex0(txnQ);
        if (head == nullptr || head == kDeathToken) break;
        void* item = nullptr;
        if (txnQ->fifoQFlushing(txnQ, &item) != 0 || item == nullptr) break;
        // The head was looked at before it was taken, and the two steps are separate calls. Should
        // a token turn up after all, it is put back and not treated as a transaction.
        if (item == kDeathToken) {
          txnQ->fifoQpush(txnQ, item, 1);
          break;
        }
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Cleaning txnQ %p litter %p.\n", static_cast<void*>(txnQ), item);
        leftInQueue(static_cast<txnSpec_t*>(item));
      }
    }
  }
  // Lets the consumers of the other queue end on their next token, as nothing more will come from
  // here.
  if (proxyQ != nullptr) controller->bacTxnQRequest(&proxyQ, bacQSharing, -1, nullptr, nullptr);
  if (isTxn(entry)) {
    leftInQueue(entry);
    controller->bacTxnQRequest(&txnQ, bacQDeathtokens, 1, nullptr, nullptr);
  }
  entry = nullptr;
  // Reached when the loop ended before the held transaction could be settled, for example on an
  // error while waiting for the next entry.
  if (pending != nullptr) {
    leftInQueue(pending);
    pending = nullptr;
  }
  if (tlIsErrorNoSpace(txnCons)) controller->bacSetRc(11, nullptr);
  // Only a consumer that ended normally and still has its session may take over a deferred queue.
  // A proxy gave its session away.
  if ((rc == 0 || rc == 140) && proxyQ == nullptr) {
    fifoObject* adopted = txnQ;
    if (controller->bacTxnQRequest(&adopted, bacQDeferred, 0, nullptr, nullptr) == 1 && adopted != txnQ) {
      fifoObject* old = txnQ;
      // When the last consumer leaves the old queue, the switch request names the adopted queue as
      // the replacement, so that producers do not go on filling a queue nobody reads.
      if (controller->bacTxnQRequest(&old, bacQNumConsumers, -1, nullptr, nullptr) <= 0)
        controller->bacTxnQRequest(&old, bacQSwitch, 0, nullptr, adopted);
      txnQ = adopted;
      controller->bacTxnQRequest(&txnQ, bacQNumConsumers, 1, nullptr, nullptr);
      // The adopted queue is worked through in full, including its own clean-up and perhaps a
      // further adoption. Its result replaces rc, which was 0 or 140 here, so no error is lost.
      // The tasklet stays until the innermost call removes it.
      return HandleQueueEnd(HandleQueue());
    }
  }
  DccTaskStatus* status = controller->bacGetTaskObject();
  if (tasklet != nullptr && status != nullptr) status->ccDeleteTasklet(tasklet);
  // Cleared so that the destructor does not delete it a second time.
  tasklet = nullptr;
  return rc;
}

// The transaction consumer was made on the session and goes first; then the lock is freed and the
// use of the session released. A tasklet is still here only if the start-up ended early.
DccTxnConsumer::~DccTxnConsumer() {
  tlDeleteConsumerTxn(txnCons);
  txnCons = nullptr;
  releaseSession();
  if (sess != nullptr) delete_SessionObject(sess);
  if (tasklet != nullptr && controller != nullptr && controller->bacGetTaskObject() != nullptr)
    controller->bacGetTaskObject()->ccDeleteTasklet(tasklet);
  if (controller == nullptr || !counted) return;
  // txnQ names the queue served last. HandleQueueEnd has already moved the count when it adopted
  // another one.
  if (txnQ != nullptr) controller->bacTxnQRequest(&txnQ, bacQNumConsumers, -1, nullptr, nullptr);
  pkPostCb(controller->bacThreadEnded());
  controller->bacChangeReturnNum(bacNumConsumers, -1, nullptr);
}
