// The scheduler object of the SCHEDULE command: its creation and
// initialisation, the state loop with every state's handler, the query of
// the pending schedule, sleeping, and the closing of the scheduler's session.
#include "programs/vltc/scheduler/scheduler_object.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "common/comm/comm_object.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/server_option_set.h"
#include "common/platform/files.h"
#include "common/platform/process.h"
#include "common/verbs/event_log.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_private.h"
#include "programs/vltc/scheduler/session_requestor.h"

namespace {

constexpr int kSessSessionType = 19;
constexpr uint8_t kSessTypeScheduled = 5;
constexpr int kSessCommMethod = 26;
constexpr int kSessAffinity = 59;
constexpr int kSessProxyPending = 73;
constexpr int kSessAsNode = 75;
constexpr int kSessState = 32;
constexpr uint16_t kManagedSchedule = 1;
constexpr int32_t kSessionServerOnly = 2;
constexpr int32_t kReplacePrompt = 1;
constexpr int32_t kReplaceNo = 3;
constexpr int kRcModeRefusedAddress = 303;
constexpr int kRcNoPolling = 304;
constexpr int kRcNoPrompting = 305;
constexpr int kRcNoOptionSet = 2;
constexpr int kRcPasswordExpired = 52;
constexpr int kRcNodeUnknown = 53;
constexpr int kRcAuthFailed = 137;
constexpr uint16_t kIeSourceServer = 6;
constexpr uint16_t kSleepDisplayed = 6;
constexpr unsigned kManagedWaitSeconds = 5;
constexpr int kSessServerCodeSet = 10;
constexpr int kRcUserStopped = 101;

const char* const kStateNames[] = {"Idle",  "SleepRefresh",  "SleepExecute", "SleepRetry", "Query",
                                   "Execute", "WaitForServer", "WriteSleep",  "Stop"};

void traceState(const char* what, int state) {
  if (!TR_SCHED) return;
  if (state >= 0 && state <= schedStop)
    trPrintf(__FILE__, __LINE__, "%s: schedState = %s\n", what, kStateNames[state]);
  else
    trPrintf(__FILE__, __LINE__, "schedState = %d (unknown)\n", state);
}

void logSchedMessage(int msgNum) {
  char* text = nullptr;
  if (nlMessage(text, msgNum) != nullptr) {
    LogSchedMsg(text);
    vltFree(text, __FILE__, __LINE__);
  }
}

// The scheduler the session's reopen hook works for: the one SCHEDULE runs.
SchedObj_t* activeScheduler = nullptr;

// ---- Sleeping ----

struct SleepRelay {
  schSleepCallback_t callback;
  void* data;
};

int relaySleep(int phase, dsTimer_t* timer, void* argument) {
  auto* relay = static_cast<SleepRelay*>(argument);
  if (relay->callback == nullptr) return 0;
  return relay->callback(static_cast<uint16_t>(phase), timer, relay->data);
}

// The scheduler's timers count seconds of the monotonic clock, so that a
// change of the time of day neither shortens nor stretches a sleep or a
// start window.
time_t monotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// A timer that ran its interval; a null one has not.
bool runOut(dsTimer_t* timer) {
  return timer != nullptr && static_cast<double>(monotonicSeconds() - timer->start) >= timer->interval;
}

dsTimer_t* startTimer(uint32_t minutes) {
  dsTimer_t* timer = dsCreateTimer();
  if (timer != nullptr) {
    timer->interval = static_cast<double>(minutes) * 60;
    timer->start = monotonicSeconds();
    timer->running = 1;
  }
  return timer;
}

void dropTimer(dsTimer_t** timer) {
  dsDestroyTimer(*timer);
  *timer = nullptr;
}

// One sleep state: on entry the message, the timer and (real sleeps) the
// whole sleep; then the timer test. True when the timer has run out.
bool sleepStep(privSched_tag* priv, int msgNum, schedState_t current, schedState_t* next) {
  if (priv->sleepTimer == nullptr) {
    nlprintf(msgNum);
    priv->sleepTimer = startTimer(priv->sleepMinutes);
    if (priv->immediateSleeps == 1) priv->continueSched = NightyNight(priv, priv->sleepMinutes);
  }
  if (priv->sleepTimer == nullptr || runOut(priv->sleepTimer)) return true;
  *next = current;
  // The timer is tested again after a pause, so that the loop does not spin.
  if (priv->continueSched) psSuspendCPU(static_cast<int>(sched::kTimerTestPauseSeconds));
  return false;
}

void HandleSleepRefreshState(privSched_tag* priv, schedState_t* next) {
  if (!sleepStep(priv, 11239, schedSleepRefresh, next)) return;
  dropTimer(&priv->sleepTimer);
  *next = schedQuery;
}

void HandleSleepRetryState(privSched_tag* priv, schedState_t* next) {
  if (!sleepStep(priv, 11236, schedSleepRetry, next)) return;
  dropTimer(&priv->sleepTimer);
  *next = schedQuery;
}

void HandleSleepExecuteState(privSched_tag* priv, schedState_t* next) {
  if (priv->sleepTimer == nullptr && priv->windowTimer == nullptr)
    priv->windowTimer = startTimer(priv->windowMinutes);
  if (!sleepStep(priv, 11237, schedSleepExecute, next)) return;
  *next = runOut(priv->windowTimer) ? schedQuery : schedExecute;
  dropTimer(&priv->sleepTimer);
  dropTimer(&priv->windowTimer);
}

// ---- The query ----

void DisplayCmd(privSched_tag* priv, ScheduledCmd* cmd) {
  char dateText[kDateTextSize] = "", timeText[kDateTextSize] = "";
  dateFmt(&cmd->startDate, dateText, timeText);
  nlprintf(11247);
  nlprintf(11248);
  nlprintf(11249, cmd->schedName);
  nlprintf(11250, cmd->actionName);
  nlprintf(11251, cmd->objects);
  nlprintf(11252, cmd->options);
  nlprintf(11253, timeText, dateText);
  nlprintf(11248);
  if (priv->sleepCallback != nullptr) priv->sleepCallback(kSleepDisplayed, nullptr, priv->sleepData);
}

int16_t clamped(int16_t value, int low, int high) {
  if (value < low) return static_cast<int16_t>(low);
  if (value > high) return static_cast<int16_t>(high);
  return value;
}

void reloadPeriods(privSched_tag* priv) {
  if (optionsP == nullptr) return;
  priv->QuerySchedPeriod = optionsP->querySchedPeriod;
  priv->MaxCmdRetries = optionsP->maxCmdRetries;
  priv->RetryPeriod = optionsP->retryPeriod;
}

int HandleQueryState(privSched_tag* priv, schedState_t* next) {
  nlprintf(13381, 6, 1, 5, 0, " ");
  nlprintf(11235);
  SchedObj_t* self = priv->self;
  int rc = self->QueryPendingSchedule(self);
  ScheduledCmd* cmd = &priv->currentSched;
  switch (rc) {
    case 0:
      if (cmd->nameLen >= 1)
        DisplayCmd(priv, cmd);
      else
        nlprintf(11246);
      break;
    case kRcPasswordExpired: nlprintf(11344); break;
    case kSchedRcBadAction: nlprintf(7422, static_cast<int>(cmd->actionCode), cmd->schedName); break;
    case kRcModeRefusedAddress: nlprintf(1819); break;
    case kRcNoPolling: nlprintf(11336); break;
    case kRcNoPrompting: nlprintf(11337); break;
    default: break;
  }
  if (rc == kRcPasswordExpired || rc == kRcNodeUnknown || rc == kRcAuthFailed) {
    ProcessGetSchedErr(priv, rc);
    priv->continueSched = 0;
    *next = schedStop;
    return rc;
  }
  if (rc != 0) {
    if (rc != kSchedRcBadAction) ProcessGetSchedErr(priv, rc);
    CloseSchedSession(priv, priv->sess);
    if (srP != nullptr && srP->isPersistent()) {
      srP->closeMainSession();
      *next = schedWaitForServer;
      return 0;
    }
    priv->sleepMinutes = static_cast<uint32_t>(priv->RetryPeriod > 0 ? priv->RetryPeriod : 1);
    *next = schedSleepRetry;
    return 0;
  }
  reloadPeriods(priv);
  uint32_t refreshMinutes =
      priv->QuerySchedPeriod > 0 ? static_cast<uint32_t>(priv->QuerySchedPeriod) * 60 : 0;
  bool pending = cmd->nameLen >= 1;
  if ((pending && cmd->startAttempt == 0) || priv->executeOnQuery == 1) {
    priv->executeOnQuery = 0;
    *next = schedExecute;
    return 0;
  }
  if (priv->agreedSchedMode == sched::kModePrompted) {
    if (priv->usingExternalTimer) {
      CloseSchedSession(priv, priv->sess);
      priv->executeOnQuery = 1;
      *next = schedWriteSleep;
    } else {
      *next = schedWaitForServer;
    }
    return 0;
  }
  CloseSchedSession(priv, priv->sess);
  if (pending && cmd->startAttempt <= refreshMinutes) {
    priv->sleepMinutes = cmd->startAttempt;
    priv->windowMinutes = cmd->stopAttempt;
    if (priv->usingExternalTimer) {
      priv->executeOnQuery = 1;
      *next = schedWriteSleep;
    } else {
      *next = schedSleepExecute;
    }
  } else if (refreshMinutes != 0) {
    priv->sleepMinutes = refreshMinutes;
    if (priv->usingExternalTimer) {
      priv->executeOnQuery = 0;
      *next = schedWriteSleep;
    } else {
      *next = schedSleepRefresh;
    }
  } else {
    *next = schedQuery;
  }
  return 0;
}

void HandleExecuteState(privSched_tag* priv, schedState_t* next) {
  if (priv->continueSched == 1) priv->self->ExecuteSchedule(priv->self);
  *next = schedQuery;
}

void HandleWaitForServerState(privSched_tag* priv, schedState_t* next) {
  *next = schedWaitForServer;
  if (srP == nullptr) {
    // Nothing listens for the server: the scheduler cannot wait for it.
    nlprintf(1017);
    priv->continueSched = 0;
    return;
  }
  if (priv->sess != nullptr) srP->setServCharSet(priv->sess->sessGetUint8(kSessServerCodeSet));
  nlprintf(11338);
  CloseSchedSession(priv, priv->sess);
  srP->closeMainSession();
  int rc = srP->waitForServerTap();
  if (rc == 0) {
    *next = schedQuery;
  } else if (rc == kRcUserStopped) {
    priv->continueSched = 0;
  }
}

void realCloseSession(Sess_o* sess) {
  if (sess == nullptr) return;
  const char* asNode = sess->sessGetString(kSessAsNode);
  if (asNode != nullptr && asNode[0] != '\0') sess->sessSetBool(kSessProxyPending, 1);
  if (sess->sessGetUint8(kSessState) == sSignedOn) sess->sessClose();
  sess->sessSetUint16(kSessAffinity, 0);
  sess->sessTerminate();
}

int realLogEvent(Sess_o* sess, int msgNum, const char* text1, const char* text2) {
  int rc = text2 == nullptr ? cuLogEvent(kEventToServer, sess, msgNum, text1)
                            : cuLogEvent(kEventToServer, sess, msgNum, text1, text2);
  sess->sessFlushVerb();
  return rc;
}

}  // namespace

