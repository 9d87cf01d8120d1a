/*
 * Checks, creates, deletes, renames and re-times objects named by a file specification, and
 * reports failures as client codes. Deletion, renaming, restore directory creation and the access
 * time reset split a name into parent and last component through fioOpenParentBeneath, act on that
 * component relative to the parent's descriptor, and hand the descriptor back through
 * fioCloseParent. With a destination root length the parent is walked below that root; with zero
 * the whole name is used relative to AT_FDCWD. Two thread-local records let the hold classes keep
 * a root and a parent open between calls, so a descriptor may be borrowed and must not be closed
 * directly.
 */
#include "common/files/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_systems.h"
#include "common/platform/mount_table.h"
#include "common/platform/nfs_safe_stat.h"
#include "common/platform/resolve_beneath.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr int kRcDenied = 106;
constexpr int kRcExists = 108;
constexpr int kRcBadArgument = 109;
constexpr int kRcNameTooLong = 119;
constexpr int kRcNoParent = 124;
constexpr int kRcNotDirectory = 126;
constexpr int kRcPathTooLong = 128;
constexpr int kRcDirNotMade = 167;
constexpr int kRcReadOnly = 907;
constexpr int kRcSearchFailed = 207;
constexpr int kMsgResetFailed = 1800;
constexpr int kMsgDirNotMade = 20523;
constexpr size_t kMaxPath = 1024;
constexpr size_t kMaxComponent = 255;
constexpr size_t kHostNameBytes = 65;

bool isRoot() { return geteuid() == 0; }

// Text beyond 1024 bytes is cut, and the NUL follows it, so out needs room for up to 1025 bytes. A
// null out means the caller does not want the text.
void copyOut(char* out, const std::string& text) {
  if (out == nullptr) return;
  size_t n = text.size() < kMaxPath ? text.size() : kMaxPath;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

// mkdir of path, below the destination root when rootLen marks one.
int makeDirectoryBelow(const char* path, size_t rootLen) {
  int dirFd = AT_FDCWD;
  std::string leaf;
  int rc = fioOpenParentBeneath(path, rootLen, &dirFd, &leaf);
  // A failed walk leaves dirFd at AT_FDCWD, so there is nothing to close here.
  if (rc != 0) return rc;
  // errno is translated before fioCloseParent runs, since the close could overwrite it. An
  // existing directory is reported as an error here; fioMkDirPath decides that it is acceptable.
  rc = mkdirat(dirFd, leaf.c_str(), 0777) == 0 ? 0 : TransErrno(errno, "fioMakeDirectory:mkdir");
  fioCloseParent(dirFd);
  return rc;
}

// fioBuildPath's recursion on a name sized to the name.
int buildPath(const std::string& path) {
  // The deepest directory is tried first, and parents are made only after ENOENT. For /a/b/c with
  // only /a present, the first mkdir fails, the recursion makes /a/b, and the second mkdir makes
  // /a/b/c.
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  struct stat st {};
  // stat follows links, so a symbolic link to a directory counts as the directory.
  if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  if (error != ENOENT) return TransErrno(error, "mkdir");
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return -1;
  // A cut of 0 means the parent is "/", which needs no recursion and would otherwise become an
  // empty name.
  if (cut > 0) {
    int rc = buildPath(path.substr(0, cut));
    if (rc != 0) return rc;
  }
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  error = errno;
  // This is reached with a trailing slash too: for /a/b/ the recursion has already made /a/b, so
  // the second mkdir reports EEXIST. It also covers another process making the directory in
  // between.
  if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return TransErrno(error, "mkdir");
}

// The bytes of the path that belong to the file space (never created).
size_t fileSpacePart(const fileSpec_t* spec) {
  // The result is an offset into the full path, where the component check starts and the upward
  // climb of fioMkDirPath stops. A file space /home in the path /home/a/b gives 5; one that is the
  // delimiter alone gives 0.
  if (spec->fs == nullptr || strcmp(spec->fs, spec->dirDelimiterStr) == 0) return 0;
  if (spec->fsIsVMP != 0 && spec->volume != nullptr) return strlen(spec->volume);
  if (spec->fsIsLocal != 0 && spec->driveLetter != 0) return 2;
  return strlen(spec->fs);
}

bool secureSystemObject(uint32_t type) {
  switch (type) {
    case 0x20: case 0x40: case 0x80: case 0x100: case 0x800: case 0x8000: case 0x20000: case 0x40000:
    case 0x200000:
      return true;
    default:
      return false;
  }
}

// Probe results after which fioMkDirPath tries one level higher. Any other code ends the climb,
// and so does 0, which means an existing object was found.
bool walkOn(int rc) { return rc == 104 || rc == 105 || rc == 106 || rc == 286; }

// The parent a files::ParentHold keeps: the root's bytes and the directory
// below it, and its descriptor (-1 while none is kept).
struct HeldParent {
  // Number of live holds on this thread; a descriptor is kept only while it is above zero.
  int depth = 0;
  int fd = -1;
  std::string root;
  std::string parent;
};
// Being per thread, the record needs no lock, and one thread cannot close a descriptor another is
// using. A hold must therefore end on the thread that began it.
thread_local HeldParent heldParent;

// The root a files::RootHold keeps: its name and its O_PATH descriptor (-1
// while none is kept).
struct HeldRoot {
  int depth = 0;
  int fd = -1;
  std::string root;
  // Whether the real and effective ids were alike when the hold's first
  // existence check asked (they are the program's for its whole loop).
  bool idsKnown = false;
  // Meaningful only while idsKnown is true.
  bool idsAlike = false;
};
thread_local HeldRoot heldRoot;

// The root's descriptor for one walk: the held one when a hold lives and
// names the same root (*own false), else a new one the caller closes.
int rootDescriptor(const std::string& root, bool* own) {
  HeldRoot& held = heldRoot;
  *own = true;
  if (held.depth > 0 && held.fd >= 0 && held.root == root) {
    *own = false;
    return held.fd;
  }
  // O_PATH suffices for a descriptor used only as the base of a walk and needs no read permission
  // on the directory. Without O_NOFOLLOW, a root that is itself a symbolic link is followed.
  int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // On failure errno is still the one from open, which the caller translates. Without a hold the
  // new descriptor belongs to the caller.
  if (fd < 0 || held.depth == 0) return fd;
  // A root of another name replaces the kept one, so a descriptor borrowed earlier is invalid
  // after this call.
  if (held.fd >= 0) close(held.fd);
  held.fd = fd;
  held.root = root;
  *own = false;
  return fd;
}

}  // namespace

