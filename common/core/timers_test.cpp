/*
 * Checks the timers, the time-of-day helpers and the stepped sleep without real waiting. The age
 * helper moves a timer's start into the past, which to the timer functions looks the same as time
 * having passed. The sleep tests pass a SleepScript through the callback argument;
 * scriptedCallback logs the phases in it and decides when the sleep ends, and the tests compare
 * the log with the expected order.
 */
#include "common/core/timers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace core;

// A timer whose current period began the given seconds ago.
void age(dsTimer_t* timer, time_t seconds) { timer->start -= seconds; }

TEST(TimerTest, NewTimerIsStoppedAndNeverPops) {
  dsTimer_t* timer = dsCreateTimer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->running, 0);
  EXPECT_EQ(timer->interval, 0);
  age(timer, 100);
  EXPECT_EQ(dsHasTimerPopped(timer), 0);
  EXPECT_EQ(dsTimeRemaining(timer), 0);
  dsDestroyTimer(timer);
}

TEST(TimerTest, ZeroSecondTimerNeverPops) {
  dsTimer_t* timer = dsCreateTimer();
  dsStartTimer(timer, 0);
  // The timer is running and 1000 s is past an interval of 0, so the check for an interval above 0
  // is what holds the pop back.
  age(timer, 1000);
  EXPECT_EQ(dsHasTimerPopped(timer), 0);
  dsDestroyTimer(timer);
}

TEST(TimerTest, PopsOncePerPeriodAndRestartsTheNextPeriodNow) {
  dsTimer_t* timer = dsCreateTimer();
  dsStartTimer(timer, 5);
  age(timer, 12);
  EXPECT_EQ(dsHasTimerPopped(timer), 1);
  EXPECT_EQ(dsHasTimerPopped(timer), 0);  // the 12 s do not count twice
  // Counted from the pop, 4 s is short of the 5 s interval; the one second added below reaches it
  // exactly, and that is enough to pop.
  age(timer, 4);
  EXPECT_EQ(dsHasTimerPopped(timer), 0);
  age(timer, 1);
  EXPECT_EQ(dsHasTimerPopped(timer), 1);
  dsStopTimer(timer);
  // Twice the interval has passed, so here the cleared running flag alone prevents the pop.
  age(timer, 10);
  EXPECT_EQ(dsHasTimerPopped(timer), 0);
  dsDestroyTimer(timer);
}

TEST(TimerTest, RemainingTimeNeverGoesBelowZero) {
  dsTimer_t* timer = dsCreateTimer();
  dsStartTimer(timer, 60);
  age(timer, 20);
  // Bounds instead of exact values, because the clock may tick between the calls: elapsed time can
  // only grow from 20 and the remainder only shrink from 40.
  EXPECT_GE(dsElapsedTime(timer), 20);
  EXPECT_LE(dsTimeRemaining(timer), 40);
  EXPECT_GT(dsTimeRemaining(timer), 30);
  // Now 120 s into a 60 s period, so the raw difference of about -60 has to come out as 0.
  age(timer, 100);
  EXPECT_EQ(dsTimeRemaining(timer), 0);
  dsDestroyTimer(timer);
}

TEST(TimerTest, NullTimerIsAcceptedEverywhere) {
  dsStartTimer(nullptr, 5);
  dsStopTimer(nullptr);
  dsAdjustTime(nullptr, 5);
  dsDestroyTimer(nullptr);
  EXPECT_EQ(dsElapsedTime(nullptr), 0);
  EXPECT_EQ(dsTimeRemaining(nullptr), 0);
  EXPECT_EQ(dsHasTimerPopped(nullptr), 0);
}

TEST(TimerTest, AdjustMovesTheIntervalButNeverBelowZero) {
  dsTimer_t* timer = dsCreateTimer();
  dsStartTimer(timer, 60);
  // dsAdjustTime reports to standard error on each call with a timer, so the output is captured
  // and its exact text compared below.
  testing::internal::CaptureStderr();
  dsAdjustTime(timer, 30);
  EXPECT_EQ(timer->interval, 90);
  // 90 - 100 would be -10, which is stored as 0.
  dsAdjustTime(timer, -100);
  EXPECT_EQ(timer->interval, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "\npopIncrement is 9.000000e+01 \t\npopIncrement is 0.000000e+00 \t");
  dsDestroyTimer(timer);
}

