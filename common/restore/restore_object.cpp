/*
 * Creates, fills and releases the state record of a restore consumer, and the request list that
 * files specifications by kind. Both constructors start from zeroed memory and, when a later step
 * fails, pass the half-built object to its own delete function, which skips null members. Objects
 * given to the setters are kept as bare pointers and not released here, so they must outlive their
 * use through the record. The request list's operations are reached through function pointers and
 * find their list with getRequestList.
 */
#include "common/restore/restore_object.h"

#include "common/comm/session.h"
#include "common/core/hash_table.h"
#include "common/core/linked_list.h"
#include "common/core/lzw.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/localdb/dir_tree.h"
#include "common/options/client_options.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_call_script.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadKind = 131;

// A cast without a test: the functions using it dereference the result at once, so restObj must
// point to a live RestorePrivObject_t.
RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

// The result of rsRecord is dropped, so it cannot stop a setter, which has already stored its
// value.
void recordSet(const char* name, void* restObj) {
  restore::rsRecord(name, restObj, nullptr, 0, 0);
}

}  // namespace

RestorePrivObject_t* new_RestoreObj(Sess_o* sess, rpType_t rpType, rsCallback_t callback,
                                    void* userData) {
  // Asked before the first allocation, so a non-zero answer leaves nothing to release.
  if (restore::rsRecord("new_RestoreObj", nullptr, nullptr, rpType, 0) != 0) return nullptr;
  auto* restObj = static_cast<RestorePrivObject_t*>(
      vltCalloc(1, sizeof(RestorePrivObject_t), __FILE__, __LINE__));
  if (restObj == nullptr) return nullptr;
  // Must precede any call of delete_RestoreObj: rmDestroyMemPool takes every value but -1 for a
  // live pool, the zero from vltCalloc included.
  restObj->listPool = -1;
  restObj->callback = callback;
  restObj->cbUserData = userData;
  restObj->sess = sess;
  restObj->rpType = rpType;
  restObj->objState = 1;
  restObj->cbData =
      static_cast<rCallBackData*>(vltCalloc(1, sizeof(rCallBackData), __FILE__, __LINE__));
  // Each step runs only when the one before it succeeded, so a failure at any of them leaves
  // dataBuf null and the single test below catches it.
  if (restObj->cbData != nullptr) restObj->expandObj = cmNewExpansion();
  if (restObj->expandObj != nullptr) {
    restObj->dataBufSize = sess != nullptr && sess->sessGetBool(40) ? kRsLargeDataBufSize
                                                                     : kRsDataBufSize;
    restObj->dataBuf =
        static_cast<uint8_t*>(vltMalloc(restObj->dataBufSize, __FILE__, __LINE__));
  }
  if (restObj->dataBuf == nullptr) {
    delete_RestoreObj(restObj);
    return nullptr;
  }
  clientOptions* opts = sess != nullptr ? sess->sessOptions : nullptr;
  // A null session or null options end in the quiet state, as does any tapePrompt other than 1.
  restObj->mountWaitState =
      opts != nullptr && opts->tapePrompt == 1 ? kRsMountWaitAsk : kRsMountWaitQuiet;
  restObj->mediaName1[0] = '\0';
  restObj->mediaName2[0] = '\0';
  return restObj;
}

void delete_RestoreObj(RestorePrivObject_t* restObj) {
  if (restObj == nullptr) return;
  if (restObj->restList != nullptr) vltFree(restObj->restList, __FILE__, __LINE__);
  restObj->restList = nullptr;
  restObj->hlCount = 0;
  // Works on members of the record, so it has to run before the record itself is freed.
  rmDestroyMemPool(restObj);
  if (restObj->cbData != nullptr) vltFree(restObj->cbData, __FILE__, __LINE__);
  if (restObj->expandObj != nullptr) cmDeleteExpansion(restObj->expandObj);
  if (restObj->dataBuf != nullptr) vltFree(restObj->dataBuf, __FILE__, __LINE__);
  if (restObj->dirTree != nullptr) dtDestroy(restObj->dirTree);
  vltFree(restObj, __FILE__, __LINE__);
}

// Each member is reset once released, so a second call does nothing; delete_RestoreObj can
// therefore follow a caller that ended the pool earlier.
void rmDestroyMemPool(void* restObject) {
  RestorePrivObject_t* o = obj(restObject);
  if (o->nameTable != nullptr) hsDestroyTable(o->nameTable);
  o->nameTable = nullptr;
  if (o->listPool != -1) vltpDestroy(o->listPool, __FILE__, __LINE__);
  o->listPool = -1;
  o->groupObj = nullptr;  // it lived in the pool
}

void rmSetrpType(void* restObj, rpType_t rpType) { obj(restObj)->rpType = rpType; }
// dataBufSize and mountWaitState were chosen from the constructor's session and are not worked out
// again here.
void rmSetSession(void* restObj, Sess_o* sess) { obj(restObj)->sess = sess; }
void rmSetCallback(void* restObj, rsCallback_t callback) { obj(restObj)->callback = callback; }
void rmSetActiveState(void* restObj, uint8_t state) { obj(restObj)->objState = state; }
void rmSetObjectType(void* restObj, uint8_t type) { obj(restObj)->objType = type; }

