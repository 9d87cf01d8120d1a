// Coarse interval timers in whole seconds of wall-clock time, the stepped
// sleep with its caller's callback, and microsecond time-of-day helpers.
// A timer belongs to one thread; nothing here locks.
#pragma once

#include <sys/time.h>
#include <ctime>

struct nfDate;

struct dsTimer_t {
  double interval;  // seconds; 0 until started
  time_t start;     // calendar seconds at which the current period began
  int running;      // 1 after dsStartTimer, 0 after dsStopTimer
};

// A timer that starts now, with interval 0, not running; null when memory is
// short.
dsTimer_t* dsCreateTimer(void);
// Null does nothing.
void dsDestroyTimer(dsTimer_t* timer);
// Starts a period of the given seconds now. Null does nothing.
void dsStartTimer(dsTimer_t* timer, unsigned seconds);
void dsStopTimer(dsTimer_t* timer);
// Seconds since the start of the current period; 0 for null.
double dsElapsedTime(dsTimer_t* timer);
// 1 once per period: when the period is over the next one starts now. A null
// or stopped timer, or one with an interval of 0 or less, never pops.
int dsHasTimerPopped(dsTimer_t* timer);
// Seconds left in the period, never below 0; 0 for null or a stopped timer.
double dsTimeRemaining(dsTimer_t* timer);
// Adds the seconds to the interval (a result below 0 becomes 0) and writes the
// new interval to standard error.
void dsAdjustTime(dsTimer_t* timer, int seconds);
// Splits the whole seconds (fraction dropped) into hours, minutes 0-59 and
// seconds 0-59.
void dsFormatTime(double seconds, int* hours, int* minutes, int* secs);

namespace core {
// Phases handed to the sleep callback.
enum vltSleepPhase : int {
  kSleepBegin = 0,
  kSleepPoll = 1,  // answering kSleepQuit ends the sleep early
  kSleepUpdate = 2,
  kSleepEnded = 3,  // the callback ended the sleep
  kSleepRanOut = 4,
  kSleepStep = 5,  // the callback waits one step
};
inline constexpr int kSleepQuit = 101;
}  // namespace core

typedef int (*vltSleepCallback_t)(int phase, dsTimer_t* timer, void* argument);

// Sleeps for the seconds, the callback doing the actual waiting in phase 5:
// 1 when the time ran out, 0 when the callback answered 101 to a poll. A sleep
// of 0 seconds never runs out: it polls until the callback ends it.
int vltSleep(unsigned seconds, vltSleepCallback_t callback, void* argument);

// The current time of day.
void GetTod(struct timeval* now);
// The current time of day in seconds, to the microsecond.
double GetTodSeconds();
// a - b in microseconds. When a's seconds are below b's, a day (86400 s) is
// added to a's seconds first, and stored back into a.
double SubTod(struct timeval* a, struct timeval* b);
// Reads the time of day into now and writes the whole seconds since start
// into the date's hour, minute and second bytes (hours beyond 255 keep their
// low eight bits).
void dsTimerCalcElapsedTime(nfDate* date, struct timeval* now, struct timeval* start);
