// A scripted NAS plug-in (type 8) for the tests of the NAS front. It is
// built apart from the host, links nothing of it, and answers each entry as
// the script (nas_test_plugin_script.h) says, recording every request.
#include <cstring>

#include "common/platform/nas_test_plugin_script.h"
#include "common/platform/plugin_interface.h"
#include "common/platform/test_plugin_script_file.h"

namespace {

nasTestScript_t script = [] {
  nasTestScript_t s{};
  s.handle = 88;
  s.lastRespRc = kNasRcFinished;
  return s;
}();

TestScriptFile<nasTestScript_t> scriptFile;

void note(int slot) {
  scriptFile.load(&script, reinterpret_cast<const void*>(&note), "PISCRIPTNAS.script");
  script.calls[slot] += 1;
  if (script.orderCount < 64) script.order[script.orderCount++] = slot;
}

using Entry = TestScriptEntry<nasTestScript_t, scriptFile, script, note>;

template <typename T>
void keep(T* record, const void* in) {
  memcpy(record, in, sizeof *record);
}

void runSteps(piNasCallBack_t callback, nasObject_t* nas) {
  if (callback == nullptr) return;
  for (int i = 0; i < script.stepCount && i < kNasTestSteps; ++i) {
    nasTestStep_t& s = script.steps[i];
    piNasCallBackIn in{};
    in.stVersion = 1;
    in.bytesProcessedHi = static_cast<uint32_t>(s.bytesProcessed >> 32);
    in.bytesProcessedLo = static_cast<uint32_t>(s.bytesProcessed);
    in.cbType = s.cbType;
    in.cbKind = s.cbKind;
    in.objName = s.objName;
    in.objSizeHi = static_cast<uint32_t>(s.objSize >> 32);
    in.objSizeLo = static_cast<uint32_t>(s.objSize);
    in.nasObj = nas;
    piNasCallBackOut out{};
    callback(&in, &out);
    s.abortSeen = out.abort;
    if (out.abort != 0) return;
  }
}

}  // namespace

#define VLT_EXPORT extern "C" __attribute__((visibility("default")))

VLT_EXPORT int16_t piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  memset(out, 0, sizeof *out);
  out->stVersion = 3;
  strcpy(out->piName, "PISCRIPTNAS");
  strcpy(out->libName, "libPISCRIPTNAS");
  strcpy(out->description, "Scripted NAS test plug-in");
  out->version = 6;
  out->release = 1;
  out->level = 5;
  out->piType = kPiTypeNas;
  strcpy(out->versionText, "T-PISCRIPTNAS");
  return 0;
}

VLT_EXPORT nasTestScript_t* piTestNasScript() { return &script; }

VLT_EXPORT int16_t piNasInit(void* in, void*) {
  Entry entry(nas_slot::kInit);
  auto* generic = static_cast<piInitIn_t*>(in);
  if (generic != nullptr && generic->initArg != nullptr) keep(&script.init, generic->initArg);
  return script.initRc;
}

VLT_EXPORT int16_t piTerminate() { return 0; }

VLT_EXPORT int16_t piNasOpen(void* in, void* out) {
  Entry entry(nas_slot::kOpen);
  keep(&script.open, in);
  if (script.openRc == 0) static_cast<piNasOpenOut*>(out)->handle = script.handle;
  return script.openRc;
}

VLT_EXPORT int16_t piNasClose(void* in, void*) {
  Entry entry(nas_slot::kClose);
  script.closeHandle = static_cast<piNasHandleIn*>(in)->handle;
  return script.closeRc;
}

VLT_EXPORT int16_t piNasBeginQuery(void* in, void*) {
  Entry entry(nas_slot::kBeginQuery);
  keep(&script.query, in);
  script.respAsked = 0;
  return script.beginQueryRc;
}

VLT_EXPORT int16_t piNasGetQueryResp(void* in, void* out) {
  Entry entry(nas_slot::kGetQueryResp);
  script.respHandle = static_cast<piNasHandleIn*>(in)->handle;
  const int answered = script.respAsked++;
  if (answered < script.respCount && answered < kNasTestResps) {
    memcpy(out, &script.resp[answered], sizeof script.resp[answered]);
    return kNasRcMoreData;
  }
  return script.lastRespRc;
}

VLT_EXPORT int16_t piNasEndQuery(void*, void*) {
  Entry entry(nas_slot::kEndQuery);
  return script.endQueryRc;
}

VLT_EXPORT int16_t piNasSend(piNasSendIn* in, piNasSendOut* out, piNasCallBack_t callback) {
  Entry entry(nas_slot::kSend);
  keep(&script.send, in);
  script.sendHadCallback = callback != nullptr ? 1 : 0;
  if (script.sendRc == 0) memcpy(out, &script.sendOut, sizeof *out);
  return script.sendRc;
}

VLT_EXPORT int16_t piNasGet(piNasGetIn* in, piNasGetOut* out, piNasCallBack_t callback) {
  Entry entry(nas_slot::kGet);
  keep(&script.get, in);
  script.getHadCallback = callback != nullptr ? 1 : 0;
  runSteps(callback, in->nasObj);
  if (script.getRc == 0) memcpy(out, &script.getOut, sizeof *out);
  return script.getRc;
}

VLT_EXPORT int16_t piNasDelete(void* in, void*) {
  Entry entry(nas_slot::kDelete);
  keep(&script.del, in);
  return script.deleteRc;
}

VLT_EXPORT int16_t piNasLoadToc(void* in, void* out) {
  Entry entry(nas_slot::kLoadToc);
  keep(&script.toc, in);
  if (script.loadTocRc == 0) memcpy(out, &script.tocOut, sizeof script.tocOut);
  return script.loadTocRc;
}

VLT_EXPORT int16_t piNasSignOnAsAdmin(void* in, void* out) {
  Entry entry(nas_slot::kSignOnAsAdmin);
  keep(&script.signOn, in);
  memcpy(out, &script.signOnOut, sizeof script.signOnOut);
  return script.signOnRc;
}

VLT_EXPORT int16_t piNasSignOnAuthEx(void* in, void* out) {
  Entry entry(nas_slot::kSignOnAuthEx);
  keep(&script.authEx, in);
  memcpy(out, &script.authExOut, sizeof script.authExOut);
  return script.authExRc;
}

VLT_EXPORT int16_t piNasSoAuthResult(void* in, void* out) {
  Entry entry(nas_slot::kSoAuthResult);
  keep(&script.soAuth, in);
  memcpy(out, &script.soAuthOut, sizeof script.soAuthOut);
  return script.soAuthRc;
}

VLT_EXPORT int16_t piNasBeginVerifierUpdate(void* in, void*) {
  Entry entry(nas_slot::kBeginVerifierUpdate);
  keep(&script.beginVerifier, in);
  return script.beginVerifierRc;
}

VLT_EXPORT int16_t piNasVerifierUpdate(void* in, void*) {
  Entry entry(nas_slot::kVerifierUpdate);
  keep(&script.verifier, in);
  return script.verifierRc;
}
