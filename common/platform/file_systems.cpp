/*
 * Answers what file system a path or file spec lies on, how full it is and whether an object on it
 * must be skipped. GetFSInfo is the centre: it sends device paths through psIsValidLVPath to
 * GetLVAttrib and asks the system about the others, taking the type from the mount table and
 * kTypeTable. The file spec calls first choose a path with statFSPath. fioStatFSBasicType can then
 * answer from a cache shared by all threads under its own lock. The rest are small path and
 * directory helpers.
 */
#include "common/platform/file_systems.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/core/arith64.h"
#include "common/core/bounded_copy.h"
#include "common/core/core_constants.h"
#include "common/core/environment_table.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/automount.h"
#include "common/platform/block_device.h"
#include "common/platform/errno_translate.h"
#include "common/platform/mount_table.h"
#include "common/platform/nfs_safe_stat.h"
#include "common/platform/platform_constants.h"

namespace platform {

namespace {

enum class Match { Exact, AnyCase };

// One mount table type name, how to compare it, and the answer it gives. Several names may share
// an answer: vfat and pcfs both become PCFS.
struct TypeTableRow {
  const char* baseType;
  Match match;
  fsTypeRow row;
};

// In the order the rows are tried.
const TypeTableRow kTypeTable[] = {
    {"pcfs", Match::Exact, {"PCFS", kFsCodePcfs, false, false, true}},
    {"vfat", Match::Exact, {"PCFS", kFsCodePcfs, false, false, true}},
    {"ufs", Match::Exact, {"UFS", kFsCodeUfs, false, false, true}},
    {"tmpfs", Match::Exact, {"TMPFS", kFsCodeTmpfs, false, false, true}},
    {"hsfs", Match::Exact, {"CDROM", kFsCodeCdrom, false, true, true}},
    {"iso9660", Match::Exact, {"CDROM", kFsCodeCdrom, false, true, true}},
    {"nfs", Match::Exact, {"NFS", kFsCodeNfs, true, false, true}},
    {"nfs3", Match::Exact, {"NFS", kFsCodeNfs, true, false, true}},
    {"nfs4", Match::Exact, {"NFS", kFsCodeNfs, true, false, true}},
    {"lofs", Match::Exact, {"LOFS", kFsCodeOther, false, false, true}},
    {"vxfs", Match::AnyCase, {"VxFS", kFsCodeVxfs, false, false, true}},
    {"udfs", Match::AnyCase, {"UDFS", kFsCodeUdfs, false, false, true}},
    {"udf", Match::Exact, {"UDFS", kFsCodeUdfs, false, false, true}},
    {"samfs", Match::AnyCase, {"QFS", kFsCodeQfs, false, false, true}},
    {"proc", Match::Exact, {"PROC", kFsCodeOther, false, false, true}},
    {"fd", Match::Exact, {"FD", kFsCodeOther, false, false, true}},
    {"autofs", Match::Exact, {"AUTOFS", kFsCodeOther, false, false, true}},
    {"mntfs", Match::AnyCase, {"MNTFS", kFsCodeOther, false, false, true}},
    {"zfs", Match::AnyCase, {"ZFS", kFsCodeZfs, false, false, true}},
    {"ext2", Match::Exact, {"EXT2", kFsCodeExt2, false, false, true}},
    {"ext3", Match::Exact, {"EXT3", kFsCodeExt3, false, false, true}},
    {"ext4", Match::Exact, {"EXT4", kFsCodeExt4, false, false, true}},
    {"xfs", Match::Exact, {"XFS", kFsCodeXfs, false, false, true}},
    {"reiserfs", Match::Exact, {"REISERFS", kFsCodeReiserfs, false, false, true}},
    {"btrfs", Match::Exact, {"BTRFS", kFsCodeBtrfs, false, false, true}},
    {"jfs", Match::Exact, {"JFS", kFsCodeJfs, false, false, true}},
    {"f2fs", Match::Exact, {"F2FS", kFsCodeF2fs, false, false, true}},
    {"overlay", Match::Exact, {"OVERLAY", kFsCodeOverlay, false, false, true}},
};

// The answer for null and for names outside the table. Its last field, known, is false, which
// callers test instead of comparing the name.
constexpr fsTypeRow kUnknownType = {"UNKNOWN", kFsCodeUnknown, false, false, false};

}  // namespace

// The first matching row wins. "ZFS" finds the zfs row because that row ignores case, while "EXT4"
// finds nothing because ext4 is compared exactly.
fsTypeRow fsTypeFor(const char* baseType) {
  if (baseType == nullptr) return kUnknownType;
  for (const TypeTableRow& r : kTypeTable) {
    bool same = r.match == Match::Exact ? strcmp(baseType, r.baseType) == 0
                                        : strcasecmp(baseType, r.baseType) == 0;
    if (same) return r.row;
  }
  return kUnknownType;
}

}  // namespace platform

