// A snapshot plug-in (type 9) for the tests of the snapshot-provider object:
// every entry point answers from the script of snapshot_test_plugin_script.h
// and records its call. It links nothing of the host.
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/platform/plugin_interface.h"
#include "common/platform/snapshot_test_plugin_script.h"
#include "common/sources/snapshot_records.h"

namespace {

// Static, so it starts all zero: until a test fills it, the slots answer 0 and the status call has
// no scripted answers.
snapTestScript_t script;
piSnapSpecificBlock_t snapshotBlock = {1, 0, VLT_TEST_PI_STACK, VLT_TEST_PI_PROVIDER, 0x101, 0x7};

// fetch_add gives each call an entry of its own. Past 512 calls logCount keeps rising while
// nothing more is stored, so a reader has to cap it at kSnapScriptLog.
void record(int slot, uint32_t handle, int arg) {
  int at = script.logCount.fetch_add(1);
  if (at < kSnapScriptLog) script.log[at] = {slot, handle, arg};
}

// Busy answers come first and count as calls too: with busy 2 and result 5 a slot gives 29, 29,
// then 5, and calls stands at 3.
int16_t answer(int slot, uint32_t handle, int arg) {
  script.calls[slot].fetch_add(1);
  record(slot, handle, arg);
  if (script.busy[slot].load() > 0) {
    script.busy[slot].fetch_sub(1);
    return 29;
  }
  return static_cast<int16_t>(script.result[slot].load());
}

// Handles 64 apart share a flag: 100 and 164 both map to 36. Nothing in the plug-in clears a flag
// once set.
std::atomic<int>& finished(uint32_t handle) { return script.finished[handle % kSnapScriptHandles]; }

// Waits, bounded, until done() holds.
template <typename Done>
void waitFor(Done done) {
  for (int waited = 0; !done() && waited < kSnapScriptMaxBlockMs; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// C linkage keeps the names unmangled for lookup by name; the visibility exports them even when a
// build hides symbols by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT snapTestScript_t* snapTestScript() { return &script; }

EXPORT int16_t piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  memset(out, 0, sizeof *out);
  out->stVersion = 3;
  strcpy(out->piName, VLT_TEST_PI_NAME);
  strcpy(out->libName, "lib" VLT_TEST_PI_NAME);
  strcpy(out->description, "Scripted snapshot plug-in " VLT_TEST_PI_NAME);
  out->version = VLT_TEST_PI_VERSION;
  out->release = VLT_TEST_PI_RELEASE;
  out->level = VLT_TEST_PI_LEVEL;
  out->funcMap = VLT_TEST_PI_FUNCMAP;
  out->piType = VLT_TEST_PI_TYPE;
  out->specificBlock = &snapshotBlock;
  out->sublevel = VLT_TEST_PI_SUBLEVEL;
  strcpy(out->versionText, "T-" VLT_TEST_PI_NAME);
  // Without this the zeroed counter would hand out handle 0 first; a repeated query starts again
  // at 100.
  script.nextHandle.store(kSnapScriptFirstHandle);
  return 0;
}

EXPORT int16_t piSnapshotInit(void*, void*) { return answer(0, 0, 0); }
// Outside the script: this call is neither counted nor logged.
EXPORT int16_t piTerminate() { return 0; }

EXPORT int16_t kvdInitializeSnapshot(kvdSnapVolumeList_t*, kvdSnapshotOptions_t*, int mode,
                                     uint32_t* handle, uint32_t) {
  int16_t rc = answer(kSnapSlotInitialize, handle != nullptr ? *handle : 0, mode);
  // The log holds the handle as it was passed in; a new one is written only on success, and with
  // kSnapModeSetSecond the caller's handle stays.
  if (rc == 0 && handle != nullptr && mode != kSnapModeSetSecond)
    *handle = script.nextHandle.fetch_add(1);
  return rc;
}

EXPORT int16_t kvdInitializeSnapshotSet(kvdSnapshotSetInfo_t*, kvdSnapshotOptions_t*, int phase,
                                        uint32_t* setHandle) {
  return answer(kSnapSlotInitializeSet, setHandle != nullptr ? *setHandle : 0, phase);
}

EXPORT int16_t kvdTerminateSnapshot(uint32_t handle) {
  // Set before the scripted answer, so a waiting status call is let go even when this call then
  // reports busy or an error.
  finished(handle).store(1);
  return answer(kSnapSlotTerminate, handle, 0);
}

EXPORT int16_t kvdStartSnapshot(uint32_t handle, kvdSnapshotData_t* data) {
  int16_t rc = answer(kSnapSlotStart, handle, 0);
  if (rc == 0 && data != nullptr && script.snapVolName[0] != '\0')
    snprintf(data->snapVolName, sizeof data->snapVolName, "%s", script.snapVolName);
  return rc;
}

EXPORT int16_t kvdEndSnapshot(uint32_t handle, int flag) {
  finished(handle).store(1);
  return answer(kSnapSlotEnd, handle, flag);
}

EXPORT int16_t kvdOBFGetInfo(void*, void*) { return answer(kSnapSlotOBFGetInfo, 0, 0); }

EXPORT int16_t kvdSnapshotStatusCallback(uint32_t handle, kvdSnapshotStatus_t* status) {
  script.inStatus.fetch_add(1);
  // Counted by hand rather than through answer(), so busy has no effect on this slot.
  record(kSnapSlotStatus, handle, 0);
  script.calls[kSnapSlotStatus].fetch_add(1);
  // Each call takes the next scripted answer: with statusCount 2 the first two calls return at
  // once and the third waits. With hang set only release lets it go; after about 30 seconds either
  // wait gives up and still reports ended.
  int next = script.statusNext.fetch_add(1);
  if (next < script.statusCount) {
    status->status = script.status[next];
    status->result = script.statusResult[next];
  } else {
    if (script.hang.load())
      waitFor([] { return script.release.load() != 0; });
    else
      waitFor([handle] { return finished(handle).load() != 0 || script.release.load() != 0; });
    status->status = kSnapScriptStatusEnded;
    status->result = 0;
  }
  script.inStatus.fetch_sub(1);
  return static_cast<int16_t>(script.result[kSnapSlotStatus].load());
}

EXPORT int16_t kvdPostStartSnapshot(uint32_t handle, kvdSnapshotData_t* data) {
  return answer(kSnapSlotPostStart, handle, data != nullptr ? data->flag : -1);
}

EXPORT int16_t kvdPreStartSnapshot(uint32_t handle, kvdSnapshotData_t*) {
  return answer(kSnapSlotPreStart, handle, 0);
}

EXPORT int16_t kvdSnapshotGetErrorInfo(uint32_t handle, kvdSnapshotErrorInfo_t* info) {
  if (info != nullptr) snprintf(info->errorText, sizeof info->errorText, "%s", script.errorText);
  return answer(kSnapSlotErrorInfo, handle, 0);
}

EXPORT int16_t kvdCancelSnapshot(uint32_t handle, uint32_t type) {
  finished(handle).store(1);
  return answer(kSnapSlotCancel, handle, static_cast<int>(type));
}

EXPORT int16_t kvdSnapshotAction(uint32_t handle, kvdSnapshotActionReq_t* request,
                                 kvdSnapshotActionResp_t* response) {
  int code = request != nullptr ? request->actionCode : -1;
  int16_t rc = answer(kSnapSlotAction, handle, code);
  // Eight words, 0x1A0 to 0x1A7, are written, so the caller's output must hold at least 32 bytes.
  if (rc == 0 && (code == 0 || code == 1) && response != nullptr && response->output != nullptr) {
    auto* out = static_cast<uint32_t*>(response->output);
    for (int i = 0; i < 8; ++i) out[i] = 0x1A0 + i;
  }
  return rc;
}