// ---- Checks and helpers ---------------------------------------------------

int fioCheckFileAccess(fileSpec_t* spec, uint16_t mode) {
  if (spec == nullptr) return kRcBadArgument;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return kRcNoMemory;
  int error = 0;
  if (mode == 2) {
    // Cleared first, so a failed check cannot leave an earlier size marked as current.
    spec->accessChecked = 0;
    struct stat st {};
    if (vltNFSsyscalls(name, 0, &st, kNfsOpStat, error) == 0) {
      // The owner's write bit decides, not access(2), which would let root write to a file whose
      // mode forbids it. Such a file gives 907 to root and 106 to other users.
      if ((st.st_mode & S_IWUSR) != 0) {
        spec->accessChecked = 1;
        uint64_t size = static_cast<uint64_t>(st.st_size);
        // The size is stored as high and low 32-bit halves: 5368709120 bytes become 1 and
        // 1073741824.
        spec->accessResult1 = static_cast<uint32_t>(size >> 32);
        spec->accessResult2 = static_cast<uint32_t>(size);
        return 0;
      }
      int rc = isRoot() ? kRcReadOnly : kRcDenied;
      if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__,
                 isRoot() ? "fioCheckFileAccess: %s is read only. Result code = %d\n"
                          : "fioCheckFileAccess: Access denied to %s. Result code = %d\n",
                 name, rc);
      return rc;
    }
  } else if (access(name, mode) == 0) {
    return 0;
  } else {
    error = errno;
  }
  if (error == ENOENT) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "fioCheckFileAccess: File not found: %s. Result code = %d\n", name, kRcNotFound);
    return kRcNotFound;
  }
  // Errors other than EACCES, such as ENOTDIR or ELOOP, are also reported as not found.
  return error == EACCES ? kRcDenied : kRcNotFound;
}

int fioFileExists(const char* path, int* rc) {
  int code = kRcNotFound;
  int exists = 0;
  if (path != nullptr && path[0] != '\0') {
    if (access(path, R_OK) == 0) {
      code = 0;
      exists = 1;
    } else if (errno == EACCES) {
      code = kRcDenied;
      exists = 1;
    }
  }
  if (rc != nullptr) *rc = code;
  return exists;
}

