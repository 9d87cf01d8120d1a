#include "common/sources/remote_monitor.h"

#include "common/comm/session.h"
#include "common/files/attrib.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/platform/threads.h"
#include "common/restore/restore_callback_data.h"
#include "common/verbs/remote_op_verbs.h"

namespace {

constexpr int kRcBadArgument = 109;
constexpr int kRcStop = 101;
// The internal mark of an operation that has ended; returned as 0.
constexpr int kRcDone = 121;
constexpr int kFirstIntervalSeconds = 3;

void realDelay(int milliseconds) { psThreadDelay(milliseconds); }
sources::MonitorDelay gDelay = realDelay;

// One progress answer of the server.
struct Answer {
  uint32_t processID = 0;
  nfDate procEndTime{};
  uint32_t elapsedTime = 0;
  uint64_t bytesMoved = 0;  // cumulative
  uint8_t status = 0;
  uint8_t abortReasonCode = 0;
  uint8_t percentComplete = 0;
  uint16_t statusQryDelay = kRemoteOpDefaultDelay;
};

// What one monitoring call remembers between polls.
struct Monitor {
  monProcSpec_t* spec;
  TxnBlock* block;
  uint64_t reported = 0;  // the cumulative count at the previous byte report
  int32_t subCode = 0;    // the block's status sub-code
  // The bytes since the previous report; remembers the cumulative count.
  uint64_t delta(const Answer& a) {
    const uint64_t d = a.bytesMoved >= reported ? a.bytesMoved - reported : 0;
    reported = a.bytesMoved;
    return d;
  }
};

fileSpec_t* opSpec(const Monitor& m) {
  return m.spec->opRecord != nullptr ? m.spec->opRecord->fileSpec : nullptr;
}

// ---- A backup ---------------------------------------------------------------------

int post(Monitor& m, int code, TxnBlock* item) {
  return m.spec->backupCallback(code, item, m.spec->cbData);
}

int postStatus(Monitor& m) {
  statusRec_t rec{};
  rec.lead1 = m.block->action;
  rec.kind = m.subCode;
  rec.fileSpec = opSpec(m);
  return post(m, 83, reinterpret_cast<TxnBlock*>(&rec));
}

int postProgress(Monitor& m, const Answer& a) {
  _TimerMsg rec{};
  rec.timerKind = kTimerServerProgress;
  rec.serverBytes = m.delta(a);
  rec.percent = a.percentComplete;
  rec.processID = a.processID;
  rec.procEndTime = a.procEndTime;
  rec.elapsedTime = a.elapsedTime;
  rec.status = a.status;
  rec.abortReasonCode = a.abortReasonCode;
  return post(m, 67, reinterpret_cast<TxnBlock*>(&rec));
}

// The end of a failed or cancelled operation: processed, then failed.
void postFailed(Monitor& m, int rc) {
  m.block->rc = rc;
  txnSetFailInfo(m.block, m.spec->opRecord);
  m.block->fileSpec = opSpec(m);
  post(m, 68, m.block);
  post(m, 66, m.block);
}

int stopped(int callbackResult) { return callbackResult == kRcStop ? kRcStop : 0; }

int actBackup(Monitor& m, const Answer& a) {
  switch (a.status) {
    case 1: {
      int r = stopped(postStatus(m));
      int p = stopped(postProgress(m, a));
      return r != 0 ? r : p;
    }
    case 2:
      postProgress(m, a);
      m.block->rc = 0;
      m.block->fileSpec = opSpec(m);
      m.block->attrib = Attrib{};
      m.block->attrib.size = a.bytesMoved;
      post(m, 68, m.block);
      post(m, 69, m.block);
      post(m, 65, m.block);
      return kRcDone;
    case 3:
      postProgress(m, a);
      postFailed(m, kRcStop);
      return kRcStop;
    case 4:
      m.subCode = 10;
      return stopped(postStatus(m));
    case 5:
      if (m.block->rc == 1) return 0;
      m.block->rc = 1;
      return stopped(post(m, 70, m.block));
    case 6:
    case 7:
    case 8:
      postProgress(m, a);
      postFailed(m, a.abortReasonCode);
      return kRcDone;
    case 9: {
      int r = 0;
      if (m.subCode != 12) {
        m.subCode = 12;
        r = stopped(postStatus(m));
      }
      int p = stopped(postProgress(m, a));
      return r != 0 ? r : p;
    }
    case 10:
      if (m.subCode == 13) return 0;
      m.subCode = 13;
      return stopped(postStatus(m));
    default:
      return 0;
  }
}

// ---- A restore ---------------------------------------------------------------------

int call(Monitor& m, int code, int rc, uint64_t value, int flag) {
  return m.spec->restoreCallback(code, m.spec->rcbData, m.spec->cbData, rc, value, 0.0, flag);
}

uint64_t objectSize(const Monitor& m) {
  const rCallBackData* d = m.spec->rcbData;
  return d != nullptr && d->attrib != nullptr ? d->attrib->size : 0;
}

// Stores the answer in the restore data and reports the bytes (code 48).
int reportProgress(Monitor& m, const Answer& a) {
  const uint64_t d = m.delta(a);
  if (rCallBackData* data = m.spec->rcbData) {
    data->opNumber = static_cast<int32_t>(a.processID);
    data->opEndDate = a.procEndTime;
    data->opElapsedTime = a.elapsedTime;
    data->opCount = d;
    data->percent = a.percentComplete;
    data->opBytes2[0] = a.status;
    data->opBytes2[1] = a.abortReasonCode;
  }
  return call(m, 48, 0, d, 0);
}

int actRestore(Monitor& m, const Answer& a) {
  switch (a.status) {
    case 1:
    case 4:
      return stopped(reportProgress(m, a));
    case 2:
      reportProgress(m, a);
      call(m, 3, kRcDone, a.bytesMoved, 1);
      call(m, 9, 0, objectSize(m), 1);
      return kRcDone;
    case 3:
      reportProgress(m, a);
      call(m, 4, kRcStop, objectSize(m), 1);
      return kRcStop;
    case 5: {
      rCallBackData* d = m.spec->rcbData;
      if (d != nullptr && d->opBytes2[0] == 5) return 0;
      if (d != nullptr) d->opBytes2[0] = 5;
      return stopped(call(m, 15, 0, a.bytesMoved, 0));
    }
    case 6:
    case 7:
    case 8:
      reportProgress(m, a);
      call(m, 4, a.abortReasonCode, objectSize(m), 1);
      // A failure without a reason leaves the operation to be asked again.
      return a.abortReasonCode;
    default:
      return 0;
  }
}

}  // namespace

