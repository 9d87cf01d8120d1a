#include "plugins/volume/img_pending.h"

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"

// Waits for the image restore driver.
int16_t piImgGet(piImgGetIn*, piImgGetOut*, piImgCallBack_t) {
  return volume::failEntry("piImgGet", kImgRcInternal);
}
