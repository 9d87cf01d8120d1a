// The trace facility: diagnostic lines of every module, written only while
// their class flag is on (trace_classes.h), to a trace file, standard output,
// standard error or a console callback of the host program.
//
// A line is "<prefix><message>". The prefix holds, each only while its class
// is on: TR_TIMESTAMP "%s %s.%03lu " (local date, time, milliseconds),
// TR_PID "[%.6u] ", TR_TID the thread tag of the thread-id formatter,
// TR_CLIENTTYPE the client tag ("[ctCLBackup  ]"), and ": " when any of
// TIMESTAMP, PID or TID is on. With TR_PREFIX the message starts with
// "%-20s(%4u): " (source file and line). A line, prefix included, is built in
// kTraceLineSize bytes and cut to fit.
//
// Trace file in wrap mode (TRACEMAX or TRACESEGSIZE set), offsets from the
// start of the file:
//   0   12  "KVD Trace   "
//   12  12  next write offset, "%-12u"
//   24  10  maximum size in MB, "%-10u"
//   34      " ZNX Morvane Depot 6.1.5.00   Build date: " BUILDDATE "\n"
//           an empty line; the data start follows
// The newest line is followed by "\nEND OF DATA\n\n", at the next write
// offset. A line that would end within 17 bytes of the limit is preceded by
// "\nContinued at beginning of file\n\n" (or "...of segment %u") at the next
// write offset and goes to the data start, or to the start of the next
// segment file (the name with ".1", ".2", ...). Closing writes
// "\nEND OF DATA - close\n\n" at the next write offset. A trace file without
// wrap is appended to, each start adding a "BEGINNING NEW TRACE" block.
//
// Trace files are opened without following a symbolic link, must be regular
// files, and are created with mode 0600.
//
// Every writing call keeps the caller's errno and writes nothing unless
// trCanOutPut is true. Any thread may trace: the lines of different threads
// never interleave, and a close waits for a write in progress. The object
// mutex (opening, naming, resetting) is always taken before the output mutex.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/core/common_startup.h"
#include "common/core/print_str.h"

struct TraceObject;

// The process's trace object: null until new_TraceObject.
extern TraceObject* traceObj;

// Codes of the console callback, in the order a host sees them.
enum trConsoleMsg_t : int { trConsoleOpen = 0, trConsoleText = 1, trConsoleClose = 2 };
// Returns 0 to accept an open; for text its result is the write result.
typedef int (*trConsoleCallback_t)(trConsoleMsg_t code, const char* text, void* data);

// Room that a thread-id formatter may fill.
inline constexpr int kTrSwitchLineSize = 128;
inline constexpr int kTrThreadTagSize = 32;
// Fills a switch line (empty when the thread did not change) and a tag.
typedef void (*trTIDProc_t)(char* switchLine, char* tag);

// Return codes.
inline constexpr int kTrRcOpenFailed = 426;
inline constexpr int kTrRcSymLink = 959;
inline constexpr int kTrRcNullArgument = 109;
inline constexpr int kTrRcNoMemory = 102;

// Longest trace file name accepted (and base name field size).
inline constexpr int kTrMaxFileName = 1024;
inline constexpr int kTrBaseNameSize = 1280;
inline constexpr int kTrFileNameSize = 1288;
inline constexpr int kTrErrorProgSize = 128;

// ---- Creation and configuration -------------------------------------------

// Creates the object once (later calls do nothing): every class off except
// ERROR, every test flag cleared, no output, standard output allowed, no
// wrap. threadId (the kernel thread id) is the first "last thread"; the
// formatter may be null. Returns 0.
int new_TraceObject(cliType_t type, unsigned int threadId, trTIDProc_t tidProc);
// Clears traceObj, the classes from the second row on and the test flags
// (their texts are freed).
void delete_TraceObject(void);

// Output to standard output and standard error stops (programs without a
// terminal).
void trSetNoStdout(void);
void trInstallConsoleCallback(trConsoleCallback_t callback, void* data);
// 1 while a communication class is on.
int trIsCommTracingEnabled(void);
// The ERRORPROG option value (at most 127 characters kept).
void trSetErrorProg(const char* program);
const char* trGetErrorProg(void);

