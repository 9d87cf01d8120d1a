#include "common/operations/txn_threads.h"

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
#include "common/options/client_options.h"

namespace {

// Session attributes the threads read and set.
constexpr uint8_t kSessThreadSession = 58;  // boolean: a worker thread's own session
constexpr uint8_t kSessSubfileSetting = 60;
constexpr uint8_t kSessServerName = 34;
constexpr uint8_t kSessNodeName = 38;
constexpr int kSubfileAllowed = 2;

// A session of the thread's own, signed on with the operation's identity:
// 0, -1 when it cannot be made, else the sign-on's code (*sess is then the
// session, still to be deleted).
int openOwnSession(sessCloneData* clone, Sess_o** sess) {
  *sess = new_SessionObject(optGetThreadOptionP(), 1);
  if (*sess == nullptr) return -1;
  if (clone != nullptr) (*sess)->sessCopyCloneData(clone);
  (*sess)->sessSetBool(kSessThreadSession, 1);
  return CheckSession(*sess, 0);
}

bool isTxn(const void* entry) { return entry != nullptr && entry != kDeathToken; }

}  // namespace

// ---------------------------------------------------------------------------
// Producer

int callDoPThread2(void* block) { return DccTxnProducer::DoThread(static_cast<bacThreadStart_t*>(block)); }
void callPCleanup2(void* object) { DccTxnProducer::Cleanup(object); }

int DccTxnProducer::DoThread(bacThreadStart_t* block) {
  auto* producer = new (std::nothrow) DccTxnProducer();
  if (producer == nullptr) {
    block->controller->bacBoolRequest(bacClearProducerInTransit);
    block->controller->bacAbortProcessing();
    bacFreeThreadStart(block);
    return 102;
  }
  return producer->Run(block);
}

