// The records that pass between the image front end and the image plug-in
// (plug-in type 5): the request and answer blocks of its entry points and
// the callback the plug-in reports through. The plug-in includes this header
// with plugin_interface.h and client_util.h, and nothing else of the host.
//
// The system lays these records out for 32-bit pointers; this build keeps
// every field and its order, sizes the texts as the system does (terminator
// included) and gives the fields natural x86_64 alignment, pointers 8 bytes.
// The offsets below are pinned by static_assert and never change: a plug-in
// built apart from the host depends on them.
//
// Entry slots of the type (piFunctions_t): 0 piImgInit, 1 piTerminate,
// 2 piImgBeginQuery, 3 piImgClose, 4 piImgEndQuery, 5 piImgGet,
// 6 piImgGetQueryResp, 7 piImgOpen, 8 piImgSend, 9 piImgQueryDisk. Every
// entry answers a signed 16-bit code, 0 for success; piImgSend and piImgGet
// take the callback as a third argument.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform/plugin_interface.h"

struct imageObject_t;

namespace image_slot {
inline constexpr int kInit = 0;
inline constexpr int kTerminate = 1;
inline constexpr int kBeginQuery = 2;
inline constexpr int kClose = 3;
inline constexpr int kEndQuery = 4;
inline constexpr int kGet = 5;
inline constexpr int kGetQueryResp = 6;
inline constexpr int kOpen = 7;
inline constexpr int kSend = 8;
inline constexpr int kQueryDisk = 9;
}  // namespace image_slot

// Text sizes, terminator included.
inline constexpr int kImgPathSize = 1280;      // the init record's paths
inline constexpr int kImgNameSize = 65;        // node, owner, password, user names
inline constexpr int kImgAppTypeSize = 34;
inline constexpr int kImgOptionsSize = 1027;   // the open request's option string
inline constexpr int kImgFsNameSize = 1025;
inline constexpr int kImgHlNameSize = 1026;
inline constexpr int kImgVirtualHlSize = 1025;
inline constexpr int kImgQueryHlSize = 1025;
inline constexpr int kImgLlNameSize = 257;
inline constexpr int kImgTextFieldSize = 255;
inline constexpr int kImgClassNameSize = 31;
inline constexpr int kImgCmdSize = 1280;
inline constexpr int kImgCacheLocSize = 1024;
inline constexpr int kImgSnapNameSize = 1028;
inline constexpr int kImgObjInfoSize = 255;
inline constexpr int kImgDiskNameSize = 64;
inline constexpr int kImgDiskName2Size = 128;
inline constexpr int kImgGetOutSize = 132;

// Snapshot types of the send request (snapType).
inline constexpr int32_t kImgSnapNone = 13;
inline constexpr int32_t kImgSnapQuasnap = 1;
inline constexpr int32_t kImgSnapLinuxLvm = 2;
inline constexpr int32_t kImgSnapVss = 3;
inline constexpr int32_t kImgSnapZfx2 = 6;

// The plug-in's query answers: one more response may follow, no more
// responses.
inline constexpr int16_t kImgRcMoreData = 4123;
inline constexpr int16_t kImgRcFinished = 4122;

// ---- Initialisation (the init argument of piInitIn_t) ------------------------

struct piImgInitIn_t {
  uint16_t stVersion;  // 1
  uint16_t clientVersion;  // 6
  uint16_t clientRelease;  // 1
  uint16_t clientLevel;    // 5
  char installDir[kImgPathSize];
  char userOptionsFile[kImgPathSize];
  char logDir[kImgPathSize];
  char errorLogName[kImgPathSize];
  char** argv;  // the program's argument vector
  unsigned char trAppl;
  unsigned char trImage;
  unsigned char trImageThread;
  unsigned char trImageDetail;
  ClientUtil* clientUtil;
};

struct piImgInitOut_t {
  uint16_t stVersion;
  uint16_t libVersion;
};

// ---- Open and close -----------------------------------------------------------

