// The scheduler's state machine one step at a time through DoState, with
// real sleeps off, timers aged by hand and the query scripted; the sleep
// announcements; initialisation and the managed-services refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_test_support.h"

namespace {

using sched_test::SchedulerCase;

// What the scripted query answers.
struct QueryAnswer {
  // The cases below fill these by position, so the order of the fields matters: {302, "DAILY", 0,
  // 0, 15} is code 302 with action 15, and what is left out keeps its default.
  int rc = 0;
  const char* name = "";
  uint32_t startAttempt = 0;
  uint32_t stopAttempt = 0;
  uint32_t action = 0;
  uint16_t agreed = sched::kModePolling;
};
// Points at a local of the running test and is read without a null check, so it must be set before
// a step that reaches the query.
QueryAnswer* currentAnswer = nullptr;
int queries = 0;
int executions = 0;

// Takes the place of the QueryPendingSchedule operation. The schedule record is filled even when
// the answer is an error, so that a refusal such as 302 can still carry a name and an action.
int scriptedQuery(SchedObj_t* scheduler) {
  ++queries;
  ScheduledCmd* cmd = schCurrentSchedule(scheduler);
  *cmd = ScheduledCmd{};
  snprintf(cmd->schedName, sizeof cmd->schedName, "%s", currentAnswer->name);
  cmd->nameLen = static_cast<int16_t>(strlen(currentAnswer->name));
  cmd->startAttempt = currentAnswer->startAttempt;
  cmd->stopAttempt = currentAnswer->stopAttempt;
  cmd->actionCode = currentAnswer->action;
  snprintf(cmd->actionName, sizeof cmd->actionName, "Incremental");
  // Only a successful query settles the mode; after an error the value of an earlier answer stays
  // in place.
  if (currentAnswer->rc == 0) scheduler->priv->agreedSchedMode = currentAnswer->agreed;
  return currentAnswer->rc;
}

int scriptedExecute(SchedObj_t*) {
  ++executions;
  return 0;
}

// One scheduler per test with the query and the execution replaced, so that a step of the machine
// can be judged by the state it leaves. The operations are filled at creation, hence the
// replacement after make().
class SchedulerStates : public SchedulerCase {
 protected:
  void SetUp() override {
    SchedulerCase::SetUp();
    queries = executions = 0;
    make();
    scheduler->QueryPendingSchedule = scriptedQuery;
    scheduler->ExecuteSchedule = scriptedExecute;
    // With immediate sleeps off the sleep states start timers and wait for them, which the tests
    // then age by hand.
    UseImmediateSleeps(scheduler, 0);
  }
  // Moves the recorded start back by 360000, so that the next step finds the timer run out without
  // a real wait.
  void age(dsTimer_t* timer) { timer->start -= 100 * 3600; }
};

// Each case runs a single DoState from the query state. All of them share one scheduler, so
// whatever a case may change is put back before the next.
TEST_F(SchedulerStates, EveryTransitionOfTheQueryState) {
  struct Case {
    const char* what;
    QueryAnswer answer;
    std::function<void(privSched_tag*, clientOptions&)> setUp;
    schedState_t next;
    int rc;
    // 0 means that the minutes are not compared, not that a sleep of 0 is expected.
    uint32_t sleepMinutes;
    std::vector<int> messages;  // printed, in order, among others
    std::vector<int> absent;
  } cases[] = {
      {"password expired", {52}, nullptr, schedStop, 52, 0, {11344, 1352}, {}},
      {"node unknown", {53}, nullptr, schedStop, 53, 0, {1353}, {}},
      {"authentication failed", {137}, nullptr, schedStop, 137, 0, {1029}, {}},
      {"another error", {51}, nullptr, schedSleepRetry, 0, 20, {1351}, {}},
      {"the lost server", {-1}, nullptr, schedSleepRetry, 0, 20, {1029}, {}},
      {"an invalid action", {302, "DAILY", 0, 0, 15}, nullptr, schedSleepRetry, 0, 20, {7422},
       {1029}},
      {"no address", {303}, nullptr, schedSleepRetry, 0, 20, {1819, 1029}, {}},
      {"no polling", {304}, nullptr, schedSleepRetry, 0, 20, {11336, 1029}, {}},
      {"no prompting", {305}, nullptr, schedSleepRetry, 0, 20, {11337, 1029}, {}},
      {"due now", {0, "DAILY", 0, 30}, nullptr, schedExecute, 0, 0, {11247, 11249}, {}},
      {"execute on query",
       {0},
       [](privSched_tag* p, clientOptions&) { p->executeOnQuery = 1; },
       schedExecute, 0, 0, {11246}, {}},
      {"prompted with the external timer",
       {0, "", 0, 0, 0, sched::kModePrompted},
       [](privSched_tag* p, clientOptions&) { p->usingExternalTimer = 1; },
       schedWriteSleep, 0, 0, {}, {}},
      {"prompted", {0, "", 0, 0, 0, sched::kModePrompted}, nullptr, schedWaitForServer, 0, 0, {}, {}},
      {"within the refresh period", {0, "DAILY", 30, 90}, nullptr, schedSleepExecute, 0, 30, {}, {}},
      {"within the refresh period, external timer",
       {0, "DAILY", 30, 90},
       [](privSched_tag* p, clientOptions&) { p->usingExternalTimer = 1; },
       schedWriteSleep, 0, 30, {}, {}},
      {"beyond the refresh period", {0, "DAILY", 721, 800}, nullptr, schedSleepRefresh, 0, 720, {}, {}},
      {"nothing pending", {0}, nullptr, schedSleepRefresh, 0, 720, {11246}, {}},
      {"nothing pending, external timer",
       {0},
       [](privSched_tag* p, clientOptions&) { p->usingExternalTimer = 1; },
       schedWriteSleep, 0, 720, {}, {}},
      {"a refresh period of 0",
       {0},
       [](privSched_tag*, clientOptions& o) { o.querySchedPeriod = 0; },
       schedQuery, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_test::captured().clear();
    // A copy, because the cases are const and currentAnswer is not; the pointer is good only for
    // this round of the loop.
    QueryAnswer answer = c.answer;
    currentAnswer = &answer;
    priv()->schedState = schedQuery;
    priv()->continueSched = 1;
    priv()->executeOnQuery = 0;
    priv()->usingExternalTimer = 0;
    priv()->sleepMinutes = 0;
    // 12 hours make a refresh period of 720 minutes. A start 30 minutes away is therefore slept
    // for directly, while one 721 minutes away gives a sleep of 720 and another query.
    options.querySchedPeriod = 12;
    priv()->RetryPeriod = 20;
    // Runs after the defaults so that the case's own values win; a case given nullptr has an empty
    // function, which must not be called.
    if (c.setUp) c.setUp(priv(), options);
    // The count of closes runs on through the cases, so only its growth says something about this
    // step.
    int closesBefore = script.closes;
    EXPECT_EQ(DoState(scheduler), c.rc);
    EXPECT_EQ(GetScheduleState(scheduler), c.next);
    EXPECT_EQ(priv()->continueSched, c.next == schedStop ? 0u : 1u);
    if (c.sleepMinutes != 0) {
      EXPECT_EQ(priv()->sleepMinutes, c.sleepMinutes);
    }
    if (c.next == schedSleepExecute) {
      // The end of the window is taken as answered, 90 for a start at 30 and not the difference of
      // 60, because the window timer starts together with the sleep timer.
      EXPECT_EQ(priv()->windowMinutes, answer.stopAttempt);
    }
    if (c.next == schedWriteSleep) {
      // The condition groups as (named or agreed == 2) ? 1 : 0. "DAILY" in 30 minutes gives 1, so
      // that the query after the external wait leads straight to execution; with nothing pending
      // under polling it is 0.
      EXPECT_EQ(priv()->executeOnQuery, strcmp(answer.name, "") != 0 || answer.agreed == 2 ? 1u : 0u);
    }
    if (c.next == schedExecute) {
      // The flag is used up by the step that acts on it; left at 1 it would turn later queries
      // into executions too.
      EXPECT_EQ(priv()->executeOnQuery, 0u);
    }
    // Only the fatal codes keep the session; the rest close it.
    if (c.next == schedSleepRetry || c.next == schedSleepRefresh || c.next == schedSleepExecute) {
      EXPECT_GT(script.closes, closesBefore);
    }
    std::vector<int> got = printed();
    size_t at = 0;
    // The expected numbers must appear in this order, with others allowed between them. Reaching
    // the end of the list means that one is missing.
    for (int number : c.messages) {
      while (at < got.size() && got[at] != number) ++at;
      EXPECT_LT(at, got.size()) << "message " << number;
    }
    for (int number : c.absent) EXPECT_FALSE(wasPrinted(number)) << "message " << number;
  }
}

// Each case takes three steps: the first announces the sleep and starts the timers, the second
// finds them still running, the third comes after they were aged.
TEST_F(SchedulerStates, SleepStatesWaitForTheirTimersAndTheStartWindow) {
  struct Case {
    schedState_t state;
    int message;
    // With both timers run out the window decides: the start was missed, so the machine queries
    // again instead of executing.
    bool windowRunOut;
    schedState_t next;
  } cases[] = {
      {schedSleepRefresh, 11239, false, schedQuery},
      {schedSleepRetry, 11236, false, schedQuery},
      {schedSleepExecute, 11237, false, schedExecute},
      {schedSleepExecute, 11237, true, schedQuery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    messages_test::captured().clear();
    priv()->schedState = c.state;
    priv()->sleepMinutes = 30;
    priv()->windowMinutes = 60;
    DoState(scheduler);
    EXPECT_EQ(GetScheduleState(scheduler), c.state);
    EXPECT_TRUE(wasPrinted(c.message));
    ASSERT_NE(priv()->sleepTimer, nullptr);
    // Only the sleep before an execution has a window to watch. ASSERT stops here because age()
    // would follow a null pointer.
    ASSERT_EQ(priv()->windowTimer != nullptr, c.state == schedSleepExecute);
    // Not run out yet: the state stays and the message is not printed again.
    messages_test::captured().clear();
    DoState(scheduler);
    EXPECT_EQ(GetScheduleState(scheduler), c.state);
    EXPECT_FALSE(wasPrinted(c.message));
    age(priv()->sleepTimer);
    if (c.windowRunOut) age(priv()->windowTimer);
    DoState(scheduler);
    EXPECT_EQ(GetScheduleState(scheduler), c.next);
    // Both timers are gone once the state is left, so the next case can prove that it started new
    // ones.
    EXPECT_EQ(priv()->sleepTimer, nullptr);
    EXPECT_EQ(priv()->windowTimer, nullptr);
  }
  // A start window of 0 minutes runs out at once.
  priv()->schedState = schedSleepExecute;
  // Only the sleep timer is aged below; the window of 0 has run out without help.
  priv()->sleepMinutes = 1;
  priv()->windowMinutes = 0;
  DoState(scheduler);
  age(priv()->sleepTimer);
  DoState(scheduler);
  EXPECT_EQ(GetScheduleState(scheduler), schedQuery);
}

TEST_F(SchedulerStates, TheOtherStatesAndAnUnknownValue) {
  priv()->schedState = schedIdle;
  DoState(scheduler);
  EXPECT_EQ(GetScheduleState(scheduler), schedQuery);
  priv()->schedState = schedExecute;
  DoState(scheduler);
  EXPECT_EQ(executions, 1);
  EXPECT_EQ(GetScheduleState(scheduler), schedQuery);
  // The flag is cleared by hand, so the execute state must skip the execution and the count stays
  // at 1.
  priv()->continueSched = 0;
  priv()->schedState = schedExecute;
  DoState(scheduler);
  EXPECT_EQ(executions, 1);  // a scheduler that stops runs nothing more
  priv()->continueSched = 1;
  priv()->schedState = schedWriteSleep;
  // Writing the timer file leads to the stop state, and it takes the further step from there to be
  // sure that the loop flag is cleared.
  DoState(scheduler);
  EXPECT_EQ(GetScheduleState(scheduler), schedStop);
  DoState(scheduler);
  EXPECT_EQ(priv()->continueSched, 0u);
  priv()->continueSched = 1;
  // A value outside the enumeration, legal to hold because the underlying type is fixed; the
  // machine recovers by querying.
  priv()->schedState = static_cast<schedState_t>(42);
  DoState(scheduler);
  EXPECT_EQ(GetScheduleState(scheduler), schedQuery);
}

TEST_F(SchedulerStates, AStoppedSleepEndsTheLoopAfterTheStep) {
  // The default answer has nothing pending, so the first query leads to the refresh sleep. The
  // callback stops that sleep, and Scheduler returns 0 before a second query.
  priv()->sleepCallback = sched_test::stoppedSleep;
  UseImmediateSleeps(scheduler, 1);
  QueryAnswer answer{};
  currentAnswer = &answer;
  priv()->schedState = schedQuery;
  EXPECT_EQ(Scheduler(scheduler), 0);
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(GetScheduleState(scheduler), schedSleepRefresh);
  EXPECT_EQ(priv()->continueSched, 0u);
  EXPECT_TRUE(wasPrinted(11276));
}

TEST_F(SchedulerStates, SleepsAreAnnouncedInHoursAndMinutes) {
  priv()->sleepCallback = sched_test::stoppedSleep;
  struct Case {
    // Hours and minutes are announced apart, with separate messages for one and for several: 125
    // minutes are 2 hours and 5 minutes, 11269 and 11271, while 61 give 11268 and 11270. Below an
    // hour a single message is enough.
    uint32_t minutes;
    std::vector<int> messages;
  } cases[] = {{720, {11269, 11272}}, {60, {11268, 11272}}, {61, {11268, 11270}},
               {125, {11269, 11271}}, {1, {11244}},         {59, {11245}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    messages_test::captured().clear();
    EXPECT_EQ(NightyNight(priv(), c.minutes), 0);  // the callback stopped it
    // The whole list is compared here, so an extra message fails the case as well.
    EXPECT_EQ(printed(), c.messages);
  }
  messages_test::captured().clear();
  NightyNight(priv(), 720);
  EXPECT_NE(messages_test::captured().at(0).text.find("12 hours"), std::string::npos);
  priv()->sleepCallback = sched_test::quickSleep;
  EXPECT_EQ(NightyNight(priv(), 2), 1);
}

// ---- Initialisation ----

class SchedulerInit : public SchedulerCase {};

TEST_F(SchedulerInit, UnattendedRunsNeverPromptAndStartWithTheQuery) {
  make();
  options.replace = 1;
  options.tapePrompt = 1;
  options.querySchedPeriod = 3;
  options.maxCmdRetries = 5;
  options.retryPeriod = 7;
  ASSERT_EQ(InitScheduler(scheduler), 0);
  EXPECT_EQ(options.replace, 3);
  EXPECT_EQ(options.tapePrompt, 0);
  EXPECT_EQ(priv()->QuerySchedPeriod, 3);
  EXPECT_EQ(priv()->MaxCmdRetries, 5);
  EXPECT_EQ(priv()->RetryPeriod, 7);
  EXPECT_EQ(options.preCmdBuffer, priv()->preCmdBuffer);
  EXPECT_EQ(options.postCmdBuffer, priv()->postCmdBuffer);
  EXPECT_EQ(priv()->ClientSchedMode, sched::kModePolling);
  EXPECT_EQ(GetScheduleState(scheduler), schedQuery);
  EXPECT_EQ(schActiveScheduler(), scheduler);
  // Initialising the same scheduler again is allowed. A replace value of 2 is kept, where 1 was
  // turned into 3 above.
  options.replace = 2;
  ASSERT_EQ(InitScheduler(scheduler), 0);
  EXPECT_EQ(options.replace, 2);
}

TEST_F(SchedulerInit, RefusalsOfInitialisation) {
  struct Case {
    const char* what;
    std::function<void(clientOptions&)> setUp;
    int rc;
    int message;
  } cases[] = {
      {"prompted SERVERONLY with LAN-free",
       [](clientOptions& o) {
         // The refusal is for the three settings together: mode 2, session initiation 2 and
         // LAN-free enabled.
         o.schedMode = 2;
         o.sessionInitiation = 2;
         o.enableLanFree = 1;
       },
       428, 1928},
      {"no schedule log",
       [this](clientOptions& o) {
         // "plain" is an ordinary file, so no directory can exist below it and the log's path
         // cannot be opened.
         std::ofstream(dir.file("plain")) << "x";
         snprintf(o.schedLogName, sizeof o.schedLogName, "%s", dir.file("plain/sub/sched.log").c_str());
       },
       -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_test::captured().clear();
    resetSchedLog();
    // Null on the first round only; later the previous scheduler has to go before make() sets a
    // new one.
    if (scheduler != nullptr) delete_SchedObj(scheduler);
    make();
    // The options outlive a round, so the settings of the first case must be undone or they would
    // refuse the second one too.
    options.schedMode = 1;
    options.sessionInitiation = 1;
    options.enableLanFree = 0;
    snprintf(options.schedLogName, sizeof options.schedLogName, "%s", dir.file("sched.log").c_str());
    c.setUp(options);
    EXPECT_EQ(InitScheduler(scheduler), c.rc);
    if (c.message != 0) {
      EXPECT_TRUE(wasPrinted(c.message));
    }
  }
  // A mode that is neither falls back to polling.
  resetSchedLog();
  delete_SchedObj(scheduler);
  make();
  options.schedMode = 7;
  snprintf(options.schedLogName, sizeof options.schedLogName, "%s", dir.file("sched.log").c_str());
  messages_test::captured().clear();
  EXPECT_EQ(InitScheduler(scheduler), 0);
  EXPECT_EQ(priv()->ClientSchedMode, sched::kModePolling);
  EXPECT_EQ(printed(), (std::vector<int>{1816, 11335}));
}

TEST_F(SchedulerInit, ManagedServicesScheduleWithoutTheDaemonDoesNotQuery) {
  make();
  scheduler->QueryPendingSchedule = scriptedQuery;
  // This fixture does not reset the counters, which are shared by all tests here.
  queries = 0;
  options.managedServices = 3;
  ASSERT_EQ(InitScheduler(scheduler), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Scheduler(scheduler), 0);
  // The wait is real, so this test takes at least four seconds; the steady clock keeps a change of
  // the system time from disturbing the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(queries, 0);
  // Exactly these two, in order: 299, then the 11276 that a stopped sleep also ends with.
  EXPECT_EQ(printed(), (std::vector<int>{299, 11276}));
}

}  // namespace
