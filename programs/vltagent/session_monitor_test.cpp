// The session monitor's wake-ups with a settable clock: an agent session
// over loopback TCP sits in the main thread's slot, so a cut shows as the
// peer seeing its connection closed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/comm/session_table.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/anchor.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/agent_test_support.h"
#include "programs/vltagent/session_monitor.h"
#include "programs/vltagent/shared/agent_init.h"
#include "programs/vltagent/shared/process_control.h"

namespace {

constexpr int64_t kStart = 1000000;
int ends = 0;
int64_t fakeNow = kStart;
int64_t fakeClock(void) { return fakeNow; }
void noSleep(int) {}
void countEnd(void) { ++ends; }

class Monitor : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(slots.start());
    mgr = slots.mgr;
    slots.anchor.storeInt(1, 0);
    diSessGlobalInit();
    psdiSetDaemonParent(getppid());
    agent::isLibrary.store(0);
    ends = 0;
    fakeNow = kStart;
    agent::MonitorSettings s{1200, 5, fakeClock, noSleep, countEnd};
    agent::setMonitorSettings(&s);
    agent::dismStartState(&state);
  }
  void TearDown() override {
    agent::dismEndState(&state);
    agent::setMonitorSettings(nullptr);
    if (mgr != nullptr) mgr->setTSD(mgr, nullptr, kAgentKeyAgentSession);
    if (sess != nullptr) delete_SessionObject(sess);
    psdiSetDaemonParent(0);
    agent::isLibrary.store(0);
    diSessGlobalDestroy();
    slots.stop();
  }

  // A GUI connection whose receive began at `since`.
  void connect(int64_t since, const char* user = "guiuser") {
    sess = agent_test::openGuiSession(options, peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetString(57, user);
    sess->sessSetUint32(36, static_cast<uint32_t>(since));
    sess->sessSetBool(36, 1);
    mgr->setTSD(mgr, sess, kAgentKeyAgentSession);
  }
  void disconnect() {
    mgr->setTSD(mgr, nullptr, kAgentKeyAgentSession);
    delete_SessionObject(sess);
    sess = nullptr;
  }
  int check(int64_t now) {
    fakeNow = now;
    return agent::dismCheck(mgr, &state, now);
  }

  agent_test::ThreadSlots slots;
  Thread_o* mgr = nullptr;
  clientOptions options;
  verb_test::VerbPeer peer;
  Sess_o* sess = nullptr;
  agent::MonitorState state{};
};

TEST_F(Monitor, IdleLimitCutsOnlyPastTheLimit) {
  struct Case {
    int idle;
    bool cut;
  } cases[] = {{1201, false}, {1202, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle);
    connect(kStart);
    EXPECT_EQ(dismAnyBrowserSession(mgr), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(check(kStart + c.idle), 0);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(peer.clientClosed(c.cut ? 10000 : 200), c.cut);
    // Message 3005: the user id and the idle time in whole minutes.
    EXPECT_EQ(printed.find("VLM3005I") != std::string::npos, c.cut) << printed;
    if (c.cut) {
      EXPECT_NE(printed.find("guiuser ended after 20 idle minutes"), std::string::npos) << printed;
    }
    // Closing a connection is no activity of the agent: it was seen now.
    EXPECT_EQ(state.lastActivity, kStart + c.idle);
    disconnect();
    peer.closeConnection();
  }
  EXPECT_EQ(dismAnyBrowserSession(mgr), 0);
  EXPECT_EQ(ends, 0);
}

TEST_F(Monitor, AWorkingHandlerIsNotIdle) {
  connect(kStart);
  sess->sessSetBool(36, 0);  // no receive or send in progress
  EXPECT_EQ(check(kStart + 5000), 0);
  EXPECT_FALSE(peer.clientClosed(200));
}

TEST_F(Monitor, NoConnectionForTheLimitEndsTheAgent) {
  EXPECT_EQ(check(kStart + 1201), 0);
  EXPECT_EQ(ends, 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(check(kStart + 1202), 1);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ends, 1);
  EXPECT_NE(printed.find("VLM3007I"), std::string::npos) << printed;
  EXPECT_NE(printed.find("after 20 idle minutes"), std::string::npos) << printed;
}

TEST_F(Monitor, AConnectionMovesTheAgentsActivity) {
  connect(kStart + 1000);
  EXPECT_EQ(check(kStart + 1100), 0);
  disconnect();
  EXPECT_EQ(check(kStart + 1100 + 1201), 0);
  EXPECT_EQ(check(kStart + 1100 + 1202), 1);
}

TEST_F(Monitor, GoneDaemonCutsEveryConnectionThenEnds) {
  connect(kStart);
  psdiSetDaemonParent(getppid() + 1);
  EXPECT_EQ(check(kStart + 5), 0);
  EXPECT_TRUE(peer.clientClosed());
  EXPECT_EQ(ends, 0);
  disconnect();
  EXPECT_EQ(check(kStart + 10), 1);
  EXPECT_EQ(ends, 1);
}

TEST_F(Monitor, ExhaustedMemorySleepsLongerAndEnds) {
  EXPECT_EQ(agent::dismSleepInterval(&state), 5);
  slots.anchor.storeInt(1, 1);
  EXPECT_EQ(agent::dismSleepInterval(&state), 240);
  EXPECT_EQ(psKillAgent(), 1);
  EXPECT_EQ(check(kStart + 240), 1);
}

TEST_F(Monitor, RequestFileModeCutsNothing) {
  agent::isLibrary.store(1);
  connect(kStart);
  psdiSetDaemonParent(getppid() + 1);
  EXPECT_EQ(check(kStart + 100000), 0);
  EXPECT_FALSE(peer.clientClosed(200));
  EXPECT_EQ(ends, 0);
}

TEST(MonitorSettingsTest, AgentTimeoutSetsLimitAndInterval) {
  TestFlag_t saved = TEST_AGENTTIMEOUT;
  struct Case {
    uint32_t minutes;
    int limit, interval;
  } cases[] = {{1, 60, 12}, {3, 180, 36}, {0, 0, 1}};
  for (const Case& c : cases) {
    TEST_AGENTTIMEOUT.on = 1;
    TEST_AGENTTIMEOUT.value = c.minutes;
    agent::MonitorSettings s = agent::monitorDefaults();
    EXPECT_EQ(s.idleLimit, c.limit) << c.minutes;
    EXPECT_EQ(s.interval, c.interval) << c.minutes;
  }
  TEST_AGENTTIMEOUT.on = 0;
  agent::MonitorSettings s = agent::monitorDefaults();
  EXPECT_EQ(s.idleLimit, 1200);
  EXPECT_EQ(s.interval, 5);
  TEST_AGENTTIMEOUT = saved;
}

}  // namespace
