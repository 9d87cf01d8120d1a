#include "common/restore/restore_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/lzw.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/platform/files.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/held_dir_attribs.h"
#include "common/restore/restore_name_check.h"
#include "common/restore/restore_object.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcDenied = 106;
constexpr int kRcBadArgument = 109;
constexpr int kRcDiskFull = 111;
constexpr int kRcLinkOnTheWay = 118;  // ELOOP: a symbolic link below the root
constexpr int kRcStreamEnd = 121;
constexpr int kRcNotDirectory = 126;
constexpr int kRcNotLzw = 129;
constexpr int kRcTooWide = 130;
constexpr int kRcNameRefused = 136;
constexpr int kRcAbort = 101;
constexpr int kRcContinue = 140;
constexpr int kRcRetry = 143;
constexpr int kRcSkipReported = 144;
constexpr int kRcSkipped = 159;
constexpr int kRcCloseFailed = 165;
constexpr int kRcFileTooLarge = 166;
constexpr int kRcCorrupt = 176;
constexpr int kRcQuota = 431;
constexpr int kRcInUse = 933;
constexpr int kRcUnparsed = 150;
constexpr int kRcUncheckedKeyBad = 4583;
constexpr int kStatusRestoring = 2;
constexpr int kStatusFailed = 4;
constexpr int kStatusProgress = 10;
constexpr uint32_t kVerbMigrEnd = 0x39;
constexpr uint32_t kVerbEndObjData = 0x51;
constexpr uint32_t kVerbPartialObjData = 0x52;
constexpr uint32_t kVerbFramedData = 0x200;
constexpr uint32_t kVerbEndFramedData = 0x300;
constexpr uint32_t kVerbStreamMarker = 0x400;
constexpr uint32_t kFramedDataOffset = 51;
constexpr uint8_t kKeyCheckBit = 0x80;
constexpr uint16_t kModeReplace = 2;
constexpr uint16_t kModeCreate = 4;
constexpr uint16_t kModeReplaceReadOnly = 0x40;

// Time spent decrypting (11), expanding (10), writing (9) and creating
// directories (3) is charged to its category.
constexpr int kInstrDecrypt = 11;
constexpr int kInstrExpand = 10;
constexpr int kInstrWrite = 9;
constexpr int kInstrMakeDirs = 3;

class Charged {
 public:
  explicit Charged(int category) : category_(category) { instrObj.beginCategory(category); }
  ~Charged() { instrObj.endCategory(category_); }
  Charged(const Charged&) = delete;
  Charged& operator=(const Charged&) = delete;

 private:
  int category_;
};

// The destination a restore::DestinationHold of this thread found to be a
// directory (empty while none is known).
struct HeldDestination {
  int depth = 0;
  std::string dir;
};
thread_local HeldDestination heldDestination;

bool isDirectory(const Attrib& a) { return (a.type & kAttrKindMask) == kAttrKindDirectory; }

// A restored directory's attributes: noted for the end of the restore when
// its consumers share a held list (another stream may still write into the
// directory), else set at once.
int putDirAttributes(RestorePrivObject_t* o, fileSpec_t* dir, Attrib* attrib) {
  if (o->heldDirAttribs != nullptr) return o->heldDirAttribs->hold(dir, *attrib);
  return FIOChgAttrib(dir, attrib);
}

bool endsData(const RestoreData_t* rd) {
  return rd->verbType == kVerbEndObjData || rd->verbType == kVerbEndFramedData ||
         rd->verbType == kVerbStreamMarker;
}

void locateData(RestoreData_t* rd) {
  uint32_t offset = rd->verbType == kVerbFramedData ? kFramedDataOffset : rd->verbHdrLen;
  if (rd->verbBufP == nullptr) {
    rd->dataP = nullptr;
    rd->dataLen = 0;
    return;
  }
  rd->dataP = rd->verbBufP + (offset < rd->verbLen ? offset : rd->verbLen);
  rd->dataLen = rd->verbLen > offset ? rd->verbLen - offset : 0;
}

// Removes what this object wrote, never a file it did not open, nor the
// in-use original.
void deletePartial(RestoreData_t* rd) {
  if (rd->outputMade && !rd->inUseHandled && rd->destSpec != nullptr) fioDelete(rd->destSpec);
  rd->outputMade = 0;
}

