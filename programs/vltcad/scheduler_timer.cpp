/*
 * Drives the client scheduler as a separate process, over and over, through a small state machine.
 * Each round writes the timer file, starts the process, waits for it to end, reads back the
 * schedule it left in the file, and then sleeps or waits for the server before the next round. A
 * failed start or read leads to a retry sleep instead. The handlers share the timer, the schedule
 * details and the running flag, and ccDoState stores the state each one chooses.
 */
#include "programs/vltcad/scheduler_timer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/core/anchor.h"
#include "common/core/timers.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "programs/vltagent/shared/login_relay.h"
#include "programs/vltagent/shared/process_control.h"
#include "programs/vltc/scheduler/timer_file.h"
#include "programs/vltcad/cad_constants.h"
#include "programs/vltcad/cad_verbs.h"

namespace {

constexpr unsigned kSchedulerPidSlot = 1;
constexpr size_t kAddressMax = 64;
constexpr size_t kPortStringMax = 34;
// Seven lines of at most 1023 characters and their line feeds.
constexpr size_t kTimerFileMax = 7 * (timerfile::kLineMax + 1);

void pause(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds > 0 ? seconds : 0)); }

// Called by vltSleep with the object that ccNightyNight passed as argument. With no callback set,
// it pauses one second at each sleep step and answers 0 to every phase; otherwise the callback's
// answer is handed on.
int relaySleepPhase(int phase, dsTimer_t* timer, void* argument) {
  auto* self = static_cast<DccSchedulerTimer*>(argument);
  if (self->sleepCallback == nullptr) return phase == core::kSleepStep ? (pause(1), 0) : 0;
  return self->sleepCallback(static_cast<uint16_t>(phase), timer);
}

// The messages of ccNightyNight's announcement.
void announceSleep(int minutes) {
  if (minutes < 60) {
    if (minutes == 1)
      nlprintf(11244);
    else
      nlprintf(11245, minutes);
    return;
  }
  // 135 minutes become 2 hours and 15 minutes, message 11269 and then 11271; 120 minutes give
  // 11269 and then 11272.
  int hours = minutes / 60, rest = minutes % 60;
  if (hours == 1)
    nlprintf(11268);
  else
    nlprintf(11269, hours);
  if (rest == 0)
    nlprintf(11272);
  else if (rest == 1)
    nlprintf(11270);
  else
    nlprintf(11271, rest);
}

// A timer of no time has run out at once (the interval timer never pops for
// an interval of 0).
bool ranOut(dsTimer_t* timer) { return timer->interval <= 0 || dsHasTimerPopped(timer); }

// "t" gives ".", "/t" gives "/" and "/a/t" gives "/a"; the root needs its own case because cutting
// at position 0 would leave an empty string.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace cad {

int checkTimerDirectory(const std::string& dir) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link to a directory is answered with ENOTDIR
  // rather than followed.
  if (lstat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
  return 0;
}

int makeTimerDirectory(const std::string& logDir, std::string* dir) {
  std::string path = (logDir.empty() ? std::string(".") : logDir) + "/" + kTimerDirName;
  // A directory that already exists is accepted here but must still pass the owner and mode check
  // below. The output is set only when that check succeeds.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  int rc = checkTimerDirectory(path);
  if (rc == 0) *dir = path;
  return rc;
}

}  // namespace cad

// Leaves the cursor just behind the token, so repeated calls walk through the text; at its end the
// token is empty. The casts to unsigned char are needed because isspace is undefined for negative
// values.
void ccGetToken(const char** cursor, std::string* token) {
  const char* p = *cursor;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  const char* start = p;
  while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
  token->assign(start, static_cast<size_t>(p - start));
  *cursor = p;
}

// Returns 1 for a well-formed token. From 'a b' c it takes a b and leaves the cursor behind the
// closing quote; the other kind of quote may stand inside. An unclosed quote gives 0 and an empty
// token, with the cursor at the end of the text.
int ccGetQuotedToken(const char** cursor, std::string* token) {
  const char* p = *cursor;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  token->clear();
  if (*p == '"' || *p == '\'') {
    char quote = *p++;
    const char* start = p;
    while (*p != '\0' && *p != quote) ++p;
    if (*p != quote) {
      *cursor = p;
      return 0;
    }
    token->assign(start, static_cast<size_t>(p - start));
    *cursor = p + 1;
    return 1;
  }
  const char* start = p;
  int ok = 1;
  while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) {
    // A quote inside a bare word makes the result 0, yet the whole word is still stored and the
    // cursor moves past it.
    if (*p == '"' || *p == '\'') ok = 0;
    ++p;
  }
  token->assign(start, static_cast<size_t>(p - start));
  *cursor = p;
  return ok;
}

