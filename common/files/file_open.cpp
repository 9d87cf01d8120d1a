// HlOpen and HlClose, and the open-file registry they keep: the thread
// manager's key-2 thread data holds the name a thread has open for writing
// or locked reading, tested and set together under fioMutex.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/core/anchor.h"
#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/thread_manager.h"
#include "common/files/attrib.h"
#include "common/files/file_answers.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/files/files_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_systems.h"

namespace {

constexpr int kRcNoMemory = 102;
// Serves two cases: another thread holds the name in the registry, or open answered EINVAL.
constexpr int kRcHeld = 106;
constexpr int kRcBadArgument = 109;
constexpr int kRcBadHandle = 110;
constexpr int kRcSocket = 172;
constexpr int kRcRefused = 204;
constexpr int kRcBusy = 933;
constexpr int kRegistryKey = 2;
constexpr uint16_t kFlagBit11 = 0x0800;
// An existing file of this many bytes or more is truncated rather than overwritten in place.
constexpr uint64_t kInPlaceLimit = 1000000;
// Linux grants this flag to the file's owner or a privileged caller and answers EPERM to others,
// which openObject handles with a second try.
constexpr int kOpenNoAtime = O_NOATIME;  // 0x40000

// Incremented before use, so the first handle gets number 1; atomic because makeHandle runs
// outside fioMutex.
std::atomic<uint32_t> hlSequence{0};
std::atomic<files::beforeOpenHook_t> beforeOpen{nullptr};
// A write open needs only the file system's basic type, which is kept per
// mount point while the mount table stays the same (no statvfs per file).
int basicTypeOnly(fileSpec_t* spec, fioStatFSInfo* info) {
  uint16_t code = 0;
  int rc = fioStatFSBasicType(spec, &code);
  if (rc == 0) info->fsBasicType = code;
  return rc;
}

// Never null, since setStatFsCall puts basicTypeOnly in place of a null call; openFile therefore
// calls it without a test.
std::atomic<files::statFsCall_t> statFsCall{basicTypeOnly};

// Must name the same modes that openFlagsFor opens with O_RDONLY: HlOpen demands attributes and
// reports a size on the strength of this test.
bool isReadMode(uint16_t mode) { return mode == 1 || mode == 8 || mode == 16 || mode == 128; }
// Asked both when opening and when closing, so that an entry made by openFile is removed by
// HlClose. A mode added here takes part in both.
bool registers(uint16_t mode) { return mode == 2 || mode == 4 || mode == 8; }

// Null while there is no anchor; registerName then succeeds without an entry and unregisterName
// does nothing.
Thread_o* registry() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
}

// Scoped hold of fioMutex. Outside the mutex's init and destroy the pointer is null and the guard
// does nothing. The pointer is kept in the object so that the mutex released is the one acquired,
// even if the global changes meanwhile.
class FioLock {
 public:
  FioLock() : mutex_(fioMutex()) {
    if (mutex_ != nullptr) pkAcquireMutex(mutex_);
  }
  ~FioLock() {
    if (mutex_ != nullptr) pkReleaseMutex(mutex_);
  }
  FioLock(const FioLock&) = delete;
  FioLock& operator=(const FioLock&) = delete;

 private:
  MutexDesc* mutex_;
};

// 0, or 106 when another thread holds the name. The calling thread's earlier
// entry, if any, is replaced.
int registerName(const char* name) {
  Thread_o* mgr = registry();
  if (mgr == nullptr) return 0;
  FioLock lock;
  if (mgr->matchString(mgr, kRegistryKey, name) != 0) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "HlOpen: file %s locked by another thread.\n", name);
    return kRcHeld;
  }
  // Copied before the earlier entry is removed, so running out of memory leaves that entry as it
  // was.
  char* copy = StrDup(name);
  if (copy == nullptr) return kRcNoMemory;
  mgr->removeTSDdata(mgr, kRegistryKey);
  mgr->setTSD(mgr, copy, kRegistryKey);
  return 0;
}