namespace sources {

void monSetDelayForTests(MonitorDelay delay) { gDelay = delay != nullptr ? delay : realDelay; }

}  // namespace sources

int monitorProcess(monProcSpec_t* spec) {
  if (spec == nullptr || spec->sess == nullptr || spec->opRecord == nullptr)
    return kRcBadArgument;
  TxnBlock local{};
  Monitor m{spec, spec->txnBlock != nullptr ? spec->txnBlock : &local};
  Sess_o* sess = spec->sess;
  int interval = kFirstIntervalSeconds;
  for (;;) {
    gDelay(interval * 1000);
    sess->sessLock(GETLOCK);
    Answer a;
    int rc = cuSendRemoteOpProgress(sess, spec->opRecord->opToken);
    if (rc == 0)
      rc = cuGetRemoteOpProgressResp(sess, &a.processID, &a.procEndTime, &a.elapsedTime,
                                     &a.bytesMoved, &a.status, &a.abortReasonCode,
                                     &a.percentComplete, &a.statusQryDelay);
    if (rc != 0) {
      sess->sessLock(FREELOCK);
      TRACE_Fkt(__FILE__, __LINE__)(TR_NAS, "monitorProcess(): progress query failed rc=%d\n", rc);
      return rc;
    }
    TRACE_Fkt(__FILE__, __LINE__)(TR_NAS, "monitorProcess(): process %u status %u reason %u %u%%\n",
                                  a.processID, a.status, a.abortReasonCode, a.percentComplete);
    int result = 0;
    if (spec->restoreCallback != nullptr)
      result = actRestore(m, a);
    else if (spec->backupCallback != nullptr)
      result = actBackup(m, a);
    else if (a.status == 2 || (a.status >= 6 && a.status <= 8))
      result = kRcDone;  // nothing to report, but the operation has ended
    else if (a.status == 3)
      result = kRcStop;
    sess->sessLock(FREELOCK);
    if (result == kRcDone) return 0;
    if (result != 0) return result;
    interval = a.statusQryDelay;
  }
}
