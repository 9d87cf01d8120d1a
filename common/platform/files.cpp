#include "common/platform/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/core/cstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

int psBuildCurrentPath(char* path, const char* name) {
  if (path == nullptr || name == nullptr || strchr(name, '/') != nullptr) return 0;
  char cwd[kCurrentDirMax + 1];
  const char* dir = getenv("PWD");
  if (dir == nullptr) {
    dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  }
  size_t dirLength = strnlen(dir, kCurrentDirMax);
  memcpy(path, dir, dirLength);
  path[dirLength] = '/';
  while (*name != '\0' && IsSpace(*name)) ++name;
  strcpy(path + dirLength + 1, name);
  return 0;
}

int psDeleteSymLink(const char* path) {
  if (unlink(path) == 0) return 0;
  int error = errno;
  if (error != ENOENT && (TR_GENERAL || TR_FILEOPS))
    trPrintf(__FILE__, __LINE__, "psDeleteSymLink: Error deleting symbolic link %s, errno = %d\n",
             path, error);
  errno = error;
  return -1;
}
