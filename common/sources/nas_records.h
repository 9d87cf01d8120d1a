// The records that pass between the NAS front end and the NAS plug-in
// (plug-in type 8, libPiFiler): the request and answer blocks of its entry
// points, the remote-operation report, the sign-on relay blocks and the
// progress callback. The plug-in includes this header with
// plugin_interface.h and client_util.h, and nothing else of the host.
//
// The system lays these records out for 32-bit pointers; this build keeps
// every field and its order, sizes the texts as the system does (terminator
// included) and gives the fields natural x86_64 alignment, pointers 8 bytes.
// The offsets are pinned by static_assert at the end and never change: a
// plug-in built apart from the host depends on them.
//
// Entry slots of the type (piFunctions_t): 0 piNasInit, 1 piTerminate,
// 2 piNasBeginQuery, 3 piNasClose, 4 piNasEndQuery, 5 piNasGet,
// 6 piNasGetQueryResp, 7 piNasOpen, 8 piNasSend, 9 piNasSignOnAsAdmin,
// 10 piNasSignOnAuthEx, 11 piNasSoAuthResult, 12 piNasBeginVerifierUpdate,
// 13 piNasVerifierUpdate, 14 piNasDelete, 15 piNasLoadToc. Every entry
// answers a signed 16-bit code, 0 for success; piNasSend and piNasGet take
// the progress callback as a third argument (null for a send).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform/plugin_interface.h"

struct nasObject_t;
struct LinkedList_t;

namespace nas_slot {
inline constexpr int kInit = 0;
inline constexpr int kTerminate = 1;
inline constexpr int kBeginQuery = 2;
inline constexpr int kClose = 3;
inline constexpr int kEndQuery = 4;
inline constexpr int kGet = 5;
inline constexpr int kGetQueryResp = 6;
inline constexpr int kOpen = 7;
inline constexpr int kSend = 8;
inline constexpr int kSignOnAsAdmin = 9;
inline constexpr int kSignOnAuthEx = 10;
inline constexpr int kSoAuthResult = 11;
inline constexpr int kBeginVerifierUpdate = 12;
inline constexpr int kVerifierUpdate = 13;
inline constexpr int kDelete = 14;
inline constexpr int kLoadToc = 15;
}  // namespace nas_slot

// Text sizes, terminator included.
inline constexpr int kNasPathSize = 1280;     // the init record's paths
inline constexpr int kNasNameSize = 65;       // node, owner, password, user names
inline constexpr int kNasAppTypeSize = 34;
inline constexpr int kNasSignOnAppTypeSize = 17;
inline constexpr int kNasOptionsSize = 1025;  // the open request's option string
inline constexpr int kNasFsNameSize = 1025;
inline constexpr int kNasHlNameSize = 1025;
inline constexpr int kNasLlNameSize = 257;
inline constexpr int kNasObjInfoSize = 255;
inline constexpr int kNasFsTypeSize = 34;
inline constexpr int kNasOptionValueSize = 1025;
inline constexpr int kNasTokenSize = 32;
inline constexpr int kNasRelayBlockSize = 64;
inline constexpr int kNasVerifierBlock1Size = 66;
inline constexpr int kNasRelayDateSize = 7;

// The plug-in's query answers: one more response may follow, no more
// responses.
inline constexpr int16_t kNasRcMoreData = 4123;
inline constexpr int16_t kNasRcFinished = 4122;

// Query kinds (piNasQueryType_t).
inline constexpr int32_t kNasQueryImages = 1;
inline constexpr int32_t kNasQueryFileSpaces = 2;
inline constexpr int32_t kNasQueryFilerFs = 7;
inline constexpr int32_t kNasQueryOptionValues = 8;

// Backup types of the send request.
inline constexpr uint8_t kNasBackupFull = 13;
inline constexpr uint8_t kNasBackupDifferential = 14;

// Callback kinds of the restore request and the progress callback.
inline constexpr int32_t kNasCbBackup = 0;
inline constexpr int32_t kNasCbRestore = 1;

