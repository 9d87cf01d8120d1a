// The agent's application state: the server session of the connection that
// last asked for the preferences, in one process-wide object. The option
// lists for the GUI take the session of the connection they serve as an
// argument; this record only names the one last set.
#pragma once

#include <mutex>

class Sess_o;

class DcgAppState {
 public:
  DcgAppState() = default;
  virtual ~DcgAppState() = default;
  DcgAppState(const DcgAppState&) = delete;
  DcgAppState& operator=(const DcgAppState&) = delete;

  void cgSetCurrentSession(Sess_o* session) {
    std::lock_guard<std::mutex> hold(lock);
    currentSession = session;
  }
  Sess_o* cgGetCurrentSession() {
    std::lock_guard<std::mutex> hold(lock);
    return currentSession;
  }

 private:
  std::mutex lock;  // guards every field
  Sess_o* currentSession = nullptr;
};
