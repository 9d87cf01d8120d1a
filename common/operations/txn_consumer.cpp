/*
 * Drives one transaction's items to a final state through a server session and reports each step
 * through a status callback. tlSend puts a transaction and a work record into the consumer, and
 * PrivFlush then runs PrivFlush2, reopening the session and trying again when the result is
 * negative. PrivFlush2 repeats passes until no item is unsettled: a loop sends items, endServerTxn
 * exchanges votes, and a commit or abort pass turns the vote into new item states. The item state
 * bits carry progress from one pass to the next, so their order of change matters. Server calls go
 * through a replaceable table read by tlCalls().
 */
#include "common/operations/txn_consumer.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/backup/confirm_settings.h"
#include "common/backup/journal_client.h"
#include "common/backup/journal_notify.h"
#include "common/backup/object_sender.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_answers.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/fs_register.h"
#include "common/localdb/dc_object.h"
#include "common/localdb/subfile_cache_marks.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/item_state_rules.h"
#include "common/operations/op_clock.h"
#include "common/operations/operations_constants.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_postprocess.h"
#include "common/options/client_options.h"
#include "common/options/option_copies.h"
#include "common/platform/platform_stubs.h"
#include "common/platform/threads.h"
#include "common/restore/restart_list.h"
#include "common/verbs/agent_verbs.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/txn_verbs.h"

using operations::ConsumerCalls;
using operations::tlCalls;
using operations::tlPost;

