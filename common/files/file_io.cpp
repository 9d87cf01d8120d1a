#include "common/files/file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/platform/errno_translate.h"
#include "common/platform/files.h"
#include "common/platform/nfs_safe_stat.h"

int fioGetAttrib(fileSpec_t* spec, Attrib* attrib, int followLinks) {
  struct stat st {};
  int error = 0;
  const char* name = fmGetFullName(spec);
  if (vltNFSsyscalls(name, 0, &st, followLinks ? kNfsOpStat : kNfsOpLstat, error) != 0)
    return TransErrno(error, "fioGetAttrib");
  uint16_t kind = kAttrKindOther;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
    kind = kAttrKindFile;
  else if (S_ISDIR(st.st_mode))
    kind = kAttrKindDirectory;
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))
    kind = kAttrKindDevice;
  uint16_t place = kAttrPlaceOrdinary;
  if (S_ISLNK(st.st_mode))
    place = kAttrPlaceSymLink;
  else if (spec->mntPntFlag)
    place = kAttrPlaceMountPoint;
  attrib->type = static_cast<uint16_t>(kind | place);
  attrib->dep.mtime = static_cast<uint32_t>(st.st_mtime);
  attrib->dep.atime = static_cast<uint32_t>(st.st_atime);
  return 0;
}

int fioBuildPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  std::string built;
  const char* p = path;
  while (*p != '\0') {
    const char* next = strchr(p + 1, '/');
    size_t length = next != nullptr ? static_cast<size_t>(next - path) : strlen(path);
    built.assign(path, length);
    p = next != nullptr ? next : path + length;
    if (built.empty() || built == "/") continue;
    struct stat st {};
    if (stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    int rc = psFileCreateDir(built.c_str(), nullptr);
    if (rc != 0 && !(stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return rc;
  }
  return 0;
}

int fioFsIsCaseSensitive(uint16_t /*fsType*/, const char* /*fsTypeName*/) { return 1; }
