#include "common/restore/restore_media_order.h"

#include "common/restore/restore_call_script.h"

int rpDoIt(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpDoIt", restObj, spec, 0, 906);
}

int SetRebootMsg(void* restObj, RestoreSpec_t* spec, int32_t msg) {
  return restore::rsRecord("SetRebootMsg", restObj, spec, msg, 906);
}

int SetRestartMsg(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("SetRestartMsg", restObj, spec, 0, 906);
}
