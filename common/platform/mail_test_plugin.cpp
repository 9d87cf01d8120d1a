// A scripted mail-database plug-in (type 11) for the tests of the
// mail-database front. It is built apart from the host, links nothing of
// it, and answers each entry as the script (mail_test_plugin_script.h) says,
// recording every request. Send and receive make the script's notices in
// order through the callback they are given.
#include <cstring>

#include "common/platform/mail_test_plugin_script.h"
#include "common/platform/plugin_interface.h"

namespace {

// The return codes start at zero, so an entry without a scripted answer reports 0.
vdmTestScript_t script = [] {
  vdmTestScript_t s{};
  s.handle = 66;
  return s;
}();
// The front's object from the init request, handed back in each notice; null until piVdmInitUNX
// has run.
vdmObject_t* context = nullptr;

// Counts without a lock: this plug-in starts no threads, so it relies on its entries being called
// one at a time. order keeps the first 64 slots, while calls goes on counting.
void note(int slot) {
  script.calls[slot] += 1;
  if (script.orderCount < 64) script.order[script.orderCount++] = slot;
}

// The buffer must have the full kVdmMsgBufferSize bytes even for a short text: the fill writes up
// to the last byte, and strncpy pads with zeros up to the one before it.
void writeMessage(char* buffer) {
  if (buffer == nullptr) return;
  if (script.fillMessage != 0) {
    memset(buffer, 'M', kVdmMsgBufferSize - 1);
    buffer[kVdmMsgBufferSize - 1] = '\0';
    return;
  }
  strncpy(buffer, script.message, kVdmMsgBufferSize - 1);
}

// Keeps the text itself, since the pointer in a recorded request belongs to the caller and may not
// outlive the call. A null name is recorded as empty, and a long one is cut at 255 characters.
void copyName(char* to, const char* from) {
  to[0] = '\0';
  if (from != nullptr) strncpy(to, from, kVdmTestNameSize - 1);
}

// Makes the notices one after the other on the calling thread. An abort answer is written back but
// does not end the loop, so the later notices are still made.
void runNotices(piVdmCallBack_t callback) {
  for (int i = 0; i < script.noticeCount && i < kVdmTestNotices; ++i) {
    vdmTestNotice_t& n = script.notices[i];
    piVdmCallBackIn in{};
    in.stVersion = 1;
    in.direction = n.direction;
    in.noticeType = n.noticeType;
    in.context = context;
    // Points into the script itself, as msgText does; the callback sees the script's own storage.
    in.objName = n.objName;
    in.objectsInspected = n.objectsInspected;
    in.objectsAttempted = n.objectsAttempted;
    // The 64-bit counts travel as two halves: 5368709120 bytes go out as Hi 1 and Lo 1073741824.
    in.bytesProcessedHi = static_cast<uint32_t>(n.bytesProcessed >> 32);
    in.bytesProcessedLo = static_cast<uint32_t>(n.bytesProcessed);
    in.bytesHi = static_cast<uint32_t>(n.bytes >> 32);
    in.bytesLo = static_cast<uint32_t>(n.bytes);
    in.objSizeHi = static_cast<uint32_t>(n.objSize >> 32);
    in.objSizeLo = static_cast<uint32_t>(n.objSize);
    in.rc = n.rc;
    in.msgText = n.msgText[0] != '\0' ? n.msgText : nullptr;
    piVdmCallBackOut out{};
    callback(&in, &out);
    n.abortSeen = out.abort;
  }
}

}  // namespace

#define VLT_EXPORT extern "C" __attribute__((visibility("default")))

VLT_EXPORT int16_t piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  memset(out, 0, sizeof *out);
  out->stVersion = 3;
  strcpy(out->piName, "PISCRIPTVDM");
  strcpy(out->libName, "libPISCRIPTVDM");
  strcpy(out->description, "Scripted mail-database test plug-in");
  out->version = 6;
  out->release = 1;
  out->level = 5;
  out->piType = kPiTypeVerdmail;
  strcpy(out->versionText, "T-PISCRIPTVDM");
  return 0;
}

