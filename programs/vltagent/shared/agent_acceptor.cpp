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
