// The object sender of an image backup: every image object goes in a
// transaction of its own, with at most two attempts (the retry frame), as a
// member of the image's group when the server keeps groups. The volume's
// data (and the snapshot's OBD file) moves through the producer and
// consumer threads; an extent list is built in memory and sent here. Also
// the used-block list of a volume and the check of its physical mapping.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/sources/image_records.h"
#include "plugins/volume/img_threads.h"
#include "plugins/volume/volume_types.h"

class ClientUtil;
class DiskMapper;
struct CtrlObject;
struct DmUsedBlkList;
struct DmVolInfo;
struct DmExtentMapList;

int16_t LbSendDataObj(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback, CtrlObject* ctrl,
                      ImgFileHandle* fileHandle, lvAttrib* volAttr, kvdObjAttr* objAttr,
                      uint8_t objType);
int16_t SendExtObj(CtrlObject* ctrl, piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback,
                   const DmUsedBlkList* list, uint8_t objType);
// Sends the OBF list head and the OBI file as the data of the object started.
int16_t SendOBI(CtrlObject* ctrl, piImgSendIn* in, uint64_t* bytesSent);
int16_t GetExtentMaps(lvAttrib* attr, DiskMapper* mapper, DmVolInfo** volInfo,
                      DmExtentMapList** physMap, DmUsedBlkList** usedBlocks, uint32_t gapKb);
// 0 when the list and the map cover as many blocks, else 4135.
int16_t imgVerifyPhysExtents(const DmUsedBlkList* list, const DmExtentMapList* map);

namespace volume {

inline constexpr uint8_t kVoteCommit = 1;
inline constexpr uint8_t kVoteAbort = 2;
inline constexpr uint16_t kBindKeyVersion = 1;
inline constexpr uint16_t kGroupHandlerVersion = 1;
inline constexpr uint16_t kGroupListVersion = 2;
inline constexpr uint16_t kSendDataVersion = 2;
// Group actions of the image's group.
inline constexpr uint8_t kGroupOpen = 2;
inline constexpr uint8_t kGroupClose = 3;
inline constexpr uint8_t kGroupAdd = 4;
inline constexpr uint8_t kGroupAssign = 5;
inline constexpr uint8_t kGroupRemove = 6;
// Codes of the API the sender reads.
inline constexpr int16_t kApiWillAbort = 157;
inline constexpr int16_t kApiTxnAbortedRc = 2302;
inline constexpr int16_t kApiGrewCompressed = 155;
inline constexpr int16_t kApiUserStopped = 101;
inline constexpr int16_t kImgRcUserStop = 4151;
inline constexpr int16_t kImgRcNoObi = 4170;
inline constexpr int16_t kImgRcPhysMismatch = 4135;
// Reports to the front end.
inline constexpr int32_t kReportStart = 8;
inline constexpr int32_t kReportObjectTotals = 14;
inline constexpr int32_t kReportSaveTimeStamp = 15;
// Messages of the sender.
inline constexpr int kMsgRetrying = 1424;
inline constexpr int kMsgNoRetry = 1425;
inline constexpr int kMsgUsedBlocksUnknown = 1453;
inline constexpr int kMsgUsedBlocksFailed = 1454;
inline constexpr int kMsgUsedBlocksNotKnown = 9296;
// The disk mapper's entity flag for a mount point; the type code of a
// snapshot volume named by its device.
inline constexpr uint32_t kEntityMountPoint = 0x20;
inline constexpr uint32_t kFsTypeSnapDevice = 44;

// Test seams: the thread creation of the sender, the processor yield of its
// wait, and its count of yields since the last reset. Null restores
// psImgThreadCreate and sched_yield.
void setSenderThreadCreate(int (*create)(pthread_t& id, vltBool_t detached,
                                         psImgThreadRoutine_t routine, void* argument));
void setSenderYield(void (*yield)());
uint64_t senderYields();
void resetSenderYields();

// Ends the open transaction with the vote: its code, the server's reason in
// place of 2302; *leaderId (may be null) the leader id of a group opened.
int16_t endTxnEx(CtrlObject* ctrl, uint8_t vote, dsStruct64_t* leaderId);
// A report block to the front end of the type, zeroed and with the fields
// every report carries (version 1, the request's callback kind and image
// object, "no message").
piImgCallBackIn reportBlock(const piImgSendIn* in, int32_t type);
// Hands the block to the callback; true when the front end says stop.
bool report(piImgCallBack_t callback, piImgCallBackIn* block);

// Formats a catalogue message with one text insert through the services
// object of the plug-in (which logs it and raises the return code) into
// text (kSuNlsBufferSize); empty without a services object.
void formatMessage(char* text, int msgNum, const char* insert);
// Formats the message and passes it to the front end with its number.
void showMessage(piImgCallBack_t callback, const piImgSendIn* in, int msgNum, const char* insert);

// The retry frame: runs attempt(number) up to twice; final is set by an
// attempt whose code is not to be retried. retryHook runs before the second
// attempt with the first one's code.
template <class Attempt, class Hook>
int16_t retryFrame(CtrlObject* ctrl, piImgSendIn* in, piImgCallBack_t callback, const char* name,
                   Attempt attempt, Hook retryHook);
int16_t announceRetry(CtrlObject* ctrl, piImgSendIn* in, piImgCallBack_t callback, const char* name,
                      int16_t rc, int attemptNumber);
}  // namespace volume

void checkTerminate(CtrlObject* ctrl);

template <class Attempt, class Hook>
int16_t volume::retryFrame(CtrlObject* ctrl, piImgSendIn* in, piImgCallBack_t callback,
                           const char* name, Attempt attempt, Hook retryHook) {
  int16_t rc = 0;
  for (int number = 1; number <= 2; ++number) {
    checkTerminate(ctrl);
    if (number == 2) {
      if (announceRetry(ctrl, in, callback, name, rc, number) != 0) return rc;
      retryHook(rc);
    }
    bool final = false;
    rc = attempt(number, &final);
    if (rc == 0 || final) return rc;
  }
  return rc;
}
