// The wire form every verb shares. All integers are big-endian.
//
// Short header (verb codes 1 to 255 except 8):
//   0  2  total length of the verb, header included
//   2  1  verb code
//   3  1  magic 0xA5
// Extended header (verb types of 256 and above):
//   0  2  0 (ignored on receipt)
//   2  1  8, which names no verb of its own
//   3  1  magic 0xA5
//   4  4  verb type
//   8  4  total length of the verb, the 12 header bytes included
//
// Behind the header come the fixed fields, packed, up to the catalogue's fixed
// length (header counted; unused bytes zero), then the data area. A reference
// field (string, binary, wide string, list) is 2 bytes of offset and 2 of
// length, the offset counted from the start of the data area. A verb is at
// most 32,768 bytes, or 1,048,576 on a session with large verbs; a short
// header can in any case describe at most 65,535.
#pragma once

#include <cstdint>

class Sess_o;
enum encode_t : int;

namespace verbs {

inline constexpr uint8_t kVerbMagic = 0xA5;
inline constexpr uint8_t kExtendedVerbCode = 8;
inline constexpr uint32_t kShortHeaderLength = 4;
inline constexpr uint32_t kExtendedHeaderLength = 12;
inline constexpr uint32_t kMaxVerbLength = 32768;
inline constexpr uint32_t kMaxLargeVerbLength = 0x100000;
inline constexpr uint32_t kMaxShortVerbLength = 0xFFFF;
inline constexpr uint32_t kVerbRefLength = 4;
// The protocol error of the verb layer.
inline constexpr int kVerbRcProtocol = 136;

// Writes the header of a verb of the given type and total length: the short
// form for types 1 to 255 other than 8, else the extended form. 0, or 136
// when the type is 0 or 8, or a short form cannot hold the length.
int setVerbHeader(uint8_t* verb, uint32_t type, uint32_t totalLength);
// 4 or 12, by the code byte.
uint32_t verbHeaderLength(const uint8_t* verb);
// The code byte, or the type at offset 4 when the code byte is 8.
uint32_t verbType(const uint8_t* verb);
// The length at offset 0, or at offset 8 when the code byte is 8.
uint32_t verbLength(const uint8_t* verb);
// Checks the header of the available bytes of a received verb: 0 with its
// type and length, or 136 when fewer bytes than its header arrived, the magic
// byte is not 0xA5, or the length is shorter than the header or longer than
// maxLength (a length equal to it is accepted).
int checkVerbHeader(const uint8_t* verb, uint32_t available, uint32_t maxLength, uint32_t* type,
                    uint32_t* length);

// Stores a reference: offset into the data area, then length.
void setVerbRef(uint8_t* field, uint16_t offset, uint16_t length);

// A verb being built: its buffer and capacity, where its data area starts
// (as a rule the catalogue's fixed length) and how much of it is filled.
struct VerbBuild {
  uint8_t* verb;
  uint32_t capacity;
  uint32_t dataStart;
  uint32_t dataLength = 0;
};
// Starts a verb: clears its fixed part (dataStart bytes), so that reserved
// bytes behind the last fixed field travel as zero. 0, or 136 when the fixed
// part is larger than the buffer.
int beginVerb(VerbBuild* build);
// Inserts a string field at the end of the data area with cuInsertVerb and
// stores its reference at refOffset. 0, or 136 when the string does not fit
// the buffer or a reference (the data area stays as it was).
int appendString(VerbBuild* build, uint32_t refOffset, uint8_t kind, encode_t mode, char* src,
                 Sess_o* sess, int32_t fsCsType);
// Appends raw bytes the same way: 0 or 136.
int appendBinary(VerbBuild* build, uint32_t refOffset, const uint8_t* data, uint32_t length);
// Writes the header for the fixed part and the data filled: 0 or 136.
int finishVerb(VerbBuild* build, uint32_t type);

// A received verb as a parser sees it: the bytes that arrived (never more
// than its header's length) and where its data area starts.
struct VerbView {
  uint8_t* verb;
  uint32_t length;
  uint32_t dataStart;
};
// Resolves the reference stored at refOffset of a received verb. 0 with the
// field's first byte and length; 136 when the reference lies outside the
// fixed part, the field is longer than capacity (the destination's room,
// terminator not counted), or it reaches past the received data area.
int getVerbRef(const VerbView& view, uint32_t refOffset, uint32_t capacity, uint8_t** field,
               uint16_t* length);
// Resolves the reference at refOffset and extracts its string with
// cuExtractVerb into dest (capacity characters and the terminator): 0, 136
// as getVerbRef gives it (dest then left as it was), or cuExtractVerb's
// refusal of a name holding a NUL byte.
int extractString(const VerbView& view, uint32_t refOffset, uint8_t kind, char* dest,
                  uint32_t capacity, Sess_o* sess);

}  // namespace verbs
