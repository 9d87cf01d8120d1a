#include "common/platform/client_util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"
#include "common/platform/ps_string.h"
#include "common/platform/threads.h"

ClientUtil* ClientUtilP = nullptr;

namespace {

// Room of the narrow text that the wide suTrPuts writes (StrCpy's bound).
constexpr size_t kNarrowTextSize = 2304;

struct TraceSwitchRow {
  int index;
  const trFlag_t* flag;
};
const TraceSwitchRow kPluginTraceSwitchRows[] = {
    {kSuTrDiskmap, &TR_DISKMAP},
    {kSuTrDiskmapDetail, &TR_DISKMAP_DETAIL},
    {kSuTrHci, &TR_HCI},
    {kSuTrHciDetail, &TR_HCI_DETAIL},
    {kSuTrSnapDiffDumpName, &TR_SNAPDIFFDUMPNAME},
    {kSuTrSnapshot, &TR_SNAPSHOT},
    {kSuTrSnapshotDetail, &TR_SNAPSHOT_DETAIL},
    {kSuTrSnapshotDriver, &TR_SNAPSHOT_DRIVER},
    {kSuTrSnapshotDriverDetail, &TR_SNAPSHOT_DRIVER_DETAIL},
    {kSuTrVdm, &TR_VDM},
    {kSuTrKelbase, &TR_KELBASE},
    {kSuTrVss, &TR_VSS},
};

struct TestFlagRow {
  int index;
  const TestFlag_t* flag;
};
const TestFlagRow kPluginTestFlagRows[] = {
    {kSuTestQuasnapDebug, &TEST_SNAP_QUASNAP_DEBUG},
    {kSuTestQuasnapTest1, &TEST_SNAP_QUASNAP_TEST1},
    {kSuTestQuasnapTest2, &TEST_SNAP_QUASNAP_TEST2},
    {kSuTestQuasnapTest3, &TEST_SNAP_QUASNAP_TEST3},
    {kSuTestQuasnapCacheSize, &TEST_SNAP_QUASNAP_CACHESIZE},
    {kSuTestSnapUserInteract, &TEST_SNAP_USER_INTERACT},
    {kSuTestSnapVssQuery, &TEST_SNAP_VSS_QUERY},
    {kSuTestNasOfs, &TEST_NAS_OFS},
    {kSuTestSkipVfiler, &TEST_SKIPVFILER},
};

// The blocks the host gives every plug-in it initialises for a caller of
// the services object: those of a snapshot plug-in (the host defines no
// others).
void prepareInitBlocks(ClientUtil* self, piInitIn_t& in, piInitOut_t& out) {
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = 1;
  in.clientUtil = self;
  out.stVersion = 1;
}

}  // namespace

ClientUtil::ClientUtil() : traceArray{}, testArray{}, workArea(nullptr) {
  suSetTraceArray();
  workArea = vltCalloc(1, kSuWorkAreaSize, __FILE__, __LINE__);
  if (workArea == nullptr && TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "ClientUtil: no memory for the %zu-byte work area\n",
             kSuWorkAreaSize);
}

ClientUtil::~ClientUtil() {
  if (workArea != nullptr) vltFree(workArea, __FILE__, __LINE__);
}

// ---- Strings --------------------------------------------------------------------

