/*
 * Finds out what a volume is, prepares it for an image backup or restore, moves its blocks and
 * puts it back afterwards. psGetVolAttr() or psGetVolAttrRcv() fills an lvAttrib from the device
 * and the mount tables; psInitForSend() or psInitForRcv() then uses it to unmount or remount where
 * needed and to open the handle. Data goes through psGetBuffer() and psPutBuffer(), and the
 * terminate functions close the handle before they restore the mount. The same lvAttrib has to
 * reach both ends, because its readOnly value decides how the file system is mounted again. An fd
 * of 0 in the handle means that nothing is open.
 */
#include "plugins/volume/img_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mntent.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_device_table.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/volume_constants.h"
#include "plugins/volume/volume_seams.h"
#include "plugins/volume/volume_table_files.h"

using volume::putText;
using volume::traceApi;

namespace {

// The results are positive codes and 0 is success. Several numbers, such as 4168, 4170, 4171 and
// 4175, are also answers of TransErrno(), so a change here has to be matched there.
constexpr int kRcNotFound = 4158;
constexpr int kRcAccess = 4171;
constexpr int kRcUnexpected = 4167;
constexpr int kRcReadFailed = 4161;
constexpr int kRcWriteFailed = 4162;
constexpr int kRcOpenIo = 4163;
constexpr int kRcIo = 4168;
constexpr int kRcMountFailed = 4165;
constexpr int kRcUmountFailed = 4166;
constexpr int kRcNoHandle = 4170;
constexpr int kRcDiskFull = 4175;
constexpr int kRcSmaller = 4184;
constexpr int kRcTypeMismatch = 4185;
constexpr int kRcLarger = 4186;
constexpr int kRcSpaceManaged = 4188;
// These two are not failures: psGetBuffer() answers 4123 for each read that brought data and 4129
// at the end of the volume.
constexpr int kRcMoreData = 4123;
constexpr int kRcEnd = 4129;

// Compares whole entries of a comma-separated list, so "ro" is found in "noatime,ro" but not in
// "errors=remount-ro". The last entry has no comma after it; the end of the text stands in for
// one.
bool hasOption(const char* options, const char* wanted) {
  if (options == nullptr) return false;
  std::string all = options;
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    if (all.compare(start, comma - start, wanted) == 0 && strlen(wanted) == comma - start) return true;
    start = comma + 1;
  }
  return false;
}

// An open mode without a case here falls back to read-only, so an unknown value cannot write to a
// volume.
int openFlagsFor(uint32_t openFlags) {
  switch (openFlags) {
    case volume::kOpenReadWrite:
      return O_RDWR;
    case volume::kOpenCreate:
      // The only create is the restore file's, right after its unlink: a
      // name that exists again was planted, and is refused.
      return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    case volume::kOpenCreateKeep:
      return O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
    default:
      return O_RDONLY;
  }
}

// This and the next two wrappers go to the test seam when one is set and otherwise straight to the
// system call. They do not retry; the callers handle EINTR.
int sysOpen(const char* path, int flags, mode_t mode) {
  if (volume::seams().openCall != nullptr) return volume::seams().openCall(path, flags, mode);
  return open(path, flags, mode);
}
ssize_t sysRead(int fd, void* buffer, size_t length) {
  if (volume::seams().readCall != nullptr) return volume::seams().readCall(fd, buffer, length);
  return read(fd, buffer, length);
}
ssize_t sysWrite(int fd, const void* buffer, size_t length) {
  if (volume::seams().writeCall != nullptr) return volume::seams().writeCall(fd, buffer, length);
  return write(fd, buffer, length);
}

// Removes a restore file that could not be pre-sized.
int dropRestoreFile(ImgFileHandle* handle, const char* path, int rc) {
  psClose(handle);
  handle->fd = 0;
  unlink(path);
  return rc;
}

uint64_t size64(dsStruct64_t size) { return (uint64_t{size.hi} << 32) | size.lo; }
// A size of -1, which psDeviceSize() stores on failure, becomes all ones in both words, so the
// result means something only when the size call returned 0.
dsStruct64_t make64(int64_t size) {
  auto u = static_cast<uint64_t>(size);
  return dsStruct64_t{static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u)};
}

}  // namespace

