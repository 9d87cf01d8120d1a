// The status of one worker thread of an operation. Worker code never prints
// or asks the user anything: it calls one of the two status callbacks with a
// status code and the data of the event, and the tasklet turns that into
// counter changes (the deltas that the statistics block collects), the
// thread's mini statistics, trace and audit lines, server events and status
// messages for its task status. A question waits until the front end has
// answered and returns the answer as the callback's result.
//
// The dispatch, the status texts, the reply handshake and the audit function
// live in tasklet_status.cpp; the handler of each backup code in
// backup_status_handlers.cpp, of each restore code in
// restore_status_handlers.cpp.
//
// Threads. Each tasklet belongs to one worker; its counters and mini
// statistics are written under `lock`, which the worker holds for the whole
// callback. The task status takes the same lock to collect the deltas and
// while it queues a message; the worker releases it while it waits for an
// answer and while it drains the task status's queue itself.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/core/mutex_wrappers.h"
#include "common/operations/status_messages.h"
#include "common/platform/platform_constants.h"
#include "common/platform/threads.h"
#include "common/platform/word_lock.h"

class DccMiniStat;
class DccTaskStatus;

namespace operations {

// The tasklet's lock: the platform's word lock, whose try answers as the
// platform mutexes' does. It does not tell its holder: the tasklet keeps
// that beside it.
class TaskletLock : public platform::WordLock {
 public:
  // 0 when taken, 932 when held (also by the caller).
  int tryLock() { return WordLock::tryLock() ? 0 : platform::kRcMutexHeld; }
};

}  // namespace operations

class Sess_o;
struct TxnBlock;
struct rCallBackData;

// On lines of its own: each worker writes its tasklet on every callback, and
// a neighbour's fields on a shared line would cost both workers each write.
class alignas(64) DccTaskletStatus {
 public:
  // Deltas 0, both cache states 1, largeObjectThreshold 32767; makes the lock
  // and its two conditions (initOk tells whether all were made). The identifier and
  // the mini statistics are the task status's to set.
  DccTaskletStatus(DccTaskStatus* taskStatus, Sess_o* sess);
  virtual ~DccTaskletStatus();
  DccTaskletStatus(const DccTaskletStatus&) = delete;
  DccTaskletStatus& operator=(const DccTaskletStatus&) = delete;

  // The backup callback: userData is the tasklet. The data is a transaction
  // item, or for codes 67, 71, 73, 83 and 87 a record of status_records.h.
  // 140 carry on, 101 the user aborted, 102 out of memory, or an answer.
  static int ccBackStatusCallbackInterface(int code, TxnBlock* data, void* userData);
  // The restore callback: userData is the tasklet; value is the return code
  // of the failure codes, bytes and time (microseconds) the progress of the
  // data, kind the progress kind.
  static int ccRestStatusCallbackInterface(int code, rCallBackData* data, void* userData,
                                           int value, uint64_t bytes, double time, int kind);
  // Dispatch under `lock`: the waiting state, the handler of the code, the
  // queue drained here without a loop thread, 101 once the user aborted.
  int ccBackStatusCallbackRoutine(uint16_t code, TxnBlock* data);
  int ccRestStatusCallbackRoutine(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                                  double time, int kind);

  // Sets statusKind and, with mini statistics, their status text (kind 4
  // chooses the text by variant, kind 7 prints two console messages chosen
  // by value instead).
  void SetStatusMsg(uint16_t kind, uint32_t value, uint32_t variant);
  // The reply handshake for a message the caller has just queued with
  // replyWanted 1, holding `lock`: returns once the message is answered,
  // with `lock` held again and the answer time added to answerWaitTime.
  void ccProcessTaskletMsgNow(DccTaskletMsg* msg);
  // Lets the task status process its queue on this thread (lock released
  // meanwhile).
  void ccHandleMessages();

