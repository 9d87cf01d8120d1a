// RestorePrivObject_t: the state of one restore consumer that every restore
// routine receives first, with the objects the restore controller shares
// among its consumers. RequestListObj_t: the request list of the restore
// processing.
//
// Incomplete: only the fields the restore controller and its consumers set
// and read; the restore list, the data buffers and the directory tree come
// with the restore specification and restore object.
#pragma once

#include <cstdint>

#include "common/restore/restore_spec.h"

class DFcgLinkedList;
class DccRestoreController;
class DccRestoreGlobalData;
class DccSystemObjectList;
class Sess_o;
struct MutexDesc;
struct dcListObj_t;
struct fifoObject;
struct idObject_t;
struct keyRingObject;
struct rCallBackData;

// The restore status callback: code, record, user data, value, bytes, time
// (microseconds), kind.
typedef int (*rsCallback_t)(int code, rCallBackData* data, void* userData, int value,
                            uint64_t bytes, double time, int kind);

struct RequestListObj_t {
  int32_t requests;  // requests filed
};

struct RestorePrivObject_t {
  Sess_o* sess;
  rpType_t rpType;
  uint8_t objState;      // 1 active
  rCallBackData* cbData;  // zeroed, tracked heap
  void* cbUserData;
  RequestListObj_t* reqListObj;
  keyRingObject* keyRing;
  DccSystemObjectList* sysObjList;
  idObject_t* idObj;
  dcListObj_t* dcListObj;
  char* dcSubPath;
  fifoObject* monQueue;
  DccRestoreGlobalData* restGlobalData;
  DccRestoreController* restCont;
  DFcgLinkedList* parentAttrList;
  MutexDesc* parentAttrMutex;
  rsCallback_t callback;
  int32_t rebootMsg;    // 0, 956 or 957
  uint32_t restartMsg;  // restart conditions
  int32_t commonMsg;
};

// Null when memory runs out (or a test scripts a failure of the call).
RestorePrivObject_t* new_RestoreObj(Sess_o* sess, rpType_t rpType, rsCallback_t callback,
                                    void* userData);
void delete_RestoreObj(RestorePrivObject_t* restObj);

void rmSetIdObj(void* restObj, idObject_t* idObj);
void rmSetDcListObj(void* restObj, dcListObj_t* list);
void rmSetDcSubPath(void* restObj, char* path);
void rmSetKeyRingObj(void* restObj, keyRingObject* keyRing);
void rmSetSystemObj(void* restObj, DccSystemObjectList* list);
void rmSetMonQueue(void* restObj, fifoObject* queue);
void rmSetRestCont(void* restObj, DccRestoreController* controller);
void rmSetRestGlobalData(void* restObj, DccRestoreGlobalData* data);
void rmSetReqListObj(void* restObj, RequestListObj_t* list);
void rmSetParentAttr(void* restObj, DFcgLinkedList* list, MutexDesc* mutex);
// 957 once set stays; 956 only replaces 0.
void rmSetRebootMsg(void* restObj, int32_t msg);
int32_t rmGetRebootMsg(void* restObj);
void rmSetRestartMsg(void* restObj, uint32_t bits);
uint32_t rmGetReStartMsg(void* restObj);

// Null when memory runs out (or a test scripts a failure of the call).
RequestListObj_t* new_RequestListObj(void);
void delete_RequestListObj(RequestListObj_t* list);