// ---- Types ------------------------------------------------------------------

uint32_t fsTypeWord(const char* typeName) {
  struct Row {
    const char* name;
    uint32_t word;
  };
  static const Row kRows[] = {
      {"ext2", volume::kFsTypeExt2},     {"ext3", volume::kFsTypeExt3}, {"ext4", volume::kFsTypeExt4},
      {"xfs", volume::kFsTypeXfs},       {"reiserfs", volume::kFsTypeReiser},
      {"udf", volume::kFsTypeUdf},       {"ufs", volume::kFsTypeUfs},   {"vxfs", volume::kFsTypeVxfs},
  };
  if (typeName != nullptr)
    for (const Row& row : kRows)
      if (strcmp(row.name, typeName) == 0) return row.word;
  return volume::kFsTypeUnknown;
}

// Null means that the word has no mount name, and psMount() then leaves the type for the mount
// command to find.
const char* fsTypeMountName(uint32_t fsType) {
  switch (fsType) {
    case volume::kFsTypeExt2:
      return "ext2";
    case volume::kFsTypeExt3:
      return "ext3";
    case volume::kFsTypeExt4:
      return "ext4";
    case volume::kFsTypeXfs:
      return "xfs";
    case volume::kFsTypeReiser:
      return "reiserfs";
    case volume::kFsTypeUdf:
      return "udf";
    case volume::kFsTypeUfs:
      return "ufs";
    case volume::kFsTypeVxfs:
      return "vxfs";
    default:
      return nullptr;
  }
}

// ---- Sizes and names ----------------------------------------------------------

int psDeviceSize(const char* devName, int /*rawFlag*/, int64_t* size) {
  // Set before any check, so each failure leaves -1 behind and not an old size.
  if (size != nullptr) *size = -1;
  if (devName == nullptr || size == nullptr) {
    traceApi("psDeviceSize(): no device name given.");
    return kRcUnexpected;
  }
  std::string path = volume::devicePath(devName);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    traceApi("psDeviceSize(): cannot find %s, errno = %d", devName, errno);
    return kRcNotFound;
  }
  if (S_ISREG(st.st_mode)) {
    // A shorter tail than a sector would be lost by every image of it.
    if (st.st_size % static_cast<off_t>(volume::kSectorSize) != 0) {
      traceApi("psDeviceSize(): %s is not a whole number of sectors (%lld bytes).", devName,
               static_cast<long long>(st.st_size));
      return kRcNotFound;
    }
    *size = st.st_size;
    return 0;
  }
  // stat() follows links, so a link to a block device passes. Character devices, directories and
  // the like end here.
  if (!S_ISBLK(st.st_mode)) {
    traceApi("psDeviceSize(): %s is neither a block device nor a regular file.", devName);
    return kRcAccess;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    traceApi("psDeviceSize(): cannot open %s, errno = %d", devName, errno);
    return kRcNotFound;
  }
  uint64_t bytes = 0;
  int rc = ioctl(fd, BLKGETSIZE64, &bytes);
  // Saved before close(), which may change errno.
  int error = errno;
  close(fd);
  if (rc != 0) {
    traceApi("psDeviceSize(): cannot read the size of %s, errno = %d", devName, error);
    return kRcAccess;
  }
  *size = static_cast<int64_t>(bytes);
  return 0;
}

// The name is passed on as it is, cut to kRawNameSize. A null device name becomes an empty string,
// and the result is 0 in every case.
int psGetRawName(const char* devName, char* rawName) {
  if (rawName == nullptr) return 0;
  snprintf(rawName, kRawNameSize, "%s", devName != nullptr ? devName : "");
  traceApi("psGetRawName(): the volume to open is %s", rawName);
  return 0;
}

namespace {

// A look-up in fstab, then in the mount table: 0 with the answer; 4158
// when neither has it; -1 when a table cannot be read.
template <class Find>
int lookUpBoth(char* out, Find find) {
  std::string answer;
  // fstab goes first, so a name listed in both tables gets the fstab answer. psGetFsAttrib() asks
  // in the opposite order because it wants the options in force now.
  for (const std::string* table : {&volume::seams().fstabPath, &volume::seams().mountTablePath}) {
    int rc = find(*table, &answer);
    // An unreadable table ends the search at once. It must not look like "not found", which
    // psGetVolAttrRcv() takes as leave to write to the device.
    if (rc == volume::kTableUnreadable) return -1;
    if (rc == volume::kTableFound) {
      // The caller's buffer needs 1025 bytes; a longer answer is cut to 1024 characters and the
      // NUL.
      snprintf(out, 1025, "%s", answer.c_str());
      return 0;
    }
  }
  return kRcNotFound;
}

}  // namespace

