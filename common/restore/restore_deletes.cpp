#include "common/restore/restore_deletes.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "common/backup/journal_notify.h"
#include "common/comm/session.h"
#include "common/core/hash_table.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

namespace {

RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

// The restore controller's tests script these calls; a real request is never
// scripted and goes on.
bool scripted(const char* name, void* restObj, RestoreSpec_t* spec, int* rc) {
  *rc = restore::rsRecord(name, restObj, spec, 0, kRsRcUnscripted);
  return *rc != kRsRcUnscripted;
}

// The objects one transaction carries: session value 25, 1 when 0.
uint16_t batchSizeOf(RestorePrivObject_t* o, uint16_t most) {
  uint16_t size = o->sess != nullptr ? o->sess->sessGetUint16(kRsAttrBatchLimit) : 1;
  if (size == 0) size = 1;
  return size < most ? size : most;
}

// Step 1 of every walk: 113 while the list is worked; for an empty list the
// walk's answer (the list ended). -1 lets the walk go on.
int startWalk(RestorePrivObject_t* o, RestoreSpec_t* spec, int emptyAnswer) {
  if (o->listCursor) return kRsRcListWorked;
  if (o->listSize == 0 || o->restList == nullptr) {
    rpAbort(o, spec);
    o->listSize = 0;
    o->listCapacity = 0;
    return emptyAnswer;
  }
  o->listCursor = 1;
  // Nothing is added from here on: the names stay in the list pool.
  if (o->nameTable != nullptr) hsDestroyTable(o->nameTable);
  o->nameTable = nullptr;
  return -1;
}

int endWalk(RestorePrivObject_t* o, RestoreSpec_t* spec, int rc, bool expiry, bool event) {
  o->listCursor = 0;
  rpAbort(o, spec);
  o->listSize = 0;
  o->listCapacity = 0;
  if (expiry) o->hlCount = 0;
  if (rc != 0 && TR_RESTORE) {
    if (event)
      trPrintf(__FILE__, __LINE__, "rpDoRetentionEvent fail rc is: %d.\n", rc);
    else
      trNlsPrintf(__FILE__, __LINE__, kRsMsgWalkFailed, rc);
  }
  return rc;
}

// The empty answer of expiry and group deletes: 2, or 0 when nothing-found
// was already reported while the list was built.
int emptyNotFound(RestoreSpec_t* spec) {
  return rpReportsNotFound(spec != nullptr ? spec->fileSpec : nullptr) ? 0 : kRpRcNotFound;
}

int callBack(RestorePrivObject_t* o, RestEntry_t* e, int code, int value) {
  SetupCallback(o, e->spec, e);
  return restore::rcCallBack(o, code, value);
}

// A callback answer as a walk's result: 140 goes on.
int answerCode(int answer) { return answer == kRpRcNoHandler ? 0 : answer; }

// The one-object transaction of a retry or a walk: {rc, vote, reason}.
struct TxnEnd {
  int rc;
  uint8_t vote;
  uint8_t reason;
};
TxnEnd endTxn(Sess_o* sess) {
  TxnEnd end{0, kRsVoteCommit, 0};
  end.rc = cuEndTxn(sess, &end.vote, &end.reason);
  return end;
}

using SendDelete = int (*)(Sess_o* sess, RestEntry_t* e);
int sendArchDel(Sess_o* sess, RestEntry_t* e) { return cuArchDel(sess, e->objId); }
int sendObjectDel(Sess_o* sess, RestEntry_t* e) {
  return cuObjectDel(sess, kRsRepositoryBackup, e->objId);
}

// The commit of a batch of deletes (both helpers).
int commitDeletes(RestorePrivObject_t* o, int code, SendDelete send, uint16_t* count,
                  uint16_t batchSize, RestEntry_t* entry, RestEntry_t** batch, int flush) {
  if (!flush) {
    batch[(*count)++] = entry;
    if (*count < batchSize) return 0;
  }
  uint16_t n = *count;
  *count = 0;
  TxnEnd end = endTxn(o->sess);
  int rc = 0;
  if (end.rc == 0 && end.vote == kRsVoteCommit) {
    for (uint16_t i = 0; i < n && rc == 0; i++) {
      if (batch[i]->done) continue;
      rc = answerCode(callBack(o, batch[i], code, 0));
    }
  } else {
    // One refused object must not keep the others from going.
    for (uint16_t i = 0; i < n && rc == 0; i++) {
      RestEntry_t* e = batch[i];
      if (e->done) continue;
      rc = cuBeginTxn(o->sess);
      if (rc != 0) break;
      SetupCallback(o, e->spec, e);
      rc = send(o->sess, e);
      if (rc != 0) {
        // The transaction is left to the server: the session is gone.
        break;
      }
      TxnEnd one = endTxn(o->sess);
      if (one.rc != 0) {
        rc = one.rc;
        break;
      }
      int answer = one.vote == kRsVoteCommit ? restore::rcCallBack(o, code, one.rc)
                                             : restore::rcCallBack(o, kRpCbObjectFailed, one.reason);
      rc = answerCode(answer);
    }
  }
  if (!flush && rc == 0) rc = cuBeginTxn(o->sess);
  return rc;
}

// The walk of both batched deletes. backup: ObjectDel with the journal
// notification, else ArchDel.
int batchedDeletes(RestorePrivObject_t* o, RestoreSpec_t* spec, bool backup) {
  int code = spec->func == kFuncImageDelete ? kRsCbBackImageDeleted : kRsCbBackDeleted;
  uint16_t size = batchSizeOf(o, UINT16_MAX);
  std::unique_ptr<RestEntry_t*[]> batch(new (std::nothrow) RestEntry_t*[size]);
  if (batch == nullptr) return endWalk(o, spec, kRpRcNoMemory, false, false);
  SendDelete send = backup ? sendObjectDel : sendArchDel;
  auto check = [&](uint16_t* count, RestEntry_t* e, int flush) {
    return backup ? CheckBackDelTxn(o, code, count, size, e, batch.get(), flush)
                  : CheckArDelTxn(o, count, size, e, batch.get(), flush);
  };
  uint16_t count = 0;
  int rc = cuBeginTxn(o->sess);
  // Whether a transaction is open: a stop inside CheckArDelTxn leaves none.
  bool open = rc == 0;
  for (uint32_t i = 0; rc == 0 && i < o->listSize; i++) {
    RestEntry_t* first = o->restList[i];
    for (RestEntry_t* e = first; e != nullptr && rc == 0; e = e->nextLink) {
      if (e->done) continue;
      rc = send(o->sess, e);
      if (rc != 0) break;
      rc = check(&count, e, 0);
      if (rc != 0) open = false;
    }
    if (rc == 0 && backup && spec->jnlComm != nullptr && first->done == 0 && first->active &&
        (first->srvObjType == 1 || first->srvObjType == 2)) {
      const char* fs = spec->fileSpec != nullptr && spec->fileSpec->fs != nullptr
                           ? spec->fileSpec->fs
                           : (first->fsName != nullptr ? first->fsName : "");
      std::string name = std::string(fs) + (first->hl != nullptr ? first->hl : "") +
                         (first->ll != nullptr ? first->ll : "");
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__,
                 "baJournaled() Sending addJournalEntry Notification for object '%s'.\n",
                 name.c_str());
      rc = jnlNotify(spec->jnlComm, o->sess->sessGetString(kRsAttrServerName),
                     o->sess->sessGetString(kRsAttrNodeName), name.c_str(),
                     static_cast<long>(first->attrib.dep.mtime), first->attrib.type,
                     kRsJnlAddEntry, 0);
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "rpDoBackDel(): jnlNotify(addJournalEntry): rc=%d .\n", rc);
    }
  }
  // What the open transaction holds is committed and reported even when the
  // walk stopped; the stop's code stays the result.
  if (open) {
    int last = check(&count, nullptr, 1);
    if (rc == 0) rc = last;
  }
  rc = endWalk(o, spec, rc, false, false);
  if (backup && rc == 0 && spec->deleteFlag == 1 && TR_RESTORE)
    trPrintf(__FILE__, __LINE__,
             "rpDoBackDel: Running VSS reconciliation to reflect deletion of a VSS backup in the "
             "local system.\n");
  return rc;
}

