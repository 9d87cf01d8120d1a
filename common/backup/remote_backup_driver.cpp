/*
 * Runs a backup, or the killing of one, on another client over a client-to-client session and
 * turns the agent's answers into local status posts. baHandleRemote opens or reuses the session
 * kept in the backup object, sends one request, then feeds received verbs to a Relay until the
 * transaction ends or an error comes back. The Relay gathers failures and a user abort across
 * those verbs, and its failure state decides the final return code. Session traffic goes through
 * the replaceable, process-wide table gCalls.
 */
#include "common/backup/remote_backup_driver.h"

#include <cstring>
#include <memory>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/comm/c2c_session.h"
#include "common/comm/inter_client_verbs.h"
#include "common/comm/session.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_records.h"
#include "common/platform/big_endian.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadArgument = 109;
constexpr int kRcAborted = 140;
constexpr int kRcUserAbort = 101;
constexpr uint8_t kExtendedVerb = 8;
constexpr uint8_t kVoteAbort = 2;
constexpr uint16_t kAnswerGoOn = 1;
constexpr uint16_t kAnswerStop = 2;
constexpr uint32_t kVerbQuestion = 0x10D00;
constexpr uint8_t kStatsProgress = 1;
constexpr uint8_t kStatsFinal = 2;
constexpr uint8_t kStatsMessages = 3;
constexpr int32_t kSubCodeRemoteText = 11;
constexpr int32_t kSubCodeMessage = 37;

// These wrappers give C2C's member functions the plain function shape that RemoteCalls stores;
// icBackupSend already has that shape and goes into the table directly.
int realInit(C2C* c, int16_t* h, const char* local, const char* multi, const char* remote,
             const char* address, const char* port, clientOptions* o, Sess_o* s) {
  return c->C2CInitSession(h, local, multi, remote, address, port, o, s);
}
uint8_t* realGetBuffer(C2C* c, int16_t h) { return c->C2CGetVerbBuffer(h); }
int realSend(C2C* c, int16_t h) { return c->C2CSendVerbBuffer(h); }
int realRecvState(C2C* c, int16_t h) { return c->C2CPutSessInRecvState(h); }
int realRecv(C2C* c, int16_t h) { return c->C2CRecvVerbBuffer(h); }
int realEnd(C2C* c, int16_t h) { return c->C2CEndSession(h); }
int realKill(C2C* c, int16_t h, uint16_t pid) { return icKillProcessSend(c, h, pid); }

const backup::RemoteCalls kReal = {realInit, realGetBuffer, realSend,    realRecvState,
                                   realRecv, realEnd,       icBackupSend, realKill};
backup::RemoteCalls gCalls = kReal;

// Overwrites a slot only for a non-null pointer, so a partly filled record leaves the other slots
// as they were.
template <typename F>
void take(F& slot, F given) {
  if (given != nullptr) slot = given;
}

// One remote request's relay.
struct Relay {
  backupPrivObject_t* obj;
  backupSpec* spec;
  // Latched by post and not cleared again, so one abort answer holds for the rest of this request.
  bool userAbort = false;
  // Wins over passResult: once true, baHandleRemote returns 5750 whatever passResult holds.
  bool remoteFailed = false;
  int passResult = 0;
  // Running total of the last progress verb. It starts at 0, so the first report counts in full.
  uint64_t lastTotal = 0;
  double lastTime = 0;

