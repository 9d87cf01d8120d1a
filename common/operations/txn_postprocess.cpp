/*
 * Finishes queued transactions once the server has answered them, and runs the special sends that
 * bypass the ordinary consumer loop. Transactions of one backup specification share a
 * funcSpecInfo_t: each completion lowers its txnCount under its mutex and frees that transaction's
 * pool. The last one also sends dates and journal notices, posts status 83 and frees the record.
 * The image, NAS, VDM and monitor sends first set priv->curTxn through startSpecial, do their
 * work, post failures and then normally hand the transaction to tlPostProcessTxnSpec. After that
 * call neither the transaction nor, for the last one, its record may be touched.
 */
#include "common/operations/txn_postprocess.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/backup/backup_spec.h"
#include "common/backup/journal_backup.h"
#include "common/backup/journal_client.h"
#include "common/backup/journal_notify.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/backup_controller.h"
#include "common/operations/item_state_rules.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_records.h"
#include "common/operations/task_status.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_consumer.h"
#include "common/options/client_options.h"
#include "common/platform/platform_stubs.h"
#include "common/sources/image_object.h"
#include "common/sources/mail_front.h"
#include "common/sources/nas_object.h"
#include "common/sources/remote_monitor.h"
#include "common/verbs/txn_verbs.h"

using operations::tlCalls;
using operations::tlPost;
using operations::tlPostTxnFailure;

