/*
 * Starts the agent, opens its acceptors and then waits for shutdown, in one of two modes. An
 * argument containing ".tmp" names a request file: configuration text is read from it, and the
 * port or a failure code is written back. Without one, the port goes to a daemon through
 * psdiSignalDaemon(). The steps run in a fixed order, since the anchor from diInit() supplies the
 * options and the thread manager that the acceptors and dismInit() need.
 */
#include "programs/vltagent/agent_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/core/anchor.h"
#include "common/core/common_startup.h"
#include "common/core/option_manager.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "libraries/guiopts/minimal_config.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/backup_handler.h"
#include "programs/vltagent/shared/process_control.h"
#include "programs/vltagent/session_monitor.h"
#include "programs/vltagent/session_thread.h"
#include "programs/vltagent/agent_listener.h"
#include "programs/vltagent/shared/agent_acceptor.h"
#include "programs/vltagent/shared/agent_hooks.h"
#include "programs/vltagent/shared/agent_init.h"

namespace {

constexpr const char* kBuildDate = __DATE__;
constexpr const char* kBuildTime = __TIME__;
constexpr int kRcAcceptorFailed = -50;

std::string requestFile;

// Appends "(code)" and three line ends to the request file: the code, or -1
// without a request file.
int failureReport(int code) {
  if (requestFile.empty()) return -1;
  FILE* f = fopen(requestFile.c_str(), "a");
  if (f == nullptr) return -1;
  fprintf(f, "(%d)\n\n\n", code);
  fclose(f);
  return code;
}

// Step 2: 0 to go on; otherwise the result of agentMain.
int scanRequestFile(int argc, char** argv, cliType_t* type, bool* stop) {
  *stop = false;
  // Arguments 0 to 4 are not searched, so argc must be at least 6 before a request file can be
  // found.
  if (argc <= 5) return 0;
  for (int i = 5; i < argc; ++i) {
    if (argv[i] == nullptr || strstr(argv[i], ".tmp") == nullptr) continue;
    agent::isLibrary.store(1);
    requestFile = argv[i];
    std::ifstream in(requestFile);
    if (!in) {
      *stop = true;
      return -1;
    }
    std::string joined, line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      joined += line;
    }
    in.close();
    // The lines were joined without separators, and ten characters or fewer count as no
    // configuration: "ab" and "cd" make "abcd", length 4, and are skipped.
    if (joined.size() > 10) {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "agentMain: calling CreateMinmalConfig...\n");
      int rc = CreateMinmalConfig(joined.c_str());
      if (rc != 0) {
        *stop = true;
        FILE* f = fopen(requestFile.c_str(), "a");
        if (f == nullptr) return -1;
        fprintf(f, "(%d)\n\n\n", rc);
        fclose(f);
        return rc;
      }
    }
    *type = DIJavaGUI;
    break;
  }
  return 0;
}

void makeToken() {
  int rc = 0;
  Crypto* crypto = new_Crypto(CRYPTO_BEST, &rc);
  if (crypto == nullptr) return;
  unsigned char bytes[16] = {};
  crypto->utRand(bytes, sizeof bytes);
  char text[33] = {};
  // Each step writes two digits and a terminator that the next step overwrites: byte 0x0A at i = 1
  // puts "0A" at offsets 2 and 3. The last terminator lands at text[32], the end of the buffer.
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02X", bytes[i]);
  agent::setAgentToken(text);
  printf("%s\n", text);
  fflush(stdout);
  delete_Crypto(crypto);
}

// Steps 9 and 10: one acceptor and its thread.
int startAcceptor(Thread_o* mgr, int* port, int method, const char* threadName) {
  Accept_o* acceptor = tcpAcceptorInit(mgr, *port, method, sessionThread);
  if (acceptor == nullptr) {
    psdiNotLoadedMessage(DIWebClient, 4);
    dsCommonExit();
    return failureReport(kRcAcceptorFailed);
  }
  // The record passes to acceptThread() with the new thread. If the thread does not start, it goes
  // to acceptThreadCleanup() instead.
  int rc = mgr->BeginNamedThread(mgr, acceptThread, acceptor, nullptr, threadName, 0);
  if (rc != 0) {
    if (method == kCommMethodTcpIpV6 && TR_COMM)
      trPrintf(__FILE__, __LINE__, "(vltagent) TCP/IP V6 thread failed to start.\n");
    acceptThreadCleanup(acceptor);
    psdiNotLoadedMessage(DIWebClient, 5);
    dsCommonExit();
    return failureReport(rc);
  }
  *port = acceptor->port;
  return 0;
}

}  // namespace

