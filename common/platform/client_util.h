// The services object handed to plug-ins. A plug-in is built apart from the
// host and binds to none of the host's functions: it gets this object in its
// query input and calls the host through its virtual operations, by slot.
// The slots are the virtual functions in declaration order, SharedUtil's
// first, and that order never changes (separately built plug-ins depend on
// it). The object also carries a snapshot of the host's trace switches and
// test flags that concern plug-ins.
//
// Under the Itanium C++ ABI the virtual destructor takes two table entries
// (complete and deleting), so the operation the system numbers as slot n is
// entry n - 1 after the table's address point: suStrCpy (wide, wide), slot 3,
// is entry 2.
//
// Plug-ins include this header and plugin_interface.h only. They hold no
// type information of ClientUtil (its key function is in the host), so a
// plug-in built with the undefined-behaviour sanitizer leaves out its
// dynamic-type check (-fno-sanitize=vptr), which would bind to it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/platform/plugin_interface.h"

inline constexpr int kSuTraceSwitches = 50;
inline constexpr int kSuTestFlags = 50;
// Bytes of the work area; the host itself never reads it.
inline constexpr size_t kSuWorkAreaSize = 8733;
// Room the caller of suNlsprintf gives, in characters of its form: the
// message is cut to fit, terminator included.
inline constexpr size_t kSuNlsBufferSize = 4096;

// Trace switch indexes (all others 0).
inline constexpr int kSuTrDiskmap = 1;
inline constexpr int kSuTrDiskmapDetail = 2;
inline constexpr int kSuTrHci = 3;
inline constexpr int kSuTrHciDetail = 4;
inline constexpr int kSuTrSnapDiffDumpName = 5;
inline constexpr int kSuTrSnapshot = 6;
inline constexpr int kSuTrSnapshotDetail = 7;
inline constexpr int kSuTrSnapshotDriver = 8;
inline constexpr int kSuTrSnapshotDriverDetail = 9;
inline constexpr int kSuTrVdm = 12;
inline constexpr int kSuTrKelbase = 14;
inline constexpr int kSuTrVss = 16;

// Test flag indexes (all others clear).
inline constexpr int kSuTestQuasnapDebug = 1;
inline constexpr int kSuTestQuasnapTest1 = 2;
inline constexpr int kSuTestQuasnapTest2 = 3;
inline constexpr int kSuTestQuasnapTest3 = 4;
inline constexpr int kSuTestQuasnapCacheSize = 5;
inline constexpr int kSuTestSnapUserInteract = 7;
inline constexpr int kSuTestSnapVssQuery = 9;
inline constexpr int kSuTestNasOfs = 10;
inline constexpr int kSuTestSkipVfiler = 11;

// suCreateSnapshotPluginObj: no snapshot plug-in has the stack position.
inline constexpr int kSuRcNoSnapshotProvider = 665;

struct suTestFlag_t {
  uint8_t set;
  uint32_t value;
};

class SharedUtil {
 public:
  virtual ~SharedUtil() = default;  // slot 2 (two entries under this ABI)