int psFsName2DevName(const char* fsName, char* devName) {
  if (fsName == nullptr || devName == nullptr) return kRcNotFound;
  return lookUpBoth(devName, [fsName](const std::string& table, std::string* device) {
    return volume::findByMountPoint(table, fsName, device, nullptr);
  });
}

int psDevName2FsName(const char* devName, char* fsName) {
  if (devName == nullptr || fsName == nullptr) return kRcNotFound;
  return lookUpBoth(fsName, [devName](const std::string& table, std::string* mountPoint) {
    return volume::findByDevice(table, devName, mountPoint);
  });
}

// Describes a raw volume. The device name also serves as fsName, since there is no mount point.
// The fields are filled even when the size cannot be read, so the caller has to check the result
// before using volSize.
int psGetLvAttrib(const char* devName, lvAttrib* attr) {
  if (attr == nullptr) return kRcUnexpected;
  int64_t size = -1;
  int rc = psDeviceSize(devName, 0, &size);
  putText(attr->devName, devName);
  putText(attr->fsName, devName);
  attr->volSize = make64(size);
  attr->readOnly = 0;
  attr->fsType = volume::kFsTypeRaw;
  attr->rawDevice = 1;
  return rc;
}

int psGetFsAttrib(const char* fsName, const char* devName, lvAttrib* attr) {
  if (fsName == nullptr || attr == nullptr) return kRcUnexpected;
  // A marker file in the root of the file system shows that it is space managed. The check comes
  // first, so such a file system is refused before attr is touched.
  std::string marker = std::string(fsName) + "/" + volume::kSpaceManMarker;
  struct stat st {};
  if (stat(marker.c_str(), &st) == 0) {
    traceApi("%s  stat on .SpaceMan succeeded", fsName);
    return kRcSpaceManaged;
  }
  int64_t size = -1;
  int rc = psDeviceSize(devName, 0, &size);
  if (rc != 0) return rc;
  attr->volSize = make64(size);
  attr->rawDevice = 0;
  putText(attr->devName, devName);
  putText(attr->fsName, fsName);
  volume::TableEntry entry;
  // The live mount table shows how the file system is mounted at present; fstab is asked only when
  // it is not listed there.
  rc = volume::findByMountPoint(volume::seams().mountTablePath, fsName, nullptr, &entry);
  if (rc == volume::kTableUnreadable) {
    traceApi("psGetFsAttrib(): cannot read the mount table %s", volume::seams().mountTablePath.c_str());
    return kRcUnexpected;
  }
  if (rc != volume::kTableFound) {
    rc = volume::findByMountPoint(volume::seams().fstabPath, fsName, nullptr, &entry);
    if (rc == volume::kTableUnreadable) {
      traceApi("psGetFsAttrib(): cannot read %s", volume::seams().fstabPath.c_str());
      return kRcUnexpected;
    }
    // Listed in neither table: this still succeeds, and readOnly and fsType keep whatever the
    // caller had in attr.
    if (rc != volume::kTableFound) return 0;
  }
  attr->readOnly = hasOption(entry.options.c_str(), "ro") ? 1 : 0;
  attr->fsType = fsTypeWord(entry.type.c_str());
  return 0;
}