namespace {

constexpr char kDevPrefix[] = "/dev/";
constexpr char kDefaultStagingDir[] = "/tmp/KVD/";
// Reported for raw devices whatever sector size the geometry call gives.
constexpr uint32_t kRawBlockSize = 512;
constexpr uint64_t kMegabyte = 1024 * 1024;

bool isDevicePath(const char* path) {
  // sizeof counts the terminating zero, so one less compares the five characters "/dev/". "/dev"
  // alone is no device path.
  return strncmp(path, kDevPrefix, sizeof kDevPrefix - 1) == 0;
}

// The path is dir or lies below it.
bool isUnder(const char* path, const char* dir) {
  size_t n = strlen(dir);
  // The character after the prefix decides: "/proc/1" is under "/proc", "/process" is not. dir
  // must not end in a slash.
  return strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

void traceInfo(const fioStatFSInfo* info) {
  if (!TR_FSPS) return;
  // Four yes/no fields packed into one hexadecimal number: automounted (0x02) and bound (0x10)
  // together print as 12.
  unsigned long flags = (info->bCoveredByAutomounter ? 0x01UL : 0) |
                        (info->bAutomounted ? 0x02UL : 0) | (info->bIsVMP ? 0x08UL : 0) |
                        (info->bIsBound ? 0x10UL : 0);
  trPrintf(
      __FILE__, __LINE__,
      "FS mount point: %-32s\n\tfsCapacity: %8lld MB\n\tfsOccupancy: %8lld MB\n\tfsPercntUsed: "
      "%3d\n\tRemote: %s, Removable: %s, Type: %-8s, FLAGS: %8.8lX\n \tinode: %8ld, devid: "
      "%8ld\n",
      info->fsName, static_cast<long long>(info->fsCapacity / kMegabyte),
      static_cast<long long>(info->fsOccupancy / kMegabyte), static_cast<int>(info->fsPercntUsed),
      info->bIsRemote ? "YES" : "NO", info->bIsRemovable ? "YES" : "NO", info->fsTypeName, flags,
      static_cast<long>(info->inode), static_cast<long>(info->deviceId));
  trPrintf(__FILE__, __LINE__, "FS basicType :%d\n", static_cast<int>(info->fsBasicType));
}

// The fields every answer shares.
void initInfo(fioStatFSInfo* info, const char* path) {
  // Clears the whole structure, so this must run before any other field is filled.
  memset(info, 0, sizeof *info);
  info->dirDelimiter = '/';
  info->labelPresent = 1;
  info->nameValid = 1;
  info->bIsFSCaseSensitive = 1;
  core::copyBounded(info->fsName, sizeof info->fsName, path);
}

void reportSnapshotRoot(const char* name, int rc) {
  char text[kFsNameSize + 64];
  snprintf(text, sizeof text, "Invalid Snapshotroot value, failed to parse '%s'\n", name);
  char* message = nullptr;
  // nlMessage hands back the text through message, which stays null when there is none. The text
  // belongs to this function and is freed once it is traced and logged.
  nlMessage(message, 5250, "fioStatFs", text, rc, __FILE__, __LINE__);
  if (message == nullptr) return;
  if (TR_FS) trPrintf(__FILE__, __LINE__, "%s", message);
  LogMsg(message);
  vltFree(message, __FILE__, __LINE__);
}

int readFsTab(std::vector<std::string>* specials) {
  if (platform::readFsTabSpecials(specials)) return 0;
  if (TR_FSPS) trNlsPrintf(__FILE__, __LINE__, 21850, platform::fsTabPath().c_str());
  return kRcFsTableUnreadable;
}

int readMounts(std::vector<platform::MountLine>* lines) {
  if (platform::readMountTable(lines)) return 0;
  if (TR_FSPS) trNlsPrintf(__FILE__, __LINE__, 21850, platform::mountTablePath().c_str());
  return kRcFsTableUnreadable;
}

}  // namespace

// Returns 0 or a nonzero code. info is written only after every query has succeeded, so on failure
// it holds what the caller had in it.
int GetFSInfo(const char* path, fioStatFSInfo* info) {
  if (path == nullptr || path[0] == '\0') return kRcFsEmptyPath;
  // Comes before the status calls, so that they describe the file system the mount brings in, not
  // the place where it will appear.
  if (isAutomountedFS(path)) mountAutoFS(path);
  if (isDevicePath(path)) {
    // A device is described only when it passes the checks for an unmounted logical volume. A
    // mounted device therefore gives kRcNotLogicalVolume here.
    int rc = psIsValidLVPath(path, nullptr);
    if (rc != 0) return rc;
    return GetLVAttrib(path, info);
  }
  struct statvfs vfs {};
  int error = 0;
  // The cause of a failure comes back in error, not errno, and is translated for the caller.
  if (vltNFSsyscalls(path, 0, &vfs, kNfsOpStatvfs, error) != 0)
    return TransErrno(error, "GetFSInfo:statvfs");
  struct stat st {};
  if (vltNFSsyscalls(path, 0, &st, kNfsOpStat, error) != 0)
    return TransErrno(error, "GetFSInfo:stat");

  std::string baseType = platform::mountTypeOf(path);
  platform::fsTypeRow type = platform::fsTypeFor(baseType.c_str());
  // An unknown type is no failure: the sizes are still filled in and the type name becomes
  // UNKNOWN.
  if (!type.known && TR_FS)
    trPrintf(__FILE__, __LINE__, "GetFSInfo(%s): fsType(%s) is unknown to KVD client!\n", path,
             baseType.c_str());

  initInfo(info, path);
  // statvfs counts its blocks in units of f_frsize. f_bsize stands in only when that field is 0.
  uint64_t fragment = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  info->fsCapacity = static_cast<uint64_t>(vfs.f_blocks) * fragment;
  // Counts as used all that an unprivileged user cannot get, reserved blocks included. With 1000
  // blocks of 4096 bytes and 100 available, 900 are used, or 3686400 bytes. The comparison keeps
  // the unsigned subtraction from wrapping when more is available than the total.
  uint64_t used = vfs.f_blocks >= vfs.f_bavail ? vfs.f_blocks - vfs.f_bavail : 0;
  info->fsOccupancy = used * fragment;
  // Rounds to the nearest kilobyte: 1536 bytes give 2, 1535 give 1.
  info->fsCapacityKB = std::floor(static_cast<double>(info->fsCapacity) / 1024.0 + 0.5);
  info->blockSize = static_cast<uint32_t>(fragment);
  info->fsPercntUsed = Percent64(info->fsOccupancy, info->fsCapacity);
  info->bIsRemote = type.remote ? 1 : 0;
  info->bIsRemovable = type.removable ? 1 : 0;
  core::copyBounded(info->fsTypeName, sizeof info->fsTypeName, type.typeName);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->deviceId = static_cast<uint64_t>(st.st_dev);
  info->fsBasicType = type.code;
  traceInfo(info);
  return 0;
}

namespace {

// The path whose file system fioStatFS describes: the file space, its real
// volume while a volume alias is used, the file space of its parsed snapshot
// root (kept in *parsed for the caller to delete), or the nearest existing
// directory of a specification without a file space (kept in *nearest).
// 0, or the parser's code for an unparsable snapshot root (logged).
int statFSPath(fileSpec_t* spec, fileSpec_t** parsed, std::string* nearest, const char** out) {
  const char* path = spec->fs;
  *parsed = nullptr;
  if (spec->useVolAlias) {
    if (spec->snapshotRootSet) {
      if (TR_FS)
        trPrintf(__FILE__, __LINE__, "fioStatFS(): Parsing snapshotroot for FS '%s'.\n", spec->fs);
      int rc = 0;
      // Lite: only the file space is needed, not its type.
      *parsed = parseBackOperand(spec->fs, &rc, 1);
      // Nothing was parsed, so the caller has nothing to delete on this return.
      if (*parsed == nullptr) {
        reportSnapshotRoot(spec->fs, rc);
        return rc;
      }
      path = (*parsed)->fs;
    } else if (!spec->fsIsVMP) {
      // A missing volume name becomes the empty path, which sends the search on to the nearest
      // existing directory below.
      path = spec->actualVolName != nullptr ? spec->actualVolName : "";
    }
  }
  // A specification without a file space (a restore destination named by
  // its path alone) lies on the file system of its nearest existing
  // directory, which may be the object's own, not yet made.
  if (path == nullptr || path[0] == '\0') {
    const char* full = fmGetFullName(spec);
    *nearest = full != nullptr ? full : "";
    struct stat st {};
    // Drops the last component until stat succeeds. With only /data present, "/data/new/file"
    // becomes "/data/new", then "/data". "/new" is cut to "/", not to nothing. A name without a
    // slash ends up empty, which GetFSInfo answers with kRcFsEmptyPath.
    while (!nearest->empty() && stat(nearest->c_str(), &st) != 0) {
      size_t cut = nearest->find_last_of('/');
      nearest->resize(cut == std::string::npos ? 0 : cut == 0 ? 1 : cut);
      // The root cannot be shortened further: cutting "/" gives "/" again, and the loop would not
      // end if its stat failed.
      if (*nearest == "/") break;
    }
    // Points into the caller's string, which must stay unchanged for as long as the path is used.
    path = nearest->c_str();
  }
  *out = path;
  return 0;
}

// GetFSInfo's basic type codes of local file systems asked by their mount
// points, each with the generation of the mount table it was found under: a
// mount point cannot vanish while it stays mounted and keeps its type until
// the table changes. Remote file systems (whose status calls may find them
// stale), other paths and fixture tables always go through GetFSInfo.
struct BasicTypeCache {
  // Held for a lookup or a store only, never during GetFSInfo, so a slow file system does not
  // block other threads. Two threads may both miss and store the same answer.
  std::mutex lock;
  // The pair holds the generation first and the type code second.
  std::unordered_map<std::string, std::pair<uint64_t, uint16_t>> byMountPoint;
};
BasicTypeCache basicTypes;

// Gives only the type code, from the cache when the path is a mount point of the current table,
// otherwise through GetFSInfo. *code is left alone on failure.
int basicTypeAt(const char* path, uint16_t* code) {
  uint64_t generation = 0;
  // The tests run from left to right, so the path is known to be neither null nor empty before the
  // others read it. generation matters only when the last one succeeds.
  bool cacheable = path != nullptr && path[0] != '\0' && !isDevicePath(path) &&
                   !isAutomountedFS(path) && platform::isCurrentMountPoint(path, &generation);
  if (cacheable) {
    std::lock_guard<std::mutex> hold(basicTypes.lock);
    auto found = basicTypes.byMountPoint.find(path);
    // An entry of an older generation is ignored: something else may be mounted there now. The
    // store below then overwrites it.
    if (found != basicTypes.byMountPoint.end() && found->second.first == generation) {
      *code = found->second.second;
      return 0;
    }
  }
  fioStatFSInfo info {};
  int rc = GetFSInfo(path, &info);
  if (rc != 0) return rc;
  *code = info.fsBasicType;
  // Unknown types are not kept, so they are looked up again each time. The generation was read
  // before GetFSInfo ran; if the table changed meanwhile, the entry carries the old number and
  // will not be used.
  if (cacheable && info.bIsRemote == 0 && platform::fsTypeFor(platform::mountTypeOf(path).c_str()).known) {
    std::lock_guard<std::mutex> hold(basicTypes.lock);
    basicTypes.byMountPoint[path] = {generation, info.fsBasicType};
  }
  return 0;
}

// Runs ask on the path whose file system describes the file spec's file
// space (statFSPath), which is then case-sensitive; ask's code, or the
// parser's.
template <typename Ask>
int askStatFSPath(fileSpec_t* spec, Ask ask) {
  fileSpec_t* parsed = nullptr;
  std::string nearest;
  const char* path = nullptr;
  int rc = statFSPath(spec, &parsed, &nearest, &path);
  // Only a failed parse leads here, and it leaves parsed null.
  if (rc != 0) return rc;
  // The path may point into parsed or nearest, so both must live until ask returns. Deleting
  // parsed earlier would leave ask with a dangling path.
  rc = ask(path);
  // Set whether or not ask succeeded.
  spec->bIsFSCaseSensitive = 1;
  fmDeleteFileSpec(parsed);
  return rc;
}

}  // namespace

// The name reported is the spec's own file space, though the figures may come from its real volume
// or snapshot root. That is why fsName is set again after GetFSInfo. It is set on failure too,
// along with the case flag.
int fioStatFS(fileSpec_t* spec, fioStatFSInfo* info) {
  return askStatFSPath(spec, [spec, info](const char* path) {
    int rc = GetFSInfo(path, info);
    core::copyBounded(info->fsName, sizeof info->fsName, spec->fs);
    info->bIsFSCaseSensitive = 1;
    return rc;
  });
}

// For callers that need the type alone: unlike fioStatFS it may answer without any status call on
// the file system.
int fioStatFSBasicType(fileSpec_t* spec, uint16_t* code) {
  return askStatFSPath(spec, [code](const char* path) { return basicTypeAt(path, code); });
}

// Describes an unmounted block device as one RAW file system. Each failure gives -1, with the
// cause only in the trace, and leaves info as it was.
int GetLVAttrib(const char* device, fioStatFSInfo* info) {
  struct stat st {};
  int error = 0;
  if (platform::blockDeviceStat(device, &st, error) != 0 || !platform::isBlockDevice(st)) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "GetLVAttrib(): device name not valid %s\n", device);
    return -1;
  }
  int fd = platform::blockDeviceOpen(device);
  if (fd < 0) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "GetLVAttrib(): open() failed for %s, errno(%d)\n", device,
               errno);
    return -1;
  }
  uint64_t bytes = 0;
  uint32_t sector = 0;
  int rc = platform::blockDeviceGeometry(fd, &bytes, &sector);
  // Saved at once because close may change errno before the trace prints it.
  int geometryError = errno;
  close(fd);
  if (rc != 0) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "GetLVAttrib(): read_vtoc() failed for %s, errno(%d)\n", device,
               geometryError);
    return -1;
  }
  initInfo(info, device);
  info->fsCapacity = bytes;
  // Nothing is known of what the device holds, so all of it counts as occupied.
  info->fsOccupancy = bytes;
  info->fsCapacityKB = std::floor(static_cast<double>(bytes) / 1024.0 + 0.5);
  info->blockSize = kRawBlockSize;
  info->fsPercntUsed = Percent64(bytes, bytes);
  core::copyBounded(info->fsTypeName, sizeof info->fsTypeName, "RAW");
  info->fsBasicType = platform::kFsCodeOther;
  return 0;
}

