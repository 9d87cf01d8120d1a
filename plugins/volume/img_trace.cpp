// The trace hook, the message callback, the handle-array lock for callers
// outside the frame, and the parking of workers during termination.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/volume_constants.h"

namespace {
// Room of one trace line.
constexpr size_t kTraceLineSize = 2048;
}  // namespace

void imgTrace(uint32_t apiHandle, const char* text, int traceClass) {
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (text == nullptr || global == nullptr || traceClass < 0 || traceClass > kTrImageDetail) return;
  uint8_t flag = global->GetTraceFlag(traceClass);
  if (flag == 0) return;
  kvdTraceExIn_t in{};
  in.stVersion = volume::kTraceExVersion;
  in.handle = apiHandle;
  in.text = text;
  in.traceOn = flag;
  kvdTraceEx(&in);
}

void imgTraceOnFlags() {
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global == nullptr) return;
  static const char* const kLines[] = {
      "imgTraceOnFlags(): TR_APPL is ON", "imgTraceOnFlags(): TR_IMAGE is ON",
      "imgTraceOnFlags(): TR_IMAGE_THREAD is ON", "imgTraceOnFlags(): TR_IMAGE_DETAIL is ON"};
  for (int c = kTrAppl; c <= kTrImageDetail; ++c)
    if (global->GetTraceFlag(c) != 0) imgTrace(0, kLines[c], c);
}

void volume::imgTracef(uint32_t apiHandle, int traceClass, const char* format, ...) {
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global == nullptr || traceClass < 0 || traceClass > kTrImageDetail ||
      global->GetTraceFlag(traceClass) == 0)
    return;
  char line[kTraceLineSize];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  imgTrace(apiHandle, line, traceClass);
}

void volume::traceApi(const char* format, ...) {
  char line[kTraceLineSize];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  kvdTrace(0, line);
}

int16_t volume::failEntry(const char* entry, int16_t rc) {
  char text[kImgRcTextSize];
  imgRCMsg(static_cast<uint16_t>(rc), text);
  traceApi("%s(): %s", entry, text);
  return rc;
}

void checkTerminate(CtrlObject* ctrl) {
  if (terminating.load() == 0) return;
  volume::traceApi("checkTerminate: Waiting to be killed...");
  if (ctrl != nullptr) ctrl->threadParked.store(1);
  // The library stays mapped after its unload (it is linked nodelete), so the
  // parked thread sleeps here until the process ends.
  for (;;) sleep(volume::kParkSleepSeconds);
}

int16_t piImgLockMutex() {
  piImgGlobalObj* global = piImgglobalObjP.load();
  int rc = global != nullptr ? global->LockMutex() : kImgRcInternal;
  if (rc != 0) {
    char text[kImgRcTextSize];
    imgRCMsg(kImgRcDeadlock, text);
    volume::traceApi("piUpdateImgCtrlObj(): %s rc = %d", text, rc);
    return kImgRcInternal;
  }
  return 0;
}

void piImgUnlockMutex() {
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global != nullptr) global->UnLockMutex();
}

void piImgUIMessage(piImgCallBack_t callback, uint32_t handle, int32_t cbType, imageObject_t* cbData,
                    const char* text, uint16_t rc, uint16_t msgNum) {
  if (callback == nullptr) return;
  // The front end's block names the report's kind cbType (13, a message)
  // and the registered backup or restore kind cbKind; it has no handle word.
  (void)handle;
  piImgCallBackIn in{};
  in.stVersion = 1;
  in.cbType = volume::kCbKindMessage;
  in.value = const_cast<char*>(text);
  in.cbKind = cbType;
  in.imageObj = cbData;
  in.rc = static_cast<int16_t>(rc);
  in.msgNum = static_cast<int16_t>(msgNum);
  piImgCallBackOut out{};
  out.stVersion = 1;
  callback(&in, &out);
}
