// The C-string family: free functions over NUL-terminated strings in two forms,
// with one overload for each combination of forms.
//   narrow: char, multi-byte text in the LC_CTYPE code set of the current
//           locale (one character is 1 to MB_CUR_MAX bytes);
//   wide:   wchar_t, 32 bits, one unit per character.
// Same-form overloads wrap the C library. Mixed forms convert one operand into
// the other form through a fixed temporary on the stack, and so handle a
// bounded amount of text, cut without notice:
//   narrow -> wide: at most 2302 characters (mbstowcs limit 2303);
//   wide -> narrow: at most 9212 bytes in StrCat/StrnCat, 2302 in StrCmp.
// The narrow searching functions (StrChr, StrrChr, StrpBrk, StrSpn, StrcSpn,
// StriChr, ReplaceChar) convert to wide with the same 2302-character bound,
// never split a multi-byte character and return byte positions.
//
// Members that the comments do not say take null need valid strings and
// destinations large enough for the result. Every member is reentrant except
// StrTok, which keeps one tokenization per form in static storage.
// Only StrApp and StrDup allocate, through the tracked allocator; their results
// are freed with vltFree.
#pragma once

#include <cstdint>

// StrrChr's status when the narrow string is not valid multi-byte text.
inline constexpr int kRcInvalidMultiByte = 207;

// ---- Lengths ----------------------------------------------------------------

// Units before the terminator (characters for wide, bytes for narrow); 0 for null.
uint32_t StrLen(const wchar_t* s);
uint32_t StrLen(const char* s);
// Bytes: four per character for wide.
uint32_t StrLenInByte(const wchar_t* s);
uint32_t StrLenInByte(const char* s);
// Characters; a narrow byte that starts no valid character counts as one.
uint32_t StrLenInChar(const wchar_t* s);
uint32_t StrLenInChar(const char* s);

// ---- Copy and append ----------------------------------------------------------

wchar_t* StrCpy(wchar_t* dst, const wchar_t* src);
// Converts at most 2303 characters straight into dst and then writes the
// terminator, so dst needs room for 2304 characters whatever the source. Text
// that is not valid multi-byte becomes "Conversion error - invalid source!",
// cut to the source's byte length.
wchar_t* StrCpy(wchar_t* dst, const char* src);
// Converts at most 2303 bytes straight into dst, never splitting a character,
// then terminates (dst needs 2304 bytes for a long source). Text that is not
// representable in the code set gives an empty dst.
char* StrCpy(char* dst, const wchar_t* src);
// A null source gives null and leaves dst untouched.
char* StrCpy(char* dst, const char* src);

// The C library's counted copy: pads with terminators, and writes none when
// the source has count units or more.
wchar_t* StrnCpy(wchar_t* dst, const wchar_t* src, uint32_t count);
// Text that does not convert copies as an empty string.
wchar_t* StrnCpy(wchar_t* dst, const char* src, uint32_t count);
// count is in bytes; no character is split. Text that does not convert leaves
// dst empty (when count > 0).
char* StrnCpy(char* dst, const wchar_t* src, uint32_t count);
char* StrnCpy(char* dst, const char* src, uint32_t count);

// Mixed forms append nothing when the source does not convert.
wchar_t* StrCat(wchar_t* dst, const wchar_t* src);
wchar_t* StrCat(wchar_t* dst, const char* src);
char* StrCat(char* dst, const wchar_t* src);
char* StrCat(char* dst, const char* src);

// Appends at most count units of the (converted) source and a terminator.
wchar_t* StrnCat(wchar_t* dst, const wchar_t* src, uint32_t count);
wchar_t* StrnCat(wchar_t* dst, const char* src, uint32_t count);
char* StrnCat(char* dst, const wchar_t* src, uint32_t count);
char* StrnCat(char* dst, const char* src, uint32_t count);

// A new tracked string holding first followed by second; first (a tracked
// block) is then freed, so the caller replaces its pointer by the result.
// Null, freeing nothing, when either operand is null or memory runs out, and
// when a mixed second operand does not convert (or, narrow, is empty).
wchar_t* StrApp(wchar_t* first, const wchar_t* second);
wchar_t* StrApp(wchar_t* first, const char* second);
char* StrApp(char* first, const wchar_t* second);
char* StrApp(char* first, const char* second);

