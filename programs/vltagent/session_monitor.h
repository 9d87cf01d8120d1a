// The session monitor: closes idle GUI connections and ends an agent that
// has had none for too long, whose memory ran out or whose acceptor daemon
// has gone. In request-file mode it only sleeps.
#pragma once

#include <cstdint>
#include <string>

struct Thread_o;

namespace agent {

// What the monitor reads from outside; tests replace the clock, the sleep
// and the end of the agent (by default SIGTERM to the main process).
struct MonitorSettings {
  int idleLimit;  // seconds
  int interval;   // seconds between wake-ups
  int64_t (*clock)(void);
  void (*sleep)(int seconds);
  void (*endAgent)(void);
};

// The defaults: 1200 s and 5 s, or under AGENTTIMEOUT n: 60n s and a fifth
// of it (at least 1 s); the real clock, sleep and signal.
MonitorSettings monitorDefaults(void);
// Settings for the monitors started afterwards; null restores the defaults.
void setMonitorSettings(const MonitorSettings* settings);

struct MonitorState {
  MonitorSettings settings;
  int64_t lastActivity;  // the last wake-up that found a GUI connection
  std::string programName;  // message 13002, for message 3007
};

// Starts a state at the clock's now with the current settings.
void dismStartState(MonitorState* state);
void dismEndState(MonitorState* state);
// The sleep before the next wake-up: 240 s once memory ran out.
int dismSleepInterval(const MonitorState* state);
// One wake-up at now: cuts the idle (or, when the agent must end, every)
// connection and, with none left for the limit, ends the agent. 1 when it
// asked the agent to end, else 0.
int dismCheck(Thread_o* threadMgr, MonitorState* state, int64_t now);

}  // namespace agent

// Starts the thread "Session Monitor": 0, or -1 (logged).
int dismInit(Thread_o* threadMgr);
// The monitor loop; returns only after it has asked the agent to end.
int dismMonitor(void* threadMgr);
// 1 when any thread slot holds an agent session, else 0.
int dismAnyBrowserSession(Thread_o* threadMgr);
