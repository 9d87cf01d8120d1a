// The wide forms of the C-string family: wchar_t strings, one unit per
// character.
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/core/cstring.h"
#include "common/core/cstring_convert.h"
#include "common/core/tracked_memory.h"
#include "common/platform/ps_string.h"

using core::kAllocSource;

namespace {

// ReplaceChar cuts longer strings to this many characters and replaces nothing.
constexpr size_t kReplaceLimit = 1279;

// The wide tokenizer's continuation between StrTok calls.
wchar_t* tokenNext = nullptr;

// The difference of two characters, kept inside int whatever their values.
int characterDifference(wint_t a, wint_t b) {
  // Subtracting in long long avoids int overflow. With a signed 32-bit wchar_t, INT_MAX minus -1
  // is 2147483648, which is then cut to INT_MAX and keeps its sign.
  long long d = static_cast<long long>(static_cast<wchar_t>(a)) - static_cast<wchar_t>(b);
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

}  // namespace

// ---- Lengths ----------------------------------------------------------------

uint32_t StrLen(const wchar_t* s) { return s != nullptr ? static_cast<uint32_t>(wcslen(s)) : 0; }

// StrLen maps null to 0; here and in StrLenInChar s must point to a string.
uint32_t StrLenInByte(const wchar_t* s) { return static_cast<uint32_t>(wcslen(s) * sizeof(wchar_t)); }

uint32_t StrLenInChar(const wchar_t* s) { return static_cast<uint32_t>(wcslen(s)); }

// ---- Copy and append ----------------------------------------------------------

wchar_t* StrCpy(wchar_t* dst, const wchar_t* src) { return wcscpy(dst, src); }

// The count is in characters. If src has count or more of them, no terminator is written: three
// from L"abcd" leave just a, b and c. A shorter src is padded with zeros up to count.
wchar_t* StrnCpy(wchar_t* dst, const wchar_t* src, uint32_t count) { return wcsncpy(dst, src, count); }

wchar_t* StrCat(wchar_t* dst, const wchar_t* src) { return wcscat(dst, src); }

// A terminator always follows the appended characters, so dst needs room for its own text, up to
// count characters and one more.
wchar_t* StrnCat(wchar_t* dst, const wchar_t* src, uint32_t count) { return wcsncat(dst, src, count); }

// On success first is freed and the caller owns the result. On a null operand or a failed
// allocation it returns null and first stays with the caller.
wchar_t* StrApp(wchar_t* first, const wchar_t* second) {
  if (first == nullptr || second == nullptr) return nullptr;
  size_t firstChars = wcslen(first);
  size_t secondChars = wcslen(second);
  // With a 4-byte wchar_t, L"abc" and L"de" need 4 * 5 + 4 = 24 bytes.
  size_t bytes = sizeof(wchar_t) * (firstChars + secondChars) + sizeof(wchar_t);
  wchar_t* result = static_cast<wchar_t*>(vltMalloc(bytes, kAllocSource, __LINE__));
  if (result == nullptr) return nullptr;
  wmemcpy(result, first, firstChars);
  // The extra character is the terminator of second.
  wmemcpy(result + firstChars, second, secondChars + 1);
  // Freed only after both copies, so second may point into first.
  vltFree(first, kAllocSource, __LINE__);
  return result;
}

// The caller owns the copy and releases it with vltFree. Null comes back for a null src or a
// failed allocation.
wchar_t* StrDup(const wchar_t* src) {
  if (src == nullptr) return nullptr;
  size_t chars = wcslen(src) + 1;
  wchar_t* copy = static_cast<wchar_t*>(vltMalloc(chars * sizeof(wchar_t), kAllocSource, __LINE__));
  if (copy != nullptr) wmemcpy(copy, src, chars);
  return copy;
}

// The first argument is neither read nor freed, so its owner must still release it.
wchar_t* StrDup(wchar_t* /*ignored*/, const wchar_t* src) { return StrDup(src); }

// ---- Comparison -------------------------------------------------------------

int StrCmp(const wchar_t* a, const wchar_t* b) { return wcscmp(a, b); }

int StrnCmp(const wchar_t* a, const wchar_t* b, uint32_t count) { return wcsncmp(a, b, count); }

int StriCmp(const wchar_t* a, const wchar_t* b) { return StrniCmp(a, b, 0); }

// Null sorts before any string, and a string that ends first sorts before the longer one.
// Otherwise the first pair whose upper-case forms differ decides: L"abc" against L"ABD" gives L'C'
// - L'D', or -1.
int StrniCmp(const wchar_t* a, const wchar_t* b, uint32_t count) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  // A count of 0 leaves only the terminators to end the loop. Otherwise the limit is tested before
  // the characters are read.
  for (size_t i = 0; count == 0 || i < count; ++i) {
    if (a[i] == L'\0') return b[i] == L'\0' ? 0 : -1;
    if (b[i] == L'\0') return 1;
    wint_t upperA = towupper(static_cast<wint_t>(a[i]));
    wint_t upperB = towupper(static_cast<wint_t>(b[i]));
    if (upperA != upperB) return characterDifference(upperA, upperB);
  }
  return 0;
}

