// The image restore: the look-up of an image's member objects, the reading
// of its extent lists, the end of a get, the data path that moves one stored
// object onto the destination (skip, verify, progress, one retry), and the
// driver behind piImgGet. All of it runs in the caller's thread.
#pragma once

#include <cstdint>

#include "common/sources/image_records.h"
#include "plugins/volume/volume_types.h"

struct CtrlObject;
struct DmUsedBlkList;

// Looks up the member of the image's group of the type: 0 (found, or
// nothing found with the outputs untouched), 2200 for a first answer without
// a record, else the API's code (2: no such member). Records the size
// estimate of the data objects (16, 18) in the control object.
int16_t QueryForObj(const piImgGetIn* in, CtrlObject* ctrl, uint8_t objType, dsStruct64_t* objId,
                    uint8_t* objInfo, kvdQryRespBackupData* resp);

// Reads the extent list object of the type (15 or 17) into a used-block list
// the caller frees: 0, 2 (no such object), 4103, 4169 or the API's code.
int16_t GetExtObj(const piImgGetIn* in, CtrlObject* ctrl, uint8_t objType, piImgCallBack_t callback,
                  DmUsedBlkList** list);

// Ends the object and the get session of the handle: the end-object code,
// else the end-session code (its reason for 2302).
int16_t CloseGet(uint32_t apiHandle, const char* caller, kvdEndGetDataExOut_t* out);

// Passes over the extents that lie below srcBlkToSkip and trims the one that
// straddles it; *discard gets the blocks of the stream to drop. A count of 0
// leaves both as they are.
void AdjustSkipBlkWithUsedBlk(DmUsedBlkList** cursor, uint32_t srcBlkToSkip, uint64_t* discard);

// Moves one stored object (6, 16, 17 or 18) onto the control object's file
// handle, at the extents of src->usedBlocks (the whole stream from the start
// without a list).
int16_t LbGetDataObj(const piImgGetIn* in, piImgGetOut* out, CtrlObject* ctrl, piImgCallBack_t callback,
                     lvAttrib* src, lvAttrib* dst, uint8_t objType);

namespace volume {
// The largest input block version the restore takes.
inline constexpr uint16_t kGetInNewest = 4;
// Restore callback kinds.
inline constexpr int32_t kCbProgress = 0;
inline constexpr int32_t kCbLargerDest = 1;
// Get-session blocks.
inline constexpr uint16_t kGetListVersion = 2;
inline constexpr uint16_t kBeginGetVersion = 1;
inline constexpr uint16_t kEndGetVersion = 1;
inline constexpr uint16_t kGroupQueryVersion = 2;
// At most this many records per data call of an extent list.
inline constexpr uint32_t kExtRecordsPerCall = 1024;
// Messages of the restore: verification found a difference (once per
// object), and the block range of each differing write.
inline constexpr int kMsgVerifyMismatch = 2026;
inline constexpr int kMsgVerifyRange = 1289;
// The OBF objects written into files by the test switch.
inline constexpr char kObiFileName[] = "obi.kvd";
inline constexpr char kObdFileName[] = "obd.kvd";
}  // namespace volume
