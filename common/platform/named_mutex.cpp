// The named mutex (see named_mutex.h).
#include "common/platform/named_mutex.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRcBadParameter = 109;
constexpr int kRcNoMemory = 102;
constexpr int kRcTimedOut = 964;
constexpr mode_t kLockFileMode = 0600;
// A lock another process holds is polled: the pause between tries grows to
// this many milliseconds, so a released lock is seen within a few of them.
constexpr int kLongestPollMs = 20;

using Clock = std::chrono::steady_clock;

// Opens the lock file for one acquisition: created owner-only, refused when
// it is a link or not a regular file (O_NONBLOCK so that a FIFO planted
// under the name cannot stall the open).
int openLockFile(const std::string& path, int* fd) {
  int f = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLockFileMode);
  if (f < 0) return errno != 0 ? errno : EIO;
  struct stat st;
  if (fstat(f, &st) != 0) {
    int rc = errno;
    close(f);
    return rc;
  }
  if (!S_ISREG(st.st_mode)) {
    close(f);
    return EINVAL;
  }
  *fd = f;
  return 0;
}

}  // namespace

struct psNamedMutex_t {
  std::timed_mutex local;
  std::string path;
  int fd = -1;
};

int psNamedMutexCreate(psNamedMutex_t** mutex, const char* lockFile) {
  if (mutex == nullptr || lockFile == nullptr || lockFile[0] == '\0') return kRcBadParameter;
  *mutex = nullptr;
  psNamedMutex_t* m = new (std::nothrow) psNamedMutex_t;
  if (m == nullptr) return kRcNoMemory;
  m->path = lockFile;
  *mutex = m;
  return 0;
}

int psNamedMutexLock(psNamedMutex_t* mutex, unsigned seconds) {
  if (mutex == nullptr) return kRcBadParameter;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  if (!mutex->local.try_lock_until(deadline)) return kRcTimedOut;
  int fd = -1;
  int rc = openLockFile(mutex->path, &fd);
  if (rc != 0) {
    mutex->local.unlock();
    return rc;
  }
  int pauseMs = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      rc = errno;
      break;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      rc = kRcTimedOut;
      break;
    }
    auto pause = std::min<Clock::duration>(std::chrono::milliseconds(pauseMs), deadline - now);
    std::this_thread::sleep_for(pause);
    pauseMs = std::min(pauseMs * 2, kLongestPollMs);
  }
  if (rc != 0) {
    close(fd);
    mutex->local.unlock();
    return rc;
  }
  mutex->fd = fd;
  return 0;
}

int psNamedMutexUnlock(psNamedMutex_t* mutex) {
  if (mutex == nullptr) return kRcBadParameter;
  if (mutex->fd < 0) return EPERM;
  int fd = mutex->fd;
  mutex->fd = -1;
  // Closing the only descriptor of the open file releases the flock.
  int rc = close(fd) == 0 ? 0 : errno;
  mutex->local.unlock();
  return rc;
}

int psNamedMutexDestroy(psNamedMutex_t* mutex) {
  if (mutex == nullptr) return kRcBadParameter;
  // A mutex still held is released first: its local lock must not be
  // destroyed while locked.
  if (mutex->fd >= 0) psNamedMutexUnlock(mutex);
  delete mutex;
  return 0;
}
