#include "common/restore/special_restores.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_call_script.h"

namespace {

int notSupported(const char* name, void* restObj, RestoreSpec_t* spec) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "%s: not supported on this platform (906)\n", name);
  return restore::rsRecord(name, restObj, spec, 0, 906);
}

}  // namespace

// An image restore leaves nothing to finish on this platform: the image
// restore's own result stands.
int FinishImageRestore(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("FinishImageRestore", restObj, spec, 0, 0);
}

// The database-product restore is not built: it restores nothing and says so.
int DoKelbaseRestore(void* restObj, RestoreSpec_t* spec) {
  return notSupported("DoKelbaseRestore", restObj, spec);
}
