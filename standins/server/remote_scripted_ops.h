// vltserver's scripted remote operations (serve --remote-ops FILE): a list
// of operations that run as the file says, for the tests of the clients'
// remote-operation monitor and process list.
//
// The file: one operation a line, '#' starts a comment line; fields
// separated by blanks, "-" for an empty name:
//   PID TOKEN MOVER OPTYPE SRCFS SRCHL SRCLL DESTFS DESTHL DESTLL TOTAL NODE
//   ADMIN STEP...
// with each STEP status,bytes,percent,reason,delay (bytes moved so far, the
// status query delay in seconds). TOKEN is at most 31 characters.
//
//   RemoteOpQry: the scripted operations of the node pattern are listed
//       before the simulated ones, then EndTxn (commit, or abort reason 2
//       when neither kind has one).
//   RemoteOpProgress of a scripted token: the operation's next step, its
//       last again once all were answered. Other tokens are the simulated
//       operations' (an unknown one reads as failed, reason 2).
#pragma once

#include <cstdint>
#include <string>

namespace server {

struct RemoteVerbHooks;

// Reads the file and makes its operations the scripted ones: true, or false
// with why the file cannot be used.
bool loadScriptedRemoteOps(const std::string& path, std::string* error);
// Serves the verb when it concerns the scripted operations: true with *rc
// the serving's result; false to serve it as usual. A query adds the
// scripted answers and then goes on through serve.
bool serveScriptedRemoteVerb(uint32_t code, RemoteVerbHooks& hooks, int* rc);
// Forgets the scripted operations (tests).
void resetScriptedRemoteOps();

}  // namespace server
