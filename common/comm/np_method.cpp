/*
 * Runs a named pipe as the channel of a communication object, leaving the pipe work itself to the
 * psNp functions. The reading side goes through NpInitInbound and then NpAcceptInbound, the
 * writing side through NpOpen, and both end in NpClose. They share the session in comm->np: its
 * mutex guards the send buffer, and a null mutex or a set closed flag makes NpFlush, and with it
 * NpRead, refuse the channel. A setup that fails releases its buffer and mutex again before it
 * returns.
 */
#include "common/comm/np_method.h"

#include "common/comm/comm_object.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// The accept's bound when the caller gives none: the pipe's read wait.
constexpr int kNpDefaultAcceptSeconds = 120;

// Equal start and current pointers mean an empty buffer, the test NpFlush uses. On failure both
// are null.
bool makeSendBuffer(NpSessInfo& np) {
  np.sendBufStart = static_cast<uint8_t*>(vltMalloc(kNpSendBufferSize, __FILE__, __LINE__));
  np.sendBufCur = np.sendBufStart;
  if (np.sendBufStart != nullptr) return true;
  trLogPrintf(__FILE__, __LINE__, TR_COMM, "NpOpen: Insufficient memory for send buffer.\n");
  return false;
}

// May run repeatedly, since each pointer is cleared once released. It touches neither the pipe nor
// the closed flag, and no thread may still hold the mutex.
void dropChannel(NpSessInfo& np) {
  if (np.sendBufStart != nullptr) vltFree(np.sendBufStart, __FILE__, __LINE__);
  np.sendBufStart = np.sendBufCur = nullptr;
  if (np.mutex != nullptr) pkDestroyMutex(np.mutex);
  np.mutex = nullptr;
}

}  // namespace

int NpInit(uint16_t /*method*/) { return psNpInit(); }
int NpEnd(uint16_t /*method*/) { return psNpEnd(); }

int NpInitInbound(Comm_p* comm, int mode) {
  NpSessInfo& np = comm->np;
  if (np.mutex == nullptr) np.mutex = pkCreateMutex();
  np.closed = 0;
  if (!makeSendBuffer(np)) {
    dropChannel(np);
    return kCommRcNoMemory;
  }
  // The mutex and buffer exist before the FIFO does, so a failure here has only those two to
  // release.
  if (psNpCreate(comm->commInfo.np.pipeName, &np, mode) != 0) {
    dropChannel(np);
    return kNpRcFailed;
  }
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__, "NpCreate: Named Pipe %s successfully created\n", np.pipeName);
  return 0;
}

int NpAcceptInbound(Comm_p* comm) { return psNpConnect(&comm->np); }

int NpTermInbound(Comm_p* comm) {
  // The send buffer and mutex are not released here; NpClose does that.
  psNpDisconnect(&comm->np);
  return 0;
}

int NpOpen(Comm_p* comm) {
  NpSessInfo& np = comm->np;
  // psNpOpen receives the pipe name and the session but not the option block, so these settings
  // must be copied first.
  np.quietWhenMissing = comm->commInfo.np.quietWhenMissing;
  np.openWaitSeconds = comm->commInfo.np.openWaitSeconds;
  if (np.mutex == nullptr) np.mutex = pkCreateMutex();
  np.closed = 0;
  if (comm->extraBuffers != 0) {
    int rc = allocateBufferPool(comm, 8);
    if (rc != 0) {
      dropChannel(np);
      // The pool's own code is passed on, while a failed pipe open becomes kNpRcFailed.
      return rc;
    }
  }
  if (!makeSendBuffer(np)) {
    dropChannel(np);
    return kCommRcNoMemory;
  }
  if (psNpOpen(comm->commInfo.np.pipeName, &np) != 0) {
    dropChannel(np);
    return kNpRcFailed;
  }
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__, "NpOpen: Named Pipe %s successfully open\n",
             comm->commInfo.np.pipeName);
  return 0;
}

