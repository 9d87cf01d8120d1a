// The client's record of one object's attributes: a generic part and the
// platform part AttribDep, whose 114-byte network form is packed and read by
// common/platform/attrib_translate.h. Its reader from the file system, the
// comparison that decides between unchanged, attribute update and new
// backup, the setters that put attributes back on a restored object, and the
// 24-byte network form of the local-backup platform part.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "common/core/dates.h"

struct S_mclass;
struct fileSpec_t;

// The platform part. Holds the local-backup form (localBkupDepAttrib_t) in its
// first 24 bytes instead when depVersion is 201.
struct AttribDep {
  uint8_t depVersion;  // 8 for records of this platform, 201 local backup
  uint8_t depPad[3];   // a member, not padding: bytes 1-3 of the local-backup form
  uint32_t inode;      // low 32 bits
  uint32_t mode;       // stat's type and permission bits
  uint32_t uid;
  uint32_t gid;
  uint32_t mtime;      // seconds since the epoch
  uint32_t ctime;      // status change, seconds since the epoch
  uint32_t aclSize;    // bytes of the ACL stream, 0 without one
  uint32_t depReserved;   // never transmitted
  uint32_t atime;
  uint64_t allocKB;       // allocated size in KiB; only the low half travels
  uint64_t altSize;       // carried from form 8 on; 0 on this platform
  uint32_t altChecksum;   // carried from form 8 on; 0 on this platform
  uint32_t depReserved2;  // never transmitted
  // Three 64-bit values and a 32-bit one in the writing client's byte order
  // (little-endian, x86), carried verbatim; 0 on this platform.
  uint8_t depBytes[28];
  uint32_t aclChecksum;
  uint32_t rdevMajor;  // devices only
  uint32_t rdevMinor;
  uint8_t extAttr;     // 0 on this platform
  uint16_t fileTag1;   // form 5 on; 0 on this platform
  uint16_t fileTag2;
  uint64_t xattrSize;  // form 7 on; 0 on this platform
  uint32_t xattrChecksum;
};

// The local-backup form of the platform part, in host byte order; its network
// form (same offsets) is big-endian in the 64-, 16- and 32-bit values.
struct localBkupDepAttrib_t {
  uint8_t lbVersion;  // 201
  uint8_t lbBytes[7];
  uint64_t lbValue64;
  uint8_t lbByte1;
  uint8_t lbByte2;
  uint16_t lbValue16;
  uint32_t lbValue32;
};
static_assert(sizeof(localBkupDepAttrib_t) == 24, "the local-backup form is 24 bytes");
// The local-backup form lies over members only (no padding), so copying it in
// and out of the platform part keeps every byte.
static_assert(offsetof(AttribDep, ctime) == sizeof(localBkupDepAttrib_t));

struct Attrib {
  uint8_t os;      // platform of the producing client; 12 here
  uint8_t fs;      // file-system type code of the object's file space
  uint8_t client;  // 1 backup-archive client, 2 API client
  uint64_t size;  // object size in bytes
  // Object type word. Bits 0-2, the kind: 1 regular file, 2 directory,
  // 4 device or FIFO, 6 any other object (and objects whose status call
  // failed). Bits 3-5, the placement: 1 ordinary, 2 symbolic link, ...
  uint16_t type;
  S_mclass* boundClass;  // bound by the policy binder; not owned
  uint32_t mgmtClass;    // number of the bound management class
  uint32_t copyGroup;    // number of the bound copy group
  nfDate insDate;        // insert date of the server's version
  // Include/exclude verdict: 0 excluded, 1 included by a statement,
  // 2 implicitly included, 4 implicitly excluded; the query-response parser
  // stores 3.
  uint32_t inclExcl : 3;
  // Low three bits of the deciding statement's source tag.
  uint32_t ruleKind : 3;
  // Bit 30 of the flags word: the server sent an older form than this
  // platform writes (forces an attribute update; restore takes the current
  // time as access time).
  uint32_t oldFormat : 1;
  // Bit 0 badFormat, 2 sparse, 3-4 migrState, 5 compressed, 7 encrypted,
  // 8 key type CLIENTENCRKEY, 9 AES-128 (else DES-56), 10 realFSInHL; the
  // other bits are the sender's, carried on the wire.
  uint16_t flags;
  uint8_t build;
  uint8_t mod;
  uint32_t attrOnly;  // 1 for an attribute-only update
  AttribDep dep;

  // Bytes of extra data sent with the object: the ACL entries (set by
  // psGetACLAttrib; the ACL checksum beside it is dep.aclChecksum).
  uint32_t extraDataLen;

  // The nanoseconds of the modification and status-change times, read from
  // the file system with the seconds in dep; they never travel (a server's
  // record holds 0).
  uint32_t mtimeNsec;
  uint32_t ctimeNsec;
};

// The object type word (Attrib::type) beyond the kinds and placements of
// common/files/file_io.h.
inline constexpr uint16_t kAttrPlaceForeignFs = 32;   // placement 4: entry kind 1 or unknown device
inline constexpr uint16_t kAttrTypeSymLink = 0x11;    // kind 1, placement 2
inline constexpr uint16_t kAttrTypeKnownKind = 0x240; // kinds 1, 2 and 4
inline constexpr uint16_t kAttrTypeOtherKind = 0x80;  // kind 6; also the whole word of an inaccessible object
inline constexpr uint16_t kAttrTypeNoStatus = 0x86;   // the whole word when the status call failed
inline constexpr uint16_t kAttrTypeHardLinked = 0x100;
inline constexpr uint16_t kAttrTypeAclFailed = 0x4000;    // return code 438
inline constexpr uint16_t kAttrTypeAclFailed41 = 0x8000;  // return code 439, file-system type 41