// Answers two questions. A path outside /dev/ must be a mount point of the mount table. A device
// must be listed in the file system table, must not be mounted and must be a block device. The
// tables are read before the device itself is touched.
int psIsValidLVPath(const char* path, fileSpec_t* /*spec*/) {
  std::vector<platform::MountLine> mounts;
  if (!isDevicePath(path)) {
    int rc = readMounts(&mounts);
    if (rc != 0) return rc;
    for (const platform::MountLine& line : mounts)
      if (line.mountPoint == path) return 0;
    return kRcFsNotMounted;
  }
  std::vector<std::string> specials;
  int rc = readFsTab(&specials);
  if (rc != 0) return rc;
  bool listed = false;
  for (const std::string& special : specials) listed = listed || special == path;
  if (!listed) return kRcNotLogicalVolume;
  rc = readMounts(&mounts);
  if (rc != 0) return rc;
  // The same device, not one whose name merely begins with it (sda1, sda10).
  for (const platform::MountLine& line : mounts)
    if (line.special == path) return kRcNotLogicalVolume;
  struct stat st {};
  int error = 0;
  if (platform::blockDeviceStat(path, &st, error) != 0) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "psIsValidLVPath(): stat failed for %s, errno(%d)\n", path,
               error);
    return kRcNotLogicalVolume;
  }
  // No raw twin on this system: the device itself must be a block device.
  if (!platform::isBlockDevice(st)) return kRcNotLogicalVolume;
  return 0;
}

