// Access-control lists: reads an object's ACL for backup, into the older raw
// form or the structured ACL stream (common/files/acl_stream.h), sets it again
// on restore, and gives the attribute comparison its size and checksum.
//
// This system has POSIX ACLs only (libacl): every file system is of kind 0,
// the access ACL and a directory's default ACL together make one list of
// 12-byte entries (aclent_t; the form is in platform_constants.h). The NFSv4
// kind has no interface here: its security-library lookups answer 115.
//
// Restores that cannot set an ACL set nothing and still succeed: a stream of
// the NFSv4 kind, a sub-block of another system (OsId not 2), a process that
// is neither root nor the object's owner, a file system without ACLs.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct Attrib;
struct aclHandle_t;
struct fileSpec_t;
struct structuredAclSubblock_t;

// One entry, 12 bytes in machine byte order.
struct aclent_t {
  int32_t a_type;   // kAclUserObj, ... (| kAclDefault)
  uint32_t a_id;    // user or group id
  uint16_t a_perm;  // kAclPermRead | kAclPermWrite | kAclPermExecute
  uint16_t a_pad;   // alignment, cleared before a checksum
};
static_assert(sizeof(aclent_t) == 12, "an ACL entry is 12 bytes");

inline constexpr uint64_t kAclKindPosix = 0;
inline constexpr uint64_t kAclKindNfsV4 = 1;
inline constexpr uint64_t kAclOsIdThisPlatform = 2;
inline constexpr int kAclMaxEntries = 1024;  // most entries one read asks for
// A POSIX list of this many entries or fewer is the mode bits only.
inline constexpr int kAclBaseEntries = 4;
inline constexpr int kRcAclNoFunction = 115;

// 12, whatever it is given.
int psGetACLStructSize(uint64_t kind);

// The address of a function of the NFSv4 security library: always null here
// (traced), there being no such library.
void* psGetFunctionPointer(const char* functionName);
// 0 with the kept address, or 115 (traced): always 115 here.
int psGetACLFunctionPointer(void);
int psGetACLSETFctPointers(void);
int psGetACLTrivialFctPointer(void);

// The file system's type code: the file spec's own (there is no correlation
// entry yet) or, while that is 65535, fioStatFS's; 109 with 65535 for a null
// spec, or fioStatFS's code.
int psDetermineFsBasicType(fileSpec_t* spec, uint16_t* type);
// The ACL kind of the file specification's file system (0 for every type here) and the
// entry size 12; psDetermineFsBasicType's failure is passed on.
int psGetACLTypeAndSize(fileSpec_t* spec, uint64_t* kind, uint32_t* entrySize);

// Older form: raw entries. Reading gives count x 12 bytes when the object has
// more than the 4 base entries, else 0; writing sets length / 12 entries.
int psACLRead(aclHandle_t* handle, unsigned char* buffer, uint32_t length, uint32_t* bytesRead);
int psACLWrite(aclHandle_t* handle, const unsigned char* buffer, uint32_t length,
               uint32_t* bytesWritten);
// Clears the attribute's ACL checksum; for an ACL adds its entry bytes to the
// extra data length and stores the entries' checksum. 0, 102, or the
// translated error.
int psGetACLAttrib(fileSpec_t* spec, Attrib* attrib);

// Nothing to do: 0.
int psStructACLOpen(aclHandle_t* handle);
int psStructACLClose(aclHandle_t* handle);
// Puts the object's ACL stream into the buffer: bytesRead is its length, 0
// for an object without an ACL. 131 when the stream would not fit.
int psStructACLRead(aclHandle_t* handle, unsigned char* buffer, uint32_t length,
                    uint32_t* bytesRead);
// Sets the ACLs of the stream of length bytes. 0 with the whole length
// written, also when nothing could be set (see the top). A damaged stream
// (see psStructAcl_BufferToSubblockList; also an AclSize that is no multiple
// of 12) sets nothing and gives 131 with 0 written; a failed set gives the
// translated error with 0 written.
int psStructACLWrite(aclHandle_t* handle, const unsigned char* buffer, uint32_t length,
                     uint32_t* bytesWritten);
// The stream size and checksum of the object of the file specification for the attribute
// comparison, both 0 without an ACL; for an ACL, its entry bytes are added to
// the extra data length. 0, 102, or the translated error.
int psStructACLGetAttrib(fileSpec_t* spec, Attrib* attrib, uint64_t* streamSize,
                         uint64_t* checksum);
// The same for the object named leaf in the open directory dirFd, which the
// specification's full name names whole: the common object's look for an
// ACL is made relative to the directory, without a walk of the whole path.
// dirFd below 0 or a null leaf is psStructACLGetAttrib. *noAclSupport (when
// given) tells, when the object's file system answered that it keeps no
// ACLs (the answer is then 0 with no ACL), whether that answer holds for
// every object of its device (aclSupportIsPerDevice); it is left alone
// otherwise.
int psStructACLGetAttribAt(fileSpec_t* spec, Attrib* attrib, uint64_t* streamSize, uint64_t* checksum,
                           int dirFd, const char* leaf, bool* noAclSupport = nullptr);

// Fills the sub-block for these entries of the object of the file specification.
void makeAclStruct(fileSpec_t* spec, structuredAclSubblock_t* subblock, unsigned char* entries,
                   uint64_t size, uint64_t kind);
// 0 when the sub-block is of this platform (OsId 2), else -1 (traced).
int checkAclStruct(const structuredAclSubblock_t* subblock);

namespace platform {

// The two ACL calls, after the system's acl and facl: command kAclGetCount
// gives the entry count; kAclGet reads at most count entries (ENOSPC when
// the object has more) and gives how many; kAclSet sets count entries and
// gives 0. -1 with errno on failure.
inline constexpr int kAclSet = 1;
inline constexpr int kAclGet = 2;
inline constexpr int kAclGetCount = 3;
typedef int (*aclPathCall_t)(const char* path, int command, int count, aclent_t* entries);
typedef int (*aclFdCall_t)(int fd, int command, int count, aclent_t* entries);

// The forms over libacl.
int aclOnPath(const char* path, int command, int count, aclent_t* entries);
int aclOnFd(int fd, int command, int count, aclent_t* entries);

// Tests replace the calls; null restores the libacl forms.
void setAclCalls(aclPathCall_t onPath, aclFdCall_t onFd);

// Whether the file system that holds path (links followed) gives one answer
// about ACL support for every object of its device: a local file system of
// a single kind. A stacked, user-space or network one (overlay, FUSE, NFS,
// SMB, ...) may answer for each object, so a "no ACLs" of one object says
// nothing of the next.
bool aclSupportIsPerDevice(const char* path);
// Tests replace the question; null restores the file system's answer.
typedef bool (*aclPerDeviceCall_t)(const char* path);
void setAclPerDeviceCall(aclPerDeviceCall_t call);

// Whether the object (by path, links followed, or by descriptor when path
// is null) has an ACL beyond its mode bits, as acl_extended_file and
// acl_extended_fd answer: 1, 0, or -1 with errno. The kernel keeps an ACL
// equal to the mode bits as no attribute at all, so one list of the
// object's extended attribute names settles the common object, which has
// neither ACL attribute; libacl looks at an object that has one.
int psAclExtended(const char* path, int fd);

}  // namespace platform
