#include "common/sources/remote_monitor.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

int monitorProcess(monitorRequest_t*) {
  if (TR_TXN) trPrintf(__FILE__, __LINE__, "monitorProcess: no remote-operation monitor\n");
  return kRemoteMonitorMissing;
}
