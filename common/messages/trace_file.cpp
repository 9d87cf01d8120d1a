// The trace file: naming, opening, the wrap-mode header and segments,
// closing and resetting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/core/token_scan.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/messages_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_internal.h"
#include "common/platform/files.h"
#include "common/platform/fd_io.h"

namespace {

using messages::kTraceMegabyte;
using messages::kTraceWrapReserve;

// Holds a platform mutex for a scope; unlocks only what it locked.
class ScopedLock {
 public:
  explicit ScopedLock(psMutex_t* mutex) : mutex(mutex), held(psMutexLock(mutex, 0) == 0) {}
  ~ScopedLock() {
    if (held) psMutexUnlock(mutex);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  psMutex_t* mutex;
  bool held;
};

const char kBeginNewTrace[] = "BEGINNING NEW TRACE\n\n";
const char kEndOfDataClose[] = "\nEND OF DATA - close\n\n";
const char kInvalidName[] = "Invalid trace file name\n";

enum OpenHow { kAppend, kUpdate, kCreate };

// Opens a trace file without following a symbolic link and only when it is
// a regular file; new files get mode 0600. O_NONBLOCK keeps the open of a
// FIFO from waiting for a reader; it is cleared once the file is known to be
// regular.
FILE* openTraceFile(const char* path, OpenHow how) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  const char* mode = "a";
  switch (how) {
    case kAppend:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      mode = "a";
      break;
    case kUpdate:
      flags |= O_RDWR;
      mode = "r+";
      break;
    case kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      mode = "w+";
      break;
  }
  return platform::openRegularStream(path, flags, mode);
}

// The file name of the current segment: the base name, "." and its number.
// False (the name cut) only for a base name at the very limit of its field.
bool segmentName(TraceObject* t) {
  char name[kTrBaseNameSize + 16];
  snprintf(name, sizeof name, "%s.%u", t->baseName, t->curSeg);
  core::copyBounded(t->fileName, sizeof t->fileName, name);
  return strlen(name) < sizeof t->fileName;
}

bool nameValid(const char* name) {
  return name != nullptr && name[0] != '\0' && strlen(name) <= static_cast<size_t>(kTrMaxFileName);
}

// Makes name absolute against the working directory into path (at least
// kPathRoom bytes); false when the result does not fit the base name.
constexpr size_t kPathRoom = kCurrentDirMax + 2 + kTrMaxFileName + kMaxQuotedToken + 1;

bool absolutePath(const char* name, char* path) {
  path[0] = '\0';
  psBuildCurrentPath(path, name);
  if (path[0] == '\0') core::copyBounded(path, kPathRoom, name);
  return strlen(path) < static_cast<size_t>(kTrBaseNameSize);
}

// Steps 2 to 4 of naming, after the name was found valid.
int applyName(const char* name) {
  TraceObject* t = traceObj;
  char unquoted[kMaxQuotedToken + 1];
  if (name[0] == '"' || name[0] == '\'') {
    const char* p = name;
    if (GetQuotedToken(&p, unquoted) != 0 || unquoted[0] == '\0') {
      fputs(kInvalidName, stdout);
      return -1;
    }
    name = unquoted;
  }
  if (messages::trIsStdName(name)) {
    core::copyBounded(t->fileName, sizeof t->fileName, name);
    return 0;
  }
  char path[kPathRoom];
  if (!absolutePath(name, path)) {
    fputs(kInvalidName, stdout);
    return -1;
  }
  if (t->baseName[0] == '\0') core::copyBounded(t->baseName, sizeof t->baseName, path);
  if (t->segCount > 1) {
    if (!segmentName(t)) {
      fputs(kInvalidName, stdout);
      return -1;
    }
  } else {
    core::copyBounded(t->fileName, sizeof t->fileName, t->baseName);
  }
  return 0;
}

// The caller holds wrapMutex.
void setSegSizeLocked(uint32_t megabytes) {
  TraceObject* t = traceObj;
  if (megabytes == 0) {
    t->segSize = 0;
    t->lastSegSize = 0;
    t->prevSeg = 0;
    t->switching = 0;
    t->segCount = 0;
    t->curSeg = 1;
    t->sizeSet = 1;
    return;
  }
  if (t->maxSize != 0) {
    if (megabytes > t->maxSize) megabytes = t->maxSize;
    t->segCount = (t->maxSize - 1) / megabytes + 1;
    t->lastSegSize = t->maxSize % megabytes != 0 ? t->maxSize % megabytes : megabytes;
  } else {
    t->segCount = messages::kUnboundedSegments;
    t->lastSegSize = megabytes;
  }
  t->segSize = megabytes;
  t->wrap = 1;
  t->sizeSet = 1;
  wrapMutexExists = 1;
}

// The header of a new wrap-mode file; the placeholder is replaced by the
// first next-write update.
void writeNewHeader(FILE* f) {
  fputs(messages::kTraceEyeCatcher, f);
  fputs("123456789012", f);
  fprintf(f, "%-10u%s%s\n\n", traceObj->maxSize, messages::kTraceHeaderTail, BUILDDATE);
}

// Reads the header of an existing wrap-mode file: true (with the next write
// offset and the data start) when the file can be continued.
bool reusable(FILE* f, uint32_t* nextWrite, uint32_t* dataStart) {
  TraceObject* t = traceObj;
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return false;
  char first[257];
  if (fgets(first, sizeof first, f) == nullptr) return false;
  unsigned int next = 0, max = 0;
  if (sscanf(first, "KVD Trace   %u %u", &next, &max) != 2) return false;
  long start = ftell(f);
  uint64_t limit = static_cast<uint64_t>(t->maxSize) * kTraceMegabyte;
  if (static_cast<uint64_t>(st.st_size) > limit || max > t->maxSize) return false;
  // A next-write offset outside the data would write over the header or
  // leave a hole: such a file is started anew.
  if (start < 0 || next < static_cast<uint64_t>(start) || next > static_cast<uint64_t>(st.st_size))
    return false;
  *nextWrite = next;
  *dataStart = static_cast<uint32_t>(start);
  return true;
}

// The trace settings and classes of trReset; the caller holds the object
// mutex and closes the output itself.
void resetLocked() {
  TraceObject* t = traceObj;
  messages::trClearClasses();
  t->commTracing = 0;
  t->maxSize = 0;
  t->segSize = 0;
  t->sizeSet = 0;
  t->wrap = 0;
  t->started = 0;
  t->segCount = 0;
  t->curSeg = 1;
  t->prevSeg = 0;
  t->lastSegSize = 0;
  t->switching = 0;
  t->firstEnable = 1;
  t->baseName[0] = '\0';
}

}  // namespace

