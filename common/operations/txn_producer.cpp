// The transaction producer.
#include "common/operations/txn_producer.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "common/backup/backup_spec.h"
#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/fifo_queue.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/timers.h"
#include "common/files/attrib.h"
#include "common/files/file_answers.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/operations_constants.h"
#include "common/operations/sparse_tree.h"
#include "common/operations/txn_postprocess.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/option_fields.h"
#include "common/options/policy_object.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "common/platform/users.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/query_resp.h"

namespace {

// Result codes share one int space with callback answers. 140 is the answer with which a callback
// tells the producer to carry on, while the other values double as reasons stored in a rejected
// item or as the return code of a call.
constexpr int kRcOk = 0;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadParm = 109;
constexpr int kRcGoOn = 140;
constexpr int kRcNotAuthorized = 175;
constexpr int kRcNoCopyGroup = 184;
constexpr int kRcExcluded = 185;
constexpr int kRcNoArchCopyGroup = 186;
constexpr int kRcMigrNoSpaceMgmt = 191;
constexpr int kRcMigrSenderCode = 192;
constexpr int kRcMigrImplicitExcl = 821;
constexpr int kRcEncrNotAllowed = 996;
constexpr int kRcNoKeyNoPassword = 168;
constexpr int kRcNoKeyEntry = 4581;
constexpr int kRcEncrRefused = 4582;
constexpr int kRcPendingTxn = 125;

// Codes passed as the first argument of the callback. The code tells the receiver what the second
// argument points to: 66, 84 and 101 come with a real TxnBlock, but 71 comes with a txnNoticeRec_t
// cast to that type.
constexpr int kCodeFailed = 66;
constexpr int kCodeTxnNotice = 71;
constexpr int kCodeKeyPrompt = 84;
constexpr int kCodeRemoved = 101;

// The timer runs from just before a transaction is inserted in the queue. If the insert took
// longer than this, the session is pinged before the producer goes on.
constexpr unsigned kConfirmSeconds = 59;
// An item whose estimate is at or below this is sent uncompressed: 1024 clears the compress
// request, 1025 keeps it. The single item estimate lies one above, so such items keep the
// producer's compress state unless an exclusion applies.
constexpr uint64_t kCompressThreshold = 1024;
constexpr uint64_t kSingleItemEstimate = 1025;
constexpr int kBatchPoolKB = 32;
constexpr int32_t kBackupTypeSilentExclude = 44;
// The value sits in bits 3 and up of Attrib::type, so 5 becomes 40. It has to be compared after
// masking with kAttrPlaceMask, as AuthToBackup does.
constexpr uint16_t kPlacement5 = 5 << 3;

constexpr int kMsgNewProducer = 20220;
constexpr int kMsgInit = 20221;
constexpr int kMsgAbort = 20222;
constexpr int kMsgBackObj = 20223;
constexpr int kMsgQueueFailed = 20224;
constexpr int kMsgRejectAbort = 20225;
constexpr int kMsgArchFile = 20226;
constexpr int kMsgArchSolveFailed = 20227;
constexpr int kMsgArchQueueFailed = 20228;
constexpr int kMsgArchDel = 20229;
constexpr int kMsgArchDelFailed = 20230;
constexpr int kMsgRebind = 20231;
constexpr int kMsgRebindFailed = 20232;
constexpr int kMsgQueued = 20233;
constexpr int kMsgEndFailed = 20234;
constexpr int kMsgNotOwner = 20273;
constexpr int kMsgMigrObj = 21212;
constexpr int kMsgMigrObjFailed = 21213;
constexpr int kMsgMigrDel = 21214;
constexpr int kMsgMigrDelFailed = 21215;
constexpr int kMsgUpdAttr = 21219;

// ---- Seams -------------------------------------------------------------------

uint16_t realVerdict(const char* name, uint8_t function, const Attrib* attr) {
  // Options are looked up per thread, so the verdict depends on which thread calls. Without
  // options, without an include-exclude object or without a name the verdict is 0. An attr->fs of
  // 7 selects dfsFileInExList instead of the ordinary list.
  clientOptions* opts = optGetThreadOptionP();
  if (opts == nullptr || opts->inclExcl == nullptr || name == nullptr) return 0;
  inclExclObj* ie = opts->inclExcl;
  const mxInclExcl* list = attr->fs == 7 ? ie->dfsFileInExList : ie->fileInExList;
  return ie->checkIncludeExclude(list, name, function,
                                 fioFsIsCaseSensitive(attr->fs, nullptr));
}
bool realOsCompressed(fileSpec_t* spec, Attrib* attr) { return fioSkipOsCompressedFile(spec, attr); }
bool realOsEncrypted(fileSpec_t* spec, Attrib* attr) { return fioSkipOsEncryptedFile(spec, attr); }

// Aggregate initialisation is positional: the order here must match the order of the members in
// ProducerSeams.
const operations::ProducerSeams kRealSeams = {
    realVerdict, realOsCompressed, realOsEncrypted, cuPing, ReopenSess, psCanUseEncryption,
    psGetpswdA,
};
// One table serves all producers in the process and is read without a lock. Replace it through
// setProducerSeams while no producer is working; passing null there puts the real functions back.
operations::ProducerSeams gSeams = kRealSeams;

// ---- Small helpers -----------------------------------------------------------

txnPrivProducer_t* privOf(txnProducerObject_t* prod) {
  return prod == nullptr ? nullptr : prod->priv;
}

clientOptions* threadOptions() { return optGetThreadOptionP(); }

// Reads an integer option through a pointer to member. With no options on the thread the result is
// 0, so callers see the option as off: tapePrompt then gives mountWait 2, and encryptionType then
// does not select AES.
int optValue(int32_t clientOptions::*field) {
  clientOptions* opts = threadOptions();
  return opts == nullptr ? 0 : opts->*field;
}

const char* orEmpty(const char* s) { return s == nullptr ? "" : s; }

// Joins the two halves into one number so that ids can be compared and tested for 0 at once. The
// cast comes before the shift, since shifting a 32-bit hi by 32 would be undefined. With hi 1 and
// lo 2 the result is 0x100000002.
uint64_t groupIdOf(const fileSpec_t* spec) {
  return (static_cast<uint64_t>(spec->groupObjId.hi) << 32) | spec->groupObjId.lo;
}

const char* fsName(const fileSpec_t* spec) { return spec == nullptr ? "" : orEmpty(spec->fs); }
const char* hlName(const fileSpec_t* spec) { return spec == nullptr ? "" : orEmpty(spec->hl); }
const char* llName(const fileSpec_t* spec) { return spec == nullptr ? "" : orEmpty(spec->ll); }

bool inSet(int32_t action, std::initializer_list<int32_t> set) {
  for (int32_t a : set)
    if (a == action) return true;
  return false;
}

// Actions that carry object data. For the others tlBackObj and tlBackUpdAttr use an estimate of 0,
// which also switches off the destination rule in mustClose and the recording done by
// UpdateTxnDestInfo and UpdateLastDest. Action 23 needs authorisation but carries no data, so the
// two sets are not interchangeable.
bool isDataAction(int32_t action) { return inSet(action, {1, 2, 4, 19, 30}); }
bool needsAuth(int32_t action) { return inSet(action, {1, 4, 23, 30}); }

// Null when the object has no bound class or the class has no backup copy group. Callers turn this
// null into rejection reason 184, or skip the destination bookkeeping.
S_copyGroup* backupGroup(const Attrib* attr) {
  return attr->boundClass == nullptr ? nullptr : attr->boundClass->backupCG;
}
S_copyGroup* archiveGroup(const Attrib* attr) {
  return attr->boundClass == nullptr ? nullptr : attr->boundClass->archiveCG;
}

// The record is kept in the producer rather than on the stack, so it stays readable after the
// callback returns, until the next notice overwrites it. The callback's answer is ignored, because
// the batch has already failed by then.
void noticeBatch(txnPrivProducer_t* p, int rc) {
  p->failBlock = txnNoticeRec_t{0, 0, rc};
  if (p->callback != nullptr)
    p->callback(kCodeTxnNotice, reinterpret_cast<TxnBlock*>(&p->failBlock), p->cbData);
}

// Positions count from 0. With txnListCount accepted items at 0 to txnListCount - 1, the index
// txnListCount addresses the spare entry, if there is one.
TxnBlock* itemAt(txnPrivProducer_t* p, uint32_t index) {
  if (p->itemList == nullptr) return nullptr;
  llNode_t* node = p->itemList->GetItemAt(p->itemList, index);
  return node == nullptr ? nullptr : static_cast<TxnBlock*>(node->data);
}

// The entry beyond the accepted items, left by a rejected object, must not
// travel with the transaction.
void dropSpareEntries(txnPrivProducer_t* p) {
  if (p->itemList == nullptr) return;
  // With 3 accepted items and 4 entries, the entry at index 3 goes and the loop ends. The break on
  // a missing node or a failed delete keeps the loop from spinning on a list that no longer
  // shrinks.
  while (p->itemList->GetNumItems(p->itemList) > p->txnListCount) {
    llNode_t* node = p->itemList->GetItemAt(p->itemList, p->txnListCount);
    if (node == nullptr || p->itemList->DeleteItem(p->itemList, node) == 0) break;
  }
}

// ---- Batch close rules -------------------------------------------------------

struct CloseQuestion {
  // An estimate of 0 marks an item without data, for which the destination rule is skipped even
  // when destGroup is set.
  uint64_t estimate;
  const fileSpec_t* spec;
  // Set when the batch must not mix objects of different groups. With false, groupObjId is
  // ignored.
  bool groupRule;
  uint64_t groupObjId;
  const S_copyGroup* destGroup;  // null: no destination rule
};

// Decides whether the open batch must be queued before the next item goes in. It changes nothing
// and knows nothing of the item beyond q, so it has to be asked before the item is built. A batch
// with a group type other than 0 is exempt from the byte and count limits but not from the group
// and destination rules.
bool mustClose(const txnPrivProducer_t* p, const CloseQuestion& q) {
  if (p->groupType == 0) {
    // The byte limit itself may be reached but not passed. With byteLimit 1000 and byteTotal 900,
    // an estimate of 100 still fits, while 101 gives 1001 and closes the batch.
    if (p->byteTotal + q.estimate > static_cast<uint64_t>(p->byteLimit)) return true;
    const uint32_t lni = q.spec == nullptr ? 0 : q.spec->longNameInfo;
    if (lni == 2 || lni == 4) {
      // For longNameInfo 2 or 4 the renames already in the batch count as extra entries, with one
      // more in reserve. With objLimit 10, 7 items and 2 renames give 7 + 2 + 1 = 10 and close the
      // batch, where an ordinary object would still be accepted up to the tenth item.
      if (static_cast<uint32_t>(p->txnListCount) + p->renameCount + 1 >= p->objLimit) return true;
    } else if (p->txnListCount >= p->objLimit) {
      return true;
    }
  }
  // A batch whose last recorded group id is 0 takes any object. After an object of group 5, one of
  // group 5 may join, but one of group 7 or of no group at all closes the batch.
  if (q.groupRule && p->batchGroupObjId != 0 && p->batchGroupObjId != q.groupObjId) return true;
  // Items with data in one batch share a destination. The first of them sets batchDest through
  // UpdateLastDest; until then there is nothing to compare and the rule is silent.
  if (q.destGroup != nullptr && q.estimate != 0 && p->batchDest != nullptr &&
      std::strcmp(orEmpty(q.destGroup->destination), p->batchDest) != 0)
    return true;
  return false;
}

// Queues when a rule says so. A failed queue aborts the batch, is reported
// with 71 and returned.
int closeIfNeeded(txnProducerObject_t* prod, const CloseQuestion& q, int failMsg) {
  // Must run before InitializeTxnItem. Queueing hands the batch's pool and list to the transaction
  // and opens new ones, so an item built earlier would travel with the old batch.
  txnPrivProducer_t* p = prod->priv;
  if (!mustClose(p, q)) return kRcOk;
  int rc = QueueTransaction(prod, 0);
  if (rc != kRcOk) {
    tlAbort(prod);
    if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, failMsg, rc);
    noticeBatch(p, rc);
  }
  return rc;
}

