#include "common/verbs/event_log.h"

#include <cstdio>

#include "common/messages/log_files.h"

namespace {

// The formatted text of an event is sent in one verb of at most 3512 bytes.
constexpr size_t kEventTextBytes = 3513;

const char* shown(const char* insert) { return insert != nullptr ? insert : ""; }

int logEvent(uint8_t flags, const char* text) {
  if (flags & kEventToLocalLog) LogMsg(text);
  return 0;
}

}  // namespace

int cuLogEvent(uint8_t flags, Sess_o* /*sess*/, int msgNum, const char* insert1) {
  char text[kEventTextBytes];
  snprintf(text, sizeof text, "message %d: [%s]", msgNum, shown(insert1));
  return logEvent(flags, text);
}

int cuLogEvent(uint8_t flags, Sess_o* /*sess*/, int msgNum, const char* insert1,
               const char* insert2, const char* insert3) {
  char text[kEventTextBytes];
  snprintf(text, sizeof text, "message %d: [%s] [%s] [%s]", msgNum, shown(insert1),
           shown(insert2), shown(insert3));
  return logEvent(flags, text);
}
