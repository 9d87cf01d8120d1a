// The transaction consumer: sends the transactions that the producer queues,
// each in passes of one server transaction (BeginTxn, items, EndTxn with a
// vote), and settles every item by the server's answer: committed, sent
// again (in place, first in a transaction, or in a transaction of its own),
// failed and reported, or a stop of the whole flush. It reopens a lost
// session and sends again what was not committed, answers media waits,
// retries changed objects by their copy serialization, stops a backup that
// fills the server's storage, forces the rename of duplicates and can cancel
// a restartable restore that blocks the backup. Progress goes through the
// status callback only.
//
// One consumer object belongs to one consumer thread and one session; it is
// never shared. The thread holds the session's lock while it calls tlSend.
#pragma once

#include <cstdint>

class Sess_o;
class DccBackupController;
struct Attrib;
struct Comm_p;
struct LinkedList_t;
struct RestartEntry_t;
struct RestartList_t;
struct TxnBlock;
class dcObject;
struct dsConfirmSet;
struct fileSpec_t;
struct idObject_t;
struct txnSpec_t;

// The status callback: code, item (or a record of status_records.h), context.
typedef int (*txnStatusCallback_t)(int code, TxnBlock* data, void* context);

// The consumer's working fields of the transaction it flushes: how the
// current pass ends and what is left to settle.
struct txnWork_t {
  int32_t alreadyEnded;  // 1: the EndTxn result is known; nothing is sent
  int32_t deferred;      // 1: end with EndTxnEnhanced
  int32_t mode;          // 0 normal, 1 deferred vote, 2 empty, collects a deferred result
  uint8_t voteToSend;    // 1 commit, 2 abort, 3 commit with deferred vote, 5 flush
  uint8_t reasonToSend;  // 0, or 3 when an item failed
  uint8_t vote;          // the server's vote: 1 committed, 4 deferred, else aborted
  uint16_t reason;       // the server's abort reason
  uint8_t deferredVote;  // of the previous deferred transaction
  uint16_t deferredReason;
  int32_t numToComplete;  // items not yet settled
  int32_t lastIndex;      // where the item loop stopped
  uint32_t nextState;     // computed for the item that stopped the transaction
  int32_t itemsSent;      // in the current server transaction
  uint64_t bytesSent;     // in the current server transaction
};

// The private record of a consumer. Our own 64-bit layout, in the system's
// field order.
struct txnPrivConsumer_t {
  Sess_o* sess;
  txnStatusCallback_t statusCallback;  // null: every post counts as 140
  void* callbackContext;
  txnSpec_t* curTxn;   // the transaction being flushed
  txnWork_t* curWork;  // and its working fields
  struct {
    int32_t code;  // 17
    int32_t zero;
    uint64_t bytes;
    double seconds;
  } timerRec;  // posted with 67 after every server transaction
  struct {
    int32_t lead1;
    int32_t lead2;
    int32_t rc;
  } failRec;        // posted with 71 when a whole transaction fails
  int32_t txnOpen;  // 1 between BeginTxn and EndTxn
  dcObject* subfileObj;
  fileSpec_t* leaderSpec;  // group leader of the current transaction, or null
  int32_t leaderPresent;
  uint32_t sendArg;          // the transaction's extra send argument
  int32_t resetArchiveAttr;  // RESETARCHIVEATTRIBUTE
  int32_t verbosity;         // QUIET 0, VERBOSE 4
  int32_t changeRetries;     // CHANGINGRETRIES
  idObject_t* idObj;
  Comm_p* jnlConn;           // null after the first failed notification
  Comm_p* jnlInboundConn;    // for the expiry of directories
  uint32_t expiryThreshold;  // INCRTHRESHOLD
  dsConfirmSet* confirmSet;
  int32_t outOfSpaceCount;  // storage-full events, less one per commit
  uint64_t committedBytes;
  uint32_t committedCount;
  int32_t lastNoSpaceReason;  // 11 after an object was given up for 11
  uint32_t commTimeout;
  int32_t enhancedClient;
  int32_t resendSingly;       // recomputed at every server abort
  int32_t enhancedVerbs;      // BeginTxnEnhanced / EndTxnEnhanced
  int32_t deferredVotes;      // TEST_DEFERTXN 1 and server function 10
  int32_t mediaWaitMode;      // 908 prompt, 909 no prompt; then the last answer
  int32_t mediaWaitAnswered;  // 1 once posted in the current abort pass
  // Of this system's own: 1 when the last flush ended on a session that was
  // lost and could not be opened again.
  int32_t sessionLost;
};

