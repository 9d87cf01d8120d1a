#include "common/core/dstring.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/core/cstring.h"

namespace {

constexpr int kNarrow = DSyncBuffer::kNarrow;
constexpr int kWide = DSyncBuffer::kWide;

// format writes into storage of its own for each call.
constexpr size_t kFormatBytes = 1024;

int byteCount(size_t n) {
  VLT_PROGRAM_CHECK(n < static_cast<size_t>(INT32_MAX), "length < INT32_MAX");
  return static_cast<int>(n);
}

size_t charBytesAt(const char* p) { return static_cast<size_t>(CharAdv(p) - p); }

// The byte offset of the first occurrence of sub (subBytes long) that starts
// on a character at or behind byte offset from; -1 when there is none.
long findFrom(const char* text, size_t from, const char* sub, size_t subBytes) {
  for (const char* p = text + from; *p != '\0'; p = CharAdv(p)) {
    if (strncmp(p, sub, subBytes) == 0) return static_cast<long>(p - text);
  }
  return -1;
}

DString formatInto(const char* format, va_list args) {
  char text[kFormatBytes];
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  return DString(text);
}

}  // namespace

// ---- Construction -------------------------------------------------------------

DString::DString() : buffer(new DSharedBuffer(1)) {}

DString::DString(int minCapacity) : buffer(new DSharedBuffer(minCapacity)) {}

DString::DString(const DString& other) : buffer(other.buffer->getReference()) {}

DString::DString(const char* text) : buffer(new DSharedBuffer(text, -1, -1)) {}

DString::DString(const wchar_t* text) : buffer(new DSharedBuffer(text, -1)) {}

DString::DString(const char* text, int start, int count) : buffer(nullptr) {
  const char* from = DStringPrivUtils::IncrementN(text != nullptr ? text : "", start);
  const char* to = from != nullptr && count >= 0 ? DStringPrivUtils::IncrementN(from, count)
                                                 : nullptr;
  if (from == nullptr) {
    buffer = new DSharedBuffer(1);
  } else if (to == nullptr) {
    buffer = new DSharedBuffer(from, -1, -1);
  } else {
    buffer = new DSharedBuffer(from, byteCount(static_cast<size_t>(to - from)), count);
  }
}

DString::DString(const wchar_t* text, int start, int count) : buffer(nullptr) {
  if (text == nullptr) text = L"";
  if (start < 0 || static_cast<size_t>(start) > wcslen(text)) {
    buffer = new DSharedBuffer(1);
  } else {
    buffer = new DSharedBuffer(text + start, count < 0 ? -1 : count);
  }
}

DString::DString(DSharedBuffer* adopted)
    : buffer(adopted != nullptr ? adopted : new DSharedBuffer(1)) {}

DString::~DString() { buffer->releaseReference(); }

// ---- Size and characters ------------------------------------------------------

int DString::length() const { return buffer->getCharLen(); }

int DString::isEmpty() const { return getAsString()[0] == '\0'; }

void DString::ensureCapacity(int n) {
  NarrowCount before = buffer->countNow();
  buffer = buffer->lock(kNarrow);
  buffer->growNarrow(n);
  buffer->unlock();
  buffer->keepCount(before);
}

void DString::clear() {
  DSharedBuffer* fresh = new DSharedBuffer(1);
  buffer->releaseReference();
  buffer = fresh;
}

char DString::charAt(int index) const {
  const char* p = buffer->charPointer(index);
  return p != nullptr ? *p : '\0';
}

int DString::setCharAt(int index, char byte) {
  if (index < 0 || index >= length()) return 0;
  // A private copy made by the lock holds the same text, so the offset holds.
  ptrdiff_t at = buffer->charPointer(index) - buffer->getConstData();
  buffer = buffer->lock(kNarrow);
  buffer->getData()[at] = byte;
  buffer->unlock();
  return 1;
}

// ---- Appending and assignment -------------------------------------------------

DString& DString::concat(const DString& other) {
  // The other string knows its byte length. Its text may be this string's
  // own: the append finds it again after a growth, and a copy made for a
  // shared buffer leaves the old one to the other string.
  buffer = buffer->append(other.getAsString(), other.buffer->getByteLen());
  return *this;
}

DString& DString::concat(const char* text) {
  if (text == nullptr || *text == '\0') return *this;
  buffer = buffer->append(text, byteCount(strlen(text)));
  return *this;
}

DString& DString::operator=(const DString& other) {
  if (other.buffer == buffer) return *this;
  buffer = buffer->assign(other.getAsString(), -1, -1);
  // The whole text was copied, so the other string's count holds here too.
  NarrowCount same = other.buffer->countNow();
  same.cursor = core::CharPos{0, 0};
  buffer->keepCount(same);
  return *this;
}

