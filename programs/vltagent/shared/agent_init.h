// The start-up of the agent's process through the common start-up, the
// clean-up table of its thread-data keys and its memory-exhaustion handlers.
#pragma once

#include "common/core/common_startup.h"

class DccAnchor;
class Sess_o;

// Thread-data keys of a connection's thread.
inline constexpr int kAgentKeyOptions = 1;
inline constexpr int kAgentKeyServerSession = 3;
inline constexpr int kAgentKeyAgentSession = 4;
inline constexpr int kAgentKeyRestObjects = 5;
inline constexpr int kAgentKeyControllerInfo = 6;
inline constexpr int kAgentKeyVSSession = 8;

// diSessGlobalMutex (common/comm/session_table.h) guards the ending of agent
// sessions against the session monitor.

// Fills the clean-up table, runs dsCommonInit and stores the anchor: 0, or
// the code the start-up left in its record. Installs the no-memory handlers.
int diInit(DccAnchor** anchor, int argc, char** argv, cliType_t clientType);

void diCleanUpSess(void* sess);
void diCleanUpDiSess(void* sess);
void diCleanUpVSSess(void* sess);
// The connection's own options object, when it is not the process's.
void diCleanUpOptions(void* options);
// The calling thread's options object is a copy of the process's.
void diMarkShadowOptions(void* options);
// The clean-up of key 6, a connection's backup or preview record: set by
// the agent before diInit (the acceptor daemon has none).
extern void (*diControllerInfoCleanUp)(void* record);
int diNoMemAlertHandler(void);
int diNoMemAbortHandler(void);
