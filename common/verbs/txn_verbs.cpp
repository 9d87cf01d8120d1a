/*
 * Builds the fixed-layout verbs that begin, vote on and confirm a transaction, sends them through
 * the session, and checks the answers that come back. A sender obtains a buffer, clears the verb's
 * fixed length, stores its fields from byte 4 on and leaves the header and the send to one shared
 * helper. Readers test type and length before touching a field, so a broken answer leaves the
 * caller's outputs as they were. The two flush loops reuse the answer senders to turn down a
 * server's requests while they read a stream to its end.
 */
#include "common/verbs/txn_verbs.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/verb_framing.h"

using verbs::kVerbRcProtocol;

namespace {

// A vote and its answer share one type, 19 or 60 in both directions, while a confirm sent as 9 is
// answered as 10.
constexpr uint32_t kBeginTxn = 18;
constexpr uint32_t kBeginTxnEnhanced = 196;
constexpr uint32_t kEndTxn = 19;
constexpr uint32_t kEndTxnEnhanced = 60;
constexpr uint32_t kConfirm = 9;
constexpr uint32_t kConfirmResp = 10;
constexpr uint32_t kConfirmRespNum = 86;
constexpr uint32_t kMediaMount = 87;
constexpr uint32_t kMediaMountResp = 88;
constexpr uint32_t kEndTxnResp = 84;
constexpr uint32_t kEndNoQueryRestore = 85;
constexpr uint32_t kEndObjectNoQueryRestore = 0x1700;

// Fixed lengths, header included.
constexpr uint32_t kBeginTxnLength = 4;
constexpr uint32_t kBeginTxnEnhancedLength = 20;
constexpr uint32_t kEndTxnLength = 6;
constexpr uint32_t kEndTxnEnhancedLength = 28;
constexpr uint32_t kConfirmLength = 4;
constexpr uint32_t kConfirmRespLength = 5;
constexpr uint32_t kConfirmRespNumLength = 7;
constexpr uint32_t kMediaMountRespLength = 5;
constexpr uint32_t kEndTxnRespLength = 6;
// Where the fields a parser reads end: an answer shorter than that is broken.
constexpr uint32_t kEndTxnFieldsEnd = 6;
// The last field read is four bytes at offset 18, so 18 + 4 = 22. An answer of 22 to 27 bytes is
// therefore accepted although the request has 28.
constexpr uint32_t kEndTxnEnhancedFieldsEnd = 22;
constexpr uint32_t kConfirmRespFieldsEnd = 5;

constexpr uint8_t kServerBitFilesOnly = 18;  // server version 3.7.4.0
constexpr uint8_t kServerBitEndTxnEnhanced = 23;  // server version 5.1
constexpr uint16_t kEndTxnEnhancedVersion = 1;

constexpr uint8_t kAttrRestore = 43;     // media mounts are answered
constexpr uint8_t kAttrBufferPool = 66;  // verbs travel in the method's buffers
constexpr uint8_t kAttrCallerBuffer = 68;

// A confirmation answer is built in the caller's small buffer unless the
// session works with a buffer pool, whose buffers the method takes over.
constexpr uint32_t kSmallVerbBuffer = 8;

// The result is null only when the pool gives no buffer. Without a pool the verb is built in own,
// so its length must fit there: the longest answer takes 7 of the 8 bytes.
uint8_t* answerBuffer(Sess_o* sess, uint8_t* own) {
  return sess->sessGetBool(kAttrBufferPool) ? sess->sessGetBufferP() : own;
}

// Builds a verb with only fixed fields: clears them and writes the header.
int sendFixedVerb(Sess_o* sess, uint8_t* verb, uint32_t type, uint32_t length) {
  // Callers have already cleared and filled the bytes after the header; only the header is written
  // here, just before the send.
  if (verbs::setVerbHeader(verb, type, length) != 0) return kVerbRcProtocol;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  return sess->sessSendVerb(verb);
}

}  // namespace

namespace verbs {

// Also called for a verb of the expected type that is too short, so the logged type can look
// right. It is printed in hex: 19 appears as 13.
void logOutOfSequence(const char* who, const uint8_t* verb) {
  char line[160];
  snprintf(line, sizeof line, "%s: Out of sequence verb: verb: %X\n", who, verbType(verb));
  trPrintf(__FILE__, __LINE__, "%s", line);
  LogMsg(line);
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
}

}  // namespace verbs

// The verb is a bare header, and no answer is awaited.
int cuBeginTxn(Sess_o* sess) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kBeginTxnLength);
  return sendFixedVerb(sess, verb, kBeginTxn, kBeginTxnLength);
}

