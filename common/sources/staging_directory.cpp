/*
 * Builds a working directory per process under a staging root and removes those that ended
 * processes left behind. GetStagingDir picks the root from the thread's options, an installed
 * override or the platform default. Both baGetStagingDirectory and baCleanupStagingDirectory start
 * from it and pass it through secureRoot before they create or delete below it. The clean-up lists
 * the root with listEntries, asks gCalls whether the process named by an entry still runs, and
 * dismounts volumes through rkCleanupLingeringMounts before the tree goes. gCalls is shared by the
 * whole process, so replacements must be installed before the calls they should affect.
 */
#include "common/sources/staging_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"
#include "common/options/policy_object.h"
#include "common/platform/dir_scan.h"
#include "common/platform/file_systems.h"
#include "common/platform/mount_table.h"
#include "common/platform/process.h"
#include "common/sources/rk_volumes.h"
#include "common/sources/sources_constants.h"

namespace {

pid_t realPid() { return getpid(); }

// A null defaultRoot makes GetStagingDir ask the platform; the two function pointers are called
// unchecked and so must stay set.
sources::StagingCalls gCalls{realPid, psIsProcessRunning, nullptr};

void logInternal(const char* where, const char* what, int rc, const char* file, int line) {
  char* text = nullptr;
  nlLogMessage(text, 5250, where, what, rc, file, line);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

const clientOptions* currentOptions() { return optGetThreadOptionP(); }

// The root as it must be before anything is made or removed in it: an
// existing real directory of the effective user that nobody else may write
// to. A missing root is made (its parents as utBuildPath makes them, the
// root itself 0700). 0, 106 for any other object, or the creation's code.
int secureRoot(const char* routine, const char* root) {
  // Trailing slashes have to go before lstat: with "link/" the system resolves the link and
  // reports its target, so the symbolic link test further down would not see it.
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // Only a missing root may be created; any other lstat error, such as a parent that cannot be
    // searched, refuses the root.
    if (errno != ENOENT) {
      logInternal(routine, "The staging root cannot be examined.", sources::kStagingUnsafe,
                  __FILE__, __LINE__);
      return sources::kStagingUnsafe;
    }
    const size_t slash = path.find_last_of('/');
    // For "/KVD" the last slash is at 0 and the parent is "/", which needs no creation; a relative
    // name without a slash has no parent to build either.
    if (slash != std::string::npos && slash > 0) {
      const int rc = utBuildPath(path.substr(0, slash).c_str());
      if (rc != 0) {
        logInternal(routine, "The staging root's parent cannot be created.", rc, __FILE__,
                    __LINE__);
        return rc;
      }
    }
    // EEXIST is tolerated because another process may create the root between the lstat and this
    // call. Whatever is there then goes through the same checks as a root that existed from the
    // start.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      const int rc = errno == EACCES ? sources::kStagingUnsafe : -1;
      logInternal(routine, "The staging root cannot be created.", rc, __FILE__, __LINE__);
      return rc;
    }
    // The first lstat failed and left nothing usable in st, so the checks below need this second
    // one.
    if (lstat(path.c_str(), &st) != 0) {
      logInternal(routine, "The staging root cannot be examined.", sources::kStagingUnsafe,
                  __FILE__, __LINE__);
      return sources::kStagingUnsafe;
    }
  }
  // Mode 0755 passes, since 0755 & 022 is 0; 0770 leaves 020 and 0703 leaves 002, and both are
  // refused. The owner is compared with the effective user, the one that file creation uses.
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    logInternal(routine, "The staging root is not a private directory of this user.",
                sources::kStagingUnsafe, __FILE__, __LINE__);
    return sources::kStagingUnsafe;
  }
  return 0;
}

}  // namespace