void rmSetIdObj(void* restObj, idObject_t* idObj) {
  obj(restObj)->idObj = idObj;
  recordSet("rmSetIdObj", restObj);
}
void rmSetDcListObj(void* restObj, dcListObj_t* list) {
  obj(restObj)->dcListObj = list;
  recordSet("rmSetDcListObj", restObj);
}
void rmSetDcSubPath(void* restObj, char* path) {
  obj(restObj)->dcSubPath = path;
  recordSet("rmSetDcSubPath", restObj);
}
void rmSetKeyRingObj(void* restObj, keyRingObject* keyRing) {
  obj(restObj)->keyRing = keyRing;
  recordSet("rmSetKeyRingObj", restObj);
}
void rmSetSystemObj(void* restObj, DccSystemObjectList* list) {
  obj(restObj)->sysObjList = list;
  recordSet("rmSetSystemObj", restObj);
}
void rmSetMonQueue(void* restObj, fifoObject* queue) {
  obj(restObj)->monQueue = queue;
  recordSet("rmSetMonQueue", restObj);
}
void rmSetRestCont(void* restObj, DccRestoreController* controller) {
  obj(restObj)->restCont = controller;
  recordSet("rmSetRestCont", restObj);
}
void rmSetRestGlobalData(void* restObj, DccRestoreGlobalData* data) {
  obj(restObj)->restGlobalData = data;
  recordSet("rmSetRestGlobalData", restObj);
}
void rmSetReqListObj(void* restObj, RequestListObj_t* list) {
  obj(restObj)->reqListObj = list;
  recordSet("rmSetReqListObj", restObj);
}
void rmSetParentAttr(void* restObj, DFcgLinkedList* list, MutexDesc* mutex) {
  obj(restObj)->parentAttrList = list;
  obj(restObj)->parentAttrMutex = mutex;
  recordSet("rmSetParentAttr", restObj);
}

void rmSetRebootMsg(void* restObj, int32_t msg) {
  RestorePrivObject_t* o = obj(restObj);
  // Only 0 and kRsRebootAdvised give way; any other message holds against later calls.
  if (o->rebootMsg == 0 || o->rebootMsg == kRsRebootAdvised) o->rebootMsg = msg;
}
int32_t rmGetRebootMsg(void* restObj) { return obj(restObj)->rebootMsg; }
// Bits add up over calls: 1 and then 4 leave 5, and a later 0 clears nothing.
void rmSetRestartMsg(void* restObj, uint32_t bits) { obj(restObj)->restartMsg |= bits; }
uint32_t rmGetReStartMsg(void* restObj) { return obj(restObj)->restartMsg; }
int32_t rmGetCommonMsg(void* restObj) { return obj(restObj)->commonMsg; }
uint32_t rmGetListSize(void* restObj) { return obj(restObj)->listSize; }

// The position in kRlKindOrder is the position in lists: kind 3 sits at index 1, kind 8 at index
// 5. Kind 5 matches nothing and gives 131 with a null list. A caller may pass a null list to ask
// only whether the kind is served.
int getRequestList(RequestListObj_t* o, int kind, LinkedList_t** list) {
  for (int i = 0; i < kRlKinds; i++) {
    if (kRlKindOrder[i] == kind) {
      if (list != nullptr) *list = o->lists[i];
      return 0;
    }
  }
  if (list != nullptr) *list = nullptr;
  return kRcBadKind;
}

namespace {

int addRequestItem(RequestListObj_t* o, RestoreSpec_t* spec, int kind) {
  LinkedList_t* list = nullptr;
  int rc = getRequestList(o, kind, &list);
  if (rc != 0) return rc;
  return llInsertAtBottom(list, spec) != nullptr ? 0 : kRcNoMemory;
}

RestoreSpec_t* getRequestItem(RequestListObj_t* o, uint32_t index, int kind) {
  LinkedList_t* list = nullptr;
  if (getRequestList(o, kind, &list) != 0) return nullptr;
  llNode_t* node = llGetItemAt(list, index);
  return node != nullptr ? static_cast<RestoreSpec_t*>(llGetData(list, node)) : nullptr;
}

// A kind without a list counts as 0, the same as an empty list, so a loop over the count passes it
// by.
uint32_t getNumRequestItems(RequestListObj_t* o, int kind) {
  LinkedList_t* list = nullptr;
  if (getRequestList(o, kind, &list) != 0) return 0;
  return llGetNumItems(list);
}

}  // namespace

RequestListObj_t* new_RequestListObj(void) {
  if (restore::rsRecord("new_RequestListObj", nullptr, nullptr, 0, 0) != 0) return nullptr;
  auto* o = static_cast<RequestListObj_t*>(
      vltCalloc(1, sizeof(RequestListObj_t), __FILE__, __LINE__));
  if (o == nullptr) return nullptr;
  o->addRequestItem = addRequestItem;
  o->getRequestItem = getRequestItem;
  o->getNumRequestItems = getNumRequestItems;
  // Points into this same allocation, so a bytewise copy of the record would still use the
  // original's table.
  o->lists = o->table;
  for (int i = 0; i < kRlKinds; i++) {
    // The null stands where an item delete function could be given: the lists do not release the
    // specifications filed in them.
    o->lists[i] = new_LinkedList(nullptr, 0);
    if (o->lists[i] == nullptr) {
      delete_RequestListObj(o);
      return nullptr;
    }
  }
  return o;
}

void delete_RequestListObj(RequestListObj_t* o) {
  if (o == nullptr) return;
  for (int i = 0; i < kRlKinds; i++) {
    // Null for the kinds a failed constructor had not reached.
    if (o->lists[i] != nullptr) delete_LinkedList(o->lists[i]);
  }
  vltFree(o, __FILE__, __LINE__);
}