// The plug-in's own date fields.
struct piNasDate_t {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

// ---- Initialisation (the init argument of piInitIn_t) ------------------------

struct piNasInitIn_t {
  uint16_t stVersion;      // 1
  uint16_t clientVersion;  // 6
  uint16_t clientRelease;  // 1
  uint16_t clientLevel;    // 5
  char installDir[kNasPathSize];
  char userOptionsFile[kNasPathSize];
  char logDir[kNasPathSize];
  char errorLogName[kNasPathSize];
  char** argv;  // the program's argument vector
};

// The init answer, written into the host's piInitOut_t: the version and the
// plug-in's version (version x 100 + release x 10 + level).
struct piNasInitOut_t {
  uint16_t stVersion;  // 1
  uint16_t libVersion;
};

// ---- Open and close -----------------------------------------------------------

struct piNasOpenIn {
  uint16_t stVersion;  // 1
  char clientNode[kNasNameSize];
  char clientOwner[kNasNameSize];     // left empty
  char clientPassword[kNasNameSize];  // left empty
  char userName[kNasNameSize];
  char userPassword[kNasNameSize];
  char appType[kNasAppTypeSize];  // "KVDNAS"
  char options[kNasOptionsSize];
};

struct piNasOpenOut {
  uint16_t stVersion;
  uint32_t handle;
};

// The request of piNasClose, piNasEndQuery and piNasGetQueryResp.
struct piNasHandleIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
};

struct piNasStatusOut {
  uint16_t stVersion;
  uint32_t status;
};

// ---- Queries --------------------------------------------------------------------

struct piNasBeginQueryIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  int32_t queryType;
  char queryName[kNasFsNameSize];
  char nodeName[kNasNameSize];
  char fsName[kNasFsNameSize];
  char hlName[kNasHlNameSize];
  char llName[kNasLlNameSize];
  uint8_t objInfo[kNasObjInfoSize];  // the first bytes of the chosen image's
  uint8_t objType;                   // 253 unless the agent set one
  uint8_t objState;                  // 1 active, 255 active and inactive
  uint8_t zero;
  char owner[kNasNameSize];  // left empty
  piNasDate_t pitDate;
  int32_t objTypeValue;
};

struct piNasGetQueryRespOut {
  uint16_t stVersion;  // 2, set by the front
  int32_t queryType;
  char fsName[kNasFsNameSize];
  char hlName[kNasHlNameSize];
  char llName[kNasLlNameSize];
  uint8_t objState;
  uint32_t objIdHi;
  uint32_t objIdLo;
  uint16_t objInfoLen;
  uint8_t objInfo[kNasObjInfoSize];
  uint32_t sizeEstimateHi;
  uint32_t sizeEstimateLo;
  uint32_t fsOccupancyHi;
  uint32_t fsOccupancyLo;
  uint32_t fsCapacityHi;
  uint32_t fsCapacityLo;
  char fsType[kNasFsTypeSize];
  piNasDate_t fullBackupDate;
  char optionValue[kNasOptionValueSize];  // kind 8
};

// ---- Backup and restore --------------------------------------------------------

struct piNasSendIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  int32_t reserved;  // 0
  char fsName[kNasFsNameSize];
  char hlName[kNasHlNameSize];  // "/NAS"
  char llName[kNasLlNameSize];  // "/IMAGE"
  char fsType[kNasFsTypeSize];
  uint8_t zero;
  uint8_t backupType;  // kNasBackupFull or kNasBackupDifferential
  uint32_t fsOccupancyHi;
  uint32_t fsOccupancyLo;
  uint32_t fsCapacityHi;
  uint32_t fsCapacityLo;
  char nodeName[kNasNameSize];
  uint8_t tocOption;  // 0 NO, 1 YES, 2 PREFERRED
  int32_t tocGiven;
};

// The remote-operation report of a send.
struct piNasSendOut {
  uint16_t stVersion;
  uint32_t processId;
  piNasDate_t startTime;
  uint8_t opToken[kNasTokenSize];
  uint8_t unread;
  uint8_t moverType;
  uint8_t opType;
  char srcFsName[kNasFsNameSize];
  char srcHlName[kNasHlNameSize];
  char srcLlName[kNasLlNameSize];
  uint32_t totalBytesHi;
  uint32_t totalBytesLo;
  char nodeName[kNasNameSize];
  char adminName[kNasNameSize];
  uint8_t status;
  uint8_t abortReasonCode;
  uint8_t status3;
};