// Picks the source of the attributes. A raw volume is answered from the device table when one was
// asked for, otherwise by psGetLvAttrib(). A file system is first traced to its device and then
// read by psGetFsAttrib(), with or without the table, though a table that fails to build stops it
// too.
int16_t psGetVolAttr(const piImgSendIn* in, lvAttrib* attr) {
  if (in == nullptr || attr == nullptr) return kImgRcInternal;
  std::unique_ptr<fsDevObj> table(new (std::nothrow) fsDevObj);
  if (table == nullptr) {
    traceApi("psGetVolAttr(): no memory for the device table.");
    return kImgRcNoMemory;
  }
  int rc = 0;
  if (in->buildVolumeTable == 1) {
    rc = table->BuildfsDevTab();
    if (rc != 0) {
      traceApi("psGetVolAttr(): BuildfsDevTab() failed, rc = %d", rc);
      return static_cast<int16_t>(rc);
    }
    if (in->isRaw == 1) {
      rc = table->GetlvAttrib(in->fsName, attr);
      if (rc != 0) traceApi("psGetVolAttr(): GetlvAttrib() failed, rc = %d", rc);
      return static_cast<int16_t>(rc);
    }
  }
  if (in->isRaw == 1) {
    rc = psGetLvAttrib(in->fsName, attr);
    if (rc != 0) traceApi("psGetVolAttr(): psGetLvAttrib() failed, rc = %d", rc);
    return static_cast<int16_t>(rc);
  }
  char device[1025] = "";
  rc = psFsName2DevName(in->fsName, device);
  if (rc != 0) {
    traceApi("psGetVolAttr(): psFsName2DevName() failed, rc = %d", rc);
    return static_cast<int16_t>(rc);
  }
  rc = psGetFsAttrib(in->fsName, device, attr);
  if (rc != 0) traceApi("psGetVolAttr(): psGetFsAttrib() failed, rc = %d", rc);
  return static_cast<int16_t>(rc);
}

int16_t psGetVolAttrRcv(const piImgGetIn* in, lvAttrib* src, lvAttrib* dst) {
  if (in == nullptr || src == nullptr || dst == nullptr) return kImgRcInternal;
  std::unique_ptr<fsDevObj> table(new (std::nothrow) fsDevObj);
  if (table == nullptr) return kImgRcNoMemory;
  if (in->buildVolumeTable == 1 && table->BuildfsDevTab() != 0) {
    traceApi("psGetVolAttrRcv(): BuildfsDevTab() failed.");
    return kImgRcNoMemory;
  }
  const char* dstName = in->destFsName;
  int rc = 0;
  // A destination below /dev/ is taken as a raw volume, and any other name as a mount point.
  if (strncmp(dstName, "/dev/", 5) == 0) {
    char mountPoint[1025] = "";
    rc = psDevName2FsName(dstName, mountPoint);
    // "Not found" is the good answer here: neither table knows the device as a file system. A hit
    // (0) or an unreadable table (-1) refuses the restore, so a raw image does not overwrite a
    // file system.
    if (rc != kRcNotFound) {
      traceApi("psGetVolAttrRcv(): %s is a file system or its table cannot be read, rc = %d", dstName,
               rc);
      return kRcNotFound;
    }
    rc = psGetLvAttrib(dstName, dst);
    if (rc != 0) return static_cast<int16_t>(rc);
    // A raw destination needs a raw source, and the file system branch below makes the opposite
    // check. Both run after dst has been filled, so dst may hold data although the call fails.
    if (src->rawDevice == 0) return kRcTypeMismatch;
    putText(src->devName, in->srcFsName);
    putText(src->fsName, in->srcFsName);
    return 0;
  }
  char device[1025] = "";
  rc = psFsName2DevName(dstName, device);
  if (rc != 0) return static_cast<int16_t>(rc);
  rc = psGetFsAttrib(dstName, device, dst);
  if (rc != 0) return static_cast<int16_t>(rc);
  if (src->rawDevice == 1) return kRcTypeMismatch;
  putText(src->fsName, in->srcFsName);
  return 0;
}

// ---- Mount and unmount --------------------------------------------------------

int psMount(const char* devName, const char* fsName, uint32_t flags, uint32_t fsType) {
  if (devName == nullptr || fsName == nullptr) return kRcMountFailed;
  std::vector<std::string> argv{"mount"};
  if (const char* type = fsTypeMountName(fsType)) {
    argv.push_back("-t");
    argv.push_back(type);
  }
  if ((flags & 1u) != 0) {
    argv.push_back("-o");
    argv.push_back("ro");
  }
  argv.push_back(devName);
  argv.push_back(fsName);
  int rc = volume::runCommand(argv);
  if (rc != 0) {
    traceApi("psMount(): mount of %s on %s failed, exit code %d", devName, fsName, rc);
    return kRcMountFailed;
  }
  return 0;
}

