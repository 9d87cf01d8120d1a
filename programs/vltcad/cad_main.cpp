#include "programs/vltcad/cad_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/core/anchor.h"
#include "common/core/common_startup.h"
#include "common/core/option_manager.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_listener.h"
#include "common/options/client_options.h"
#include "programs/vltagent/shared/agent_hooks.h"
#include "programs/vltagent/shared/agent_init.h"
#include "programs/vltagent/shared/process_control.h"
#include "programs/vltcad/cad_constants.h"
#include "programs/vltcad/cad_session.h"
#include "programs/vltcad/scheduler_timer.h"

namespace {

constexpr const char* kBuildDate = __DATE__;
constexpr const char* kBuildTime = __TIME__;
constexpr uint8_t kValueClientAddress = 1;
constexpr uint8_t kValueBoundPort = 2;
constexpr unsigned kDaemonPidSlot = 2;
constexpr uint16_t kServiceSchedule = 1;
constexpr uint16_t kServiceWebClient = 2;

// The timer file of the running timer, erased at the end of the process
// when the scheduler thread could not erase it itself.
std::mutex timerNameLock;
std::string timerName;

void rememberTimerFile(const std::string& name) {
  std::lock_guard<std::mutex> hold(timerNameLock);
  timerName = name;
}

void eraseRememberedTimerFile() {
  std::lock_guard<std::mutex> hold(timerNameLock);
  if (!timerName.empty()) unlink(timerName.c_str());
}

Accept_o* listenerInit(Thread_o* threadMgr, int port, int commMethod, bool http) {
  auto* record = new (std::nothrow) Accept_o{};
  if (record == nullptr) return nullptr;
  record->threadMgr = threadMgr;
  record->commInfo = new (std::nothrow) TcpCommInfo{};
  void* cellMemory = malloc(sizeof(std::atomic<int32_t>));
  if (record->commInfo == nullptr || cellMemory == nullptr) {
    free(cellMemory);
    delete record->commInfo;
    delete record;
    return nullptr;
  }
  record->secondBuffer = new (cellMemory) std::atomic<int32_t>(0);
  if (http) {
    setHttpCommOpts(record->commInfo, port);
  } else {
    setTcpCommOpts(record->commInfo, TEST_CADTCPPORT.on ? static_cast<int>(TEST_CADTCPPORT.value) : port);
  }
  record->acceptor = new_AcceptorObj(http ? httpSessionThread : sessionThread, record->secondBuffer,
                                     static_cast<uint16_t>(commMethod), 0, 1, 0, nullptr);
  int rc = record->acceptor == nullptr ? cad::kRcNoMemory
                                       : record->acceptor->acceptorInit(record->acceptor, record->commInfo);
  char bound[32] = {};
  if (rc == 0 && record->acceptor->acceptorGetValue(record->acceptor, kValueBoundPort, bound) != 1) rc = -1;
  if (rc == 0) {
    record->port = static_cast<int>(strtol(bound, nullptr, 10));
    if (record->port <= 0) rc = -1;
  }
  if (rc != 0) {
    if (record->acceptor != nullptr) delete_AcceptorObj(record->acceptor);
    delete record->commInfo;
    free(record->secondBuffer);
    delete record;
    return nullptr;
  }
  return record;
}

// Not-loaded note, common exit, the code.
int fail(int reason, int rc) {
  psdiNotLoadedMessage(cad::kClientTypeCad, reason);
  dsCommonExit();
  return rc;
}

// Builds and starts one listener: 0 with *out, else the start-up's code.
int startListener(Thread_o* mgr, int port, int method, bool http, const char* threadName,
                  const char* label, Accept_o** out, int cellValue) {
  Accept_o* listener = http ? httpAcceptorInit(mgr, port, method) : tcpAcceptorInit(mgr, port, method);
  if (listener == nullptr) return fail(cad::kReasonListener, -1);
  if (http) cadSessionCell(listener)->store(cellValue);
  int rc = mgr->BeginNamedThread(mgr, acceptThread, listener, nullptr, threadName, 0);
  if (rc != 0) {
    acceptThreadCleanup(listener);
    return fail(cad::kReasonThread, rc);
  }
  nlprintf(3000, label, listener->port);
  *out = listener;
  return 0;
}

void setLogEnvironment(const clientOptions* options) {
  if (getenv("VLT_LOG") != nullptr) return;
  std::string name = options->errorLogName;
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? name : name.substr(0, slash);
  setenv("VLT_LOG", dir.c_str(), 1);
}

}  // namespace

void setHttpCommOpts(TcpCommInfo* info, int port) {
  info->serverPort = cad::kHttpServerPort;
  info->clientPort = port == 0 ? cad::kHttpDefaultPort : port;
  info->icssName[0] = '\0';
  info->serverAddress[0] = '\0';
  info->windowSize = cad::kHttpWindowSize;
  info->buffSize = cad::kHttpBufferSize;
  info->debug = 0;
  info->noDelay = 0;
}