namespace {

// The default table of image functions, kept apart from gSpecial so that tlSetSpecialSendCalls can
// go back to it.
constexpr operations::SpecialSendCalls kRealSpecialCalls = {new_ImageObject, imgSelective,
                                                            delete_ImageObject};
// The table tlImageSend calls through. It is one plain global without a lock, so replace entries
// before sends are running.
operations::SpecialSendCalls gSpecial = kRealSpecialCalls;

// The server takes at most this many members in one group verb.
constexpr uint32_t kGroupBatchMax = 255;
// The message buffer of one mail-database send.
constexpr int kVdmSendMessageSize = 2303;
// Kinds of the last-incremental date.
constexpr uint16_t kIncrDate = 0x10;
// sendDates uses this kind for an image specification whose fsUpdateTimes is not 1.
constexpr uint16_t kImageDate = 0x100;
// Backup types of a specification whose end is not shown as a file space
// done.
constexpr int kBackupTypeNoFsStatus[] = {31, 32, 33, 35};

// A code that means no answer counts as success, so it neither enters info->rc nor stops the
// snapshot from being completed.
bool success(int rc) { return rc == 0 || rc == kCcRcNoAnswer; }

// Collects the item pointers in list order, so callers can index them or walk them while nodes
// leave the list. The blocks themselves are not copied, so the result is useless once the pool is
// destroyed. A missing list gives an empty vector.
std::vector<TxnBlock*> itemsOf(txnSpec_t* txn) {
  std::vector<TxnBlock*> items;
  if (txn->txnList == nullptr) return items;
  for (llNode_t* n = llGetNextItem(txn->txnList, nullptr); n != nullptr;
       n = llGetNextItem(txn->txnList, n))
    items.push_back(static_cast<TxnBlock*>(llGetData(txn->txnList, n)));
  return items;
}

// Without a controller there is nobody to ask for an abort, so the answer is false.
bool controllerAborted(DccBackupController* controller) {
  return controller != nullptr && controller->bacBoolRequest(bacGetAbort) != 0;
}

// The task status counts failed objects and backup failures.
bool backupFailed(DccBackupController* controller) {
  // A missing controller, task object or status block reads as no failure, and both counters must
  // be nonzero for true: three failed objects with no backup failure still give false.
  if (controller == nullptr) return false;
  DccTaskStatus* ts = controller->bacGetTaskObject();
  DccStatusBlock* block = ts != nullptr ? ts->ccGetStatusBlock() : nullptr;
  return block != nullptr && block->objectsFailed != 0 && block->backupFailures != 0;
}

// Transactions of the same specification share failCount, hence the mutex. It is taken here, and
// reportGroupFailure calls in without holding it. A record without a mutex is counted unlocked.
void countFailure(funcSpecInfo_t* info) {
  if (info->mutex != nullptr) pkAcquireMutex(info->mutex);
  info->failCount++;
  if (info->mutex != nullptr) pkReleaseMutex(info->mutex);
}

// A failed group assignment, reported as a failed object of the
// specification.
void reportGroupFailure(txnPrivConsumer_t* priv, txnSpec_t* txn, int rc) {
  // The record is optional here: without one the failure is still posted, just with no file
  // specification and nothing counted.
  funcSpecInfo_t* info = txn->info;
  if (info != nullptr) countFailure(info);
  // The callback expects a TxnBlock, so a zeroed one on the stack carries the failure. It is gone
  // when this function returns, so a callback must copy what it wants to keep.
  TxnBlock rec{};
  rec.action = 1;
  rec.fileSpec = info != nullptr ? info->fileSpec : nullptr;
  rec.rc = rc;
  txnSetFailInfo(&rec, info);
  tlPost(priv, 66, &rec);
}

// Sends one batch of member ids in a transaction of its own: 0 when the
// server committed it, else the code that stops the assignment.
int sendGroupBatch(txnPrivConsumer_t* priv, txnSpec_t* txn, LinkedList_t* batch) {
  // The end verb is sent even when the begin or the group verb failed, and the earliest nonzero
  // code is the one kept.
  Sess_o* sess = priv->sess;
  int rc = tlCalls().beginTxn(sess);
  if (rc == 0) rc = tlCalls().groupHandler(sess, 5, 2, &txn->groupObjId, batch);
  uint8_t vote = kVoteCommit, reason = 0;
  int endRc = tlCalls().endTxn(sess, &vote, &reason);
  if (rc == 0) rc = endRc;
  // The vote is passed by address and may come back changed. If all three verbs return 0 but the
  // vote is no longer commit, the batch still failed, and code 1 says so to the caller.
  if (rc == 0 && vote != kVoteCommit) rc = 1;
  if (rc != 0) reportGroupFailure(priv, txn, rc);
  return rc;
}

// Both names of the journal protocol, of the session.
void jnlNames(Sess_o* sess, const char** server, const char** node) {
  *server = sess != nullptr ? sess->sessGetString(34) : "";
  *node = sess != nullptr ? sess->sessGetString(38) : "";
}

// The server learns the local file-system type of the file space when it
// records another one.
void updateFsType(Sess_o* sess, funcSpecInfo_t* info, fileSpec_t* spec, std::string& fsName) {
  // Needs both the specification's own correlation entry and the server's table; when either is
  // missing there is nothing to compare.
  auto* table = static_cast<corrSTable_t*>(info->srvCorrTable);
  if (spec == nullptr || spec->corrEntry == nullptr || table == nullptr) return;
  if (spec->longNameInfo == 2 || spec->longNameInfo == 4) return;
  const char* local = spec->corrEntry->fsType;
  // The lock is held from the lookup until the update verb has returned, because the server's type
  // is read through the entry found in the table.
  table->ctLockTable(table);
  corrSInfo_t* entry = table->ctFindItem(table, spec->fsID, fsName.c_str());
  const char* server = entry != nullptr ? table->ctGetFilespaceType(table, entry) : nullptr;
  // An update goes out only when both types are known and differ, so a file space whose types
  // already match costs no verb.
  if (local != nullptr && server != nullptr && strcmp(local, server) != 0) {
    // The verb takes writable buffers, so the type is copied rather than passed from the
    // correlation entry.
    std::string type = local;
    tlCalls().fsTypeUpdate(sess, fsName.data(), type.data(), spec->macHfsFsName);
  }
  table->ctUnlockTable(table);
}

// The completion of the backup specification's last transaction, step by step.
// How many directories the journal daemon holds for expiry in the file
// space: 0 when it cannot say.
uint32_t expiryDirCount(txnPrivConsumer_t* priv, const char* server, const char* node,
                        const std::string& fsName) {
  // The count has an inbound pipe of its own, closed again before returning. For a later query,
  // such as the list in TLexpireActiveDirs, the caller has to open another.
  Comm_p* in = jnlInitInbound(nullptr);
  if (in == nullptr) return 0;
  uint32_t count = 0;
  int rc = jnlQueryExpireDirs(priv->jnlConn, in, server, node, fsName.c_str(), expireDirEntryCount);
  if (rc != 0) {
    if (TR_TXN) trPrintf(__FILE__, __LINE__, "sendDates: expiry count query failed, rc=%d\n", rc);
    jnlClose(priv->jnlConn, in);
    return 0;
  }
  // The count's answer closes the inbound pipe.
  jnlNextExpireResp(priv->jnlConn, in, &count);
  if (TR_TXN)
    trPrintf(__FILE__, __LINE__, "sendDates: %u directories to expire in %s, threshold %u\n", count,
             fsName.c_str(), priv->expiryThreshold);
  return count;
}

// Records the file space's last-incremental date or image date, then settles the directories the
// journal holds for expiry. It runs after tlPostProcessTxnSpec has released the record's mutex,
// which is fine because the last transaction no longer shares the record.
void sendDates(txnPrivConsumer_t* priv, txnSpec_t* txn, funcSpecInfo_t* info, std::string& fsName,
               DccBackupController* controller) {
  Sess_o* sess = priv != nullptr ? priv->sess : nullptr;
  // One failed transaction, a missing session or an abort means no date at all, so the file space
  // does not look fully backed up. A null priv also leaves here, since its session is then null;
  // the code below relies on that.
  if (info->rc != 0 || sess == nullptr || controllerAborted(controller)) return;
  tlCalls().checkSession(sess);
  fileSpec_t* spec = info->fileSpec;
  const uint32_t fsID = spec != nullptr ? spec->fsID : 0;
  if (info->fsUpdateTimes == 1) {
    // With specValue48 set, even one failed object holds back the date. With it at zero the date
    // is sent whatever failCount says. The journal and type steps below run in both cases.
    if (!(info->specValue48 != 0 && info->failCount != 0))
      tlCalls().fsIncrDateUpdate(sess, fsID, fsName.data(), kIncrDate);
    if (priv->jnlConn != nullptr && spec != nullptr && spec->journalNotify == 1) {
      const char *server, *node;
      jnlNames(sess, &server, &node);
      // Only when the journal accepts this notice is journalNotified set, which postFsDone passes
      // on in value4, and only then are the expiry entries dealt with.
      if (jnlNotify(priv->jnlConn, server, node, fsName.c_str(), 0, 0, 6, 0) == 0) {
        info->journalNotified = 1;
        // Without journalExpire, a threshold or a controller to queue work on, the held entries
        // are simply dropped.
        if (info->journalExpire == 0 || priv->expiryThreshold == 0 || controller == nullptr) {
          // With a threshold of 100, a count of 99 starts no walk and a count of 100 does. A
          // failed count comes back as 0, which cannot reach the threshold because a threshold of
          // zero was already handled in the branch above.
          jnlNotify(priv->jnlConn, server, node, fsName.c_str(), 0, 0, deleteAllExpireDir, 0);
        } else if (expiryDirCount(priv, server, node, fsName) >= priv->expiryThreshold) {
          // The directories the journal could not follow are many enough
          // to walk each of them once more.
          priv->jnlInboundConn = jnlInitInbound(nullptr);
          // TLexpireActiveDirs takes the pipe out of jnlInboundConn and closes it; a failed open
          // is handled there as well.
          TLexpireActiveDirs(priv, txn, fsName.c_str(), controller);
        }
      }
    }
    // Done only together with an incremental date, not for image backups.
    updateFsType(sess, info, spec, fsName);
  } else if (info->image == 1) {
    tlCalls().fsIncrDateUpdate(sess, fsID, fsName.data(), kImageDate);
  }
}

// Posts status 83 for the whole specification, with its first error, failure count and journal
// state. It must run before freeInfo, since the record points at info->fileSpec.
void postFsDone(txnPrivConsumer_t* priv, funcSpecInfo_t* info, DccBackupController* controller) {
  for (int t : kBackupTypeNoFsStatus)
    if (info->backupType == t) return;
  Sess_o* sess = priv->sess;
  statusRec_t rec{};
  rec.lead1 = 1;
  rec.lead2 = 0;
  // An abort is told apart from a normal end by the kind alone; subCode carries info->rc either
  // way.
  rec.kind = controllerAborted(controller) ? 32 : 8;
  rec.value4 = info->journalNotified;
  rec.text1 = sess != nullptr ? sess->sessGetString(38) : "";
  rec.text2 = sess != nullptr ? sess->sessGetString(34) : "";
  rec.subCode = info->rc;
  rec.fileSpec = info->fileSpec;
  rec.flag1 = info->failCount;
  rec.flag2 = info->prodFinished;
  // The callback's parameter is a TxnBlock pointer, but for code 83 it points to a statusRec_t. A
  // callback must look at the code before reading the data, and must not keep the pointer, as the
  // record is on this stack.
  tlPost(priv, 83, reinterpret_cast<TxnBlock*>(&rec));
}

// Call this only once the mutex is released and no other transaction refers to the record, because
// the mutex is destroyed here too.
void freeInfo(funcSpecInfo_t* info) {
  fmDeleteFileSpec(info->fileSpec);
  info->fileSpec = nullptr;
  if (info->sysObjSpec != nullptr) {
    // The cleanup works on sysObjSpec, so it comes before that specification is deleted.
    psSysObjCleanupForBackup(info->sysObjSpec);
    if (info->sysObjBuffer != nullptr) vltFree(info->sysObjBuffer, __FILE__, __LINE__);
    fmDeleteFileSpec(info->sysObjSpec);
  }
  if (info->mutex != nullptr) pkDestroyMutex(info->mutex);
  // Clearing the eye catcher marks the record as dead; tlPostProcessTxnSpec tests that value
  // before using a record.
  info->eyeCatcher = 0;
  vltFree(info, __FILE__, __LINE__);
}

// The item list and the pool go; a pool that holds a key in one of its file
// specification copies is wiped as it goes.
void freeTxn(txnSpec_t* txn) {
  // The transaction may itself be allocated in this pool, as TxnBuilder does, so nothing may read
  // txn after vltpDestroy.
  const int pool = txn->pool;
  // This scan has to come before the list is deleted. One item with a key is enough to have the
  // whole pool wiped.
  for (TxnBlock* item : itemsOf(txn))
    if (item->fileSpec != nullptr && item->fileSpec->clientEncrKey != nullptr &&
        item->fileSpec->clientEncrKey[0] != '\0')
      mpSetWipeOnDestroy(pool);
  delete_LinkedList(txn->txnList);
  txn->txnList = nullptr;
  if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
}

// Setting kItemFailed makes tlReportFailedObjects pass over the template, so its failure is not
// posted twice. The caller must have stored the code in templ->rc.
void reportTemplateFailure(txnPrivConsumer_t* priv, txnSpec_t* txn, TxnBlock* templ) {
  templ->state |= kItemFailed;
  txnSetFailInfo(templ, txn->info);
  tlPost(priv, 66, templ);
}

}  // namespace