namespace {

// ---- The real calls ------------------------------------------------------------------

int realGetStats(Sess_o* sess, uint64_t stats[4]) {
  // A failed request returns before the reply is read, so stats keeps its earlier contents on that
  // path.
  int rc = cuGetStats(sess);
  if (rc != 0) return rc;
  return cuGetStatsRespVerb(sess, &stats[0], &stats[1], &stats[2], &stats[3]);
}

int realCheckSession(Sess_o* sess) { return CheckSession(sess, 1); }

int realIncrDate(Sess_o* sess, uint32_t fsID, char* fsName, uint16_t kind) {
  return fsIncrDateUpdate(sess, fsID, fsName, kind, nullptr);
}

// The rc of the parse is dropped: a null result is the one sign of failure, and
// CancelPendingRestart skips such an entry. A spec that is returned belongs to the caller, which
// frees it with fmDeleteFileSpec.
fileSpec_t* realParseRestart(const char* operand, Sess_o* sess, void* srvCorrTable) {
  char fsName[1025] = "";
  int rc = 0;
  return parseRestOperand(operand, sess->sessGetString(38), fsName,
                          static_cast<corrSTable_t*>(srvCorrTable), sess, -1, 1, &rc);
}

const char* realAskConsole(const char* prompt) {
  // The returned pointer is this thread's own buffer and the next prompt overwrites it, so an
  // answer must be used before asking again. End of input gives an empty string.
  static thread_local char line[64];
  fputs(prompt, stdout);
  fflush(stdout);
  if (fgets(line, sizeof line, stdin) == nullptr) return "";
  line[strcspn(line, "\n")] = '\0';
  return line;
}

// The initializers are positional, so their order must follow the fields of ConsumerCalls.
constexpr ConsumerCalls kRealCalls = {
    cuBeginTxn,      cuBeginTxnEnhanced,   cuEndTxn,         cuEndTxnEnhanced,
    realGetStats,    cuSendVsTxnMcSetting, cuGroupHandler,   cuBackDel,
    cuArchDel,       cuBackRebind,         sdSendObj,        sdSendGroupLeader,
    ReopenSess,      realCheckSession,     rmGetRestartList, realParseRestart,
    cuCancelRestore, realIncrDate,         fsTypeUpdate,     realAskConsole,
};

// One table serves the consumers of the whole process. The callers fetch an entry through
// tlCalls() at the time of the call, so a replaced entry takes effect at the next one.
ConsumerCalls gCalls = kRealCalls;

// ---- Helpers -------------------------------------------------------------------------

std::vector<TxnBlock*> itemsOf(txnSpec_t* txn) {
  // The vector holds pointers to blocks that the list still owns. A position in it is what
  // lastIndex in the work record refers to, so both must follow list order. A null transaction or
  // list gives an empty vector.
  std::vector<TxnBlock*> items;
  if (txn == nullptr || txn->txnList == nullptr) return items;
  items.reserve(llGetNumItems(txn->txnList));
  for (llNode_t* n = llGetNextItem(txn->txnList, nullptr); n != nullptr;
       n = llGetNextItem(txn->txnList, n))
    items.push_back(static_cast<TxnBlock*>(llGetData(txn->txnList, n)));
  return items;
}

void sysObjCleanup(txnSpec_t* txn) {
  if (txn->info != nullptr && txn->info->sysObjSpec != nullptr)
    psSysObjCleanupForBackup(txn->info->sysObjSpec);
}

// The test delays sleep on the operation's clock, so a test's clock drives them.
void sleepSwitch(const TestFlag_t& flag) {
  if (flag.on) operations::opSleepMs(static_cast<int>(flag.value));
}

// 255 for the type word 255, 2 for a directory that is not a symbolic link,
// else 1.
uint8_t objectTypeOf(const TxnBlock* item) {
  uint16_t type = item->attrib.type;
  if (type == 255) return 255;
  if ((type & kAttrKindMask) == kAttrKindDirectory && (type & kAttrPlaceMask) != kAttrPlaceSymLink)
    return 2;
  return 1;
}

// Other consumers share the cache: marks are set under its mutex.
void markDelta(txnPrivConsumer_t* priv, fileSpec_t* spec, uint8_t mark) {
  dcObject* dc = priv->subfileObj;
  if (dc != nullptr) dc->ccMutexLock(dc, 1);
  ccMarkEntry(dc, static_cast<int>(spec->deltaCacheKey), mark);
  if (dc != nullptr) dc->ccMutexLock(dc, 0);
}

// After one failed notification the null connection turns further calls into a no-op returning 0.
// The callers here ignore the result, so a journal failure does not change the outcome of an item.
int notifyJournal(txnPrivConsumer_t* priv, const char* path, long when, uint16_t type, int flag) {
  if (priv->jnlConn == nullptr) return 0;
  int rc = jnlNotify(priv->jnlConn, priv->sess->sessGetString(34), priv->sess->sessGetString(38),
                     path, when, type, flag, 0);
  if (rc != 0) priv->jnlConn = nullptr;  // the backup goes on without the daemon
  return rc;
}

// ---- Sending one item ----------------------------------------------------------------

int SetTxnDestination(Sess_o* sess, const txnDestInfo_t* dest) {
  // Without a valid destination, or when session value 61 is not 1, nothing is sent and 0 lets the
  // caller carry on. It is called after a successful begin because the setting applies to the
  // transaction just opened.
  if (dest->valid == 1 && sess->sessGetUint8(61) == 1)
    return tlCalls().sendVsTxnMcSetting(sess, dest->mgmtClass, dest->copyGroup,
                                        static_cast<int>(dest->kind));
  return 0;
}

bool sentByObjectSender(int action) {
  return action == 1 || action == 2 || action == 4 || action == 6 || action == 9 ||
         (action >= 23 && action <= 32) || action == 36;
}

int sendIt(txnPrivConsumer_t* priv, txnSpec_t* txn, TxnBlock* item) {
  // Cleared before anything can fail, so that a retry which sends nothing does not add the bytes
  // of an earlier attempt to the transaction's total.
  item->bytesSent = 0;
  const int action = item->action;
  // Either bit of 0x18 is enough: with flags 0x08 or 0x10 an item of action 21 counts as sent with
  // rc 0 and no server call is made.
  if (action == 21 && (item->attrib.flags & 0x18) != 0) return 0;
  if (sentByObjectSender(action) || action == 21) {
    const funcSpecInfo_t* info = txn->info;
    if (info != nullptr) {
      const int type = info->backupType;
      // The second class and copy group need both type 36 and backupDest 1. A type 31 item with
      // backupDest 1 still takes the first pair, and a type outside the four listed keeps the
      // values already in its attributes.
      bool second = type == 36 && item->fileSpec != nullptr && item->fileSpec->backupDest == 1;
      if (type == 31 || type == 32 || type == 33 || type == 36) {
        item->attrib.mgmtClass =
            static_cast<uint32_t>(second ? info->altMgmtClass2 : info->altMgmtClass1);
        item->attrib.copyGroup =
            static_cast<uint32_t>(second ? info->altCopyGroup2 : info->altCopyGroup1);
      }
    }
    return tlCalls().sendObj(priv->sess, item, priv->statusCallback, priv->callbackContext,
                             priv->confirmSet, txn->compressAlways, priv->idObj, priv->subfileObj,
                             priv->leaderSpec, priv->leaderPresent, static_cast<int>(priv->sendArg),
                             nullptr);
  }
  switch (action) {
    case 5:
      return tlCalls().backDel(priv->sess, item->fileSpec, objectTypeOf(item),
                               item->attrib.copyGroup);
    case 7:
      return tlCalls().archDel(priv->sess, item->objId);
    case 8: {
      // Unlike the delete above, a rebind does not pass on type 255: objectTypeOf returns 255 and
      // this turns it into 1.
      uint8_t type = objectTypeOf(item) == 2 ? 2 : 1;
      return tlCalls().backRebind(priv->sess, item->fileSpec, type, item->attrib.copyGroup,
                                  item->rebindArg);
    }
    default:
      // The 131 becomes the item's rc in the list loop, which handles it like any other failed
      // send.
      if (TR_TXN) trPrintf(__FILE__, __LINE__, "PrivFlush - Invalid kind %d\n", action);
      return 131;
  }
}

// ---- The item loop -------------------------------------------------------------------

int DetermineNumToComplete(const std::vector<TxnBlock*>& items) {
  // A failed item that has not been reported yet still counts, since it is settled only after its
  // failure is posted. Each place that settles an item must lower numToComplete with it, or
  // PrivFlush2 will not stop at the right pass.
  int n = 0;
  for (const TxnBlock* item : items)
    if ((item->state & kItemSettled) == 0) n++;
  return n;
}

// The caller sets txnOpen only when this returns 0, so an error at any step here leaves the
// transaction regarded as not open. Group handling exists only on the enhanced path; the plain
// begin ends after the destination.
int beginServerTxn(txnPrivConsumer_t* priv, txnSpec_t* txn, TxnBlock* item) {
  Sess_o* sess = priv->sess;
  int rc;
  if (priv->enhancedVerbs == 0) {
    rc = tlCalls().beginTxn(sess);
    if (rc == 0) rc = SetTxnDestination(sess, &txn->destInfo);
    return rc;
  }
  rc = tlCalls().beginTxnEnhanced(sess, txn->byteTotal, txn->filesOnly);
  if (rc == 0) rc = SetTxnDestination(sess, &txn->destInfo);
  if (rc != 0) return rc;
  // Only the item that opens the transaction is looked at. Its membership in an existing group
  // takes precedence over a leader carried by the transaction itself.
  if (item->fileSpec != nullptr &&
      (item->fileSpec->groupObjId.hi != 0 || item->fileSpec->groupObjId.lo != 0)) {
    // The two 32-bit halves form one id: hi 1 and lo 2 give 4294967298. The cast comes before the
    // shift, as shifting a 32-bit value by 32 is undefined.
    uint64_t id = (static_cast<uint64_t>(item->fileSpec->groupObjId.hi) << 32) |
                  item->fileSpec->groupObjId.lo;
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "Adding member %s%s into group %llu\n",
               item->fileSpec->hl != nullptr ? item->fileSpec->hl : "",
               item->fileSpec->ll != nullptr ? item->fileSpec->ll : "",
               static_cast<unsigned long long>(id));
    rc = tlCalls().groupHandler(sess, 4, 2, &id, nullptr);
  } else if (priv->leaderPresent == 1) {
    rc = tlCalls().groupHandler(sess, 2, 2, nullptr, nullptr);
  }
  return rc;
}