// Names the trace as trBegin does: 0, or -1 for a null, empty or over-long
// name ("Invalid trace file name" on standard output).
int trSetTraceFileNameNoLink(const char* name);
// The TRACEFILE option: keeps the first name given (0 when a name is set).
// 0; -1 (message 1824) for a null, empty or over-long name; 959 when the
// path is a symbolic link, which is removed (messages 1193 and 1190, or 1191
// when it cannot be removed).
int trSetTraceFileName(const char* name);
// The name opened: the path, the path with a segment suffix, or STDOUT,
// STDERR or CONSOLE; empty while none is set.
const char* trGetTraceFileName(void);
// TRACEMAX and TRACESEGSIZE in MB (0: none). A maximum above 1000 MB without
// a segment size is split into segments of 1000 MB. Return 0.
int trSetMaxTraceSize(uint32_t megabytes);
int trSetMaxTraceSegSize(uint32_t megabytes);

// Opens the trace output by name (a path, or STDOUT, STDERR, CONSOLE in any
// case; a name in quotes is unquoted). 0 (also when output is already open:
// nothing changes), -1 for a bad name, 426 when the file cannot be opened
// (then tracing is reset: every class off). announce 1 traces the file name,
// the maximum and a "Trace begun" line on the first start.
int trBegin(const char* name, int announce);
// Closes the output; with resetFirst the trace settings and classes are
// reset first. Returns 0.
int trClose(int resetFirst);
// Every class but ERROR off, the settings cleared (maximum, segments, wrap,
// started, base name); with close the output is closed as well. Returns 0.
int trReset(int close);

void trStartTracing(void);  // active when a file name is set
void trStopTracing(void);
int trGetTraceState(void);  // 1 while active
int trIsStarted(void);      // 1 after a successful trBegin
int trTraceIsRunning(void);

// Traces to <directory>/<fileName> with the STATUSLOG class (or adds the
// class to a running trace, whose file name is then the path). The path is
// copied to outPath when given. 0, 109 for a null directory or file name, 102
// without memory.
int trInitializeStatusLog(const char* directory, const char* fileName, char* outPath);

// ---- Writing --------------------------------------------------------------

// One prefixed line; the length of the formatted message part (0 when
// nothing can be written). The wide forms convert the text to the local code
// set.
int trPrintf(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int trPrintf(const char* file, int line, const wchar_t* format, ...);
int trVPrintf(const char* file, int line, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int trVPrintf(const char* file, int line, const wchar_t* format, va_list args);
// Text without any prefix; its length.
int trPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The bytes as PrintStr shows them.
void trPrintStr(const uint8_t* bytes, int count, CharForm form);
// Hexadecimal and character dump, width bytes a line (1 to 255; any other
// width is taken as 16).
void trPrintFormattedDump(const void* address, int length, int width);
// A catalogue message as a trace line (raises the return code; warnings and
// worse also go to the error log). Its length.
int trNlsPrintf(const char* file, int line, int msgNum, ...);

// Writes the line to the error log always, and to the trace when TR_ERROR is
// on or classFlag is neither 0 nor 2. 0 when no line can be written, else the
// length of the line.
int trLogPrintf(const char* file, int line, unsigned char classFlag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// As trLogPrintf, the error-log line starting with message 361; nothing at
// all when no line can be written, nothing to the error log under
// TEST_DISABLE_DIAG_LOGMSGS. 102 without memory.
int trLogDiagMsg(const char* file, int line, unsigned char classFlag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A catalogue message to the error log and the trace (see the numbers below
// and above 10000 in trace_write.cpp).
int trNlsLogPrintf(const char* file, int line, unsigned char classFlag, int msgNum, ...);
// A second destination of trNlsLogPrintf; null for none.
void trRouteErrToFile(FILE* stream);

// 1 when a line can be written now.
int trCanOutPut(void);
// Writes text with the line prefix, or as it is.
int trOutTSTrMessage(const char* text);
int trOutTrMessage(const char* text);

// The thread-id formatter of the client programs: a switch line
// "\n%32s thread %s%2d================>\n" (name, program label, thread
// table index) when the calling thread differs from the last one, and the
// tag "[%u] " with the kernel thread id.
void trTIDProc(char* switchLine, char* tag);

// Encloses the text in double quotes, in place, when it is not empty, not
// already enclosed and holds a blank or a tab; the buffer needs two more
// characters.
void InQuotes(char* text);
void InQuotes(wchar_t* text);

// The trace call of a trace point: TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
// "format", ...) traces the line when the flag is nonzero, keeping errno.
class TRACE_Fkt {
 public:
  TRACE_Fkt(const char* file, int line) : file(file), line(line) {}
  void operator()(unsigned char classFlag, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));
  void operator()(unsigned char classFlag, const wchar_t* format, ...) const;

 private:
  const char* file;
  int line;
};