struct piImgOpenIn {
  uint16_t stVersion;  // 1
  char clientNode[kImgNameSize];
  char clientOwner[kImgNameSize];
  char clientPassword[kImgNameSize];
  char userName[kImgNameSize];
  char userPassword[kImgNameSize];
  char appType[kImgAppTypeSize];  // "KVDIMG"
  char options[kImgOptionsSize];
  int32_t serverFunc23;
};

struct piImgOpenOut {
  uint16_t stVersion;
  uint32_t handle;
};

struct piImgCloseIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
};

struct piImgCloseOut {
  uint16_t stVersion;
  uint32_t reserved;
};

// ---- The callback ---------------------------------------------------------------

// Callback kinds.
inline constexpr int32_t kImgCbBackup = 0;
inline constexpr int32_t kImgCbRestore = 1;

// The plug-in's report of a remote (server-moved) operation, behind the value
// pointer of callback type 12.
struct piImgRemoteOpReport {
  uint32_t processId;
  uint8_t opToken[32];
  uint8_t moverType;
  uint8_t opType;
  char nodeName[kImgNameSize];
  char adminName[kImgNameSize];
  uint16_t startYear;  // the start time as the plug-in's date fields
  uint8_t startMonth;
  uint8_t startDay;
  uint8_t startHour;
  uint8_t startMinute;
  uint8_t startSecond;
  uint64_t totalBytes;
  uint8_t status1;
  uint8_t status2;
};

// Written by the plug-in. The value pointer is the remote-operation report
// for type 12 and a message text for type 13; a restore's LAN-free byte count
// (type 14) is the first of the three byte counts.
struct piImgCallBackIn {
  uint16_t stVersion;
  uint32_t bytesProcessedHi;
  uint32_t bytesProcessedLo;
  uint64_t bytes1;
  uint64_t bytes2;
  uint64_t bytes3;
  int32_t cbType;
  void* value;
  int32_t cbKind;  // kImgCbBackup, else restore
  uint64_t objectSize;
  imageObject_t* imageObj;  // the send or get request's, handed back
  int16_t rc;
  int16_t msgNum;
};

struct piImgCallBackOut {
  uint16_t stVersion;  // 1, set by the front
  int32_t abort;       // 0 go on, 1 abort
};

typedef void (*piImgCallBack_t)(piImgCallBackIn* in, piImgCallBackOut* out);

// ---- Send (backup of one volume) ----------------------------------------------------

struct piImgSendIn {
  uint16_t stVersion;  // 4
  uint32_t handle;
  uint32_t zero;
  int32_t tocMode;
  int32_t compress;
  int32_t compressAlways;
  char fsName[kImgFsNameSize];
  char hlName[kImgHlNameSize];
  char driveLetter;
  char llName[kImgLlNameSize];
  char fromNode[kImgNameSize];
  uint8_t objType;  // 6
  int32_t isRaw;
  char textField[kImgTextFieldSize];
  char mgmtClass[kImgClassNameSize];
  char copyDest[kImgClassNameSize];
  int32_t readSize;
  void* cbData;
  int32_t cbKind;  // kImgCbBackup
  uint16_t progressInterval;  // 1
  imageObject_t* imageObj;
  int32_t snapType;
  int32_t isStatic;
  int32_t imageGapSize;  // kilobytes
  int32_t cacheSize;     // percent
  int32_t preSnapBlocked;
  char preSnapCmd[kImgCmdSize];
  int32_t postSnapBlocked;
  char postSnapCmd[kImgCmdSize];
  char cacheLoc[kImgCacheLocSize];
  int32_t FsIdleRetries;
  int32_t FsIdleWait;     // milliseconds
  int32_t FsIdleWaitMin;  // milliseconds
  int32_t FsIdleMinSet;
  int32_t bUseCondition;
  int32_t buildVolumeTable;
  int32_t fillBadSectors;
  int32_t snapFlag1;
  int32_t vssFlag;
  char virtualFsName[kImgFsNameSize];
  char virtualHlName[kImgVirtualHlSize];
  uint32_t groupLeaderHi;
  uint32_t groupLeaderLo;
  int32_t useExistingSnapshot;
  char snapshotName[kImgSnapNameSize];
  int32_t snapshotNameKind;
  int32_t remountInterval;
  int32_t remountAttempts;
};