// Completes one transaction with result rc and frees it; for the specification's last transaction
// it also finishes the whole specification. Callers may pass a null consumer or controller, and
// the steps that need them are skipped.
int tlPostProcessTxnSpec(txnConsumerObject_t* consumer, txnSpec_t* txn, int rc,
                         DccBackupController* controller) {
  if (txn == nullptr) return 0;
  txnPrivConsumer_t* priv = consumer != nullptr ? consumer->priv : nullptr;
  funcSpecInfo_t* info = txn->info;
  if (info == nullptr || info->eyeCatcher != kFuncSpecInfoEye) {
    LogMsgf("Invalid func spec structure %p\n", static_cast<void*>(info));
    return 0;
  }
  // A copy is taken because the date and type verbs want a writable buffer.
  std::string fsName =
      info->fileSpec != nullptr && info->fileSpec->fs != nullptr ? info->fileSpec->fs : "";
  Sess_o* sess = priv != nullptr ? priv->sess : nullptr;
  const bool failed = backupFailed(controller);

  // The count and the decision whether this is the last one are made under one lock, so two
  // consumers finishing together cannot both complete the specification.
  if (info->mutex != nullptr) pkAcquireMutex(info->mutex);
  info->txnCount--;
  // A count of zero is not enough, because the producer may still be queuing; lastTxn says that it
  // is done. With three transactions queued and lastTxn set, the count goes 2, 1, 0 and only the
  // third goes on.
  const bool last = info->lastTxn == 1 && info->txnCount <= 0;
  if (!last) {
    // The first failure stays: results of 0, 41 and 104 leave info->rc at 41.
    if (!success(rc) && info->rc == 0) info->rc = rc;
    if (info->mutex != nullptr) pkReleaseMutex(info->mutex);
    freeTxn(txn);
    return 0;
  }
  fileSpec_t* spec = info->fileSpec;
  // A specification requeued by GroupPostProcess has groupRedrive set to 1 and skips the session
  // check and the snapshot completion.
  if (spec == nullptr || spec->groupRedrive == 0) {
    if (info->rc == 0 && sess != nullptr && !controllerAborted(controller))
      tlCalls().checkSession(sess);
    if (failed) {
      if (info->vssObj != nullptr && TR_TXN)
        trPrintf(__FILE__, __LINE__, "tlPostProcessTxnSpec: the snapshot backup is aborted\n");
    } else if (info->rc == 0 && success(rc)) {
      // The snapshot is completed only if no earlier transaction failed and this one succeeded
      // too.
      int vss = CompleteVssSnapshot(txn, sess, controller);
      if (vss != 0) info->rc = vss;
    }
  }
  // Merged after the snapshot step and before sendDates, which sends no date when info->rc is
  // nonzero.
  if (!success(rc) && info->rc == 0) info->rc = rc;
  if (info->mutex != nullptr) pkReleaseMutex(info->mutex);

  sendDates(priv, txn, info, fsName, controller);
  if (priv != nullptr) {
    // No group file specification travels with the record on this platform:
    // nothing for the group post-processing.
    if (spec != nullptr) spec->groupSkipped = 1;
    // The status goes out while the record and its file specification still exist; both are freed
    // further down.
    postFsDone(priv, info, controller);
    // TLexpireActiveDirs sets journalEnd on the directories it queues, and this notice tells the
    // journal that such a directory is finished.
    if (priv->jnlConn != nullptr && spec != nullptr && spec->journalEnd == 1) {
      const char *server, *node;
      jnlNames(sess, &server, &node);
      jnlNotify(priv->jnlConn, server, node, fmGetActualFullName(spec), 0, 0, 12, 0);
    }
  }
  if (controller != nullptr) controller->bacChangeReturnNum(bacNumBaSpecs, -1, nullptr);
  // From here info and spec are gone, so the link in the transaction is cleared before the
  // transaction itself is freed.
  freeInfo(info);
  txn->info = nullptr;
  freeTxn(txn);
  return 0;
}

