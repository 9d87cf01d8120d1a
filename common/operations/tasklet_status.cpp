/*
 * Receives the progress callbacks of backup and restore for one tasklet and turns them into status
 * text, counters and messages for the task status. An interface function finds the tasklet in the
 * user data, and the matching routine takes the lock, picks a handler by code and reports a user
 * abort. When no loop thread runs, the calling thread also drains the message queue. A question
 * goes through ccProcessTaskletMsgNow, which holds its raiser until replyWanted is no longer 1.
 * The lock is given up during draining and waiting, so guarded state can change across those
 * calls.
 */
#include "common/operations/tasklet_status.h"

#include <cerrno>
#include <cstdio>

#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/operations_constants.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/task_status.h"
#include "common/platform/platform_constants.h"

namespace operations {
namespace {

// "Entering --> DccTaskletStatus::name" on construction, "Exiting --> ..." on
// destruction, under the entry and debug trace classes.
class EntryTrace {
 public:
  // The trace classes are tested here and again in the destructor, so switching tracing during a
  // call can leave an entry line without its exit line.
  explicit EntryTrace(const char* name) : name(name) {
    if (TR_ENTER && TR_DEBUG)
      trPrintf(__FILE__, __LINE__, "Entering --> DccTaskletStatus::%s\n", name);
  }
  ~EntryTrace() {
    if (TR_ENTER && TR_DEBUG)
      trPrintf(__FILE__, __LINE__, "Exiting --> DccTaskletStatus::%s\n", name);
  }
  // A copy would write a second exit line for one entry.
  EntryTrace(const EntryTrace&) = delete;
  EntryTrace& operator=(const EntryTrace&) = delete;

 private:
  // Only the pointer is kept, so the string must outlive the object; the methods here pass
  // literals.
  const char* name;
};

// The backup codes that leave a waiting thread waiting: an object started,
// its progress, it was sent, a disaster-recovery object is made.
bool keepsBackupWait(uint16_t code) { return code == 64 || code == 67 || code == 69 || code == 85; }

// The catalogue text of a status kind; 0 for the empty text, -1 for a kind
// that leaves the text as it is (kind 7 prints instead).
int statusKindText(uint16_t kind, uint32_t variant) {
  switch (kind) {
    case 0:
      return 0;
    case 1:
      return 11576;
    case 2:
      return 11577;
    case 3:
      return 11578;
    case 4:
      switch (variant) {
        case 1:
          return 11584;
        case 2:
          return 0;
        case 3:
          return 11586;
        case 4:
          return 11587;
        case 5:
          return 11585;
        // An unknown variant keeps the old text, whereas variant 2 clears it.
        default:
          return -1;
      }
    case 5:
      return 11579;
    case 6:
      return 11580;
    case 13:
      return 15298;
    case 14:
      return 1180;
    case 15:
      return 1182;
    case 17:
      return 24016;
    case 18:
      return 310;
    // The journal query of a journal-based incremental: starting, in
    // progress, results available, the journal unreadable, the query failed.
    case 19:
      return 1794;
    case 20:
      return 1795;
    case 21:
      return 1796;
    case 23:
      return 1797;
    case 24:
      return 1798;
    case 30:
    case 31:
    case 32:
    case 33:
      // The four case labels bound the sum: kind 30 gives 1756 and kind 33 gives 1759.
      return 1756 + (kind - 30);
    default:
      return -1;
  }
}

// The console message that names a kind-7 status value.
int systemObjectMessage(uint32_t value) {
  switch (value) {
    case 32:
    case 0x20000:
      return 13008;
    case 64:
    case 0x40000:
      return 13004;
    case 128:
      return 13009;
    case 256:
      return 13010;
    case 512:
      return 13006;
    case 4096:
      return 13005;
    case 8192:
      return 13007;
    case 16384:
      return 13012;
    case 32768:
      return 13011;
    case 0x10000:
      return 13003;
    case 0x200000:
      return 13014;
    default:
      return 13013;
  }
}

}  // namespace

namespace {

// Gives an empty string when the anchor, the thread manager, its function or the name is absent,
// because SetStatusMsg passes the result straight to a %s.
const char* callerThreadName() {
  if (GAnchorP == nullptr) return "";
  auto* manager = static_cast<Thread_o*>(GAnchorP->get(0));
  if (manager == nullptr || manager->returnThreadName == nullptr) return "";
  const char* name = manager->returnThreadName(manager);
  return name != nullptr ? name : "";
}

}  // namespace
}  // namespace operations

using operations::EntryTrace;

