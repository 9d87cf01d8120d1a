#include "plugins/volume/img_pending.h"

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"

// Waits for the volume and device layer's terminate-send step.
int16_t psPrepTerminateForSend(CtrlObject*) { return kImgRcInternal; }

// Waits for the volume and device layer's terminate-receive step.
int16_t psPrepTerminateForRecv(CtrlObject*) { return kImgRcInternal; }

// Waits for the local file-system and device table; none can exist before it.
int16_t psDestroyFsDevObj(fsDevObj* table) { return table == nullptr ? 0 : kImgRcInternal; }

// Waits for the snapshot control of the image backup.
int16_t imgCleanSnapshotPlugin(CtrlObject* ctrl, ClientUtil*) {
  if (ctrl == nullptr || ctrl->snapPluginObj == nullptr) return 0;
  return kImgRcInternal;
}

// Waits for the image groups of the backup.
int16_t deleteOpenGroup(CtrlObject*, dsStruct64_t) { return kImgRcInternal; }

// Waits for the image queries.
int16_t piImgBeginQuery(void*, void*) { return volume::failEntry("piImgBeginQuery", kImgRcInternal); }

// Waits for the image queries.
int16_t piImgGetQueryResp(void*, void*) {
  return volume::failEntry("piImgGetQueryResp", kImgRcInternal);
}

// Waits for the image queries.
int16_t piImgEndQuery(void*, void*) { return volume::failEntry("piImgEndQuery", kImgRcInternal); }

// Waits for the disk query through the disk mapper.
int16_t piImgQueryDisk(void*, void*) { return volume::failEntry("piImgQueryDisk", kImgRcInternal); }

// Waits for the image backup driver.
int16_t piImgSend(piImgSendIn*, piImgSendOut*, piImgCallBack_t) {
  return volume::failEntry("piImgSend", kImgRcInternal);
}

// Waits for the image restore driver.
int16_t piImgGet(piImgGetIn*, piImgGetOut*, piImgCallBack_t) {
  return volume::failEntry("piImgGet", kImgRcInternal);
}
