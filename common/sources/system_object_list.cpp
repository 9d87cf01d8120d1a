#include "common/sources/system_object_list.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_call_script.h"

int DccSystemObjectList::postProcess(void* restObj) {
  return restore::rsRecord("DccSystemObjectList::postProcess", restObj, nullptr, 0, 0);
}

namespace {
int unknownSystemObject(const char* what, const char* name) {
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "DccSystemObjectList::%s: no system object known for '%s'\n",
             what, name != nullptr ? name : "");
  return 906;
}
}  // namespace

int DccSystemObjectList::addSystemObject(const char* name, fileSpec_t*, Attrib*, uint64_t) {
  return unknownSystemObject("addSystemObject", name);
}

int DccSystemObjectList::addVssObject(const char* fsName, const char*, const char*, Attrib*,
                                      fileSpec_t*, uint64_t) {
  return unknownSystemObject("addVssObject", fsName);
}

int DccSystemObjectList::startVssRequest(const char* fsName) {
  return unknownSystemObject("startVssRequest", fsName);
}
