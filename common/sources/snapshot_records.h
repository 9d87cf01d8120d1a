// The records that pass between the snapshot-provider object and a snapshot
// plug-in (type 9), and the plug-in's entry points as the object calls them.
//
// The system lays the records with pointers out for 32-bit pointers; this
// build keeps every field and its order with natural x86_64 alignment, so the
// pointer fields and what follows them move. Records without pointers keep
// their offsets. All offsets are pinned below; separately built plug-ins
// depend on them.
//
// kvdSnapVolumeList_t, 120 bytes (texts NUL-ended, owned by the node):
//   0 2 version          8 8 next           16 8 source volume name
//   24 8 second source   32 8 third text    40 8 first number pair
//   48 8 target volume   56 8 second target 64 8 second number pair
//   72 4 number          76 2 number        80 8 fourth text
//   88 8 fifth text      96 8 mount point  104 2 number  106 2 number
//   108 8 third number pair (copied only together with the fourth text)
// kvdSnapshotOptions_t, 64 bytes: 0 2 version, 4 4 cache size, 8 8 cache
//   location, 16 8 pre-snapshot command, 24 8 post-snapshot command, 32 4
//   file-system idle wait, 36 4 idle wait minimum, 40 4 idle minimum set,
//   44 4 idle retries, 48 4 snapshot type, 52 4 set argument, 56 4 spare.
// kvdSnapshotData_t, 9236 bytes: 0 2 version (2), 4 4 command result, 8 4
//   flag, 12 2 inner version (1), four names of 2305 bytes at 14, 2319, 4624
//   and 6929 (the snapshot volume name first).
// kvdSnapshotErrorInfo_t, 2312 bytes: the error text from 8.
// kvdSnapshotSetInfo_t, 2305 bytes.
// Action request, 16 bytes: 0 2 version (1), 4 4 action code, 8 8 input.
// Action response, 16 bytes: 0 4 word (0), 8 8 output.
// Status record, 12 bytes: 0 2 version (1), 4 4 status, 8 4 raw result.
// Criteria block, 20 bytes: 0 2 stVersion, 4 4 stackPos, 8 4 snapProvider,
//   12 4 funcMap, 16 4 fsMap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform/plugin_interface.h"

struct kvdSnapVolumeList_t {
  uint16_t version;
  kvdSnapVolumeList_t* next;
  char* srcVolName;
  char* srcText2;
  char* srcText3;
  uint32_t pair1[2];
  char* tgtVolName;  // null: the provider's default
  char* tgtText2;
  uint32_t pair2[2];
  uint32_t number1;
  uint16_t number2;
  char* text4;
  char* text5;
  char* mountPointName;
  uint16_t number3;
  uint16_t number4;
  uint32_t pair3[2];
};

struct kvdSnapshotOptions_t {
  uint16_t version;
  uint32_t cacheSize;
  char* cacheLocation;
  char* preSnapshotCmd;
  char* postSnapshotCmd;
  uint32_t fsIdleWait;
  uint32_t idleWaitMin;
  int32_t idleMinSet;
  uint32_t idleRetries;
  uint32_t snapshotType;
  uint32_t setArg;  // the set call's argument
  uint32_t spare;
};

inline constexpr int kSnapNameSize = 2305;

struct kvdSnapshotData_t {
  uint16_t version;  // 2
  int32_t cmdResult;
  int32_t flag;
  uint16_t innerVersion;  // 1
  char snapVolName[kSnapNameSize];
  char name2[kSnapNameSize];
  char name3[kSnapNameSize];
  char name4[kSnapNameSize];
};

struct kvdSnapshotErrorInfo_t {
  uint16_t version;
  uint8_t reserved[6];
  char errorText[2304];
};

struct kvdSnapshotSetInfo_t {
  char data[kSnapNameSize];
};

struct kvdSnapshotActionReq_t {
  uint16_t version;  // 1
  int32_t actionCode;
  void* input;
};

struct kvdSnapshotActionResp_t {
  int32_t word;  // 0
  void* output;
};

struct kvdSnapshotStatus_t {
  uint16_t version;  // 1
  int32_t status;    // 0 still running
  int32_t result;    // raw plug-in result
};

struct piSnapCriteria_t {
  uint16_t stVersion;
  uint16_t unused;
  int32_t stackPos;
  int32_t snapProvider;
  uint32_t funcMap;
  uint32_t fsMap;
};

// ---- The entry points, by slot ----------------------------------------------
inline constexpr int kSnapSlotInitialize = 2;
inline constexpr int kSnapSlotInitializeSet = 3;
inline constexpr int kSnapSlotTerminate = 4;
inline constexpr int kSnapSlotStart = 5;
inline constexpr int kSnapSlotEnd = 6;
inline constexpr int kSnapSlotOBFGetInfo = 7;
inline constexpr int kSnapSlotStatus = 8;
inline constexpr int kSnapSlotPostStart = 9;
inline constexpr int kSnapSlotPreStart = 10;
inline constexpr int kSnapSlotErrorInfo = 11;
inline constexpr int kSnapSlotCancel = 12;
inline constexpr int kSnapSlotAction = 13;

// Mode of kvdInitializeSnapshot: a single snapshot, or a pass of a set.
inline constexpr int kSnapModeSingle = 0;
inline constexpr int kSnapModeSetFirst = 1;
inline constexpr int kSnapModeSetSecond = 2;

typedef int16_t (*kvdInitializeSnapshot_t)(kvdSnapVolumeList_t* volume,
                                           kvdSnapshotOptions_t* options, int mode,
                                           uint32_t* handle, uint32_t setHandle);
typedef int16_t (*kvdInitializeSnapshotSet_t)(kvdSnapshotSetInfo_t* info,
                                              kvdSnapshotOptions_t* options, int phase,
                                              uint32_t* setHandle);