  // Slots 3-57: the C-string family (common/core/cstring.h), arguments and
  // result unchanged unless said otherwise.
  virtual wchar_t* suStrCpy(wchar_t* dst, const wchar_t* src) = 0;  // 3
  virtual wchar_t* suStrCpy(wchar_t* dst, const char* src) = 0;
  virtual char* suStrCpy(char* dst, const wchar_t* src) = 0;  // 5
  virtual char* suStrCpy(char* dst, const char* src) = 0;
  virtual wchar_t* suStrnCpy(wchar_t* dst, const wchar_t* src, uint32_t count) = 0;  // 7
  virtual wchar_t* suStrnCpy(wchar_t* dst, const char* src, uint32_t count) = 0;
  virtual char* suStrnCpy(char* dst, const wchar_t* src, uint32_t count) = 0;
  virtual char* suStrnCpy(char* dst, const char* src, uint32_t count) = 0;
  virtual wchar_t* suStrCat(wchar_t* dst, const wchar_t* src) = 0;  // 11
  virtual wchar_t* suStrCat(wchar_t* dst, const char* src) = 0;
  virtual char* suStrCat(char* dst, const wchar_t* src) = 0;
  virtual char* suStrCat(char* dst, const char* src) = 0;
  virtual wchar_t* suStrChr(const wchar_t* s, wchar_t c) = 0;  // 15
  virtual char* suStrChr(const char* s, char c) = 0;
  virtual wchar_t* suStrrChr(const wchar_t* s, wchar_t c) = 0;  // 17
  virtual char* suStrrChr(const char* s, char c) = 0;
  virtual int suStrCmp(const wchar_t* a, const wchar_t* b) = 0;  // 19
  virtual int suStrCmp(const wchar_t* a, const char* b) = 0;
  virtual int suStrCmp(const char* a, const wchar_t* b) = 0;
  virtual int suStrCmp(const char* a, const char* b) = 0;
  virtual int suStriCmp(const wchar_t* a, const wchar_t* b) = 0;  // 23
  virtual int suStriCmp(const wchar_t* a, const char* b) = 0;
  virtual int suStriCmp(const char* a, const wchar_t* b) = 0;
  virtual int suStriCmp(const char* a, const char* b) = 0;
  virtual int suStrnCmp(const wchar_t* a, const wchar_t* b, uint32_t count) = 0;  // 27
  virtual int suStrnCmp(const wchar_t* a, const char* b, uint32_t count) = 0;
  virtual int suStrnCmp(const char* a, const char* b, uint32_t count) = 0;
  virtual wchar_t* suStrStr(const wchar_t* haystack, const wchar_t* needle) = 0;  // 30
  virtual char* suStrStr(const char* haystack, const char* needle) = 0;
  // Tracked copies (free with suMemFree); the first argument only picks the form.
  virtual char* suStrDup(char* ignored, const char* src) = 0;  // 32
  virtual char* suStrDup(char* ignored, const wchar_t* src) = 0;
  virtual wchar_t* suStrDup(wchar_t* ignored, const char* src) = 0;
  virtual wchar_t* suStrDup(const wchar_t* src) = 0;      // 35
  virtual uint32_t suStrLen(const wchar_t* s) = 0;        // 36
  virtual uint32_t suStrLen(const char* s) = 0;           // 37
  virtual uint32_t suStrLenInByte(const wchar_t* s) = 0;  // 38
  virtual uint32_t suStrLenInByte(const char* s) = 0;
  // In place; null is ignored; each returns its argument.
  virtual wchar_t* suStrUpper(wchar_t* s) = 0;                          // 40
  virtual wchar_t* suStrnUpper(wchar_t* s, uint32_t count) = 0;         // 41
  virtual wchar_t* suStrLower(wchar_t* s) = 0;                          // 42
  virtual char* suStrUpper(char* s) = 0;                                // 43
  virtual char* suStrnUpper(char* s, uint32_t count) = 0;               // 44
  virtual char* suStrLower(char* s) = 0;                                // 45
  virtual int suStrToL(const wchar_t* s, wchar_t** end, int base) = 0;  // 46
  virtual int suStrToL(const char* s, char** end, int base) = 0;
  virtual unsigned int suStrToUl(const wchar_t* s, wchar_t** end, int base) = 0;  // 48
  virtual unsigned int suStrToUl(const char* s, char** end, int base) = 0;
  virtual int64_t suStrToLL(const wchar_t* s, wchar_t** end, int base) = 0;  // 50
  virtual int64_t suStrToLL(const char* s, char** end, int base) = 0;
  virtual uint64_t suStrToUll(const wchar_t* s, wchar_t** end, int base) = 0;  // 52
  virtual uint64_t suStrToUll(const char* s, char** end, int base) = 0;
  virtual double suStrToD(const wchar_t* s, wchar_t** end) = 0;  // 54
  virtual double suStrToD(const char* s, char** end) = 0;
  virtual wchar_t* suStrTok(wchar_t* s, const wchar_t* delimiters) = 0;  // 56
  virtual char* suStrTok(char* s, const char* delimiters) = 0;

  // Slots 58-60: the host's tracked allocator; suMemFree ignores null.
  virtual void* suMemAlloc(size_t size) = 0;                 // 58
  virtual void suMemFree(void* pointer) = 0;                 // 59
  virtual void* suMemCalloc(size_t count, size_t size) = 0;  // 60

