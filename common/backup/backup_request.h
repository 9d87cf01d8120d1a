// The backup object of one producer thread and the door of the backup scan:
// for each queued request baRequestHandler checks the session, decides on the
// journal, prepares the request (baPrepareRequest) and routes it by its type
// to its driver (baProcessRequest).
#pragma once

#include <cstdint>

#include "common/backup/backup_spec.h"
#include "common/operations/txn_block.h"

class C2C;
class DccPISnapshot;
class Sess_o;
struct Comm_p;
struct PrivDirTree;
struct fifoObject;
struct idObject_t;

// Zero-filled at creation.
struct backupPrivObject_t {
  Sess_o* sessP;                  // not owned
  txnCallback_t statusCallback;   // 140 from it: go on
  void* callbackData;
  txnProducerObject_t* producerP;  // owned
  uint16_t filesProcessed;        // since the last keep-alive check
  PrivDirTree* dirTreeP;          // the incremental driver's
  char* encodedPattern;           // owned (tracked heap)
  uint8_t patternFolded;          // the pattern was upper-cased: names are folded to match it
  Comm_p* jnlOutCommP;            // towards the journal daemon; null without one
  Comm_p* jnlInCommP;
  uint32_t bRemoteSessOpen;
  C2C* c2cP;
  uint8_t c2cSessHandle;
};

// Null when the record or its producer cannot be made.
backupPrivObject_t* baNewBackupObj(Sess_o* sess, txnCallback_t callback, void* cbData,
                                   Comm_p* journalOut, Comm_p* journalIn);
// Null is accepted. The directory tree is not touched.
void baDeleteBackupObj(backupPrivObject_t* obj);
// A new producer with the stored callback and the new data: 0, 109 without an
// object, 102 when the producer cannot be made.
int baResetBAObj(backupPrivObject_t* obj, void* cbData);
// Destroys the directory tree if there is one.
void baDeleteDirTree(backupPrivObject_t* obj);

Sess_o* baGetSessP(backupPrivObject_t* obj);
txnCallback_t baGetCallback(backupPrivObject_t* obj);
void* baGetCallbackDataP(backupPrivObject_t* obj);
// Stores both; with toProducer 1 hands them on to the producer as well.
void baSetCallback(backupPrivObject_t* obj, txnCallback_t callback, void* cbData, int toProducer);
// Forwarders to the producer; each returns what the producer returns (109
// without an object).
int baSetTxnQ(backupPrivObject_t* obj, fifoObject* txnQ);
int baSetIdObject(backupPrivObject_t* obj, idObject_t* idObject);
int baSetSnapObjP(backupPrivObject_t* obj, DccPISnapshot* snapObj);
int baSetCompressStates(backupPrivObject_t* obj, uint8_t compression, int compressAlways);
txnProducerObject_t* baGetProducer(backupPrivObject_t* obj);

// A replacement of the whole handling of one request, for tests of the
// threads around it: 0 or the request's error.
using baRequestScan_t = int (*)(backupPrivObject_t* obj, backupSpec* spec);
// Null puts the real handling back. Set it before the operation's threads start.
void baSetRequestScan(baRequestScan_t scan);

// Runs one queued request: its result, 0 when a failure was already reported
// (140 from preparation or driver); 109 for a null argument.
int baRequestHandler(backupPrivObject_t* obj, backupSpec* spec);
// 0, 140 (the failure was posted as status 66), or the session's code.
int baPrepareRequest(Sess_o* sess, backupSpec* spec, fifoObject* txnQ, txnCallback_t callback,
                     void* cbData);
// The driver's result.
int baProcessRequest(backupPrivObject_t* obj, backupSpec* spec);
// The driver of type 26.
int baProcMonitor(backupPrivObject_t* obj, backupSpec* spec);