// Counts a send of the item by its result and copy serialization.
void countSend(txnPrivConsumer_t* priv, TxnBlock* item) {
  // Result 153 is counted by serialization: 4 accepts the send as good, 1 fails the item at once,
  // and 2 and 3 use up change retries instead of ordinary ones, so they do not move the item
  // toward the limit of ordinary retries.
  if (item->rc == 153) {
    switch (item->serialization) {
      case 4:
        item->rc = 0;
        item->retries++;
        break;
      case 1:
        item->state |= kItemFailed;
        item->changeRetries++;
        break;
      case 2:
      case 3:
        item->changeRetries++;
        break;
      default:
        item->retries++;
        break;
    }
  } else {
    item->retries++;
  }
  // With a limit of 4, the first four 153 results bring changeRetries to 4 and stand as errors;
  // the fifth makes it 5 and the rc is cleared, so the item is accepted as sent. Serialization 2
  // at the same count is failed by the list loop instead.
  if (item->serialization == 3 && item->changeRetries > priv->changeRetries) item->rc = 0;
}

}  // namespace

// Walks the items from start and returns when the open transaction has to end, leaving the vote,
// the reason and lastIndex in the work record. Returning does not mean the list is done:
// PrivFlush2 ends the transaction, processes the result and calls again while items are unsettled.
// The value returned is the last callback answer or an error.
int PFtxnListLoop(txnPrivConsumer_t* priv, int start) {
  txnSpec_t* txn = priv->curTxn;
  txnWork_t* w = priv->curWork;
  std::vector<TxnBlock*> items = itemsOf(txn);
  const int count = static_cast<int>(items.size());
  const bool group = txn->groupFlag != 0;
  int answer = 0;
  for (int i = start; i < count; i++) {
    TxnBlock* item = items[i];
    w->nextState = 0;
    if ((item->state & kItemToSend) != 0) {
      // Such an item may start a transaction but not join an open one. The pass ends with the item
      // before it as the last index, and a later pass reaches this one with nothing open.
      if ((item->state & kItemOwnTxn) != 0 && priv->txnOpen == 1) {
        w->lastIndex = i > 0 ? i - 1 : 0;
        return answer;
      }
      bool skip = false;
      // An item with three or more retries is put off once something else was sent in this pass:
      // it is marked and skipped, so the others can still go. When a later pass meets the mark
      // after sending something, it ends there, so that the item can open a transaction of its
      // own. Group members are not put off this way.
      if (w->itemsSent > 0) {
        if ((item->state & kItemGoFirst) != 0) {
          w->lastIndex = i;
          return answer;
        }
        if (item->retries >= 3 && !group) {
          item->state |= kItemGoFirst;
          skip = true;
        }
      }
      if (!skip && item->rc == 153 &&
          (item->serialization == 1 ||
           (item->serialization == 2 && item->changeRetries > priv->changeRetries))) {
        // Plain assignment drops the to-send and sent bits, so later passes do not pick the item
        // up and a commit of this transaction does not settle it as stored. The failure block
        // further down then reports it in the same turn of the loop.
        item->state = kItemFailed;
      } else if (!skip && item->retries > 4) {
        // Five counted retries use up the limit, as the fifth brings the counter to 5. An rc of 0
        // or 157 is replaced so that the failed item carries an error; another rc is kept as the
        // cause.
        item->state = kItemFailed;
        if (item->rc == 0 || item->rc == 157) item->rc = 863;
      } else if (!skip) {
        // The server transaction starts with the first item that really goes out. A pass in which
        // items are only failed or skipped therefore leaves txnOpen at 0, which PrivFlush2 tests
        // to avoid ending a transaction that was never begun.
        if (priv->txnOpen == 0) {
          int rc = beginServerTxn(priv, txn, item);
          w->bytesSent = 0;
          if (rc != 0) return rc;
          priv->txnOpen = 1;
        }
        int posted = tlPost(priv, 64, item);
        if (posted == kCcRcAbort) return kCcRcAbort;
        answer = posted;
        // The callback can take the place of the send: only kCcRcNoAnswer calls sendIt. After any
        // other answer that is not an abort the item keeps its earlier rc, yet is still marked and
        // counted as sent; 159 also marks it failed.
        if (posted == kCcRcNoAnswer) {
          int rc = sendIt(priv, txn, item);
          if (rc == kCcRcAbort) return kCcRcAbort;
          item->rc = rc;
        } else if (posted == 159) {
          item->state |= kItemFailed;
        }
        item->state |= kItemSentInTxn;
        countSend(priv, item);
        w->itemsSent++;
        w->bytesSent += item->bytesSent;
        if (priv->sess->sessGetUint8(61) == 1) tlCalls().getStats(priv->sess, item->serverStats);
        // A good result is not posted yet for a lone item or for one that asks for its own
        // transaction, because the vote decides its fate. PrivFlush2 posts code 69 for it after
        // the vote. An error is posted at once.
        if (item->rc != 0 || ((item->state & kItemOwnTxn) == 0 && (count > 1 || group))) {
          int a = tlPost(priv, 69, item);
          if (a == kCcRcAbort) return kCcRcAbort;
          answer = a;
        }
        if (item->rc != 0) {
          int rc = 0;
          w->nextState = findNextState(priv, item, &rc);
          // Result 157 leaves the commit vote standing, so what was sent before it can still be
          // stored. Other errors vote abort with reason 3, which leads to clientAbortPass, where
          // nextState is given to the item at lastIndex.
          if (item->rc != 157) {
            w->voteToSend = kVoteAbort;
            w->reasonToSend = 3;
            if (rc != 0) return rc;
          }
          w->lastIndex = i;
          return answer;
        }
      }
    }
    // Reports a failure once: the settled state written after the post keeps the item out of later
    // passes. With a transaction open the loop returns after this report; with none open it goes
    // on to the next item.
    if ((item->state & kItemFailed) != 0 && (item->state & kItemSettled) == 0) {
      txnSetFailInfo(item, txn->info);
      int a = tlPost(priv, 66, item);
      if (a == kCcRcAbort) return kCcRcAbort;
      answer = a;
      item->state = kItemSettled;
      w->numToComplete--;
      if (priv->txnOpen == 1) {
        w->lastIndex = i;
        return answer;
      }
    }
  }
  w->lastIndex = count > 0 ? count - 1 : 0;
  return answer;
}

