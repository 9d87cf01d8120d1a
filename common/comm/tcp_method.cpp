#include "common/comm/tcp_method.h"

#include "common/comm/comm_object.h"

tcpGlobalData_t tcpGlobalData = {0, nullptr};

int TcpInit(uint16_t method) {
  tcpGlobalData.word0 = 0;
  return psTcpInit(&tcpGlobalData, method);
}

int TcpEnd(uint16_t /*method*/) { return psTcpEnd(&tcpGlobalData); }

int TcpGetLastError(Comm_p* comm) { return comm->lastError; }

int TcpOpen(Comm_p* /*comm*/) { return kCommRcNotSupported; }
int v6TcpOpen(Comm_p* /*comm*/) { return kCommRcNotSupported; }
int TcpRead(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/) {
  return kCommRcNotSupported;
}
int TcpReadAvailable(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/, int* rc) {
  if (rc != nullptr) *rc = kCommRcNotSupported;
  return -1;
}
int TcpWrite(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/) {
  return kCommRcNotSupported;
}
int TcpFlush(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/) {
  return kCommRcNotSupported;
}
int TcpClose(Comm_p* /*comm*/) { return kCommRcNotSupported; }
void TcpAbort(Comm_p* /*comm*/) {}
int TcpInitInbound(Comm_p* /*comm*/, int /*flag*/) { return kCommRcNotSupported; }
int v6TcpInitInbound(Comm_p* /*comm*/, int /*flag*/) { return kCommRcNotSupported; }
int TcpAcceptInbound(Comm_p* /*listening*/, Comm_p** /*inbound*/, int /*flag*/,
                     unsigned /*waitSeconds*/, int /*flag2*/) {
  return kCommRcNotSupported;
}
int v6TcpAcceptInbound(Comm_p* /*listening*/, Comm_p** /*inbound*/, int /*flag*/,
                       unsigned /*waitSeconds*/, int /*flag2*/) {
  return kCommRcNotSupported;
}
int TcpTerminateInbound(Comm_p* /*comm*/) { return kCommRcNotSupported; }
int TcpGetValue(Comm_p* /*comm*/, uint8_t /*selector*/, void* /*output*/) { return 0; }
int v6TcpGetValue(Comm_p* /*comm*/, uint8_t /*selector*/, void* /*output*/) { return 0; }
void TcpLoadCommObjOptions(Comm_p* /*comm*/, void* /*options*/) {}
int TcpSetCommObjOption(Comm_p* /*comm*/, uint8_t /*id*/, void* /*value*/) { return 0; }
int TcpGetCommObjOption(Comm_p* /*comm*/, uint8_t /*id*/, void* /*value*/) { return 0; }
