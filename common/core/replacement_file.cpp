#include "common/core/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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

// The file that a rename must replace: the target itself, or the file its
// symbolic link names.
std::string resolvedTarget(const char* target) {
  struct stat info {};
  if (lstat(target, &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(target, resolved) != nullptr) return resolved;
  }
  return target;
}

}  // namespace

namespace core {

ReplacementFile::ReplacementFile(const char* path) {
  if (path == nullptr || *path == '\0') return;
  target = resolvedTarget(path);
  struct stat old {};
  bool replacing = stat(target.c_str(), &old) == 0;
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
  if (replacing) {
    fchmod(fd, old.st_mode & 07777);
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      // Only a privileged process may give the file away; anyone else keeps
      // the file as its own, as an in-place rewrite would not.
      if (fchown(fd, old.st_uid, old.st_gid) == 0) fchmod(fd, old.st_mode & 07777);
    }
  }
  stream = fdopen(fd, "w");
  if (stream == nullptr) {
    close(fd);
    unlink(name.c_str());
    name.clear();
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
