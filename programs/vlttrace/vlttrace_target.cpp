// A stand-in client process for the trace utility's tests: it runs the
// client's own trace listener on the FIFO prefix it is given, on its main
// thread, until it is killed. Arguments: the prefix and the catalogue
// directory.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "common/core/common_startup.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace.h"
#include "common/messages/trace_listener.h"
#include "common/platform/threads.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vlttrace_target <pipe name prefix> <catalogue directory>\n");
    return 2;
  }
  psSetThreadMode(0);
  signal(SIGPIPE, SIG_IGN);
  if (dsCoreInit(nullptr, 1) != 0) return 3;
  new_TraceObject(CLBackup, platform::traceThreadId(), nullptr);
  if (nlinit(kNlsEnglishDir, 10, argv[2], CLBackup, 0, 0, 0, nullptr, nullptr) != 0) return 4;
  traceListenArg_t arg;
  arg.prefix = argv[1];
  arg.pid = static_cast<int>(getpid());
  arg.failWaitSeconds = 1;
  arg.closeWaitSeconds = 0;
  return listenForTraceNotification(&arg);
}
