// What the backup and the restore status handlers share: the trace of a
// handler's entry and exit, and the text that names the asking thread in
// place of an object.
#pragma once

#include <cstddef>

#include "common/messages/trace_classes.h"

namespace operations {

// Traces "Entering --> DccTaskletStatus::<name>" when made and "Exiting -->
// ..." when destroyed, under the entry and debug trace classes together.
// (Inline: every status callback makes one; only the trace is a call.)
class HandlerTrace {
 public:
  explicit HandlerTrace(const char* name) : name(name) {
    if (TR_ENTER && TR_DEBUG) traceEntry();
  }
  ~HandlerTrace() {
    if (TR_ENTER && TR_DEBUG) traceExit();
  }
  HandlerTrace(const HandlerTrace&) = delete;
  HandlerTrace& operator=(const HandlerTrace&) = delete;

 private:
  void traceEntry() const;
  void traceExit() const;

  const char* name;
};

// "(TID:<kernel thread id>) <thread manager's name>" into text (size bytes,
// cut to fit); the name is empty without a thread manager.
void ccThreadIdText(char* text, size_t size);
// Room that ccThreadIdText needs for any thread.
inline constexpr size_t kThreadIdTextSize = 64;

}  // namespace operations
