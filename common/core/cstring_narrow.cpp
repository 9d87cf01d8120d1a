// The narrow forms of the C-string family: char strings in the multi-byte
// code set of the current locale.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/core/cstring.h"
#include "common/core/cstring_convert.h"
#include "common/core/tracked_memory.h"
#include "common/platform/ps_string.h"

using core::byteOffsetOfChar;
using core::byteToWide;
using core::charBytes;
using core::kAllocSource;
using core::kWideTempSize;
using core::toWideTemp;

namespace {

// ReplaceChar cuts longer strings to this many characters and replaces nothing.
constexpr size_t kReplaceLimit = 1279;

// The narrow string at the character that index stands for in its wide
// temporary.
char* atCharOf(const char* s, const wchar_t* tmp, const wchar_t* found) {
  return const_cast<char*>(s) + byteOffsetOfChar(s, static_cast<size_t>(found - tmp));
}

// Narrow StrTok keeps a wide copy of the string being split (2303 characters
// and a terminator) and tokenizes the copy with the wide tokenizer; the byte
// offset of the copy's continuation point maps each wide token back to the
// caller's string.
struct NarrowTokenizer {
  wchar_t copy[kWideTempSize + 1];
  wchar_t* copyEnd;
  char* narrow;      // the caller's string; null when no tokenization is open
  wchar_t* next;     // the wide tokenizer's continuation, null after the last token
  size_t nextByte;   // offset in narrow of the character next stands for
};
NarrowTokenizer tokenizer;

// Step 1 on a call that passes the string: take the wide copy.
bool startTokenizing(char* s) {
  tokenizer.narrow = nullptr;
  tokenizer.next = nullptr;
  size_t n = mbstowcs(tokenizer.copy, s, kWideTempSize);
  if (n == static_cast<size_t>(-1) || n == 0) return false;
  tokenizer.copy[n] = L'\0';
  tokenizer.copyEnd = tokenizer.copy + n;
  tokenizer.narrow = s;
  tokenizer.nextByte = 0;
  return true;
}

// Steps 2 and 3: place the wide token found after the continuation point that
// started at (startIndex, startByte) in the narrow string, end it there with
// a NUL over the delimiter's first byte and move the continuation past the
// delimiter.
char* placeToken(const wchar_t* token, size_t startIndex, size_t startByte) {
  char* narrow = tokenizer.narrow;
  size_t tokenIndex = static_cast<size_t>(token - tokenizer.copy);
  size_t tokenByte = startByte + byteOffsetOfChar(narrow + startByte, tokenIndex - startIndex);
  size_t tokenChars = wcslen(token);
  size_t endByte = tokenByte + byteOffsetOfChar(narrow + tokenByte, tokenChars);
  if (token + tokenChars == tokenizer.copyEnd) {
    // The token runs to the end of the copy: the string ends it already.
    tokenizer.next = nullptr;
  } else {
    int delimiterBytes = charBytes(narrow + endByte);
    narrow[endByte] = '\0';
    tokenizer.nextByte = endByte + static_cast<size_t>(delimiterBytes > 0 ? delimiterBytes : 1);
  }
  return narrow + tokenByte;
}

}  // namespace

// ---- Lengths ----------------------------------------------------------------

uint32_t StrLen(const char* s) { return s != nullptr ? static_cast<uint32_t>(strlen(s)) : 0; }

uint32_t StrLenInByte(const char* s) { return static_cast<uint32_t>(strlen(s)); }

uint32_t StrLenInChar(const char* s) {
  uint32_t chars = 0;
  for (const char* p = s; *p != '\0'; p = CharAdv(p)) ++chars;
  return chars;
}

// ---- Copy and append ----------------------------------------------------------

char* StrCpy(char* dst, const char* src) {
  if (src == nullptr) return nullptr;
  return strcpy(dst, src);
}

char* StrnCpy(char* dst, const char* src, uint32_t count) { return strncpy(dst, src, count); }

char* StrCat(char* dst, const char* src) { return strcat(dst, src); }

char* StrnCat(char* dst, const char* src, uint32_t count) { return strncat(dst, src, count); }

char* StrApp(char* first, const char* second) {
  if (first == nullptr || second == nullptr) return nullptr;
  size_t firstBytes = strlen(first);
  size_t secondBytes = strlen(second);
  char* result = static_cast<char*>(vltMalloc(firstBytes + secondBytes + 1, kAllocSource, __LINE__));
  if (result == nullptr) return nullptr;
  memcpy(result, first, firstBytes);
  memcpy(result + firstBytes, second, secondBytes + 1);
  vltFree(first, kAllocSource, __LINE__);
  return result;
}

