#include "plugins/volume/volume_seams.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plugins/volume/volume_constants.h"

extern char** environ;

namespace volume {

namespace {

VolumeSeams machineSeams() {
  VolumeSeams s;
  s.fstabPath = kFstabPath;
  s.mountTablePath = kMountTablePath;
  s.byUuidDir = kByUuidDir;
  s.byLabelDir = kByLabelDir;
  return s;
}

}  // namespace

VolumeSeams& seams() {
  static VolumeSeams s = machineSeams();
  return s;
}

void resetSeams() { seams() = machineSeams(); }

std::string devicePath(const char* name) {
  std::string path = name != nullptr ? name : "";
  const std::string& root = seams().deviceRoot;
  if (!root.empty() && path.rfind("/dev/", 0) == 0) return root + path.substr(4);
  return path;
}

std::string canonicalName(const std::string& name) {
  if (!seams().deviceRoot.empty() && name.rfind("/dev/", 0) == 0) return name;
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) != nullptr) return resolved;
  return name;
}

int runCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  if (seams().runCommand != nullptr) return seams().runCommand(argv);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace volume
