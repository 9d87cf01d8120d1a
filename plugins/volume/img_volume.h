// The volume and device layer of the image plug-in on Linux: what a volume
// is (its device, mount point, type, read-only state and size), the checks
// and preparations of a backup and a restore, the mount and umount commands,
// the open, read, write and close of a volume or restore file, the error
// number table and the debug file.
//
// A volume is a block device (sized by BLKGETSIZE64) or a regular file that
// stands for one (sized by st_size, whole sectors only). The file-system
// table is /etc/fstab, the mount table /proc/self/mounts; mount and umount
// run from an argument vector, never through a shell. Every function answers
// a plug-in return code, 0 for success, unless said otherwise.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "common/sources/image_records.h"
#include "plugins/volume/volume_types.h"

struct CtrlObject;

// The size in bytes of the device or file into size (-1 first): 0; 4167 for
// a null name; 4158 for a missing path or a file that is not whole sectors;
// 4171 for a directory or another kind of node, or a size that cannot be read.
int psDeviceSize(const char* devName, int rawFlag, int64_t* size);
// This platform has no raw twin of a block device: always 0, the name kept
// whole (rawName holds kRawNameSize bytes, a volume's whole name).
inline constexpr size_t kRawNameSize = sizeof(lvAttrib::devName);
int psGetRawName(const char* devName, char* rawName);
// The device of the file system mounted at the mount point: its fstab entry,
// else its mount table entry. 0; 4158 when neither names it; -1 when a table
// cannot be read.
int psFsName2DevName(const char* fsName, char* devName);
// The mount point of the device from fstab (empty for an entry without one),
// else from the mount table: 0; 4158 when neither names it; -1 unreadable.
int psDevName2FsName(const char* devName, char* fsName);
// The attributes of a raw volume (both names the device, type 0, raw 1);
// the code of psDeviceSize, the fields filled either way.
int psGetLvAttrib(const char* devName, lvAttrib* attr);
// The attributes of the file system at the mount point on the device: 4188
// under space management, the size's code, 4167 for an unreadable table.
int psGetFsAttrib(const char* fsName, const char* devName, lvAttrib* attr);
// The backup volume's attributes.
int16_t psGetVolAttr(const piImgSendIn* in, lvAttrib* attr);
// The restore destination's attributes and its checks against the source.
int16_t psGetVolAttrRcv(const piImgGetIn* in, lvAttrib* src, lvAttrib* dst);

// mount [-t TYPE] [-o ro] DEV MP (bit 0 of flags: read-only): 0 or 4165.
int psMount(const char* devName, const char* fsName, uint32_t flags, uint32_t fsType);
// umount MP: 0 or 4166.
int psUnmount(const lvAttrib* attr);

int psInitForSend(ImgFileHandle* handle, vltBool_t isStatic, lvAttrib* attr);
int psTerminateSend(ImgFileHandle* handle, lvAttrib* attr, vltBool_t isStatic);
int psInitForRcv(ImgFileHandle* handle, lvAttrib* src, lvAttrib* dst, vltBool_t largerAllowed);
int psTerminateRcv(ImgFileHandle* handle, lvAttrib* dst);
// Waits for the handle's workers, then closes its device after a backup.
int16_t psPrepTerminateForSend(CtrlObject* ctrl);
// Closes the handle's device after a restore.
int16_t psPrepTerminateForRecv(CtrlObject* ctrl);

// Opens the path with the handle's openFlags: 0, or the error number's code
// (4163 in place of 4168); fd 0 after a failure.
int psOpen(const char* path, ImgFileHandle* handle, vltBool_t unused1, vltBool_t unused2);
// 0; 4170 for a null handle; 4167 when the close fails.
int psClose(ImgFileHandle* handle);
// One read of up to *length bytes: 4123 and the count, 4129 and 0 at the
// end, 4161 on an error.
int psGetBuffer(vltBool_t snapshot, const char* volName, ImgFileHandle* handle, void* buffer,
                uint32_t* length);
ssize_t psRead(vltBool_t snapshot, const lvAttrib* attr, int fd, void* buffer, size_t length);
// Writes the whole buffer: 0; 4175 when the device is full; 4162 otherwise.
int psPutBuffer(ImgFileHandle* handle, const void* buffer, uint32_t length);

bool psSnapshotOfVolumeSupported(const lvAttrib* attr);
int psGetSkipAmount(const lvAttrib* attr, uint32_t* amount);
int psSetLvAttrib(const lvAttrib* attr, int accessState);

// The file-system attribute block: its length, then the text.
struct vltFSAttr {
  uint16_t length;
  char text[32];
};
void psinitFSAttrib(vltFSAttr* attr);

// Starts the debug file that VLT_IMAGE_DEBUG names; appends one line to it.
void psCreateDbgFile();
void psDebugImage(const char* text);
// MM/DD/YYYY:HH:MM:SS of the local time (20 bytes): 0.
int GetCurTime(char* text);

// The type word of a file-system type name, and the name a mount takes for
// a type word (null for none).
uint32_t fsTypeWord(const char* typeName);
const char* fsTypeMountName(uint32_t fsType);

namespace volume {
// The plug-in code of an error number; the operation word is traced.
int TransErrno(int error, const char* operation);
// The thread-safe directory read: 0 with an entry or null at the end, or
// the error number.
int psReadDir(DIR* dir, struct dirent** result);
}  // namespace volume
