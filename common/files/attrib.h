// The client's record of one object's attributes: a generic part and the
// platform part AttribDep, whose 114-byte network form is packed and read by
// common/platform/attrib_translate.h.
// Incomplete: fioGetAttrib's filling of the record and the comparisons are
// still missing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/dates.h"

struct S_mclass;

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
};

// Writes the 24-byte network form of dep to net; 24.
int lbDepAttibToNet(uint8_t* net, const localBkupDepAttrib_t* dep);
// Reads the 24-byte form at net into dep when version is 201: 0. 109 for a
// null pointer or another version (traced), dep untouched.
int lbNetToDepAttib(localBkupDepAttrib_t* dep, const uint8_t* net, uint8_t version);