int fioCheckIsSpecialFS(fileSpec_t* spec) {
  if (spec == nullptr) return 0;
  const char* name = fmGetFullName(spec);
  return name != nullptr && name[0] != '\0' ? psGetFileAccess(spec, name) : 0;
}

bool fioIsSymlinkToNowhere(fileSpec_t* spec) {
  const char* name = spec != nullptr ? fmGetFullName(spec) : nullptr;
  // A copy sized to the name, never a fixed area.
  return name != nullptr && fioUnxIsSymlinkToNowhere(std::string(name).c_str());
}

bool fioUnxIsSymlinkToNowhere(const char* path) {
  if (path == nullptr) return false;
  struct stat st {};
  // The reason for the failure is not examined, so a link that loops or whose target cannot be
  // reached counts as well as one whose target is missing.
  if (stat(path, &st) == 0) return false;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsSocketFile(const Attrib* attr) { return attr != nullptr && S_ISSOCK(attr->dep.mode); }

bool IsVirtual(const char* path) {
  if (path == nullptr || optionsP == nullptr) return false;
  // The comparison is byte for byte: an entry /data matches neither /data/ nor /data/x.
  for (const DomainEntryList* e = optionsP->virtualMountPoints; e != nullptr; e = e->next)
    if (strcmp(e->name, path) == 0) return true;
  return false;
}

int fioCheckIfVmp(const char* path) {
  if (!IsVirtual(path)) return 0;
  // FOLLOWSYMBOLIC is 1 for yes.
  int follow = optionsP != nullptr && optionsP->followSymbolic == 1 ? 1 : 0;
  return fsIsVmpValid(path, follow, 1);
}

int fioCmpObjectName(fileSpec_t*, const char* first, const char* second, Attrib*, Attrib*, char*,
                     int caseSensitive) {
  // Two null names give 1, because second is tested first. Otherwise the sign is that of second
  // against first: first "a" and second "b" give a positive result.
  if (second == nullptr) return 1;
  if (first == nullptr) return -1;
  return caseSensitive == 1 ? strcmp(second, first) : strcasecmp(second, first);
}

// realpath in place of changing the process's directory, which every other
// thread would see.
int fioFileSpaceExpand(const char* in, char* out) {
  if (in == nullptr || out == nullptr) return 0;
  const char* prefix = nullptr;
  const char* rest = nullptr;
  if (strncmp(in, "/.:/", 4) == 0) {
    prefix = "/.:/";
    // The rest keeps the slash that ends the prefix, so "/.:/a/b" leaves "/a/b" to be appended to
    // the resolved directory.
    rest = in + 3;
  } else if (strncmp(in, "/:/", 3) == 0) {
    prefix = "/:/";
    rest = in + 2;
  }
  if (prefix == nullptr) return 0;
  char* resolved = realpath(prefix, nullptr);
  if (resolved == nullptr) return 0;
  // A prefix that resolves to "/" adds nothing, since the rest already begins with a slash and the
  // name would start with two.
  std::string expanded = std::string(strcmp(resolved, "/") == 0 ? "" : resolved) + rest;
  free(resolved);
  // An expansion that does not fit with its NUL is not copied, and out keeps what it held.
  if (expanded.size() < PATH_MAX) memcpy(out, expanded.c_str(), expanded.size() + 1);
  return 0;
}

void fioStartKey(char* buf) {
  if (buf == nullptr) return;
  if (gethostname(buf, kHostNameBytes) != 0) buf[0] = '\0';
  // gethostname need not terminate a name it had to cut, so the last byte is always set. buf must
  // hold 65 bytes.
  buf[kHostNameBytes - 1] = '\0';
}

int fioFopen(const char* path, const char* mode, fioStruct* file) {
  if (path == nullptr || mode == nullptr || file == nullptr) return -1;
  file->stream = fopen(path, mode);
  return file->stream != nullptr ? 0 : -1;
}
int fioFclose(fioStruct* file) {
  if (file == nullptr || file->stream == nullptr) return -1;
  int rc = fclose(file->stream);
  // Clearing the pointer makes a second close return -1 and lets the other wrappers fail cleanly
  // instead of using a closed stream.
  file->stream = nullptr;
  return rc;
}
size_t fioFwrite(const void* buf, size_t size, size_t count, fioStruct* file) {
  return file != nullptr && file->stream != nullptr ? fwrite(buf, size, count, file->stream) : 0;
}
size_t fioFread(void* buf, size_t size, size_t count, fioStruct* file) {
  return file != nullptr && file->stream != nullptr ? fread(buf, size, count, file->stream) : 0;
}
int fioFseek(fioStruct* file, int64_t offset, int whence) {
  return file != nullptr && file->stream != nullptr ? fseeko(file->stream, static_cast<off_t>(offset), whence) : -1;
}
int fioFputs(const char* text, fioStruct* file) {
  return file != nullptr && file->stream != nullptr ? fputs(text, file->stream) : EOF;
}
char* fioFgets(char* buf, int size, fioStruct* file) {
  return file != nullptr && file->stream != nullptr ? fgets(buf, size, file->stream) : nullptr;
}
int fioFflush(fioStruct* file) {
  return file != nullptr && file->stream != nullptr ? fflush(file->stream) : EOF;
}

// ---- Deletion and directories ---------------------------------------------

int fioDelete(fileSpec_t* spec) {
  if (spec == nullptr) return kRcBadArgument;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return kRcNoMemory;
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioDelete: Deleting file '%s'\n", name);
  Attrib attr{};
  // With 0 for following, the attributes describe a link itself and not its target.
  int rc = fioGetAttrib(spec, &attr, 0);
  if (rc != 0) return rc;
  // A link is excluded even when its kind says directory, because AT_REMOVEDIR on a symbolic link
  // fails with ENOTDIR; it has to be unlinked.
  bool directory = (attr.type & kAttrKindMask) == kAttrKindDirectory &&
                   (attr.type & kAttrPlaceMask) != kAttrPlaceSymLink;
  int dirFd = AT_FDCWD;
  std::string leaf;
  rc = fioOpenSpecParent(spec, name, &dirFd, &leaf);
  if (rc != 0) return rc;
  if (unlinkat(dirFd, leaf.c_str(), directory ? AT_REMOVEDIR : 0) != 0)
    rc = TransErrno(errno, directory ? "rmdir" : "unlink");
  fioCloseParent(dirFd);
  return rc;
}

int fioDirDelete(fileSpec_t* spec) { return fioDelete(spec); }

void fioDeleteIfNeeded(fileSpec_t* spec, fileSpec_t* other) {
  if (spec == nullptr || other == nullptr) return;
  Attrib attr{};
  if (fioGetAttrib(spec, &attr, 0) == 0 && (attr.type & kAttrPlaceMask) == kAttrPlaceSymLink) fioDelete(spec);
}

int fioMakeDirectory(const char* path, int /*secure*/) {
  if (path == nullptr || path[0] == '\0') return kRcBadArgument;
  // A root length of 0 makes this a plain mkdir of the whole path, with links in its parents
  // followed.
  return makeDirectoryBelow(path, 0);
}

int fioBuildPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  return buildPath(path);
}

