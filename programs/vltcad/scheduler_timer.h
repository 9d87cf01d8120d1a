// The daemon's scheduler timer: it starts "vltc schedule <timer file>",
// waits for that child, reads back from the timer file when to start it
// again (or that the server prompts the start), and sleeps or waits for the
// prompt. The file's two forms are programs/vltc/scheduler/timer_file.h's.
//
// States: 1 sleep until execution, 2 sleep before a retry (10 minutes),
// 3 execute, 4 wait for the scheduler client, 5 stop, 6 wait for the
// server's prompt.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct dsTimer_t;

enum schedTimerState_t : int {
  kTimerSleepExecute = 1,
  kTimerSleepRetry = 2,
  kTimerExecute = 3,
  kTimerWaitOnApp = 4,
  kTimerStop = 5,
  kTimerWaitForServer = 6,
};

struct DccSchedulerInformation {
  int32_t sleepMinutes = 1;
  std::string schedName;      // at most 30 characters
  std::string action;         // at most 13
  std::string objects;        // at most 511
  std::string options;        // at most 511
  std::string startDateTime;  // at most 30: time, a blank, date
};

typedef int (*cadSleepCallback_t)(uint16_t event, void* timer);

class DccSchedulerTimer {
 public:
  // The timer file's name, the TCP verb listener's port and the address
  // reported to the scheduler client (TCPCLIENTADDRESS, or the listener's).
  DccSchedulerTimer(const char* timerFileName, int port, const char* clientAddress);
  // Erases the timer file.
  virtual ~DccSchedulerTimer();

  virtual int ccLaunchScheduler();
  virtual int ccReadScheduleDetails(const char* fileName);
  virtual int ccDoState();
  virtual int ccHandleSleepExecuteState(schedTimerState_t* next);
  virtual int ccHandleSleepRetryState(schedTimerState_t* next);
  virtual int ccHandleExecuteState(schedTimerState_t* next);
  virtual int ccHandleWaitOnAppState(schedTimerState_t* next);
  virtual int ccHandleWaitForServerState(schedTimerState_t* next);
  virtual void ccEraseTimerFile(const char* fileName);
  virtual int ccCreateTimerFile(const char* fileName);
  // Announces the sleep and sleeps the minutes: 1 when the time ran out, 0
  // when the callback asked to quit.
  virtual int ccNightyNight(int minutes);

  DccSchedulerInformation ccGetCurrentScheduleInfo() const { return info; }
  void ccUseImmediateSleeps(int flag) { useNightyNight = flag; }
  void ccDisplayCmd();

  const std::string& timerFileName() const { return fileName; }

  int32_t executeNow = 0;
  std::atomic<int32_t> state{kTimerSleepExecute};
  DccSchedulerInformation info;
  int16_t retrySleepMinutes;
  dsTimer_t* timer = nullptr;
  std::atomic<int32_t> running{1};
  int32_t useNightyNight = 1;
  cadSleepCallback_t sleepCallback;
  int32_t prompted = 0;
  int32_t port;
  std::string ipAddress;   // at most 64 characters
  std::string portString;  // at most 34
  // The poll of the waits and the length of a minute, in seconds (tests
  // shorten them).
  int pollSeconds;
  int minuteSeconds;

 private:
  std::string fileName;
};

// The cursor moves past white space and the token, which is copied.
void ccGetToken(const char** cursor, std::string* token);
// The same, but a token that starts with a double or single quote runs to
// the matching quote (stepped past): 0 when the quote is not closed or a
// quote stands inside an unquoted token, else 1.
int ccGetQuotedToken(const char** cursor, std::string* token);

namespace cad {
// 0 when the directory is a directory (no link) of the effective user that
// only its owner may write, else an errno value.
int checkTimerDirectory(const std::string& dir);
// The timer file's directory: "cad" in the log directory, made 0700 when
// missing. 0 with *dir set, or an errno value (also for an unsafe one).
int makeTimerDirectory(const std::string& logDir, std::string* dir);
}  // namespace cad
