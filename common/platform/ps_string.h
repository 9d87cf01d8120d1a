// Platform members beside the C-string family (common/core/cstring.h): the
// locale's case mapping of narrow text, number parsing, code-page conversion
// (absent here) and the domain name check.
#pragma once

#include <cstdint>

// Upper- or lower-cases a narrow string in place with towupper/towlower.
// Only the first 2303 characters, and only as far as 2303 bytes, are mapped;
// text beyond stays as it was, and so does text that is not valid multi-byte.
// A character whose mapped form takes a different number of bytes is left as
// it is, so that the string keeps its byte length. Null is ignored; each
// returns its argument.
char* psStrUpper(char* s);
char* psStrLower(char* s);

// strtoul, strtoll, strtoull.
unsigned long psStrToUl(const char* s, char** end, int base);
long long psStrToLL(const char* s, char** end, int base);
unsigned long long psStrToUll(const char* s, char** end, int base);
// The wide text is converted to narrow (at most 9212 bytes, up to the first
// character that the code set cannot represent) and parsed as above; *end
// lands as many characters into s as bytes were consumed, since number texts
// are single-byte.
unsigned long psStrToUl(const wchar_t* s, wchar_t** end, int base);
long long psStrToLL(const wchar_t* s, wchar_t** end, int base);
unsigned long long psStrToUll(const wchar_t* s, wchar_t** end, int base);

// Conversion between wide text and a numbered code page: not available on
// this platform; both always return -1 and touch nothing.
int cvtFromWide(int codePage, const wchar_t* src, char* dst, uint32_t* dstLen);
int cvtToWide(int codePage, wchar_t* dst, const char* src, uint32_t srcLen);

// Copies name into nameOut (StrCpy) and returns 0: every name is a valid
// domain here.
int psDomainCallBack(const char* name, char* nameOut);

namespace platform {

// The walk behind psStrUpper, psStrLower and the narrow StrnUpper: maps at
// most maxChars characters of s to upper case (towupper) or else to lower
// case (towlower), with the limits and rules of psStrUpper.
char* mapCaseInPlace(char* s, uint32_t maxChars, bool upper);

}  // namespace platform