const sched::ExecOps& sched::realExecOps() {
  static const ExecOps ops = {CheckSession,      CheckAndSwitchSession, cuSendStartOp,
                              cuSendSchedResult, realLogEvent,          realCloseSession,
                              realReopenAsNormal, realProxyBegin,       realCmdExecute};
  return ops;
}

// ---- Creation ----

SchedObj_t* new_SchedObj(Sess_o* sess, schCommandCallback_t command, void* controlBlock,
                         schSleepCallback_t sleep, void* sleepArgument) {
  auto* scheduler = new (std::nothrow) SchedObj_t{};
  if (scheduler == nullptr) return nullptr;
  auto* priv = new (std::nothrow) privSched_tag{};
  if (priv == nullptr) {
    delete scheduler;
    return nullptr;
  }
  scheduler->InitScheduler = InitScheduler;
  scheduler->Scheduler = Scheduler;
  scheduler->DoState = DoState;
  scheduler->ExecuteSchedule = ExecuteSchedule;
  scheduler->QueryPendingSchedule = QueryPendingSchedule;
  scheduler->GetCurrentSchedule = GetCurrentSchedule;
  scheduler->GetScheduleState = GetScheduleState;
  scheduler->UseImmediateSleeps = UseImmediateSleeps;
  scheduler->UseExternalTimer = UseExternalTimer;
  scheduler->QuerySchedules = QuerySchedules;
  scheduler->priv = priv;
  priv->self = scheduler;
  priv->sess = sess;
  priv->schCmdEx = command;
  priv->cmdData = controlBlock;
  priv->sleepCallback = sleep;
  priv->sleepData = sleepArgument;
  priv->schedState = schedIdle;
  priv->continueSched = 1;
  priv->immediateSleeps = 1;
  priv->ops = sched::realExecOps();
  return scheduler;
}

