/*
 * Guards the server's private directory and the files in it by checking type, owner and mode
 * before handing anything back. Opening a file checks the descriptor, not the path, and the lock
 * is taken on a file opened that same way. Failures come back as text naming the path, with the
 * system's reason where a call failed.
 */
#include "standins/server/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standins/server/server_constants.h"

namespace server {

namespace {

std::string reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + strerror(err);
}

}  // namespace

std::string dataDirPath(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool dataDirOpen(const std::string& dir, std::string* error) {
  if (dir.empty()) {
    *error = "the data directory is empty";
    return false;
  }
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and hide it from the check below.
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = reason("cannot examine the data directory", dir, errno);
      return false;
    }
    // EEXIST is no failure: another process may have made the directory since the lstat. The
    // second lstat fetches what is there now, and the same checks apply to it.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = reason("cannot create the data directory", dir, errno);
      return false;
    }
    if (lstat(dir.c_str(), &st) != 0) {
      *error = reason("cannot examine the data directory", dir, errno);
      return false;
    }
  }
  if (S_ISLNK(st.st_mode)) {
    *error = "the data directory " + dir + " is a symbolic link";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "the data directory " + dir + " is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *error = "the data directory " + dir + " belongs to another user";
    return false;
  }
  // Mode 0750 leaves 050 under the mask and is refused; 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    *error = "the data directory " + dir + " is open to group or others (it must be mode 0700)";
    return false;
  }
  return true;
}

int dataDirOpenFile(const std::string& dir, const char* name, int flags, std::string* error) {
  std::string path = dataDirPath(dir, name);
  // The mode counts only when the file is created, so an existing one is checked and tightened
  // below.
  int fd = open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = reason("cannot open", path, errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = reason("cannot examine", path, errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    *error = path + " is not a regular file of this user";
    close(fd);
    return -1;
  }
  // Mode 0640 becomes 0600: the owner's bits stay as they are.
  if ((st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 0700) != 0) {
    *error = reason("cannot make private", path, errno);
    close(fd);
    return -1;
  }
  return fd;
}

int dataDirLock(const std::string& dir, bool* inUse, std::string* error) {
  *inUse = false;
  int fd = dataDirOpenFile(dir, kLockFileName, O_RDWR, error);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept at once, because building the message or closing the descriptor may change errno.
    int err = errno;
    *inUse = err == EWOULDBLOCK;
    *error = *inUse ? "the data directory " + dir + " is in use by another vltserver"
                    : reason("cannot lock", dataDirPath(dir, kLockFileName), err);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace server
