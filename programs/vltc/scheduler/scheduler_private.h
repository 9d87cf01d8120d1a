// The scheduler object's record and private state, shared by the state
// machine (scheduler_object.cpp) and the execution of a schedule
// (schedule_execution.cpp), and visible to their tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/core/timers.h"
#include "common/options/option_fields.h"
#include "programs/vltc/scheduler/schedule_verbs.h"
#include "programs/vltc/scheduler/scheduler_object.h"

class clientOptions;
struct privSched_tag;

enum schedState_t : int32_t {
  schedIdle = 0,
  schedSleepRefresh = 1,
  schedSleepExecute = 2,
  schedSleepRetry = 3,
  schedQuery = 4,
  schedExecute = 5,
  schedWaitForServer = 6,
  schedWriteSleep = 7,
  schedStop = 8,
};

// The ten operations, filled once at creation, and the private state.
struct SchedObj_t {
  int (*InitScheduler)(SchedObj_t* scheduler);
  int (*Scheduler)(SchedObj_t* scheduler);
  int (*DoState)(SchedObj_t* scheduler);
  int (*ExecuteSchedule)(SchedObj_t* scheduler);
  int (*QueryPendingSchedule)(SchedObj_t* scheduler);
  void (*GetCurrentSchedule)(SchedObj_t* scheduler, char* name, size_t nameSize, char* startText);
  schedState_t (*GetScheduleState)(SchedObj_t* scheduler);
  void (*UseImmediateSleeps)(SchedObj_t* scheduler, uint32_t flag);
  int (*UseExternalTimer)(SchedObj_t* scheduler, const char* timerFile);
  int (*QuerySchedules)(Sess_o* sess);
  privSched_tag* priv;
};

namespace sched {

// What the execution asks of the server, the session and the platform, one
// call each; the scheduler's tests put scripted calls in their place.
struct ExecOps {
  int (*checkSession)(Sess_o* sess, int load);
  int (*checkAndSwitchSession)(Sess_o* sess, int load, int force);
  int (*sendStartOp)(Sess_o* sess, ScheduledCmd* cmd);
  int (*sendSchedResult)(Sess_o* sess, ScheduledCmd* cmd, int resultCode);
  // Sends event 14050 or 14900 with its texts: 0 or the send's code.
  int (*logEvent)(Sess_o* sess, int msgNum, const char* text1, const char* text2);
  void (*closeSession)(Sess_o* sess);
  // Closes the session and opens and negotiates it again as a normal one.
  int (*reopenAsNormal)(Sess_o* sess);
  // Begins the as-node proxy again: 0 or the refusal's code.
  int (*proxyBegin)(Sess_o* sess, const char* asNode);
  // Runs the line through /bin/sh, waiting when asked (psCmdExecute).
  int (*cmdExecute)(const char* command, int wait);
};
// The real calls.
const ExecOps& realExecOps();
int realReopenAsNormal(Sess_o* sess);
int realProxyBegin(Sess_o* sess, const char* asNode);
int realCmdExecute(const char* command, int wait);

}  // namespace sched

struct privSched_tag {
  SchedObj_t* self;
  schedState_t schedState;
  ScheduledCmd currentSched;
  uint16_t ClientSchedMode;
  uint16_t agreedSchedMode;
  int32_t schedModeOptOld;
  int16_t MaxCmdRetries;
  int16_t RetryPeriod;
  int16_t QuerySchedPeriod;
  uint32_t continueSched;
  uint32_t sleepMinutes;
  uint32_t windowMinutes;
  dsTimer_t* windowTimer;
  dsTimer_t* sleepTimer;
  uint32_t immediateSleeps;
  uint32_t usingExternalTimer;
  char* timerFileName;
  uint32_t executeOnQuery;
  Sess_o* sess;
  schCommandCallback_t schCmdEx;
  void* cmdData;
  schSleepCallback_t sleepCallback;
  void* sleepData;
  char hlAddress[65];
  char llAddress[33];
  char preCmdBuffer[kOptCmdSize];
  char postCmdBuffer[kOptCmdSize];
  clientOptions* shadowOptions;
  sched::ExecOps ops;
};

// ---- The state machine's pieces (scheduler_object.cpp) ----
// The scheduler that SCHEDULE runs (the session's reopen hook works for it).
SchedObj_t* schActiveScheduler();
int DoState(SchedObj_t* scheduler);
int QueryPendingSchedule(SchedObj_t* scheduler);
schedState_t GetScheduleState(SchedObj_t* scheduler);
void UseImmediateSleeps(SchedObj_t* scheduler, uint32_t flag);
int QuerySchedules(Sess_o* sess);

// ---- Modes and the timer file (scheduler_modes.cpp) ----
// 0 or -50 (the listener's start failed under SERVERONLY, or it could not
// be used); under the acceptor daemon the code of ReadSocketDetails.
int InitSchedulerMode(SchedObj_t* scheduler, clientOptions* options);
// The port and address of the daemon's line: 0 or -1 (logged).
int ReadSocketDetails(const char* timerFile, char* hlAddress, char* llAddress);
// The scheduler form of the timer file for the private state.
std::string schedTimerText(privSched_tag* priv);
// Writes the timer file (a failure is logged); the next state is Stop.
void HandleWriteSleep(privSched_tag* priv, schedState_t* next);
// The pending schedule of the last query.
ScheduledCmd* schCurrentSchedule(SchedObj_t* scheduler);
// 1 to continue, 0 when the sleep callback stopped the sleep.
int NightyNight(privSched_tag* priv, uint32_t minutes);
void CloseSchedSession(privSched_tag* priv, Sess_o* sess);
void ProcessGetSchedErr(privSched_tag* priv, int rc);

// ---- Execution (schedule_execution.cpp) ----
int ExecuteSchedule(SchedObj_t* scheduler);
int DoCommand(privSched_tag* priv);
int ReportResults(privSched_tag* priv, Sess_o* sess, int resultCode, int osCommand,
                  int16_t retryPeriod);
int osCmdExecute(privSched_tag* priv, const char* command, int wait);
void CheckSessLogEvent(privSched_tag* priv, int msgNum, const char* text,
                       const char* schedName);
int ReopenSchedSessionHandler(Sess_o* sess);

// The keyword table of the option scan of a schedule's command line.
struct preScan_t {
  const char* keyword;
  char* value;  // set by the scan, owned by it
  int minimum;
  int found;
};
enum preScanIndex : int {
  kScanPreN = 0,
  kScanPre = 1,
  kScanPostN = 2,
  kScanPost = 3,
  kScanPreSnap = 4,
  kScanPostSnap = 5,
  kScanUser = 6,
  kScanCount = 7,
};
// 0, 1 for a malformed token (message 1125), 102 without memory.
int schPreScan(preScan_t* table, const char* commandLine);
// Frees the values the scan set.
void schFreeScan(preScan_t* table);