// A tracked copy, or null for a null source or when memory runs out. The
// two-argument forms ignore their first argument (nothing is freed) and give
// the copy in the first argument's form; a narrow source that is not valid
// text, or a wide one that is not representable, is copied up to that point.
wchar_t* StrDup(const wchar_t* src);
char* StrDup(const char* src);
wchar_t* StrDup(wchar_t* ignored, const char* src);
char* StrDup(char* ignored, const char* src);
wchar_t* StrDup(wchar_t* ignored, const wchar_t* src);
char* StrDup(char* ignored, const wchar_t* src);

// ---- Comparison -------------------------------------------------------------
// Sign convention of the C library. In a mixed form the second operand is
// converted; an operand that does not convert sorts after every one that does.

int StrCmp(const wchar_t* a, const wchar_t* b);
int StrCmp(const wchar_t* a, const char* b);
int StrCmp(const char* a, const wchar_t* b);
int StrCmp(const char* a, const char* b);

// At most count units; 0 for a count of 0.
int StrnCmp(const wchar_t* a, const wchar_t* b, uint32_t count);
int StrnCmp(const wchar_t* a, const char* b, uint32_t count);
int StrnCmp(const char* a, const char* b, uint32_t count);

// Case-insensitive (towupper of each character; narrow operands are converted
// to wide first). A null second operand gives 1 (0 when both are null), a
// null first operand -1. At the first difference the result is the
// upper-cased first character minus the upper-cased second; a proper prefix
// gives -1 as first operand and 1 as second.
int StriCmp(const wchar_t* a, const wchar_t* b);
int StriCmp(const wchar_t* a, const char* b);
int StriCmp(const char* a, const wchar_t* b);
int StriCmp(const char* a, const char* b);
// As StriCmp over at most count characters; a count of 0 compares whole strings.
int StrniCmp(const wchar_t* a, const wchar_t* b, uint32_t count);
int StrniCmp(const wchar_t* a, const char* b, uint32_t count);
int StrniCmp(const char* a, const char* b, uint32_t count);

// The locale's collation. Null second: 1 (0 when both are null); null first: -1.
int StrColl(const wchar_t* a, const wchar_t* b);
int StrColl(const char* a, const char* b);

// ---- Search -----------------------------------------------------------------

// First occurrence of needle; null when either is null or empty. Narrow
// compares bytes.
wchar_t* StrStr(const wchar_t* haystack, const wchar_t* needle);
char* StrStr(const char* haystack, const char* needle);

// First occurrence of c; null for a null string. The narrow c is one byte that
// must be a character by itself.
wchar_t* StrChr(const wchar_t* s, wchar_t c);
char* StrChr(const char* s, char c);

// First occurrence of c in either case (ToLower and ToUpper of it).
wchar_t* StriChr(const wchar_t* s, wchar_t c);
char* StriChr(const char* s, char c);

// Last occurrence of c. The status forms set *status to 0, or to
// kRcInvalidMultiByte (result null) when the narrow string is not valid text.
wchar_t* StrrChr(const wchar_t* s, wchar_t c);
wchar_t* StrrChr(const wchar_t* s, wchar_t c, int* status);
char* StrrChr(const char* s, char c);
char* StrrChr(const char* s, char c, int* status);

// Length of the leading run of characters in (StrSpn) or not in (StrcSpn) the
// set, in bytes for narrow; 0 when the string or the set is null or empty.
uint32_t StrSpn(const wchar_t* s, const wchar_t* set);
uint32_t StrSpn(const char* s, const char* set);
uint32_t StrcSpn(const wchar_t* s, const wchar_t* set);
uint32_t StrcSpn(const char* s, const char* set);

// First character of s that is in the set; null when either is null or empty.
wchar_t* StrpBrk(const wchar_t* s, const wchar_t* set);
char* StrpBrk(const char* s, const char* set);