void delete_SchedObj(SchedObj_t* scheduler) {
  if (scheduler == nullptr) return;
  privSched_tag* priv = scheduler->priv;
  if (priv != nullptr) {
    if (priv->sess != nullptr && priv->sess->reopenHook == ReopenSchedSessionHandler)
      priv->sess->reopenHook = nullptr;
    if (optionsP != nullptr && optionsP->preCmdBuffer == priv->preCmdBuffer) {
      optionsP->preCmdBuffer = nullptr;
      optionsP->postCmdBuffer = nullptr;
    }
    dsDestroyTimer(priv->sleepTimer);
    dsDestroyTimer(priv->windowTimer);
    delete[] priv->timerFileName;
    delete priv;
    srReplace(nullptr);
  }
  if (activeScheduler == scheduler) activeScheduler = nullptr;
  delete scheduler;
}

SchedObj_t* schActiveScheduler() { return activeScheduler; }

// ---- Initialisation and the loop ----

int InitScheduler(SchedObj_t* scheduler) {
  privSched_tag* priv = scheduler->priv;
  clientOptions* options = optionsP;
  if (options == nullptr) return -1;
  if (schedLogFile.stream == nullptr && schedLogFile.utOpenOutputFile(options->schedLogName) == nullptr)
    return -1;
  options->tapePrompt = 0;
  if (options->replace == kReplacePrompt) options->replace = kReplaceNo;
  priv->QuerySchedPeriod = options->querySchedPeriod;
  priv->MaxCmdRetries = options->maxCmdRetries;
  priv->RetryPeriod = options->retryPeriod;
  options->preCmdBuffer = priv->preCmdBuffer;
  options->postCmdBuffer = priv->postCmdBuffer;
  if (priv->sess != nullptr) {
    priv->sess->sessSetUint8(kSessSessionType, kSessTypeScheduled);
    priv->sess->reopenHook = ReopenSchedSessionHandler;
  }
  activeScheduler = scheduler;
  int rc = InitSchedulerMode(scheduler, options);
  if (rc != 0) return rc;
  priv->schedModeOptOld = options->schedMode;
  bool serverOnly = options->sessionInitiation == kSessionServerOnly;
  if (serverOnly && options->enableLanFree && priv->ClientSchedMode == sched::kModePrompted) {
    nlprintf(1928);
    return 428;
  }
  priv->schedState = priv->ClientSchedMode == sched::kModePrompted && serverOnly &&
                             priv->usingExternalTimer == 0
                         ? schedWaitForServer
                         : schedQuery;
  return 0;
}