namespace messages {

void trSetNextWrite(void) {
  TraceObject* t = traceObj;
  FILE* f = t->output;
  if (f == nullptr) return;
  long pos = ftell(f);
  if (pos < 0) return;
  t->nextWrite = static_cast<uint32_t>(pos);
  fseek(f, kTraceNextWriteOffset, SEEK_SET);
  fprintf(f, "%-12u", t->nextWrite);
  fseek(f, static_cast<long>(t->nextWrite), SEEK_SET);
}

void trFinishWrapWrite(bool endMarker) {
  TraceObject* t = traceObj;
  FILE* f = t->output;
  if (f == nullptr) return;
  long pos = ftell(f);
  if (endMarker) fputs("\nEND OF DATA\n\n", f);
  fflush(f);
  if (pos < 0) return;
  t->nextWrite = static_cast<uint32_t>(pos);
  // The header field is written beside the stream, which stays where it is:
  // the next wrap check positions it anyway.
  char field[16];
  snprintf(field, sizeof field, "%-12u", t->nextWrite);
  if (pwrite(fileno(f), field, 12, kTraceNextWriteOffset) != 12) return;
}

void trCkWrap(uint32_t length) {
  TraceObject* t = traceObj;
  FILE* f = t->output;
  if (f == nullptr) return;
  uint32_t limitMb = t->maxSize;
  if (t->segCount > 1) limitMb = t->curSeg == t->segCount ? t->lastSegSize : t->segSize;
  uint64_t limit = static_cast<uint64_t>(limitMb) * kTraceMegabyte;
  if (limit != 0 && static_cast<uint64_t>(t->nextWrite) + length + kTraceWrapReserve > limit) {
    fseek(f, static_cast<long>(t->nextWrite), SEEK_SET);
    if (t->segCount > 1)
      fprintf(f, "\nContinued at beginning of segment %u\n\n", t->curSeg % t->segCount + 1);
    else
      fputs("\nContinued at beginning of file\n\n", f);
    fflush(f);
    t->nextWrite = t->dataStart;
    if (t->segCount > 1) {
      t->switching = 1;
      trCloseLocked(t->wrap, t->nextWrite);
      t->prevSeg = t->curSeg;
      t->curSeg = t->curSeg % t->segCount + 1;
      segmentName(t);
      trOpenFileLocked();
      t->switching = 0;
    }
  }
  f = t->output;
  if (f != nullptr) fseek(f, static_cast<long>(t->nextWrite), SEEK_SET);
}

int trOpenFileLocked(void) {
  TraceObject* t = traceObj;
  FILE* f = nullptr;
  if (!t->wrap) {
    f = openTraceFile(t->fileName, kAppend);
    if (f == nullptr) return kTrRcOpenFailed;
    fprintf(f, "KVD Trace   ZNX Morvane Depot 6.1.5.00  \nBuild Date: %s\nBEGINNING NEW TRACE\n\n",
            BUILDDATE);
    fflush(f);
    t->output = f;
    return 0;
  }

  uint32_t next = 0, start = 0;
  bool reuse = false;
  if (t->segCount <= 1) {
    f = openTraceFile(t->fileName, kUpdate);
    if (f != nullptr) {
      reuse = reusable(f, &next, &start);
      if (!reuse) {
        fclose(f);
        f = nullptr;
      }
    }
  }
  if (reuse) {
    t->dataStart = start;
    t->nextWrite = next;
    fseek(f, kTraceMaxSizeOffset, SEEK_SET);
    fprintf(f, "%-10u%s%s\n\n", t->maxSize, kTraceHeaderTail, BUILDDATE);
    t->output = f;
  } else {
    f = openTraceFile(t->fileName, kCreate);
    if (f == nullptr) return kTrRcOpenFailed;
    writeNewHeader(f);
    t->output = f;
    trSetNextWrite();
    t->dataStart = t->nextWrite;
  }
  if (!t->switching) {
    trCkWrap(sizeof kBeginNewTrace - 1);
    f = t->output;
    if (f == nullptr) return kTrRcOpenFailed;
    fputs(kBeginNewTrace, f);
    trSetNextWrite();
  } else {
    fprintf(f, "Continued from end of segment %u\n\n", t->prevSeg);
    fflush(f);
    trSetNextWrite();
  }
  fflush(f);
  return 0;
}

void trCloseLocked(int wasWrap, uint32_t nextWrite) {
  TraceObject* t = traceObj;
  if (!t->switching && t->consoleCallback != nullptr) {
    t->consoleCallback(trConsoleClose, nullptr, t->consoleData);
    t->consoleActive = 0;
  }
  FILE* out = t->output;
  if (out == nullptr || trIsStdStream(out)) {
    t->output = nullptr;
    t->fileName[0] = '\0';
    return;
  }
  if (wasWrap && !t->switching) {
    wrapMutexExists = 0;
    fseek(out, static_cast<long>(nextWrite), SEEK_SET);
    fputs(kEndOfDataClose, out);
  }
  t->output = nullptr;
  if (fclose(out) != 0)
    printf("Unable to close trace output file %s: %s \n", t->fileName, strerror(errno));
  t->fileName[0] = '\0';
}

}  // namespace messages