// The C library's tokenizer: the first call passes the string, later calls
// null; the string is split in place. Null when the delimiter set is null
// (or, wide, empty), when a given string is empty, or when no token remains.
// One tokenization per form at a time, in one thread at a time.
wchar_t* StrTok(wchar_t* s, const wchar_t* delimiters);
char* StrTok(char* s, const char* delimiters);

// ---- Case -------------------------------------------------------------------
// In place; a null string is ignored. Each returns its argument.

// Narrow: psStrUpper/psStrLower (a character whose other case takes a
// different number of bytes stays as it is).
wchar_t* StrUpper(wchar_t* s);
char* StrUpper(char* s);
wchar_t* StrLower(wchar_t* s);
char* StrLower(char* s);
// The 26 ASCII letters only.
wchar_t* StrUpper7Bit(wchar_t* s);
char* StrUpper7Bit(char* s);
wchar_t* StrLower7Bit(wchar_t* s);
char* StrLower7Bit(char* s);
// At most count characters (narrow: of the first 2303, as psStrUpper).
wchar_t* StrnUpper(wchar_t* s, uint32_t count);
char* StrnUpper(char* s, uint32_t count);

// ---- Characters -------------------------------------------------------------

// The next character; null for null or at the terminator. Narrow steps over
// an invalid byte as one character.
wchar_t* CharAdv(const wchar_t* p);
char* CharAdv(const char* p);
// 1 for wide; narrow: the byte length of the character, 0 at the terminator
// (and for null), -1 when the bytes start no valid character.
int CharSize(const wchar_t* p);
int CharSize(const char* p);
// Stores one converted character in out (room for MB_CUR_MAX bytes when
// narrow); the bytes or characters stored, -1 when c does not convert.
int CharConv(char* out, wchar_t c);
int CharConv(wchar_t* out, char c);
int CharConv(char* out, char c);
// Whether every character takes one byte: 0 for wide and for null, 1 for "".
int IsSBCSStr(const wchar_t* s);
int IsSBCSStr(const char* s);

// The C library's classes and case mapping in the current locale; a byte is
// taken as an unsigned character.
int IsSpace(char c);
int IsSpace(wchar_t c);
int IsAlpha(char c);
int IsAlpha(wchar_t c);
int IsDigit(char c);
int IsDigit(wchar_t c);
int IsLower(char c);
int IsLower(wchar_t c);
int IsUpper(char c);
int IsUpper(wchar_t c);
int IsPrint(char c);
int IsPrint(wchar_t c);
int IsAlnum(char c);
int IsAlnum(wchar_t c);
int IsCntrl(char c);
int IsCntrl(wchar_t c);
int IsGraph(char c);
int IsGraph(wchar_t c);
char ToLower(char c);
wchar_t ToLower(wchar_t c);
char ToUpper(char c);
wchar_t ToUpper(wchar_t c);

// 1 when no character changes under ToLower (IsStrLower) or ToUpper
// (IsStrUpper); 1 for null or empty. Narrow tests byte by byte.
int IsStrLower(const char* s);
int IsStrLower(const wchar_t* s);
int IsStrUpper(const char* s);
int IsStrUpper(const wchar_t* s);

// Replaces every occurrence of from by to, in place. A string of 1279
// characters or more is instead cut to 1279 characters and nothing is
// replaced. Null is ignored; from == 0 replaces nothing.
void ReplaceChar(char* s, char from, char to);
void ReplaceChar(wchar_t* s, wchar_t from, wchar_t to);

// ---- Numbers ----------------------------------------------------------------
// The C library's conventions for base and end pointer (end may be null).

long StrToL(const wchar_t* s, wchar_t** end, int base);
long StrToL(const char* s, char** end, int base);
unsigned long StrToUl(const wchar_t* s, wchar_t** end, int base);
unsigned long StrToUl(const char* s, char** end, int base);
long long StrToLL(const wchar_t* s, wchar_t** end, int base);
long long StrToLL(const char* s, char** end, int base);
unsigned long long StrToUll(const wchar_t* s, wchar_t** end, int base);
unsigned long long StrToUll(const char* s, char** end, int base);
double StrToD(const wchar_t* s, wchar_t** end);
double StrToD(const char* s, char** end);