// Aborts the batch after an item could not be built or bookkept.
int failBatch(txnProducerObject_t* prod, int rc, int failMsg) {
  // The abort comes before the notice, so by the time the callback hears of the failure the pool
  // is gone and the counters are 0. Item pointers from this batch must not be used after this
  // call.
  tlAbort(prod);
  if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, failMsg, rc);
  noticeBatch(prod->priv, rc);
  return rc;
}

// ---- Building an item --------------------------------------------------------

struct ItemArgs {
  int32_t action = 0;
  fileSpec_t* spec = nullptr;
  const Attrib* attr = nullptr;
  int32_t extraArg = 0;
  uint64_t objId = 0;
  uint32_t rebindArg = 0;
  const char* description = nullptr;
  const ServerAttrib* srvAttr = nullptr;
  uint64_t estimate = 0;
  uint8_t compressState = 0;
};

// Returns null when the pool cannot supply either block. A half-made copy needs no cleanup, as its
// memory belongs to the batch's pool.
ServerAttrib* copyServerAttrib(int pool, const ServerAttrib* src) {
  auto* dst = static_cast<ServerAttrib*>(mpAlloc(pool, sizeof(ServerAttrib)));
  if (dst == nullptr) return nullptr;
  std::memcpy(dst, src, sizeof(ServerAttrib));
  // The group entries belong to the caller, who frees them before the
  // consumer reads the item: the copy takes its own.
  dst->groupList = nullptr;
  if (src->groupCount != 0 && src->groupList != nullptr) {
    size_t bytes = sizeof(ServerGroupEntry) * src->groupCount;
    auto* list = static_cast<ServerGroupEntry*>(mpAlloc(pool, bytes));
    if (list == nullptr) return nullptr;
    std::memcpy(list, src->groupList, bytes);
    dst->groupList = list;
  } else {
    // A count without a list is cleared, so that a reader going by groupCount does not follow the
    // null pointer.
    dst->groupCount = 0;
  }
  return dst;
}

// Chooses the copy serialization from the backup group for actions 1, 2, 4 and 23, and from the
// archive group for the second set. Anything else, or a missing class or group, gives 0.
uint8_t serializationOf(int32_t action, const Attrib* attr) {
  if (attr->boundClass == nullptr) return 0;
  if (inSet(action, {1, 23, 4, 2})) {
    const S_copyGroup* cg = backupGroup(attr);
    if (cg == nullptr) return 0;
    // Action 2 changes one value on the way: a copySerial of 2 becomes 3. A group with copySerial
    // 2 therefore gives 2 for action 1 but 3 for action 2.
    if (action == 2 && cg->copySerial == 2) return 3;
    return cg->copySerial;
  }
  if (inSet(action, {6, 22, 24, 25, 28, 29, 36})) {
    const S_copyGroup* cg = archiveGroup(attr);
    return cg == nullptr ? 0 : cg->copySerial;
  }
  return 0;
}

// The item at position txnListCount, built; null with *rc set on failure.
TxnBlock* InitializeTxnItem(txnPrivProducer_t* p, const ItemArgs& a, int* rc) {
  *rc = kRcNoMemory;
  // The result code is preset to out of memory, so the later null returns need not set it. This is
  // the one failure with a different cause: tlInit has not opened a batch, or the batch was given
  // away or destroyed.
  if (p->pool < 1 || p->itemList == nullptr) {
    *rc = kRcBadParm;  // no open batch
    return nullptr;
  }
  // Building does not accept the item, since txnListCount stays as it is until the caller raises
  // it. An entry left at this position by a rejected object is therefore found again and reused,
  // and a new one is appended when there is none.
  TxnBlock* item = itemAt(p, p->txnListCount);
  if (item == nullptr) {
    item = static_cast<TxnBlock*>(mpAlloc(p->pool, sizeof(TxnBlock)));
    if (item == nullptr) return nullptr;
    if (p->itemList->InsertAtBottom(p->itemList, item) == nullptr) return nullptr;
  }
  // Needed for a reused entry, which still holds the key, failure code and pointers of the object
  // rejected before it. The old strings stay in the pool until the pool is destroyed.
  std::memset(static_cast<void*>(item), 0, sizeof(TxnBlock));

  item->action = a.action;
  if (a.attr != nullptr) fioCopyAttrib(&item->attrib, a.attr);
  item->auditLevel = optValue(&clientOptions::auditLogging);
  item->extraArg = a.extraArg;
  item->objId = a.objId;
  item->rebindArg = a.rebindArg;
  item->state = 1;
  item->encrType = kEncrNone;
  if (a.description != nullptr) {
    item->description = mpStrDup(p->pool, a.description);
    if (item->description == nullptr) return nullptr;
  }
  if (a.srvAttr != nullptr) {
    item->srvAttrib = copyServerAttrib(p->pool, a.srvAttr);
    if (item->srvAttrib == nullptr) return nullptr;
  }

  uint8_t request = a.compressState;
  if (request != 0 && a.spec != nullptr) {
    const char* name = fmGetFullName(a.spec);
    // The verdict is asked with the item's own attributes, so the copy made above must come first.
    // Exclusion drops the compress request for this item; the producer's compressState is
    // untouched and applies again to the next one.
    if (gSeams.verdict(name, kIEFuncCompress, &item->attrib) == kIEModeExclude) {
      request = 0;
      TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "InitializeTxnItem: file (%s) excluded from compression.\n",
                                    orEmpty(name));
    } else if (gSeams.osCompressed(a.spec, &item->attrib)) {
      request = 0;
      TRACE_Fkt(__FILE__, __LINE__)(
          TR_TXN, "InitializeTxnItem: file (%s) excluded from compression by OS.\n", orEmpty(name));
    }
  }

  if (a.spec != nullptr) {
    // The consumer works from this copy while the caller goes on with its own file specification.
    // The copy gives up its connection pointer, so the item does not refer to the caller's
    // connection.
    item->fileSpec = fmMPCopyFileSpec(p->pool, a.spec);
    if (item->fileSpec == nullptr) return nullptr;
    item->fileSpec->connection = nullptr;
  }

  // With tapePrompt on, the item gets mountWait 1, otherwise 2. Migration deletes are set to 2
  // below whatever the option says.
  item->mountWait = optValue(&clientOptions::tapePrompt) != 0 ? 1 : 2;
  item->compress = a.estimate > kCompressThreshold ? request : 0;
  if (a.action == kTxnActArchDel || a.action == kTxnActRebind) item->compress = 0;
  if (a.action == kTxnActMigrDel) {
    item->compress = 0;
    item->mountWait = 2;
  }
  item->serialization = a.attr == nullptr ? 0 : serializationOf(a.action, a.attr);
  *rc = kRcOk;
  return item;
}