int Scheduler(SchedObj_t* scheduler) {
  privSched_tag* priv = scheduler->priv;
  if (optionsP != nullptr && (optionsP->managedServices & kManagedSchedule) != 0) {
    if (priv->usingExternalTimer == 1) {
      nlprintf(13377);
    } else {
      psSuspendCPU(static_cast<int>(kManagedWaitSeconds));
      priv->continueSched = 0;
      nlprintf(299);
    }
  }
  int rc = 0;
  while (priv->continueSched) rc = scheduler->DoState(scheduler);
  nlprintf(11276);
  return rc;
}

int DoState(SchedObj_t* scheduler) {
  privSched_tag* priv = scheduler->priv;
  schedState_t next = schedQuery;
  int rc = 0;
  traceState("DoState", priv->schedState);
  switch (priv->schedState) {
    case schedIdle: break;
    case schedSleepRefresh: HandleSleepRefreshState(priv, &next); break;
    case schedSleepExecute: HandleSleepExecuteState(priv, &next); break;
    case schedSleepRetry: HandleSleepRetryState(priv, &next); break;
    case schedQuery: rc = HandleQueryState(priv, &next); break;
    case schedExecute:
      HandleExecuteState(priv, &next);
      // A run may last hours: the message cache it filled is dropped.
      destroyNlsGlobalCache();
      vltCheckMemory();
      break;
    case schedWaitForServer: HandleWaitForServerState(priv, &next); break;
    case schedWriteSleep: HandleWriteSleep(priv, &next); break;
    case schedStop:
      priv->continueSched = 0;
      next = schedStop;
      break;
    default: break;
  }
  priv->schedState = next;
  return rc;
}

