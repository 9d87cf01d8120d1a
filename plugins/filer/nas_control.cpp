// The global object, the control objects of the handle array, and the trace
// and local-log helpers of the NAS plug-in.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "plugins/filer/filer_constants.h"
#include "plugins/filer/nas_frame.h"
#include "plugins/filer/nas_return_codes.h"
#include "plugins/volume/img_utilities.h"

// Keeps the plug-in's one global object and gives access to the control objects in its slot array,
// where a handle is simply the slot index. Inserts and updates run under the global mutex and fill
// the slot through the two callbacks below, while a lookup takes no lock. The entry points publish
// and clear this pointer, so the functions here load it afresh and treat null as a failure.
// Failures are formatted into one bounded line that goes to the trace and, with a time stamp, to
// the local log.
std::atomic<piNasGlobalObj*> piNasglobalObjP{nullptr};

namespace {
// Room of one trace or log line: the API takes at most 1014 characters of a
// log text.
constexpr size_t kLineSize = 1015;
// The time stamp, "MM/DD/YYYY HH:MM:SS", and its terminator.
constexpr size_t kTimeSize = 20;
}  // namespace

piNasGlobalObj::piNasGlobalObj()
    : funcMap(filer::kInitialFuncMap),
      msgFile{},
      libVersion{filer::kLibVersion, filer::kLibRelease, filer::kLibLevel},
      apiVersion{},
      ctrlMutex{},
      initialized(0),
      ctrlArray(new (std::nothrow) DFcgArray) {
  // The result is kept so that the destructor destroys the mutex only if it was really made;
  // destroying one that was not is undefined.
  mutexMade_ = pthread_mutex_init(&ctrlMutex, nullptr) == 0;
  apiVersion.stVersion = 2;
  vltQueryApiVersionEx(&apiVersion);
}

piNasGlobalObj::~piNasGlobalObj() {
  delete ctrlArray;
  if (mutexMade_) pthread_mutex_destroy(&ctrlMutex);
}

// Only a caller newer than the plug-in is refused. With the plug-in at 6.1.5 (615), a caller at
// 6.2.0 (620) gets the error, while 6.1.5 and anything older get 0.
int16_t piNasGlobalObj::CmppiNasLibVer(const piVersion_t& caller) const {
  return piVersionNumber(libVersion.version, libVersion.release, libVersion.level) <
                 piVersionNumber(caller.version, caller.release, caller.level)
             ? kNasRcLibVersion
             : 0;
}

// Returns the pthread result: the mutex is held only on 0, and only then may UnLockMutex follow.
int piNasGlobalObj::LockMutex() { return pthread_mutex_lock(&ctrlMutex); }
void piNasGlobalObj::UnLockMutex() { pthread_mutex_unlock(&ctrlMutex); }

void AddNasCtrlObj(void* item, const void* data, int16_t index) {
  auto* ctrl = static_cast<NasCtrlObject*>(item);
  const auto* templ = static_cast<const NasCtrlObject*>(data);
  *ctrl = NasCtrlObject{};
  // The handle comes from the slot the array chose; whatever nasHandle the template carries is
  // ignored.
  ctrl->nasHandle = static_cast<uint32_t>(index);
  ctrl->apiHandle = templ->apiHandle;
  ctrl->opKind = templ->opKind;
  ctrl->queryType = templ->queryType;
}

// Update callback: opKind is replaced on each call, the other two fields only when the template
// does not hold kKeepField. The handle stays as it was set on insertion.
void UpdNasCtrlObj(void* item, const void* data, int16_t) {
  auto* ctrl = static_cast<NasCtrlObject*>(item);
  const auto* templ = static_cast<const NasCtrlObject*>(data);
  ctrl->opKind = templ->opKind;
  if (templ->apiHandle != filer::kKeepField) ctrl->apiHandle = templ->apiHandle;
  if (templ->queryType != filer::kKeepField) ctrl->queryType = templ->queryType;
}

NasCtrlObject* nasCtrlObj(uint32_t nasHandle) {
  piNasGlobalObj* global = piNasglobalObjP.load();
  // The range is tested before the cast to 16 bits, which would otherwise fold a large value onto
  // a real slot: 65537 would become 1.
  if (global == nullptr || nasHandle == 0 || nasHandle > filer::kArrayMaxSlots) return nullptr;
  return static_cast<NasCtrlObject*>(
      global->AccessctrlObj()->GetItem(static_cast<int16_t>(nasHandle)));
}

// Returns the new slot index, which is the handle, or a negative value with *rc set. On success
// *rc is left alone, so callers must test the index and not the code.
int16_t insertNasCtrlObj(const NasCtrlObject& templ, const char* entry, int16_t* rc) {
  char text[kNasRcTextSize];
  piNasGlobalObj* global = piNasglobalObjP.load();
  if (global == nullptr) {
    *rc = kNasRcInternal;
    filer::failNas("%s(): %s", entry, filer::rcText(kNasRcInternal, text));
    return -1;
  }
  if (global->LockMutex() != 0) {
    filer::failNas("%s(): %s rc = %d", entry, filer::rcText(kNasRcDeadlock, text), kNasRcDeadlock);
    *rc = kNasRcInternal;
    return -1;
  }
  int16_t index = global->AccessctrlObj()->InsertItem(&templ, sizeof(NasCtrlObject), AddNasCtrlObj);
  global->UnLockMutex();
  // The failure is logged after the unlock, so the mutex is not held during the log call.
  if (index < 0) {
    filer::failNas("%s(): InsertItem() failed.  %s rc = %d", entry,
                   filer::rcText(kNasRcNoMemory, text), kNasRcNoMemory);
    *rc = kNasRcNoMemory;
  }
  return index;
}

