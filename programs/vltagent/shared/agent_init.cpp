/*
 * Brings the agent process up through dsCommonInit, handing it a table, indexed by thread-data
 * key, of the functions that release what a connection's thread has stored. diInit has to fill
 * that table before the start-up call, which receives a pointer to it. The session clean-ups all
 * end in delete_SessionObject but differ in what they detach or mark first. The no-memory handlers
 * go in last, whatever the start-up returned.
 */
#include "programs/vltagent/shared/agent_init.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/comm/session_table.h"
#include "common/core/anchor.h"
#include "common/core/option_manager.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"
#include "libraries/guiopts/app_state.h"
#include "libraries/guiopts/wizard_store.h"

namespace {

constexpr unsigned kAnchorNoMemSlot = 1;  // integer slot: memory ran out
constexpr uint8_t kAttrSessionEnded = 31;
constexpr uint8_t kSessionEnded = 101;

// Static storage, so the pointer passed in dsInitInfo stays valid after diInit returns.
tsdCleanUp_t cleanUpTable[kTsdCleanUpEntries] = {};
// Kept per thread, so one connection's mark cannot change how another thread's options are
// released.
thread_local void* shadowOptions = nullptr;

Thread_o* threadManager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
}

// Key 6 runs before keys 5, 4 and 3, so that a backup's controller threads
// are gone before the sessions they use.
void cleanUpControllerInfo(void* value) {
  if (diControllerInfoCleanUp != nullptr) diControllerInfoCleanUp(value);
}

}  // namespace

void (*diControllerInfoCleanUp)(void* record) = nullptr;

void diCleanUpSess(void* value) {
  auto* sess = static_cast<Sess_o*>(value);
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Cleaning up session object %p, system thread %d\n", value,
             static_cast<int>(platform::traceThreadId()));
  // The application state may name this session: it must not outlive it.
  dcgForgetSession(sess);
  // Nor may the wizard instances the connection opened.
  if (sess != nullptr) opt_deleteCWSOfOwner(sess);
  delete_SessionObject(sess);
  if (Thread_o* mgr = threadManager(); mgr != nullptr) mgr->setTSD(mgr, nullptr, 4);
}

// The end mark and the delete happen under one hold of the mutex, so another holder never sees the
// session between the two. The clean-up runs whether or not the lock was taken; locked only
// decides the unlock.
void diCleanUpDiSess(void* value) {
  bool locked = diSessGlobalReady() && psMutexLock(&diSessGlobalMutex, 0) == 0;
  if (value != nullptr) static_cast<Sess_o*>(value)->sessSetUint8(kAttrSessionEnded, kSessionEnded);
  diCleanUpSess(value);
  if (locked) psMutexUnlock(&diSessGlobalMutex);
}

void diCleanUpVSSess(void* value) {
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Cleaning up virtual server session %p\n", value);
  auto* sess = static_cast<Sess_o*>(value);
  delete_SessionObject(sess);
}

void diCleanUpOptions(void* options) {
  if (options == nullptr) return;
  Optmgr_t* mgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(1)) : nullptr;
  // The process's own options object is shared beyond this thread, so a thread's end must not
  // release it.
  if (mgr != nullptr && mgr->optmgrReturnOptBlock() == options) return;
  if (options == shadowOptions) {
    // The mark goes before the object does, so a later object at the same address is not taken for
    // a shadow copy.
    shadowOptions = nullptr;
    auto* copy = static_cast<clientOptions*>(options);
    ouDeleteShadowOpts(&copy);
    return;
  }
  optmgrCleanUpOpt(options);
}

void diMarkShadowOptions(void* options) { shadowOptions = options; }

int diNoMemAlertHandler(void) {
  // psKillAgent reads this slot and answers 1 once it is set.
  if (GAnchorP != nullptr) GAnchorP->storeInt(kAnchorNoMemSlot, 1);
  thrdKillAllThreadsByName("Agent TCP Acceptor");
  return 1;
}

int diNoMemAbortHandler(void) { return 102; }

int diInit(DccAnchor** anchor, int argc, char** argv, cliType_t clientType) {
  memset(cleanUpTable, 0, sizeof cleanUpTable);
  cleanUpTable[kAgentKeyOptions] = diCleanUpOptions;
  cleanUpTable[kAgentKeyServerSession] = diCleanUpSess;
  cleanUpTable[kAgentKeyAgentSession] = diCleanUpDiSess;
  // Key 5, the restore objects of a connection, gets its clean-up with the
  // restore handlers.
  cleanUpTable[kAgentKeyControllerInfo] = cleanUpControllerInfo;
  cleanUpTable[kAgentKeyVSSession] = diCleanUpVSSess;
  dsInitInfo info{};
  info.clientType = clientType;
  info.argc = argc;
  info.argv = argv;
  info.initCrypto = 1;
  info.tsdCleanUpTable = cleanUpTable;
  int rc = dsCommonInit(&info);
  if (rc == 0) {
    *anchor = info.anchorP;
  } else {
    // The code in the record wins over the return value: a return of -1 with info.rc 420 gives
    // 420, with info.rc 0 it stays -1.
    rc = info.rc != 0 ? info.rc : rc;
  }
  if (GAnchorP != nullptr) {
    // psdiNotLoadedMessage reads startupRC to explain a failed start, so it is stored on failure
    // too.
    GAnchorP->startupRC = rc;
    GAnchorP->storeInt(kAnchorNoMemSlot, 0);
  }
  vltSetNoMemHandler(diNoMemAlertHandler);
  vltSetAbortHandler(diNoMemAbortHandler);
  return rc;
}
