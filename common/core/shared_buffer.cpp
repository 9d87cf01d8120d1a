#include "common/core/shared_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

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
  char* bigger = new char[newCapacity];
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

DSyncBuffer::DSyncBuffer(int capacity) : current(kNarrow), lockCount(0), outOfDate(1) {
  if (capacity > 0) narrow.grow(capacity, 0);
}

DSyncBuffer::DSyncBuffer(const DSyncBuffer& other)
    : current(kNarrow), lockCount(0), outOfDate(1) {
  if (other.narrow.data() != nullptr) narrow = other.narrow;
  if (other.wide.data() != nullptr) wide = other.wide;
}

void DSyncBuffer::synchronize(int form) {
  if (form == current || (!isLocked() && !outOfDate)) return;
  if (form == kWide) {
    wide = narrow;
  } else {
    narrow = wide;
  }
  outOfDate = 0;
}

void DSyncBuffer::lock(int form) {
  if (lockCount == 0) {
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
}

char* DSyncBuffer::getData() {
  VLT_PROGRAM_CHECK(isLocked() && current == kNarrow, "isLocked () && current == 0");
  return narrow.data();
}

const char* DSyncBuffer::getConstData() {
  synchronize(kNarrow);
  return narrow.data() != nullptr ? narrow.data() : "";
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
}

void DSyncBuffer::fillCurrent(const wchar_t* text, int length, int counted) {
  if (current == kNarrow) {
    narrow.assign(text, length, counted);
  } else {
    wide.assign(text, length, counted);
  }
  if (!isLocked()) outOfDate = 1;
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

int DSharedBuffer::getCharLen() { return static_cast<int>(StrLenInChar(getConstData())); }

int DSharedBuffer::getByteLen() { return static_cast<int>(strlen(getConstData())); }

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