int fioMkDirPath(fileSpec_t* spec, char* failedPath) {
  if (spec == nullptr) return kRcBadArgument;
  const char* full = fmGetFullPath(spec);
  if (full == nullptr) return kRcNoMemory;
  std::string path = full;
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioMkDirPath(): Making path %s\n", path.c_str());
  fmGetFullName(spec);  // brings fnIsRoot up to date
  if (spec->fnIsRoot != 0) return 0;
  if (path.size() > kMaxPath) return kRcPathTooLong;
  const char delimiter = spec->dirDelimiter != 0 ? spec->dirDelimiter : '/';
  const size_t fsPart = fileSpacePart(spec);
  // A component longer than the file system allows is named, not probed.
  for (size_t start = fsPart; start < path.size();) {
    size_t end = path.find(delimiter, start);
    if (end == std::string::npos) end = path.size();
    // The search starts at the file space, so the delimiter after it yields an empty component,
    // which passes. 255 bytes are accepted and 256 are refused.
    if (end - start > kMaxComponent) {
      copyOut(failedPath, path.substr(start, end - start));
      return kRcNameTooLong;
    }
    start = end + 1;
  }
  bool secure = secureSystemObject(spec->systemObjectType);
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "bIsSecure = %d\n", secure ? 1 : 0);

  // The climb rewrites the path and file name at each level, so it works on a copy and leaves the
  // caller's specification unchanged.
  fileSpec_t* probe = fmCopyFileSpec(spec);
  if (probe == nullptr) return kRcNoMemory;
  probe->mntPntFlag = 0;
  // The full name leaves out a file space that is the delimiter alone.
  const size_t fsLength =
      spec->fs == nullptr || strcmp(spec->fs, spec->dirDelimiterStr) == 0 ? 0 : strlen(spec->fs);
  int follow = optionsP != nullptr && optionsP->followSymbolic == 1 ? 1 : 0;
  std::vector<std::string> missing;  // deepest first
  std::string current = path;
  Attrib attr{};
  int rc = 0;
  // Climbs until something exists. With file space /home and path /home/a/b/c where only /home/a
  // exists, it probes /a/b/c, /a/b and /a below the file space, and missing ends as /home/a/b/c,
  // /home/a/b.
  for (;;) {
    std::string hl = current.size() > fsLength ? current.substr(fsLength) : std::string();
    if (fmSetPathName(probe, hl.c_str()) != 0 || fmSetFileName(probe, "") != 0) {
      rc = kRcNoMemory;
      break;
    }
    rc = fioGetAttrib(probe, &attr, follow);
    if (!walkOn(rc)) break;
    size_t cut = current.find_last_of(delimiter);
    if (cut == std::string::npos) {
      rc = rc == kRcSearchFailed ? kRcSearchFailed : kRcNoParent;
      break;
    }
    missing.push_back(current);
    current.resize(cut);
    if (current.size() <= fsPart) {
      // The file space itself is not made: it exists, or the probes failed.
      if (rc == 104 || rc == 105) rc = 0;
      // attr was not filled in for the file space, so its type is set by hand to pass the
      // directory test after the loop.
      attr.type = kAttrKindDirectory;
      break;
    }
  }
  if (rc != 0) return rc;
  // The climb ended at an existing object that is not a directory, so nothing can be created below
  // it.
  if ((attr.type & kAttrKindMask) != kAttrKindDirectory) {
    copyOut(failedPath, current);
    return kRcNotDirectory;
  }
  // missing runs from the deepest directory upward, so it is walked backwards to make each parent
  // before its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // The root length goes along, so each directory is created through a walk below the
    // destination root.
    rc = makeDirectoryBelow(it->c_str(), spec->destRootLen);
    // Another process may have made the directory since the probe, which is no failure.
    if (rc == kRcExists) {
      if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioMkDirPath: Directory already exists.\n");
      continue;
    }
    if (rc != 0) {
      trNlsLogPrintf(__FILE__, __LINE__, TR_FILEOPS, kMsgDirNotMade, rc, it->c_str());
      copyOut(failedPath, *it);
      // A refusal while creating becomes 167, which sets it apart from the 106 a denied probe
      // returns.
      return rc == kRcDenied ? kRcDirNotMade : rc;
    }
  }
  return 0;
}