int QueryPendingSchedule(SchedObj_t* scheduler) {
  privSched_tag* priv = scheduler->priv;
  Sess_o* sess = priv->sess;
  clientOptions* options = optionsP;
  int rc = CheckSession(sess, 0);
  if (rc != 0) return rc;
  if (options != nullptr && options->inclExcl != nullptr)
    options->inclExcl->TypeFreeInExList(kIeSourceServer, -1);
  if (sess->sessTestFuncMap(6)) {
    rc = optSendQuery(sess);
    if (rc == kRcNoOptionSet) rc = 0;
    if (rc != 0) return rc;
  }
  if (options != nullptr) {
    if (options->schedMode != priv->ClientSchedMode && options->schedMode != priv->schedModeOptOld)
      InitSchedulerMode(scheduler, options);
    priv->schedModeOptOld = options->schedMode;
  }
  logSchedMessage(11430);
  if (priv->usingExternalTimer && priv->hlAddress[0] != '\0' &&
      (sess->sessGetUint8(kSessCommMethod) == kCommMethodTcpIp ||
       sess->sessGetUint8(kSessCommMethod) == kCommMethodTcpIpV6)) {
    // The server is given the daemon's address as a number.
    char numeric[kTcpAddressSize] = {};
    snprintf(numeric, sizeof numeric, "%s", priv->hlAddress);
    if (psTcpGetIpString(sess->commObj, numeric) == 0 && numeric[0] != '\0')
      snprintf(priv->hlAddress, sizeof priv->hlAddress, "%s", numeric);
  }
  ScheduledCmd* cmd = &priv->currentSched;
  rc = cuGetSchedCmd(sess, cmd, priv->ClientSchedMode, priv->llAddress, priv->hlAddress);
  if (rc == 0) {
    // The server's values replace the client's, held to the options' ranges:
    // a refresh or retry wait of 0 would query in a tight loop or sleep
    // until the sleep callback ends it.
    if (cmd->srvMaxRetries >= 0) {
      priv->MaxCmdRetries = clamped(cmd->srvMaxRetries, sched::kMinRetries, sched::kMaxRetries);
      if (options != nullptr) options->maxCmdRetries = priv->MaxCmdRetries;
    }
    if (cmd->srvRetryWait >= 0) {
      priv->RetryPeriod = clamped(cmd->srvRetryWait, sched::kMinPeriod, sched::kMaxPeriod);
      if (options != nullptr) options->retryPeriod = priv->RetryPeriod;
    }
    if (cmd->srvRefresh >= 0) {
      priv->QuerySchedPeriod = clamped(cmd->srvRefresh, sched::kMinPeriod, sched::kMaxPeriod);
      if (options != nullptr) options->querySchedPeriod = priv->QuerySchedPeriod;
    }
    uint32_t answer = cmd->srvSchedMode;
    if (priv->ClientSchedMode == sched::kModePolling) {
      if (answer == 0 || answer == 1)
        priv->agreedSchedMode = sched::kModePolling;
      else
        rc = answer == 3 ? kRcModeRefusedAddress : kRcNoPolling;
    } else if (answer == 0 || answer == 2) {
      priv->agreedSchedMode = sched::kModePrompted;
    } else {
      rc = kRcNoPrompting;
    }
  }
  logSchedMessage(11431);
  return rc;
}

