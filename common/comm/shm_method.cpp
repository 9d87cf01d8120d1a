/*
 * Carries a connection's bytes over shared memory by passing calls on to the psShm functions and
 * mapping their results. A negative result from a read, receive, write or flush becomes
 * kShmRcFailed, and anything else becomes 0, while the open hands its code through unchanged. The
 * functions share only the Comm_p, whose commInfo.shm block holds the options.
 */
#include "common/comm/shm_method.h"

#include <cstring>

#include "common/comm/comm_object.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr uint32_t kReadDumpBytes = 96;  // the head of a read that the dump shows

void dumpRead(const Comm_p* comm, const uint8_t* data, uint32_t length) {
  if (!TR_COMMDETAIL && !TR_COMMFULL) return;
  trPrintf(__FILE__, __LINE__, "ShmRead: %u bytes\n", length);
  // A marked read shows its length only, even with both dump classes on.
  if (comm->secretVerb) {
    trPrint("<%u bytes not shown>\n", length);
    return;
  }
  trPrintFormattedDump(data, static_cast<int>(length < kReadDumpBytes ? length : kReadDumpBytes),
                       16);
}

}  // namespace

int ShmInit(uint16_t /*method*/) { return 0; }
int ShmEnd(uint16_t /*method*/) { return 0; }

int ShmOpen(Comm_p* comm) {
  int rc = psShmOpen(comm);
  if (rc != 0 && TR_COMM) trPrintf(__FILE__, __LINE__, "Error in ShmOpen(): rc: %d\n", rc);
  return rc;
}

int ShmRead(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  if (TR_COMM) trNlsPrintf(__FILE__, __LINE__, 21131, length);
  int rc = psShmRead(comm, buffer, length);
  if (rc < 0) {
    if (TR_COMM) trNlsPrintf(__FILE__, __LINE__, 21132, length, rc);
    return kShmRcFailed;
  }
  dumpRead(comm, buffer, length);
  return 0;
}

int ShmRecvBuff(Comm_p* comm, uint8_t** buffer) {
  uint8_t* received = nullptr;
  int rc = psShmRecv(comm, &received);
  // On failure neither the slot nor the caller's pointer is changed.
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
  int rc = psShmWrite(comm, buffer, length);
  if (rc >= 0) return 0;
  if (TR_COMM) trNlsPrintf(__FILE__, __LINE__, 21133, length, rc);
  return kShmRcFailed;
}

int ShmFlush(Comm_p* comm, uint8_t* /*buffer*/, uint32_t /*length*/) {
  int rc = psShmFlush(comm);
  if (rc >= 0) return 0;
  if (TR_COMM) trNlsPrintf(__FILE__, __LINE__, 21135, rc);
  return kShmRcFailed;
}

int ShmClose(Comm_p* comm) {
  psShmClose(comm);
  if (TR_COMM) trNlsPrintf(__FILE__, __LINE__, 21134);
  return 0;
}

void ShmLoadCommObjOptions(Comm_p* comm, void* options) {
  // A null block leaves the current options as they are.
  if (options != nullptr) memcpy(&comm->commInfo.shm, options, sizeof(ShmCommInfo));
}

int ShmSetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  ShmCommInfo& info = comm->commInfo.shm;
  if (id == 0) {
    // strncpy adds no terminator when the text fills the space, so one byte is kept back and set
    // to zero; a longer name is cut.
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
    // Copies the whole array whatever the length of the name, so the caller's buffer must be as
    // large as queueName.
    memcpy(value, info.queueName, sizeof info.queueName);
    return 1;
  }
  if (id == 1) {
    memcpy(value, &info.port, sizeof info.port);
    return 1;
  }
  return 0;
}
