#include "common/restore/restore_list.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_call_script.h"

int rpAdd(void* restObj, RestoreSpec_t* spec) {
  return restore::rsRecord("rpAdd", restObj, spec, 0, 906);
}

namespace {

int notBuilt(const char* name, void* restObj, RestoreSpec_t* spec, long value) {
  int rc = restore::rsRecord(name, restObj, spec, value, 906);
  if (rc == 906 && TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s: not built yet\n", name);
  return rc;
}

}  // namespace

int rpBuildRestList(void* restObj, RestoreSpec_t* spec) {
  return notBuilt("rpBuildRestList", restObj, spec, 0);
}
int rpBuildOneFile(void* restObj, RestoreSpec_t* spec, Attrib*, Attrib*, ServerAttrib*, int func) {
  return notBuilt("rpBuildOneFile", restObj, spec, func);
}
int rpBuildGroupList(void* restObj, RestoreSpec_t* spec) {
  return notBuilt("rpBuildGroupList", restObj, spec, 0);
}
int rpBuildVssFileList(void* restObj, RestoreSpec_t* spec, LinkedList_t*) {
  return notBuilt("rpBuildVssFileList", restObj, spec, 0);
}
int rpBuildVssComponentFileList(void* restObj, RestoreSpec_t* spec, LinkedList_t*) {
  return notBuilt("rpBuildVssComponentFileList", restObj, spec, 0);
}
int rpBuildVssXmlFileList(void* restObj, RestoreSpec_t* spec) {
  return notBuilt("rpBuildVssXmlFileList", restObj, spec, 0);
}
