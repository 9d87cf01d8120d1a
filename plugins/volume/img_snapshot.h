// Snapshot control of an image backup: the handle's snapshot plug-in object
// (type 9, reached through the host's services object), the steps
// initialise (optionally as a set), pre-start, start, post-start, end and
// terminate, the status thread that watches the snapshot during the data
// transfer, the snapshot's OBF information and the release of everything in
// the order the handle's flags show. Every step answers a plug-in code; a
// null control object, volume attributes or services object gives 4169, a
// handle without a plug-in object 4103 (and message 1259).
//
// The OBF information block the plug-in fills (4642 bytes, no pointers):
//   0 2 not set by the caller     2 30 the OBF extent-list head
//   32 2305 the OBI file name     2337 2305 the OBD file name
// The records of the volume entry, the options and the step block are
// those of common/sources/snapshot_records.h. The volume entry carries the
// volume's size in pair1 and the cache size in pair2 (high word first) and
// the cache location as its target name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/sources/image_records.h"
#include "common/sources/snapshot_records.h"
#include "plugins/volume/volume_types.h"

class ClientUtil;
struct CtrlObject;
struct DmUsedBlkList;

struct kvdOBFInfo_t {
  uint16_t reserved;
  uint8_t obfExtListHdr[30];
  char obiFileName[kSnapNameSize];
  char obdFileName[kSnapNameSize];
};
static_assert(offsetof(kvdOBFInfo_t, obfExtListHdr) == 2);
static_assert(offsetof(kvdOBFInfo_t, obiFileName) == 32);
static_assert(offsetof(kvdOBFInfo_t, obdFileName) == 2337);
static_assert(sizeof(kvdOBFInfo_t) == 4642);

typedef int16_t (*kvdOBFGetInfo_t)(uint32_t handle, kvdOBFInfo_t* info);

// What the status thread is given (allocated once per control object).
struct ImgSnapshotCallbackThrdData {
  uint32_t imgHandle;
  lvAttrib* volAttr;
  piImgSendIn* sendIn;
  piImgCallBack_t callback;
  uint32_t generation;  // the control object's snapGeneration at the start
};

int16_t imgCreateSnapshotPlugin(CtrlObject* ctrl, ClientUtil* clientUtil);
int16_t imgCleanSnapshotPlugin(CtrlObject* ctrl, ClientUtil* clientUtil);
int16_t PrepareSnapshotOptions(kvdSnapshotOptions_t* options, CtrlObject* ctrl);
int16_t InitializeSnapshot(CtrlObject* ctrl, lvAttrib* attr, ClientUtil* clientUtil);
int16_t PreStartSnapshot(CtrlObject* ctrl, lvAttrib* attr, piImgSendIn* in, ClientUtil* clientUtil,
                         piImgCallBack_t callback);
int16_t StartSnapshot(CtrlObject* ctrl, lvAttrib* attr, piImgSendIn* in, ClientUtil* clientUtil,
                      piImgCallBack_t callback);
int16_t PostStartSnapshot(CtrlObject* ctrl, lvAttrib* attr, piImgSendIn* in,
                          ClientUtil* clientUtil, piImgCallBack_t callback, int32_t failed);
int16_t EndSnapshot(CtrlObject* ctrl, ClientUtil* clientUtil);
int16_t TerminateSnapshot(CtrlObject* ctrl, ClientUtil* clientUtil);
int16_t TerminateSnapshotSet(CtrlObject* ctrl, ClientUtil* clientUtil);
int16_t GetSnapshotOBFInfo(CtrlObject* ctrl, ClientUtil* clientUtil);
// The file's size: 0; 4169 for a null argument, 4170 for an empty name, the
// open's code when it cannot be opened.
int16_t GetSnapshotOBFFileSize(const char* fileName, uint64_t* size);
int16_t StartCallbackThread(CtrlObject* ctrl, ClientUtil* clientUtil, lvAttrib* attr,
                            piImgSendIn* in, piImgCallBack_t callback);
void* SnapshotStatusCallback(void* threadData);
int16_t DisplayUsedBlockLists(CtrlObject* ctrl, lvAttrib* attr, const DmUsedBlkList* before,
                              ClientUtil* clientUtil);
void CleanSnapVolList(CtrlObject* ctrl);

namespace volume {
// The busy answer of a snapshot plug-in, its retries and their pause; the
// terminate call's polls of the status thread.
inline constexpr int16_t kSnapBusy = 29;
inline constexpr int kSnapBusyRetries = 3;
inline constexpr unsigned kSnapBusyWaitSeconds = 30;
inline constexpr int kSnapStatusPolls = 20;
inline constexpr uint32_t kSnapProviderZfx2 = 6;
inline constexpr uint32_t kSnapOptionsLastWord = 16;
inline constexpr uint16_t kSnapOptionsVersion = 2;
inline constexpr uint16_t kSnapDataVersion = 2;
inline constexpr uint16_t kSnapInfoVersion = 1;
inline constexpr int kMsgPostSnapshotFailed = 1200;

// Seam for the tests: the pause of a busy retry and of a status poll
// (seconds); null restores sleep(3).
void setSnapshotSleep(void (*sleeper)(unsigned seconds));
// Status threads still running, for the tests.
int snapshotStatusThreads();
}  // namespace volume
