// The handlers of the backup status codes 64 to 102: each turns one event of
// the transaction producer or consumer, the backup scan or a special source
// into counter changes, the thread's mini statistics, trace and audit lines,
// server events and at most one status message. All run on the worker's
// thread with the tasklet's lock held (the dispatch takes it); the questions
// (70, 84, 86) release it while they wait for the answer.
//
// Archive with delete. A committed archive item whose kind asks for the
// local object to be deleted (25, 28, 32) removes the file only when its
// size, modification time and status-change time, read now, are still those
// the item was sent with, to the nanosecond: a file that changed after it was
// read (even rewritten with the same size within the second) keeps its new
// contents, and the item is reported with return code 153 as a delete that
// did not happen.
#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/arith64.h"
#include "common/core/client_helpers.h"
#include "common/core/return_code.h"
#include "common/core/string_utils.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_log.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_records.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/operations/txn_block.h"
#include "common/operations/status_handler_support.h"

namespace {

using operations::ccSetMiniText;

// Audit-log messages of the backup side.
constexpr int kAuditBackedUp = 1651;
constexpr int kAuditArchived = 1652;
constexpr int kAuditUpdated = 1653;
constexpr int kAuditFailed = 1654;
constexpr int kAuditExpired = 1657;
constexpr int kAuditDeleted = 1658;
constexpr int kAuditSkipped = 1659;

// Return codes that ccMsgFailed tells apart.
constexpr int kRcExcluded = 185;
constexpr int kRcSkipped = 159;
// The code of an archived file that is kept because it changed after it
// was read.
constexpr int kRcChangedNotDeleted = 153;

// Event flags of a backup failure: line end, error log and server.
constexpr uint8_t kFailureEventFlags = 13;

// The kind bits of an attribute type word.
constexpr uint16_t kKindMask = 7;
// The masked value is compared for equality, not tested bit by bit: a masked type of 6 is neither
// a directory (2) nor a device (4).
constexpr uint16_t kKindDirectory = 2;
constexpr uint16_t kKindDevice = 4;

// Drops everything above the low three bits before a comparison, so a type word of 0x12 still
// reads as 2, a directory.
uint16_t kindBits(const Attrib& attrib) { return attrib.type & kKindMask; }

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The object's three names: the actual file space (the real one under a
// volume alias), the high-level and the low-level name; empty without a
// file specification.
struct Names {
  // The defaults are empty strings and not null, so a Names that was never filled can still go
  // straight to a %s.
  const char* fs = "";
  const char* hl = "";
  const char* ll = "";
};

// The result holds pointers and no copies, so it must not be used after the item's file
// specification is changed or freed. Null names become empty strings, which lets the handlers
// print them without a test.
Names objectNames(const TxnBlock* item) {
  Names names;
  if (item->fileSpec == nullptr) return names;
  names.fs = orEmpty(fmGetActualFileSpace(item->fileSpec));
  names.hl = orEmpty(item->fileSpec->hl);
  names.ll = orEmpty(item->fileSpec->ll);
  return names;
}

// The names as the file specification holds them (its own file space).
Names ownNames(const TxnBlock* item) {
  // Handles a missing specification and null names as objectNames does. The difference is the file
  // space, which is taken directly from the specification instead of through fmGetActualFileSpace.
  Names names;
  if (item->fileSpec == nullptr) return names;
  names.fs = orEmpty(item->fileSpec->fs);
  names.hl = orEmpty(item->fileSpec->hl);
  names.ll = orEmpty(item->fileSpec->ll);
  return names;
}

// The file-space text of trace and audit lines: "/" before a high-level
// name that starts with the delimiter would print two of them.
const char* printedFs(const Names& names) { return strCheckRoot(names.fs, names.hl); }

// Hands the item's own audit level to the log together with the fixed 1. The failure paths call
// this without looking at the level, while ccMsgCommitted tests it first to save building the
// names.
void audit(const TxnBlock* item, int msgNum, const Names& names) {
  LogMessageToAuditLog(item->auditLevel, 1, msgNum, printedFs(names), names.hl, names.ll);
}

// A result of 0 means that the kind gets no audit line. Kinds 8, 21, 33, 34, 37, 40 and 49 are
// such cases: ccMsgCommitted counts them but writes nothing to the audit log. A new kind therefore
// needs an entry here as well as in that switch.
int committedAuditMessage(int32_t kind) {
  switch (kind) {
    case 1: case 2: case 4: case 23: return kAuditBackedUp;
    case 6: case 24: case 25: case 28: case 29: case 31: case 32: return kAuditArchived;
    case 9: case 27: return kAuditUpdated;
    case 5: return kAuditExpired;
    case 7: case 38: return kAuditDeleted;
    default: return 0;
  }
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 places is
// undefined. With hi = 1 and lo = 5 the result is 4294967301.
uint64_t value64(const dsStruct64_t& value) {
  return (static_cast<uint64_t>(value.hi) << 32) | value.lo;
}

// The local delete of an archived object: only when it is still the object
// that was sent. Its result becomes the item's return code.
int deleteArchivedObject(TxnBlock* item) {
  // Every way out of this function leaves a code that ccMsgCommitted stores in the item: 0 only
  // when fioDelete reports 0, otherwise the reason why the object was not deleted.
  fileSpec_t* spec = item->fileSpec;
  // With no specification there is nothing to delete, and 153 keeps the item from being counted as
  // deleted.
  if (spec == nullptr) return kRcChangedNotDeleted;
  Attrib now{};
  // The attributes are read afresh here, because those in the item date from the time of sending.
  // If they cannot be read, the comparison is impossible, so the error is returned and the delete
  // is not tried.
  int rc = fioGetAttrib(spec, &now, 0);
  if (rc != 0) return rc;
  if (!files::unchangedSinceRead(&item->attrib, &now)) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL,
                                  "Changed after it was read, not deleted: %s%s%s\n",
                                  strCheckRoot(orEmpty(fmGetActualFileSpace(spec)), spec->hl),
                                  orEmpty(spec->hl), orEmpty(spec->ll));
    return kRcChangedNotDeleted;
  }
  return fioDelete(spec);
}