// ---- Encryption --------------------------------------------------------------

// Keeps the key ring made for an item until the item is accepted or
// rejected.
struct KeyRingHolder {
  keyRingObject* ring = nullptr;
  // Runs when the operation that declared the holder returns, which is after rejectItem has been
  // evaluated in its return statement. The ring is thus still alive while the failure callback
  // looks at the item.
  ~KeyRingHolder() { delete_keyRingObject(ring); }
};

// Decides the item's encryption type and finds its key. Filters come first: anything but an
// explicit include, or a file encrypted by the file system, leaves the item unencrypted with
// result 0. After that, encryptKey 2 takes the session's key, and other values go to the key ring,
// which may ask the user. A result other than 0 becomes the item's rejection reason.
int FulfillKeyPasswordNeeds(txnPrivProducer_t* p, TxnBlock* item, fileSpec_t* spec,
                            KeyRingHolder* holder) {
  const char* name = fmGetFullName(spec);
  uint16_t verdict = gSeams.verdict(name, kIEFuncEncrypt, &item->attrib);
  if (verdict != kIEModeInclude) {
    item->encrType = kEncrNone;
    if (verdict == kIEModeExclude)
      TRACE_Fkt(__FILE__, __LINE__)(
          TR_TXN, "FulfillKeyPasswordNeeds: file %s has been excluded for encryption\n",
          orEmpty(name));
    return kRcOk;
  }
  if (gSeams.osEncrypted(spec, &item->attrib)) {
    item->encrType = kEncrNone;
    TRACE_Fkt(__FILE__, __LINE__)(TR_TXN,
                                  "FulfillKeyPasswordNeeds: file %s has been excluded for "
                                  "encryption because it is encrypted on the filesystem\n",
                                  orEmpty(name));
    return kRcOk;
  }
  const int encryptKey = optValue(&clientOptions::encryptKey);
  // AES takes both the option and bit 2 of the support map. If either is missing, the DES type is
  // used without an error.
  const bool aes =
      optValue(&clientOptions::encryptionType) == 1 && (getEncryptionSupportMap() & 2) != 0;
  if (encryptKey == 2) {
    if (p->sess == nullptr || p->sess->sessTestFuncMap(40) == 0) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "Encryption is not allowed.  Skipping...\n");
      item->encrType = kEncrNone;
      return kRcEncrNotAllowed;
    }
    // Both copies mark their pools, so the key is zeroed when they go.
    const char* key = p->sess->sessGetString(93);
    // The key goes into the caller's specification as well as the item's copy, because the copy
    // was made earlier, in InitializeTxnItem, and would not see a later change.
    if (fmSetClientEncrKey(spec, key) != 0 || fmSetClientEncrKey(item->fileSpec, key) != 0)
      return kRcNoMemory;
    item->encrType = aes ? kEncrSessionAes : kEncrSessionDes;
    return kRcOk;
  }
  if (gSeams.canUseEncryption(gSeams.storedPassword(), optValue(&clientOptions::passwordAccess),
                              encryptKey) == 0) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "Encryption is not allowed.  Skipping...\n");
    item->encrType = kEncrNone;
    return kRcEncrRefused;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "Encryption is allowed\n");
  item->encrType = aes ? kEncrUserAes : kEncrUserDes;

  int rc = kRcOk;
  holder->ring =
      new_keyRingObject(p->sess, encryptKey, optValue(&clientOptions::runAsService), &rc);
  if (holder->ring == nullptr) {
    if (rc == kRcOk) rc = kRcNoMemory;
    TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "FulfillKeyPasswordNeeds: error %d creating key ring.\n",
                                  rc);
    return rc;
  }
  keyRingObject* ring = holder->ring;
  // A key already in the ring avoids the prompt. Otherwise a stored password is required, then a
  // key buffer for the callback to fill; lacking these, the item is rejected with 168 or 4581.
  if (char* key = ring->keyGetKeyFromRing(ring); key != nullptr) {
    item->key = key;
    return kRcOk;
  }
  if (gSeams.storedPassword() == 0) return kRcNoKeyNoPassword;
  if (ring->keyBuffer == nullptr) return kRcNoKeyEntry;
  // For the length of the prompt, key holds the ring itself, so that the callback can reach
  // keyBuffer through the item. Afterwards it is replaced by the real key or, on refusal, an empty
  // answer or failure, ends up null.
  item->key = ring;
  int answer = p->callback == nullptr
                   ? kRcGoOn
                   : p->callback(kCodeKeyPrompt, item, p->cbData);
  // Both 0 and 140 mean go on here. Without a callback the answer is taken as 140, and the buffer
  // check below then decides whether there is a key.
  if (answer != 0 && answer != kRcGoOn) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "error obtaining encryption key.\n");
    item->key = nullptr;
    item->encrType = kEncrNone;
    return answer;
  }
  // An empty answer makes no key: the object is not sent under an empty one.
  if (ring->keyBuffer[0] == '\0') {
    item->key = nullptr;
    item->encrType = kEncrNone;
    return kRcNoKeyEntry;
  }
  item->key = ring->keyAddKeyToRing(ring);
  if (item->key == nullptr) {
    item->encrType = kEncrNone;
    return kRcNoMemory;
  }
  return kRcOk;
}

// ---- Authorisation -----------------------------------------------------------

bool AuthToBackup(txnPrivProducer_t* p, const Attrib* attr, fileSpec_t* spec) {
  // The checks go from cheap to costly, and the first that fits grants access: no user name on the
  // session, the process's own uid, the placement exemption for fs 7 and 4, and last a match of
  // the owner's name.
  const char* user = p->sess == nullptr ? "" : orEmpty(p->sess->sessGetString(8));
  if (user[0] == '\0') return true;
  if (attr->dep.uid == static_cast<uint32_t>(getuid())) return true;
  if ((attr->type & kAttrPlaceMask) == kPlacement5 && (attr->fs == 7 || attr->fs == 4))
    return true;
  char owner[kIdNameSize + 1] = {};
  // The owner's name is looked up for fs 7 alone. For other values owner stays empty, and since
  // user is not empty at this point the comparison fails and the object is refused.
  if (attr->fs == 7) fioUnixNumToName(attr->dep.uid, owner);
  owner[sizeof(owner) - 1] = '\0';
  if (std::strcmp(owner, user) == 0) return true;
  if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, kMsgNotOwner, user, orEmpty(fmGetFullName(spec)), owner);
  return false;
}

// ---- Destination bookkeeping -------------------------------------------------

void UpdateTxnDestInfo(txnPrivProducer_t* p, int32_t action, const Attrib* attr,
                       uint64_t estimate) {
  // The first item with data fixes the destination information of the batch; later ones return
  // here because valid is set. It is also skipped unless the session's attribute 61 is 1.
  if (p->destInfo.valid != 0 || estimate == 0 || p->sess == nullptr ||
      p->sess->sessGetUint8(61) != 1)
    return;
  uint32_t kind;
  if (inSet(action, {1, 2, 4, 30}))
    kind = 0;
  else if (inSet(action, {6, 25, 29, 31, 32}))
    kind = 1;
  else
    return;
  p->destInfo.mgmtClass = attr->mgmtClass;
  p->destInfo.copyGroup = attr->copyGroup;
  p->destInfo.kind = kind;
  p->destInfo.valid = 1;
}

int UpdateLastDest(txnPrivProducer_t* p, uint64_t estimate, const char* destination) {
  // Keeps the first destination of the batch, in the batch's pool, for the comparison in
  // mustClose. A null destination is stored as an empty string, so that a null batchDest keeps its
  // one meaning of not yet set.
  if (estimate == 0 || p->batchDest != nullptr) return kRcOk;
  p->batchDest = mpStrDup(p->pool, orEmpty(destination));
  if (p->batchDest == nullptr) {
    noticeBatch(p, kRcNoMemory);
    return kRcNoMemory;
  }
  return kRcOk;
}

// ---- Rejection ---------------------------------------------------------------

// The item is reported with 66 and not counted (its entry is used again).
// 0 to go on; any other answer has aborted the batch.
int rejectItem(txnProducerObject_t* prod, TxnBlock* item, int reason) {
  // The failure details are written into the item before the callback runs, as the item is all the
  // callback gets. With answer 140 the batch stays open and keeps its earlier items; after an
  // abort the item's memory is gone.
  txnPrivProducer_t* p = prod->priv;
  item->rc = reason;
  item->bytesSent = 0;
  item->failInfo = p->info;
  int answer = p->callback == nullptr ? kRcGoOn : p->callback(kCodeFailed, item, p->cbData);
  if (answer == kRcGoOn) return kRcOk;
  tlAbort(prod);
  if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, kMsgRejectAbort, answer);
  return answer;
}