int psIsPathValid(fileSpec_t* spec) {
  // The spec is read below, so null is answered here with a code of its own.
  if (spec == nullptr) return kRcFsNoMemory;
  return psIsValidLVPath(spec->fs, spec);
}

namespace {

// Whether the name holds ".inodes", ".ioctl" or ".archive" anywhere (the
// internal files of a QFS file system): one pass from dot to dot, as every
// object of a scan asks.
bool namesQfsInternal(const char* name) {
  // Each search resumes one character after the last dot. In "/q/a.txt/.inodes" the first dot is
  // followed by "txt", the second by "inodes", which matches. Only the beginning is compared, so
  // ".inodes2" matches as well.
  for (const char* dot = strchr(name, '.'); dot != nullptr; dot = strchr(dot + 1, '.')) {
    if (strncmp(dot + 1, "inodes", 6) == 0 || strncmp(dot + 1, "ioctl", 5) == 0 ||
        strncmp(dot + 1, "archive", 7) == 0)
      return true;
  }
  return false;
}

}  // namespace

// 0 lets the object through, kRcFsSkipObject leaves it out. The cheap name tests come first
// because this is asked for each object. Only a suspicious name costs a GetFSInfo call, which then
// confirms the file system type.
int psGetFileAccess(fileSpec_t* spec, const char* fullName) {
  if (fullName == nullptr) return 0;
  if (isUnder(fullName, "/proc") || isUnder(fullName, "/sys") ||
      strncmp(fullName, "/etc/mnttab", 11) == 0 || isUnder(fullName, "/dev/fd"))
    return kRcFsSkipObject;
  bool qfsName = namesQfsInternal(fullName);
  bool zfsName = false;
  const char* fs = spec != nullptr ? spec->fs : "";
  if (fs[0] != '\0') {
    // For the root the length is taken as 0, so that the slash test falls on the first character
    // of "/.zfs". For "/tank" it is 5: in "/tank/.zfs/snapshot" the slash is at 5, ".zfs" at 6 and
    // the closing slash at 10. "/tank/.zfsold" fails the last test.
    size_t n = strcmp(fs, "/") == 0 ? 0 : strlen(fs);
    zfsName = strncmp(fullName, fs, n) == 0 && fullName[n] == '/' &&
              strncmp(fullName + n + 1, ".zfs", 4) == 0 &&
              (fullName[n + 5] == '\0' || fullName[n + 5] == '/');
  }
  if (!qfsName && !zfsName) return 0;
  fioStatFSInfo info;
  // A file system that cannot be asked means the object is skipped. This includes a QFS name with
  // no spec or an empty file space, as GetFSInfo refuses an empty path.
  if (GetFSInfo(fs, &info) != 0) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "File System %s not found!\n", fs);
    return kRcFsSkipObject;
  }
  // The name alone is not enough: a user's ".archive" directory on ext4 is let through.
  if (qfsName && info.fsBasicType == platform::kFsCodeQfs) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "Internal file of QFS file system: %s being skipped!\n",
               fullName);
    return kRcFsSkipObject;
  }
  if (zfsName && info.fsBasicType == platform::kFsCodeZfs) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "Internal directory of ZFS file system being skipped: '%s'!\n",
               fullName);
    return kRcFsSkipObject;
  }
  return 0;
}