int trSetTraceFileNameNoLink(const char* name) {
  if (traceObj == nullptr) return -1;
  if (!nameValid(name)) {
    fputs(kInvalidName, stdout);
    return -1;
  }
  return applyName(name);
}

int trSetTraceFileName(const char* name) {
  TraceObject* t = traceObj;
  if (t == nullptr) return -1;
  if (t->fileName[0] != '\0') return 0;
  messages::ErrnoKeeper keep;
  ScopedLock lock(&traceObjectMutex);
  if (!nameValid(name)) {
    nlprintf(1824);
    return -1;
  }
  if (messages::trIsStdName(name)) {
    core::copyBounded(t->fileName, sizeof t->fileName, name);
    return 0;
  }
  char path[kPathRoom];
  if (!absolutePath(name, path)) {
    nlprintf(1824);
    return -1;
  }
  struct stat st {};
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    ssize_t n = readlink(path, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    // Showing the messages also puts them in the error log while it is open.
    nlprintf(1193, path);
    if (psDeleteSymLink(path) == 0)
      nlprintf(1190, path, target);
    else
      nlprintf(1191, path);
    return kTrRcSymLink;
  }
  core::copyBounded(t->fileName, sizeof t->fileName, path);
  return 0;
}

int trSetMaxTraceSize(uint32_t megabytes) {
  TraceObject* t = traceObj;
  if (t == nullptr) return 0;
  messages::WriterLock lock;
  if (megabytes == 0) {
    t->wrap = 0;
    t->maxSize = 0;
    t->sizeSet = 1;
    return 0;
  }
  t->maxSize = megabytes;
  t->wrap = 1;
  t->sizeSet = 1;
  if (t->segSize == 0 && megabytes > 1000)
    setSegSizeLocked(1000);
  else if (t->segSize != 0)
    setSegSizeLocked(t->segSize);
  wrapMutexExists = 1;
  return 0;
}