// No name is passed: whatever entry the calling thread has goes. A handle that registered must
// therefore be closed on the thread that opened it.
void unregisterName() {
  Thread_o* mgr = registry();
  if (mgr == nullptr) return;
  FioLock lock;
  mgr->removeTSDdata(mgr, kRegistryKey);
}

// Step 1: the open flags of the mode, or -1 for a mode without any.
int openFlagsFor(uint16_t mode, const fileSpec_t* spec, const Attrib* attr, const char* name,
                 uint64_t existingSize) {
  switch (mode) {
    case 1:
    case 8:
    case 16:
    case 128:
      // O_NONBLOCK keeps the open from waiting, as it would on a FIFO without a writer.
      return O_RDONLY | O_NONBLOCK;
    case 4:
      // O_EXCL makes an existing name fail with EEXIST, so mode 4 never touches a file that is
      // already there.
      return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    case 32:
    case 256:
      // These two modes never get as far as openat, because openFile answers them from the
      // data-management session; the flags are just recorded in the handle.
      return O_WRONLY | O_NOFOLLOW;
    case 2: {
      bool sparse = attr != nullptr && (attr->flags & kAttribFlagSparse) != 0;
      // Without a write check the file may not exist, hence O_CREAT. Sparse data always truncates:
      // zero blocks are skipped when written, and in a file kept in place the old bytes would show
      // through there.
      if (spec->accessChecked == 0 || sparse) return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
      uint64_t restored = attr != nullptr ? attr->size : 0;
      // In place needs an old size no larger than the new one, below the limit, and a resident
      // file. With 10000 bytes to restore, an old size of 4096 qualifies and one of 20000 is
      // truncated. The residency call comes last, so it is made just for files that pass the size
      // tests.
      if (existingSize <= restored && existingSize < kInPlaceLimit && smIsFileResident(name) == 1)
        return O_WRONLY | O_NOFOLLOW;
      return O_WRONLY | O_TRUNC | O_NOFOLLOW;
    }
    default:
      return -1;
  }
}

// Carries one open through its steps. What an error path has to undo is recorded here: the
// descriptor and the registry entry.
struct OpenState {
  fileSpec_t* spec;
  const Attrib* attr;
  uint16_t mode;
  const char* name;
  int flags;
  uint32_t createMode;
  uint32_t aclResetDue = 0;
  int fd = -1;
  void* dmHandle = nullptr;
  bool registered = false;
};

// The open itself; below a marked destination root the parent is resolved
// without following links and the leaf is opened with O_NOFOLLOW.
int openObject(OpenState& s, int flags, int* error) {
  // A nonzero return means the parent directory could not be resolved. A failed open returns 0
  // with s.fd at -1 and the errno in *error, so callers have to look at both.
  int dirFd = AT_FDCWD;
  std::string leaf;
  if ((flags & O_ACCMODE) != O_RDONLY) {
    int rc = fioOpenSpecParent(s.spec, s.name, &dirFd, &leaf);
    if (rc != 0) return rc;
  } else {
    leaf = s.name;
  }
  if (files::beforeOpenHook_t hook = beforeOpen.load()) hook(s.name);
  // The mask drops the set-id and sticky bits from the created file: 04755 is created as 0755,
  // less the umask. The full mode is applied at close.
  int fd = openat(dirFd, leaf.c_str(), flags | O_CLOEXEC, s.createMode & 0777);
  *error = fd < 0 ? errno : 0;
  // The owner-only flag is dropped for a file the caller does not own.
  if (fd < 0 && (flags & kOpenNoAtime) != 0 && *error == EPERM) {
    fd = openat(dirFd, leaf.c_str(), (flags & ~kOpenNoAtime) | O_CLOEXEC, s.createMode & 0777);
    *error = fd < 0 ? errno : 0;
  }
  // Comes after the second try, which still needs dirFd. The errno is already saved in *error and
  // can't be lost here.
  fioCloseParent(dirFd);
  s.fd = fd;
  return 0;
}

