/*
 * Writes program text as prefixed lines to standard error or to the web-client log, and passes the
 * same lines to registered listeners. new_ConsoleObj builds an object of function pointers with a
 * private part; writeMessage formats the text into the private line buffer, writes that buffer out
 * and then calls the listeners with it. The object's mutex is held throughout, so threads cannot
 * mix their text in the buffer. The log, webLogFile, is global and not part of an object;
 * resetConsObj decides whether an object writes to it.
 */
#include "common/messages/console.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

struct consolePrivate_t {
  pthread_mutex_t mutex;
  uint16_t flags;
  char tag[kConsTagMax + 1];
  char webLogName[kConsWebLogNameSize];
  int32_t webLogMode;  // 1: lines go to the web-client log, not standard error
  int32_t lineStart;   // 1 when the next text starts a new line
  // formatText compares this with the current thread to decide whether an open line may go on.
  psThread_t lastWriter;
  int32_t options[5];  // indexed by consBoolIds_t
  char reserved[7];
  char secondText[kConsSecondTextSize];
  uint16_t secondValue;
  int32_t secondTextPresent;
  char* lineBuffer;  // the formatted text of the last write
  size_t lineCapacity;
  LinkedList_t* listeners;  // null until the first listener
};

namespace {

constexpr uint16_t kConsFlagValid = 0x0001;
// Must equal the length of consolePrivate_t::options, since validOption uses it as the bound for
// the index.
constexpr int kOptionCount = 5;

// The record and its private part, one allocation.
struct ConsoleAllocation {
  // Has to stay the first member: delete_ConsoleObj casts the obj pointer back to the whole
  // allocation to free it.
  consoleObj_o obj;
  consolePrivate_t priv;
};

class ConsoleLock {
 public:
  explicit ConsoleLock(consolePrivate_t* p) : p(p) { pthread_mutex_lock(&p->mutex); }
  ~ConsoleLock() { pthread_mutex_unlock(&p->mutex); }
  ConsoleLock(const ConsoleLock&) = delete;
  ConsoleLock& operator=(const ConsoleLock&) = delete;