int psUnmount(const lvAttrib* attr) {
  if (attr == nullptr) return kRcUmountFailed;
  int rc = volume::runCommand({"umount", attr->fsName});
  if (rc != 0) {
    traceApi("psUnmount(): umount of %s failed, exit code %d", attr->fsName, rc);
    return kRcUmountFailed;
  }
  return 0;
}

// ---- Backup ---------------------------------------------------------------------

int psInitForSend(ImgFileHandle* handle, vltBool_t isStatic, lvAttrib* attr) {
  if (handle == nullptr || attr == nullptr) return kRcUnexpected;
  int rc = 0;
  if (attr->rawDevice == 1) {
    if (isStatic != 0 && attr->readOnly != 2) {
      rc = psSetLvAttrib(attr, 2);
      if (rc != 0) return rc;
    }
  } else if (isStatic != 0) {
    // A file system that is already read-only, or that sits on a snapshot device, is stable enough
    // and keeps its mount.
    if (attr->readOnly != 1 && attr->onSnapshotDevice != 1) {
      rc = psUnmount(attr);
      if (rc != 0) return rc;
      rc = psMount(attr->devName, attr->fsName, 1, attr->fsType);
      if (rc != 0) return rc;
    }
  } else {
    // The file system stays mounted and in use. The image is read from the device below it, so the
    // data still waiting in the cache is sent there first.
    sync();
  }
  handle->openFlags = volume::kOpenReadOnly;
  char raw[kRawNameSize];
  psGetRawName(attr->devName, raw);
  return psOpen(raw, handle, 0, 0);
}

// Undoes psInitForSend(), and so needs the same attr and isStatic. The handle is closed first,
// whatever follows, and its fd is cleared so that a second call does not close it again.
int psTerminateSend(ImgFileHandle* handle, lvAttrib* attr, vltBool_t isStatic) {
  if (attr == nullptr) return kRcUnexpected;
  if (handle != nullptr && handle->fd > 0) {
    psClose(handle);
    handle->fd = 0;
  }
  if (isStatic != 0 && attr->rawDevice == 0 && attr->onSnapshotDevice != 1) {
    // It was read-only before the send, so psInitForSend() did not remount it and there is nothing
    // to undo.
    if (attr->readOnly == 1) return 0;
    if (psUnmount(attr) != 0) return kRcUmountFailed;
    // readOnly is not 1 at this point; a value of 0 leaves bit 0 clear, so the file system comes
    // back without the ro option.
    if (psMount(attr->devName, attr->fsName, attr->readOnly, attr->fsType) != 0) return kRcMountFailed;
    return 0;
  }
  return psSetLvAttrib(attr, static_cast<int>(attr->readOnly));
}

// Waits, giving up the processor between looks, until both the producer and the consumer have set
// their done flags to 1; closing earlier could take the descriptor from a read in progress. There
// is no time limit, so both sides must set their flag on failure too.
int16_t psPrepTerminateForSend(CtrlObject* ctrl) {
  if (ctrl == nullptr) return kImgRcInternal;
  while (ctrl->producerDone.load() != 1) sched_yield();
  while (ctrl->consumerDone.load() != 1) sched_yield();
  return static_cast<int16_t>(psTerminateSend(&ctrl->fileHandle, &ctrl->volAttr, ctrl->isStatic));
}

// ---- Restore --------------------------------------------------------------------

