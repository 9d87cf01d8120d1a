// Showing a byte string in trace output: as text (ASCII or EBCDIC) or in
// hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// How PrintStr shows the bytes; any value other than these is shown as text.
typedef int CharForm;
inline constexpr CharForm kCharFormEbcdic = 0;    // EBCDIC bytes shown as text
inline constexpr CharForm kCharFormAscii = 1;     // text
inline constexpr CharForm kCharFormHex = 2;       // "%.2X" per byte
inline constexpr CharForm kCharFormHexGroups = 3; // hex, a blank every 4 bytes, 32 bytes a line
inline constexpr CharForm kCharFormAuto = 4;      // text when every character is one byte, else hex

// Text shows a printable byte with "%c" and any other as "."; EBCDIC bytes are
// first translated through ebcdictoascii. Form 3 writes a blank before each
// byte whose index is a nonzero multiple of 4 and a line feed after that blank
// when it completes 8 groups. A count below 1 prints nothing. SwitchProcess is
// called after every byte.
void PrintStr(FILE* stream, const uint8_t* bytes, int count, CharForm form);

// The same into text, which is terminated. It needs 2 x count + 1 bytes, and
// for form 3 another (count - 1) / 4 + (count - 1) / 32.
void PrintStrToBuf(char* text, const uint8_t* bytes, int count, CharForm form);

// The bytes PrintStrToBuf writes for count bytes in this form, without the
// terminator (an upper bound for the text forms).
size_t PrintStrSize(int count, CharForm form);
