#include "common/backup/journal_notify.h"

#include <atomic>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

std::atomic<backup::jnlNotifySeam_t> notifySeam{nullptr};

}  // namespace

int jnlNotify(Comm_p* connection, const char* serverName, const char* nodeName,
              const char* objectPath, long objectTime, uint16_t attrType, int notification,
              int async) {
  if (connection == nullptr) return kJnlWriteFailed;
  if (backup::jnlNotifySeam_t seam = notifySeam.load(std::memory_order_acquire); seam != nullptr)
    return seam(connection, serverName, nodeName, objectPath, objectTime, attrType, notification,
                async);
  TRACE_Fkt(__FILE__, __LINE__)(TR_JOURNAL, "jnlNotify(): no journal daemon on this platform\n");
  return kJnlWriteFailed;
}

namespace backup {

void jnlSetNotifySeam(jnlNotifySeam_t seam) { notifySeam.store(seam, std::memory_order_release); }

}  // namespace backup
