// The frame of the image plug-in: its exported entry points and data
// objects, the trace hook, the parking of worker threads while the plug-in
// terminates, the clean-up of one handle and the message callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/platform/plugin_interface.h"
#include "common/sources/image_records.h"
#include "plugins/volume/volume_types.h"

class piImgGlobalObj;
struct CtrlObject;

#define PI_IMG_EXPORT extern "C" __attribute__((visibility("default")))

// Null before the first entry call and after a complete termination.
PI_IMG_EXPORT std::atomic<piImgGlobalObj*> piImgglobalObjP;
// 1 while piTerminate runs.
PI_IMG_EXPORT std::atomic<uint32_t> terminating;

PI_IMG_EXPORT int16_t piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out);
// Called by the plug-in framework with the generic init record, whose init
// argument is the image front end's piImgInitIn_t.
PI_IMG_EXPORT int16_t piImgInit(void* in, void* out);
PI_IMG_EXPORT void piTerminate(void);
PI_IMG_EXPORT int16_t piImgOpen(void* in, void* out);
PI_IMG_EXPORT int16_t piImgClose(void* in, void* out);
PI_IMG_EXPORT int16_t piImgBeginQuery(void* in, void* out);
PI_IMG_EXPORT int16_t piImgGetQueryResp(void* in, void* out);
PI_IMG_EXPORT int16_t piImgEndQuery(void* in, void* out);
PI_IMG_EXPORT int16_t piImgQueryDisk(void* in, void* out);
PI_IMG_EXPORT int16_t piImgSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback);
PI_IMG_EXPORT int16_t piImgGet(piImgGetIn* in, piImgGetOut* out, piImgCallBack_t callback);

// Trace classes of imgTrace.
enum piImgTraceFlags_t : int {
  kTrAppl = 0,
  kTrImage = 1,
  kTrImageThread = 2,
  kTrImageDetail = 3,
};

// A line in the API trace when the class is on in the global object.
void imgTrace(uint32_t apiHandle, const char* text, int traceClass);
// One line per class that is on.
void imgTraceOnFlags();

// Returns at once unless the plug-in terminates; then marks the handle's
// worker parked and sleeps for the rest of the process.
void checkTerminate(CtrlObject* ctrl);

int16_t piImgLockMutex();
void piImgUnlockMutex();

// Passes a text to the front end through its callback (kind 13).
void piImgUIMessage(piImgCallBack_t callback, uint32_t handle, int32_t cbType, imageObject_t* cbData,
                    const char* text, uint16_t rc, uint16_t msgNum);

namespace volume {
// A formatted imgTrace line.
void imgTracef(uint32_t apiHandle, int traceClass, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A formatted line through kvdTrace with no handle.
void traceApi(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "entry(): text of rc" through kvdTrace, then rc.
int16_t failEntry(const char* entry, int16_t rc);
// The clean-up of one handle (close and termination): 0; 4103 when a busy
// handle's worker does not park; 4106 when the slot was already free.
int16_t cleanUp(uint32_t apiHandle, uint32_t imgHandle);
}  // namespace volume
