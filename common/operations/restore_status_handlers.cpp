// The handlers of the restore status codes 1 to 52 and 83 to 94: counting
// and reporting the objects a restore, retrieve, delete or expire works, and
// most of the questions the system asks a user (an existing destination, a
// full disk, an inaccessible destination, the next volume, a key). All run
// on the worker's thread with the tasklet's lock held; a question releases
// it while it waits for the answer.
//
// Answers with a fixed meaning here: 141 replace the existing destination,
// 142 keep it (904 and 905 the same for all further objects: 904 yes to
// all, 905 no to all); 143 and 904 end the access-denied question without
// counting; 144 is the access-denied answer given without asking.
//
// Every message is built the same way: fill, copy (a copy that runs out of
// memory destroys the message: 102), hand over; a question then waits for
// its answer and is destroyed here.
#include <cstring>
#include <new>
#include <string>

#include "common/backup/journal_notify.h"
#include "common/comm/session.h"
#include "common/core/arith64.h"
#include "common/core/return_code.h"
#include "common/core/string_utils.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_log.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/operations/status_handler_support.h"
#include "common/restore/restore_callback_data.h"
#include "common/verbs/event_log.h"

namespace {

using operations::ccSetMiniText;

// Turns status callbacks of the restore code into counter updates, mini statistics, audit or event
// records and messages for the task status's queue. Notices are handed to the queue and not
// touched again; questions are marked with replyWanted, queued, awaited through
// ccProcessTaskletMsgNow, read and deleted by the handler. The answer goes back as the handler's
// return value, so it shares one number range with kCcRcNoAnswer and kCcRcNoMemory. Callbacks for
// one object depend on each other: ccMsgRestoring resets the byte count that ccMsgWakeup adds to,
// and ccMsgRestored or a failure handler counts the object.
constexpr int kAnswerReplace = 141;
constexpr int kAnswerKeep = 142;
constexpr int kAnswerRetryDenied = 143;
constexpr int kAnswerSkipDenied = 144;
constexpr int kAnswerYesToAll = 904;
constexpr int kAnswerNoToAll = 905;

constexpr int kAuditRestored = 1655;
constexpr int kAuditRetrieved = 1656;
constexpr int kAuditExpired = 1657;
constexpr int kAuditDeleted = 1658;
constexpr int kAuditSkipped = 1659;

constexpr int kEventAccessDenied = 14007;
constexpr int kEventDiskFull = 14009;
constexpr int kEventSizeExceeded = 14025;
constexpr int kEventDataUnavailable = 14035;
constexpr int kEventDataSkipped = 14988;
constexpr int kEventQuotaReached = 14997;

constexpr int kMsgFailedHeader = 11122;

// Return codes the failure handlers tell apart or put in place of others.
constexpr int kRcSkipped = 159;
constexpr int kRcExcluded = 196;
constexpr int kRcQuotaReached = 431;
constexpr int kRcMissingComponent = 646;
constexpr int kRcNoKeyRecord = 131;
constexpr int kRcNotFound = 2;
constexpr int kRcNotFoundLogged = 960;
constexpr int kRcNotRestorable = 167;
constexpr int kRcNotRestorableShown = 951;

// Update-mask bits for the web front end.
constexpr int32_t kMaskNewObject = 5056;  // 0x1000 | 0x200 | 0x100 | 0x80 | 0x40
constexpr int32_t kMaskProgress = 8192;
constexpr int32_t kMaskWaitForFiles = 65536;

// Function states of the statistics block.
constexpr int kFuncRestore = 5;
constexpr int kFuncRetrieve = 6;
constexpr int kFuncRestoreAlso = 22;

// Session strings: the server's and the node's name.
constexpr uint8_t kSessServerName = 34;
constexpr uint8_t kSessNodeName = 38;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

uint64_t objectSize(const rCallBackData* data) {
  return data->attrib != nullptr ? data->attrib->size : 0;
}

// The shown file-space text of the destination: no "/" before a
// high-level name that starts with the delimiter.
const char* destFsText(const rCallBackData* data) {
  return strCheckRoot(orEmpty(data->destFsName), data->destHl);
}

void clearMask(DccMiniStat* mini) {
  if (mini != nullptr) mini->updateMask = 0;
}

// Splits a 64-bit size into the two 32-bit halves the messages carry. A size of 5368709120 bytes
// (5 GiB, 0x140000000) gives hi 1 and lo 1073741824; a size under 4 GiB leaves hi at 0.
void splitSize(uint64_t size, uint32_t* hi, uint32_t* lo) {
  *hi = static_cast<uint32_t>(size >> 32);
  *lo = static_cast<uint32_t>(size);
}

// The server correlation table's entry for the data's file space, or null.
corrSInfo_t* serverEntry(DccTaskStatus* ts, const rCallBackData* data,
                              corrSTable_t** tableOut = nullptr) {
  corrSTable_t* table = ts->ccGetCorrTable();
  // The table is passed out before the file-space id is tested, so a caller can tell a missing
  // table from a missing entry although both return null.
  if (tableOut != nullptr) *tableOut = table;
  if (table == nullptr || data->fsID == 0) return nullptr;
  return table->ctFindItem(table, data->fsID, nullptr);
}

// The source file-space text of a failure: the data's own, else the
// server's name for the file-space id, else the destination's.
std::string failureSourceFs(DccTaskStatus* ts, const rCallBackData* data) {
  if (data->fsName != nullptr && data->fsName[0] != '\0') return data->fsName;
  corrSTable_t* table = nullptr;
  corrSInfo_t* entry = serverEntry(ts, data, &table);
  if (table == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                  "server corrTable is NULL, setting fs to destination <%s>\n",
                                  orEmpty(data->destFsName));
    return orEmpty(data->destFsName);
  }
  if (entry == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(
        TR_GENERAL, "server corrEntry for fsID %d is NULL, setting fs to destination <%s>\n",
        static_cast<int>(data->fsID), orEmpty(data->destFsName));
    return orEmpty(data->destFsName);
  }
  std::string name = orEmpty(ctGetFilespaceName(table, entry));
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "fsName for fsID %d is <%s>\n",
                                static_cast<int>(data->fsID), name.c_str());
  return name;
}

// The source file-space text of a restored object: the data's own, else the
// server's access name for the file-space id, else empty.
std::string restoredSourceFs(DccTaskStatus* ts, const rCallBackData* data) {
  if (data->fsName != nullptr && data->fsName[0] != '\0') return data->fsName;
  corrSTable_t* table = nullptr;
  corrSInfo_t* entry = serverEntry(ts, data, &table);
  // A null table gives a null entry as well, so this one test covers both before table is used.
  // Unlike failureSourceFs it returns empty text and not the destination, so a restored object
  // does not show its destination as its source.
  if (entry == nullptr) return "";
  return orEmpty(ctGetFsAccess(table, entry));
}