int fioMkRestorePath(fileSpec_t* spec, Attrib* attr) {
  if (spec == nullptr) return kRcBadArgument;
  int rc = fioCheckFileAccess(spec, 0);
  // Only a missing object needs directories. Success and every other code go back unchanged, so 0
  // here can mean that nothing had to be made.
  if (rc != kRcNotFound) return rc;
  // The copy keeps the delimiters and the destination root.
  fileSpec_t* dirs = fmCopyFileSpec(spec);
  if (dirs == nullptr) return kRcNoMemory;
  // A directory object is to be created itself, not only its parents. hl "/a" and ll "/d" become
  // the path "/a/d" with an empty file name, so fioMkDirPath makes d as well.
  if (attr != nullptr && (attr->type & kAttrKindMask) == kAttrKindDirectory) {
    std::string joined = std::string(spec->hl != nullptr ? spec->hl : "") + (spec->ll != nullptr ? spec->ll : "");
    if (fmSetPathName(dirs, joined.c_str()) != 0 || fmSetFileName(dirs, "") != 0) return kRcNoMemory;
  }
  return fioMkDirPath(dirs, nullptr);
}

int fioResetBackupDate(Attrib* saved, fileSpec_t* spec) {
  if (saved == nullptr || spec == nullptr) return 0;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return 0;
  Attrib now{};
  int rc = fioGetAttrib(spec, &now, 0);
  const char* failedStep = nullptr;
  if (rc != 0) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioResetBackupDate(%s): fioGetAttrib: rc=%d\n", name, rc);
    failedStep = "fioGetAttrib";
  } else if (now.dep.atime == saved->dep.atime) {
    return 0;
  } else {
    // The access time only: a file changed while it was read keeps the
    // modification time the change gave it, so the next incremental sees it.
    struct timespec times[2] = {};
    // Only whole seconds are restored; the nanoseconds stay zero from the initializer.
    times[0].tv_sec = static_cast<time_t>(saved->dep.atime);
    times[1].tv_nsec = UTIME_OMIT;
    int dirFd = AT_FDCWD;
    std::string leaf;
    rc = fioOpenSpecParent(spec, name, &dirFd, &leaf);
    // AT_SYMLINK_NOFOLLOW sets the time of a link itself, matching the attributes read above
    // without following.
    if (rc == 0 && utimensat(dirFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) rc = TransErrno(errno, "utime");
    // This is also right after a failed walk, because dirFd is then still AT_FDCWD and is ignored.
    fioCloseParent(dirFd);
    if (rc == 0) return 1;
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioResetBackupDate(%s): FIOChgUtime: rc=%d\n", name, rc);
    failedStep = "FIOChgUtime";
  }
  (void)failedStep;
  char* text = nullptr;
  nlLogMessage(text, kMsgResetFailed, name, "fioResetBackupDate", rc);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return 0;
}