// These codes are traced as failed and still produce a Failed message, but they skip countFailure:
// no failure counter, no audit line and no change of the process return code.
bool isReportOnlyFailure(int rc) {
  switch (rc) {
    case 650: case 651: case 652: case 657: case 659: case 662: case 663: case 668:
    case 671: case 672: case 673:
      return true;
    default:
      return false;
  }
}

// Percentage shown for the current object: above 100 reads 99 (the size
// grew while it was read), 100 itself stays.
int32_t shownPercent(uint64_t done, uint64_t size) {
  // An empty object would divide by zero below, so it shows 0 percent.
  if (size == 0) return 0;
  // Percent64 divides in 128 bits; below 2^64 / 100 the 64-bit quotient is
  // the same number, at a fraction of the cost on every progress step.
  uint64_t percent = done <= UINT64_MAX / 100 ? done * 100 / size : Percent64(done, size);
  // With 1100 bytes done of 1000 the quotient is 110 and 99 is shown; with 1000 of 1000 it is 100
  // and stays. Capping before the cast also keeps a huge quotient from being narrowed to a wrong
  // 32-bit number.
  return percent > 100 ? 99 : static_cast<int32_t>(percent);
}

uint16_t reopenVariant(uint16_t code) {
  switch (code) {
    case 72: return kReopenStarted;
    case 73: return kReopenWithText;
    case 80: return kReopenInProgress;
    case 81: return kReopenEnded;
    default: return kReopenEnded2;  // 82
  }
}

}  // namespace

// ---- Objects: start, progress, end --------------------------------------------