DccSchedulerTimer::DccSchedulerTimer(const char* timerFileName, int listenerPort, const char* clientAddress)
    : retrySleepMinutes(cad::kRetrySleepMinutes),
      sleepCallback(cadSleepCallbackFunc),
      port(listenerPort),
      pollSeconds(cad::kPollSeconds),
      minuteSeconds(cad::kMinuteSeconds),
      fileName(timerFileName != nullptr ? timerFileName : "") {
  ipAddress = clientAddress != nullptr ? std::string(clientAddress).substr(0, kAddressMax) : "";
  portString = std::to_string(listenerPort).substr(0, kPortStringMax);
  if (TR_CADSCHED) {
    trPrintf(__FILE__, __LINE__, "DccSchedulerTimer:, ip address = %s\n", ipAddress.c_str());
    trPrintf(__FILE__, __LINE__, "DccSchedulerTimer:, port number = %s\n", portString.c_str());
    trPrintf(__FILE__, __LINE__, "DccSchedulerTimer object created\n");
  }
}

// A sleep cut short may leave the timer allocated, and a round cut short may leave the file
// behind, so both are released here.
DccSchedulerTimer::~DccSchedulerTimer() {
  if (timer != nullptr) dsDestroyTimer(timer);
  ccEraseTimerFile(fileName.c_str());
}

int DccSchedulerTimer::ccLaunchScheduler() {
  nlprintf(11238);
  int rc = psCadStartScheduler(fileName.c_str());
  if (TR_CADSCHED) trPrintf(__FILE__, __LINE__, "ccLaunchScheduler: rc = %d\n", rc);
  return rc;
}

// Runs until the running flag is no longer 1. The result is that of the last handler called, as
// each call overwrites the one before.
int DccSchedulerTimer::ccDoState() {
  int rc = 0;
  while (running.load() == 1) {
    schedTimerState_t current = static_cast<schedTimerState_t>(state.load());
    // Starts as the current state, so a handler that returns without choosing a successor has its
    // state run again if the loop goes on.
    schedTimerState_t next = current;
    switch (current) {
      case kTimerSleepExecute: rc = ccHandleSleepExecuteState(&next); break;
      case kTimerSleepRetry: rc = ccHandleSleepRetryState(&next); break;
      case kTimerExecute: rc = ccHandleExecuteState(&next); break;
      case kTimerWaitOnApp: rc = ccHandleWaitOnAppState(&next); break;
      case kTimerWaitForServer: rc = ccHandleWaitForServerState(&next); break;
      default: running.store(0); break;
    }
    state.store(next);
    if (next == kTimerStop) running.store(0);
  }
  return rc;
}

int DccSchedulerTimer::ccHandleSleepExecuteState(schedTimerState_t* next) {
  if (timer == nullptr) {
    nlprintf(11237);
    timer = dsCreateTimer();
    if (timer == nullptr) {
      if (TR_CADSCHED)
        trPrintf(__FILE__, __LINE__, "ccHandleSleepExecuteState:Out of memory creating timer object\n");
      return cad::kRcNoMemory;
    }
    dsStartTimer(timer, static_cast<unsigned>(info.sleepMinutes * minuteSeconds));
    // The answer of ccNightyNight becomes the running flag: 1 carries on, any other value ends the
    // wait below and the main loop.
    if (useNightyNight == 1) running.store(ccNightyNight(info.sleepMinutes));
  }
  while (running.load() == 1 && !ranOut(timer)) pause(pollSeconds);
  dsDestroyTimer(timer);
  timer = nullptr;
  *next = kTimerExecute;
  return 0;
}

// Unlike the sleep before a scheduled run, this one polls once per call and returns to ccDoState
// in between. The timer is kept in the member, so only the first call starts it.
int DccSchedulerTimer::ccHandleSleepRetryState(schedTimerState_t* next) {
  if (timer == nullptr) {
    timer = dsCreateTimer();
    if (timer == nullptr) return cad::kRcNoMemory;
    dsStartTimer(timer, static_cast<unsigned>(retrySleepMinutes * minuteSeconds));
    if (useNightyNight == 1) running.store(ccNightyNight(retrySleepMinutes));
  }
  // A stop also comes this way, so the timer is freed whether the time has run out or not.
  if (ranOut(timer) || running.load() != 1) {
    dsDestroyTimer(timer);
    timer = nullptr;
    executeNow = 0;
    *next = kTimerExecute;
  } else {
    pause(pollSeconds);
    *next = kTimerSleepRetry;
  }
  return 0;
}

int DccSchedulerTimer::ccHandleExecuteState(schedTimerState_t* next) {
  if (running.load() != 1) return 0;
  // The file of an earlier round goes first, so that its contents cannot be read as the result of
  // this one.
  ccEraseTimerFile(fileName.c_str());
  int rc = ccCreateTimerFile(fileName.c_str());
  if (rc == 0) {
    // A client that still runs keeps its slot, so that the start refuses a
    // second one.
    if (GAnchorP != nullptr && !psIsCadSchedulerAlive()) GAnchorP->storePid(kSchedulerPidSlot, 0);
    rc = ccLaunchScheduler();
  }
  if (rc == 0) {
    *next = kTimerWaitOnApp;
  } else {
    *next = kTimerSleepRetry;
    nlprintf(1977);
  }
  return rc;
}