// Closes the stream without the rename of an in-use object. A new file
// written beside an existing one is given up: removed, the existing file
// left as it was.
int closeOutput(RestoreData_t* rd) {
  if (rd->outHandle == nullptr) return 0;
  int rc = fioClose(rd->outHandle);
  rd->outHandle = nullptr;
  if (rd->replaceByRename) deletePartial(rd);
  return rc;
}

// The disk or the quota ran out, or the file cannot grow: what was written
// is not the whole object.
bool spaceRanOut(int rc) { return rc == kRcDiskFull || rc == kRcQuota || rc == kRcFileTooLarge; }

// The disk-full handler's answer rc for the object in hand: unless it asks
// for another try, what was written is removed; unless it also stops the
// restore, the object is given up alone.
int giveUpOnFullDisk(RestoreData_t* rd, int rc) {
  if (rc == kRcRetry) return rc;
  closeOutput(rd);
  deletePartial(rd);
  rd->fileOpen = 0;
  rd->objFailed = 1;
  rd->fullDiskFailed = rc == kRcAbort ? 0 : 1;
  return rc;
}

// The verb in hand ends the object's data as complete (abort reason 0): a
// close now finishes the object; any earlier one abandons it.
bool dataEndsInHand(const RestoreData_t* rd) {
  uint32_t at = rd->verbType == kVerbEndObjData      ? 12
                : rd->verbType == kVerbEndFramedData ? 23
                : rd->verbType == kVerbMigrEnd       ? 8
                                                     : 0;
  return at != 0 && rd->verbBufP != nullptr && rd->verbLen > at && rd->verbBufP[at] == 0;
}

// ---- Replacing an existing file by a rename --------------------------------------

// destSpec names the object's own file again, when it still names the new
// file of an earlier open.
void resumeOwnName(RestoreData_t* rd) {
  if (!rd->replaceByRename) return;
  rd->replaceByRename = 0;
  const char* ll = rd->destSpec != nullptr ? rd->destSpec->ll : nullptr;
  if (ll != nullptr && strcmp(ll, rd->replaceNewName) == 0)
    fmSetFileName(rd->destSpec, rd->replaceOwnName);
}

// A regular file with data that replaces an existing regular file of one
// name, which the process may write and whose owner it may set, is written
// to a new name in the same directory: true when destSpec now names it.
// Otherwise nothing changes and the file is replaced in place: a file that
// is read-only, in use or another's keeps its questions, and one of several
// hard links keeps its inode for the others.
bool startReplaceByRename(RestoreData_t* rd) {
  fileSpec_t* dest = rd->destSpec;
  if (!restore::objectAnnouncesData(rd->attrib)) return false;
  Attrib existing{};
  if (fioGetAttrib(dest, &existing, 0) != 0 || (existing.type & kAttrKindMask) != kAttrKindFile ||
      (existing.type & kAttrPlaceMask) == kAttrPlaceSymLink ||
      (existing.type & kAttrTypeHardLinked) != 0)
    return false;
  if (geteuid() != 0 && existing.dep.uid != geteuid()) return false;
  if (fioCheckFileAccess(dest, 2) != 0) return false;
  const char* ll = dest->ll != nullptr ? dest->ll : "";
  const char* dir = fmGetFullPath(dest);
  char name[kPathMax] = {};
  if (strlen(ll) >= sizeof rd->replaceOwnName || dir == nullptr ||
      psGetAccessibleTempName(dir, ll, 0, name) != 0)
    return false;
  const char* base = strrchr(name, '/');
  std::string leaf = std::string("/") + (base != nullptr ? base + 1 : name);
  if (leaf.size() >= sizeof rd->replaceNewName) return false;
  snprintf(rd->replaceOwnName, sizeof rd->replaceOwnName, "%s", ll);
  snprintf(rd->replaceNewName, sizeof rd->replaceNewName, "%s", leaf.c_str());
  if (fmSetFileName(dest, leaf.c_str()) != 0) {
    fmSetFileName(dest, rd->replaceOwnName);
    return false;
  }
  rd->replaceByRename = 1;
  if (TR_RESTORE || TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "rcOpenForRestore: '%s' is written as '%s' and replaces it when whole\n",
             rd->replaceOwnName, leaf.c_str());
  return true;
}

