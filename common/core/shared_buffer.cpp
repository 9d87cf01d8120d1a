#include "common/core/shared_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

#include "common/core/cstring.h"

namespace core {

void programError(const char* condition, const char* file, int line, const char* function) {
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
  fflush(stderr);
  abort();
}

size_t narrowToWide(wchar_t* dst, size_t dstUnits, const char* src, size_t srcBytes,
                    size_t* consumed) {
  mbstate_t state{};
  size_t out = 0;
  size_t in = 0;
  while (in < srcBytes && src[in] != '\0') {
    if (dst != nullptr && out + 1 >= dstUnits) break;
    wchar_t c;
    size_t n = mbrtowc(&c, src + in, srcBytes - in, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) break;
    if (dst != nullptr) dst[out] = c;
    ++out;
    in += n;
  }
  if (dst != nullptr && dstUnits > 0) dst[out] = L'\0';
  if (consumed != nullptr) *consumed = in;
  return out;
}

size_t wideToNarrow(char* dst, size_t dstBytes, const wchar_t* src, size_t srcUnits) {
  mbstate_t state{};
  char one[MB_LEN_MAX];
  size_t out = 0;
  for (size_t i = 0; i < srcUnits && src[i] != L'\0'; ++i) {
    size_t n = wcrtomb(one, src[i], &state);
    if (n == static_cast<size_t>(-1)) break;
    if (dst != nullptr) {
      if (out + n + 1 > dstBytes) break;
      memcpy(dst + out, one, n);
    }
    out += n;
  }
  if (dst != nullptr && dstBytes > 0) dst[out] = '\0';
  return out;
}

const char* currentCodeSet() { return nl_langinfo(CODESET); }

CharSteps currentCharSteps() {
  CharSteps steps{};
  steps.codeSet = currentCodeSet();
  steps.lookahead = static_cast<int>(MB_CUR_MAX);
  if (steps.lookahead <= 1) {
    steps.kind = CharSteps::kOneByte;
  } else if (strcmp(steps.codeSet, "UTF-8") == 0) {
    steps.kind = CharSteps::kUtf8;
  } else {
    steps.kind = CharSteps::kAny;
  }
  return steps;
}

namespace {

// Only the forms of RFC 3629 (no overlong forms, no surrogates, nothing past
// U+10FFFF); the C library reads more (five- and six-byte forms), and those
// are left to CharAdv.
inline __attribute__((always_inline)) int wellFormedUtf8(const char* p) {
  auto at = [p](int i) { return static_cast<unsigned char>(p[i]); };
  auto tail = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  unsigned char lead = at(0);
  if (lead < 0x80) return lead != 0 ? 1 : 0;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return tail(at(1)) ? 2 : 0;
  if (lead < 0xF0) {
    unsigned char second = at(1);
    bool fits = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                : lead == 0xED ? second >= 0x80 && second <= 0x9F
                               : tail(second);
    return fits && tail(at(2)) ? 3 : 0;
  }
  if (lead < 0xF5) {
    unsigned char second = at(1);
    bool fits = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                               : tail(second);
    return fits && tail(at(2)) && tail(at(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

int utf8CharBytes(const char* p) { return wellFormedUtf8(p); }

// A byte below 0x80 at a character position is a character of its own in
// every code set a locale can have (they all hold ASCII as single bytes in
// the initial state), and CharAdv looks at no other byte for it.
const char* charStep(const char* p, const CharSteps& steps) {
  if (static_cast<unsigned char>(*p) < 0x80 || steps.kind == CharSteps::kOneByte) return p + 1;
  if (steps.kind == CharSteps::kUtf8) {
    int n = wellFormedUtf8(p);
    if (n > 0) return p + n;
  }
  return CharAdv(p);
}

CharPos walkToEnd(const char* text, int32_t bytes, const CharSteps& steps, CharPos from,
                  CharPos* settled, bool* ascii) {
  const char* p = text + from.byte;
  int32_t chars = from.chars;
  bool allAscii = true;
  bool unsettled = false;
  CharPos firstUnsettled{bytes, 0};
  while (*p != '\0') {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      ++chars;
      continue;
    }
    allAscii = false;
    const char* next = nullptr;
    if (steps.kind == CharSteps::kOneByte) {
      next = p + 1;
    } else {
      int n = steps.kind == CharSteps::kUtf8 ? wellFormedUtf8(p) : 0;
      if (n > 0) {
        // A whole character: the C library decides on its bytes alone.
        next = p + n;
      } else {
        next = CharAdv(p);
        // This step may have looked at the terminator and what lies behind
        // it, which an append replaces.
        int32_t at = static_cast<int32_t>(p - text);
        if (!unsettled && at + steps.lookahead > bytes) {
          unsettled = true;
          firstUnsettled = CharPos{at, chars};
        }
      }
    }
    p = next;
    ++chars;
  }
  CharPos end{static_cast<int32_t>(p - text), chars};
  if (settled != nullptr) *settled = unsettled ? firstUnsettled : end;
  if (ascii != nullptr) *ascii = allAscii;
  return end;
}

}  // namespace core

namespace {

constexpr size_t kWholeText = SIZE_MAX;

// Array sizes are 32-bit signed counts of units.
int unitsFor(size_t n) {
  VLT_PROGRAM_CHECK(n < static_cast<size_t>(INT32_MAX), "length < INT32_MAX");
  return static_cast<int>(n);
}

size_t nonNegative(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

template <typename T>
bool liesIn(const T* p, const T* array, int capacity) {
  return array != nullptr && reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(array) <
                                 static_cast<uintptr_t>(capacity) * sizeof(T);
}

bool isCounted(int length, int counted) { return counted != 0 && length != -1; }

}  // namespace

// ---- DBuffer ------------------------------------------------------------------

int DBuffer::calcNewCapacity(int n) {
  if (n < 17) return 16;
  int64_t capacity = 16;
  while (capacity < n) capacity *= 2;
  return capacity > INT32_MAX ? INT32_MAX : static_cast<int>(capacity);
}

DBuffer& DBuffer::operator=(const DBuffer& other) {
  if (&other == this) return *this;
  if (other.isChar()) {
    assign(static_cast<const char*>(other.rawData()), other.capacity - 1, 0);
  } else {
    assign(static_cast<const wchar_t*>(other.rawData()), other.capacity - 1, 0);
  }
  return *this;
}

// ---- DCharBuffer --------------------------------------------------------------

DCharBuffer::~DCharBuffer() { delete[] array; }

void DCharBuffer::grow(int minCapacity, int keepContents) {
  if (minCapacity <= capacity) return;
  int newCapacity = calcNewCapacity(minCapacity);
  // Sixteen bytes beyond the capacity: arrays of power-of-two sizes that a
  // growing text allocates one after the other would otherwise lie 16 bytes
  // past a multiple of 4 KiB apart, a distance at which the C library's block
  // copy runs several times slower.
  char* bigger = new char[static_cast<size_t>(newCapacity) + 16];
  if (keepContents && array != nullptr) {
    memcpy(bigger, array, capacity);
  } else {
    bigger[0] = '\0';
  }
  delete[] array;
  array = bigger;
  capacity = newCapacity;
}

DCharBuffer& DCharBuffer::assign(const char* text, int length, int counted) {
  if (text == nullptr) text = "";
  size_t bytes = isCounted(length, counted) ? strnlen(text, nonNegative(length)) : strlen(text);
  size_t reserve = isCounted(length, counted) ? bytes : std::max(nonNegative(length), bytes);
  // The text may be a part of this array, which the growth may move.
  bool inside = liesIn(text, array, capacity);
  ptrdiff_t offset = inside ? text - array : 0;
  grow(unitsFor(reserve + 1), inside);
  if (inside) text = array + offset;
  memmove(array, text, bytes);
  array[bytes] = '\0';
  return *this;
}

DCharBuffer& DCharBuffer::assign(const wchar_t* text, int length, int counted) {
  if (text == nullptr) text = L"";
  size_t units = isCounted(length, counted) ? wcsnlen(text, nonNegative(length)) : kWholeText;
  size_t bytes = core::wideToNarrow(nullptr, 0, text, units);
  size_t reserve = isCounted(length, counted) ? bytes : std::max(nonNegative(length), bytes);
  grow(unitsFor(reserve + 1), 0);
  core::wideToNarrow(array, capacity, text, units);
  return *this;
}

// ---- DWCharBuffer -------------------------------------------------------------

DWCharBuffer::~DWCharBuffer() { delete[] array; }

void DWCharBuffer::grow(int minCapacity, int keepContents) {
  if (minCapacity <= capacity) return;
  int newCapacity = calcNewCapacity(minCapacity);
  wchar_t* bigger = new wchar_t[newCapacity];
  if (keepContents && array != nullptr) {
    wmemcpy(bigger, array, capacity);
  } else {
    bigger[0] = L'\0';
  }
  delete[] array;
  array = bigger;
  capacity = newCapacity;
}

DWCharBuffer& DWCharBuffer::assign(const char* text, int length, int counted) {
  if (text == nullptr) text = "";
  size_t bytes = isCounted(length, counted) ? strnlen(text, nonNegative(length)) : kWholeText;
  size_t units = core::narrowToWide(nullptr, 0, text, bytes);
  size_t reserve = isCounted(length, counted) ? units : std::max(nonNegative(length), units);
  grow(unitsFor(reserve + 1), 0);
  core::narrowToWide(array, capacity, text, bytes);
  return *this;
}

DWCharBuffer& DWCharBuffer::assign(const wchar_t* text, int length, int counted) {
  if (text == nullptr) text = L"";
  size_t units = isCounted(length, counted) ? wcsnlen(text, nonNegative(length)) : wcslen(text);
  size_t reserve = isCounted(length, counted) ? units : std::max(nonNegative(length), units);
  bool inside = liesIn(text, array, capacity);
  ptrdiff_t offset = inside ? text - array : 0;
  grow(unitsFor(reserve + 1), inside);
  if (inside) text = array + offset;
  wmemmove(array, text, units);
  array[units] = L'\0';
  return *this;
}

// ---- DSyncBuffer --------------------------------------------------------------

DSyncBuffer::DSyncBuffer(int capacity)
    : current(kNarrow), lockCount(0), outOfDate(1), count(NarrowCount::unknown()) {
  if (capacity > 0) narrow.grow(capacity, 0);
}

// The narrow array is copied whole, so an unlocked original's count holds
// for the copy.
DSyncBuffer::DSyncBuffer(const DSyncBuffer& other)
    : current(kNarrow),
      lockCount(0),
      outOfDate(1),
      count(other.isLocked() ? NarrowCount::unknown() : other.count) {
  if (other.narrow.data() != nullptr) narrow = other.narrow;
  if (other.wide.data() != nullptr) wide = other.wide;
}

void DSyncBuffer::synchronize(int form) {
  if (form == current || (!isLocked() && !outOfDate)) return;
  if (form == kWide) {
    wide = narrow;
  } else {
    narrow = wide;
    forgetCount();
  }
  outOfDate = 0;
}

void DSyncBuffer::lock(int form) {
  if (lockCount == 0) {
    // The writer may change the text under its pointer.
    forgetCount();
    synchronize(form);
    current = form;
  } else {
    VLT_PROGRAM_CHECK(current == form, "current == type");
  }
  ++lockCount;
}

void DSyncBuffer::unlock() {
  if (lockCount <= 0 || --lockCount > 0) return;
  outOfDate = 1;
  synchronize(kNarrow);
  current = kNarrow;
  forgetCount();
}

void DSyncBuffer::setCount(const NarrowCount& known) {
  if (!isLocked()) count = known;
}

char* DSyncBuffer::getData() {
  VLT_PROGRAM_CHECK(isLocked() && current == kNarrow, "isLocked () && current == 0");
  return narrow.data();
}

const wchar_t* DSyncBuffer::getConstWData() {
  synchronize(kWide);
  if (wide.data() == nullptr) wide = narrow;
  return wide.data();
}

char* DSyncBuffer::lockedCharData() {
  VLT_PROGRAM_CHECK(isLocked() && current == kNarrow, "isLocked () && current == 0");
  return narrow.data();
}

wchar_t* DSyncBuffer::lockedWCharData() {
  VLT_PROGRAM_CHECK(isLocked() && current == kWide, "isLocked () && current == 1");
  return wide.data();
}

void DSyncBuffer::fillCurrent(const char* text, int length, int counted) {
  if (current == kNarrow) {
    narrow.assign(text, length, counted);
  } else {
    wide.assign(text, length, counted);
  }
  if (!isLocked()) outOfDate = 1;
  forgetCount();
}

void DSyncBuffer::fillCurrent(const wchar_t* text, int length, int counted) {
  if (current == kNarrow) {
    narrow.assign(text, length, counted);
  } else {
    wide.assign(text, length, counted);
  }
  if (!isLocked()) outOfDate = 1;
  forgetCount();
}

// ---- DSharedBuffer ------------------------------------------------------------

namespace {

int checkedMinCapacity(int minCapacity) {
  VLT_PROGRAM_CHECK(minCapacity > 0, "minCapacity > 0");
  return minCapacity;
}

int firstCapacity(int byteLen, int charLen) {
  int64_t larger = std::max(byteLen, charLen);
  return larger < 0 ? 0 : unitsFor(static_cast<size_t>(larger) + 1);
}

}  // namespace

DSharedBuffer::DSharedBuffer(int minCapacity)
    : DSyncBuffer(checkedMinCapacity(minCapacity)), refcount(1) {
  DSharedBuffer* locked = lock(kNarrow);
  VLT_PROGRAM_CHECK(locked == this, "0");
  getData()[0] = '\0';
  unlock();
  NarrowCount empty = NarrowCount::unknown();
  empty.bytes = 0;
  empty.chars = 0;
  empty.counted = core::CharPos{0, 0};
  empty.ascii = true;
  setCount(empty);
}

DSharedBuffer::DSharedBuffer(const DSharedBuffer& other) : DSyncBuffer(other), refcount(1) {}

DSharedBuffer::DSharedBuffer(const char* text, int byteLen, int charLen)
    : DSyncBuffer(firstCapacity(byteLen, charLen)), refcount(1) {
  fillCurrent(text, byteLen, byteLen != -1);
}

DSharedBuffer::DSharedBuffer(const wchar_t* text, int charLen) : DSyncBuffer(0), refcount(1) {
  fillCurrent(text, charLen, charLen != -1);
}

DSharedBuffer::~DSharedBuffer() { VLT_PROGRAM_CHECK(refcount == 0, "refcount == 0"); }

DSharedBuffer* DSharedBuffer::lock(int form) {
  if (refcount == 1) {
    DSyncBuffer::lock(form);
    return this;
  }
  auto* copy = new DSharedBuffer(*this);
  releaseReference();
  copy->DSyncBuffer::lock(form);
  return copy;
}

DSharedBuffer* DSharedBuffer::assign(const char* text, int byteLen, int charLen) {
  if (refcount == 1) {
    fillCurrent(text, byteLen, byteLen != -1);
    return this;
  }
  auto* fresh = new DSharedBuffer(text, byteLen, charLen);
  releaseReference();
  return fresh;
}

DSharedBuffer* DSharedBuffer::assign(const wchar_t* text, int charLen) {
  if (refcount == 1) {
    fillCurrent(text, charLen, charLen != -1);
    return this;
  }
  auto* fresh = new DSharedBuffer(text, charLen);
  releaseReference();
  return fresh;
}

void DSharedBuffer::unlock() {
  VLT_PROGRAM_CHECK(refcount == 1, "refcount == 1");
  DSyncBuffer::unlock();
}

DSharedBuffer* DSharedBuffer::appendLocking(const char* text, int addBytes) {
  // A shared buffer is copied by the lock; a locked one has a writer that
  // may have changed the text under its pointer.
  const char* own = getConstData();
  size_t ownBytes = static_cast<size_t>(getByteLen());
  size_t offset = reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(own);
  bool inside = offset <= ownBytes;
  NarrowCount before = countNow();
  DSharedBuffer* target = lock(kNarrow);
  size_t newBytes = ownBytes + static_cast<size_t>(addBytes);
  target->growNarrow(unitsFor(newBytes + 1));
  char* data = target->getData();
  memmove(data + ownBytes, inside ? data + offset : text, static_cast<size_t>(addBytes));
  data[newBytes] = '\0';
  target->unlock();
  target->countAppended(before, static_cast<int>(newBytes));
  return target;
}

DSharedBuffer* DSharedBuffer::getReference() {
  if (isLocked()) return new DSharedBuffer(*this);
  ++refcount;
  return this;
}

void DSharedBuffer::releaseReference() {
  --refcount;
  VLT_PROGRAM_CHECK(refcount >= 0, "refcount >= 0");
  if (refcount == 0) delete this;
}

// An all-ASCII text has as many characters as bytes in every code set.
bool DSharedBuffer::countHolds() const {
  const NarrowCount& known = knownCount();
  return known.chars >= 0 && (known.ascii || known.steps.codeSet == core::currentCodeSet());
}

void DSharedBuffer::countToEnd() {
  const char* text = getConstData();
  NarrowCount& known = knownCount();
  if (known.bytes < 0) known.bytes = unitsFor(strlen(text));
  const char* codeSet = core::currentCodeSet();
  core::CharPos from{0, 0};
  if (known.counted.byte >= 0 && (known.ascii || known.steps.codeSet == codeSet)) {
    from = known.counted;
    // Positions behind the counted part may have moved with an append.
    if (known.cursor.byte > from.byte) known.cursor = from;
  } else {
    known.ascii = true;
    known.cursor = core::CharPos{0, 0};
  }
  if (known.steps.codeSet != codeSet) known.steps = core::currentCharSteps();
  bool walkedAscii = true;
  known.chars =
      core::walkToEnd(text, known.bytes, known.steps, from, &known.counted, &walkedAscii).chars;
  known.ascii = known.ascii && walkedAscii;
}

int DSharedBuffer::getCharLen() {
  if (isLocked()) return static_cast<int>(StrLenInChar(getConstData()));
  if (!countHolds()) countToEnd();
  return knownCount().chars;
}

int DSharedBuffer::countBytes() {
  if (isLocked()) return static_cast<int>(strlen(getConstData()));
  NarrowCount& known = knownCount();
  if (known.bytes < 0) known.bytes = unitsFor(strlen(getConstData()));
  return known.bytes;
}

const char* DSharedBuffer::charPointer(int index) {
  const char* text = getConstData();
  if (index <= 0) return index == 0 ? text : nullptr;
  if (isLocked()) {
    const char* p = text;
    for (int i = 0; i < index; ++i) {
      if (*p == '\0') return nullptr;
      p = CharAdv(p);
    }
    return p;
  }
  if (!countHolds()) countToEnd();
  NarrowCount& known = knownCount();
  if (index > known.chars) return nullptr;
  if (known.ascii || known.steps.kind == core::CharSteps::kOneByte) return text + index;
  if (index == known.chars) return text + known.bytes;
  core::CharPos from = known.cursor.chars <= index ? known.cursor : core::CharPos{0, 0};
  const char* p = text + from.byte;
  for (int32_t i = from.chars; i < index; ++i) p = core::charStep(p, known.steps);
  known.cursor = core::CharPos{static_cast<int32_t>(p - text), index};
  return p;
}

NarrowCount DSharedBuffer::countNow() {
  return isLocked() ? NarrowCount::unknown() : knownCount();
}

void DSharedBuffer::keepCount(const NarrowCount& before) { setCount(before); }

void DSharedBuffer::countAppended(const NarrowCount& before, int newBytes) {
  if (isLocked()) return;
  NarrowCount& after = knownCount();
  after = before;
  after.bytes = newBytes;
  after.chars = -1;
}

void DSharedBuffer::growNarrow(int minBytes) { narrowArray().grow(minBytes, 1); }

void DSharedBuffer::move(int index, int offset, int count) {
  VLT_PROGRAM_CHECK(isLocked(), "isLocked ()");
  int byteLen = getByteLen();
  if (count == -1) count = byteLen - index + 1;
  VLT_PROGRAM_CHECK(count > 0 && index >= 0 && index + count - 1 <= byteLen,
                    "count > 0 && index >= 0 && index + count - 1 <= getByteLen ()");
  VLT_PROGRAM_CHECK(index + offset >= 0, "index + offset >= 0");
  if (offset == 0) return;
  if (offset > 0) {
    growNarrow(unitsFor(static_cast<size_t>(index) + count + static_cast<size_t>(offset) + 1));
  }
  char* bytes = narrowArray().data();
  memmove(bytes + index + offset, bytes + index, count);
}
