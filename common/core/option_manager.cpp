#include "common/core/option_manager.h"

#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"

void optmgrCleanUpOpt(void* options) {
  if (options == nullptr) return;
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Freeing client options at %p.\n", options);
  auto* opt = static_cast<clientOptions*>(options);
  opt->~clientOptions();
  vltFree(opt, __FILE__, __LINE__);
}
