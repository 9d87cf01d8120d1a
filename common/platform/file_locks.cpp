/*
 * Both calls describe the range in a struct flock built by lockRecord and pass it to fcntl.
 */
#include "common/platform/file_locks.h"

#include <fcntl.h>

namespace {

struct flock lockRecord(short type, int64_t start, short origin, int64_t length) {
  struct flock record {};
  record.l_type = type;
  record.l_whence = origin;
  record.l_start = static_cast<off_t>(start);
  record.l_len = static_cast<off_t>(length);
  return record;
}

}  // namespace

int psFileLock(int fd, int command, short type, int64_t start, short origin, int64_t length) {
  struct flock record = lockRecord(type, start, origin, length);
  return fcntl(fd, command, &record);
}

int psFileLockTest(int fd, short type, int64_t start, short origin, int64_t length) {
  struct flock record = lockRecord(type, start, origin, length);
  if (fcntl(fd, F_GETLK, &record) == -1) return -1;
  // F_GETLK rewrites the record: F_UNLCK means no conflict, otherwise l_pid names a holder. Locks
  // of the calling process itself do not conflict.
  if (record.l_type == F_UNLCK) return 0;
  return static_cast<int>(record.l_pid);
}