VLT_EXPORT vdmTestScript_t* piTestVdmScript() { return &script; }

VLT_EXPORT int16_t piVdmInitUNX(void* in, void* out) {
  note(vdm_slot::kInit);
  auto* generic = static_cast<piInitIn_t*>(in);
  // The mail-database request sits inside the general one, so both in and its initArg must be set.
  auto* init = static_cast<vdm::piInitIn_t*>(generic->initArg);
  memcpy(&script.init, init, sizeof script.init);
  // Has to be kept here, as the send and receive requests are not asked for it when the notices
  // are made.
  context = init->context;
  // Written whatever initRc says, so a test can also give a text with a successful init.
  if (init->initErrorText != nullptr) strcpy(init->initErrorText, script.initErrorText);
  auto* answer = static_cast<vdm::piInitOut_t*>(out);
  answer->handle = script.handle;
  strcpy(answer->msgFileName, script.msgFileName);
  return script.initRc;
}

VLT_EXPORT int16_t piTerminateUNX() { return 0; }

VLT_EXPORT int16_t piVdmOpenUNX(void* in, void*) {
  note(vdm_slot::kOpen);
  writeMessage(static_cast<piVdmOpenIn*>(in)->msgBuffer);
  return script.openRc;
}

VLT_EXPORT int16_t piVdmCloseUNX(void* in, void* out) {
  note(vdm_slot::kClose);
  script.closeHandle = static_cast<piVdmHandleIn*>(in)->handle;
  // The status is set independently of the return code, so a case can script a failure in either
  // one.
  static_cast<piVdmStatusOut*>(out)->status = script.closeStatus;
  return script.closeRc;
}

VLT_EXPORT int16_t piVdmBeginQueryUNX(void* in, void* out) {
  note(vdm_slot::kBeginQuery);
  memcpy(&script.query, in, sizeof script.query);
  // Works on the copied request, whose name and msgBuffer pointers are still the caller's.
  copyName(script.queryName, script.query.name);
  writeMessage(script.query.msgBuffer);
  static_cast<piVdmStatusOut*>(out)->status = script.beginStatus;
  return script.beginQueryRc;
}

VLT_EXPORT int16_t piVdmEndQueryUNX(void*, void*) {
  note(vdm_slot::kEndQuery);
  return script.endQueryRc;
}

VLT_EXPORT int16_t piVdmGetNextQObjUNX(void*, void*) {
  note(vdm_slot::kGetNextQObj);
  return script.nextRc;
}

VLT_EXPORT int16_t piVdmSendUNX(piVdmSendIn* in, piVdmVersionOut*, piVdmCallBack_t callback) {
  note(vdm_slot::kSend);
  memcpy(&script.send, in, sizeof script.send);
  copyName(script.sendDbName, in->dbName);
  // The notices come before the message text, so a callback that looks at the message buffer finds
  // it as the caller left it.
  runNotices(callback);
  writeMessage(in->msgBuffer);
  return script.sendRc;
}

VLT_EXPORT int16_t piVdmRecvUNX(piVdmRecvIn* in, piVdmRecvOut* out, piVdmCallBack_t callback) {
  note(vdm_slot::kRecv);
  memcpy(&script.recv, in, sizeof script.recv);
  copyName(script.recvDbName, in->dbName);
  script.recvName2Null = in->name2 == nullptr ? 1 : 0;
  runNotices(callback);
  writeMessage(in->msgBuffer);
  // The count is answered even when recvRc reports a failure.
  out->objectsRestored = script.recvCount;
  return script.recvRc;
}

VLT_EXPORT int16_t piVdmTermUNX(void* in, void*) {
  note(vdm_slot::kTerm);
  script.termHandle = static_cast<piVdmHandleIn*>(in)->handle;
  // The script has no code for this entry; the answer is fixed.
  return 0;
}