struct piImgSendOut {
  uint16_t stVersion;
  uint32_t volumeSizeHi;
  uint32_t volumeSizeLo;
};

typedef int16_t (*piImgSendFunc_t)(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback);

// ---- Queries --------------------------------------------------------------------

struct piImgBeginQueryIn {
  uint16_t stVersion;  // 3
  uint32_t handle;
  int32_t queryKind;
  char fsName[kImgFsNameSize];
  char hlName[kImgQueryHlSize];
  char llName[kImgLlNameSize];
  uint8_t objInfo[kImgObjInfoSize];
  uint8_t objType;   // 6
  uint8_t objState;  // 1 active, 255 active and inactive
  char owner[kImgNameSize];
  uint16_t pitYear;  // the point-in-time date (dsDate_t fields)
  uint8_t pitMonth;
  uint8_t pitDay;
  uint8_t pitHour;
  uint8_t pitMinute;
  uint8_t pitSecond;
  uint8_t reserved[33];  // left zero
  char virtualFsName[kImgFsNameSize];
  char virtualHlName[kImgVirtualHlSize];
  uint32_t tocSetToken;
  uint32_t fsID;
};

struct piImgSmallOut {
  uint16_t stVersion;
  uint32_t value;
};
typedef piImgSmallOut piImgBeginQueryOut;
typedef piImgSmallOut piImgEndQueryOut;

struct piImgHandleIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
};
typedef piImgHandleIn piImgGetQueryRespIn;
typedef piImgHandleIn piImgEndQueryIn;

// One image the server holds; version 2.
struct piImgGetQueryRespOut {
  uint16_t stVersion;
  char fsName[kImgFsNameSize];
  uint32_t objIdHi;
  uint32_t objIdLo;
  uint16_t objInfoLen;
  uint8_t objInfo[kImgObjInfoSize];
  uint32_t imageSizeHi;
  uint32_t imageSizeLo;
  uint32_t storedSizeHi;
  uint32_t storedSizeLo;
  char mgmtClass[kImgClassNameSize];
  uint8_t objState;
  uint16_t insYear;  // the backup date (dsDate_t fields)
  uint8_t insMonth;
  uint8_t insDay;
  uint8_t insHour;
  uint8_t insMinute;
  uint8_t insSecond;
  char fsType[kImgClassNameSize + 1];
  int32_t trailingFlag;  // passed on to restores
  int32_t drMarker;      // non-zero for a disaster-recovery image
};

// ---- Restore ----------------------------------------------------------------------

struct piImgGetIn {
  uint16_t stVersion;  // 4
  uint32_t handle;
  char srcFsName[kImgFsNameSize];
  char destFsName[kImgFsNameSize];
  char* destFileName;  // the destination file's full name, or null for a volume
  char fromNode[kImgNameSize];
  char xx[2];  // 'X', 'X'
  uint32_t zero;
  uint32_t objIdHi;
  uint32_t objIdLo;
  uint8_t objInfo[kImgObjInfoSize];
  void* cbData;
  int32_t cbKind;  // kImgCbRestore
  uint16_t progressInterval;  // 1
  imageObject_t* imageObj;
  int32_t writeSize;
  uint32_t imageSizeHi;
  uint32_t imageSizeLo;
  int32_t restoreKind;
  int32_t trailingFlag;
  int32_t buildVolumeTable;
  int32_t restoreOptions;
  int32_t writeObjToFile;
  int32_t skipBlocks;
  int32_t skipBlockCount;
  char virtualFsName[kImgFsNameSize];
  char virtualHlName[kImgVirtualHlSize];
  uint32_t tocSetToken;
  uint32_t fsID;
  int32_t clusterFlag;
  uint16_t objInfoLen;
};

