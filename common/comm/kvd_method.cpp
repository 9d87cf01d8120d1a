#include "common/comm/kvd_method.h"

#include <cstring>

#include "common/comm/comm_object.h"

int KvdInit(uint16_t /*method*/) { return kCommRcNotSupported; }
int KvdEnd(uint16_t /*method*/) { return 0; }
int KvdOpen(Comm_p* /*comm*/) { return kCommRcNotSupported; }
int KvdRead(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/) {
  return kCommRcNotSupported;
}
int KvdReadAvailable(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/, int* rc) {
  if (rc != nullptr) *rc = kCommRcNotSupported;
  return -1;
}
int KvdRecvBuff(Comm_p* /*comm*/, uint8_t** /*buffer*/) { return kCommRcNotSupported; }
int KvdWrite(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/) {
  return kCommRcNotSupported;
}
int KvdFlush(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/) {
  return kCommRcNotSupported;
}
int KvdClose(Comm_p* /*comm*/) { return kCommRcNotSupported; }
void KvdAbort(Comm_p* /*comm*/) {}
int KvdInitInbound(Comm_p* /*comm*/, int /*flag*/) { return kCommRcNotSupported; }
int KvdAcceptInbound(Comm_p* /*listening*/, Comm_p** /*inbound*/, int /*flag*/,
                     unsigned /*waitSeconds*/, int /*flag2*/) {
  return kCommRcNotSupported;
}
int KvdTerminateInbound(Comm_p* /*comm*/) { return kCommRcNotSupported; }
int KvdGetValue(Comm_p* /*comm*/, uint8_t /*selector*/, void* /*output*/) { return 0; }
void KvdLoadCommObjOptions(Comm_p* comm, void* options) {
  // A mode name, when one is given, replaces the block's.
  if (options == nullptr) return;
  char* name = comm->commInfo.kvd.modeName;
  size_t n = strnlen(static_cast<const char*>(options), kKvdModeNameSize - 1);
  memcpy(name, options, n);
  memset(name + n, 0, kKvdModeNameSize - n);
}
int KvdSetCommObjOption(Comm_p* /*comm*/, uint8_t /*id*/, void* /*value*/) { return 0; }
int KvdGetCommObjOption(Comm_p* /*comm*/, uint8_t /*id*/, void* /*value*/) { return 0; }
int KvdGetLastError(Comm_p* comm) { return comm->lastError; }
