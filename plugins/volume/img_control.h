// The image plug-in's state: one process-wide piImgGlobalObj, reached through
// the exported piImgglobalObjP, and one CtrlObject per image handle in the
// global object's slot array (the slot index is the handle; slot 0 is the
// init entry). Both are memory-only records in this build's own layout; the
// words the handle's threads share are atomics.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "plugins/volume/img_array.h"
#include "plugins/volume/img_threads.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/volume_types.h"

class ClientUtil;
class DFcgQueue;
struct imgConditionBundle;
struct imgSnapStatus;

struct CtrlObject {
  uint32_t imgHandle;
  uint32_t apiHandle;  // 0 in the init entry
  uint16_t opKind;     // 2 init, 3 opened, 4 backup, 5 restore, 6-8 query
  ImgFileHandle fileHandle;
  lvAttrib volAttr;
  uint32_t queryType;  // 16 none, 10 just opened, 4 local, 3 restore get
  volume::DFcgTimer* timer;
  int32_t queryCursor;
  fsDevObj* fsDevTable;
  void* xferBuffer;
  uint32_t xferWord1;
  uint32_t xferWord2;
  uint32_t sendWord;
  std::atomic<int16_t> producerRc;
  std::atomic<int16_t> consumerRc;
  std::atomic<uint32_t> producerDone;
  std::atomic<uint32_t> consumerDone;
  DFcgQueue* queueObjP;
  std::atomic<uint32_t> threadParked;
  uint32_t updateWord;
  uint32_t serverOption;  // 1: the backup is sent as a group
  char nameArea[33];
  uint32_t isStatic;
  uint32_t imageGapSize;
  dsStruct64_t groupLeaderId;
  char groupTag[128];  // not empty while a backup group is open
  dsStruct64_t groupSizeTotal;
  char obiFileName[2305];
  char obdFileName[2305];
  uint64_t obiFileSize;
  uint64_t obdFileSize;
  void* obfBuffer;
  uint32_t snapCacheSize;
  uint32_t blockPreSnapCmd;
  char preSnapCmd[1280];
  uint32_t blockPostSnapCmd;
  char postSnapCmd[1280];
  char snapCacheLocation[2305];
  uint32_t snapSetHandle;
  uint32_t snapHandle;
  uint32_t snapStarted;
  uint32_t snapInitialized;
  uint32_t snapSetInitialized;
  uint32_t fsIdleRetries;
  uint32_t fsIdleWait;
  uint32_t fsIdleWaitMin;
  uint32_t fsIdleMinSet;
  uint32_t useSnapshotSet;
  imgSnapStatus* snapStatus;
  // 1 while a send reads no snapshot volume (the OBD file, sent after the
  // snapshot has ended): the movers then do not stop on its status.
  std::atomic<uint32_t> snapStatusIgnored;
  // Counts the status threads started on this control object; only the
  // latest one writes the status block (an earlier snapshot's thread that
  // ends late must not stop the next backup).
  std::atomic<uint32_t> snapGeneration;
  void* snapVolList;
  void* snapCbThreadData;
  void* snapPluginObj;
  uint64_t volDataSizeEstimate;
  uint64_t obfDataSizeEstimate;
  std::atomic<uint32_t> bUseCondition;
  imgConditionBundle* waitThreadCb;
  imgConditionBundle* conThreadCb;
  std::atomic<uint32_t> consumerWaiting;
  imgConditionBundle* prodThreadCb;
  std::atomic<uint32_t> producerWaiting;
  uint32_t srcBlkToSkip;
  uint32_t dstBlkToSkip;
  uint32_t snapProvider;  // 13: none
  void* snapCallbackBlock;
  // Entry calls running on the handle: termination waits for a worker to
  // park only while one runs.
  std::atomic<uint32_t> activeCalls;
};

// The array's copy callback of an insert: builds a control object in slot
// memory from a template control object (its apiHandle, opKind, fileHandle,
// volAttr, queryType, serverOption and snapProvider).
void AddCtrlObj(void* item, const void* data, int16_t index);
// Frees what a control object owns (timer, buffers, bundles, status and
// callback blocks), leaving the slot to its array.
void FreeCtrlObjParts(CtrlObject* ctrl);
// The compare callback of the look-up by API handle.
dsCompare_t SearchOnHandle(const void* item, const void* key);

// Replaces the updatable fields of current's slot under the handle-array
// mutex (apiHandle, opKind, fileHandle, volAttr, queryType and queryCursor
// unless the template holds all bits set there; the update word and the name
// area): 0; 4103 when the lock fails; 4106 when the slot is free.
int16_t piUpdateImgCtrlObj(const CtrlObject* templ, const CtrlObject* current);

// Counts an entry call on a handle for as long as it lives.
class HandleCall {
 public:
  explicit HandleCall(CtrlObject* ctrl) : ctrl_(ctrl) {
    if (ctrl_ != nullptr) ctrl_->activeCalls.fetch_add(1);
  }
  ~HandleCall() {
    if (ctrl_ != nullptr) ctrl_->activeCalls.fetch_sub(1);
  }
  HandleCall(const HandleCall&) = delete;
  HandleCall& operator=(const HandleCall&) = delete;

 private:
  CtrlObject* ctrl_;
};

class piImgGlobalObj {
 public:
  // Both mutexes made, function map 1, version 6.1.5, the API version
  // queried, an empty handle array. ok() is false when a part is missing.
  piImgGlobalObj();
  ~piImgGlobalObj();
  piImgGlobalObj(const piImgGlobalObj&) = delete;
  piImgGlobalObj& operator=(const piImgGlobalObj&) = delete;
  bool ok() const { return ctrlArray != nullptr && mutexesMade_; }

  uint32_t GetFuncMap() const { return funcMap; }
  void UpdFuncMap(uint32_t bits) { funcMap |= bits; }
  const char* GetMsgFile() const { return msgFile; }
  void SetMsgFile(const char* name);
  piVersion_t GetLibVer() const { return libVersion; }
  kvdApiVersionEx* GetApiVer() { return &apiVersion; }
  vltBool_t GetInitialized() const { return initialized.load(); }
  void SetInitialized(vltBool_t value) { initialized.store(value); }
  ClientUtil* GetClientUtil() const { return clientUtil; }
  void SetClientUtil(ClientUtil* util) { clientUtil = util; }
  uint8_t GetTraceFlag(int traceClass) const { return traceFlags[traceClass]; }
  void SetTraceFlags(const uint8_t flags[4]);
  // 4104 when the plug-in's version is below the caller's, else 0.
  int16_t CmppiImgLibVer(const piVersion_t& caller) const;
  DFcgArray* AccessctrlObj() { return ctrlArray; }
  int LockMutex();
  void UnLockMutex();

 private:
  uint32_t funcMap;
  char msgFile[1025];
  piVersion_t libVersion;
  kvdApiVersionEx apiVersion;
  pthread_mutex_t ctrlMutex;
  std::atomic<vltBool_t> initialized;
  uint8_t traceFlags[4];
  DFcgArray* ctrlArray;
  ClientUtil* clientUtil;
  uint32_t reserved;
  pthread_mutex_t secondMutex;
  bool mutexesMade_ = false;
};

// The handle's control object, or null for a free, unknown or zero slot.
CtrlObject* imgCtrlObj(uint32_t imgHandle);
