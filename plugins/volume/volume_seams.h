// The places where the volume and device layer meets the machine, gathered
// so that tests can stand in for them: the device root (a directory under
// which regular files stand for the /dev nodes), the tables and the sysroot
// of the device scan, the runner of mount and umount, the system calls of
// the data path, the step between the unlink and the create of a restore
// file, and the free-space map of a mounted file system. These are test
// seams, never options: a process that does not set them gets the machine's
// own files, calls and commands.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace volume {

// A run of free space of a file system, in bytes from its start.
struct FreeRun {
  uint64_t start;
  uint64_t length;
};

struct VolumeSeams {
  // Empty: /dev names are the machine's. Else "/dev/x" is ROOT/x.
  std::string deviceRoot;
  std::string fstabPath;
  std::string mountTablePath;
  std::string byUuidDir;
  std::string byLabelDir;
  // Prefix of /proc/partitions and /sys/block; empty for the machine's.
  std::string sysRoot;
  // Runs the argument vector (argv[0] is the program) and gives its exit
  // code, or -1 when it could not run. Null: posix_spawnp and a wait.
  int (*runCommand)(const std::vector<std::string>& argv) = nullptr;
  // The system calls of the data path; null: the real ones.
  int (*openCall)(const char* path, int flags, mode_t mode) = nullptr;
  ssize_t (*readCall)(int fd, void* buffer, size_t length) = nullptr;
  ssize_t (*writeCall)(int fd, const void* buffer, size_t length) = nullptr;
  // Runs between the unlink and the create of a restore file.
  void (*afterUnlink)(const char* path) = nullptr;
  // The free runs of the file system mounted at the path: 0, or an error
  // number (ENOTTY and EOPNOTSUPP: the file system gives no map). Null:
  // FS_IOC_GETFSMAP.
  int (*freeSpaceMap)(const char* mountPoint, std::vector<FreeRun>* runs) = nullptr;
};

// The seams in force; resetSeams() gives back the machine's.
VolumeSeams& seams();
void resetSeams();

// The path to open or stat for a device or file name.
std::string devicePath(const char* name);
// The name without symbolic links when it can be resolved (and is not a
// device name under a device root), else the name itself.
std::string canonicalName(const std::string& name);
// Runs the command through the seam or posix_spawnp; its exit code or -1.
int runCommand(const std::vector<std::string>& argv);

}  // namespace volume