// Uses the collation order of the current locale; null operands are settled first because wcscoll
// needs two strings.
int StrColl(const wchar_t* a, const wchar_t* b) {
  if (b == nullptr) return a != nullptr ? 1 : 0;
  if (a == nullptr) return -1;
  return wcscoll(a, b);
}

// ---- Search -----------------------------------------------------------------

wchar_t* StrStr(const wchar_t* haystack, const wchar_t* needle) {
  // wcsstr would report an empty needle at the start of the haystack; here it counts as not found.
  if (haystack == nullptr || needle == nullptr || *haystack == L'\0' || *needle == L'\0') {
    return nullptr;
  }
  return const_cast<wchar_t*>(wcsstr(haystack, needle));
}

wchar_t* StrChr(const wchar_t* s, wchar_t c) {
  return s != nullptr ? const_cast<wchar_t*>(wcschr(s, c)) : nullptr;
}

wchar_t* StriChr(const wchar_t* s, wchar_t c) {
  // Either case may match, whichever comes first: in L"aBcb" a search for L'b' finds index 1. For
  // L'\0' the set is empty and the result is null, whereas StrChr finds the terminator.
  const wchar_t set[] = {ToLower(c), ToUpper(c), L'\0'};
  return StrpBrk(s, set);
}

wchar_t* StrrChr(const wchar_t* s, wchar_t c) {
  return s != nullptr ? const_cast<wchar_t*>(wcsrchr(s, c)) : nullptr;
}

wchar_t* StrrChr(const wchar_t* s, wchar_t c, int* status) {
  // The wide search converts nothing, so the status is 0 even when s is null or c is not found.
  if (status != nullptr) *status = 0;
  return StrrChr(s, c);
}

uint32_t StrSpn(const wchar_t* s, const wchar_t* set) {
  if (s == nullptr || set == nullptr) return 0;
  return static_cast<uint32_t>(wcsspn(s, set));
}

uint32_t StrcSpn(const wchar_t* s, const wchar_t* set) {
  // wcscspn would return the full length for an empty set; this returns 0.
  if (s == nullptr || set == nullptr || *set == L'\0') return 0;
  return static_cast<uint32_t>(wcscspn(s, set));
}

wchar_t* StrpBrk(const wchar_t* s, const wchar_t* set) {
  if (s == nullptr || set == nullptr || *s == L'\0' || *set == L'\0') return nullptr;
  return const_cast<wchar_t*>(wcspbrk(s, set));
}

wchar_t* StrTok(wchar_t* s, const wchar_t* delimiters) {
  // A new string ends the tokenization before it, whatever happens next.
  if (s != nullptr) tokenNext = nullptr;
  if (delimiters == nullptr || *delimiters == L'\0') return nullptr;
  // A first call needs text and a later one needs a continuation, so wcstok never starts with
  // neither.
  if (s != nullptr ? *s == L'\0' : tokenNext == nullptr) return nullptr;
  // wcstok ends the token by overwriting its delimiter and keeps the next place in tokenNext. That
  // pointer leads into the caller's buffer, which must outlive the tokenization. There is one
  // continuation for all callers, so two strings cannot be split in turns.
  return wcstok(s, delimiters, &tokenNext);
}

// ---- Case -------------------------------------------------------------------

wchar_t* StrUpper(wchar_t* s) {
  if (s == nullptr) return s;
  // Each character is replaced by exactly one, so the length never changes. The mapping follows
  // the current locale.
  for (wchar_t* p = s; *p != L'\0'; ++p) *p = static_cast<wchar_t>(towupper(static_cast<wint_t>(*p)));
  return s;
}

wchar_t* StrLower(wchar_t* s) {
  if (s == nullptr) return s;
  for (wchar_t* p = s; *p != L'\0'; ++p) *p = static_cast<wchar_t>(towlower(static_cast<wint_t>(*p)));
  return s;
}

wchar_t* StrUpper7Bit(wchar_t* s) {
  if (s == nullptr) return s;
  for (wchar_t* p = s; *p != L'\0'; ++p) {
    // Only a to z change, whatever the locale: L'c' is 2 past L'a' and becomes L'C', 2 past L'A'.
    if (*p >= L'a' && *p <= L'z') *p = *p - L'a' + L'A';
  }
  return s;
}

