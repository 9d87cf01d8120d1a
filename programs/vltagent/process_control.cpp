/*
 * Start-up and hand-off helpers: the privilege check before the agent runs, the message that tells
 * the daemon its port, and the texts for a program that could not start.
 */
#include "programs/vltagent/process_control.h"

#include <unistd.h>

#include <cstdio>

#include "common/core/anchor.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "programs/vltagent/agent_state.h"

namespace {
constexpr int kDaemonClientType = 6;
constexpr int kRcNoOptionsFile = 420;
constexpr int kRcNoMessageFile = 610;
}  // namespace

int psdiAgentInit(int argc, char** argv) {
  if (argc > 2 && argv[2] != nullptr && argv[2][0] == '1') {
    fprintf(stderr, "+++ Debug stop in PID %d +++\n", static_cast<int>(getpid()));
    pause();
  }
  // Tested before the user check, so library mode works without root.
  if (agent::isLibrary.load()) return 0;
  if (geteuid() != 0) {
    psdiNotLoadedMessage(7, 2);
    return -1;
  }
  return 0;
}

int psdiSignalDaemon(int fd, int port) {
  // The stream takes over fd, so the fclose below closes the caller's descriptor too.
  FILE* pipe = fdopen(fd, "w");
  if (pipe == nullptr) return -1;
  fprintf(pipe, "%d%d%d%d%s\n", 6, 1, 5, 0, " ");
  int rc = fprintf(pipe, "%d\n", port) < 0 ? -1 : 0;
  // The output is buffered, so a broken pipe may show only when fclose flushes it; its failure
  // therefore overrides an rc of 0.
  if (fclose(pipe) != 0) rc = -1;
  return rc;
}

void psdiNotLoadedMessage(int clientType, int reason) {
  switch (reason) {
    case 1:
      if (TR_ERROR) trPrintf(__FILE__, __LINE__, "Execution terminated: Option processing failure\n");
      break;
    case 2: {
      fprintf(stderr, "Execution terminated: %s initialization failure\n",
              clientType == kDaemonClientType ? "CAD" : "Agent");
      // The anchor may not exist this early; when it does, its start-up code adds the cause.
      if (GAnchorP != nullptr) {
        if (GAnchorP->startupRC == kRcNoMessageFile)
          fprintf(stderr, " Unable to open message text file.");
        else if (GAnchorP->startupRC == kRcNoOptionsFile)
          fprintf(stderr, "Error opening options file.");
      }
      fprintf(stderr, "\n");
      break;
    }
    case 3:
      LogMsgf("Execution terminated: Only the root user may execute the Client Acceptor Daemon\n");
      break;
    default:
      break;
  }
}

void psdiStoreCadPid(void) {}
void psSetrlimit(void) {}