DString& DString::operator=(const char* text) {
  buffer = buffer->assign(text != nullptr ? text : "", -1, -1);
  return *this;
}

int DString::copyTo(char* destination, int size) const {
  if (destination == nullptr || size < 1) return 0;
  const char* text = getAsString();
  size_t bytes = strlen(text);
  if (static_cast<size_t>(size) > bytes) {
    memcpy(destination, text, bytes + 1);
    return 1;
  }
  memcpy(destination, text, static_cast<size_t>(size) - 1);
  destination[size - 1] = '\0';
  return 0;
}

int DString::copyTo(wchar_t* destination, int size) const {
  if (destination == nullptr || size < 1) return 0;
  const char* text = getAsString();
  size_t used = 0;
  core::narrowToWide(destination, static_cast<size_t>(size), text, SIZE_MAX, &used);
  return text[used] == '\0' ? 1 : 0;
}

// ---- Comparison -----------------------------------------------------------------

int DString::compareTo(const DString& other) const {
  if (other.buffer == buffer) return 0;
  return StrCmp(getAsString(), other.getAsString());
}

int DString::compareNoCase(const DString& other) const {
  if (other.buffer == buffer) return 0;
  return StriCmp(getAsString(), other.getAsString());
}

int DString::regionMatches(int start, const DString& other, int otherStart, int count) const {
  return regionMatches(0, start, other, otherStart, count);
}

int DString::regionMatches(int ignoreCase, int start, const DString& other, int otherStart,
                           int count) const {
  if (count < 0) return 0;
  const char* p = DStringPrivUtils::IncrementN(getAsString(), start);
  const char* q = DStringPrivUtils::IncrementN(other.getAsString(), otherStart);
  if (p == nullptr || q == nullptr) return 0;
  const char* pEnd = DStringPrivUtils::IncrementN(p, count);
  const char* qEnd = DStringPrivUtils::IncrementN(q, count);
  if (pEnd == nullptr || qEnd == nullptr) return 0;
  if (count == 0) return 1;
  if (ignoreCase) return StrniCmp(p, q, static_cast<uint32_t>(count)) == 0;
  return pEnd - p == qEnd - q && memcmp(p, q, static_cast<size_t>(pEnd - p)) == 0;
}

// ---- Parts ----------------------------------------------------------------------

DString DString::substring(int start, int count) const {
  return DString(getAsString(), start, count);
}

DString DString::left(int n) const {
  if (n < 0) return DString();
  if (n >= length()) return *this;
  return substring(0, n);
}

DString DString::right(int n) const {
  if (n < 0) return DString();
  int len = length();
  if (n >= len) return *this;
  return substring(len - n, -1);
}

// ---- Search ---------------------------------------------------------------------

int DString::indexOf(const DString& sub, int from) const {
  const char* s = sub.getAsString();
  size_t subBytes = strlen(s);
  if (subBytes == 0) return -1;
  if (from < 0) from = 0;
  const char* p = DStringPrivUtils::IncrementN(getAsString(), from);
  if (p == nullptr) return -1;
  for (int i = from; *p != '\0'; p = CharAdv(p), ++i) {
    if (strncmp(p, s, subBytes) == 0) return i;
  }
  return -1;
}

int DString::lastIndexOf(const DString& sub, int end) const {
  int subLength = sub.length();
  if (subLength == 0 || end < subLength) return -1;
  const char* s = sub.getAsString();
  size_t subBytes = strlen(s);
  int found = -1;
  int i = 0;
  for (const char* p = getAsString(); *p != '\0' && i <= end - subLength; p = CharAdv(p), ++i) {
    if (strncmp(p, s, subBytes) == 0) found = i;
  }
  return found;
}

int DString::indexOfOneOf(const DString& set, int from) const {
  if (from < 0) from = 0;
  const char* p = DStringPrivUtils::IncrementN(getAsString(), from);
  if (p == nullptr) return length();
  const char* members = set.getAsString();
  int i = from;
  for (; *p != '\0'; p = CharAdv(p), ++i) {
    size_t n = charBytesAt(p);
    for (const char* q = members; *q != '\0'; q = CharAdv(q)) {
      if (charBytesAt(q) == n && memcmp(p, q, n) == 0) return i;
    }
  }
  return i;
}

int DString::startsWith(const DString& prefix, int offset) const {
  const char* p = DStringPrivUtils::IncrementN(getAsString(), offset);
  if (p == nullptr) return 0;
  const char* s = prefix.getAsString();
  return strncmp(p, s, strlen(s)) == 0;
}

int DString::endsWith(const DString& ending) const {
  const char* text = getAsString();
  const char* e = ending.getAsString();
  size_t textBytes = strlen(text);
  size_t endBytes = strlen(e);
  if (endBytes > textBytes) return 0;
  return memcmp(text + textBytes - endBytes, e, endBytes) == 0;
}