struct piImgGetOut {
  uint8_t bytes[kImgGetOutSize];
};

typedef int16_t (*piImgGetFunc_t)(piImgGetIn* in, piImgGetOut* out, piImgCallBack_t callback);

// ---- Disk query ---------------------------------------------------------------------

struct piImgQueryDiskIn {
  uint16_t stVersion;  // 1
  uint32_t handle;
  void* cursor1;
  void* cursor2;
  char fsName[kImgFsNameSize];
};

struct piImgDiskRecord {
  char name[kImgDiskNameSize];
  char name2[kImgDiskName2Size];
  uint32_t value;
};

struct piImgQueryDiskOut {
  uint16_t stVersion;
  piImgDiskRecord* disk;
  void* cursor;
};

// ---- The layouts, pinned ---------------------------------------------------------
static_assert(sizeof(void*) == 8, "the image records are laid out for a 64-bit build");

static_assert(offsetof(piImgInitIn_t, installDir) == 8);
static_assert(offsetof(piImgInitIn_t, userOptionsFile) == 1288);
static_assert(offsetof(piImgInitIn_t, logDir) == 2568);
static_assert(offsetof(piImgInitIn_t, errorLogName) == 3848);
static_assert(offsetof(piImgInitIn_t, argv) == 5128);
static_assert(offsetof(piImgInitIn_t, trAppl) == 5136);
static_assert(offsetof(piImgInitIn_t, clientUtil) == 5144);
static_assert(sizeof(piImgInitIn_t) == 5152);
static_assert(sizeof(piImgInitOut_t) == 4);

static_assert(offsetof(piImgOpenIn, clientNode) == 2);
static_assert(offsetof(piImgOpenIn, clientPassword) == 132);
static_assert(offsetof(piImgOpenIn, userName) == 197);
static_assert(offsetof(piImgOpenIn, userPassword) == 262);
static_assert(offsetof(piImgOpenIn, appType) == 327);
static_assert(offsetof(piImgOpenIn, options) == 361);
static_assert(offsetof(piImgOpenIn, serverFunc23) == 1388);
static_assert(sizeof(piImgOpenIn) == 1392);
static_assert(offsetof(piImgOpenOut, handle) == 4);
static_assert(sizeof(piImgCloseIn) == 8);
static_assert(sizeof(piImgCloseOut) == 8);

static_assert(offsetof(piImgRemoteOpReport, opToken) == 4);
static_assert(offsetof(piImgRemoteOpReport, nodeName) == 38);
static_assert(offsetof(piImgRemoteOpReport, startYear) == 168);
static_assert(offsetof(piImgRemoteOpReport, totalBytes) == 176);
static_assert(sizeof(piImgRemoteOpReport) == 192);

static_assert(offsetof(piImgCallBackIn, bytesProcessedHi) == 4);
static_assert(offsetof(piImgCallBackIn, bytes1) == 16);
static_assert(offsetof(piImgCallBackIn, cbType) == 40);
static_assert(offsetof(piImgCallBackIn, value) == 48);
static_assert(offsetof(piImgCallBackIn, cbKind) == 56);
static_assert(offsetof(piImgCallBackIn, objectSize) == 64);
static_assert(offsetof(piImgCallBackIn, imageObj) == 72);
static_assert(offsetof(piImgCallBackIn, rc) == 80);
static_assert(offsetof(piImgCallBackIn, msgNum) == 82);
static_assert(sizeof(piImgCallBackIn) == 88);
static_assert(offsetof(piImgCallBackOut, abort) == 4);

