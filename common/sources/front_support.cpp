/*
 * Two lookups that fall back when a session, an environment value or options are absent, and a
 * helper that sends one error to both the log and the trace.
 */
#include "common/sources/front_support.h"

#include "common/comm/session.h"
#include "common/core/environment_table.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/options/client_options.h"

namespace sources {

const clientOptions* frontOptions(const Sess_o* sess) {
  const clientOptions* o = sess != nullptr ? sessOptionsInForce(sess) : nullptr;
  return o != nullptr ? o : optGetThreadOptionP();
}

const char* frontOptionsFile(const clientOptions* options) {
  // An empty VLT_CONFIG counts as unset, so the file name in the options is used instead.
  if (envVLT_CONFIG != nullptr && envVLT_CONFIG[0] != '\0') return envVLT_CONFIG;
  return options != nullptr ? options->optFileName : nullptr;
}

void frontLogUnexpected(unsigned char traceClass, const char* where, const char* what, int rc,
                        const char* file, int line) {
  char* text = nullptr;
  nlLogMessage(text, 5250, where, what, rc, file, line);
  // text stays null when no message text was handed back; otherwise it is freed here after
  // tracing.
  if (text != nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(traceClass, "%s", text);
    vltFree(text, __FILE__, __LINE__);
  }
}

}  // namespace sources
