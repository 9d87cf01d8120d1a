// What follows the sending of a transaction: counting it against its backup
// specification and, after the backup specification's last transaction, completing
// the backup specification (snapshot completion, last-incremental date, journal
// notices, file-system type, group post-processing, the file-space-done
// status); reporting the objects of an abandoned transaction; assigning
// objects to server groups; group transactions built from an object scan;
// and the special transactions (image, NAS, mail database, database product,
// remote-operation monitor) handed to their front ends instead of tlSend.
//
// Several consumer threads may post-process transactions of one
// specification at once: the counts and the return code of its record change
// only under the record's mutex, and only the thread that sees the count
// reach 0 after the last transaction completes and frees the record.
#pragma once

#include <cstdint>

class DccBackupController;
class Sess_o;
struct TxnBlock;
struct txnConsumerObject_t;
struct txnPrivConsumer_t;
struct txnSpec_t;

// Post-processing of one transaction whose result is rc (0 and 140 are
// success); frees the transaction's item list and destroys its pool (wiped
// when it held a key), and after the backup specification's last transaction the
// record of the backup specification as well. A record without its eye-catcher is
// logged and left alone. The controller may be null. Returns 0.
int tlPostProcessTxnSpec(txnConsumerObject_t* consumer, txnSpec_t* txn, int rc,
                         DccBackupController* controller);
// Posts 66 for every item not settled (except kind 36), with the
// transaction's rc as its code.
void tlReportFailedObjects(txnConsumerObject_t* consumer, txnSpec_t* txn);

// Assigns the transaction's member ids to its group in batches that fit the
// server's object limit; failures count against the backup specification.
void GroupAssign(txnPrivConsumer_t* priv, txnSpec_t* txn);
// Hands the group file specification back to the controller; 0.
int GroupPostProcess(txnPrivConsumer_t* priv, txnSpec_t* txn, DccBackupController* controller);
// The item loop of a group transaction (its first item is the template).
int PFtxnGroupLoop(txnPrivConsumer_t* priv);
// Appends one item per object of the platform's scan of the type: 0, or 104
// when no scan opens (always on this platform).
int PFtxnGroupCreate(TxnBlock* templ, uint8_t scanType, uint8_t* count, txnSpec_t* txn);
void TLexpireActiveDirs(txnPrivConsumer_t* priv, txnSpec_t* txn, const char* fsName,
                        DccBackupController* controller);
// 0 always; a failed completion is logged.
int CompleteVssSnapshot(txnSpec_t* txn, Sess_o* sess, DccBackupController* controller);

// The special sends, called by the consumer thread by the transaction's kind.
int tlImageSend(txnConsumerObject_t* consumer, txnSpec_t* txn);
int tlNasSend(txnConsumerObject_t* consumer, txnSpec_t* txn);
int tlVdmSend(txnConsumerObject_t* consumer, txnSpec_t* txn);
int tlMonProcSend(txnConsumerObject_t* consumer, txnSpec_t* txn);
int tlKelbaseSend(txnConsumerObject_t* consumer, txnSpec_t* txn, DccBackupController* controller);

struct imageObject_t;

namespace operations {

// The front ends of the special sends, replaceable by a test (a null member
// keeps the real call).
struct SpecialSendCalls {
  imageObject_t* (*newImageObject)(Sess_o* sess, int* rc, int noServerTable, char* owner,
                                   uint32_t tocSetToken);
  int (*imgSelective)(imageObject_t* image);
  void (*deleteImageObject)(imageObject_t* image);
};
void tlSetSpecialSendCalls(const SpecialSendCalls* calls);

}  // namespace operations
