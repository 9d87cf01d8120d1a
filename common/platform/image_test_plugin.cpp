// A scripted image plug-in (type 5) for the tests of the image front. It is
// built apart from the host, links nothing of it, and answers each entry as
// the script (image_test_plugin_script.h) says, recording every request.
// piImgSend and piImgGet make the script's callback reports in order, then
// the reports of its threads, all at once from threads of their own.
#include <pthread.h>

#include <cstring>

#include "common/platform/client_util.h"
#include "common/platform/image_test_plugin_script.h"
#include "common/platform/plugin_interface.h"
#include "common/platform/test_plugin_script_file.h"

namespace {

// Codes not named here start at zero, so an entry without a scripted answer reports 0.
imgTestScript_t script = [] {
  imgTestScript_t s{};
  s.handle = 77;
  s.lastRespRc = kImgRcFinished;
  return s;
}();
// Guards the counters that note() changes; the answers and recorded requests are read and written
// without it.
pthread_mutex_t recordMutex = PTHREAD_MUTEX_INITIALIZER;

TestScriptFile<imgTestScript_t> scriptFile;

void note(int slot) {
  scriptFile.load(&script, reinterpret_cast<const void*>(&note), "PISCRIPTIMG.script");
  pthread_mutex_lock(&recordMutex);
  script.calls[slot] += 1;
  // order keeps the first 64 slots, while calls goes on counting after that.
  if (script.orderCount < 64) script.order[script.orderCount++] = slot;
  pthread_mutex_unlock(&recordMutex);
}

using Entry = TestScriptEntry<imgTestScript_t, scriptFile, script, note>;

// What the reports of one send or get have in common. It lives on the entry's stack; the reporting
// threads may point at it because runReports joins them before it returns.
struct Reporter {
  piImgCallBack_t callback;
  imageObject_t* image;
  int32_t kind;
};

// The record starts zeroed and the 64-bit count is split in halves: 0x100000002 goes out as Hi 1
// and Lo 2. A null abort drops the callback's answer.
void report(const Reporter& r, int32_t type, uint64_t processed, const uint64_t bytes[3],
            uint64_t size, int16_t rc, int16_t msgNum, void* value, int32_t* abort) {
  piImgCallBackIn in{};
  in.stVersion = 1;
  in.bytesProcessedHi = static_cast<uint32_t>(processed >> 32);
  in.bytesProcessedLo = static_cast<uint32_t>(processed);
  in.bytes1 = bytes[0];
  in.bytes2 = bytes[1];
  in.bytes3 = bytes[2];
  in.cbType = type;
  in.value = value;
  in.cbKind = r.kind;
  in.objectSize = size;
  in.imageObj = r.image;
  in.rc = rc;
  in.msgNum = msgNum;
  piImgCallBackOut out{};
  r.callback(&in, &out);
  if (abort != nullptr) *abort = out.abort;
}

// Runs in several threads at once, so it only reads the script. An abort answer is dropped here
// and does not stop the thread.
void* threadReports(void* arg) {
  const auto* r = static_cast<const Reporter*>(arg);
  for (int i = 0; i < script.reportsPerThread; ++i)
    report(*r, script.threadCbType, 0, script.threadBytes, 0, 0, 0, nullptr, nullptr);
  return nullptr;
}

// The steps run one by one on the calling thread; the threads start after the last of them. An
// abort returns at once, so no thread is started then.
void runReports(const Reporter& r) {
  script.stepsRun = 0;
  for (int i = 0; i < script.stepCount && i < kImgTestSteps; ++i) {
    // A reference, not a copy, so that abortSeen lands in the script where the test reads it.
    imgTestStep_t& s = script.steps[i];
    report(r, s.cbType, s.bytesProcessed, s.bytes, s.objectSize, s.rc, s.msgNum, s.value,
           &s.abortSeen);
    // Counted before the abort test: an abort answered to the third report leaves 3.
    script.stepsRun = i + 1;
    if (s.abortSeen != 0) return;
  }
  pthread_t threads[8];
  int started = 0;
  for (int i = 0; i < script.threadCount && i < 8; ++i)
    if (pthread_create(&threads[started], nullptr, threadReports, const_cast<Reporter*>(&r)) == 0)
      ++started;
  // started moves on only when a thread was created, so the joined slots are exactly those filled.
  for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
}

}  // namespace

// C linkage and default visibility keep the plain names findable with dlsym.
#define VLT_EXPORT extern "C" __attribute__((visibility("default")))

