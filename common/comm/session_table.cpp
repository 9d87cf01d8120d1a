/*
 * Holds the session table and two mutexes, each paired with a made flag, so that a repeated create
 * or destroy returns 0 without touching the mutex again.
 */
#include "common/comm/session_table.h"

#include <algorithm>

Sess_o* globalSessionArray[kSessTableSlots] = {};
psMutex_t sessGlobalMutex;
psMutex_t diSessGlobalMutex;

namespace {

bool sessMutexMade = false;
bool diSessMutexMade = false;

// The flag is set only on success, so a failed create can be tried again and a destroy before that
// does nothing.
int makeMutex(psMutex_t* mutex, bool& made, const char* name) {
  if (made) return 0;
  int rc = psMutexInit(mutex, nullptr, name);
  if (rc == 0) made = true;
  return rc;
}

int destroyMutex(psMutex_t* mutex, bool& made) {
  if (!made) return 0;
  // Cleared so that a later init creates the mutex anew.
  made = false;
  psMutexDestroy(mutex);
  return 0;
}

}  // namespace

int sessGlobalInit(void) {
  std::fill(std::begin(globalSessionArray), std::end(globalSessionArray), nullptr);
  return makeMutex(&sessGlobalMutex, sessMutexMade, "sessGlobalMutex");
}

int sessGlobalDestroy(void) { return destroyMutex(&sessGlobalMutex, sessMutexMade); }

int diSessGlobalInit(void) {
  return makeMutex(&diSessGlobalMutex, diSessMutexMade, "diSessGlobalMutex");
}

int diSessGlobalDestroy(void) { return destroyMutex(&diSessGlobalMutex, diSessMutexMade); }

int sessGlobalReady(void) { return sessMutexMade ? 1 : 0; }
int diSessGlobalReady(void) { return diSessMutexMade ? 1 : 0; }
