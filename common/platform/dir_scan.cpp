#include "common/platform/dir_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"

namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The directory a stream reads, for the trace only.
void streamName(DIR* dirp, char* name, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(dirp));
  ssize_t n = readlink(link, name, size - 1);
  name[n > 0 ? n : 0] = '\0';
}

int removeFileAt(int dirFd, const char* name, const char* parent) {
  if (unlinkat(dirFd, name, 0) == 0) return 0;
  int error = errno;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "psFileRemove(): Failed to delete file <%s%s%s>, error=<%d>\n",
             parent != nullptr ? parent : "", parent != nullptr ? "/" : "", name, error);
  return TransErrno(error, "unlink");
}

int removeDirAt(int dirFd, const char* name) {
  if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0) return 0;
  if (TR_ERROR) trPrintf(__FILE__, __LINE__, "psFileRemoveDir: error %d\n", errno);
  return -1;
}

// Empties the open directory fd (which it takes over and closes); path names
// it for the trace.
int removeContents(int fd, const char* path) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 0;
  }
  int rc = 0;
  errno = 0;
  while (rc == 0) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      rc = removeFileAt(dirfd(dir), name, path);
      continue;
    }
    // O_NOFOLLOW: an entry swapped for a link after the fstatat is not entered.
    int child = openat(dirfd(dir), name, kDirOpenFlags);
    if (child < 0) continue;
    std::string childPath = std::string(path) + "/" + name;
    rc = removeContents(child, childPath.c_str());
    if (rc == 0) rc = removeDirAt(dirfd(dir), name);
  }
  closedir(dir);
  return rc;
}

}  // namespace

int psReadDir(DIR* dirp, struct dirent* entry, struct dirent** result) {
  if (result != nullptr) *result = nullptr;
  if (dirp == nullptr) {
    if (TR_DIRDETAIL)
      trPrintf("sun/psunxutil", __LINE__, "psReadDir: dirp is null -> return!\n");
    return -1;
  }
  // Filled only for the trace: clearing it on every entry would cost more
  // than the read itself.
  char name[PATH_MAX];
  name[0] = '\0';
  if (TR_DIRDETAIL) {
    streamName(dirp, name, sizeof name);
    trPrintf(__FILE__, __LINE__, "psReadDir: Checking next entry of: %s\n", name);
  }
  // readdir on one stream is safe from any thread; the copy keeps the
  // caller's entry valid after later reads.
  errno = 0;
  struct dirent* next = readdir(dirp);
  int rc = next == nullptr ? errno : 0;
  if (next != nullptr) {
    size_t size = std::min(static_cast<size_t>(next->d_reclen), sizeof *entry);
    memcpy(entry, next, size);
    entry->d_name[sizeof entry->d_name - 1] = '\0';
    if (result != nullptr) *result = entry;
    if (TR_DIRDETAIL)
      trPrintf(__FILE__, __LINE__, "psReadDir: next entry: %s, [readdir_r ret_code=%d]\n",
               entry->d_name, rc);
  } else if (TR_DIRDETAIL) {
    trPrintf(__FILE__, __LINE__, "psReadDir: no more entry! [readdir_r ret_code=%d]\n", rc);
  }
  return rc;
}

int psFileRemoveDirEx(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  struct stat st {};
  if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return removeFileAt(AT_FDCWD, path, nullptr);
  int fd = open(path, kDirOpenFlags);
  if (fd < 0) return 0;
  int rc = removeContents(fd, path);
  if (rc != 0) return rc;
  return removeDirAt(AT_FDCWD, path);
}
