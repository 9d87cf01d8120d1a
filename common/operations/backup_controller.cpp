/*
 * Coordinates the threads of one backup and owns the queues, counts and flags they share. bacInit
 * fixes the session and thread limits and starts a first producer and a monitor; bacRequestHandler
 * then queues copies of backup specifications on baSpecQ, while transaction queues are tracked in
 * the slots of txnQTable. Count changes go through bacChangeReturnNum and bacTxnQRequest, which
 * work under one mutex, wake the monitor, or quiesce a queue whose last producer has left.
 * bacWaitTillComplete runs the message loop and reports the first recorded error, and the
 * destructor ends what still runs before it frees anything.
 */
#include "common/operations/backup_controller.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/backup/backup_spec.h"
#include "common/backup/journal_client.h"
#include "common/comm/session.h"
#include "common/core/circular_queue.h"
#include "common/core/cstring.h"
#include "common/core/fifo_queue.h"
#include "common/core/linked_list.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/op_clock.h"
#include "common/operations/perf_monitor.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/operations/txn_threads.h"
#include "common/platform/dir_scan.h"
#include "common/platform/users.h"
#include "common/sources/pi_snapshot.h"

namespace operations {

// Indexed by resource utilisation 0 to 10. bacInit brings the value into that range before it
// reads a row, and works out larger values itself instead of using the table.
const resourceUtilRow_t resourceUtilTable[11] = {
    {2, 1, 45}, {1, 0, 45}, {2, 1, 45}, {3, 1, 45}, {3, 1, 30}, {4, 2, 30},
    {4, 2, 20}, {5, 2, 20}, {6, 3, 20}, {7, 3, 20}, {8, 4, 10},
};

namespace {

// Atomic because the hook can be replaced through bacSetAllocSeam while another thread asks
// partFails.
std::atomic<bacAllocSeam_t> allocSeam{nullptr};

// The pointer is loaded once, so the null test and the call use the same hook even if it is
// replaced in between. With no hook set, no part fails.
bool partFails(int part) {
  bacAllocSeam_t seam = allocSeam.load();
  return seam != nullptr && seam(part) != 0;
}

// The function-map bit of a server function.
constexpr uint8_t kFuncMultiSession = 10;
constexpr uint8_t kFuncJournal = 21;

// How long the destructor waits for running threads before it gives up
// freeing what they still use.
constexpr int kDestroyWaitSeconds = 600;

// One count per file space name. The entry owns fsName, so the name and the entry are freed
// together.
struct jbbSpec {
  char* fsName;
  int32_t count;
};

// Handed to the list in the constructor as its delete routine, so it must release everything an
// entry owns: the name first, because it is reached through the entry.
void jbbSpecDeleteEntry(void* data) {
  auto* entry = static_cast<jbbSpec*>(data);
  if (entry == nullptr) return;
  vltFree(entry->fsName, __FILE__, __LINE__);
  vltFree(entry, __FILE__, __LINE__);
}

// Tests for equality only. dsLESS here means "not this one" and gives no ordering, so it suits a
// search through the list but not a sort.
dsCompare_t jbbSpecMatch(const void* data, const void* key) {
  const auto* entry = static_cast<const jbbSpec*>(data);
  return std::strcmp(entry->fsName, static_cast<const char*>(key)) == 0 ? dsEQUAL : dsLESS;
}

// The test value is in units of 1024 bytes, so 64 gives a stack size of 65536. Without the test
// setting, 0 is passed on to the thread manager.
unsigned threadStackSize() {
  return TEST_THREADSTACKSIZE.on ? TEST_THREADSTACKSIZE.value * 1024u : 0u;
}

}  // namespace

void bacSetAllocSeam(bacAllocSeam_t seam) { allocSeam.store(seam); }
bool bacPartFails(int part) { return partFails(part); }

}  // namespace operations

using operations::opSleepMs;

// Counterpart of the allocation in bacStartThread. That method calls it only when the start fails;
// after a successful start the block is left to the thread function.
void bacFreeThreadStart(bacThreadStart_t* block) { vltFree(block, __FILE__, __LINE__); }

// Nothing here can report a failure, so bacInit checks later that jbbSpecs and the threadEnded
// condition were made. The finished flag starts out pointing at the controller's own flag, so
// isBaCFinishedP can be read even if bacInit never ran.
DccBackupController::DccBackupController() {
  // The override counts only from 1 to kMaxTxnQs - 1, which keeps registration inside txnQTable.
  if (TEST_NUMBERTXNQS.on && TEST_NUMBERTXNQS.value > 0 && TEST_NUMBERTXNQS.value < kMaxTxnQs)
    maxTxnQs = static_cast<int32_t>(TEST_NUMBERTXNQS.value);
  jbbSpecs = new_LinkedList(operations::jbbSpecDeleteEntry, 0);
  threadEndedMade = pkInitCb(&threadEnded, 0) == 0;
  isBaCFinishedP = &ownFinishedFlag;
}