namespace {

// ---- Result processing of a pass -----------------------------------------------------

int commitPass(txnPrivConsumer_t* priv, txnSpec_t*, const std::vector<TxnBlock*>& items) {
  // Works from the sent bit alone. Items that were put off, or not reached before the pass ended,
  // lack it and stay unsettled for the next pass.
  txnWork_t* w = priv->curWork;
  sleepSwitch(TEST_TXN_DELAY_COMMIT);
  int answer = kCcRcNoAnswer;
  for (TxnBlock* item : items) {
    if ((item->state & kItemSentInTxn) == 0) continue;
    item->state = kItemSettled;
    w->numToComplete--;
    fileSpec_t* spec = item->fileSpec;
    if (spec != nullptr && spec->deltaSent != 0) {
      markDelta(priv, spec, kCacheMarkClean);
      markDelta(priv, spec, kCacheMarkNotBusy);
    }
    if (priv->resetArchiveAttr != 0 && item->action == 1 && spec != nullptr)
      fioResetArchiveAttribute(&item->attrib, spec);
    const int a = item->action;
    // A delete (action 5) is reported with time 0 instead of the item's modification time. The
    // connection is tested for each item because a failed notification in this loop clears it.
    if (priv->jnlConn != nullptr && spec != nullptr && spec->journalNotify == 1 &&
        (a == 1 || a == 2 || a == 4 || a == 5 || a == 9 || a == 23))
      notifyJournal(priv, fmGetActualFullName(spec), a == 5 ? 0 : item->attrib.dep.mtime,
                    item->attrib.type, 8);
    // Posted after the item is settled and its count lowered. An abort answer leaves the remaining
    // items of the committed transaction in their sent state, and the flush ends.
    answer = tlPost(priv, 65, item);
    if (answer == kCcRcAbort) return kCcRcAbort;
    // The totals cover only the listed actions; the deletes 5 and 7 and the rebind 8 are among
    // those that leave them unchanged.
    if (a == 1 || a == 2 || a == 6 || a == 23 || a == 24 || a == 25 || a == 28 || a == 29) {
      priv->committedBytes += item->bytesSent;
      priv->committedCount++;
    }
    if (priv->outOfSpaceCount > 0) priv->outOfSpaceCount--;
  }
  return answer;
}

void clientAbortPass(txnPrivConsumer_t* priv, txnSpec_t* txn, const std::vector<TxnBlock*>& items) {
  txnWork_t* w = priv->curWork;
  // Only the item that caused the abort gets a new state. The others keep their to-send bit and so
  // go again in the next pass. A failed item is left alone, as nextState would overwrite its mark.
  if (w->lastIndex >= 0 && w->lastIndex < static_cast<int>(items.size())) {
    TxnBlock* last = items[w->lastIndex];
    if ((last->state & kItemFailed) == 0) last->state = w->nextState;
  }
  for (TxnBlock* item : items) {
    // Runs after the assignment above so that the sent bit is cleared from that state too. A
    // leftover bit would let a later commit settle an item it did not carry.
    item->state &= ~kItemSentInTxn;
    fileSpec_t* spec = item->fileSpec;
    if (spec != nullptr && spec->deltaSent != 0) {
      // The clean mark is given here only for deltaSent 1, while a commit gives it for any nonzero
      // value. The busy mark is lifted in both cases.
      if (spec->deltaSent == 1) markDelta(priv, spec, kCacheMarkClean);
      markDelta(priv, spec, kCacheMarkNotBusy);
    }
  }
  sysObjCleanup(txn);
}

int serverAbortPass(txnPrivConsumer_t* priv, txnSpec_t* txn, const std::vector<TxnBlock*>& items,
                    uint16_t reason) {
  txnWork_t* w = priv->curWork;
  // Set before the loop because findAbortState receives priv and decides each item's next state
  // there.
  priv->resendSingly = priv->enhancedClient == 0 && priv->leaderPresent == 0 ? 1 : 0;
  priv->mediaWaitAnswered = 0;
  sleepSwitch(TEST_TXN_DELAY_ABORT);
  int firstError = 0;
  for (TxnBlock* item : items) {
    if ((item->state & kItemSentInTxn) == 0) continue;
    fileSpec_t* spec = item->fileSpec;
    if (spec != nullptr && spec->deltaSent != 0) {
      if (spec->deltaSent == 1) markDelta(priv, spec, kCacheMarkClean);
      ccUpdateCompression(priv->subfileObj, 0, 100, static_cast<int>(spec->deltaCacheKey));
      markDelta(priv, spec, kCacheMarkNotBusy);
    }
    int rc = 0;
    item->state = findAbortState(priv, item, reason, w->itemsSent, &rc);
    w->nextState = item->state;
    // The first error is kept but the loop goes on, so the remaining sent items still get their
    // new states and lose their busy marks before the flush ends with that error.
    if (rc != 0) {
      if (firstError == 0) firstError = rc;
      sysObjCleanup(txn);
    }
    // This applies to a lone delete of type 255 refused with reason 4. The journal is told about
    // the object and then about its directory, and the item is settled, so it is not sent again.
    if (priv->jnlConn != nullptr && reason == 4 && w->itemsSent == 1 && item->action == 5 &&
        item->attrib.type == 255 && spec != nullptr) {
      notifyJournal(priv, fmGetActualFullName(spec), 0, item->attrib.type, 8);
      char dir[1100];
      // Drive letter c and hl /dir give c:/dir; a null hl leaves only the drive part.
      snprintf(dir, sizeof dir, "%c:%s", spec->driveLetter, spec->hl != nullptr ? spec->hl : "");
      notifyJournal(priv, dir, 0, item->attrib.type, 11);
      item->state = kItemSettled;
      w->numToComplete--;
    }
  }
  if (firstError != 0 && TR_TXN)
    trPrintf(__FILE__, __LINE__,
             "PrivFlush2(): findAbortState() failed with rc= '%d', can not continue.\n",
             firstError);
  return firstError;
}

// TEST_ENDTXN: the server's answer replaced by an abort with the switch's
// reason, or with the reason typed at the console.
void testEndTxn(uint8_t* vote, uint16_t* reason) {
  if (!TEST_ENDTXN.on) return;
  if (TEST_ENDTXN.value != 0) {
    *vote = kVoteAbort;
    *reason = static_cast<uint16_t>(TEST_ENDTXN.value);
    // A nonzero switch value decides alone, without a prompt.
    return;
  }
  const char* answer = tlCalls().askConsole("\nAbort txn? (y/n):");
  if (answer == nullptr || (answer[0] != 'y' && answer[0] != 'Y')) return;
  // The yes or no is examined before this second prompt because both answers may share one buffer.
  // The number is cut to its low byte, so 260 typed becomes reason 4.
  const char* code = tlCalls().askConsole("\n   abortReasonCode:");
  *vote = kVoteAbort;
  *reason = static_cast<uint16_t>(strtoul(code != nullptr ? code : "0", nullptr, 10) & 0xFF);
}

int endServerTxn(txnPrivConsumer_t* priv, txnWork_t* w) {
  // Cleared before the call, so that a failed end does not leave a transaction that looks open.
  priv->txnOpen = 0;
  // Only a commit is deferred: a client abort stays an abort.
  if (w->mode == 1 && w->voteToSend == kVoteCommit) w->voteToSend = 3;
  // Both fields go in as the client's vote and come back as the server's answer. The originals
  // stay in voteToSend and reasonToSend, which PrivFlush2 still reads afterwards.
  w->vote = w->voteToSend;
  w->reason = w->reasonToSend;
  // The enhanced verb also brings the vote and reason of an earlier, held transaction, which
  // tlSend applies to it later.
  if (w->deferred != 0) {
    uint64_t leader = 0;
    return tlCalls().endTxnEnhanced(priv->sess, &w->vote, &w->reason, &w->deferredVote,
                                    &w->deferredReason, &leader);
  }
  // The plain verb takes an 8-bit reason, so the value passes through a byte on the way in and
  // back.
  uint8_t reason8 = static_cast<uint8_t>(w->reason);
  int rc = tlCalls().endTxn(priv->sess, &w->vote, &reason8);
  w->reason = reason8;
  return rc;
}

// Runs passes until numToComplete reaches 0. An error from a pass ends the flush with unsettled
// items, which PrivFlush can put back in line. The empty list returns before any field of priv is
// changed.
int PrivFlush2(txnPrivConsumer_t* priv) {
  txnSpec_t* txn = priv->curTxn;
  txnWork_t* w = priv->curWork;
  std::vector<TxnBlock*> items = itemsOf(txn);
  w->numToComplete = DetermineNumToComplete(items);
  if (items.empty()) return kCcRcNoAnswer;
  priv->txnOpen = 0;
  priv->sendArg = static_cast<uint32_t>(txn->initArg);
  priv->leaderSpec = txn->leaderSpec;
  priv->leaderPresent = txn->groupType == 1 ? 1 : 0;
  int answer = kCcRcNoAnswer;
  auto end = [&](int rc) {
    sysObjCleanup(txn);
    return rc;
  };
  while (w->numToComplete > 0) {
    const int settledBefore = w->numToComplete;
    w->voteToSend = kVoteCommit;
    w->reasonToSend = 0;
    w->itemsSent = 0;
    // An outcome that came later (a deferred vote) settles the items the
    // held transaction sent: the abort rules count them as sent in it.
    if (w->alreadyEnded != 0)
      for (TxnBlock* item : itemsOf(txn))
        if ((item->state & kItemSentInTxn) != 0) w->itemsSent++;
    dsInitNumberOfConfirmsDone(priv->confirmSet);
    dsStartTxnConfirmTimer(priv->confirmSet);
    const double start = GetTodSeconds();
    double finish = 0;
    if (w->alreadyEnded == 0) {
      int rc = 0;
      // Mode 2 carries no items: an enhanced transaction announced with 0 bytes is begun and ended
      // with vote 5, and the flush returns after the vote without a commit or abort pass.
      if (w->mode == 2) {
        w->voteToSend = 5;
        priv->txnOpen = 1;
        w->bytesSent = 0;
        rc = tlCalls().beginTxnEnhanced(priv->sess, 0, txn->filesOnly);
        if (rc == 0) rc = SetTxnDestination(priv->sess, &txn->destInfo);
        if (rc != 0) {
          priv->txnOpen = 0;
          return end(rc);
        }
      } else {
        rc = txn->groupFlag != 0 ? PFtxnGroupLoop(priv) : PFtxnListLoop(priv, 0);
        // Neither 0 nor kCcRcNoAnswer stops the flush. Other values leave without an end of
        // transaction; a negative one makes PrivFlush reopen the session.
        if (rc != 0 && rc != kCcRcNoAnswer) return end(rc);
      }
      // The leader goes out after the members, because it is given the number of bytes they sent.
      if (priv->leaderPresent == 1 && priv->txnOpen == 1) {
        rc = tlCalls().sendGroupLeader(priv->sess, txn->leaderSpec, txn->leaderAttr, w->bytesSent);
        if (rc != 0) return end(rc);
      }
      if (priv->txnOpen == 0) {
        // Nothing was sent; a pass that settled nothing either cannot make
        // progress (no item is left to send) and must not spin.
        if (w->numToComplete == settledBefore) {
          if (TR_TXN) trPrintf(__FILE__, __LINE__, "PrivFlush2(): no item can be sent\n");
          return end(131);
        }
        // Failures were settled without a server transaction, so there is no vote to process and
        // the next pass starts.
        continue;
      }
      rc = endServerTxn(priv, w);
      if (rc != 0) return end(rc);
      finish = GetTodSeconds();
    }
    testEndTxn(&w->vote, &w->reason);
    if (w->alreadyEnded != 0) finish = GetTodSeconds();
    // The record is cast to the callback's item pointer, so a receiver must go by the code, here
    // 67, before it reads the data.
    priv->timerRec = {17, 0, w->bytesSent, finish - start};
    if (tlPost(priv, 67, reinterpret_cast<TxnBlock*>(&priv->timerRec)) == kCcRcAbort)
      return kCcRcAbort;
    sleepSwitch(TEST_TXN_DELAY);
    txn->vote = w->vote;
    txn->reason = w->reason;
    // A held transaction keeps its items unsettled and with their sent bit. That bit is how the
    // later flush, entered with alreadyEnded set, finds the items the outcome belongs to.
    if (w->vote == 4 || w->voteToSend == 5) return kCcRcNoAnswer;
    // Further passes are ordinary ones. When a held transaction turns out to be aborted, clearing
    // alreadyEnded is what makes the next pass really send its items again.
    w->deferred = 0;
    w->mode = 0;
    w->alreadyEnded = 0;
    items = itemsOf(txn);
    TxnBlock* one = nullptr;
    if (items.size() == 1)
      one = items[0];
    else if (w->lastIndex >= 0 && w->lastIndex < static_cast<int>(items.size()) &&
             (items[w->lastIndex]->state & kItemOwnTxn) != 0)
      one = items[w->lastIndex];
    // This is the delayed code 69 for the item whose good result the list loop kept back. Without
    // a commit its rc becomes kVerbRcConfirmNo first, so the callback hears the final outcome.
    if (one != nullptr && one->rc == 0 && (one->state & kItemSentInTxn) != 0) {
      one->rc = w->vote == kVoteCommit ? 0 : kVerbRcConfirmNo;
      if (tlPost(priv, 69, one) == kCcRcAbort) return kCcRcAbort;
    }
    // Reason 3 is the abort this client voted for, where one item is at fault. Other reasons are
    // judged item by item from the server's code.
    if (w->vote == kVoteCommit) {
      answer = commitPass(priv, txn, items);
      if (answer == kCcRcAbort) return kCcRcAbort;
    } else if (w->reason == 3) {
      clientAbortPass(priv, txn, items);
    } else {
      int rc = serverAbortPass(priv, txn, items, w->reason);
      if (rc != 0) return end(rc);
    }
  }
  return end(answer);
}

// Whole components: /data/a lies over /data/a/b but not over /data/ab/c.
bool overOrUnder(const char* a, const char* b, char delimiter) {
  size_t la = strlen(a), lb = strlen(b);
  const char* shorter = la <= lb ? a : b;
  const char* longer = la <= lb ? b : a;
  size_t n = la <= lb ? la : lb;
  if (strncmp(shorter, longer, n) != 0) return false;
  // Equal paths end here as well, since the longer one has no character left at n.
  if (longer[n] == '\0' || longer[n] == delimiter) return true;
  // Covers a shorter path that ends in the delimiter: / against /data has n 1 and next character
  // d, but the / before it already closes the component. An empty path must not look at index -1.
  return n > 0 && shorter[n - 1] == delimiter;
}

unsigned delimiters(const char* s, char delimiter) {
  unsigned n = 0;
  for (; *s != '\0'; s++)
    if (*s == delimiter) n++;
  return n;
}

// Returns 0 only when the last matching entry was cancelled successfully, and -1 when none matched
// or the transaction has no file spec of its own. PrivFlush retries on 0 alone.
int CancelPendingRestart(txnPrivConsumer_t* priv, txnSpec_t* txn) {
  RestartList_t* list = new_RestartList();
  if (list == nullptr) return 102;
  Sess_o* sess = priv->sess;
  int rc = tlCalls().getRestartList(sess, sess->sessGetString(38), sess->sessGetString(39), list);
  if (rc != 0) {
    delete_RestartList(list);
    return rc;
  }
  int result = -1;
  fileSpec_t* own = txn->info != nullptr ? txn->info->fileSpec : nullptr;
  for (uint16_t i = 0; own != nullptr && i < GetNumEntries(list); i++) {
    RestartEntry_t* entry = GetItemAt(list, i);
    fileSpec_t* spec = tlCalls().parseRestart(entry->source, sess, txn->info->srvCorrTable);
    if (spec == nullptr) continue;
    const char* hlA = spec->hl != nullptr ? spec->hl : "";
    const char* hlB = own->hl != nullptr ? own->hl : "";
    const char d = own->dirDelimiter != 0 ? own->dirDelimiter : '/';
    bool sameFs = spec->fs != nullptr && own->fs != nullptr && strcmp(spec->fs, own->fs) == 0;
    // Paths with the same number of delimiters must also be equal. /data and /data/a have 1 and 2
    // and match; /data/ and /data/a both have 2 and differ, so they do not, although the first
    // lies over the second.
    if (sameFs && overOrUnder(hlA, hlB, d) &&
        !(delimiters(hlA, d) == delimiters(hlB, d) && strcmp(hlA, hlB) != 0))
      result = tlCalls().cancelRestore(sess, entry);
    fmDeleteFileSpec(spec);
  }
  delete_RestartList(list);
  return result;
}

void resendUnsettled(txnSpec_t* txn) {
  for (TxnBlock* item : itemsOf(txn)) {
    if ((item->state & (kItemSettled | kItemFailed)) != 0) continue;
    // The retry counters are kept, so a reopened session does not give an item a fresh set of
    // attempts. The assigned state drops the sent, go-first and own-transaction bits. Failed items
    // are passed over.
    item->rc = 0;
    item->state = kItemToSend;
  }
}

int PrivFlush(txnPrivConsumer_t* priv) {
  txnSpec_t* txn = priv->curTxn;
  const int first = PrivFlush2(priv);
  int rc = first;
  const clientOptions* opts = sessOptionsInForce(priv->sess);
  // Result 38 gets one attempt at cancelling restartable restores that overlap this transaction's
  // path. If nothing was cancelled, the 38 stands.
  if (rc == 38 && opts != nullptr && opts->clientView == 1 && priv->sess->sessTestFuncMap(36)) {
    if (CancelPendingRestart(priv, txn) == 0) {
      // The abort stopped the items; they go again from scratch.
      resendUnsettled(txn);
      rc = PrivFlush2(priv);
    } else {
      rc = 38;
    }
  }
  // A peer that drops every new session at the same verb would keep the
  // backup reopening forever: a few rounds, then give up as a reopen does.
  int rounds = 0;
  priv->sessionLost = 0;
  while (rc < 0) {
    priv->txnOpen = 0;
    // Tested before each reopen: after kReopenRounds of them, the next negative result ends the
    // loop. sessionLost tells tlSend that the unsettled items have no session left.
    if (rounds == operations::kReopenRounds) {
      rc = operations::kRcReopenGaveUp;
      priv->sessionLost = 1;
      break;
    }
    rounds++;
    int reopened = tlCalls().reopenSess(priv->sess, tlHandleReopenCallBackCon, priv);
    if (reopened != 0) {
      rc = reopened;
      priv->sessionLost = 1;
      break;
    }
    resendUnsettled(txn);
    rc = PrivFlush2(priv);
  }
  // The give-up code stays internal: the caller gets the result of the first flush, which names
  // the original failure. Another error from the reopen is returned as it is.
  return rc == operations::kRcReopenGaveUp ? first : rc;
}

// A transaction given up with its session: its objects not settled are
// reported failed with its rc, and then settled, so that the stop that
// follows does not report them again.
void failAbandoned(txnConsumerObject_t* consumer, txnSpec_t* txn) {
  tlReportFailedObjects(consumer, txn);
  for (TxnBlock* item : itemsOf(txn))
    if ((item->state & kItemSettled) == 0) item->state = kItemSettled | kItemFailed;
}

int flushAs(txnPrivConsumer_t* priv, txnSpec_t* txn, txnWork_t* w) {
  // The work record is a local of tlSend, so curWork is meaningful only while this flush runs.
  priv->curTxn = txn;
  priv->curWork = w;
  int rc = PrivFlush(priv);
  // A deferred commit returns with mode still 1, while a flush that processed its outcome has
  // reset it to 0, so the transaction's mode shows whether it is still held.
  txn->mode = w->mode;
  return rc;
}

}  // namespace