  // Slot 61: takes the trace switches and test flags anew; 0.
  virtual int suSetTraceArray() = 0;
  // Slots 62-65: "file:line: text\n" to standard error; the host's trace.
  virtual void suTrPuts(const char* file, int line, const wchar_t* text) = 0;          // 62
  virtual void suTrPuts(const char* file, int line, const char* text) = 0;             // 63
  virtual int suTrPrintf(const char* file, int line, const wchar_t* format, ...) = 0;  // 64
  virtual int suTrPrintf(const char* file, int line, const char* format, ...) = 0;     // 65
  // Slots 66-67: a line in the error log.
  virtual int suLogMsg(const char* text) = 0;     // 66
  virtual int suLogMsg(const wchar_t* text) = 0;  // 67
  // Slots 68-71: catalogue messages. suNlsprintf fills the caller's buffer of
  // kSuNlsBufferSize characters and returns the formatter's result.
  virtual int suNlsprintf(char* out, int msgNum, ...) = 0;     // 68
  virtual int suNlsprintf(wchar_t* out, int msgNum, ...) = 0;  // 69
  virtual int suNlprintf(int msgNum, ...) = 0;                 // 70
  virtual int suNlfprintf(FILE* stream, int msgNum, ...) = 0;  // 71
  // Slot 72: "/bin/sh -c command"; wait 1 waits and returns its exit code.
  virtual int suCmdExecute(const char* command, int wait) = 0;
  // Slots 73-76: the host's mutex wrapper.
  virtual int suMutexInit(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) = 0;
  virtual int suMutexDestroy(pthread_mutex_t* mutex) = 0;
  virtual int suMutexLock(pthread_mutex_t* mutex) = 0;
  virtual int suMutexUnlock(pthread_mutex_t* mutex) = 0;  // 76
  // Slot 77: an object of the first registered plug-in of the type; null
  // (code untouched) when none is registered or code is null.
  virtual Plugin_t* suCreatePluginObj(uint8_t type, int* code) = 0;
  // Slot 78: frees the object; null is ignored.
  virtual void suDestroyPluginObj(Plugin_t* object) = 0;
};

class ClientUtil : public SharedUtil {
 public:
  ClientUtil();
  ~ClientUtil() override;
  ClientUtil(const ClientUtil&) = delete;
  ClientUtil& operator=(const ClientUtil&) = delete;

