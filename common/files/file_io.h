// The file I/O layer of the file subsystem: open files, attributes, paths.
// Incomplete: only the open-file record's special-file handle, the attribute
// reader's object type and times, the building of a directory path and the
// file-space case test; the open, read, write, close and the rest of the
// attributes are still missing.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct Attrib;
struct fileSpec_t;

// The file I/O layer's record of an open file.
struct FileHandle {
  void* specialHandle;  // the platform's special-file handle, null when none
  // What the ACL handlers use: the object, its attributes and their marks.
  const char* path;     // the object's full name
  int fd;               // the open descriptor of a file, -1 when none
  Attrib* attrib;       // the object's attribute record (the kind in its type word)
  uid_t ownerUid;       // the object's owner from its attributes
  uint32_t flags;       // kFhAclWritten, ...
};
inline constexpr uint32_t kFhAclWritten = 0x2;  // bit 1: the ACL was set

// The file I/O layer's handle of an object's ACL stream.
struct aclHandle_t {
  uint32_t eyeCatcher;
  uint32_t seqNum;
  uint32_t flags;         // kAclHandleRead, ...
  FileHandle* openRecord;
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

// Reads the attributes of the file spec's object (its full name) through
// the NFS-safe status call, following a symbolic link when followLinks is
// set: 0, or the translated error (104 not found, 106 access denied, ...).
// Only the type word and the two times are filled: the kind, and the
// placement symbolic link (not followed), mount point (the file spec's
// mount-point mark) or ordinary.
int fioGetAttrib(fileSpec_t* spec, Attrib* attrib, int followLinks);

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
