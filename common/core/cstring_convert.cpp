#include "common/core/cstring_convert.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace core {

long toWideTemp(wchar_t* tmp, const char* src) {
  size_t n = mbstowcs(tmp, src, kWideTempSize);
  if (n == static_cast<size_t>(-1)) {
    tmp[0] = L'\0';
    return -1;
  }
  // mbstowcs writes no terminator when it fills the temporary.
  tmp[kWideTempKept] = L'\0';
  return static_cast<long>(n < kWideTempKept ? n : kWideTempKept);
}

long toNarrowTemp(char* tmp, size_t limit, size_t kept, const wchar_t* src) {
  size_t n = wcstombs(tmp, src, limit);
  if (n == static_cast<size_t>(-1)) {
    tmp[0] = '\0';
    return -1;
  }
  // Without room for the next character wcstombs stops short and writes no
  // terminator.
  if (n > kept) n = kept;
  tmp[n] = '\0';
  return static_cast<long>(n);
}

int charBytes(const char* p) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t n = mbrlen(p, MB_CUR_MAX, &state);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return -1;
  return static_cast<int>(n);
}

size_t byteOffsetOfChar(const char* s, size_t index) {
  size_t offset = 0;
  for (size_t i = 0; i < index && s[offset] != '\0'; ++i) {
    int n = charBytes(s + offset);
    offset += n > 0 ? static_cast<size_t>(n) : 1;
  }
  return offset;
}

bool byteToWide(char c, wchar_t* out) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t n = mbrtowc(out, &c, 1, &state);
  // 0 stands for the terminator itself.
  return n == 0 || n == 1;
}

}  // namespace core
