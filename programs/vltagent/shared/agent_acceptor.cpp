#include "programs/vltagent/shared/agent_acceptor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/core/thread_manager.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {
constexpr int32_t kListenerServerPort = 1500;
constexpr int32_t kListenerWindowSize = 64512;
constexpr int32_t kListenerBufferSize = 32768;
constexpr uint8_t kValueBoundPort = 2;
}  // namespace

void setTcpCommOpts(TcpCommInfo* info, int port) {
  info->serverPort = kListenerServerPort;
  info->clientPort = port;
  info->icssName[0] = '\0';
  info->serverAddress[0] = '\0';
  info->windowSize = kListenerWindowSize;
  info->buffSize = kListenerBufferSize;
  info->debug = 0;
  info->noDelay = 1;
}

Accept_o* tcpAcceptorInit(Thread_o* threadMgr, int port, int method,
                          acceptorSessionFunc_t sessionFunc) {
  auto* record = new (std::nothrow) Accept_o{};
  if (record == nullptr) return nullptr;
  record->threadMgr = threadMgr;
  record->commInfo = new (std::nothrow) TcpCommInfo{};
  if (record->commInfo == nullptr) {
    delete record;
    return nullptr;
  }
  setTcpCommOpts(record->commInfo,
                 TEST_DIAGENTTCPPORT.on ? static_cast<int>(TEST_DIAGENTTCPPORT.value) : port);
  record->acceptor =
      new_AcceptorObj(sessionFunc, nullptr, static_cast<uint16_t>(method), 0, 1, 0, nullptr);
  int rc = record->acceptor == nullptr ? 102 : record->acceptor->acceptorInit(record->acceptor, record->commInfo);
  char bound[32] = {};
  if (rc == 0 && record->acceptor->acceptorGetValue(record->acceptor, kValueBoundPort, bound) != 1)
    rc = -1;
  if (rc == 0) {
    record->port = static_cast<int>(strtol(bound, nullptr, 10));
    if (record->port <= 0) rc = -1;
  }
  if (rc != 0) {
    if (record->acceptor != nullptr) delete_AcceptorObj(record->acceptor);
    delete record->commInfo;
    delete record;
    return nullptr;
  }
  return record;
}

void acceptThreadCleanup(void* value) {
  auto* record = static_cast<Accept_o*>(value);
  if (record == nullptr) return;
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Cleaning up accept thread args.\n");
  record->acceptor->acceptorTerm(record->acceptor);
  delete_AcceptorObj(record->acceptor);
  delete record->commInfo;
  free(record->secondBuffer);
  delete record;
}

int acceptThread(void* value) {
  auto* record = static_cast<Accept_o*>(value);
  if (record->threadMgr != nullptr)
    record->threadMgr->RegisterCleanUp(record->threadMgr, acceptThreadCleanup, record);
  record->acceptor->acceptor(record->acceptor, record->threadMgr, record->commInfo);
  return 0;
}