int cuBeginTxnEnhanced(Sess_o* sess, uint64_t txnBytes, uint8_t filesOnly) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kBeginTxnEnhancedLength);
  // The 64-bit count goes out as two halves, high one first: 0x100000002 puts 1 at byte 4 and 2 at
  // byte 8.
  SetFour(verb + 4, static_cast<uint32_t>(txnBytes >> 32));
  SetFour(verb + 8, static_cast<uint32_t>(txnBytes));
  // A server without this function bit gets 0 whatever the caller passed. Bytes 13 to 19 stay zero
  // from the memset.
  verb[12] = sess->sessTestFuncMap(kServerBitFilesOnly) ? filesOnly : 0;
  return sendFixedVerb(sess, verb, kBeginTxnEnhanced, kBeginTxnEnhancedLength);
}

// vote and reason carry the caller's values out and the server's values back. If the send or the
// receive fails, they still hold what the caller put in.
int cuEndTxn(Sess_o* sess, uint8_t* vote, uint8_t* reason) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kEndTxnLength);
  verb[4] = *vote;
  verb[5] = *reason;
  int rc = sendFixedVerb(sess, verb, kEndTxn, kEndTxnLength);
  if (rc != 0) return rc;
  return cuGetEndTxn(sess, vote, reason);
}

int cuGetEndTxn(Sess_o* sess, uint8_t* vote, uint8_t* reason) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  // Bytes 4 and 5 are read below, so at least 6 bytes must be there; a longer verb is accepted.
  if (verbs::verbType(verb) != kEndTxn || verbs::verbLength(verb) < kEndTxnFieldsEnd) {
    verbs::logOutOfSequence("cuGetEndTxn", verb);
    return kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  *vote = verb[4];
  *reason = verb[5];
  return 0;
}

int cuEndTxnEnhanced(Sess_o* sess, uint8_t* vote, uint16_t* reason, uint8_t* deferredVote,
                     uint16_t* deferredReason, uint64_t* groupLeader) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kEndTxnEnhancedLength);
  if (!sess->sessTestFuncMap(kServerBitEndTxnEnhanced)) {
    // No send will follow to pass the buffer on, so it has to be given back here before leaving.
    sess->sessRetBuffer(verb);
    return kVerbRcNotSupported;
  }
  verb[4] = *vote;
  SetTwo(verb + 5, *reason);
  SetTwo(verb + 12, kEndTxnEnhancedVersion);
  int rc = sendFixedVerb(sess, verb, kEndTxnEnhanced, kEndTxnEnhancedLength);
  if (rc != 0) return rc;

  uint8_t* reply = nullptr;
  rc = sess->sessRecvVerb(&reply);
  if (rc != 0) return rc;
  // In the answer, bytes 10 to 13 are skipped and the group leader is joined from two halves, high
  // one first, at 14 and 18.
  if (verbs::verbType(reply) != kEndTxnEnhanced ||
      verbs::verbLength(reply) < kEndTxnEnhancedFieldsEnd) {
    verbs::logOutOfSequence("cuEndTxnEnhanced", reply);
    return kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, reply);
  *vote = reply[4];
  *reason = GetTwo(reply + 5);
  *deferredVote = reply[7];
  *deferredReason = GetTwo(reply + 8);
  *groupLeader = (static_cast<uint64_t>(GetFour(reply + 14)) << 32) | GetFour(reply + 18);
  return 0;
}

int cuConfirm(Sess_o* sess) {
  // Without a pool the answer is read into a buffer of our own, so that the
  // session's verb buffer, which a caller may still be reading, stays as it
  // is; the receive takes the largest verb into it.
  std::unique_ptr<uint8_t[]> own;
  bool pooled = sess->sessGetBool(kAttrBufferPool) != 0;
  uint8_t* verb = nullptr;
  if (pooled) {
    verb = sess->sessGetBufferP();
  } else {
    // With nothrow a failed allocation yields null, and so ends in the same return code as an
    // empty pool.
    own.reset(new (std::nothrow) uint8_t[kSessVerbBufferSize]);
    verb = own.get();
  }
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kConfirmLength);
  int rc = sendFixedVerb(sess, verb, kConfirm, kConfirmLength);
  if (rc != 0) return rc;

  // A pool buffer went back to the method with the send: the answer comes in
  // a buffer the session takes for it.
  uint8_t* reply = pooled ? nullptr : verb;
  // The flag makes the receive use the buffer reply already points to. It is cleared before rc is
  // tested, so a failed receive can't leave it set for later receives.
  if (!pooled) sess->sessSetBool(kAttrCallerBuffer, 1);
  rc = sess->sessRecvVerb(&reply);
  if (!pooled) sess->sessSetBool(kAttrCallerBuffer, 0);
  if (rc != 0) return rc;
  // Only type 10 is taken as the answer; the numbered form, 86, is treated as out of sequence.
  if (verbs::verbType(reply) != kConfirmResp ||
      verbs::verbLength(reply) < kConfirmRespFieldsEnd) {
    verbs::logOutOfSequence("cuConfirm", reply);
    return kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, reply);
  // Any value other than yes counts as a refusal, reported with a code of its own, apart from
  // protocol errors.
  if (reply[4] != kRespYes) return kVerbRcConfirmNo;
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Confirm=Yes\n");
  return 0;
}

