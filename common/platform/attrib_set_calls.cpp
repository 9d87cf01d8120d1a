/*
 * Holds the owner, mode and time calls in process-wide atomic function pointers that start at thin
 * wrappers over fchownat, fchmodat and utimensat. attribSetCalls() returns the pointers by value,
 * so a caller that keeps the result goes on using it after a later setAttribSetCalls().
 */
#include "common/platform/attrib_set_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

int systemChownAt(int dirFd, const char* name, uid_t uid, gid_t gid, int flags) {
  return fchownat(dirFd, name, uid, gid, flags);
}
int systemChmodAt(int dirFd, const char* name, mode_t mode, int flags) {
  return fchmodat(dirFd, name, mode, flags);
}
int systemUtimesAt(int dirFd, const char* name, const struct timespec times[2], int flags) {
  return utimensat(dirFd, name, times, flags);
}

std::atomic<decltype(&systemChownAt)> chownCall{systemChownAt};
std::atomic<decltype(&systemChmodAt)> chmodCall{systemChmodAt};
std::atomic<decltype(&systemUtimesAt)> utimesCall{systemUtimesAt};

}  // namespace

attribSetCalls_t attribSetCalls() {
  return {chownCall.load(std::memory_order_acquire), chmodCall.load(std::memory_order_acquire),
          utimesCall.load(std::memory_order_acquire)};
}

// Each pointer is atomic by itself, not the three as a set, so install them while no other thread
// is loading.
void setAttribSetCalls(const attribSetCalls_t* calls) {
  chownCall.store(calls != nullptr ? calls->chownAt : systemChownAt, std::memory_order_release);
  chmodCall.store(calls != nullptr ? calls->chmodAt : systemChmodAt, std::memory_order_release);
  utimesCall.store(calls != nullptr ? calls->utimesAt : systemUtimesAt, std::memory_order_release);
}

}  // namespace platform
