// The confirm settings of one transaction stream: when the object sender
// asks the server for a Confirm during a long transaction, so that the
// server's communication timeout never runs out, and how many it asked for.
// One record per backup consumer, created and set up once, reset at every
// BeginTxn. Every call accepts a null record and then does nothing (the
// getters give 0).
#pragma once

#include <cstdint>

struct Comm_p;
struct dsTimer_t;

struct dsConfirmSet {
  uint32_t objInterval;   // seconds; never set, the object timer stays inert
  uint32_t txnInterval;   // seconds between Confirm verbs
  uint32_t initialDelay;  // seconds before the first Confirm of the stream
  dsTimer_t* objTimer;    // never created
  dsTimer_t* txnTimer;
  uint32_t objTimerRunning;
  uint32_t txnTimerRunning;
  uint32_t compression;    // for the trace only
  uint32_t extendedVerbs;  // for the trace only
  uint32_t poppedOnce;
  uint32_t txnConfirms;
  uint32_t totalConfirms;
  uint32_t serverTimeout;  // seconds (session attribute 42)
  Comm_p* jnlConn;         // pinged before every Confirm
};

// Null when memory is short.
dsConfirmSet* dsCreateConfirmSettings(int compression, uint32_t serverTimeout, int extendedVerbs,
                                      Comm_p* jnlConn);
// The intervals, and the transaction timer.
void dsSetupConfirmThresholds(dsConfirmSet* set);
void dsStartTxnConfirmTimer(dsConfirmSet* set);
int dsHasTxnConfirmTimerPopped(dsConfirmSet* set);
void dsStartObjConfirmTimer(dsConfirmSet* set);
int dsHasObjConfirmTimerPopped(dsConfirmSet* set);
void dsIncrNumberOfConfirmsDone(dsConfirmSet* set);
// Zeroes the count of the transaction only.
void dsInitNumberOfConfirmsDone(dsConfirmSet* set);
uint32_t dsGetNumberOfConfirmsDone(dsConfirmSet* set);
uint32_t dsGetTotalConfirmsDone(dsConfirmSet* set);
void dsDestroyConfirmSettings(dsConfirmSet* set);