// ---- Below a marked destination root ---------------------------------------

int fioOpenParentBeneath(const char* path, size_t rootLen, int* dirFd, std::string* leaf) {
  if (dirFd == nullptr || leaf == nullptr) return kRcBadArgument;
  *dirFd = AT_FDCWD;
  if (path == nullptr) return kRcBadArgument;
  // rootLen counts bytes of this very name, so path must begin with the root exactly as it was
  // measured.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // The root must end at a component boundary. With rootLen 4 for /dst, /dst/x is below it but
  // /dst2/x is not; the second test accepts a root measured with its trailing slash.
  bool below = rootLen > 0 && name.size() > rootLen &&
               (name[rootLen] == '/' || name[rootLen - 1] == '/');
  if (!below) {
    *leaf = name;
    return 0;
  }
  // Example with rootLen 4: /dst/a/b/c gives root /dst, parent a/b and leaf c, while /dst/c gives
  // an empty parent and leaf c.
  std::string root = name.substr(0, rootLen);
  std::string rest = name.substr(rootLen);
  size_t skip = rest.find_first_not_of('/');
  rest = skip == std::string::npos ? std::string() : rest.substr(skip);
  size_t cut = rest.find_last_of('/');
  std::string parent = cut == std::string::npos ? std::string() : rest.substr(0, cut);
  *leaf = cut == std::string::npos ? rest : rest.substr(cut + 1);
  // The later calls use the leaf without another check, and ".." would lead out of the parent just
  // walked. EXDEV is what openat2 itself reports for a path that leaves its base.
  if (leaf->empty() || *leaf == "." || *leaf == "..") return TransErrno(EXDEV, "openat2");
  HeldParent& held = heldParent;
  // The directory is lent out and stays with the hold; fioCloseParent recognises it and leaves it
  // open.
  if (held.depth > 0 && held.fd >= 0 && held.parent == parent && held.root == root) {
    *dirFd = held.fd;
    return 0;
  }
  bool ownRoot = true;
  int rootFd = rootDescriptor(root, &ownRoot);
  if (rootFd < 0) return TransErrno(errno, "open");
  int fd = platform::psOpenDirBeneath(rootFd, parent.c_str());
  // Saved before the close of the root, which could change errno.
  int error = errno;
  if (ownRoot) close(rootFd);
  if (fd < 0) return TransErrno(error, "openat2");
  // Only the first parent is kept. A different one resolved while it is held belongs to the
  // caller, and fioCloseParent closes it.
  if (held.depth > 0 && held.fd < 0) {
    held.fd = fd;
    held.root = std::move(root);
    held.parent = std::move(parent);
  }
  *dirFd = fd;
  return 0;
}

// Holds may nest: each one only counts, and the descriptor goes when the count returns to zero.
files::ParentHold::ParentHold() { ++heldParent.depth; }

files::ParentHold::~ParentHold() {
  if (--heldParent.depth == 0) files::forgetHeldParent();
}

