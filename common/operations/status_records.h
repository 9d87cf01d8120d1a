// The records that the backup status callback receives in place of a
// transaction item. The callback's data pointer is declared as TxnBlock*;
// the status code tells which of these it really points to:
//
//   code 67  _TimerMsg         progress of data movement
//   code 71  txnNoticeRec_t    a transaction-level notice {0, 0, code}
//   code 73  reopenTextRec_t   a session reopen with the session's text
//   code 83  statusRec_t       a status change
//   code 87  remoteOpRec_t     a remote-operation report
//
// A caller passes its record with reinterpret_cast<TxnBlock*>(&record); the
// handler of the code casts it back. Each record starts with the leading
// words the system places there (none of them overlays a TxnBlock field
// that the handler reads). In-memory records of our own 64-bit layout; the
// texts and the file specification are borrowed for the call.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

struct fileSpec_t;

// Timer kinds of a _TimerMsg.
inline constexpr int32_t kTimerDataSent = 16;
inline constexpr int32_t kTimerDataRead = 18;
inline constexpr int32_t kTimerServerProgress = 34;

struct _TimerMsg {
  int32_t timerKind;
  uint64_t byteCount;  // kinds 16 and 18
  double elapsed;      // kinds 16 and 18: microseconds
  uint8_t forCurrentObject;  // 1: the bytes belong to the object now sent
  // Kind 34, in place of the time and the flag: a remote operation's
  // progress, its bytes moved since the previous report.
  uint64_t serverBytes;
  uint8_t percent;
  uint32_t processID;
  nfDate procEndTime;
  uint32_t elapsedTime;  // seconds
  uint8_t status;
  uint8_t abortReasonCode;
};

struct txnNoticeRec_t {
  int32_t lead1;  // 0
  int32_t lead2;  // 0
  int32_t code;
};

struct reopenTextRec_t {
  int32_t action;  // the leading words of a TxnBlock, not read
  int32_t retries;
  fileSpec_t* fileSpec;
  const char* sessionText;  // where a TxnBlock's attributes begin
};

struct statusRec_t {
  int32_t lead1;  // not read
  int32_t lead2;
  int32_t kind;   // the record kind
  int32_t value;
  int32_t count;
  int32_t value4;
  const char* text1;
  const char* text2;
  int32_t subCode;
  fileSpec_t* fileSpec;  // may be null
  int32_t flag1;
  int32_t flag2;
  const char* text;
};

struct remoteOpRec_t {
  int32_t lead;  // not read
  int32_t opNumber;
  nfDate startDate;
  const uint8_t* block;  // kRemoteOpBlockSize bytes (status_messages.h)
  uint8_t byteValues1[2];
  const char* texts1[6];
  uint64_t count;
  const char* texts2[2];
  uint8_t byteValues2[3];
};
