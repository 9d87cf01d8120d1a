/*
 * Keeps each timer as a start time plus a length in seconds and compares the two with time() when
 * asked, so a period ends when a caller polls, not by itself. vltSleep builds on such a timer and
 * hands the waiting to the caller's callback. The time-of-day helpers use gettimeofday instead and
 * share no state with the timers.
 */
#include "common/core/timers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/core/tracked_memory.h"

namespace {

constexpr long kSecondsPerDay = 86400;

// The date's time fields, by their byte offsets in the 7-byte record:
// year (2, big-endian), month, day, hour, minute, second.
constexpr int kDateHourOffset = 4;
constexpr int kDateMinuteOffset = 5;
constexpr int kDateSecondOffset = 6;

}  // namespace

dsTimer_t* dsCreateTimer(void) {
  auto* timer = static_cast<dsTimer_t*>(vltMalloc(sizeof(dsTimer_t), __FILE__, __LINE__));
  if (timer == nullptr) return nullptr;
  timer->interval = 0;
  // Set even though the timer is stopped, so dsElapsedTime on a timer that was never started
  // counts from its creation.
  timer->start = time(nullptr);
  timer->running = 0;
  return timer;
}

void dsDestroyTimer(dsTimer_t* timer) {
  if (timer != nullptr) vltFree(timer, __FILE__, __LINE__);
}

void dsStartTimer(dsTimer_t* timer, unsigned seconds) {
  if (timer == nullptr) return;
  timer->start = time(nullptr);
  timer->interval = seconds;
  timer->running = 1;
}

void dsStopTimer(dsTimer_t* timer) {
  if (timer != nullptr) timer->running = 0;
}

double dsElapsedTime(dsTimer_t* timer) {
  if (timer == nullptr) return 0;
  return difftime(time(nullptr), timer->start);
}

int dsHasTimerPopped(dsTimer_t* timer) {
  // Written so that a NaN interval never pops either.
  if (timer == nullptr || !timer->running || !(timer->interval > 0)) return 0;
  time_t now = time(nullptr);
  // If the clock is set back, the difference is negative and the timer waits until the clock has
  // caught up.
  if (difftime(now, timer->start) < timer->interval) return 0;
  timer->start = now;
  return 1;
}

double dsTimeRemaining(dsTimer_t* timer) {
  if (timer == nullptr || !timer->running) return 0;
  double left = timer->interval - dsElapsedTime(timer);
  return left > 0 ? left : 0;
}

void dsAdjustTime(dsTimer_t* timer, int seconds) {
  if (timer == nullptr) return;
  // The start stays as it is, so the change applies to the period already under way; a timer
  // brought down to 0 no longer pops.
  timer->interval += seconds;
  if (timer->interval < 0) timer->interval = 0;
  fprintf(stderr, "\npopIncrement is %e \t", timer->interval);
}

void dsFormatTime(double seconds, int* hours, int* minutes, int* secs) {
  // Whole seconds as a 64-bit count; negative, NaN and absurd values would not
  // convert, and no timer produces them.
  int64_t whole = 0;
  if (seconds > 0) whole = seconds < 9.0e15 ? static_cast<int64_t>(seconds) : INT64_C(9000000000000000);
  // 3725.9 becomes 3725, which gives 1 hour, 2 minutes and 5 seconds.
  int64_t h = whole / 3600;
  if (hours != nullptr) *hours = h > INT32_MAX ? INT32_MAX : static_cast<int>(h);
  if (minutes != nullptr) *minutes = static_cast<int>(whole % 3600 / 60);
  if (secs != nullptr) *secs = static_cast<int>(whole % 60);
}

int vltSleep(unsigned seconds, vltSleepCallback_t callback, void* argument) {
  using namespace core;
  dsTimer_t* timer = dsCreateTimer();
  // Runs before the timer starts, so time spent in this phase is not part of the sleep, and an
  // interval set here is overwritten.
  callback(kSleepBegin, timer, argument);
  dsStartTimer(timer, seconds);
  // The loop itself does not wait: a callback that returns at once from kSleepStep makes it spin.
  while (!dsHasTimerPopped(timer)) {
    if (callback(kSleepPoll, timer, argument) == kSleepQuit) {
      callback(kSleepEnded, timer, argument);
      dsDestroyTimer(timer);
      return 0;
    }
    callback(kSleepUpdate, timer, argument);
    callback(kSleepStep, timer, argument);
  }
  // The pop has already restarted the period, so in these last two phases dsElapsedTime counts
  // from the pop, not from the start of the sleep.
  callback(kSleepUpdate, timer, argument);
  callback(kSleepRanOut, timer, argument);
  dsDestroyTimer(timer);
  return 1;
}

void GetTod(struct timeval* now) { gettimeofday(now, nullptr); }

double GetTodSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double SubTod(struct timeval* a, struct timeval* b) {
  if (a->tv_sec < b->tv_sec) a->tv_sec += kSecondsPerDay;
  // The microsecond part may be negative: 100 s 200 us minus 98 s 900200 us is 2000000 - 900000 =
  // 1100000.
  return static_cast<double>(a->tv_sec - b->tv_sec) * 1000000.0 +
         static_cast<double>(a->tv_usec - b->tv_usec);
}

void dsTimerCalcElapsedTime(nfDate* date, struct timeval* now, struct timeval* start) {
  GetTod(now);
  int64_t elapsed = static_cast<int64_t>(now->tv_sec) - static_cast<int64_t>(start->tv_sec);
  if (elapsed < 0) elapsed = 0;
  // Writes bytes 4 to 6 and leaves the year, month and day alone.
  auto* bytes = reinterpret_cast<unsigned char*>(date);
  bytes[kDateHourOffset] = static_cast<unsigned char>(elapsed / 3600);
  bytes[kDateMinuteOffset] = static_cast<unsigned char>(elapsed % 3600 / 60);
  bytes[kDateSecondOffset] = static_cast<unsigned char>(elapsed % 60);
}
