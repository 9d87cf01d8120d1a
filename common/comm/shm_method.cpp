#include "common/comm/shm_method.h"

#include <cstring>

#include "common/comm/comm_object.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

int ShmInit(uint16_t /*method*/) { return 0; }
int ShmEnd(uint16_t /*method*/) { return 0; }

int ShmOpen(Comm_p* comm) {
  int rc = psShmOpen(comm);
  if (rc != 0 && TR_COMM) trPrintf(__FILE__, __LINE__, "Error in ShmOpen(): rc: %d\n", rc);
  return rc;
}

int ShmRead(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  return psShmRead(comm, buffer, length) < 0 ? kShmRcFailed : 0;
}

int ShmRecvBuff(Comm_p* comm, uint8_t** buffer) {
  uint8_t* received = nullptr;
  int rc = psShmRecv(comm, &received);
  if (rc < 0) {
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "ShmRecvBuff returned %d\n", rc);
    return kShmRcFailed;
  }
  if (TR_COMMDETAIL)
    trPrintf(__FILE__, __LINE__, "ShmRecvBuff received buffer %p\n", static_cast<void*>(received));
  if (comm->currentBuffer != nullptr) *comm->currentBuffer = received;
  if (buffer != nullptr) *buffer = received;
  return 0;
}

int ShmWrite(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  return psShmWrite(comm, buffer, length) < 0 ? kShmRcFailed : 0;
}

int ShmFlush(Comm_p* comm, uint8_t* /*buffer*/, uint32_t /*length*/) {
  return psShmFlush(comm) < 0 ? kShmRcFailed : 0;
}

int ShmClose(Comm_p* comm) {
  psShmClose(comm);
  return 0;
}

void ShmLoadCommObjOptions(Comm_p* comm, void* options) {
  if (options != nullptr) memcpy(&comm->commInfo.shm, options, sizeof(ShmCommInfo));
}

int ShmSetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  ShmCommInfo& info = comm->commInfo.shm;
  if (id == 0) {
    strncpy(info.queueName, static_cast<const char*>(value), sizeof info.queueName - 1);
    info.queueName[sizeof info.queueName - 1] = '\0';
    return 1;
  }
  if (id == 1) {
    memcpy(&info.port, value, sizeof info.port);
    return 1;
  }
  return 0;
}

int ShmGetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  const ShmCommInfo& info = comm->commInfo.shm;
  if (id == 0) {
    memcpy(value, info.queueName, sizeof info.queueName);
    return 1;
  }
  if (id == 1) {
    memcpy(value, &info.port, sizeof info.port);
    return 1;
  }
  return 0;
}