// Posts failure 66 for the items still open when a transaction fails. Set txn->rc first, as it
// becomes the code of each posted item.
void tlReportFailedObjects(txnConsumerObject_t* consumer, txnSpec_t* txn) {
  if (consumer == nullptr || txn == nullptr) return;
  for (TxnBlock* item : itemsOf(txn)) {
    if (item->action == 36) continue;
    // Settled or failed items already have their outcome and must not be reported again.
    if ((item->state & (kItemSettled | kItemFailed)) != 0) continue;
    // What remains is reported if it was sent, in this transaction or its own, or if its state is
    // exactly kItemToSend. An item in another state is left alone.
    if ((item->state & (kItemOwnTxn | kItemSentInTxn)) == 0 && item->state != kItemToSend) continue;
    item->rc = txn->rc;
    txnSetFailInfo(item, txn->info);
    tlPost(consumer->priv, 66, item);
  }
}

// Assigns the collected object ids to the group in batches, each in its own transaction.
// priv->sess must not be null when there are ids. The list pointer is cleared on every path, so a
// second call does nothing.
void GroupAssign(txnPrivConsumer_t* priv, txnSpec_t* txn) {
  LinkedList_t* ids = txn->objIdList;
  if (ids == nullptr) return;
  // A batch is sent when its size exceeds limit, hence the minus one. With a session value of 10,
  // limit is 9 and the tenth id triggers the send, so 25 ids go as 10, 10 and, after the loop, 5.
  // A value of 0 sends each id alone.
  uint32_t limit = priv->sess->sessGetUint16(25);
  limit = limit > 0 ? limit - 1 : 0;
  if (limit > kGroupBatchMax) limit = kGroupBatchMax;
  LinkedList_t* batch = new_LinkedList(nullptr, 0);
  if (batch == nullptr) {
    reportGroupFailure(priv, txn, 102);
    txn->objIdList = nullptr;
    return;
  }
  bool stopped = false;
  for (llNode_t* n = llGetNextItem(ids, nullptr); n != nullptr; n = llGetNextItem(ids, n)) {
    void* id = llGetData(ids, n);
    llInsertAtBottom(batch, id);
    if (llGetNumItems(batch) <= limit) continue;
    // One failed batch ends the assignment: sendGroupBatch has already reported it, and the
    // remaining ids are not sent.
    if (sendGroupBatch(priv, txn, batch) != 0) {
      stopped = true;
      break;
    }
    llDeleteAllItems(batch);
  }
  if (!stopped && llGetNumItems(batch) > 0) sendGroupBatch(priv, txn, batch);
  delete_LinkedList(batch);
  // The list lives in the transaction's pool.
  txn->objIdList = nullptr;
}

