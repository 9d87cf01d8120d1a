/*
 * Turns message entries and the caller's printf-style arguments into finished text, narrow or
 * wide, and into binary items for event records. The first byte of a body chooses the path: 1
 * means the rest is a plain printf format, 0 a compiled body with its own argument order, insert
 * descriptors and text segments. nlVmessage takes the message mutex, looks up the entry, builds it
 * in a growing buffer and hands out a copy; nlEventMessage takes the same lock but writes items at
 * a cursor. Compiled inserts are formatted in the object's single insertArea, so builds on one
 * object must not overlap.
 */
#include "common/messages/message_build.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/locale.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

// ---- nlsBuffer ---------------------------------------------------------------------

nlsBuffer::nlsBuffer() : buffer(nullptr), sizeKB(0), msgLen(0) {}

// A size below INIT_SIZE_KB is raised to it. A failed allocation is remembered in lost, because a
// constructor has no result to report it with.
nlsBuffer::nlsBuffer(uint32_t kb) : buffer(nullptr), sizeKB(0), msgLen(0) {
  if (kb < INIT_SIZE_KB) kb = INIT_SIZE_KB;
  buffer = static_cast<char*>(vltCalloc(kb, 1024, __FILE__, __LINE__));
  if (buffer != nullptr)
    sizeKB = kb;
  else
    lost = true;
}

nlsBuffer::~nlsBuffer() {
  if (buffer != nullptr) vltFree(buffer, __FILE__, __LINE__);
}

// Makes room for needed bytes in total, not in addition. After one failure the buffer stays lost:
// the text gathered so far is dropped and later appends return 0, so nobody gets a message with a
// hole in it.
int nlsBuffer::checkBuffer(size_t needed) {
  if (lost) return -1;
  if (buffer != nullptr && needed <= static_cast<size_t>(sizeKB) * 1024) return 0;
  // Rounds to the next multiple of 4096 above needed: 5000 gives 8192, and so does exactly 4096.
  size_t bytes = (needed / 4096 + 1) * 4096;
  // The size is kept as a 32-bit count of kilobytes; a request beyond that takes the failure path
  // below.
  if (bytes / 1024 > UINT32_MAX) bytes = 0;
  char* grown =
      bytes != 0 ? static_cast<char*>(vltRealloc(buffer, bytes, __FILE__, __LINE__)) : nullptr;
  if (grown == nullptr) {
    if (buffer != nullptr) vltFree(buffer, __FILE__, __LINE__);
    buffer = nullptr;
    sizeKB = 0;
    msgLen = 0;
    lost = true;
    return -1;
  }
  size_t old = static_cast<size_t>(sizeKB) * 1024;
  // The added part is cleared to match the zeroed memory of the first allocation. With no buffer
  // before, old is 0 and the whole block is cleared.
  memset(grown + old, 0, bytes - old);
  buffer = grown;
  sizeKB = static_cast<uint32_t>(bytes / 1024);
  return 0;
}

// Length 0 means the whole string, so a caller with an empty piece must not pass its length. The
// result is the total length in bytes after the append, or 0 once the buffer is lost.
uint32_t nlsCharBuffer::addToBuffer(const char* text, uint32_t length) {
  if (text == nullptr) return lost ? 0 : msgLen;
  if (length == 0) length = static_cast<uint32_t>(strlen(text));
  if (checkBuffer(static_cast<size_t>(msgLen) + length + 1) != 0) return 0;
  // The text may end before the given length; copying stops at its NUL.
  size_t n = strnlen(text, length);
  memcpy(buffer + msgLen, text, n);
  buffer[msgLen + n] = '\0';
  msgLen = static_cast<uint32_t>(strlen(buffer));
  return msgLen;
}

uint32_t nlsCharBuffer::addToBuffer(const wchar_t* text, uint32_t length) {
  if (text == nullptr) return lost ? 0 : msgLen;
  if (length == 0) length = static_cast<uint32_t>(wcslen(text));
  // Reserves the longest form the current locale can give a character, so the loop below needs no
  // check for room.
  const size_t perChar = MB_CUR_MAX;
  if (checkBuffer(static_cast<size_t>(msgLen) + perChar * length + 4) != 0) return 0;
  char* out = buffer + msgLen;
  mbstate_t state{};
  for (uint32_t i = 0; i < length && text[i] != L'\0'; ++i) {
    size_t n = wcrtomb(out, text[i], &state);
    // A character the code set lacks ends the append and keeps what came before it. Callers that
    // want the rest as well run scrubChars first.
    if (n == static_cast<size_t>(-1)) break;
    out += n;
  }
  *out = '\0';
  msgLen = static_cast<uint32_t>(strlen(buffer));
  return msgLen;
}

uint32_t nlsWcharBuffer::addToBuffer(const char* text, uint32_t length) {
  if (text == nullptr) return lost ? 0 : msgLen;
  if (length == 0) length = static_cast<uint32_t>(strlen(text));
  // A multibyte character yields one wide character from at least one byte, so four bytes for each
  // input byte are enough where wchar_t has four.
  if (checkBuffer(static_cast<size_t>(msgLen) + 4ul * length + 4) != 0) return 0;
  // msgLen counts bytes in wide buffers too, hence the division here and the multiplication at the
  // end.
  wchar_t* out = getWBuffer() + msgLen / sizeof(wchar_t);
  mbstate_t state{};
  size_t left = strnlen(text, length);
  while (left > 0) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, text, left, &state);
    // Stops at a NUL, at an invalid sequence and at a character cut off by the given length; what
    // was converted until then stays.
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) break;
    *out++ = wc;
    text += n;
    left -= n;
  }
  *out = L'\0';
  msgLen = static_cast<uint32_t>(wcslen(getWBuffer()) * sizeof(wchar_t));
  return msgLen;
}