// The close of a replacing object: when it finishes the object and the new
// file is whole (closed well, or with a failure that leaves its data, as an
// attribute failure does) the new file is renamed over the existing one and
// destSpec names it; otherwise the new file is removed and the existing one
// stays as it was. A failed rename leaves the object unusable (165).
int finishReplace(RestoreData_t* rd, int rc, bool finishing) {
  if (finishing && rc != kRcCloseFailed && !spaceRanOut(rc)) {
    const char* full = fmGetFullName(rd->destSpec);
    std::string written = full != nullptr ? full : "";
    fmSetFileName(rd->destSpec, rd->replaceOwnName);
    int moved = written.empty() ? kRcNoMemory : fioRenameOver(rd->destSpec, written.c_str());
    if (moved == 0) {
      rd->replaceByRename = 0;
      return rc;
    }
    if (TR_RESTORE || TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "rcCloseFileHandle: '%s' cannot replace '%s': %d\n", written.c_str(),
               rd->replaceOwnName, moved);
    fmSetFileName(rd->destSpec, rd->replaceNewName);
    rc = kRcCloseFailed;
  }
  deletePartial(rd);
  return rc;
}

std::string rootOf(fileSpec_t* spec, const char* full) {
  size_t n = strlen(full);
  return std::string(full, spec->destRootLen < n ? spec->destRootLen : n);
}

// The server's names and the local name, before anything is made. A local
// name that could not be marked does not lie beneath its root: it is checked
// against that root all the same, never against the server's file space.
int checkName(const RestoreSpec_t* spec, RestoreData_t* rd) {
  const char* full = fmGetFullName(rd->destSpec);
  if (full == nullptr) return kRcNoMemory;
  RsNameRefusal why = rsNameAccepted;
  std::string root = rd->destSpec->destRootLen != 0 ? rootOf(rd->destSpec, full)
                                                    : restore::rcDestRoot(spec, rd->destSpec);
  int rc = rsCheckRestoreName(rd->fsName, rd->hlName, rd->llName, root, full, &why);
  if (rc != 0 && (TR_RESTORE || TR_FILEOPS))
    trPrintf(__FILE__, __LINE__, "rcOpenForRestore: '%s' refused: %s\n", full, rsNameRefusalText(why));
  return rc;
}

// The directory the object names (its path and name joined), in a copy.
fileSpec_t* directorySpec(fileSpec_t* dest) {
  fileSpec_t* dir = fmFileSpecDup(dest);
  if (dir == nullptr) return nullptr;
  std::string joined = std::string(dest->hl != nullptr ? dest->hl : "") + (dest->ll != nullptr ? dest->ll : "");
  if (fmSetPathName(dir, joined.c_str()) != 0 || fmSetFileName(dir, "") != 0) {
    fmDeleteFileSpec(dir);
    return nullptr;
  }
  dir->destRootLen = dest->destRootLen;
  return dir;
}

// A directory reached through a symbolic link that resolves inside the root:
// a specification of the directory itself, else null.
fileSpec_t* linkedDirectoryInsideRoot(fileSpec_t* dir) {
  const char* full = fmGetFullName(dir);
  if (full == nullptr || dir->destRootLen == 0) return nullptr;
  std::string root = rootOf(dir, full);
  char* realRoot = realpath(root.c_str(), nullptr);
  char* realDir = realpath(full, nullptr);
  fileSpec_t* out = nullptr;
  struct stat st {};
  if (realRoot != nullptr && realDir != nullptr && stat(realDir, &st) == 0 && S_ISDIR(st.st_mode)) {
    size_t n = strlen(realRoot);
    if (strncmp(realDir, realRoot, n) == 0 && realDir[n] == '/') {
      out = fmNewFileSpec(realRoot, realDir + n, "");
      if (out != nullptr) out->destRootLen = static_cast<uint32_t>(n);
    }
  }
  free(realRoot);
  free(realDir);
  return out;
}

// fioWrite with the access and in-use questions; a retry reopens and writes
// the same buffer again.
int writeWithRetry(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, uint8_t* buf,
                   uint32_t len) {
  for (;;) {
    uint32_t written = 0;
    int rc = 0;
    {
      Charged charged(kInstrWrite);
      rc = fioWrite(rd->outHandle, buf, len, &written);
    }
    rd->writtenLen = written;
    if (rc == 0) return 0;
    if (rc == kRcUnparsed && rd->keyCheckSkipped) return kRcUncheckedKeyBad;
    if (o->rpType != 3 && (rc == kRcDenied || rc == kRcInUse) && rd->replaceByRename) {
      // The questions are about the object's own file: the new file beside
      // it is given up first, and a retry starts it again.
      closeOutput(rd);
      resumeOwnName(rd);
    }
    if (o->rpType != 3) {
      if (rc == kRcDenied) rc = rcHandleAccessCallBack(o, spec, rd);
      else if (rc == kRcInUse) rc = rcHandleInUseCallBack(o, spec, rd);
    }
    if (rc != kRcRetry) return rc;
    closeOutput(rd);
    rc = rcOpenForRestore(o, spec, rd, nullptr, 0);
    if (rc != 0) return rc;
  }
}