// Queues the specification again as a group request once a leader id is known. Without a leader, a
// record or a controller it only marks the specification as skipped.
int GroupPostProcess(txnPrivConsumer_t* priv, txnSpec_t* txn, DccBackupController* controller) {
  funcSpecInfo_t* info = txn->info;
  fileSpec_t* spec = info != nullptr ? info->fileSpec : nullptr;
  if (info == nullptr || info->groupLeaderId == 0 || controller == nullptr) {
    if (spec != nullptr) spec->groupSkipped = 1;
    return 0;
  }
  // The queued request owns its file specification: a copy, since the
  // record's own goes with the record.
  backupSpec group = baInitDefaultSpec(spec != nullptr ? fmFileSpecDup(spec) : nullptr, 33);
  spec = group.fileSpecP;
  if (spec != nullptr) {
    spec->groupByte = 22;
    spec->groupRedrive = 1;
    // The 64-bit leader id is split into two halves: 0x0000000500000007 gives hi 5 and lo 7.
    spec->groupObjId.hi = static_cast<uint32_t>(info->groupLeaderId >> 32);
    spec->groupObjId.lo = static_cast<uint32_t>(info->groupLeaderId);
  }
  controller->bacRequestHandler(priv != nullptr ? priv->sess : nullptr, &group);
  return 0;
}

// Leaves count at 0, which PFtxnGroupLoop takes as no members for this scan type. A scan that
// cannot be opened returns 104.
int PFtxnGroupCreate(TxnBlock*, uint8_t scanType, uint8_t* count, txnSpec_t*) {
  *count = 0;
  void* scan = fioObjScanBegin(scanType, nullptr);
  if (scan == nullptr) return 104;
  // The platform's scan gives no object here, so nothing is appended.
  fioObjScanClose(scan);
  return 0;
}

// Runs one attempt at a group transaction. The first list item is the template and survives
// between attempts; the members after it are dropped and built anew each time.
int PFtxnGroupLoop(txnPrivConsumer_t* priv) {
  txnSpec_t* txn = priv->curTxn;
  txnWork_t* w = priv->curWork;
  std::vector<TxnBlock*> items = itemsOf(txn);
  if (items.empty()) return 0;
  TxnBlock* templ = items[0];
  // Each attempt that reaches the end adds one to retries, so counting from 0 five attempts run
  // and the next call gives up, posting the members that have an error code.
  if (templ->retries > 4) {
    int answer = kCcRcNoAnswer;
    for (size_t i = 1; i < items.size(); i++) {
      if (items[i]->rc == 0) continue;
      txnSetFailInfo(items[i], txn->info);
      answer = tlPost(priv, 66, items[i]);
      // An abort answer returns at once, before the items are settled; otherwise the answer to the
      // last post is returned.
      if (answer == kCcRcAbort) {
        if (txn->info != nullptr && txn->info->sysObjSpec != nullptr)
          psSysObjCleanupForBackup(txn->info->sysObjSpec);
        return kCcRcAbort;
      }
    }
    for (TxnBlock* item : items) {
      // Only items not yet settled are still counted in numToComplete, so settled ones must not
      // lower it a second time.
      if ((item->state & kItemSettled) == 0) w->numToComplete--;
      item->state = kItemSettled;
    }
    return answer;
  }
  templ->state = kItemToSend;
  // Position 1 is removed until only the template is left, so members of an earlier attempt cannot
  // be sent twice.
  while (llGetNumItems(txn->txnList) > 1) {
    llNode_t* second = llGetItemAt(txn->txnList, 1);
    llDeleteItem(txn->txnList, second);
  }
  w->numToComplete = 1;
  funcSpecInfo_t* info = txn->info;
  if (info != nullptr && info->sysObjSpec != nullptr) {
    templ->rc = psSysObjDoPrepare(static_cast<int>(info->sysObjSpec->systemObjectType),
                                  info->sysObjSpec, txn->leaderAttr);
    // A failed prepare is reported on the template, and the attempt ends before a member is sent.
    if (templ->rc != 0) {
      reportTemplateFailure(priv, txn, templ);
      return 0;
    }
    if (templ->fileSpec != nullptr) fmSetSystemObjectSpec(templ->fileSpec, info->sysObjSpec);
  } else if (templ->rc != 0) {
    reportTemplateFailure(priv, txn, templ);
    return 0;
  }
  int result = 0;
  int appended = 0;
  // At most four group codes are used, and the first zero ends them early.
  for (int t = 0; t < 4 && txn->groupCode[t] != 0; t++) {
    uint8_t count = 0;
    PFtxnGroupCreate(templ, static_cast<uint8_t>(txn->groupCode[t]), &count, txn);
    if (count == 0) continue;
    appended += count;
    w->numToComplete = count;
    // New members sit at the end of the list. With the template and three new members the list
    // holds 4, so sending starts at index 1 and leaves out the template.
    int first = static_cast<int>(llGetNumItems(txn->txnList)) - count;
    result = PFtxnListLoop(priv, first);
    llNode_t* stopped = llGetItemAt(txn->txnList, static_cast<uint32_t>(w->lastIndex));
    const auto* at =
        stopped != nullptr ? static_cast<TxnBlock*>(llGetData(txn->txnList, stopped)) : nullptr;
    // Later groups are not tried after a failure, whether it shows in the result or in the item at
    // lastIndex.
    if ((result != 0 && result != kCcRcNoAnswer) || (at != nullptr && at->rc != 0)) break;
  }
  // Both totals count the members of all groups together and leave out the template.
  txn->txnListCount = static_cast<uint16_t>(appended);
  w->numToComplete = appended;
  if (result == 0 || result == kCcRcNoAnswer) templ->state |= kItemSentInTxn;
  templ->retries++;
  return result;
}