int DccTaskletStatus::ccMsgStart(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgStart");
  Names names = objectNames(item);
  // The mini statistics are optional. Without them the counters, the status and the queued message
  // are still handled.
  if (miniStat != nullptr) {
    ccSetMiniText(miniStat->fsName, printedFs(names));
    ccSetMiniText(miniStat->hlName, names.hl);
    ccSetMiniText(miniStat->llName, names.ll);
    // ccMsgTimer divides by this size, so it has to be set for each object before its progress
    // events arrive.
    miniStat->objectSize = item->attrib.size;
    miniStat->percentDone = 0;
    // Clears the flag that ccMsgCreateDRCD sets; while it is 1, ccMsgTimer computes no percentage
    // from byte counts.
    miniStat->drFlag = 0;
    // Only an object marked as large gets a running percentage in ccMsgTimer. A directory is never
    // marked, whatever its size; any other object is marked from the threshold itself upwards.
    if (kindBits(item->attrib) == kKindDirectory)
      miniStat->largeObject = 0;
    else
      miniStat->largeObject = item->attrib.size >= largeObjectThreshold ? 1 : 0;
  }
  // Progress is summed per object. Without this reset the bytes of the previous object would count
  // towards the percentage of the new one.
  curObjectBytes = 0;
  // Both kinds of retries are added and kept on the tasklet, because ccMsgSent later reports this
  // number and does not read the item's counters again.
  retryCount = static_cast<uint16_t>(item->retries + item->changeRetries);
  // A tasklet marked as waiting by ccMsgWait goes on showing status 2 when an object starts.
  // Otherwise status 1 is set, but only on a change, so a run of small objects does not repeat it.
  if (waiting == 1)
    SetStatusMsg(2, 0, 0);
  else if (statusKind != 1)
    SetStatusMsg(1, 0, 0);
  // The message is made last, so when memory runs out the mini statistics and the status already
  // describe the new object and only the notice is lost.
  auto* msg = operations::newPagedMsg<DccTaskletMsg>(&msgPages, this, kMsgStart);
  if (msg == nullptr) return kCcRcNoMemory;
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgTimer(uint16_t, TxnBlock* data) {
  operations::HandlerTrace trace("ccMsgTimer");
  // The handlers share one signature, but for this event the pointer leads to a timer record. No
  // TxnBlock field may be read through it.
  const auto* timer = reinterpret_cast<const _TimerMsg*>(data);
  if (timer->timerKind == kTimerDataSent) {
    bytesTransferred += timer->byteCount;
    transferTime += timer->elapsed;
  } else if (timer->timerKind == kTimerServerProgress) {
    // For server progress the percentage is taken as reported, not computed, and it is stored even
    // for an object that is not marked as large.
    bytesTransferred += timer->serverBytes;
    if (miniStat != nullptr) miniStat->percentDone = timer->percent;
  }
  // Bytes read and bytes sent for the current object both advance its percentage. Read bytes are
  // left out of bytesTransferred above, which counts only what was sent or what the server
  // reports.
  bool objectProgress = (timer->timerKind == kTimerDataSent && timer->forCurrentObject == 1) ||
                        timer->timerKind == kTimerDataRead;
  if (objectProgress && miniStat != nullptr && miniStat->largeObject == 1 &&
      miniStat->drFlag == 0) {
    // For an object of 1000 bytes, steps of 400, 400 and 300 show 40, 80 and then 99, since the
    // last sum of 1100 gives 110 percent.
    curObjectBytes += timer->byteCount;
    miniStat->percentDone = shownPercent(curObjectBytes, miniStat->objectSize);
  }
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgCreateDRCD(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgCreateDRCD");
  Names names = objectNames(item);
  if (miniStat != nullptr) {
    ccSetMiniText(miniStat->fsName, printedFs(names));
    ccSetMiniText(miniStat->hlName, names.hl);
    ccSetMiniText(miniStat->llName, names.ll);
    // From here until the next ccMsgStart the byte counts no longer move the percentage, although
    // a server progress event can still set it.
    miniStat->drFlag = 1;
  }
  SetStatusMsg(13, 0, 0);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgSent(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgSent");
  fileSpec_t* spec = item->fileSpec;
  // Members of a group, known by a nonzero group object ID, have their size added to bytesAssigned
  // when they are sent. Objects that come through ccMsgAssign have it added there.
  if (spec != nullptr && value64(spec->groupObjId) != 0) bytesAssigned += item->attrib.size;
  auto* msg = operations::newPagedMsg<DccTaskletMsgSent>(&msgPages, this, kMsgSent);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->retryNum = retryCount;
  // A delta is reported as kind 48 whatever the item's action is. In the other cases the action
  // itself is sent, which is why ccMsgCommitted changes the action for a moment before it calls
  // this handler.
  msg->objKind = spec != nullptr && spec->deltaSent == 1 ? 48 : item->action;
  msg->attrType = item->attrib.type;
  msg->objSize = item->attrib.size;
  msg->kindBits4 = kindBits(item->attrib) == kKindDevice ? 1 : 0;
  msg->kindBits2 = kindBits(item->attrib) == kKindDirectory ? 1 : 0;
  msg->rc = item->rc;
  Names names = objectNames(item);
  // Until it is queued the message belongs to this handler, so a failed name means deleting it
  // here. After ccAddToMsgQueue the handler does not touch it again.
  if (msg->ccSetFullName(names.fs, names.hl, names.ll) == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

// ---- Committed items ----------------------------------------------------------

namespace {

// Shared by the kinds that moved object data, including the archives with delete, so that their
// byte totals are built in the same way.
void countCompletedData(DccTaskletStatus* t, const TxnBlock* item) {
  t->objectsCompleted += 1;
  t->bytesBeforeCompression += item->bytesCompressed;
  t->bytesAfterCompression += item->bytesSent;
  t->lanFreeBytes1 += item->serverStats[0];
  t->lanFreeBytes2 += item->serverStats[1];
  t->lanFreeBytes3 += item->serverStats[2];
  t->lanFreeBytes4 += item->serverStats[3];
  // For an ordinary object this total grows by the same amount as bytesBeforeCompression. Only the
  // delta branch below makes the two differ.
  t->bytesBeforeSubfile += item->bytesCompressed;
  const fileSpec_t* spec = item->fileSpec;
  if (spec != nullptr && spec->deltaSent == 1) {
    // A delta counts at the full size of the object it stands for.
    t->subfileObjects += 1;
    // Takes the delta's own size out again before the full size goes in. With bytesCompressed and
    // deltaSize both 300 and an object of 5000 bytes, the total grows by 300 - 300 + 5000 = 5000.
    t->bytesBeforeSubfile -= value64(spec->deltaSize);
    t->bytesBeforeSubfile += item->attrib.size;
  }
}

}  // namespace

int DccTaskletStatus::ccMsgCommitted(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgCommitted");
  // The names serve only the trace and the audit line (the kind is the
  // same after the switch: an archive delete puts it back).
  const int msgNum = committedAuditMessage(item->action);
  // Both uses of the names below are covered by this condition: the trace needs TR_AUDIT, the
  // audit line needs the level and a message number. A further use of the names has to be added
  // here, or it would print empty strings.
  const bool namesUsed = TR_AUDIT || (item->auditLevel >= 1 && msgNum != 0);
  Names names = namesUsed ? objectNames(item) : Names{};
  if (TR_AUDIT && item->fileSpec != nullptr)
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Committed %s%s%s\n", printedFs(names), names.hl,
                                  names.ll);
  switch (item->action) {
    case 5:
      objectsExpired += 1;
      break;
    case 7:
    case 38:
      objectsDeleted += 1;
      break;
    case 8:
      retentionEvents += 1;
      break;
    case 9:
    case 27:
      objectsUpdated += 1;
      break;
    case 25:
    case 28:
    case 32: {
      // The kind is saved because ccMsgSent takes the kind it reports from the item. The action is
      // 35 only while the delete is carried out and reported.
      int32_t kind = item->action;
      item->action = 35;
      // The delete has to come before the message, because ccMsgSent copies the item's return code
      // into it.
      item->rc = deleteArchivedObject(item);
      // Called directly as a function, with its result ignored: if there is no memory for the
      // notice, the archive is still counted below.
      ccMsgSent(69, item);
      // The archive counts as completed in either case; the delete is counted only when it took
      // place. The item keeps the delete's return code after this handler.
      if (item->rc == 0) objectsDeleted += 1;
      item->action = kind;
      countCompletedData(this, item);
      break;
    }
    case 1: case 2: case 4: case 6: case 21: case 23: case 24: case 29: case 31:
      countCompletedData(this, item);
      break;
    // Of the four server statistics only the third is added for this kind, and the subfile totals
    // are left alone, so countCompletedData cannot be used here.
    case 33:
      objectsCompleted += 1;
      bytesBeforeCompression += item->bytesCompressed;
      bytesAfterCompression += item->bytesSent;
      lanFreeBytes3 += item->serverStats[2];
      break;
    case 34:
    case 37:
    case 40:
      objectsCompleted += 1;
      break;
    case 49:
      objectsProcessed += static_cast<uint32_t>(item->retries);  // the member count
      break;
    default:
      break;
  }
  if (item->auditLevel >= 1 && msgNum != 0) {
    // The test flag only replaces a directory's audit line with a trace line. The counters were
    // changed above and do not depend on it.
    if (TEST_SMWINAUDITNODIR.on && kindBits(item->attrib) == kKindDirectory)
      TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT,
                                    "TEST_SMWINAUDITNODIR enabled to suppress output of directories "
                                    "in AUDITLOG. Thus not adding line for %s%s%s\n",
                                    printedFs(names), names.hl, names.ll);
    else
      audit(item, msgNum, names);
  }
  return kCcRcNoAnswer;
}

// ---- Failures -------------------------------------------------------------------

namespace {

// A real failure: counted on the tasklet and the file specification, mapped to
// its message, which raises the process return code and goes to the
// server's event log.
void countFailure(DccTaskletStatus* t, const TxnBlock* item, const Names& names) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Failed %s%s%s\n", printedFs(names),
                                names.hl, names.ll);
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "     Failed rc = %d\n", item->rc);
  audit(item, kAuditFailed, names);
  t->objectsFailed += 1;
  const fileSpec_t* spec = item->fileSpec;
  if (spec != nullptr) {
    // The specification's own flags decide whether the failure also raises backupFailures and
    // whether the object counts as processed. Without a specification only objectsFailed goes up.
    if (spec->fsNameGiven != 0) t->backupFailures += 1;
    if (spec->failCountsProcessed != 0) t->objectsProcessed += 1;
  }
  // The fail count lives outside the tasklet and has its own mutex, so the tasklet's lock is not
  // relied on for it. Items for which txnFailInfo gives null skip this step.
  if (funcSpecInfo_t* info = txnFailInfo(item); info != nullptr) {
    pkAcquireMutex(info->mutex);
    info->failCount += 1;
    pkReleaseMutex(info->mutex);
  }
  // The mapped message number, not the raw code, feeds both the process return code and the log
  // entry. The raw code goes along to ccLog as a separate argument.
  uint16_t msgNum = DccRCMap::ccMap(item->rc);
  GlobalRC::Instance()->set(msgNum);
  if (spec != nullptr)
    DccRCLog::ccLog(t->sess, kFailureEventFlags, msgNum, item->rc, names.fs, names.hl, names.ll, 0);
  else
    DccRCLog::ccLog(t->sess, kFailureEventFlags, msgNum, item->rc, nullptr, nullptr, nullptr, 0);
}

}  // namespace

