// Test support for the client scheduler: the message system over the real
// catalogue with every printed message captured, process options of the
// test's own, a scheduler object whose server, session and shell calls are
// scripted and recorded, and a sleep callback that lets no sleep last.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/common_startup.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/timers.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_private.h"

namespace sched_test {

// What the scripted calls saw, and what they answer next.
struct Script {
  std::deque<int> sessionChecks;  // CheckAndSwitchSession's answers; 0 when empty
  int checkSession = 0;
  int startOp = 0;
  int sendResult = 0;
  std::deque<int> commandResults;  // schCmdEx's answers; 0 when empty
  std::deque<int> shellResults;    // the shell's answers; 0 when empty
  int reopen = 0;
  int proxy = 0;
  // Records, in order.
  std::vector<std::string> lines;      // given to schCmdEx
  std::vector<std::string> commands;   // given to the shell, with " (wait)" when waited
  std::vector<std::string> events;     // "number text1|text2"
  std::vector<int> results;            // codes sent with CSResults
  std::vector<std::string> proxies;
  int startOps = 0;
  int closes = 0;
};

inline Script*& currentScript() {
  static Script* script = nullptr;
  return script;
}

inline int takeFront(std::deque<int>& answers) {
  if (answers.empty()) return 0;
  int rc = answers.front();
  answers.pop_front();
  return rc;
}

// A message that raises the return code to 8 (W) or 12 (E) in the command.
inline void raiseRC(int code) {
  if (code >= 12)
    GlobalRC::Instance()->set(1909);
  else if (code >= 8)
    GlobalRC::Instance()->set(1903);
}

inline const sched::ExecOps& scriptedOps() {
  static const sched::ExecOps ops = {
      [](Sess_o*, int) { return currentScript()->checkSession; },
      [](Sess_o*, int, int) { return takeFront(currentScript()->sessionChecks); },
      [](Sess_o*, ScheduledCmd*) {
        ++currentScript()->startOps;
        return currentScript()->startOp;
      },
      [](Sess_o*, ScheduledCmd*, int code) {
        currentScript()->results.push_back(code);
        return currentScript()->sendResult;
      },
      [](Sess_o*, int msgNum, const char* text1, const char* text2) {
        currentScript()->events.push_back(std::to_string(msgNum) + " " + text1 + "|" +
                                          (text2 != nullptr ? text2 : ""));
        return 0;
      },
      [](Sess_o*) { ++currentScript()->closes; },
      [](Sess_o* sess) {
        if (sess != nullptr) sess->sessSetUint8(19, 4);
        return currentScript()->reopen;
      },
      [](Sess_o*, const char* asNode) {
        currentScript()->proxies.push_back(asNode != nullptr ? asNode : "");
        return currentScript()->proxy;
      },
      [](const char* command, int wait) {
        currentScript()->commands.push_back(std::string(command) + (wait ? " (wait)" : ""));
        return takeFront(currentScript()->shellResults);
      },
  };
  return ops;
}

inline int scriptedCommand(char* line, void*) {
  currentScript()->lines.push_back(line);
  int rc = takeFront(currentScript()->commandResults);
  raiseRC(rc);
  return rc;
}

// Sleeps end at once: each step ages the sleep's timer past its end.
inline int quickSleep(uint16_t phase, void* timer, void*) {
  if (phase == 5 && timer != nullptr) static_cast<dsTimer_t*>(timer)->start -= 100000;
  return 140;
}
// A sleep that the user stops ("q").
inline int stoppedSleep(uint16_t phase, void*, void*) { return phase == 1 ? 101 : 140; }

class SchedulerCase : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    savedOptions = optionsP;
    optionsP = &options;
    options.querySchedPeriod = 12;
    options.retryPeriod = 20;
    options.maxCmdRetries = 2;
    options.schedMode = sched::kModePolling;
    options.sessionInitiation = 1;
    options.commMethod = 1;
    options.managedServices = 2;
    options.schedLogRetention = sched::kLogKeepAll;
    snprintf(options.schedLogName, sizeof options.schedLogName, "%s", dir.file("sched.log").c_str());
    resetSchedLog();
    currentScript() = &script;
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    if (scheduler != nullptr) delete_SchedObj(scheduler);
    scheduler = nullptr;
    resetSchedLog();
    currentScript() = nullptr;
    optionsP = savedOptions;
    nlterm();
    destroyNlsGlobalObject();
  }
  static void resetSchedLog() {
    if (schedLogFile.stream != nullptr) fclose(schedLogFile.stream);
    schedLogFile = DLogFile();
  }

  // A scheduler with scripted calls and no session.
  SchedObj_t* make(schSleepCallback_t sleep = quickSleep, Sess_o* sess = nullptr) {
    scheduler = new_SchedObj(sess, scriptedCommand, nullptr, sleep, nullptr);
    scheduler->priv->ops = scriptedOps();
    return scheduler;
  }
  privSched_tag* priv() { return scheduler->priv; }

  // The numbers of the captured messages, in order.
  static std::vector<int> printed() {
    std::vector<int> numbers;
    for (const messages_test::Captured& c : messages_test::captured()) {
      size_t at = c.text.find("VLM");
      if (at != std::string::npos) numbers.push_back(atoi(c.text.c_str() + at + 3));
    }
    return numbers;
  }
  static bool wasPrinted(int number) {
    for (int n : printed())
      if (n == number) return true;
    return false;
  }

  core_test::TempDir dir;
  nlsObject_t* nls = nullptr;
  clientOptions options{CLBackup};
  clientOptions* savedOptions = nullptr;
  Script script;
  SchedObj_t* scheduler = nullptr;
};

}  // namespace sched_test