  // Every delta back to 0, the two cache states back to 1. The fields that
  // describe the current object are kept.
  void ccClearDeltas();
  uint16_t ccGetID() const { return id; }
  void ccSetID(uint16_t newId) { id = newId; }
  // 0 when taken or released; 936 when the caller already holds the lock;
  // releasing a lock the caller does not hold does nothing (EPERM).
  // (Inline: every callback takes and releases the lock.)
  int ccLock() {
    const void* self = threadIdentity();
    if (lockHolder.load(std::memory_order_relaxed) == self) return ccLockTakenAgain();
    const void* first = firstTaker.load(std::memory_order_relaxed);
    if (first != nullptr && first != self) waitForFirstTaker();
    // A first taker waits for the worker's release only: the worker does
    // not take the lock again meanwhile, so the wait is one callback long.
    if (first == self)
      lock.lockSpinning(kFirstTakerSpins);
    else
      lock.lock();
    lockHolder.store(self, std::memory_order_relaxed);
    return 0;
  }
  int ccUnlock() {
    if (!ccHoldsLock()) return EPERM;
    lockHolder.store(nullptr, std::memory_order_relaxed);
    lock.unlock();
    return 0;
  }
  // A short take of `lock` by another thread than the worker's (the loop
  // collecting the deltas or taking the messages): from the first call to
  // the second, the worker's ccLock waits a little (at most about
  // kFirstTakerSpins pauses) before it takes the lock, rather than taking it
  // back from the taker at every callback, which would put the taker to
  // sleep and make each of the worker's releases a wake-up call.
  void ccFirstTakeBegin() { firstTaker.store(threadIdentity(), std::memory_order_relaxed); }
  void ccFirstTakeEnd() { firstTaker.store(nullptr, std::memory_order_release); }
  static constexpr int kFirstTakerSpins = 4000;
  bool ccFirstTakeOn() const { return firstTaker.load(std::memory_order_relaxed) != nullptr; }
  // Whether the calling thread holds `lock` through ccLock.
  bool ccHoldsLock() const { return lockHolder.load(std::memory_order_relaxed) == threadIdentity(); }

  // ---- Backup handlers (codes 64 to 102), backup_status_handlers.cpp ----
  int ccMsgStart(uint16_t code, TxnBlock* data);
  int ccMsgCommitted(uint16_t code, TxnBlock* data);
  int ccMsgFailed(uint16_t code, TxnBlock* data);
  int ccMsgTimer(uint16_t code, TxnBlock* data);
  int ccMsgProcessed(uint16_t code, TxnBlock* data);
  int ccMsgSent(uint16_t code, TxnBlock* data);
  int ccMsgWait(uint16_t code, TxnBlock* data);
  int ccMsgReopen(uint16_t code, TxnBlock* data);
  int ccMsgStatus(uint16_t code, TxnBlock* data);
  int ccMsgKey(uint16_t code, TxnBlock* data);
  int ccMsgCreateDRCD(uint16_t code, TxnBlock* data);
  int ccMsgFsRenamePrompt(uint16_t code, TxnBlock* data);
  int ccMsgRemoteOperation(uint16_t code, TxnBlock* data);
  int ccMsgJournal(uint16_t code, TxnBlock* data);
  int ccMsgAssign(uint16_t code, TxnBlock* data);
  int ccMsgCache(uint16_t code, TxnBlock* data);
  int ccMsgRemoved(uint16_t code, TxnBlock* data);
  int ccMsgProcessedGroup(uint16_t code, TxnBlock* data);

  // ---- Restore handlers (codes 1 to 52, 83 to 94), restore_status_handlers.cpp ----
  int ccMsgStartRs(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                   int kind);
  int ccMsgRestoring(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                     int kind);
  int ccMsgRestored(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                    int kind);
  int ccMsgFailedRs(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                    int kind);
  int ccMsgFileExists(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                      int kind);
  int ccMsgDiskFull(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                    int kind);
  int ccMsgAccessDenied(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                        double time, int kind);
  int ccMsgWaitRs(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                  int kind);
  int ccMsgFinished(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                    int kind);
  int ccMsgWakeup(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                  int kind);
  int ccMsgDataUnavailable(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                           double time, int kind);
  int ccMsgFileReadonly(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                        double time, int kind);
  int ccMsgDirRest(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                   int kind);
  int ccMsgSizeExceeded(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                        double time, int kind);
  int ccMsgWaitMsg(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                   int kind);
  int ccMsgWaitForFiles(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                        double time, int kind);
  int ccMsgRestartNotPossible(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                              double time, int kind);
  int ccMsgFilesProcessed(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                          double time, int kind);
  int ccMsgNullSymlink(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                       double time, int kind);
  int ccMsgReopenRs(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                    int kind);
  int ccMsgRestartRsm(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                      int kind);
  int ccMsgBackupSetGetVolume(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                              double time, int kind);
  int ccMsgArchiveDelete(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                         double time, int kind);
  int ccMsgDataSkipped(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                       double time, int kind);
  int ccMsgDestLarger(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                      int kind);
  int ccMsgRKFRestWarning(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                          double time, int kind);
  int ccMsgRebootWarning(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                         double time, int kind);
  int ccMsgMissingComponent(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                            double time, int kind);
  int ccMsgObjFailed(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                     int kind);
  int ccMsgBackupExpire(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                        double time, int kind);
  int ccMsgArchiveDeleteConfirm(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                                double time, int kind);
  int ccMsgRemoteOperation(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                           double time, int kind);
  int ccMsgDeleteGroup(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                       double time, int kind);
  int ccMsgRetentionEvent(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                          double time, int kind);
  int ccMsgEncWrongKey(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                       double time, int kind);
  int ccMsgKeyRs(uint16_t code, rCallBackData* data, int value, uint64_t bytes, double time,
                 int kind);
  int ccMsgEncNotAuthorized(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                            double time, int kind);
  int ccMsgEncSkipChecksum(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                           double time, int kind);
  int ccMsgLanFreeStats(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                        double time, int kind);
  int ccMsgStatusMessage(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                         double time, int kind);
  int ccMsgBackupDeleteConfirm(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                               double time, int kind);
  int ccMsgBackupDelete(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                        double time, int kind);
  int ccMsgYesNoResponse(uint16_t code, rCallBackData* data, int value, uint64_t bytes,
                         double time, int kind);

