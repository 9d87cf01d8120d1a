// The trace object: creation, configuration and state.
#include "common/messages/trace.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_internal.h"

TraceObject* traceObj = nullptr;

// Error-checking mutexes: a thread that locks one it already holds gets an error back instead of
// hanging.
psMutex_t traceObjectMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
psMutex_t wrapMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
int wrapMutexExists = 0;

namespace {

// Static storage, so creation cannot fail for lack of memory, and a pointer taken before
// delete_TraceObject still points to existing storage.
TraceObject traceInstance;

}  // namespace

namespace messages {

namespace {
// Set per thread while it is inside a writer, so a nested WriterLock can tell that its own thread
// is already in.
thread_local int insideWriter = 0;
}  // namespace

// Only the outermost lock of a thread acts; a nested one sets neither held nor entered, so its
// destructor leaves flag and mutex to the outer one. With lockMutex false, or when locking fails,
// the thread is still marked as inside.
WriterLock::WriterLock(bool lockMutex) {
  if (insideWriter) return;
  if (lockMutex) held = psMutexLock(&wrapMutex, 0) == 0;
  insideWriter = 1;
  entered = true;
}

// The flag is cleared while the mutex is still held. Destructors are noexcept by default, so
// without noexcept(false) an exception leaving psMutexUnlock would end the program.
WriterLock::~WriterLock() noexcept(false) {
  if (entered) insideWriter = 0;
  if (held) psMutexUnlock(&wrapMutex);
}

ErrnoKeeper::ErrnoKeeper() : saved(errno) {}
ErrnoKeeper::~ErrnoKeeper() { errno = saved; }

// CONSOLE counts as a standard name here, although trIsStdStream knows only the two real streams.
bool trIsStdName(const char* name) {
  return StriCmp(name, "STDOUT") == 0 || StriCmp(name, "STDERR") == 0 ||
         StriCmp(name, "CONSOLE") == 0;
}

bool trIsStdStream(FILE* stream) { return stream == stdout || stream == stderr; }

}  // namespace messages

// Sets the fields one by one because the same static instance is used again after
// delete_TraceObject and must not keep old settings. When an object exists, the arguments are
// ignored.
int new_TraceObject(cliType_t type, unsigned int threadId, trTIDProc_t tidProc) {
  if (traceObj != nullptr) return 0;
  messages::trClearClasses();
  messages::trClearTestFlags();
  TraceObject* t = &traceInstance;
  t->output = nullptr;
  t->errorRoute = nullptr;
  t->dataStart = 0;
  t->nextWrite = 0;
  t->lastThread = threadId;
  t->clientType = type;
  t->errorProg[0] = '\0';
  t->commTracing = 0;
  t->wrap = 0;
  t->firstEnable = 1;
  t->stdoutAllowed = 1;
  t->baseName[0] = '\0';
  t->fileName[0] = '\0';
  t->maxSize = 0;
  t->sizeSet = 0;
  t->segSize = 0;
  t->segCount = 0;
  t->curSeg = 1;
  t->prevSeg = 0;
  t->lastSegSize = 0;
  t->switching = 0;
  t->active = 0;
  t->consoleActive = 0;
  t->consoleCallback = nullptr;
  t->consoleData = nullptr;
  t->tidProc = tidProc;
  t->started = 0;
  // Set last, so the pointer becomes non-null only after the fields are filled in.
  traceObj = t;
  return 0;
}

void delete_TraceObject(void) {
  traceObj = nullptr;
  messages::trClearClasses();
  messages::trClearTestFlags();
}

void trSetNoStdout(void) {
  if (traceObj != nullptr) traceObj->stdoutAllowed = 0;
}

// Has effect only after new_TraceObject: before it the call is lost, and creation clears both
// fields.
void trInstallConsoleCallback(trConsoleCallback_t callback, void* data) {
  if (traceObj == nullptr) return;
  traceObj->consoleCallback = callback;
  traceObj->consoleData = data;
}

int trIsCommTracingEnabled(void) { return traceObj != nullptr ? traceObj->commTracing.load() : 0; }

