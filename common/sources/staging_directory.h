// The client's staging directories: a working directory per process,
// "psID_" and the process id (at least four digits) under the staging root,
// and the removal of those that processes now gone left behind.
//
// The staging root is STAGINGDIRECTORY followed by "/KVD/", or the
// platform's default root. Before anything is made or removed under it, the
// root must be a real directory (no symbolic link) owned by the effective
// user and writable by nobody else; a missing root is created with mode
// 0700. Any other root gives 106 and message 5250, and nothing is changed.
#pragma once

#include <sys/types.h>

// The staging root (a new string of 1279 bytes that the caller frees with
// vltFree) in *root: 0; 109 for a null or already set pointer; 102; the
// default root's code.
int GetStagingDir(char** root);
// The process's staging directory with the sub-directory under it, created
// with its parents, in *path (a new string, vltFree it; no trailing "/"):
// 0; 109 for a null argument or a path already set; 128 when root, process
// part, sub-directory and 255 bytes of room reach 1280; 106 for an unsafe
// root; 102; the directory creation's code. cleanupFirst runs
// baCleanupStagingDirectory before.
int baGetStagingDirectory(const char* subDir, int cleanupFirst, char** path);
// Removes every "psID_" directory under the root whose process is gone, and
// the repository mounts it held; running processes' directories and symbolic
// links stay, and a root without "KVD" in its name is never cleaned. The code
// of the last removal, 0 when nothing was removed; 115 when the root cannot
// be parsed; 106 for an unsafe root; 102.
int baCleanupStagingDirectory(void);
// Dismounts the repository mounts left under a process's staging
// directory (directory ends with "/"), walking the policy, volume, letter
// and time-stamp levels below it. 0 or the last dismount's code; 115.
int rkCleanupLingeringMounts(const char* directory);

namespace sources {

// What the staging directories ask of the process, replaceable for tests.
struct StagingCalls {
  pid_t (*getPid)();
  int (*isProcessRunning)(pid_t pid);
  const char* defaultRoot;  // null: the platform's default staging directory
};
// Installs calls (null restores the process's own); unset members keep
// theirs.
void stagingSetCalls(const StagingCalls* calls);

}  // namespace sources
