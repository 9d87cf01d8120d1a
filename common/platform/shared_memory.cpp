#include "common/platform/shared_memory.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {
// IPC_CREAT with permissions 0600.
constexpr int kSegmentFlags = IPC_CREAT | 0600;
}  // namespace

void* pkShmMalloc(unsigned size, int* segmentId) {
  int id = shmget(IPC_PRIVATE, size, kSegmentFlags);
  if (id == -1) {
    if (segmentId != nullptr) *segmentId = 0;
    return nullptr;
  }
  // A privileged creator hands the segment to the user it works for.
  shmid_ds status;
  if (shmctl(id, IPC_STAT, &status) == 0) {
    status.shm_perm.uid = getuid();
    shmctl(id, IPC_SET, &status);
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Unable to attach shared memory block, errno = %d.\n",
                errno);
    shmctl(id, IPC_RMID, nullptr);
    if (segmentId != nullptr) *segmentId = 0;
    return nullptr;
  }
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Value of shrMemP (sys-client): %p\n", address);
  if (segmentId != nullptr) *segmentId = id;
  return address;
}

void pkReleaseShrMem(int segmentId, void* address) {
  if (segmentId == -1) return;
  shmdt(address);
  shmctl(segmentId, IPC_RMID, nullptr);
}
