/*
 * Creates, opens, reads, writes, sizes and maps files by descriptor, turning a failed system call
 * into a translated return code. Writes go straight to the descriptor or, between dcGather and
 * dcEndGather, through a 1 MiB buffer kept per thread. Both calls must therefore come from the
 * thread that writes, and the error of a gathered write may only show in a later dcWriteAll or in
 * dcEndGather.
 */
#include "common/localdb/subfile_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/localdb/localdb_constants.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_hooks.h"

namespace localdb {

namespace {
constexpr int kRcDiskFull = 111;
constexpr int kRcMapFailed = 4515;
constexpr size_t kGatherSize = 1 << 20;

// Each thread's gathering buffer, freed when the thread ends.
struct Gathered {
  int fd = -1;
  std::unique_ptr<uint8_t[]> buffer;
  size_t have = 0;
};
thread_local Gathered gathered;

size_t writeThrough(int fd, const uint8_t* p, size_t length, int* rc) {
  *rc = 0;
  size_t done = 0;
  if (length > 0 && psSubfileWriteFails()) {
    *rc = kRcDiskFull;
    return 0;
  }
  while (done < length) {
    ssize_t put = write(fd, p + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    // A return of 0 leaves no errno to translate, so it is reported as EIO and ends the loop.
    if (put <= 0) {
      *rc = TransErrno(put < 0 ? errno : EIO, "write");
      return done;
    }
    done += static_cast<size_t>(put);
  }
  return done;
}

int flushGathered() {
  int rc = 0;
  size_t have = gathered.have;
  // Emptied before the write, so the bytes of a failed flush are dropped and not written again by
  // the next one.
  gathered.have = 0;
  if (have != 0 && writeThrough(gathered.fd, gathered.buffer.get(), have, &rc) != have)
    return rc != 0 ? rc : kRcDiskFull;
  return 0;
}
}  // namespace

// Starts with an empty count: whatever an earlier descriptor still had gathered is discarded, so
// its dcEndGather has to run first. The buffer itself is kept for reuse.
void dcGather(int fd) {
  if (gathered.buffer == nullptr) gathered.buffer.reset(new uint8_t[kGatherSize]);
  gathered.fd = fd;
  gathered.have = 0;
}

int dcEndGather(void) {
  int rc = gathered.fd >= 0 ? flushGathered() : 0;
  gathered.fd = -1;
  return rc;
}

int dcCreateExclusive(const char* path, int* rc, bool* existed) {
  if (existed != nullptr) *existed = false;
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDcFileMode);
  if (fd >= 0) {
    *rc = 0;
    return fd;
  }
  int error = errno;
  if (error == EEXIST && existed != nullptr) *existed = true;
  *rc = TransErrno(error, "open");
  return -1;
}

int dcOpenRead(const char* path, int* rc) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    *rc = 0;
    return fd;
  }
  *rc = TransErrno(errno, "open");
  return -1;
}

size_t dcWriteAll(int fd, const void* buffer, size_t length, int* rc) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  // The test for a negative fd matters because gathered.fd is -1 while nothing is gathered, and an
  // fd of -1 would otherwise match it.
  if (fd < 0 || fd != gathered.fd) return writeThrough(fd, p, length, rc);
  *rc = 0;
  if (gathered.have + length > kGatherSize) {
    *rc = flushGathered();
    if (*rc != 0) return 0;
  }
  // Such a length also made the sum above exceed the buffer, so earlier bytes are already flushed
  // and the file keeps its byte order.
  if (length > kGatherSize) return writeThrough(fd, p, length, rc);
  std::memcpy(gathered.buffer.get() + gathered.have, p, length);
  gathered.have += length;
  return length;
}

size_t dcReadAll(int fd, void* buffer, size_t length, int* rc) {
  *rc = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t got = read(fd, p + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *rc = TransErrno(errno, "read");
      return done;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

int dcFdSize(int fd, uint64_t* size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return TransErrno(errno, "fstat");
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int dcMapRange(int fd, uint64_t offset, uint64_t length, dcMapping* map) {
  *map = dcMapping{};
  if (length == 0) return 0;
  auto granularity = static_cast<uint64_t>(psGetAllocationGranularity());
  // The mapping starts on a granularity boundary. With 4096, offset 10000 and length 100, start is
  // 8192, span is 1908 and data points 1808 bytes into the mapping.
  uint64_t start = granularity != 0 ? offset - offset % granularity : offset;
  uint64_t span = length + (offset - start);
  void* at = psFileMap(fd, start, span, 0);
  if (at == nullptr) return kRcMapFailed;
  map->mapped = at;
  map->mappedLength = span;
  map->data = static_cast<const uint8_t*>(at) + (offset - start);
  map->length = length;
  return 0;
}

void dcUnmap(dcMapping* map) {
  if (map->mapped != nullptr) psFileUnmap(map->mapped, map->mappedLength);
  *map = dcMapping{};
}

}  // namespace localdb
