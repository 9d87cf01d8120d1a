// RestorePrivObject_t: the state of one restore consumer that every restore
// routine receives first, with the objects the restore controller shares
// among its consumers. RequestListObj_t: the queued specifications filed by
// request kind, for the request processing to work kind by kind.
// In-memory records of our own 64-bit layout.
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
struct LinkedList_t;
struct PrivDirTree;
struct RestEntry_t;
struct rpGroupObj_t;
struct cmExpand_t;
struct hsTable_t;
namespace restore {
class HeldDirAttribs;
}

// The restore status callback: code, record, user data, value, bytes, time
// (microseconds), kind.
typedef int (*rsCallback_t)(int code, rCallBackData* data, void* userData, int value,
                            uint64_t bytes, double time, int kind);

// Request kinds served by a request list, in the order of its table; the
// NAS, mail-database and database-product kinds (5, 6, 7) have no list.
inline constexpr int kRlKinds = 6;
inline constexpr int kRlKindOrder[kRlKinds] = {0, 3, 1, 2, 4, 8};

struct RequestListObj_t {
  int (*addRequestItem)(RequestListObj_t* obj, RestoreSpec_t* spec, int kind);
  RestoreSpec_t* (*getRequestItem)(RequestListObj_t* obj, uint32_t index, int kind);
  uint32_t (*getNumRequestItems)(RequestListObj_t* obj, int kind);
  LinkedList_t** lists;  // the table that follows the object
  LinkedList_t* table[kRlKinds];
};

struct RestorePrivObject_t {
  Sess_o* sess;
  rpType_t rpType;
  uint8_t objState;      // 1 active, 2 inactive, 255 any
  uint8_t objType;       // 1 file, 2 directory, 11 or 12 groups, 255 any
  RestEntry_t** restList;
  hsTable_t* nameTable;
  rCallBackData* cbData;  // zeroed, tracked heap
  void* cbUserData;
  int32_t hlCount;
  int32_t listCursor;  // non-zero while the list is worked
  uint32_t listSize;
  uint32_t listCapacity;
  int32_t listExtra;
  int32_t listPool;  // -1 when none
  cmExpand_t* expandObj;
  uint8_t* dataBuf;
  uint32_t dataBufSize;
  PrivDirTree* dirTree;
  int32_t mountWaitState;  // 908 ask before a mount, 909 wait quietly
  char mediaName1[101];
  char mediaName2[107];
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
  // Shared by the consumers of one restore: directory attributes set when
  // the last of them ends (null: set at once).
  restore::HeldDirAttribs* heldDirAttribs;
  rsCallback_t callback;
  int32_t rebootMsg;    // 0, 956 or 957
  uint32_t restartMsg;  // restart conditions
  int32_t commonMsg;
  // The overwrite decision for the object in hand (0 keep an existing file,
  // 1 replace it, 2 replace it even when read-only): one consumer's answer
  // never reaches another's object.
  uint8_t overWrite;
  // Of this system's own: the entry a classic retrieval had in hand when its
  // session was lost, or null; it is reported failed when the session does
  // not come back.
  RestEntry_t* cutEntry;
  // The list's group object, or null when it holds no groups.
  rpGroupObj_t* groupObj;
};

// Null when any part cannot be had (or a test scripts a failure of the call),
// with what was made released.
RestorePrivObject_t* new_RestoreObj(Sess_o* sess, rpType_t rpType, rsCallback_t callback,
                                    void* userData);
void delete_RestoreObj(RestorePrivObject_t* restObj);

// Ends the restore list's name table and pool, keeping the object.
void rmDestroyMemPool(void* restObj);

void rmSetrpType(void* restObj, rpType_t rpType);
void rmSetSession(void* restObj, Sess_o* sess);
void rmSetCallback(void* restObj, rsCallback_t callback);
void rmSetActiveState(void* restObj, uint8_t state);
void rmSetObjectType(void* restObj, uint8_t type);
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
int32_t rmGetCommonMsg(void* restObj);
uint32_t rmGetListSize(void* restObj);

// Null when memory runs out (or a test scripts a failure of the call).
RequestListObj_t* new_RequestListObj(void);
// Null is accepted; the specifications filed are not touched.
void delete_RequestListObj(RequestListObj_t* list);
// 0 and the kind's list, or 131 for a kind without a list.
int getRequestList(RequestListObj_t* obj, int kind, LinkedList_t** list);
