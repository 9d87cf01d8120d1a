// The restores a restore consumer hands to the image, NAS and mail-database
// fronts (DoImageRestore, DoImageDelete, DoNasRestore, DoVdmRestore in
// special_restores.h): the callback records they give the fronts, the
// database records of a mail-database request, and the calls into the
// fronts, which tests replace with recording fakes.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct LinkedList_t;
struct RestoreSpec_t;
struct corrSTable_t;
struct fileSpec_t;
struct imageObject_t;
struct nasObject_t;
struct rCallBackData;
struct vdmObject_t;
struct vdmqryRespBackupData;

// One database of a mail-database restore request (an item of vdmParm5):
// what vdmRecv takes beside the request's own values. The texts are the
// request maker's.
struct vdmRestoreDb_t {
  int32_t restoreType;
  char* dbName;
  char* newName;  // restore under another name, or null
  vdmqryRespBackupData* backupData;
  char* names[4];  // passed to the plug-in as given (may be null)
  int32_t values[2];
};

// Clear the record and fill it from the front's object (see the fronts).
void rpSetupImgRCBData(imageObject_t* image, rCallBackData* data);
void rpSetupNasRCBData(nasObject_t* nas, rCallBackData* data);
void rpSetupVdmRCBData(vdmObject_t* vdm, rCallBackData* data);

namespace restore {

// Class byte of the attribute record hung in a front's callback record.
inline constexpr uint8_t kFrontAttribImage = 1;
inline constexpr uint8_t kFrontAttribOther = 3;
// Room of the plug-in's message of a mail-database restore.
inline constexpr int kVdmMessageSize = 2303;

typedef int (*frontCallback_t)(int code, rCallBackData* data, void* arg, int rc, uint64_t value,
                               double time, int flag);

// Everything the fronts do for these restores; null members keep the real
// calls.
struct FrontCalls {
  imageObject_t* (*newImage)(Sess_o* sess, int* rc, int noServerTable, char* owner,
                             uint32_t tocSetToken);
  void (*deleteImage)(imageObject_t* image);
  int (*imgOpen)(imageObject_t* image);
  int (*imgClose)(imageObject_t* image);
  void (*imgSetRCallback)(imageObject_t* image, frontCallback_t callback, void* data,
                          rCallBackData* rcbData);
  int (*imgRecover)(imageObject_t* image, LinkedList_t* list);
  int (*imgGetImageInfo)(imageObject_t* image);
  int (*imgRestorePick)(imageObject_t* image);
  int (*imgMakeImageList)(imageObject_t* image, LinkedList_t** list);
  int (*pitRecon)(void* restObj, const char* nodeName, fileSpec_t* source, fileSpec_t* dest,
                  uint32_t fsID, nfDate fromDate, nfDate toDate, int deleteFlag, uint8_t csType);
  int (*checkSession)(Sess_o* sess, int load);
  int (*nqrSend)(void* restObj, RestoreSpec_t* spec, int last, uint32_t token);
  int (*nqrPerform)(void* restObj, RestoreSpec_t* spec);
  void (*nasSetRCallback)(nasObject_t* nas, frontCallback_t callback, void* data,
                          rCallBackData* rcbData);
  int (*nasRestorePick)(nasObject_t* nas);
  int (*nasClose)(nasObject_t* nas);
  void (*deleteNas)(nasObject_t* nas);
  void (*vdmSetRCallback)(vdmObject_t* vdm, frontCallback_t callback, void* data,
                          rCallBackData* rcbData);
  int (*vdmRecv)(vdmObject_t* vdm, int restoreType, char* dbName, char* name2,
                 vdmqryRespBackupData* backupData, int msgSize, char* msgBuffer, int value1,
                 int value2, int value3, int value4, nfDate pitDate, int value5, char* name3,
                 char* name4, char* name5, char* name6, int value6, int value7, int last);
  // The ENABLELANFREE value in force (the session's options).
  int (*lanFree)(Sess_o* sess);
};
// Null puts the real calls back.
void setFrontCalls(const FrontCalls* calls);
// Makes the next callback-record allocations fail (count of them), for
// the out-of-memory paths; 0 stops it.
void setFrontRecordFailures(int count);

}  // namespace restore
