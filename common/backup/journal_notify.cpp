/*
 * Turns one notification into a Notify verb and writes it to the connection. A seam, when
 * installed, takes the call before a verb is built. Both share one atomic pointer, read once for
 * each notification.
 */
#include "common/backup/journal_notify.h"

#include <atomic>
#include <ctime>
#include <vector>

#include "common/backup/journal_client.h"
#include "common/backup/journal_protocol.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

std::atomic<backup::jnlNotifySeam_t> notifySeam{nullptr};

// Only 1 and 2 in the low three bits survive: 0x0A gives 2, while 7 gives 0.
uint32_t objectKind(uint16_t attrType) {
  const uint32_t low = attrType & 7u;
  return low == 1 || low == 2 ? low : 0;
}

}  // namespace

int jnlNotify(Comm_p* connection, const char* serverName, const char* nodeName,
              const char* objectPath, long objectTime, uint16_t attrType, int notification,
              int async) {
  if (connection == nullptr) return kJnlWriteFailed;
  // One load serves both the test and the call, so a seam reset in between cannot turn it into a
  // call through null.
  if (backup::jnlNotifySeam_t seam = notifySeam.load(std::memory_order_acquire); seam != nullptr)
    return seam(connection, serverName, nodeName, objectPath, objectTime, attrType, notification,
                async);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::vector<uint8_t> verb = backup::jnlBuildNotify(
      jnlNotifyEvent(notification), objectKind(attrType), static_cast<uint32_t>(mktime(&local)),
      static_cast<uint32_t>(objectTime), objectPath != nullptr ? objectPath : "",
      serverName != nullptr ? serverName : "", nodeName != nullptr ? nodeName : "");
  // Empty when a name overflows its length field, such as a server name of 256 bytes; nothing is
  // written then.
  if (verb.empty()) return kJnlWriteFailed;
  if (TEST_JNLENABLEASYNCNOTIFY.on) async = 1;
  int rc = jnlWrite(connection, verb.data(), async);
  if (TR_JOURNAL)
    trPrintf(__FILE__, __LINE__, "jnlNotify(): %s for '%s', rc %d.\n", jnlFlagToStr(notification),
             objectPath != nullptr ? objectPath : "", rc);
  return rc;
}

namespace backup {

void jnlSetNotifySeam(jnlNotifySeam_t seam) { notifySeam.store(seam, std::memory_order_release); }

}  // namespace backup