namespace operations {

// No callback counts as no answer, which lets the list loop send the item.
int tlPost(txnPrivConsumer_t* priv, int code, TxnBlock* data) {
  if (priv == nullptr || priv->statusCallback == nullptr) return kCcRcNoAnswer;
  return priv->statusCallback(code, data, priv->callbackContext);
}

int tlPostTxnFailure(txnPrivConsumer_t* priv, int rc) {
  priv->failRec = {0, 0, rc};
  return tlPost(priv, 71, reinterpret_cast<TxnBlock*>(&priv->failRec));
}

void tlSetConsumerCalls(const ConsumerCalls* calls) {
  // Starting from the real table means that calls do not build on each other: entries given
  // earlier are gone unless given again, and a null argument restores the real calls. A null entry
  // keeps the real one.
  gCalls = kRealCalls;
  if (calls == nullptr) return;
  auto take = [](auto& mine, auto given) {
    if (given != nullptr) mine = given;
  };
  take(gCalls.beginTxn, calls->beginTxn);
  take(gCalls.beginTxnEnhanced, calls->beginTxnEnhanced);
  take(gCalls.endTxn, calls->endTxn);
  take(gCalls.endTxnEnhanced, calls->endTxnEnhanced);
  take(gCalls.getStats, calls->getStats);
  take(gCalls.sendVsTxnMcSetting, calls->sendVsTxnMcSetting);
  take(gCalls.groupHandler, calls->groupHandler);
  take(gCalls.backDel, calls->backDel);
  take(gCalls.archDel, calls->archDel);
  take(gCalls.backRebind, calls->backRebind);
  take(gCalls.sendObj, calls->sendObj);
  take(gCalls.sendGroupLeader, calls->sendGroupLeader);
  take(gCalls.reopenSess, calls->reopenSess);
  take(gCalls.checkSession, calls->checkSession);
  take(gCalls.getRestartList, calls->getRestartList);
  take(gCalls.parseRestart, calls->parseRestart);
  take(gCalls.cancelRestore, calls->cancelRestore);
  take(gCalls.fsIncrDateUpdate, calls->fsIncrDateUpdate);
  take(gCalls.fsTypeUpdate, calls->fsTypeUpdate);
  take(gCalls.askConsole, calls->askConsole);
}

const ConsumerCalls& tlCalls() { return gCalls; }

}  // namespace operations

