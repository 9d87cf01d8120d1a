#include "programs/vltc/scheduler/schedule_verbs.h"

#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/option_verbs.h"
#include "common/verbs/verb_framing.h"
#include "programs/vltc/scheduler/scheduler_constants.h"

namespace {

constexpr uint32_t kVbConfirmResp = 0x0A;
constexpr uint32_t kVbEndTxn = 0x13;
constexpr uint32_t kVbCSQryPending = 0x20;
constexpr uint32_t kVbCSQryPendResp = 0x21;
constexpr uint32_t kVbCSStartOp = 0x22;
constexpr uint32_t kVbCSResults = 0x23;
constexpr uint32_t kVbCSQrySchedules = 0x24;
constexpr uint32_t kVbCSQrySchedResp = 0x25;
constexpr uint32_t kVbCSQrySchedRespEnh = 0xA7;

constexpr uint32_t kFixedQryPending = 20;
constexpr uint32_t kFixedQryPendResp = 49;
constexpr uint32_t kFixedStartOp = 19;
constexpr uint32_t kFixedResults = 25;
constexpr uint32_t kFixedQrySchedules = 8;
constexpr uint32_t kFixedSchedResp = 61;
constexpr uint32_t kFixedSchedRespEnh = 95;
constexpr uint32_t kFixedConfirmResp = 5;
constexpr uint32_t kFixedEndTxn = 6;

constexpr uint8_t kVoteAbort = 2;
constexpr uint8_t kAbortReasonListEnd = 2;
// The result code up to which an ordinary action counts as a success.
constexpr int kSchedSuccessLimit = 12;
constexpr uint8_t kFieldDescription = 4;

// Writes the numbered trace message into the error log.
void logTraceMessage(int msgNum, int value) {
  char* text = nullptr;
  if (nlMessage(text, msgNum, value) != nullptr) {
    LogMsg(text);
    vltFree(text, __FILE__, __LINE__);
  }
}

void traceVerb(const char* what) {
  if (!TR_SCHED) return;
  char* text = nullptr;
  if (nlMessage(text, sched::kTraceVerb, what) != nullptr) {
    trPrintf(__FILE__, __LINE__, "%s", text);
    vltFree(text, __FILE__, __LINE__);
  }
}

// Upper-cases the 7-bit letters of a copy of text.
void upperCopy(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text != nullptr ? text : "");
  for (char* p = out; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

bool startVerb(Sess_o* sess, verbs::VerbBuild* build, uint32_t fixedLength) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return false;
  *build = {buffer, verbs::sessionVerbCapacity(sess), fixedLength};
  return verbs::beginVerb(build) == 0;
}

// Appends the upper-cased text as a kind-9 string at refOffset.
int appendUpper(verbs::VerbBuild* build, uint32_t refOffset, const char* text, Sess_o* sess) {
  char copy[sched::kSchedFieldMax + 1];
  upperCopy(copy, sizeof copy, text);
  if (copy[0] == '\0') {
    verbs::setVerbRef(build->verb + refOffset, static_cast<uint16_t>(build->dataLength), 0);
    return 0;
  }
  return verbs::appendString(build, refOffset, kFieldName, NOENCODE, copy, sess, 0);
}

int sendBuilt(Sess_o* sess, verbs::VerbBuild* build, uint32_t type) {
  int rc = verbs::finishVerb(build, type);
  if (rc != 0) return rc;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, build->verb);
  return sess->sessSendVerb(build->verb);
}

const char* nodeNameOf(Sess_o* sess) { return sess->sessGetString(5); }

// Builds the schedule name, node name and token of CSStartOp and CSResults.
int startNamedVerb(Sess_o* sess, verbs::VerbBuild* build, uint32_t fixedLength,
                   const ScheduledCmd* cmd) {
  if (!startVerb(sess, build, fixedLength)) return kSchedRcProtocol;
  int rc = appendUpper(build, 8, cmd->schedName, sess);
  if (rc == 0) rc = appendUpper(build, 4, nodeNameOf(sess), sess);
  if (rc != 0) return rc;
  memcpy(build->verb + 12, &cmd->startDate, sizeof cmd->startDate);
  return 0;
}

// The server's yes or no to a start notice or a result.
int readConfirm(Sess_o* sess, int unexpectedTrace) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  uint32_t type = verbs::verbType(verb);
  if (type != kVbConfirmResp || verbs::verbLength(verb) < kFixedConfirmResp) {
    logTraceMessage(unexpectedTrace, static_cast<int>(type));
    verbs::logUnexpectedVerb(__FILE__, __LINE__, "schedule confirmation", verb);
    return kSchedRcProtocol;
  }
  return verb[4] == 1 ? 0 : kSchedRcRefused;
}

