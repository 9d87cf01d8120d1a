// One run of a schedule with scripted server calls, command loop and shell:
// from the schedule's options, the client's options and the results of the
// commands to the commands run in order, the events sent and the result
// reported; the option scan; the reopen of a scheduled session; the
// schedule log's pruning after a run; and real commands through /bin/sh.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/messages/trace_classes.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_test_support.h"

namespace {

using sched_test::SchedulerCase;
using Strings = std::vector<std::string>;

optTextList_t* textEntry(const char* text, optTextList_t* next = nullptr) {
  static std::vector<std::unique_ptr<optTextList_t>> kept;
  kept.push_back(std::make_unique<optTextList_t>(optTextList_t{next, const_cast<char*>(text)}));
  return kept.back().get();
}

class ScheduleExecution : public SchedulerCase {
 protected:
  void SetUp() override {
    SchedulerCase::SetUp();
    make();
    priv()->MaxCmdRetries = 2;
    priv()->RetryPeriod = 1;
  }
  void TearDown() override {
    options.schedCmdExceptionList = nullptr;
    SchedulerCase::TearDown();
  }
  void pending(const char* action, const char* scheduleOptions, const char* objects) {
    ScheduledCmd* cmd = schCurrentSchedule(scheduler);
    *cmd = ScheduledCmd{};
    snprintf(cmd->schedName, sizeof cmd->schedName, "DAILY");
    cmd->nameLen = 5;
    snprintf(cmd->actionName, sizeof cmd->actionName, "%s", action);
    snprintf(cmd->options, sizeof cmd->options, "%s", scheduleOptions);
    snprintf(cmd->objects, sizeof cmd->objects, "%s", objects);
  }
};

TEST_F(ScheduleExecution, ARunFromItsOptionsToItsReport) {
  struct Case {
    const char* what;
    const char* action;
    const char* scheduleOptions;
    const char* objects;
    std::function<void(clientOptions&, sched_test::Script&)> setUp;
    Strings lines;     // given to the command loop
    Strings commands;  // given to the shell, in order
    Strings events;
    std::vector<int> reported;  // codes sent with CSResults
    int startOps;
    std::vector<int> messages;  // printed among others
  } cases[] = {
      {"an incremental backup", "Incremental", " -subdir=yes", "/data/", nullptr,
       {"Incremental -subdir=yes /data/"}, {}, {}, {0}, 1, {11266, 11333}},
      {"options beginning with a word", "Incremental", "subdir=yes", "/data/", nullptr,
       {}, {}, {}, {12}, 0, {1038, 1820, 1512}},
      {"an empty schedule pre-command blocks the client's", "Incremental", "-preschedulecmd=", "/d",
       [](clientOptions& o, sched_test::Script&) { snprintf(o.preSchedCmd, sizeof o.preSchedCmd, "echo mine"); },
       {"Incremental -preschedulecmd= /d"}, {}, {}, {0}, 1, {}},
      {"PRESCHEDULECMD beats PRENSCHEDULECMD and is waited for", "Incremental",
       "-prenschedulecmd='echo n' -preschedulecmd='echo w a'", "/d", nullptr,
       {"Incremental -prenschedulecmd='echo n' -preschedulecmd='echo w a' /d"}, {"echo w a (wait)"},
       {}, {0}, 1, {11282, 11283}},
      {"PRENSCHEDULECMD alone is not waited for", "Incremental", "-prensched=\"touch x\"", "/d",
       nullptr, {"Incremental -prensched=\"touch x\" /d"}, {"touch x"}, {}, {0}, 1, {}},
      {"server pre-commands disabled run the client's own", "Incremental",
       "-preschedulecmd='echo srv'", "/d",
       [](clientOptions& o, sched_test::Script&) {
         o.srvPrePostSchedDisabled = 1;
         snprintf(o.preSchedCmd, sizeof o.preSchedCmd, "echo mine");
       },
       {"Incremental -preschedulecmd='echo srv' /d"}, {"echo mine (wait)"},
       {"14050 PRESCHEDULECMD 'echo srv'|DAILY"}, {0}, 1, {}},
      {"a failed waited pre-command blocks the action and the post-command", "Incremental", "", "/d",
       [](clientOptions& o, sched_test::Script& s) {
         snprintf(o.preSchedCmd, sizeof o.preSchedCmd, "false");
         snprintf(o.postSchedCmd, sizeof o.postSchedCmd, "echo post");
         s.shellResults = {1};
       },
       {}, {"false (wait)"}, {}, {12}, 0, {1902, 1512}},
      {"pre-command, action, post-command in order", "Selective", "-postschedulecmd='echo p'", "/d",
       [](clientOptions& o, sched_test::Script&) { snprintf(o.preNSchedCmd, sizeof o.preNSchedCmd, "echo pre"); },
       {"Selective -postschedulecmd='echo p' /d"}, {"echo pre", "echo p (wait)"}, {}, {0}, 1, {}},
      {"a failed post-command leaves the result", "Incremental", "", "/d",
       [](clientOptions& o, sched_test::Script& s) {
         snprintf(o.postSchedCmd, sizeof o.postSchedCmd, "false");
         s.shellResults = {2};
       },
       {"Incremental  /d"}, {"false (wait)"}, {}, {8}, 1, {1903}},
      {"4 is not retried", "Incremental", "", "/d",
       [](clientOptions&, sched_test::Script& s) { s.commandResults = {4}; },
       {"Incremental  /d"}, {}, {}, {0}, 1, {11266}},
      {"12 is retried MAXCMDRETRIES times", "Incremental", "", "/d",
       [](clientOptions&, sched_test::Script& s) { s.commandResults = {12, 12, 12}; },
       {"Incremental  /d", "Incremental  /d", "Incremental  /d"}, {}, {}, {12}, 3,
       {11240, 11241, 11240, 11241, 1512}},
      {"an incremental returning 8 succeeds", "Incremental", "", "/d",
       [](clientOptions&, sched_test::Script& s) { s.commandResults = {8, 8, 8}; },
       {"Incremental  /d", "Incremental  /d", "Incremental  /d"}, {}, {}, {8}, 3, {11266}},
      {"a command returning 8 fails", "Command", "", "  make backup", 
       [](clientOptions&, sched_test::Script& s) { s.shellResults = {8}; },
       {}, {"make backup (wait)"}, {}, {8}, 1, {11283, 1909, 1512}},
      {"a command that cannot start fails", "Command", "", "nothing",
       [](clientOptions&, sched_test::Script& s) { s.shellResults = {901}; },
       {}, {"nothing (wait)"}, {}, {901}, 1, {1821, 1909, 1512}},
      {"an unknown user of the command", "Command", "-schedcmduser=no_such_user_here", "echo hi",
       nullptr, {}, {}, {}, {12}, 1, {1107, 1512}},
      {"disabled commands run nothing", "Command", "", "echo hi",
       [](clientOptions& o, sched_test::Script&) { o.schedCmdDisabled = 1; },
       {}, {}, {"14050 Command|DAILY"}, {0}, 0, {}},
      {"an exception equal to the command runs it", "Command", "", "echo hi",
       [](clientOptions& o, sched_test::Script&) {
         o.schedCmdDisabled = 1;
         o.schedCmdExceptionList = textEntry("ls", textEntry("echo hi"));
       },
       {}, {"echo hi (wait)"}, {}, {0}, 1, {1908}},
      {"an exception differing in case refuses it", "Command", "", "echo hi",
       [](clientOptions& o, sched_test::Script&) {
         o.schedCmdDisabled = 1;
         o.schedCmdExceptionList = textEntry("ECHO HI");
       },
       {}, {}, {"14050 Command|DAILY"}, {0}, 0, {}},
      {"restores refused", "Restore", "", "/d",
       [](clientOptions& o, sched_test::Script&) { o.schedRestRetrDisabled = 1; },
       {}, {}, {"14050 Restore|DAILY"}, {0}, 0, {}},
      {"retrieves refused", "retrieve", "", "/d",
       [](clientOptions& o, sched_test::Script&) { o.schedRestRetrDisabled = 1; },
       {}, {}, {"14050 retrieve|DAILY"}, {0}, 0, {}},
      {"image restores refused", "Restore Image", "", "/d",
       [](clientOptions& o, sched_test::Script&) { o.schedRestRetrDisabled = 1; },
       {}, {}, {"14050 Restore Image|DAILY"}, {0}, 0, {}},
      {"a refused start notice runs nothing", "Incremental", "", "/d",
       [](clientOptions&, sched_test::Script& s) { s.startOp = 306; },
       {}, {}, {}, {}, 1, {1814, 1815}},
      {"snapshot commands of the server disabled", "Incremental",
       "-presnapshotcmd='a b' -postsnapshotcmd=c", "/d",
       [](clientOptions& o, sched_test::Script&) {
         o.srvPrePostSnapDisabled = 1;
         snprintf(o.preSchedCmd, sizeof o.preSchedCmd, "echo mine");
       },
       {"Incremental -presnapshotcmd='a b' -postsnapshotcmd=c /d"}, {},
       {"14050 PRESNAPSHOTCMD 'a b'|DAILY", "14050 POSTSNAPSHOTCMD 'c'|DAILY"}, {0}, 1, {}},
      {"the server unreachable before the action", "Incremental", "", "/d",
       [](clientOptions&, sched_test::Script& s) { s.sessionChecks = {-1, -1, -1}; },
       {}, {}, {}, {12}, 0, {11240, 11241, 11240, 11241, 1029}},
      {"the server unreachable before a command", "Command", "", "echo hi",
       [](clientOptions&, sched_test::Script& s) { s.sessionChecks = {-1, -1, -1}; },
       {}, {}, {}, {}, 0, {1029}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sched_test::Script fresh;
    script = fresh;
    messages_test::captured().clear();
    options.preSchedCmd[0] = options.preNSchedCmd[0] = '\0';
    options.postSchedCmd[0] = options.postNSchedCmd[0] = '\0';
    options.srvPrePostSchedDisabled = options.srvPrePostSnapDisabled = 0;
    options.schedCmdDisabled = options.schedRestRetrDisabled = 0;
    options.schedCmdExceptionList = nullptr;
    options.blockCmd = options.postBlockCmd = 0;
    priv()->preCmdBuffer[0] = priv()->postCmdBuffer[0] = '\0';
    if (c.setUp) c.setUp(options, script);
    pending(c.action, c.scheduleOptions, c.objects);
    EXPECT_EQ(DoCommand(priv()), 1);
    EXPECT_EQ(script.lines, c.lines);
    EXPECT_EQ(script.commands, c.commands);
    EXPECT_EQ(script.events, c.events);
    EXPECT_EQ(script.results, c.reported);
    EXPECT_EQ(script.startOps, c.startOps);
    std::vector<int> got = printed();
    size_t at = 0;
    for (int number : c.messages) {
      while (at < got.size() && got[at] != number) ++at;
      EXPECT_LT(at, got.size()) << "message " << number;
      ++at;
    }
  }
}

TEST_F(ScheduleExecution, AStoppedRetrySleepEndsTheRunWithoutAReport) {
  priv()->sleepCallback = sched_test::stoppedSleep;
  snprintf(options.postSchedCmd, sizeof options.postSchedCmd, "echo post");
  script.commandResults = {12};
  pending("Incremental", "", "/d");
  EXPECT_EQ(DoCommand(priv()), 0);
  EXPECT_EQ(script.lines.size(), 1u);
  EXPECT_EQ(script.commands, Strings{"echo post (wait)"});
  EXPECT_TRUE(script.results.empty());
}

TEST_F(ScheduleExecution, AReportThatCannotBeDeliveredIsRetriedThenGivenUp) {
  script.sendResult = 136;
  pending("Incremental", "", "/d");
  EXPECT_EQ(ReportResults(priv(), nullptr, 0, 0, 1), 1);
  EXPECT_EQ(script.results.size(), 3u);  // MAXCMDRETRIES + 1 attempts
  EXPECT_TRUE(wasPrinted(11242));
  EXPECT_TRUE(wasPrinted(11243));
  script.results.clear();
  priv()->MaxCmdRetries = -1;
  EXPECT_EQ(ReportResults(priv(), nullptr, 0, 0, 1), 1);
  EXPECT_TRUE(script.results.empty());
  priv()->MaxCmdRetries = 2;
  priv()->sleepCallback = sched_test::stoppedSleep;
  EXPECT_EQ(ReportResults(priv(), nullptr, 0, 0, 1), 0);
  EXPECT_EQ(script.results.size(), 1u);
}

TEST_F(ScheduleExecution, TheScanTakesQuotedValuesWholeAndRefusesOpenQuotes) {
  preScan_t table[kScanCount] = {
      {"PRENSCHEDULECMD", nullptr, 6, 0}, {"PRESCHEDULECMD", nullptr, 5, 0},
      {"POSTNSCHEDULECMD", nullptr, 7, 0}, {"POSTSCHEDULECMD", nullptr, 6, 0},
      {"PRESNAPSHOTCMD", nullptr, 7, 0},  {"POSTSNAPSHOTCMD", nullptr, 8, 0},
      {"SCHEDCMDUSER", nullptr, 9, 0}};
  ASSERT_EQ(schPreScan(table, "Incremental -PRESCHED=\"tar cf /tmp/a b\xc3\xa9\" -quiet "
                              "-schedcmduser=backup -post=x -postsched='' /d"),
            0);
  EXPECT_TRUE(table[kScanPre].found);
  EXPECT_STREQ(table[kScanPre].value, "tar cf /tmp/a b\xc3\xa9");
  EXPECT_FALSE(table[kScanPreN].found);
  EXPECT_TRUE(table[kScanUser].found);
  EXPECT_STREQ(table[kScanUser].value, "backup");
  EXPECT_FALSE(table[kScanPostN].found);  // "-post" is shorter than any post keyword
  EXPECT_TRUE(table[kScanPost].found);
  EXPECT_STREQ(table[kScanPost].value, "");
  EXPECT_EQ(schPreScan(table, "Incremental -preschedulecmd='open /d"), 1);
  EXPECT_TRUE(wasPrinted(1125));
  schFreeScan(table);
}

TEST_F(ScheduleExecution, RealCommandsRunThroughTheShellWithTheirArguments) {
  priv()->ops.cmdExecute = sched::realCmdExecute;
  std::string out = dir.file("out");
  // U+0100 is C4 80 in UTF-8: its 0x80 byte stays what it is.
  std::string command = "printf '%s|' first 'second word' caf\xc3\xa9\xc4\x80 >> " + out;
  pending("Incremental", ("-preschedulecmd=\"" + command + "\"").c_str(), "/d");
  EXPECT_EQ(DoCommand(priv()), 1);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first|second word|caf\xc3\xa9\xc4\x80|");
  EXPECT_EQ(osCmdExecute(priv(), "exit 3", 1), 3);
}

TEST_F(ScheduleExecution, ASessionThatCannotBeReopenedAsScheduledIsTurnedIntoANormalOne) {
  clientOptions sessionOptions(CLBackup);
  Sess_o* sess = new_SessionObject(&sessionOptions, 1);
  ASSERT_NE(sess, nullptr);
  delete_SchedObj(scheduler);
  make(sched_test::quickSleep, sess);
  ASSERT_EQ(InitScheduler(scheduler), 0);
  EXPECT_EQ(sess->sessGetUint8(19), 5);
  EXPECT_EQ(sess->reopenHook, ReopenSchedSessionHandler);
  pending("Incremental", "", "/d");
  // The start notice goes through: the session stays a scheduled one.
  EXPECT_EQ(sess->reopenHook(sess), 0);
  EXPECT_EQ(sess->sessGetUint8(19), 5);
  EXPECT_TRUE(script.events.empty());
  // Refused: reopened as a normal session, event 14900, the proxy begun again.
  script.startOp = 306;
  sess->sessSetString(5, "NODE1");
  sess->sessSetString(75, "AGENT");
  sess->sessSetBool(74, 1);
  EXPECT_EQ(sess->reopenHook(sess), 0);
  EXPECT_EQ(sess->sessGetUint8(19), 4);
  EXPECT_EQ(script.events, Strings{"14900 DAILY|"});
  EXPECT_EQ(script.proxies, Strings{"AGENT"});
  EXPECT_EQ(sess->sessGetBool(74), 1);
  // A reopen that fails leaves it a scheduled session.
  script.reopen = 79;
  EXPECT_EQ(sess->reopenHook(sess), 79);
  EXPECT_EQ(sess->sessGetUint8(19), 5);
  delete_SchedObj(scheduler);
  scheduler = nullptr;
  EXPECT_EQ(sess->reopenHook, nullptr);
  delete_SessionObject(sess);
}

TEST_F(ScheduleExecution, TheScheduleLogIsPrunedAfterARunUnlessKeptWhole) {
  for (uint16_t retention : {uint16_t{5}, sched::kLogKeepAll}) {
    SCOPED_TRACE(retention);
    resetSchedLog();
    options.schedLogRetention = retention;
    schedLogFile.InitializeLogFile(0, "vltsched.pru", retention, 'D', 0, 0);
    ASSERT_EQ(InitScheduler(scheduler), 0);
    pending("Incremental", "", "/d");
    messages_test::captured().clear();
    options.blockCmd = 0;
    EXPECT_EQ(ExecuteSchedule(scheduler), 0);
    EXPECT_EQ(wasPrinted(1483), retention != sched::kLogKeepAll);
    EXPECT_EQ(wasPrinted(1484), retention != sched::kLogKeepAll);
    EXPECT_EQ(priv()->continueSched, 1u);
    EXPECT_EQ(priv()->shadowOptions, nullptr);
  }
}

TEST_F(ScheduleExecution, TheRunsOwnOptionFieldsArePutBack) {
  pending("Incremental", "-preschedulecmd= -postschedulecmd=", "/d");
  ASSERT_EQ(InitScheduler(scheduler), 0);
  EXPECT_EQ(ExecuteSchedule(scheduler), 0);
  EXPECT_EQ(options.blockCmd, 0);
  EXPECT_EQ(options.postBlockCmd, 0);
  EXPECT_EQ(options.preCmdFromSchedule, 0);
  EXPECT_EQ(options.preCmdWait, 0);
}

}  // namespace
