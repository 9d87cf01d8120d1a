// The records that pass between the mail-database front and the
// mail-database plug-in (plug-in type 11): the init records, the request and
// answer blocks of its entry points and the callback notice. The plug-in
// includes this header with plugin_interface.h and client_util.h, and
// nothing else of the host.
//
// The system lays these records out for 32-bit pointers (it counts 4 bytes
// for every pointer); this build keeps every field and its order and gives
// pointers 8 bytes with natural x86_64 alignment. Fields the front does not
// fill belong to the plug-in and keep their room. The offsets are pinned by
// static_assert at the end and never change.
//
// The init records clash by name with the framework's generic ones, so they
// live in namespace vdm: new_PiObj gets a generic piInitIn_t whose init
// argument is the vdm::piInitIn_t, and the vdm::piInitOut_t as its answer.
//
// Entry slots: 0 piVdmInitUNX, 1 piTerminateUNX, 2 piVdmOpenUNX,
// 3 piVdmCloseUNX, 4 piVdmBeginQueryUNX, 5 piVdmEndQueryUNX,
// 6 piVdmGetNextQObjUNX, 7 piVdmSendUNX, 8 piVdmRecvUNX, 9 piVdmTermUNX.
// Every entry answers a signed 16-bit code, 0 for success; send and receive
// take the callback as a third argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stack>

#include "common/platform/plugin_interface.h"

struct vdmObject_t;

namespace vdm_slot {
inline constexpr int kInit = 0;
inline constexpr int kTerminate = 1;
inline constexpr int kOpen = 2;
inline constexpr int kClose = 3;
inline constexpr int kBeginQuery = 4;
inline constexpr int kEndQuery = 5;
inline constexpr int kGetNextQObj = 6;
inline constexpr int kSend = 7;
inline constexpr int kRecv = 8;
inline constexpr int kTerm = 9;
}  // namespace vdm_slot

inline constexpr int kVdmPathSize = 1280;
inline constexpr int kVdmShortPathSize = 256;
inline constexpr int kVdmMsgFileSize = 2308;
// The message buffer the front hands to each call, and the buffer of an
// initialisation error text.
inline constexpr int kVdmMsgBufferSize = 4861;
inline constexpr int kVdmInitErrorSize = 23030;

typedef int32_t vdmQueryType;

// The plug-in's date of a query.
struct piDate {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t reserved;
};

// ---- The query records -----------------------------------------------------------
//
// vdmGetNextQObj hands the plug-in the caller's records; the plug-in fills
// the ones its query type answers, each text NUL-terminated within its
// field. The caller zeroes them before every call.

inline constexpr int kVdmNameSize = 1025;       // node, server, title and product names
inline constexpr int kVdmNameEntrySize = 1281;  // one entry of a query's name list
inline constexpr int kVdmMcNameSize = 128;
inline constexpr int kVdmChangeTextSize = 64;
inline constexpr int kVdmBackupDataSize = 3056;

// One database name that limits a query.
struct nameString_t {
  char name[kVdmNameEntrySize];
};

// The plug-in's session with the storage-management server.
struct vdmApiSessInfo {
  char nodeName[kVdmNameSize];
  char serverName[kVdmNameSize];
};

struct vdmvltApiVersion {
  uint16_t version;
  uint16_t release;
  uint16_t level;
  uint16_t subLevel;
};

// The mail server, and the database product it runs on when its flag is set.
struct vdmServerInfo_t {
  char serverName[kVdmNameSize];
  char serverBuild[kVdmNameSize];
  uint16_t serverLevel;
  uint16_t serverLogged;  // the server's logging state
  uint8_t kelbaseEnabled;
  char kelbaseDatabaseName[kVdmNameSize];
  char kelbaseInstanceName[kVdmNameSize];
};

// One database of the mail server.
struct vdmDbInfoEnt_t {
  char fileName[kVdmPathSize];
  char title[kVdmNameSize];
  // The last change: a date, a blank and a time, in the client's formats;
  // the time may be missing.
  char lastChange[kVdmChangeTextSize];
  uint64_t sizeKB;
  uint16_t logged;
  uint8_t isDir;
  char className[kVdmNameSize];
  char groupName[kVdmNameSize];
};

// One backup of a database on the server, handed back whole to the GUI and
// to a later restore; the tail belongs to the plug-in.
struct vdmqryRespBackupData {
  char path[kVdmPathSize];
  char objName[kVdmPathSize];
  char mcName[kVdmMcNameSize];
  uint8_t active;
  piDate backupDate;  // the layout of dsDate_t
  uint32_t sizeHi;
  uint32_t sizeLo;
  uint8_t pluginPart[348];
};

// The database product's names of a database.
struct vdmKelbaseInfo_t {
  char databaseName[kVdmNameSize];
  char className[kVdmNameSize];
  char groupName[kVdmNameSize];
};

class ClientUtil;

