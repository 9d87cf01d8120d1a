// Values of the client scheduler chosen once: the scheduling modes, the
// state values, the trace messages, the pause between timer tests, and the
// codes of time units and days that vltserver and the schedule display share.
#pragma once

#include <cstdint>

namespace sched {

// Scheduling modes (SCHEDMODE and the mode agreed with the server).
inline constexpr uint16_t kModePolling = 1;
inline constexpr uint16_t kModePrompted = 2;

// The actions of schedules by code; 15 and above are invalid.
inline constexpr uint32_t kActionCount = 15;
inline constexpr const char* kActionNames[kActionCount] = {
    "Incremental", "Selective",    "Archive",       "Restore",          "Retrieve",
    "Macro",       "Command",      "Os Command",    "Backup Image",     "Restore Image",
    "Backup",      "Backup Rapidkeep", "Backup VM", "Backup SystemState", "Archive Rapidkeep"};

// The longest string field of a schedule (options and objects).
inline constexpr uint32_t kSchedFieldMax = 511;

// Trace messages of the scheduler verbs.
inline constexpr int kTraceVerb = 20386;              // "Schedule verb: %s."
inline constexpr int kTraceQueryFailed = 20446;       // cuGetSchedCmd's send failed
inline constexpr int kTraceResultUnexpected = 20453;  // CSResults answered by another verb
inline constexpr int kTraceConfirmUnexpected = 20456; // CSStartOp answered by another verb
inline constexpr int kTraceListAborted = 20461;       // the schedule list was aborted

// With real sleeps switched off the state loop tests a sleep state's timer
// again after this pause.
inline constexpr unsigned kTimerTestPauseSeconds = 1;

// The ranges the server's scheduling values are held to, as the options'.
inline constexpr int kMinPeriod = 1;
inline constexpr int kMaxPeriod = 9999;
inline constexpr int kMinRetries = 0;
inline constexpr int kMaxRetries = 9999;

// SCHEDLOGRETENTION that keeps the whole schedule log.
inline constexpr uint16_t kLogKeepAll = 10000;

// The session requestor: the longest wait for the server's connection after
// OpenClientSession (a field of the requestor that tests shorten), the pause
// between two pings of the main session, the room kept for the copy of the
// ping verb handed to the sign-on, and the monitor thread's name.
inline constexpr unsigned kRequestorAskWaitSeconds = 30;
inline constexpr int kRequestorPingMs = 1000;
inline constexpr uint32_t kRequestorPingCopySize = 72;
inline constexpr const char* kRequestorMonitorName = "Session Requestor Monitor";

// Time units of a schedule's duration and period (csTimeUnits).
enum TimeUnit : uint32_t {
  kUnitSeconds = 0,
  kUnitMinutes = 1,
  kUnitHours = 2,
  kUnitDays = 3,
  kUnitWeeks = 4,
  kUnitMonths = 5,
  kUnitYears = 6,
  kUnitIndefinite = 7,
  kUnitOneTime = 8,
};

// Classic day of week (csDayOfWeek).
enum DayOfWeek : uint32_t {
  kDaySunday = 0,
  kDaySaturday = 6,
  kDayAny = 99,
  kDayWeekday = 100,
  kDayWeekend = 101,
};

}  // namespace sched