// Turns the built entry into a member of the batch: from now on itemAt with txnListCount points
// past it, and dropSpareEntries keeps it. Call it after the last check that can reject the item.
void acceptItem(txnPrivProducer_t* p, uint64_t estimate) {
  p->txnListCount += 1;
  p->byteTotal += estimate;
}

fileSpec_t* specOf(backupSpec* spec, fileSpec_t* given) {
  if (given != nullptr) return given;
  return spec == nullptr ? nullptr : spec->fileSpecP;
}

// Solves the sparse tree for the object on a copy in a pool of its own, so
// that nothing of the solving stays in the batch.
int solveFor(txnProducerObject_t* prod, backupSpec* spec, uint8_t kind, const char* description,
             const fileSpec_t* object, bool ownPath) {
  txnPrivProducer_t* p = prod->priv;
  int pool = vltpCreate(4, __FILE__, __LINE__);
  if (pool == -1) return kRcNoMemory;
  fileSpec_t* copy = fmMPCopyFileSpec(pool, object);
  int rc = copy == nullptr ? kRcNoMemory : kRcOk;
  if (rc == kRcOk && ownPath) {
    // Joins directory and name into one path and empties the name. With hl "/home" and ll "/docs"
    // the copy gets path "/home/docs" and name "". The string is built first because both fields
    // it reads are about to be replaced.
    std::string path = std::string(orEmpty(copy->hl)) + orEmpty(copy->ll);
    if (fmMPSetPathName(pool, copy, path.c_str()) != 0 || fmMPSetFileName(pool, copy, "") != 0)
      rc = kRcNoMemory;
  }
  if (rc == kRcOk) rc = tlSolveSparseTree(prod, p->sess, spec, kind, description, copy);
  vltpDestroy(pool, __FILE__, __LINE__);
  return rc;
}

// Sends one item described by the producer's info record instead of by arguments, so
// tlSetProdFinished, which clears info, makes it return 109. The item joins whatever is already in
// the batch, if it fits, and the whole batch is queued at once.
int singleItem(txnProducerObject_t* prod, int32_t action, const char* caller) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return kRcBadParm;
  fileSpec_t* spec = p->info == nullptr ? nullptr : p->info->fileSpec;
  if (spec == nullptr) return kRcBadParm;
  if (action == kTxnActImage && fmSetFileName(spec, spec->fs) != 0) return kRcNoMemory;
  // There are no attributes for such an item. The zeroed set has no bound class, so serialization
  // comes out as 0 and no destination is recorded.
  Attrib zero{};
  ItemArgs a;
  a.action = action;
  a.spec = spec;
  a.attr = &zero;
  a.estimate = kSingleItemEstimate;
  a.compressState = p->compressState;
  int rc = closeIfNeeded(prod, CloseQuestion{a.estimate, spec, false, 0, nullptr}, kMsgQueueFailed);
  if (rc != kRcOk) return rc;
  TxnBlock* item = InitializeTxnItem(p, a, &rc);
  if (item == nullptr) return failBatch(prod, rc, kMsgQueueFailed);
  acceptItem(p, a.estimate);
  rc = QueueTransaction(prod, 0);
  if (rc != kRcOk) {
    tlAbort(prod);
    if (std::strcmp(caller, "tlBackKelbase") == 0)
      TRACE_Fkt(__FILE__, __LINE__)(TR_TXN,
                                    "tlBackKelbase(): Received %d from QueueTransaction()\n", rc);
    else if (TR_TXN)
      trNlsPrintf(__FILE__, __LINE__, kMsgQueueFailed, rc);
    noticeBatch(p, rc);
  }
  return rc;
}

// Session attribute 20 has the first say: 1 turns compression on whatever the client wants, 3
// leaves it to the client's setting, and anything else, including no session, turns it off. On is
// stored as 2.
void computeCompressState(txnPrivProducer_t* p, int compression) {
  const uint8_t a20 = p->sess == nullptr ? 0 : p->sess->sessGetUint8(20);
  if (a20 == 3)
    p->compressState = compression != 0 ? 2 : 0;
  else if (a20 == 1)
    p->compressState = 2;
  else
    p->compressState = 0;
}

// The session's nested lock, all levels the thread holds released; the
// number released.
int releaseSessionLock(Sess_o* sess) {
  // The lock is nested, so one release might not free it for another thread. The count is returned
  // so that retakeSessionLock can restore the same depth; a thread that does not hold the lock
  // gets 0 and later takes none. The bound of 64 ends the loop if the lock keeps reporting itself
  // held.
  int levels = 0;
  if (sess == nullptr) return 0;
  while (sess->sessLock(HAVELOCK) != 0 && levels < 64) {
    if (sess->sessLock(FREELOCK) != 0) break;
    levels += 1;
  }
  return levels;
}
void retakeSessionLock(Sess_o* sess, int levels) {
  for (int i = 0; i < levels; ++i) sess->sessLock(GETLOCK);
}

// Ping after a long insert; a lost session is reopened at most
// kReopenRounds times.
int pingAfterWait(txnProducerObject_t* prod) {
  // A negative result means the session is lost. If ping gives -1, reopen gives 0 and the next
  // ping gives 0, one round was used and 0 is returned. A failed reopen puts its own code in rc: a
  // negative one leads to another round, a positive one ends the loop and is returned.
  txnPrivProducer_t* p = prod->priv;
  int rc = gSeams.ping(p->sess);
  int rounds = 0;
  while (rc < 0) {
    if (rounds == operations::kReopenRounds) {
      rc = operations::kRcReopenGaveUp;
      break;
    }
    rounds += 1;
    int r = gSeams.reopen(p->sess, tlHandleReopenCallBackProd, prod);
    if (r == 0)
      rc = gSeams.ping(p->sess);
    else
      rc = r;
  }
  return rc;
}

}  // namespace

namespace operations {

void setProducerSeams(const ProducerSeams* seams) { gSeams = seams == nullptr ? kRealSeams : *seams; }
const ProducerSeams& producerSeams() { return gSeams; }

}  // namespace operations

// ---- Creation, set-up and accessors -------------------------------------------

txnProducerObject_t* tlNewProducerTxn(Sess_o* sess, txnCallback_t callback, int sparseTree,
                                      void* cbData) {
  // Allocation failures give null, and the parts made so far are released on the way out. The new
  // producer has no pool, so tlInit must open a batch before objects are added, and tlInitialzeEx
  // supplies the limits by which batches are closed.
  auto* prod = new (std::nothrow) txnProducerObject_t{};
  if (prod == nullptr) return nullptr;
  auto* p = new (std::nothrow) txnPrivProducer_t{};
  if (p == nullptr) {
    delete prod;
    return nullptr;
  }
  p->confirmTimer = dsCreateTimer();
  if (p->confirmTimer == nullptr) {
    delete p;
    delete prod;
    return nullptr;
  }
  p->sess = sess;
  p->callback = callback;
  p->cbData = cbData;
  p->txnType = kTxnTypeIncremental;
  p->pool = -1;
  p->spTreePool = -1;
  p->reportDirs = 1;
  p->filesOnly = 0;
  p->sparseTree = sparseTree;
  // Reads the session through p, so p->sess must be set before this call.
  computeCompressState(p, optValue(&clientOptions::compression));
  p->compressAlways = optValue(&clientOptions::compressAlways);
  prod->priv = p;
  if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, kMsgNewProducer, sparseTree);
  return prod;
}

void tlDeleteProducerTxn(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) {
    delete prod;
    return;
  }
  // A transaction that never reached the queue is still owned here and is finished with code 125,
  // so that its specification does not wait for it. It has its own pool: QueueTransaction had
  // already detached it, and tlDestroyMP below does not touch it.
  if (p->openTxn != nullptr) {
    txnSpec_t* txn = p->openTxn;
    p->openTxn = nullptr;
    tlPostProcessTxnSpec(nullptr, txn, kRcPendingTxn, nullptr);
  }
  SpTrDestroy(p);
  tlDestroyMP(prod);
  p->itemList = nullptr;
  dsDestroyTimer(p->confirmTimer);
  delete p;
  delete prod;
}

void tlInitialzeEx(txnProducerObject_t* prod, uint32_t byteLimit, uint16_t objLimit,
                   int verbosity) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return;
  p->byteLimit = byteLimit;
  p->objLimit = objLimit;
  p->verbosity = verbosity;
}

// Opens a batch, or resets the open one. An existing pool is reused: its old items are forgotten
// but their memory stays taken until the pool is destroyed. Limits, callback, transaction type and
// migration callback survive, while group settings and filesOnly do not.
int tlInit(txnProducerObject_t* prod, int initArg) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return kRcBadParm;
  p->txnListCount = 0;
  p->renameCount = 0;
  p->byteTotal = 0;
  p->groupFlag = 0;
  p->groupType = 0;
  p->leaderSpec = nullptr;
  p->leaderAttr = nullptr;
  std::memset(p->groupCode, 0, sizeof(p->groupCode));
  p->filesOnly = 0;
  p->batchDest = nullptr;
  p->migrFsName = nullptr;
  if (p->pool == -1) {
    p->pool = vltpCreate(kBatchPoolKB, __FILE__, __LINE__);
    if (p->pool == -1) return kRcNoMemory;
  }
  p->itemList = new_LinkedList(nullptr, p->pool);
  if (p->itemList == nullptr) return kRcNoMemory;
  p->objIdList = nullptr;
  p->groupObjId = 0;
  p->batchGroupObjId = 0;
  p->destInfo.mgmtClass = 0;
  p->destInfo.kind = 0;
  p->destInfo.valid = 0;
  p->initArg = initArg;
  if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, kMsgInit, initArg);
  return kRcOk;
}

