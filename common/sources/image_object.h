// The image object: the client-side front of the image plug-in (plug-in type
// 5), which reads and writes whole raw volumes over its own API session.
// The object loads and initialises the plug-in, opens a plug-in session with
// the right node, owner and options, backs one volume up on behalf of the
// transaction consumer (imgSelective), lists and restores images
// (image_restore.cpp), and turns the plug-in's callback reports into backup
// and restore status codes (ImageCallback).
//
// Calling order: new_ImageObject, the caller's settings (file specification,
// transaction block, request record, callbacks, image options),
// imgSelective or a query or restore, delete_ImageObject.
//
// Threads: one object belongs to one consumer thread, but the plug-in may
// call ImageCallback from threads of its own, so the transaction block's
// byte counters and the restore callback data's status byte change only
// under the object's mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/core/dates.h"
#include "common/sources/image_records.h"

class DccIEOptValFs;
class Sess_o;
struct LinkedList_t;
struct Plugin_t;
struct TxnBlock;
struct backupSpec;
struct clientOptions;
struct corrCTable_t;
struct corrSTable_t;
struct fileSpec_t;
struct funcSpecInfo_t;
struct rCallBackData;

inline constexpr int kImagePluginMissing = 4004;
inline constexpr int kImageRcNotRoot = 928;
inline constexpr int kImageRcServerTooOld = 58;
inline constexpr int kImageRcNoMemory = 102;
inline constexpr int kImageRcBadArgument = 109;
inline constexpr int kImageRcNoMountPoint = 41;
inline constexpr int kImageRcRetry = 143;
inline constexpr int kImageRcPartial = 4130;
inline constexpr int kImageRcNoDiskQuery = 4105;
inline constexpr int kImageRcQueryRanOut = 121;
inline constexpr int kImageRcNoMatch = 2;
inline constexpr int kImageRcQueryFailed = 3;

// The image options of a request (imageOpts), copied whole from the request.
struct imgOptions_t {
  uint8_t dynamicImage;        // 1 dynamic, 0 not, 2 not given
  int32_t dynamicImageByUser;  // 1: the choice came from the user interface
  char snapshotName[kImgSnapNameSize];  // an existing snapshot or the snapshot root
  int32_t snapshotNameKind;
};
inline constexpr uint32_t kImageInfoBlockSize = 1040;
static_assert(sizeof(imgOptions_t) == kImageInfoBlockSize);

// The backup and restore status callbacks of the run.
typedef int (*imgBackupCallback_t)(int code, TxnBlock* item, void* data);
typedef int (*imgRestoreCallback_t)(int code, rCallBackData* data, void* arg, int rc,
                                    uint64_t value, double time, int flag);

// Allocated zero-filled. The first group of fields keeps the names the
// transaction consumer sets them by.
struct imageObject_t {
  Sess_o* sess;                // the caller's signed-on session
  fileSpec_t* fileSpec;        // the volume; the caller's
  TxnBlock* item;              // the transaction block of the volume
  funcSpecInfo_t* info;        // the request record
  imgBackupCallback_t callback;  // the consumer's backup status callback
  void* callbackContext;       // its argument (cbData)
  union {
    uint8_t imageInfo[kImageInfoBlockSize];
    imgOptions_t imageOpts;
  };
  uint8_t compress;            // 1 when the block asks for compression
  int32_t sendArg;             // the transaction's compress-always state
  int32_t retry;               // set by the consumer before a second send over the LAN
  uint32_t tocSetToken;