// The remote-operation report of a restore.
struct piNasGetOut {
  uint16_t stVersion;
  uint32_t processId;
  piNasDate_t startTime;
  uint8_t opToken[kNasTokenSize];
  uint8_t unread;
  uint8_t moverType;
  uint8_t opType;
  char srcFsName[kNasFsNameSize];
  char srcHlName[kNasHlNameSize];
  char srcLlName[kNasLlNameSize];
  char destFsName[kNasFsNameSize];
  char destHlName[kNasHlNameSize];
  char destLlName[kNasLlNameSize];
  uint32_t totalBytesHi;
  uint32_t totalBytesLo;
  char nodeName[kNasNameSize];
  char adminName[kNasNameSize];
  uint8_t status;
  uint8_t abortReasonCode;
  uint8_t status3;
};

struct piNasGetIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  char srcFsName[kNasFsNameSize];
  char destFsName[kNasFsNameSize];
  char mark1;  // 'X'
  char mark2;  // 'X'
  int32_t zero1;
  uint32_t objIdHi;
  uint32_t objIdLo;
  uint16_t objInfoLen;
  uint8_t objInfo[kNasObjInfoSize];
  void* cbData;
  int32_t zero2;
  int32_t cbKind;  // kNasCbRestore
  uint16_t one;    // 1
  nasObject_t* nasObj;
  uint32_t bufferSize;  // 262144
  uint32_t sizeEstimateHi;
  uint32_t sizeEstimateLo;
  char nodeName[kNasNameSize];
  void* restoreChain;  // a chain of piNasRestoreEntry_t, or null: restore by object id
};

// One image object of a restore chain (piNasGetIn.restoreChain): the fields
// go to the server's retrieve request in this order.
struct piNasRestoreEntry_t {
  uint32_t fsId;
  uint8_t objType;
  char hlName[kNasHlNameSize];
  char llName[258];
  uint32_t objIdHi;
  uint32_t objIdLo;
  uint8_t objState;
  uint32_t tocSetToken;
  piNasRestoreEntry_t* next;  // null ends the chain
};

// What a plug-in reports to the front's progress routine.
struct piNasCallBackIn {
  uint16_t stVersion;
  uint32_t bytesProcessedHi;
  uint32_t bytesProcessedLo;
  int32_t cbType;
  int32_t cbKind;  // kNasCbBackup, any other value restore
  char* objName;
  uint32_t objSizeHi;
  uint32_t objSizeLo;
  nasObject_t* nasObj;
};

struct piNasCallBackOut {
  uint16_t stVersion;  // 1
  int32_t abort;       // 0 continue, 1 stop
};

typedef void (*piNasCallBack_t)(piNasCallBackIn* in, piNasCallBackOut* out);
typedef int16_t (*piNasSendFunc_t)(piNasSendIn* in, piNasSendOut* out, piNasCallBack_t callback);
typedef int16_t (*piNasGetFunc_t)(piNasGetIn* in, piNasGetOut* out, piNasCallBack_t callback);

// ---- Delete and table of contents -----------------------------------------------

struct piNasDeleteIn_t {
  uint16_t stVersion;  // 1
  uint32_t handle;
  char fsName[kNasFsNameSize];
  char hlName[kNasHlNameSize];  // left empty
  char llName[kNasLlNameSize];  // left empty
  int32_t deleteType;
  uint8_t repository;
  uint32_t objIdHi;  // 0
  uint32_t objIdLo;  // 0
};

struct piNasDeleteOut_t {
  uint16_t stVersion;
};

struct piNasLoadTocIn_t {
  uint16_t stVersion;  // 1
  uint32_t handle;
  uint8_t action;
  LinkedList_t* list;
  uint32_t tocSetToken;
  uint32_t passValue;  // the caller's value, passed through
};

struct piNasLoadTocOut_t {
  uint16_t stVersion;
  uint32_t tocSetToken;
  uint8_t status;
  uint16_t abortReasonCode;
  uint8_t percentComplete;
  uint16_t statusQryDelay;
};

// ---- The sign-on relay ------------------------------------------------------------

struct piNasSignOnAsAdminIn {
  uint16_t stVersion;  // 1
  char clientNode[kNasNameSize];   // with PASSWORDACCESS GENERATE only
  char clientOwner[kNasNameSize];  // empty
  char userName[kNasNameSize];
  char userPassword[kNasNameSize];
  char appType[kNasSignOnAppTypeSize];  // "KVDNAS"
  char options[kNasOptionsSize];
};

struct piNasSignOnAsAdminOut {
  uint16_t stVersion;
  uint32_t handle;
  uint16_t sessValue;  // becomes session attribute 49
};

