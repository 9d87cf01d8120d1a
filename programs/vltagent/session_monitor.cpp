#include "programs/vltagent/session_monitor.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

int dismInit(Thread_o*) {
  // Starts no thread yet: the idle time-outs come with the monitor loop.
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Session monitor not started\n");
  return 0;
}