char* StrDup(const char* src) {
  if (src == nullptr) return nullptr;
  size_t bytes = strlen(src) + 1;
  char* copy = static_cast<char*>(vltMalloc(bytes, kAllocSource, __LINE__));
  if (copy != nullptr) memcpy(copy, src, bytes);
  return copy;
}

char* StrDup(char* /*ignored*/, const char* src) { return StrDup(src); }

// ---- Comparison -------------------------------------------------------------

int StrCmp(const char* a, const char* b) { return strcmp(a, b); }

int StrnCmp(const char* a, const char* b, uint32_t count) { return strncmp(a, b, count); }

int StriCmp(const char* a, const char* b) { return StrniCmp(a, b, 0); }

int StrniCmp(const char* a, const char* b, uint32_t count) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  wchar_t wideA[kWideTempSize];
  wchar_t wideB[kWideTempSize];
  bool aConverts = toWideTemp(wideA, a) >= 0;
  bool bConverts = toWideTemp(wideB, b) >= 0;
  if (!aConverts && !bConverts) return count == 0 ? strcmp(a, b) : strncmp(a, b, count);
  if (!aConverts) return 1;
  if (!bConverts) return -1;
  return StrniCmp(wideA, wideB, count);
}

int StrColl(const char* a, const char* b) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  return strcoll(a, b);
}

// ---- Search -----------------------------------------------------------------

char* StrStr(const char* haystack, const char* needle) {
  if (haystack == nullptr || needle == nullptr || *haystack == '\0' || *needle == '\0') {
    return nullptr;
  }
  return const_cast<char*>(strstr(haystack, needle));
}

char* StrChr(const char* s, char c) {
  if (s == nullptr) return nullptr;
  wchar_t wide[kWideTempSize];
  if (toWideTemp(wide, s) <= 0) return nullptr;
  // The terminator itself lies past the temporary when the text was cut.
  if (c == '\0') return const_cast<char*>(s) + strlen(s);
  wchar_t wc;
  if (!byteToWide(c, &wc)) return nullptr;
  const wchar_t* found = wcschr(wide, wc);
  return found != nullptr ? atCharOf(s, wide, found) : nullptr;
}

char* StriChr(const char* s, char c) {
  const char set[] = {ToLower(c), ToUpper(c), '\0'};
  return StrpBrk(s, set);
}

char* StrrChr(const char* s, char c) {
  int status;
  return StrrChr(s, c, &status);
}

char* StrrChr(const char* s, char c, int* status) {
  if (status != nullptr) *status = 0;
  if (s == nullptr) return nullptr;
  wchar_t wide[kWideTempSize];
  long chars = toWideTemp(wide, s);
  if (chars < 0) {
    if (status != nullptr) *status = kRcInvalidMultiByte;
    return nullptr;
  }
  if (chars == 0) return nullptr;
  if (c == '\0') return const_cast<char*>(s) + strlen(s);
  wchar_t wc;
  if (!byteToWide(c, &wc)) return nullptr;
  const wchar_t* found = wcsrchr(wide, wc);
  return found != nullptr ? atCharOf(s, wide, found) : nullptr;
}

namespace {

// StrSpn and StrcSpn: the wide span over both temporaries, as a byte count.
uint32_t narrowSpan(const char* s, const char* set, size_t (*span)(const wchar_t*, const wchar_t*)) {
  if (s == nullptr || set == nullptr || *s == '\0' || *set == '\0') return 0;
  wchar_t wideS[kWideTempSize];
  wchar_t wideSet[kWideTempSize];
  if (toWideTemp(wideS, s) <= 0 || toWideTemp(wideSet, set) <= 0) return 0;
  return static_cast<uint32_t>(byteOffsetOfChar(s, span(wideS, wideSet)));
}

size_t wideSpn(const wchar_t* s, const wchar_t* set) { return wcsspn(s, set); }
size_t wideCSpn(const wchar_t* s, const wchar_t* set) { return wcscspn(s, set); }

}  // namespace

uint32_t StrSpn(const char* s, const char* set) { return narrowSpan(s, set, wideSpn); }

uint32_t StrcSpn(const char* s, const char* set) { return narrowSpan(s, set, wideCSpn); }

char* StrpBrk(const char* s, const char* set) {
  if (s == nullptr || set == nullptr || *s == '\0' || *set == '\0') return nullptr;
  wchar_t wideS[kWideTempSize];
  wchar_t wideSet[kWideTempSize];
  if (toWideTemp(wideS, s) <= 0 || toWideTemp(wideSet, set) <= 0) return nullptr;
  const wchar_t* found = wcspbrk(wideS, wideSet);
  return found != nullptr ? atCharOf(s, wideS, found) : nullptr;
}

