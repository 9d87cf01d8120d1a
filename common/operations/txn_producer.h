// The transaction producer: turns the objects a backup scan decides to send
// into server transactions. Each object operation checks the object (policy
// binding, the session user's authorisation, encryption and compression),
// appends one TxnBlock to the open batch and, when the next object would
// break a batch limit, queues the batch as a txnSpec_t on the transaction
// queue, where a consumer thread takes it. Every batch lives in a memory pool
// of its own that goes to the consumer with the transaction.
//
// A producer belongs to one thread. It never prints: single failed objects
// go to the status callback with code 66 (the item's rc says why, its
// bytesSent carries the per-specification record), whole failed batches with
// code 71 and a txnNoticeRec_t {0, 0, code}.
//
// Results: 0 success, 102 memory exhausted, other codes as stated.
#pragma once

#include <cstdint>

#include "common/operations/txn_block.h"

struct backupSpec;
struct fileSpec_t;
struct Attrib;
struct ServerAttrib;
struct fifoObject;
struct idObject_t;
class Sess_o;
class DccPISnapshot;

// ---- Creation, set-up and accessors --------------------------------------

// Null when memory runs out. The session is not owned.
txnProducerObject_t* tlNewProducerTxn(Sess_o* sess, txnCallback_t callback, int sparseTree,
                                      void* cbData);
// A transaction left pending by a failed queue insert is post-processed
// with 125 first. Null does nothing.
void tlDeleteProducerTxn(txnProducerObject_t* prod);
// byteLimit: TXNBYTELIMIT in bytes; objLimit: the server's per-transaction
// object limit; verbosity: the QUIET/VERBOSE value.
void tlInitialzeEx(txnProducerObject_t* prod, uint32_t byteLimit, uint16_t objLimit,
                   int verbosity);
// Starts a new batch: 0 or 102.
int tlInit(txnProducerObject_t* prod, int initArg);
// tlInit, then the group fields (four bytes of groupCode, zero-filled).
int tlInitGroup(txnProducerObject_t* prod, int groupType, fileSpec_t* leaderSpec,
                Attrib* leaderAttr, int groupFlag, const char* groupCode, int initArg);
// 102 without a batch pool; the callback is kept for transaction type 6 only.
int tlRegMigrCB(txnProducerObject_t* prod, txnCallback_t callback);
void tlSetTxnType(txnProducerObject_t* prod, uint8_t type);
void tlSetTxnFilesOnly(txnProducerObject_t* prod, uint8_t filesOnly);
void tlSetSparseTree(txnProducerObject_t* prod, int sparseTree);
int tlSetIdObject(txnProducerObject_t* prod, idObject_t* idObject);
idObject_t* tlGetIdObject(txnProducerObject_t* prod);
Sess_o* tlGetSessP(txnProducerObject_t* prod);
BackMigrLinkedList** tlGetbmLL(txnProducerObject_t* prod);
BackMigrIndexList** tlGetbmIL(txnProducerObject_t* prod);
funcSpecInfo_t* tlGetInfoP(txnProducerObject_t* prod);
int tlSetTxnQ(txnProducerObject_t* prod, fifoObject* txnQ);
fifoObject* tlGetTxnQ(txnProducerObject_t* prod);
void tlSetCallback(txnProducerObject_t* prod, txnCallback_t callback, void* cbData);
// 102 for a null handle, else 0.
int tlSetSnapObjP(txnProducerObject_t* prod, DccPISnapshot* snapObj);
// Null for a null handle.
DccPISnapshot* tlGetSnapObjP(txnProducerObject_t* prod);
void tlSetPluginObjP(txnProducerObject_t* prod, void* pluginObj);
void* tlGetPluginObjP(txnProducerObject_t* prod);
uint16_t getTxnGroupLimit(txnProducerObject_t* prod);
// Destroys the batch pool, if any (zeroed when it holds a key), and forgets
// it.
void tlDestroyMP(txnProducerObject_t* prod);
// Recomputes compressState with the given COMPRESSION value.
void tlSetCompressStates(txnProducerObject_t* prod, uint8_t compression, int compressAlways);

// ---- Object operations -----------------------------------------------------
// Each returns 0 when the object was accepted or reported as rejected, else
// the code that aborted the batch. A null file specification means the
// backup specification's own.

