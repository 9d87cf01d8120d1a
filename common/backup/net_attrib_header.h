// The network attribute header: the fixed 22-byte front of an object's
// attribute record on the wire, followed by the platform part in network
// form. Bytes as they travel, multi-byte fields big-endian:
//
//   0 u8  major format version (8)      5 u8  operating-system type
//   1 u8  minor format version (9)      6 u8  file-system type
//   2 u8  header length (22)            7 u8  client kind (1 backup-archive)
//   3 u16 length of the platform part   8 u64 object size (high word first)
//  16 u16 object type word             18 u8  flags 1    19 u8 flags 2
//  20 u8  build                        21 u8  modification level
//
// Flags 1 carries bits 1 to 7 of the record's flag word in place (5
// compressed, 7 encrypted), bit 0 always 0; flags 2 carries flag bits 8 to
// 11 in its bits 0 to 3 (0 every encrypted object, 1 AES-128, 2 the real
// file-space name is in the path). Bit 7 of byte 21 marks an attribute-only
// record.
//
// Besides the header: the saving and restoring of the caller-owned fields of
// an attribute record around a fresh read of the object's attributes.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

struct Attrib;
struct AttribDep;
struct S_mclass;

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

// Fills the header from the record (cleared first); the platform part's
// length is written as 114.
void AttribToNet(NetAttribHdr* out, const Attrib* attrib);
// The platform part in network form at out; its length (114 here, 0 for a
// null argument).
int AttribDepToNetDep(uint8_t* out, const AttribDep* dep);
// Stores another length of the platform part at offset 3.
void AttribSetDepAttribSize(NetAttribHdr* hdr, int length);

// The caller-owned fields of an attribute record that a fresh attribute read
// must not change: the policy binding, the server's insert date, the
// include/exclude verdict and the flag bits 2, 3, 4 and 7 to 10.
struct SdAttrSave_t {
  S_mclass* boundClass;
  uint32_t mgmtClass;
  uint32_t copyGroup;
  nfDate insDate;
  uint8_t inclExcl;
  uint8_t flagSparse;    // flag bit 2
  uint32_t flagBits;     // flag bits 7-10 as bits 8-11; bit 0 flag bit 2
  uint32_t migrState;    // flag bits 3-4
};

void SaveAttrState(SdAttrSave_t* out, const Attrib* attrib);
// Puts the saved fields back; every other field keeps what it holds.
void RestoreAttrState(Attrib* attrib, const SdAttrSave_t* saved);
