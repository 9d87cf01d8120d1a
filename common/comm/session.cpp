#include "common/comm/session.h"

#include "common/core/mutex_wrappers.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

Sess_o::Sess_o() : sessMutex(pkCreateMutex()) {}

Sess_o::~Sess_o() { pkDestroyMutex(sessMutex); }

int Sess_o::sessLock(sessLockType_t action) {
  static const char* const kActionNames[] = {"TRYLOCK", "GETLOCK", "HAVELOCK", "FREELOCK"};
  bool known = action >= TRYLOCK && action <= FREELOCK;
  if (TR_SESSION) {
    trPrintf(__FILE__, __LINE__, "Sess (%p) %s lock action by thread (%x):\n",
             static_cast<void*>(this), known ? kActionNames[action] : "ERROR",
             platform::traceThreadId());
  }
  switch (action) {
    case TRYLOCK:
      return pkTryMutexNested(sessMutex);
    case GETLOCK:
      return pkAcquireMutexNested(sessMutex);
    case HAVELOCK:
      return pkDoIhaveMutex(sessMutex);
    case FREELOCK:
      return pkReleaseMutexNested(sessMutex);
  }
  return -1;
}