struct txnConsumerObject_t {
  txnPrivConsumer_t* priv;
};

// Null when memory is short. The journal connection argument is not used: the
// consumer signs on to the journal daemon itself. The consumer owns the
// subfile object from now on.
txnConsumerObject_t* tlNewConsumerTxn(Sess_o* sess, txnStatusCallback_t callback, void* context,
                                      idObject_t* idObj, Comm_p* jnlConn, dcObject* subfileObj);
// Null is accepted.
void tlDeleteConsumerTxn(txnConsumerObject_t* consumer);
// Sends one queued transaction (or, with txn null, collects the deferred
// result of held with an empty transaction). The result is left in the
// transaction's rc. When the session is lost and cannot be opened again,
// every object of the transaction that was not settled is posted failed
// (66) with that rc: the server stored none of them.
void tlSend(txnConsumerObject_t* consumer, txnSpec_t* txn, txnSpec_t* held);
// True when the last storage-full reason recorded was 11.
bool tlIsErrorNoSpace(txnConsumerObject_t* consumer);
// The reopen callback of ReopenSess and CheckSession2: events 1-5 post
// 72, 73, 80, 81, 82 with the text; the answer, or 140 without a callback.
int tlHandleReopenCallBackCon(Sess_o* sess, int event, void* context, const char* text);

// The item loop over the current transaction from the start index; 0 or the
// last status answer, or the code that ends the flush. Shared with the group
// transactions.
int PFtxnListLoop(txnPrivConsumer_t* priv, int start);

namespace operations {

// Posts code with data through the consumer's callback; 140 without one.
int tlPost(txnPrivConsumer_t* priv, int code, TxnBlock* data);
// Posts the failure record {0, 0, rc} with code 71.
int tlPostTxnFailure(txnPrivConsumer_t* priv, int rc);

// Every call the consumer makes outside this module, so that a test can put a
// scripted session in their place. A null member keeps the real call.
struct ConsumerCalls {
  int (*beginTxn)(Sess_o* sess);
  int (*beginTxnEnhanced)(Sess_o* sess, uint64_t txnBytes, uint8_t filesOnly);
  int (*endTxn)(Sess_o* sess, uint8_t* vote, uint8_t* reason);
  int (*endTxnEnhanced)(Sess_o* sess, uint8_t* vote, uint16_t* reason, uint8_t* deferredVote,
                        uint16_t* deferredReason, uint64_t* groupLeader);
  int (*getStats)(Sess_o* sess, uint64_t stats[4]);
  int (*sendVsTxnMcSetting)(Sess_o* sess, uint32_t mgmtClass, uint32_t copyGroup, int archive);
  int (*groupHandler)(Sess_o* sess, uint16_t action, uint8_t groupType, const uint64_t* leaderId,
                      LinkedList_t* members);
  int (*backDel)(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup);
  int (*archDel)(Sess_o* sess, uint64_t objId);
  int (*backRebind)(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
                    uint32_t newMgmtClass);
  int (*sendObj)(Sess_o* sess, TxnBlock* item, txnStatusCallback_t callback, void* context,
                 dsConfirmSet* confirm, int compressAlways, idObject_t* idObj, dcObject* subfileObj,
                 fileSpec_t* altSpec, int useAlternate, int noSubfile, void* reserved);
  int (*sendGroupLeader)(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t size);
  int (*reopenSess)(Sess_o* sess, int (*callback)(Sess_o*, int, void*, const char*), void* data);
  int (*checkSession)(Sess_o* sess);
  int (*getRestartList)(Sess_o* sess, const char* node, const char* owner, RestartList_t* list);
  // A restart entry's source operand as a new file specification (null when
  // it does not parse).
  fileSpec_t* (*parseRestart)(const char* operand, Sess_o* sess, void* srvCorrTable);
  int (*cancelRestore)(Sess_o* sess, const RestartEntry_t* entry);
  int (*fsIncrDateUpdate)(Sess_o* sess, uint32_t fsID, char* fsName, uint16_t kind);
  int (*fsTypeUpdate)(Sess_o* sess, char* fsName, char* newType, char* macHfsFsName);
  // The answer to TEST_ENDTXN's console question (a line, without its end).
  const char* (*askConsole)(const char* prompt);
};
// Installs the calls (null restores every real one). Not thread-safe: set it
// before the consumers start.
void tlSetConsumerCalls(const ConsumerCalls* calls);
// The calls in force, each member filled.
const ConsumerCalls& tlCalls();

}  // namespace operations
