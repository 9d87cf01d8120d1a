#include "common/vserver/virtual_server.h"

#include <mutex>
#include <new>

namespace {

std::mutex serverMutex;
DccVirtualServer* theServer = nullptr;  // under serverMutex

}  // namespace

DccVirtualServer* DccVirtualServer::ccCheckStartVirtualServer(void) {
  // A server object without acceptors: the listeners come with the server core.
  std::lock_guard<std::mutex> hold(serverMutex);
  if (theServer == nullptr) theServer = new (std::nothrow) DccVirtualServer();
  return theServer;
}

int DccVirtualServer::ccCheckUsedVirtualServer(void) {
  std::lock_guard<std::mutex> hold(serverMutex);
  return theServer != nullptr ? 1 : 0;
}

void DccVirtualServer::ccCheckStopVirtualServer(void) {
  std::lock_guard<std::mutex> hold(serverMutex);
  delete theServer;
  theServer = nullptr;
}
