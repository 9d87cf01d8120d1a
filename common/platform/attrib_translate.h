// Attribute translation: the platform part of the attribute record
// (AttribDep, common/files/attrib.h) to and from its network form, the older
// forms the server still holds, the refusal of other platforms' parts, and the
// display form of owner, group and date.
//
// Network form, 114 bytes, integers big-endian except the 28 bytes at 37.
// "from" is the lowest form version whose reader takes the field:
//
//   offset len field                         from
//        0   1 form version (depVersion)       -
//        1   4 inode                           -
//        5   4 mode                            -
//        9   4 uid                             -
//       13   4 gid                             -
//       17   4 mtime                           -
//       21   4 ctime                           -
//       25   4 aclSize                         -
//       29   4 atime                           -
//       33   4 allocKB, low half (high half 0 on reading)
//       37  28 depBytes, verbatim (the writer's memory order)
//       65   4 aclChecksum                     -
//       69   4 rdevMajor                       2
//       73   4 rdevMinor                       2
//       77   1 extAttr                         -
//       78   2 fileTag1                        5
//       80   2 fileTag2                        5
//       82   8 zero                          never read
//       90   8 xattrSize                       7
//       98   4 xattrChecksum                   7
//      102   8 altSize                         8
//      110   4 altChecksum                     8
//
// depReserved and depReserved2 never travel. The oldest form is seven
// big-endian 32-bit words: inode, mode, uid, gid, mtime, ctime, aclSize.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/platform/users.h"

struct Attrib;
struct AttribDep;
struct NetAttribHdr;

inline constexpr int kAttribDepNetSize = 114;
inline constexpr int kAttribDepOldNetSize = 28;
inline constexpr uint8_t kAttribDepVersion = 8;       // the form this platform writes
inline constexpr uint8_t kAttribDepLocalBackup = 201;  // the local-backup codec's form
inline constexpr int kAttribDepLocalBackupNetSize = 24;

inline constexpr int kRcAttribBadParm = 109;
inline constexpr int kRcAttribBadLength = 136;  // fewer bytes than the form needs
inline constexpr int kRcCrossPlatform = 922;

// The display form of an object's platform attributes.
struct PSObjInfo {
  char userName[kIdNameSize];
  char groupName[kIdNameSize];
  nfDate changeDate;  // ctime in local time
};

// Writes the network form of dep to out (kAttribDepNetSize bytes) and returns
// its length, 114; a part of form 201 goes to the local-backup codec and its
// 24 is returned. 0 for a null pointer (nothing written).
int transCliAttribDep(uint8_t* out, const AttribDep* dep);

// Fills attrib's platform part from the length bytes at data that the server
// sent behind header: 0. The part is cleared first; the oldest form (header
// version below 5, or a client kind other than 1) also marks attrib oldFormat.
// 109 for a null pointer; 136 when length is short of what the form reads
// (the part stays cleared), or what the local-backup codec answers.
int transSrvAttribDep(const NetAttribHdr* header, Attrib* attrib, const uint8_t* data,
                      int length);

// The platform part of an object that another platform family backed up:
// cleared (when not null), and 922, conversion not supported.
int psCrossClientCnvtAttribs(AttribDep* dep, const uint8_t* data, int length, uint64_t objSize,
                             uint8_t osType, uint8_t version);

// Owner and group names of dep's ids (UidToName, GidToName) and its ctime as
// a local date; the caller's other fields are left as they are. 109 for a
// null pointer, else 0.
int psGetObjAttributes(const AttribDep* dep, PSObjInfo* info);