struct ListDeleter {
  void operator()(LinkedList_t* l) const { delete_LinkedList(l); }
};
using IdList = std::unique_ptr<LinkedList_t, ListDeleter>;
void freeId(void* p) { delete static_cast<uint64_t*>(p); }

// Sends one batch of the retention event: 0 or a code.
int signalBatch(RestorePrivObject_t* o, RestoreSpec_t* spec, LinkedList_t* ids,
                RestEntry_t** batch, uint16_t count) {
  int rc = cuBeginTxn(o->sess);
  if (rc != 0) return rc;
  rc = cuSignalObj(o->sess, spec->retEventType, ids);
  if (rc != 0) {
    // A verb refused before it was sent leaves an empty transaction open.
    TxnEnd end = endTxn(o->sess);
    if (end.rc != 0) return end.rc;
    return SubmitOneByOne(o, batch, count);
  }
  TxnEnd end = endTxn(o->sess);
  if (end.rc == 0 && end.vote == kRsVoteCommit) {
    for (uint16_t i = 0; i < count; i++) {
      int answer = callBack(o, batch[i], kRsCbEventApplied, 0);
      if (answer != kRpRcNoHandler) return answer;
    }
    return 0;
  }
  if (end.rc != 0) return end.rc;
  return SubmitOneByOne(o, batch, count);
}