VLT_EXPORT int16_t piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  memset(out, 0, sizeof *out);
  out->stVersion = 3;
  strcpy(out->piName, "PISCRIPTIMG");
  strcpy(out->libName, "libPISCRIPTIMG");
  strcpy(out->description, "Scripted image test plug-in");
  out->version = 6;
  out->release = 1;
  out->level = 5;
  out->piType = 5;
  strcpy(out->versionText, "T-PISCRIPTIMG");
  return 0;
}

VLT_EXPORT imgTestScript_t* piTestImgScript() { return &script; }

VLT_EXPORT int16_t piImgInit(void* in, void*) {
  Entry entry(image_slot::kInit);
  auto* generic = static_cast<piInitIn_t*>(in);
  // Without an init argument the recorded init stays as it was.
  if (generic != nullptr && generic->initArg != nullptr)
    memcpy(&script.init, generic->initArg, sizeof script.init);
  return script.initRc;
}

VLT_EXPORT int16_t piTerminate() { return 0; }

VLT_EXPORT int16_t piImgOpen(void* in, void* out) {
  Entry entry(image_slot::kOpen);
  memcpy(&script.open, in, sizeof script.open);
  // The handle is written on success alone; a failing open leaves the caller's output untouched.
  if (script.openRc == 0) static_cast<piImgOpenOut*>(out)->handle = script.handle;
  return script.openRc;
}

VLT_EXPORT int16_t piImgClose(void* in, void*) {
  Entry entry(image_slot::kClose);
  script.closeHandle = static_cast<piImgCloseIn*>(in)->handle;
  return script.closeRc;
}

VLT_EXPORT int16_t piImgSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback) {
  Entry entry(image_slot::kSend);
  memcpy(&script.send, in, sizeof script.send);
  runReports(Reporter{callback, in->imageObj, in->cbKind});
  out->volumeSizeHi = static_cast<uint32_t>(script.volumeSize >> 32);
  out->volumeSizeLo = static_cast<uint32_t>(script.volumeSize);
  return script.sendRc;
}

VLT_EXPORT int16_t piImgGet(piImgGetIn* in, piImgGetOut*, piImgCallBack_t callback) {
  Entry entry(image_slot::kGet);
  memcpy(&script.get, in, sizeof script.get);
  // The copied request still holds the caller's pointer, so the name's text is kept separately. It
  // is cut at 1279 characters, and an absent name is recorded as empty.
  script.getDestFileName[0] = '\0';
  if (in->destFileName != nullptr) {
    strncpy(script.getDestFileName, in->destFileName, sizeof script.getDestFileName - 1);
  }
  runReports(Reporter{callback, in->imageObj, in->cbKind});
  return script.getRc;
}

VLT_EXPORT int16_t piImgBeginQuery(void* in, void*) {
  Entry entry(image_slot::kBeginQuery);
  memcpy(&script.query, in, sizeof script.query);
  return script.beginQueryRc;
}

VLT_EXPORT int16_t piImgGetQueryResp(void* in, void* out) {
  Entry entry(image_slot::kGetQueryResp);
  script.getQueryHandle = static_cast<piImgGetQueryRespIn*>(in)->handle;
  // The current call is already in the count. With respCount 2, the first two calls return resp[0]
  // and resp[1] with kImgRcMoreData, and the third returns lastRespRc. piImgBeginQuery does not
  // set the count back.
  const int answered = script.calls[image_slot::kGetQueryResp] - 1;
  if (answered < script.respCount && answered < kImgTestResps) {
    memcpy(out, &script.resp[answered], sizeof script.resp[answered]);
    return kImgRcMoreData;
  }
  return script.lastRespRc;
}

VLT_EXPORT int16_t piImgEndQuery(void*, void*) {
  Entry entry(image_slot::kEndQuery);
  return script.endQueryRc;
}

#ifndef VLT_TEST_IMG_NO_DISK_QUERY
VLT_EXPORT int16_t piImgQueryDisk(void* in, void* out) {
  Entry entry(image_slot::kQueryDisk);
  memcpy(&script.diskQuery, in, sizeof script.diskQuery);
  auto* o = static_cast<piImgQueryDiskOut*>(out);
  // The caller gets a pointer into the script, not a copy, so it stays good only while the plug-in
  // is loaded.
  o->disk = &script.disk;
  o->cursor = script.diskCursor;
  return script.queryDiskRc;
}
#endif
