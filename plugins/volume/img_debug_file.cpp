// The debug file of the image plug-in, named by VLT_IMAGE_DEBUG (read only
// when the process is not running set-user-ID). It is written through no
// link and only when it is a regular file; a new one is private to its
// owner. Several processes share it under an exclusive lockf lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/volume/img_utilities.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"

namespace {

// The open debug file, or -1 when there is none to write.
int openDebugFile(bool create) {
  const char* path = secure_getenv(volume::kDebugFileVariable);
  if (path == nullptr || path[0] == '\0') return -1;
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  int fd = open(path, flags, volume::kDebugFileMode);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void writeLocked(int fd, const std::string& text) {
  if (lockf(fd, F_LOCK, 0) != 0) {
    close(fd);
    return;
  }
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t put = write(fd, at, left);
    if (put <= 0) break;
    at += put;
    left -= static_cast<size_t>(put);
  }
  lockf(fd, F_ULOCK, 0);
  close(fd);
}

}  // namespace

void psCreateDbgFile() {
  int fd = openDebugFile(true);
  if (fd < 0) return;
  writeLocked(fd, volume::kDebugFileBanner);
}

void psDebugImage(const char* text) {
  int fd = openDebugFile(false);
  if (fd < 0) return;
  char now[32];
  GetCurTime(now);
  char line[4096];
  snprintf(line, sizeof line, "(%d): %s => %s\n", static_cast<int>(getpid()), now,
           text != nullptr ? text : "");
  writeLocked(fd, line);
}

int GetCurTime(char* text) {
  if (text == nullptr) return 0;
  time_t now = volume::wallClock();
  struct tm local {};
  volume::psLocalTime(&now, &local);
  char whole[64];
  snprintf(whole, sizeof whole, "%02d/%02d/%04d:%02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
           local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  snprintf(text, 20, "%.19s", whole);
  return 0;
}