int NpPeek(Comm_p* comm, void* buffer, int length) {
  int rc = psNpPeek(&comm->np, buffer, length);
  if (rc != 0 && TR_NPCOMM) trPrintf(__FILE__, __LINE__, "NpPeek: Error - 0 bytes read.\n");
  return rc;
}

int NpRead(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  // The peer may be waiting for the pending bytes before it answers, so they go out first. This
  // call also rejects a closed or unopened channel. The mutex is free again during the read, so a
  // waiting reader does not block writers.
  if (NpFlush(comm) != 0) return kNpRcFailed;
  int rc = psNpRead(&comm->np, buffer, length);
  if (rc != 0) {
    if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "NpRead: Error - 0 bytes read.\n");
    return rc == kNpRcTimedOut ? rc : kNpRcFailed;
  }
  return 0;
}

int NpWrite(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  // The channel must have been set up: the mutex is taken here without the checks that NpFlush
  // makes.
  pkAcquireMutexNested(comm->np.mutex);
  int rc = psNpWrite(comm, buffer, length);
  pkReleaseMutexNested(comm->np.mutex);
  return rc;
}

int NpWriteAsync(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  pkAcquireMutexNested(comm->np.mutex);
  int rc = psNpWriteAsync(comm, buffer, length);
  pkReleaseMutexNested(comm->np.mutex);
  return rc;
}

int NpFlush(Comm_p* comm) {
  NpSessInfo& np = comm->np;
  // Closed, or never opened (a failed open leaves no mutex behind).
  if (np.closed || np.mutex == nullptr) return kNpRcFailed;
  pkAcquireMutexNested(np.mutex);
  int rc = 0;
  if (np.sendBufCur != np.sendBufStart && psNpFlush(comm) != 0) rc = kNpRcFailed;
  // Reset even when the flush failed: the unsent bytes are dropped, not kept for another try.
  np.sendBufCur = np.sendBufStart;
  np.pendingWrite = 0;
  pkReleaseMutexNested(np.mutex);
  return rc;
}

int NpClose(Comm_p* comm) {
  NpSessInfo& np = comm->np;
  // The flag keeps a second close away from a descriptor number that may belong to another file by
  // then.
  if (!np.closed) {
    // Needs the mutex, so it comes before dropChannel. Its result is ignored, because the close
    // goes on regardless.
    NpFlush(comm);
    psNpClose(&np);
  }
  dropChannel(np);
  np.closed = 1;
  if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "NpClose: Np session closed.\n");
  return 0;
}

int NpMethodInitInbound(Comm_p* comm, int /*flag*/) { return NpInitInbound(comm, 0600); }

int NpMethodAcceptInbound(Comm_p* listening, Comm_p** inbound, int /*flag*/, unsigned waitSeconds,
                          int /*flag2*/) {
  // A daemon that never opens the FIFO cannot hold the caller: the open
  // waits at most this long for the first bytes.
  int seconds = static_cast<int>(waitSeconds);
  // 30 stays 30. Zero, or a value such as 0xFFFFFFFF that casts to -1, takes the test flag's value
  // when that is on and not zero, else 120.
  if (seconds <= 0) seconds = TEST_JNL_INBNP_TIMEOUT.on && TEST_JNL_INBNP_TIMEOUT.value != 0
                                  ? static_cast<int>(TEST_JNL_INBNP_TIMEOUT.value)
                                  : kNpDefaultAcceptSeconds;
  listening->np.connectWaitSeconds = seconds;
  int rc = NpAcceptInbound(listening);
  // Both pointers name one object, so closing the connection closes the listener too. On failure
  // *inbound becomes null.
  if (inbound != nullptr) *inbound = rc == 0 ? listening : nullptr;
  return rc;
}

int NpMethodReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc) {
  int result = NpPeek(comm, buffer, static_cast<int>(length));
  // rc may be null; the result is returned either way.
  if (rc != nullptr) *rc = result;
  return result;
}

int NpMethodFlush(Comm_p* comm, uint8_t* /*buffer*/, uint32_t /*length*/) { return NpFlush(comm); }
