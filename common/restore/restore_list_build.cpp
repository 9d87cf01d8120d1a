#include <cstdint>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_list.h"

int rpBuildRestList(void* restObj, RestoreSpec_t* spec) {
  int rc = restore::rsRecord("rpBuildRestList", restObj, spec, 0, 906);
  if (rc == 906 && TR_RESTORE) trPrintf(__FILE__, __LINE__, "rpBuildRestList: not built yet\n");
  return rc;
}
int rpBuildOneFile(void* restObj, RestoreSpec_t* spec, Attrib*, Attrib*, ServerAttrib*, int func) {
  int rc = restore::rsRecord("rpBuildOneFile", restObj, spec, func, 906);
  if (rc == 906 && TR_RESTORE) trPrintf(__FILE__, __LINE__, "rpBuildOneFile: not built yet\n");
  return rc;
}