int DccTaskletStatus::ccMsgFailed(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgFailed");
  // The front end's text of the Failed message logs the failure; its event
  // must not log it a second time.
  SetMsgLoggingMode(0);
  Names names = objectNames(item);
  // The chain sorts the code by how much it costs. Excluded, report-only and warning codes are
  // just traced, a skipped object also gets an audit line, and only the last branch counts as a
  // real failure. Whatever the branch, a Failed message is built afterwards.
  if (item->rc == kRcExcluded) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_INCLEXCL, "Excluded %s%s%s\n", printedFs(names),
                                  names.hl, names.ll);
  } else if (item->rc == kRcSkipped) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Skipped ==> %s%s%s\n",
                                  printedFs(names), names.hl, names.ll);
    audit(item, kAuditSkipped, names);
  } else if (isReportOnlyFailure(item->rc)) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Failed %s%s%s\n", printedFs(names),
                                  names.hl, names.ll);
  } else if (item->rc == 702 || item->rc == 703) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Warning %s%s%s\n", printedFs(names),
                                  names.hl, names.ll);
  } else {
    countFailure(this, item, names);
  }
  // From here on errors are kept in rc instead of being returned at once, because logging was
  // switched off above and must be switched on again at the end.
  int rc = kCcRcNoAnswer;
  auto* msg = new (std::nothrow) DccTaskletMsgFailed(this, kMsgFailed);
  if (msg == nullptr) {
    rc = kCcRcNoMemory;
  } else {
    msg->rc = item->rc;
    msg->statusKind = statusKind;
    msg->statusValue = statusValue;
    msg->detail = item->rc;
    // An item without a specification sends its message without a name. For the others a failed
    // name drops the message, but not the counting already done.
    if (item->fileSpec != nullptr &&
        msg->ccSetFullName(names.fs, names.hl, names.ll) == kCcRcNoMemory) {
      delete msg;
      rc = kCcRcNoMemory;
    } else {
      taskStatus->ccAddToMsgQueue(msg);
    }
  }
  // Reached on the success path and on both out-of-memory paths. An early return added above would
  // leave message logging off for later events.
  SetMsgLoggingMode(1);
  return rc;
}