namespace sources {

void stagingSetCalls(const StagingCalls* calls) {
  // Starting again from the defaults keeps a member of an earlier replacement from surviving into
  // the next one.
  gCalls = StagingCalls{realPid, psIsProcessRunning, nullptr};
  if (calls == nullptr) return;
  if (calls->getPid != nullptr) gCalls.getPid = calls->getPid;
  if (calls->isProcessRunning != nullptr) gCalls.isProcessRunning = calls->isProcessRunning;
  // The pointer is kept, not the text, so the caller's string must outlive the installed calls.
  gCalls.defaultRoot = calls->defaultRoot;
}

}  // namespace sources

int GetStagingDir(char** root) {
  if (root == nullptr || *root != nullptr) {
    logInternal("GetStagingDir", "Invalid parameter passed in.", 109, __FILE__, __LINE__);
    return 109;
  }
  auto* buffer = static_cast<char*>(vltCalloc(1, sources::kStagingPathRoom, __FILE__, __LINE__));
  if (buffer == nullptr) {
    logInternal("GetStagingDir", "No Memory to build path", 102, __FILE__, __LINE__);
    return 102;
  }
  *root = buffer;
  const clientOptions* options = currentOptions();
  if (options != nullptr && options->stagingDirectory[0] != '\0') {
    // The option wins over an installed default root. An option of "/s" gives "/s/KVD/", and the
    // "KVD" part is what later lets the clean-up work on this root.
    snprintf(buffer, sources::kStagingPathRoom, "%s%sKVD%s", options->stagingDirectory, "/", "/");
    return 0;
  }
  if (gCalls.defaultRoot != nullptr) {
    snprintf(buffer, sources::kStagingPathRoom, "%s", gCalls.defaultRoot);
    return 0;
  }
  char* fixed = nullptr;
  const int rc = psGetDefaultStagingDir(&fixed);
  if (rc != 0) {
    logInternal("GetStagingDir", "psGetDefaultStagingDir failed", rc, __FILE__, __LINE__);
    // The buffer is already in *root at this point, which is why callers free root after a failure
    // too.
    return rc;
  }
  snprintf(buffer, sources::kStagingPathRoom, "%s", fixed);
  vltFree(fixed, __FILE__, __LINE__);
  return 0;
}

int baGetStagingDirectory(const char* subDir, int cleanupFirst, char** path) {
  if (subDir == nullptr || path == nullptr || *path != nullptr) {
    logInternal("baGetStagingDirectory", "Invalid parameter passed in.", 109, __FILE__, __LINE__);
    return 109;
  }
  // The clean-up's code is dropped: leftovers that cannot be removed do not stop this process from
  // getting its own directory.
  if (cleanupFirst != 0) (void)baCleanupStagingDirectory();
  char* root = nullptr;
  int rc = GetStagingDir(&root);
  if (rc != 0) {
    if (root != nullptr) vltFree(root, __FILE__, __LINE__);
    return rc;
  }
  char process[32];
  snprintf(process, sizeof process, "psID_%04d", static_cast<int>(gCalls.getPid()));
  // With root "/s/KVD/" (7), "psID_0042" (9) and "sub" (3) the length is 7 + 3 + 255 + 9 = 274.
  // The 255 spare bytes leave room for names below the directory and also cover the joining slash
  // that is not counted here. The check precedes secureRoot so that a path too long leaves nothing
  // created.
  const size_t length = strlen(root) + strlen(subDir) + sources::kStagingNameRoom + strlen(process);
  if (length >= sources::kStagingPathLimit) {
    vltFree(root, __FILE__, __LINE__);
    return 128;
  }
  rc = secureRoot("baGetStagingDirectory", root);
  if (rc != 0) {
    vltFree(root, __FILE__, __LINE__);
    return rc;
  }
  // The length includes the spare room, so the joined path, its slash and the terminator fit
  // easily.
  auto* out = static_cast<char*>(vltCalloc(1, length + 1, __FILE__, __LINE__));
  if (out == nullptr) {
    vltFree(root, __FILE__, __LINE__);
    logInternal("baGetStagingDirectory", "No Memory to build tempPath", 102, __FILE__, __LINE__);
    return 102;
  }
  snprintf(out, length + 1, "%s%s%s%s", root, process, "/", subDir);
  vltFree(root, __FILE__, __LINE__);
  rc = utBuildPath(out);
  if (rc != 0) {
    char what[1400];
    snprintf(what, sizeof what, "utBuildPath('%s') failed", out);
    logInternal("baGetStagingDirectory", what, rc, __FILE__, __LINE__);
    vltFree(out, __FILE__, __LINE__);
    return rc;
  }
  const size_t n = strlen(out);
  // A sub-directory given as "w/" comes back without its slash; one slash at most is removed.
  if (n > 0 && out[n - 1] == '/') out[n - 1] = '\0';
  *path = out;
  return 0;
}

