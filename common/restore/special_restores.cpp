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

int DoImageRestore(void* restObj, RestoreSpec_t* spec) {
  return notSupported("DoImageRestore", restObj, spec);
}

int FinishImageRestore(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("FinishImageRestore", restObj, spec, 0, 0);
}

int DoImageDelete(void* restObj, RestoreSpec_t* spec) {
  return notSupported("DoImageDelete", restObj, spec);
}

int DoNasRestore(void* restObj, RestoreSpec_t* spec) {
  return notSupported("DoNasRestore", restObj, spec);
}

int DoVdmRestore(void* restObj, RestoreSpec_t* spec) {
  return notSupported("DoVdmRestore", restObj, spec);
}

int DoKelbaseRestore(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("DoKelbaseRestore", restObj, spec, 0, 0);
}

int rpDoFileCopy(void* restObj, RestoreSpec_t* spec) {
  return notSupported("rpDoFileCopy", restObj, spec);
}