void DccTxnProducer::Cleanup(void* object) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Entering --> DccTxnProducer::CleanupThread\n");
  delete static_cast<DccTxnProducer*>(object);
}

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
  bacFreeThreadStart(block);
  if (mgr != nullptr) mgr->RegisterCleanUp(mgr, callPCleanup2, this);
  counted = true;

  const int n = controller->bacChangeReturnNum(bacNumProducers, 1, nullptr);
  controller->bacBoolRequest(bacSetProducerStarted);

  if (sess == nullptr) {
    Sess_o* own = nullptr;
    int rc = openOwnSession(clone, &own);
    if (own == nullptr) {
      controller->bacBoolRequest(bacClearProducerInTransit);
      controller->bacAbortProcessing();
      return -1;
    }
    controller->bacChangeReturnNum(bacProducerSessOpened, 1, nullptr);
    if (rc != 0) {
      delete_SessionObject(own);
      if (n > 1) {
        controller->bacBoolRequest(bacClearProducerInTransit);
        return rc;
      }
      if (mainSess == nullptr || mainSess->sessRequestToShare() != 0) {
        controller->bacBoolRequest(bacClearProducerInTransit);
        controller->bacAbortProcessing();
        return -1;
      }
      sess = mainSess;
      const int allowed = controller->bacChangeReturnNum(bacProducerSessAllowed, 0, nullptr);
      controller->bacChangeReturnNum(bacProducerSessAllowed, -allowed, nullptr);
    } else {
      sess = own;
    }
  } else if (sess->sessRequestToShare() != 0) {
    sess = nullptr;
    controller->bacBoolRequest(bacClearProducerInTransit);
    controller->bacAbortProcessing();
    return -1;
  }
  // No journal daemon here: the producer works without an inbound pipe.
  journalIn = nullptr;

  DccTaskStatus* status = controller->bacGetTaskObject();
  tasklet = status != nullptr ? status->ccAddTasklet(sess, IsDisplayable(controller->bacGetFuncState())) : nullptr;
  if (tasklet == nullptr) {
    controller->bacBoolRequest(bacClearProducerInTransit);
    controller->bacAbortProcessing();
    return 102;
  }
  backupObj = baNewBackupObj(sess, DccTaskletStatus::ccBackStatusCallbackInterface, tasklet, journal,
                             journalIn);
  if (backupObj == nullptr) {
    controller->bacBoolRequest(bacClearProducerInTransit);
    controller->bacAbortProcessing();
    status->ccDeleteTasklet(tasklet);
    tasklet = nullptr;
    return 102;
  }

  bool newQueue = false;
  fifoObject* queue = nullptr;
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
  txnQ.store(queue);
  controller->bacTxnQRequest(&queue, bacQNumProducers, 1, nullptr, nullptr);
  controller->bacTxnQRequest(&queue, bacQSwitch, 1, this, nullptr);
  baSetTxnQ(backupObj, queue);
  baSetIdObject(backupObj, idObject);
  baSetSnapObjP(backupObj, snapObj);

  if (newQueue) {
    controller->bacTxnQRequest(&queue, bacQStartPending, 1, nullptr, nullptr);
    const bool ownConsumerSess = (initFlag & kBacConsumerSessions) != 0 && getsessionThreshold() >= 2;
    const unsigned stack = TEST_THREADSTACKSIZE.on ? TEST_THREADSTACKSIZE.value * 1024u : 0u;
    if (controller->bacStartThread(callDoCThread2, "B/A Txn Consumer", ownConsumerSess ? nullptr : sess,
                                   ownConsumerSess ? sess : nullptr, queue, stack) != 0)
      controller->bacTxnQRequest(&queue, bacQStartPending, -1, nullptr, nullptr);
  }
  controller->bacBoolRequest(bacClearProducerInTransit);

  const int rc = HandleQueue();
  status->ccDeleteTasklet(tasklet);
  tasklet = nullptr;
  return rc;
}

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
    if (item == nullptr) continue;
    if (item == kDeathToken) {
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
      curSpec = nullptr;
      operations::opSleepMs(1000);
      continue;
    }
    if (!orderedSeen) {
      if (curSpec->ordered == 0 && putBack < baSpecQ->fifoQreturnNumEntries(baSpecQ)) {
        rc = baSpecQ->fifoQinsert(baSpecQ, curSpec);
        if (rc != 0) return rc;
        curSpec = nullptr;
        ++putBack;
        continue;
      }
      if (curSpec->ordered != 0) orderedSeen = true;
    }
    if (journal == nullptr) {
      curSpec->journalBased = 0;
      curSpec->journalRequest = 0;
    }

    rc = baRequestHandler(backupObj, curSpec);
    if (rc != 0) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Leaving Producer with rc: %d\n", rc);
      if (controller->bacSetRc(rc, curSpec->fileSpecP) == 1) curSpec->fileSpecP = nullptr;
      controller->bacAbortProcessing();
      if (curSpec->vssObject != nullptr)
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                      "baRequestHandler failed rc = %d\nDelete vssObj and post VssInProgressCondition", rc);
    }
    bacFreeSpec(curSpec);
    curSpec = nullptr;
    if (rc != 0) return rc;
  }
}

void DccTxnProducer::switchTxnQ(fifoObject* queue) {
  if (backupObj != nullptr) baSetTxnQ(backupObj, queue);
  txnQ.store(queue);
}

DccTxnProducer::~DccTxnProducer() {
  baDeleteBackupObj(backupObj);
  if (sess != nullptr) delete_SessionObject(sess);
  if (isTxn(curSpec)) {
    if (curSpec->cache != nullptr) {
      if (TEST_PRESERVE_CACHEDB.on) curSpec->cache->baCacheClose(0);
      delete curSpec->cache;
      curSpec->cache = nullptr;
    }
    bacFreeSpec(curSpec);
  }
  if (controller == nullptr || !counted) return;
  controller->bacChangeReturnNum(bacProducersExiting, 1, nullptr);
  controller->bacChangeReturnNum(bacNumProducers, -1, nullptr);
  fifoObject* queue = txnQ.load();
  if (queue != nullptr) {
    controller->bacTxnQRequest(&queue, bacQNumProducers, -1, nullptr, nullptr);
    queue = txnQ.load();
    controller->bacTxnQRequest(&queue, bacQSwitch, 0, this, nullptr);
  }
  pkPostCb(controller->bacThreadEnded());
  controller->bacChangeReturnNum(bacProducersExiting, -1, nullptr);
}

// ---------------------------------------------------------------------------
// Consumer (being completed)

int callDoCThread2(void* block) {
  bacFreeThreadStart(static_cast<bacThreadStart_t*>(block));
  return 922;
}
void callCCleanup2(void*) {}
void bacPostProcessLeft(void*) {}
DccTxnConsumer::~DccTxnConsumer() = default;
