/*
 * Writes the trace lines for HandlerTrace, whose inline constructor and destructor have already
 * tested the trace classes, and builds the text that names the calling thread.
 */
#include "common/operations/status_handler_support.h"

#include <cstdio>

#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace operations {

void HandlerTrace::traceEntry() const {
  trPrintf(__FILE__, __LINE__, "Entering --> DccTaskletStatus::%s\n", name);
}

void HandlerTrace::traceExit() const {
  trPrintf(__FILE__, __LINE__, "Exiting --> DccTaskletStatus::%s\n", name);
}

void ccThreadIdText(char* text, size_t size) {
  const char* threadName = "";
  if (GAnchorP != nullptr) {
    // Slot 0 of the anchor holds the process's thread manager.
    auto* manager = static_cast<Thread_o*>(GAnchorP->get(0));
    // The manager, its function and the name it returns may each be null; the name then stays
    // empty and the thread id still appears.
    if (manager != nullptr && manager->returnThreadName != nullptr) {
      const char* known = manager->returnThreadName(manager);
      if (known != nullptr) threadName = known;
    }
  }
  // snprintf cuts a long name to size and terminates the text as long as size is not 0.
  snprintf(text, size, "(TID:%d) %s", static_cast<int>(platform::traceThreadId()), threadName);
}

}  // namespace operations
