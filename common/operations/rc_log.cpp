#include "common/operations/rc_log.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/event_log.h"

namespace {

// The longest file-space name an event carries, and its buffer.
constexpr size_t kFsNameBytes = 2304;

constexpr int kRcNotFound = 185;

// Return codes whose messages name the file space only.
bool namesFileSpaceOnly(int rc) {
  switch (rc) {
    case 124:
    case 133:
    case 600:
    case 601:
    case 919:
    case 4358:
      return true;
    default:
      return false;
  }
}

bool carriesCode(uint32_t msgNum) { return msgNum == 14014 || msgNum == 14015; }

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void DccRCLog::ccLog(Sess_o* sess, uint8_t eventFlags, uint32_t msgNum, int rc,
                     const char* fsName, const char* hlName, const char* llName,
                     int32_t addFlag) {
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Enter DccRCLog::ccLog, msg = %d", msgNum);
  char fs[kFsNameBytes] = {};
  if (fsName != nullptr) core::copyBounded(fs, sizeof fs, fsName);
  // A bit, not a sum: callers that already ask for the cache (flags 28 or
  // 31) would otherwise carry it into the output-callback bit.
  if (addFlag != 0) eventFlags |= kEventCacheInSession;
  if (msgNum == 0) return;

  const char* fsText = fs;
  if (rc == kRcNotFound && strcmp(fs, "/") == 0) fsText = "";
  // The short form still passes three texts, the last two empty, so that a
  // text taking all three names never reads an argument that is not there.
  bool shortForm = namesFileSpaceOnly(rc);
  const char* hl = shortForm ? "" : orEmpty(hlName);
  const char* ll = shortForm ? "" : orEmpty(llName);
  int msg = static_cast<int>(msgNum);

  if (sess != nullptr) sess->sessLock(GETLOCK);
  if (carriesCode(msgNum))
    // These two texts take the code as their first insert (the
    // include/exclude display formats 14014 with the code alone).
    cuLogEvent(eventFlags, sess, msg, static_cast<int>(static_cast<uint8_t>(rc)), fsText, hl, ll);
  else
    cuLogEvent(eventFlags, sess, msg, fsText, hl, ll);
  if (sess != nullptr) sess->sessLock(FREELOCK);
}
