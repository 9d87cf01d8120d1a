// Running the pending schedule: the per-run copy of the options, the command
// line of the action, the option scan of the schedule's pre- and post-schedule
// commands, operating-system commands, the start notice with its retries, the
// result report, the events of what the client refused, and the reopening of
// a scheduled session.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/keyword_match.h"
#include "common/core/return_code.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/instrumentation.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/process.h"
#include "common/platform/users.h"
#include "common/verbs/access_verbs.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_private.h"

namespace {

constexpr unsigned short kInstrSchedule = 1;
constexpr int kSessSessionType = 19;
constexpr uint8_t kSessTypeNormal = 4;
constexpr uint8_t kSessTypeScheduled = 5;
constexpr int kSessProxyActive = 74;
constexpr int kSessAsNode = 75;
constexpr int kRcNoChild = 901;
constexpr int kSuccessLimit = 12;
constexpr int kConsistentRcOff = 4;
constexpr int kEventRefused = 14050;
constexpr int kEventTurnedNormal = 14900;

GlobalRC* rcObject() { return GlobalRC::Instance(); }

void clearAllRC() {
  if (rcObject() == nullptr || rcObject()->clearAllRC() != 1)
    nlprintf(9999, __FILE__, __LINE__, "clearAll() failed.");
}

int highestRC() { return rcObject() != nullptr ? rcObject()->get() : 12; }

// The highest return code, or 4 with consistent return codes off.
int reportedRC() { return TEST_DISABLECONSISTENTRC.on ? kConsistentRcOff : highestRC(); }

const char* skipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

// The fields a run changes in the process options, put back afterwards from
// the run's copy. The copy is not written back whole: it shares the lists
// of the process options, which it frees with itself.
void restoreRunFields(clientOptions* options, const clientOptions* copy) {
  options->blockCmd = copy->blockCmd;
  options->postBlockCmd = copy->postBlockCmd;
  options->preCmdWait = copy->preCmdWait;
  options->postCmdWait = copy->postCmdWait;
  options->preCmdFromSchedule = copy->preCmdFromSchedule;
  options->postCmdFromSchedule = copy->postCmdFromSchedule;
  options->preCmdWaitOpt = copy->preCmdWaitOpt;
  options->postCmdWaitOpt = copy->postCmdWaitOpt;
}

// The schedule's pre- or post-schedule command from the scan: taken into
// the buffer, or blocking the run's command when it is empty.
void takeScheduleCommand(privSched_tag* priv, clientOptions* options, const preScan_t& waited,
                         const preScan_t& notWaited, bool pre) {
  if (!waited.found && !notWaited.found) return;
  (pre ? options->preCmdFromSchedule : options->postCmdFromSchedule) = 1;
  const char* value = waited.found ? waited.value : notWaited.value;
  (pre ? options->preCmdWait : options->postCmdWait) = waited.found ? 1 : 0;
  char* buffer = pre ? priv->preCmdBuffer : priv->postCmdBuffer;
  if (value == nullptr || value[0] == '\0' || value[0] == ' ')
    (pre ? options->blockCmd : options->postBlockCmd) = 1;
  else
    snprintf(buffer, kOptCmdSize, "%s", value);
  if (options->srvPrePostSchedDisabled) {
    // The event names the schedule's own value: the buffer keeps an
    // earlier run's command when this one is empty, and cuts a long one.
    std::string text = std::string(pre ? "PRESCHEDULECMD '" : "POSTSCHEDULECMD '") +
                       (value != nullptr ? value : "") + "'";
    CheckSessLogEvent(priv, kEventRefused, text.c_str(), priv->currentSched.schedName);
  }
}

// Runs the pre- (or post-) schedule command of the run, when there is one:
// false when nothing ran; else *rc the command's code, *waited whether it was
// waited for.
bool runSurroundingCommand(privSched_tag* priv, clientOptions* options, bool pre, int* rc,
                           bool* waited) {
  if (pre ? options->blockCmd : options->postBlockCmd) return false;
  std::string command;
  int wait = 0;
  if ((pre ? options->preCmdFromSchedule : options->postCmdFromSchedule) &&
      !options->srvPrePostSchedDisabled) {
    command = pre ? priv->preCmdBuffer : priv->postCmdBuffer;
    wait = pre ? options->preCmdWait : options->postCmdWait;
  } else if ((pre ? options->preSchedCmd : options->postSchedCmd)[0] != '\0') {
    command = pre ? options->preSchedCmd : options->postSchedCmd;
    wait = 1;
  } else {
    command = pre ? options->preNSchedCmd : options->postNSchedCmd;
  }
  if (command.empty()) return false;
  nlprintf(11282, command.c_str());
  *rc = osCmdExecute(priv, command.c_str(), wait);
  *waited = wait != 0;
  if (*waited) nlprintf(11283, *rc);
  return true;
}

bool isRefusedRestore(const char* action) {
  return strcasecmp(action, "Restore") == 0 || strcasecmp(action, "Retrieve") == 0 ||
         strcasecmp(action, "Restore Image") == 0;
}

bool isException(const clientOptions* options, const char* command) {
  for (const optTextList_t* e = options->schedCmdExceptionList; e != nullptr; e = e->next)
    if (e->text != nullptr && strcmp(e->text, command) == 0) return true;
  return false;
}

void retryMessageAfterSleep(privSched_tag* priv) { nlprintf(11241, priv->currentSched.schedName); }

// How an action ended, for the steps after it.
enum class ActionEnd { kGoOn, kStopped, kReturnOne };

// The session check before an action, with its retries: kGoOn once the
// session is there; kStopped after an interrupted sleep; kReturnOne when no
// retry is left (the query error printed).
ActionEnd checkSessionWithRetries(privSched_tag* priv, int* retries, int* lastRc) {
  for (;;) {
    clearAllRC();
    int rc = priv->ops.checkAndSwitchSession(priv->sess, 0, 0);
    if (rc == 0) return ActionEnd::kGoOn;
    *lastRc = rc;
    if (*retries >= priv->MaxCmdRetries) {
      ProcessGetSchedErr(priv, rc);
      return ActionEnd::kReturnOne;
    }
    CloseSchedSession(priv, priv->sess);
    nlprintf(11240);
    if (!NightyNight(priv, static_cast<uint32_t>(priv->RetryPeriod))) return ActionEnd::kStopped;
    retryMessageAfterSleep(priv);
    ++*retries;
  }
}

bool sendStartNotice(privSched_tag* priv) {
  if (priv->ops.sendStartOp(priv->sess, &priv->currentSched) == 0) return true;
  CloseSchedSession(priv, priv->sess);
  nlprintf(1814, priv->currentSched.schedName);
  nlprintf(1815);
  return false;
}

struct RunResult {
  int code = 1;
  bool osResult = false;
  bool stopped = false;
};

// The action "Command": the objects run as an operating-system command.
// Returns -1 to go on with the post-schedule step, else DoCommand's result.
int runOsCommand(privSched_tag* priv, clientOptions* options, const preScan_t* table,
                 RunResult* result) {
  ScheduledCmd* cmd = &priv->currentSched;
  const char* command = skipBlanks(cmd->objects);
  if (options->schedCmdDisabled && !isException(options, command)) {
    CheckSessLogEvent(priv, kEventRefused, cmd->actionName, cmd->schedName);
    return -1;
  }
  if (command[0] == '\0') return -1;
  int retries = 0, lastRc = 0;
  ActionEnd end = checkSessionWithRetries(priv, &retries, &lastRc);
  if (end == ActionEnd::kReturnOne) return 1;
  if (end == ActionEnd::kStopped) {
    result->stopped = true;
    return -1;
  }
  if (!sendStartNotice(priv)) return 1;
  int rc;
  const preScan_t& user = table[kScanUser];
  if (user.found && user.value != nullptr && user.value[0] != '\0') {
    osUserInfo_t* info = psGetUserInfo(user.value);
    if (info == nullptr) {
      nlprintf(1107, cmd->options);
      return ReportResults(priv, priv->sess, reportedRC(), 1, priv->RetryPeriod);
    }
    nlprintf(11282, command);
    rc = psSwitchUserCmdExecute(command, info->name, info->uid, 1);
    psFreeUserInfo(info);
    if (rc == kRcNoChild) nlprintf(1821, command);
  } else {
    nlprintf(11282, command);
    rc = osCmdExecute(priv, command, 1);
  }
  nlprintf(11283, rc);
  nlprintf(rc == 0 ? 1908 : 1909);
  result->code = rc;
  result->osResult = true;
  return -1;
}

// Every other action, through the command loop. Returns -1 to go on with
// the post-schedule step, else DoCommand's result.
int runClientAction(privSched_tag* priv, const std::string& line, RunResult* result) {
  int retries = 0;
  for (;;) {
    int lastRc = 0;
    ActionEnd end = checkSessionWithRetries(priv, &retries, &lastRc);
    if (end == ActionEnd::kReturnOne)
      return ReportResults(priv, priv->sess, TEST_DISABLECONSISTENTRC.on ? result->code : highestRC(),
                           0, priv->RetryPeriod);
    if (end == ActionEnd::kStopped) {
      result->stopped = true;
      return -1;
    }
    if (!sendStartNotice(priv)) return 1;
    std::string copy = line;
    result->code = priv->schCmdEx != nullptr ? priv->schCmdEx(copy.data(), priv->cmdData) : 0;
    Sess_o* sess = priv->sess;
    if (sess != nullptr && sess->sessGetUint8(kSessSessionType) == kSessTypeNormal) {
      CloseSchedSession(priv, sess);
      sess->sessSetUint8(kSessSessionType, kSessTypeScheduled);
    }
    if (result->code == 0 || result->code == 4) return -1;
    if (retries >= priv->MaxCmdRetries) return -1;
    CloseSchedSession(priv, priv->sess);
    nlprintf(11240);
    if (!NightyNight(priv, static_cast<uint32_t>(priv->RetryPeriod))) {
      result->stopped = true;
      return -1;
    }
    retryMessageAfterSleep(priv);
    ++retries;
  }
}

const preScan_t kScanTable[kScanCount] = {
    {"PRENSCHEDULECMD", nullptr, 6, 0}, {"PRESCHEDULECMD", nullptr, 5, 0},
    {"POSTNSCHEDULECMD", nullptr, 7, 0}, {"POSTSCHEDULECMD", nullptr, 6, 0},
    {"PRESNAPSHOTCMD", nullptr, 7, 0},  {"POSTSNAPSHOTCMD", nullptr, 8, 0},
    {"SCHEDCMDUSER", nullptr, 9, 0}};

// Frees the scan's values when it goes out of scope.
struct ScanTable {
  preScan_t entries[kScanCount];
  ScanTable() { memcpy(entries, kScanTable, sizeof entries); }
  ~ScanTable() { schFreeScan(entries); }
};

// The reopen of a scheduled session as a normal client session: close it,
// set type 4, open and negotiate it again. 0 or the failing code.
int reopenAsNormal(Sess_o* sess) {
  sess->sessClose();
  sess->sessSetUint8(kSessSessionType, kSessTypeNormal);
  int rc = sess->sessOpen();
  if (rc == 0 && sess->negotiateHook != nullptr) rc = sess->negotiateHook(sess);
  return rc;
}

}  // namespace