int tlInitGroup(txnProducerObject_t* prod, int groupType, fileSpec_t* leaderSpec,
                Attrib* leaderAttr, int groupFlag, const char* groupCode, int initArg) {
  // The plain set-up clears the group fields, so it has to come first. QueueTransaction runs it
  // again after each successful insert, which means the group settings last for one batch and the
  // next one starts ungrouped.
  int rc = tlInit(prod, initArg);
  if (rc != kRcOk) return rc;
  txnPrivProducer_t* p = prod->priv;
  p->groupType = groupType;
  // The leader's specification and attributes are kept as pointers and later passed on in the
  // transaction. They must stay valid until the consumer is done with it, not just until this call
  // returns.
  p->leaderSpec = leaderSpec;
  p->leaderAttr = leaderAttr;
  p->groupFlag = groupFlag;
  // Four bytes at most, whatever the text's length; the rest zero.
  std::memset(p->groupCode, 0, sizeof(p->groupCode));
  // Copies without a terminator when the text fills the field: "ABCDEF" is stored as the four
  // bytes ABCD. Readers must go by the field's size and not treat it as a string.
  if (groupCode != nullptr)
    std::memcpy(p->groupCode, groupCode, strnlen(groupCode, sizeof(p->groupCode)));
  return kRcOk;
}

int tlRegMigrCB(txnProducerObject_t* prod, txnCallback_t callback) {
  txnPrivProducer_t* p = privOf(prod);
  // Needs an open batch, and the type must have been set to migration before; for other types the
  // callback is dropped and 0 is still returned. tlAbort and tlEnd clear the registration, so it
  // has to be made again afterwards.
  if (p == nullptr || p->pool == -1) return kRcNoMemory;
  if (p->txnType == kTxnTypeMigration) p->migrCallback = callback;
  return kRcOk;
}

// This and most of the small accessors below follow prod->priv without a check, so they need a
// producer that was fully created. The two for the snapshot object accept null.
void tlSetTxnType(txnProducerObject_t* prod, uint8_t type) { prod->priv->txnType = type; }
void tlSetTxnFilesOnly(txnProducerObject_t* prod, uint8_t filesOnly) {
  prod->priv->filesOnly = filesOnly;
}
void tlSetSparseTree(txnProducerObject_t* prod, int sparseTree) {
  prod->priv->sparseTree = sparseTree;
}
int tlSetIdObject(txnProducerObject_t* prod, idObject_t* idObject) {
  prod->priv->idObject = idObject;
  return 0;
}
idObject_t* tlGetIdObject(txnProducerObject_t* prod) { return prod->priv->idObject; }
Sess_o* tlGetSessP(txnProducerObject_t* prod) { return prod->priv->sess; }
// Returns the address of the field, not the list, so the caller can install or replace the list
// through it. The pointer is good for as long as the producer exists.
BackMigrLinkedList** tlGetbmLL(txnProducerObject_t* prod) { return &prod->priv->bmList; }
BackMigrIndexList** tlGetbmIL(txnProducerObject_t* prod) { return &prod->priv->bmIndex; }
funcSpecInfo_t* tlGetInfoP(txnProducerObject_t* prod) { return prod->priv->info; }
int tlSetTxnQ(txnProducerObject_t* prod, fifoObject* txnQ) {
  prod->priv->txnQ = txnQ;
  return 0;
}
fifoObject* tlGetTxnQ(txnProducerObject_t* prod) { return prod->priv->txnQ; }
void tlSetCallback(txnProducerObject_t* prod, txnCallback_t callback, void* cbData) {
  prod->priv->callback = callback;
  prod->priv->cbData = cbData;
}
int tlSetSnapObjP(txnProducerObject_t* prod, DccPISnapshot* snapObj) {
  if (privOf(prod) == nullptr) return kRcNoMemory;
  prod->priv->snapObj = snapObj;
  return 0;
}
DccPISnapshot* tlGetSnapObjP(txnProducerObject_t* prod) {
  return privOf(prod) == nullptr ? nullptr : prod->priv->snapObj;
}
void tlSetPluginObjP(txnProducerObject_t* prod, void* pluginObj) {
  prod->priv->pluginObj = pluginObj;
}
void* tlGetPluginObjP(txnProducerObject_t* prod) { return prod->priv->pluginObj; }
uint16_t getTxnGroupLimit(txnProducerObject_t* prod) { return prod->priv->objLimit; }

void tlDestroyMP(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return;
  // A pool that took a key was marked by fmSetClientEncrKey: destroying it
  // zeroes it.
  if (p->pool != -1) vltpDestroy(p->pool, __FILE__, __LINE__);
  p->pool = -1;
  // Everything below lived in the pool.
  p->itemList = nullptr;
  p->objIdList = nullptr;
  p->batchDest = nullptr;
  p->migrFsName = nullptr;
}

void tlSetCompressStates(txnProducerObject_t* prod, uint8_t compression, int compressAlways) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return;
  computeCompressState(p, compression);
  p->compressAlways = compressAlways;
}

// ---- Object operations -----------------------------------------------------------

int tlBackObj(txnProducerObject_t* prod, int action, backupSpec* spec, Attrib* attr,
              fileSpec_t* fileSpec) {
  txnPrivProducer_t* p = privOf(prod);
  fileSpec_t* fs = specOf(spec, fileSpec);
  if (p == nullptr || fs == nullptr || attr == nullptr) return kRcBadParm;

  if (p->groupType == 1 && p->leaderSpec != nullptr) {
    if (p->info != nullptr && p->info->fileSpec != nullptr)
      fmSetCorrEntry(p->info->fileSpec, p->leaderSpec->corrEntry);
    // A directory in a group with flag 0 takes over the leader's class. The caller's attributes
    // are changed in place, and this must happen before the checks below, which read the copy
    // group and destination from them.
    if (p->groupFlag == 0 && action == kTxnActBackupDir && p->leaderAttr != nullptr) {
      attr->boundClass = p->leaderAttr->boundClass;
      attr->mgmtClass = p->leaderAttr->mgmtClass;
      attr->copyGroup = p->leaderAttr->copyGroup;
    }
  }
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgBackObj, action, fsName(fs), hlName(fs), llName(fs),
                static_cast<int>(p->txnListCount), attr->mgmtClass, attr->copyGroup);

  int rc;
  if (p->sparseTree != 0 && action != kTxnActExpire) {
    rc = solveFor(prod, spec, kSparseBackup, nullptr, fs, false);
    if (rc != kRcOk) {
      tlAbort(prod);
      return rc;
    }
  }

  // Measured once and used for the close rule, the compression threshold, the byte total and the
  // destination record, so that all four agree on the object's size.
  const uint64_t estimate = isDataAction(action) ? fioApproxSize(attr) : 0;
  rc = closeIfNeeded(prod, CloseQuestion{estimate, fs, true, groupIdOf(fs), backupGroup(attr)},
                     kMsgQueueFailed);
  if (rc != kRcOk) return rc;

  ItemArgs a;
  a.action = action;
  a.spec = fs;
  a.attr = attr;
  a.estimate = estimate;
  a.compressState = p->compressState;
  TxnBlock* item = InitializeTxnItem(p, a, &rc);
  if (item == nullptr) return failBatch(prod, rc, kMsgQueueFailed);

  KeyRingHolder ring;
  rc = FulfillKeyPasswordNeeds(p, item, fs, &ring);
  if (rc != kRcOk) return rejectItem(prod, item, rc);

  int reason = kRcOk;
  // A selective backup checks ownership first, then inclusion, then the copy group, and reports
  // the first reason found. An excluded object of another owner is thus reported as 175, not 185.
  // An incremental backup checks the copy group alone, and an expire is let through unchecked.
  if (p->txnType == kTxnTypeSelective) {
    if (needsAuth(action) && !AuthToBackup(p, attr, fs)) reason = kRcNotAuthorized;
    if (reason == kRcOk && inSet(action, {1, 4, 23, 30, 2})) {
      if (attr->inclExcl == 0)
        reason = kRcExcluded;
      else if (backupGroup(attr) == nullptr)
        reason = kRcNoCopyGroup;
    }
    if (reason == kRcExcluded && needsAuth(action) && p->info != nullptr &&
        p->info->backupType == kBackupTypeSilentExclude)
      return kRcOk;  // skipped without a report; the entry is used again
  } else if (p->txnType == kTxnTypeIncremental && action != kTxnActExpire) {
    if (backupGroup(attr) == nullptr) reason = kRcNoCopyGroup;
    // Counted once no rejection is possible any more, since a rejected object would otherwise use
    // up room that mustClose sets aside for renames.
    if (reason == kRcOk && fs->doRename == 1) p->renameCount += 1;
  }
  if (reason != kRcOk) return rejectItem(prod, item, reason);

  acceptItem(p, estimate);
  if (action != kTxnActExpire) {
    UpdateTxnDestInfo(p, action, attr, estimate);
    if (const S_copyGroup* cg = backupGroup(attr); cg != nullptr)
      if (UpdateLastDest(p, estimate, cg->destination) != kRcOk) return kRcNoMemory;
  }
  // Recorded after acceptance, so a rejected object cannot tie the batch to its group. The next
  // call compares its own id with this one.
  p->batchGroupObjId = groupIdOf(fs);
  return kRcOk;
}