uint32_t nlsWcharBuffer::addToBuffer(const wchar_t* text, uint32_t length) {
  if (text == nullptr) return lost ? 0 : msgLen;
  if (length == 0) length = static_cast<uint32_t>(wcslen(text));
  if (checkBuffer(static_cast<size_t>(msgLen) + 4ul * length + 4) != 0) return 0;
  wchar_t* out = getWBuffer() + msgLen / sizeof(wchar_t);
  size_t n = wcsnlen(text, length);
  wmemcpy(out, text, n);
  out[n] = L'\0';
  msgLen = static_cast<uint32_t>(wcslen(getWBuffer()) * sizeof(wchar_t));
  return msgLen;
}

// ---- Small helpers -------------------------------------------------------------

void scrubChars(wchar_t* text) {
  if (text == nullptr) return;
  char bytes[MB_LEN_MAX];
  for (; *text != L'\0'; ++text) {
    // A fresh state for each character keeps a failed conversion from affecting the next one.
    mbstate_t state{};
    // Replaced in place, one for one, so the length of the text does not change.
    if (wcrtomb(bytes, *text, &state) == static_cast<size_t>(-1)) *text = L'_';
  }
}

// Lays out one wide string or character by hand, following width, precision and a '-' right after
// the '%'. With "%8ls", width 8 and the value "abc", at becomes 8 - 3 = 5, which gives five blanks
// and then the text. The result is cut to outCap - 1 characters and terminated.
void ParseFmt(const char* spec, wchar_t* output, size_t outCap, int width, int precision,
              const wchar_t* value) {
  if (output == nullptr || outCap == 0) return;
  if (value == nullptr) value = L"(null)";
  if (width < 0) width = 0;
  size_t field = static_cast<size_t>(width) < outCap - 1 ? static_cast<size_t>(width) : outCap - 1;
  // The field is filled with blanks first, so padding on either side needs no further step.
  wmemset(output, L' ', field);
  output[field] = L'\0';

  size_t specLen = spec != nullptr ? strlen(spec) : 0;
  size_t valueLen = wcslen(value);
  size_t length;
  // A character conversion takes one character, whatever the precision.
  if (specLen > 0 && spec[specLen - 1] == 'c')
    length = 1;
  else if (precision > 0 && static_cast<size_t>(precision) < valueLen)
    length = static_cast<size_t>(precision);
  else
    length = valueLen;

  size_t at = 0;
  bool left = specLen > 1 && spec[1] == '-';
  if (!left && width > 0 && static_cast<size_t>(width) >= length)
    at = static_cast<size_t>(width) - length;
  if (at >= outCap - 1) return;
  if (length > outCap - 1 - at) length = outCap - 1 - at;
  wmemcpy(output + at, value, length);
  // Text longer than the field has overwritten the terminator set above. For width 2 and "abcd"
  // the NUL stood at index 2 and must now go to 4.
  if (static_cast<size_t>(width) < at + length) output[at + length] = L'\0';
}