namespace {

// The entries of directory (ending with "/"), dirs and other objects, in a
// pool the caller destroys. 0, 115 or 102.
int listEntries(const char* routine, const char* directory, int* pool, S_DirEntNode** dirs,
                S_DirEntNode** objs, std::string* fullDir) {
  fileSpec_t* spec = parseFullQName(directory, nullptr);
  if (spec == nullptr) {
    char what[1400];
    snprintf(what, sizeof what, "parseFullQName('%s') returned NULL .\n", directory);
    logInternal(routine, what, 115, __FILE__, __LINE__);
    return 115;
  }
  *pool = vltpCreate(4, __FILE__, __LINE__);
  // Callers start with pool at 0 and destroy it when it is above 0, so failures before and after
  // this point need no separate signal.
  if (*pool <= 0) {
    fmDeleteFileSpec(spec);
    logInternal(routine, "No Memory for memPool", 102, __FILE__, __LINE__);
    return 102;
  }
  policyObject_t* policy = new_PolicyObject(optGetThreadOptionP());
  if (policy == nullptr) {
    fmDeleteFileSpec(spec);
    logInternal(routine, "No Memory for polP", 102, __FILE__, __LINE__);
    // The pool stays in *pool here; the caller destroys it on the error path.
    return 102;
  }
  // The name is copied into fullDir while spec still exists, because spec is deleted before the
  // return.
  const char* full = fmGetFullName(spec);
  *fullDir = full != nullptr ? full : directory;
  (void)fioGetDirEntries2(policy, *pool, *pool, spec, dirs, objs, kCliFuncBackup, 0, nullptr, 0, 0,
                          0, 1, nullptr, CLBackup, nullptr);
  delete_PolicyObject(policy);
  fmDeleteFileSpec(spec);
  return 0;
}

bool isLink(const std::string& path) {
  char target[1026];
  return psIsFSSymLink(path.c_str(), target) == 1;
}

}  // namespace