int ExecuteSchedule(SchedObj_t* scheduler) {
  privSched_tag* priv = scheduler->priv;
  clientOptions* options = optionsP;
  nlprintf(11238);
  int rc = options != nullptr ? ouCloneOptions(options, &priv->shadowOptions) : 102;
  if (rc != 0) {
    char* text = nullptr;
    if (nlMessage(text, 1030) != nullptr) {
      LogMsg(text);
      vltFree(text, __FILE__, __LINE__);
    }
    priv->continueSched = 0;
    return rc;
  }
  instrObj.instrStart(kInstrSchedule);
  priv->continueSched = static_cast<uint32_t>(DoCommand(priv));
  instrObj.instrStop(kInstrSchedule);
  restoreRunFields(options, priv->shadowOptions);
  ouDeleteShadowOpts(&priv->shadowOptions);
  psChildCleanup();
  if (schedLogFile.maxSize != 0 || options->schedLogRetention == sched::kLogKeepAll) return 0;
  nlprintf(1483);
  if (schedLogFile.stream != nullptr) {
    fflush(schedLogFile.stream);
    fclose(schedLogFile.stream);
    schedLogFile.stream = nullptr;
  }
  if (schedLogFile.utOpenOutputFile(options->schedLogName) == nullptr) return -1;
  nlprintf(schedLogFile.pruneFailed ? 2037 : 1484);
  return 0;
}