// The server path shown by the exists and access-denied questions.
std::string serverPathText(DccTaskStatus* ts, const rCallBackData* data, bool rootReplaced) {
  std::string hl = orEmpty(data->hl);
  corrSTable_t* table = ts->ccGetCorrTable();
  if (table == nullptr) return hl;
  // With rootReplaced an object without a file-space id has no server path to show, so the text is
  // empty; without it the high-level name alone is used.
  if (rootReplaced && data->fsID == 0) return "";
  corrSInfo_t* entry = data->fsID != 0 ? table->ctFindItem(table, data->fsID, nullptr) : nullptr;
  if (entry == nullptr) return hl;
  std::string fs = orEmpty(ctGetFilespaceName(table, entry));
  // Avoids a doubled delimiter: file space "/" with "/dir" would read "//dir", so the high-level
  // name stands alone. If that name is empty, the "/" is kept.
  if (rootReplaced && fs == "/" && !hl.empty()) return hl;
  return fs + hl;
}

// Dates and sizes of both objects for an exists or access-denied question:
// the server version's from its attributes, the local one's read now.
void fillCompare(DccTaskletMsgFileError* msg, const rCallBackData* data) {
  if (data->attrib == nullptr) return;
  // Go by the assignments, not by the field names: localDate and objSize come from data->attrib,
  // otherDate and otherSize from the file now at the destination.
  fioAttrToNfdate(data->attrib, &msg->localDate, 1, 0);
  msg->objSize = data->attrib->size;
  Attrib local{};
  // Reading the destination can fail, for one when access to it was denied. Then otherDate and
  // otherSize keep the values the message was made with, and the question is still asked.
  if (data->destSpec != nullptr && fioGetAttrib(data->destSpec, &local, 1) == 0) {
    fioAttrToNfdate(&local, &msg->otherDate, 1, 0);
    msg->otherSize = local.size;
  }
}

void logEvent(DccTaskStatus* ts, const rCallBackData* data, int eventNum, const char* fs,
              const char* hl, const char* ll) {
  cuLogEvent(ts->ccGetEventFlags(), data->sess, eventNum, orEmpty(fs), orEmpty(hl), orEmpty(ll));
}

uint16_t restoreReopenVariant(uint16_t code) {
  switch (code) {
    case 20: return kReopenStarted;
    case 21: return kReopenWithText;
    case 22: return kReopenInProgress;
    case 23: return kReopenEnded;
    default: return kReopenEnded2;  // 24
  }
}

}  // namespace

// ---- One object: restoring, progress, restored ------------------------------------

namespace {

// The mini statistics of an object that is about to be shown: names, size,
// percentage 0, the update bits of a new object.
void showObject(DccMiniStat* mini, const rCallBackData* data) {
  if (mini == nullptr) return;
  ccSetMiniText(mini->fsName, destFsText(data));
  ccSetMiniText(mini->hlName, data->destHl);
  ccSetMiniText(mini->llName, data->destLl);
  mini->objectSize = objectSize(data);
  mini->percentDone = 0;
  mini->updateMask = kMaskNewObject;
}

}  // namespace

// Starts an object. ccMsgWakeup relies on what is set here: the byte count back at 0, the size to
// compute percentages from and the largeObject flag, without which it reports no progress. No
// message is queued for the object itself; it shows through the mini statistics and the status set
// at the end.
int DccTaskletStatus::ccMsgRestoring(uint16_t, rCallBackData* data, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgRestoring");
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Restoring ==> %s%s%s\n", destFsText(data),
                                orEmpty(data->destHl), orEmpty(data->destLl));
  if (miniStat != nullptr) {
    miniStat->updateMask = 0;
    ccSetMiniText(miniStat->fsName, destFsText(data));
    ccSetMiniText(miniStat->hlName, data->destHl);
    ccSetMiniText(miniStat->llName, data->destLl);
    miniStat->objectSize = objectSize(data);
    miniStat->percentDone = 0;
    miniStat->restoreObjKind = data->objKind >= 1 && data->objKind <= 3 ? data->objKind : 0;
    miniStat->largeObject = miniStat->objectSize >= largeObjectThreshold ? 1 : 0;
    miniStat->updateMask |= kMaskNewObject;
  }
  curObjectBytes = 0;
  // waiting is set by ccMsgWaitMsg and selects status 2. Otherwise status 1 is set only when
  // statusKind is not 1 already, so a run of objects does not set the same status for each.
  if (waiting == 1)
    SetStatusMsg(2, 0, 0);
  else if (statusKind != 1)
    SetStatusMsg(1, 0, 0);
  return kCcRcNoAnswer;
}

// Adds up the bytes moved while an object is worked on. kind chooses the counters: 1 adds to the
// tasklet's total and to the object's progress, 2 to the progress alone, 3 to the total alone. For
// kinds other than 1 and 2, code 48 sets absolute values. Progress is kept just for objects that
// ccMsgRestoring flagged as large, while the totals are kept even without mini statistics.
int DccTaskletStatus::ccMsgWakeup(uint16_t code, rCallBackData* data, int, uint64_t bytes,
                                  double time, int kind) {
  operations::HandlerTrace trace("ccMsgWakeup");
  if (kind == 1 || kind == 3) {
    bytesTransferred += bytes;
    transferTime += time;
  }
  if (miniStat == nullptr) return kCcRcNoAnswer;
  miniStat->updateMask = 0;
  if (miniStat->largeObject == 1) {
    if (kind == 1 || kind == 2) {
      curObjectBytes += bytes;
      // Example: 250 bytes of 1000 seen so far and 250 more make 500, so percentDone becomes 50.
      // An object of size 0 has no percentage to compute and is reported as 0.
      miniStat->percentDone =
          miniStat->objectSize == 0
              ? 0
              : static_cast<int32_t>(Percent64(curObjectBytes, miniStat->objectSize));
      miniStat->updateMask |= kMaskProgress;
    } else if (code == 48) {
      // Here bytes is the whole amount so far and not an increment, so it replaces both counters,
      // and the percentage is taken from the data as the caller supplied it.
      bytesTransferred = bytes;
      curObjectBytes = bytes;
      miniStat->percentDone = data->percent;
    }
  }
  return kCcRcNoAnswer;
}

namespace {

// Tells the journal daemon of the restored object and of its directory; a
// notification that fails drops the connection, which ends them for this
// data.
void notifyJournal(rCallBackData* data) {
  // Notices go out only for data marked active that has a connection. jnlComm is cleared after a
  // failure below, so later calls with the same data stop here.
  if (data->active == 0 || data->jnlComm == nullptr) return;
  const char* server = data->sess != nullptr ? data->sess->sessGetString(kSessServerName) : nullptr;
  const char* node = data->sess != nullptr ? data->sess->sessGetString(kSessNodeName) : nullptr;
  std::string dir = std::string(orEmpty(data->destFsName)) + orEmpty(data->destHl);
  std::string full = dir + orEmpty(data->destLl);
  long mtime = data->attrib != nullptr ? static_cast<long>(data->attrib->dep.mtime) : 0;
  uint16_t type = data->attrib != nullptr ? data->attrib->type : 0;
  auto* conn = static_cast<Comm_p*>(data->jnlComm);
  if (jnlNotify(conn, server, node, full.c_str(), mtime, type, kJnlDeleteRestoreEntry, 0) != 0) {
    // Without the return after this, the directory notice would be sent on the connection that has
    // just failed.
    data->jnlComm = nullptr;
    return;
  }
  if (jnlNotify(conn, server, node, dir.c_str(), 0, 0, kJnlDeleteRestoreEntry, 0) != 0)
    data->jnlComm = nullptr;
}

}  // namespace

