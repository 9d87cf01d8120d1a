#include "common/sources/system_object_list.h"

#include "common/restore/restore_call_script.h"

int DccSystemObjectList::postProcess(void* restObj) {
  return restore::rsRecord("DccSystemObjectList::postProcess", restObj, nullptr, 0, 0);
}