typedef int16_t (*kvdTerminateSnapshot_t)(uint32_t handle);
typedef int16_t (*kvdStartSnapshot_t)(uint32_t handle, kvdSnapshotData_t* data);
typedef int16_t (*kvdEndSnapshot_t)(uint32_t handle, int flag);
typedef int16_t (*kvdSnapshotStatusCallback_t)(uint32_t handle, kvdSnapshotStatus_t* status);
typedef int16_t (*kvdPostStartSnapshot_t)(uint32_t handle, kvdSnapshotData_t* data);
typedef int16_t (*kvdPreStartSnapshot_t)(uint32_t handle, kvdSnapshotData_t* data);
typedef int16_t (*kvdSnapshotGetErrorInfo_t)(uint32_t handle, kvdSnapshotErrorInfo_t* info);
typedef int16_t (*kvdCancelSnapshot_t)(uint32_t handle, uint32_t snapshotType);
typedef int16_t (*kvdSnapshotAction_t)(uint32_t handle, kvdSnapshotActionReq_t* request,
                                       kvdSnapshotActionResp_t* response);

// The slot's entry as its own type (null stays null).
template <typename F>
inline F snapEntry(const Plugin_t* plugin, int slot) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(plugin->funcs.slot[slot]));
}

// ---- The layouts, pinned ------------------------------------------------------
static_assert(offsetof(kvdSnapVolumeList_t, next) == 8);
static_assert(offsetof(kvdSnapVolumeList_t, srcVolName) == 16);
static_assert(offsetof(kvdSnapVolumeList_t, srcText2) == 24);
static_assert(offsetof(kvdSnapVolumeList_t, srcText3) == 32);
static_assert(offsetof(kvdSnapVolumeList_t, pair1) == 40);
static_assert(offsetof(kvdSnapVolumeList_t, tgtVolName) == 48);
static_assert(offsetof(kvdSnapVolumeList_t, tgtText2) == 56);
static_assert(offsetof(kvdSnapVolumeList_t, pair2) == 64);
static_assert(offsetof(kvdSnapVolumeList_t, number1) == 72);
static_assert(offsetof(kvdSnapVolumeList_t, number2) == 76);
static_assert(offsetof(kvdSnapVolumeList_t, text4) == 80);
static_assert(offsetof(kvdSnapVolumeList_t, text5) == 88);
static_assert(offsetof(kvdSnapVolumeList_t, mountPointName) == 96);
static_assert(offsetof(kvdSnapVolumeList_t, number3) == 104);
static_assert(offsetof(kvdSnapVolumeList_t, number4) == 106);
static_assert(offsetof(kvdSnapVolumeList_t, pair3) == 108);
static_assert(sizeof(kvdSnapVolumeList_t) == 120);

static_assert(offsetof(kvdSnapshotOptions_t, cacheSize) == 4);
static_assert(offsetof(kvdSnapshotOptions_t, cacheLocation) == 8);
static_assert(offsetof(kvdSnapshotOptions_t, preSnapshotCmd) == 16);
static_assert(offsetof(kvdSnapshotOptions_t, postSnapshotCmd) == 24);
static_assert(offsetof(kvdSnapshotOptions_t, fsIdleWait) == 32);
static_assert(offsetof(kvdSnapshotOptions_t, idleWaitMin) == 36);
static_assert(offsetof(kvdSnapshotOptions_t, idleMinSet) == 40);
static_assert(offsetof(kvdSnapshotOptions_t, idleRetries) == 44);
static_assert(offsetof(kvdSnapshotOptions_t, snapshotType) == 48);
static_assert(offsetof(kvdSnapshotOptions_t, setArg) == 52);
static_assert(sizeof(kvdSnapshotOptions_t) == 64);

static_assert(offsetof(kvdSnapshotData_t, cmdResult) == 4);
static_assert(offsetof(kvdSnapshotData_t, flag) == 8);
static_assert(offsetof(kvdSnapshotData_t, innerVersion) == 12);
static_assert(offsetof(kvdSnapshotData_t, snapVolName) == 14);
static_assert(offsetof(kvdSnapshotData_t, name2) == 2319);
static_assert(offsetof(kvdSnapshotData_t, name3) == 4624);
static_assert(offsetof(kvdSnapshotData_t, name4) == 6929);
static_assert(sizeof(kvdSnapshotData_t) == 9236);

static_assert(offsetof(kvdSnapshotErrorInfo_t, errorText) == 8);
static_assert(sizeof(kvdSnapshotErrorInfo_t) == 2312);
static_assert(sizeof(kvdSnapshotSetInfo_t) == 2305);

static_assert(offsetof(kvdSnapshotActionReq_t, actionCode) == 4);
static_assert(offsetof(kvdSnapshotActionReq_t, input) == 8);
static_assert(sizeof(kvdSnapshotActionReq_t) == 16);
static_assert(offsetof(kvdSnapshotActionResp_t, output) == 8);
static_assert(sizeof(kvdSnapshotActionResp_t) == 16);

static_assert(offsetof(kvdSnapshotStatus_t, status) == 4);
static_assert(offsetof(kvdSnapshotStatus_t, result) == 8);
static_assert(sizeof(kvdSnapshotStatus_t) == 12);

static_assert(offsetof(piSnapCriteria_t, stackPos) == 4);
static_assert(offsetof(piSnapCriteria_t, snapProvider) == 8);
static_assert(offsetof(piSnapCriteria_t, funcMap) == 12);
static_assert(offsetof(piSnapCriteria_t, fsMap) == 16);
static_assert(sizeof(piSnapCriteria_t) == kPiSpecificBlockSize);