// The retry of step 4 on basic type 57: owner write added for the open.
void openWidened(OpenState& s, int* error) {
  // Each early return leaves s.fd at -1 and the first EACCES in *error, so the caller reports the
  // original failure.
  struct stat st {};
  if (fstatat(AT_FDCWD, s.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // For example 0444 becomes 0644 while the file is opened.
  mode_t widened = (st.st_mode & 07777) | S_IWUSR;
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "chmod NSS file  %s to %X\n", s.name, widened);
  if (fchmodat(AT_FDCWD, s.name, widened, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (openObject(s, s.flags | O_CREAT, error) != 0) s.fd = -1;
  // The old permissions return whether or not the open worked. A descriptor already opened for
  // writing keeps its access after the change.
  if (fchmodat(AT_FDCWD, s.name, st.st_mode & 07777, AT_SYMLINK_NOFOLLOW) != 0 && TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "chmod %s to %X failed\n", s.name, st.st_mode & 07777);
}

// Gives up the registry entry before translating the error, so a failed open does not block the
// name for other threads.
int openFailure(OpenState& s, int error) {
  if (s.registered) unregisterName();
  s.registered = false;
  if (error == EBUSY) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "Got EBUSY trying to open the file %s\n", s.name);
    return kRcBusy;
  }
  if (error == EINVAL) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "Got EINVAL from open(), open flag was %d.\n", s.flags);
    return kRcHeld;
  }
  return TransErrno(error, "open");
}

// Mode 8 with fs 0: a whole-file read lock, without waiting.
int lockForReading(OpenState& s) {
  // Start and length stay zero from the initializer, which for fcntl means from the first byte to
  // the end of the file however it grows.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(s.fd, F_SETLK, &lock) == 0) return 0;
  int error = errno;
  // File systems of basic type 2, or a system out of locks, are read without a lock instead of
  // failing.
  if (s.spec->fsBasicType == 2 || error == ENOLCK) return 0;
  close(s.fd);
  s.fd = -1;
  if (s.registered) unregisterName();
  s.registered = false;
  return TransErrno(error, "fcntl");
}

// Step 4 for objects other than devices and FIFOs.
int openFile(OpenState& s, uint16_t kind) {
  uint16_t mode = s.mode;
  if (mode == 32 || mode == 2 || mode == 4) {
    fioStatFSInfo info{};
    int rc = statFsCall.load()(s.spec, &info);
    if (rc != 0) {
      if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "HlOpen: fioStatFS() failed, rc(%d).\n", rc);
      return rc;
    }
    // Stored in the record because the later tests here and in openWidened's condition read it
    // from there. Modes 1 and 8 don't ask and use the type the record already has.
    s.spec->fsBasicType = info.fsBasicType;
    // A restored file has the ACLs of its version and no others: when its
    // stream carries no ACL, the file-data close takes the ACLs it had before
    // (a replaced file keeps its inode) or inherited from its directory back
    // to its mode.
    if (mode == 2 || mode == 4 || info.fsBasicType == files::kFsBasicTypeAclReset) s.aclResetDue = 1;
  }
  if ((mode == 1 || mode == 8) && optionsP != nullptr && optionsP->preserveLastAccessDate == 1 &&
      s.spec->fsBasicType == files::kFsBasicTypeNoAtime)
    s.flags |= kOpenNoAtime;
  if (mode == 2 || mode == 4) {
    // Refused before the name is registered or the file opened, so nothing needs undoing.
    if (s.attr != nullptr && (s.attr->flags & kFlagBit11) != 0) return kRcRefused;
    // A directory succeeds with descriptor -1; the handle then carries just its name and
    // attributes.
    if (kind == kAttrKindDirectory) return 0;
  }
  int session = optionsP != nullptr ? optionsP->dmSessionId : 0;
  if (mode == 16) {
    // The descriptor is the session's and is shared, not owned: makeHandle's failure path and
    // HlClose both leave modes 16 and 32 unclosed.
    s.fd = session;
    if (lseek(s.fd, 0, SEEK_SET) < 0 && TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "HLOpen cannot seek(1): %s\n", strerror(errno));
    return 0;
  }
  if (mode == 32) {
    s.fd = session;
    return 0;
  }
  if (mode == 128 || mode == 256) {
    int rc = vltFileOpen(reinterpret_cast<void*>(static_cast<intptr_t>(session)), &s.dmHandle, mode);
    return rc == 0 ? 0 : TransErrno(errno, "dmiFileOpen");
  }
  // Registered before the open: O_TRUNC would otherwise empty a file that another thread is still
  // writing before the conflict was noticed.
  if (registers(mode)) {
    int rc = registerName(s.name);
    if (rc != 0) return rc;
    s.registered = true;
  }
  int error = 0;
  int rc = openObject(s, s.flags, &error);
  if (rc != 0) {
    if (s.registered) unregisterName();
    s.registered = false;
    return rc;
  }
  if (s.fd < 0 && error == EACCES && mode == 2 && s.spec->fsBasicType == files::kFsBasicTypeNoAtime)
    openWidened(s, &error);
  if (s.fd < 0) return openFailure(s, error);
  if (mode == 8 && s.attr != nullptr && s.attr->fs == 0) return lockForReading(s);
  return 0;
}

