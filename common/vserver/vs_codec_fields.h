// Field helpers of the server verb codec: a received verb checked against
// its own length before any field of it is read, strings and binary fields
// taken out of it within their bounds, and answers built in a session
// buffer. Every reference is checked before any output is written, so a
// parser that fails with 136 leaves its outputs as they were.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/verbs/verb_framing.h"

class DccVirtualServerSession;
class DFccBuffer;
class DString;

namespace vserver {

// The longest string field a parser takes (its work area, terminator not
// counted).
inline constexpr uint32_t kVsStringMax = 8192;

// A received verb seen through its header: 0, or 136 for a null verb, a bad
// header, or a length shorter than the fixed part.
int vsOpenVerb(uint8_t* verb, uint32_t fixedLength, verbs::VerbView* view);
// The received verb's code: byte 2, or the type at 4 when byte 2 is 8.
uint32_t vsVerbCode(const uint8_t* verb);

// One reference of a received verb and the most bytes its field may hold.
struct VsRef {
  uint32_t offset;
  uint32_t capacity = kVsStringMax;
};
// 0 when every reference lies in the fixed part, its field in the data area
// and within its capacity; else 136.
int vsCheckRefs(const verbs::VerbView& view, std::initializer_list<VsRef> refs);

// Extracts the string of the reference at refOffset (field kind, character
// set of the client) into out; null out does nothing. 0, 136 for a bad
// reference, or the conversion's error.
int vsExtractString(const verbs::VerbView& view, uint32_t refOffset, uint8_t kind, uint8_t cs,
                    DString* out, uint32_t capacity = kVsStringMax);
// A new buffer holding the field's bytes, length and write end set; the
// caller owns it. Null out does nothing. 0, 136 or 102.
int vsExtractBinary(const verbs::VerbView& view, uint32_t refOffset, DFccBuffer** out);
// Two four-byte words, high word first.
uint64_t vsGetHiLo(const uint8_t* field);
void vsSetHiLo(uint8_t* field, uint64_t value);

// The most bytes a verb sent on the session may have (attribute 18).
uint32_t vsSendCapacity(DccVirtualServerSession* sess);
// Starts an answer in buffer: zeroBytes (at least the fixed length) cleared.
// 0, or 136 when buffer is null or too small.
int vsBeginVerb(verbs::VerbBuild* build, uint8_t* buffer, uint32_t capacity, uint32_t fixedLength,
                uint32_t zeroBytes);
// Inserts at most maxBytes of text (null or empty: an empty reference at the
// running offset) with the field kind and character set, pattern encoding
// off. 0, or 136 when it does not fit.
int vsAppendString(verbs::VerbBuild* build, uint32_t refOffset, uint8_t kind, uint8_t cs,
                   const char* text, uint32_t maxBytes = kVsStringMax);
// Writes the header, dumps the verb when verb detail is traced and sends
// it: the send's result, or 136 when the header cannot hold the length.
int vsSendVerb(DccVirtualServerSession* sess, verbs::VerbBuild* build, uint32_t type);

}  // namespace vserver