  Plugin_t* pluginObj;
  corrSTable_t* corrSTable;    // null without server checks
  corrCTable_t* corrCTable;
  fileSpec_t* destFileSpec;    // a restore's destination
  uint32_t queryType;          // 1 list images, 3 an image's table of contents
  uint32_t pluginHandle;       // valid between imgOpen and imgClose
  piImgGetQueryRespOut queryResp;  // the image chosen for a restore
  char errorLogName[kImgPathSize];
  char installDir[kImgCacheLocSize];
  char userOptionsFile[kImgCacheLocSize];
  char logDir[kImgCacheLocSize];
  char fromNode[kImgNameSize];
  char fromOwner[kImgNameSize];
  nfDate pitDate;              // point-in-time date of queries
  int32_t tocMode;
  uint8_t objState;            // 1 active, 255 active and inactive
  int32_t noPrompt;
  int32_t restoreToFile;
  int32_t restoreOptions;
  int32_t restoreKind;
  rCallBackData* rcbData;
  // The plug-in's texts that the restore callback data points at, copied
  // here: the plug-in's own memory may be gone once its report returns.
  char reportNode[kImgNameSize];
  char reportAdmin[kImgNameSize];
  char reportMessage[kImgPathSize];
  imgRestoreCallback_t restoreCallback;
  uint32_t fsID;
  // Guards the block's three byte counters and the restore data's status
  // byte against the plug-in's own threads.
  pthread_mutex_t counterMutex;
  int32_t mutexMade;
};

// Null with the code in *rc: 928 not the super-user, 58 server too old,
// 4004 no image plug-in, the plug-in's initialisation code, 102, or the
// server table's load result.
imageObject_t* new_ImageObject(Sess_o* sess, int* rc, int noServerTable, char* owner,
                               uint32_t tocSetToken);
// Null is accepted.
void delete_ImageObject(imageObject_t* image);
// 102 for a null record, else 0.
int SetImageTraceFlags(piImgInitIn_t* in);
int imgOpen(imageObject_t* image);
int imgClose(imageObject_t* image);
void imgSetCallback(imageObject_t* image, imgBackupCallback_t callback);
void imgSetCBData(imageObject_t* image, void* data);
int imgSelective(imageObject_t* image);
// 102 when the request, the statement values or the options are null.
int GetInclImageOptions(piImgSendIn* send, DccIEOptValFs* values, clientOptions* options,
                        int dynamicByUser, int32_t* provider);
void ImageCallback(piImgCallBackIn* in, piImgCallBackOut* out);
// The request's file specification of an image backup of the device (its
// name lowered in place), or of a disaster-recovery image: 0, or 102.
int PrepareImgBackup(char* device, backupSpec* spec);
int PrepareDRImgBackup(char* name, backupSpec* spec);

// ---- Queries and restore (image_restore.cpp) -----------------------------------
int imgBeginQuery(imageObject_t* image);
int imgGetNextResp(imageObject_t* image, piImgGetQueryRespOut* resp);
int imgEndQuery(imageObject_t* image);
int imgMakeImageList(imageObject_t* image, LinkedList_t** list);
int imgMakeDRList(imageObject_t* image, LinkedList_t** list, int filter);
int imgGetImageInfo(imageObject_t* image);
int DoImageQuery(imageObject_t* image);
int imgRestorePick(imageObject_t* image);
void imgSetRCallback(imageObject_t* image, imgRestoreCallback_t callback, void* data,
                     rCallBackData* rcbData);
int imgQueryDisk(imageObject_t* image, void** cursor1, void** cursor2, char* name, char* name2,
                 unsigned* value);
int imgRecover(imageObject_t* image, LinkedList_t* list);

// One entry of an image list: a word for the caller's marks, then the response.
struct imgListEntry_t {
  uint32_t mark;
  piImgGetQueryRespOut resp;
};

namespace sources {

// The restore half of ImageCallback (image_restore.cpp).
void imgRestoreCallback(imageObject_t* image, piImgCallBackIn* in, piImgCallBackOut* out);

// The outside calls of the image front, for tests: a null record (or
// member) puts the real ones back.
struct ImageCalls {
  int (*prepareFilespace)(Sess_o* sess, corrCTable_t* ct, corrSTable_t* st, fileSpec_t* spec,
                          char* fsNameOut, char* opName);
  int (*checkSession)(Sess_o* sess, int load);
  int (*incrDateUpdate)(Sess_o* sess, uint32_t fsID, char* fsName, uint16_t kind,
                        nfDate* dateOut);
  int (*isValidLVPath)(const char* path, fileSpec_t* spec);
};
void imgSetCalls(const ImageCalls* calls);
const ImageCalls& imgCalls();

// The plug-in entry of the slot, or null.
void* imgEntry(imageObject_t* image, int slot);

}  // namespace sources