// Expands into the restore object's buffer and writes it each time it fills;
// at the end of the data the expander is drained.
int expandAndWrite(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd,
                   const uint8_t* in, uint32_t inLen, bool ending) {
  if (o->expandObj == nullptr || o->dataBuf == nullptr) return kRcNoMemory;
  bool draining = false;
  for (;;) {
    int32_t status = 0;
    uint32_t produced = 0;
    int rc = 0;
    {
      Charged charged(kInstrExpand);
      rc = o->expandObj->expand(o->expandObj, in, inLen, o->dataBuf, o->dataBufSize, &produced, &status);
    }
    rd->cmStatus = static_cast<uint32_t>(status);
    rd->actSize = produced;
    if (rc != 0) return rc;
    if (status == CM_OUTPUT_FULL) {
      if (o->rpType != 3) {
        int answer = restore::rcCallBack(o, kStatusProgress, 0, produced, 0, 2);
        if (answer != kRcContinue) return answer == kRcSkipped ? kRcSkipReported : answer;
      }
      rc = writeWithRetry(o, spec, rd, o->dataBuf, produced);
      if (rc != 0) return rc;
      continue;
    }
    if (!ending || draining) return 0;
    draining = true;
    in = nullptr;
    inLen = 0;
  }
}

int writeData(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, Crypto* crypto) {
  bool ending = endsData(rd) || rd->lastBuff != 0;
  uint32_t skip = static_cast<uint32_t>(rd->fdbSkip);
  uint8_t* data = rd->dataP != nullptr ? rd->dataP + skip : nullptr;
  uint32_t len = rd->dataLen > skip ? rd->dataLen - skip : 0;
  // The verbs that end a part carry no object data.
  if (endsData(rd)) len = 0;
  if (crypto != nullptr) {
    uint32_t need = crypto->encGetMaxResLen() + len;
    if (rd->decryptBuf == nullptr || rd->decryptBufSize < need) {
      vltFree(rd->decryptBuf, __FILE__, __LINE__);
      rd->decryptBufSize = 0;
      rd->decryptBuf = static_cast<uint8_t*>(vltMalloc(need, __FILE__, __LINE__));
      if (rd->decryptBuf == nullptr) return kRcNoMemory;
      rd->decryptBufSize = need;
    }
    int rc = 0;
    if (skip != 0) {
      const char* key = rd->transparentKeyOn ? rd->transparentKey
                        : o->cbData != nullptr ? o->cbData->key : nullptr;
      rc = crypto->encDataInit(0, key);
    }
    uint32_t outLen = rd->decryptBufSize;
    if (rc == 0) {
      Charged charged(kInstrDecrypt);
      rc = crypto->encData(ending ? 1 : 0, data, len, rd->decryptBuf, &outLen);
    }
    if (rc != 0) {
      if (o->sess != nullptr) {
        int flushRc = cuFlushServerStream(o->sess);
        if (flushRc != 0) rc = flushRc;
      }
      return rc;
    }
    if (rd->compressed && (outLen > 0 || ending))
      return expandAndWrite(o, spec, rd, rd->decryptBuf, outLen, ending);
    return outLen > 0 ? writeWithRetry(o, spec, rd, rd->decryptBuf, outLen) : 0;
  }
  if (!rd->compressed) return len > 0 ? writeWithRetry(o, spec, rd, data, len) : 0;
  if (rd->lastBuff) return expandAndWrite(o, spec, rd, nullptr, 0, true);
  // No input would tell the expander that the data has ended.
  if (len == 0 && !ending) return 0;
  return expandAndWrite(o, spec, rd, data, len, ending);
}

