/*
 * Converts between bytes and wide characters one character at a time. Both functions decode or
 * encode from a zeroed mbstate_t, so no shift state carries over between calls.
 */
#include "common/platform/wide_stream.h"

#include <climits>
#include <cstdlib>
#include <cstring>

wint_t psGetwc(FILE* stream) {
  if (stream == nullptr) return WEOF;
  char bytes[MB_LEN_MAX];
  size_t count = 0;
  size_t longest = MB_CUR_MAX;
  if (longest > sizeof bytes) longest = sizeof bytes;
  for (;;) {
    int c = fgetc(stream);
    if (c == EOF) return WEOF;
    if (count > 0 && c == '\n') return L'\n';
    bytes[count++] = static_cast<char>(c);
    // The bytes gathered so far are decoded again from the initial state on each round: a
    // three-byte UTF-8 character gives -2 at counts 1 and 2, then 3.
    mbstate_t state;
    std::memset(&state, 0, sizeof state);
    wchar_t wc = 0;
    size_t used = mbrtowc(&wc, bytes, count, &state);
    if (used == static_cast<size_t>(-2)) {
      if (count < longest) continue;
      return WEOF;
    }
    if (used == static_cast<size_t>(-1)) return WEOF;
    return static_cast<wint_t>(wc);
  }
}

wint_t psPutwc(wchar_t wc, FILE* stream) {
  if (stream == nullptr) return WEOF;
  char bytes[MB_LEN_MAX];
  mbstate_t state;
  std::memset(&state, 0, sizeof state);
  size_t length = wcrtomb(bytes, wc, &state);
  if (length == static_cast<size_t>(-1)) {
    bytes[0] = '?';
    length = 1;
  }
  if (fwrite(bytes, 1, length, stream) != length) return WEOF;
  return static_cast<wint_t>(wc);
}