// One transaction per object, after a callback question: expiry and group
// deletes. send returns the verb's code.
template <typename Send, typename Ask>
int walkOneByOne(RestorePrivObject_t* o, bool chains, Send send, Ask ask) {
  int rc = 0;
  int reason = 0;
  bool stopped = false;
  for (uint32_t i = 0; i < o->listSize && !stopped; i++) {
    for (RestEntry_t* e = o->restList[i]; e != nullptr && !stopped;
         e = chains ? e->nextLink : nullptr) {
      if (e->done) continue;
      int answer = ask(e);
      if (answer == 0) continue;
      if (answer != kRpRcNoHandler) {
        rc = answer;
        stopped = true;
        break;
      }
      rc = cuBeginTxn(o->sess);
      if (rc == 0) rc = send(e);
      if (rc != 0) {
        stopped = true;
        break;
      }
      TxnEnd end = endTxn(o->sess);
      rc = end.rc;
      if (rc != 0) {
        stopped = true;
        break;
      }
      if (end.vote != kRsVoteCommit) reason = end.reason;
    }
  }
  // A stop (an answer or a failed verb) wins over a refusal reported before.
  return !stopped && reason != 0 ? reason : rc;
}

}  // namespace

int CheckArDelTxn(RestorePrivObject_t* restObj, uint16_t* count, uint16_t batchSize,
                  RestEntry_t* entry, RestEntry_t** batch, int flush) {
  return commitDeletes(restObj, kRsCbArchDeleted, sendArchDel, count, batchSize, entry, batch,
                       flush);
}

int CheckBackDelTxn(RestorePrivObject_t* restObj, int code, uint16_t* count, uint16_t batchSize,
                    RestEntry_t* entry, RestEntry_t** batch, int flush) {
  return commitDeletes(restObj, code, sendObjectDel, count, batchSize, entry, batch, flush);
}

int SubmitOneByOne(RestorePrivObject_t* o, RestEntry_t** batch, uint16_t count) {
  IdList ids(new_LinkedList(freeId, 0));
  if (ids == nullptr) return kRpRcNoMemory;
  for (uint16_t i = 0; i < count; i++) {
    RestEntry_t* e = batch[i];
    ids->DeleteAllItems(ids.get());
    uint64_t* id = new (std::nothrow) uint64_t(e->objId);
    if (id == nullptr) return kRpRcNoMemory;
    if (ids->InsertAtBottom(ids.get(), id) == nullptr) {
      delete id;
      return kRpRcNoMemory;
    }
    SetupCallback(o, e->spec, e);
    int rc = cuBeginTxn(o->sess);
    if (rc == 0) {
      rc = cuSignalObj(o->sess, e->spec->retEventType, ids.get());
      if (rc != 0) {
        // Nothing went out for the object: close its empty transaction.
        TxnEnd end = endTxn(o->sess);
        if (end.rc != 0) return end.rc;
      }
    }
    if (rc != 0) return rc == kRpRcNoHandler ? 0 : rc;
    TxnEnd end = endTxn(o->sess);
    if (end.rc != 0) return end.rc;
    int answer = end.vote == kRsVoteCommit
                     ? restore::rcCallBack(o, kRsCbEventApplied, end.rc)
                     : restore::rcCallBack(o, kRpCbObjectFailed, end.reason);
    if (answer != kRpRcNoHandler) return answer;
  }
  return 0;
}

int rpDoArDel(void* restObj, RestoreSpec_t* spec) {
  int rc = 0;
  if (scripted("rpDoArDel", restObj, spec, &rc)) return rc;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr) return kRpRcBadArgument;
  if ((rc = startWalk(o, spec, 0)) >= 0) return rc;
  if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, kRsMsgWalkSize, o->listSize);
  return batchedDeletes(o, spec, false);
}

int rpDoBackDel(void* restObj, RestoreSpec_t* spec) {
  int rc = 0;
  if (scripted("rpDoBackDel", restObj, spec, &rc)) return rc;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr) return kRpRcBadArgument;
  if ((rc = startWalk(o, spec, 0)) >= 0) return rc;
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "rpDoBackDel About to delete %d files\n",
                           static_cast<int>(o->listSize));
  return batchedDeletes(o, spec, true);
}

