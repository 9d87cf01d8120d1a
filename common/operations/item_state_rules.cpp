/*
 * Turns a sender's code or a server's abort reason into the next state of one transaction item.
 * Codes and reasons are sorted into groups that stop, fail or resend; media waits, full storage
 * and duplicates go to helpers of their own. The state is only returned, not stored in the item,
 * while the item's code, compression flag, retry count and similar fields are changed here
 * directly. The consumer record carries memory from item to item: the media-wait mode, whether the
 * callback was already asked, and the number of storage-full events.
 */
#include "common/operations/item_state_rules.h"

#include <cstdarg>

#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/localdb/subfile_cache_marks.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_messages.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_consumer.h"

namespace {

// Below this many committed objects the storage-full rule has no average to
// go by and uses this fixed size (bytes) instead.
constexpr int kFewCommits = 3;
constexpr uint64_t kSmallObjectBytes = 0x4B000;
// Storage-full events tolerated without enough commits between them.
constexpr int kOutOfSpaceEvents = 3;

void logMessage(int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  char* text = nullptr;
  nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

bool oneOf(int value, std::initializer_list<int> set) {
  for (int v : set)
    if (v == value) return true;
  return false;
}

uint32_t failItem(TxnBlock* item, int code) {
  item->rc = code;
  return kItemFailed;
}

uint32_t stop(int* rc, int code) {
  *rc = code;
  return kItemFatal;
}

// A sent item of a transaction aborted for a media wait.
uint32_t mediaWaitState(txnPrivConsumer_t* priv, TxnBlock* item, int* rc) {
  int answer = HandleMediaWaitCallBack(priv, item);
  if (answer == kMediaWaitResend) {
    item->mountWait = 2;
    return priv->resendSingly == 1 ? (kItemToSend | kItemOwnTxn) : kItemToSend;
  }
  if (answer == kMediaWaitSkipped) return failItem(item, 159);
  if (answer == kCcRcAbort) return stop(rc, kCcRcAbort);
  // Any other answer (a lock failure, an unknown reply) settles the item as
  // failed with that code, so that the flush can neither stall nor loop.
  return failItem(item, answer);
}

void dropDeltaBase(txnPrivConsumer_t* priv, TxnBlock* item) {
  fileSpec_t* spec = item->fileSpec;
  if (spec == nullptr || spec->deltaSent == 0) return;
  const int key = static_cast<int>(spec->deltaCacheKey);
  dcObject* dc = priv->subfileObj;
  // Both marks are set under one hold of the cache mutex, so a thread that takes it finds the
  // entry either untouched or with both marks set.
  if (dc != nullptr) dc->ccMutexLock(dc, 1);
  ccMarkEntry(dc, key, kCacheMarkDirty);
  ccMarkEntry(dc, key, kCacheMarkNotBusy);
  if (dc != nullptr) dc->ccMutexLock(dc, 0);
}

}  // namespace

uint32_t findNextState(txnPrivConsumer_t*, TxnBlock* item, int* rc) {
  *rc = 0;
  int code = item->rc;
  // Codes that end the item loop are tested first. Whatever neither list nor the two special cases
  // name, such as 152, ends up at 5: sent again, first in a transaction.
  if (code < 0 || oneOf(code, {101, 102, 113, 114, 115, 131, 136, 154, 156, 500, 653}))
    return stop(rc, code);
  if (oneOf(code, {104, 106, 118, 119, 159, 192, 280, 800, 802, 803, 993})) return kItemFailed;
  if (code == 155) {
    item->compress = 0;
    return kItemToSend | kItemGoFirst;
  }
  if (code == 157) return kItemToSend;
  return kItemToSend | kItemGoFirst;
}

uint32_t findAbortState(txnPrivConsumer_t* priv, TxnBlock* item, uint16_t reason, int itemsSent,
                        int* rc) {
  *rc = 0;
  const int r = reason;
  constexpr uint32_t kOwn = kItemToSend | kItemOwnTxn;
  if (r == 0 || r == 15) return kItemToSend;
  if (oneOf(r, {1, 3, 5, 7, 14, 16, 17, 18, 29, 30, 38, 241, 247})) return stop(rc, r);
  // With several items sent the abort cannot be pinned on this one, so each is retried alone:
  // reason 2 with 5 sent gives 9, with 1 sent the item fails with 2. A count of 0 is treated like
  // 1.
  if (oneOf(r, {2, 8, 10})) return itemsSent < 2 ? failItem(item, r) : kOwn;
  switch (r) {
    case 4:
      if (itemsSent > 1) return kOwn;
      if (itemsSent == 1 && (item->attrib.type & kAttrKindMask) == kAttrKindDirectory &&
          (item->attrib.type & kAttrPlaceMask) == kAttrPlaceSymLink)
        item->attrib.type = kAttrKindDirectory | kAttrPlaceOrdinary;
      return failItem(item, 4);
    case 9:
      // Several items wait together unless resending singly is on; then each goes to its own
      // transaction without the callback being asked.
      if (itemsSent < 2 || priv->resendSingly == 0) return mediaWaitState(priv, item, rc);
      return kOwn;
    case 11:
    case 12:
      // A group with a leader is not split up, so its items go through the storage rule however
      // many were sent.
      if (itemsSent < 2 || priv->leaderPresent == 1)
        return DetermineAbortMetric(priv, item, reason, rc);
      return kOwn;
    case 13:
      item->rc = 13;
      item->sizeExceeded = 1;
      if (itemsSent >= 2) return kOwn;
      if (TR_TXN) {
        trPrintf(__FILE__, __LINE__, "findAbortState(): SIZE_ESTIMATE_EXCEEDED, retries = %d \n",
                 item->retries);
        trPrintf(__FILE__, __LINE__, " %s is going to be re-send\n",
                 item->fileSpec != nullptr ? fmGetFullName(item->fileSpec) : "");
      }
      return kItemToSend;
    case 24:
      logMessage(20270);
      logMessage(20271);
      return stop(rc, 24);
    case 25:
      logMessage(20267);
      logMessage(20268);
      logMessage(20269);
      return stop(rc, 25);
    case 32:
      if (itemsSent >= 2 && priv->leaderPresent != 1) return kOwn;
      *rc = 32;
      if (oneOf(item->action, {1, 2, 5, 9}))
        return HandleAbortDuplicateObject(item, priv->sess, rc);
      logMessage(20272, r);
      return kItemFatal;
    case 41:
      item->retries = 0;
      *rc = 41;
      return kItemToSend;
    case 44:
      LogMsg(
          "Invalid subfile recognition token encountered in transaction. Resending "
          "transaction using full file backup.\n");
      if (TR_DELTA)
        trPrintf(__FILE__, __LINE__,
                 "Invalid subfile recognition token encountered in transaction. Resending "
                 "transaction using full file backup.\n");
      item->rc = 44;
      dropDeltaBase(priv, item);
      return kOwn;
    case 45:
      logMessage(1513, item->fileSpec != nullptr ? fmGetFullName(item->fileSpec) : "",
                 "Attribs not consistent");
      return failItem(item, 45);
    case 236:
      item->rc = 236;
      return kOwn;
    case 242:
      return kOwn;
    default:
      logMessage(20272, r);
      return stop(rc, r);
  }
}

int HandleMediaWaitCallBack(txnPrivConsumer_t* priv, TxnBlock* item) {
  Sess_o* sess = priv->sess;
  // The lock is released before the callback only if it was held, and taken back at the end under
  // the same condition.
  const bool held = sess != nullptr && sess->sessLock(HAVELOCK) != 0;
  if (held) sess->sessLock(FREELOCK);

  int mode = priv->mediaWaitMode;
  // Read before the first post sets the flag: in prompt mode the question (item code 0) can
  // therefore be followed by the notice (item code 1) in the same call, while later calls skip
  // both.
  const int answered = priv->mediaWaitAnswered;
  int result = kMediaWaitResend;
  if (mode == kMediaWaitPrompt && answered == 0) {
    item->rc = 0;
    mode = operations::tlPost(priv, 70, item);
    priv->mediaWaitAnswered = 1;
  }
  if (mode == 910 || mode == 911) mode = kMediaWaitSkipObject;
  if (mode == kCcRcAbort) {
    result = kCcRcAbort;
  } else if (mode == kMediaWaitPrompt || mode == kMediaWaitNoPrompt) {
    if (answered == 0) {
      item->rc = 1;
      int answer = operations::tlPost(priv, 70, item);
      priv->mediaWaitAnswered = 1;
      if (answer != kCcRcNoAnswer) result = answer;
    }
  } else if (mode == kMediaWaitSkipObject) {
    result = kMediaWaitSkipped;
  } else {
    mode = kMediaWaitPrompt;
  }
  // The mode is kept for later waits: after a 912 the next item is skipped without a question. An
  // answer the code does not know puts it back to prompting.
  priv->mediaWaitMode = mode;

  if (held) {
    int lockRc = sess->sessLock(GETLOCK);
    // A failed relock outweighs the answer: its code is returned, and mediaWaitState settles the
    // item with it.
    if (lockRc != 0) return lockRc;
  }
  return result;
}

uint32_t DetermineAbortMetric(txnPrivConsumer_t* priv, TxnBlock* item, uint16_t reason, int* rc) {
  *rc = 0;
  const int r = reason;
  if (priv->verbosity == 0) return failItem(item, r);
  if (priv->outOfSpaceCount >= kOutOfSpaceEvents) return stop(rc, r);
  priv->outOfSpaceCount++;
  if (r == 12) return failItem(item, 12);
  bool failsAlone;
  // An object larger than usual may fail by itself and the flush goes on; a smaller one stops it.
  // With 3 commits of 3 MiB in all, 1 MiB still fails alone and 512 KiB stops. Fewer than 3
  // commits never reach the division, so it cannot divide by zero.
  if (priv->committedCount < static_cast<uint32_t>(kFewCommits))
    failsAlone = item->attrib.size > kSmallObjectBytes;
  else
    failsAlone = item->attrib.size >= priv->committedBytes / priv->committedCount;
  if (!failsAlone) return stop(rc, r);
  if (r == 11) priv->lastNoSpaceReason = 11;
  return failItem(item, r);
}

uint32_t HandleAbortDuplicateObject(TxnBlock* item, Sess_o*, int* rc) {
  fileSpec_t* own = item->fileSpec;
  if (own == nullptr || own->doRename == 0) {
    *rc = 0;
    return kItemToSend;
  }
  // The new name is built on a duplicate, freed on return, so the item's own path stays unchanged.
  // The rename flag is set only after that name could be built.
  fileSpecPtr copy(fmFileSpecDup(own));
  char* name = nullptr;
  const char* hl = own->newPathName != nullptr ? own->newPathName : "";
  const char* ll = own->newFileName != nullptr ? own->newFileName : "";
  if (copy != nullptr && fmSetPathName(copy.get(), hl) == 0 && fmSetFileName(copy.get(), ll) == 0)
    name = fmGetFullName(copy.get());
  if (name == nullptr) {
    *rc = 32;
    return kItemFatal;
  }
  LogMsgf("Duplicate object '%s' was found on the server. Trying to force rename.\n", name);
  fmSetDoRenameAlways(own, 1);
  *rc = 0;
  return kItemToSend;
}
