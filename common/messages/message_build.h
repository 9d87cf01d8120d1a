// Building a message from its catalogue entry and the caller's inserts.
//
// nlsObject_t::nlVmessage (declared with the object in message_catalog.h)
// looks an entry up and builds its text; this header holds the pieces it is
// made of. The body of an entry (the text after "VLMnnnnX " for severities 3
// to 7, the whole cached text for 0, 1, 2 and 8) starts with its form byte:
//
//   0x01  plain form: the rest is a printf format for the caller's arguments.
//   0x00  compiled form (0x10 in the catalogue), offsets from the marker:
//           0      1  marker
//           1      1  flag byte (bits 0x08, 0x04, 0x02: bytes 2, 3, 4 were
//                     pseudo-NULs; honoured only for entries without an
//                     identifier)
//           2      3  not used
//           5      1  n, the number of inserts (signed, <= 0 none, at most 10)
//           6      n  order list: the descriptor filled by the k-th argument
//                     group of the caller
//           6+n       n descriptors: star count (0 to 2 int arguments before
//                     the value), value type (0 pointer, 1 and 2 a 32-bit
//                     int, 3 a double), one NUL-terminated conversion
//                     ("%", flags, width, precision, letter)
//           then      n + 1 NUL-terminated literal segments
//         text = segment 0, insert 0, segment 1, ..., insert n-1, segment n.
//   other no text.
//
// Event items (nlInsertItem), each at the cursor of the caller's buffer:
//   length  16-bit big-endian, value length + 4
//   type    16-bit big-endian: 1 one character, 2 a 16-bit big-endian
//           number, 3 a 32-bit big-endian number holding the low 16 bits of
//           the value, 5 a string without its NUL; other types carry no value
//   value
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "common/messages/message_catalog.h"

// A growable text buffer of whole 4 KB steps. When it cannot grow it frees
// its text and holds nothing from then on (length 0).
class nlsBuffer {
 public:
  static constexpr uint32_t INIT_SIZE_KB = 4;
  static constexpr uint32_t INC_SIZE_KB = 4;

  nlsBuffer();
  explicit nlsBuffer(uint32_t sizeKB);
  virtual ~nlsBuffer();
  nlsBuffer(const nlsBuffer&) = delete;
  nlsBuffer& operator=(const nlsBuffer&) = delete;

  virtual int isChar() = 0;
  // Appends length characters of text (0: all of it); returns the message
  // length, 0 when the buffer is gone.
  virtual uint32_t addToBuffer(const char* text, uint32_t length) = 0;

  char* getBuffer() { return buffer; }
  // Bytes of text without the terminator.
  uint32_t getMsgLen() { return msgLen; }
  // Makes room for needed bytes; 0, or -1 when the buffer is gone.
  int checkBuffer(size_t needed);

 protected:
  char* buffer;
  uint32_t sizeKB;
  uint32_t msgLen;
  bool lost = false;  // set once growing failed: the text is gone for good
};

class nlsCharBuffer : public nlsBuffer {
 public:
  nlsCharBuffer() = default;
  explicit nlsCharBuffer(uint32_t sizeKB) : nlsBuffer(sizeKB) {}
  int isChar() override { return 1; }
  uint32_t addToBuffer(const char* text, uint32_t length) override;
  // The wide text converted to the local code set.
  uint32_t addToBuffer(const wchar_t* text, uint32_t length);
};

class nlsWcharBuffer : public nlsBuffer {
 public:
  nlsWcharBuffer() = default;
  explicit nlsWcharBuffer(uint32_t sizeKB) : nlsBuffer(sizeKB) {}
  int isChar() override { return 0; }
  // The narrow text widened; the message length counts bytes.
  uint32_t addToBuffer(const char* text, uint32_t length) override;
  uint32_t addToBuffer(const wchar_t* text, uint32_t length);
  wchar_t* getWBuffer() { return reinterpret_cast<wchar_t*>(buffer); }
};

// The insert-free text of a body (bodyLen bytes, body[bodyLen] a NUL): every
// insert becomes "*" ("%%" stays). The result is never longer than the body,
// so output needs bodyLen + 1 bytes. A body of neither form leaves output
// unchanged.
void nlAPIOrderInsert(char* output, const char* body, size_t bodyLen);

// Writes one event item at *cursor and advances it; an item that would pass
// end is cut (strings) or left out. wide: value is a wchar_t text or
// character.
void nlInsertItem(char** cursor, char* end, int type, int wide, const void* value);

// Formats one wide string (or, for a conversion ending in "c", one wide
// character) into a field of width blanks; output holds outCap characters
// and is always terminated.
void ParseFmt(const char* spec, wchar_t* output, size_t outCap, int width, int precision,
              const wchar_t* value);

// Replaces in place every character the local code set cannot represent by
// "_".
void scrubChars(wchar_t* text);

namespace messages {

inline constexpr int kMaxInserts = 10;
inline constexpr size_t kPlainWorkArea = 4861;  // plain-form work area (narrow)
inline constexpr size_t kWideWorkArea = 2303;   // narrow work areas of the wide forms

struct InsertDesc {
  uint8_t stars;     // 0 to 2
  uint8_t type;      // 0 to 3
  bool wide;         // a wide string or character ("ls", "lc")
  const char* spec;  // NUL-terminated conversion
};

struct CompiledBody {
  int count;  // inserts, 0 to 10
  uint8_t order[kMaxInserts];
  InsertDesc desc[kMaxInserts];
  const char* segments[kMaxInserts + 1];
};

// Reads a compiled body (bodyLen bytes from the marker, body[bodyLen] a
// NUL). False for a body
// that is cut short, has more than 10 inserts, an order entry out of range,
// a type above 3, a star count above 2, or a conversion that is not one
// printf conversion of its type with that many stars.
bool parseCompiledBody(const char* body, size_t bodyLen, CompiledBody* out);

// Whether the body of a cached entry is well formed; a compiled body must
// parse (the plain form and other bodies always pass).
bool bodyIsValid(const char* body, size_t bodyLen);

// The body of an entry: after the identifier ("VLM", four or five digits,
// the letter) and its blank for severities 3 to 7, the whole text otherwise.
// A text without that blank gives up to its first 9 characters.
inline size_t bodyOffset(const nlsMsg* msg) {
  if (msg->severity < 3 || msg->severity > 7) return 0;
  for (size_t at = 0; at < msg->textLen && at <= static_cast<size_t>(kNlsMaxIdentifier); ++at)
    if (msg->text[at] == ' ') return at + 1;
  return msg->textLen < 9 ? msg->textLen : 9;
}

// Builds the text of a cached entry into out, as nlVmessage does; the
// caller holds nls_mutex.
void buildEntry(nlsObject_t* obj, nlsMsg* msg, nlsCharBuffer* out, va_list args);
void buildEntry(nlsObject_t* obj, nlsMsg* msg, nlsWcharBuffer* out, va_list args);

}  // namespace messages
