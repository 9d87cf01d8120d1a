// The agent's small answer verbs (integers big-endian, after the 12-byte
// extended header; verbVersion 1 at 12; a reference is offset and length
// into the data area; an absent or empty text or token leaves it (0, 0)):
//
// diResponse 0x12000, fixed 32, both directions:
//   14 2 resp; 16 16 reserved
// diRemoteOpBeginResp 0x17700, fixed 90, data area at 90:
//   14 4 processID; 18 7 procStartTime; 25 4 procToken (bytes: the length
//   byte and the bytes it counts); 29 1 remoteMoverType; 30 1 operationType;
//   31 sourceFsName, 35 sourceHL, 39 sourceLL, 43 destFsName, 47 destHL,
//   51 destLL (UCS-2 refs); 55 4 totalBytesInOpHi; 59 4 totalBytesInOpLo;
//   63 nodeName, 67 initiatingAdmin (UCS-2 refs); 71 1 status;
//   72 1 abortReasonCode; 73 1 valuesToIgnore; 74 16 reserved
// diRemoteOpCancel 0x17900 from the GUI, data area at 34:
//   12 2 verbVersion (must be 1); 14 4 procToken (bytes)
// diBackupResp 0x12600, fixed 66: 14 fs, 18 hl, 22 ll (texts); 26 8 size;
//   34 1 type (255 for a request); 35 2 resultCode; 37 1 msgType (66 for a
//   request, 0 for an object); 38 reopenTime, 42 errMsgId, 46 genericString
//   (texts); 50 16 reserved
// diRemoteOpCancelResp 0x17C00, fixed 40:
//   14 1 vote (1 accepted, 2 refused); 15 1 abortReasonCode (low byte of
//   the cancel's code); 16 4 bytesMovedHi; 20 4 bytesMovedLo; 24 16 reserved
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "programs/vltagent/dicu/txn_verbs.h"

class Sess_o;

inline constexpr uint32_t VB_diRemoteOpBeginResp = 0x17700;
inline constexpr uint32_t VB_diRemoteOpCancelResp = 0x17C00;

namespace dicu {

// What a begun remote operation reports; texts may be null.
struct RemoteOpBegin {
  uint32_t processID = 0;
  nfDate startTime = {};
  const uint8_t* token = nullptr;  // length-prefixed; null for none
  uint8_t moverType = 0;
  uint8_t operationType = 0;
  const char* sourceFsName = nullptr;
  const char* sourceHL = nullptr;
  const char* sourceLL = nullptr;
  const char* destFsName = nullptr;
  const char* destHL = nullptr;
  const char* destLL = nullptr;
  uint64_t totalBytes = 0;
  const char* nodeName = nullptr;
  const char* initiatingAdmin = nullptr;
  uint8_t status = 0;
  uint8_t abortReason = 0;
  uint8_t valuesToIgnore = 0;
};

struct BackupResp {
  const char* fs = nullptr;
  const char* hl = nullptr;
  const char* ll = nullptr;
  uint64_t size = 0;
  uint8_t type = 0;
  const char* reopenTime = nullptr;
  int resultCode = 0;
  uint8_t msgType = 0;
  const char* errMsgId = nullptr;
  const char* genericString = nullptr;
};

// Packers into a verb buffer of 32,768 bytes: 0, 109 for a text that does
// not convert, 136 for a verb that would not fit.
int dicuPackResponse(uint8_t* verb, uint16_t resp);
int dicuPackRemoteOpBeginResp(uint8_t* verb, const RemoteOpBegin& op);
int dicuPackBackupResp(uint8_t* verb, const BackupResp& resp);
int dicuPackRemoteOpCancelResp(uint8_t* verb, int cancelRc, uint64_t bytesMoved);

// Sends the packed verb on the session: the send's code (101 for a session
// without a buffer).
int dicuSendVerb(Sess_o* agentSess, uint8_t* verb);

// diResponse with resp, sent and flushed.
int dicuSendResponse(Sess_o* agentSess, uint16_t resp);
int dicuRemoteOpBeginResp(Sess_o* agentSess, const RemoteOpBegin& op);
// diBackupResp, sent and flushed.
int dicuSendBackupResp(Sess_o* agentSess, const BackupResp& resp);

// Reads the token of the diRemoteOpCancel just received into token (room
// bytes, zero-filled first): 0; 113 for another verb, a version other than
// 1, a token longer than the room or shorter than its length byte says; 136
// for a malformed verb.
int dicuGetRemoteOpCancel(const uint8_t* verb, uint8_t* token, uint32_t room);

// The GUI's diRemoteOpCancel (the verb the agent session has just
// received): cancels the operation on the server under the server session's
// lock and answers diRemoteOpCancelResp with that result and bytesMoved.
// The result of the cancel, or the reader's code with nothing sent and
// nothing asked of the server.
int dicuRemoteOpCancel(Sess_o* serverSess, Sess_o* agentSess, uint64_t bytesMoved);

}  // namespace dicu