// Sets the limits, creates the shared parts and only then starts threads, since the start block
// copies the pointers and settings as they are at that moment. Parts that already exist are kept,
// so a repeated call creates only what is still null. A return of 102 means that a required part
// could not be made.
int DccBackupController::bacInit(Thread_o* mgr, std::atomic<int>* isBaCFinished, Sess_o* sess,
                                 Sess_o* sharedSess, uint32_t initFlag, int resourceUtil,
                                 cliFuncState_t func, int countAll) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "bacInit, resourceutil %d, init flag %X.\n",
                                resourceUtil, initFlag);
  funcState = func;
  // With a threshold below 2 there is one session to work with: resourceUtil is ignored, the main
  // session doubles as the shared one unless another was given, and a single producer is allowed.
  // The test overrides in the other branch do not apply here.
  if (getsessionThreshold() < 2) {
    initFlag &= ~kBacConsumerSessions;
    if (sharedSess == nullptr) sharedSess = sess;
    maxProducerThreads = 1;
    producerSessAllowed = 1;
    timeSeconds = 60;
  } else {
    const bool multi = sess != nullptr && sess->sessTestFuncMap(operations::kFuncMultiSession);
    // Without multi-session support, values above 2 fall back to 0 and negative ones become 0 as
    // well. The table index below is therefore 0 to 2 without the support and 0 to 10 with it.
    if (!multi && resourceUtil > 2) resourceUtil = 0;
    if (resourceUtil < 0) resourceUtil = 0;
    if (resourceUtil < 11 || !multi) {
      const operations::resourceUtilRow_t& row = operations::resourceUtilTable[resourceUtil];
      setsessionThreshold(row.sessionThreshold);
      timeSeconds = row.timeSeconds;
      producerSessAllowed = row.producerSessions;
    } else {
      // Above 10 the value itself is the threshold and half of it, rounded down, goes to producer
      // sessions: 15 gives a threshold of 15 and 7 producer sessions.
      setsessionThreshold(resourceUtil);
      timeSeconds = 10;
      producerSessAllowed = resourceUtil / 2;
    }
    maxProducerThreads = producerSessAllowed;
    // Only the number of producer threads is cut to one for these two functions;
    // producerSessAllowed keeps the value chosen above.
    if (func == 14 || func == 17) maxProducerThreads = 1;
    // The test settings come last so that they replace whatever the table or the calculation
    // chose.
    if (TEST_SESSTHRESHOLD.on) setsessionThreshold(static_cast<int>(TEST_SESSTHRESHOLD.value));
    if (TEST_TIMEOUT.on) timeSeconds = static_cast<int32_t>(TEST_TIMEOUT.value);
    if (TEST_MAXPRODUCERS.on) maxProducerThreads = static_cast<int32_t>(TEST_MAXPRODUCERS.value);
  }
  TRACE_Fkt(__FILE__, __LINE__)(
      TR_THREAD, "ba controller using %d session threshold, %d time, %d producer sessions\n",
      getsessionThreshold(), timeSeconds, producerSessAllowed);

  mainSess = sess;
  sharedSessP = sharedSess;
  // The caller's flag replaces the controller's own one and must outlive the controller, because
  // the destructor still reads it.
  if (isBaCFinished != nullptr) isBaCFinishedP = isBaCFinished;
  isBaCFinishedP->store(0);
  threadMgr = mgr;
  bacInitFlag = initFlag;
  countAllSpecs = countAll;
  // The clone data is extracted once and then handed to each thread in its start block. It stays
  // the controller's property until the destructor deletes it.
  if (sess != nullptr && cloneData == nullptr) cloneData = sess->sessExtractCloneData();
  if (idObject == nullptr) idObject = new_idObject();
  if (sess != nullptr && journal == nullptr && sess->sessTestFuncMap(operations::kFuncJournal))
    journal = jnlSignon(nullptr);

  // The numbers passed to partFails name the part: 0 the mutex, 1 the snapshot mutex, 2 the
  // specification queue, 3 the task status and 4 the snapshot object. A part made to fail stays
  // null and is caught by the common check below.
  if (mutex == nullptr && !operations::partFails(0)) mutex = pkCreateMutex();
  if (snapMutex == nullptr && !operations::partFails(1)) snapMutex = pkCreateMutex();
  if (baSpecQ == nullptr && !operations::partFails(2)) baSpecQ = newfifoObject();
  if (taskStatus == nullptr && !operations::partFails(3))
    taskStatus = new (std::nothrow) DccTaskStatus(sess, 1);
  if (snapObj == nullptr && !operations::partFails(4)) snapObj = new (std::nothrow) DccPISnapshot();
  // Checked in one place before any thread exists, so an incomplete controller never has a thread
  // using it. Parts that were made stay allocated for the destructor.
  if (mutex == nullptr || snapMutex == nullptr || baSpecQ == nullptr || taskStatus == nullptr ||
      snapObj == nullptr || jbbSpecs == nullptr || !threadEndedMade) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "bacInit(): SO EARLY!!! Memory allocation error.\n");
    return 102;
  }
  // The snapshot object reports into taskStatus from here on, so taskStatus has to outlive it. The
  // destructor deletes them in that order.
  snapObj->setCallBackTaskStatus(taskStatus);
  snapObj->setCallBackRoutine(DccTaskletStatus::ccBackStatusCallbackInterface);
  // Set after the caller's flags are stored, so it holds whatever initFlag contained. It makes
  // bacRequestHandler run the snapshot preprocessing.
  bacInitFlag |= kBacHoldSpecs;
  const char* text = sess != nullptr ? sess->sessGetString(89) : nullptr;
  int result = taskStatus->ccInitTaskStatus(funcState, nullptr, text);
  if (result != 0) return result;

  // Raised before the start, so that bacNewCPRequest refuses a second producer until this one
  // clears the flag through bacClearProducerInTransit. This first producer is started directly and
  // is not subject to maxProducerThreads; the limit applies to later ones.
  producerInTransit.store(1);
  if (bacStartThread(callDoPThread2, "B/A Txn Producer", sharedSessP, nullptr, nullptr,
                     operations::threadStackSize()) == 0) {
    // The monitor is started only once a producer has been. monitorLaunched records that it exists
    // even before it reports itself started, and the destructor relies on that to know whether to
    // wait for it.
    if (bacStartThread(callDoMThread2, "B/A Performance", nullptr, nullptr, nullptr, 0) == 0)
      monitorLaunched.store(1);
  } else {
    producerInTransit.store(0);
  }
  return 0;
}

void DccBackupController::bacSetOutputObject(DccStatusOutput* output, int printFlag,
                                             int quietFlag, int schedLogFlag) {
  if (taskStatus != nullptr) taskStatus->ccSetOutputObject(output, printFlag, quietFlag, schedLogFlag);
}

