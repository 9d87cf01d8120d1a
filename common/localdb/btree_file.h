// The narrow file interface under the B-tree: one descriptor, reads and writes
// at explicit offsets, and the only sync the tree ever asks for. Tests replace
// the file system to record writes and syncs, tear a write or drop what was
// never synced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace localdb {

class btFile {
 public:
  virtual ~btFile() = default;
  // As pread/pwrite: the byte count, or -1 with errno set.
  virtual ssize_t readAt(void* buffer, size_t length, uint64_t offset) = 0;
  virtual ssize_t writeAt(const void* buffer, size_t length, uint64_t offset) = 0;
  // 0, or -1 with errno set.
  virtual int dataSync() = 0;
  virtual int truncateTo(uint64_t length) = 0;
  virtual int sizeOf(uint64_t* length) = 0;
};

class btFileSystem {
 public:
  virtual ~btFileSystem() = default;
  // Opens for update, or with create set creates and truncates ("wb+").
  // Null with errno set on failure (ENOENT when the file is missing).
  virtual std::unique_ptr<btFile> openFile(const char* name, bool create) = 0;
  // The size of the named file, or -1 with errno set.
  virtual int64_t statSize(const char* name) = 0;
};

// open(2) with O_RDWR|O_CLOEXEC|O_NOFOLLOW (O_CREAT|O_TRUNC to create), mode
// 0600; pread, pwrite, fdatasync, ftruncate, fstat and stat behind it.
btFileSystem& btPosixFileSystem();

}  // namespace localdb
