#include "plugins/volume/img_pending.h"

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"

// Waits for the image groups of the backup.
int16_t deleteOpenGroup(CtrlObject*, dsStruct64_t) { return kImgRcInternal; }

// Waits for the image backup driver.
int16_t piImgSend(piImgSendIn*, piImgSendOut*, piImgCallBack_t) {
  return volume::failEntry("piImgSend", kImgRcInternal);
}

// Waits for the image restore driver.
int16_t piImgGet(piImgGetIn*, piImgGetOut*, piImgCallBack_t) {
  return volume::failEntry("piImgGet", kImgRcInternal);
}