// Queues a copy, so the caller may reuse its own structure. The copy is shallow: the pointers
// inside it refer to the same memory as the caller's, and once queued that memory is released with
// the copy by bacFreeSpec. Returns 109 for a null specification, 102 without memory, or the error
// of the queue insertion.
int DccBackupController::bacRequestHandler(Sess_o* /*sess*/, backupSpec* spec) {
  if (spec == nullptr) return 109;
  auto* copy = static_cast<backupSpec*>(vltMalloc(sizeof(backupSpec), __FILE__, __LINE__));
  if (copy == nullptr) return 102;
  std::memcpy(copy, spec, sizeof(backupSpec));
  copy->controllerP = this;
  // Counted before the insertion, so a producer that takes the specification at once and counts it
  // down cannot bring numBaSpecs below 1 too early and wake the monitor.
  if (journal != nullptr || spec->endOfSpecProcessing != 0 || countAllSpecs != 0)
    bacChangeReturnNum(bacNumBaSpecs, 1, nullptr);
  int result = 0;
  if ((bacInitFlag & kBacHoldSpecs) != 0 && spec->backType != 26) {
    // The result does not stop the request: the specification is queued either way and the result
    // is returned afterwards, unless the insertion itself fails.
    result = BacHandleSnapshotPreProcess(copy);
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_THREAD, "bacRequestHandler(): BacHandleSnapshotPreProcess() returned %d.\n", result);
  }
  int insertRc = baSpecQ != nullptr ? baSpecQ->fifoQinsert(baSpecQ, copy) : 102;
  if (insertRc != 0) {
    // Only the copied block is freed. What its pointers refer to was not taken over and stays with
    // the caller.
    vltFree(copy, __FILE__, __LINE__);
    return insertRc;
  }
  return result;
}

int DccBackupController::BacHandleSnapshotPreProcess(backupSpec* spec) {
  return spec == nullptr ? 109 : 0;
}

// Runs the message loop to its end, then shuts down the snapshot work and collects the result.
// Without a task status loopRc is 102, which returns early, so the later uses of taskStatus are
// reached only when it exists.
int DccBackupController::bacWaitTillComplete(int finalStats) {
  // Read once, before the loop, and used again below. Specifications completed while the loop runs
  // do not change the decision made from this value.
  const int complete = specsComplete.load();
  int loopRc = taskStatus != nullptr ? taskStatus->ccMsgLoop(isBaCFinishedP, complete) : 102;
  // 101 is recorded as the controller's result but does not end the method; bacSetRc keeps an
  // earlier error if there is one.
  if (loopRc == 101) bacSetRc(101, nullptr);
  if (loopRc == 102) return 102;
  if (vssAuditDir != nullptr && vssAuditDir[0] != '\0') {
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                  "%s(): Now calling dsFileRemoveDirEx for Directory '%s'\n",
                                  "bacWaitTillComplete", vssAuditDir);
    // A directory that cannot be removed is only traced and does not change the result of the
    // backup.
    int removeRc = psFileRemoveDirEx(vssAuditDir);
    if (removeRc != 0)
      TRACE_Fkt(__FILE__, __LINE__)(
          TR_THREAD, "%s(): dsFileRemoveDirEx() failed with rc=<%d>, continuing process...\n",
          "bacWaitTillComplete", removeRc);
  }
  // The snapshot is shut down only when the controller has finished and the specifications were
  // already complete on entry. Otherwise the loop's result goes back to the caller, with 140
  // turned into 0.
  if (isBaCFinishedP->load() == 0 || complete == 0) return loopRc == 140 ? 0 : loopRc;
  if (snapObj != nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                  "bacWaitTillComplete(): COORDEND: Calling shutdownSnapshot(0,bTrue).\n");
    int shutRc = snapObj->shutdownSnapshot(0, 1, 0);
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_THREAD, "bacWaitTillComplete(): COORDEND: shutdownSnapshot() returned %d.\n", shutRc);
    // A second pass through the loop, after the shutdown and with 0 for completeness. Its result
    // is only traced.
    int again = taskStatus->ccMsgLoop(isBaCFinishedP, 0);
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                  "bacWaitTillComplete(): COORDEND: ccMsgLoop() returned %d.\n", again);
  } else {
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "bacWaitTillComplete(): snapObjP is NULL!!!\n");
  }
  if (finalStats) taskStatus->ccFinalStats();
  // Returns the first recorded error and not the loop's own result, so a loop code that was not
  // recorded through bacSetRc is not seen here.
  return bacGetRc();
}

// The first error wins: after 101 has been stored, a later 102 returns 0 and changes nothing. A
// return of 1 means that the controller has taken fileSpec and will free it; after a 0 it was not
// stored and remains the caller's.
int DccBackupController::bacSetRc(int code, fileSpec_t* fileSpec) {
  if (mutex == nullptr || pkAcquireMutex(mutex) != 0) {
    // Without the mutex (before bacInit) the controller is not shared yet.
    if (mutex != nullptr) return 0;
    if (rc != 0) return 0;
    rc = code;
    errorFileSpec = fileSpec;
    return 1;
  }
  int recorded = 0;
  if (rc == 0) {
    rc = code;
    // Frees the empty specification that bacGetErrorFileSpec may have created before any error was
    // recorded.
    fmDeleteFileSpec(errorFileSpec);
    errorFileSpec = fileSpec;
    recorded = 1;
  }
  pkReleaseMutex(mutex);
  return recorded;
}

int DccBackupController::bacGetRc() {
  if (mutex == nullptr || pkAcquireMutex(mutex) != 0) return rc;
  int value = rc;
  pkReleaseMutex(mutex);
  return value;
}

// The controller keeps ownership of the result, so the caller must not free it. Before an error
// with a specification is recorded, an empty one is created and kept, and later calls return the
// same object.
fileSpec_t* DccBackupController::bacGetErrorFileSpec() {
  const bool locked = mutex != nullptr && pkAcquireMutex(mutex) == 0;
  if (errorFileSpec == nullptr) errorFileSpec = fmNewFileSpec("", "", "");
  fileSpec_t* spec = errorFileSpec;
  if (locked) pkReleaseMutex(mutex);
  return spec;
}

