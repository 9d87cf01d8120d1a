// Trace lines: the line prefix, the thread switch line, and the writing to
// the console callback, standard output, standard error or the trace file.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "common/core/anchor.h"
#include "common/core/dates.h"
#include "common/core/return_code.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/code_set.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/messages_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_internal.h"

namespace {

using messages::kTraceLineSize;

// The wrap check of a thread switch line: its longest form.
constexpr uint32_t kSwitchLineReserve = 68;
constexpr size_t kPrefixSize = 256;

using messages::WriterLock;

// Appends a formatted piece at *used, never past size (the text is cut).
void appendf(char* buffer, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void appendf(char* buffer, size_t size, size_t* used, const char* format, ...) {
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer + *used, size - *used, format, args);
  va_end(args);
  if (n < 0) {
    buffer[*used] = '\0';
    return;
  }
  *used += static_cast<size_t>(n) < size - *used ? static_cast<size_t>(n) : size - *used - 1;
}

struct WriteResult {
  int rc;     // the write's result; negative when it failed
  int error;  // errno of a failed write
};

// Writes prefix and text to the output. endMarker: in wrap mode the end
// marker follows and the next-write offset is updated. clearErrno: errno is
// cleared before a write to a file without wrap (so that a failure's errno is
// its own).
WriteResult writeOut(const char* prefix, const char* text, uint32_t wrapLength, bool endMarker,
                     bool clearErrno) {
  TraceObject* t = traceObj;
  if (t == nullptr) return {0, 0};
  if (t->consoleActive) {
    WriterLock guard(false);
    trConsoleCallback_t callback = t->consoleCallback;
    if (!guard.ok() || callback == nullptr) return {0, 0};
    return {callback(trConsoleText, text, t->consoleData), 0};
  }
  WriterLock lock;
  if (!lock.ok()) return {0, 0};
  FILE* out = t->output;
  if (out == nullptr) return {0, 0};
  int rc = 0;
  if (messages::trIsStdStream(out)) {
    if (!t->stdoutAllowed) return {0, 0};
    rc = fprintf(out, "%s%s", prefix, text);
  } else if (!t->wrap) {
    if (clearErrno) errno = 0;
    rc = fprintf(out, "%s%s", prefix, text);
  } else {
    fflush(out);
    messages::trCkWrap(wrapLength);
    out = t->output;  // a segment switch replaces the stream
    if (out == nullptr) return {-1, EBADF};
    rc = fprintf(out, "%s%s", prefix, text);
    if (rc >= 0) messages::trFinishWrapWrite(endMarker);
  }
  int error = errno;
  if (rc >= 0 && fflush(out) != 0) {
    rc = -1;
    error = errno;
  }
  return {rc, error};
}

// A thread switch line is written at once, as a line of its own.
void writeSwitchLine(const char* line) {
  uint32_t length = static_cast<uint32_t>(strlen(line));
  WriteResult r = writeOut("", line, length > kSwitchLineReserve ? length : kSwitchLineReserve,
                           false, false);
  if (r.rc < 0) messages::trWriteFailed(traceObj->fileName, 0, 0);
}

// The prefix of a trace line (the classes decide what it holds).
void buildPrefix(char* prefix, size_t size) {
  TraceObject* t = traceObj;
  size_t used = 0;
  prefix[0] = '\0';
  if (TR_TIMESTAMP) {
    nfDate now{};
    unsigned long microseconds = 0;
    GetTimeOfDay(&now, &microseconds);
    char date[kDateTextSize] = "";
    char time[kDateTextSize] = "";
    dateFmt(&now, date, time);
    appendf(prefix, size, &used, "%s %s.%03lu ", date, time, microseconds / 1000);
  }
  if (TR_PID) appendf(prefix, size, &used, "[%.6u] ", static_cast<unsigned>(getpid()));
  if (TR_TID && t->tidProc != nullptr) {
    char switchLine[kTrSwitchLineSize] = "";
    char tag[kTrThreadTagSize] = "";
    t->tidProc(switchLine, tag);
    switchLine[kTrSwitchLineSize - 1] = '\0';
    tag[kTrThreadTagSize - 1] = '\0';
    if (switchLine[0] != '\0') writeSwitchLine(switchLine);
    appendf(prefix, size, &used, "%s", tag);
  }
  if (TR_CLIENTTYPE) {
    const char* tag = cliTypeTag(t->clientType);
    appendf(prefix, size, &used, "%s", tag != nullptr ? tag : "[ctUnkown    ]");
  }
  if (TR_TIMESTAMP || TR_PID || TR_TID) appendf(prefix, size, &used, ": ");
}

// "%-20s(%4u): " when TR_PREFIX is on; the length written.
size_t sourcePrefix(char* buffer, size_t size, const char* file, int line) {
  size_t used = 0;
  buffer[0] = '\0';
  if (TR_PREFIX)
    appendf(buffer, size, &used, "%-20s(%4u): ", file != nullptr ? file : "",
            static_cast<unsigned>(line));
  return used;
}

// Formats the message behind the source prefix; the message's length.
size_t formatMessage(char* buffer, size_t size, size_t used, const char* format, va_list args) {
  int n = vsnprintf(buffer + used, size - used, format, args);
  if (n < 0) {
    buffer[used] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size - used ? static_cast<size_t>(n) : size - used - 1;
}

// The wide message converted to the local code set, behind the prefix.
size_t formatWideMessage(char* buffer, size_t size, size_t used, const wchar_t* format,
                         va_list args) {
  wchar_t wide[kTraceLineSize];
  // vswprintf gives -1 for a text that does not fit, leaving it cut.
  vswprintf(wide, kTraceLineSize, format, args);
  wide[kTraceLineSize - 1] = L'\0';
  psUcsToLocal(wide, wcslen(wide), buffer + used, size - used);
  return strlen(buffer + used);
}

bool classWanted(unsigned char classFlag) {
  return TR_ERROR || (classFlag != 0 && classFlag != 2);
}

}  // namespace

int trOutTSTrMessage(const char* text) {
  if (text == nullptr || !trCanOutPut()) return 0;
  messages::ErrnoKeeper keep;
  char prefix[kPrefixSize];
  buildPrefix(prefix, sizeof prefix);
  uint32_t length = static_cast<uint32_t>(strlen(prefix) + strlen(text));
  WriteResult r = writeOut(prefix, text, length, true, false);
  if (r.rc < 0) messages::trWriteFailed(traceObj->fileName, 0, 0);
  return r.rc;
}

int trOutTrMessage(const char* text) {
  if (text == nullptr || !trCanOutPut()) return 0;
  messages::ErrnoKeeper keep;
  WriteResult r = writeOut("", text, static_cast<uint32_t>(strlen(text)), true, true);
  if (r.rc < 0) messages::trWriteFailed(traceObj->fileName, 1, r.error);
  return r.rc;
}

int trVPrintf(const char* file, int line, const char* format, va_list args) {
  if (format == nullptr || !trCanOutPut()) return 0;
  messages::ErrnoKeeper keep;
  char buffer[kTraceLineSize];
  size_t used = sourcePrefix(buffer, sizeof buffer, file, line);
  size_t length = formatMessage(buffer, sizeof buffer, used, format, args);
  trOutTSTrMessage(buffer);
  return static_cast<int>(length);
}

int trVPrintf(const char* file, int line, const wchar_t* format, va_list args) {
  if (format == nullptr || !trCanOutPut()) return 0;
  messages::ErrnoKeeper keep;
  char buffer[kTraceLineSize];
  size_t used = sourcePrefix(buffer, sizeof buffer, file, line);
  size_t length = formatWideMessage(buffer, sizeof buffer, used, format, args);
  trOutTSTrMessage(buffer);
  return static_cast<int>(length);
}

int trPrintf(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = trVPrintf(file, line, format, args);
  va_end(args);
  return n;
}

int trPrintf(const char* file, int line, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = trVPrintf(file, line, format, args);
  va_end(args);
  return n;
}

int trPrint(const char* format, ...) {
  if (format == nullptr || !trCanOutPut()) return 0;
  messages::ErrnoKeeper keep;
  char buffer[kTraceLineSize];
  va_list args;
  va_start(args, format);
  size_t length = formatMessage(buffer, sizeof buffer, 0, format, args);
  va_end(args);
  trOutTrMessage(buffer);
  return static_cast<int>(length);
}

void TRACE_Fkt::operator()(unsigned char classFlag, const char* format, ...) const {
  if (!classFlag) return;
  messages::ErrnoKeeper keep;
  va_list args;
  va_start(args, format);
  trVPrintf(file, line, format, args);
  va_end(args);
}

void TRACE_Fkt::operator()(unsigned char classFlag, const wchar_t* format, ...) const {
  if (!classFlag) return;
  messages::ErrnoKeeper keep;
  va_list args;
  va_start(args, format);
  trVPrintf(file, line, format, args);
  va_end(args);
}

void trTIDProc(char* switchLine, char* tag) {
  unsigned int self = platform::traceThreadId();
  if (switchLine != nullptr) switchLine[0] = '\0';
  TraceObject* t = traceObj;
  if (t != nullptr && switchLine != nullptr && t->lastThread.exchange(self) != self) {
    const char* name = "";
    int index = 0;
    Thread_o* manager = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
    if (manager != nullptr) {
      name = manager->returnThreadName(manager);
      index = manager->getTable_id(manager);
    }
    const char* label = "       ";
    if (t->clientType == DICAD)
      label = "CAD    ";
    else if (t->clientType == DIWebClient || t->clientType == DIJavaGUI)
      label = "Agent  ";
    snprintf(switchLine, kTrSwitchLineSize, "\n%32s thread %s%2d================>\n",
             name != nullptr ? name : "", label, index);
  }
  if (tag != nullptr) snprintf(tag, kTrThreadTagSize, "[%u] ", self);
}

// ---- Lines that also go to the error log ------------------------------------

int trLogPrintf(const char* file, int line, unsigned char classFlag, const char* format, ...) {
  if (format == nullptr) return 0;
  messages::ErrnoKeeper keep;
  char buffer[kTraceLineSize];
  size_t used = sourcePrefix(buffer, sizeof buffer, file, line);
  va_list args;
  va_start(args, format);
  used += formatMessage(buffer, sizeof buffer, used, format, args);
  va_end(args);
  LogMsg(buffer);
  if (!trCanOutPut()) return 0;
  if (classWanted(classFlag)) trOutTSTrMessage(buffer);
  return static_cast<int>(used);
}

int trLogDiagMsg(const char* file, int line, unsigned char classFlag, const char* format, ...) {
  if (format == nullptr || !trCanOutPut()) return 0;
  messages::ErrnoKeeper keep;
  char buffer[kTraceLineSize];
  size_t used = sourcePrefix(buffer, sizeof buffer, file, line);
  va_list args;
  va_start(args, format);
  used += formatMessage(buffer, sizeof buffer, used, format, args);
  va_end(args);
  if (!TEST_DISABLE_DIAG_LOGMSGS.on) {
    char* heading = nullptr;
    nlsprintf(heading, 361);
    size_t size = (heading != nullptr ? strlen(heading) : 0) + used + 1;
    char* entry = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
    if (entry == nullptr) {
      if (heading != nullptr) vltFree(heading, __FILE__, __LINE__);
      return kTrRcNoMemory;
    }
    snprintf(entry, size, "%s%s", heading != nullptr ? heading : "", buffer);
    LogMsg(entry);
    vltFree(entry, __FILE__, __LINE__);
    if (heading != nullptr) vltFree(heading, __FILE__, __LINE__);
  }
  if (classWanted(classFlag)) trOutTSTrMessage(buffer);
  return static_cast<int>(used);
}

int trNlsPrintf(const char* file, int line, int msgNum, ...) {
  if (!trCanOutPut()) return 0;
  messages::ErrnoKeeper keep;
  GlobalRC::Instance()->set(msgNum);
  char buffer[kTraceLineSize];
  size_t used = sourcePrefix(buffer, sizeof buffer, file, line);
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (text == nullptr) return 0;
  size_t before = used;
  appendf(buffer, sizeof buffer, &used, "%s", text);
  vltFree(text, __FILE__, __LINE__);
  trOutTSTrMessage(buffer);
  return static_cast<int>(used - before);
}

// Below 10000 the message is built and logged as nlLogvsprintf does (warnings
// and worse), traced under the class condition and copied to the error route.
// From 10000 on (trace messages) it always goes to the error log, and to the
// trace under the class condition; the result is then 0 when no line can be
// written, else the negated result of LogMsg when nonzero, else the length.
int trNlsLogPrintf(const char* file, int line, unsigned char classFlag, int msgNum, ...) {
  messages::ErrnoKeeper keep;
  GlobalRC::Instance()->set(msgNum);
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  if (msgNum < 10000)
    nlLogvsprintf(text, msgNum, args);
  else
    nlvsprintf(text, msgNum, args);
  va_end(args);
  if (text == nullptr) return 0;

  char buffer[kTraceLineSize];
  size_t used = sourcePrefix(buffer, sizeof buffer, file, line);
  appendf(buffer, sizeof buffer, &used, "%s", text);
  int result = static_cast<int>(used);
  if (msgNum < 10000) {
    if (classWanted(classFlag) && trCanOutPut()) trOutTSTrMessage(buffer);
    FILE* route = traceObj != nullptr ? traceObj->errorRoute : nullptr;
    if (route != nullptr) {
      fputs(text, route);
      fflush(route);
    }
  } else {
    int logged = LogMsg(buffer);
    if (!trCanOutPut()) {
      result = 0;
    } else {
      if (classWanted(classFlag)) trOutTSTrMessage(buffer);
      if (logged != 0) result = -logged;
    }
  }
  vltFree(text, __FILE__, __LINE__);
  return result;
}
