#include "common/restore/restore_deletes.h"

#include "common/restore/restore_call_script.h"

int rpDoArDel(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpDoArDel", restObj, spec, 0, 906);
}

int rpDoBackDel(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpDoBackDel", restObj, spec, 0, 906);
}

int rpDoBackExpire(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpDoBackExpire", restObj, spec, 0, 906);
}

int rpDoRetentionEvent(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpDoRetentionEvent", restObj, spec, 0, 906);
}

int rpDoDeleteGroup(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpDoDeleteGroup", restObj, spec, 0, 906);
}