struct piNasSignOnAuthExIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  uint8_t block1[kNasRelayBlockSize];
  uint32_t length1;
  uint8_t block2[kNasRelayBlockSize];
  uint32_t length2;
  int32_t singleBlock;
};

struct piNasSignOnAuthExOut {
  uint16_t stVersion;
  uint8_t block1[kNasRelayBlockSize];
  uint32_t length1;
  uint8_t block2[kNasRelayBlockSize];
  uint32_t length2;
};

struct piNasSoAuthResultOut {
  uint16_t stVersion;
  uint16_t result1;
  uint16_t result2;
  uint8_t date1[kNasRelayDateSize];
  uint8_t date2[kNasRelayDateSize];
};

struct piNasBeginVerifierUpdateIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  char userName[kNasNameSize];
  uint8_t sessValue;  // session attribute 54 of the agent's session
};

struct piNasVerifierUpdateIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  uint8_t block1[kNasVerifierBlock1Size];
  uint32_t length1;
  uint8_t block2[kNasRelayBlockSize];
  uint32_t length2;
};

struct piNasVersionOut {
  uint16_t stVersion;
};

// ---- The layouts, pinned ---------------------------------------------------------

static_assert(sizeof(piNasDate_t) == 8);
static_assert(offsetof(piNasInitIn_t, installDir) == 8);
static_assert(offsetof(piNasInitIn_t, argv) == 5128);
static_assert(sizeof(piNasInitIn_t) == 5136);
static_assert(offsetof(piNasInitOut_t, libVersion) == 2);
static_assert(sizeof(piNasInitOut_t) <= sizeof(piInitOut_t));
static_assert(offsetof(piNasOpenIn, userPassword) == 262);
static_assert(offsetof(piNasOpenIn, appType) == 327);
static_assert(offsetof(piNasOpenIn, options) == 361);
static_assert(sizeof(piNasOpenIn) == 1386);
static_assert(offsetof(piNasOpenOut, handle) == 4);
static_assert(offsetof(piNasBeginQueryIn, queryName) == 12);
static_assert(offsetof(piNasBeginQueryIn, nodeName) == 1037);
static_assert(offsetof(piNasBeginQueryIn, fsName) == 1102);
static_assert(offsetof(piNasBeginQueryIn, llName) == 3152);
static_assert(offsetof(piNasBeginQueryIn, objInfo) == 3409);
static_assert(offsetof(piNasBeginQueryIn, objType) == 3664);
static_assert(offsetof(piNasBeginQueryIn, owner) == 3667);
static_assert(offsetof(piNasBeginQueryIn, pitDate) == 3732);
static_assert(offsetof(piNasBeginQueryIn, objTypeValue) == 3740);
static_assert(sizeof(piNasBeginQueryIn) == 3744);
static_assert(offsetof(piNasGetQueryRespOut, fsName) == 8);
static_assert(offsetof(piNasGetQueryRespOut, objState) == 2315);
static_assert(offsetof(piNasGetQueryRespOut, objIdHi) == 2316);
static_assert(offsetof(piNasGetQueryRespOut, objInfoLen) == 2324);
static_assert(offsetof(piNasGetQueryRespOut, sizeEstimateHi) == 2584);
static_assert(offsetof(piNasGetQueryRespOut, fsCapacityHi) == 2600);
static_assert(offsetof(piNasGetQueryRespOut, fsType) == 2608);
static_assert(offsetof(piNasGetQueryRespOut, fullBackupDate) == 2642);
static_assert(offsetof(piNasGetQueryRespOut, optionValue) == 2650);
static_assert(sizeof(piNasGetQueryRespOut) == 3676);
static_assert(offsetof(piNasSendIn, fsName) == 12);
static_assert(offsetof(piNasSendIn, fsType) == 2319);
static_assert(offsetof(piNasSendIn, backupType) == 2354);
static_assert(offsetof(piNasSendIn, fsOccupancyHi) == 2356);
static_assert(offsetof(piNasSendIn, nodeName) == 2372);
static_assert(offsetof(piNasSendIn, tocOption) == 2437);
static_assert(offsetof(piNasSendIn, tocGiven) == 2440);
static_assert(sizeof(piNasSendIn) == 2444);
static_assert(offsetof(piNasSendOut, startTime) == 8);
static_assert(offsetof(piNasSendOut, opToken) == 16);
static_assert(offsetof(piNasSendOut, moverType) == 49);
static_assert(offsetof(piNasSendOut, srcFsName) == 51);
static_assert(offsetof(piNasSendOut, totalBytesHi) == 2360);
static_assert(offsetof(piNasSendOut, nodeName) == 2368);
static_assert(offsetof(piNasSendOut, status) == 2498);
static_assert(sizeof(piNasSendOut) == 2504);
static_assert(offsetof(piNasGetOut, destFsName) == 2358);
static_assert(offsetof(piNasGetOut, totalBytesHi) == 4668);
static_assert(offsetof(piNasGetOut, status) == 4806);
static_assert(sizeof(piNasGetOut) == 4812);
static_assert(offsetof(piNasGetIn, destFsName) == 1033);
static_assert(offsetof(piNasGetIn, mark1) == 2058);
static_assert(offsetof(piNasGetIn, objIdHi) == 2064);
static_assert(offsetof(piNasGetIn, objInfo) == 2074);
static_assert(offsetof(piNasGetIn, cbData) == 2336);
static_assert(offsetof(piNasGetIn, cbKind) == 2348);
static_assert(offsetof(piNasGetIn, nasObj) == 2360);
static_assert(offsetof(piNasGetIn, bufferSize) == 2368);
static_assert(offsetof(piNasGetIn, nodeName) == 2380);
static_assert(offsetof(piNasGetIn, restoreChain) == 2448);
static_assert(sizeof(piNasGetIn) == 2456);
static_assert(offsetof(piNasRestoreEntry_t, hlName) == 5);
static_assert(offsetof(piNasRestoreEntry_t, llName) == 1030);
static_assert(offsetof(piNasRestoreEntry_t, objIdHi) == 1288);
static_assert(offsetof(piNasRestoreEntry_t, objState) == 1296);
static_assert(offsetof(piNasRestoreEntry_t, tocSetToken) == 1300);
static_assert(offsetof(piNasRestoreEntry_t, next) == 1304);
static_assert(sizeof(piNasRestoreEntry_t) == 1312);
static_assert(offsetof(piNasCallBackIn, cbType) == 12);
static_assert(offsetof(piNasCallBackIn, objName) == 24);
static_assert(offsetof(piNasCallBackIn, objSizeHi) == 32);
static_assert(offsetof(piNasCallBackIn, nasObj) == 40);
static_assert(sizeof(piNasCallBackIn) == 48);
static_assert(offsetof(piNasCallBackOut, abort) == 4);
static_assert(offsetof(piNasDeleteIn_t, deleteType) == 2316);
static_assert(offsetof(piNasDeleteIn_t, repository) == 2320);
static_assert(offsetof(piNasDeleteIn_t, objIdHi) == 2324);
static_assert(sizeof(piNasDeleteIn_t) == 2332);
static_assert(offsetof(piNasLoadTocIn_t, action) == 8);
static_assert(offsetof(piNasLoadTocIn_t, list) == 16);
static_assert(offsetof(piNasLoadTocIn_t, tocSetToken) == 24);
static_assert(sizeof(piNasLoadTocIn_t) == 32);
static_assert(offsetof(piNasLoadTocOut_t, tocSetToken) == 4);
static_assert(offsetof(piNasLoadTocOut_t, status) == 8);
static_assert(offsetof(piNasLoadTocOut_t, abortReasonCode) == 10);
static_assert(offsetof(piNasLoadTocOut_t, percentComplete) == 12);
static_assert(offsetof(piNasLoadTocOut_t, statusQryDelay) == 14);
static_assert(offsetof(piNasSignOnAsAdminIn, appType) == 262);
static_assert(offsetof(piNasSignOnAsAdminIn, options) == 279);
static_assert(offsetof(piNasSignOnAsAdminOut, sessValue) == 8);
static_assert(offsetof(piNasSignOnAuthExIn, block1) == 8);
static_assert(offsetof(piNasSignOnAuthExIn, length1) == 72);
static_assert(offsetof(piNasSignOnAuthExIn, singleBlock) == 144);
static_assert(offsetof(piNasSignOnAuthExOut, length2) == 136);
static_assert(offsetof(piNasSoAuthResultOut, date1) == 6);
static_assert(offsetof(piNasSoAuthResultOut, date2) == 13);
static_assert(offsetof(piNasBeginVerifierUpdateIn, sessValue) == 73);
static_assert(offsetof(piNasVerifierUpdateIn, length1) == 76);
static_assert(offsetof(piNasVerifierUpdateIn, length2) == 144);
