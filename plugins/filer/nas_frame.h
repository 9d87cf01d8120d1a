// The frame of the NAS plug-in: its exported entry points and data object,
// the process-wide piNasGlobalObj with its handle array, the control object
// of one NAS handle, and the trace and log helpers every entry uses.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/platform/plugin_interface.h"
#include "common/sources/nas_records.h"
#include "libraries/api/vltapi.h"
#include "plugins/volume/img_array.h"
#include "plugins/volume/volume_types.h"

class piNasGlobalObj;

#define PI_NAS_EXPORT extern "C" __attribute__((visibility("default")))

// Null before the first entry call and after piTerminate.
PI_NAS_EXPORT std::atomic<piNasGlobalObj*> piNasglobalObjP;

PI_NAS_EXPORT int16_t piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out);
// Called by the plug-in framework with the generic init record, whose init
// argument is the NAS front end's piNasInitIn_t.
PI_NAS_EXPORT int16_t piNasInit(void* in, void* out);
PI_NAS_EXPORT void piTerminate(void);
PI_NAS_EXPORT int16_t piNasOpen(void* in, void* out);
PI_NAS_EXPORT int16_t piNasClose(void* in, void* out);
PI_NAS_EXPORT int16_t piNasBeginQuery(void* in, void* out);
PI_NAS_EXPORT int16_t piNasGetQueryResp(void* in, void* out);
PI_NAS_EXPORT int16_t piNasEndQuery(void* in, void* out);
PI_NAS_EXPORT int16_t piNasSend(piNasSendIn* in, piNasSendOut* out, piNasCallBack_t callback);
PI_NAS_EXPORT int16_t piNasGet(piNasGetIn* in, piNasGetOut* out, piNasCallBack_t callback);
PI_NAS_EXPORT int16_t piNasSignOnAsAdmin(void* in, void* out);
PI_NAS_EXPORT int16_t piNasSignOnAuthEx(void* in, void* out);
PI_NAS_EXPORT int16_t piNasSoAuthResult(void* in, void* out);
PI_NAS_EXPORT int16_t piNasBeginVerifierUpdate(void* in, void* out);
PI_NAS_EXPORT int16_t piNasVerifierUpdate(void* in, void* out);
PI_NAS_EXPORT int16_t piNasDelete(void* in, void* out);
PI_NAS_EXPORT int16_t piNasLoadToc(void* in, void* out);

// One slot of the handle array (the slot index is the NAS handle; slot 0 is
// the init entry).
struct NasCtrlObject {
  uint32_t nasHandle;
  uint32_t apiHandle;  // 0 in the init entry
  uint16_t opKind;     // 2 init or signed on, 3 opened, 6-8 query
  uint32_t queryType;  // 16 none, 10 just opened, else the query's type
};

class piNasGlobalObj {
 public:
  // The mutex made, function map 1, version 6.1.5, the API version queried,
  // an empty handle array. ok() is false when a part is missing.
  piNasGlobalObj();
  ~piNasGlobalObj();
  piNasGlobalObj(const piNasGlobalObj&) = delete;
  piNasGlobalObj& operator=(const piNasGlobalObj&) = delete;
  bool ok() const { return ctrlArray != nullptr && mutexMade_; }

  uint32_t GetFuncMap() const { return funcMap; }
  piVersion_t GetLibVer() const { return libVersion; }
  kvdApiVersionEx* GetApiVer() { return &apiVersion; }
  vltBool_t GetInitialized() const { return initialized.load(); }
  void SetInitialized(vltBool_t value) { initialized.store(value); }
  // 4104 when the plug-in's version is below the caller's, else 0.
  int16_t CmppiNasLibVer(const piVersion_t& caller) const;
  DFcgArray* AccessctrlObj() { return ctrlArray; }
  int LockMutex();
  void UnLockMutex();

 private:
  uint32_t funcMap;
  char msgFile[1025];
  piVersion_t libVersion;
  kvdApiVersionEx apiVersion;
  pthread_mutex_t ctrlMutex;
  std::atomic<vltBool_t> initialized;
  DFcgArray* ctrlArray;
  bool mutexMade_ = false;
};

// The array's copy callback of an insert: apiHandle, opKind and queryType of
// the template, nasHandle the slot.
void AddNasCtrlObj(void* item, const void* data, int16_t index);
// The update callback: opKind always, apiHandle and queryType unless the
// template holds all bits set there.
void UpdNasCtrlObj(void* item, const void* data, int16_t index);

// The handle's control object, or null for handle 0, a free or unknown slot,
// or no global object.
NasCtrlObject* nasCtrlObj(uint32_t nasHandle);

// Inserts a control object under the handle-array mutex: its slot, or -1
// with the code (traced under entry's name) in *rc.
int16_t insertNasCtrlObj(const NasCtrlObject& templ, const char* entry, int16_t* rc);

// A line in the API trace (kvdTrace with the given handle).
void nasTrace(uint32_t apiHandle, const char* text);
// Writes "MM/DD/YYYY HH:MM:SS =>text" to a log through the API: types 0
// (server) and 2 (both) only with a session; any other type (local) with the
// given handle, 0 included.
void LogEvent(uint32_t apiHandle, uint32_t logType, const char* text);
// The NAS object name: the file space unchanged, "/" + the high-level word,
// "/" + the low-level word, the type.
void fillObjName(const char* fsName, const char* hlWord, const char* llWord, uint8_t objType,
                 kvdObjName* out);

namespace filer {
// Copies a text field of a caller's record, read no further than the field
// and cut to fit: false when it was cut.
template <size_t N, size_t M>
bool copyText(char (&to)[N], const char (&from)[M]) {
  size_t length = strnlen(from, M);
  bool whole = length < N;
  if (!whole) length = N - 1;
  memcpy(to, from, length);
  to[length] = '\0';
  return whole;
}
// The API's date in the plug-in's date fields.
inline void putDate(piNasDate_t* to, const vltDate& from) {
  to->year = from.year;
  to->month = from.month;
  to->day = from.day;
  to->hour = from.hour;
  to->minute = from.minute;
  to->second = from.second;
}
// A formatted line through kvdTrace with handle 0.
void traceNas(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A formatted line traced with handle 0 and logged locally with handle 0:
// the failure report of every entry point.
void failNas(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, traced and logged on the given API handle.
void failNasOn(uint32_t apiHandle, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The plug-in code's text.
const char* rcText(int16_t code, char (&text)[96]);
// Checks of a handle request: 0 and the control object, or 4106 traced and
// logged as "entry(): text  nasHandle = 0." or "entry(): text  index = N.".
int16_t checkHandle(const char* entry, uint32_t nasHandle, NasCtrlObject** ctrl);
// Replaces the slot's fields from the template under the mutex: 0; 4103
// when the lock fails; 4106 for a free slot.
int16_t updateNasCtrlObj(uint32_t nasHandle, const NasCtrlObject& templ);
}  // namespace filer