// Ends an object that went well: an audit record for a restore or retrieve, the journal notices,
// both counters, then the message. The counters go up before the message is made, so the object
// stays counted even when memory runs out and 102 is returned.
int DccTaskletStatus::ccMsgRestored(uint16_t code, rCallBackData* data, int, uint64_t, double,
                                    int) {
  operations::HandlerTrace trace("ccMsgRestored");
  DccStatusBlock* block = taskStatus->ccGetStatusBlock();
  int funcState = block != nullptr ? static_cast<int>(block->funcState) : 0;
  if (funcState == kFuncRestore || funcState == kFuncRetrieve)
    LogMessageToAuditLog(data->auditLogging, 1,
                         funcState == kFuncRestore ? kAuditRestored : kAuditRetrieved,
                         destFsText(data), orEmpty(data->destHl), orEmpty(data->destLl));
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Restored ==> %s%s%s\n", destFsText(data),
                                orEmpty(data->destHl), orEmpty(data->destLl));
  notifyJournal(data);
  objectsCompleted += 1;
  objectsProcessed += 1;

  int rc = kCcRcNoAnswer;
  auto* msg = operations::newPagedMsg<DccTaskletMsgRestored>(&msgPages, this, kMsgRestored);
  if (msg == nullptr) {
    rc = kCcRcNoMemory;
  } else {
    int copy = kCcRcOk;
    // Code 52 carries the destination names alone; source names, size and kinds stay as the
    // message was made. Any other code is reported as status 3.
    if (code == 52) {
      msg->restStatus = 52;
    } else {
      std::string srcFs = restoredSourceFs(taskStatus, data);
      srcFs = strCheckRoot(srcFs.c_str(), data->hl);
      msg->objSize = objectSize(data);
      msg->objType = data->attrib != nullptr ? data->attrib->client : 0;
      msg->cbValue1 = data->objKind;
      msg->cbValue2 = data->restoredValue;
      msg->restStatus = 3;
      copy = msg->ccSetSrcFullName(srcFs.c_str(), orEmpty(data->hl), orEmpty(data->ll));
      if (copy == kCcRcOk) copy = DccTaskletMsg::ccSetString(data->extraName, &msg->extraName);
    }
    if (copy == kCcRcOk) copy = msg->ccSetFullName(data->destFsName, data->destHl, data->destLl);
    // The message is still this handler's own until it is queued, so it can be deleted here. After
    // ccAddToMsgQueue msg must not be touched again.
    if (copy == kCcRcNoMemory) {
      delete msg;
      rc = kCcRcNoMemory;
    } else {
      taskStatus->ccAddToMsgQueue(msg);
    }
  }
  // The extra name belongs to this object only. It is emptied in the caller's buffer, on the
  // failure paths too, after the copy was taken, so the next object reported with the same data
  // does not show it.
  if (data->extraName != nullptr) data->extraName[0] = '\0';
  return rc;
}

// ---- Failures ------------------------------------------------------------------

namespace {

// Names for the trace, log and message of one failure. fs owns its text because failureSourceFs
// returns a temporary string; hl and ll merely point into the callback data and are valid as long
// as it is.
struct Shown {
  std::string fs;  // the displayed file-space text
  const char* hl;
  const char* ll;
};

// Maps a failed restore's code to its message, raises the process return
// code with it and records the event, kept in the session until flushed.
void recordFailure(DccTaskletStatus* t, const rCallBackData* data, int rc, const char* fs,
                   const char* hl, const char* ll) {
  // Changed before the mapping, so the message number, the process return code and the log entry
  // all follow from 960.
  if (rc == kRcNotFound) rc = kRcNotFoundLogged;
  uint16_t msgNum = DccRCMap::ccMap(rc);
  GlobalRC::Instance()->set(msgNum);
  DccRCLog::ccLog(data->sess, t->taskStatus->ccGetEventFlags(), msgNum, rc, fs, hl, ll, 1);
}

// Used for the message alone: recordFailure is given the unchanged code, so the log has 167 where
// the message shows 951.
int shownCode(int rc) { return rc == kRcNotRestorable ? kRcNotRestorableShown : rc; }

}  // namespace

