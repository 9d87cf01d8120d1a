/*
 * Implements the tree's file interface on POSIX descriptors. The file system object opens a name
 * and hands back a file object that owns the descriptor and closes it when destroyed. Reads and
 * writes carry their own offset, so no shared file position has to be kept between calls. Failures
 * come back as -1 or a null pointer, with the cause in errno.
 */
#include "common/localdb/btree_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/localdb/localdb_constants.h"

namespace localdb {
namespace {

class posixFile : public btFile {
 public:
  explicit posixFile(int fd) : fd(fd) {}
  ~posixFile() override { ::close(fd); }
  // Loops because pread may deliver less than asked. The end of the file gives a short count, not
  // an error: 100 bytes wanted with 40 left returns 40, so callers must compare the count.
  ssize_t readAt(void* buffer, size_t length, uint64_t offset) override {
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, length - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += size_t(n);
    }
    return ssize_t(done);
  }
  ssize_t writeAt(const void* buffer, size_t length, uint64_t offset) override {
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::pwrite(fd, static_cast<const char*>(buffer) + done, length - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += size_t(n);
    }
    return ssize_t(done);
  }
  int dataSync() override { return ::fdatasync(fd); }
  int truncateTo(uint64_t length) override { return ::ftruncate(fd, off_t(length)); }
  int sizeOf(uint64_t* length) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *length = uint64_t(st.st_size);
    return 0;
  }

 private:
  int fd;
};

class posixFileSystem : public btFileSystem {
 public:
  std::unique_ptr<btFile> openFile(const char* name, bool create) override {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. With create
    // set, an existing file is emptied.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_TRUNC : 0);
    int fd;
    do fd = ::open(name, flags, kBtFileMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return std::make_unique<posixFile>(fd);
  }
  int64_t statSize(const char* name) override {
    struct stat st;
    if (::stat(name, &st) != 0) return -1;
    return int64_t(st.st_size);
  }
};

}  // namespace

btFileSystem& btPosixFileSystem() {
  static posixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace localdb