  // Hands a record to the status callback. The code tells the callback what the pointer really is:
  // 83 carries a statusRec_t and 67 a _TimerMsg behind the TxnBlock pointer. The relay's methods
  // ignore the result, so a user abort reaches the agent only through userAbort at the next
  // question.
  int post(int code, TxnBlock* record) {
    if (obj->statusCallback == nullptr) return kRcAborted;
    const int rc = obj->statusCallback(code, record, obj->callbackData);
    if (rc == kRcUserAbort) userAbort = true;
    return rc;
  }
  // Posts whatever rc is given, 0 included, so objectResult also uses it for objects that
  // succeeded. The file specification is only lent: objectResult deletes its own right after the
  // post, so the callback must not keep the pointer.
  void postFailed(fileSpec_t* fs, int rc) {
    TxnBlock item{};
    item.action = 1;
    item.fileSpec = fs;
    item.rc = rc;
    post(66, &item);
  }
  // The record lives on the stack and the text is borrowed, so both are good only during the
  // callback.
  void postText(int32_t subCode, const char* text) {
    statusRec_t rec{};
    rec.kind = subCode;
    rec.subCode = subCode;
    rec.text = text;
    post(83, reinterpret_cast<TxnBlock*>(&rec));
  }
  void logFailure(const char* text, int rc) {
    char* message = nullptr;
    nlLogMessage(message, 5281, spec->remoteNodeName, spec->remoteAddress,
                 obj->sessP->sessGetString(75), text, rc);
    if (message != nullptr) vltFree(message, __FILE__, __LINE__);
  }

  // Turns the agent's vote and reason into the outcome of the request. For a backup, vote 2 with
  // reason 0 leaves remoteFailed alone and gives 140, while vote 1 with reason 7 sets it and gives
  // 5750. For a kill request a bad vote or a reason sets remoteFailed, and nothing is posted or
  // logged.
  int endOfTransaction(const uint8_t* verb) {
    uint8_t vote = 0;
    uint16_t reason = 0;
    int rc = iccuUnpackEndTxn(verb, &vote, &reason);
    if (rc != 0) return rc;
    if (vote == kVoteAbort || reason != 0) {
      if (spec->remoteKillPid == 0) {
        postFailed(spec->fileSpecP, reason);
        logFailure("---\n", reason);
        if (reason != 0) remoteFailed = true;
      } else {
        remoteFailed = true;
      }
      passResult = kRcAborted;
    }
    // A kill request ends the session even when bEndRemoteSess is 0. Otherwise the session stays
    // open, and bRemoteSessOpen lets the next request on this object reuse it.
    if (spec->bEndRemoteSess != 0 || spec->remoteKillPid != 0) {
      gCalls.endSession(obj->c2cP, static_cast<int16_t>(obj->c2cSessHandle));
      obj->bRemoteSessOpen = 0;
    }
    return 0;
  }

  // Packs the answer over the question in the same verb buffer and sends it, so nothing of the
  // question can be read after packing.
  int question(uint8_t* verb) {
    int rc = iccuPackResponse(verb, userAbort ? kAnswerStop : kAnswerGoOn);
    if (rc != 0) return rc;
    return gCalls.sendVerbBuffer(obj->c2cP, static_cast<int16_t>(obj->c2cSessHandle));
  }