// Adds delta to one count and returns the new value, so a delta of 0 just reads it. A return of -1
// stands for no mutex, a null file space name or a failed allocation. Counts that fall wake the
// monitor, because it may be waiting for the last thread or specification to go.
int DccBackupController::bacChangeReturnNum(baCtype_t code, int delta, const char* fsName) {
  if (mutex == nullptr || pkAcquireMutex(mutex) != 0) return -1;
  int value = -1;
  bool wake = false;
  switch (code) {
    case bacNumProducers:
      value = numProducers += delta;
      wake = delta < 0;
      break;
    case bacProducerSessOpened:
      value = producerSessOpened += delta;
      break;
    case bacProducerSessAllowed:
      value = producerSessAllowed += delta;
      break;
    case bacNumConsumers:
      value = numConsumers += delta;
      wake = delta < 0;
      break;
    case bacNumBaSpecs:
      value = numBaSpecs += delta;
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "numBaSpecs %d change %d\n", numBaSpecs, delta);
      // The last specification done lets the monitor stop the producers.
      wake = delta < 0 && value < 1;
      break;
    case bacProducersExiting:
      value = producersExiting += delta;
      wake = delta < 0;
      break;
    case bacJbbSpecs: {
      if (fsName == nullptr) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                      "bacChangeReturnNum(): Error. Unable to change numJbbSpecs "
                                      "because of fsName is NULL.\n");
        char* text = nullptr;
        nlLogMessage(text, 5250, "bacChangeReturnNum()", "Filespace pointer is NULL", 109, __FILE__,
                     __LINE__);
        if (text != nullptr) vltFree(text, __FILE__, __LINE__);
        break;
      }
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                    "bacChangeReturnNum(): Change numJbbSpecs for fs %s. Change %d\n",
                                    fsName, delta);
      // The changed count goes into a new entry, and the old one is removed only after the
      // insertion has worked, so an allocation failure leaves the previous count in place. With a
      // stored count of 2 and a delta of -1, an entry with 1 is added, the old entry is deleted
      // and 1 is returned. An unknown name starts from 0.
      llNode_t* node = jbbSpecs->FindItem(jbbSpecs, fsName, operations::jbbSpecMatch);
      const int32_t old = node != nullptr ? static_cast<operations::jbbSpec*>(jbbSpecs->GetData(jbbSpecs, node))->count : 0;
      auto* entry = static_cast<operations::jbbSpec*>(vltMalloc(sizeof(operations::jbbSpec), __FILE__, __LINE__));
      char* name = entry != nullptr ? StrDup(fsName) : nullptr;
      if (entry == nullptr || name == nullptr ||
          jbbSpecs->InsertAtBottom(jbbSpecs, entry) == nullptr) {
        vltFree(name, __FILE__, __LINE__);
        vltFree(entry, __FILE__, __LINE__);
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "bacChangeReturnNum(): memory allocation error.\n");
        char* text = nullptr;
        nlLogMessage(text, 5250, "bacChangeReturnNum()", "Could not allocate memory", 102, __FILE__,
                     __LINE__);
        if (text != nullptr) vltFree(text, __FILE__, __LINE__);
        break;
      }
      entry->fsName = name;
      entry->count = old + delta;
      if (node != nullptr) jbbSpecs->DeleteItem(jbbSpecs, node);
      value = entry->count;
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "bacChangeReturnNum(): Fs: %s. numJbbSpecs: %d\n",
                                    fsName, value);
      break;
    }
    default:
      // An unknown code is a programming error. The assert reports it in debug builds, and abort
      // ends the process where asserts are compiled out.
      pkReleaseMutex(mutex);
      assert(!"bacChangeReturnNum: unknown request code");
      std::abort();
  }
  // Under the mutex: the monitor reads the counts through it, so it cannot
  // see a final count, end and let the front end destroy the controller
  // before this post is done.
  if (wake) wakeMonitor();
  pkReleaseMutex(mutex);
  return value;
}

// The caller must hold the mutex, since the table is read without taking it here.
int DccBackupController::slotOf(fifoObject* queue) const {
  // Free slots have a null queue, so without this test a null argument would match the first free
  // slot.
  if (queue == nullptr) return -1;
  for (int i = 0; i < kMaxTxnQs; ++i)
    if (txnQTable[i].queue == queue) return i;
  return -1;
}

int DccBackupController::bacGetNumTxnQs() {
  if (mutex == nullptr || pkAcquireMutex(mutex) != 0) return numTxnQs;
  int value = numTxnQs;
  pkReleaseMutex(mutex);
  return value;
}

// Threads that have been requested but are not yet in numProducers or numConsumers. With a
// producer in transit and one pending consumer on each of two queues the answer is 3. The
// destructor adds this to the live threads so that it does not miss one about to start.
int DccBackupController::bacThreadsStarting() {
  if (mutex == nullptr || pkAcquireMutex(mutex) != 0) return producerInTransit.load();
  int starting = producerInTransit.load();
  for (const txnQSlot_t& slot : txnQTable)
    if (slot.queue != nullptr && slot.consumerStartPending > 0) starting += slot.consumerStartPending;
  pkReleaseMutex(mutex);
  return starting;
}

// Hands out a snapshot taken under the mutex, and the counts in it may be out of date as soon as
// the method returns. Returns false for an index out of range or a free slot, and then leaves copy
// untouched.
bool DccBackupController::bacGetSlot(int index, txnQSlot_t* copy) {
  if (index < 0 || index >= kMaxTxnQs || mutex == nullptr || pkAcquireMutex(mutex) != 0)
    return false;
  const bool used = txnQTable[index].queue != nullptr;
  if (used && copy != nullptr) std::memcpy(static_cast<void*>(copy), &txnQTable[index], sizeof(*copy));
  pkReleaseMutex(mutex);
  return used;
}

