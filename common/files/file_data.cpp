/*
 * Moves file data between a caller's buffer and an already opened low-level handle, and finishes
 * files that were written. FileOpen wraps that handle in a FileHandle, FileRead and FileWrite
 * advance its position, and FileClose settles the size, a trailing hole and the attributes before
 * freeing the wrapper. The mode stored in the low-level handle picks the path: plain descriptor
 * I/O, seeking past bytes already present, or the vltFile calls. Blocks of zeros may be seeked
 * over instead of written, and kFhLastWasHole carries that fact from one write to the next and on
 * to FileClose.
 */
#include "common/files/file_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/attrib_set_calls.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_hooks.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcWrongDirection = 106;
constexpr int kRcBadHandle = 110;
constexpr int kRcAborted = 830;
constexpr int kRcReadInvalid = 152;
constexpr int kRcReadTranslated = 164;
constexpr int kRcWriteTranslated = 165;
// Same number as kRcWrongDirection, so a caller cannot tell the two apart by the code alone.
constexpr int kRcDenied = 106;
constexpr int kRcReadOnlyFs = 158;

// Atomic, so that opens on different threads draw distinct numbers; the first handle gets 1.
std::atomic<uint32_t> fhSequence{0};

bool isReadMode(uint16_t mode) { return mode == 1 || mode == 8 || mode == 16 || mode == 128; }
bool isWriteMode(uint16_t mode) { return mode == 2 || mode == 4 || mode == 32 || mode == 256; }

// Gives null for a null pointer, a wrong eye catcher or a handle with no low-level part; the
// callers turn that into kRcBadHandle.
FileHandle* handleOf(void* mech) {
  auto* fh = static_cast<FileHandle*>(mech);
  return fh != nullptr && fh->eyeCatcher == kFileHandleEyeCatcher && fh->lowLevel != nullptr ? fh : nullptr;
}

// A file opened in place keeps the old bytes wherever a hole would be left.
bool openedInPlace(const HlHandle* hl) { return hl->mode == 2 && (hl->openFlags & O_TRUNC) == 0; }

// TransErrno can yield 164, which is replaced by 165 for writes; FileRead maps the same 164 to
// 152.
int writeError(int error) {
  int rc = TransErrno(error, "write");
  return rc == kRcReadTranslated ? kRcWriteTranslated : rc;
}

// All len bytes, across short writes.
int writeAll(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, len);
    if (n < 0) {
      // An interrupted call wrote nothing, so it is repeated with buf and len unchanged. After a
      // short write, say 6 of 10 bytes, the loop goes on with the remaining 4.
      if (errno == EINTR) continue;
      return writeError(errno);
    }
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Seeking past the end does not make the file longer by itself, which is why FileClose has to
// write a final byte after a trailing hole.
int skip(int fd, uint32_t len) { return lseek(fd, static_cast<off_t>(len), SEEK_CUR) < 0 ? TransErrno(errno, "lseek") : 0; }

// Step 3 of FileWrite: the pieces, aligned to the file position, that are
// all zero are skipped; runs of the others go out in one write.
int writeWithHoles(FileHandle* fh, const char* buf, uint32_t len) {
  const uint32_t block = fh->holeBlockSize;
  int fd = fh->lowLevel->fd;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "FileWrite: Need to check for possible sparse holes at position %lld...%lld\n",
             static_cast<long long>(fh->position), static_cast<long long>(fh->position + len));
  uint32_t done = 0;
  uint32_t runStart = 0;
  uint32_t runLength = 0;
  // Writes the pending run of data pieces. It has to run before each seek in the loop, since the
  // run belongs at the current descriptor offset.
  auto flush = [&]() -> int {
    int rc = runLength > 0 ? writeAll(fd, buf + runStart, runLength) : 0;
    runLength = 0;
    return rc;
  };
  // Bytes left in the block that holds the current position. With a block of 4096 and position
  // 10000, 10000 % 4096 is 1808 and head is 2288. At an aligned position head equals block and
  // both branches are passed over; a buffer that does not reach beyond head is handled by the loop
  // as a single piece.
  uint32_t head = block - static_cast<uint32_t>(fh->position % block);
  if (head < block && head < len && (fh->flags & kFhLastWasHole) == 0) {
    // The rest of a block whose start went out as data.
    runStart = 0;
    // The head is not written yet: it opens the run, and data pieces that follow directly are
    // joined to it.
    runLength = head;
    fh->flags &= ~kFhLastWasHole;
    done = head;
  } else if (head < block && head < len) {
    // The rest of a skipped block is tested like a block.
    if (IsItSparse(buf, 0, head)) {
      // kFhLastWasHole is already set on this branch and stays set, as the hole simply continues.
      int rc = skip(fd, head);
      if (rc != 0) return rc;
    } else {
      runLength = head;
      fh->flags &= ~kFhLastWasHole;
    }
    done = head;
  }
  while (done < len) {
    uint32_t piece = len - done < block ? len - done : block;
    if (IsItSparse(buf, done, piece)) {
      int rc = flush();
      if (rc == 0) rc = skip(fd, piece);
      if (rc != 0) return rc;
      fh->flags |= kFhLastWasHole;
    } else {
      // Pieces in a run are adjacent in buf, so its start and length describe it fully.
      if (runLength == 0) runStart = done;
      runLength += piece;
      fh->flags &= ~kFhLastWasHole;
    }
    done += piece;
  }
  return flush();
}