// ---- Inspected objects and the cache --------------------------------------------

namespace {

// An item without a specification counts. The flag in the specification takes an object out of the
// total both where it is added and where ccMsgRemoved subtracts it.
bool countsProcessed(const TxnBlock* item) {
  return item->fileSpec == nullptr || item->fileSpec->notCountedProcessed == 0;
}

// The audit-list class alone prints the bare quoted name.
void traceListed(const char* line, const Names& names) {
  // The full audit trace has precedence, so an object is not listed twice when both classes are
  // on. The text passed in serves as the format and must hold exactly three %s.
  if (TR_AUDIT)
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, line, names.fs, names.hl, names.ll);
  else if (TR_AUDIT_LIST)
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT_LIST, "\"%s%s%s\"\n", names.fs, names.hl, names.ll);
}

}  // namespace

int DccTaskletStatus::ccMsgProcessed(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgProcessed");
  // Items of group kind 44 are kept out of this count, though they are traced below like the rest.
  if (countsProcessed(item) && (item->fileSpec == nullptr || item->fileSpec->groupKind != 44))
    objectsProcessed += 1;
  if (statusKind != 3) SetStatusMsg(3, 0, 0);
  traceListed("Processed %s%s%s\n", ownNames(item));
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgProcessedGroup(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgProcessedGroup");
  // A group item carries its member count where a data item has its bytes.
  if (countsProcessed(item)) objectsProcessed += static_cast<uint32_t>(item->bytesSent);
  if (statusKind != 3) SetStatusMsg(3, 0, 0);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgRemoved(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgRemoved");
  if (countsProcessed(item)) objectsProcessed -= 1;  // may wrap; the block's sum wraps back
  Names names = ownNames(item);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Removed %s%s%s\n", names.fs, names.hl, names.ll);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgJournal(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgJournal");
  // Both counters go up without a look at the specification's flags, unlike the count in
  // ccMsgProcessed.
  journalObjects += 1;
  objectsProcessed += 1;
  Names names = ownNames(item);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Journal response %s%s%s\n", names.fs, names.hl,
                                names.ll);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgAssign(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgAssign");
  objectsAssigned += 1;
  bytesAssigned += item->attrib.size;
  if (statusKind != 3) SetStatusMsg(3, 0, 0);
  Names own = ownNames(item);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Assign %s%s%s\n", own.fs, own.hl, own.ll);
  auto* msg = operations::newPagedMsg<DccTaskletMsgSent>(&msgPages, this, kMsgSent);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->retryNum = 0;
  msg->objKind = item->attrib.type == kKindDirectory ? 2 : 1;
  msg->attrType = item->attrib.type;
  msg->objSize = item->attrib.size;
  msg->kindBits4 = kindBits(item->attrib) == kKindDevice ? 1 : 0;
  msg->kindBits2 = kindBits(item->attrib) == kKindDirectory ? 1 : 0;
  msg->rc = 0;
  // The message type is the one ccMsgSent uses, so this field is what marks the report as an
  // assignment and not as a sent object.
  msg->reportKind = kSentReportAssigned;
  Names names = objectNames(item);
  // The file space is left empty on purpose in this report; the trace line above prints the
  // specification's own one.
  if (msg->ccSetFullName("", names.hl, names.ll) == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgCache(uint16_t code, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgCache");
  Names names = ownNames(item);
  // Codes 97 and 98 each count an object and set their state to 2. Codes 99 and 100 only put the
  // matching state back to 0, and the add and examine states are independent of each other.
  switch (code) {
    case 97:
      cacheAdded += 1;
      cacheAddState = 2;
      if (TR_AUDIT) TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Added to Cache %s%s%s\n", names.fs,
                                                  names.hl, names.ll);
      break;
    case 98:
      cacheExamined += 1;
      cacheExamineState = 2;
      if (TR_AUDIT) TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Examined from Cache %s%s%s\n",
                                                  names.fs, names.hl, names.ll);
      break;
    case 99:
      cacheAddState = 0;
      break;
    default:  // 100
      cacheExamineState = 0;
      break;
  }
  // Unlike the audit lines in the switch, this bare listing is printed for all four codes, also
  // for the two that just reset a state.
  if (!TR_AUDIT && TR_AUDIT_LIST)
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT_LIST, "\"%s%s%s\"\n", names.fs, names.hl, names.ll);
  if (statusKind != 3) SetStatusMsg(3, 0, 0);
  return kCcRcNoAnswer;
}

