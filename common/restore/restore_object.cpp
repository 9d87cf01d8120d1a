#include "common/restore/restore_object.h"

#include "common/core/tracked_memory.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_call_script.h"

namespace {

RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

void recordSet(const char* name, void* restObj) {
  restore::rsRecord(name, restObj, nullptr, 0, 0);
}

}  // namespace

RestorePrivObject_t* new_RestoreObj(Sess_o* sess, rpType_t rpType, rsCallback_t callback,
                                    void* userData) {
  if (restore::rsRecord("new_RestoreObj", nullptr, nullptr, rpType, 0) != 0) return nullptr;
  auto* restObj = static_cast<RestorePrivObject_t*>(
      vltCalloc(1, sizeof(RestorePrivObject_t), __FILE__, __LINE__));
  if (restObj == nullptr) return nullptr;
  restObj->cbData =
      static_cast<rCallBackData*>(vltCalloc(1, sizeof(rCallBackData), __FILE__, __LINE__));
  if (restObj->cbData == nullptr) {
    vltFree(restObj, __FILE__, __LINE__);
    return nullptr;
  }
  restObj->sess = sess;
  restObj->rpType = rpType;
  restObj->objState = 1;
  restObj->callback = callback;
  restObj->cbUserData = userData;
  return restObj;
}

void delete_RestoreObj(RestorePrivObject_t* restObj) {
  if (restObj == nullptr) return;
  vltFree(restObj->cbData, __FILE__, __LINE__);
  vltFree(restObj, __FILE__, __LINE__);
}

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
  if (o->rebootMsg == 0 || o->rebootMsg == 956) o->rebootMsg = msg;
}
int32_t rmGetRebootMsg(void* restObj) { return obj(restObj)->rebootMsg; }
void rmSetRestartMsg(void* restObj, uint32_t bits) { obj(restObj)->restartMsg |= bits; }
uint32_t rmGetReStartMsg(void* restObj) { return obj(restObj)->restartMsg; }

RequestListObj_t* new_RequestListObj(void) {
  if (restore::rsRecord("new_RequestListObj", nullptr, nullptr, 0, 0) != 0) return nullptr;
  return static_cast<RequestListObj_t*>(
      vltCalloc(1, sizeof(RequestListObj_t), __FILE__, __LINE__));
}

void delete_RequestListObj(RequestListObj_t* list) {
  if (list != nullptr) vltFree(list, __FILE__, __LINE__);
}
