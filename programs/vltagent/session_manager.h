// The per-connection conversation of the agent: stateTab, the grammar of
// which verb may come in which state and where it leads, and
// diSessionManager, which runs one conversation over the two sessions of a
// connection (the GUI's agent session and the server session).
#pragma once

#include <cstdint>

class Sess_o;

// The user-data word of a conversation, with its kind kept beside it so
// that only a process record left by a backup is ever called.
enum diUserDataKind : int {
  kDiUserDataNone = 0,
  kDiUserDataFlag = 1,           // word is (void*)1: a password change is due
  kDiUserDataProcessRecord = 2,  // word points at a diProcessRecord
  kDiUserDataOther = 3,          // another handler's record; never called
  kDiUserDataLoadMarker = 4,     // word is (void*)1 once a load went the NAS way
  kDiUserDataRestore = 5,        // a restore's conversation data; never called
};
struct diUserData {
  void* word = nullptr;
  diUserDataKind kind = kDiUserDataNone;
  // When set, frees the word (stopping what runs on it) wherever the word
  // is dropped: diBeginTxn, diEndTxn and the end of the conversation.
  void (*release)(void* word) = nullptr;
};
// Runs the word's release, when any, and clears it.
void diReleaseUserData(diUserData* userData);

// Handler: server session, agent session, the conversation's user data;
// 0, 3002 (success, the alternative next state) or the code that ends it.
typedef int (*diHandler_t)(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// What a long-running operation leaves for diKillProcess.
struct diProcessRecord {
  int32_t abortCode;
  diHandler_t function;
};

struct diStateRow {
  uint32_t verbType;
  int32_t nextState;
  int32_t nextStateOn3002;
  diHandler_t handler;
};
struct diStateEntry {
  uint32_t rowCount;
  const diStateRow* rows;
};
extern const diStateEntry stateTab[11];

// The row of the state for the verb type, null when none.
const diStateRow* diFindRow(int state, uint32_t verbType);

// Runs one conversation to its end: 0 at state 11, else the code that ended
// it (113 for a verb the state does not know, nothing sent).
int diSessionManager(Sess_o* serverSess, Sess_o* agentSess);

// The trivial handlers of the conversation.
int diBeginTxn(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diEndTxn(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diDisconnect(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diShutdownAgent(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// Before sign-on only a loopback peer (the acceptor daemon) may end the agent;
// another peer's request is an unknown verb (113).
int diShutdownAgentBeforeSignOn(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diEndProc(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int dicuSendPingResp(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// The handler of a verb whose operation is not built yet: as an unknown
// verb, 113 and nothing sent.
int diNotYetBuilt(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// 1 when the peer address text names the loopback host (127.0.0.0/8, ::1,
// ::ffff:127.x.y.z), else 0.
int diPeerIsLoopback(const char* address);

// The thread's virtual-server session (key 8), else a new one for the
// server session (not stored), else null.
Sess_o* diGetVSSession(Sess_o* serverSess);

namespace agent {
// The signal diShutdownAgent sends; tests replace it.
extern int (*shutdownSignal)(void);
}  // namespace agent