wchar_t* ClientUtil::suStrCpy(wchar_t* dst, const wchar_t* src) { return StrCpy(dst, src); }
wchar_t* ClientUtil::suStrCpy(wchar_t* dst, const char* src) { return StrCpy(dst, src); }
char* ClientUtil::suStrCpy(char* dst, const wchar_t* src) { return StrCpy(dst, src); }
char* ClientUtil::suStrCpy(char* dst, const char* src) { return StrCpy(dst, src); }
wchar_t* ClientUtil::suStrnCpy(wchar_t* dst, const wchar_t* src, uint32_t count) {
  return StrnCpy(dst, src, count);
}
wchar_t* ClientUtil::suStrnCpy(wchar_t* dst, const char* src, uint32_t count) {
  return StrnCpy(dst, src, count);
}
char* ClientUtil::suStrnCpy(char* dst, const wchar_t* src, uint32_t count) {
  return StrnCpy(dst, src, count);
}
char* ClientUtil::suStrnCpy(char* dst, const char* src, uint32_t count) {
  return StrnCpy(dst, src, count);
}
wchar_t* ClientUtil::suStrCat(wchar_t* dst, const wchar_t* src) { return StrCat(dst, src); }
wchar_t* ClientUtil::suStrCat(wchar_t* dst, const char* src) { return StrCat(dst, src); }
char* ClientUtil::suStrCat(char* dst, const wchar_t* src) { return StrCat(dst, src); }
char* ClientUtil::suStrCat(char* dst, const char* src) { return StrCat(dst, src); }
wchar_t* ClientUtil::suStrChr(const wchar_t* s, wchar_t c) { return StrChr(s, c); }
char* ClientUtil::suStrChr(const char* s, char c) { return StrChr(s, c); }
wchar_t* ClientUtil::suStrrChr(const wchar_t* s, wchar_t c) { return StrrChr(s, c); }
char* ClientUtil::suStrrChr(const char* s, char c) { return StrrChr(s, c); }
int ClientUtil::suStrCmp(const wchar_t* a, const wchar_t* b) { return StrCmp(a, b); }
int ClientUtil::suStrCmp(const wchar_t* a, const char* b) { return StrCmp(a, b); }
int ClientUtil::suStrCmp(const char* a, const wchar_t* b) { return StrCmp(a, b); }
int ClientUtil::suStrCmp(const char* a, const char* b) { return StrCmp(a, b); }
int ClientUtil::suStriCmp(const wchar_t* a, const wchar_t* b) { return StriCmp(a, b); }
int ClientUtil::suStriCmp(const wchar_t* a, const char* b) { return StriCmp(a, b); }
int ClientUtil::suStriCmp(const char* a, const wchar_t* b) { return StriCmp(a, b); }
int ClientUtil::suStriCmp(const char* a, const char* b) { return StriCmp(a, b); }
int ClientUtil::suStrnCmp(const wchar_t* a, const wchar_t* b, uint32_t count) {
  return StrnCmp(a, b, count);
}
int ClientUtil::suStrnCmp(const wchar_t* a, const char* b, uint32_t count) {
  return StrnCmp(a, b, count);
}
int ClientUtil::suStrnCmp(const char* a, const char* b, uint32_t count) {
  return StrnCmp(a, b, count);
}
wchar_t* ClientUtil::suStrStr(const wchar_t* haystack, const wchar_t* needle) {
  return StrStr(haystack, needle);
}
char* ClientUtil::suStrStr(const char* haystack, const char* needle) {
  return StrStr(haystack, needle);
}
char* ClientUtil::suStrDup(char* ignored, const char* src) { return StrDup(ignored, src); }
char* ClientUtil::suStrDup(char* ignored, const wchar_t* src) { return StrDup(ignored, src); }
wchar_t* ClientUtil::suStrDup(wchar_t* ignored, const char* src) { return StrDup(ignored, src); }
wchar_t* ClientUtil::suStrDup(const wchar_t* src) { return StrDup(src); }
uint32_t ClientUtil::suStrLen(const wchar_t* s) { return StrLen(s); }
uint32_t ClientUtil::suStrLen(const char* s) { return StrLen(s); }
uint32_t ClientUtil::suStrLenInByte(const wchar_t* s) { return StrLenInByte(s); }
uint32_t ClientUtil::suStrLenInByte(const char* s) { return StrLenInByte(s); }

wchar_t* ClientUtil::suStrUpper(wchar_t* s) {
  if (s == nullptr) return s;
  for (wchar_t* p = s; *p != L'\0'; ++p)
    *p = static_cast<wchar_t>(towupper(static_cast<wint_t>(*p)));
  return s;
}

wchar_t* ClientUtil::suStrnUpper(wchar_t* s, uint32_t count) {
  if (s == nullptr) return s;
  for (uint32_t i = 0; i < count && s[i] != L'\0'; ++i)
    s[i] = static_cast<wchar_t>(towupper(static_cast<wint_t>(s[i])));
  return s;
}