 private:
  consolePrivate_t* p;
};

using core::copyBounded;

// Appends n bytes to the line buffer, growing it; false when it cannot grow.
bool append(consolePrivate_t* p, size_t* used, const char* text, size_t n) {
  // The extra 1 is for the terminator. With 100 bytes used, 150 to add and a capacity of 128, 251
  // are needed, so doubling stops at 256.
  if (*used + n + 1 > p->lineCapacity) {
    size_t capacity = p->lineCapacity;
    while (*used + n + 1 > capacity) capacity *= 2;
    char* bigger = static_cast<char*>(vltMalloc(capacity, __FILE__, __LINE__));
    // The old buffer is still in place here, so a failure keeps the text gathered so far.
    if (bigger == nullptr) return false;
    memcpy(bigger, p->lineBuffer, *used);
    vltFree(p->lineBuffer, __FILE__, __LINE__);
    p->lineBuffer = bigger;
    p->lineCapacity = capacity;
  }
  memcpy(p->lineBuffer + *used, text, n);
  *used += n;
  p->lineBuffer[*used] = '\0';
  return true;
}

// The text as lines in the line buffer: each piece between line ends (empty
// pieces vanish) ends with a line end, and gets the prefix when it starts a
// line. A text without a final line end lets the same thread's next text go
// on without a prefix.
void formatText(consolePrivate_t* p, const char* text) {
  size_t length = strlen(text);
  // Taken from the caller's text, because the loop ends every piece with a line end and the buffer
  // cannot show whether one was given.
  bool endsWithLineEnd = length > 0 && text[length - 1] == '\n';

  char prefix[2 * kDateTextSize + kConsTagMax + 40];
  size_t prefixLength = 0;
  prefix[0] = '\0';
  if (p->options[consDateTimePrefix]) {
    nfDate now{};
    dateLocal(&now);
    char date[kDateTextSize] = "";
    char time[kDateTextSize] = "";
    dateFmt(&now, date, time);
    prefixLength += static_cast<size_t>(
        snprintf(prefix + prefixLength, sizeof prefix - prefixLength, "%s %s ", date, time));
  }
  // snprintf returns the length it wanted, not what it stored, so prefixLength can pass the array
  // size. This test keeps the subtraction from wrapping, and the clamp below returns the length to
  // what is stored.
  if (p->options[consProgramPrefix] && prefixLength < sizeof prefix)
    prefixLength += static_cast<size_t>(
        snprintf(prefix + prefixLength, sizeof prefix - prefixLength, "(%s) ", p->tag));
  if (p->options[consThreadPrefix] && prefixLength < sizeof prefix)
    prefixLength += static_cast<size_t>(snprintf(
        prefix + prefixLength, sizeof prefix - prefixLength, "[%u] ", platform::traceThreadId()));
  if (prefixLength >= sizeof prefix) prefixLength = sizeof prefix - 1;

  if (!psThreadEqual(psThreadSelf(), p->lastWriter)) p->lineStart = 1;

  size_t used = 0;
  p->lineBuffer[0] = '\0';
  // At a line start, "a\n\nb" gives the lines "a" and "b", each with the prefix. It has no final
  // line end, so a following "c" from the same thread becomes a line without a prefix.
  for (const char* piece = text; *piece != '\0';) {
    const char* end = strchr(piece, '\n');
    size_t n = end != nullptr ? static_cast<size_t>(end - piece) : strlen(piece);
    if (n > 0) {
      bool ok = true;
      if (p->lineStart) ok = append(p, &used, prefix, prefixLength);
      // Only the first piece can continue an earlier text; the later ones start lines of their
      // own.
      p->lineStart = 1;
      ok = ok && append(p, &used, piece, n) && append(p, &used, "\n", 1);
      if (!ok) break;  // the text is cut where memory ran out
    }
    piece += n;
    if (*piece == '\n') ++piece;
  }
  p->lineStart = endsWithLineEnd ? 1 : 0;
}

// In web-log mode a disabled or closed log drops the text here, without falling back to standard
// error; the listeners still receive it.
void writeOut(consolePrivate_t* p) {
  if (!p->webLogMode) {
    fputs(p->lineBuffer, stderr);
    fflush(stderr);
    return;
  }
  if (!webLogFile.enabled || webLogFile.stream == nullptr) return;
  webLogFile.utCheckWrap(static_cast<uint32_t>(strlen(p->lineBuffer) + 2));
  if (fprintf(webLogFile.stream, "%s", p->lineBuffer) < 0) {
    webLogFile.lastError = errno;
    clearerr(webLogFile.stream);
  }
  fflush(webLogFile.stream);
  webLogFile.utSetNextWrite();
}

// Sets tag, target and second text anew, while listeners and the date and thread options stay as
// they are. The program prefix follows the tag, overriding an earlier setBool.
void resetConsObj(consoleObj_o* obj, const char* tag, const char* webLogName,
                  const char* secondText, uint16_t secondValue) {
  if (obj == nullptr) return;
  consolePrivate_t* p = obj->priv;
  ConsoleLock lock(p);
  if (tag == nullptr || *tag == '\0') {
    p->tag[0] = '\0';
    p->options[consProgramPrefix] = 0;
  } else {
    copyBounded(p->tag, sizeof p->tag, tag);
    p->options[consProgramPrefix] = 1;
  }
  p->lineStart = 1;
  // The target is fixed from the state of the stream at this moment; a log opened later is used
  // only after another reset.
  if (webLogFile.stream != nullptr) {
    copyBounded(p->webLogName, sizeof p->webLogName, webLogName != nullptr ? webLogName : "");
    p->webLogMode = 1;
  } else {
    p->webLogName[0] = '\0';
    p->webLogMode = 0;
  }
  memset(p->reserved, 0, sizeof p->reserved);
  if (secondText != nullptr && *secondText != '\0') {
    copyBounded(p->secondText, sizeof p->secondText, secondText);
    p->secondTextPresent = 1;
  } else {
    p->secondText[0] = '\0';
    p->secondTextPresent = 0;
  }
  p->secondValue = secondValue;
}

// Listeners run on the writing thread with the mutex held, so a callback must not call back into
// the same object.
int writeMessage(consoleObj_o* obj, const char* text) {
  if (obj == nullptr || text == nullptr) return 0;
  consolePrivate_t* p = obj->priv;
  ConsoleLock lock(p);
  formatText(p, text);
  writeOut(p);
  if (p->listeners != nullptr) {
    // One call carries the whole buffer, possibly several lines. The next write reuses or replaces
    // that buffer, so a listener that needs the text later has to copy it.
    for (llNode_t* node = p->listeners->GetNextItem(p->listeners, nullptr); node != nullptr;
         node = p->listeners->GetNextItem(p->listeners, node)) {
      auto* item = static_cast<consoleCallbackItem*>(node->data);
      item->callback(consoleMsgLine, p->lineBuffer, item->userData);
    }
  }
  p->lastWriter = psThreadSelf();
  return 0;
}

bool validOption(consBoolIds_t id) {
  if (id >= 0 && id < kOptionCount) return true;
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "console object: internal error, option %d.\n",
                                static_cast<int>(id));
  return false;
}

void setBool(consoleObj_o* obj, consBoolIds_t id, int value) {
  if (obj == nullptr || !validOption(id)) return;
  ConsoleLock lock(obj->priv);
  obj->priv->options[id] = value;
}

int getBool(consoleObj_o* obj, consBoolIds_t id) {
  if (obj == nullptr || !validOption(id)) return 0;
  ConsoleLock lock(obj->priv);
  return obj->priv->options[id];
}

// The item destructor of the listener list.
void ConFreeCallbackItem(void* data) {
  auto* item = static_cast<consoleCallbackItem*>(data);
  if (item == nullptr) return;
  // The remove event comes before the item is freed and is the listener's chance to release
  // userData, which is not freed here.
  item->callback(consoleMsgRemove, nullptr, item->userData);
  vltFree(item, __FILE__, __LINE__);
}