char* StrTok(char* s, const char* delimiters) {
  // A new string ends the tokenization before it, whatever happens next.
  if (s != nullptr) tokenizer.narrow = nullptr;
  if (delimiters == nullptr || (s != nullptr && *s == '\0')) return nullptr;
  wchar_t wideDelimiters[kWideTempSize];
  if (toWideTemp(wideDelimiters, delimiters) < 0) return nullptr;

  size_t startIndex = 0;
  const wchar_t* token;
  if (s != nullptr) {
    if (!startTokenizing(s)) return nullptr;
    token = wcstok(tokenizer.copy, wideDelimiters, &tokenizer.next);
  } else {
    if (tokenizer.narrow == nullptr || tokenizer.next == nullptr) return nullptr;
    startIndex = static_cast<size_t>(tokenizer.next - tokenizer.copy);
    token = wcstok(nullptr, wideDelimiters, &tokenizer.next);
  }
  if (token == nullptr) {
    tokenizer.narrow = nullptr;
    return nullptr;
  }
  return placeToken(token, startIndex, tokenizer.nextByte);
}

// ---- Case -------------------------------------------------------------------

char* StrUpper(char* s) { return psStrUpper(s); }

char* StrLower(char* s) { return psStrLower(s); }

char* StrUpper7Bit(char* s) {
  if (s == nullptr) return s;
  for (char* p = s; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return s;
}

char* StrLower7Bit(char* s) {
  if (s == nullptr) return s;
  for (char* p = s; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return s;
}

char* StrnUpper(char* s, uint32_t count) { return platform::mapCaseInPlace(s, count, true); }

// ---- Characters -------------------------------------------------------------

char* CharAdv(const char* p) {
  if (p == nullptr || *p == '\0') return nullptr;
  int n = charBytes(p);
  return const_cast<char*>(p) + (n > 0 ? n : 1);
}

int CharSize(const char* p) { return p != nullptr ? charBytes(p) : 0; }

int CharConv(char* out, char c) {
  *out = c;
  return 1;
}

int IsSBCSStr(const char* s) {
  if (s == nullptr) return 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (charBytes(p) != 1) return 0;
  }
  return 1;
}

namespace {
int byteOf(char c) { return static_cast<unsigned char>(c); }
}  // namespace

int IsSpace(char c) { return isspace(byteOf(c)); }
int IsAlpha(char c) { return isalpha(byteOf(c)); }
int IsDigit(char c) { return isdigit(byteOf(c)); }
int IsLower(char c) { return islower(byteOf(c)); }
int IsUpper(char c) { return isupper(byteOf(c)); }
int IsPrint(char c) { return isprint(byteOf(c)); }
int IsAlnum(char c) { return isalnum(byteOf(c)); }
int IsCntrl(char c) { return iscntrl(byteOf(c)); }
int IsGraph(char c) { return isgraph(byteOf(c)); }
char ToLower(char c) { return static_cast<char>(tolower(byteOf(c))); }
char ToUpper(char c) { return static_cast<char>(toupper(byteOf(c))); }

int IsStrLower(const char* s) {
  if (s == nullptr) return 1;
  for (const char* p = s; *p != '\0'; ++p) {
    if (ToLower(*p) != *p) return 0;
  }
  return 1;
}

int IsStrUpper(const char* s) {
  if (s == nullptr) return 1;
  for (const char* p = s; *p != '\0'; ++p) {
    if (ToUpper(*p) != *p) return 0;
  }
  return 1;
}

void ReplaceChar(char* s, char from, char to) {
  if (s == nullptr) return;
  size_t chars = 0;
  char* end = s;
  while (*end != '\0' && chars < kReplaceLimit) {
    end = CharAdv(end);
    ++chars;
  }
  if (chars == kReplaceLimit) {
    *end = '\0';
    return;
  }
  if (from == '\0') return;
  for (char* p = StrChr(s, from); p != nullptr; p = StrChr(p + 1, from)) {
    *p = to;
    if (to == '\0') break;
  }
}

// ---- Numbers ----------------------------------------------------------------

long StrToL(const char* s, char** end, int base) { return strtol(s, end, base); }

unsigned long StrToUl(const char* s, char** end, int base) { return psStrToUl(s, end, base); }

long long StrToLL(const char* s, char** end, int base) { return psStrToLL(s, end, base); }

unsigned long long StrToUll(const char* s, char** end, int base) { return psStrToUll(s, end, base); }

double StrToD(const char* s, char** end) { return strtod(s, end); }