wchar_t* ClientUtil::suStrLower(wchar_t* s) {
  if (s == nullptr) return s;
  for (wchar_t* p = s; *p != L'\0'; ++p)
    *p = static_cast<wchar_t>(towlower(static_cast<wint_t>(*p)));
  return s;
}

char* ClientUtil::suStrUpper(char* s) { return psStrUpper(s); }

// Mapped in place, keeping the byte length: a round trip through a wide
// buffer would cut a text past 2303 characters and could write past the
// caller's buffer where an upper-case character takes more bytes.
char* ClientUtil::suStrnUpper(char* s, uint32_t count) { return StrnUpper(s, count); }

char* ClientUtil::suStrLower(char* s) { return psStrLower(s); }

int ClientUtil::suStrToL(const wchar_t* s, wchar_t** end, int base) {
  return static_cast<int>(StrToL(s, end, base));
}
int ClientUtil::suStrToL(const char* s, char** end, int base) {
  return static_cast<int>(StrToL(s, end, base));
}
unsigned int ClientUtil::suStrToUl(const wchar_t* s, wchar_t** end, int base) {
  return static_cast<unsigned int>(StrToUl(s, end, base));
}
unsigned int ClientUtil::suStrToUl(const char* s, char** end, int base) {
  return static_cast<unsigned int>(StrToUl(s, end, base));
}
int64_t ClientUtil::suStrToLL(const wchar_t* s, wchar_t** end, int base) {
  return StrToLL(s, end, base);
}
int64_t ClientUtil::suStrToLL(const char* s, char** end, int base) { return StrToLL(s, end, base); }
uint64_t ClientUtil::suStrToUll(const wchar_t* s, wchar_t** end, int base) {
  return StrToUll(s, end, base);
}
uint64_t ClientUtil::suStrToUll(const char* s, char** end, int base) {
  return StrToUll(s, end, base);
}
double ClientUtil::suStrToD(const wchar_t* s, wchar_t** end) { return StrToD(s, end); }
double ClientUtil::suStrToD(const char* s, char** end) { return StrToD(s, end); }
wchar_t* ClientUtil::suStrTok(wchar_t* s, const wchar_t* delimiters) {
  return StrTok(s, delimiters);
}
char* ClientUtil::suStrTok(char* s, const char* delimiters) { return StrTok(s, delimiters); }

// ---- Memory ---------------------------------------------------------------------

void* ClientUtil::suMemAlloc(size_t size) { return vltMalloc(size, __FILE__, __LINE__); }
void ClientUtil::suMemFree(void* pointer) {
  if (pointer != nullptr) vltFree(pointer, __FILE__, __LINE__);
}
void* ClientUtil::suMemCalloc(size_t count, size_t size) {
  return vltCalloc(count, size, __FILE__, __LINE__);
}

// ---- Trace switches, trace and messages --------------------------------------

int ClientUtil::suSetTraceArray() {
  memset(traceArray, 0, sizeof traceArray);
  for (const TraceSwitchRow& row : kPluginTraceSwitchRows)
    if (row.flag->load() != 0) traceArray[row.index] = 1;
  for (suTestFlag_t& flag : testArray) flag.set = 0;
  for (const TestFlagRow& row : kPluginTestFlagRows) {
    testArray[row.index].set = row.flag->on.load();
    testArray[row.index].value = row.flag->value;
  }
  return 0;
}

void ClientUtil::suTrPuts(const char* file, int line, const wchar_t* text) {
  char narrow[kNarrowTextSize] = "";
  if (text != nullptr) suStrCpy(narrow, text);
  fprintf(stderr, "%s:%d: %s\n", file != nullptr ? file : "", line, narrow);
}

void ClientUtil::suTrPuts(const char* file, int line, const char* text) {
  fprintf(stderr, "%s:%d: %s\n", file != nullptr ? file : "", line, text != nullptr ? text : "");
}

int ClientUtil::suTrPrintf(const char* file, int line, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = trVPrintf(file, line, format, args);
  va_end(args);
  return rc;
}

int ClientUtil::suTrPrintf(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = trVPrintf(file, line, format, args);
  va_end(args);
  return rc;
}

