#include "common/restore/no_query_restore.h"

#include "common/restore/restore_call_script.h"

int nqrNoQryRestore(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("nqrNoQryRestore", restObj, spec, 0, 906);
}

int nqrSendObjectNQRRequest(void* restObj, RestoreSpec_t* spec, int last, uint32_t count) {
  // The value keeps both arguments: the last flag above the count.
  long value = (static_cast<long>(last) << 32) | count;
  return restore::rsRecord("nqrSendObjectNQRRequest", restObj, spec, value, 906);
}

int nqrPerformObjectNQR(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("nqrPerformObjectNQR", restObj, spec, 0, 906);
}

int nqrNotifyEndOfNoQryRestore(void* restObj, RestoreSpec_t* spec, int rc) {
  return restore::rsRecord("nqrNotifyEndOfNoQryRestore", restObj, spec, rc, 906);
}