// One entry point for every change to txnQTable and the deferred list, so that each request is a
// single step under the mutex. For the counter codes argument is the change, 0 reads, and the new
// value is returned; an unregistered queue gives -1. Some codes also write *queue, so the caller
// should pass a variable of its own and not its only reference.
int DccBackupController::bacTxnQRequest(fifoObject** queue, baCtype_t code, int argument,
                                        DccTxnProducer* producer, fifoObject* other) {
  if (queue == nullptr || mutex == nullptr || pkAcquireMutex(mutex) != 0) return -1;
  int result = -1;
  int quiesceIndex = -1;
  const int index = slotOf(*queue);
  txnQSlot_t* slot = index >= 0 ? &txnQTable[index] : nullptr;
  switch (code) {
    case bacQNumConsumers:
      if (slot != nullptr) result = slot->numConsumers += argument;
      break;
    case bacQNumProducers:
      if (slot != nullptr) {
        result = slot->numProducers += argument;
        // A producer's departure that brings the count to 0 only notes the slot here. quiesceQueue
        // takes the mutex itself and waits for sharers, who need the mutex to sign off, so it has
        // to run after the release below.
        if (argument < 0 && slot->numProducers <= 0 && slot->quiesced == 0) quiesceIndex = index;
      }
      break;
    case bacQConsumersCreated:
      if (slot != nullptr) result = slot->numConsumersCreated += argument;
      break;
    case bacQDeathtokens:
      if (slot != nullptr) result = slot->numConsumersDeathtoken += argument;
      break;
    case bacQStartPending:
      if (slot != nullptr) result = slot->consumerStartPending += argument;
      break;
    // Looks for a different queue to work on, skipping any that is proxying. A nonzero argument
    // claims the queue as its only sharer and returns 1; 0 just reports its number of producers
    // without a claim. When there is none, *queue becomes null and the result is -1.
    case bacQShare: {
      fifoObject* found = nullptr;
      for (int i = 0; i < kMaxTxnQs && found == nullptr; ++i) {
        txnQSlot_t& s = txnQTable[i];
        if (s.queue == nullptr || s.queue == *queue || s.proxying != 0) continue;
        if (argument != 0 && s.sharingConsumers != 0) continue;
        found = s.queue;
        if (argument != 0) {
          s.sharingConsumers += 1;
          result = 1;
        } else {
          result = s.numProducers;
        }
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                      "Returning txn Q %p, # of producers %d, queueSharing %d\n",
                                      static_cast<void*>(found), s.numProducers, s.sharingConsumers);
      }
      *queue = found;
      if (found == nullptr) result = -1;
      break;
    }
    // Finds the next used slot at or after argument and returns its index, so a caller walks the
    // table by passing the result plus 1. With slots 0 and 3 in use, argument 1 returns 3 and
    // argument 4 returns -1.
    case bacQIterate:
      for (int i = argument < 0 ? 0 : argument; i < kMaxTxnQs; ++i) {
        if (txnQTable[i].queue != nullptr) {
          *queue = txnQTable[i].queue;
          result = i;
          break;
        }
      }
      break;
    case bacQRegister:
      // A null queue or one already in the table is refused with -1, so a queue never takes two
      // slots.
      if (*queue == nullptr || slot != nullptr) break;
      // Only registration stops at maxTxnQs. The searches cover the whole table, which is harmless
      // because the slots beyond stay empty.
      for (int i = 0; i < maxTxnQs; ++i) {
        txnQSlot_t& s = txnQTable[i];
        if (s.queue != nullptr) continue;
        // A slot given up earlier still has its condition; it is made once.
        const int32_t made = s.sharersGoneMade;
        // The condition is saved around the memset, which would otherwise wipe a live object and
        // lose it. The counts, flags and producer entries of the earlier use are reset to zero.
        conditionBundle keep = s.sharersGone;
        std::memset(static_cast<void*>(&s), 0, sizeof(s));
        if (made) {
          s.sharersGone = keep;
          s.sharersGone.posted = 0;
          s.sharersGoneMade = 1;
        } else {
          s.sharersGoneMade = pkInitCb(&s.sharersGone, 0) == 0 ? 1 : 0;
          // Leaves the loop with the slot still free and the result -1, as a queue without this
          // condition could not be waited on in quiesceQueue.
          if (!s.sharersGoneMade) break;
        }
        s.queue = *queue;
        numTxnQs += 1;
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Using index %d for txn queue %p\n", i,
                                      static_cast<void*>(*queue));
        result = 1;
        break;
      }
      break;
    case bacQDeferred:
      // Argument 0 takes a deferred queue out of the list, passing over the caller's own; the
      // entry is cleared at once, so no second consumer receives it.
      if (argument == 0) {
        for (fifoObject*& entry : deferredTxnQs) {
          if (entry == nullptr || entry == *queue) continue;
          *queue = entry;
          entry = nullptr;
          TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Returning deferred txn Q %p.\n",
                                        static_cast<void*>(*queue));
          result = 1;
          break;
        }
      } else if (numConsumers > 1) {
        for (fifoObject*& entry : deferredTxnQs) {
          if (entry != nullptr) continue;
          entry = *queue;
          TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Entering deferred txn Q %p.\n",
                                        static_cast<void*>(*queue));
          result = 1;
          break;
        }
      }
      break;
    case bacQQuiesced:
      if (slot != nullptr) result = slot->quiesced += argument;
      break;
    case bacQProxying:
      if (slot != nullptr) result = slot->proxying += argument;
      break;
    case bacQDeferredCount:
      if (slot != nullptr) result = slot->deferredCount += argument;
      break;
    case bacQSharing:
      if (slot == nullptr) break;
      result = slot->sharingConsumers += argument;
      if (argument < 0) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Posting condition to %p queue\n",
                                      static_cast<void*>(slot->queue));
        // Wakes quiesceQueue, which waits on this condition until sharingConsumers has dropped to
        // 0.
        if (slot->sharersGoneMade) pkPostCb(&slot->sharersGone);
        if (slot->quiesced != 0) {
          for (int i = 0; i < slot->numConsumers; ++i) slot->queue->fifoQinsertB4DT(slot->queue, kDeathToken);
          slot->numConsumersDeathtoken += slot->numConsumers;
        }
      }
      break;
    case bacQSwitch:
      if (slot == nullptr) break;
      // Three forms of the request: a producer with argument 1 is entered in the slot, a producer
      // with 0 is removed from it, and no producer but another queue moves all registered
      // producers there. The result is -1 in each case.
      if (producer != nullptr && argument == 1) {
        for (DccTxnProducer*& entry : slot->producers)
          if (entry == nullptr) {
            entry = producer;
            break;
          }
      } else if (producer != nullptr && argument == 0) {
        for (DccTxnProducer*& entry : slot->producers)
          if (entry == producer) entry = nullptr;
      } else if (producer == nullptr && other != nullptr) {
        const int target = slotOf(other);
        for (DccTxnProducer*& entry : slot->producers) {
          if (entry == nullptr) continue;
          entry->switchTxnQ(other);
          // The producer now writes the other queue: move its registration
          // and its count there, so that leaving quiesces the right queue.
          if (target >= 0) {
            for (DccTxnProducer*& there : txnQTable[target].producers)
              if (there == nullptr) {
                there = entry;
                break;
              }
            txnQTable[target].numProducers += 1;
          }
          slot->numProducers -= 1;
          entry = nullptr;
        }
      }
      result = -1;
      break;
    case bacQRetireTokens:
      if (slot != nullptr) result = slot->retireTokens += argument;
      break;
    case bacQHandBacks:
      if (slot == nullptr) break;
      // Raised only while it is below retireTokens and lowered only from 1 upward, so in steps of
      // one it stays between 0 and retireTokens. With 2 retire tokens and 2 hand-backs, a further
      // +1 is ignored and 2 is returned.
      if (argument > 0 && slot->handBacks < slot->retireTokens) slot->handBacks += argument;
      else if (argument < 0 && slot->handBacks >= 1) slot->handBacks += argument;
      result = slot->handBacks;
      break;
    default:
      pkReleaseMutex(mutex);
      assert(!"bacTxnQRequest: unknown request code");
      std::abort();
  }
  pkReleaseMutex(mutex);
  if (quiesceIndex >= 0) quiesceQueue(quiesceIndex);
  return result;
}