namespace vdm {

struct piInitIn_t {
  uint16_t stVersion;  // 1
  uint16_t version;    // 6
  uint16_t release;    // 1
  uint16_t level;      // 5
  vdmObject_t* context;  // handed back in every callback notice
  ClientUtil* services;
  char installDir[kVdmPathSize];
  char userOptionsFile[kVdmPathSize];
  char logDir[kVdmPathSize];
  char errorLogName[kVdmShortPathSize];
  char traceFileName[kVdmPathSize];
  char traceFlags[kVdmShortPathSize];
  char configFile[kVdmPathSize];
  uint32_t traceMax;  // the TRACEMAX option value
  char** argv;
  char* initErrorText;  // kVdmInitErrorSize zeroed bytes
};

struct piInitOut_t {
  uint16_t stVersion;
  uint8_t reserved1[6];
  uint32_t handle;
  uint8_t reserved2[4];
  char msgFileName[kVdmMsgFileSize];  // NUL-terminated, may be empty
};

}  // namespace vdm

struct piVdmOpenIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  uint8_t pluginPart[1284];
  char* msgBuffer;
};

struct piVdmOpenOut {
  uint16_t stVersion;
  uint8_t pluginPart[18];
};

struct piVdmHandleIn {  // close and term
  uint16_t stVersion;  // 1
  uint32_t handle;
};

struct piVdmStatusOut {  // close, begin query and term
  uint16_t stVersion;
  int32_t status;
};

struct piVdmBeginQueryIn {
  uint16_t stVersion;  // 2
  uint32_t handle;
  vdmQueryType queryType;
  int32_t arg1;
  int32_t arg2;
  std::stack<nameString_t>* nameList;
  piDate date;
  char* name;  // a copy
  int32_t arg4;  // the second and third of the last three arguments
  int32_t arg5;
  int32_t arg3;  // the first of them
  char* msgBuffer;
};

struct piVdmQueryTypeIn {  // end query and next query object
  uint16_t stVersion;  // 1
  uint32_t handle;
  vdmQueryType queryType;
};

struct piVdmVersionOut {
  uint16_t stVersion;
};

struct piVdmGetNextQObjOut {
  uint16_t stVersion;  // 2
  uint32_t pluginPart;
  vdmApiSessInfo* sessInfo;
  vdmvltApiVersion* apiVersion;
  vdmServerInfo_t* serverInfo;
  vdmDbInfoEnt_t* dbInfo;
  vdmqryRespBackupData* backupData;
  void* pluginPart2;
  vdmKelbaseInfo_t* kelbaseInfo;
};

struct piVdmSendIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  int32_t backupType;
  char* dbName;  // a copy
  vdmqryRespBackupData* backupData;
  int32_t last;
  char* msgBuffer;
};

struct piVdmRecvIn {
  uint16_t stVersion;  // 3
  uint32_t handle;
  int32_t restoreType;
  int32_t value1;
  int32_t value2;
  int32_t value3;
  int32_t value4;
  char* dbName;   // a copy
  char* name2;    // a copy, null when empty
  vdmqryRespBackupData* backupData;
  int32_t last;
  char* msgBuffer;
  uint16_t pitYear;  // the point-in-time date (dsDate_t)
  uint8_t pitMonth;
  uint8_t pitDay;
  uint8_t pitHour;
  uint8_t pitMinute;
  uint8_t pitSecond;
  uint8_t pitReserved;
  char* names[4];  // copies, null when empty
  int32_t value5;
  int32_t value6;
  int32_t value7;
};

struct piVdmRecvOut {
  uint16_t stVersion;
  int32_t objectsRestored;
};

// Written by the plug-in.
struct piVdmCallBackIn {
  uint16_t stVersion;
  int32_t direction;  // 1 backup, anything else restore
  int32_t noticeType;
  vdmObject_t* context;
  char* objName;
  int32_t objectsInspected;
  int32_t objectsAttempted;
  uint32_t bytesProcessedHi;
  uint32_t bytesProcessedLo;
  uint32_t bytesHi;  // of the object, or in total
  uint32_t bytesLo;
  uint32_t objSizeHi;
  uint32_t objSizeLo;
  int32_t rc;
  char* msgText;
};

struct piVdmCallBackOut {
  uint16_t stVersion;  // 1
  int32_t abort;       // 1 stop
};

typedef void (*piVdmCallBack_t)(piVdmCallBackIn* in, piVdmCallBackOut* out);
typedef int16_t (*piVdmSendFunc_t)(piVdmSendIn* in, piVdmVersionOut* out, piVdmCallBack_t callback);
typedef int16_t (*piVdmRecvFunc_t)(piVdmRecvIn* in, piVdmRecvOut* out, piVdmCallBack_t callback);

// ---- The layouts, pinned ---------------------------------------------------------