wchar_t* StrLower7Bit(wchar_t* s) {
  if (s == nullptr) return s;
  for (wchar_t* p = s; *p != L'\0'; ++p) {
    if (*p >= L'A' && *p <= L'Z') *p = *p - L'A' + L'a';
  }
  return s;
}

wchar_t* StrnUpper(wchar_t* s, uint32_t count) {
  if (s == nullptr) return s;
  // The count is tested first, so a buffer of exactly count characters needs no terminator. A
  // count of 0 changes nothing.
  for (uint32_t i = 0; i < count && s[i] != L'\0'; ++i) {
    s[i] = static_cast<wchar_t>(towupper(static_cast<wint_t>(s[i])));
  }
  return s;
}

// ---- Characters -------------------------------------------------------------

wchar_t* CharAdv(const wchar_t* p) {
  // Null at the end lets a loop over CharAdv stop without stepping past the terminator.
  if (p == nullptr || *p == L'\0') return nullptr;
  return const_cast<wchar_t*>(p + 1);
}

// The size is in wchar_t units and is 1 even at the terminator, since p is not read.
int CharSize(const wchar_t* /*p*/) { return 1; }

int IsSBCSStr(const wchar_t* /*s*/) { return 0; }

namespace {
wint_t unitOf(wchar_t c) { return static_cast<wint_t>(c); }
}  // namespace

// This and the class tests below return nonzero for a match, not necessarily 1, and depend on the
// current locale.
int IsSpace(wchar_t c) { return iswspace(unitOf(c)); }
int IsAlpha(wchar_t c) { return iswalpha(unitOf(c)); }
int IsDigit(wchar_t c) { return iswdigit(unitOf(c)); }
int IsLower(wchar_t c) { return iswlower(unitOf(c)); }
int IsUpper(wchar_t c) { return iswupper(unitOf(c)); }
int IsPrint(wchar_t c) { return iswprint(unitOf(c)); }
int IsAlnum(wchar_t c) { return iswalnum(unitOf(c)); }
int IsCntrl(wchar_t c) { return iswcntrl(unitOf(c)); }
int IsGraph(wchar_t c) { return iswgraph(unitOf(c)); }
wchar_t ToLower(wchar_t c) { return static_cast<wchar_t>(towlower(unitOf(c))); }
wchar_t ToUpper(wchar_t c) { return static_cast<wchar_t>(towupper(unitOf(c))); }

int IsStrLower(const wchar_t* s) {
  if (s == nullptr) return 1;
  for (const wchar_t* p = s; *p != L'\0'; ++p) {
    // Characters without case map to themselves and pass, so L"a1-" is lower case and L"1-" is
    // both lower and upper.
    if (ToLower(*p) != *p) return 0;
  }
  return 1;
}

int IsStrUpper(const wchar_t* s) {
  if (s == nullptr) return 1;
  for (const wchar_t* p = s; *p != L'\0'; ++p) {
    if (ToUpper(*p) != *p) return 0;
  }
  return 1;
}

void ReplaceChar(wchar_t* s, wchar_t from, wchar_t to) {
  if (s == nullptr) return;
  size_t chars = 0;
  while (chars < kReplaceLimit && s[chars] != L'\0') ++chars;
  // The cut comes before the look at from, so it happens whatever is to be replaced. A string of
  // exactly 1279 characters only has its terminator rewritten.
  if (chars == kReplaceLimit) {
    s[chars] = L'\0';
    return;
  }
  // wcschr would find the terminator itself, and the loop would then run past the end.
  if (from == L'\0') return;
  for (wchar_t* p = wcschr(s, from); p != nullptr; p = wcschr(p + 1, from)) {
    *p = to;
    // The string now ends here; going on would change characters behind its new end.
    if (to == L'\0') break;
  }
}

// ---- Numbers ----------------------------------------------------------------

long StrToL(const wchar_t* s, wchar_t** end, int base) { return wcstol(s, end, base); }

unsigned long StrToUl(const wchar_t* s, wchar_t** end, int base) { return psStrToUl(s, end, base); }

long long StrToLL(const wchar_t* s, wchar_t** end, int base) { return psStrToLL(s, end, base); }

unsigned long long StrToUll(const wchar_t* s, wchar_t** end, int base) {
  return psStrToUll(s, end, base);
}

// The decimal point is the one of the current locale.
double StrToD(const wchar_t* s, wchar_t** end) { return wcstod(s, end); }
