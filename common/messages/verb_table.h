// The verb catalogue: code, fixed length, name and fixed fields of every verb
// the programs know, and the verb dump of the trace.
//
// Verb header (multi-byte numbers big-endian):
//   short     offset 0  length, 16 bits    offset 2  code (up to 0xFF)
//             offset 3  magic 0xA5         fields from offset 4
//   extended  offset 2  8 (the code byte)  offset 3  magic 0xA5
//             offset 4  code, 32 bits      offset 8  length, 32 bits
//             fields from offset 12
// The variable data area starts at the catalogue's fixed length; references
// (offset, length: two 16-bit numbers) count from the start of that area.
#pragma once

#include <cstdint>

// Field types of a verb's fixed part, with the bytes each takes:
inline constexpr uint8_t kVerbFieldEnd = 0;      // ends a field list
inline constexpr uint8_t kVerbFieldByte = 1;     // 1, unsigned
inline constexpr uint8_t kVerbFieldTwo = 2;      // 2, unsigned
inline constexpr uint8_t kVerbFieldFour = 3;     // 4, unsigned
inline constexpr uint8_t kVerbFieldEight = 4;    // 8 opaque bytes
inline constexpr uint8_t kVerbFieldDate = 5;     // 7, an nfDate
inline constexpr uint8_t kVerbFieldText = 6;     // 4, reference to text
inline constexpr uint8_t kVerbFieldBytes = 7;    // 4, reference to raw bytes
inline constexpr uint8_t kVerbFieldUcs = 8;      // 4, reference to UCS-2 text (bytes)
inline constexpr uint8_t kVerbFieldSixteen = 9;  // 16 opaque bytes
inline constexpr uint8_t kVerbFieldInline = 10;  // the descriptor's length, opaque bytes
inline constexpr uint8_t kVerbFieldDump = 11;    // 4, reference to raw bytes, dumped

struct verbField_t {
  uint8_t type;
  const char* name;
  uint16_t length;  // bytes of a kVerbFieldInline field
  uint8_t secret;   // 1: a password, verifier or key; the dump shows its size only
};

struct verbTableEntry_t {
  uint32_t code;         // up to 0xFF in the short header, else the extended one
  uint32_t fixedLength;  // offset of the data area, header included
  const char* name;
  const verbField_t* fields;  // null when the fields are not described here
};

inline constexpr int kVerbTableRows = 370;
extern const verbTableEntry_t verbTable[kVerbTableRows];

// Bytes a field takes in the fixed part.
uint32_t verbFieldSize(const verbField_t& field);
// The first row with the code, or null.
const verbTableEntry_t* verbTableFind(uint32_t code);
// The verb's name, or "Unknown".
const char* trVerbType(uint32_t code);

// Dumps the verb into the trace, field by field, without line prefixes after
// a first prefixed line with file and line (when TR_PREFIX is on). Fields and
// references are read only within the header's length; what lies outside is
// shown as "<absent>", and secret fields as "<%u bytes not shown>". An
// unknown code gives "Unknown verb: %#x\n". The caller tests TR_VERBDETAIL
// (or its own class) first.
void trPrintVerb(const char* file, int line, const void* verb);
// Does nothing: the points where a verb would be logged.
void trLogVerb(const char* file, int line, int classFlag, const void* verb);

namespace messages {

// The layout the verb is read by: the row, except that ArchInsNorm with
// version 0 (the byte at fieldsAt) has its 70-byte form: three reserved
// bytes at 67 in place of the key's reference, and its data area at 70.
const verbTableEntry_t* verbLayoutOf(const verbTableEntry_t* row, const uint8_t* verb,
                                     uint32_t length, uint32_t fieldsAt);

// trPrintVerb with the catalogue row given (the verb's own code is not
// looked up).
void trPrintVerbAs(const char* file, int line, const verbTableEntry_t* row, const void* verb);

}  // namespace messages
