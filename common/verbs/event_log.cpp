#include "common/verbs/event_log.h"

#include <cstdarg>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/options/client_options.h"
#include "common/platform/big_endian.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

namespace {

constexpr uint32_t kVerbEventLog = 0xE0;
// What the formatter may write: inserts and text of the longest message.
constexpr uint32_t kEventWorkBytes = 9722;
constexpr uint32_t kShortTextBytes = 1600;
// Characters of a too-long text kept on each side of the "...".
constexpr uint32_t kShortTextSide = 200;
// The server's function-map bit for event logging.
constexpr uint8_t kEventLogFuncBit = 6;
// Message type of the platform message log; only 7 reaches the system log.
constexpr uint16_t kPlatformLogType = 6;
constexpr uint8_t kClientCharSet = 21;

// A work buffer freed on every way out.
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t size)
      : bytes(static_cast<char*>(vltMalloc(size, __FILE__, __LINE__))) {}
  ~WorkBuffer() {
    if (bytes != nullptr) vltFree(bytes, __FILE__, __LINE__);
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  char* bytes;
};

bool serverTakesEvent(Sess_o* sess, int msgNum) {
  return sess != nullptr && sess->sessTestFuncMap(kEventLogFuncBit) &&
         sess->sessTestEventVector(msgNum);
}

int formatEvent(eventLog_t* event, char* buffer, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = nlLogPrintf(event, buffer, kEventWorkBytes, copy);
  va_end(copy);
  return n;
}

// The first characters of the message text, "..." and the last of all that
// was formatted, as the one insert of the event that replaces a long one.
int logShortened(uint8_t flags, Sess_o* sess, const eventLog_t& event, const char* formatted,
                 uint32_t total) {
  WorkBuffer text(kShortTextBytes);
  if (text.bytes == nullptr) return kEventRcNoMemory;
  const char* messageText = formatted + total - event.textLen;
  uint32_t head = event.textLen < kShortTextSide ? event.textLen : kShortTextSide;
  memcpy(text.bytes, messageText, head);
  memcpy(text.bytes + head, "...", 3);
  memcpy(text.bytes + head + 3, formatted + total - kShortTextSide, kShortTextSide);
  text.bytes[head + 3 + kShortTextSide] = '\0';
  cuLogEvent(flags, sess, kEventTooLongMsg, text.bytes);
  return kEventRcTooLong;
}

void toPlatformLog(const eventLog_t& event, const char* formatted, uint32_t total, char* copy) {
  memcpy(copy, formatted + total - event.textLen, event.textLen);
  copy[event.textLen] = '\0';
  int enabled = optionsP != nullptr ? optionsP->eventLogging : 0;
  psLogMsg(kPlatformLogType, copy, enabled);
}

// Builds the EventLog verb over the formatted bytes, then caches or sends it.
int sendEvent(uint8_t flags, Sess_o* sess, const eventLog_t& event, const char* formatted,
              uint32_t total) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  bool cache = (flags & kEventCacheInSession) != 0;
  uint32_t verbLength = kEventLogVerbLength + total;
  // A cached verb outlives this call: the session's pool owns it and frees
  // it with the session (the cache keeps only the pointer).
  uint8_t* verb = cache ? static_cast<uint8_t*>(mpAlloc(sess->memPool, verbLength))
                        : sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kEventLogVerbLength);
  uint16_t insertBytes = static_cast<uint16_t>(total - event.textLen);
  SetTwo(verb + 4, event.msgNum);
  verb[6] = event.severity;
  SetTwo(verb + 7, event.insertCount);
  verb[9] = kClientCharSet;
  verbs::setVerbRef(verb + 10, 0, insertBytes);
  verbs::setVerbRef(verb + 14, insertBytes, event.textLen);
  verbs::setVerbRef(verb + 18, static_cast<uint16_t>(total), 0);
  memcpy(verb + kEventLogVerbLength, formatted, total);
  verbs::setVerbHeader(verb, kVerbEventLog, verbLength);
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  if (cache) {
    sess->sessCacheEvent(verb);
    trace(TR_EVENTLOG, "Event has been cached.\n");
    return 0;
  }
  int rc = sess->sessSendVerb(verb);
  trace(TR_EVENTLOG, "Event has been sent to Server.\n");
  return rc;
}

}  // namespace

int cuLogEvent(uint8_t flags, Sess_o* sess, int msgNum, ...) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  uint8_t eventFlags = flags;
  if (!serverTakesEvent(sess, msgNum)) eventFlags &= static_cast<uint8_t>(~kEventToServer);

  WorkBuffer formatted(kEventWorkBytes);
  WorkBuffer copy(kEventWorkBytes);
  if (formatted.bytes == nullptr || copy.bytes == nullptr) return kEventRcNoMemory;

  eventLog_t event = {};
  event.msgNum = static_cast<uint16_t>(msgNum);
  event.flags = eventFlags;
  va_list args;
  va_start(args, msgNum);
  int n = formatEvent(&event, formatted.bytes, args);
  va_end(args);
  if (n <= 0) {
    trace(TR_EVENTLOG, "nlLogPrint() returned zero size.\n");
    return kEventRcNoText;
  }
  uint32_t total = static_cast<uint32_t>(n);
  if (total > kEventMaxVerbData) {
    int rc = logShortened(flags, sess, event, formatted.bytes, total);
    trace(TR_EVENTLOG, "unable to log msg %d size %d to server: too long\n", msgNum, n);
    return rc;
  }
  if (eventFlags & kEventToLocalLog) toPlatformLog(event, formatted.bytes, total, copy.bytes);
  if (eventFlags & kEventToServer) return sendEvent(eventFlags, sess, event, formatted.bytes, total);
  return 0;
}
