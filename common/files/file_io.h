// The file I/O layer of the file subsystem: the records of an open object
// and of its data, and the ACL stream's handle. The operations are declared
// in file_access.h (open, close, checks, names, deletion, directories),
// file_data.h (the file-data mechanism with holes) and file_answers.h (the
// platform's fixed answers).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_answers.h"
#include "common/files/file_data.h"

struct fileSpec_t;

// The low-level handle of an open object, made by HlOpen and freed by
// HlClose; callers hold it as an untyped pointer. The ACL writers reach it
// through aclHandle_t::openRecord and mark it kHlAclWritten.
struct HlHandle {
  uint32_t eyeCatcher;     // kHlEyeCatcher while open, kHandleClosed after close
  uint32_t seqNum;         // process-wide, for traces
  uint16_t mode;           // the stream open mode
  uint32_t openFlags;      // as passed to open
  uint32_t createMode;     // permission bits of a created file; 0 for reads, modes 32 and 256
  uint64_t existingSize;   // of the file the write check found
  Attrib attrib;           // copy of the object's attributes
  uint32_t flags;          // kHlNoAttrib, kHlAclWritten
  uint32_t special;        // never set on this platform
  uint8_t specialFlags;
  uint32_t aclResetDue;    // 1 for a written object on basic type 41
  uint32_t tempPermissions;  // never set on this platform
  int fd;                  // -1 when none was opened (directories, devices, FIFOs)
  void* dmHandle;          // of the data-management file open (modes 128 and 256)
  // The object's full name, stored in the same allocation after the record.
  const char* path;
  // Of this system's own: the file specification's destination-root mark, for
  // the calls by name at close.
  uint32_t destRootLen;
};
inline constexpr uint32_t kHlEyeCatcher = 0x11112222;
inline constexpr uint32_t kHandleClosed = 0xFFFFFFFF;
inline constexpr uint32_t kHlNoAttrib = 0x1;    // bit 0: no attributes were given
inline constexpr uint32_t kHlAclWritten = 0x2;  // bit 1: an ACL was written to the object

// The file-data mechanism's handle, made by FileOpen and freed by FileClose.
struct FileHandle {
  uint32_t eyeCatcher;      // kFileHandleEyeCatcher while open
  uint32_t seqNum;          // a second process-wide counter
  uint64_t position;        // bytes read or written so far
  uint32_t flags;           // kFhLastWasHole, ...
  uint8_t specialFlags;     // from the platform's special-file test
  void* specialHandle;      // the platform's special-file handle, null when none
  uint16_t holeBlockSize;   // kHoleBlockSize
  HlHandle* lowLevel;       // not owned
};
inline constexpr uint32_t kFileHandleEyeCatcher = 0x0F1E2D3C;
inline constexpr uint32_t kFhLastWasHole = 0x1;   // bit 0: the last piece written was skipped
inline constexpr uint32_t kFhHolesAllowed = 0x2;  // bit 1: hole detection allowed
inline constexpr uint32_t kFhFirstWrite = 0x4;    // bit 2: the first write is still to come
inline constexpr uint32_t kFhSpecial = 0x8;       // bit 3: a platform special file
inline constexpr uint16_t kHoleBlockSize = 1024;

// The file I/O layer's handle of an object's ACL stream.
struct aclHandle_t {
  uint32_t eyeCatcher;
  uint32_t seqNum;
  uint32_t flags;         // kAclHandleRead, ...
  HlHandle* openRecord;
  fileSpec_t* fileSpec;
};
inline constexpr uint32_t kAclHandleRead = 0x1;  // bit 0: the ACL was read

// Object kinds (bits 0-2) and placements (bits 3-5) of Attrib::type.
inline constexpr uint16_t kAttrKindFile = 1;
inline constexpr uint16_t kAttrKindDirectory = 2;
inline constexpr uint16_t kAttrKindDevice = 4;  // devices and FIFOs
inline constexpr uint16_t kAttrKindOther = 6;
inline constexpr uint16_t kAttrKindMask = 0x0007;
inline constexpr uint16_t kAttrPlaceOrdinary = 8;
inline constexpr uint16_t kAttrPlaceSymLink = 16;
inline constexpr uint16_t kAttrPlaceMountPoint = 24;
inline constexpr uint16_t kAttrPlaceMask = 0x0038;

// Creates the directory and every missing parent (mode 0777 before the
// umask): 0 when they all exist afterwards, -1 for an empty path, else the
// translated error of the first one that could not be made.
int fioBuildPath(const char* path);

// 1: every file space is case-sensitive on this platform.
int fioFsIsCaseSensitive(uint16_t fsType, const char* fsTypeName);

struct policyObject_t;
// 0 when an EXCLUDE.DIR statement of the policy's lists matches the
// directory path (*rule: the statement's source tag), else 3. Only plain
// objects (system-object types 0, 0x20, 0x40) are looked at; others give 3.
int fioCheckDirExclude(policyObject_t* policy, const char* path, uint32_t fsType,
                       uint32_t systemObjectType, uint32_t* rule);