// The depth is left alone, so a live hold keeps the next parent resolved. A borrowed descriptor
// must no longer be in use when this is called.
void files::forgetHeldParent() {
  HeldParent& held = heldParent;
  if (held.fd >= 0) close(held.fd);
  held.fd = -1;
  held.root.clear();
  held.parent.clear();
}

namespace {

bool realAndEffectiveIdsAlike() {
  HeldRoot& held = heldRoot;
  // Asked once per outermost RootHold, so the ids must not change while one lives.
  if (held.depth > 0 && held.idsKnown) return held.idsAlike;
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  const bool alike = getresuid(&ruid, &euid, &suid) == 0 && ruid == euid &&
                     getresgid(&rgid, &egid, &sgid) == 0 && rgid == egid;
  if (held.depth > 0) {
    held.idsKnown = true;
    held.idsAlike = alike;
  }
  return alike;
}

}  // namespace

int files::fioCheckExistsBeneath(fileSpec_t* spec) {
  // access(2) judges by the real ids but opening the parent by the effective ones, so the two
  // lookups agree only when these are alike. A null specification also goes this way and gets 109.
  if (spec == nullptr || spec->destRootLen == 0 || !realAndEffectiveIdsAlike())
    return fioCheckFileAccess(spec, 0);
  int dirFd = AT_FDCWD;
  std::string leaf;
  // AT_FDCWD after a successful call means the name does not lie below the root, so the ordinary
  // lookup answers.
  if (fioOpenSpecParent(spec, nullptr, &dirFd, &leaf) != 0 || dirFd == AT_FDCWD) {
    fioCloseParent(dirFd);
    return fioCheckFileAccess(spec, 0);
  }
  int found = faccessat(dirFd, leaf.c_str(), F_OK, 0);
  int error = errno;
  fioCloseParent(dirFd);
  if (found == 0) return 0;
  // Only ENOENT is taken as final. For other errors the whole name is looked up, so the caller
  // gets the code that call would give.
  if (error != ENOENT) return fioCheckFileAccess(spec, 0);
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "fioCheckFileAccess: File not found: %s. Result code = %d\n",
             fmGetFullName(spec) != nullptr ? fmGetFullName(spec) : "", kRcNotFound);
  return kRcNotFound;
}

files::RootHold::RootHold() { ++heldRoot.depth; }

files::RootHold::~RootHold() {
  HeldRoot& held = heldRoot;
  if (--held.depth > 0) return;
  if (held.fd >= 0) close(held.fd);
  held.fd = -1;
  held.root.clear();
  // The next outermost hold asks for the ids again.
  held.idsKnown = false;
}

int fioOpenSpecParent(const fileSpec_t* spec, const char* name, int* dirFd, std::string* leaf) {
  if (spec == nullptr) return kRcBadArgument;
  // The cast is needed because fmGetFullName takes a non-const specification.
  if (name == nullptr) name = fmGetFullName(const_cast<fileSpec_t*>(spec));
  if (name == nullptr) return kRcNoMemory;
  return fioOpenParentBeneath(name, spec->destRootLen, dirFd, leaf);
}

void fioCloseParent(int dirFd) {
  // AT_FDCWD is negative, so the first test already skips it. The held parent stays open for later
  // calls.
  if (dirFd >= 0 && !(heldParent.depth > 0 && dirFd == heldParent.fd)) close(dirFd);
}

int fioRenameOver(fileSpec_t* target, const char* from) {
  if (target == nullptr || from == nullptr) return kRcBadArgument;
  const char* name = fmGetFullName(target);
  if (name == nullptr) return kRcNoMemory;
  int toFd = AT_FDCWD;
  std::string toLeaf;
  int rc = fioOpenSpecParent(target, name, &toFd, &toLeaf);
  if (rc != 0) return rc;
  int fromFd = AT_FDCWD;
  std::string fromLeaf;
  // The target's root length is applied to from as well, so from must begin with the same root
  // bytes.
  rc = fioOpenParentBeneath(from, target->destRootLen, &fromFd, &fromLeaf);
  if (rc == 0 && renameat(fromFd, fromLeaf.c_str(), toFd, toLeaf.c_str()) != 0)
    rc = TransErrno(errno, "rename");
  // If the second walk failed, fromFd is still AT_FDCWD and only toFd is closed. Under a
  // ParentHold both may be the same kept descriptor, which neither call closes.
  fioCloseParent(fromFd);
  fioCloseParent(toFd);
  return rc;
}