// The last producer has left the queue: once no consumer of another queue
// passes work into it any more, one death token per consumer (and one for a
// consumer about to start) ends its consumers behind the work still queued.
int DccBackupController::quiesceQueue(int index) {
  txnQSlot_t& slot = txnQTable[index];
  pkAcquireMutex(mutex);
  fifoObject* queue = slot.queue;
  // Set under the mutex before the wait, so a later departure of a producer does not start a
  // second quiesce, and a sharer that leaves can see that the queue is closing.
  slot.quiesced = 1;
  const int consumers = slot.numConsumers;
  const int sharing = slot.sharingConsumers;
  const int deferred = slot.deferredCount;
  pkReleaseMutex(mutex);
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Quiescing txn queue %p, placing %d death tokens\n",
                                static_cast<void*>(queue), consumers);
  TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Queue %p is shared by %d consumers\n",
                                static_cast<void*>(queue), sharing);
  // With nothing deferred, the sharers are waited for and each consumer gets a token. If the queue
  // has deferred work, there is no wait and a single token is placed.
  if (deferred == 0) {
    for (;;) {
      pkAcquireMutex(mutex);
      const int still = slot.sharingConsumers;
      pkReleaseMutex(mutex);
      // An abort also ends the wait, so a sharer that never signs off cannot hold up the shutdown.
      if (still <= 0 || abortFlag.load() != 0) break;
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD,
                                    "Waiting for %d consumers sharing queue %p to complete\n",
                                    still, static_cast<void*>(queue));
      // A sharer posts when it stops; the timed wait re-reads the count in
      // case it stopped between the read and the wait.
      if (pkAcquireMutex(slot.sharersGone.mutex) == 0) {
        if (!slot.sharersGone.posted) operations::opTimedWaitCb(&slot.sharersGone, 1000);
        slot.sharersGone.posted = 0;
        pkReleaseMutex(slot.sharersGone.mutex);
      } else {
        opSleepMs(1000);
      }
    }
    pkAcquireMutex(mutex);
    // The count is read afresh because consumers may have started or ended during the wait. Two
    // running consumers and one pending start give three tokens; the pending one is not in
    // numConsumers yet and would otherwise find no token.
    const int tokens = slot.numConsumers + (slot.consumerStartPending > 0 ? 1 : 0);
    for (int i = 0; i < tokens; ++i) queue->fifoQinsertB4DT(queue, kDeathToken);
    slot.numConsumersDeathtoken += tokens;
    pkReleaseMutex(mutex);
  } else {
    pkAcquireMutex(mutex);
    queue->fifoQinsertB4DT(queue, kDeathToken);
    slot.numConsumersDeathtoken += 1;
    pkReleaseMutex(mutex);
  }
  return 0;
}

// The flags are atomic, so no mutex is taken. The set codes that fall through return the flag as
// it then stands, and a code without a case of its own returns specsComplete.
int DccBackupController::bacBoolRequest(baCtype_t code) {
  switch (code) {
    case bacSetSpecsComplete:
      specsComplete.store(1);
      wakeMonitor();
      return 1;
    case bacSetConsumerStarted:
      consumerStarted.store(1);
      wakeMonitor();
      [[fallthrough]];
    case bacGetConsumerStarted:
      return consumerStarted.load();
    case bacSetProducerStarted:
      producerStarted.store(1);
      wakeMonitor();
      [[fallthrough]];
    case bacGetProducerStarted:
      return producerStarted.load();
    case bacSetMonitorStarted:
      monitorStarted.store(1);
      [[fallthrough]];
    case bacGetMonitorStarted:
      return monitorStarted.load();
    case bacClearProducerInTransit:
      producerInTransit.store(0);
      return 0;
    case bacSetConsumerInError:
      // Once set, bacNewCPRequest starts neither producers nor consumers any more.
      consumerInError.store(1);
      return 1;
    case bacSetAbort:
      abortFlag.store(1);
      wakeMonitor();
      [[fallthrough]];
    case bacGetAbort:
      return abortFlag.load();
    case bacGetFinished:
      return isBaCFinishedP->load();
    case bacGetCollocation:
      return (bacInitFlag & kBacCollocation) != 0 ? 1 : 0;
    case bacGetHoldSpecs:
      return (bacInitFlag & kBacHoldSpecs) != 0 ? 1 : 0;
    default:
      return specsComplete.load();
  }
}

