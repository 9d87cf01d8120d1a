/*
 * Sends tape calls either to the real device or to a fake that reads records from a plain file.
 * While setFakeTape is on, tapeDeviceOpen registers its descriptor, and the later calls look the
 * descriptor up to choose the route. The registered descriptors and the request list are shared
 * under fakeMutex; the switch is atomic, so isFake takes no lock while the fake is off.
 */
#include "common/platform/tape_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

namespace platform {
namespace {

std::atomic<bool> fakeOn{false};
std::mutex fakeMutex;
std::vector<FakeTapeRequest> requests;  // under fakeMutex
std::set<int> fakeFds;                  // under fakeMutex

bool isFake(int fd) {
  if (!fakeOn.load()) return false;
  std::lock_guard<std::mutex> lock(fakeMutex);
  return fakeFds.count(fd) != 0;
}

// The word of the record at the file position; false at the end of the file
// or on a short header (a truncated fake is the end of the data).
bool readWord(int fd, uint32_t* word) {
  unsigned char bytes[4];
  ssize_t n = read(fd, bytes, sizeof bytes);
  if (n != static_cast<ssize_t>(sizeof bytes)) return false;
  *word = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
          uint32_t{bytes[3]};
  return true;
}

ssize_t fakeRead(int fd, void* buffer, size_t length) {
  uint32_t word = 0;
  if (!readWord(fd, &word) || word == kFakeTapeFileMark) return 0;
  if (word == kFakeTapeDamaged) {
    errno = EIO;
    return -1;
  }
  // A block of 100 bytes read with length 64 is passed over whole and gives ENOMEM. errno is set
  // last, because lseek could change it.
  if (word > length) {
    lseek(fd, word, SEEK_CUR);
    errno = ENOMEM;
    return -1;
  }
  // A file cut short inside a block gives EIO, whereas one cut inside the header word counts as
  // the end of the data.
  ssize_t n = read(fd, buffer, word);
  if (n != static_cast<ssize_t>(word)) {
    errno = EIO;
    return -1;
  }
  return n;
}

// Skips count records (file marks: false) or count file marks (true).
int fakeSkip(int fd, int count, bool fileMarks) {
  for (int done = 0; done < count;) {
    uint32_t word = 0;
    if (!readWord(fd, &word)) {
      errno = EIO;
      return -1;
    }
    if (word == kFakeTapeFileMark) {
      if (!fileMarks) {
        // Spacing records stops at a file mark, as on a drive.
        errno = EIO;
        return -1;
      }
      ++done;
      continue;
    }
    // A damaged spot has no bytes after its word, so there is nothing to pass over, yet it counts
    // as a record.
    if (word != kFakeTapeDamaged) lseek(fd, word, SEEK_CUR);
    if (!fileMarks) ++done;
  }
  return 0;
}

int fakeOperation(int fd, short operation, int count) {
  {
    // Stored before the operation is examined, so a request that ends in EINVAL is listed too.
    std::lock_guard<std::mutex> lock(fakeMutex);
    requests.push_back({operation, count});
  }
  switch (operation) {
    case MTREW: return lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1;
    case MTFSR: return fakeSkip(fd, count, false);
    case MTFSF: return fakeSkip(fd, count, true);
    case MTSETBLK: return 0;
    default: errno = EINVAL; return -1;
  }
}

}  // namespace

int tapeDeviceOpen(const char* devicePath) {
  int fd = open(devicePath, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && fakeOn.load()) {
    std::lock_guard<std::mutex> lock(fakeMutex);
    fakeFds.insert(fd);
  }
  return fd;
}

ssize_t tapeDeviceRead(int fd, void* buffer, size_t length) {
  if (isFake(fd)) return fakeRead(fd, buffer, length);
  ssize_t n;
  do {
    n = read(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  return n;
}

int tapeDeviceOperation(int fd, short operation, int count) {
  if (isFake(fd)) return fakeOperation(fd, operation, count);
  mtop request{};
  request.mt_op = operation;
  request.mt_count = count;
  return ioctl(fd, MTIOCTOP, &request);
}

int tapeDeviceClose(int fd) {
  {
    std::lock_guard<std::mutex> lock(fakeMutex);
    // Erased before the close: afterwards another thread could open a file under the same number,
    // and its registration would be lost.
    fakeFds.erase(fd);
  }
  return close(fd);
}

void setFakeTape(bool on) {
  std::lock_guard<std::mutex> lock(fakeMutex);
  fakeOn.store(on);
  requests.clear();
}

std::vector<FakeTapeRequest> fakeTapeRequests() {
  std::lock_guard<std::mutex> lock(fakeMutex);
  return requests;
}

int fakeTapeOpenCount() {
  std::lock_guard<std::mutex> lock(fakeMutex);
  return static_cast<int>(fakeFds.size());
}

}  // namespace platform