int cuConfirmResp(Sess_o* sess, uint8_t resp, uint16_t /*ignored*/) {
  uint8_t own[kSmallVerbBuffer];
  uint8_t* verb = answerBuffer(sess, own);
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kConfirmRespLength);
  verb[4] = resp;
  return sendFixedVerb(sess, verb, kConfirmResp, kConfirmRespLength);
}

int cuConfirmRespNum(Sess_o* sess, uint8_t resp, uint16_t nextConfirm) {
  uint8_t own[kSmallVerbBuffer];
  uint8_t* verb = answerBuffer(sess, own);
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kConfirmRespNumLength);
  verb[4] = resp;
  // The two-byte number occupies bytes 5 and 6, which makes the length 7.
  SetTwo(verb + 5, nextConfirm);
  return sendFixedVerb(sess, verb, kConfirmRespNum, kConfirmRespNumLength);
}

int cuMediaMountResp(Sess_o* sess, uint8_t resp) {
  uint8_t own[kSmallVerbBuffer];
  uint8_t* verb = answerBuffer(sess, own);
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kMediaMountRespLength);
  verb[4] = resp;
  return sendFixedVerb(sess, verb, kMediaMountResp, kMediaMountRespLength);
}

int cuEndTxnResp(Sess_o* sess, uint8_t resp, uint8_t confirmReq) {
  uint8_t own[kSmallVerbBuffer];
  uint8_t* verb = answerBuffer(sess, own);
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kEndTxnRespLength);
  verb[4] = resp;
  verb[5] = confirmReq;
  return sendFixedVerb(sess, verb, kEndTxnResp, kEndTxnRespLength);
}

// Refuses what the server asks in a stream being abandoned.
static int refuseInRestoreStream(Sess_o* sess, uint32_t type) {
  switch (type) {
    case kConfirm:
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "sending ConfirmRespNum CONFIRM_NO\n");
      return cuConfirmRespNum(sess, kRespNo, 0);
    case kMediaMount:
      // Outside a restore session the mount request is passed over unanswered, and 0 lets the
      // flush go on.
      return sess->sessGetBool(kAttrRestore) ? cuMediaMountResp(sess, kRespNo) : 0;
    case kEndTxn:
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "sending EndTxnResp TXN_ABORT requesting confirm\n");
      // The no vote travels with a 1 in byte 5, the request for a confirm.
      return cuEndTxnResp(sess, kRespNo, 1);
    default:
      return 0;
  }
}

// Reads until one of the two end-of-restore verbs arrives. An EndTxn on the way is answered but
// doesn't stop the loop; a failed receive or refusal does, and its code is returned.
int cuFlushServer(Sess_o* sess) {
  int rc = 0;
  uint32_t type = 0;
  do {
    uint8_t* verb = nullptr;
    rc = sess->sessRecvVerb(&verb);
    if (rc != 0) break;
    // Kept outside the loop body because the loop condition needs it after the answer has been
    // sent.
    type = verbs::verbType(verb);
    if (TR_RESTORE) trPrintVerb(__FILE__, __LINE__, verb);
    rc = refuseInRestoreStream(sess, type);
    if (rc != 0) break;
    SwitchProcess(0);
  } while (type != kEndNoQueryRestore && type != kEndObjectNoQueryRestore);
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "leaving cuFlushServer\n");
  return rc;
}

// Unlike cuFlushServer, this stops at EndTxn, which it consumes without answering or reporting the
// vote. Confirms are refused with the plain form, and mount requests get no answer.
int cuFlushServerStream(Sess_o* sess) {
  uint32_t type = 0;
  do {
    uint8_t* verb = nullptr;
    int rc = sess->sessRecvVerb(&verb);
    if (rc != 0) return rc;
    type = verbs::verbType(verb);
    if (type == kConfirm) {
      rc = cuConfirmResp(sess, kRespNo, 0);
      if (rc != 0) return rc;
    }
    SwitchProcess(0);
  } while (type != kEndTxn);
  return 0;
}