// ---- Sessions and status changes ------------------------------------------------

int DccTaskletStatus::ccMsgReopen(uint16_t code, TxnBlock* data) {
  if (TR_ENTER && TR_DEBUG)
    trPrintf(__FILE__, __LINE__, "Entering --> DccTaskletStatus::ccMsgReopen\n");
  uint16_t variant = reopenVariant(code);
  SetStatusMsg(4, 0, 0);
  SetStatusMsg(4, 0, variant);
  int rc = kCcRcNoAnswer;
  auto* msg = new (std::nothrow) DccTaskletMsgReopen(this, kMsgReopen);
  if (msg == nullptr) {
    rc = kCcRcNoMemory;
  } else {
    msg->subState = variant;
    // Only code 73 brings a text record. The test of the code comes first so that the pointer is
    // not read as such a record for the other codes.
    if (code == 73 &&
        DccTaskletMsg::ccSetString(reinterpret_cast<const reopenTextRec_t*>(data)->sessionText,
                                   &msg->text) == kCcRcNoMemory) {
      delete msg;
      rc = kCcRcNoMemory;
    } else {
      taskStatus->ccAddToMsgQueue(msg);
    }
  }
  if (TR_ENTER && TR_DEBUG)
    trPrintf(__FILE__, __LINE__, "Exiting --> DccTaskletStatus::ccMsgReopen, rc = %d\n", rc);
  return rc;
}

namespace {

// The sub codes that a record of kind 8 passes on to the front end as the message's first value.
// Any other sub code leaves the value derived from the record's flags.
constexpr int32_t kStatusSubCodesShown[] = {1, 3, 12, 16, 17, 18, 24, 25, 29, 30, 38, 125, 241};

bool subCodeShown(int32_t subCode) {
  for (int32_t c : kStatusSubCodesShown)
    if (c == subCode) return true;
  return false;
}

// What ccMsgStatus puts into its message beside the kind and value.
struct StatusExtras {
  int32_t values[4] = {0, 0, 0, 0};
  bool valueTwoIsStatus = true;  // the second value is statusValue
  const char* texts[4] = {nullptr, nullptr, nullptr, nullptr};
  bool names = false;  // from the record's file specification
};

}  // namespace

