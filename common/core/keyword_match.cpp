#include "common/core/keyword_match.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"

namespace {

// Names of up to this many characters are matched without a heap buffer.
constexpr size_t kMatchStackChars = 256;

// Each word framed by blanks, so that a blank-framed text is found only as
// whole words.
const char kYesWords[] =
    " YES YE Y YUP TRUE T ON YOUBETCHA OUI SI JA 1 COOL AFFIRMATIVE 10-4 WAY EXCELLENT BODACIOUS "
    "SURE ";
const char kNoWords[] = " NO N NOPE FALSE F OFF OF NOWAYMAN NON NEIN 0 UNCOOL NEGATIVE BOGUS ";

// The bytes as wide characters of the locale; a byte that starts no valid
// character stands for itself, so that matching still sees every byte.
size_t widen(const char* text, size_t length, wchar_t* out, int upper) {
  mbstate_t state{};
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // Every code set of this platform's locales keeps the ASCII bytes as
    // they are, and none is stateful: no conversion call for them.
    if (byte < 0x80) {
      out[n++] = upper ? static_cast<wchar_t>(towupper(byte)) : static_cast<wchar_t>(byte);
      ++i;
      continue;
    }
    wchar_t wc = 0;
    size_t used = mbrtowc(&wc, text + i, length - i, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      wc = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
      used = 1;
      state = mbstate_t{};
    } else if (used == 0) {
      used = 1;  // an embedded NUL byte
    }
    out[n++] = upper ? static_cast<wchar_t>(towupper(static_cast<wint_t>(wc))) : wc;
    i += used;
  }
  return n;
}

// Glob matching with one remembered wildcard: on a mismatch the last run of
// manyWild takes one more string character. This gives the same answers as
// trying every start position after each run, in O(string x pattern) time.
int matchWide(const wchar_t* s, size_t sn, const wchar_t* p, size_t pn, wchar_t many,
              wchar_t one) {
  if (pn == 0) return sn == 0 ? 1 : 0;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t si = 0, pi = 0, starP = kNone, starS = 0;
  while (si < sn) {
    if (pi < pn && p[pi] == many) {
      while (pi < pn && p[pi] == many) ++pi;
      if (pi == pn) return 1;
      starP = pi;
      starS = si;
      continue;
    }
    if (pi < pn && (p[pi] == one || p[pi] == s[si])) {
      ++si;
      ++pi;
      continue;
    }
    if (starP == kNone) return 0;
    pi = starP;
    si = ++starS;
  }
  while (pi < pn && p[pi] == many) ++pi;
  return pi == pn ? 1 : 0;
}

// A work area of n wide characters: the stack area when it is large enough.
wchar_t* workArea(size_t n, wchar_t* stackArea, wchar_t** heapBlock) {
  if (n <= kMatchStackChars) return stackArea;
  *heapBlock = static_cast<wchar_t*>(vltMalloc(n * sizeof(wchar_t), __FILE__, __LINE__));
  return *heapBlock;
}

template <typename Ch>
size_t textLength(const Ch* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <typename Ch>
int abbrevImpl(const Ch* token, const Ch* keyword, int minimum) {
  if (token == nullptr || keyword == nullptr || token[0] == 0) return 0;
  size_t tokenLength = textLength(token);
  size_t keywordLength = textLength(keyword);
  if (tokenLength > keywordLength) return 0;
  size_t count = tokenLength;
  if (minimum > 0 && static_cast<size_t>(minimum) > count) count = static_cast<size_t>(minimum);
  // As strncmp: a shared terminator ends the comparison as equal.
  for (size_t i = 0; i < count; ++i) {
    if (token[i] != keyword[i]) return 0;
    if (token[i] == 0) return 1;
  }
  return 1;
}

}  // namespace

int Abbrev(const char* token, const char* keyword, int minimum) {
  return abbrevImpl(token, keyword, minimum);
}

int Abbrev(const wchar_t* token, const wchar_t* keyword, int minimum) {
  return abbrevImpl(token, keyword, minimum);
}

int Match(const char* string, int stringLength, const char* pattern, int patternLength,
          char manyWild, char oneWild, int ignoreCase) {
  size_t sn = stringLength > 0 ? static_cast<size_t>(stringLength) : 0;
  size_t pn = patternLength > 0 ? static_cast<size_t>(patternLength) : 0;
  if ((sn > 0 && string == nullptr) || (pn > 0 && pattern == nullptr)) return 0;
  // Equal texts match whatever wildcards they hold.
  if (sn == pn && (sn == 0 || memcmp(string, pattern, sn) == 0)) return 1;
  if (pn == 0) return 0;

  wchar_t stackS[kMatchStackChars];
  wchar_t stackP[kMatchStackChars];
  wchar_t* heapS = nullptr;
  wchar_t* heapP = nullptr;
  wchar_t* ws = workArea(sn, stackS, &heapS);
  wchar_t* wp = workArea(pn, stackP, &heapP);
  int result = 0;
  if (ws != nullptr && wp != nullptr) {
    size_t wsn = widen(string, sn, ws, ignoreCase);
    size_t wpn = widen(pattern, pn, wp, ignoreCase);
    result = matchWide(ws, wsn, wp, wpn, static_cast<wchar_t>(static_cast<unsigned char>(manyWild)),
                       static_cast<wchar_t>(static_cast<unsigned char>(oneWild)));
  }
  if (heapS != nullptr) vltFree(heapS, __FILE__, __LINE__);
  if (heapP != nullptr) vltFree(heapP, __FILE__, __LINE__);
  return result;
}

int utilParseToggle(const char* text, int yesValue, int noValue) {
  if (text == nullptr) return -9999;
  size_t length = strlen(text);
  char framed[32];
  if (length > sizeof framed - 3) return -9999;
  framed[0] = ' ';
  memcpy(framed + 1, text, length);
  framed[length + 1] = ' ';
  framed[length + 2] = '\0';
  StrUpper7Bit(framed);
  if (strstr(kYesWords, framed) != nullptr) return yesValue;
  if (strstr(kNoWords, framed) != nullptr) return noValue;
  return -9999;
}