// Attrib::flags bit 2: the object has holes.
inline constexpr uint16_t kAttribFlagSparse = 0x0004;

// Platform-part versions.
inline constexpr uint8_t kAttribDepVersionHere = 8;
inline constexpr uint8_t kAttribDepVersionLocalBackup = 201;

// Verdicts of fioCmpAttribs.
inline constexpr int ATTRIBS_EQUAL = 0;
inline constexpr int ATTRIBS_UPDATE = -1;
inline constexpr int ATTRIBS_BACKUP = 1;

// Fills attr from the file system (lstat for follow 0, else stat): 0; an
// error of the access check (type 0x80); 104 and the other translated errnos
// of the status call (type 0x86; 119 name too long with type 0x80); 106 for
// EINVAL; 438 or 439 when only the ACL query failed (the record full, bit 14
// or 15 of type set).
int fioGetAttrib(fileSpec_t* spec, Attrib* attr, int follow);
// fioGetAttrib of the object named leaf in the open directory dirFd, whose
// whole name is the file spec's full name (as a directory scan has it):
// the status call and the look for an ACL are made relative to the
// directory, without a walk of the whole path. dirFd below 0 or a null leaf
// is fioGetAttrib. A note (when given) is kept by the caller across the
// entries of one directory: once an entry's file system answered that it
// keeps no ACLs, the later entries on that device ask it no more.
namespace files {
struct AclSupportNote {
  bool noAcls = false;
  uint64_t device = 0;
};
}  // namespace files
int fioGetAttribAt(fileSpec_t* spec, Attrib* attr, int follow, int dirFd, const char* leaf,
                   files::AclSupportNote* note = nullptr);
// Copies the status fields into attr; type is the word already chosen.
void CopyStatToAttrib(Attrib* attr, const struct stat* st, uint16_t type);
// aclSize and aclChecksum from the structured-ACL query: 0 or its code.
int StructACLGetAttrib(fileSpec_t* spec, Attrib* attr);
// The same through the plain ACL query; 106 reads as 0 for a user other
// than root.
int fioGetACL_Attrib(fileSpec_t* spec, Attrib* attr);
// The kind of a stat mode: 1 file, 2 directory, 4 device or FIFO, 16 link,
// 6 otherwise.
uint16_t GetFileType(uint32_t mode);

// Compares the server's record old with the local record newer under the
// thread's SKIPACL and SKIPACLUPDATECHECK: ATTRIBS_EQUAL, ATTRIBS_UPDATE (with
// fioAttrOnlyUpdate applied to newer) or ATTRIBS_BACKUP. ignored is not read.
int fioCmpAttribs(Attrib* old, Attrib* newer, int* ignored);
// Whether a file-space root counts as changed: without a date, another
// management class or a comparison other than equal; with one, an mtime of
// newer later than it.
bool fioCmpRoot(Attrib* old, Attrib* newer, nfDate* since);
namespace files {
// Whether a local object read again (now) is still the one read before
// (read): the same size, modification time and status-change time, each to
// the nanosecond. Stricter than fioCmpAttribs, which sees whole seconds and
// no status change: a rewrite of the same size within one second, or a
// change of owner, mode or links, reads as changed.
bool unchangedSinceRead(const Attrib* read, const Attrib* now);
}  // namespace files
// True when b's mtime or ctime is below a's (signed).
bool fioCmpforNewer(Attrib* a, Attrib* b);
// Marks newer as an attribute-only update carrying old's build and mod.
void fioAttrOnlyUpdate(Attrib* old, Attrib* newer);
// Traces (attribute class) which client level wrote a record.
void fioTraceBuildMod(uint8_t build, uint8_t mod);
// which 1: mtime through local time into out; 3: atime; 2: minus infinity;
// others leave out untouched. Always 0.
int fioAttrToNfdate(Attrib* attr, nfDate* out, int which, uint8_t unused);
// Copies the whole record: 0, or 109 when either is null.
int fioCopyAttrib(Attrib* dst, const Attrib* src);
// The bytes the object will take in the object data stream.
uint64_t fioApproxSize(const Attrib* attr);

// Puts owner, group, mode and times of attr back on the object, never
// through a symbolic link; each call is tried and the first failure returned
// (106 EPERM, 158 EROFS, else translated). When the owner could not be set
// the mode goes on without its set-id bits. A null record: 0.
int FIOChgAttrib(fileSpec_t* spec, Attrib* attr);
// Sets the access and modification times only (never through a link): 0;
// 109 null arguments; 102 no name; -1 when the clock or the call fails; an
// mtime of 0 leaves the object untouched.
int FIOChgUtime(fileSpec_t* spec, Attrib* attr);
// Sets the object's permission bits to 0600: 0 or the translated errno.
int fioResetAttrib(fileSpec_t* spec);

// Writes the 24-byte network form of dep to net; 24.
int lbDepAttibToNet(uint8_t* net, const localBkupDepAttrib_t* dep);
// Reads the 24-byte form at net into dep when version is 201: 0. 109 for a
// null pointer or another version (traced), dep untouched.
int lbNetToDepAttib(localBkupDepAttrib_t* dep, const uint8_t* net, uint8_t version);