// A constructor has no return value, so a condition that could not be made is recorded in initOk.
// Each condition also has its own flag, which lets the destructor delete one when the other
// failed.
DccTaskletStatus::DccTaskletStatus(DccTaskStatus* owner, Sess_o* session)
    : sess(session), taskStatus(owner) {
  condMade = pkInitCb(&replyCond, 0) == 0;
  roomCondMade = pkInitCb(&roomCond, 0) == 0;
  initOk = condMade && roomCondMade;
}

// The kept messages go first, then the conditions. A message whose replyWanted is 1 is not
// deleted, because a waiting raiser still reads answerTime from it after the wait.
DccTaskletStatus::~DccTaskletStatus() {
  // Nobody waits on a message still kept here: its raiser would hold us.
  for (DccTaskletMsg* msg : pendingMsgs)
    if (msg->replyWanted.load(std::memory_order_acquire) != 1) delete msg;
  pendingMsgs.clear();
  if (condMade) pkDeleteCb(&replyCond);
  if (roomCondMade) pkDeleteCb(&roomCond);
}

// Starts a new round of deltas once the current ones have been added to the status block. Any new
// counter that the block adds up must be reset here as well, or the same amount counts again: 3
// finished objects would become 6 after the next update.
void DccTaskletStatus::ccClearDeltas() {
  objectsProcessed = 0;
  objectsCompleted = 0;
  subfileObjects = 0;
  objectsFailed = 0;
  backupFailures = 0;
  objectsDeleted = 0;
  journalObjects = 0;
  transferTime = 0.0;
  bytesTransferred = 0;
  answerWaitTime = 0.0;
  lanFreeBytes1 = 0;
  lanFreeBytes2 = 0;
  lanFreeBytes3 = 0;
  lanFreeBytes4 = 0;
  bytesAssigned = 0;
  objectsAssigned = 0;
  objectsExpired = 0;
  retentionEvents = 0;
  objectsUpdated = 0;
  bytesAfterCompression = 0;
  bytesBeforeCompression = 0;
  bytesBeforeSubfile = 0;
  cacheAdded = 0;
  cacheExamined = 0;
  // The block copies these two rather than adding them.
  cacheAddState = 1;
  cacheExamineState = 1;
}

// A bounded spin that returns in the same way whether firstTaker became null or the tries ran out.
// A caller therefore cannot take the return as proof that the taker is gone.
void DccTaskletStatus::waitForFirstTaker() const {
  for (int spin = 0; spin < kFirstTakerSpins; ++spin) {
    if (firstTaker.load(std::memory_order_acquire) == nullptr) return;
#if defined(__x86_64__) || defined(__i386__)
    // Tells the processor that this is a spin loop, which saves power and leaves more room to the
    // sibling hardware thread. Other processors simply load again.
    __builtin_ia32_pause();
#endif
  }
}

// Takes and releases nothing. The text is written only under the thread trace, so otherwise the
// return code is the one sign of the second attempt.
int DccTaskletStatus::ccLockTakenAgain() {
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "psMutexLock : D E A D L O C K\n");
  return platform::kRcDeadlock;
}

// ---- The callbacks ----------------------------------------------------------

int DccTaskletStatus::ccBackStatusCallbackInterface(int code, TxnBlock* data, void* userData) {
  EntryTrace trace("ccBackStatusCallbackInterface");
  auto* tasklet = static_cast<DccTaskletStatus*>(userData);
  // Without a tasklet nobody keeps the status: as without a callback.
  if (tasklet == nullptr) return kCcRcNoAnswer;
  // The routine works with 16-bit codes, so a code has to fit: 65600 would arrive as 64.
  return tasklet->ccBackStatusCallbackRoutine(static_cast<uint16_t>(code), data);
}

// Keeps the same contract for the user data as the backup interface and passes the remaining
// values on unchanged.
int DccTaskletStatus::ccRestStatusCallbackInterface(int code, rCallBackData* data, void* userData,
                                                    int value, uint64_t bytes, double time,
                                                    int kind) {
  EntryTrace trace("ccRestStatusCallbackInterface");
  auto* tasklet = static_cast<DccTaskletStatus*>(userData);
  if (tasklet == nullptr) return kCcRcNoAnswer;
  return tasklet->ccRestStatusCallbackRoutine(static_cast<uint16_t>(code), data, value, bytes,
                                              time, kind);
}

