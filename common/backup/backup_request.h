// The backup object of one producer thread and its request handler.
//
// Incomplete: the object owns its transaction producer and forwards to it;
// baRequestHandler runs the scan that is set with baSetRequestScan (tests set
// a scan of their own) and refuses a specification with 922 while none is
// set. Checking the session, the journal consultation and the drivers per
// backup type come with the backup request dispatch.
#pragma once

#include <cstdint>

#include "common/operations/txn_block.h"

class DccPISnapshot;
class Sess_o;
struct Comm_p;
struct backupSpec;
struct fifoObject;
struct idObject_t;

// Zero-filled at creation.
struct backupPrivObject_t {
  Sess_o* sess;
  txnCallback_t callback;
  void* cbData;
  Comm_p* journalOut;
  Comm_p* journalIn;
  txnProducerObject_t* producer;  // owned
};

// Null when the record or its producer cannot be made.
backupPrivObject_t* baNewBackupObj(Sess_o* sess, txnCallback_t callback, void* cbData,
                                   Comm_p* journalOut, Comm_p* journalIn);
// Null is accepted.
void baDeleteBackupObj(backupPrivObject_t* obj);
// Forwarders to the producer; each returns what the producer returns (109
// without an object).
int baSetTxnQ(backupPrivObject_t* obj, fifoObject* txnQ);
int baSetIdObject(backupPrivObject_t* obj, idObject_t* idObject);
int baSetSnapObjP(backupPrivObject_t* obj, DccPISnapshot* snapObj);
txnProducerObject_t* baGetProducer(backupPrivObject_t* obj);

// The scan of one specification: 0 or the backup specification's error.
using baRequestScan_t = int (*)(backupPrivObject_t* obj, backupSpec* spec);
// Null removes the scan. Set it before the operation's threads start.
void baSetRequestScan(baRequestScan_t scan);
int baRequestHandler(backupPrivObject_t* obj, backupSpec* spec);