// Step 5: devices and FIFOs are made, never opened.
int makeNode(OpenState& s) {
  // Tested before the mode, so a socket gives 172 for reading as well as for writing.
  if (IsSocketFile(s.attr)) return kRcSocket;
  if (s.mode != 2 && s.mode != 4) return 0;
  int dirFd = AT_FDCWD;
  std::string leaf;
  int rc = fioOpenSpecParent(s.spec, s.name, &dirFd, &leaf);
  if (rc != 0) return rc;
  // Mode 2 replaces an existing node, and a missing one is fine. Mode 4 skips the removal, so
  // mknodat fails there when the name exists.
  if (s.mode == 2 && unlinkat(dirFd, leaf.c_str(), 0) != 0 && errno != ENOENT) {
    // Saved first, since closing the parent may change errno.
    int error = errno;
    fioCloseParent(dirFd);
    return TransErrno(error, "unlink");
  }
  dev_t device = makedev(s.attr->dep.rdevMajor, s.attr->dep.rdevMinor);
  if (mknodat(dirFd, leaf.c_str(), s.attr->dep.mode, device) != 0) {
    int error = errno;
    fioCloseParent(dirFd);
    return TransErrno(error, "mknod");
  }
  fioCloseParent(dirFd);
  return 0;
}

// Step 6.
int makeHandle(OpenState& s, void** handle) {
  size_t length = strlen(s.name);
  auto* h = static_cast<HlHandle*>(vltMalloc(sizeof(HlHandle) + length + 1, __FILE__, __LINE__));
  if (h == nullptr) {
    // Closes just what this open opened itself; the session's descriptor has to survive.
    if (s.fd >= 0 && s.mode != 16 && s.mode != 32) close(s.fd);
    if (s.registered) unregisterName();
    return kRcNoMemory;
  }
  memset(static_cast<void*>(h), 0, sizeof(HlHandle));
  // The name starts right behind the record, so a single free releases both and path must not be
  // freed on its own.
  char* name = reinterpret_cast<char*>(h + 1);
  memcpy(name, s.name, length + 1);
  h->eyeCatcher = kHlEyeCatcher;
  h->seqNum = ++hlSequence;
  h->mode = s.mode;
  h->openFlags = static_cast<uint32_t>(s.flags);
  h->createMode = s.createMode;
  // Joins the two 32-bit halves: high 1 and low 0 give 4294967296 bytes.
  h->existingSize = (static_cast<uint64_t>(s.spec->accessResult1) << 32) | s.spec->accessResult2;
  if (s.attr != nullptr)
    h->attrib = *s.attr;
  else
    h->flags |= kHlNoAttrib;
  h->aclResetDue = s.aclResetDue;
  h->fd = s.fd;
  h->dmHandle = s.dmHandle;
  h->path = name;
  h->destRootLen = s.spec->destRootLen;
  *handle = h;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "HlOpen:    file successfully opened: seqNum = %ld\n",
             static_cast<long>(h->seqNum));
  return 0;
}

}  // namespace

namespace files {
void setBeforeOpenHook(beforeOpenHook_t hook) { beforeOpen.store(hook); }
// A null call restores the default lookup.
void setStatFsCall(statFsCall_t call) { statFsCall.store(call != nullptr ? call : basicTypeOnly); }
}  // namespace files