// The first failure of the attribute calls, as FIOChgAttrib reports them.
int attributeError(int error, const char* call) {
  // These two errors get fixed codes in place of the general translation.
  if (error == EPERM) return kRcDenied;
  if (error == EROFS) return kRcReadOnlyFs;
  return TransErrno(error, call);
}

// Step 4 of FileClose: times, owner and mode of a written file, through its
// descriptor (or, for a device or FIFO, its name without following links).
int putAttributes(const HlHandle* hl) {
  const Attrib& a = hl->attrib;
  int dirFd = AT_FDCWD;
  std::string leaf;
  // Without a descriptor the file is reached through its parent directory and leaf name, and dirFd
  // must then be released at the end.
  bool byName = hl->fd < 0;
  if (byName) {
    int rc = fioOpenParentBeneath(hl->path, hl->destRootLen, &dirFd, &leaf);
    if (rc != 0) return rc;
  }
  int first = 0;
  auto note = [&](int result, const char* call) {
    // Keeps the first failure and lets the later calls still run. errno is read here, so note must
    // directly follow the call it reports on.
    if (result != 0 && first == 0) first = attributeError(errno, call);
  };
  // A descriptor is named by itself: an empty name with AT_EMPTY_PATH.
  platform::attribSetCalls_t calls = platform::attribSetCalls();
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(a.dep.atime);
  times[1].tv_sec = static_cast<time_t>(a.dep.mtime);
  // UTIME_NOW makes the kernel ignore tv_sec and use the current time as access time.
  if (a.oldFormat) times[0].tv_nsec = UTIME_NOW;
  note(byName ? calls.utimesAt(dirFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW)
              : calls.utimesAt(hl->fd, "", times, AT_EMPTY_PATH),
       "utime");
  if (a.dep.depVersion < 3) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "NOT setting extended attributes for %s\n", hl->path);
  } else if (a.dep.depVersion < 5 && TR_FILEOPS) {
    trPrintf(__FILE__, __LINE__, "FileClose: Downlevel attrib struct detected.  %s %s\n",
             "NOT setting file tag attributes for ", hl->path);
  }
  if ((hl->flags & kHlAclWritten) == 0) {
    uid_t euid = geteuid();
    bool ownerSet = false;
    // The mode a file this open created was made with, while no chown has
    // changed it since.
    struct stat made {};
    bool madeKnown = false;
    // The owner is applied just when the process is root or already runs as the recorded owner;
    // otherwise ownerSet stays false and the set-id bits are dropped below.
    if (euid == 0 || euid == a.dep.uid) {
      // A file this open created already has the owner it was made with;
      // when that is the record's, a change would change nothing (a new file
      // has no set-id bit or capability for it to clear) and is left out.
      if (!byName && hl->mode == 4 && fstat(hl->fd, &made) == 0 && made.st_uid == a.dep.uid &&
          made.st_gid == a.dep.gid && (made.st_mode & (S_ISUID | S_ISGID)) == 0) {
        ownerSet = true;
        madeKnown = true;
      } else {
        // Ownership goes before the mode because chown can clear set-id bits, which the chmod
        // below then puts back.
        int result = byName ? calls.chownAt(dirFd, leaf.c_str(), a.dep.uid, a.dep.gid, AT_SYMLINK_NOFOLLOW)
                            : calls.chownAt(hl->fd, "", a.dep.uid, a.dep.gid, AT_EMPTY_PATH);
        note(result, "chown");
        ownerSet = result == 0;
      }
    }
    if (hl->tempPermissions == 0) {
      // For example, a recorded 04755 becomes 0755 when the owner could not be set.
      mode_t mode = a.dep.mode & 07777;
      // Set-id bits go on only for the owner the record names.
      if (!ownerSet) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
      // Made with the mode already (the umask took nothing from it), the
      // file needs no change.
      if (!madeKnown || (made.st_mode & 07777) != mode) {
        int result = byName ? calls.chmodAt(dirFd, leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW) : fchmod(hl->fd, mode);
        note(result, "chmod");
      }
    }
  }
  if (byName) fioCloseParent(dirFd);
  return first;
}

}  // namespace