// The order matters: take the lock, end a wait, run the handler, drain the queue, check for an
// abort, release the lock. An unknown code is traced and still goes through the draining and the
// abort check with kCcRcNoAnswer.
int DccTaskletStatus::ccBackStatusCallbackRoutine(uint16_t code, TxnBlock* data) {
  EntryTrace trace("ccBackStatusCallbackRoutine");
  // A handler that calls back into its own tasklet already holds the lock;
  // only the call that took it releases it.
  const bool locked = ccLock() == 0;
  // Code 65 ends the wait and puts up the text of kind 1 (message 11576), while 67 leaves the
  // waiting text alone. This comes before the dispatch so that it cannot overwrite a status the
  // handler sets.
  if (waiting == 1 && !operations::keepsBackupWait(code)) {
    waiting = 0;
    SetStatusMsg(1, 0, 0);
  }
  // One byte is enough for the codes handled below, the highest of which is 102.
  if (miniStat != nullptr) miniStat->lastStatusCode = static_cast<uint8_t>(code & 0xff);

  int rc = kCcRcNoAnswer;
  switch (code) {
    case 64: rc = ccMsgStart(code, data); break;
    case 65: rc = ccMsgCommitted(code, data); break;
    case 66: rc = ccMsgFailed(code, data); break;
    case 67: rc = ccMsgTimer(code, data); break;
    case 68: rc = ccMsgProcessed(code, data); break;
    case 69: rc = ccMsgSent(code, data); break;
    case 70: rc = ccMsgWait(code, data); break;
    case 71: break;  // a transaction-level notice: nothing to show
    case 72: case 73: case 80: case 81: case 82: rc = ccMsgReopen(code, data); break;
    case 83: rc = ccMsgStatus(code, data); break;
    case 84: rc = ccMsgKey(code, data); break;
    case 85: rc = ccMsgCreateDRCD(code, data); break;
    case 86: rc = ccMsgFsRenamePrompt(code, data); break;
    case 87: rc = ccMsgRemoteOperation(code, data); break;
    case 89: rc = ccMsgJournal(code, data); break;
    case 96: rc = ccMsgAssign(code, data); break;
    case 97: case 98: case 99: case 100: rc = ccMsgCache(code, data); break;
    case 101: rc = ccMsgRemoved(code, data); break;
    case 102: rc = ccMsgProcessedGroup(code, data); break;
    default:
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "Invalid msg type %d\n", code);
      break;
  }

  // With no loop thread nobody else is sure to empty the queue, so this thread does. It comes
  // before the abort check, so an abort that arises while draining is returned by this very call.
  if (taskStatus != nullptr && taskStatus->ccGetLoopThread() == 0) ccHandleMessages();
  // An abort replaces whatever the handler returned.
  if (taskStatus != nullptr && taskStatus->ccDidUserAbort() != 0) rc = kCcRcAbort;
  if (locked) ccUnlock();
  return rc;
}