int rpDoRetentionEvent(void* restObj, RestoreSpec_t* spec) {
  int rc = 0;
  if (scripted("rpDoRetentionEvent", restObj, spec, &rc)) return rc;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr) return kRpRcBadArgument;
  if ((rc = startWalk(o, spec, 0)) >= 0) return rc;
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "rpDoRetentionEvent, listSize: %d.\n",
             static_cast<int>(o->listSize));
  IdList ids(new_LinkedList(freeId, 0));
  // Without large verbs one ObjectSignal carries fewer ids than the event
  // limit: a batch that cannot be sent would go one copy per transaction.
  uint16_t most = o->sess->sessGetBool(kRsAttrLargeVerbs)
                      ? kRsEventBatchMost
                      : uint16_t((verbs::kMaxVerbLength - kRsSignalFixed) / sizeof(uint64_t));
  uint16_t size = batchSizeOf(o, most);
  std::unique_ptr<RestEntry_t*[]> batch(new (std::nothrow) RestEntry_t*[size]);
  if (ids == nullptr || batch == nullptr) return endWalk(o, spec, kRpRcNoMemory, false, true);
  uint16_t count = 0;
  rc = 0;
  auto flush = [&]() {
    int r = signalBatch(o, spec, ids.get(), batch.get(), count);
    ids->DeleteAllItems(ids.get());
    count = 0;
    return answerCode(r);
  };
  for (uint32_t i = 0; rc == 0 && i < o->listSize; i++) {
    for (RestEntry_t* e = o->restList[i]; e != nullptr && rc == 0; e = e->nextLink) {
      if (e->done) continue;
      uint64_t* id = new (std::nothrow) uint64_t(e->objId);
      if (id == nullptr || ids->InsertAtBottom(ids.get(), id) == nullptr) {
        delete id;
        rc = kRpRcNoMemory;
        break;
      }
      batch[count++] = e;
      if (count == size) rc = flush();
    }
  }
  // The last ids go together; the Part's per-slot send already sent them
  // when the last slot had an object to signal.
  if (rc == 0 && count > 0) rc = flush();
  return endWalk(o, spec, rc, false, true);
}

int rpDoBackExpire(void* restObj, RestoreSpec_t* spec) {
  int rc = 0;
  if (scripted("rpDoBackExpire", restObj, spec, &rc)) return rc;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr) return kRpRcBadArgument;
  if ((rc = startWalk(o, spec, emptyNotFound(spec))) >= 0) return rc;
  if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, kRsMsgWalkSize, o->listSize);
  const fileSpec_t* source = spec->fileSpec;
  auto send = [&](RestEntry_t* e) {
    const char* fs = source != nullptr && source->fs != nullptr ? source->fs
                     : e->fsName != nullptr                      ? e->fsName
                                                                 : "";
    fileSpecPtr name(fmNewFileSpec(fs, e->hl, e->ll));
    if (name == nullptr) return kRpRcNoMemory;
    name->fsID = e->fsID;
    if (source != nullptr) {
      name->fsCsType = source->fsCsType;
      name->bIsFSCaseSensitive = source->bIsFSCaseSensitive;
      name->bIsMacHfsFS = source->bIsMacHfsFS;
      name->macHfsFsName = source->macHfsFsName;  // borrowed: the source outlives the verb
    }
    return cuBackDel(o->sess, name.get(), e->srvObjType, e->attrib.copyGroup);
  };
  auto ask = [&](RestEntry_t* e) { return callBack(o, e, kRsCbExpireAsk, 0); };
  // Every name of a hard-linked file is a version of its own on the server:
  // the chain is walked as the deletes walk it.
  rc = walkOneByOne(o, true, send, ask);
  return endWalk(o, spec, rc, true, false);
}

int rpDoDeleteGroup(void* restObj, RestoreSpec_t* spec) {
  int rc = 0;
  if (scripted("rpDoDeleteGroup", restObj, spec, &rc)) return rc;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr) return kRpRcBadArgument;
  if ((rc = startWalk(o, spec, emptyNotFound(spec))) >= 0) return rc;
  if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, kRsMsgWalkSize, o->listSize);
  auto send = [&](RestEntry_t* e) { return cuObjectDel(o->sess, kRsRepositoryBackup, e->objId); };
  auto ask = [&](RestEntry_t* e) {
    SetupCallback(o, spec, e);
    e->destFsName = spec->fsName;
    if (o->cbData != nullptr) o->cbData->destFsName = spec->fsName;
    return restore::rcCallBack(o, kRsCbGroupDeleteAsk, 0);
  };
  rc = walkOneByOne(o, false, send, ask);
  return endWalk(o, spec, rc, false, false);
}