txnConsumerObject_t* tlNewConsumerTxn(Sess_o* sess, txnStatusCallback_t callback, void* context,
                                      idObject_t* idObj, Comm_p*, dcObject* subfileObj) {
  // The memory is zeroed, so settings skipped below, for want of options or of a session feature,
  // stay 0 or null.
  auto* consumer = static_cast<txnConsumerObject_t*>(
      vltCalloc(1, sizeof(txnConsumerObject_t), __FILE__, __LINE__));
  if (consumer == nullptr) return nullptr;
  auto* priv =
      static_cast<txnPrivConsumer_t*>(vltCalloc(1, sizeof(txnPrivConsumer_t), __FILE__, __LINE__));
  if (priv == nullptr) {
    vltFree(consumer, __FILE__, __LINE__);
    return nullptr;
  }
  consumer->priv = priv;
  priv->sess = sess;
  priv->statusCallback = callback;
  priv->callbackContext = context;
  const clientOptions* opts = sessOptionsInForce(sess);
  int compression = 0;
  if (opts != nullptr) {
    priv->changeRetries = opts->changingRetries;
    priv->verbosity = opts->verbose;
    priv->resetArchiveAttr = opts->resetArchiveAttribute;
    priv->expiryThreshold = static_cast<uint32_t>(opts->incrThreshold);
    compression = opts->compression;
  }
  priv->idObj = idObj;
  priv->subfileObj = subfileObj;
  priv->mediaWaitMode =
      opts != nullptr && opts->tapePrompt == 1 ? kMediaWaitPrompt : kMediaWaitNoPrompt;
  priv->jnlConn = jnlSignon(nullptr);
  if (sess != nullptr && sess->sessTestFuncMap(6)) {
    priv->commTimeout = sess->sessGetUint32(42);
    priv->enhancedVerbs = 1;
    priv->enhancedClient = cuGetClientType(sess) != 5 ? 1 : 0;
  }
  // Deferred votes need the test switch with value 1 and a session that supports function 10;
  // otherwise transactions are committed at once.
  priv->deferredVotes =
      TEST_DEFERTXN.on && TEST_DEFERTXN.value == 1 && sess != nullptr && sess->sessTestFuncMap(10)
          ? 1
          : 0;
  // Built after the journal sign-on and the session values, because it takes the connection and
  // the timeout as they are now.
  priv->confirmSet = dsCreateConfirmSettings(
      compression, priv->commTimeout, sess != nullptr ? sess->sessGetBool(40) : 0, priv->jnlConn);
  dsSetupConfirmThresholds(priv->confirmSet);
  return consumer;
}

