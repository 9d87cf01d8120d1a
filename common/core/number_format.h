// Counts, sizes and rates as users see them: right-aligned in fixed-width
// fields, with the thousands and decimal separators of the NUMBERFORMAT
// setting (thousand_sep, decimal_sep in common/messages/display_formats.h),
// an implied number of decimals (12345 with 2 decimals shows 123.45), a size
// unit chosen by magnitude, and rates in kilobytes (1024 bytes) per second.
//
// A field of width w is a buffer of w bytes: the text right-aligned in the
// first w - 1, blank-filled on the left, then a NUL. The wide forms format
// narrow and widen the result; the pointer they return is at the same
// position.
#pragma once

#include <cstdint>
#include <cwchar>

// Codes numStrFormat stores in the output's first byte when it gives null
// (the first three add up).
inline constexpr char kNumNullSource = 1;
inline constexpr char kNumSourceTooLong = 2;  // more than 35 characters
inline constexpr char kNumWidthTooSmall = 4;  // width below 2
inline constexpr char kNumFieldTooNarrow = 16;

inline constexpr int kNumMaxSource = 35;

// Formats a digit text (optional leading minus) with d implied decimals into
// a field of width w; the pointer to its first character, or null (a code in
// the output's first byte, see above; nothing at all for a null output).
char* numStrFormat(const char* source, char* out, uint8_t width, uint8_t decimals);
wchar_t* numStrFormat(const wchar_t* source, wchar_t* out, uint8_t width, uint8_t decimals);

// The value right-aligned in a field of width w; the first non-blank
// character, or the start of the buffer when the number had to lose its
// leading characters. Null for a null buffer or a width of 1 or less.
char* numFormatInt32ToString(int32_t value, char* buffer, uint8_t width, uint8_t decimals);
wchar_t* numFormatInt32ToString(int32_t value, wchar_t* buffer, uint8_t width, uint8_t decimals);
char* numFormatUint32ToString(uint32_t value, char* buffer, uint8_t width, uint8_t decimals);
wchar_t* numFormatUint32ToString(uint32_t value, wchar_t* buffer, uint8_t width, uint8_t decimals);

// The digits with thousands separators, not blank-filled; the buffer, or null
// when size is too small for the text and its NUL.
char* numFormatUint64ToString(uint64_t value, char* buffer, uint8_t size);
wchar_t* numFormatUint64ToString(uint64_t value, wchar_t* buffer, uint8_t size);

// The byte count in the unit its magnitude selects (bytes below 1024, then
// KB, MB, GB, TB, PB with two decimals; unit words are messages 15016-15019,
// 15178 and 15179), "number unit" right-aligned in a field of width w; the
// first non-blank character.
char* numFormatUint64ToMegKB(uint64_t bytes, char* buffer, uint8_t width);
wchar_t* numFormatUint64ToMegKB(uint64_t bytes, wchar_t* buffer, uint8_t width);
namespace core {
// The unit message and the value shown (times 100 for all but bytes) that
// numFormatUint64ToMegKB chooses.
int numSizeUnit(uint64_t bytes, uint32_t* shown);
}  // namespace core

// The value with d decimals right-aligned in a buffer of size bytes; the
// first character of the number, or null for a null buffer, a size of 1 or
// less, or a buffer too small. The wide form writes "OUT OF MEMORY" (cut to
// the buffer) when its narrow buffer cannot be had.
char* i64toca(uint64_t value, char* buffer, uint32_t size, uint8_t decimals);
wchar_t* i64toca(uint64_t value, wchar_t* buffer, uint32_t size, uint8_t decimals);

// "%lu" of the value (the buffer holds 11 characters); returns the buffer.
char* ul2a(char* buffer, uint32_t value);
wchar_t* ul2a(wchar_t* buffer, uint32_t value);

// Kilobytes per second as text with two decimals ("0.00" for no time),
// at most size - 1 characters and a NUL.
void numCalcXferRate(uint64_t bytes, double microseconds, char* out, uint32_t size);
void numCalcXferRate(uint64_t bytes, double microseconds, wchar_t* out, uint32_t size);
// Kilobytes per second; 0.0 for no time.
double numCalcOnlyXferRate(uint64_t bytes, double microseconds);
// 100 x sin(1.57 x done / total), done clamped to 0..total: 0 to 99; 0 for a
// total of 0.
uint32_t numCalcXferPercentage(double done, uint32_t total);

// A size typed by the user: a number (0x hexadecimal, leading 0 octal, else
// decimal) and an optional unit letter B, K, M, G, T, P or E (powers of 1024;
// only that one character is looked at). 0, or 109 for a missing or bad text
// or a number too large for its unit (the value is then 0). The wide form
// also gives 102 when memory is short.
int numFormatStringToUint64(const char* text, uint64_t* value);
int numFormatStringToUint64(const wchar_t* text, uint64_t* value);