  wchar_t* suStrCpy(wchar_t* dst, const wchar_t* src) override;
  wchar_t* suStrCpy(wchar_t* dst, const char* src) override;
  char* suStrCpy(char* dst, const wchar_t* src) override;
  char* suStrCpy(char* dst, const char* src) override;
  wchar_t* suStrnCpy(wchar_t* dst, const wchar_t* src, uint32_t count) override;
  wchar_t* suStrnCpy(wchar_t* dst, const char* src, uint32_t count) override;
  char* suStrnCpy(char* dst, const wchar_t* src, uint32_t count) override;
  char* suStrnCpy(char* dst, const char* src, uint32_t count) override;
  wchar_t* suStrCat(wchar_t* dst, const wchar_t* src) override;
  wchar_t* suStrCat(wchar_t* dst, const char* src) override;
  char* suStrCat(char* dst, const wchar_t* src) override;
  char* suStrCat(char* dst, const char* src) override;
  wchar_t* suStrChr(const wchar_t* s, wchar_t c) override;
  char* suStrChr(const char* s, char c) override;
  wchar_t* suStrrChr(const wchar_t* s, wchar_t c) override;
  char* suStrrChr(const char* s, char c) override;
  int suStrCmp(const wchar_t* a, const wchar_t* b) override;
  int suStrCmp(const wchar_t* a, const char* b) override;
  int suStrCmp(const char* a, const wchar_t* b) override;
  int suStrCmp(const char* a, const char* b) override;
  int suStriCmp(const wchar_t* a, const wchar_t* b) override;
  int suStriCmp(const wchar_t* a, const char* b) override;
  int suStriCmp(const char* a, const wchar_t* b) override;
  int suStriCmp(const char* a, const char* b) override;
  int suStrnCmp(const wchar_t* a, const wchar_t* b, uint32_t count) override;
  int suStrnCmp(const wchar_t* a, const char* b, uint32_t count) override;
  int suStrnCmp(const char* a, const char* b, uint32_t count) override;
  wchar_t* suStrStr(const wchar_t* haystack, const wchar_t* needle) override;
  char* suStrStr(const char* haystack, const char* needle) override;
  char* suStrDup(char* ignored, const char* src) override;
  char* suStrDup(char* ignored, const wchar_t* src) override;
  wchar_t* suStrDup(wchar_t* ignored, const char* src) override;
  wchar_t* suStrDup(const wchar_t* src) override;
  uint32_t suStrLen(const wchar_t* s) override;
  uint32_t suStrLen(const char* s) override;
  uint32_t suStrLenInByte(const wchar_t* s) override;
  uint32_t suStrLenInByte(const char* s) override;
  wchar_t* suStrUpper(wchar_t* s) override;
  wchar_t* suStrnUpper(wchar_t* s, uint32_t count) override;
  wchar_t* suStrLower(wchar_t* s) override;
  char* suStrUpper(char* s) override;
  char* suStrnUpper(char* s, uint32_t count) override;
  char* suStrLower(char* s) override;
  int suStrToL(const wchar_t* s, wchar_t** end, int base) override;
  int suStrToL(const char* s, char** end, int base) override;
  unsigned int suStrToUl(const wchar_t* s, wchar_t** end, int base) override;
  unsigned int suStrToUl(const char* s, char** end, int base) override;
  int64_t suStrToLL(const wchar_t* s, wchar_t** end, int base) override;
  int64_t suStrToLL(const char* s, char** end, int base) override;
  uint64_t suStrToUll(const wchar_t* s, wchar_t** end, int base) override;
  uint64_t suStrToUll(const char* s, char** end, int base) override;
  double suStrToD(const wchar_t* s, wchar_t** end) override;
  double suStrToD(const char* s, char** end) override;
  wchar_t* suStrTok(wchar_t* s, const wchar_t* delimiters) override;
  char* suStrTok(char* s, const char* delimiters) override;
  void* suMemAlloc(size_t size) override;
  void suMemFree(void* pointer) override;
  void* suMemCalloc(size_t count, size_t size) override;
  int suSetTraceArray() override;
  void suTrPuts(const char* file, int line, const wchar_t* text) override;
  void suTrPuts(const char* file, int line, const char* text) override;
  int suTrPrintf(const char* file, int line, const wchar_t* format, ...) override;
  int suTrPrintf(const char* file, int line, const char* format, ...) override;
  int suLogMsg(const char* text) override;
  int suLogMsg(const wchar_t* text) override;
  int suNlsprintf(char* out, int msgNum, ...) override;
  int suNlsprintf(wchar_t* out, int msgNum, ...) override;
  int suNlprintf(int msgNum, ...) override;
  int suNlfprintf(FILE* stream, int msgNum, ...) override;
  int suCmdExecute(const char* command, int wait) override;
  int suMutexInit(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) override;
  int suMutexDestroy(pthread_mutex_t* mutex) override;
  int suMutexLock(pthread_mutex_t* mutex) override;
  int suMutexUnlock(pthread_mutex_t* mutex) override;
  Plugin_t* suCreatePluginObj(uint8_t type, int* code) override;
  void suDestroyPluginObj(Plugin_t* object) override;

  // Slots 79-86: the hardware-plug-in services are not offered here.
  virtual int suIsPluginAvailable(uint8_t type);        // 79: 0, whatever is registered
  virtual Plugin_t* suNewHdwPluginObj(int* code);       // 80: null
  virtual void suDeleteHdwPluginObj(Plugin_t* object);  // 81: nothing
  virtual int suOpenHdwPluginObj(Plugin_t* object, void* in, void* out);     // 82: 0
  virtual int suCloseHdwPluginObj(Plugin_t* object, void* in, void* out);    // 83: 0
  virtual int suGetHdwObjStatus(Plugin_t* object, void* in, void* out);      // 84: 0
  virtual int suPerformActionHdwObj(Plugin_t* object, void* in, void* out);  // 85: 0
  // Slot 86: an object of the first snapshot plug-in, in load order, whose
  // specific block has version 1 and the stack position; null with 665 when
  // none has it, null (code untouched) when no snapshot plug-in is
  // registered or code is null.
  virtual Plugin_t* suCreateSnapshotPluginObj(int* code, uint32_t stackPosition);

  // 1 where the host's trace class of the index is on (table above).
  unsigned char traceArray[kSuTraceSwitches];
  // Copies of the host's test flags at the indexes above.
  suTestFlag_t testArray[kSuTestFlags];
  // kSuWorkAreaSize zeroed bytes, for the plug-ins.
  void* workArea;
};

// The process's services object: null until start-up creates it, deleted
// (and cleared) at shutdown after the plug-in table is terminated.
extern ClientUtil* ClientUtilP;