static_assert(offsetof(vdm::piInitIn_t, context) == 8);
static_assert(offsetof(vdm::piInitIn_t, services) == 16);
static_assert(offsetof(vdm::piInitIn_t, installDir) == 24);
static_assert(offsetof(vdm::piInitIn_t, errorLogName) == 3864);
static_assert(offsetof(vdm::piInitIn_t, traceFileName) == 4120);
static_assert(offsetof(vdm::piInitIn_t, traceFlags) == 5400);
static_assert(offsetof(vdm::piInitIn_t, configFile) == 5656);
static_assert(offsetof(vdm::piInitIn_t, traceMax) == 6936);
static_assert(offsetof(vdm::piInitIn_t, argv) == 6944);
static_assert(offsetof(vdm::piInitIn_t, initErrorText) == 6952);
static_assert(sizeof(vdm::piInitIn_t) == 6960);
static_assert(offsetof(vdm::piInitOut_t, handle) == 8);
static_assert(offsetof(vdm::piInitOut_t, msgFileName) == 16);
static_assert(sizeof(vdm::piInitOut_t) == 2324);
static_assert(offsetof(piVdmOpenIn, msgBuffer) == 1296);
static_assert(sizeof(piVdmOpenIn) == 1304);
static_assert(sizeof(piVdmOpenOut) == 20);
static_assert(offsetof(piVdmStatusOut, status) == 4);
static_assert(offsetof(piVdmBeginQueryIn, queryType) == 8);
static_assert(offsetof(piVdmBeginQueryIn, nameList) == 24);
static_assert(offsetof(piVdmBeginQueryIn, date) == 32);
static_assert(offsetof(piVdmBeginQueryIn, name) == 40);
static_assert(offsetof(piVdmBeginQueryIn, arg4) == 48);
static_assert(offsetof(piVdmBeginQueryIn, arg3) == 56);
static_assert(offsetof(piVdmBeginQueryIn, msgBuffer) == 64);
static_assert(offsetof(piVdmGetNextQObjOut, sessInfo) == 8);
static_assert(offsetof(piVdmGetNextQObjOut, kelbaseInfo) == 56);
static_assert(offsetof(piVdmSendIn, dbName) == 16);
static_assert(offsetof(piVdmSendIn, backupData) == 24);
static_assert(offsetof(piVdmSendIn, last) == 32);
static_assert(offsetof(piVdmSendIn, msgBuffer) == 40);
static_assert(offsetof(piVdmRecvIn, value1) == 12);
static_assert(offsetof(piVdmRecvIn, dbName) == 32);
static_assert(offsetof(piVdmRecvIn, name2) == 40);
static_assert(offsetof(piVdmRecvIn, backupData) == 48);
static_assert(offsetof(piVdmRecvIn, last) == 56);
static_assert(offsetof(piVdmRecvIn, msgBuffer) == 64);
static_assert(offsetof(piVdmRecvIn, pitYear) == 72);
static_assert(offsetof(piVdmRecvIn, names) == 80);
static_assert(offsetof(piVdmRecvIn, value5) == 112);
static_assert(sizeof(piVdmRecvIn) == 128);
static_assert(offsetof(piVdmRecvOut, objectsRestored) == 4);
static_assert(offsetof(piVdmCallBackIn, direction) == 4);
static_assert(offsetof(piVdmCallBackIn, noticeType) == 8);
static_assert(offsetof(piVdmCallBackIn, context) == 16);
static_assert(offsetof(piVdmCallBackIn, objName) == 24);
static_assert(offsetof(piVdmCallBackIn, objectsInspected) == 32);
static_assert(offsetof(piVdmCallBackIn, bytesProcessedHi) == 40);
static_assert(offsetof(piVdmCallBackIn, bytesHi) == 48);
static_assert(offsetof(piVdmCallBackIn, objSizeHi) == 56);
static_assert(offsetof(piVdmCallBackIn, rc) == 64);
static_assert(offsetof(piVdmCallBackIn, msgText) == 72);
static_assert(sizeof(piVdmCallBackIn) == 80);
static_assert(offsetof(piVdmCallBackOut, abort) == 4);
static_assert(sizeof(nameString_t) == 1281);
static_assert(offsetof(vdmqryRespBackupData, objName) == 1280);
static_assert(offsetof(vdmqryRespBackupData, mcName) == 2560);
static_assert(offsetof(vdmqryRespBackupData, active) == 2688);
static_assert(offsetof(vdmqryRespBackupData, backupDate) == 2690);
static_assert(offsetof(vdmqryRespBackupData, sizeHi) == 2700);
static_assert(offsetof(vdmqryRespBackupData, sizeLo) == 2704);
static_assert(sizeof(vdmqryRespBackupData) == kVdmBackupDataSize);
static_assert(offsetof(vdmServerInfo_t, serverLevel) == 2050);
static_assert(offsetof(vdmServerInfo_t, kelbaseEnabled) == 2054);
static_assert(offsetof(vdmDbInfoEnt_t, sizeKB) == 2376);
static_assert(offsetof(vdmDbInfoEnt_t, logged) == 2384);