  // Posts each object twice: 66 with its result, then 83 with the mapped message text. A non-zero
  // result is also logged and marks the request failed, but the method still returns 0 so that the
  // relay goes on to the next verb.
  int objectResult(const uint8_t* verb) {
    auto resp = std::make_unique<diBackupResp_t>();
    int rc = iccuUnpackDiBackupResp(verb, resp.get());
    if (rc != 0) return rc;
    fileSpec_t* fs = fmNewFileSpec(resp->fs, resp->hl, resp->ll);
    if (fs == nullptr) return kRcNoMemory;
    postFailed(fs, resp->resultCode);
    fmDeleteFileSpec(fs);
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "%s: diBackupResp result code is %d\n",
                                  "baHandleRemote", resp->resultCode);
    char* text = nullptr;
    nlsprintf(text, DccRCMap::ccMap(resp->resultCode));
    postText(kSubCodeMessage, text != nullptr ? text : "");
    if (resp->resultCode != 0) {
      logFailure(text != nullptr ? text : "", resp->resultCode);
      remoteFailed = true;
    }
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return 0;
  }

  int statistics(const uint8_t* verb) {
    auto stats = std::make_unique<diStatsNew_t>();
    int rc = iccuUnpackDiStatsNew(verb, stats.get());
    if (rc != 0) return rc;
    switch (stats->tsType) {
      case kStatsProgress: {
        const double now = GetTodSeconds();
        _TimerMsg timer{};
        timer.timerKind = kTimerDataSent;
        // The agent sends running totals while the local record wants the increase: totals of 1000
        // and then 1500 give 1000 and 500. The comparison keeps the unsigned subtraction from
        // wrapping when a total is below the last one; that report counts 0 bytes.
        timer.byteCount = stats->totalBytes >= lastTotal ? stats->totalBytes - lastTotal : 0;
        timer.elapsed = (now - lastTime) * 1e6;  // the record counts microseconds
        timer.forCurrentObject = 0;
        lastTotal = stats->totalBytes;
        lastTime = now;
        post(67, reinterpret_cast<TxnBlock*>(&timer));
        break;
      }
      case kStatsFinal:
        TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                      "baHandleRemote(): remote statistics: %u objects, %llu bytes\n",
                                      stats->objectsCompleted,
                                      static_cast<unsigned long long>(stats->totalBytes));
        break;
      case kStatsMessages:
        // The count comes from the verb, so the loop is bounded by kIccuMaxMiniStats as well.
        for (uint32_t i = 0; i < stats->numMiniStat && i < kIccuMaxMiniStats; ++i)
          postText(kSubCodeRemoteText, stats->miniStatList[i].text1);
        postText(kSubCodeMessage, stats->statusMsg);
        break;
      // Other statistics kinds are passed over without an error, unlike an unknown verb, which
      // ends the relay.
      default:
        break;
    }
    return 0;
  }

  // Step 5: one verb; done is set by the end of the transaction.
  int handleOne(bool* done) {
    const int16_t handle = static_cast<int16_t>(obj->c2cSessHandle);
    // The session is put into receive state before each receive, also right after question has
    // sent an answer.
    int rc = gCalls.putSessInRecvState(obj->c2cP, handle);
    if (rc == 0) rc = gCalls.recvVerbBuffer(obj->c2cP, handle);
    if (rc != 0) return rc;
    uint8_t* verb = gCalls.getVerbBuffer(obj->c2cP, handle);
    if (verb == nullptr) return -1;
    // The four-byte verb type at offset 4 is read only when byte 2 marks the verb as extended.
    if (verb[2] != kExtendedVerb) return backup::kRcUnexpectedVerb;
    switch (GetFour(verb + 4)) {
      case VB_diEndTxn:
        *done = true;
        return endOfTransaction(verb);
      case kVerbQuestion:
        return question(verb);
      case VB_diBackupResp:
        return objectResult(verb);
      case VB_diStatsNew:
        return statistics(verb);
      default:
        return backup::kRcUnexpectedVerb;
    }
  }
};

// Step 2: a session to the remote client unless one is open.
int openSession(backupPrivObject_t* obj, backupSpec* spec, Relay* relay) {
  // An open session is reused, and the node, address and port in spec are then not looked at.
  if (obj->bRemoteSessOpen != 0) return 0;
  // The C2C object stays in obj even if the session fails to start, so a later call does not
  // allocate another.
  if (obj->c2cP == nullptr) {
    obj->c2cP = new (std::nothrow) C2C(1);
    if (obj->c2cP == nullptr) return kRcNoMemory;
  }
  Sess_o* sess = obj->sessP;
  int16_t handle = 0;
  int rc = gCalls.initSession(obj->c2cP, &handle, sess->sessGetString(76), sess->sessGetString(75),
                              spec->remoteNodeName, spec->remoteAddress, spec->remotePort,
                              const_cast<clientOptions*>(sessOptionsInForce(sess)), sess);
  if (rc != 0) {
    // A failed start is posted as well as returned; later send and receive failures are only
    // returned.
    relay->postFailed(spec->fileSpecP, rc);
    return rc;
  }
  obj->c2cSessHandle = static_cast<uint8_t>(handle);
  obj->bRemoteSessOpen = 1;
  return 0;
}

