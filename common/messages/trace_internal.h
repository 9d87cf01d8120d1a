// The trace object and the helpers shared by the trace sources. Not for
// other modules: they use trace.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "common/messages/trace.h"
#include "common/platform/threads.h"

// The fields that writers read without a lock are relaxed atomics; the rest
// change under the object mutex or the output mutex (wrapMutex).
struct TraceObject {
  std::atomic<FILE*> output;  // null while none; stdout/stderr; the trace file
  FILE* errorRoute;           // second destination of trNlsLogPrintf
  uint32_t dataStart;         // where writing resumes after a wrap
  uint32_t nextWrite;         // offset of the next write in wrap mode
  std::atomic<unsigned int> lastThread;  // kernel thread id of the last line
  cliType_t clientType;
  char errorProg[kTrErrorProgSize];
  std::atomic<int> commTracing;
  std::atomic<int> wrap;
  int firstEnable;
  std::atomic<int> stdoutAllowed;
  char baseName[kTrBaseNameSize];
  char fileName[kTrFileNameSize];
  uint32_t maxSize;      // MB; 0 none
  int sizeSet;
  uint32_t segSize;      // MB; 0 none
  uint32_t segCount;     // 0 without segments; 0xFFFFFFFF unbounded
  uint32_t curSeg;       // from 1
  uint32_t prevSeg;
  uint32_t lastSegSize;  // MB
  int switching;         // 1 while moving to the next segment
  std::atomic<int> active;
  std::atomic<int> consoleActive;
  trConsoleCallback_t consoleCallback;
  void* consoleData;
  trTIDProc_t tidProc;
  std::atomic<int> started;
};

// Serialises opening, naming and resetting. Taken before wrapMutex.
extern psMutex_t traceObjectMutex;
// Serialises every write to the output and its closing; in wrap mode it
// covers a line from the wrap check to the end marker. Both mutexes live as
// long as the process, so that a writer racing a close never locks a
// destroyed mutex; wrapMutexExists only tells whether wrap mode set it up.
extern psMutex_t wrapMutex;
extern int wrapMutexExists;

namespace messages {

inline constexpr uint32_t kUnboundedSegments = 0xFFFFFFFFu;

// Holds wrapMutex (unless lockMutex is false: the console callback) for one
// write. While a thread is inside, a trace call it makes from the writer (an
// allocator or lock diagnostic, a console callback that traces) is dropped
// instead of locking the mutex a second time: ok() is then false.
class WriterLock {
 public:
  explicit WriterLock(bool lockMutex = true);
  ~WriterLock() noexcept(false);
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool ok() const { return entered; }

 private:
  // First, so that a kill waits until the mutex is released.
  platform::ExitDeferral deferral;
  bool held = false;
  bool entered = false;
};

// Keeps errno across a trace call.
class ErrnoKeeper {
 public:
  ErrnoKeeper();
  ~ErrnoKeeper();
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved;
};

// 1 when the name is STDOUT, STDERR or CONSOLE (any case).
bool trIsStdName(const char* name);
bool trIsStdStream(FILE* stream);

// The caller holds wrapMutex. Moves to the data start (or the next segment)
// when length more bytes would not fit, and positions the stream at the next
// write offset.
void trCkWrap(uint32_t length);
// The caller holds wrapMutex: next write = the stream's offset, written into
// the header; the stream is positioned back there.
void trSetNextWrite(void);
// The caller holds wrapMutex and has just written a text at the next write
// offset: the end marker follows when asked for, and the new next-write
// offset (the end of the text) goes into the header.
void trFinishWrapWrite(bool endMarker);
// The caller holds wrapMutex. Closes the output; wrap and nextWrite are the
// values from before any reset.
void trCloseLocked(int wasWrap, uint32_t nextWrite);
// Opens the file target named by fileName; the caller holds wrapMutex (and
// the object mutex unless switching segments). 0 or 426.
int trOpenFileLocked(void);

// Resets after a failed write and reports it on standard output.
void trWriteFailed(const char* fileName, int withErrno, int error);

// Clears the classes from the second row on (trace_classes.cpp).
void trClearClasses(void);
// Clears every test-flag record, freeing its text.
void trClearTestFlags(void);

}  // namespace messages