// Step 3 of the write: the destination opened with the user's answers.
int openDestination(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd) {
  rd->objFailed = 1;
  rd->fileOpen = 0;
  int answer = restore::rcCallBack(o, kStatusProgress, 0);
  if (answer != kRcContinue) return answer;
  Attrib dirAttr{};
  dirAttr.type = kAttrKindDirectory;
  int rc = 0;
  rCallBackData* cb = o->cbData;
  for (;;) {
    answer = restore::rcCallBack(o, kStatusRestoring, 0);
    if (answer != kRcContinue) return answer;
    rc = rcOpenForRestore(o, spec, rd, &dirAttr, 0);
    if (rc == kRcDenied || rc == 120) {
      rc = rcHandleAccessCallBack(o, spec, rd);
    } else if (rc == kRcDiskFull || rc == kRcFileTooLarge) {
      rc = giveUpOnFullDisk(rd, rcHandleDiskFullCallBack(o, spec, rd, kRcDiskFull));
    } else if (rc == kRcQuota) {
      rc = giveUpOnFullDisk(rd, rcHandleDiskFullCallBack(o, spec, rd, kRcQuota));
    } else if (rc == kRcInUse) {
      if (cb != nullptr && cb->rebootReplace && cb->inUse) break;
      rc = rcHandleInUseCallBack(o, spec, rd);
    } else if (rc == kRcNotDirectory || rc == 264 || rc == 274) {
      restore::rcCallBack(o, kStatusFailed, rc);
    } else if (rc == 167 || rc == 116 || rc == 119 || rc == 128) {
      restore::rcCallBack(o, kStatusFailed, rc);
      rc = kRcDenied;
    }
    if (rc != kRcRetry) break;
  }
  rcSetOverWrite(o);
  if (rc == kRcLinkOnTheWay) {
    // A link below the root leads out of the destination: never followed.
    restore::rcCallBack(o, kStatusFailed, kRcDenied);
    return kRcDenied;
  }
  if (rc != 0) {
    if (rc == kRcNotDirectory && (!isDirectory(dirAttr) || o->rpType == 1)) rc = kRcSkipReported;
    if (rc == kRcSkipReported) rd->skipped = 1;
    return rc;
  }
  rd->objFailed = 0;
  rd->openPending = 0;
  rd->fileOpen = 1;
  return 0;
}

int finishWrite(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, int rc) {
  if (rc == kRcStreamEnd) rc = 0;
  switch (rc) {
    case 0:
      break;
    case kRcSkipReported:
    case kRcSkipped:
      closeOutput(rd);
      deletePartial(rd);
      rd->fileOpen = 0;
      break;
    case kRcDiskFull:
    case kRcQuota:
      // Not written whole: nothing of it is left to look restored (a file
      // it was to replace stays as it was).
      rc = giveUpOnFullDisk(rd, rcHandleDiskFullCallBack(o, spec, rd, rc));
      break;
    case kRcNotLzw:
      rd->compressed = 0;
      return rc;
    case kRcTooWide:
      return rc;
    case -250:
    case 935:
      rd->fileOpen = 0;
      rd->objFailed = 1;
      return rc;
    case 197:
    case 288:
      closeOutput(rd);
      rd->fileOpen = 0;
      return rc;
    case kRcCorrupt:
    case kRcCloseFailed:
      closeOutput(rd);
      deletePartial(rd);
      rd->fileOpen = 0;
      rd->objFailed = 1;
      restore::rcCallBack(o, kStatusFailed, rc);
      return rc;
    default: {
      rd->fileOpen = 0;
      rd->objFailed = 1;
      if (o->rpType == 3) return rc;
      int answer = restore::rcCallBack(o, kStatusFailed, rc);
      if (answer != kRcContinue) return answer;
      break;
    }
  }
  rd->fdbSkip = 0;
  return rc;
}

}  // namespace

bool restore::objectAnnouncesData(const Attrib& a) {
  return (a.type & kAttrKindMask) == kAttrKindFile && (a.type & kAttrPlaceMask) != kAttrPlaceSymLink &&
         a.size != 0;
}

int restore::rcCallBack(RestorePrivObject_t* o, int code, int value, uint64_t bytes, double micros, int kind) {
  if (o == nullptr || o->callback == nullptr) return kRcContinue;
  return o->callback(code, o->cbData, o->cbUserData, value, bytes, micros, kind);
}

uint8_t restore::rcGetReplaceMode(RestorePrivObject_t* o) {
  if (o->restGlobalData != nullptr) return o->restGlobalData->replaceMode.load();
  return o->cbData != nullptr ? o->cbData->replaceMode : 1;
}