int agentMain(int argc, char** argv) {
  cliType_t type = DIWebClient;
  bool stop = false;
  int rc = scanRequestFile(argc, argv, &type, &stop);
  if (stop) return rc;
  // Option arguments from position 6 on: each connection copies the options.
  agent::setHasOptionArguments(argc > 6 && argv[6] != nullptr && argv[6][0] != '\0' ? 1 : 0);

  rc = psdiAgentInit(argc, argv);
  if (rc != 0) return failureReport(rc);
  diRegisterHooks();
  diControllerInfoCleanUp = diCleanUpControllerInfo;
  DccAnchor* anchor = nullptr;
  rc = diInit(&anchor, argc, argv, type);
  if (rc != 0) {
    psdiNotLoadedMessage(type, 2);
    dsCommonExit();
    return failureReport(rc);
  }
  psdiStoreCadPid();
  psSetrlimit();
  Optmgr_t* optMgr = static_cast<Optmgr_t*>(anchor->get(1));
  clientOptions* options = optMgr != nullptr ? optMgr->optmgrReturnOptBlock() : nullptr;
  if (options == nullptr) {
    psdiNotLoadedMessage(DICAD, 3);
    dsCommonExit();
    return failureReport(-1);
  }
  // Made before the acceptors start, so that no connection is accepted ahead of the token.
  if (agent::isLibrary.load()) makeToken();

  Thread_o* mgr = static_cast<Thread_o*>(anchor->get(0));
  char* name = nullptr;
  nlsprintf(name, 13002);
  nlprintf(13000, name != nullptr ? name : "", kBuildDate, kBuildTime, 6, 1, 5, 0, " ");
  if (name != nullptr) vltFree(name, __FILE__, __LINE__);
  char cwd[4096] = {};
  if (TR_GENERAL && getcwd(cwd, sizeof cwd) != nullptr)
    trPrintf(__FILE__, __LINE__, "(vltagent) working directory %s\n", cwd);

  // startAcceptor() takes the wanted port in this variable and leaves the bound one in it. If the
  // V6 acceptor reports 40123, the V4 acceptor asks for 40123 too, and the port V4 reports is the
  // one handed on below.
  int port = options->webPorts[1];
  if (options->commMethod == kCommMethodTcpIpV6) {
    rc = startAcceptor(mgr, &port, kCommMethodTcpIpV6, "Agent TCP V6 Acceptor");
    if (rc != 0) return rc;
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "(vltagent) TCP/IP v6 ready on port %d.\n", port);
  }
  rc = startAcceptor(mgr, &port, kCommMethodTcpIp, "Agent TCP V4 Acceptor");
  if (rc != 0) return rc;
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "(vltagent) TCP/IP ready on port %d.\n", port);

  if (!agent::isLibrary.load()) {
    int fd = argc > 1 && argv[1] != nullptr ? static_cast<int>(strtol(argv[1], nullptr, 10)) : 0;
    rc = psdiSignalDaemon(fd, port);
    if (rc != 0) {
      dsCommonExit();
      failureReport(rc);
      // scanRequestFile() sets isLibrary and requestFile together, so failureReport() gives -1 in
      // this mode and rc is returned instead.
      return rc;
    }
  }
  rc = dismInit(mgr);
  if (rc != 0) {
    psdiNotLoadedMessage(type, 6);
    dsCommonExit();
    return failureReport(rc);
  }
  if (agent::isLibrary.load()) {
    // Mode "w" replaces the configuration text, so the launcher finds only the port. It is written
    // after dismInit(), so a port in the file means that the start-up steps have succeeded.
    FILE* f = fopen(requestFile.c_str(), "w");
    if (f == nullptr) return -1;
    fprintf(f, "%d\n\n\n", port);
    fclose(f);
  }
  mgr->WaitforShutdown(mgr);
  // Read before dsCommonExit() runs, so the shutdown cannot affect the value returned.
  rc = anchor->startupRC;
  dsCommonExit();
  return rc;
}

int appMain(int argc, char** argv) { return agentMain(argc, argv); }
