#include "programs/vltagent/session_monitor.h"

#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "common/comm/session.h"
#include "common/comm/session_table.h"
#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"
#include "common/vserver/virtual_server.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/shared/process_control.h"
#include "programs/vltagent/shared/agent_init.h"

namespace agent {

namespace {

constexpr uint8_t kAttrUserId = 57;
constexpr uint8_t kAttrWaitStart = 36;  // 32-bit seconds and the in-progress flag
constexpr unsigned kAnchorNoMemSlot = 1;

int64_t realClock(void) { return static_cast<int64_t>(time(nullptr)); }
void realSleep(int seconds) { sleep(static_cast<unsigned>(seconds)); }
void signalAgent(void) { psSignalProcess(1); }

std::mutex settingsLock;
bool haveTestSettings = false;
MonitorSettings testSettings{};

bool memoryExhausted() { return GAnchorP != nullptr && GAnchorP->getInt(kAnchorNoMemSlot) == 1; }

// The slot's agent session, checked and (when due) cut, all under
// diSessGlobalMutex so that the session cannot be deleted meanwhile.
// 1 when the slot held a session.
int checkSlot(Thread_o* mgr, int slot, const MonitorState* state, int64_t now, bool mustEnd) {
  bool locked = diSessGlobalReady() && psMutexLock(&diSessGlobalMutex, 0) == 0;
  auto* sess = static_cast<Sess_o*>(mgr->TSDgivenIndex(mgr, kAgentKeyAgentSession, slot));
  if (sess == nullptr) {
    if (locked) psMutexUnlock(&diSessGlobalMutex);
    return 0;
  }
  std::string userId = sess->sessGetString(kAttrUserId) != nullptr ? sess->sessGetString(kAttrUserId) : "";
  int64_t idle = 0;
  if (sess->sessGetBool(kAttrWaitStart)) idle = now - static_cast<int64_t>(sess->sessGetUint32(kAttrWaitStart));
  bool cut = idle - 1 > state->settings.idleLimit || mustEnd;
  if (cut) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "Timing out di session %x, idle %d seconds.\n", slot,
               static_cast<int>(idle));
    sess->sessTcpShutDown();
  }
  if (locked) psMutexUnlock(&diSessGlobalMutex);
  if (cut && !userId.empty()) nlprintf(3005, userId.c_str(), static_cast<int>(idle / 60));
  return 1;
}

}  // namespace

MonitorSettings monitorDefaults(void) {
  MonitorSettings s{kMonitorIdleLimit, kMonitorInterval, realClock, realSleep, signalAgent};
  if (TEST_AGENTTIMEOUT.on) {
    s.idleLimit = static_cast<int>(TEST_AGENTTIMEOUT.value) * 60;
    s.interval = s.idleLimit / 5;
    if (s.interval < kMonitorMinInterval) s.interval = kMonitorMinInterval;
  }
  return s;
}

void setMonitorSettings(const MonitorSettings* settings) {
  std::lock_guard<std::mutex> hold(settingsLock);
  haveTestSettings = settings != nullptr;
  if (settings != nullptr) testSettings = *settings;
}

void dismStartState(MonitorState* state) {
  {
    std::lock_guard<std::mutex> hold(settingsLock);
    state->settings = haveTestSettings ? testSettings : monitorDefaults();
  }
  state->lastActivity = state->settings.clock();
  // A copy: the thread may be stopped at shutdown with nothing freed.
  char* name = nullptr;
  nlsprintf(name, 13002);
  state->programName = name != nullptr ? name : "";
  if (name != nullptr) vltFree(name, __FILE__, __LINE__);
}

void dismEndState(MonitorState* state) {
  state->programName.clear();
}

int dismSleepInterval(const MonitorState* state) {
  return memoryExhausted() ? kMonitorNoMemInterval : state->settings.interval;
}

int dismCheck(Thread_o* mgr, MonitorState* state, int64_t now) {
  if (isLibrary.load()) {
    state->lastActivity = now;
    return 0;
  }
  bool mustEnd = psKillAgent() != 0;
  int sessions = 0;
  for (int slot = 0; slot < kMonitorSlots; ++slot) sessions += checkSlot(mgr, slot, state, now, mustEnd);
  if (sessions > 0) {
    state->lastActivity = now;
    return 0;
  }
  int64_t idle = now - state->lastActivity;
  if (!(idle - 1 > state->settings.idleLimit || mustEnd)) return 0;
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Agent is going to exit, inactive for %d seconds.\n", static_cast<int>(idle));
  if (DccVirtualServer::ccCheckUsedVirtualServer()) DccVirtualServer::ccCheckStopVirtualServer();
  nlprintf(3007, state->programName.c_str(), static_cast<int>(idle / 60));
  state->settings.endAgent();
  return 1;
}

}  // namespace agent

int dismMonitor(void* argument) {
  auto* mgr = static_cast<Thread_o*>(argument);
  agent::MonitorState state{};
  agent::dismStartState(&state);
  for (;;) {
    state.settings.sleep(agent::dismSleepInterval(&state));
    if (agent::dismCheck(mgr, &state, state.settings.clock()) != 0) break;
  }
  agent::dismEndState(&state);
  return 0;
}

int dismInit(Thread_o* mgr) {
  if (mgr == nullptr || mgr->BeginNamedThread(mgr, dismMonitor, mgr, nullptr, "Session Monitor", 0) != 0) {
    LogMsgf("Session Monitor thread initialization failed\n");
    return -1;
  }
  return 0;
}

int dismAnyBrowserSession(Thread_o* mgr) {
  if (mgr == nullptr) return 0;
  for (int slot = 0; slot < agent::kMonitorSlots; ++slot)
    if (mgr->TSDgivenIndex(mgr, kAgentKeyAgentSession, slot) != nullptr) return 1;
  return 0;
}
