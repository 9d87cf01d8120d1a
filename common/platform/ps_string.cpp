#include "common/platform/ps_string.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/core/cstring.h"

namespace {

// The wide temporary of the case mapping takes 2303 characters, and the
// mapped text goes back into at most 2303 bytes of the caller's string.
constexpr size_t kCaseChars = 2303;
constexpr size_t kCaseBytes = 2303;

// The narrow temporary of the wide number parsers: 2303 characters at four
// bytes each.
constexpr size_t kNumberBytes = 9212;

// Converts s character by character into tmp (kNumberBytes + 1 bytes), up to
// its end, the first character that does not convert or the byte limit.
void numberTextOf(const wchar_t* s, char* tmp) {
  size_t used = 0;
  for (const wchar_t* p = s; *p != L'\0'; ++p) {
    char bytes[MB_LEN_MAX];
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t n = wcrtomb(bytes, *p, &state);
    if (n == static_cast<size_t>(-1) || used + n > kNumberBytes) break;
    memcpy(tmp + used, bytes, n);
    used += n;
  }
  tmp[used] = '\0';
}

template <typename Result>
Result parseWide(const wchar_t* s, wchar_t** end, int base,
                 Result (*parse)(const char*, char**, int)) {
  char narrow[kNumberBytes + 1];
  numberTextOf(s, narrow);
  char* narrowEnd = narrow;
  Result value = parse(narrow, &narrowEnd, base);
  if (end != nullptr) *end = const_cast<wchar_t*>(s) + (narrowEnd - narrow);
  return value;
}

}  // namespace

namespace platform {

char* mapCaseInPlace(char* s, uint32_t maxChars, bool upper) {
  if (s == nullptr) return s;
  wchar_t wide[kCaseChars + 1];
  size_t chars = mbstowcs(wide, s, kCaseChars);
  if (chars == static_cast<size_t>(-1)) return s;
  if (chars > maxChars) chars = maxChars;

  // Each mapped character goes back over the bytes of the one it came from,
  // and only when it takes as many bytes: a longer one would run past the end
  // of the caller's string.
  size_t offset = 0;
  for (size_t i = 0; i < chars; ++i) {
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t oldBytes = mbrlen(s + offset, MB_CUR_MAX, &state);
    if (oldBytes == 0 || oldBytes > MB_LEN_MAX || offset + oldBytes > kCaseBytes) break;
    wint_t mapped = upper ? towupper(static_cast<wint_t>(wide[i])) : towlower(static_cast<wint_t>(wide[i]));
    char bytes[MB_LEN_MAX];
    memset(&state, 0, sizeof state);
    size_t newBytes = wcrtomb(bytes, static_cast<wchar_t>(mapped), &state);
    if (newBytes == oldBytes) memcpy(s + offset, bytes, newBytes);
    offset += oldBytes;
  }
  return s;
}

}  // namespace platform

char* psStrUpper(char* s) { return platform::mapCaseInPlace(s, kCaseChars, true); }

char* psStrLower(char* s) { return platform::mapCaseInPlace(s, kCaseChars, false); }

unsigned long psStrToUl(const char* s, char** end, int base) { return strtoul(s, end, base); }

long long psStrToLL(const char* s, char** end, int base) { return strtoll(s, end, base); }

unsigned long long psStrToUll(const char* s, char** end, int base) { return strtoull(s, end, base); }

unsigned long psStrToUl(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<unsigned long>(s, end, base, psStrToUl);
}

long long psStrToLL(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<long long>(s, end, base, psStrToLL);
}

unsigned long long psStrToUll(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<unsigned long long>(s, end, base, psStrToUll);
}

int cvtFromWide(int /*codePage*/, const wchar_t* /*src*/, char* /*dst*/, uint32_t* /*dstLen*/) {
  return -1;
}

int cvtToWide(int /*codePage*/, wchar_t* /*dst*/, const char* /*src*/, uint32_t /*srcLen*/) {
  return -1;
}

int psDomainCallBack(const char* name, char* nameOut) {
  StrCpy(nameOut, name);
  return 0;
}