static_assert(offsetof(piImgSendIn, fsName) == 24);
static_assert(offsetof(piImgSendIn, hlName) == 1049);
static_assert(offsetof(piImgSendIn, driveLetter) == 2075);
static_assert(offsetof(piImgSendIn, fromNode) == 2333);
static_assert(offsetof(piImgSendIn, objType) == 2398);
static_assert(offsetof(piImgSendIn, isRaw) == 2400);
static_assert(offsetof(piImgSendIn, mgmtClass) == 2659);
static_assert(offsetof(piImgSendIn, readSize) == 2724);
static_assert(offsetof(piImgSendIn, cbData) == 2728);
static_assert(offsetof(piImgSendIn, imageObj) == 2744);
static_assert(offsetof(piImgSendIn, snapType) == 2752);
static_assert(offsetof(piImgSendIn, preSnapCmd) == 2772);
static_assert(offsetof(piImgSendIn, cacheLoc) == 5336);
static_assert(offsetof(piImgSendIn, FsIdleRetries) == 6360);
static_assert(offsetof(piImgSendIn, virtualFsName) == 6396);
static_assert(offsetof(piImgSendIn, groupLeaderHi) == 8448);
static_assert(offsetof(piImgSendIn, snapshotName) == 8460);
static_assert(offsetof(piImgSendIn, remountAttempts) == 9496);
static_assert(sizeof(piImgSendIn) == 9504);
static_assert(offsetof(piImgSendOut, volumeSizeHi) == 4);
static_assert(sizeof(piImgSendOut) == 12);

static_assert(offsetof(piImgBeginQueryIn, queryKind) == 8);
static_assert(offsetof(piImgBeginQueryIn, fsName) == 12);
static_assert(offsetof(piImgBeginQueryIn, objInfo) == 2319);
static_assert(offsetof(piImgBeginQueryIn, objState) == 2575);
static_assert(offsetof(piImgBeginQueryIn, owner) == 2576);
static_assert(offsetof(piImgBeginQueryIn, pitYear) == 2642);
static_assert(offsetof(piImgBeginQueryIn, virtualFsName) == 2682);
static_assert(offsetof(piImgBeginQueryIn, tocSetToken) == 4732);
static_assert(sizeof(piImgBeginQueryIn) == 4740);
static_assert(sizeof(piImgSmallOut) == 8);
static_assert(sizeof(piImgHandleIn) == 8);

static_assert(offsetof(piImgGetQueryRespOut, objIdHi) == 1028);
static_assert(offsetof(piImgGetQueryRespOut, objInfoLen) == 1036);
static_assert(offsetof(piImgGetQueryRespOut, imageSizeHi) == 1296);
static_assert(offsetof(piImgGetQueryRespOut, trailingFlag) == 1384);
static_assert(offsetof(piImgGetQueryRespOut, drMarker) == 1388);
static_assert(sizeof(piImgGetQueryRespOut) == 1392);

static_assert(offsetof(piImgGetIn, destFsName) == 1033);
static_assert(offsetof(piImgGetIn, destFileName) == 2064);
static_assert(offsetof(piImgGetIn, fromNode) == 2072);
static_assert(offsetof(piImgGetIn, objIdHi) == 2144);
static_assert(offsetof(piImgGetIn, cbData) == 2408);
static_assert(offsetof(piImgGetIn, imageObj) == 2424);
static_assert(offsetof(piImgGetIn, writeSize) == 2432);
static_assert(offsetof(piImgGetIn, virtualFsName) == 2472);
static_assert(offsetof(piImgGetIn, tocSetToken) == 4524);
static_assert(offsetof(piImgGetIn, objInfoLen) == 4536);
static_assert(sizeof(piImgGetIn) == 4544);
static_assert(sizeof(piImgGetOut) == kImgGetOutSize);

static_assert(offsetof(piImgQueryDiskIn, cursor1) == 8);
static_assert(offsetof(piImgQueryDiskIn, fsName) == 24);
static_assert(sizeof(piImgQueryDiskIn) == 1056);
static_assert(offsetof(piImgDiskRecord, value) == 192);
static_assert(sizeof(piImgDiskRecord) == 196);
static_assert(offsetof(piImgQueryDiskOut, disk) == 8);
static_assert(sizeof(piImgQueryDiskOut) == 24);