int DoCommand(privSched_tag* priv) {
  clientOptions* options = optionsP;
  ScheduledCmd* cmd = &priv->currentSched;
  clearAllRC();
  const char* scheduleOptions = skipBlanks(cmd->options);
  if (*scheduleOptions != '\0' && *scheduleOptions != '\n' && *scheduleOptions != '-') {
    nlprintf(1038);  // its text has no place for the options
    nlprintf(1820);
    return ReportResults(priv, priv->sess, reportedRC(), 0, priv->RetryPeriod);
  }
  bool osAction = strcmp(cmd->actionName, "Command") == 0;
  std::string line = std::string(cmd->actionName) + " " + scheduleOptions + " " +
                     (osAction ? "" : cmd->objects);
  options->preCmdFromSchedule = 0;
  options->postCmdFromSchedule = 0;
  ScanTable scan;
  preScan_t* table = scan.entries;
  if (schPreScan(table, line.c_str()) != 0)
    return ReportResults(priv, priv->sess, reportedRC(), 0, priv->RetryPeriod);
  if (options->preCmdWaitOpt) options->preCmdWait = options->preCmdWaitOpt;
  if (options->postCmdWaitOpt) options->postCmdWait = options->postCmdWaitOpt;
  takeScheduleCommand(priv, options, table[kScanPre], table[kScanPreN], true);
  takeScheduleCommand(priv, options, table[kScanPost], table[kScanPostN], false);
  if (options->srvPrePostSnapDisabled) {
    for (int i : {kScanPreSnap, kScanPostSnap}) {
      if (!table[i].found) continue;
      (i == kScanPreSnap ? options->blockCmd : options->postBlockCmd) = 1;
      std::string text = std::string(table[i].keyword) + " '" +
                         (table[i].value != nullptr ? table[i].value : "") + "'";
      CheckSessLogEvent(priv, kEventRefused, text.c_str(), cmd->schedName);
    }
  }
  int rc = 0;
  bool waited = false;
  if (runSurroundingCommand(priv, options, true, &rc, &waited) && waited && rc != 0 &&
      !TEST_IGNOREPRESCHEDULECMD.on) {
    nlprintf(1902);
    return ReportResults(priv, priv->sess, reportedRC(), 0, priv->RetryPeriod);
  }
  RunResult result;
  if (isRefusedRestore(cmd->actionName) && options->schedRestRetrDisabled) {
    CheckSessLogEvent(priv, kEventRefused, cmd->actionName, cmd->schedName);
  } else {
    int done = osAction ? runOsCommand(priv, options, table, &result)
                        : runClientAction(priv, line, &result);
    if (done >= 0) return done;
  }
  if (runSurroundingCommand(priv, options, false, &rc, &waited) && waited && rc != 0 &&
      !TEST_IGNOREPOSTSCHEDULECMD.on)
    nlprintf(1903);
  if (result.stopped) return 0;
  int code = result.osResult || TEST_DISABLECONSISTENTRC.on ? result.code : highestRC();
  return ReportResults(priv, priv->sess, code, result.osResult, priv->RetryPeriod);
}

