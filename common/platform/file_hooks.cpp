#include "common/platform/file_hooks.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/acl.h"
#include "common/platform/errno_translate.h"

namespace {

constexpr int kRcNullArgument = 109;

// The extended attribute under which the kernel keeps a directory's default
// ACL; libacl's own removal of a default ACL takes it away by this name.
constexpr char kDefaultAclAttribute[] = "system.posix_acl_default";

// Errors after which nothing is reset and nothing is reported: a file system
// without ACLs, a process that is neither root nor the object's owner.
bool leftAlone(int error) { return error == ENOTSUP || error == ENOSYS || error == EPERM; }

int resetFailure(int error, const char* call) {
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLReset: %s failed, errno=%d\n", call, error);
  return leftAlone(error) ? 0 : TransErrno(error, call);
}

// The reset on an open object: the minimal access ACL of its mode; on a
// directory also no default ACL.
int resetOpenObject(int fd) {
  // The common object, with its mode bits only, costs one look.
  int extended = platform::psAclExtended(nullptr, fd);
  if (extended == 0) return 0;
  if (extended < 0) return resetFailure(errno, "acl_extended_fd");
  struct stat st {};
  if (fstat(fd, &st) != 0) return resetFailure(errno, "fstat");
  acl_t minimal = acl_from_mode(st.st_mode);
  if (minimal == nullptr) return resetFailure(errno, "acl_from_mode");
  int rc = acl_set_fd(fd, minimal);
  int error = errno;
  acl_free(minimal);
  if (rc != 0) return resetFailure(error, "acl_set_fd");
  if (S_ISDIR(st.st_mode) && fremovexattr(fd, kDefaultAclAttribute) != 0 && errno != ENODATA)
    return resetFailure(errno, "fremovexattr");
  return 0;
}

std::atomic<int> subfileSeam{0};
std::atomic<int> writeFaultCountdown{0};

// mkdir -p with mode 0700 for every directory it creates.
int makeCacheDirectory(const char* path) {
  char work[4096];
  size_t n = std::strlen(path);
  if (n >= sizeof work) return TransErrno(ENAMETOOLONG, "mkdir");
  std::memcpy(work, path, n + 1);
  for (size_t i = 1; i <= n; ++i) {
    if (work[i] != '/' && work[i] != '\0') continue;
    char keep = work[i];
    work[i] = '\0';
    if (mkdir(work, 0700) != 0 && errno != EEXIST) return TransErrno(errno, "mkdir");
    work[i] = keep;
  }
  struct stat st {};
  if (stat(path, &st) != 0) return TransErrno(errno, "stat");
  if (!S_ISDIR(st.st_mode)) return TransErrno(ENOTDIR, "mkdir");
  return 0;
}

}  // namespace

void psSetSubfileSeam(int on) { subfileSeam.store(on != 0 ? 1 : 0); }
int psSubfileSeamOn(void) { return subfileSeam.load(); }
void psSetSubfileWriteFault(int n) { writeFaultCountdown.store(n > 0 ? n : 0); }
int psSubfileWriteFails(void) {
  int left = writeFaultCountdown.load();
  while (left > 0) {
    if (writeFaultCountdown.compare_exchange_weak(left, left - 1)) return left == 1 ? 1 : 0;
  }
  return 0;
}

int psDeltaCompressSupported(void) { return psSubfileSeamOn(); }
int psDcMakeCachePath(const char* path) {
  if (!psSubfileSeamOn()) return 0;
  if (path == nullptr || path[0] == '\0') return kRcNullArgument;
  return makeCacheDirectory(path);
}
int psDcMakeDirList(...) { return 0; }
int psDcGetVerificationPath(char* /*buffer*/, int /*size*/) { return kRcNoDeltaCache; }
int psDcGetDefaultCachePath(char* /*buffer*/, int /*size*/) { return kRcNoDeltaCache; }

int psFileCaseDirectory(const char* /*path*/, char* /*output*/) { return kRcNotSupported; }
int psFileRemoveEx(const char* /*directory*/, const char* /*pattern*/) { return kRcNotSupported; }
int psFileRenameEx(const char* from, const char* to, int replace) {
  if (!psSubfileSeamOn()) return kRcNotSupported;
  if (from == nullptr || to == nullptr) return kRcNullArgument;
  if (replace == 0) {
    // A hard link refuses an existing target atomically; the old name then goes.
    if (link(from, to) != 0) return TransErrno(errno, "link");
    if (unlink(from) != 0) return TransErrno(errno, "unlink");
    return 0;
  }
  if (rename(from, to) != 0) return TransErrno(errno, "rename");
  return 0;
}
int psFileEnumEntries(const char* /*directory*/, const char* /*pattern*/, int /*recursive*/,
                      void** /*list*/, int /*mode*/) {
  return kRcNotSupported;
}

