// The process-wide session table and the web-client agent's session mutex.
// A session enters the table when it is constructed and leaves it with its
// last delete (session.cpp).
#pragma once

#include "common/platform/threads.h"

class Sess_o;

inline constexpr int kSessTableSlots = 32768;

// Empties the table and creates sessGlobalMutex: 0, or the platform's code.
int sessGlobalInit(void);
// Destroys sessGlobalMutex (nothing when it was never made). 0.
int sessGlobalDestroy(void);
// Creates and destroys diSessGlobalMutex of the agent's session handling.
int diSessGlobalInit(void);
int diSessGlobalDestroy(void);

// Null slots are empty; guarded by sessGlobalMutex.
extern Sess_o* globalSessionArray[kSessTableSlots];
extern psMutex_t sessGlobalMutex;
extern psMutex_t diSessGlobalMutex;
// 1 while the mutex of that name exists.
int sessGlobalReady(void);
int diSessGlobalReady(void);