Accept_o* tcpAcceptorInit(Thread_o* threadMgr, int port, int commMethod) {
  if (commMethod != kCommMethodTcpIp && commMethod != kCommMethodTcpIpV6) {
    // A programming error: only the two TCP/IP methods listen here.
    trPrintf(__FILE__, __LINE__, "(commMethod == COMM_TCP) || (commMethod == COMM_TCPv6)\n");
    return nullptr;
  }
  return listenerInit(threadMgr, port, commMethod, false);
}

Accept_o* httpAcceptorInit(Thread_o* threadMgr, int port, int commMethod) {
  if (commMethod != kCommMethodTcpIp && commMethod != kCommMethodTcpIpV6) {
    trPrintf(__FILE__, __LINE__, "(commMethod == COMM_TCP ) || (commMethod == COMM_TCPv6)\n");
    return nullptr;
  }
  return listenerInit(threadMgr, port, commMethod, true);
}

std::atomic<int32_t>* cadSessionCell(Accept_o* listener) {
  return static_cast<std::atomic<int32_t>*>(listener->secondBuffer);
}

void diCliSetCleanUp(void*) {}

int schedDaemonInit(Accept_o* listener, int commMethod, cadSchedStartArgs* args, const char* clientAddress,
                    const char* errorLogName) {
  if (TR_CADSCHED) trPrintf(__FILE__, __LINE__, "schedDaemonInit\n");
  std::string logName = errorLogName != nullptr ? errorLogName : "";
  size_t slash = logName.rfind('/');
  std::string logDir = slash == std::string::npos ? "." : logName.substr(0, slash);
  if (logDir.empty()) logDir.push_back('/');
  std::string dir, name;
  int error = cad::makeTimerDirectory(logDir, &dir);
  if (error == 0) {
    std::string pattern = dir + "/" + cad::kTimerFilePattern;
    std::string buffer = pattern;
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      name = buffer;
    }
  }
  // Without a unique name the fixed one in the same place; every write
  // checks the directory again.
  if (name.empty()) name = logDir + "/" + cad::kTimerDirName + "/" + cad::kTimerFallbackName;
  std::string address = clientAddress != nullptr ? clientAddress : "";
  if (address.empty() && commMethod == kCommMethodTcpIpV6) {
    char text[128] = {};
    if (listener->acceptor->acceptorGetValue(listener->acceptor, kValueClientAddress, text) == 1) address = text;
  }
  auto* timer = new (std::nothrow) DccSchedulerTimer(name.c_str(), listener->port, address.c_str());
  if (timer == nullptr) return cad::kRcNoMemory;
  rememberTimerFile(name);
  args->timerP = timer;
  args->started = 1;
  return 0;
}

void cadScheduleCleanUp(void* value) {
  auto* args = static_cast<cadSchedStartArgs*>(value);
  if (args == nullptr) return;
  delete args->timerP;
  delete args;
}

int schedulerDaemon(void* value) {
  auto* args = static_cast<cadSchedStartArgs*>(value);
  if (TR_CADSCHED) trPrintf(__FILE__, __LINE__, "Scheduler Daemon started\n");
  if (args->threadP != nullptr) args->threadP->RegisterCleanUp(args->threadP, cadScheduleCleanUp, args);
  if (args->started == 1 && args->timerP != nullptr) return args->timerP->ccDoState();
  return 0;
}

