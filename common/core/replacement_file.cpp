#include "common/core/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// Names already taken (a file left by a crashed process of the same id) are
// skipped; past this many attempts the directory is taken to refuse us.
constexpr int kNameAttempts = 64;

std::atomic<unsigned> nameCounter{0};

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether the existing target may be replaced: a regular file of the
// process's effective user, never a link. False with errno set.
bool replaceable(const struct stat& old) {
  if (S_ISLNK(old.st_mode)) {
    errno = ELOOP;
    return false;
  }
  if (!S_ISREG(old.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (old.st_uid != geteuid()) {
    errno = EPERM;
    return false;
  }
  return true;
}

}  // namespace

namespace core {

ReplacementFile::ReplacementFile(const char* path) {
  if (path == nullptr || *path == '\0') return;
  target = path;
  struct stat old {};
  bool replacing = lstat(target.c_str(), &old) == 0;
  if (replacing && !replaceable(old)) return;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    name = target + ".new" + std::to_string(getpid()) + "." + std::to_string(nameCounter++);
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    name.clear();
    return;
  }
  // The group before the mode: a change of group may clear set-id bits. A
  // group the process may not give would hand the content to another one.
  bool made = true;
  if (replacing && old.st_gid != getegid() && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    errno = EPERM;
    made = false;
  }
  if (made && replacing) made = fchmod(fd, old.st_mode & 07777) == 0;
  if (made) stream = fdopen(fd, "w");
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    unlink(name.c_str());
    name.clear();
    errno = error;
  }
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (stream != nullptr) {
    fclose(stream);
    stream = nullptr;
  }
  if (!name.empty()) {
    unlink(name.c_str());
    name.clear();
  }
}

bool ReplacementFile::commit() {
  if (stream == nullptr) return false;
  bool written = fflush(stream) == 0 && fsync(fileno(stream)) == 0;
  if (fclose(stream) != 0) written = false;
  stream = nullptr;
  if (!written || rename(name.c_str(), target.c_str()) != 0) {
    discard();
    return false;
  }
  name.clear();
  int dirFd = open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace core
