/*
 * Packs an attribute record into its fixed network header, and carries the caller's own fields
 * across a fresh read of that record. AttribToNet clears the header and writes a default
 * platform-part length, so AttribSetDepAttribSize has to come after it. SaveAttrState goes before
 * the read and RestoreAttrState after it; the snapshot holds the bound class as a pointer, not as
 * a copy.
 */
#include "common/backup/net_attrib_header.h"

#include <cstring>

#include "common/files/attrib.h"
#include "common/platform/attrib_translate.h"
#include "common/platform/big_endian.h"

namespace {

constexpr uint8_t kMajorVersion = 8;
constexpr uint8_t kMinorVersion = 9;
constexpr uint8_t kHeaderLength = 22;
constexpr uint16_t kDepLengthHere = 114;
constexpr uint8_t kFlags1Bits = 0xFE;   // flag bits 1-7; bit 0 never travels here
constexpr uint8_t kFlags2Bits = 0x0F;   // flag bits 8-11
constexpr uint8_t kModAttrOnly = 0x80;

constexpr uint16_t kFlagSparse = 0x0004;
constexpr uint16_t kFlagMigrState = 0x0018;
constexpr uint16_t kFlagCipherBits = 0x0780;  // bits 7-10

}  // namespace

void AttribToNet(NetAttribHdr* out, const Attrib* attrib) {
  memset(out, 0, sizeof *out);
  out->majorVersion = kMajorVersion;
  out->minorVersion = kMinorVersion;
  out->hdrLength = kHeaderLength;
  SetTwo(out->depLength, kDepLengthHere);
  out->os = attrib->os;
  out->fs = attrib->fs;
  out->client = attrib->client;
  SetFour(out->objSize, static_cast<uint32_t>(attrib->size >> 32));
  SetFour(out->objSize + 4, static_cast<uint32_t>(attrib->size));
  SetTwo(out->type, attrib->type);
  // Flags of 0x03A0 split into 0xA0 here and 0x03 in the next byte.
  out->flags1 = static_cast<uint8_t>(attrib->flags & kFlags1Bits);
  out->flags2 = static_cast<uint8_t>((attrib->flags >> 8) & kFlags2Bits);
  out->build = attrib->build;
  out->mod = attrib->mod;
  // The mark is added to the modification level, whose lower bits stay readable.
  if (attrib->attrOnly != 0) out->mod |= kModAttrOnly;
}

int AttribDepToNetDep(uint8_t* out, const AttribDep* dep) { return transCliAttribDep(out, dep); }

void AttribSetDepAttribSize(NetAttribHdr* hdr, int length) {
  SetTwo(hdr->depLength, static_cast<uint16_t>(length));
}

void SaveAttrState(SdAttrSave_t* out, const Attrib* attrib) {
  memset(out, 0, sizeof *out);
  out->boundClass = attrib->boundClass;
  out->mgmtClass = attrib->mgmtClass;
  out->copyGroup = attrib->copyGroup;
  out->insDate = attrib->insDate;
  out->inclExcl = static_cast<uint8_t>(attrib->inclExcl);
  out->flagSparse = (attrib->flags & kFlagSparse) != 0 ? 1 : 0;
  // Flags of 0x079C give 0xF01 here: 0x0780 moved up one place, plus the sparse bit at the bottom.
  // The restore shifts back by the same one place.
  out->flagBits = (static_cast<uint32_t>(attrib->flags & kFlagCipherBits) << 1) | out->flagSparse;
  out->migrState = attrib->flags & kFlagMigrState;
}

void RestoreAttrState(Attrib* attrib, const SdAttrSave_t* saved) {
  attrib->boundClass = saved->boundClass;
  attrib->mgmtClass = saved->mgmtClass;
  attrib->copyGroup = saved->copyGroup;
  attrib->insDate = saved->insDate;
  attrib->inclExcl = saved->inclExcl & 0x7;
  // The saved bits are cleared first, so one that the fresh read set and the caller did not have
  // disappears: 0x00A1 with nothing saved becomes 0x0021.
  uint16_t flags = attrib->flags & ~(kFlagSparse | kFlagMigrState | kFlagCipherBits);
  if (saved->flagSparse != 0) flags |= kFlagSparse;
  flags |= static_cast<uint16_t>((saved->flagBits >> 1) & kFlagCipherBits);
  flags |= static_cast<uint16_t>(saved->migrState & kFlagMigrState);
  attrib->flags = flags;
}