int schPreScan(preScan_t* table, const char* commandLine) {
  for (int i = 0; i < kScanCount; ++i) {
    vltFree(table[i].value, __FILE__, __LINE__);
    table[i].value = nullptr;
    table[i].found = 0;
  }
  const char* position = commandLine;
  char token[kMaxQuotedToken + 1];
  for (;;) {
    position = skipBlanks(position);
    if (*position == '\0' || *position == '\n') return 0;
    if (GetQuotedToken(&position, token) != 0) {
      nlprintf(1125, position);
      return 1;
    }
    char* equals = strchr(token, '=');
    if (token[0] != '-' || equals == nullptr) continue;
    *equals = '\0';
    for (char* p = token; *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    for (int i = 0; i < kScanCount; ++i) {
      if (!Abbrev(token + 1, table[i].keyword, table[i].minimum)) continue;
      table[i].found = 1;
      // A quoted value is taken whole, without its quotes, and kept as it is.
      const char* valuePosition = equals + 1;
      char value[kMaxQuotedToken + 1] = "";
      if (*valuePosition != '\0' && GetQuotedToken(&valuePosition, value) != 0) {
        nlprintf(1125, equals + 1);
        return 1;
      }
      vltFree(table[i].value, __FILE__, __LINE__);
      size_t length = strlen(value);
      table[i].value = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
      if (table[i].value == nullptr) return 102;
      memcpy(table[i].value, value, length + 1);
      break;
    }
  }
}

void schFreeScan(preScan_t* table) {
  for (int i = 0; i < kScanCount; ++i) {
    vltFree(table[i].value, __FILE__, __LINE__);
    table[i].value = nullptr;
  }
}

int osCmdExecute(privSched_tag* priv, const char* command, int wait) {
  int rc = priv->ops.cmdExecute(command, wait);
  // A command that could not be started is a failure, never a success.
  if (rc == kRcNoChild) nlprintf(1821, command);
  return rc;
}

int ReportResults(privSched_tag* priv, Sess_o* sess, int resultCode, int osCommand,
                  int16_t retryPeriod) {
  ScheduledCmd* cmd = &priv->currentSched;
  bool exact = osCommand || TEST_DISABLECONSISTENTRC.on;
  bool success = exact ? resultCode == 0 : resultCode < kSuccessLimit;
  if (success)
    nlprintf(11266, cmd->schedName);
  else
    nlprintf(1512, cmd->schedName, resultCode);
  nlprintf(11267, cmd->schedName);
  if (priv->MaxCmdRetries < 0) return 1;
  for (int attempt = 0; attempt <= priv->MaxCmdRetries; ++attempt) {
    int rc = priv->ops.checkSession(sess, 0);
    if (rc == 0) rc = priv->ops.sendSchedResult(sess, cmd, resultCode);
    if (rc == 0) {
      CloseSchedSession(priv, sess);
      nlprintf(11333, cmd->schedName);
      return 1;
    }
    CloseSchedSession(priv, sess);
    nlprintf(11242, cmd->schedName);
    if (!NightyNight(priv, static_cast<uint32_t>(retryPeriod))) {
      CloseSchedSession(priv, sess);
      return 0;
    }
    nlprintf(11243, cmd->schedName);
  }
  CloseSchedSession(priv, sess);
  return 1;
}

void CheckSessLogEvent(privSched_tag* priv, int msgNum, const char* text, const char* schedName) {
  if (priv->ops.checkSession(priv->sess, 0) == 0)
    priv->ops.logEvent(priv->sess, msgNum, text, schedName);
}

int ReopenSchedSessionHandler(Sess_o* sess) {
  SchedObj_t* scheduler = schActiveScheduler();
  if (scheduler == nullptr || scheduler->priv->sess != sess) return 0;
  privSched_tag* priv = scheduler->priv;
  int rc = priv->ops.checkSession(sess, 0);
  if (rc != 0) return rc;
  if ((rc = priv->ops.sendStartOp(sess, &priv->currentSched)) == 0) return 0;
  int proxyWasActive = sess->sessGetBool(kSessProxyActive);
  sess->sessSetBool(kSessProxyActive, 0);
  rc = priv->ops.reopenAsNormal(sess);
  if (rc != 0) {
    sess->sessSetUint8(kSessSessionType, kSessTypeScheduled);
    return rc;
  }
  priv->ops.logEvent(sess, kEventTurnedNormal, priv->currentSched.schedName, nullptr);
  if (proxyWasActive) {
    rc = priv->ops.proxyBegin(sess, sess->sessGetString(kSessAsNode));
    if (rc == 0) sess->sessSetBool(kSessProxyActive, 1);
  }
  return rc;
}

namespace sched {

int realReopenAsNormal(Sess_o* sess) { return reopenAsNormal(sess); }

int realProxyBegin(Sess_o* sess, const char* asNode) {
  int rc = cuProxyNodeBegin(sess, asNode);
  return rc != 0 ? rc : cuGetProxyNodeOpResp(sess);
}

int realCmdExecute(const char* command, int wait) { return psCmdExecute(command, wait, nullptr); }

}  // namespace sched
