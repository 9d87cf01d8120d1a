// The mixed forms of the C-string family: a wide and a narrow operand. One
// operand is converted into a stack temporary (cstring_convert.h) and the
// same-form function does the work, except where a form converts straight
// into the caller's destination.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/core/cstring.h"
#include "common/core/cstring_convert.h"
#include "common/core/tracked_memory.h"

using core::kAllocSource;
using core::kCmpTempKept;
using core::kCmpTempSize;
using core::kNarrowTempBytes;
using core::kWideTempSize;
using core::toNarrowTemp;
using core::toWideTemp;

namespace {

// StrCpy W<-N writes this in place of text that does not convert.
constexpr wchar_t kConversionError[] = L"Conversion error - invalid source!";
constexpr size_t kConversionErrorChars = sizeof kConversionError / sizeof kConversionError[0] - 1;

// The limit of the conversions straight into a caller's destination:
// characters for W<-N, bytes for N<-W.
constexpr size_t kDirectLimit = 2303;

// The narrow temporary of StrCat and StrnCat (N+W).
long toCatTemp(char* tmp, const wchar_t* src) {
  return toNarrowTemp(tmp, kNarrowTempBytes, kNarrowTempBytes, src);
}

}  // namespace

// ---- Copy and append ----------------------------------------------------------

wchar_t* StrCpy(wchar_t* dst, const char* src) {
  size_t n = mbstowcs(dst, src, kDirectLimit);
  if (n == static_cast<size_t>(-1)) {
    // Cut to the source's byte length, which the destination holds.
    size_t keep = strlen(src);
    if (keep > kConversionErrorChars) keep = kConversionErrorChars;
    wmemcpy(dst, kConversionError, keep);
    dst[keep] = L'\0';
  } else if (n == kDirectLimit) {
    dst[kDirectLimit] = L'\0';
  }
  return dst;
}

char* StrCpy(char* dst, const wchar_t* src) {
  size_t n = wcstombs(dst, src, kDirectLimit);
  // wcstombs leaves dst unterminated when it fails or when the limit stops it.
  dst[n == static_cast<size_t>(-1) ? 0 : n] = '\0';
  return dst;
}

wchar_t* StrnCpy(wchar_t* dst, const char* src, uint32_t count) {
  wchar_t wide[kWideTempSize];
  toWideTemp(wide, src);
  return wcsncpy(dst, wide, count);
}

char* StrnCpy(char* dst, const wchar_t* src, uint32_t count) {
  size_t n = wcstombs(dst, src, count);
  if (n == static_cast<size_t>(-1) && count > 0) dst[0] = '\0';
  return dst;
}

wchar_t* StrCat(wchar_t* dst, const char* src) {
  wchar_t wide[kWideTempSize];
  toWideTemp(wide, src);
  return wcscat(dst, wide);
}

char* StrCat(char* dst, const wchar_t* src) {
  char narrow[kNarrowTempBytes + 1];
  toCatTemp(narrow, src);
  return strcat(dst, narrow);
}

wchar_t* StrnCat(wchar_t* dst, const char* src, uint32_t count) {
  wchar_t wide[kWideTempSize];
  toWideTemp(wide, src);
  return wcsncat(dst, wide, count);
}

char* StrnCat(char* dst, const wchar_t* src, uint32_t count) {
  char narrow[kNarrowTempBytes + 1];
  toCatTemp(narrow, src);
  return strncat(dst, narrow, count);
}

wchar_t* StrApp(wchar_t* first, const char* second) {
  if (first == nullptr || second == nullptr) return nullptr;
  wchar_t wide[kWideTempSize];
  long secondChars = toWideTemp(wide, second);
  if (secondChars <= 0) return nullptr;
  size_t firstChars = wcslen(first);
  // Four bytes for each unit of both operands, plus four.
  size_t bytes = sizeof(wchar_t) * (firstChars + strlen(second)) + sizeof(wchar_t);
  wchar_t* result = static_cast<wchar_t*>(vltMalloc(bytes, kAllocSource, __LINE__));
  if (result == nullptr) return nullptr;
  wmemcpy(result, first, firstChars);
  wmemcpy(result + firstChars, wide, static_cast<size_t>(secondChars) + 1);
  vltFree(first, kAllocSource, __LINE__);
  return result;
}

char* StrApp(char* first, const wchar_t* second) {
  if (first == nullptr || second == nullptr) return nullptr;
  size_t secondBytes = wcstombs(nullptr, second, 0);
  if (secondBytes == static_cast<size_t>(-1)) return nullptr;
  size_t firstBytes = strlen(first);
  char* result = static_cast<char*>(vltMalloc(firstBytes + secondBytes + 1, kAllocSource, __LINE__));
  if (result == nullptr) return nullptr;
  memcpy(result, first, firstBytes + 1);
  StrCat(result, second);
  vltFree(first, kAllocSource, __LINE__);
  return result;
}

wchar_t* StrDup(wchar_t* /*ignored*/, const char* src) {
  if (src == nullptr) return nullptr;
  size_t bytes = strlen(src);
  // Four bytes for each source byte plus a terminator, zero-filled so that a
  // conversion that stops at invalid text still leaves a terminated prefix.
  wchar_t* copy = static_cast<wchar_t*>(vltCalloc(bytes + 1, sizeof(wchar_t), kAllocSource, __LINE__));
  if (copy != nullptr) mbstowcs(copy, src, bytes);
  return copy;
}

char* StrDup(char* /*ignored*/, const wchar_t* src) {
  if (src == nullptr) return nullptr;
  // Four bytes for each character plus four, zero-filled as above; the last
  // byte is kept for the terminator.
  size_t bytes = sizeof(wchar_t) * wcslen(src) + sizeof(wchar_t);
  char* copy = static_cast<char*>(vltCalloc(bytes, 1, kAllocSource, __LINE__));
  if (copy != nullptr) wcstombs(copy, src, bytes - 1);
  return copy;
}

// ---- Comparison -------------------------------------------------------------
// A second operand that does not convert sorts after the first.

int StrCmp(const wchar_t* a, const char* b) {
  wchar_t wide[kWideTempSize];
  if (toWideTemp(wide, b) < 0) return -1;
  return wcscmp(a, wide);
}

int StrCmp(const char* a, const wchar_t* b) {
  char narrow[kCmpTempSize];
  if (toNarrowTemp(narrow, kCmpTempSize, kCmpTempKept, b) < 0) return -1;
  return strcmp(a, narrow);
}

int StrnCmp(const wchar_t* a, const char* b, uint32_t count) {
  if (count == 0) return 0;
  wchar_t wide[kWideTempSize];
  if (toWideTemp(wide, b) < 0) return -1;
  return wcsncmp(a, wide, count);
}

int StriCmp(const wchar_t* a, const char* b) { return StrniCmp(a, b, 0); }

int StriCmp(const char* a, const wchar_t* b) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  wchar_t wide[kWideTempSize];
  if (toWideTemp(wide, a) < 0) return 1;
  return StrniCmp(wide, b, 0);
}

int StrniCmp(const wchar_t* a, const char* b, uint32_t count) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  wchar_t wide[kWideTempSize];
  if (toWideTemp(wide, b) < 0) return -1;
  return StrniCmp(a, wide, count);
}

// ---- Characters -------------------------------------------------------------

int CharConv(char* out, wchar_t c) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t n = wcrtomb(out, c, &state);
  return n == static_cast<size_t>(-1) ? -1 : static_cast<int>(n);
}

int CharConv(wchar_t* out, char c) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t n = mbrtowc(out, &c, 1, &state);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return -1;
  return static_cast<int>(n);
}