// The wait does not look at the running flag, so a stop takes effect only after the client process
// has ended. Reading the file earlier could find it before the client has finished with it.
int DccSchedulerTimer::ccHandleWaitOnAppState(schedTimerState_t* next) {
  while (psIsCadSchedulerAlive()) pause(pollSeconds);
  // The process is gone, so its slot is emptied before the next start.
  if (GAnchorP != nullptr) GAnchorP->storePid(kSchedulerPidSlot, 0);
  int rc = ccReadScheduleDetails(fileName.c_str());
  if (rc == 0) {
    *next = prompted ? kTimerWaitForServer : kTimerSleepExecute;
  } else {
    *next = kTimerSleepRetry;
    nlprintf(1977);
  }
  // Erased only after the details have been read, and on failure as well.
  ccEraseTimerFile(fileName.c_str());
  return rc;
}

int DccSchedulerTimer::ccHandleWaitForServerState(schedTimerState_t* next) {
  nlprintf(11338);
  // Set before the loop, which ends once the status is changed elsewhere or the running flag is
  // cleared.
  setCadWaitingStatus(1);
  while (getCadWaitingStatus() == 1 && running.load() == 1) pause(pollSeconds);
  executeNow = 0;
  *next = kTimerExecute;
  return 0;
}

void DccSchedulerTimer::ccEraseTimerFile(const char* name) {
  if (name != nullptr && name[0] != '\0') unlink(name);
}

int DccSchedulerTimer::ccCreateTimerFile(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  // The directory is checked at every write: a directory another user owns
  // or others may write could hold a planted file or link.
  int error = cad::checkTimerDirectory(directoryOf(name));
  // Writes only when the directory passed; either way error holds the first failure, which the
  // message below reports.
  if (error == 0) error = timerfile::replaceFile(name, timerfile::daemonLine(executeNow == 1, portString, ipAddress));
  if (error != 0) {
    LogMsgf("ccCreateTimerFile: Unable to create timer file '%s', errno=%d, error:%s\n", name, error,
            strerror(error));
    return -1;
  }
  return 0;
}

int DccSchedulerTimer::ccReadScheduleDetails(const char* name) {
  std::string text;
  int error = timerfile::readWhole(name, kTimerFileMax, &text);
  if (error != 0) {
    LogMsgf("ccReadScheduleDetails:  Unable to open timer file '%s', errno=%d, error:%s\n", name, error,
            strerror(error));
    return -1;
  }
  // An empty file is not a read error and sets no error code, so EIO is reported in its place.
  if (text.empty()) {
    LogMsgf("ccReadScheduleDetails:  Unable to read timer file '%s', errno=%d, error:%s\n", name, EIO,
            strerror(EIO));
    return -1;
  }
  // The parser works on a copy filled with the current values. The members are written only after
  // it succeeds, so an invalid file leaves the previous schedule untouched.
  timerfile::DaemonView view;
  view.prompted = prompted != 0;
  view.sleepMinutes = info.sleepMinutes;
  view.execute = executeNow != 0;
  view.name = info.schedName;
  view.action = info.action;
  view.objects = info.objects;
  view.options = info.options;
  view.start = info.startDateTime;
  if (!timerfile::parseSchedulerText(text, &view)) {
    if (TR_CADSCHED) trPrintf(__FILE__, __LINE__, "ccReadScheduleDetails: Timer file is not valid!\n");
    return -1;
  }
  prompted = view.prompted ? 1 : 0;
  // A prompted client waits for the server rather than for a time, so the earlier sleep length is
  // kept.
  if (!view.prompted) info.sleepMinutes = view.sleepMinutes;
  executeNow = view.execute ? 1 : 0;
  info.schedName = view.name;
  info.action = view.action;
  info.objects = view.objects;
  info.options = view.options;
  info.startDateTime = view.start;
  ccDisplayCmd();
  return 0;
}

void DccSchedulerTimer::ccDisplayCmd() {
  nlprintf(11247);
  nlprintf(11248);
  nlprintf(11249, info.schedName.c_str());
  nlprintf(11250, info.action.c_str());
  nlprintf(11251, info.objects.c_str());
  nlprintf(11252, info.options.c_str());
  // Line 7 is the time, then the date.
  const char* cursor = info.startDateTime.c_str();
  std::string time, date;
  // The first call moves the cursor past the time, so the second finds the date; swapping the two
  // would swap the values in the message.
  ccGetToken(&cursor, &time);
  ccGetToken(&cursor, &date);
  nlprintf(11253, time.c_str(), date.c_str());
  nlprintf(11248);
}

// Returns the new value of the running flag, which both sleep handlers store.
int DccSchedulerTimer::ccNightyNight(int minutes) {
  announceSleep(minutes);
  // Negative values are raised to 0 before the casts, which would otherwise turn them into huge
  // unsigned numbers. With 60 seconds to the minute, 5 minutes give 300 and -3 minutes give 0.
  unsigned seconds = static_cast<unsigned>(minutes > 0 ? minutes : 0) * static_cast<unsigned>(minuteSeconds > 0 ? minuteSeconds : 0);
  // No power management on this platform; a sleep of no time is none.
  if (seconds == 0) return 1;
  return vltSleep(seconds, relaySleepPhase, this);
}