  // The deltas are unsigned: a decrement (an object taken out again, a
  // refused decryption) on a cleared delta wraps, and adding the wrapped
  // value to the block's unsigned counter wraps back, so the block's net
  // count is right.
  uint32_t objectsProcessed = 0;
  uint32_t objectsCompleted = 0;
  uint32_t subfileObjects = 0;
  uint32_t objectsFailed = 0;
  uint32_t backupFailures = 0;
  uint32_t objectsDeleted = 0;
  uint32_t journalObjects = 0;
  double transferTime = 0.0;  // microseconds
  uint64_t bytesTransferred = 0;
  uint16_t statusKind = 0;
  int32_t statusValue = 0;
  DccMiniStat* miniStat = nullptr;  // owned by the statistics block
  double answerWaitTime = 0.0;      // microseconds
  uint64_t lanFreeBytes1 = 0;
  uint64_t lanFreeBytes2 = 0;
  uint64_t lanFreeBytes3 = 0;
  uint64_t lanFreeBytes4 = 0;
  uint64_t bytesAssigned = 0;
  operations::TaskletLock lock;  // ccLock tells its holder
  conditionBundle replyCond = {};
  // Posted when the task status took this tasklet's messages while its
  // raiser waited for room (roomWanted).
  conditionBundle roomCond = {};
  uint32_t objectsAssigned = 0;
  uint32_t objectsExpired = 0;
  uint32_t retentionEvents = 0;
  uint32_t objectsUpdated = 0;
  uint64_t bytesAfterCompression = 0;
  uint64_t bytesBeforeCompression = 0;
  uint64_t bytesBeforeSubfile = 0;
  uint16_t retryCount = 0;
  uint32_t cacheAdded = 0;
  uint32_t cacheExamined = 0;
  int32_t cacheAddState = 1;  // 1 initially, 2 while adding, 0 when ended
  int32_t cacheExamineState = 1;
  int32_t waiting = 0;
  uint64_t curObjectBytes = 0;
  uint64_t largeObjectThreshold = 32767;
  uint16_t id = 0;
  Sess_o* sess;
  DccTaskStatus* taskStatus;

  // Our own: whether the constructor made replyCond and roomCond.
  bool initOk = false;
  // The messages this tasklet raised that the task status has not taken
  // yet, oldest first; under `lock`. The task status takes them whole on
  // each pass, so raisers on several threads never meet at one queue.
  std::vector<DccTaskletMsg*> pendingMsgs;
  // Set while the task status lists this tasklet and so takes its messages.
  bool keepsMessages = false;
  // Set, under `lock`, while a raiser waits for the task status to take a
  // full list of messages.
  bool roomWanted = false;
  // The page the handlers build their queued messages of every object in
  // (start, sent, restored), under `lock`.
  operations::MsgPageCursor msgPages;

 private:
  // Names the calling thread while it lives: its thread pointer, the address
  // of its control block (one register read, no call).
  static const void* threadIdentity() { return __builtin_thread_pointer(); }
  // A take by the holder: traced under the thread class, 936.
  int ccLockTakenAgain();
  // Waits until no first take is on, or the spins ran out.
  void waitForFirstTaker() const;

  // The thread that holds `lock` through ccLock; none while nobody does.
  // Only the holder writes its own id here, so a thread that reads its own
  // id holds the lock.
  std::atomic<const void*> lockHolder{nullptr};
  // The thread of a first take (ccFirstTakeBegin) while one is on.
  std::atomic<const void*> firstTaker{nullptr};
  bool condMade = false;
  bool roomCondMade = false;
};

// Writes message msgNum with the three names as inserts to the audit log
// when level is at least threshold; otherwise does nothing. Callers pass
// threshold 1 and the audit-logging level of the item or restore data.
void LogMessageToAuditLog(int level, int threshold, int msgNum, const char* fsName,
                          const char* hlName, const char* llName);

namespace operations {

// Copies text into a fixed text field of the mini statistics, cutting it to
// the field's size less one; a null text leaves the field empty.
template <size_t N>
void ccSetMiniText(char (&field)[N], const char* text) {
  size_t length = text != nullptr ? strnlen(text, N - 1) : 0;
  if (length > 0) memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace operations
