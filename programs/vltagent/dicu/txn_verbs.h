// The small verbs that end a transaction and that ask the GUI whether a
// long exchange goes on. Offsets from the start of the verb; the framing is
// agent_verb.h's.
//
//   verb         type     fixed  fields
//   diEndTxn     0x10C00  33     14 vote(1) 15 reason(2), 17-32 zero
//   diConfirm    0x10D00  30     14-29 zero
//   diResponse   0x12000  32     14 resp(2), 16-31 reserved
//
// Answers to diConfirm (resp): 1 go on; 3 less detail (session attribute 51
// to 2) and go on; 4 more detail (51 to 3) and go on; 5008 cancel; anything
// else is "no" (101). A diRemoteOpCancel received in the answer's place is
// the cancel (5008).
#pragma once

#include <cstdint>

#include "common/core/timers.h"

class Sess_o;

inline constexpr uint32_t VB_diConfirm = 0x10D00;
inline constexpr uint32_t VB_diRemoteOpCancel = 0x17900;

namespace dicu {

inline constexpr uint8_t kVoteCommit = 1;
inline constexpr uint8_t kVoteAbort = 2;
inline constexpr uint16_t kRespYes = 1;
inline constexpr uint16_t kRespLess = 3;
inline constexpr uint16_t kRespMore = 4;
inline constexpr uint16_t kRespCancel = 5008;
inline constexpr uint8_t kAttrProgressDetail = 51;

// Pack into the buffer: 0, or 102 without one.
int dicuPackEndTxn(uint8_t* verb, uint8_t vote, uint16_t reason);
int dicuPackConfirm(uint8_t* verb);
// The answer in a received verb: diRemoteOpCancel gives 5008, diResponse
// with verbVersion 1 its resp; 0, or 113 for any other verb.
int dicuReadResponse(const uint8_t* verb, uint16_t* resp);

// Packs diEndTxn into the session's buffer and sends it (no flush): the
// send's code.
int dicuSendEndTxnResp(Sess_o* agentSess, uint8_t vote, uint16_t reason);
// 0 at once when the timer has not run out; else dicuDoConfirmForce.
int dicuDoConfirm(Sess_o* agentSess, dsTimer_t* timer);
// Sends diConfirm, flushes, reads the answer and acts on it: 0 go on, 5008
// cancelled, 101 no; a negative transport code becomes 101, a positive one
// (113 for an unexpected verb) is returned.
int dicuDoConfirmForce(Sess_o* agentSess);
// Receives the next verb and reads it with dicuReadResponse; a negative
// receive code becomes 101, a positive one is returned.
int dicuGetResponse(Sess_o* agentSess, uint16_t* resp);

}  // namespace dicu