// 1 unless the delimiter is something other than a slash or zero, or the type is one of the listed
// names, compared exactly. A null type name passes.
int fsIsFSTypeSupported(char delimiter, const char* fsTypeName) {
  static const char* const kNetWareTypes[] = {"NTWFS",    "NTW:MAC",  "NTW:NFS",  "NTW:FTAM",
                                              "NTW:LONG", "NWBINDRY", "NWDIRECT", "NovellSMS",
                                              "NWDOSTSA", "NWOS2TSA", "NDS"};
  if (delimiter != '/' && delimiter != '\0') return 0;
  if (fsTypeName != nullptr)
    for (const char* type : kNetWareTypes)
      if (strcmp(fsTypeName, type) == 0) return 0;
  return 1;
}

// The copy is made in the spec's own memory pool.
char* psGetRealVolume(fileSpec_t* spec) { return mpStrDup(spec->memPool, spec->volume); }

int psParseBrackets(const char* name, char* output) {
  strcpy(output, name);
  return 0;
}

int psGetNonUncName(const char* name, char* output, int size, int* isUnc, int* isLongUnc) {
  if (output == nullptr) return kRcFsBadArgument;
  // A size of 0 or less leaves output untouched, yet the flags are still cleared and 0 is
  // returned.
  if (size > 0) core::copyBounded(output, static_cast<size_t>(size), name);
  if (isUnc != nullptr) *isUnc = 0;
  if (isLongUnc != nullptr) *isLongUnc = 0;
  return 0;
}