namespace messages {
namespace {

// One printf conversion, as read from a text.
struct Conversion {
  // Number of '*' in width and precision; each takes an int argument ahead of the value.
  int stars = 0;
  int width = -1;      // literal width, -1 when none
  int precision = -1;  // literal precision, -1 when none
  // Up to two length letters, such as "ll", and the terminating NUL.
  char length[3] = {};
  char letter = '\0';
  size_t size = 0;  // characters from the '%' to the letter, inclusive
};

// Reads "%[flags][width][.precision][length]letter" at text; false when the
// text holds no such conversion.
bool readConversion(const char* text, Conversion* c) {
  if (text[0] != '%') return false;
  size_t i = 1;
  while (text[i] != '\0' && strchr("-+ #0'", text[i]) != nullptr) ++i;
  // Reads a '*' or a run of digits. A '*' is counted and leaves the literal value alone.
  auto readCount = [&](int* literal) {
    if (text[i] == '*') {
      ++c->stars;
      ++i;
      return;
    }
    long v = 0;
    bool any = false;
    while (text[i] >= '0' && text[i] <= '9') {
      // Stops growing at six digits, so a long run cannot overflow; the remaining digits are still
      // passed over.
      if (v < 100000) v = v * 10 + (text[i] - '0');
      any = true;
      ++i;
    }
    if (any) *literal = static_cast<int>(v);
  };
  readCount(&c->width);
  if (text[i] == '.') {
    ++i;
    // A '.' without digits means precision 0, as in printf, and not a missing precision.
    c->precision = 0;
    readCount(&c->precision);
  }
  size_t l = 0;
  while (l < 2 && text[i] != '\0' && strchr("hlLqjzt", text[i]) != nullptr)
    c->length[l++] = text[i++];
  // The end of the text is tested separately because strchr also finds the terminating NUL of its
  // set and would accept it as a letter.
  if (text[i] == '\0' || strchr("cdeEfgGiopsuxXaA", text[i]) == nullptr) return false;
  c->letter = text[i];
  c->size = i + 1;
  return true;
}

bool lengthIs(const Conversion& c, const char* length) { return strcmp(c.length, length) == 0; }

// The conversion of a descriptor must be the whole text, one conversion of
// the descriptor's type, with as many stars as the descriptor counts.
bool specFits(const char* spec, const InsertDesc& d, bool* wide) {
  Conversion c;
  // The text is later handed to snprintf as its format, with arguments picked by type and stars.
  // Any mismatch would make it read arguments that were not passed.
  if (!readConversion(spec, &c) || spec[c.size] != '\0' || c.stars != d.stars) return false;
  *wide = false;
  switch (d.type) {
    case 0:
      if (c.letter == 's' && (lengthIs(c, "") || lengthIs(c, "l"))) {
        *wide = lengthIs(c, "l");
        return true;
      }
      return c.letter == 'p' && lengthIs(c, "");
    case 1:
    case 2:
      if (c.letter == 'c') {
        *wide = lengthIs(c, "l");
        return lengthIs(c, "") || *wide;
      }
      // Only lengths whose argument arrives as an int are accepted, since takeArgs reads an int
      // for these types.
      return strchr("diouxX", c.letter) != nullptr &&
             (lengthIs(c, "") || lengthIs(c, "h") || lengthIs(c, "hh"));
    case 3:
      // An "l" changes nothing for a double, but "L" would ask for a long double and is refused.
      return strchr("eEfgGaA", c.letter) != nullptr && (lengthIs(c, "") || lengthIs(c, "l"));
    default:
      return false;
  }
}

// The first conversion letter after a '%', as the insert-free form and the
// event items find it.
const char* findLetter(const char* p) {
  // Returns null when no letter follows, which callers treat as an ordinary '%' in the text.
  for (; *p != '\0'; ++p)
    if (strchr("cdeEfgGiopsuxX", *p) != nullptr) return p;
  return nullptr;
}

// An insert's values taken from the caller's arguments.
struct InsertArgs {
  int star[2] = {0, 0};
  const void* pointer = nullptr;
  int integer = 0;
  double real = 0;
};

// Stars come before the value, in the order printf takes them. Short and character values have
// been promoted to int by the call, so the default branch fits them too.
InsertArgs takeArgs(const InsertDesc& d, va_list* args) {
  InsertArgs a;
  for (int s = 0; s < d.stars; ++s) a.star[s] = va_arg(*args, int);
  switch (d.type) {
    case 0:
      a.pointer = va_arg(*args, const void*);
      break;
    case 3:
      a.real = va_arg(*args, double);
      break;
    default:
      a.integer = va_arg(*args, int);
      break;
  }
  return a;
}

// printf of one validated descriptor into out (size bytes); the result is
// cut to fit.
void formatNarrow(char* out, size_t size, const InsertDesc& d, const InsertArgs& a) {
  if (size == 0) return;
  out[0] = '\0';
  wchar_t* scrubbed = nullptr;
  const void* pointer = a.pointer;
  // A single character the code set lacks would make snprintf refuse the whole insert. The
  // caller's string is const, so a copy is scrubbed and formatted instead.
  if (d.type == 0 && d.wide && pointer != nullptr) {
    const wchar_t* w = static_cast<const wchar_t*>(pointer);
    size_t n = wcslen(w) + 1;
    scrubbed = static_cast<wchar_t*>(vltMalloc(n * sizeof(wchar_t), __FILE__, __LINE__));
    if (scrubbed == nullptr) return;
    wmemcpy(scrubbed, w, n);
    scrubChars(scrubbed);
    pointer = scrubbed;
  }
  int r = 0;
  const char* f = d.spec;
  // Numbers the combinations of four types and zero to two stars from 0 to 11: type 1 with one
  // star is 4, type 3 with two stars is 11. Types 1 and 2 both pass an int and share their calls.
  switch (d.type * 3 + d.stars) {
    case 0:
      r = snprintf(out, size, f, pointer);
      break;
    case 1:
      r = snprintf(out, size, f, a.star[0], pointer);
      break;
    case 2:
      r = snprintf(out, size, f, a.star[0], a.star[1], pointer);
      break;
    case 3:
    case 6:
      r = snprintf(out, size, f, a.integer);
      break;
    case 4:
    case 7:
      r = snprintf(out, size, f, a.star[0], a.integer);
      break;
    case 5:
    case 8:
      r = snprintf(out, size, f, a.star[0], a.star[1], a.integer);
      break;
    case 9:
      r = snprintf(out, size, f, a.real);
      break;
    case 10:
      r = snprintf(out, size, f, a.star[0], a.real);
      break;
    case 11:
      r = snprintf(out, size, f, a.star[0], a.star[1], a.real);
      break;
    default:
      break;
  }
  // After a failure the content of out is not to be relied on, so the insert becomes empty.
  if (r < 0) out[0] = '\0';
  if (scrubbed != nullptr) vltFree(scrubbed, __FILE__, __LINE__);
}

// The wide form of one insert into out (cap characters).
void formatWide(wchar_t* out, size_t cap, const InsertDesc& d, const InsertArgs& a) {
  if (cap == 0) return;
  out[0] = L'\0';
  // Wide values are laid out by ParseFmt without passing through the local code set. Others are
  // formatted narrow first and then converted.
  if (d.wide) {
    Conversion c;
    readConversion(d.spec, &c);
    // Width and precision come from the star arguments if the descriptor has them, otherwise from
    // the literal digits; missing or negative literals become 0.
    int width = d.stars >= 1 ? a.star[0] : (c.width > 0 ? c.width : 0);
    int precision = d.stars == 2 ? a.star[1] : (c.precision > 0 ? c.precision : 0);
    // Gives a single character the form of a string, so both kinds of value go through the same
    // call.
    wchar_t ch[2] = {static_cast<wchar_t>(a.integer), L'\0'};
    const wchar_t* value = d.type == 0 ? static_cast<const wchar_t*>(a.pointer) : ch;
    ParseFmt(d.spec, out, cap, width, precision, value);
    return;
  }
  char narrow[kWideWorkArea];
  formatNarrow(narrow, sizeof narrow, d, a);
  // One place is held back because mbstowcs writes no terminator when it fills the room given.
  // Text that cannot be converted becomes empty.
  size_t n = mbstowcs(out, narrow, cap - 1);
  out[n == static_cast<size_t>(-1) ? 0 : n] = L'\0';
}

// vsnprintf into the work area, or a larger buffer when the text needs one;
// false when the C library refuses the text (a wide insert the code set
// cannot hold).
template <typename Append>
bool formatPlain(const char* format, va_list args, Append append) {
  char area[kPlainWorkArea];
  va_list copy;
  // vsnprintf uses up the list it is given, and a second pass may be needed, so each pass works on
  // its own copy.
  va_copy(copy, args);
  int n = vsnprintf(area, sizeof area, format, copy);
  va_end(copy);
  if (n < 0) return false;
  // n is the full length without the NUL. A value equal to the area's size therefore already means
  // that the last character was cut.
  if (static_cast<size_t>(n) < sizeof area) {
    append(area, static_cast<size_t>(n));
    return true;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  n = vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  if (n < 0) return false;
  append(big.data(), static_cast<size_t>(n));
  return true;
}

// The same format run through the wide printf, which takes wide inserts
// whatever the local code set; false when that fails as well.
bool formatPlainWide(const char* format, va_list args, std::wstring* out) {
  // With a null target mbstowcs only counts, which gives the size for the real conversion.
  size_t n = mbstowcs(nullptr, format, 0);
  if (n == static_cast<size_t>(-1)) return false;
  std::wstring wideFormat(n + 1, L'\0');
  mbstowcs(wideFormat.data(), format, n + 1);
  // vswprintf reports failure without saying how much room it needs, so the size grows from 4096
  // by a factor of 4 up to 16777216 characters. A failure for another reason runs through the same
  // sizes before it is reported.
  for (size_t cap = 4096; cap <= (static_cast<size_t>(1) << 24); cap *= 4) {
    out->assign(cap, L'\0');
    va_list copy;
    va_copy(copy, args);
    int r = vswprintf(out->data(), cap, wideFormat.c_str(), copy);
    va_end(copy);
    if (r >= 0) {
      out->resize(static_cast<size_t>(r));
      return true;
    }
  }
  return false;
}

template <typename Buffer>
void appendNarrow(Buffer* out, const char* text, size_t len) {
  // An empty piece is skipped because addToBuffer takes length 0 as a request to measure the text
  // itself.
  if (len > 0) out->addToBuffer(text, static_cast<uint32_t>(len));
}

// The compiled form into a narrow or wide buffer.
template <typename Buffer, bool Wide>
void orderInsert(nlsObject_t* obj, Buffer* out, const char* body, size_t bodyLen, va_list* args) {
  CompiledBody cb;
  // A body that does not parse adds nothing and consumes no argument.
  if (!parseCompiledBody(body, bodyLen, &cb)) return;
  const char* insert[kMaxInserts] = {};
  const wchar_t* winsert[kMaxInserts] = {};
  // Inserts that find no room below keep these empty strings and print as nothing.
  for (int i = 0; i < cb.count; ++i) {
    insert[i] = "";
    winsert[i] = L"";
  }
  char* area = obj->insertArea;
  const size_t areaSize = sizeof obj->insertArea;
  size_t used = 0;
  // Formatting follows the order of the arguments, output the order of the text. With the order
  // bytes 1, 0 the first argument is formatted by descriptor 1 and appears as the second insert.
  for (int k = 0; k < cb.count; ++k) {
    const InsertDesc& d = cb.desc[cb.order[k]];
    // Taken before the check for room, so that an insert left out still uses up its arguments and
    // the later ones stay in step.
    InsertArgs a = takeArgs(d, args);
    if constexpr (Wide) {
      // Rounds the used bytes up to a whole wide character: with four-byte characters, 5 used
      // bytes give index 2.
      size_t at = (used + sizeof(wchar_t) - 1) / sizeof(wchar_t);
      size_t cap = areaSize / sizeof(wchar_t) - at;
      if (cap == 0) continue;
      wchar_t* w = reinterpret_cast<wchar_t*>(area) + at;
      formatWide(w, cap, d, a);
      winsert[cb.order[k]] = w;
      used = (at + wcslen(w) + 1) * sizeof(wchar_t);
    } else {
      if (used >= areaSize) continue;
      char* p = area + used;
      formatNarrow(p, areaSize - used, d, a);
      insert[cb.order[k]] = p;
      // The NUL counts as used, because the inserts stay in the area side by side until the text
      // is put together.
      used += strlen(p) + 1;
    }
  }
  // There is one segment more than inserts, so the text begins and ends with a segment, which may
  // be empty.
  appendNarrow(out, cb.segments[0], strlen(cb.segments[0]));
  for (int i = 0; i < cb.count; ++i) {
    if constexpr (Wide) {
      if (winsert[i][0] != L'\0') out->addToBuffer(winsert[i], 0);
    } else {
      appendNarrow(out, insert[i], strlen(insert[i]));
    }
    appendNarrow(out, cb.segments[i + 1], strlen(cb.segments[i + 1]));
  }
}

// Chooses the path by the first byte of the body; a value other than 0 and 1 adds nothing. The
// result is the total length of the buffer, including what it held before.
template <typename Buffer, bool Wide>
uint32_t orderInsertAny(nlsObject_t* obj, Buffer* out, const char* body, size_t bodyLen,
                        va_list args) {
  if (body == nullptr || bodyLen == 0) return out->getMsgLen();
  va_list ap;
  // Works on a copy, so the caller's list is still at its start afterwards.
  va_copy(ap, args);
  if (body[0] == '\x01') {
    std::wstring wide;
    bool done = formatPlain(body + 1, ap,
                            [out](const char* text, size_t len) { appendNarrow(out, text, len); });
    // Reached when the narrow printf refused the text. It appends after success alone, so nothing
    // from the first try is in the buffer and no text appears twice.
    if (!done && formatPlainWide(body + 1, ap, &wide) && !wide.empty()) {
      // Characters the code set lacks show as "_", as in compiled inserts.
      if constexpr (!Wide) scrubChars(wide.data());
      out->addToBuffer(wide.c_str(), static_cast<uint32_t>(wide.size()));
    }
  } else if (body[0] == '\0') {
    orderInsert<Buffer, Wide>(obj, out, body, bodyLen, &ap);
  }
  va_end(ap);
  if (TR_NLS)
    trPrintf(__FILE__, __LINE__, "return from nlOrderInsert (%s), msgLen %d:\n",
             Wide ? "wchar" : "char", static_cast<int>(out->getMsgLen()));
  return out->getMsgLen();
}

template <typename Buffer>
void buildAny(nlsObject_t* obj, nlsMsg* msg, Buffer* out, va_list args) {
  size_t at = bodyOffset(msg);
  // Copies the part ahead of the body unchanged. Without the check an offset of 0 would be read as
  // the whole string.
  if (at > 0) out->addToBuffer(msg->text, static_cast<uint32_t>(at));
  obj->nlOrderInsert(out, msg->text + at, msg->textLen - at, args);
}

}  // namespace

// Splits a compiled body: a zero byte, the insert count in byte 5, one order byte for each insert,
// the descriptors (stars, type, NUL-terminated conversion) and one more segment than inserts. The
// result points into the body instead of copying it, so the body must outlive it. On false, out
// may be partly filled and must not be used.
bool parseCompiledBody(const char* body, size_t bodyLen, CompiledBody* out) {
  if (body == nullptr || bodyLen < 6 || body[0] != '\0') return false;
  const char* end = body + bodyLen;  // *end is the entry's NUL
  // Read as a signed byte: a value above 127 turns negative and counts as no inserts.
  int n = static_cast<signed char>(body[5]);
  if (n < 0) n = 0;
  if (n > kMaxInserts) return false;
  out->count = n;
  const char* p = body + 6;
  if (static_cast<size_t>(end - p) < static_cast<size_t>(n)) return false;
  for (int k = 0; k < n; ++k) {
    out->order[k] = static_cast<uint8_t>(p[k]);
    // The byte later indexes the descriptors, so it has to be below the count.
    if (out->order[k] >= n) return false;
  }
  // Each descriptor must be filled by exactly one argument group.
  for (int k = 0; k < n; ++k)
    for (int j = k + 1; j < n; ++j)
      if (out->order[k] == out->order[j]) return false;
  p += n;
  auto takeString = [&](const char** s) -> bool {
    if (p > end) return false;
    // The search may include the byte at end, since the last segment is closed by the entry's own
    // NUL.
    const void* nul = memchr(p, '\0', static_cast<size_t>(end - p) + 1);
    if (nul == nullptr) return false;
    *s = p;
    // May step one past end after the last string; the check at the top turns any further request
    // away.
    p = static_cast<const char*>(nul) + 1;
    return true;
  };
  for (int i = 0; i < n; ++i) {
    if (end - p < 2) return false;
    InsertDesc& d = out->desc[i];
    d.stars = static_cast<uint8_t>(p[0]);
    d.type = static_cast<uint8_t>(p[1]);
    // These limits keep type * 3 + stars within the cases of formatNarrow.
    if (d.stars > 2 || d.type > 3) return false;
    p += 2;
    if (!takeString(&d.spec) || !specFits(d.spec, d, &d.wide)) return false;
  }
  // Runs to n inclusive for the segment behind the last insert.
  for (int i = 0; i <= n; ++i)
    if (!takeString(&out->segments[i])) return false;
  return true;
}

bool bodyIsValid(const char* body, size_t bodyLen) {
  // Only compiled bodies have a structure to check, so an empty body or one with another first
  // byte passes.
  if (bodyLen == 0 || body[0] != '\0') return true;
  CompiledBody cb;
  return parseCompiledBody(body, bodyLen, &cb);
}

void buildEntry(nlsObject_t* obj, nlsMsg* msg, nlsCharBuffer* out, va_list args) {
  buildAny(obj, msg, out, args);
}

void buildEntry(nlsObject_t* obj, nlsMsg* msg, nlsWcharBuffer* out, va_list args) {
  buildAny(obj, msg, out, args);
}

}  // namespace messages

// ---- The builders of the message object -------------------------------------------

uint32_t nlsObject_t::nlOrderInsert(nlsCharBuffer* out, const char* body, size_t bodyLen,
                                    va_list args) {
  return messages::orderInsertAny<nlsCharBuffer, false>(this, out, body, bodyLen, args);
}

uint32_t nlsObject_t::nlOrderInsert(nlsWcharBuffer* out, const char* body, size_t bodyLen,
                                    va_list args) {
  return messages::orderInsertAny<nlsWcharBuffer, true>(this, out, body, bodyLen, args);
}

// Builds the text in a growing buffer and then copies what fits, always with a terminating NUL.
// The result is the number of characters copied, so a cut text is not reported as such.
uint32_t nlsObject_t::nlOrderInsert(char* out, size_t outSize, const char* body, size_t bodyLen,
                                    va_list args) {
  if (out == nullptr || outSize == 0) return 0;
  nlsCharBuffer buf(nlsBuffer::INIT_SIZE_KB);
  nlOrderInsert(&buf, body, bodyLen, args);
  size_t n = buf.getMsgLen() < outSize ? buf.getMsgLen() : outSize - 1;
  if (n > 0) memcpy(out, buf.getBuffer(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

uint32_t nlsObject_t::nlOrderInsert(wchar_t* out, size_t outSize, const char* body, size_t bodyLen,
                                    va_list args) {
  // outSize counts wide characters here, while the buffer's length is in bytes and is divided
  // below.
  if (out == nullptr || outSize == 0) return 0;
  nlsWcharBuffer buf(nlsBuffer::INIT_SIZE_KB);
  nlOrderInsert(&buf, body, bodyLen, args);
  size_t chars = buf.getMsgLen() / sizeof(wchar_t);
  size_t n = chars < outSize ? chars : outSize - 1;
  if (n > 0) wmemcpy(out, buf.getWBuffer(), n);
  out[n] = L'\0';
  return static_cast<uint32_t>(n);
}

namespace {

// Common body of both nlVmessage forms. result is null unless some text was built and copied, and
// the same pointer is returned. The copy is allocated for the caller; nothing here frees it.
template <typename Char, typename Buffer>
Char* vmessage(nlsObject_t* obj, int msgNum, Char*& result, va_list args, uint8_t* severity,
               size_t spareBytes) {
  result = nullptr;
  // Without a mutex the message system is not set up, so the lookup is not attempted and severity
  // is reported as 0.
  if (nls_mutex == nullptr || pkAcquireMutexNested(nls_mutex) != 0) {
    if (severity != nullptr) *severity = 0;
    return nullptr;
  }
  nlsMsg* msg = obj->GetMsg(msgNum);
  if (msg == nullptr) {
    pkReleaseMutexNested(nls_mutex);
    if (severity != nullptr) *severity = 0;
    return nullptr;
  }
  {
    // The inner block ends the buffer's life before the mutex is released.
    Buffer buf(nlsBuffer::INIT_SIZE_KB);
    if (buf.getBuffer() != nullptr) {
      va_list ap;
      va_copy(ap, args);
      messages::buildEntry(obj, msg, &buf, ap);
      va_end(ap);
      uint32_t len = buf.getMsgLen();
      if (len != 0) {
        // The zeroed spare bytes terminate the text, as len leaves out the NUL. They are 10 bytes
        // for narrow text and 40 for wide text, which is ten characters of four bytes.
        char* copy = static_cast<char*>(vltCalloc(1, len + spareBytes, __FILE__, __LINE__));
        if (copy != nullptr) memcpy(copy, buf.getBuffer(), len);
        result = reinterpret_cast<Char*>(copy);
      }
    }
  }
  // Read while the lock still protects the entry. It is set for an entry that was found even if
  // its text came out empty or the copy failed.
  if (severity != nullptr) *severity = msg->severity;
  pkReleaseMutexNested(nls_mutex);
  return result;
}

}  // namespace

char* nlsObject_t::nlVmessage(int msgNum, char*& result, va_list args, uint8_t* severity) {
  return vmessage<char, nlsCharBuffer>(this, msgNum, result, args, severity, 10);
}

wchar_t* nlsObject_t::nlVmessage(int msgNum, wchar_t*& result, va_list args, uint8_t* severity) {
  return vmessage<wchar_t, nlsWcharBuffer>(this, msgNum, result, args, severity, 40);
}

// ---- The insert-free form ---------------------------------------------------------

void nlAPIOrderInsert(char* output, const char* body, size_t bodyLen) {
  // Writes the message text with a '*' in place of each insert, for use when there are no
  // arguments. An unusable body leaves output untouched. A '*' is shorter than the conversion it
  // stands for, so the text built here fits in bodyLen bytes with its NUL.
  if (output == nullptr || body == nullptr || bodyLen == 0) return;
  if (body[0] == '\0') {
    messages::CompiledBody cb;
    if (!messages::parseCompiledBody(body, bodyLen, &cb)) return;
    char* out = output;
    out = stpcpy(out, cb.segments[0]);
    // The segments "Volume ", " on " and "" give "Volume * on *".
    for (int i = 0; i < cb.count; ++i) {
      *out++ = '*';
      out = stpcpy(out, cb.segments[i + 1]);
    }
    psOEMToAnsi(output);
    return;
  }
  if (body[0] != '\x01' || bodyLen < 2) return;
  const char* p = body + 1;
  char* out = output;
  while (*p != '\0') {
    if (*p != '%') {
      *out++ = *p++;
      continue;
    }
    if (p[1] == '%') {
      *out++ = '%';
      *out++ = '%';
      // Both percent signs are kept, so the pair stays an escaped one in the result.
      p += 2;
      continue;
    }
    // Flags, width and length letters are passed over on the way to the letter: "%-5d left"
    // becomes "* left".
    const char* letter = messages::findLetter(p + 1);
    if (letter == nullptr) {
      // With no conversion letter in the rest, the '%' is ordinary text and the rest is copied as
      // it is. stpcpy returns the position of the NUL, so the final store does no harm.
      out = stpcpy(out, p);
      break;
    }
    *out++ = '*';
    p = letter + 1;
  }
  *out = '\0';
}

// ---- Event items ------------------------------------------------------------------

void nlInsertItem(char** cursor, char* end, int type, int wide, const void* value) {
  // Appends one item at the cursor: two bytes of total length, two bytes of type, both high byte
  // first, then the value without a NUL. The string "abc" as type 5 gives 0, 7, 0, 5, 'a', 'b',
  // 'c'. The cursor moves past the item, or stays where it is if nothing was written.
  if (cursor == nullptr || *cursor == nullptr || end == nullptr || *cursor > end) return;
  unsigned char* p = reinterpret_cast<unsigned char*>(*cursor);
  size_t room = static_cast<size_t>(end - *cursor);
  // Not even the four header bytes would fit.
  if (room < 4) return;
  unsigned char valueBytes[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
  const unsigned char* data = valueBytes;
  size_t len = 0;
  // Declared outside the switch because data may point into it until the copy at the end.
  std::string converted;
  switch (type) {
    case 1:
      if (wide) {
        mbstate_t state{};
        size_t n = wcrtomb(reinterpret_cast<char*>(valueBytes), *static_cast<const wchar_t*>(value),
                           &state);
        if (n == static_cast<size_t>(-1)) {
          valueBytes[0] = '_';
          n = 1;
        }
        len = n;
      } else {
        valueBytes[0] = *static_cast<const unsigned char*>(value);
        len = 1;
      }
      break;
    case 2: {
      uint32_t v = *static_cast<const uint32_t*>(value);
      // The low 16 bits, high byte first: 258 is stored as 1, 2.
      valueBytes[0] = static_cast<unsigned char>(v >> 8);
      valueBytes[1] = static_cast<unsigned char>(v);
      len = 2;
      break;
    }
    case 3: {
      // Four bytes, the first two zero: 258 is stored as 0, 0, 1, 2.
      uint32_t v = *static_cast<const uint32_t*>(value) & 0xFFFF;
      valueBytes[0] = 0;
      valueBytes[1] = 0;
      valueBytes[2] = static_cast<unsigned char>(v >> 8);
      valueBytes[3] = static_cast<unsigned char>(v);
      len = 4;
      break;
    }
    case 5:
      // A null string still gives an item, with length 4 and no value, so the items after it keep
      // their positions.
      if (value == nullptr) {
        len = 0;
      } else if (wide) {
        nlsCharBuffer buf(nlsBuffer::INIT_SIZE_KB);
        std::wstring w(static_cast<const wchar_t*>(value));
        // Scrubbed on a copy, as addToBuffer would otherwise stop at the first character it cannot
        // convert.
        scrubChars(w.data());
        buf.addToBuffer(w.c_str(), 0);
        if (buf.getBuffer() != nullptr) converted.assign(buf.getBuffer(), buf.getMsgLen());
        data = reinterpret_cast<const unsigned char*>(converted.data());
        len = converted.size();
      } else {
        data = static_cast<const unsigned char*>(value);
        len = strlen(static_cast<const char*>(value));
      }
      break;
    default:
      if (TR_EVENT) trPrintf(__FILE__, __LINE__, "nlInsertItem: unsupported type %d\n", type);
      break;
  }
  // The length field has 16 bits and includes the header, so a value may take 65535 - 4 = 65531
  // bytes.
  if (len > 0xFFFF - 4) len = 0xFFFF - 4;
  if (len > room - 4) {
    if (type != 5) return;  // a number that does not fit is left out
    // A string is cut to the room left, since its beginning is still of use.
    len = room - 4;
  }
  uint16_t itemLen = static_cast<uint16_t>(len + 4);
  p[0] = static_cast<unsigned char>(itemLen >> 8);
  p[1] = static_cast<unsigned char>(itemLen);
  p[2] = static_cast<unsigned char>(type >> 8);
  p[3] = static_cast<unsigned char>(type);
  if (len > 0) memcpy(p + 4, data, len);
  *cursor += len + 4;
}

namespace {

// Leaves a readable mark in place of the items when no message could be built. The cursor does not
// move, and a mark longer than the room is cut and still terminated.
void writeMarker(char** cursor, char* end, const char* marker) {
  if (cursor == nullptr || *cursor == nullptr || end == nullptr || *cursor >= end) return;
  size_t room = static_cast<size_t>(end - *cursor);
  size_t n = strlen(marker) + 1;
  if (n > room) n = room;
  memcpy(*cursor, marker, n);
  (*cursor)[n - 1] = '\0';
}

// Severities 4 to 7 become 2 to 5, severity 1 becomes 7, and any other value 0.
uint8_t eventType(int severity) {
  switch (severity) {
    case 1:
      return 7;
    case 4:
      return 2;
    case 5:
      return 3;
    case 6:
      return 4;
    case 7:
      return 5;
    default:
      return 0;
  }
}

// Takes the integer argument of a conversion with the given length modifier.
uint32_t takeInteger(const char* length, va_list* args) {
  // These lengths are read as a 64-bit argument and reduced to the low 32 bits. "h" and "hh"
  // arrive promoted to int and take the line below.
  if (strcmp(length, "l") == 0 || strcmp(length, "ll") == 0 || strcmp(length, "q") == 0 ||
      strcmp(length, "j") == 0 || strcmp(length, "z") == 0 || strcmp(length, "t") == 0 ||
      strcmp(length, "L") == 0)
    return static_cast<uint32_t>(va_arg(*args, long long));
  return static_cast<uint32_t>(va_arg(*args, int));
}

}  // namespace

// Writes one item for each integer, character or string insert, in the order of the arguments.
// Returns 1 once the message was found and 0 otherwise, with six question marks if the event or
// lock was missing and five if the number is unknown.
int nlsObject_t::nlEventMessage(eventLog_t* event, char** cursor, char* end, va_list args) {
  // The event is tested before the lock is taken, so this early return has no mutex to release.
  if (nls_mutex == nullptr || event == nullptr || pkAcquireMutexNested(nls_mutex) != 0) {
    writeMarker(cursor, end, "??????");
    return 0;
  }
  nlsMsg* msg = GetMsg(event->msgNum);
  if (msg == nullptr) {
    pkReleaseMutexNested(nls_mutex);
    writeMarker(cursor, end, "?????");
    return 0;
  }
  event->severity = eventType(msg->severity);
  event->insertCount = 0;
  size_t at = messages::bodyOffset(msg);
  const char* body = msg->text + at;
  size_t bodyLen = msg->textLen - at;

  va_list ap;
  va_copy(ap, args);
  if (bodyLen > 0 && body[0] == '\0') {
    messages::CompiledBody cb;
    if (messages::parseCompiledBody(body, bodyLen, &cb)) {
      // Counts the inserts, not the items: a floating-point insert is included although it writes
      // none.
      event->insertCount = static_cast<uint8_t>(cb.count);
      for (int k = 0; k < cb.count; ++k) {
        const messages::InsertDesc& d = cb.desc[cb.order[k]];
        // Called for floating-point inserts as well, whose value is then dropped, to keep the list
        // in step for the next ones.
        messages::InsertArgs a = messages::takeArgs(d, &ap);
        if (d.type == 0) {
          nlInsertItem(cursor, end, 5, d.wide, a.pointer);
        } else if (d.type != 3) {
          uint32_t v = static_cast<uint32_t>(a.integer);
          nlInsertItem(cursor, end, 3, 0, &v);
        }
      }
    }
  } else if (bodyLen > 1 && body[0] == '\x01') {
    if (TR_ENTER && TR_DEBUG) trPrintf(__FILE__, __LINE__, "fastpath\n");
    for (const char* p = body + 1; *p != '\0';) {
      if (*p != '%') {
        ++p;
        continue;
      }
      // An escaped percent sign has no argument and is no insert.
      if (p[1] == '%') {
        p += 2;
        continue;
      }
      messages::Conversion c;
      if (!messages::readConversion(p, &c)) {
        // Not a conversion we can read: find its letter as the insert-free
        // form does, without taking an argument.
        const char* letter = messages::findLetter(p + 1);
        if (letter == nullptr) break;
        p = letter + 1;
        continue;
      }
      p += c.size;
      // Star values have no place in an item but must be taken off the list before the value.
      for (int s = 0; s < c.stars; ++s) (void)va_arg(ap, int);
      // Counted before the letter is looked at, so doubles count here too, as in the compiled
      // form.
      ++event->insertCount;
      const bool wide = strcmp(c.length, "l") == 0;
      switch (c.letter) {
        case 'd':
        case 'i':
        case 'o':
        case 'x':
        case 'X': {
          uint32_t v = takeInteger(c.length, &ap);
          if (TR_EVENT) trPrintf(__FILE__, __LINE__, "   found int '%d'\n", static_cast<int>(v));
          nlInsertItem(cursor, end, 3, 0, &v);
          break;
        }
        case 'u': {
          uint32_t v = takeInteger(c.length, &ap);
          if (TR_EVENT) trPrintf(__FILE__, __LINE__, "   found unsigned '%u'\n", v);
          nlInsertItem(cursor, end, 2, 0, &v);
          break;
        }
        case 'p': {
          const void* v = va_arg(ap, const void*);
          if (TR_EVENT) trPrintf(__FILE__, __LINE__, "   found pointer '%p'\n", v);
          nlInsertItem(cursor, end, 5, 0, v);
          break;
        }
        case 's': {
          const void* v = va_arg(ap, const void*);
          nlInsertItem(cursor, end, 5, wide, v);
          break;
        }
        case 'c': {
          if (wide) {
            // A wide character is passed as wint_t and has to be taken as that type.
            wchar_t v = static_cast<wchar_t>(va_arg(ap, wint_t));
            nlInsertItem(cursor, end, 1, 1, &v);
          } else {
            unsigned char v = static_cast<unsigned char>(va_arg(ap, int));
            nlInsertItem(cursor, end, 1, 0, &v);
          }
          break;
        }
        default:  // e E f g G a A: a double, no item
          // The value is dropped but must be taken with its exact type, since a long double is
          // passed differently from a double and the arguments after it would be misread.
          if (strcmp(c.length, "L") == 0)
            (void)va_arg(ap, long double);
          else
            (void)va_arg(ap, double);
          break;
      }
    }
  }
  va_end(ap);
  pkReleaseMutexNested(nls_mutex);
  return 1;
}