// Reports one object that was not restored. A call counts it as processed and queues a message
// with the code, but 159 and 196 are a skip and an exclusion: they add no failure count, no event
// and no process return code.
int DccTaskletStatus::ccMsgFailedRs(uint16_t, rCallBackData* data, int value, uint64_t, double,
                                    int) {
  operations::HandlerTrace trace("ccMsgFailedRs");
  Shown shown{destFsText(data), orEmpty(data->destHl), orEmpty(data->destLl)};
  clearMask(miniStat);
  objectsProcessed += 1;
  if (value == kRcSkipped) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Skipped ==> %s%s%s\n",
                                  shown.fs.c_str(), shown.hl, shown.ll);
  } else if (value == kRcExcluded) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Excluded ==> %s%s%s\n",
                                  shown.fs.c_str(), shown.hl, shown.ll);
  } else {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Failed ==> %s%s%s\n",
                                  shown.fs.c_str(), shown.hl, shown.ll);
    // For these three codes the message names the source on the server instead of the destination.
    // The change comes after the Failed trace, so that line still shows the destination and the
    // next one the names in use from here on.
    if (value == 122 || value == 287 || value == 150)
      shown = Shown{failureSourceFs(taskStatus, data), orEmpty(data->hl), orEmpty(data->ll)};
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "fsP <%s>, hl <%s>,  ll <%s>.\n", shown.fs.c_str(),
                                  shown.hl, shown.ll);
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "     Failed rc = %d\n", value);
    objectsFailed += 1;
    if (taskStatus->ccGetEventFlags() == DccTaskStatus::kEventFlagsPrint) nlprintf(kMsgFailedHeader);
    recordFailure(this, data, value, shown.fs.c_str(), shown.hl, shown.ll);
  }
  auto* msg = new (std::nothrow) DccTaskletMsgFailed(this, kMsgFailedRs);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->rc = shownCode(value);
  int copy = DccTaskletMsg::ccSetString(data->msgText, &msg->reasonText);
  if (copy == kCcRcOk) copy = DccTaskletMsg::ccSetString(shown.fs.c_str(), &msg->objText);
  if (copy == kCcRcOk) copy = msg->ccSetFullName(shown.fs.c_str(), shown.hl, shown.ll);
  if (copy == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

// Like ccMsgFailedRs, but the object is known by its file-space name. Only 159 is a skip here; 196
// counts as a failure and is logged.
int DccTaskletStatus::ccMsgObjFailed(uint16_t, rCallBackData* data, int value, uint64_t, double,
                                     int) {
  operations::HandlerTrace trace("ccMsgObjFailed");
  clearMask(miniStat);
  objectsProcessed += 1;
  const char* srcFs = orEmpty(data->fsName);
  if (value == kRcSkipped) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Skipped ==> %s\n", srcFs);
  } else {
    TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Failed ==> %s\n", srcFs);
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "     Failed rc = %d\n", value);
    objectsFailed += 1;
    // Code 5825 has a second name, the destination's file space, which travels in the high-level
    // slot of the log. Other codes pass null for it.
    recordFailure(this, data, value, srcFs, value == 5825 ? orEmpty(data->destFsName) : nullptr,
                  nullptr);
  }
  auto* msg = new (std::nothrow) DccTaskletMsgFailed(this, kMsgObjFailed);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->rc = shownCode(value);
  int copy = DccTaskletMsg::ccSetString(srcFs, &msg->objText);
  // For these codes the slots of the full name are reused: file space for the source, high-level
  // for the destination's file space, low-level for the destination's low-level name. Other codes
  // send objText alone.
  if (copy == kCcRcOk && (value == 5825 || value == 5827 || value == 5832))
    copy = msg->ccSetFullName(srcFs, orEmpty(data->destFsName), orEmpty(data->destLl));
  if (copy == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

// Counts as a failure whatever the code: a value other than 646 is traced but goes into the
// message unchanged. recordFailure is not involved, so the process return code stays as it was,
// and the text comes from msgText.
int DccTaskletStatus::ccMsgMissingComponent(uint16_t, rCallBackData* data, int value, uint64_t,
                                            double, int) {
  operations::HandlerTrace trace("ccMsgMissingComponent");
  // Only a missing subfile component is reported here; another code is a
  // caller's fault, traced and reported as it came.
  if (value != kRcMissingComponent)
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "ccMsgMissingComponent: rc %d is not %d\n", value,
                                  kRcMissingComponent);
  objectsFailed += 1;
  objectsProcessed += 1;
  clearMask(miniStat);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT || TR_GENERAL, "Failed ==> %s\n", orEmpty(data->msgText));
  auto* msg = new (std::nothrow) DccTaskletMsgFailed(this, kMsgMissingComponent);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->rc = value;
  if (DccTaskletMsg::ccSetString(data->msgText, &msg->reasonText) == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

namespace {

// The notices of a failed object with a reason text and the source file
// space as object text; counting and the event happen whatever becomes of
// the message.
struct FailedNotice {
  uint16_t msgID;
  int32_t rc;
  bool sourceNames;  // the source names, else the destination's
  bool attrBits;     // the attribute type word goes along
};

// Makes and queues one such message for the four handlers below. It returns 102 when the message
// could not be built, and each handler decides whether that reaches its caller; counting and
// logging are theirs and not done here.
int queueFailedNotice(DccTaskletStatus* t, const rCallBackData* data, const FailedNotice& n) {
  auto* msg = new (std::nothrow) DccTaskletMsgFailed(t, n.msgID);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->rc = n.rc;
  if (n.attrBits && data->attrib != nullptr) msg->attrBits = data->attrib->type;
  int copy = DccTaskletMsg::ccSetString(data->msgText, &msg->reasonText);
  if (copy == kCcRcOk) copy = DccTaskletMsg::ccSetString(data->fsName, &msg->objText);
  if (copy == kCcRcOk)
    copy = n.sourceNames ? msg->ccSetFullName(data->fsName, data->hl, data->ll)
                         : msg->ccSetFullName(data->destFsName, data->destHl, data->destLl);
  if (copy == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  t->taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

}  // namespace

// The result of queueFailedNotice is not passed on: the caller gets kCcRcNoAnswer either way, and
// the event is logged even when the message could not be made. objectsFailed is the one counter
// changed here; objectsProcessed stays as it is.
int DccTaskletStatus::ccMsgDataUnavailable(uint16_t, rCallBackData* data, int, uint64_t, double,
                                           int) {
  operations::HandlerTrace trace("ccMsgDataUnavailable");
  objectsFailed += 1;
  clearMask(miniStat);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Data Unavailable ==> %s%s%s\n", orEmpty(data->fsName),
                                orEmpty(data->hl), orEmpty(data->ll));
  queueFailedNotice(this, data, {kMsgDataUnavailable, 14, true, false});
  logEvent(taskStatus, data, kEventDataUnavailable, data->fsName, data->hl, data->ll);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgDataSkipped(uint16_t, rCallBackData* data, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgDataSkipped");
  objectsFailed += 1;
  clearMask(miniStat);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Data Skipped ==> %s%s%s\n", orEmpty(data->fsName),
                                orEmpty(data->hl), orEmpty(data->ll));
  queueFailedNotice(this, data, {kMsgDataSkipped, 40, true, false});
  logEvent(taskStatus, data, kEventDataSkipped, data->fsName, data->hl, data->ll);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgFileReadonly(uint16_t, rCallBackData* data, int, uint64_t, double,
                                        int) {
  operations::HandlerTrace trace("ccMsgFileReadonly");
  objectsFailed += 1;
  objectsProcessed += 1;
  clearMask(miniStat);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "File Read Only ==> %s%s%s\n", destFsText(data),
                                orEmpty(data->destHl), orEmpty(data->destLl));
  int rc = queueFailedNotice(this, data, {kMsgFileReadonly, 106, false, true});
  logEvent(taskStatus, data, kEventAccessDenied, data->destFsName, data->destHl, data->destLl);
  // No question is asked, yet the caller gets 142, the answer for keeping the existing file, so it
  // can treat a read-only file like one the user chose to keep. Running out of memory is the one
  // result that replaces it.
  return rc == kCcRcNoMemory ? kCcRcNoMemory : kAnswerKeep;
}

int DccTaskletStatus::ccMsgSizeExceeded(uint16_t, rCallBackData* data, int, uint64_t, double,
                                        int) {
  operations::HandlerTrace trace("ccMsgSizeExceeded");
  objectsFailed += 1;
  objectsProcessed += 1;
  clearMask(miniStat);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Size Exceeded ==> %s%s%s\n", destFsText(data),
                                orEmpty(data->destHl), orEmpty(data->destLl));
  int rc = queueFailedNotice(this, data, {kMsgSizeExceeded, 166, false, false});
  logEvent(taskStatus, data, kEventSizeExceeded, data->destFsName, data->destHl, data->destLl);
  return rc;
}

// ---- Questions about the destination ---------------------------------------------

int DccTaskletStatus::ccMsgFileExists(uint16_t code, rCallBackData* data, int value, uint64_t,
                                      double, int) {
  // Settles whether an existing destination is replaced. The message is built before the mode is
  // acted on, since it is sent in either case: as a question when replaceMode is kRcbReplaceAsk,
  // else as a notice. A path that ends without replacing adds the object to objectsProcessed; one
  // to be replaced is left for ccMsgRestored to count.
  operations::HandlerTrace trace("ccMsgFileExists");
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "File Exists ==> %s%s%s\n", destFsText(data),
                                orEmpty(data->destHl), orEmpty(data->destLl));
  auto* msg = new (std::nothrow) DccTaskletMsgFileError(this, kMsgFileExists);
  if (msg == nullptr) {
    objectsProcessed += 1;
    return kCcRcNoMemory;
  }
  msg->statusCode = code;
  msg->replaceChoice = data->replaceMode;
  msg->firstFlag = data->inUse;
  msg->secondFlag = data->rebootReplace;
  if (data->attrib != nullptr) msg->objTypeBits = data->attrib->type;
  msg->rc = value;
  int copy = msg->ccSetFullName(data->destFsName, data->destHl, data->destLl);
  const bool ask = data->replaceMode == kRcbReplaceAsk;
  if (copy == kCcRcOk && ask) {
    // Set before the message is queued, so that whoever takes it off the queue finds it marked as
    // a question. Dates and sizes are gathered only when asking, which spares a notice the look at
    // the destination.
    msg->replyWanted.store(1, std::memory_order_relaxed);
    fillCompare(msg, data);
    copy = DccTaskletMsg::ccSetString(serverPathText(taskStatus, data, true).c_str(),
                                      &msg->msgText);
  }
  if (copy == kCcRcNoMemory) {
    delete msg;
    objectsProcessed += 1;
    return kCcRcNoMemory;
  }
  auto auditKept = [this, data] {
    LogMessageToAuditLog(data->auditLogging, 1, kAuditSkipped, destFsText(data),
                         orEmpty(data->destHl), orEmpty(data->destLl));
  };
  if (!ask) {
    // A notice belongs to the queue after this, so only data is used from here on. Modes
    // kRcbReplaceNo and kRcbReplaceNoAll return 141 without counting; the remaining modes return
    // 142, are audited as skipped and count as processed.
    taskStatus->ccAddToMsgQueue(msg);
    if (data->replaceMode == kRcbReplaceNo || data->replaceMode == kRcbReplaceNoAll)
      return kAnswerReplace;
    auditKept();
    objectsProcessed += 1;
    return kAnswerKeep;
  }
  taskStatus->ccAddToMsgQueue(msg);
  // Waits until the answer is in msg->answer. A question stays this handler's own, so the answer
  // is read first and the message deleted after.
  ccProcessTaskletMsgNow(msg);
  int answer = msg->answer;
  delete msg;
  // 142 and 905 mean a kept file: audit record and processed count. 141 and 904 count nothing, as
  // the object is still to be restored and ccMsgRestored counts it then. Whatever else comes back,
  // such as 102, counts as processed but leaves no audit record.
  if (answer == kAnswerKeep || answer == kAnswerNoToAll) {
    auditKept();
    objectsProcessed += 1;
  } else if (answer != kAnswerReplace && answer != kAnswerYesToAll) {
    objectsProcessed += 1;
  }
  return answer;
}