namespace files {
// Gives other files the same attribute step that FileClose runs.
int putHandleAttributes(const HlHandle* hl) { return putAttributes(hl); }
}  // namespace files

int FileOpen(fileSpec_t* /*spec*/, Attrib* /*attr*/, uint16_t mode, uint64_t* size, void** mech, void* lowLevel) {
  if (mech == nullptr) return 109;
  *mech = nullptr;
  auto* hl = static_cast<HlHandle*>(lowLevel);
  if (hl == nullptr || hl->eyeCatcher != kHlEyeCatcher) return kRcBadHandle;
  if (isReadMode(mode)) {
    uint64_t total = hl->attrib.size;
    if (size != nullptr) *size = total;
    // An empty file yields success with *mech still null, so the caller must test the handle
    // before reading; FileClose answers kRcBadHandle for null.
    if (total == 0) return 0;
  }
  auto* fh = static_cast<FileHandle*>(vltMalloc(sizeof(FileHandle), __FILE__, __LINE__));
  if (fh == nullptr) return kRcNoMemory;
  memset(static_cast<void*>(fh), 0, sizeof *fh);
  fh->eyeCatcher = kFileHandleEyeCatcher;
  fh->seqNum = ++fhSequence;
  fh->flags = kFhHolesAllowed | kFhFirstWrite;
  // Nothing sets this flag again later, so the handle writes its zeros out in full for as long as
  // it lives.
  if (openedInPlace(hl)) fh->flags &= ~kFhHolesAllowed;
  fh->holeBlockSize = kHoleBlockSize;
  if (psIsSpecialFile() != 0) fh->flags |= kFhSpecial;
  // The wrapper borrows hl: FileClose frees the wrapper but neither closes the descriptor nor
  // frees hl.
  fh->lowLevel = hl;
  if (TR_FILEOPS) {
    trPrintf(__FILE__, __LINE__, "FileOpen: Opening %s for %s...\n", hl->path,
             isReadMode(mode) ? "reading" : "writing");
    trPrintf(__FILE__, __LINE__, "FileOpen:    file successfully opened: seqNum = %ld\n",
             static_cast<long>(fh->seqNum));
  }
  *mech = fh;
  return 0;
}

int FileRead(void* mech, void* buf, uint32_t len, uint32_t* got) {
  FileHandle* fh = handleOf(mech);
  if (fh == nullptr) return kRcBadHandle;
  if (got != nullptr) *got = 0;
  HlHandle* hl = fh->lowLevel;
  if (!isReadMode(hl->mode)) return kRcWrongDirection;
  ssize_t n = 0;
  if (hl->mode == 128) {
    // Starts at 0 because vltFileRead may return success without storing a count.
    uint32_t count = 0;
    if (vltFileRead(hl->dmHandle, buf, len, &count) != 0) return TransErrno(errno, "read");
    n = count;
  } else {
    do n = read(hl->fd, buf, len);
    while (n < 0 && errno == EINTR);
  }
  if (n < 0) {
    // Saved at once, since the trace calls below may change errno.
    int error = errno;
    if (error == ECONNABORTED) {
      if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "FileRead: Received file accessed ECONNABORTED: %s\n", hl->path);
      return kRcAborted;
    }
    if (error == EINVAL) {
      if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "FileRead: received EINVAL errno from read\n");
      return kRcReadInvalid;
    }
    int rc = TransErrno(error, "read");
    return rc == kRcReadTranslated ? kRcReadInvalid : rc;
  }
  fh->position += static_cast<uint64_t>(n);
  if (got != nullptr) *got = static_cast<uint32_t>(n);
  return 0;
}

