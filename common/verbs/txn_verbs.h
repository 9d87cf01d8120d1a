// The transaction verbs: BeginTxn and EndTxn (with their enhanced forms),
// the confirmation and media-mount answers, and the two loops that drain the
// server's stream when the client abandons an operation.
//
//   BeginTxn          18    4  -
//   BeginTxnEnhanced 196   20  4 txnBytesHi (4), 8 txnBytesLo (4),
//                              12 txnFilesOnly (1), 13..19 zero
//   EndTxn            19    6  4 vote (1), 5 abortReasonCode (1)
//   EndTxnEnhanced    60   28  4 vote (1), 5 abortReasonCode (2),
//                              7 deferredVote (1), 8 deferredAbortReasonCode (2),
//                              10 txnTune (2), 12 version (2), 14 grpLeaderHi (4),
//                              18 grpLeaderLo (4), 22..27 zero
//   Confirm            9    4  -
//   ConfirmResp       10    5  4 resp (1)
//   ConfirmRespNum    86    7  4 resp (1), 5 nextConfirm (2)
//   MediaMount        87   36  4 devClassName, 8 volumeName, 12 hl, 16 ll
//                              (references), 20 versIdHi (4), 24 versIdLo (4)
//   MediaMountResp    88    5  4 resp (1)
//   EndTxnResp        84    6  4 resp (1), 5 confirmReq (1)
//
// Confirm and the four answers take a buffer of the session only when it
// works with a buffer pool (attribute 66); otherwise each is built in a buffer
// of its own, so that the session's verb buffer, which the caller may still
// be reading (a restore stream), stays untouched.
//
// Every function runs on the thread that holds the session.
#pragma once

#include <cstdint>

class Sess_o;

// Votes of EndTxn and EndTxnEnhanced; an abort carries a reason, which the
// callers return as their own return code.
inline constexpr uint8_t kVoteCommit = 1;
inline constexpr uint8_t kVoteAbort = 2;
// Answers of ConfirmResp, ConfirmRespNum and MediaMountResp; of EndTxnResp
// 1 commit and 2 abort.
inline constexpr uint8_t kRespYes = 1;
inline constexpr uint8_t kRespNo = 2;

// Return codes of the verb functions.
inline constexpr int kVerbRcNoBuffer = -72;    // no buffer for the verb
inline constexpr int kVerbRcFinished = 121;    // the end of a list of answers
inline constexpr int kVerbRcNotSupported = 58;  // the server lacks the verb
inline constexpr int kVerbRcConfirmNo = 157;   // the server did not confirm
inline constexpr int kVerbRcBadParm = 109;     // a request the verb cannot carry
inline constexpr int kVerbRcInvalidValue = 113;  // a value or an answer out of its range

// Builders return kVerbRcNoBuffer when no buffer is available, otherwise the
// return code of Sess_o::sessSendVerb; those that wait for an answer return
// the receipt's code when it fails and 136 for an answer of the wrong kind.
int cuBeginTxn(Sess_o* sess);
// The files-only flag travels only when the server's map has bit 18.
int cuBeginTxnEnhanced(Sess_o* sess, uint64_t txnBytes, uint8_t filesOnly);
// Sends the caller's vote and reason and replaces them by the server's.
int cuEndTxn(Sess_o* sess, uint8_t* vote, uint8_t* reason);
// 58 without sending when the server's map lacks bit 23.
int cuEndTxnEnhanced(Sess_o* sess, uint8_t* vote, uint16_t* reason, uint8_t* deferredVote,
                     uint16_t* deferredReason, uint64_t* groupLeader);
// Receives the server's EndTxn: 0 with its vote and reason, 136 for another verb.
int cuGetEndTxn(Sess_o* sess, uint8_t* vote, uint8_t* reason);
// Asks the server to confirm: 0 for yes, 157 for no. Without a pool the
// answer is read into a buffer of its own sized for the largest verb.
int cuConfirm(Sess_o* sess);
int cuConfirmResp(Sess_o* sess, uint8_t resp, uint16_t ignored);
int cuConfirmRespNum(Sess_o* sess, uint8_t resp, uint16_t nextConfirm);
int cuMediaMountResp(Sess_o* sess, uint8_t resp);
int cuEndTxnResp(Sess_o* sess, uint8_t resp, uint8_t confirmReq);
// Drains a no-query restore stream up to EndNoQueryRestore (85) or
// EndObjectNoQueryRestore (0x1700), refusing what the server asks: a Confirm
// with ConfirmRespNum no, an EndTxn with EndTxnResp abort asking for a
// confirmation, a MediaMount with MediaMountResp no only under attribute 43;
// every other verb is dropped. Yields to the front end after each verb; 0, or
// the code of the failing receive or answer.
int cuFlushServer(Sess_o* sess);
// Drains a transaction up to the server's EndTxn, refusing every Confirm
// with ConfirmResp no and yielding after each verb: 0 or the failing code.
int cuFlushServerStream(Sess_o* sess);

namespace verbs {
// Reports a verb a parser did not expect: "<who>: Out of sequence verb:
// verb: <type in hex>" goes to the trace and the error log, and the verb is
// dumped under verb-detail tracing.
void logOutOfSequence(const char* who, const uint8_t* verb);
}  // namespace verbs
