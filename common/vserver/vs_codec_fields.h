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
// The same, with the wildcard bytes of a pattern field turned back into '*'
// and '?'.
int vsExtractPattern(const verbs::VerbView& view, uint32_t refOffset, uint8_t kind, uint8_t cs,
                     DString* out);
// A new buffer holding the field's bytes, length and write end set; the
// caller owns it. Null out does nothing. 0, 136 or 102.
int vsExtractBinary(const verbs::VerbView& view, uint32_t refOffset, DFccBuffer** out);
// Two four-byte words, high word first.
uint64_t vsGetHiLo(const uint8_t* field);
void vsSetHiLo(uint8_t* field, uint64_t value);

// The session's buffer object stops naming a verb that is given away, so
// that no builder writes into a buffer that may already be another's.
void vsLetGo(DccVirtualServerSession* sess, const uint8_t* verb);
// Gives a verb back to the pool, after vsLetGo; a null session or verb does
// nothing.
void vsHandBack(DccVirtualServerSession* sess, uint8_t* verb);

// Gives the verb back to the pool when a parser is done, on every path.
struct VsHandBack {
  DccVirtualServerSession* sess;
  uint8_t* verb;
  ~VsHandBack() { vsHandBack(sess, verb); }
};

// A parser's view of the verb: its header, and every reference checked
// against it before anything is read (traced under VERBDETAIL). 0 or the
// session error.
int vsOpenChecked(uint8_t* verb, uint32_t fixed, std::initializer_list<VsRef> refs,
                  verbs::VerbView* view);

// Stores value in *out unless out is null.
template <typename T>
void vsPut(T* out, T value) {
  if (out != nullptr) *out = value;
}

// The most bytes a verb sent on the session may have (attribute 18).
uint32_t vsSendCapacity(DccVirtualServerSession* sess);

// An answer being built. Its buffer is a fresh one of the pool, or (for the
// builders that answer in place) the session's buffer object's data, and a
// pool buffer when that names none. Sent or not, the buffer is no longer
// the caller's afterwards: a build that fails gives it back to the pool.
class VsAnswer {
 public:
  VsAnswer(DccVirtualServerSession* sess, bool inPlace) : sess_(sess), inPlace_(inPlace) {}
  ~VsAnswer();
  VsAnswer(const VsAnswer&) = delete;
  VsAnswer& operator=(const VsAnswer&) = delete;

  // Takes the buffer and clears zeroBytes (at least the fixed length): 0,
  // or noBufferRc without a buffer.
  int begin(uint32_t fixedLength, uint32_t zeroBytes, int noBufferRc);
  uint8_t* verb() { return build_.verb; }
  verbs::VerbBuild* build() { return &build_; }
  // Inserts at most maxBytes of text (null or empty: an empty reference at
  // the running offset) with the field kind and character set, pattern
  // encoding off. 0, or 136 when it does not fit.
  int appendString(uint32_t refOffset, uint8_t kind, uint8_t cs, const char* text,
                   uint32_t maxBytes = kVsStringMax);
  // Writes the header, dumps the verb when verb detail is traced and sends
  // it: the send's result, or 136 when the header cannot hold the length.
  int send(uint32_t type);

 private:
  DccVirtualServerSession* sess_;
  bool inPlace_;
  verbs::VerbBuild build_{nullptr, 0, 0};
};

// The same insertion into a verb being completed in place.
int vsAppendString(verbs::VerbBuild* build, uint32_t refOffset, uint8_t kind, uint8_t cs,
                   const char* text, uint32_t maxBytes = kVsStringMax);

}  // namespace vserver