int baCleanupStagingDirectory(void) {
  char* root = nullptr;
  int rc = GetStagingDir(&root);
  if (rc != 0) {
    if (root != nullptr) vltFree(root, __FILE__, __LINE__);
    return rc;
  }
  std::string rootPath = root;
  vltFree(root, __FILE__, __LINE__);
  // A root without the marker may be a directory shared with other data, so it is left alone
  // before anything is examined.
  if (rootPath.find("KVD") == std::string::npos) return 0;
  struct stat st {};
  // Nothing was ever staged under a root that does not exist yet.
  {
    std::string bare = rootPath;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    // This must come before secureRoot, which would create the missing root just to find it empty.
    if (lstat(bare.c_str(), &st) != 0 && errno == ENOENT) return 0;
  }
  rc = secureRoot("baCleanupStagingDirectory", rootPath.c_str());
  if (rc != 0) return rc;
  int pool = 0;
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* objs = nullptr;
  std::string fullDir;
  rc = listEntries("baCleanupStagingDirectory", rootPath.c_str(), &pool, &dirs, &objs, &fullDir);
  if (rc != 0) {
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
    return rc;
  }
  int result = 0;
  // The marker is tested again on the parsed name, since that is the form the listing worked with.
  if (fullDir.find("KVD") != std::string::npos) {
    // Entry names begin with "/", so the base loses its slashes: "/s/KVD" + "/psID_0007".
    std::string base = rootPath;
    while (!base.empty() && base.back() == '/') base.pop_back();
    for (S_DirEntNode* list : {dirs, objs}) {
      for (S_DirEntNode* e = list; e != nullptr; e = e->next) {
        if (strstr(e->name, "psID_") == nullptr) continue;
        // "/psID_" is six characters; the process id follows.
        const pid_t pid = strlen(e->name) > 6 ? static_cast<pid_t>(atol(e->name + 6)) : 0;
        // "/psID_0042" gives 42. The caller's own directory survives this way too, as its process
        // is running.
        if (pid > 0 && gCalls.isProcessRunning(pid) != 0) continue;
        const std::string path = base + e->name;
        // Following a link would dismount and delete in a tree outside the staging root.
        if (isLink(path)) continue;
        // Volumes still mounted below are dismounted first, so that the
        // removal never walks into them.
        (void)rkCleanupLingeringMounts((path + "/" + "kvdRapidkeepDir" + "/").c_str());
        result = psFileRemoveDirEx(path.c_str());
      }
    }
  }
  // Both lists live in the pool, so it may go only after the last entry has been used.
  vltpDestroy(pool, __FILE__, __LINE__);
  return result;
}

int rkCleanupLingeringMounts(const char* directory) {
  if (directory == nullptr) return 109;
  const std::string dir = directory;
  // All three markers must be in the path, which confines the walk to a process's repository
  // directory. The recursion only appends to the path, so deeper calls pass this test as well.
  if (dir.find("kvdRapidkeepDir") == std::string::npos || dir.find("KVD") == std::string::npos ||
      dir.find("psID_") == std::string::npos)
    return 0;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return 0;  // nothing was mounted there
  int pool = 0;
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* objs = nullptr;
  std::string fullDir;
  int rc = listEntries("rkCleanupLingeringMounts", directory, &pool, &dirs, &objs, &fullDir);
  if (rc != 0) {
    if (rc == 115 && TR_CONFIG)
      trPrintf(__FILE__, __LINE__, "rkCleanupLingeringMounts() RC_UNEXPECTED_ERROR.\n");
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
    return rc;
  }
  int result = 0;
  for (S_DirEntNode* list : {dirs, objs}) {
    for (S_DirEntNode* e = list; e != nullptr; e = e->next) {
      // The directory already ends with "/", so the slash that starts an entry name is skipped to
      // avoid a double one.
      const char* name = e->name[0] == '/' ? e->name + 1 : e->name;
      const std::string path = dir + name;
      if (isLink(path)) continue;
      // A one-character name is taken as a mount point, but only below all four levels, as in
      // "RKPol_p/RKVol_v/letters/RKTS_1/C". Longer names are entered only when they carry one of
      // the level markers, so unrelated directories are not searched.
      if (strlen(name) == 1) {
        if (path.find("RKPol_") != std::string::npos && path.find("RKVol_") != std::string::npos &&
            path.find("letters") != std::string::npos && path.find("RKTS_") != std::string::npos)
          result = rkEndOffloadMount(path.c_str());
      } else if (strstr(name, "RKPol_") != nullptr || strstr(name, "RKVol_") != nullptr ||
                 strstr(name, "letters") != nullptr || strstr(name, "RKTS_") != nullptr) {
        // The trailing slash is required, because the callee joins entry names directly to its
        // argument. Each level lists into its own pool.
        result = rkCleanupLingeringMounts((path + "/").c_str());
      }
    }
  }
  vltpDestroy(pool, __FILE__, __LINE__);
  return result;
}