int tlBackUpdAttr(txnProducerObject_t* prod, int action, backupSpec* spec, Attrib* attr,
                  int extraArg, fileSpec_t* fileSpec) {
  txnPrivProducer_t* p = privOf(prod);
  fileSpec_t* fs = specOf(spec, fileSpec);
  if (p == nullptr || fs == nullptr || attr == nullptr) return kRcBadParm;
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgUpdAttr, action, fsName(fs), hlName(fs), llName(fs),
                extraArg);
  const bool data = isDataAction(action);
  const uint64_t estimate = data ? fioApproxSize(attr) : 0;
  // The group rule is off here, and an action without data brings no destination, so such updates
  // can share a batch with objects bound for any destination.
  int rc = closeIfNeeded(
      prod, CloseQuestion{estimate, fs, false, 0, data ? backupGroup(attr) : nullptr},
      kMsgQueueFailed);
  if (rc != kRcOk) return rc;

  ItemArgs a;
  a.action = action;
  a.spec = fs;
  a.attr = attr;
  a.extraArg = extraArg;
  a.estimate = estimate;
  a.compressState = p->compressState;
  TxnBlock* item = InitializeTxnItem(p, a, &rc);
  if (item == nullptr) return failBatch(prod, rc, kMsgQueueFailed);

  int reason = kRcOk;
  // The checks apply to selective runs and to actions that need authorisation. Everything else
  // goes to the other branch, where a rename is counted against the object limit.
  if (p->txnType == kTxnTypeSelective && needsAuth(action)) {
    if (!AuthToBackup(p, attr, fs))
      reason = kRcNotAuthorized;
    else if (attr->inclExcl == 0)
      reason = kRcExcluded;
    else if (backupGroup(attr) == nullptr)
      reason = kRcNoCopyGroup;
  } else if (fs->doRename == 1) {
    p->renameCount += 1;
  }
  if (reason != kRcOk) return rejectItem(prod, item, reason);

  acceptItem(p, estimate);
  UpdateTxnDestInfo(p, action, attr, estimate);
  if (const S_copyGroup* cg = backupGroup(attr); cg != nullptr)
    if (UpdateLastDest(p, estimate, cg->destination) != kRcOk) return kRcNoMemory;
  return kRcOk;
}

int tlArchFile(txnProducerObject_t* prod, int action, backupSpec* spec, Attrib* attr,
               ServerAttrib* srvAttr, const char* description, fileSpec_t* fileSpec) {
  txnPrivProducer_t* p = privOf(prod);
  fileSpec_t* fs = specOf(spec, fileSpec);
  if (p == nullptr || fs == nullptr || attr == nullptr) return kRcBadParm;
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgArchFile, action, fsName(fs), hlName(fs), llName(fs),
                static_cast<int>(p->txnListCount));

  int rc;
  if (p->sparseTree != 0) {
    // A directory archived on its own is solved with its own path, which
    // archives it; a file only needs its parents.
    const bool ownPath = action == kTxnActArchive &&
                         (attr->type & kAttrKindMask) == kAttrKindDirectory;
    if (ownPath) p->reportDirs = 0;
    // With files only, and a session whose function 18 is set, no parents are sent and the solving
    // is skipped. A directory then goes on below as an ordinary item instead of returning early.
    if (p->filesOnly == 1 && p->sess != nullptr && p->sess->sessTestFuncMap(18) != 0) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_TXN,
                                    "Archive using V2ARCHIVE option: sending only files.\n");
    } else {
      rc = solveFor(prod, spec, kSparseArchive, description, fs, ownPath);
      if (rc != kRcOk) {
        tlAbort(prod);
        if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, kMsgArchSolveFailed, rc);
        noticeBatch(p, rc);
        return rc;
      }
      if (ownPath) return kRcOk;
    }
  }

  const uint64_t estimate = fioApproxSize(attr);
  // The files-only setting belongs to the archive, not to one batch.
  const uint8_t filesOnly = p->filesOnly;
  rc = closeIfNeeded(prod, CloseQuestion{estimate, fs, false, 0, archiveGroup(attr)},
                     kMsgArchQueueFailed);
  p->filesOnly = filesOnly;
  if (rc != kRcOk) return rc;

  ItemArgs a;
  a.action = action;
  a.spec = fs;
  a.attr = attr;
  a.description = description;
  a.srvAttr = srvAttr;
  a.estimate = estimate;
  a.compressState = p->compressState;
  TxnBlock* item = InitializeTxnItem(p, a, &rc);
  if (item == nullptr) return failBatch(prod, rc, kMsgArchQueueFailed);

  KeyRingHolder ring;
  rc = FulfillKeyPasswordNeeds(p, item, fs, &ring);
  if (rc != kRcOk) return rejectItem(prod, item, rc);

  // Exclusion wins over a missing copy group: with copyGroup 0 and inclExcl 0 the first test fails
  // and the second reports 185. Reason 186 is left for objects that are included but have no
  // archive copy group.
  if (attr->copyGroup == 0 && attr->inclExcl != 0) return rejectItem(prod, item, kRcNoArchCopyGroup);
  if (attr->inclExcl == 0) return rejectItem(prod, item, kRcExcluded);

  acceptItem(p, estimate);
  UpdateTxnDestInfo(p, action, attr, estimate);
  if (const S_copyGroup* cg = archiveGroup(attr); cg != nullptr)
    if (UpdateLastDest(p, estimate, cg->destination) != kRcOk) return kRcNoMemory;
  return kRcOk;
}

int tlArchDel(txnProducerObject_t* prod, fileSpec_t* fileSpec, Attrib* attr, uint64_t objId) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr || fileSpec == nullptr || attr == nullptr) return kRcBadParm;
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgArchDel, fsName(fileSpec), hlName(fileSpec),
                llName(fileSpec), static_cast<unsigned long long>(objId));
  // A delete has no size, so it does not add to the byte total, and a batch of deletes is closed
  // by the object limit.
  int rc = closeIfNeeded(prod, CloseQuestion{0, fileSpec, false, 0, nullptr}, kMsgArchDelFailed);
  if (rc != kRcOk) return rc;
  ItemArgs a;
  a.action = kTxnActArchDel;
  a.spec = fileSpec;
  a.attr = attr;
  a.objId = objId;
  a.compressState = p->compressState;
  if (InitializeTxnItem(p, a, &rc) == nullptr) return failBatch(prod, rc, kMsgArchDelFailed);
  acceptItem(p, 0);
  return kRcOk;
}

int tlBackRebind(txnProducerObject_t* prod, fileSpec_t* fileSpec, Attrib* attr,
                 uint32_t mgmtClassArg) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr || fileSpec == nullptr || attr == nullptr) return kRcBadParm;
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgRebind, fsName(fileSpec), hlName(fileSpec),
                llName(fileSpec), mgmtClassArg);
  int rc = closeIfNeeded(prod, CloseQuestion{0, fileSpec, false, 0, nullptr}, kMsgRebindFailed);
  if (rc != kRcOk) return rc;
  ItemArgs a;
  a.action = kTxnActRebind;
  a.spec = fileSpec;
  a.attr = attr;
  a.rebindArg = mgmtClassArg;
  a.compressState = p->compressState;
  if (InitializeTxnItem(p, a, &rc) == nullptr) return failBatch(prod, rc, kMsgRebindFailed);
  acceptItem(p, 0);
  // The rename takes effect on the limit check of the next item, as this one was tested before it
  // was counted.
  if (fileSpec->doRename == 1) p->renameCount += 1;
  return kRcOk;
}