// Asks the journal for the directories held for expiry and queues a backup request for each
// reachable one. It takes over priv->jnlInboundConn, which the caller must have opened, and clears
// the field so that the pipe has one owner and is closed here.
void TLexpireActiveDirs(txnPrivConsumer_t* priv, txnSpec_t* txn, const char* fsName,
                        DccBackupController* controller) {
  funcSpecInfo_t* info = txn != nullptr ? txn->info : nullptr;
  Comm_p* in = priv != nullptr ? priv->jnlInboundConn : nullptr;
  if (priv != nullptr) priv->jnlInboundConn = nullptr;
  if (priv == nullptr || priv->jnlConn == nullptr || in == nullptr || info == nullptr ||
      controller == nullptr) {
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__, "TLexpireActiveDirs: no journal connection for %s\n",
               fsName != nullptr ? fsName : "");
    if (priv != nullptr) jnlClose(priv->jnlConn, in);
    return;
  }
  const char *server, *node;
  jnlNames(priv->sess, &server, &node);
  fileSpec_t* fsSpec = info->fileSpec;
  // Each directory is walked once more, its own entries only: what was
  // deleted below it and never reached the journal is expired.
  backupSpec templ = baInitDefaultSpec(nullptr, 0);
  templ.isFullyWildcarded = 1;
  templ.isWildcarded = 1;
  templ.corrSTableP = static_cast<corrSTable_t*>(info->srvCorrTable);
  int rc = jnlQueryExpireDirs(priv->jnlConn, in, server, node, fsName, expireDirEntryList);
  if (rc != 0 && TR_TXN)
    trPrintf(__FILE__, __LINE__, "TLexpireActiveDirs: query failed for %s, rc=%d\n", fsName, rc);
  // A null answer ends the list. A failed query skips the loop and goes straight to closing the
  // pipe.
  while (rc == 0) {
    fileSpec_t* dir = jnlNextExpireResp(priv->jnlConn, in, nullptr);
    if (dir == nullptr) break;
    if (fsSpec != nullptr) {
      // The journal's answer names a directory; the file space id and mount entry come from the
      // finished specification.
      dir->fsID = fsSpec->fsID;
      dir->mountEntry = fsSpec->mountEntry;
    }
    const bool atRoot = dir->hl == nullptr || dir->hl[0] == '\0';
    if (fioCheckFileAccess(dir, 0) != 0) {
      // Gone or unreadable: the journal forgets it.
      if (TR_TXN)
        trPrintf(__FILE__, __LINE__, "TLexpireActiveDirs: %s no longer reachable\n",
                 fmGetFullName(dir));
      jnlNotify(priv->jnlConn, server, node, fmGetActualFullName(dir), 0, 0, deleteExpireDirEntry, 0);
      fmDeleteFileSpec(dir);
      continue;
    }
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__, "TLexpireActiveDirs: expiring below %s%s\n", fmGetFullName(dir),
               atRoot ? " (file-space root)" : "");
    if (backup::jnlSpecBelowDirectory(dir) != 0) {
      fmDeleteFileSpec(dir);
      break;
    }
    // Makes tlPostProcessTxnSpec notify the journal when the backup of this directory completes.
    dir->journalEnd = 1;
    // The same template serves every directory; only the file specification changes between
    // requests.
    templ.fileSpecP = dir;
    // The queued request owns the file specification from here.
    rc = controller->bacRequestHandler(priv->sess, &templ);
    if (rc != 0) {
      if (TR_TXN)
        trPrintf(__FILE__, __LINE__, "TLexpireActiveDirs: bacRequestHandler(): rc=%d\n", rc);
      fmDeleteFileSpec(dir);
    }
    controller->bacChangeReturnNum(bacNumBaSpecs, -1, nullptr);
  }
  jnlClose(priv->jnlConn, in);
}

