// File systems: the information of one file system (capacity, occupancy,
// type, device and inode of the mount point), the file-system type table,
// logical volumes for image backup, the paths that are never backed up, and
// the installation and staging directories.
//
// Type table: the base type comes from the mount table (this system's
// statvfs names no type): the mount that holds the path decides. Rows, tried
// in order (names exact unless "any case"):
//   pcfs, vfat            PCFS     33
//   ufs                   UFS      31
//   tmpfs                 TMPFS    34
//   hsfs, iso9660         CDROM     5  removable
//   nfs, nfs3, nfs4       NFS       2  remote
//   lofs                  LOFS      0  (bind mounts)
//   vxfs (any case)       VxFS     32
//   udfs (any case), udf  UDFS     43
//   samfs (any case)      QFS      46
//   proc                  PROC      0
//   fd                    FD        0
//   autofs                AUTOFS    0
//   mntfs (any case)      MNTFS     0
//   zfs (any case)        ZFS      59
//   ext2 70, ext3 37, ext4 52, xfs 38, reiserfs 35, btrfs 71, jfs 72,
//   f2fs 73, overlay 74   (upper-case names)
//   anything else         UNKNOWN  65535 (traced under TR_FS)
// A raw device is "RAW", 0.
#pragma once

#include <cstdint>
#include <cwchar>

struct fileSpec_t;

inline constexpr int kFsNameSize = 1025;
inline constexpr int kFsTypeNameSize = 33;

inline constexpr int kRcFsEmptyPath = 104;
inline constexpr int kRcFsBadArgument = 109;
inline constexpr int kRcFsNoMemory = 102;
inline constexpr int kRcFsNotMounted = 124;
inline constexpr int kRcFsTableUnreadable = 131;
inline constexpr int kRcFsSkipObject = 196;
inline constexpr int kRcNotLogicalVolume = 3007;

// The information of one file system.
struct fioStatFSInfo {
  char dirDelimiter;           // '/'
  uint16_t codeWord;           // 0
  uint16_t maxNameLength;      // 0 here
  uint64_t fsCapacity;         // bytes: blocks x fragment size
  uint64_t fsOccupancy;        // bytes: (blocks - available to users) x fragment size
  double fsCapacityKB;         // rounded
  uint32_t blockSize;          // fragment size; 512 for a raw device
  uint32_t fsPercntUsed;       // occupancy of capacity, percent
  char driveLetter;            // 0
  uint32_t labelPresent;       // 1
  uint32_t nameValid;          // 1
  uint32_t driveFlag;          // 0
  uint32_t bIsRemote;          // NFS
  uint32_t bIsRemovable;       // CD-ROM
  char fsLabel[kFsNameSize];   // empty here
  char fsName[kFsNameSize];    // file-space name (mount point)
  char fsTypeName[kFsTypeNameSize];
  char mountPath[kFsNameSize]; // empty here
  uint64_t inode;              // of the mount point
  uint64_t deviceId;
  uint16_t fsBasicType;        // type code; 65535 unknown
  // From the mount list.
  uint32_t bCoveredByAutomounter;
  uint32_t bAutomounted;
  uint32_t reserved;
  uint32_t bIsVMP;
  uint32_t bIsBound;
  uint32_t bIsFSCaseSensitive; // always 1
  char hfsName[kFsNameSize];   // empty here
};

namespace platform {

// A row of the type table.
struct fsTypeRow {
  const char* typeName;
  uint16_t code;
  bool remote;
  bool removable;
  bool known;  // false for the UNKNOWN answer
};
// The row for a base type (the UNKNOWN answer when no row matches).
fsTypeRow fsTypeFor(const char* baseType);

}  // namespace platform

// The information of the file system at path (the path is its file-space
// name). A name of an AUTOMOUNT file system is triggered first; a "/dev/"
// path is a logical volume (psIsValidLVPath, then GetLVAttrib). 0, 104 for a
// null or empty path, or the translated error of the status calls.
int GetFSInfo(const char* path, fioStatFSInfo* info);
// The information of the file spec's file space (its real volume while
// a volume alias is used, or the file space of its parsed snapshot root);
// sets the case sensitivity into both. 0 or GetFSInfo's code; an unparsable
// snapshot root logs message 5250 and gives the parser's code.
int fioStatFS(fileSpec_t* spec, fioStatFSInfo* info);
// fioStatFS's fsBasicType alone, and its code; a local file system asked by
// its mount point is answered from the mount table, without status calls.
int fioStatFSBasicType(fileSpec_t* spec, uint16_t* code);
// A block device as a raw volume: capacity from its size, 100% used, block
// size 512, "RAW", code 0. 0, or -1 when it is no block device or cannot be
// opened or sized.
int GetLVAttrib(const char* device, fioStatFSInfo* info);
// 0 when the path can be imaged: a mounted file system's mount point, or a
// block device listed in the file-system table, not mounted, that answers
// stat. 124 for an unmounted non-device path, 3007 for an unusable device,
// 131 when a table cannot be read. The file spec is not used.
int psIsValidLVPath(const char* path, fileSpec_t* spec);
// psIsValidLVPath of the file spec's file space; 102 for null.
int psIsPathValid(fileSpec_t* spec);
// 196 for objects that are never backed up (/proc, /sys and /dev/fd and
// below, /etc/mnttab*, QFS internal files, the .zfs directory of a ZFS file
// space and below, and such names on a file space that cannot be read);
// else 0.
int psGetFileAccess(fileSpec_t* spec, const char* fullName);
// 0 for a server file space that cannot be restored here (a delimiter other
// than '/' or 0, or a NetWare type), else 1.
int fsIsFSTypeSupported(char delimiter, const char* fsTypeName);
// A copy of the file spec's volume name in its pool.
char* psGetRealVolume(fileSpec_t* spec);
// Copies the name unchanged; 0.
int psParseBrackets(const char* name, char* output);
// Copies the name (at most size - 1 bytes) and clears both flags: 0; 109
// for a null output.
int psGetNonUncName(const char* name, char* output, int size, int* isUnc, int* isLongUnc);
// The installation directory with a trailing '/': VLT_DIR of the environment
// table (euGetEnvironment, which leaves it unset in a privileged process)
// when set and not empty, else the fixed one; at most size - 1 bytes. 0.
int psGetBADir(char* buffer, int size);
// *dir becomes a tracked copy of "/tmp/KVD/": 0; 109 when dir is null or
// *dir is already set; 102 when memory is short.
int psGetDefaultStagingDir(char** dir);
// Collapses every run of '/' into one, in place.
void psRemoveUnnecessaryDelimiters(char* path);
void psRemoveUnnecessaryDelimiters(wchar_t* path);
