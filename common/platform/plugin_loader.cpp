// Finding and loading the plug-in libraries: the directory and candidate
// lists, the safety checks on both, dlopen with immediate binding.
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/core_constants.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/dir_scan.h"
#include "common/platform/file_systems.h"
#include "common/platform/plugin_table.h"

namespace {

constexpr char kPluginsDirName[] = "plugins";

// The users whose files a plug-in may come from: root and the owner of the
// running program (who installed it). Anyone else, and anyone who can write
// a file or directory that is not theirs, could make a set-uid client run
// their code.
bool trustedOwner(uid_t owner) {
  if (owner == 0) return true;
  struct stat program;
  return stat("/proc/self/exe", &program) == 0 && program.st_uid == owner;
}

bool safeEntry(const struct stat& info) {
  return trustedOwner(info.st_uid) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

piNameList* newName(const char* text, size_t size) {
  auto* node = static_cast<piNameList*>(vltCalloc(1, sizeof(piNameList), __FILE__, __LINE__));
  if (node == nullptr) return nullptr;
  node->name = static_cast<char*>(vltCalloc(1, size, __FILE__, __LINE__));
  if (node->name == nullptr) {
    vltFree(node, __FILE__, __LINE__);
    return nullptr;
  }
  core::copyBounded(node->name, size, text);
  return node;
}

// The "libPi*" entries of one opened directory, appended at *tail in
// directory order; false when the list cannot grow.
bool collectCandidates(const char* dirName, DIR* dir, piNameList**& tail, int& count) {
  struct dirent entry;
  struct dirent* result = nullptr;
  while (psReadDir(dir, &entry, &result) == 0 && result != nullptr) {
    if (fnmatch(kPiNamePattern, entry.d_name, 0) != 0) continue;
    if (count == kPiMaxPlugins) {
      trLogPrintf(__FILE__, __LINE__, TR_FS, "More than %d plug-ins in %s; %s is not loaded.\n",
                  kPiMaxPlugins, dirName, entry.d_name);
      continue;
    }
    char path[kPiDirSize + 256 + 2];
    snprintf(path, sizeof path, "%s/%s", dirName, entry.d_name);
    piNameList* node = newName(path, strlen(path) + 1);
    if (node == nullptr) return false;
    *tail = node;
    tail = &node->next;
    ++count;
  }
  return true;
}

}  // namespace

void piFreeNameList(piNameList* list) {
  while (list != nullptr) {
    piNameList* next = list->next;
    vltFree(list->name, __FILE__, __LINE__);
    vltFree(list, __FILE__, __LINE__);
    list = next;
  }
}

int psGetPluginInstallDir(char* dir) {
  char base[kPiDirSize - sizeof kPluginsDirName];
  psGetBADir(base, sizeof base);
  snprintf(dir, kPiDirSize, "%s%s", base, kPluginsDirName);
  struct stat info;
  // A "plugins" entry that is not a directory stays the answer: opening it
  // fails, which the table records as a directory that cannot be opened.
  if (stat(dir, &info) != 0)
    snprintf(dir, kPiDirSize, "%s/%s", core::kDefaultInstallDir, kPluginsDirName);
  return 0;
}

int psPluginMakeDirList(piNameList** list, uint32_t* status) {
  if (*list != nullptr) {
    *status = kPiStatusDirListExists;
    return 0;
  }
  char dir[kPiDirSize];
  psGetPluginInstallDir(dir);
  piNameList* node = newName(dir, kPiDirSize);
  if (node == nullptr) return 0;
  *list = node;
  return 1;
}

uint8_t psPluginMakeCandidateList(piNameList* dirList, piNameList** candidates, uint32_t* status) {
  if (dirList == nullptr || *candidates != nullptr) {
    *status = kPiStatusCandidateListExists;
    return 0;
  }
  piNameList* list = nullptr;
  piNameList** tail = &list;
  int count = 0;
  for (piNameList* dirNode = dirList; dirNode != nullptr; dirNode = dirNode->next) {
    DIR* dir = opendir(dirNode->name);
    struct stat info;
    bool usable = dir != nullptr && fstat(dirfd(dir), &info) == 0 && S_ISDIR(info.st_mode);
    if (usable && !safeEntry(info)) {
      trLogPrintf(__FILE__, __LINE__, TR_FS,
                  "Plug-in directory %s is writable by group or others or not owned by root or "
                  "the program's owner; no plug-in is loaded from it.\n",
                  dirNode->name);
      usable = false;
    }
    bool listed = usable && collectCandidates(dirNode->name, dir, tail, count);
    if (dir != nullptr) closedir(dir);
    if (!listed) {
      piFreeNameList(list);
      *status = 0xC4000000u + 0x20000u;
      return 0;
    }
  }
  *candidates = list;
  *status = count == 0 ? kPiStatusNoCandidates : 0;
  return static_cast<uint8_t>(count);
}

int psPluginIsValid(const char* path, void** libHandle) {
  *libHandle = nullptr;
  // The directory passed its check, so only root or the owner can replace
  // the file between this look and the load.
  struct stat info;
  if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode) || !safeEntry(info)) {
    trLogPrintf(__FILE__, __LINE__, TR_FS,
                "Plug-in %s is not a regular file owned by root or the program's owner and "
                "closed to writes by group and others; it is not loaded.\n",
                path);
    return 0;
  }
  void* handle = dlopen(path, RTLD_NOW);
  if (handle == nullptr) {
    const char* why = dlerror();
    trLogPrintf(__FILE__, __LINE__, TR_FS, "dlopen() of %s failed.\n", path);
    trLogPrintf(__FILE__, __LINE__, TR_FS, "%s.\n", why != nullptr ? why : "unknown error");
    return 0;
  }
  if (psGetProcAddress(handle, kPiQueryAppName) == nullptr) {
    dlclose(handle);
    return 0;
  }
  *libHandle = handle;
  return 1;
}

void* psGetProcAddress(void* libHandle, const char* name) {
  dlerror();
  void* entry = dlsym(libHandle, name);
  if (entry == nullptr) {
    const char* why = dlerror();
    trLogPrintf(__FILE__, __LINE__, TR_FS, "dlsym() of %s failed.\n", name);
    trLogPrintf(__FILE__, __LINE__, TR_FS, "%s.\n", why != nullptr ? why : "symbol is null");
  }
  return entry;
}

int psPluginUnload(void* libHandle) { return dlclose(libHandle) == 0 ? 0 : -1; }

int psPluginSupported() { return 1; }
int psRawImgSupported() { return 1; }
int psDRCDImgSupported() { return 0; }
void PiTestPlugin() {}