// Does nothing for a specification without a snapshot object. It runs under the record's mutex,
// held by tlPostProcessTxnSpec.
int CompleteVssSnapshot(txnSpec_t* txn, Sess_o*, DccBackupController*) {
  funcSpecInfo_t* info = txn->info;
  if (info == nullptr || info->vssObj == nullptr) return 0;
  int rc = psVssBackupComplete(reinterpret_cast<void*>(static_cast<uintptr_t>(info->specValue)));
  if (rc != 0) {
    char* text = nullptr;
    nlLogMessage(text, 5250, "CompleteVssSnapshot", "the snapshot could not be completed", rc,
                 __FILE__, __LINE__);
    // The message text comes back through the first argument of nlLogMessage and is released here.
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  }
  return 0;
}

// ---- Special sends -------------------------------------------------------------------

namespace {

// The common start of a special send: false when the transaction has no item
// (it is then post-processed with 0).
bool startSpecial(txnConsumerObject_t* consumer, txnSpec_t* txn, TxnBlock** first) {
  // With no items the transaction is post-processed and freed here, so on false the caller must
  // return without touching it.
  std::vector<TxnBlock*> items = itemsOf(txn);
  if (items.empty()) {
    tlPostProcessTxnSpec(consumer, txn, 0, nullptr);
    return false;
  }
  // Set before any failure can be posted, because tlPostTxnFailure is given priv and a code but no
  // transaction.
  consumer->priv->curTxn = txn;
  *first = items[0];
  return true;
}

}  // namespace

int tlImageSend(txnConsumerObject_t* consumer, txnSpec_t* txn) {
  TxnBlock* item = nullptr;
  if (!startSpecial(consumer, txn, &item)) return kCcRcNoAnswer;
  txnPrivConsumer_t* priv = consumer->priv;
  int rc = 0;
  imageObject_t* image = gSpecial.newImageObject(priv->sess, &rc, 0, nullptr, 0);
  // No image object means there is no send to undo, so the failure is posted on the item directly.
  // An item without a file specification borrows the record's, so that the message can name
  // something.
  if (image == nullptr) {
    item->rc = rc;
    if (txn->info != nullptr && item->fileSpec == nullptr) item->fileSpec = txn->info->fileSpec;
    txnSetFailInfo(item, txn->info);
    tlPost(priv, 66, item);
    return rc;
  }
  image->fileSpec = item->fileSpec;
  image->item = item;
  image->info = txn->info;
  image->callback = priv->statusCallback;
  image->callbackContext = priv->callbackContext;
  if (txn->info != nullptr) {
    // Copies the smaller of the two sizes, so neither the source nor the image's block is overrun
    // if they differ.
    const size_t n = sizeof(txn->info->imgInfo) < kImageInfoBlockSize ? sizeof(txn->info->imgInfo)
                                                                      : kImageInfoBlockSize;
    memcpy(image->imageInfo, &txn->info->imgInfo, n);
  }
  image->compress = item->compress;
  image->sendArg = txn->compressAlways;
  rc = gSpecial.imgSelective(image);
  const clientOptions* opts = priv->sess != nullptr ? priv->sess->sessOptions : nullptr;
  // Code 143 with LAN-free enabled earns one second attempt, marked by retry; the result of that
  // attempt is final.
  if (rc == 143 && opts != nullptr && opts->enableLanFree == 1) {
    image->retry = 1;
    rc = gSpecial.imgSelective(image);
  }
  // Code 41 is not treated as a failure here: nothing is posted and the transaction is not freed,
  // so the caller still holds it with rc and reason set.
  if (rc == 41) {
    txn->rc = 41;
    txn->reason = 41;
  } else if (rc != 0) {
    tlPostTxnFailure(priv, rc);
  }
  // The image points at the item, its file specification and the record, so it goes before
  // post-processing frees them.
  gSpecial.deleteImageObject(image);
  if (rc != 41) tlPostProcessTxnSpec(consumer, txn, rc, nullptr);
  return rc;
}