// Restore codes are numbered apart from backup codes: 83 leads to ccMsgStatus in the backup
// routine but to ccMsgEncWrongKey here. A code must therefore arrive through the interface it
// belongs to.
int DccTaskletStatus::ccRestStatusCallbackRoutine(uint16_t code, rCallBackData* data, int value,
                                                  uint64_t bytes, double time, int kind) {
  EntryTrace trace("ccRestStatusCallbackRoutine");
  const bool locked = ccLock() == 0;
  // Only code 2 leaves a waiting tasklet waiting; the backup routine has four such codes.
  if (waiting == 1 && code != 2) {
    waiting = 0;
    SetStatusMsg(1, 0, 0);
  }

  int rc = kCcRcNoAnswer;
  switch (code) {
    case 1: rc = ccMsgStartRs(code, data, value, bytes, time, kind); break;
    case 2: rc = ccMsgRestoring(code, data, value, bytes, time, kind); break;
    case 3: case 52: rc = ccMsgRestored(code, data, value, bytes, time, kind); break;
    case 4: rc = ccMsgFailedRs(code, data, value, bytes, time, kind); break;
    case 5: case 51: rc = ccMsgFileExists(code, data, value, bytes, time, kind); break;
    case 6: rc = ccMsgDiskFull(code, data, value, bytes, time, kind); break;
    case 7: rc = ccMsgAccessDenied(code, data, value, bytes, time, kind); break;
    case 8: rc = ccMsgWaitRs(code, data, value, bytes, time, kind); break;
    case 9: rc = ccMsgFinished(code, data, value, bytes, time, kind); break;
    case 10: case 48: rc = ccMsgWakeup(code, data, value, bytes, time, kind); break;
    case 11: rc = ccMsgDataUnavailable(code, data, value, bytes, time, kind); break;
    case 12: rc = ccMsgFileReadonly(code, data, value, bytes, time, kind); break;
    case 13: rc = ccMsgDirRest(code, data, value, bytes, time, kind); break;
    case 14: rc = ccMsgSizeExceeded(code, data, value, bytes, time, kind); break;
    case 15: rc = ccMsgWaitMsg(code, data, value, bytes, time, kind); break;
    case 16: rc = ccMsgWaitForFiles(code, data, value, bytes, time, kind); break;
    case 17: rc = ccMsgRestartNotPossible(code, data, value, bytes, time, kind); break;
    case 18: rc = ccMsgFilesProcessed(code, data, value, bytes, time, kind); break;
    case 19: rc = ccMsgNullSymlink(code, data, value, bytes, time, kind); break;
    case 20: case 21: case 22: case 23: case 24:
      rc = ccMsgReopenRs(code, data, value, bytes, time, kind);
      break;
    case 26: case 27: case 28: rc = ccMsgRestartRsm(code, data, value, bytes, time, kind); break;
    case 30: rc = ccMsgBackupSetGetVolume(code, data, value, bytes, time, kind); break;
    case 35: rc = ccMsgArchiveDelete(code, data, value, bytes, time, kind); break;
    case 36: rc = ccMsgDataSkipped(code, data, value, bytes, time, kind); break;
    case 37: rc = ccMsgDestLarger(code, data, value, bytes, time, kind); break;
    case 39: rc = ccMsgRKFRestWarning(code, data, value, bytes, time, kind); break;
    case 40: rc = ccMsgRebootWarning(code, data, value, bytes, time, kind); break;
    case 41: rc = ccMsgMissingComponent(code, data, value, bytes, time, kind); break;
    case 44: rc = ccMsgObjFailed(code, data, value, bytes, time, kind); break;
    case 45: rc = ccMsgBackupExpire(code, data, value, bytes, time, kind); break;
    case 46: rc = ccMsgArchiveDeleteConfirm(code, data, value, bytes, time, kind); break;
    case 47: rc = ccMsgRemoteOperation(code, data, value, bytes, time, kind); break;
    case 49: rc = ccMsgDeleteGroup(code, data, value, bytes, time, kind); break;
    case 50: rc = ccMsgRetentionEvent(code, data, value, bytes, time, kind); break;
    case 83: rc = ccMsgEncWrongKey(code, data, value, bytes, time, kind); break;
    case 84: rc = ccMsgKeyRs(code, data, value, bytes, time, kind); break;
    case 85: rc = ccMsgEncNotAuthorized(code, data, value, bytes, time, kind); break;
    case 86: rc = ccMsgEncSkipChecksum(code, data, value, bytes, time, kind); break;
    case 87: rc = ccMsgLanFreeStats(code, data, value, bytes, time, kind); break;
    case 88: rc = ccMsgStatusMessage(code, data, value, bytes, time, kind); break;
    case 90: case 92: rc = ccMsgBackupDeleteConfirm(code, data, value, bytes, time, kind); break;
    case 91: case 93: rc = ccMsgBackupDelete(code, data, value, bytes, time, kind); break;
    case 94: rc = ccMsgYesNoResponse(code, data, value, bytes, time, kind); break;
    // Falls through to the draining and abort steps with kCcRcNoAnswer, as in the backup routine.
    default:
      TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "Invalid msg type %d\n", code);
      break;
  }

  // The same order as in the backup routine: drain first, then look for an abort.
  if (taskStatus != nullptr && taskStatus->ccGetLoopThread() == 0) ccHandleMessages();
  if (taskStatus != nullptr && taskStatus->ccDidUserAbort() != 0) rc = kCcRcAbort;
  if (locked) ccUnlock();
  return rc;
}

// ---- Status texts -------------------------------------------------------------

void DccTaskletStatus::SetStatusMsg(uint16_t kind, uint32_t value, uint32_t variant) {
  EntryTrace trace("SetStatusMsg");
  // Set before the check for a mini statistic, so the kind is kept for tasklets created without
  // one too.
  statusKind = kind;
  if (miniStat == nullptr) return;
  char* text = miniStat->statusText;
  // Under the thread trace the text shows which thread is at work, whatever the kind. Kind 7 then
  // prints nothing either, since this branch returns first.
  if (TR_THREAD) {
    // The size is taken from the member because text is a pointer, whose own size would be the
    // wrong limit.
    snprintf(text, sizeof miniStat->statusText, " (TID:%d) %s",
             static_cast<int>(platform::traceThreadId()), operations::callerThreadName());
    return;
  }
  // Kind 7 goes to the console as two messages and leaves the status text untouched. It is the
  // only kind that uses value.
  if (kind == 7) {
    nlprintf(11568);
    nlprintf(operations::systemObjectMessage(value));
    return;
  }
  // Kind 4 with variant 2 blanks the text, kind 4 with variant 9 keeps the old one, and kind 31
  // fetches message 1757.
  const int msgNum = operations::statusKindText(kind, variant);
  if (msgNum < 0) return;
  if (msgNum == 0) {
    text[0] = '\0';
    return;
  }
  // nlsprintf sets this pointer to a text that belongs to this method. It is freed only after
  // ccSetMiniText has used it, and stays null if no text was made.
  char* catalogueText = nullptr;
  nlsprintf(catalogueText, msgNum);
  operations::ccSetMiniText(miniStat->statusText, catalogueText);
  if (catalogueText != nullptr) vltFree(catalogueText, __FILE__, __LINE__);
}