// ---- Small operations ----

void GetCurrentSchedule(SchedObj_t* scheduler, char* name, size_t nameSize, char* startText) {
  ScheduledCmd* cmd = scheduler != nullptr ? &scheduler->priv->currentSched : nullptr;
  if (name != nullptr && nameSize > 0)
    snprintf(name, nameSize, "%s", cmd != nullptr ? cmd->schedName : "");
  if (startText == nullptr) return;
  startText[0] = '\0';
  if (cmd == nullptr || cmd->nameLen < 1) return;
  char dateText[kDateTextSize] = "", timeText[kDateTextSize] = "";
  dateFmt(&cmd->startDate, dateText, timeText);
  snprintf(startText, kDateTimeTextSize, "%s %s", dateText, timeText);
}

ScheduledCmd* schCurrentSchedule(SchedObj_t* scheduler) { return &scheduler->priv->currentSched; }

schedState_t GetScheduleState(SchedObj_t* scheduler) { return scheduler->priv->schedState; }

void UseImmediateSleeps(SchedObj_t* scheduler, uint32_t flag) {
  scheduler->priv->immediateSleeps = flag;
}

int NightyNight(privSched_tag* priv, uint32_t minutes) {
  if (minutes >= 60) {
    uint32_t hours = minutes / 60, rest = minutes % 60;
    if (hours == 1)
      nlprintf(11268);
    else
      nlprintf(11269, static_cast<int>(hours));
    if (rest == 0)
      nlprintf(11272);
    else if (rest == 1)
      nlprintf(11270);
    else
      nlprintf(11271, static_cast<int>(rest));
  } else if (minutes == 1) {
    nlprintf(11244);
  } else {
    nlprintf(11245, static_cast<int>(minutes));
  }
  // A sleep of 0 would wait for the callback alone.
  if (minutes == 0) return 1;
  SleepRelay relay{priv->sleepCallback, priv->sleepData};
  return vltSleep(minutes * 60, relaySleep, &relay);
}

void CloseSchedSession(privSched_tag* priv, Sess_o* sess) { priv->ops.closeSession(sess); }

void ProcessGetSchedErr(privSched_tag* /*priv*/, int rc) {
  static const struct {
    int rc;
    int msgNum;
  } kErrors[] = {{51, 1351}, {52, 1352}, {53, 1353}, {54, 1354}, {55, 1355}, {56, 1356},
                 {57, 1357}, {58, 1358}, {59, 1359}, {61, 1361}, {62, 1362}, {63, 1363},
                 {64, 1365}, {65, 1364}, {66, 1366}, {67, 1368}, {69, 1369}, {70, 1367},
                 {74, 1382}, {75, 1383}, {-50, 1017}, {174, 1023}};
  int msgNum = 1029;
  for (const auto& e : kErrors)
    if (e.rc == rc) msgNum = e.msgNum;
  nlprintf(msgNum);
}
