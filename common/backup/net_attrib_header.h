// The network attribute header: the fixed 22-byte front of an object's
// attribute record on the wire, followed by the platform part in network
// form. Bytes as they travel, multi-byte fields big-endian:
//
//   0 u8  major format version (8)      5 u8  operating-system type
//   1 u8  minor format version (9)      6 u8  file-system type
//   2 u8  header length (22)            7 u8  client kind (1 backup-archive)
//   3 u16 length of the platform part   8 u64 object size
//  16 u16 object type word             18 u8  flags 1    19 u8 flags 2
//  20 u8  build                        21 u8  modification level
//
// Incomplete: only the record; AttribToNet, AttribSetDepAttribSize and the
// confirm settings are still missing.
#pragma once

#include <cstdint>

struct NetAttribHdr {
  uint8_t majorVersion;
  uint8_t minorVersion;
  uint8_t hdrLength;
  uint8_t depLength[2];
  uint8_t os;
  uint8_t fs;
  uint8_t client;
  uint8_t objSize[8];
  uint8_t type[2];
  uint8_t flags1;
  uint8_t flags2;
  uint8_t build;
  uint8_t mod;
};
static_assert(sizeof(NetAttribHdr) == 22, "the network attribute header is 22 bytes");