// ---- Changes in place -----------------------------------------------------------

DString& DString::replace(const DString& what, const DString& with) {
  // Copies share the operands' buffers, so that this string, when it is one of
  // them, is changed in a private copy while they keep the old text.
  DString whatText(what);
  DString withText(with);
  return replaceAll(whatText.getAsString(), withText.getAsString());
}

DString& DString::remove(const DString& what) {
  DString whatText(what);
  return replaceAll(whatText.getAsString(), "");
}

DString& DString::replaceAll(const char* what, const char* with) {
  size_t whatBytes = strlen(what);
  size_t withBytes = strlen(with);
  if (whatBytes == 0) return *this;
  long pos = findFrom(getAsString(), 0, what, whatBytes);
  if (pos < 0) return *this;
  int shift = byteCount(withBytes) - byteCount(whatBytes);
  buffer = buffer->lock(kNarrow);
  while (pos >= 0) {
    if (shift != 0) buffer->move(byteCount(static_cast<size_t>(pos) + whatBytes), shift, -1);
    char* data = buffer->getData();
    memcpy(data + pos, with, withBytes);
    pos = findFrom(data, static_cast<size_t>(pos) + withBytes, what, whatBytes);
  }
  buffer->unlock();
  return *this;
}

DString& DString::trimLeft() {
  const char* text = getAsString();
  const char* p = text;
  while (*p != '\0' && IsSpace(*p)) p = CharAdv(p);
  if (p == text) return *this;
  int skip = byteCount(static_cast<size_t>(p - text));
  bool allSpace = *p == '\0';
  buffer = buffer->lock(kNarrow);
  if (allSpace) {
    buffer->getData()[0] = '\0';
  } else {
    buffer->move(skip, -skip, -1);
  }
  buffer->unlock();
  return *this;
}

DString& DString::trimRight() {
  const char* text = getAsString();
  size_t end = 0;
  for (const char* p = text; *p != '\0'; p = CharAdv(p)) {
    if (!IsSpace(*p)) end = static_cast<size_t>(CharAdv(p) - text);
  }
  if (text[end] == '\0') return *this;
  buffer = buffer->lock(kNarrow);
  buffer->getData()[end] = '\0';
  buffer->unlock();
  return *this;
}

DString& DString::trim() { return trimLeft().trimRight(); }

DString& DString::toUpper() {
  buffer = buffer->lock(kNarrow);
  StrUpper(buffer->getData());
  buffer->unlock();
  return *this;
}

DString& DString::toLower() {
  buffer = buffer->lock(kNarrow);
  StrLower(buffer->getData());
  buffer->unlock();
  return *this;
}

// ---- Making strings -------------------------------------------------------------

DString DString::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DString result = formatInto(format, args);
  va_end(args);
  return result;
}

DString DString::formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DString result = formatInto(format, args);
  va_end(args);
  return result;
}

DString DString::valueOf(char c) {
  const char text[2] = {c, '\0'};
  return DString(text);
}

DString DString::valueOf(wchar_t c) {
  DString result;
  {
    DWChar wide(result);
    wchar_t* units = wide;
    units[0] = c;
    units[1] = L'\0';
  }
  return result;
}

DString DString::valueOf(int n) { return format("%d", n); }

DString DString::valueOf(long n) { return format("%ld", n); }

DString DString::valueOf(unsigned long n) { return format("%lu", n); }

DString DString::valueOf(unsigned n) { return format("%u", n); }

DString DString::valueOf(float f) { return format("%g", static_cast<double>(f)); }

DString DString::valueOf(double d) { return format("%g", d); }

// ---- Accessors ------------------------------------------------------------------

DChar::DChar(DString& string) : str(string) { str.buffer = str.buffer->lock(kNarrow); }

DChar::~DChar() { str.buffer->unlock(); }

DChar::operator char*() { return str.buffer->lockedCharData(); }

DWChar::DWChar(DString& string) : str(string) { str.buffer = str.buffer->lock(kWide); }

DWChar::~DWChar() { str.buffer->unlock(); }

DWChar::operator wchar_t*() { return str.buffer->lockedWCharData(); }

DWCharConst::operator const wchar_t*() const { return str.buffer->getConstWData(); }

char* DStringPrivUtils::IncrementN(const char* text, int n) {
  if (text == nullptr || n == 0) return const_cast<char*>(text);
  if (n < 0) return nullptr;
  const char* p = text;
  for (int i = 0; i < n; ++i) {
    if (*p == '\0') return nullptr;
    p = CharAdv(p);
  }
  return const_cast<char*>(p);
}
