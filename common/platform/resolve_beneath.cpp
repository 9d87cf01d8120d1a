/*
 * Opens a directory below a base descriptor in one openat2 call, or, when that call answers
 * ENOSYS, by walking the path one component at a time. The call goes through an atomic function
 * pointer, so a test can force the walk.
 */
#include "common/platform/resolve_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

// how is zeroed first because the kernel rejects an open_how with unknown bits set; its size tells
// the kernel which form of the structure it gets.
int systemOpenat2(int dirFd, const char* path, int flags, unsigned long long resolve) {
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = resolve;
  return static_cast<int>(syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

std::atomic<platform::openat2Call_t> openat2Call{systemOpenat2};

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A symbolic link opened with O_PATH|O_NOFOLLOW|O_DIRECTORY answers ENOTDIR;
// the walk reports it as the link it is.
int linkAwareError(int dirFd, const std::string& component, int error) {
  struct stat st {};
  if (error == ENOTDIR && fstatat(dirFd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return ELOOP;
  return error;
}

int walkComponents(int base, const std::string& path) {
  // Opens base anew, so the loop can close current at each step without ever closing the caller's
  // descriptor.
  int current = openat(base, ".", kDirFlags);
  if (current < 0) return -1;
  size_t start = 0;
  // For "a/b" start runs 0, 2, 4 and the loop ends as 4 > 3. For "a/" the last component is empty
  // and is skipped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    // The walk refuses ".." without resolving it, so "a/../b" gives EXDEV too.
    if (component == "..") {
      close(current);
      errno = EXDEV;
      return -1;
    }
    int next = openat(current, component.c_str(), kDirFlags | O_NOFOLLOW);
    if (next < 0) {
      // The error is kept in a variable because close may overwrite errno.
      int error = linkAwareError(current, component, errno);
      close(current);
      errno = error;
      return -1;
    }
    close(current);
    current = next;
  }
  return current;
}

}  // namespace

namespace platform {

int psOpenDirBeneath(int base, const char* path) {
  const char* rel = path != nullptr && path[0] != '\0' ? path : ".";
  int fd = openat2Call.load()(base, rel, kDirFlags,
                              RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return walkComponents(base, rel);
}

void setOpenat2Call(openat2Call_t call) { openat2Call.store(call != nullptr ? call : systemOpenat2); }

}  // namespace platform
