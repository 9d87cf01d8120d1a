// One virtual machine of an offload backup, or one client of a block-level
// backup repository, with the file systems mounted for it; and the record of
// one mounted file system.
#pragma once

#include <cstdint>

struct LinkedList_t;
class Sess_o;

inline constexpr int kVmNameSize = 255;
inline constexpr int kVmDirSize = 1024;

// One mounted file system: the local name, the file-space name on the server,
// the path through which it is read and the path it is mounted on.
struct dsVmFsEntry_t {
  char fsName[kVmDirSize];
  char fsSpaceName[kVmDirSize];
  char fsAccess[kVmDirSize];
  char fsMountPath[kVmDirSize];
};

struct dsVmEntry_t {
  char rkPolicyName[kVmNameSize];
  char vmName[kVmNameSize];
  char vmHostAddress[kVmNameSize];  // IP address or host name
  char kvdNodeName[kVmNameSize];
  char vmMountpointDirString[kVmDirSize];           // a file-level mount
  char vmMountpointDirStringfilelevel[kVmDirSize];  // a repository's volumes
  char vmMountpointDirStringFullVm[kVmDirSize];     // a full export's staging directory
  int32_t platformType;
  // 0 mounted at file level, 1 a full export (every repository client), 2
  // the mount failed twice.
  int32_t vmBackupType;
  LinkedList_t* vmFSListP;  // of dsVmFsEntry_t; owned
  void* vmDomainList;       // owned (vltFree)
  int32_t vmFinalRC;
  int32_t vmFinalRCInternal;
};

inline constexpr int32_t kVmMountedFile = 0;
inline constexpr int32_t kVmMountedFull = 1;
inline constexpr int32_t kVmMountFailed = 2;

// A new zeroed entry (vltCalloc) with both result codes -1; null when memory
// runs out.
dsVmEntry_t* dsVmNewEntry();
// Deletes the entry's file-system list, frees its domain block and the entry;
// null is ignored. The item destructor of entry lists.
void dsVmVMEntryFreeEnum(void* entry);