void restore::rcSetReplaceMode(RestorePrivObject_t* o, uint8_t mode) {
  if (o->restGlobalData != nullptr) o->restGlobalData->replaceMode.store(mode);
  else if (o->cbData != nullptr) o->cbData->replaceMode = mode;
}

std::string restore::rcDestRoot(const RestoreSpec_t* spec, const fileSpec_t* dest) {
  std::string root;
  if (spec != nullptr && spec->destFileSpec != nullptr) {
    const char* given = fmGetFullName(spec->destFileSpec);
    root = given != nullptr ? given : "";
    // The destination's own directory when the given name is a file of it.
    HeldDestination& held = heldDestination;
    struct stat st {};
    if (root.empty() || (held.depth > 0 && held.dir == root)) {
      // Known to be a directory.
    } else if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      const char* dir = fmGetFullPath(spec->destFileSpec);
      root = dir != nullptr ? dir : "";
    } else if (held.depth > 0) {
      held.dir = root;
    }
  } else if (dest != nullptr && dest->fs != nullptr) {
    root = dest->fs;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

restore::DestinationHold::DestinationHold() { ++heldDestination.depth; }

restore::DestinationHold::~DestinationHold() {
  if (--heldDestination.depth == 0) heldDestination.dir.clear();
}

void rcMarkDestRoot(const RestoreSpec_t* spec, fileSpec_t* dest) {
  if (dest == nullptr || dest->destRootLen != 0) return;
  const char* full = fmGetFullName(dest);
  if (full == nullptr) return;
  std::string root = restore::rcDestRoot(spec, dest);
  size_t n = strlen(full);
  if (root.empty() || root.size() >= n || strncmp(full, root.c_str(), root.size()) != 0) return;
  if (root != "/" && full[root.size()] != '/') return;
  dest->destRootLen = static_cast<uint32_t>(root.size());
}

int rcOpenForRestore(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, Attrib* dirAttr,
                     int follow) {
  if (o == nullptr || rd == nullptr || rd->destSpec == nullptr) return kRcBadArgument;
  const bool fresh = rd->outHandle == nullptr;
  if (fresh) resumeOwnName(rd);
  fileSpec_t* dest = rd->destSpec;
  rcMarkDestRoot(spec, dest);
  int rc = checkName(spec, rd);
  if (rc != 0) return rc;
  if (isDirectory(rd->attrib)) {
    fileSpec_t* dir = directorySpec(dest);
    if (dir == nullptr) return kRcNoMemory;
    char failed[PATH_MAX + 1] = {};
    {
      Charged charged(kInstrMakeDirs);
      rc = fioMkDirPath(dir, failed);
    }
    if (rc == kRcNotDirectory && dirAttr != nullptr) {
      fileSpec_t* blocking = fmNewFileSpec("", failed, "");
      if (blocking == nullptr || fioGetAttrib(blocking, dirAttr, follow) != 0) {
        if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "rcOpenForRestore: cannot read '%s'\n", failed);
      }
      fmDeleteFileSpec(blocking);
    }
    if (rc == 0 && (rd->attrib.fs == 7 || rd->attrib.fs == 4)) rc = FIOChgAttrib(dir, &rd->attrib);
    // A directory that carries data gets its attributes when its stream
    // closes; its times are put again once every stream is done.
    if (rc == 0 && o->heldDirAttribs != nullptr) rc = o->heldDirAttribs->hold(dir, rd->attrib);
    fmDeleteFileSpec(dir);
    if (rc != 0) return rc;
  }
  // The parent must be reached below the root before any test looks at the
  // object through it; the walk made here serves the create as well.
  files::ParentHold heldParent;
  if (dest->destRootLen != 0) {
    int dirFd = -1;
    std::string leaf;
    rc = fioOpenSpecParent(dest, nullptr, &dirFd, &leaf);
    fioCloseParent(dirFd);
    if (rc == kRcLinkOnTheWay) return rc;
  }
  rCallBackData* cb = o->cbData;
  Attrib attr = rd->attrib;
  uint16_t mode = kModeCreate;
  bool byRename = false;
  if (cb != nullptr && cb->rebootReplace) {
    // The in-use object's data goes to a new file beside it, private until
    // it is renamed over the original at close.
    attr.dep.mode = (attr.dep.mode & ~07777u) | 0600u;
  } else if (o->overWrite == 1 || o->overWrite == 2) {
    fioDeleteIfNeeded(dest, spec != nullptr && spec->fileSpec != nullptr ? spec->fileSpec : dest);
    mode = o->overWrite == 1 ? kModeReplace : kModeReplaceReadOnly;
    // The existing file stays as it is until the new one is whole.
    byRename = fresh && startReplaceByRename(rd);
  }
  rc = fioOpen(dest, &attr, byRename ? kModeCreate : mode, nullptr, &rd->outHandle);
  if (byRename && rc != 0 && rc != kRcContinue) {
    // No new file beside it: the existing file is replaced in place.
    rd->outHandle = nullptr;
    resumeOwnName(rd);
    rc = fioOpen(dest, &attr, mode, nullptr, &rd->outHandle);
  }
  if (rc == kRcContinue) rc = 0;
  if (rc == 0 && fresh) rd->outputMade = 1;
  return rc;
}