void nasTrace(uint32_t apiHandle, const char* text) { kvdTrace(apiHandle, text); }

void LogEvent(uint32_t apiHandle, uint32_t logType, const char* text) {
  char stamp[kTimeSize];
  getCurTime(stamp);
  // The stamp, " =>" and as much of the text as the line holds.
  char line[kLineSize];
  size_t used = 0;
  for (const char* part : {static_cast<const char*>(stamp), " =>", text != nullptr ? text : ""}) {
    // One byte stays reserved for the terminator. After the 19 characters of the stamp and the 3
    // of the arrow, 1015 - 1 - 22 leaves 992 for the text; the rest is cut.
    const size_t n = strnlen(part, sizeof line - 1 - used);
    memcpy(line + used, part, n);
    used += n;
  }
  line[used] = '\0';
  kvdLogExIn_t in{};
  in.stVersion = filer::kLogExVersion;
  in.severity = filer::kLogSeverity;
  snprintf(in.appmsgID, sizeof in.appmsgID, "%s", filer::kLogMsgId);
  in.logFlags = logType;
  in.message = line;
  kvdLogExOut_t out{};
  if (logType == filer::kLogServer || logType == filer::kLogBoth) {
    // Without a session there is no server to write to.
    if (apiHandle != 0) kvdLogEventEx(apiHandle, &in, &out);
    return;
  }
  // A local line needs no session, so handle 0 is passed on here.
  kvdLogEventEx(apiHandle, &in, &out);
}

// Both name parts get a leading slash, so "img" becomes "/img" and a null word becomes "/".
// snprintf cuts a part that is too long for its field.
void fillObjName(const char* fsName, const char* hlWord, const char* llWord, uint8_t objType,
                 kvdObjName* out) {
  if (out == nullptr) return;
  volume::putText(out->fs, fsName);
  snprintf(out->hl, sizeof out->hl, "/%s", hlWord != nullptr ? hlWord : "");
  snprintf(out->ll, sizeof out->ll, "/%s", llWord != nullptr ? llWord : "");
  out->objType = objType;
}

namespace {
// The line traced on the handle and, when log is set, logged locally on it.
void writeLine(uint32_t apiHandle, bool log, const char* format, va_list args) {
  char line[kLineSize];
  // Cuts the line at 1014 characters. The trace shows all of these, but the log line may lose up
  // to 22 more to the stamp in LogEvent.
  vsnprintf(line, sizeof line, format, args);
  kvdTrace(apiHandle, line);
  if (log) LogEvent(apiHandle, filer::kLogLocal, line);
}
}  // namespace

void filer::traceNas(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(0, false, format, args);
  va_end(args);
}

void filer::failNas(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(0, true, format, args);
  va_end(args);
}

// Unlike failNas, which uses handle 0, this ties the line to the given API session.
void filer::failNasOn(uint32_t apiHandle, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(apiHandle, true, format, args);
  va_end(args);
}

// The array reference makes the compiler insist on a 96-byte buffer. Returning the caller's own
// buffer lets the call stand directly among the format arguments without shared static storage.
const char* filer::rcText(int16_t code, char (&text)[96]) {
  nasRCMsg(static_cast<uint16_t>(code), text);
  return text;
}

// On failure *ctrl is null and the reason is already logged, so callers just return the code.
int16_t filer::checkHandle(const char* entry, uint32_t nasHandle, NasCtrlObject** ctrl) {
  char text[kNasRcTextSize];
  *ctrl = nullptr;
  if (nasHandle == 0) {
    failNas("%s(): %s  nasHandle = %d.", entry, rcText(kNasRcBadHandle, text), 0);
    return kNasRcBadHandle;
  }
  *ctrl = nasCtrlObj(nasHandle);
  if (*ctrl == nullptr) {
    failNas("%s(): %s  index = %d.", entry, rcText(kNasRcBadHandle, text),
            static_cast<int>(nasHandle));
    return kNasRcBadHandle;
  }
  return 0;
}

int16_t filer::updateNasCtrlObj(uint32_t nasHandle, const NasCtrlObject& templ) {
  piNasGlobalObj* global = piNasglobalObjP.load();
  if (global == nullptr || global->LockMutex() != 0) return kNasRcInternal;
  // An oversized handle is answered as a free slot, without the narrowing cast ever reaching the
  // array.
  int16_t rc = nasHandle > kArrayMaxSlots
                   ? kDFcgSlotFree
                   : global->AccessctrlObj()->UpdateItem(&templ, static_cast<int16_t>(nasHandle),
                                                         UpdNasCtrlObj);
  global->UnLockMutex();
  // Whatever code the array gives, the caller sees a bad handle.
  return rc == 0 ? 0 : kNasRcBadHandle;
}