// Asks what to do with a destination that could not be opened. 143 and 904 leave early and
// uncounted, because the object is not finished; everything else, be it a refusal or a lack of
// memory, falls through to the common end, which counts the object as processed and logs the
// event.
int DccTaskletStatus::ccMsgAccessDenied(uint16_t, rCallBackData* data, int value, uint64_t,
                                        double, int) {
  operations::HandlerTrace trace("ccMsgAccessDenied");
  clearMask(miniStat);
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Access Denied ==> %s%s%s\n", destFsText(data),
                                orEmpty(data->destHl), orEmpty(data->destLl));
  int answer = kCcRcNoMemory;
  auto* msg = new (std::nothrow) DccTaskletMsgFileError(this, kMsgAccessDenied);
  if (msg != nullptr) {
    msg->replaceChoice = data->replaceMode;
    msg->firstFlag = data->inUse;
    msg->secondFlag = data->rebootReplace;
    msg->rc = value;
    // With noToAll set, the question is already answered for this object: nothing is queued, the
    // prepared message is deleted and 144 is returned.
    if (data->noToAll == 1) {
      answer = kAnswerSkipDenied;
      delete msg;
    } else {
      msg->replyWanted.store(1, std::memory_order_relaxed);
      fillCompare(msg, data);
      int copy = DccTaskletMsg::ccSetString(serverPathText(taskStatus, data, false).c_str(),
                                            &msg->msgText);
      if (copy == kCcRcOk) copy = msg->ccSetFullName(data->destFsName, data->destHl, data->destLl);
      if (copy == kCcRcNoMemory) {
        delete msg;
      } else {
        taskStatus->ccAddToMsgQueue(msg);
        ccProcessTaskletMsgNow(msg);
        answer = msg->answer;
        delete msg;
        // A question nobody answered skips the object: its open failed, and
        // going on as answered would write through no file.
        if (answer == 0) answer = kAnswerSkipDenied;
        if (answer == kAnswerRetryDenied || answer == kAnswerYesToAll) return answer;
      }
    }
  }
  objectsProcessed += 1;
  logEvent(taskStatus, data, kEventAccessDenied, data->destFsName, data->destHl, data->destLl);
  return answer;
}

// Reports that the destination has no room and asks how to go on. The event is logged before the
// question, so it is recorded whatever the answer is and even if memory runs out. 431 selects the
// quota text and event 14997, other codes the disk-full text and 14009.
int DccTaskletStatus::ccMsgDiskFull(uint16_t, rCallBackData* data, int value, uint64_t, double,
                                    int) {
  operations::HandlerTrace trace("ccMsgDiskFull");
  clearMask(miniStat);
  const bool quota = value == kRcQuotaReached;
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "%s ==> %s%s%s\n", quota ? "Quota reached" : "Disk Full",
                                destFsText(data), orEmpty(data->destHl), orEmpty(data->destLl));
  logEvent(taskStatus, data, quota ? kEventQuotaReached : kEventDiskFull, data->destFsName,
           data->destHl, data->destLl);
  auto* msg = new (std::nothrow) DccTaskletMsgFailedPrompt(this, kMsgDiskFull);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->replyWanted.store(1, std::memory_order_relaxed);
  msg->rc = value;
  int copy = DccTaskletMsg::ccSetString(data->msgText, &msg->reasonText);
  if (copy == kCcRcOk) copy = DccTaskletMsg::ccSetString(data->fsName, &msg->objText);
  if (copy == kCcRcOk) copy = msg->ccSetFullName(data->destFsName, data->destHl, data->destLl);
  // Stands when the copy fails: the question is then not asked, 102 is returned and the object
  // counts as failed.
  int answer = kCcRcNoMemory;
  bool skipped = false;
  if (copy == kCcRcOk) {
    taskStatus->ccAddToMsgQueue(msg);
    ccProcessTaskletMsgNow(msg);
    answer = msg->answer;
    // This handler does not set secondFlag, so it is read after the answer: a 1 keeps the object
    // out of both counters. It has to be read before the message is deleted.
    skipped = msg->secondFlag == 1;
  }
  if (!skipped) {
    objectsFailed += 1;
    objectsProcessed += 1;
  }
  delete msg;
  return answer;
}

// ---- Questions without an object ---------------------------------------------------