TEST(TimerTest, FormatTimeSplitsWholeSeconds) {
  struct Case {
    double seconds;
    int h, m, s;
  };
  // 3725.9 drops its fraction, 360000 shows that hours run past 24 instead of wrapping into days,
  // and -5 gives zeros.
  const Case cases[] = {
      {3725.9, 1, 2, 5}, {0, 0, 0, 0}, {59.99, 0, 0, 59}, {60, 0, 1, 0},
      {86399, 23, 59, 59}, {360000, 100, 0, 0}, {-5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 proves that a 0 in the result was really written.
    int h = -1, m = -1, s = -1;
    dsFormatTime(c.seconds, &h, &m, &s);
    EXPECT_EQ(h, c.h) << c.seconds;
    EXPECT_EQ(m, c.m) << c.seconds;
    EXPECT_EQ(s, c.s) << c.seconds;
  }
}

TEST(TimeOfDayTest, SubTodAddsADayWhenTheFirstIsEarlierAndStoresIt) {
  // Two seconds apart across midnight: 1 + 86400 - 86399 = 2 s.
  timeval a{1, 0};
  timeval b{86399, 0};
  EXPECT_EQ(SubTod(&a, &b), 2000000.0);
  EXPECT_EQ(a.tv_sec, 86401);
  EXPECT_EQ(b.tv_sec, 86399);

  // Here the microseconds have to borrow from the seconds; no day is added, so the first argument
  // keeps its value.
  timeval later{100, 200};
  timeval earlier{98, 900200};
  EXPECT_EQ(SubTod(&later, &earlier), 1100000.0);
  EXPECT_EQ(later.tv_sec, 100);
}

TEST(TimeOfDayTest, GetTodReadsTheTimeOfDay) {
  // time() reads a coarser clock that may lag the time of day by a tick, so
  // each side is allowed a second.
  time_t before = time(nullptr);
  timeval now{};
  GetTod(&now);
  time_t after = time(nullptr);
  EXPECT_LE(now.tv_sec, after + 1);
  EXPECT_GE(now.tv_sec, before - 1);
  EXPECT_GE(now.tv_usec, 0);
  EXPECT_LT(now.tv_usec, 1000000);
}

TEST(TimeOfDayTest, ElapsedTimeGoesIntoTheDateTimeBytes) {
  // The 0xEE filler shows that the three time bytes get overwritten, while the four date bytes
  // must survive.
  unsigned char date[7] = {0x07, 0xD7, 3, 4, 0xEE, 0xEE, 0xEE};
  timeval start{};
  GetTod(&start);
  // 3725 s is 1 h 2 min 5 s, the last three expected bytes.
  start.tv_sec -= 3725;
  timeval now{};
  dsTimerCalcElapsedTime(reinterpret_cast<nfDate*>(date), &now, &start);
  EXPECT_GE(now.tv_sec, start.tv_sec + 3725);
  const unsigned char expected[7] = {0x07, 0xD7, 3, 4, 1, 2, 5};
  // A second may tick between the two readings.
  EXPECT_TRUE(std::equal(date, date + 7, expected) || date[6] == 6) << int(date[6]);
  EXPECT_EQ(date[0], 0x07);
  EXPECT_EQ(date[3], 4);
}

// Records the phases; ends the sleep by aging the timer at the step given, or
// answers 101 to the poll given.
struct SleepScript {
  std::vector<int> phases;
  // Step and poll numbers count from 1, so 0 here or in quitAtPoll means that it never happens.
  int runOutAtStep = 0;
  int quitAtPoll = 0;
  int steps = 0;
  int polls = 0;
};

int scriptedCallback(int phase, dsTimer_t* timer, void* argument) {
  auto* script = static_cast<SleepScript*>(argument);
  script->phases.push_back(phase);
  // The phase is tested first, so the counter moves only on polls; the step counter below works
  // the same way.
  if (phase == kSleepPoll && ++script->polls == script->quitAtPoll) return kSleepQuit;
  if (phase == kSleepStep && ++script->steps == script->runOutAtStep) age(timer, 100000);
  return 0;
}

TEST(SleepTest, RunsOutAfterItsStepsAndCallsThePhasesInOrder) {
  SleepScript script;
  script.runOutAtStep = 3;
  EXPECT_EQ(vltSleep(1000, scriptedCallback, &script), 1);
  // Three rounds of poll, update and step; the third step ages the timer past 1000 s, so the loop
  // ends before another poll and the closing update and kSleepRanOut follow.
  const std::vector<int> expected = {0, 1, 2, 5, 1, 2, 5, 1, 2, 5, 2, 4};
  EXPECT_EQ(script.phases, expected);
}

TEST(SleepTest, APollAnswered101EndsTheSleepEarly) {
  SleepScript script;
  script.quitAtPoll = 2;
  EXPECT_EQ(vltSleep(1000, scriptedCallback, &script), 0);
  // The quitting poll is followed directly by kSleepEnded, with no update in between.
  const std::vector<int> expected = {0, 1, 2, 5, 1, 3};
  EXPECT_EQ(script.phases, expected);
}

TEST(SleepTest, ZeroSecondsPollsUntilTheCallbackEndsIt) {
  SleepScript script;
  script.quitAtPoll = 3;
  script.runOutAtStep = 1;  // aging a 0-second timer changes nothing
  EXPECT_EQ(vltSleep(0, scriptedCallback, &script), 0);
  const std::vector<int> expected = {0, 1, 2, 5, 1, 2, 5, 1, 3};
  EXPECT_EQ(script.phases, expected);
}

}  // namespace