int psInitForRcv(ImgFileHandle* handle, lvAttrib* src, lvAttrib* dst, vltBool_t largerAllowed) {
  if (handle == nullptr || src == nullptr || dst == nullptr) return kRcUnexpected;
  if (dst->toFile == 1) {
    unlink(dst->fsName);
    // Lets a test act between the unlink and the create, the moment at which the name could appear
    // again.
    if (volume::seams().afterUnlink != nullptr) volume::seams().afterUnlink(dst->fsName);
    handle->openFlags = volume::kOpenCreate;
    int rc = psOpen(dst->fsName, handle, 0, 0);
    if (rc != 0) return rc;
    uint64_t size = size64(src->volSize);
    // The zero test has to come first, because size - 1 would wrap. For 1024 bytes the pointer
    // goes to 1023 and the single byte written there makes the file 1024 bytes long, so a size the
    // file system cannot hold fails before any data is restored.
    if (size == 0 || psSetFilePtr(handle, static_cast<int64_t>(size - 1), 0) != 0)
      return dropRestoreFile(handle, dst->fsName, kRcSmaller);
    const char zero = 0;
    if (psPutBuffer(handle, &zero, 1) != 0) return dropRestoreFile(handle, dst->fsName, kRcSmaller);
    // Back to the start, or the first restored block would land behind the end of the pre-sized
    // file.
    rc = psSetFilePtr(handle, 0, 0);
    if (rc != 0) return dropRestoreFile(handle, dst->fsName, rc);
    return 0;
  }
  // The checks come before the unmount, so a refused restore leaves the destination mounted. With
  // a source of 1024 bytes, a volume of 512 gives 4184, and one of 2048 gives 4186 unless a larger
  // one is allowed.
  if (dst->fsType != src->fsType) return kRcTypeMismatch;
  uint64_t have = size64(dst->volSize);
  uint64_t want = size64(src->volSize);
  if (have < want) return kRcSmaller;
  if (have > want && largerAllowed == 0) return kRcLarger;
  if (src->rawDevice == 0) {
    int rc = psUnmount(dst);
    if (rc != 0) return rc;
  }
  handle->openFlags = volume::kOpenReadWrite;
  char raw[kRawNameSize];
  psGetRawName(dst->devName, raw);
  return psOpen(raw, handle, 0, 0);
}

// The counterpart of psInitForRcv(). Only a file system on a volume was unmounted there, so a
// restore file or a raw volume needs no more than the close.
int psTerminateRcv(ImgFileHandle* handle, lvAttrib* dst) {
  if (handle != nullptr && handle->fd > 0) {
    psClose(handle);
    handle->fd = 0;
  }
  if (dst == nullptr || dst->toFile == 1 || dst->rawDevice == 1) return 0;
  return psMount(dst->devName, dst->fsName, dst->readOnly, dst->fsType);
}

// Unlike the send side this does not wait for the done flags, so it must be called only when
// nothing uses the handle any more.
int16_t psPrepTerminateForRecv(CtrlObject* ctrl) {
  if (ctrl == nullptr) return kImgRcInternal;
  return static_cast<int16_t>(psTerminateRcv(&ctrl->fileHandle, &ctrl->volAttr));
}

// ---- Open, read, write, close ---------------------------------------------------