namespace {

// A question whose message carries nothing but its id: the answer.
int askPrompt(DccTaskletStatus* t, uint16_t msgID) {
  auto* msg = new (std::nothrow) DccTaskletMsgPrompt(t, msgID);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->replyWanted.store(1, std::memory_order_relaxed);
  t->taskStatus->ccAddToMsgQueue(msg);
  t->ccProcessTaskletMsgNow(msg);
  int answer = msg->answer;
  delete msg;
  return answer;
}

// A question about the destination file space alone, with a size.
int askSizePrompt(DccTaskletStatus* t, uint16_t msgID, const rCallBackData* data,
                  uint64_t size) {
  auto* msg = new (std::nothrow) DccTaskletMsgNamePrompt(t, msgID);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->replyWanted.store(1, std::memory_order_relaxed);
  splitSize(size, &msg->sizeHi, &msg->sizeLo);
  // The high-level and low-level parts are empty, so just the file-space name is shown. A failed
  // copy ends before the message is queued, which is why it can be deleted here.
  if (msg->ccSetFullName(data->destFsName, "", "") == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  t->taskStatus->ccAddToMsgQueue(msg);
  t->ccProcessTaskletMsgNow(msg);
  int answer = msg->answer;
  delete msg;
  return answer;
}

}  // namespace

int DccTaskletStatus::ccMsgRestartNotPossible(uint16_t, rCallBackData*, int, uint64_t, double,
                                              int) {
  operations::HandlerTrace trace("ccMsgRestartNotPossible");
  return askPrompt(this, kMsgRestartNotPossible);
}

// One handler for three codes, each with a prompt of its own: 26, 27, and 28 by way of the
// default. The answer returns unchanged.
int DccTaskletStatus::ccMsgRestartRsm(uint16_t code, rCallBackData*, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgRestartRsm");
  switch (code) {
    case 26: return askPrompt(this, kMsgRestartRsmPrompt);
    case 27: return askPrompt(this, kMsgRestartRsmFailed);
    default: return askPrompt(this, kMsgRestartRsmComplete);  // 28
  }
}

int DccTaskletStatus::ccMsgRebootWarning(uint16_t, rCallBackData*, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgRebootWarning");
  return askPrompt(this, kMsgRebootWarning);
}

int DccTaskletStatus::ccMsgArchiveDeleteConfirm(uint16_t, rCallBackData*, int, uint64_t, double,
                                                int) {
  operations::HandlerTrace trace("ccMsgArchiveDeleteConfirm");
  return askPrompt(this, kMsgArchiveDeleteConfirm);
}

int DccTaskletStatus::ccMsgBackupDeleteConfirm(uint16_t, rCallBackData*, int, uint64_t, double,
                                               int) {
  operations::HandlerTrace trace("ccMsgBackupDeleteConfirm");
  return askPrompt(this, kMsgBackupDeleteConfirm);
}

int DccTaskletStatus::ccMsgDestLarger(uint16_t, rCallBackData* data, int, uint64_t bytes, double,
                                      int) {
  operations::HandlerTrace trace("ccMsgDestLarger");
  return askSizePrompt(this, kMsgDestLarger, data, bytes);
}

int DccTaskletStatus::ccMsgRKFRestWarning(uint16_t, rCallBackData* data, int, uint64_t bytes,
                                          double, int) {
  operations::HandlerTrace trace("ccMsgRKFRestWarning");
  return askSizePrompt(this, kMsgRKFRestWarning, data, bytes);
}

int DccTaskletStatus::ccMsgYesNoResponse(uint16_t, rCallBackData* data, int, uint64_t, double,
                                         int) {
  operations::HandlerTrace trace("ccMsgYesNoResponse");
  // The question's text travels through the mini statistics and not in the message, so without
  // them there is no place for it and 131 is returned before anything is asked.
  if (miniStat == nullptr) return 131;
  if (data->msgText != nullptr && data->msgText[0] != '\0') {
    miniStat->updateMask = 0;
    ccSetMiniText(miniStat->statusText, data->msgText);
  }
  return askPrompt(this, kMsgYesNoPrompt);
}

// Tells the user that a volume is needed and waits for the decision. The volume, the second text
// and the names are copied into the message, and the first copy that fails stops the rest, because
// copy is tested before each step.
int DccTaskletStatus::ccMsgWaitRs(uint16_t, rCallBackData* data, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgWaitRs");
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Wait for Tape ==> %s%s%s\n", destFsText(data),
                                orEmpty(data->destHl), orEmpty(data->destLl));
  auto* msg = new (std::nothrow) DccTaskletMsgWait(this, kMsgWaitRs);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->replyWanted.store(1, std::memory_order_relaxed);
  msg->waitFlag = 1;
  msg->mediaValue = data->noQueryMount;
  // The record holds the device class first and the volume second; the
  // message shows the volume as its volume and the device class as its
  // second text.
  int copy = DccTaskletMsg::ccSetString(data->mediaName2, &msg->volume);
  if (copy == kCcRcOk) copy = DccTaskletMsg::ccSetString(data->mediaName1, &msg->text2);
  if (copy == kCcRcOk) {
    // With this trace class on, the text for the worker's thread takes the place of the
    // destination's names, so the waits of parallel workers can be told apart.
    if (TR_TID) {
      char text[operations::kThreadIdTextSize];
      operations::ccThreadIdText(text, sizeof text);
      copy = msg->ccSetFullName(text, "", "");
    } else {
      copy = msg->ccSetFullName(data->destFsName, data->destHl, data->destLl);
    }
  }
  if (copy == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  ccProcessTaskletMsgNow(msg);
  int answer = msg->answer;
  delete msg;
  return answer;
}

int DccTaskletStatus::ccMsgKeyRs(uint16_t, rCallBackData* data, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgKeyRs");
  // Without the key record there is nothing to ask for: a caller's fault,
  // refused rather than asked.
  if (data->encrKey == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "ccMsgKeyRs: no key record\n");
    return kRcNoKeyRecord;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Wait for Key ==> %s%s%s\n", destFsText(data),
                                orEmpty(data->destHl), orEmpty(data->destLl));
  auto* msg = new (std::nothrow) DccTaskletMsgKey(this, kMsgKeyRs);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->replyWanted.store(1, std::memory_order_relaxed);
  // The key record and the three names are lent, not copied. They have to stay valid until the
  // answer is there, which holds because this thread waits in ccProcessTaskletMsgNow and deletes
  // the message before it returns to the owner of data.
  msg->keyContext = data->encrKey;
  msg->promptFs = data->destFsName;
  msg->promptHl = data->destHl;
  msg->promptLl = data->destLl;
  taskStatus->ccAddToMsgQueue(msg);
  ccProcessTaskletMsgNow(msg);
  int answer = msg->answer;
  delete msg;
  return answer;
}