llNode_t* installConsoleCallback(consoleObj_o* obj, consoleCallback_t callback, void* userData) {
  if (obj == nullptr || callback == nullptr) return nullptr;
  consolePrivate_t* p = obj->priv;
  ConsoleLock lock(p);
  if (p->listeners == nullptr) p->listeners = new_LinkedList(ConFreeCallbackItem, 0);
  if (p->listeners == nullptr) return nullptr;
  auto* item =
      static_cast<consoleCallbackItem*>(vltMalloc(sizeof(consoleCallbackItem), __FILE__, __LINE__));
  if (item == nullptr) return nullptr;
  item->callback = callback;
  item->userData = userData;
  // The install event precedes the insertion. If that fails, ConFreeCallbackItem sends the remove
  // event, so the listener still sees a matching pair.
  callback(consoleMsgInstall, nullptr, userData);
  llNode_t* node = p->listeners->InsertAtBottom(p->listeners, item);
  if (node == nullptr) ConFreeCallbackItem(item);
  return node;
}

int removeConsoleCallback(consoleObj_o* obj, llNode_t* item) {
  if (obj == nullptr || item == nullptr) return 0;
  consolePrivate_t* p = obj->priv;
  ConsoleLock lock(p);
  if (p->listeners == nullptr) return 0;
  return p->listeners->DeleteItem(p->listeners, item);
}

}  // namespace

consoleObj_o* new_ConsoleObj(uint16_t flags, const char* tag, const char* webLogName,
                             const char* secondText, uint16_t secondValue) {
  if (!(flags & kConsFlagValid)) return nullptr;
  auto* block =
      static_cast<ConsoleAllocation*>(vltCalloc(1, sizeof(ConsoleAllocation), __FILE__, __LINE__));
  if (block == nullptr) return nullptr;
  consoleObj_o* obj = &block->obj;
  consolePrivate_t* p = &block->priv;
  p->lineBuffer = static_cast<char*>(vltMalloc(kConsLineBufferSize, __FILE__, __LINE__));
  // The buffer is tested first, so the mutex is initialised only when there is one, and neither
  // failure leaves a mutex to destroy.
  if (p->lineBuffer == nullptr || pthread_mutex_init(&p->mutex, nullptr) != 0) {
    if (p->lineBuffer != nullptr) vltFree(p->lineBuffer, __FILE__, __LINE__);
    vltFree(block, __FILE__, __LINE__);
    return nullptr;
  }
  p->lineBuffer[0] = '\0';
  p->lineCapacity = kConsLineBufferSize;
  obj->resetConsObj = resetConsObj;
  obj->writeMessage = writeMessage;
  obj->setBool = setBool;
  obj->getBool = getBool;
  obj->installConsoleCallback = installConsoleCallback;
  obj->removeConsoleCallback = removeConsoleCallback;
  obj->priv = p;
  p->listeners = nullptr;
  p->lastWriter = psThreadSelf();
  p->options[consDateTimePrefix] = 1;
  p->flags = flags;
  // Comes last because resetConsObj reaches the private part through obj->priv and locks its
  // mutex.
  resetConsObj(obj, tag, webLogName, secondText, secondValue);
  return obj;
}

// No other thread may still use the object, as its mutex is destroyed and its memory freed. The
// global web-client log is closed too, and marked disabled only when closing succeeds.
void delete_ConsoleObj(consoleObj_o* obj) {
  if (obj == nullptr) return;
  consolePrivate_t* p = obj->priv;
  pthread_mutex_lock(&p->mutex);
  if (webLogFile.stream != nullptr && CloseLogFile(webLogFile.stream) == 0) webLogFile.enabled = 0;
  pthread_mutex_unlock(&p->mutex);
  pthread_mutex_destroy(&p->mutex);
  delete_LinkedList(p->listeners);
  vltFree(p->lineBuffer, __FILE__, __LINE__);
  vltFree(reinterpret_cast<ConsoleAllocation*>(obj), __FILE__, __LINE__);
}

int consolePrintfCallback(consoleMsg_t event, const char* text, void* /*userData*/) {
  switch (event) {
    case consoleMsgInstall:
    case consoleMsgRemove:
      return 0;
    case consoleMsgLine:
      if (text == nullptr) return -1;
      printf("%s", text);
      return 0;
    default:
      return -1;
  }
}

// Takes the pointer by reference to null the caller's copy once the stream is closed. A failed
// flush returns -1 with the stream still open and the pointer unchanged; a failed fclose also
// returns -1, but with the pointer null.
int CloseLogFile(FILE*& file) {
  if (file == nullptr) return 0;
  if (fflush(file) != 0) return -1;
  int rc = fclose(file);
  // fclose releases the stream even when it fails.
  file = nullptr;
  return rc == 0 ? 0 : -1;
}