int tlMigrObj(txnProducerObject_t* prod, int action, fileSpec_t* fileSpec, Attrib* attr,
              int extraArg, int* rejectRc) {
  txnPrivProducer_t* p = privOf(prod);
  // Rejection and acceptance can both return 0, so rejectRc is how the caller tells them apart. It
  // is cleared before the argument check and therefore holds a defined value on every path.
  if (rejectRc != nullptr) *rejectRc = 0;
  if (p == nullptr || fileSpec == nullptr || attr == nullptr) return kRcBadParm;
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgMigrObj, action, fsName(fileSpec), hlName(fileSpec),
                llName(fileSpec), static_cast<int>(p->txnListCount));
  const bool single = action == kTxnActMigrate;
  uint64_t estimate = 0;
  // Bits 3 and 4 of flags form a small state. When it is not 0 the object counts as having no data
  // to send, so flags 0x08 or 0x10 leave the estimate at 0.
  if (single && (attr->flags & 0x18) == 0) estimate = fioApproxSize(attr);

  int rc = kRcOk;
  // A migrated object travels alone: anything already in the batch is sent first, and the object
  // itself is queued at the end of this function. Other actions gather until the object limit is
  // reached.
  if ((single && p->txnListCount != 0) || (!single && p->txnListCount >= p->objLimit)) {
    rc = QueueTransaction(prod, 0);
    if (rc != kRcOk) return failBatch(prod, rc, kMsgMigrObjFailed);
  }
  // Added after the possible queueing above, which resets the total to 0. If the object is
  // rejected the amount is taken off again below.
  p->byteTotal += estimate;

  ItemArgs a;
  a.action = action;
  a.spec = fileSpec;
  a.attr = attr;
  a.extraArg = extraArg;
  a.estimate = estimate;
  a.compressState = p->compressState;
  TxnBlock* item = InitializeTxnItem(p, a, &rc);
  if (item == nullptr) return failBatch(prod, rc, kMsgMigrObjFailed);

  if (single) {
    int reason = kRcOk;
    if (attr->boundClass != nullptr && attr->boundClass->spaceMgTech == 3)
      reason = kRcMigrNoSpaceMgmt;
    else if (((attr->flags >> 3) & 0x3) == 2)
      reason = kRcMigrSenderCode;
    else if (attr->inclExcl == 0)
      reason = kRcExcluded;
    else if (attr->inclExcl == 4)
      reason = kRcMigrImplicitExcl;
    if (reason != kRcOk) {
      if (rejectRc != nullptr) *rejectRc = reason;
      p->byteTotal -= estimate;
      int answer = rejectItem(prod, item, reason);
      if (answer != kRcOk)
        TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlMigrObj: Callback returned %d\n", answer);
      return answer;
    }
  }
  p->txnListCount += 1;
  // The batch keeps the migration destination and the file space name of its first object, copied
  // into the pool so that they live as long as the batch.
  if (p->batchDest == nullptr && attr->boundClass != nullptr) {
    p->batchDest = mpStrDup(p->pool, orEmpty(attr->boundClass->migDest));
    if (p->batchDest == nullptr) return failBatch(prod, kRcNoMemory, kMsgMigrObjFailed);
  }
  if (p->migrFsName == nullptr) {
    p->migrFsName = mpStrDup(p->pool, fsName(fileSpec));
    if (p->migrFsName == nullptr) return failBatch(prod, kRcNoMemory, kMsgMigrObjFailed);
  }
  if (single) {
    rc = QueueTransaction(prod, 0);
    if (rc != kRcOk) return failBatch(prod, rc, kMsgMigrObjFailed);
  }
  return kRcOk;
}

int tlMigrDel(txnProducerObject_t* prod, fileSpec_t* fileSpec, Attrib* attr) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr || fileSpec == nullptr || attr == nullptr) return kRcBadParm;
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgMigrDel, fsName(fileSpec), hlName(fileSpec),
                llName(fileSpec), static_cast<int>(p->txnListCount));
  int rc = kRcOk;
  if (p->byteTotal > p->byteLimit || p->txnListCount >= p->objLimit) {
    rc = QueueTransaction(prod, 0);
    if (rc != kRcOk) return failBatch(prod, rc, kMsgMigrDelFailed);
  }
  ItemArgs a;
  a.action = kTxnActMigrDel;
  a.spec = fileSpec;
  a.attr = attr;
  a.compressState = p->compressState;
  if (InitializeTxnItem(p, a, &rc) == nullptr) return failBatch(prod, rc, kMsgMigrDelFailed);
  acceptItem(p, 0);
  return kRcOk;
}

int tlBackImage(txnProducerObject_t* prod, int action) {
  return singleItem(prod, action, "tlBackImage");
}
int tlMonitorProcess(txnProducerObject_t* prod) {
  return singleItem(prod, kTxnActMonitor, "tlMonitorProcess");
}
int tlBackVdm(txnProducerObject_t* prod, int action) {
  return singleItem(prod, action, "tlBackVdm");
}
int tlBackKelbase(txnProducerObject_t* prod, int action) {
  return singleItem(prod, action, "tlBackKelbase");
}

// ---- Batch control -------------------------------------------------------------

int tlFlush(txnProducerObject_t* prod) {
  // Sends the batch as it stands. Unlike tlEnd it neither removes duplicates nor aborts or reports
  // with 71 on failure, so the caller has to act on the returned code.
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return kRcBadParm;
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgQueued, "tlFlush", static_cast<int>(p->txnListCount));
  int rc = QueueTransaction(prod, 0);
  if (rc != kRcOk && TR_TXN) trNlsPrintf(__FILE__, __LINE__, kMsgEndFailed, "tlFlush", rc);
  return rc;
}

int tlEnd(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return kRcBadParm;
  if (TR_TXN)
    trNlsPrintf(__FILE__, __LINE__, kMsgQueued, "tlEnd", static_cast<int>(p->txnListCount));
  // After an abort or a finished producer there is no batch left to send. That is not an error
  // here, so a caller may end a batch that has already been aborted.
  if (p->pool < 1) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlEnd, mempool already deleted.\n");
    return kRcOk;
  }
  SpTrDestroy(p);
  // Duplicates must go before the queueing, because afterwards the list belongs to the transaction
  // and may already be in a consumer's hands.
  tlMakeListUnique(prod);
  int rc = QueueTransaction(prod, 0);
  p->txnListCount = 0;
  p->renameCount = 0;
  p->byteTotal = 0;
  p->migrCallback = nullptr;
  if (rc != kRcOk) {
    tlAbort(prod);
    if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, kMsgEndFailed, "tlEnd", rc);
    noticeBatch(p, rc);
  }
  return rc;
}

void tlAbort(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return;
  if (TR_TXN) trNlsPrintf(__FILE__, __LINE__, kMsgAbort, static_cast<int>(p->txnListCount));
  SpTrDestroy(p);
  // Each item of a migration batch is reported before the pool is destroyed, as the items live in
  // it. The answers are ignored, since the abort can no longer be stopped.
  if (p->txnType == kTxnTypeMigration && p->callback != nullptr && p->migrCallback != nullptr &&
      p->itemList != nullptr) {
    for (llNode_t* n = p->itemList->GetNextItem(p->itemList, nullptr); n != nullptr;
         n = p->itemList->GetNextItem(p->itemList, n))
      p->migrCallback(kCodeFailed, static_cast<TxnBlock*>(n->data), p->cbData);
  }
  tlDestroyMP(prod);
  p->itemList = nullptr;
  p->txnListCount = 0;
  p->renameCount = 0;
  p->byteTotal = 0;
  p->migrCallback = nullptr;
}

namespace {

// The positions are noted before the sort and keyed by the item's address, which sorting the list
// nodes does not change.
struct SortContext {
  std::unordered_map<const TxnBlock*, size_t> position;
  bool caseSensitive = true;
};

const char* itemName(const TxnBlock* item) {
  return item->fileSpec == nullptr ? "" : orEmpty(fmGetFullName(item->fileSpec));
}

int compareNames(const char* a, const char* b, bool caseSensitive) {
  return caseSensitive ? std::strcmp(a, b) : strcasecmp(a, b);
}

// Equal names keep their list order, so that the later of two duplicates is
// the one that stays.
int SortCompare(const void* a, const void* b, void* argument) {
  auto* ctx = static_cast<SortContext*>(argument);
  auto* ia = static_cast<const TxnBlock*>(static_cast<const llNode_t*>(a)->data);
  auto* ib = static_cast<const TxnBlock*>(static_cast<const llNode_t*>(b)->data);
  int c = compareNames(itemName(ia), itemName(ib), ctx->caseSensitive);
  if (c != 0) return c;
  // With /b, /a and /a at positions 0, 1 and 2, the names of the last two are equal and 1 sorts
  // before 2. The result is /a from 1, /a from 2, /b.
  size_t pa = ctx->position[ia], pb = ctx->position[ib];
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

bool caseSensitiveItem(const TxnBlock* item) {
  return item->fileSpec == nullptr || item->fileSpec->bIsFSCaseSensitive != 0;
}

}  // namespace

int tlMakeListUnique(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr || p->itemList == nullptr) return kRcOk;
  LinkedList_t* list = p->itemList;
  TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlMakeListUnique(): enter with %d items\n",
                                static_cast<int>(p->txnListCount));
  if (list->GetNumItems(list) <= 1) return kRcOk;
  dropSpareEntries(p);
  // Asked again because the list may have held one accepted item and one spare entry, which leaves
  // nothing to compare.
  if (list->GetNumItems(list) <= 1) return kRcOk;

  SortContext ctx;
  size_t index = 0;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
    ctx.position[static_cast<const TxnBlock*>(n->data)] = index++;
  ctx.caseSensitive = caseSensitiveItem(static_cast<const TxnBlock*>(list->head->data));
  list->SortList(list, SortCompare, &ctx);
  TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlMakeListUnique(): finished sort.\n");

  llNode_t* prev = list->GetNextItem(list, nullptr);
  while (prev != nullptr) {
    llNode_t* next = list->GetNextItem(list, prev);
    if (next == nullptr) break;
    auto* earlier = static_cast<TxnBlock*>(prev->data);
    auto* later = static_cast<TxnBlock*>(next->data);
    // Sorting has put equal names side by side, so comparing neighbours is enough. The earlier one
    // is deleted and the later becomes prev, so of three equal names the first two go and the
    // third stays.
    if (compareNames(itemName(earlier), itemName(later), caseSensitiveItem(earlier)) == 0) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlMakeListUnique(): found duplicate entry '%s'\n",
                                    itemName(earlier));
      // The callback runs before the entry is deleted and must not keep the node. Its answer is
      // not used: the duplicate is removed in either case.
      if (p->callback != nullptr) p->callback(kCodeRemoved, earlier, p->cbData);
      list->DeleteItem(list, prev);
      if (p->txnListCount > 0) p->txnListCount -= 1;
    }
    prev = next;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlMakeListUnique(): exit with %d items\n",
                                static_cast<int>(p->txnListCount));
  return kRcOk;
}

