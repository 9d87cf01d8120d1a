#include "common/platform/file_hooks.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

}  // namespace

int psDeltaCompressSupported(void) { return 0; }
int psDcMakeCachePath(const char* /*path*/) { return 0; }
int psDcMakeDirList(...) { return 0; }
int psDcGetVerificationPath(char* /*buffer*/, int /*size*/) { return kRcNoDeltaCache; }
int psDcGetDefaultCachePath(char* /*buffer*/, int /*size*/) { return kRcNoDeltaCache; }

int psFileCaseDirectory(const char* /*path*/, char* /*output*/) { return kRcNotSupported; }
int psFileRemoveEx(const char* /*directory*/, const char* /*pattern*/) { return kRcNotSupported; }
int psFileRenameEx(const char* /*from*/, const char* /*to*/, int /*replace*/) {
  return kRcNotSupported;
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
int psFileGetTime(const char* /*path*/, void* /*times*/) { return 0; }
int psFileSetTime(const char* /*path*/, const void* /*times*/) { return 0; }
int psFileRename(const char* /*oldName*/, const char* /*newName*/) { return 0; }
int psFileSeek(int /*fd*/, int32_t /*offset*/, int /*origin*/) { return 0; }
int psFileSeek64(int /*fd*/, int64_t /*offset*/, int /*origin*/) { return 0; }

int psGetAllocationGranularity(void) { return 0; }
int psCreateFileMap(...) { return -1; }
void* psFileMap(...) { return nullptr; }
void* psFileMapEx(...) { return nullptr; }
void* psFileMapView(...) { return nullptr; }
void psFileUnmap(...) {}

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
