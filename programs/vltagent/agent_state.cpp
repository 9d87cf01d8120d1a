/*
 * Keeps the agent's process-wide flags and token, and one set of connection marks per thread. The
 * token is copied in and out under tokenLock; the marks are thread_local and need no lock, so
 * clearConnectionMarks() must run on the connection's own thread.
 */
#include "programs/vltagent/agent_state.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/core/secure_wipe.h"
#include "common/sources/nas_object.h"

namespace agent {

std::atomic<int> isLibrary{0};

namespace {
std::atomic<int> optionArguments{0};
}  // namespace

void setHasOptionArguments(int given) { optionArguments.store(given); }
int hasOptionArguments() { return optionArguments.load(); }

namespace {
std::mutex tokenLock;
std::string token;
thread_local ConnectionMarks marks;
}  // namespace

std::string agentToken() {
  std::lock_guard<std::mutex> hold(tokenLock);
  return token;
}

void setAgentToken(const std::string& value) {
  std::lock_guard<std::mutex> hold(tokenLock);
  token = value;
}

ConnectionMarks& connectionMarks() { return marks; }

void clearConnectionMarks() {
  if (marks.nas != nullptr) {
    // Detached first, so that deleting the object cannot reach the record, which is wiped and
    // deleted below.
    marks.nas->signOnRecord = nullptr;
    delete_NasObject(marks.nas);
  }
  if (marks.nasRecord != nullptr) {
    core::secureWipe(marks.nasRecord, sizeof *marks.nasRecord);
    delete marks.nasRecord;
  }
  marks = ConnectionMarks{};
}

}  // namespace agent
