// The field readers of vltserver's verb parsers: a received verb taken as a
// view of its fixed part and data area, and the fields its references name.
// Every reader checks the reference against the verb before it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"

namespace server::verb_fields {

// The code set the parsers convert names from.
inline constexpr uint8_t kAsciiSet = 21;

// The received verb as a view, when it is the expected verb with its whole
// fixed part: received is what arrived, never more than the header says.
inline bool viewOf(const uint8_t* verb, uint32_t received, uint32_t code, uint32_t fixedLength,
                   verbs::VerbView* view) {
  if (verb == nullptr || received < verbs::kShortHeaderLength) return false;
  uint32_t type = 0, length = 0;
  if (verbs::checkVerbHeader(verb, received, verbs::kMaxLargeVerbLength, &type, &length) != 0)
    return false;
  if (type != code || length < fixedLength || length > received) return false;
  *view = verbs::VerbView{const_cast<uint8_t*>(verb), length, fixedLength};
  return true;
}

// The bytes of the field the reference at refOffset names, at most capacity.
inline bool bytesAt(const verbs::VerbView& view, uint32_t refOffset, uint32_t capacity,
                    std::string* out) {
  uint8_t* field = nullptr;
  uint16_t length = 0;
  if (verbs::getVerbRef(view, refOffset, capacity, &field, &length) != 0) return false;
  out->assign(reinterpret_cast<const char*>(field), length);
  return true;
}

// The text of the field, converted from the field kind's encoding.
inline bool textAt(const verbs::VerbView& view, uint32_t refOffset, uint8_t kind,
                   uint32_t capacity, std::string* out) {
  uint8_t* field = nullptr;
  uint16_t length = 0;
  if (verbs::getVerbRef(view, refOffset, capacity, &field, &length) != 0) return false;
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  if (length != 0 && cuExtractVerb(kind, text.data(), field, length, 0, kAsciiSet) != 0)
    return false;
  out->assign(text.data());
  return true;
}

// A 64-bit value, high word first.
inline uint64_t eightAt(const uint8_t* hi) {
  return (static_cast<uint64_t>(GetFour(hi)) << 32) | GetFour(hi + 4);
}

}  // namespace server::verb_fields