int rcWriteFile(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, Crypto* crypto,
                keyRingObject* keyRing) {
  if (o == nullptr || rd == nullptr) return kRcBadArgument;
  if (rd->fdbPartial) return 0;
  int rc = 0;
  if (crypto != nullptr && rd->openPending && rd->fdbP != nullptr &&
      (rd->fdbP->encrType & kKeyCheckBit) != 0) {
    int keyValid = 0;
    int checkSkipped = 0;
    rc = CheckKeyValidity(o, rd, keyRing, &keyValid, &checkSkipped);
    if (rc != 0 && rc != kRcContinue) return rc;
    if (!keyValid) return 4580;
    rd->keyCheckSkipped = checkSkipped != 0 ? 1 : 0;
  }
  if (!rd->openPending) locateData(rd);
  if (rd->openPending) {
    // Restore type 3 never reaches the writer: the API library reads its
    // objects' data through calls of its own and writes no files.
    if (o->rpType == 3) {
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "rcWriteFile: restore type 3 writes no files\n");
      return kRcApiRestoreRefused;
    }
    rc = openDestination(o, spec, rd);
    if (rc != 0) return rc;
  }
  if (rd->verbType == kVerbPartialObjData && rd->outHandle != nullptr)
    fioPrepareForPFR(rd->outHandle, rd->dataLen);
  // A wait that ends before it began (stamps a verb loop left unset, or a
  // clock set back) counts as none: summed into the transfer time it would
  // make the whole operation's figure negative.
  rd->dataSecs = static_cast<double>(rd->recvDoneTime.tv_sec - rd->recvStartTime.tv_sec) +
                 static_cast<double>(rd->recvDoneTime.tv_usec - rd->recvStartTime.tv_usec) / 1e6;
  if (!(rd->dataSecs > 0)) rd->dataSecs = 0;
  // The status callback counts time in microseconds.
  int answer = restore::rcCallBack(o, kStatusProgress, 0, rd->verbLen, rd->dataSecs * 1e6,
                                   rd->compressed ? 3 : 1);
  if (answer != kRcContinue) return answer;
  rc = writeData(o, spec, rd, crypto);
  return finishWrite(o, spec, rd, rc);
}

