// The image backup driver: piImgSend (exported, img_frame.h) and its
// preparation of the volume.
#pragma once

#include <cstdint>

#include "common/sources/image_records.h"
#include "plugins/volume/volume_types.h"

class DiskMapper;
struct CtrlObject;
struct ImgObjInfo;

int16_t PrepareSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback, CtrlObject* ctrl,
                    DiskMapper* mapper, ImgFileHandle* fileHandle, lvAttrib* attr, ImgObjInfo* info,
                    kvdObjAttr* objAttr);

namespace volume {
// Test seam: the wait between remount attempts; null restores sleep(3).
void setBackupSleep(void (*sleeper)(unsigned seconds));
}  // namespace volume