int tlRemoveDirEntries(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr || p->itemList == nullptr) return kRcOk;
  LinkedList_t* list = p->itemList;
  TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlRemoveDirEntries(): enter with %d items\n",
                                static_cast<int>(p->txnListCount));
  dropSpareEntries(p);
  llNode_t* n = list->GetNextItem(list, nullptr);
  while (n != nullptr) {
    // The successor is fetched before the node can be deleted, since a deleted node cannot be
    // asked for the next one.
    llNode_t* next = list->GetNextItem(list, n);
    auto* item = static_cast<TxnBlock*>(n->data);
    if ((item->attrib.type & kAttrKindMask) == kAttrKindDirectory) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlRemoveDirEntries(): found directory entry '%s'\n",
                                    itemName(item));
      if (p->callback != nullptr) p->callback(kCodeRemoved, item, p->cbData);
      list->DeleteItem(list, n);
      if (p->txnListCount > 0) p->txnListCount -= 1;
    }
    n = next;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_TXN, "tlRemoveDirEntries(): exit with %d items\n",
                                static_cast<int>(p->txnListCount));
  return kRcOk;
}

int tlInsertObjId(txnProducerObject_t* prod, uint64_t objId, uint64_t groupObjId) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr || p->pool < 1) return kRcNoMemory;
  if (p->objIdList == nullptr) {
    p->objIdList = new_LinkedList(nullptr, p->pool);
    if (p->objIdList == nullptr) return kRcNoMemory;
  }
  // The list stores pointers, so the number gets its own cell in the batch's pool. It therefore
  // goes to the consumer with the transaction and needs no separate release.
  auto* id = static_cast<uint64_t*>(mpAlloc(p->pool, sizeof(uint64_t)));
  if (id == nullptr) return kRcNoMemory;
  *id = objId;
  if (p->objIdList->InsertAtBottom(p->objIdList, id) == nullptr) return kRcNoMemory;
  // One group id serves the whole list, and the last call decides it.
  p->groupObjId = groupObjId;
  return kRcOk;
}

int QueueTransaction(txnProducerObject_t* prod, int last) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return kRcBadParm;
  if (p->pool < 1 || p->itemList == nullptr) return kRcNoMemory;
  // The transaction is allocated inside the very pool it carries, so destroying that pool also
  // ends the transaction. A failure up to this point leaves the batch open and still owned by the
  // producer, whereas a failed insert further down does not.
  auto* txn = static_cast<txnSpec_t*>(mpAlloc(p->pool, sizeof(txnSpec_t)));
  if (txn == nullptr) return kRcNoMemory;
  std::memset(static_cast<void*>(txn), 0, sizeof(txnSpec_t));
  // Done before the list and its count are copied, so that both describe the same items.
  dropSpareEntries(p);
  txn->txnList = p->itemList;
  txn->txnListCount = p->txnListCount;
  txn->objIdList = p->objIdList;
  txn->groupObjId = p->groupObjId;
  txn->pool = p->pool;
  txn->byteTotal = p->byteTotal;
  txn->txnType = p->txnType;
  txn->compressAlways = p->compressAlways;
  txn->groupFlag = p->groupFlag;
  std::memcpy(txn->groupCode, p->groupCode, sizeof(txn->groupCode));
  txn->groupType = p->groupType;
  txn->initArg = p->initArg;
  txn->leaderSpec = p->leaderSpec;
  txn->leaderAttr = p->leaderAttr;
  txn->objLimit = p->objLimit;
  txn->vote = 1;
  txn->destInfo = p->destInfo;
  txn->info = p->info;
  txn->filesOnly = p->filesOnly;
  txn->pluginObj = p->pluginObj;

  // A record still pending from an earlier failure is finished now rather
  // than forgotten.
  if (p->openTxn != nullptr) {
    txnSpec_t* old = p->openTxn;
    p->openTxn = nullptr;
    tlPostProcessTxnSpec(nullptr, old, kRcPendingTxn, nullptr);
  }
  // Marks the transaction as built but not yet delivered. If the insert fails it stays here, and
  // the next QueueTransaction or tlDeleteProducerTxn finishes it with 125.
  p->openTxn = txn;

  if (p->info != nullptr && p->info->mutex != nullptr) {
    // Counted before the insert, because a consumer may take the transaction and finish it before
    // fifoQinsert returns. Several threads share the record, so count and last flag change
    // together under its mutex.
    pkAcquireMutex(p->info->mutex);
    p->info->txnCount += 1;
    p->info->lastTxn = last;
    pkReleaseMutex(p->info->mutex);
  }

  dsStartTimer(p->confirmTimer, kConfirmSeconds);
  int rc;
  if (p->txnQ == nullptr) {
    rc = kRcBadParm;
  } else {
    // A consumer sharing the session must be able to send while this
    // thread waits on a full queue.
    int levels = releaseSessionLock(p->sess);
    rc = p->txnQ->fifoQinsert(p->txnQ, txn);
    retakeSessionLock(p->sess, levels);
  }
  // From here the batch's pool is the transaction's, queued or pending.
  p->pool = -1;
  p->itemList = nullptr;
  p->objIdList = nullptr;
  // A failed insert leaves the producer without a pool. It needs tlInit before it can take objects
  // again; until then building an item returns 109.
  if (rc != kRcOk) return rc;
  // The transaction may already have been processed and its pool destroyed, so txn must not be
  // read after a successful insert.
  p->openTxn = nullptr;

  int pingRc = kRcOk;
  // The lock is merely tried: if another thread holds the session, the ping is skipped instead of
  // waiting. The thread's own levels were restored above, and the one taken here is given back
  // right after the ping.
  if (dsHasTimerPopped(p->confirmTimer) != 0 && p->sess != nullptr &&
      p->sess->sessLock(TRYLOCK) == 0) {
    pingRc = pingAfterWait(prod);
    p->sess->sessLock(FREELOCK);
  }
  // The next batch is opened even when the ping failed. A positive ping result is then returned in
  // preference to the set-up's, although the transaction itself did reach the queue.
  int initRc = tlInit(prod, p->initArg);
  if (pingRc > 0) return pingRc;
  return initRc;
}

int tlSetProdFinished(txnProducerObject_t* prod, int value) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return kRcBadParm;
  if (p->info != nullptr) p->info->prodFinished = value;
  int rc = kRcOk;
  // The closing transaction needs a pool of its own. If the last batch was aborted or lost there
  // is none, so one is opened first.
  if (p->pool == -1) rc = tlInit(prod, p->initArg);
  if (rc == kRcOk) {
    // With the count at 0, QueueTransaction drops every entry still in the list. What is queued is
    // an empty transaction whose purpose is to carry the last flag of 1 into the info record.
    p->txnListCount = 0;
    p->renameCount = 0;
    p->byteTotal = 0;
    rc = QueueTransaction(prod, 1);
  }
  // Cleared after the queueing, which still reads it for the count and the transaction. The empty
  // batch that a successful insert opened is then destroyed, leaving the producer without a pool.
  p->info = nullptr;
  p->itemList = nullptr;
  tlDestroyMP(prod);
  return rc;
}

int tlProducerSessLock(fifoObject* q, Sess_o* sess) {
  if (sess == nullptr) return kRcBadParm;
  timeval start{}, end{};
  GetTod(&start);
  int rc = sess->sessLock(GETLOCK);
  GetTod(&end);
  // The time spent waiting for the session lock is passed as a negative change, which takes it off
  // the queue's wait time. A wait of 30 milliseconds is passed as -30. Without a queue the lock is
  // still taken.
  if (q != nullptr) q->fifoQchangeWaitTime(q, -core::fifoWaitMilliseconds(start, end));
  return rc;
}

int tlHandleReopenCallBackProd(Sess_o*, int reason, void* prodArg, const char* text) {
  auto* prod = static_cast<txnProducerObject_t*>(prodArg);
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr || p->callback == nullptr) return kRcGoOn;
  static constexpr int kCodes[] = {72, 73, 80, 81, 82};
  // Reasons 1 to 5 are translated through the table, so 3 becomes 80. Any other reason is handed
  // on unchanged, which also keeps the index within the table.
  int code = reason >= 1 && reason <= 5 ? kCodes[reason - 1] : reason;
  // The record lives on the stack and is passed under the callback's block type, so the callback
  // must read it according to the code and not keep the pointer.
  reopenTextRec_t rec{0, 0, nullptr, text};
  return p->callback(code, reinterpret_cast<TxnBlock*>(&rec), p->cbData);
}