// A null buffer or a size below 1 also gives 0, with nothing written.
int psGetBADir(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // The environment table, never getenv: it leaves VLT_DIR unset in a
  // privileged process, whose caller must not choose the plug-ins and the
  // catalogue it loads.
  const char* dir = envVLT_DIR;
  if (dir == nullptr || dir[0] == '\0') dir = core::kDefaultInstallDir;
  size_t length = strlen(dir);
  // Ends the directory with exactly one added slash when it has none: "/opt/kvd" becomes
  // "/opt/kvd/", and "/opt/kvd/" stays. A result longer than the buffer is cut short.
  snprintf(buffer, static_cast<size_t>(size), "%s%s", dir,
           length > 0 && dir[length - 1] == '/' ? "" : "/");
  return 0;
}

int psGetDefaultStagingDir(char** dir) {
  // *dir must be null on entry, so that a string the caller already holds is not overwritten and
  // lost.
  if (dir == nullptr || *dir != nullptr) return kRcFsBadArgument;
  auto* copy = static_cast<char*>(vltMalloc(sizeof kDefaultStagingDir, __FILE__, __LINE__));
  if (copy == nullptr) return kRcFsNoMemory;
  // The size includes the terminating zero. The caller owns the copy, which comes from vltMalloc.
  memcpy(copy, kDefaultStagingDir, sizeof kDefaultStagingDir);
  *dir = copy;
  return 0;
}

// Shortens each run of slashes to one, in place: "//a///b/" becomes "/a/b/", with the last slash
// kept. Writing never overtakes reading, because out moves at most as often as in.
template <typename Char>
static void collapseDelimiters(Char* path) {
  if (path == nullptr) return;
  Char* out = path;
  for (const Char* in = path; *in != 0; ++in) {
    // Compares with the last character written, not the last one read. The test against path keeps
    // out[-1] from reaching before the string at the first character.
    if (*in == '/' && out != path && out[-1] == '/') continue;
    *out++ = *in;
  }
  *out = 0;
}

void psRemoveUnnecessaryDelimiters(char* path) { collapseDelimiters(path); }
void psRemoveUnnecessaryDelimiters(wchar_t* path) { collapseDelimiters(path); }