void trSetErrorProg(const char* program) {
  if (traceObj == nullptr) return;
  if (program == nullptr) program = "";
  // strncpy adds no terminator when the source fills the room, hence the next line. A name of 200
  // characters keeps its first 127.
  strncpy(traceObj->errorProg, program, sizeof traceObj->errorProg - 1);
  traceObj->errorProg[sizeof traceObj->errorProg - 1] = '\0';
}

const char* trGetErrorProg(void) { return traceObj != nullptr ? traceObj->errorProg : ""; }

const char* trGetTraceFileName(void) { return traceObj != nullptr ? traceObj->fileName : ""; }

void trStartTracing(void) {
  if (traceObj != nullptr && traceObj->fileName[0] != '\0') traceObj->active = 1;
}

void trStopTracing(void) {
  if (traceObj != nullptr) traceObj->active = 0;
}

int trGetTraceState(void) { return traceObj != nullptr ? traceObj->active.load() : 0; }

int trIsStarted(void) { return traceObj != nullptr ? traceObj->started.load() : 0; }

int trTraceIsRunning(void) { return trIsStarted(); }

// Reads without a lock, so the answer is a snapshot that a close may overtake. The stream is
// loaded once, so the null test and the stream test judge the same value. With standard output
// disallowed and no console active, stdout gives 0 while a trace file gives 1.
int trCanOutPut(void) {
  TraceObject* t = traceObj;
  if (t == nullptr) return 0;
  FILE* out = t->output.load(std::memory_order_relaxed);
  if (out == nullptr || !t->active.load(std::memory_order_relaxed)) return 0;
  return t->stdoutAllowed.load(std::memory_order_relaxed) ||
                 t->consoleActive.load(std::memory_order_relaxed) ||
                 !messages::trIsStdStream(out)
             ? 1
             : 0;
}

void trRouteErrToFile(FILE* stream) {
  if (traceObj != nullptr) traceObj->errorRoute = stream;
}

int trInitializeStatusLog(const char* directory, const char* fileName, char* outPath) {
  if (directory == nullptr || fileName == nullptr) return kTrRcNullArgument;
  if (traceObj == nullptr) return 0;
  char* path = nullptr;
  if (!traceObj->started) {
    // Room for the slash and the terminator: "/tmp" and "a.log" need 4 + 1 + 5 + 1 = 11 bytes.
    size_t size = strlen(directory) + 1 + strlen(fileName) + 1;
    path = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
    if (path == nullptr) return kTrRcNoMemory;
    snprintf(path, size, "%s/%s", directory, fileName);
    trEnable(traceObj->active ? "STATUSLOG" : "STATUSLOG -PREFIX", 1);
    trBegin(path, 0);
  } else {
    trEnable("STATUSLOG", 1);
    // A copy, so that path is owned in both branches and the single vltFree below serves either.
    path = StrDup(traceObj->fileName);
    if (path == nullptr) return kTrRcNoMemory;
  }
  // No size is passed in, so the caller's buffer must hold the whole path and its terminator.
  if (outPath != nullptr) strcpy(outPath, path);
  vltFree(path, __FILE__, __LINE__);
  return 0;
}

namespace {

template <typename Ch>
void inQuotesImpl(Ch* text) {
  if (text == nullptr || text[0] == 0) return;
  size_t n = 0;
  bool blank = false;
  for (; text[n] != 0; ++n)
    if (text[n] == ' ' || text[n] == '\t') blank = true;
  // Text is left alone only when quotes stand at both ends: "a b" in quotes stays, while a text
  // with just an opening quote is enclosed again.
  if (!blank || (n >= 2 && text[0] == '"' && text[n - 1] == '"')) return;
  // The ranges overlap, so memcpy would not do. For a b, n is 3: the text moves to 1 through 3,
  // the quotes go to 0 and 4, and the terminator, which was not moved, is written at 5.
  memmove(text + 1, text, n * sizeof(Ch));
  text[0] = '"';
  text[n + 1] = '"';
  text[n + 2] = 0;
}

}  // namespace

void InQuotes(char* text) { inQuotesImpl(text); }

void InQuotes(wchar_t* text) { inQuotesImpl(text); }