int extract(const verbs::VerbView& view, uint32_t refOffset, uint8_t kind, char* dest,
            uint32_t capacity, Sess_o* sess) {
  return verbs::extractString(view, refOffset, kind, dest, capacity, sess);
}

// The action code at actionAt with its name, then the options and objects
// strings: 0, 302 for an invalid action (its code stored), or the
// extraction's code.
int readAction(const verbs::VerbView& view, uint32_t actionAt, uint32_t optionsRef,
               uint32_t objectsRef, uint32_t* actionCode, char (&actionName)[50],
               char (&options)[512], char (&objects)[512], Sess_o* sess) {
  *actionCode = GetFour(view.verb + actionAt);
  const char* action = schedActionName(*actionCode);
  if (action == nullptr) return kSchedRcBadAction;
  snprintf(actionName, sizeof actionName, "%s", action);
  int rc = extract(view, optionsRef, kFieldName, options, sizeof options - 1, sess);
  return rc != 0 ? rc : extract(view, objectsRef, kFieldName, objects, sizeof objects - 1, sess);
}

}  // namespace

const char* schedActionName(uint32_t actionCode) {
  return actionCode < sched::kActionCount ? sched::kActionNames[actionCode] : nullptr;
}

int SendSchedQuery(Sess_o* sess, uint16_t clientMode, const char* llAddress,
                   const char* hlAddress) {
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, kFixedQryPending)) return kSchedRcProtocol;
  int rc = appendUpper(&build, 4, nodeNameOf(sess), sess);
  if (rc == 0 && clientMode == sched::kModePrompted) {
    SetFour(build.verb + 8, 1);
    rc = appendUpper(&build, 12, hlAddress, sess);
    if (rc == 0) rc = appendUpper(&build, 16, llAddress, sess);
  }
  if (rc != 0) return rc;
  traceVerb("CSQryPending");
  return sendBuilt(sess, &build, kVbCSQryPending);
}

int RecvSchedResp(Sess_o* sess, ScheduledCmd* cmd) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  uint32_t length = verbs::verbLength(verb);
  if (verbs::verbType(verb) != kVbCSQryPendResp || length < kFixedQryPendResp) {
    verbs::logUnexpectedVerb(__FILE__, __LINE__, "RecvSchedResp", verb);
    return kSchedRcProtocol;
  }
  traceVerb("CSQryPendResp");
  memset(cmd, 0, sizeof *cmd);
  verbs::VerbView view{verb, length, kFixedQryPendResp};
  uint16_t nameLength = GetTwo(verb + 10);
  cmd->nameLen = static_cast<int16_t>(nameLength);
  if (nameLength != 0) {
    if ((rc = extract(view, 8, kFieldName, cmd->schedName, sizeof cmd->schedName - 1, sess)) != 0)
      return rc;
    memcpy(&cmd->startDate, verb + 12, sizeof cmd->startDate);
    cmd->startAttempt = GetFour(verb + 19);
    cmd->stopAttempt = GetFour(verb + 23);
    rc = readAction(view, 27, 31, 35, &cmd->actionCode, cmd->actionName, cmd->options,
                    cmd->objects, sess);
    if (rc != 0) return rc;
  }
  cmd->srvMaxRetries = static_cast<int16_t>(GetTwo(verb + 39));
  cmd->srvRetryWait = static_cast<int16_t>(GetTwo(verb + 41));
  cmd->srvRefresh = static_cast<int16_t>(GetTwo(verb + 43));
  cmd->srvSchedMode = GetFour(verb + 45);
  return 0;
}

int cuGetSchedCmd(Sess_o* sess, ScheduledCmd* cmd, uint16_t clientMode, const char* llAddress,
                  const char* hlAddress) {
  int rc = SendSchedQuery(sess, clientMode, llAddress, hlAddress);
  if (rc != 0) {
    logTraceMessage(sched::kTraceQueryFailed, rc);
    return rc;
  }
  return RecvSchedResp(sess, cmd);
}

int cuSendStartOp(Sess_o* sess, ScheduledCmd* cmd) {
  verbs::VerbBuild build{};
  int rc = startNamedVerb(sess, &build, kFixedStartOp, cmd);
  if (rc != 0) return rc;
  traceVerb("CSStartOp");
  if ((rc = sendBuilt(sess, &build, kVbCSStartOp)) != 0) return rc;
  return readConfirm(sess, sched::kTraceConfirmUnexpected);
}