int ClientUtil::suLogMsg(const char* text) { return LogMsg(text); }
int ClientUtil::suLogMsg(const wchar_t* text) { return LogMsg(text); }

int ClientUtil::suNlsprintf(char* out, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  char* text = nullptr;
  int rc = nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (out != nullptr) core::copyBounded(out, kSuNlsBufferSize, text != nullptr ? text : "");
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return rc;
}

int ClientUtil::suNlsprintf(wchar_t* out, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  char* text = nullptr;
  int rc = nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (out != nullptr) {
    size_t n = text != nullptr ? mbstowcs(out, text, kSuNlsBufferSize - 1) : 0;
    out[n == static_cast<size_t>(-1) ? 0 : n] = L'\0';
  }
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return rc;
}

int ClientUtil::suNlprintf(int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int rc = nlvfprintf(stdout, msgNum, args);
  va_end(args);
  return rc;
}

int ClientUtil::suNlfprintf(FILE* stream, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int rc = nlvfprintf(stream, msgNum, args);
  va_end(args);
  return rc;
}

// ---- Commands and mutexes -------------------------------------------------------

int ClientUtil::suCmdExecute(const char* command, int wait) {
  return psCmdExecute(command, wait, nullptr);
}
int ClientUtil::suMutexInit(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  return psMutexInit(mutex, attributes, nullptr);
}
int ClientUtil::suMutexDestroy(pthread_mutex_t* mutex) { return psMutexDestroy(mutex); }
int ClientUtil::suMutexLock(pthread_mutex_t* mutex) { return psMutexLock(mutex, 0); }
int ClientUtil::suMutexUnlock(pthread_mutex_t* mutex) { return psMutexUnlock(mutex); }

// ---- Plug-in objects --------------------------------------------------------------

Plugin_t* ClientUtil::suCreatePluginObj(uint8_t type, int* code) {
  if (code == nullptr) return nullptr;
  piTable* table = getPiGlobalTableHandle();
  uint16_t handles[kPiMaxPlugins];
  if (piGetPluginEntries(table, 0, type, handles) == 0) return nullptr;
  piInitIn_t in;
  piInitOut_t out;
  prepareInitBlocks(this, in, out);
  return new_PiObj(table, handles[0], &in, &out, code);
}

void ClientUtil::suDestroyPluginObj(Plugin_t* object) { destroy_PiObj(object); }

int ClientUtil::suIsPluginAvailable(uint8_t /*type*/) { return 0; }
Plugin_t* ClientUtil::suNewHdwPluginObj(int* /*code*/) { return nullptr; }
void ClientUtil::suDeleteHdwPluginObj(Plugin_t* /*object*/) {}
int ClientUtil::suOpenHdwPluginObj(Plugin_t*, void*, void*) { return 0; }
int ClientUtil::suCloseHdwPluginObj(Plugin_t*, void*, void*) { return 0; }
int ClientUtil::suGetHdwObjStatus(Plugin_t*, void*, void*) { return 0; }
int ClientUtil::suPerformActionHdwObj(Plugin_t*, void*, void*) { return 0; }

Plugin_t* ClientUtil::suCreateSnapshotPluginObj(int* code, uint32_t stackPosition) {
  if (code == nullptr) return nullptr;
  piTable* table = getPiGlobalTableHandle();
  uint16_t handles[kPiMaxPlugins];
  if (piGetPluginEntries(table, 0, kPiTypeSnapshot, handles) == 0) return nullptr;
  piInitIn_t in;
  piInitOut_t out;
  prepareInitBlocks(this, in, out);
  for (piTableEntry* entry = table->head; entry != nullptr; entry = entry->next) {
    const piInfoBlock* info = entry->info;
    if (entry->handle == 0 || info == nullptr || info->piType != kPiTypeSnapshot) continue;
    const auto* block = static_cast<const piSnapSpecificBlock_t*>(info->specificBlock);
    if (block == nullptr || block->stVersion != 1 || block->stackPosition != stackPosition)
      continue;
    return new_PiObj(table, entry->handle, &in, &out, code);
  }
  *code = kSuRcNoSnapshotProvider;
  return nullptr;
}