// Decides whether one more thread may start and starts it. The check and the reservation happen
// under one hold of the mutex, so two callers cannot both pass on the same state. Returns 1 only
// if a thread was started; a refusal and a failed start both give 0.
int DccBackupController::bacNewCPRequest(baCtype_t code, fifoObject* queue) {
  if (abortFlag.load() != 0 || mutex == nullptr) return 0;
  const int threshold = getsessionThreshold();
  const int sessions = getnumServerSessions();
  const bool newThreadsOk = taskStatus != nullptr && taskStatus->ccNewThreadsOK() != 0;
  if (code == bacNewProducer) {
    pkAcquireMutex(mutex);
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_PFM,
        "numProducers %d, maxProducerThreads %d, producerInTransit %s, bacInitFlag %x, "
        "sharedSessP (%p), numServerSessions %d, sessionThreshold %d\n",
        numProducers, maxProducerThreads, producerInTransit.load() ? "bTrue" : "bFalse",
        bacInitFlag, static_cast<void*>(sharedSessP), sessions, threshold);
    // One start at a time and within the thread limit. The session threshold matters only without
    // a shared session, because a producer can otherwise work on that one.
    const bool allowed = numProducers < maxProducerThreads && producerInTransit.load() == 0 &&
                         (bacInitFlag & kBacNoMoreProducers) == 0 && newThreadsOk &&
                         consumerInError.load() == 0 &&
                         (sharedSessP != nullptr || sessions < threshold);
    // While producer sessions are left the thread gets no session; once they are used up it gets
    // the shared one. With 2 allowed and 2 opened, sharedSessP is passed.
    Sess_o* sess = producerSessOpened < producerSessAllowed ? nullptr : sharedSessP;
    if (allowed) producerInTransit.store(1);
    pkReleaseMutex(mutex);
    if (!allowed) return 0;
    if (bacStartThread(callDoPThread2, "B/A Txn Producer", sess, nullptr, nullptr,
                       operations::threadStackSize()) != 0) {
      producerInTransit.store(0);
      return 0;
    }
    return 1;
  }
  if (code == bacNewConsumer) {
    pkAcquireMutex(mutex);
    const int index = slotOf(queue);
    // An unregistered queue counts as pending, which refuses the request, so the index of -1 never
    // reaches the table below.
    const int pending = index >= 0 ? txnQTable[index].consumerStartPending : 1;
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_PFM, "numServerSessions %d, sessionThreshold %d, consumerInTransit %s, consumerInError %s, %d\n",
        sessions, threshold, pending ? "bTrue" : "bFalse", consumerInError.load() ? "bTrue" : "bFalse",
        index);
    const bool allowed = sessions < threshold && pending == 0 && consumerInError.load() == 0 &&
                         (bacInitFlag & kBacCollocation) == 0 && newThreadsOk;
    // Reserved before the mutex is released. quiesceQueue and the destructor can then see a
    // consumer that has not yet counted itself.
    if (allowed) txnQTable[index].consumerStartPending += 1;
    pkReleaseMutex(mutex);
    if (!allowed) return 0;
    if (bacStartThread(callDoCThread2, "B/A Txn Consumer", nullptr, nullptr, queue,
                       operations::threadStackSize()) != 0) {
      // Takes back the reservation, or the queue would look as if a consumer were forever on its
      // way and no other could start. The copy is needed because the request takes the address of
      // a queue pointer.
      fifoObject* q = queue;
      bacTxnQRequest(&q, bacQStartPending, -1, nullptr, nullptr);
      return 0;
    }
    return 1;
  }
  return 0;
}

// Everything a thread needs is copied into a zeroed block, so it does not depend on the caller's
// variables. On success the thread function owns the block and releases it with
// bacFreeThreadStart; on failure it is freed here. Returns 102 without memory and -1 without a
// thread manager.
int DccBackupController::bacStartThread(bacThreadFunc_t function, const char* name, Sess_o* sess,
                                        Sess_o* fallbackSess, fifoObject* txnQ, unsigned stackSize) {
  auto* block = static_cast<bacThreadStart_t*>(vltCalloc(1, sizeof(bacThreadStart_t), __FILE__, __LINE__));
  if (block == nullptr) return 102;
  block->controller = this;
  block->threadMgr = threadMgr;
  block->sess = sess;
  block->mainSess = mainSess;
  block->fallbackSess = fallbackSess;
  block->cloneData = cloneData;
  block->txnQ = txnQ;
  block->baSpecQ = baSpecQ;
  block->isBaCFinishedP = isBaCFinishedP;
  block->timeSeconds = timeSeconds;
  block->bacInitFlag = bacInitFlag;
  block->idObject = idObject;
  block->journal = journal;
  block->snapObj = snapObj;
  int result = threadMgr != nullptr
                   ? threadMgr->BeginNamedThread(threadMgr, function, block, nullptr, name, stackSize)
                   : -1;
  if (result != 0) bacFreeThreadStart(block);
  return result;
}

void DccBackupController::bacAbortProcessing() {
  int expected = 0;
  // Several threads may report an abort at once. The exchange lets just one of them change the
  // flag from 0 to 1, so the task status is told once.
  if (abortFlag.compare_exchange_strong(expected, 1)) {
    if (taskStatus != nullptr) taskStatus->ccSetAbortFlag(1);
    wakeMonitor();
  }
}

// Posts nothing when the condition could not be made, so it may be called at any stage of the
// controller's life.
void DccBackupController::wakeMonitor() {
  if (threadEndedMade) pkPostCb(&threadEnded);
}

void DccBackupController::bacAbortVssProcessing() {
  if (taskStatus != nullptr) taskStatus->ccFinalStats();
}

int DccBackupController::lockSnapMutex() { return snapMutex != nullptr ? pkAcquireMutex(snapMutex) : -1; }
int DccBackupController::unlockSnapMutex() { return snapMutex != nullptr ? pkReleaseMutex(snapMutex) : -1; }

// Empty and null names are ignored and keep the earlier directory. bacWaitTillComplete removes the
// directory named here.
void DccBackupController::setVssAuditDirectory(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return;
  // Copied before the old name is freed, so a failed copy leaves the old name in place and dir may
  // even be the stored string itself.
  char* copy = StrDup(dir);
  if (copy == nullptr) return;
  if (vssAuditDir != nullptr) vltFree(vssAuditDir, __FILE__, __LINE__);
  vssAuditDir = copy;
}