int tlBackObj(txnProducerObject_t* prod, int action, backupSpec* spec, Attrib* attr,
              fileSpec_t* fileSpec);
int tlBackUpdAttr(txnProducerObject_t* prod, int action, backupSpec* spec, Attrib* attr,
                  int extraArg, fileSpec_t* fileSpec);
int tlArchFile(txnProducerObject_t* prod, int action, backupSpec* spec, Attrib* attr,
               ServerAttrib* srvAttr, const char* description, fileSpec_t* fileSpec);
int tlArchDel(txnProducerObject_t* prod, fileSpec_t* fileSpec, Attrib* attr, uint64_t objId);
int tlBackRebind(txnProducerObject_t* prod, fileSpec_t* fileSpec, Attrib* attr,
                 uint32_t mgmtClassArg);
// The rejection code is also written to *rejectRc (when not null).
int tlMigrObj(txnProducerObject_t* prod, int action, fileSpec_t* fileSpec, Attrib* attr,
              int extraArg, int* rejectRc);
int tlMigrDel(txnProducerObject_t* prod, fileSpec_t* fileSpec, Attrib* attr);
// One item per transaction, on the per-specification record's file
// specification.
int tlBackImage(txnProducerObject_t* prod, int action);
int tlMonitorProcess(txnProducerObject_t* prod);
int tlBackVdm(txnProducerObject_t* prod, int action);
int tlBackKelbase(txnProducerObject_t* prod, int action);

// ---- Batch control ---------------------------------------------------------

// Queues the open batch now.
int tlFlush(txnProducerObject_t* prod);
// Ends the producer's work on a specification: duplicates removed, the
// batch queued (even an empty one). 0 when the pool is gone already.
int tlEnd(txnProducerObject_t* prod);
// Discards the open batch; its pool is destroyed (zeroed when it holds a
// key).
void tlAbort(txnProducerObject_t* prod);
// Reports the earlier of two items with equal names with 101 and drops it.
int tlMakeListUnique(txnProducerObject_t* prod);
// Reports every directory item with 101 and drops it.
int tlRemoveDirEntries(txnProducerObject_t* prod);
// Appends the id to the batch's id list: 0 or 102.
int tlInsertObjId(txnProducerObject_t* prod, uint64_t objId, uint64_t groupObjId);
// Queues the open batch as a transaction (last: 1 for the end of a
// specification) and starts the next one. The insert's code, a lost
// session's code after the ping, or tlInit's.
int QueueTransaction(txnProducerObject_t* prod, int last);
// Ends the work on the backup specification: an empty last transaction is queued,
// the record is forgotten and the batch pool destroyed.
int tlSetProdFinished(txnProducerObject_t* prod, int value);
// Takes the session's nested lock, charging the wait to the queue (when q
// is not null) like a wait on a full queue. The lock's result.
int tlProducerSessLock(fifoObject* q, Sess_o* sess);
// The reopen callback handed to ReopenSess: reason 1..5 become status codes
// 72, 73, 80, 81, 82. The callback's answer, or 140 without one.
int tlHandleReopenCallBackProd(Sess_o* sess, int reason, void* prod, const char* text);


namespace operations {

// The producer's reach into the include/exclude verdicts, the file system's
// own compression and encryption, the session's ping and reopen and the
// password store; tests replace them. Set before any producer runs.
struct ProducerSeams {
  // The include/exclude verdict of the name for the function (12 encryption,
  // 13 compression): 1 included, 2 excluded, 0 no statement.
  uint16_t (*verdict)(const char* name, uint8_t function, const Attrib* attr);
  bool (*osCompressed)(fileSpec_t* spec, Attrib* attr);
  bool (*osEncrypted)(fileSpec_t* spec, Attrib* attr);
  int (*ping)(Sess_o* sess);
  int (*reopen)(Sess_o* sess, int (*callback)(Sess_o*, int, void*, const char*), void* data);
  int (*canUseEncryption)(int pswdAuthorized, int passwordAccess, int encryptKey);
  int (*storedPassword)(void);
};
// Null restores the real ones.
void setProducerSeams(const ProducerSeams* seams);
const ProducerSeams& producerSeams();

}  // namespace operations
