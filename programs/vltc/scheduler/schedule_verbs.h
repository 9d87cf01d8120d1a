// The verbs of the client scheduler: the pending-schedule query and its
// answer, the start notice and the result of a schedule, and the list of the
// node's schedule definitions.
//
//   CSQryPending     0x20  20  4 nodeName, 8 addressType (4), 12 hlAddress,
//                              16 llAddress; data: node, address, port
//   CSQryPendResp    0x21  49  8 scheduleName, 12 startDateToken (7),
//                              19 startAttempt (4), 23 stopAttempt (4),
//                              27 action (4), 31 options, 35 objects,
//                              39 maxRetries, 41 retryWait, 43 schRefresh
//                              (signed 2 each), 45 serverSchMode (4)
//   CSStartOp        0x22  19  4 nodeName, 8 scheduleName, 12 token (7)
//   CSResults        0x23  25  4 nodeName, 8 scheduleName, 12 token (7),
//                              19 successful (2), 21 returnCode (4)
//   CSQrySchedules   0x24   8  4 nodeName
//   CSQrySchedResp   0x25  61  the classic definition
//   CSQrySchedRespEnh 0xA7 95  the enhanced definition
// Every string travels as conversion kind 9 (descriptions kind 4); the
// names the client sends are upper-cased in their 7-bit letters.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;

// The node's next pending schedule, as the last query gave it.
struct ScheduledCmd {
  char schedName[31];
  int16_t nameLen;  // 1 or more: a schedule is pending
  nfDate startDate;  // the server's token, sent back as received
  uint32_t startAttempt;  // minutes until the start; 0 now
  uint32_t stopAttempt;   // the start window in minutes
  uint32_t actionCode;
  char actionName[50];
  char options[512];
  char objects[512];
  int16_t srvMaxRetries;  // -1: the server gives none
  int16_t srvRetryWait;   // minutes
  int16_t srvRefresh;     // hours
  uint32_t srvSchedMode;
};

// One schedule definition of the node.
struct ScheduleEntry {
  char schedName[31];
  char description[258];
  uint32_t startAttempt;
  uint32_t actionCode;
  char actionName[50];
  char options[512];
  char objects[512];
  uint16_t priority;
  uint32_t duration;
  uint32_t durUnits;  // csTimeUnits
  uint32_t period;
  uint32_t perUnits;  // csTimeUnits
  uint32_t dayOfWeek;  // csDayOfWeek
  nfDate expireDate;
  uint16_t schedStyle;  // 0 classic, else enhanced
  uint8_t monthMap[2];
  uint8_t dayOfMonthMap[8];
  uint8_t weekOfMonthMap[1];
  uint8_t dayOfWeekMap[2];
};

// Codes of the verbs besides the session's and the field conversion's.
inline constexpr int kSchedRcListEnd = 121;
inline constexpr int kSchedRcProtocol = 136;
inline constexpr int kSchedRcBadAction = 302;
inline constexpr int kSchedRcRefused = 306;

// The action's name ("Incremental", ...), or null for an invalid code.
const char* schedActionName(uint32_t actionCode);

int cuGetSchedCmd(Sess_o* sess, ScheduledCmd* cmd, uint16_t clientMode, const char* llAddress,
                  const char* hlAddress);
int SendSchedQuery(Sess_o* sess, uint16_t clientMode, const char* llAddress, const char* hlAddress);
int RecvSchedResp(Sess_o* sess, ScheduledCmd* cmd);
int cuSendStartOp(Sess_o* sess, ScheduledCmd* cmd);
int cuSendSchedResult(Sess_o* sess, ScheduledCmd* cmd, int resultCode);
int cuRequestScheds(Sess_o* sess);
int cuReceiveScheds(Sess_o* sess, ScheduleEntry* entry);