int FileWrite(void* mech, void* buf, uint32_t len, uint32_t* written) {
  FileHandle* fh = handleOf(mech);
  if (fh == nullptr) return kRcBadHandle;
  if (written != nullptr) *written = 0;
  HlHandle* hl = fh->lowLevel;
  if (!isWriteMode(hl->mode)) return kRcWrongDirection;
  const char* data = static_cast<const char*>(buf);
  int rc = 0;
  if (hl->mode == 256) {
    uint32_t count = 0;
    rc = vltFileWrite(hl->dmHandle, data, len, &count) != 0 ? writeError(errno) : 0;
  } else if (hl->mode == 32) {
    uint64_t present = optionsP != nullptr ? optionsP->dmDataSize : 0;
    assert(present != 0 && "mode 32 needs the session's data size");
    // With 8192 bytes present, a 4096-byte buffer at position 4096 is skipped and the next one is
    // written. A buffer that crosses the boundary is written whole.
    rc = fh->position + len <= present ? skip(hl->fd, len) : writeAll(hl->fd, data, len);
  } else {
    if ((fh->flags & kFhFirstWrite) != 0) {
      fh->flags &= ~kFhFirstWrite;
      // Needs four bytes to look at data[3]. A match in the first buffer turns holes off for the
      // rest of the file.
      if (len > 3 && data[2] == 1 && (data[3] == 7 || data[3] == 8 || data[3] == 11))
        fh->flags &= ~kFhHolesAllowed;
    }
    const Attrib& a = hl->attrib;
    // The buffer probe stands last, so its cost is paid only when the option and the file's record
    // already permit holes.
    bool mayHaveHoles = (fh->flags & kFhHolesAllowed) != 0 && optionsP != nullptr &&
                        optionsP->makeSparseFile == 1 &&
                        ((a.flags & kAttribFlagSparse) != 0 || a.oldFormat != 0) &&
                        bufferMayContainSparse(data, len, fh->holeBlockSize);
    if (mayHaveHoles) {
      rc = writeWithHoles(fh, data, len);
    } else {
      rc = writeAll(hl->fd, data, len);
      // A flag left over from an earlier hole would make FileClose overwrite the last data byte
      // with a zero.
      fh->flags &= ~kFhLastWasHole;
    }
  }
  // On failure position and *written do not advance, though part of the buffer may already have
  // reached the file.
  if (rc != 0) return rc;
  fh->position += len;
  if (written != nullptr) *written = len;
  return 0;
}

int FileClose(void* mech) {
  FileHandle* fh = handleOf(mech);
  if (fh == nullptr) return kRcBadHandle;
  HlHandle* hl = fh->lowLevel;
  // The first failure is what the caller gets; the later steps and the freeing of the handle
  // happen regardless.
  int first = 0;
  if (hl->aclResetDue != 0 && (hl->flags & kHlAclWritten) == 0) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "FileClose: ACL Reset Trigger\n");
    psStructACLReset(hl->path, hl->fd);
    hl->aclResetDue = 0;
  }
  // New content shorter than the old would leave old bytes at the end: with 10000 bytes existing
  // and 6000 received, the file is cut to 6000.
  if (openedInPlace(hl) && hl->fd >= 0 && fh->position < hl->existingSize) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "FileClose: Bytes received %s does not match file size %s for file %s.\n",
               std::to_string(fh->position).c_str(), std::to_string(hl->existingSize).c_str(), hl->path);
    if (ftruncate(hl->fd, static_cast<off_t>(fh->position)) != 0) first = TransErrno(errno, "ftruncate");
  }
  if ((fh->flags & kFhLastWasHole) != 0 && (fh->flags & kFhHolesAllowed) != 0 && hl->mode != 256) {
    // The skipped tail counts only once a byte ends the file.
    static const char zero = 0;
    // Steps back one byte and writes a zero there: a hole ending at 8192 gets its byte at 8191,
    // making the size 8192. The flag is set after at least one skipped byte, so there is room to
    // step back.
    int rc = lseek(hl->fd, -1, SEEK_CUR) < 0 ? TransErrno(errno, "lseek") : writeAll(hl->fd, &zero, 1);
    if (first == 0) first = rc;
  }
  if ((hl->mode == 2 || hl->mode == 4) && (hl->flags & kHlNoAttrib) == 0) {
    // Comes after the truncation and the final byte, because both would change the modification
    // time set here.
    int rc = putAttributes(hl);
    if (first == 0) first = rc;
  }
  fh->eyeCatcher = kHandleClosed;
  vltFree(fh, __FILE__, __LINE__);
  return first;
}

bool IsItSparse(const char* buf, uint32_t offset, uint32_t len) {
  if (len == 0) return false;
  const char* p = buf + offset;
  // Checking both ends first rejects most data blocks without scanning them.
  if (p[0] != 0 || p[len - 1] != 0) return false;
  for (uint32_t i = 1; i + 1 < len; ++i)
    if (p[i] != 0) return false;
  return true;
}

// A cheap probe of first and last bytes, with blocks counted from the start of the buffer rather
// than from the file position. True is just a hint, since writeWithHoles tests each piece in full;
// false means that the buffer is written out as it is.
bool bufferMayContainSparse(const char* buf, uint32_t len, uint16_t block) {
  if (len == 0 || block == 0) return false;
  if (len <= block) return buf[0] == 0 && buf[len - 1] == 0;
  for (uint32_t start = 0; start + block < len; start += block)
    if (buf[start] == 0 && buf[start + block - 1] == 0) return true;
  return false;
}