// ---- The reply handshake --------------------------------------------------------

void DccTaskletStatus::ccHandleMessages() {
  EntryTrace trace("ccHandleMessages");
  if (taskStatus == nullptr) return;
  ccUnlock();
  taskStatus->HandleMessages();
  ccLock();
}

// Call it with the lock held, after the message has been queued with replyWanted at 1. The raiser
// keeps ownership throughout and may read the answer once this returns.
void DccTaskletStatus::ccProcessTaskletMsgNow(DccTaskletMsg* msg) {
  EntryTrace trace("ccProcessTaskletMsgNow");
  if (msg == nullptr || taskStatus == nullptr) return;
  // Read once, so the draining and the wake-up below follow the same decision even if a loop
  // starts or ends meanwhile.
  const bool loopThread = taskStatus->ccGetLoopThread() != 0;
  if (!loopThread) ccHandleMessages();
  // Without a loop thread another worker draining at the same moment may
  // have taken this message; it posts replyCond when it is done, so the
  // wait below serves both cases.
  if (msg->replyWanted.load(std::memory_order_acquire) == 1) {
    // The wait lasts until somebody answers, and holding the lock that long would block every
    // other user of this tasklet.
    ccUnlock();
    // Wakes the loop at once; otherwise the question could sit until the loop's next regular
    // wake-up.
    if (loopThread) pkPostCb(taskStatus->ccGetWakeupCondition());
    // A running loop wakes at least once a second. When the question is
    // still unanswered after kUnansweredDrainMs nobody may be running the
    // loop (a caller that only polls the done flag): this thread then drains
    // the queue itself whenever no loop is processing, so the question still
    // reaches the output object rather than waiting for ever.
    int waitedMs = 0;
    // The mark on the message decides, not the condition. A wake-up for any other reason just goes
    // round again.
    while (msg->replyWanted.load(std::memory_order_acquire) == 1) {
      if (replyCond.mutex != nullptr && pkAcquireMutex(replyCond.mutex) == 0) {
        // The posted flag is tested under the mutex, so a post that came before the wait is
        // noticed rather than slept through.
        if (!replyCond.posted) pkTimedWaitCb(&replyCond, 1000);
        // Cleared under the same mutex; left set, it would turn the following rounds into a busy
        // loop.
        replyCond.posted = 0;
        pkReleaseMutex(replyCond.mutex);
      } else {
        // Without a usable mutex the answer is polled once a second.
        psThreadDelay(1000);
      }
      // Counts a full second per round even when a post ended the wait early, so it is an upper
      // estimate: three early wake-ups count as 3000. Once the limit is reached, every later round
      // that is still unanswered drains again.
      waitedMs += 1000;
      if (waitedMs >= operations::kUnansweredDrainMs &&
          msg->replyWanted.load(std::memory_order_acquire) == 1)
        taskStatus->ccDrainWithoutLoop();
    }
    // Taken back before the wait time is added below, and because the caller expects to hold it.
    ccLock();
  }
  // The message still exists because draining does not delete one that has a waiting raiser. Its
  // time is added to a delta of its own, apart from transferTime.
  answerWaitTime += msg->answerTime;
}

// ---- Audit log ---------------------------------------------------------------------

void LogMessageToAuditLog(int level, int threshold, int msgNum, const char* fsName,
                          const char* hlName, const char* llName) {
  // A level equal to the threshold is logged: with threshold 2, level 2 passes and level 1 is
  // dropped.
  if (level < threshold) return;
  char* text = nullptr;
  // Null names become empty strings, so the message can be formatted whichever parts of the object
  // name are known.
  nlMessage(text, msgNum, fsName != nullptr ? fsName : "", hlName != nullptr ? hlName : "",
            llName != nullptr ? llName : "");
  if (text == nullptr) return;
  LogAuditMsg(text);
  // nlMessage made the text for this call, so it is freed here, and LogAuditMsg must be done with
  // it when it returns.
  vltFree(text, __FILE__, __LINE__);
}