// Takes back a success that ccMsgRestored counted before. With 5 completed and 5 processed, the
// numbers become 4 completed, 1 failed and still 5 processed. The handler waits for a reply, but
// its value is not used and the caller gets kCcRcNoAnswer.
int DccTaskletStatus::ccMsgEncNotAuthorized(uint16_t, rCallBackData* data, int, uint64_t, double,
                                            int) {
  operations::HandlerTrace trace("ccMsgEncNotAuthorized");
  objectsFailed += 1;
  objectsCompleted -= 1;  // counted when it was restored; may wrap, the block's sum wraps back
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Not Authorized to use encryption ==> %s%s%s\n",
                                orEmpty(data->fsName), orEmpty(data->hl), orEmpty(data->ll));
  auto* msg = new (std::nothrow) DccTaskletMsgEncNotAuthorized(this, kMsgEncNotAuthorized);
  if (msg == nullptr) return kCcRcNoAnswer;
  msg->replyWanted.store(1, std::memory_order_relaxed);
  msg->srcFs = data->fsName;
  msg->srcHl = data->hl;
  msg->srcLl = data->ll;
  taskStatus->ccAddToMsgQueue(msg);
  ccProcessTaskletMsgNow(msg);
  delete msg;
  return kCcRcNoAnswer;
}

// Asks for the next backup set volume. The payload works both ways: it takes the current order and
// number along, and after the wait the name, kind and flag are read from it. These are copied to
// data for the restore code; the return value says just whether there is a volume.
int DccTaskletStatus::ccMsgBackupSetGetVolume(uint16_t, rCallBackData* data, int, uint64_t,
                                              double, int) {
  operations::HandlerTrace trace("ccMsgBackupSetGetVolume");
  auto* msg = new (std::nothrow) DccTaskletMsgBackupset(this, kMsgBackupSetGetVolume);
  if (msg == nullptr) return kCcRcNoMemory;
  if (msg->payload == nullptr) {
    delete msg;
    return kCcRcNoMemory;
  }
  msg->replyWanted.store(1, std::memory_order_relaxed);
  // Emptied before asking, since an empty name is how a missing volume is recognised afterwards.
  msg->payload->volName[0] = '\0';
  msg->payload->volKind = data->volumeOrder;
  msg->payload->volFlag = data->volumeNumber;
  taskStatus->ccAddToMsgQueue(msg);
  ccProcessTaskletMsgNow(msg);
  int rc;
  if (msg->payload->volName[0] == '\0') {
    // The former volume is cleared as well, so that its name cannot be taken for the next one, and
    // the caller is told to abort.
    data->volumeName[0] = '\0';
    data->volumeOrder = 0;
    data->volumeNumber = 0;
    rc = kCcRcAbort;
  } else {
    data->volumeIsFile = msg->payload->answer;
    ccSetMiniText(data->volumeName, msg->payload->volName);
    data->volumeOrder = msg->payload->volKind;
    data->volumeNumber = msg->payload->volFlag;
    rc = kCcRcNoAnswer;
  }
  delete msg;
  return rc;
}

// ---- Operation-level notices ---------------------------------------------------------