int tlNasSend(txnConsumerObject_t* consumer, txnSpec_t* txn) {
  TxnBlock* item = nullptr;
  if (!startSpecial(consumer, txn, &item)) return kCcRcNoAnswer;
  txnPrivConsumer_t* priv = consumer->priv;
  auto* nas = static_cast<nasObject_t*>(txn->pluginObj);
  if (nas == nullptr) {
    tlPostTxnFailure(priv, 131);
    return 0;
  }
  funcSpecInfo_t* info = txn->info;
  const char* fsName = info != nullptr && info->fileSpec != nullptr ? info->fileSpec->fs : "";
  // The file space name serves as file space, path and file name alike. If one of them cannot be
  // set, the object is closed and the transaction ends with 102 before anything is sent.
  if (nas->fileSpec == nullptr || fmSetFileSpace(nas->fileSpec, fsName) != 0 ||
      fmSetPathName(nas->fileSpec, fsName) != 0 || fmSetFileName(nas->fileSpec, fsName) != 0) {
    nasClose(nas);
    delete_NasObject(nas);
    txn->pluginObj = nullptr;
    tlPostProcessTxnSpec(consumer, txn, 102, nullptr);
    return 102;
  }
  nas->txnBlock = item;
  nas->funcSpecInfo = info;
  nas->backupCallback = priv->statusCallback;
  nas->cbData = priv->callbackContext;
  // The result reaches the status callback and the record; the function itself returns 0 even when
  // the send failed.
  const int rc = nasSelective(nas);
  if (rc != 0) tlPostTxnFailure(priv, rc);
  // The transaction is gone once post-processed.
  txn->pluginObj = nullptr;
  tlPostProcessTxnSpec(consumer, txn, rc, nullptr);
  nasClose(nas);
  delete_NasObject(nas);
  return 0;
}

int tlVdmSend(txnConsumerObject_t* consumer, txnSpec_t* txn) {
  TxnBlock* item = nullptr;
  if (!startSpecial(consumer, txn, &item)) return kCcRcNoAnswer;
  txnPrivConsumer_t* priv = consumer->priv;
  auto* vdm = static_cast<vdmObject_t*>(txn->pluginObj);
  if (vdm == nullptr) {
    tlPostTxnFailure(priv, 131);
    return 0;
  }
  funcSpecInfo_t* info = txn->info;
  vdm->funcSpecInfo = info;
  vdm->backupCallback = priv->statusCallback;
  vdm->cbData = priv->callbackContext;
  int rc = 0;
  LinkedList_t* names = info != nullptr ? info->vdmNameList : nullptr;
  // Taken up front so that the loop can recognise the last name. Without names nothing is sent and
  // post-processing gets 0.
  const uint32_t count = names != nullptr ? llGetNumItems(names) : 0;
  uint32_t at = 0;
  for (llNode_t* n = names != nullptr ? llGetNextItem(names, nullptr) : nullptr; n != nullptr;
       n = llGetNextItem(names, n), ++at) {
    auto* name = static_cast<char*>(llGetData(names, n));
    // Cleared for each name, so a message left by one send is not logged again for the next.
    char message[kVdmSendMessageSize] = "";
    // The last argument is 1 only for the final name: with three names the calls pass 0, 0 and 1.
    rc = vdmSend(vdm, info->vdmBackupType, name,
                 static_cast<vdmqryRespBackupData*>(info->vdmBackupData), sizeof message, message,
                 at + 1 == count ? 1 : 0);
    if (message[0] != '\0')
      trLogPrintf(__FILE__, __LINE__, static_cast<unsigned char>(TR_VDM),
                  "Backup for %s terminated with msg \n %s\n", name != nullptr ? name : "", message);
    // A failure is posted for its name, and the loop goes on with the next one.
    if (rc != 0) tlPostTxnFailure(priv, rc);
  }
  txn->pluginObj = nullptr;
  tlPostProcessTxnSpec(consumer, txn, rc, nullptr);
  return 0;
}

int tlMonProcSend(txnConsumerObject_t* consumer, txnSpec_t* txn) {
  TxnBlock* item = nullptr;
  if (!startSpecial(consumer, txn, &item)) return kCcRcNoAnswer;
  txnPrivConsumer_t* priv = consumer->priv;
  // The request lives on the stack, which is enough because monitorProcess has returned before
  // post-processing frees the item and record it points to.
  monProcSpec_t request{priv->sess, priv->callbackContext, nullptr, priv->statusCallback,
                        nullptr, txn->info, item};
  // Status 64 is posted before the work begins, so the callback hears of the item ahead of any
  // failure.
  if (priv->statusCallback != nullptr) tlPost(priv, 64, item);
  const int rc = monitorProcess(&request);
  if (rc != 0) tlPostTxnFailure(priv, rc);
  tlPostProcessTxnSpec(consumer, txn, rc, nullptr);
  return 0;
}

int tlKelbaseSend(txnConsumerObject_t* consumer, txnSpec_t* txn, DccBackupController* controller) {
  // Read before post-processing, which frees the list. Nothing is sent here; the transaction is
  // only completed with 0.
  const bool empty = txn->txnList == nullptr || llGetNumItems(txn->txnList) == 0;
  tlPostProcessTxnSpec(consumer, txn, 0, controller);
  return empty ? kCcRcNoAnswer : 0;
}

namespace operations {

// Starts from the real functions each time, so calls do not add up: giving only imgSelective
// leaves the other two real, whatever an earlier call had set. Null restores all three.
void tlSetSpecialSendCalls(const SpecialSendCalls* calls) {
  gSpecial = kRealSpecialCalls;
  if (calls == nullptr) return;
  if (calls->newImageObject != nullptr) gSpecial.newImageObject = calls->newImageObject;
  if (calls->imgSelective != nullptr) gSpecial.imgSelective = calls->imgSelective;
  if (calls->deleteImageObject != nullptr) gSpecial.deleteImageObject = calls->deleteImageObject;
}

}  // namespace operations