void fillRequest(const backupSpec* spec, diBackupReq_t* req) {
  *req = diBackupReq_t{};
  const fileSpec_t* fs = spec->fileSpecP;
  req->confirms = 10;  // the request kind of a backup
  req->node = spec->remoteNodeName;
  req->fs = fs->fs;
  req->hl = fs->hl;
  req->ll = fs->ll;
  req->backupType = static_cast<uint8_t>(spec->backType);
  req->fullyWildcarded = static_cast<uint8_t>(spec->isFullyWildcarded);
  req->wildcarded = static_cast<uint8_t>(spec->isWildcarded);
  req->isSubdirsIncluded = static_cast<uint8_t>(spec->isSubdirsIncluded);
  req->backupVolInfo = static_cast<uint8_t>(spec->bProcRoot);
  req->dirsOnly = static_cast<uint8_t>(spec->dirsOnly);
  req->filesOnly = static_cast<uint8_t>(spec->filesOnly);
  req->journaled = static_cast<uint8_t>(spec->bUseJournal);
  req->isEntireFilespace = static_cast<uint8_t>(spec->isEntireFilespace);
  req->solveSparseTree = static_cast<uint8_t>(spec->bSkipBase);
  req->compression = spec->compression;
  req->compressAlways = static_cast<uint8_t>(spec->compressAlways);
  req->incrSpeed = spec->queryMethod;
  req->objectType = spec->objectType;
  req->finished = static_cast<uint8_t>(spec->bEndRemoteSess);
  // The two option texts travel unchanged; nothing here reads them.
  req->optFilePath = spec->remoteOptions1;
  req->overrideInclExclList = spec->remoteOptions2;
}

}  // namespace

namespace backup {

// Starts from the real calls each time, so replacements do not add up: a record with only
// initSession set brings the other seven back to the real ones.
void setRemoteCalls(const RemoteCalls* calls) {
  gCalls = kReal;
  if (calls == nullptr) return;
  take(gCalls.initSession, calls->initSession);
  take(gCalls.getVerbBuffer, calls->getVerbBuffer);
  take(gCalls.sendVerbBuffer, calls->sendVerbBuffer);
  take(gCalls.putSessInRecvState, calls->putSessInRecvState);
  take(gCalls.recvVerbBuffer, calls->recvVerbBuffer);
  take(gCalls.endSession, calls->endSession);
  take(gCalls.backupSend, calls->backupSend);
  take(gCalls.killProcessSend, calls->killProcessSend);
}

}  // namespace backup

int baHandleRemote(backupPrivObject_t* obj, backupSpec* spec) {
  if (obj == nullptr || spec == nullptr || spec->fileSpecP == nullptr || obj->sessP == nullptr)
    return kRcBadArgument;
  // Checked after the arguments but before any session work, so a bypassed request returns 0 with
  // nothing sent or posted.
  if (TEST_VSS_EXPIMP.on && TEST_VSS_EXPIMP.value == 3) {
    LogMsg("baHandleRemote(): VSSEXPIMP TESTFLAG - bypassing offload.\n");
    return 0;
  }
  Relay relay{obj, spec};
  // Without this the first progress record would measure its time from 0 instead of from the start
  // of this request.
  relay.lastTime = GetTodSeconds();
  int rc = openSession(obj, spec, &relay);
  if (rc != 0) return rc;
  const int16_t handle = static_cast<int16_t>(obj->c2cSessHandle);
  if (spec->remoteKillPid == 0) {
    diBackupReq_t req;
    fillRequest(spec, &req);
    rc = gCalls.backupSend(obj->c2cP, handle, &req);
    if (rc != 0) return rc;
    TxnBlock item{};
    item.action = 1;
    item.fileSpec = spec->fileSpecP;
    // Posted once the request has gone out, not when the agent has stored anything. An abort
    // answered here waits for the agent's next question.
    relay.post(68, &item);
  } else {
    rc = gCalls.killProcessSend(obj->c2cP, handle, static_cast<uint16_t>(spec->remoteKillPid));
    if (rc != 0) return rc;
  }
  bool done = false;
  while (!done) {
    // Each pass handles one verb. An error leaves at once, without waiting for the end of the
    // transaction.
    rc = relay.handleOne(&done);
    if (rc != 0) return rc;
  }
  return relay.remoteFailed ? backup::kRcRemoteFailed : relay.passResult;
}