int appMain(int argc, char** argv) {
  diRegisterHooks();
  DccAnchor* anchor = nullptr;
  int rc = diInit(&anchor, argc, argv, DICAD);
  if (rc != 0) {
    // A start-up that failed before its anchor existed still names its code
    // in the note (the options file, the message catalogue).
    DccAnchor stand;
    const bool standIn = GAnchorP == nullptr;
    if (standIn) {
      stand.startupRC = rc;
      GAnchorP = &stand;
    }
    psdiNotLoadedMessage(cad::kClientTypeCad, cad::kReasonInit);
    if (standIn) GAnchorP = nullptr;
    dsCommonExit();
    return rc;
  }
  if (geteuid() != 0) return fail(cad::kReasonRootOnly, -1);
  auto* optMgr = static_cast<Optmgr_t*>(anchor->get(1));
  clientOptions* options = optMgr != nullptr ? optMgr->optmgrReturnOptBlock() : nullptr;
  if (options == nullptr) return fail(cad::kReasonOptions, -1);
  auto* mgr = static_cast<Thread_o*>(anchor->get(0));

  char* name = nullptr;
  nlsprintf(name, 13001);
  nlprintf(13000, name != nullptr ? name : "", kBuildDate, kBuildTime, 6, 1, 5, 0, " ");
  if (name != nullptr) vltFree(name, __FILE__, __LINE__);

  void* mainData = mgr->returnTSD(mgr, 0);
  if (!TEST_NO_DETACH.on) {
    rc = psdiDaemonInit(options, argc, argv);
    if (rc != 0) return fail(cad::kReasonInit, rc);
  }
  mgr->setTSD(mgr, mainData, 0);
  anchor->storePid(kDaemonPidSlot, static_cast<long>(getpid()));

  if (options->vltTraceListen) {
    startTraceListenThread(mgr);
  } else if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "listenForTraceNotification thread will not be started.\n");
  }
  setLogEnvironment(options);

  const int httpPortOption = options->httpPort;
  int tcpPort = options->webPorts[0];
  const bool v6 = options->commMethod == kCommMethodTcpIpV6;
  const bool v4 = !TEST_DISABLE_TCPIPV4.on;
  Accept_o* tcp6 = nullptr;
  Accept_o* tcp4 = nullptr;
  if (v6) {
    rc = startListener(mgr, tcpPort, kCommMethodTcpIpV6, false, "CAD TCP v6 Acceptor", "TCP/IP v6", &tcp6, 0);
    if (rc != 0) return rc;
    tcpPort = tcp6->port;
  }
  if (v4) {
    rc = startListener(mgr, tcpPort, kCommMethodTcpIp, false, "CAD TCP v4 Acceptor", "TCP/IP", &tcp4, 0);
    if (rc != 0) return rc;
    tcpPort = tcp4->port;
  } else if (TR_COMM) {
    trPrintf(__FILE__, __LINE__, "(vltcad) TEST_DISABLE_TCPIPV4 enabled.  Not starting IPv4 listen thread.\n");
  }
  if (tcp4 == nullptr && tcp6 == nullptr) return fail(cad::kNoListenerReason, cad::kNoListenerRc);

  // No power management on this platform: its thread is never started.
  const bool schedule = (options->managedServices & kServiceSchedule) != 0;
  const bool web = (options->managedServices & kServiceWebClient) != 0;
  std::string services = web ? "  Webclient" : "";
  if (schedule) services += "   Schedule  ";
  nlprintf(13378, services.c_str());

  Accept_o* http6 = nullptr;
  Accept_o* http4 = nullptr;
  int httpPort = httpPortOption;
  if (web) {
    if (v6) {
      rc = startListener(mgr, httpPort, kCommMethodTcpIpV6, true, "HTTP v6 Acceptor", "HTTP v6", &http6,
                         tcp6->port);
      if (rc != 0) return rc;
      httpPort = http6->port;
    }
    if (v4) {
      rc = startListener(mgr, httpPort, kCommMethodTcpIp, true, "HTTP Acceptor", "HTTP", &http4, tcp4->port);
      if (rc != 0) return rc;
    } else if (TR_COMM) {
      trPrintf(__FILE__, __LINE__, "(vltcad) TEST_DISABLE_TCPIPV4 enabled.  Not starting HTTP IPv4 listen thread.\n");
    }
  }
  if (TR_GENERAL || TR_COMM) {
    if (tcp4 != nullptr) trPrintf(__FILE__, __LINE__, "(vltcad) TCP/IP ready on port %d.\n", tcp4->port);
    if (tcp6 != nullptr) trPrintf(__FILE__, __LINE__, "(vltcad) TCP/IP V6 ready on port %d.\n", tcp6->port);
    if (http4 != nullptr) trPrintf(__FILE__, __LINE__, "(vltcad) HTTP ready on port %d.\n", http4->port);
    if (http6 != nullptr) trPrintf(__FILE__, __LINE__, "(vltcad) HTTP V6 ready on port %d.\n", http6->port);
  }

  if (schedule) {
    auto* args = new (std::nothrow) cadSchedStartArgs{};
    if (args == nullptr) return fail(cad::kReasonListener, -1);
    Accept_o* listener = tcp4 != nullptr ? tcp4 : tcp6;
    rc = schedDaemonInit(listener, tcp4 != nullptr ? kCommMethodTcpIp : kCommMethodTcpIpV6, args,
                         options->tcpClientAddress, options->errorLogName);
    if (rc != 0) {
      delete args;
      return fail(cad::kReasonThread, cad::kRcNoMemory);
    }
    args->threadP = mgr;
    rc = mgr->BeginNamedThread(mgr, schedulerDaemon, args, nullptr, "KVD Schedule Daemon", 0);
    if (rc != 0) {
      cadScheduleCleanUp(args);
      return fail(cad::kReasonThread, rc);
    }
  }

  if (!TEST_DISABLE_CADREGISTRATION.on) RegisterCad(options, tcp4 != nullptr ? tcp4->port : tcp6->port, mgr);

  mgr->WaitforShutdown(mgr);
  rc = anchor->startupRC;
  eraseRememberedTimerFile();
  dsCommonExit();
  return rc;
}