int trSetMaxTraceSegSize(uint32_t megabytes) {
  if (traceObj == nullptr) return 0;
  messages::WriterLock lock;
  setSegSizeLocked(megabytes);
  return 0;
}

int trBegin(const char* name, int announce) {
  TraceObject* t = traceObj;
  if (t == nullptr) return -1;
  messages::ErrnoKeeper keep;
  psMutexLock(&traceObjectMutex, 0);
  if (!nameValid(name)) {
    fputs(kInvalidName, stdout);
    psMutexUnlock(&traceObjectMutex);
    return -1;
  }
  // A second start changes nothing, not even the name.
  if (t->output != nullptr) {
    psMutexUnlock(&traceObjectMutex);
    return 0;
  }
  int rc = applyName(name);
  if (rc != 0) {
    psMutexUnlock(&traceObjectMutex);
    return rc;
  }

  if (StriCmp(t->fileName, "CONSOLE") == 0) {
    if (t->consoleCallback != nullptr &&
        t->consoleCallback(trConsoleOpen, t->fileName, t->consoleData) == 0) {
      t->consoleActive = 1;
      t->wrap = 0;
      t->active = 1;
      t->output = stderr;
      fputs("Tracing to stderr\n", stdout);
    }
  } else if (StriCmp(t->fileName, "STDOUT") == 0 || StriCmp(t->fileName, "STDERR") == 0) {
    bool toStdout = StriCmp(t->fileName, "STDOUT") == 0;
    t->wrap = 0;
    t->output = toStdout ? stdout : stderr;
    trPrintf(__FILE__, __LINE__, "%s", toStdout ? "Tracing to stdout\n" : "Tracing to stderr\n");
  } else {
    {
      messages::WriterLock lock;
      rc = messages::trOpenFileLocked();
    }
    if (rc != 0) {
      if (t->stdoutAllowed) printf("Unable to open trace output file %s\n", t->fileName);
      psMutexUnlock(&traceObjectMutex);
      trReset(1);
      return kTrRcOpenFailed;
    }
    if (!t->started) {
      if (t->sizeSet) {
        t->active = 1;
        TR_TIMESTAMP = 1;
        TR_PREFIX = 1;
      }
      if (announce) {
        trPrintf(__FILE__, __LINE__, "Tracing to file: %s\n", t->fileName);
        trPrintf(__FILE__, __LINE__, "Tracefile maximum length set to %lu MB.\n",
                 static_cast<unsigned long>(t->maxSize));
        nfDate now{};
        GetTimeOfDay(&now, nullptr);
        char date[kDateTextSize] = "";
        char time[kDateTextSize] = "";
        dateFmt(&now, date, time);
        trPrintf(__FILE__, __LINE__,
                 "----------------------------------------------------------------\n%s %s - "
                 "Trace begun.\n",
                 date, time);
      }
      t->active = 1;
    }
  }
  t->started = 1;
  psMutexUnlock(&traceObjectMutex);
  return 0;
}

int trClose(int resetFirst) {
  TraceObject* t = traceObj;
  if (t == nullptr) return 0;
  messages::ErrnoKeeper keep;
  ScopedLock objectLock(&traceObjectMutex);
  // Under the output mutex, so that the close marker goes behind the last
  // line written.
  messages::WriterLock lock;
  int wasWrap = t->wrap;
  uint32_t nextWrite = t->nextWrite;
  if (resetFirst) resetLocked();
  messages::trCloseLocked(wasWrap, nextWrite);
  return 0;
}

int trReset(int close) {
  TraceObject* t = traceObj;
  if (t == nullptr) {
    messages::trClearClasses();
    return 0;
  }
  messages::ErrnoKeeper keep;
  ScopedLock objectLock(&traceObjectMutex);
  messages::trClearClasses();
  if (close) {
    // Waits for a write in progress before the file goes.
    messages::WriterLock lock;
    messages::trCloseLocked(t->wrap, t->nextWrite);
  }
  resetLocked();
  return 0;
}

namespace messages {

void trWriteFailed(const char* fileName, int withErrno, int error) {
  char name[kTrFileNameSize];
  core::copyBounded(name, sizeof name, fileName);
  trReset(1);
  if (withErrno)
    printf("Unable to write to trace file %s error is (%d) %s. Tracing disabled.\n", name, error,
           strerror(error));
  else
    printf("Unable to write to trace file %s. Tracing disabled.\n", name);
}

}  // namespace messages