int rcCreateZeroLengthFile(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd) {
  if (o == nullptr || rd == nullptr || rd->destSpec == nullptr) return kRcBadArgument;
  int answer = restore::rcCallBack(o, kStatusRestoring, 0);
  if (answer != kRcContinue) return answer;
  int rc = 0;
  if (isDirectory(rd->attrib)) {
    rcMarkDestRoot(spec, rd->destSpec);
    rc = checkName(spec, rd);
    if (rc != 0) return rc;
    fileSpec_t* dir = directorySpec(rd->destSpec);
    if (dir == nullptr) return kRcNoMemory;
    {
      Charged charged(kInstrMakeDirs);
      rc = fioMkDirPath(dir, nullptr);
    }
    if (rc == 0) rc = putDirAttributes(o, dir, &rd->attrib);
    if ((rc == kRcNotDirectory || rc == kRcLinkOnTheWay) && o->rpType == 1) {
      fileSpec_t* linked = linkedDirectoryInsideRoot(dir);
      if (linked != nullptr) rc = putDirAttributes(o, linked, &rd->attrib);
      fmDeleteFileSpec(linked);
    }
    fmDeleteFileSpec(dir);
    if (rc == kRcLinkOnTheWay) rc = kRcDenied;
    if (rc != 0) return rc;
  } else {
    if (restore::objectAnnouncesData(rd->attrib)) {
      // The data its attributes announce never came: nothing is made, and
      // an existing file stays as it was.
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "rcCreateZeroLengthFile: %s%s announces %llu bytes and has no data\n",
                 rd->hlName, rd->llName, static_cast<unsigned long long>(rd->attrib.size));
      rd->fileOpen = 0;
      rd->objFailed = 1;
      rcSetOverWrite(o);
      restore::rcCallBack(o, kStatusFailed, kRcCloseFailed);
      return kRcCloseFailed;
    }
    do {
      rc = rcOpenForRestore(o, spec, rd, nullptr, 0);
      if (rc == kRcDenied) rc = rcHandleAccessCallBack(o, spec, rd);
      else if (rc == kRcInUse) rc = rcHandleInUseCallBack(o, spec, rd);
    } while (rc == kRcRetry);
    if (rc == kRcLinkOnTheWay) rc = kRcDenied;
    if (rc == 0) rc = rcCloseFileHandle(o, rd);
    if (rc == 0) rc = FIOChgAttrib(rd->destSpec, &rd->attrib);
    rcSetOverWrite(o);
    if (rc != 0) return rc;
  }
  if ((o->rpType == 1 || (o->rpType == 0 && (spec == nullptr || !spec->pick))) &&
      rd->parentSpec != nullptr)
    FIOChgUtime(rd->parentSpec, &rd->parentAttrib);
  return kRcContinue;
}

int rcCloseFileHandle(RestorePrivObject_t* o, RestoreData_t* rd) {
  if (rd == nullptr) return kRcBadArgument;
  // Only a close at the end of the data of an object not failed yet
  // finishes it; a failure of any other close is its caller's to report.
  const bool open = rd->outHandle != nullptr;
  const bool finishing = open && dataEndsInHand(rd) && !rd->objFailed;
  const bool replacing = open && rd->replaceByRename;
  int rc = 0;
  if (open) {
    rc = fioClose(rd->outHandle);
    rd->outHandle = nullptr;
  }
  if (replacing) rc = finishReplace(rd, rc, finishing);
  rCallBackData* cb = o != nullptr ? o->cbData : nullptr;
  if (cb != nullptr && cb->rebootReplace && rd->destSpec != nullptr) {
    const char* tempFull = fmGetFullName(rd->destSpec);
    std::string temp = tempFull != nullptr ? tempFull : "";
    fileSpec_t* tempSpec = fmFileSpecDup(rd->destSpec);
    if (tempSpec != nullptr) tempSpec->destRootLen = rd->destSpec->destRootLen;
    fmSetFileName(rd->destSpec, cb->ownName);
    if (rc == 0) rc = fioRenameOver(rd->destSpec, temp.c_str());
    if (rc == 0) {
      // Created private; the object's own attributes now go on it.
      FIOChgAttrib(rd->destSpec, &rd->attrib);
    } else {
      if (tempSpec != nullptr) fioDelete(tempSpec);
      rd->objFailed = 1;
      rd->fileOpen = 0;
      if (finishing || rc != kRcCloseFailed) restore::rcCallBack(o, kStatusFailed, rc);
    }
    fmDeleteFileSpec(tempSpec);
    cb->rebootReplace = 0;
    cb->inUse = 0;
    return rc;
  }
  if (rc == kRcCloseFailed) {
    deletePartial(rd);
    rd->fileOpen = 0;
    rd->objFailed = 1;
    if (finishing) restore::rcCallBack(o, kStatusFailed, kRcCloseFailed);
  } else if (spaceRanOut(rc)) {
    deletePartial(rd);
    rd->fileOpen = 0;
    rd->objFailed = 1;
  }
  return rc;
}

int rcAnswerCloseOutOfSpace(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd,
                            int closed) {
  if (!spaceRanOut(closed)) return closed;
  constexpr int kAnsAbort = 101, kAnsRetry = 143;
  int answer = rcHandleDiskFullCallBack(o, spec, rd, closed == kRcQuota ? kRcQuota : kRcDiskFull);
  return answer == kAnsAbort || answer == kAnsRetry ? answer : 0;
}

bool rcFailedOnFullDisk(RestoreData_t* rd, int rc) {
  if (rd == nullptr || !rd->fullDiskFailed) return false;
  rd->fullDiskFailed = 0;
  return rc == kRcDiskFull || rc == kRcQuota || rc == kRcSkipReported || rc == kRcSkipped;
}