int cuSendSchedResult(Sess_o* sess, ScheduledCmd* cmd, int resultCode) {
  bool exact = TEST_IGNOREPOSTSCHEDULECMD.on || strcmp(cmd->actionName, "Command") == 0;
  uint16_t successful = exact ? (resultCode == 0) : (resultCode < kSchedSuccessLimit);
  verbs::VerbBuild build{};
  int rc = startNamedVerb(sess, &build, kFixedResults, cmd);
  if (rc != 0) return rc;
  SetTwo(build.verb + 19, successful);
  SetFour(build.verb + 21, static_cast<uint32_t>(resultCode));
  traceVerb("CSResults");
  if ((rc = sendBuilt(sess, &build, kVbCSResults)) != 0) return rc;
  return readConfirm(sess, sched::kTraceResultUnexpected);
}

int cuRequestScheds(Sess_o* sess) {
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, kFixedQrySchedules)) return kSchedRcProtocol;
  int rc = appendUpper(&build, 4, nodeNameOf(sess), sess);
  if (rc != 0) return rc;
  traceVerb("CSQrySchedules");
  return sendBuilt(sess, &build, kVbCSQrySchedules);
}

int cuReceiveScheds(Sess_o* sess, ScheduleEntry* entry) {
  for (;;) {
    uint8_t* verb = nullptr;
    int rc = sess->sessRecvVerb(&verb);
    if (rc != 0) return rc;
    uint32_t type = verbs::verbType(verb);
    uint32_t length = verbs::verbLength(verb);
    if (type == kVbEndTxn) {
      if (length < kFixedEndTxn) return kSchedRcProtocol;
      if (verb[4] != kVoteAbort || verb[5] == kAbortReasonListEnd) return kSchedRcListEnd;
      logTraceMessage(sched::kTraceListAborted, verb[5]);
      return verb[5];
    }
    bool enhanced = type == kVbCSQrySchedRespEnh;
    uint32_t fixed = enhanced ? kFixedSchedRespEnh : kFixedSchedResp;
    if ((type != kVbCSQrySchedResp && !enhanced) || length < fixed) {
      char line[80];
      snprintf(line, sizeof line, "cuReceiveScheds: Unexpected verb %X received", type);
      LogMsg(line);
      return kSchedRcProtocol;
    }
    memset(entry, 0, sizeof *entry);
    if (GetTwo(verb + 10) == 0) continue;  // a record without a name is skipped
    verbs::VerbView view{verb, length, fixed};
    if ((rc = extract(view, 8, kFieldName, entry->schedName, sizeof entry->schedName - 1, sess)) != 0 ||
        (rc = extract(view, 12, kFieldDescription, entry->description,
                      sizeof entry->description - 1, sess)) != 0)
      return rc;
    entry->startAttempt = GetFour(verb + 16);
    rc = readAction(view, 20, 24, 28, &entry->actionCode, entry->actionName, entry->options,
                    entry->objects, sess);
    if (rc != 0) return rc;
    entry->priority = GetTwo(verb + 32);
    entry->duration = GetFour(verb + 34);
    entry->durUnits = GetFour(verb + 38);
    if (!enhanced) {
      entry->period = GetFour(verb + 42);
      entry->perUnits = GetFour(verb + 46);
      entry->dayOfWeek = GetFour(verb + 50);
      memcpy(&entry->expireDate, verb + 54, sizeof entry->expireDate);
      return 0;
    }
    memcpy(&entry->expireDate, verb + 42, sizeof entry->expireDate);
    entry->schedStyle = GetTwo(verb + 49);
    entry->period = GetFour(verb + 51);
    entry->perUnits = GetFour(verb + 55);
    entry->dayOfWeek = GetFour(verb + 59);
    struct MapField {
      uint32_t ref;
      uint8_t* out;
      uint32_t width;
    } maps[] = {{63, entry->monthMap, sizeof entry->monthMap},
                {67, entry->dayOfMonthMap, sizeof entry->dayOfMonthMap},
                {71, entry->weekOfMonthMap, sizeof entry->weekOfMonthMap},
                {75, entry->dayOfWeekMap, sizeof entry->dayOfWeekMap}};
    for (const MapField& map : maps) {
      uint8_t* field = nullptr;
      uint16_t mapLength = 0;
      if (verbs::getVerbRef(view, map.ref, 0xFFFF, &field, &mapLength) != 0) return kSchedRcProtocol;
      memcpy(map.out, field, mapLength < map.width ? mapLength : map.width);
    }
    return 0;
  }
}