int DccTaskletStatus::ccMsgStatus(uint16_t, TxnBlock* data) {
  operations::HandlerTrace trace("ccMsgStatus");
  const auto* rec = reinterpret_cast<const statusRec_t*>(data);
  StatusExtras x;
  // Keeps three things in step: the kind, its value and the displayed status. The cases below that
  // assign statusKind alone leave the displayed status as it is.
  auto setWithValue = [this, rec](uint16_t kind) {
    statusKind = kind;
    statusValue = rec->value;
    SetStatusMsg(kind, static_cast<uint32_t>(rec->value), 0);
  };
  // Translates the record's kind numbers into the tasklet's status kinds, which are numbered
  // differently: record kind 9 becomes status 14, for instance. Each case also selects which
  // texts, values and names the message will carry.
  switch (rec->kind) {
    case 6:
      setWithValue(7);
      x.values[0] = 265;
      break;
    case 7:
      setWithValue(7);
      break;
    case 8:
      statusKind = 12;
      statusValue = rec->flag1;
      x.values[3] = rec->value4;
      x.texts[0] = rec->text1;
      x.texts[1] = rec->text2;
      // The three tests override one another in this order. With flag1 = 1, flag2 = 0 and sub code
      // 17 the value goes from -1 to 104 and ends as 17; with sub code 5 it stays 104; with flag2
      // = 1 as well it stays -1.
      if (rec->flag1 != 0) x.values[0] = -1;
      if (rec->flag2 == 0) x.values[0] = 104;
      if (subCodeShown(rec->subCode)) x.values[0] = rec->subCode;
      x.names = true;
      break;
    case 9:
      setWithValue(14);
      x.names = true;
      break;
    case 10:
      SetStatusMsg(15, 0, 0);
      break;
    case 11:
      statusKind = 16;
      // The same text goes to two places: the mini statistics, if there are any, and the fourth
      // text of the message.
      if (miniStat != nullptr) ccSetMiniText(miniStat->statusText, rec->text);
      x.texts[3] = rec->text;
      break;
    case 12:
      SetStatusMsg(17, 0, 0);
      break;
    case 13:
      SetStatusMsg(18, 0, 0);
      break;
    case 14:
      setWithValue(19);
      x.names = true;
      break;
    case 15:
      setWithValue(20);
      x.names = true;
      break;
    case 16:
      setWithValue(21);
      x.names = true;
      x.values[2] = rec->count;
      break;
    case 17:
      setWithValue(23);
      x.names = true;
      break;
    case 18:
      setWithValue(24);
      x.names = true;
      break;
    case 32:
      statusKind = 22;
      x.names = true;
      break;
    case 33:
      setWithValue(25);
      break;
    case 34:
      statusKind = 26;
      break;
    case 35:
    case 36:
    case 37:
      // Three neighbouring kinds map to three neighbouring statuses: 35 gives 27, 36 gives 28 and
      // 37 gives 29.
      statusKind = static_cast<uint16_t>(rec->kind - 35 + 27);
      x.texts[3] = rec->text;
      break;
    case 38: {
      // Sub codes 1 to 5 give the statuses 30 to 34. Any other sub code keeps the current kind and
      // only refreshes its value.
      uint16_t kind = statusKind;
      if (rec->subCode >= 1 && rec->subCode <= 5) kind = static_cast<uint16_t>(29 + rec->subCode);
      statusKind = kind;
      statusValue = rec->value;
      SetStatusMsg(kind, static_cast<uint32_t>(rec->value), 0);
      x.names = true;
      x.valueTwoIsStatus = false;  // all four values and texts stay 0
      break;
    }
    case 39:
      setWithValue(35);
      x.names = true;
      break;
    case 40:
      statusKind = 36;
      break;
    case 48:
      setWithValue(37);
      x.names = true;
      break;
    case 49:
      statusKind = 38;
      x.texts[3] = rec->text;
      break;
    default:
      // An unknown kind changes nothing, but a message with the tasklet's present status is still
      // sent.
      break;
  }

  // Made after the switch, so the tasklet's own status has already changed when there is no memory
  // for the message.
  auto* msg = new (std::nothrow) DccTaskletMsgStatus(this, kMsgStatus);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->statusKind = statusKind;
  for (int i = 0; i < 4; ++i) msg->values[i] = x.values[i];
  // Has to follow the loop, which has just written a 0 into this place.
  if (x.valueTwoIsStatus) msg->values[1] = statusValue;
  int rc = kCcRcOk;
  // Stops at the first text that cannot be set, so that the failure is still in rc when the
  // message is checked below.
  for (int i = 0; i < 4 && rc == kCcRcOk; ++i)
    if (x.texts[i] != nullptr) rc = DccTaskletMsg::ccSetString(x.texts[i], &msg->texts[i]);
  const fileSpec_t* spec = rec->fileSpec;
  if (rc == kCcRcOk && x.names && spec != nullptr) {
    rc = msg->ccSetFullName(fmGetActualFileSpace(spec), spec->hl, spec->ll);
    if (rc == kCcRcOk && spec->systemObjectType != 0) {
      // For a system object its type replaces whatever was in the second value, including the
      // status value set above.
      msg->values[1] = static_cast<int32_t>(spec->systemObjectType);
      // This one type takes its display name from the specification; the other types have theirs
      // looked up by number.
      if (spec->systemObjectType == 0x4000000) {
        rc = DccTaskletMsg::ccSetString(spec->virtualFSName, &msg->texts[2]);
      } else {
        // Starts empty, so a terminated string reaches ccSetString even if the lookup writes
        // nothing.
        char name[kClmSystemObjectNameSize] = "";
        clmGetSystemObjectName(name, spec->systemObjectType);
        rc = DccTaskletMsg::ccSetString(name, &msg->texts[2]);
      }
    }
  }
  if (rc == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgRemoteOperation(uint16_t, TxnBlock* data) {
  operations::HandlerTrace trace("ccMsgRemoteOperation");
  const auto* rec = reinterpret_cast<const remoteOpRec_t*>(data);
  auto* msg = new (std::nothrow) DccTaskletMsgRemoteOperation(this, kMsgRemoteOperation);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->subState = 7;
  msg->opNumber = rec->opNumber;
  msg->startDate = rec->startDate;
  // The block is optional: without one rc starts as success and the texts are still copied.
  int rc = rec->block != nullptr ? msg->ccSetBlock(rec->block) : kCcRcOk;
  msg->byteValues1[0] = rec->byteValues1[0];
  msg->byteValues1[1] = rec->byteValues1[1];
  // A failure in any step stops the later text loops through rc, and the half-filled message is
  // deleted before it could be queued.
  for (int i = 0; i < 6 && rc == kCcRcOk; ++i)
    rc = DccTaskletMsg::ccSetString(rec->texts1[i], &msg->texts1[i]);
  msg->count = rec->count;
  for (int i = 0; i < 2 && rc == kCcRcOk; ++i)
    rc = DccTaskletMsg::ccSetString(rec->texts2[i], &msg->texts2[i]);
  for (int i = 0; i < 3; ++i) msg->byteValues2[i] = rec->byteValues2[i];
  if (rc == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

// ---- Questions ------------------------------------------------------------------

int DccTaskletStatus::ccMsgWait(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgWait");
  Names names = objectNames(item);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Wait for Tape ==> %s%s%s\n", printedFs(names),
                                names.hl, names.ll);
  auto* msg = new (std::nothrow) DccTaskletMsgWait(this, kMsgWait);
  // Lack of memory is treated as a question nobody answered, whereas ccMsgKey reports it as an
  // error.
  if (msg == nullptr) return kCcRcNoAnswer;
  // The mark must be set before the message is queued, because from then on it can be seen outside
  // this handler.
  msg->replyWanted.store(1, std::memory_order_relaxed);
  int rc;
  // With the thread trace on, the thread's ID takes the place of the object's name, but only for a
  // real question, that is with a return code of 0.
  if (item->rc == 0 && TR_TID) {
    char text[operations::kThreadIdTextSize];
    operations::ccThreadIdText(text, sizeof text);
    rc = msg->ccSetFullName(text, "", "");
  } else {
    if (item->rc != 0) {
      // A nonzero return code makes this a notice of waiting. The flag set here is the one
      // ccMsgStart tests to keep showing status 2.
      msg->subState = 6;
      waiting = 1;
      SetStatusMsg(2, 0, 0);
    }
    rc = msg->ccSetFullName(names.fs, names.hl, names.ll);
  }
  if (rc == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoAnswer;
  }
  taskStatus->ccAddToMsgQueue(msg);
  // The tasklet's lock is released during this call, so tasklet fields read before it may have
  // changed by the time it returns.
  ccProcessTaskletMsgNow(msg);
  // The answer counts only when the item asked with a return code of 0. It must be fetched before
  // the delete, since this handler, and not the queue's reader, frees a question's message.
  int result = item->rc == 0 ? msg->answer : kCcRcNoAnswer;
  delete msg;
  return result;
}

int DccTaskletStatus::ccMsgKey(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgKey");
  Names names = objectNames(item);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Wait for Key ==> %s%s%s\n", printedFs(names),
                                names.hl, names.ll);
  auto* msg = new (std::nothrow) DccTaskletMsgKey(this, kMsgKey);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->keyContext = item->key;
  // The prompt names are set apart from the full name, because with the thread trace on the full
  // name holds the thread's ID and the object could not be identified from it.
  msg->promptFs = names.fs;
  msg->promptHl = names.hl;
  msg->promptLl = names.ll;
  msg->replyWanted.store(1, std::memory_order_relaxed);
  int rc;
  if (TR_TID) {
    char text[operations::kThreadIdTextSize];
    operations::ccThreadIdText(text, sizeof text);
    rc = msg->ccSetFullName(text, "", "");
  } else {
    rc = msg->ccSetFullName(names.fs, names.hl, names.ll);
  }
  if (rc == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  ccProcessTaskletMsgNow(msg);
  // Copied out first, because the message that holds the answer is freed on the next line.
  int answer = msg->answer;
  delete msg;
  return answer;
}

int DccTaskletStatus::ccMsgFsRenamePrompt(uint16_t, TxnBlock* item) {
  operations::HandlerTrace trace("ccMsgFsRenamePrompt");
  // Returned when the question could not be put at all: no memory for the message, or its name
  // could not be set.
  constexpr int kNoQuestion = 954;
  Names names = objectNames(item);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_UNICODE, "Wait for FS Rename Prompt ==> %s\n",
                                names.fs);
  int answer = kNoQuestion;
  auto* msg = new (std::nothrow) DccTaskletMsgNamePrompt(this, kMsgFsRenamePrompt);
  if (msg != nullptr) {
    msg->replyWanted.store(1, std::memory_order_relaxed);
    // Anything but success skips the question. The message is then freed without having been
    // queued and the preset answer stands.
    if (msg->ccSetFullName(names.fs, names.hl, names.ll) == kCcRcOk) {
      taskStatus->ccAddToMsgQueue(msg);
      ccProcessTaskletMsgNow(msg);
      answer = msg->answer;
    }
    delete msg;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_UNICODE, "ccMsgFsRenamePrompt: rc = %d\n", answer);
  return answer;
}