// If the controller has not finished, it first tells the threads to stop and waits for them; only
// then are the queues drained and the parts freed. Threads that outlast the wait make it return
// early and keep everything allocated.
DccBackupController::~DccBackupController() {
  TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Clean baController, Producers %d, Consumers %d,  isBaCFinished %s\n",
                                numProducers, numConsumers, isBaCFinishedP->load() ? "bTrue" : "bFalse");
  bool threadsGone = true;
  if (isBaCFinishedP->load() == 0 && mutex != nullptr) {
    specsComplete.store(1);
    pkAcquireMutex(mutex);
    const int producers = numProducers;
    pkReleaseMutex(mutex);
    // One token for each producer counted a moment ago, as each token ends one thread.
    for (int i = 0; i < producers && baSpecQ != nullptr; ++i) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Placing death token on ba Spec Q.\n");
      baSpecQ->fifoQpush(baSpecQ, kDeathToken, 1);
    }
    pkAcquireMutex(mutex);
    for (txnQSlot_t& slot : txnQTable) {
      if (slot.queue == nullptr) continue;
      for (int i = 0; i < slot.numConsumers; ++i) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Placing death token on txn Q, %p.\n",
                                      static_cast<void*>(slot.queue));
        slot.queue->fifoQpush(slot.queue, kDeathToken, 0);
      }
    }
    pkReleaseMutex(mutex);
    opSleepMs(2000);
    // The threads use the queues, the mutex and the task status until they
    // have ended: wait for the monitor's clean-up (or, without a monitor,
    // for the counts), and never free anything a thread still holds.
    int waited = 0;
    for (;;) {
      // Called before the mutex is taken, since it takes the mutex itself.
      const int starting = bacThreadsStarting();
      pkAcquireMutex(mutex);
      const int live = numProducers + numConsumers + producersExiting + starting;
      pkReleaseMutex(mutex);
      // A monitor still waiting for its first producer and consumer runs
      // all the same: only its clean-up says that it has ended.
      const bool monitorRuns = monitorStarted.load() != 0 || monitorLaunched.load() != 0;
      const bool done = monitorRuns ? isBaCFinishedP->load() != 0 : live == 0;
      // The monitor's finished flag alone is not enough: the counts must also be 0, because a
      // thread still counted may be using the mutex or a queue. After 600 rounds of one second
      // each, about ten minutes, the wait is given up.
      if (done && live == 0) break;
      if (waited >= operations::kDestroyWaitSeconds) {
        threadsGone = false;
        break;
      }
      if (waited % 5 == 0)
        TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Waiting for threads, Producers %d, Consumers %d\n",
                                      numProducers, numConsumers);
      opSleepMs(1000);
      ++waited;
    }
  }
  if (!threadsGone) {
    // Still running after the wait: what they use stays allocated.
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Clean baController: threads still running, queues kept.\n");
    return;
  }
  if (TR_PFM && baSpecQ != nullptr) baSpecQ->fifoQdump(baSpecQ);
  TRACE_Fkt(__FILE__, __LINE__)(TR_PFM, "Producers: %d, Consumers: %d, on baSpecQ %d.\n", numProducers,
                                numConsumers, baSpecQ != nullptr ? static_cast<int>(baSpecQ->fifoQreturnNumEntries(baSpecQ)) : 0);
  // Must come before the deletions below, because the items are processed with the help of this
  // controller and its queues.
  drainQueues();

  // Deleted before taskStatus, which it was given for its status callbacks in bacInit.
  delete snapObj;
  snapObj = nullptr;
  if (journal != nullptr) jnlClose(journal);
  deletefifoObject(baSpecQ);
  for (txnQSlot_t& slot : txnQTable) {
    deletefifoObject(slot.queue);
    slot.queue = nullptr;
    // Tested apart from the queue, because a slot can still hold its condition after its queue has
    // been given up.
    if (slot.sharersGoneMade) pkDeleteCb(&slot.sharersGone);
  }
  // The list only refers to queues and does not own them, so its entries are cleared and not
  // deleted.
  for (fifoObject*& entry : deferredTxnQs) entry = nullptr;
  if (cloneData != nullptr) {
    // Works on the clone data itself, so it has to run before the block is deleted.
    Sess_o::sessClearCloneDataPwd(cloneData);
    delete_sessCloneData(cloneData);
  }
  delete_idObject(idObject);
  fmDeleteFileSpec(errorFileSpec);
  if (mutex != nullptr) pkDestroyMutex(mutex);
  if (snapMutex != nullptr) pkDestroyMutex(snapMutex);
  delete_LinkedList(jbbSpecs);
  // Most operations never set an audit directory: freeing a null block
  // would put a line into the error log on every backup.
  if (vssAuditDir != nullptr) vltFree(vssAuditDir, __FILE__, __LINE__);
  if (threadEndedMade) pkDeleteCb(&threadEnded);
  delete taskStatus;
}

// Empties the queues of work that no thread took. It uses no mutex and may run only when all
// threads have ended, as the destructor ensures.
void DccBackupController::drainQueues() {
  void* item = nullptr;
  while (baSpecQ != nullptr && baSpecQ->fifoQreturnNumEntries(baSpecQ) > 0) {
    // An error ends the loop; the count might otherwise stay above 0 and the loop would never
    // stop.
    if (baSpecQ->fifoQFlushing(baSpecQ, &item) != 0) break;
    // A death token is a marker and not an allocated specification, so it must not reach
    // bacFreeSpec.
    if (item == nullptr || item == kDeathToken) continue;
    TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Cleaning baSpecQ litter %p.\n", item);
    bacFreeSpec(static_cast<backupSpec*>(item));
  }
  for (txnQSlot_t& slot : txnQTable) {
    while (slot.queue != nullptr && slot.queue->fifoQreturnNumEntries(slot.queue) > 0) {
      if (slot.queue->fifoQFlushing(slot.queue, &item) != 0) break;
      if (item == nullptr || item == kDeathToken) continue;
      TRACE_Fkt(__FILE__, __LINE__)(TR_THREAD, "Cleaning txnQ %p litter %p.\n",
                                    static_cast<void*>(slot.queue), item);
      // Entries of a transaction queue are not plain specifications, so they are passed on with
      // the controller instead of being freed by bacFreeSpec.
      bacPostProcessLeft(this, item);
    }
  }
}

// Releases a queued specification with all it owns, in the reverse of bacRequestHandler, where the
// copy took over these pointers. The members go first because they are reached through the block.
// A null argument is accepted.
void bacFreeSpec(backupSpec* spec) {
  if (spec == nullptr) return;
  fmDeleteFileSpec(spec->fileSpecP);
  // The alternates a system-object request was given belong to the queued
  // copy, as its file specification does.
  fmDeleteFileSpec(spec->altFileSpecP);
  // Only system-object requests carry alternates, and the texts are set
  // one by one: a null block freed is logged as an error.
  if (spec->altAttribP != nullptr) vltFree(spec->altAttribP, __FILE__, __LINE__);
  for (char*& text : spec->ownedText) {
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    text = nullptr;
  }
  vltFree(spec, __FILE__, __LINE__);
}
