/*
 * Wraps the mail-database plug-in's entries in one pattern: look up the slot, fill a versioned
 * request, call it, then hand back the code and, where the entry has a message buffer, the
 * plug-in's text. The object from new_VdmObject is the shared state: its address goes to the
 * plug-in as the context and comes back in the notices, where VdmCallback uses it to find the
 * user's callback and data. Backup notices become transaction, timer or status records, restore
 * notices become numbered calls, and the answer returns as the abort flag. Callbacks must be set
 * before the send or receive that is to report through them.
 */
#include "common/sources/mail_front.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/environment_table.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/platform/client_util.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"
#include "common/restore/restore_callback_data.h"
#include "common/sources/front_support.h"
#include "common/sources/sources_constants.h"

namespace {

constexpr int kMsgPluginText = 1608;
constexpr int kMsgFileText = 1609;
// The elapsed time of a progress notice: three seconds, in the microseconds
// a backup progress record counts and the seconds a restore one does.
constexpr double kBackupElapsed = 3.0e6;
constexpr double kRestoreElapsed = 3.0;

template <size_t N>
void putText(char (&field)[N], const char* src) {
  core::copyBounded(field, N, src != nullptr ? src : "");
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
uint64_t join(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

// Null stands for a missing object, a missing plug-in or an unfilled slot alike. The entry
// functions test this result before they touch the object, which is why they need no null check of
// their own.
void* rawEntry(vdmObject_t* vdm, int slot) {
  if (vdm == nullptr || vdm->pluginObj == nullptr) return nullptr;
  return reinterpret_cast<void*>(vdm->pluginObj->funcs.slot[slot]);
}
// Fits the entries that take a request and a reply. Send and receive also take the callback, so
// they cast the raw slot to their own function types instead.
piFunc_t entry(vdmObject_t* vdm, int slot) { return reinterpret_cast<piFunc_t>(rawEntry(vdm, slot)); }

const clientOptions* optionsOf(Sess_o* session) { return sources::frontOptions(session); }

// The message buffer of one call, zeroed.
char* newMsgBuffer() {
  return static_cast<char*>(vltCalloc(1, kVdmMsgBufferSize, __FILE__, __LINE__));
}

// The end shared by open, begin query, send and receive: the plug-in's text
// into the caller's buffer (cut to its size and terminated), and on a
// failure into the trace and onto the console.
void finishCall(const char* function, int rc, char* buffer, int msgSize, char* callerBuffer) {
  if (buffer[0] != '\0' && callerBuffer != nullptr && msgSize > 0) {
    // One byte is kept for the terminator. A size of 100 leaves room for 99 characters, and a size
    // of 1 stores the terminator alone.
    const size_t room = static_cast<size_t>(msgSize) - 1;
    const size_t n = strnlen(buffer, kVdmMsgBufferSize - 1);
    const size_t copied = n < room ? n : room;
    memcpy(callerBuffer, buffer, copied);
    callerBuffer[copied] = '\0';
  }
  if (rc != 0) {
    // A text that comes with a zero code reaches the caller's buffer but not the trace or the
    // console.
    TRACE_Fkt(__FILE__, __LINE__)(TR_VDM, "%s() failed with message \n%s\n", function, buffer);
    if (buffer[0] != '\0') nlprintf(kMsgPluginText, buffer);
  }
  vltFree(buffer, __FILE__, __LINE__);
}

void emptyCaller(char* callerBuffer, int msgSize) {
  if (callerBuffer != nullptr && msgSize > 0) callerBuffer[0] = '\0';
}

// A private copy of a name for the request; null for null.
struct NameCopy {
  // With nullWhenEmpty an empty name counts as no name and get() gives null. Without it an empty
  // name stays an empty string, and the separate valid flag keeps the two cases apart.
  explicit NameCopy(const char* name, bool nullWhenEmpty = false) {
    if (name != nullptr && !(nullWhenEmpty && name[0] == '\0')) {
      text = name;
      valid = true;
    }
  }
  char* get() { return valid ? text.data() : nullptr; }
  std::string text;
  bool valid = false;
};

}  // namespace

namespace sources {

void vdmTraceFlags(const char* traceFlagsOption, char* out) {
  std::string upper = traceFlagsOption != nullptr ? traceFlagsOption : "";
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string flags;
  // Detail tracing or a match in the option text outranks the other classes and gives the single
  // flag. The match is on a substring in upper case, so "Service" qualifies while "session"
  // contains neither word and falls through to the trace classes.
  if (TR_VDM_DETAIL || upper.find("SERVICE") != std::string::npos ||
      upper.find("ALL") != std::string::npos) {
    flags = "SERVICE";
  } else if (TR_VDM) {
    // The two classes add up here: with both on, the text is "DGXAPI,CMD,API,ERI,PCM". With none
    // on and no match it stays empty.
    flags = "DGXAPI,CMD";
    if (TR_API) flags += ",API,ERI,PCM";
  } else if (TR_API) {
    flags = "API,ERI,PCM";
  }
  core::copyBounded(out, kVdmShortPathSize, flags.c_str());
}

}  // namespace sources

// ---- Creation --------------------------------------------------------------------

vdmObject_t* new_VdmObject(Sess_o* session, char* configFile, int* rc) {
  int dummy = 0;
  // A caller that passes no code pointer gets a local one, so the later exits can store through rc
  // without a test.
  if (rc == nullptr) rc = &dummy;
  auto* vdm = static_cast<vdmObject_t*>(vltCalloc(1, sizeof(vdmObject_t), __FILE__, __LINE__));
  if (vdm == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_VDM, "new_VdmObject() Exit.  dsCalloc() failed.  No memory\n");
    *rc = kVdmRcNoMemory;
    return nullptr;
  }
  vdm->session = session;
  auto* init = static_cast<vdm::piInitIn_t*>(vltCalloc(1, sizeof(vdm::piInitIn_t), __FILE__, __LINE__));
  auto* out = static_cast<vdm::piInitOut_t*>(vltCalloc(1, sizeof(vdm::piInitOut_t), __FILE__, __LINE__));
  char* errorText = static_cast<char*>(vltCalloc(1, kVdmInitErrorSize, __FILE__, __LINE__));
  // Frees the three records that serve the initialisation alone. They are needed until the
  // plug-in's answers have been read, and each exit after this point calls it once; the object
  // itself is freed separately on the failing ones.
  auto release = [&] {
    vltFree(init, __FILE__, __LINE__);
    vltFree(out, __FILE__, __LINE__);
    vltFree(errorText, __FILE__, __LINE__);
  };
  if (init == nullptr || out == nullptr || errorText == nullptr) {
    release();
    vltFree(vdm, __FILE__, __LINE__);
    *rc = kVdmRcNoMemory;
    return nullptr;
  }
  init->stVersion = 1;
  init->version = sources::kNasClientVersion;
  init->release = sources::kNasClientRelease;
  init->level = sources::kNasClientLevel;
  // This is the link back from a notice: the plug-in returns the pointer as the context, and
  // VdmCallback takes the object from it. The object's address must therefore stay the same until
  // the plug-in has been terminated.
  init->context = vdm;
  init->services = ClientUtilP;
  putText(init->installDir, envVLT_DIR);
  putText(init->userOptionsFile, envVLT_CONFIG);
  const clientOptions* o = optionsOf(session);
  // Without options the log names stay empty and the trace limit stays 0, since the record was
  // allocated zeroed.
  if (o != nullptr) {
    putText(init->logDir, o->logDir);
    putText(init->errorLogName, o->errorLogName);
    init->traceMax = o->traceMax;
  }
  putText(init->traceFileName, trGetTraceFileName());
  sources::vdmTraceFlags(o != nullptr ? o->traceFlags : "", init->traceFlags);
  if (configFile != nullptr) putText(init->configFile, configFile);
  init->argv = dsGetSystemInfo()->argv;
  // Lends the plug-in a buffer for its failure text. It is read below when initialisation fails
  // and is freed on either outcome.
  init->initErrorText = errorText;

  piTable* table = getPiGlobalTableHandle();
  uint16_t handles[kPiMaxPlugins];
  // A count of zero means that no plug-in of this type is registered. With several, the first
  // handle is the one used.
  if (piGetPluginEntries(table, 0, kPiTypeVerdmail, handles) == 0) {
    trLogPrintf(__FILE__, __LINE__, static_cast<unsigned char>(TR_VDM),
                "new_VdmObject: plugin could not be loaded. Plugin Library not found.\n");
    release();
    vltFree(vdm, __FILE__, __LINE__);
    *rc = kVdmRcNoPlugin;
    return nullptr;
  }
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.clientUtil = ClientUtilP;
  // The generic record is a wrapper: the loader sees its version and services, and the
  // mail-specific record travels inside it as the init argument.
  generic.initArg = init;
  int code = 0;
  vdm->pluginObj = new_PiObj(table, handles[0], &generic, out, &code);
  if (vdm->pluginObj == nullptr) {
    // A null object with code 0 would look like success to a caller that tests the code, so it
    // gets a failure code here.
    if (code == 0) code = kPiRcNoSuchPlugin;
    // The map's texts may name an object: they get empty names here.
    nlprintf(DccRCMap::ccMap(code), "", "", "");
    // Both texts were written by the plug-in and may fill their buffers, so the last byte is
    // forced to a terminator before they are read as strings.
    errorText[kVdmInitErrorSize - 1] = '\0';
    trLogPrintf(__FILE__, __LINE__, static_cast<unsigned char>(TR_VDM),
                "new_VdmObject: plugin could not be initialized rc %d\n message '%s'\n", code,
                errorText);
    out->msgFileName[kVdmMsgFileSize - 1] = '\0';
    // The path lives in the reply record, so the message file has to be reported before release()
    // frees it.
    if (out->msgFileName[0] != '\0') logMsgFile(out->msgFileName);
    release();
    vltFree(vdm, __FILE__, __LINE__);
    *rc = code;
    return nullptr;
  }
  // Copied out before the reply record is freed. Later requests carry this handle to identify the
  // session to the plug-in.
  vdm->pluginHandle = out->handle;
  release();
  *rc = 0;
  return vdm;
}

void delete_VdmObject(vdmObject_t* vdm) {
  if (vdm == nullptr) return;
  // Termination comes first because its entry is reached through the plug-in object, which is
  // destroyed next. Its result is ignored, so the teardown goes on after a failure.
  if (piFunc_t term = entry(vdm, vdm_slot::kTerm)) {
    piVdmHandleIn in{1, vdm->pluginHandle};
    piVdmStatusOut out{};
    term(&in, &out);
  }
  if (vdm->pluginObj != nullptr) destroy_PiObj(vdm->pluginObj);
  vltFree(vdm, __FILE__, __LINE__);
}

void vdmSetCallback(vdmObject_t* vdm, vdmBackupCallback_t callback) {
  if (vdm != nullptr) vdm->backupCallback = callback;
}

void vdmSetCBData(vdmObject_t* vdm, void* data) {
  if (vdm != nullptr) vdm->cbData = data;
}

// The user data field is shared with the backup side, so this call replaces a pointer set earlier
// by vdmSetCBData.
void vdmSetRCallback(vdmObject_t* vdm, vdmRestoreCallback_t callback, void* data,
                     rCallBackData* rcbData) {
  if (vdm == nullptr) return;
  vdm->restoreCallback = callback;
  vdm->cbData = data;
  vdm->rcbData = rcbData;
}

// ---- The entries -------------------------------------------------------------------

int vdmOpen(vdmObject_t* vdm, int msgSize, char* msgBuffer) {
  piFunc_t open = entry(vdm, vdm_slot::kOpen);
  if (open == nullptr) return kPiRcNoSuchPlugin;
  emptyCaller(msgBuffer, msgSize);
  char* buffer = newMsgBuffer();
  if (buffer == nullptr) return kVdmRcNoMemory;
  auto* in = static_cast<piVdmOpenIn*>(vltCalloc(1, sizeof(piVdmOpenIn), __FILE__, __LINE__));
  if (in == nullptr) {
    // finishCall has not taken the buffer over yet, so this early exit must free it.
    vltFree(buffer, __FILE__, __LINE__);
    return kVdmRcNoMemory;
  }
  in->stVersion = 1;
  in->handle = vdm->pluginHandle;
  in->msgBuffer = buffer;
  piVdmOpenOut out{};
  int rc = open(in, &out);
  vltFree(in, __FILE__, __LINE__);
  if (rc == 0) vdm->open = 1;
  finishCall("vdmOpen", rc, buffer, msgSize, msgBuffer);
  return rc;
}

int vdmClose(vdmObject_t* vdm) {
  piFunc_t close = entry(vdm, vdm_slot::kClose);
  if (close == nullptr) return kPiRcNoSuchPlugin;
  piVdmHandleIn in{1, vdm->pluginHandle};
  piVdmStatusOut out{};
  int rc = close(&in, &out);
  // Cleared whatever the plug-in answers, so after a failed close the object counts as closed too.
  vdm->open = 0;
  // A failure of the call itself wins over the status in the reply. Code 0 with status 3 gives 3,
  // while code 9 gives 9 whatever the status holds.
  return rc == 0 ? out.status : rc;
}

int vdmBeginQuery(vdmObject_t* vdm, vdmQueryType queryType, int arg1, int arg2, int msgSize,
                  char* msgBuffer, std::stack<nameString_t>* nameList, char* name, piDate date,
                  int arg3, int arg4, int arg5) {
  piFunc_t begin = entry(vdm, vdm_slot::kBeginQuery);
  if (begin == nullptr) return kPiRcNoSuchPlugin;
  emptyCaller(msgBuffer, msgSize);
  char* buffer = newMsgBuffer();
  if (buffer == nullptr) return kVdmRcNoMemory;
  // Lives to the end of the function because the request points into it. An empty name is passed
  // on as an empty string, a null one as null.
  NameCopy nameCopy(name);
  piVdmBeginQueryIn in{};
  in.stVersion = 2;
  in.handle = vdm->pluginHandle;
  in.queryType = queryType;
  in.arg1 = arg1;
  in.arg2 = arg2;
  in.nameList = nameList;
  in.date = date;
  in.name = nameCopy.get();
  in.arg3 = arg3;
  in.arg4 = arg4;
  in.arg5 = arg5;
  in.msgBuffer = buffer;
  piVdmStatusOut out{};
  int rc = begin(&in, &out);
  // Judged by the call's code alone: a nonzero status with code 0 is returned below but is neither
  // traced nor shown.
  finishCall("vdmBeginQuery", rc, buffer, msgSize, msgBuffer);
  return rc == 0 ? out.status : rc;
}

int vdmEndQuery(vdmObject_t* vdm, vdmQueryType queryType) {
  piFunc_t end = entry(vdm, vdm_slot::kEndQuery);
  if (end == nullptr) return kPiRcNoSuchPlugin;
  piVdmQueryTypeIn in{1, vdm->pluginHandle, queryType};
  piVdmVersionOut out{};
  return end(&in, &out);
}

// The result pointers are passed through in the reply record as they are, null ones included. The
// plug-in's code is returned unchanged, and a nonzero one ends the caller's loop.
int vdmGetNextQObj(vdmObject_t* vdm, vdmQueryType queryType, vdmApiSessInfo* sessInfo,
                   vdmvltApiVersion* apiVersion, vdmServerInfo_t* serverInfo,
                   vdmDbInfoEnt_t* dbInfo, vdmqryRespBackupData* backupData,
                   vdmKelbaseInfo_t* kelbaseInfo) {
  piFunc_t next = entry(vdm, vdm_slot::kGetNextQObj);
  if (next == nullptr) return kPiRcNoSuchPlugin;
  piVdmQueryTypeIn in{1, vdm->pluginHandle, queryType};
  piVdmGetNextQObjOut out{};
  out.stVersion = 2;
  out.sessInfo = sessInfo;
  out.apiVersion = apiVersion;
  out.serverInfo = serverInfo;
  out.dbInfo = dbInfo;
  out.backupData = backupData;
  out.kelbaseInfo = kelbaseInfo;
  return next(&in, &out);
}

int vdmSend(vdmObject_t* vdm, int backupType, char* dbName, vdmqryRespBackupData* backupData,
            int msgSize, char* msgBuffer, int last) {
  auto send = reinterpret_cast<piVdmSendFunc_t>(rawEntry(vdm, vdm_slot::kSend));
  if (send == nullptr) return kPiRcNoSuchPlugin;
  emptyCaller(msgBuffer, msgSize);
  char* buffer = newMsgBuffer();
  if (buffer == nullptr) return kVdmRcNoMemory;
  // The progress base starts again for this database; otherwise its first delta would be measured
  // against the total left by the previous one.
  vdm->bytesReported = 0;
  NameCopy nameCopy(dbName);
  piVdmSendIn in{};
  in.stVersion = 1;
  in.handle = vdm->pluginHandle;
  in.backupType = backupType;
  in.dbName = nameCopy.get();
  in.backupData = backupData;
  in.last = last;
  in.msgBuffer = buffer;
  piVdmVersionOut out{};
  // The plug-in reports through VdmCallback before this call returns, so the callbacks, user data
  // and file specification set on the object must still be valid here.
  int rc = send(&in, &out, VdmCallback);
  finishCall("vdmSend", rc, buffer, msgSize, msgBuffer);
  return rc;
}

namespace {

int callRestore(vdmObject_t* vdm, int code, int rc, uint64_t value, double time, int flag) {
  // No callback gives 140, which verdict() treats as permission to go on.
  if (vdm->restoreCallback == nullptr) return 140;
  return vdm->restoreCallback(code, vdm->rcbData, vdm->cbData, rc, value, time, flag);
}

}  // namespace

int vdmRecv(vdmObject_t* vdm, int restoreType, char* dbName, char* name2,
            vdmqryRespBackupData* backupData, int msgSize, char* msgBuffer, int value1,
            int value2, int value3, int value4, nfDate pitDate, int value5, char* name3,
            char* name4, char* name5, char* name6, int value6, int value7, int last) {
  auto recv = reinterpret_cast<piVdmRecvFunc_t>(rawEntry(vdm, vdm_slot::kRecv));
  if (recv == nullptr) return kPiRcNoSuchPlugin;
  emptyCaller(msgBuffer, msgSize);
  char* buffer = newMsgBuffer();
  if (buffer == nullptr) return kVdmRcNoMemory;
  vdm->bytesReported = 0;
  // The database name keeps an empty string, while the second name and the four below turn an
  // empty string into null.
  NameCopy db(dbName), second(name2, true);
  NameCopy names[4] = {NameCopy(name3, true), NameCopy(name4, true), NameCopy(name5, true),
                       NameCopy(name6, true)};
  piVdmRecvIn in{};
  in.stVersion = 3;
  in.handle = vdm->pluginHandle;
  in.restoreType = restoreType;
  in.value1 = value1;
  in.value2 = value2;
  in.value3 = value3;
  in.value4 = value4;
  in.dbName = db.get();
  in.name2 = second.get();
  in.backupData = backupData;
  in.last = last;
  in.msgBuffer = buffer;
  // The point in time is converted from its packed form and handed over as six separate numbers.
  dsDate_t pit{};
  dateNfdateToDsdate(&pitDate, &pit);
  in.pitYear = pit.year;
  in.pitMonth = pit.month;
  in.pitDay = pit.day;
  in.pitHour = pit.hour;
  in.pitMinute = pit.minute;
  in.pitSecond = pit.second;
  for (int i = 0; i < 4; ++i) in.names[i] = names[i].get();
  in.value5 = value5;
  in.value6 = value6;
  in.value7 = value7;
  piVdmRecvOut out{};
  // For this restore type the callback calls are made here from the plug-in's object count, in
  // place of relying on notices.
  const bool counted = restoreType == 4;
  if (counted) callRestore(vdm, 1, 0, 0, 0.0, 0);
  int rc = recv(&in, &out, VdmCallback);
  // Must be taken before finishCall, which frees the buffer.
  const bool hadMessage = buffer[0] != '\0';
  finishCall("vdmRecv", rc, buffer, msgSize, msgBuffer);
  if (!counted) return rc;
  if (rc == 0) {
    // Three restored objects give the codes 2, 3, 2, 3, 2, 3 and then a closing 9. The work is
    // already done at this point, so the answers are ignored.
    for (int32_t i = 0; i < out.objectsRestored; ++i) {
      callRestore(vdm, 2, 0, 0, 0.0, 1);
      callRestore(vdm, 3, 0, 0, 0.0, 1);
    }
    callRestore(vdm, 9, 0, 0, 0.0, 1);
    return rc;
  }
  // The private buffer is gone by now, so the text is shown from the caller's copy, which may be
  // cut. The pointer is cleared after the callback because that buffer belongs to the caller.
  if (vdm->rcbData != nullptr && hadMessage && msgBuffer != nullptr)
    vdm->rcbData->msgText = msgBuffer;
  // The callback's answer replaces the plug-in's code as the result, so a failed receive whose
  // callback answers 55 returns 55.
  int result = callRestore(vdm, 88, 0, 0, 0.0, 0);
  if (vdm->rcbData != nullptr) vdm->rcbData->msgText = nullptr;
  return result;
}

// ---- The callback -----------------------------------------------------------------

namespace {

// 0 and 140 go on; anything else stops the plug-in.
int32_t verdict(int rc) {
  if (rc == 0 || rc == 140) return 0;
  TRACE_Fkt(__FILE__, __LINE__)(TR_VDM, "Action Aborted because or rc = %d from user\n", rc);
  return 1;
}

// Turns the plug-in's running total into the amount since the last notice: totals of 250 and then
// 400 give 250 and 150. A zero total gives 0 and keeps the base. A total below the base also gives
// 0 but becomes the new base, so 400, 300, 350 end with 50.
uint64_t progressDelta(vdmObject_t* vdm, uint64_t processed) {
  if (processed == 0) return 0;
  const uint64_t delta = processed >= vdm->bytesReported ? processed - vdm->bytesReported : 0;
  vdm->bytesReported = processed;
  return delta;
}

int post(vdmObject_t* vdm, int code, TxnBlock* record) {
  if (vdm->backupCallback == nullptr) return 140;
  return vdm->backupCallback(code, record, vdm->cbData);
}

// Sends a status record through the parameter meant for a transaction block. The receiver has to
// tell the two apart by code 83. The text copy lasts until the callback returns, so a receiver
// that keeps the text must copy it.
int postText(vdmObject_t* vdm, const char* text) {
  std::string copy = text != nullptr ? text : "";
  statusRec_t rec{};
  rec.lead1 = kTxnActVdm;
  rec.kind = 11;
  rec.text = copy.c_str();
  return post(vdm, 83, reinterpret_cast<TxnBlock*>(&rec));
}

fileSpec_t* databaseSpec(vdmObject_t* vdm) {
  return vdm->funcSpecInfo != nullptr ? vdm->funcSpecInfo->fileSpec : nullptr;
}

int32_t backupNotice(vdmObject_t* vdm, const piVdmCallBackIn* in) {
  const uint64_t bytes = join(in->bytesHi, in->bytesLo);
  switch (in->noticeType) {
    case 0: {
      _TimerMsg timer{};
      timer.timerKind = kTimerDataSent;
      timer.byteCount = progressDelta(vdm, join(in->bytesProcessedHi, in->bytesProcessedLo));
      timer.elapsed = kBackupElapsed;
      timer.forCurrentObject = 1;
      // This too is another record type behind the block pointer: code 67 means a timer record.
      return verdict(post(vdm, 67, reinterpret_cast<TxnBlock*>(&timer)));
    }
    case 1: {
      TxnBlock block{};
      block.action = 49;
      // The inspected count travels in the retries field, with action 49 telling the receiver how
      // to read it.
      block.retries = in->objectsInspected;
      return verdict(post(vdm, 65, &block));
    }
    case 2:
      return verdict(postText(vdm, in->msgText));
    case 3: {
      // A new object counts from zero, so its first progress notice reports its full amount.
      vdm->bytesReported = 0;
      TxnBlock block{};
      block.fileSpec = databaseSpec(vdm);
      if (block.fileSpec != nullptr) {
        const char* name = in->objName != nullptr ? in->objName : "";
        const char* slash = strrchr(name, '/');
        // The name keeps its slash: "/mail/db/box.nsf" becomes "/box.nsf", and a name without a
        // slash is taken whole. This changes the shared specification in place, so later notices
        // for the object show the same name.
        fmSetFileName(block.fileSpec, slash != nullptr ? slash : name);
      }
      block.attrib.size = join(in->objSizeHi, in->objSizeLo);
      // The answer is dropped, so the user cannot stop the send at this notice; the next progress
      // notice gives the chance.
      post(vdm, 64, &block);
      return 0;
    }
    case 4:
      return 0;
    case 6: {
      TxnBlock block{};
      block.action = kTxnActVdm;
      block.fileSpec = databaseSpec(vdm);
      block.attrib.size = bytes;
      block.rc = in->rc;
      if (in->rc == 0) {
        // The three calls share one block. The first answer decides whether the plug-in goes on,
        // and the other two are made even when it asks to stop.
        int first = post(vdm, 68, &block);
        post(vdm, 69, &block);
        post(vdm, 65, &block);
        return verdict(first);
      }
      // A skipped database is counted through code 65 under another action, without a failure call
      // or a console message.
      if (in->rc == kVdmRcSkipped) {
        block.action = kTxnActExpire;
        post(vdm, 65, &block);
        return 0;
      }
      // Other failures are reported only when a text came with them. In either case the plug-in is
      // told to continue with its next object.
      if (in->msgText != nullptr && in->msgText[0] != '\0') {
        post(vdm, 66, &block);
        nlprintf(kMsgPluginText, in->msgText);
        postText(vdm, in->msgText);
      }
      return 0;
    }
    default:
      TRACE_Fkt(__FILE__, __LINE__)(TR_VDM, "Don't understand callback msg %d\n", in->noticeType);
      return 0;
  }
}

int32_t restoreNotice(vdmObject_t* vdm, const piVdmCallBackIn* in) {
  // May be null when no restore data was set. The callbacks are still made then, without names,
  // sizes or texts.
  rCallBackData* d = vdm->rcbData;
  const uint64_t bytes = join(in->bytesHi, in->bytesLo);
  const uint64_t size = join(in->objSizeHi, in->objSizeLo);
  // The copies the restore data points at live until this notice's
  // callbacks return.
  std::string name = in->objName != nullptr ? in->objName : "";
  std::string text = in->msgText != nullptr ? in->msgText : "";
  auto setSize = [d](uint64_t value) {
    if (d != nullptr && d->attrib != nullptr) d->attrib->size = value;
  };
  int32_t abort = 0;
  switch (in->noticeType) {
    case 0:
      abort = verdict(callRestore(vdm, 10, 0, progressDelta(vdm, join(in->bytesProcessedHi,
                                                                      in->bytesProcessedLo)),
                                  kRestoreElapsed, 1));
      break;
    case 1:
      abort = verdict(callRestore(vdm, 9, 0, bytes, 0.0, 1));
      break;
    case 2:
      // The text reaches the callback through the restore data, since the call has no parameter
      // for it.
      if (d != nullptr) d->msgText = text.c_str();
      abort = verdict(callRestore(vdm, 88, 0, 0, 0.0, 0));
      break;
    case 3:
      vdm->bytesReported = 0;
      if (d != nullptr) {
        // The whole object name goes into the low part, and the high part is an empty literal that
        // remains valid after the notice.
        d->hl = "";
        d->ll = name.c_str();
      }
      setSize(size);
      abort = verdict(callRestore(vdm, 2, 0, size, 0.0, 1));
      break;
    case 4:
      abort = verdict(callRestore(vdm, 1, 0, 0, 0.0, 0));
      break;
    case 6:
      if (d != nullptr) d->ll = name.c_str();
      setSize(bytes);
      if (in->rc == 0) {
        abort = verdict(callRestore(vdm, 3, 0, bytes, 0.0, 1));
        break;
      }
      if (!text.empty()) {
        nlprintf(kMsgPluginText, text.c_str());
        if (d != nullptr) d->msgText = text.c_str();
      }
      // The failure is announced first with its code, then the status call shows the text. Only
      // the second answer can stop the plug-in.
      callRestore(vdm, 4, in->rc, bytes, 0.0, 1);
      abort = verdict(callRestore(vdm, 88, 0, 0, 0.0, 0));
      break;
    default:
      TRACE_Fkt(__FILE__, __LINE__)(TR_VDM, "Don't understand vdmMsg code %d\n", in->noticeType);
      break;
  }
  if (d != nullptr) {
    // The comparison clears just the pointers set by this notice, which would dangle once the
    // local strings are gone, and leaves values placed there by others alone.
    if (d->msgText == text.c_str()) d->msgText = nullptr;
    if (d->ll == name.c_str()) d->ll = nullptr;
  }
  return abort;
}

}  // namespace

void VdmCallback(piVdmCallBackIn* in, piVdmCallBackOut* out) {
  if (out == nullptr) return;
  out->stVersion = 1;
  // Set before the other tests, so a notice without a usable context tells the plug-in to
  // continue.
  out->abort = 0;
  if (in == nullptr || in->context == nullptr) return;
  vdmObject_t* vdm = in->context;
  // Direction 1 is a backup; other values are handled as a restore.
  out->abort = in->direction == 1 ? backupNotice(vdm, in) : restoreNotice(vdm, in);
}

// ---- The plug-in's message file ---------------------------------------------------------

void logMsgFile(char* path) {
  int rc = 0;
  // The parsed specification serves as a check on the path and is freed at once. The file is
  // opened by the original text.
  fileSpec_t* spec = path != nullptr ? parseBackOperand(path, &rc, 1) : nullptr;
  if (spec == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_VDM, "Unable to get fileSpec for %s\n", path != nullptr ? path : "");
    return;
  }
  fmDeleteFileSpec(spec);
  FILE* f = fopen(path, "r");
  if (f == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_VDM, "Unable to open %s. Error %s\n", path, strerror(errno));
    return;
  }
  struct stat st {};
  // A failed fstat or an empty file gives size 0, and message 1609 is then logged with an empty
  // text.
  const size_t size = fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  char* text = static_cast<char*>(vltCalloc(1, size + 1, __FILE__, __LINE__));
  if (text == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_VDM, "Unable to malloc storage\n");
    fclose(f);
    return;
  }
  const size_t n = fread(text, 1, size, f);
  // Terminated at the count really read, which may be less than the size found before. The extra
  // byte in the allocation makes room for this when the whole file was read.
  text[n] = '\0';
  fclose(f);
  trNlsLogPrintf(__FILE__, __LINE__, static_cast<unsigned char>(TR_GENERAL), kMsgFileText, text);
  vltFree(text, __FILE__, __LINE__);
}