int psOpen(const char* path, ImgFileHandle* handle, vltBool_t, vltBool_t) {
  if (path == nullptr || handle == nullptr) return kRcUnexpected;
  std::string target = volume::devicePath(path);
  int fd;
  do {
    // The mode takes effect only when the flags create a file. O_CLOEXEC keeps the descriptor out
    // of programs started later, such as mount and umount.
    fd = sysOpen(target.c_str(), openFlagsFor(handle->openFlags) | O_CLOEXEC, volume::kRestoreFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    handle->fd = 0;
    traceApi("psOpen(): cannot open %s, errno = %d", path, error);
    // An I/O error during the open gets its own code, 4163 in place of 4168; the other
    // translations pass unchanged, so a missing file gives 4181.
    int rc = volume::TransErrno(error, "read");
    return rc == kRcIo ? kRcOpenIo : rc;
  }
  handle->fd = fd;
  return 0;
}

int psClose(ImgFileHandle* handle) {
  // A handle without a descriptor has none to close (0 is not ours).
  if (handle == nullptr || handle->fd <= 0) return kRcNoHandle;
  // fd keeps its value whether or not the close succeeds, so the caller has to set it to 0
  // afterwards.
  if (close(handle->fd) != 0) {
    traceApi("psClose(%d):  Unable to close volume handle: %d", handle->fd, handle->fd);
    return kRcUnexpected;
  }
  traceApi("psClose(%d):  Successfully closed volume handle: %d", handle->fd, handle->fd);
  return 0;
}

// Repeats a read that a signal interrupted. Otherwise it answers as read() does: the count, 0 at
// the end, or -1 with errno set. The first two arguments are not used.
ssize_t psRead(vltBool_t, const lvAttrib*, int fd, void* buffer, size_t length) {
  ssize_t got;
  do {
    got = sysRead(fd, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got;
}

// *length is the buffer size on entry and the number of bytes read on return, which may be
// smaller. A successful call never returns 0, so a read loop goes on while it gets 4123.
int psGetBuffer(vltBool_t snapshot, const char* volName, ImgFileHandle* handle, void* buffer,
                uint32_t* length) {
  if (handle == nullptr || buffer == nullptr || length == nullptr) return kRcReadFailed;
  ssize_t got = psRead(snapshot, nullptr, handle->fd, buffer, *length);
  if (got < 0) {
    traceApi("psGetBuffer(): read of %s failed, errno = %d", volName != nullptr ? volName : "", errno);
    *length = 0;
    return kRcReadFailed;
  }
  *length = static_cast<uint32_t>(got);
  return got == 0 ? kRcEnd : kRcMoreData;
}

// Writes everything or fails: if 4 of 10 bytes are taken, the loop goes on with the remaining 6. A
// length of 0 succeeds without a write, even with a null buffer.
int psPutBuffer(ImgFileHandle* handle, const void* buffer, uint32_t length) {
  if (handle == nullptr || (buffer == nullptr && length != 0)) return kRcWriteFailed;
  const auto* at = static_cast<const char*>(buffer);
  size_t left = length;
  while (left > 0) {
    ssize_t put = sysWrite(handle->fd, at, left);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno; it is treated as a full disk, which also keeps the
    // loop from running forever.
    if (put <= 0) {
      int error = put < 0 ? errno : ENOSPC;
      traceApi("psPutBuffer(): write failed, errno = %d", error);
      return error == ENOSPC ? kRcDiskFull : kRcWriteFailed;
    }
    at += put;
    left -= static_cast<size_t>(put);
  }
  return 0;
}

// ---- Platform answers -----------------------------------------------------------

bool psSnapshotOfVolumeSupported(const lvAttrib*) { return volume::snapshotSeamOn(); }

// Reports success without storing an amount, so the caller has to set the variable beforehand.
int psGetSkipAmount(const lvAttrib*, uint32_t*) { return 0; }

// Leaves the volume and attr as they are and reports success, so the calls in the send functions
// do not change the outcome.
int psSetLvAttrib(const lvAttrib*, int) { return 0; }

void psinitFSAttrib(vltFSAttr* attr) {
  if (attr == nullptr) return;
  // The length leaves out the NUL, but the copy includes it, so text needs room for length + 1
  // bytes.
  attr->length = static_cast<uint16_t>(strlen(volume::kFsAttribText));
  memcpy(attr->text, volume::kFsAttribText, attr->length + 1);
}

int volume::psReadDir(DIR* dir, struct dirent** result) {
  if (dir == nullptr || result == nullptr) return EINVAL;
  // readdir() gives null both at the end and on an error, and only errno tells them apart. Cleared
  // first, it makes the end come back as 0 with a null *result.
  errno = 0;
  *result = readdir(dir);
  return *result == nullptr ? errno : 0;
}

// ---- Error numbers ---------------------------------------------------------------

int volume::TransErrno(int error, const char* operation) {
  switch (error) {
    case 0:
      return 0;
    case EPERM:
    case EACCES:
    case ENOTDIR:
    case EISDIR:
    case EROFS:
    case EDEADLK:
    case ETIME:
    case ETIMEDOUT:
      return 4171;
    case ENOENT:
    case ENODEV:
      return 4181;
    case EIO:
    case ENFILE:
    case EMFILE:
    case ENOTEMPTY:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return 4168;
    case E2BIG:
    case ENOMEM:
      return 4169;
    case EAGAIN:
      return 4170;
    case EEXIST:
      return 4172;
    case ETXTBSY:
      return 4173;
    case EFBIG:
    case EDQUOT:
      return 4174;
    case ENOSPC:
      return 4175;
    case EREMOTE:
      return 4180;
    case ENAMETOOLONG:
      return 4179;
    case ELOOP:
      return 4178;
    case ESTALE:
      return 4177;
    default:
      traceApi(" %s %s, errno = %d", "TransErrno: Unexpected error from",
               operation != nullptr ? operation : "", error);
      return 4167;
  }
}