int psFileGetDirSize(const char* /*path*/, int /*flag*/, uint32_t* count, uint64_t* size) {
  if (count != nullptr) *count = 0;
  if (size != nullptr) *size = 0;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "psFileGetDirSize(): function not implemented on platform\n");
  return kRcNotImplemented;
}

int psFileGetFileSize(const char* /*path*/, uint64_t* /*size*/) { return 0; }
int psFileGetTime(const char* path, void* times) {
  if (!psSubfileSeamOn()) return 0;
  if (path == nullptr || times == nullptr) return kRcNullArgument;
  struct stat st {};
  if (stat(path, &st) != 0) return TransErrno(errno, "stat");
  auto* t = static_cast<psFileTimes*>(times);
  t->access = st.st_atim;
  t->modify = st.st_mtim;
  return 0;
}
int psFileSetTime(const char* path, const void* times) {
  if (!psSubfileSeamOn()) return 0;
  if (path == nullptr || times == nullptr) return kRcNullArgument;
  const auto* t = static_cast<const psFileTimes*>(times);
  struct timespec both[2] = {t->access, t->modify};
  if (utimensat(AT_FDCWD, path, both, 0) != 0) return TransErrno(errno, "utimensat");
  return 0;
}
int psFileRename(const char* /*oldName*/, const char* /*newName*/) { return 0; }
int psFileSeek(int /*fd*/, int32_t /*offset*/, int /*origin*/) { return 0; }
int psFileSeek64(int /*fd*/, int64_t /*offset*/, int /*origin*/) { return 0; }

int psGetAllocationGranularity(void) {
  if (!psSubfileSeamOn()) return 0;
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<int>(page) : 4096;
}
int psCreateFileMap(...) { return -1; }
void* psFileMap(int fd, uint64_t offset, uint64_t length, int write) {
  if (!psSubfileSeamOn() || fd < 0 || length == 0) {
    errno = EINVAL;
    return nullptr;
  }
  void* at = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ,
                  write ? MAP_SHARED : MAP_PRIVATE, fd, static_cast<off_t>(offset));
  return at == MAP_FAILED ? nullptr : at;
}
void* psFileMapEx(...) { return nullptr; }
void* psFileMapView(...) { return nullptr; }
void psFileUnmap(void* address, uint64_t length) {
  if (!psSubfileSeamOn() || address == nullptr || length == 0) return;
  munmap(address, length);
}

int psIsHardLink(fileSpec_t* /*spec*/, void* /*list*/) { return 0; }
int psIsFSCaseInsensitive(const char* /*fsTypeName*/) { return 0; }

int psSupportsLanFree(void) { return 1; }
int psSupportsImage(void) { return 1; }
int psSupportsNas(void) { return 1; }
namespace {
// No snapshot provider exists on this platform; tests turn support on to
// drive the snapshot plug-ins they load.
std::atomic<bool> snapshotSupportForTests{false};
}  // namespace

int psSupportsSnapshot(void) { return snapshotSupportForTests.load() ? 1 : 0; }

void psSetSnapshotSupportForTests(bool on) { snapshotSupportForTests.store(on); }

int psIsFileSystemEfsEnabled(...) { return 0; }
int psEfsEncryptionApplies(...) { return 0; }
int psModAttrToSend(fileSpec_t* /*spec*/, Attrib* /*attrib*/) { return 0; }
int psCheck4EfsEquivalence(...) { return 0; }
int psOpen4rawEfs(...) { return 0; }
int setExtendedAttributes(...) { return 0; }

int psIsSpecialFile(...) { return 0; }

int psSetSystemObjectSpec(...) { return 0; }
int psSetVolStatusBits(fileSpec_t* /*spec*/) { return 0; }
int psIsNSSVolume(fileSpec_t* /*spec*/) { return 0; }
int psIsDRSupported(...) { return 0; }
int psImageRebootMachine(...) { return 0; }
void psConstructDRFSName(char* /*name*/) {}

int psCuUtConvertFromHFS(char* /*name*/, int /*part*/) { return 0; }
int psCuUtConvertFromHFS(wchar_t* /*name*/, int /*part*/) { return 0; }
int psCuUtConvertToHFS(char* /*name*/, int /*part*/) { return 0; }
int psCuUtConvertToHFS(wchar_t* /*name*/, int /*part*/) { return 0; }

int psACLOpen(...) { return 0; }
int psACLClose(...) { return 0; }
int psStructACLReset(const char* path, int fd) {
  if (fd >= 0) return resetOpenObject(fd);
  if (path == nullptr) return kRcNullArgument;
  // A directory only: O_DIRECTORY refuses any other object before it is
  // opened (a device is never opened here), O_NOFOLLOW a link.
  int own = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return 0;
    return resetFailure(errno, "open");
  }
  int rc = resetOpenObject(own);
  close(own);
  return rc;
}

int psInitPerformanceCounterData(...) { return 0; }
void psReportPerformanceCounterData(...) {}
void psCleanupPerformanceCounterData(...) {}