// Checks arguments, name and mode before anything on disk changes, then makes a node or opens the
// object, and builds the handle last. *handle stays null on each failure past the first check.
int HlOpen(fileSpec_t* spec, Attrib* attr, uint16_t mode, void* /*pfrInfo*/, uint64_t* size, void** handle) {
  if (handle == nullptr || spec == nullptr) return kRcBadArgument;
  *handle = nullptr;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return kRcNoMemory;
  bool reading = isReadMode(mode);
  // A file sent as a subfile delta is read from its delta file, with the
  // delta's size.
  const bool delta = reading && spec->deltaSent == 1 && spec->deltaFileName != nullptr &&
                     spec->deltaFileName[0] != '\0';
  // From here on the delta file's name is the one opened, traced and stored in the handle.
  if (delta) name = spec->deltaFileName;
  const uint64_t deltaSize = (static_cast<uint64_t>(spec->deltaSize.hi) << 32) | spec->deltaSize.lo;
  uint64_t existing = (static_cast<uint64_t>(spec->accessResult1) << 32) | spec->accessResult2;
  int flags = openFlagsFor(mode, spec, attr, name, existing);
  if (flags < 0) return kRcBadArgument;
  if (reading) {
    if (attr == nullptr) {
      if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "HlOpen: Received a NULL attrib pointer\n");
      return kRcBadArgument;
    }
    // Set before the open, so the caller has the size even when the open then fails.
    if (size != nullptr) *size = delta ? deltaSize : attr->size;
  }
  if (TR_FILEOPS) {
    trPrintf(__FILE__, __LINE__, "HlOpen: Opening %s for %s...\n", name, reading ? "reading" : "writing");
    if (!reading)
      trPrintf(__FILE__, __LINE__, "HlOpen: File will%s be truncated.\n", (flags & O_TRUNC) != 0 ? "" : " not");
  }
  OpenState s{spec, attr, mode, name, flags, 0};
  // Together with the test for reading, modes 2 and 4 are left; the rest keep a create mode of 0.
  bool createsWithMode = mode == 1 || mode == 2 || mode == 4 || mode == 8 || mode == 16 || mode == 128;
  if (!reading && createsWithMode && attr != nullptr) s.createMode = attr->dep.mode;
  // Without attributes the object is treated as an ordinary file.
  uint16_t kind = attr != nullptr ? static_cast<uint16_t>(attr->type & kAttrKindMask) : kAttrKindFile;
  int rc = kind == kAttrKindDevice ? makeNode(s) : openFile(s, kind);
  if (rc != 0) return rc;
  rc = makeHandle(s, handle);
  // The stream's file data is the delta: its blocks carry the delta's size.
  if (rc == 0 && delta && (static_cast<HlHandle*>(*handle)->flags & kHlNoAttrib) == 0)
    static_cast<HlHandle*>(*handle)->attrib.size = deltaSize;
  return rc;
}

int HlClose(void* handle) {
  auto* h = static_cast<HlHandle*>(handle);
  if (h == nullptr || h->eyeCatcher != kHlEyeCatcher) return kRcBadHandle;
  int rc = 0;
  if (h->mode == 128 || h->mode == 256) {
    if (vltFileClose(h->dmHandle) != 0) rc = TransErrno(errno, "dmiFileClose");
  } else if (h->mode != 16 && h->mode != 32 && h->fd >= 0 && h->special == 0) {
    if (h->tempPermissions != 0) {
      if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "HlClose: Setting permanent permissions for file %s: mode = 0x%x\n",
                 h->path, h->attrib.dep.mode);
      fchmod(h->fd, h->attrib.dep.mode & 07777);
    }
    // A failed close is reported, but the handle is freed all the same and must not be closed
    // again.
    if (close(h->fd) != 0) rc = TransErrno(errno, "close");
  }
  // After the descriptor is closed, so that no other thread can register the name while this one
  // still has the file open.
  if (registers(h->mode)) unregisterName();
  h->eyeCatcher = kHandleClosed;
  vltFree(h, __FILE__, __LINE__);
  return rc;
}
