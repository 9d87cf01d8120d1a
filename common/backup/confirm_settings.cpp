/*
 * Decides when a long transaction should send a confirm so that the server does not drop the
 * session, and counts the confirms sent. A settings block is created first and then given its
 * interval and timer by the threshold setup; until that is done, starting or polling the
 * transaction timer does nothing. The caller then starts the timer, polls it, sends the confirm
 * itself, counts it and starts the timer again.
 */
#include "common/backup/confirm_settings.h"

#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// The server drops a session that stays silent for its communication
// timeout; ten seconds of margin, and 45 seconds when it is long or unknown.
constexpr uint32_t kDefaultTxnInterval = 45;
// At 55 the margin would give 45 as well, so the two rules meet without a jump.
constexpr uint32_t kLongTimeout = 55;
constexpr uint32_t kTimeoutMargin = 10;

}  // namespace

dsConfirmSet* dsCreateConfirmSettings(int compression, uint32_t serverTimeout, int extendedVerbs,
                                      Comm_p* jnlConn) {
  // Zeroed memory matters: null timers and zero intervals are what the start and poll functions
  // take as not set up.
  auto* set = static_cast<dsConfirmSet*>(vltCalloc(1, sizeof(dsConfirmSet), __FILE__, __LINE__));
  if (set == nullptr) return nullptr;
  set->compression = static_cast<uint32_t>(compression);
  set->serverTimeout = serverTimeout;
  set->extendedVerbs = static_cast<uint32_t>(extendedVerbs);
  set->jnlConn = jnlConn;
  return set;
}

void dsSetupConfirmThresholds(dsConfirmSet* set) {
  if (set == nullptr) return;
  set->txnConfirms = 0;
  set->poppedOnce = 0;
  set->txnTimerRunning = 1;
  // An existing timer is kept, so the setup can be repeated for a new transaction; totalConfirms
  // also survives it.
  if (set->txnTimer == nullptr) set->txnTimer = dsCreateTimer();
  set->initialDelay = TEST_CNFRM_INIT.on ? TEST_CNFRM_INIT.value : 1;
  if (TEST_CNFRM_TXNTIME.on) {
    // A test value of 0 falls back to 45, since a zero interval would keep the timer from being
    // started.
    set->txnInterval =
        TEST_CNFRM_TXNTIME.value != 0 ? TEST_CNFRM_TXNTIME.value : kDefaultTxnInterval;
    if (TR_CONFIRM)
      trPrintf(__FILE__, __LINE__,
               "dsSetupConfirmThesholds(): Time betwen Txn cuConfirms = %d Seconds.\n",
               static_cast<int>(set->txnInterval));
  } else if (set->serverTimeout == 0 || set->serverTimeout >= kLongTimeout) {
    set->txnInterval = kDefaultTxnInterval;
  } else {
    // The values are unsigned, so a short timeout must not reach the subtraction: 30 gives 20, 12
    // gives 2, and 11 or less gives 1.
    set->txnInterval =
        set->serverTimeout > kTimeoutMargin + 1 ? set->serverTimeout - kTimeoutMargin : 1;
  }
  if (TR_CONFIRM)
    trPrintf(__FILE__, __LINE__,
             "dsSetupConfirmThresholds(): method Total Txn Time, compression %s, extended verbs "
             "%s, server timeout %u, initial delay %u, interval %u\n",
             set->compression != 0 ? "On" : "Off", set->extendedVerbs != 0 ? "Yes" : "No",
             set->serverTimeout, set->initialDelay, set->txnInterval);
}

void dsStartTxnConfirmTimer(dsConfirmSet* set) {
  if (set == nullptr || set->txnTimer == nullptr || set->txnInterval == 0) return;
  // The short initial delay applies until the first pop has been seen; later starts use the full
  // interval.
  dsStartTimer(set->txnTimer, set->poppedOnce == 0 ? set->initialDelay : set->txnInterval);
  set->txnTimerRunning = 1;
}

int dsHasTxnConfirmTimerPopped(dsConfirmSet* set) {
  if (set == nullptr || set->txnTimer == nullptr || set->txnTimerRunning == 0) return 0;
  if (dsHasTimerPopped(set->txnTimer) == 0) return 0;
  set->poppedOnce = 1;
  return 1;
}

void dsStartObjConfirmTimer(dsConfirmSet* set) {
  if (set == nullptr || set->objTimer == nullptr || set->objInterval == 0) return;
  dsStartTimer(set->objTimer, set->objInterval);
  set->objTimerRunning = 1;
}

int dsHasObjConfirmTimerPopped(dsConfirmSet* set) {
  if (set == nullptr || set->objTimer == nullptr || set->objTimerRunning == 0) return 0;
  return dsHasTimerPopped(set->objTimer);
}

void dsIncrNumberOfConfirmsDone(dsConfirmSet* set) {
  if (set == nullptr) return;
  set->txnConfirms++;
  set->totalConfirms++;
}

void dsInitNumberOfConfirmsDone(dsConfirmSet* set) {
  if (set != nullptr) set->txnConfirms = 0;
}

uint32_t dsGetNumberOfConfirmsDone(dsConfirmSet* set) {
  return set != nullptr ? set->txnConfirms : 0;
}

uint32_t dsGetTotalConfirmsDone(dsConfirmSet* set) {
  return set != nullptr ? set->totalConfirms : 0;
}

void dsDestroyConfirmSettings(dsConfirmSet* set) {
  if (set == nullptr) return;
  dsDestroyTimer(set->objTimer);
  dsDestroyTimer(set->txnTimer);
  // Reads the total, so it has to come before the block is freed.
  if (TR_CONFIRM)
    trPrintf(__FILE__, __LINE__, "dsDestroyConfirmSettings(): Total cuConfirms issued: %d .\n",
             static_cast<int>(set->totalConfirms));
  vltFree(set, __FILE__, __LINE__);
}