void tlDeleteConsumerTxn(txnConsumerObject_t* consumer) {
  if (consumer == nullptr) return;
  txnPrivConsumer_t* priv = consumer->priv;
  if (priv != nullptr) {
    // The consumer owns its journal connections, the confirm settings and the subfile object
    // handed to tlNewConsumerTxn. The session and the id object are left to the caller.
    if (priv->jnlConn != nullptr) jnlClose(priv->jnlConn);
    if (priv->jnlInboundConn != nullptr) jnlClose(priv->jnlInboundConn);
    dsDestroyConfirmSettings(priv->confirmSet);
    destroy_dcObject(priv->subfileObj);
    vltFree(priv, __FILE__, __LINE__);
  }
  vltFree(consumer, __FILE__, __LINE__);
}

// Takes a transaction, a transaction with an earlier held one whose outcome is due, or a null
// transaction with the held one to collect that outcome. Results are left in the rc of the
// transactions, and failures are also posted.
void tlSend(txnConsumerObject_t* consumer, txnSpec_t* txn, txnSpec_t* held) {
  if (consumer == nullptr || consumer->priv == nullptr) return;
  // The sends look at the options several times an object and set none.
  options::ThreadOptionsHold heldOptions;
  txnPrivConsumer_t* priv = consumer->priv;
  txnWork_t work{};
  if (txn == nullptr) {
    if (held == nullptr) return;
    txn = held;
    work.mode = 2;
  } else {
    work.mode = priv->deferredVotes == 1 ? 1 : 0;
  }
  work.alreadyEnded = 0;
  work.deferred = priv->deferredVotes;
  txn->rc = flushAs(priv, txn, &work);
  if (txn->objIdList != nullptr) GroupAssign(priv, txn);
  if (txn->rc != kCcRcNoAnswer && txn->rc != 41) {
    // The session is gone with the transaction: what it sent or still had to
    // send is not stored, and each object says so and counts as failed.
    // A held transaction whose outcome was to come with this one's end never
    // learns it: its objects are not known to be stored either, and it ends
    // with this failure.
    if (priv->sessionLost != 0) {
      failAbandoned(consumer, txn);
      // The comparison matters because a null transaction makes txn the held one, which must not
      // be reported twice.
      if (held != nullptr && held != txn) {
        held->rc = txn->rc;
        failAbandoned(consumer, held);
      }
    }
    operations::tlPostTxnFailure(priv, txn->rc);
    return;
  }
  if (held == nullptr) return;
  // The work record starts zeroed and the vote is filled in at the end of a server transaction. It
  // is still 0 when, for example, every item failed before a begin.
  if (work.vote == 0) {
    // Nothing of this transaction reached the server's end of a
    // transaction, so the held outcome did not come with it: the empty
    // transaction collects it.
    tlSend(consumer, nullptr, held);
    return;
  }
  // The server ended this transaction but gave no outcome for the held one. That is recorded as
  // 195 on the current transaction, and the held one is not flushed.
  if (work.deferredVote == 0) {
    txn->rc = 195;
    operations::tlPostTxnFailure(priv, txn->rc);
    return;
  }
  txnWork_t heldWork{};
  heldWork.mode = 0;
  // The first pass skips sending and goes straight to the given vote. If three held items were
  // aborted, they count as sent, get their abort states, and what remains unsettled is sent again
  // in ordinary passes.
  heldWork.alreadyEnded = 1;
  heldWork.vote = work.deferredVote;
  heldWork.reason = work.deferredReason;
  held->rc = flushAs(priv, held, &heldWork);
  if (held->rc != kCcRcNoAnswer) operations::tlPostTxnFailure(priv, held->rc);
}

bool tlIsErrorNoSpace(txnConsumerObject_t* consumer) {
  return consumer != nullptr && consumer->priv != nullptr &&
         consumer->priv->lastNoSpaceReason == 11;
}

int tlHandleReopenCallBackCon(Sess_o*, int event, void* context, const char* text) {
  auto* priv = static_cast<txnPrivConsumer_t*>(context);
  if (priv == nullptr || priv->statusCallback == nullptr) return kCcRcNoAnswer;
  // Reopen events 1 to 5 become codes 72, 73, 80, 81 and 82; another event number is passed on
  // unchanged.
  int code = event;
  switch (event) {
    case 1:
      code = 72;
      break;
    case 2:
      code = 73;
      break;
    case 3:
      code = 80;
      break;
    case 4:
      code = 81;
      break;
    case 5:
      code = 82;
      break;
    default:
      break;
  }
  // The record lives on this stack, so the callback may use it only until it returns.
  reopenTextRec_t rec{0, 0, nullptr, text};
  return priv->statusCallback(code, reinterpret_cast<TxnBlock*>(&rec), priv->callbackContext);
}
