/*
 * Builds verbs in a caller's buffer and takes received ones apart. A builder calls beginVerb,
 * writes its fixed fields in place, appends the variable ones and ends with finishVerb. VerbBuild
 * carries the state between these calls, and its dataLength is both the fill level and the offset
 * of the next field. A parser checks the header with checkVerbHeader, then resolves references
 * through getVerbRef against the bytes that arrived, not against what the header claims.
 */
#include "common/verbs/verb_framing.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"

namespace verbs {

namespace {

// The largest offset or length that a two-byte half of a reference can hold.
constexpr uint32_t kMaxRef = 0xFFFF;

bool isShortType(uint32_t type) { return type >= 1 && type <= 255 && type != kExtendedVerbCode; }

// Room left in the data area of a verb being built, and whether the next
// field's offset can still be referenced.
bool fits(const VerbBuild& build, uint32_t length) {
  // The first test keeps the subtraction below from wrapping. The second refuses a field whose
  // offset would no longer fit two bytes, even an empty one.
  if (build.dataStart > build.capacity || build.dataLength > kMaxRef) return false;
  uint32_t room = build.capacity - build.dataStart;
  // With capacity 16, dataStart 8 and 8 bytes filled, the room is 8: a field of 1 byte fails
  // because 1 > 8 - 8, while an empty field still fits.
  return build.dataLength <= room && length <= room - build.dataLength && length <= kMaxRef;
}

}  // namespace

int setVerbHeader(uint8_t* verb, uint32_t type, uint32_t totalLength) {
  if (type == 0 || type == kExtendedVerbCode) return kVerbRcProtocol;
  if (isShortType(type)) {
    if (totalLength > kMaxShortVerbLength) return kVerbRcProtocol;
    SetTwo(verb, static_cast<uint16_t>(totalLength));
    verb[2] = static_cast<uint8_t>(type);
    verb[3] = kVerbMagic;
    return 0;
  }
  // The extended form fills bytes 0 to 11, so the fixed fields of such a verb can start at offset
  // 12 at the earliest.
  SetTwo(verb, 0);
  verb[2] = kExtendedVerbCode;
  verb[3] = kVerbMagic;
  SetFour(verb + 4, type);
  SetFour(verb + 8, totalLength);
  return 0;
}

uint32_t verbHeaderLength(const uint8_t* verb) {
  return verb[2] == kExtendedVerbCode ? kExtendedHeaderLength : kShortHeaderLength;
}

uint32_t verbType(const uint8_t* verb) {
  return verb[2] == kExtendedVerbCode ? GetFour(verb + 4) : verb[2];
}

uint32_t verbLength(const uint8_t* verb) {
  return verb[2] == kExtendedVerbCode ? GetFour(verb + 8) : GetTwo(verb);
}

int checkVerbHeader(const uint8_t* verb, uint32_t available, uint32_t maxLength, uint32_t* type,
                    uint32_t* length) {
  // The count is tested before byte 3 is read, and the code byte then decides whether 12 bytes
  // must be there before the length at offset 8 is read.
  if (available < kShortHeaderLength || verb[3] != kVerbMagic) return kVerbRcProtocol;
  uint32_t headerLength = verbHeaderLength(verb);
  if (available < headerLength) return kVerbRcProtocol;
  uint32_t total = verbLength(verb);
  // The total is not compared with available: a header can pass while the rest of its verb is
  // still to come.
  if (total < headerLength || total > maxLength) return kVerbRcProtocol;
  if (type != nullptr) *type = verbType(verb);
  if (length != nullptr) *length = total;
  return 0;
}

void setVerbRef(uint8_t* field, uint16_t offset, uint16_t length) {
  SetTwo(field, offset);
  SetTwo(field + 2, length);
}

int beginVerb(VerbBuild* build) {
  if (build->dataStart > build->capacity || build->dataStart < kShortHeaderLength) {
    return kVerbRcProtocol;
  }
  memset(build->verb, 0, build->dataStart);
  build->dataLength = 0;
  return 0;
}

int appendString(VerbBuild* build, uint32_t refOffset, uint8_t kind, encode_t mode, char* src,
                 Sess_o* sess, int32_t fsCsType) {
  if (refOffset + kVerbRefLength > build->dataStart) return kVerbRcProtocol;
  size_t length = src != nullptr ? strlen(src) : 0;
  // The size_t length is compared with kMaxRef before the cast, so a huge string cannot shrink
  // into one that seems to fit.
  if (length > kMaxRef || !fits(*build, static_cast<uint32_t>(length))) return kVerbRcProtocol;
  uint16_t written = 0;
  int rc = cuInsertVerb(kind, mode, src, build->verb + build->dataStart + build->dataLength,
                        &written, sess, fsCsType, cuGetClientType(sess), 0);
  if (rc != 0) return rc;
  // The count cuInsertVerb reports goes into the reference and moves the fill level, not the
  // strlen. Both change only after success.
  setVerbRef(build->verb + refOffset, static_cast<uint16_t>(build->dataLength), written);
  build->dataLength += written;
  return 0;
}

int appendBinary(VerbBuild* build, uint32_t refOffset, const uint8_t* data, uint32_t length) {
  if (refOffset + kVerbRefLength > build->dataStart || !fits(*build, length)) {
    return kVerbRcProtocol;
  }
  // An empty field may come with null data. It still gets a reference, holding the running offset
  // and length 0.
  if (length > 0) memcpy(build->verb + build->dataStart + build->dataLength, data, length);
  setVerbRef(build->verb + refOffset, static_cast<uint16_t>(build->dataLength),
             static_cast<uint16_t>(length));
  build->dataLength += length;
  return 0;
}

int finishVerb(VerbBuild* build, uint32_t type) {
  if (build->dataStart > build->capacity || build->dataLength > build->capacity - build->dataStart) {
    return kVerbRcProtocol;
  }
  return setVerbHeader(build->verb, type, build->dataStart + build->dataLength);
}

int getVerbRef(const VerbView& view, uint32_t refOffset, uint32_t capacity, uint8_t** field,
               uint16_t* length) {
  *field = nullptr;
  *length = 0;
  // Without the first test, the length of the data area computed below could wrap to a huge
  // number.
  if (view.dataStart > view.length || refOffset + kVerbRefLength > view.dataStart) {
    return kVerbRcProtocol;
  }
  uint32_t offset = GetTwo(view.verb + refOffset);
  uint32_t fieldLength = GetTwo(view.verb + refOffset + 2);
  uint32_t dataLength = view.length - view.dataStart;
  // With 18 bytes received and dataStart 12 the data area is 6 bytes: offset 4 with length 3 fails
  // because 3 > 6 - 4, while offset 6 with length 0 passes. Subtracting avoids a sum of two
  // numbers the peer chose.
  if (fieldLength > capacity || offset > dataLength || fieldLength > dataLength - offset) {
    return kVerbRcProtocol;
  }
  *field = view.verb + view.dataStart + offset;
  *length = static_cast<uint16_t>(fieldLength);
  return 0;
}

int extractString(const VerbView& view, uint32_t refOffset, uint8_t kind, char* dest,
                  uint32_t capacity, Sess_o* sess) {
  uint8_t* field = nullptr;
  uint16_t length = 0;
  int rc = getVerbRef(view, refOffset, capacity, &field, &length);
  if (rc != 0) return rc;
  return cuExtractVerb(kind, dest, field, length, sess, cuGetClientType(sess));
}

}  // namespace verbs
