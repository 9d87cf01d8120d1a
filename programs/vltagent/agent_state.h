// Process-wide state of the agent and the per-connection marks its sign-on
// handlers keep beside the two sessions.
#pragma once

#include <atomic>
#include <string>

struct nasObject_t;
struct nasSignOnRecord_t;

namespace agent {

// 1 in request-file mode (started by a launcher with a ".tmp" request file).
extern std::atomic<int> isLibrary;
// Request-file mode: 32 upper-case hexadecimal digits; empty otherwise. Set
// once at start-up, before any connection is accepted.
std::string agentToken();
void setAgentToken(const std::string& token);

// Set at start-up when option arguments were given on the command line: each
// connection then works on its own copy of the process's options.
void setHasOptionArguments(int given);
int hasOptionArguments();

// The marks of the conversation on the calling thread (one connection per
// session thread); diSessionManager clears them when it starts.
struct ConnectionMarks {
  int apiPath = 0;            // signing on through the client API path
  int apiPasswordChange = 0;  // a password change of that path has begun
  nasObject_t* nas = nullptr;
  nasSignOnRecord_t* nasRecord = nullptr;
};
ConnectionMarks& connectionMarks();
// Deletes the NAS object and its record and clears the marks.
void clearConnectionMarks();

}  // namespace agent