namespace {

// The base message with an id and a code. Like the two helpers below it gives the message to the
// queue for good and returns kCcRcNoAnswer, since nobody is asked.
int queuePlain(DccTaskletStatus* t, uint16_t msgID, int32_t rc = 0) {
  auto* msg = new (std::nothrow) DccTaskletMsg(t, msgID);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->rc = rc;
  t->taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

// A notice with names and a return code.
int queueNamed(DccTaskletStatus* t, uint16_t msgID, int32_t rc, const char* fs, const char* hl,
               const char* ll) {
  auto* msg = new (std::nothrow) DccTaskletMsgName(t, msgID);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->rc = rc;
  if (msg->ccSetFullName(fs, hl, ll) == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  t->taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

// The notice of an object the server deleted, expired or marked, with its
// size.
int queueSized(DccTaskletStatus* t, uint16_t msgID, const rCallBackData* data) {
  // The prompt type is used here because it has the two size fields. replyWanted is not set, so
  // the message is a notice and nobody waits for it.
  auto* msg = new (std::nothrow) DccTaskletMsgNamePrompt(t, msgID);
  if (msg == nullptr) return kCcRcNoMemory;
  splitSize(objectSize(data), &msg->sizeHi, &msg->sizeLo);
  if (msg->ccSetFullName(data->destFsName, data->destHl, data->destLl) == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  t->taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

}  // namespace

// Sets status 5 and queues the start notice. The function state only chooses a word in the trace:
// 5 and 22 read Restore, everything else, a missing block included, reads Retrieve.
int DccTaskletStatus::ccMsgStartRs(uint16_t, rCallBackData*, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgStartRs");
  clearMask(miniStat);
  SetStatusMsg(5, 0, 0);
  DccStatusBlock* block = taskStatus->ccGetStatusBlock();
  int funcState = block != nullptr ? static_cast<int>(block->funcState) : 0;
  TRACE_Fkt(__FILE__, __LINE__)(
      TR_GENERAL, "%s processing starting...\n",
      funcState == kFuncRestore || funcState == kFuncRestoreAlso ? "Restore" : "Retrieve");
  return queuePlain(this, kMsgStartRs);
}

int DccTaskletStatus::ccMsgFinished(uint16_t, rCallBackData*, int value, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgFinished");
  return queuePlain(this, kMsgFinished, value);
}

int DccTaskletStatus::ccMsgWaitMsg(uint16_t, rCallBackData*, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgWaitMsg");
  // Makes ccMsgRestoring set status 2 for the objects that follow, in place of 1.
  waiting = 1;
  return queuePlain(this, kMsgWaitMsg);
}

int DccTaskletStatus::ccMsgWaitForFiles(uint16_t, rCallBackData*, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgWaitForFiles");
  if (miniStat != nullptr) miniStat->updateMask = kMaskWaitForFiles;
  SetStatusMsg(6, 0, 0);
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "Waiting for restore files from the server...\n");
  return queuePlain(this, kMsgWaitForFiles);
}

int DccTaskletStatus::ccMsgFilesProcessed(uint16_t, rCallBackData* data, int, uint64_t, double,
                                          int) {
  operations::HandlerTrace trace("ccMsgFilesProcessed");
  auto* msg = new (std::nothrow) DccTaskletMsgFilesProcessed(this, kMsgFilesProcessed);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->filesProcessed = data->filesCount;
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgNullSymlink(uint16_t, rCallBackData* data, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgNullSymlink");
  return queueNamed(this, kMsgNullSymlink, 0, data->destFsName, data->destHl, data->destLl);
}

int DccTaskletStatus::ccMsgDirRest(uint16_t, rCallBackData* data, int value, uint64_t, double,
                                   int) {
  operations::HandlerTrace trace("ccMsgDirRest");
  TRACE_Fkt(__FILE__, __LINE__)(TR_AUDIT, "Directory Restored (\?\?\?) ==> %s%s%s\n",
                                destFsText(data), orEmpty(data->destHl), orEmpty(data->destLl));
  return queueNamed(this, kMsgDirRest, value, data->destFsName, data->destHl, data->destLl);
}

int DccTaskletStatus::ccMsgEncWrongKey(uint16_t, rCallBackData* data, int value, uint64_t, double,
                                       int) {
  operations::HandlerTrace trace("ccMsgEncWrongKey");
  // The file space goes in its shown form here, so that a root file space does not double the
  // delimiter in front of the high-level name; ccMsgDirRest passes the plain name.
  return queueNamed(this, kMsgEncWrongKey, value, destFsText(data), data->destHl, data->destLl);
}

int DccTaskletStatus::ccMsgEncSkipChecksum(uint16_t, rCallBackData* data, int value, uint64_t,
                                           double, int) {
  operations::HandlerTrace trace("ccMsgEncSkipChecksum");
  return queueNamed(this, kMsgEncSkipChecksum, value, destFsText(data), data->destHl,
                    data->destLl);
}

// Announces the stages of reopening a session, codes 20 to 24. The stage appears twice: as the
// third value of status 4 and as subState of the message. Only code 21 brings a text along.
int DccTaskletStatus::ccMsgReopenRs(uint16_t code, rCallBackData* data, int, uint64_t, double,
                                    int) {
  operations::HandlerTrace trace("ccMsgReopenRs");
  uint16_t variant = restoreReopenVariant(code);
  clearMask(miniStat);
  SetStatusMsg(4, 0, 0);
  SetStatusMsg(4, 0, variant);
  auto* msg = new (std::nothrow) DccTaskletMsgReopen(this, kMsgReopenRs);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->subState = variant;
  // Without the text the notice still tells that the session is reopened.
  if (code == 21) DccTaskletMsg::ccSetString(data->reopenText, &msg->text);
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

// Counts a deleted archive object three ways, as completed, processed and deleted, then shows it
// in the mini statistics. The counters and the display stand even if the notice fails with 102.
int DccTaskletStatus::ccMsgArchiveDelete(uint16_t, rCallBackData* data, int, uint64_t, double,
                                         int) {
  operations::HandlerTrace trace("ccMsgArchiveDelete");
  objectsCompleted += 1;
  objectsProcessed += 1;
  objectsDeleted += 1;
  showObject(miniStat, data);
  return queueSized(this, kMsgArchiveDelete, data);
}

// An expired object is processed and expired but not completed, which sets it apart from
// ccMsgBackupDelete. The audit record is written after the queueing, whatever its result, so rc is
// kept until the end.
int DccTaskletStatus::ccMsgBackupExpire(uint16_t, rCallBackData* data, int, uint64_t, double,
                                        int) {
  operations::HandlerTrace trace("ccMsgBackupExpire");
  objectsProcessed += 1;
  objectsExpired += 1;
  showObject(miniStat, data);
  int rc = queueSized(this, kMsgBackupExpire, data);
  LogMessageToAuditLog(data->auditLogging, 1, kAuditExpired, destFsText(data),
                       orEmpty(data->destHl), orEmpty(data->destLl));
  return rc;
}

int DccTaskletStatus::ccMsgDeleteGroup(uint16_t, rCallBackData* data, int, uint64_t, double, int) {
  operations::HandlerTrace trace("ccMsgDeleteGroup");
  objectsProcessed += 1;
  objectsDeleted += 1;
  showObject(miniStat, data);
  return queueSized(this, kMsgDeleteGroup, data);
}

int DccTaskletStatus::ccMsgRetentionEvent(uint16_t, rCallBackData* data, int, uint64_t, double,
                                          int) {
  operations::HandlerTrace trace("ccMsgRetentionEvent");
  objectsProcessed += 1;
  retentionEvents += 1;
  showObject(miniStat, data);
  return queueSized(this, kMsgRetentionEvent, data);
}

int DccTaskletStatus::ccMsgBackupDelete(uint16_t, rCallBackData* data, int, uint64_t, double,
                                        int) {
  operations::HandlerTrace trace("ccMsgBackupDelete");
  objectsCompleted += 1;
  objectsProcessed += 1;
  objectsDeleted += 1;
  showObject(miniStat, data);
  int rc = queueSized(this, kMsgBackupDelete, data);
  LogMessageToAuditLog(data->auditLogging, 1, kAuditDeleted, destFsText(data),
                       orEmpty(data->destHl), orEmpty(data->destLl));
  return rc;
}

// Copies a remote operation's numbers, its optional block and up to eight texts into one message.
// Copying the plain values cannot fail; the block and the texts can run out of memory, and the
// first failure stops both loops, as copy is part of their conditions.
int DccTaskletStatus::ccMsgRemoteOperation(uint16_t, rCallBackData* data, int, uint64_t, double,
                                           int) {
  operations::HandlerTrace trace("ccMsgRemoteOperation");
  auto* msg = new (std::nothrow) DccTaskletMsgRemoteOperation(this, kMsgRemoteOperation);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->subState = 7;
  msg->opNumber = data->opNumber;
  msg->startDate = data->opStartDate;
  msg->byteValues1[0] = data->opBytes1[0];
  msg->byteValues1[1] = data->opBytes1[1];
  msg->count = data->opCount;
  for (int i = 0; i < 3; ++i) msg->byteValues2[i] = data->opBytes2[i];
  const char* texts[6] = {data->fsName, data->hl, data->ll,
                          data->destFsName, data->destHl, data->destLl};
  int copy = data->opBlock != nullptr ? msg->ccSetBlock(data->opBlock) : kCcRcOk;
  for (int i = 0; i < 6 && copy == kCcRcOk; ++i)
    copy = DccTaskletMsg::ccSetString(texts[i], &msg->texts1[i]);
  for (int i = 0; i < 2 && copy == kCcRcOk; ++i)
    copy = DccTaskletMsg::ccSetString(data->opTexts[i], &msg->texts2[i]);
  if (copy == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}

int DccTaskletStatus::ccMsgLanFreeStats(uint16_t, rCallBackData* data, int, uint64_t, double,
                                        int) {
  operations::HandlerTrace trace("ccMsgLanFreeStats");
  auto* msg = new (std::nothrow) DccTaskletMsgLanFreeStats(this, kMsgLanFreeStats);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->counters[0] = data->lfBytesSent;
  msg->counters[1] = data->lfBytesRecv;
  msg->counters[2] = data->lfDataBytesSent;
  msg->counters[3] = data->lfDataBytesRecv;
  // Returns what the queue reports, where the other notices return kCcRcNoAnswer.
  return taskStatus->ccAddToMsgQueue(msg);
}

// Puts one line of text in two places, the mini statistics and a message for the queue. Without
// mini statistics neither happens and 131 is returned.
int DccTaskletStatus::ccMsgStatusMessage(uint16_t, rCallBackData* data, int, uint64_t, double,
                                         int) {
  operations::HandlerTrace trace("ccMsgStatusMessage");
  if (miniStat == nullptr) return 131;
  miniStat->updateMask = 0;
  ccSetMiniText(miniStat->statusText, data->msgText);
  auto* msg = new (std::nothrow) DccTaskletMsgStatus(this, kMsgStatus);
  if (msg == nullptr) return kCcRcNoMemory;
  msg->statusKind = 16;
  // An output object finds the line in slot 3. Because it is a copy, the caller may change or
  // clear msgText as soon as this returns.
  if (DccTaskletMsg::ccSetString(data->msgText, &msg->texts[3]) == kCcRcNoMemory) {
    delete msg;
    return kCcRcNoMemory;
  }
  taskStatus->ccAddToMsgQueue(msg);
  return kCcRcNoAnswer;
}
