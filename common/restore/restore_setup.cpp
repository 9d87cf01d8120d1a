#include "common/restore/restore_setup.h"

#include "common/restore/restore_call_script.h"

int rpSetupRestSpec(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpSetupRestSpec", restObj, spec, 0, 906);
}

int rpPreRestoreProcessing(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpPreRestoreProcessing", restObj, spec, 0, 906);
}
