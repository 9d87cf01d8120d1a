#include "programs/vlttca/agent_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "common/platform/password_file.h"

namespace vlttca {

std::string kvdPasswordPath(const char* name) {
  std::string text = name != nullptr ? name : "";
  size_t slash = text.rfind('/');
  std::string dir = slash == std::string::npos ? "" : text.substr(0, slash + 1);
  return dir + kPswdFileName;
}

bool isTrustedPasswordDir(const std::string& dir) {
  std::string path = dir;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    path = std::string(cwd) + "/" + path;
  }
  // The prefixes from the root down; "." and ".." are checked as the
  // directories they name, which are prefixes checked already or the next.
  std::vector<std::string> prefixes{"/"};
  size_t start = 1;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) prefixes.push_back(path.substr(0, end));
    start = end + 1;
  }
  for (size_t i = 0; i < prefixes.size(); i++) {
    struct stat info;
    if (lstat(prefixes[i].c_str(), &info) != 0) {
      // The rest is made by the password file's writer, inside the last
      // existing directory, which must admit no other writer.
      return errno == ENOENT && i > 0;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != 0) return false;
    bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    bool last = i + 1 == prefixes.size();
    if (!othersWrite) continue;
    if (last || (info.st_mode & S_ISVTX) == 0) return false;
    // A sticky directory may hold the path only through an existing entry.
    struct stat next;
    if (lstat(prefixes[i + 1].c_str(), &next) != 0) return false;
  }
  return true;
}

}  // namespace vlttca
