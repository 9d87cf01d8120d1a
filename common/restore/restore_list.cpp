#include "common/restore/restore_list.h"

#include "common/restore/restore_call_script.h"

int rpAdd(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpAdd", restObj, spec, 0, 906);
}
