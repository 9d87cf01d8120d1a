// Character sets of verb fields: the conversion tables between ASCII (the
// client's set) and EBCDIC, and the UCS-2 network form of wide text (16-bit
// units, most significant byte first).
//
// The wildcard bytes 0x18 (match any string) and 0x19 (match one character)
// are never converted, whatever the direction.
#pragma once

#include <cstdint>

// Character sets a server can announce; 0 stands for none.
inline constexpr uint8_t CS_NONE = 0;
inline constexpr uint8_t CS_ASCII = 21;
inline constexpr uint8_t CS_EBCDIC = 22;

// Indexed by an EBCDIC byte, gives the ASCII byte for it.
extern const uint8_t ebcdictoascii[256];
// Indexed by an ASCII byte, gives the EBCDIC byte: the inverse of
// ebcdictoascii, except that ASCII 0x0A (which both EBCDIC 0x15 and 0x25
// give) and ASCII 0xB4 (which no EBCDIC byte gives) map to 0x15.
extern const uint8_t asciitoebcdic[256];

// Converts length bytes in place between two character sets. Equal sets do
// nothing; a pair other than 21 and 22 leaves the bytes as they are and
// writes a trace line, so such a field travels unconverted.
void cvtCharSet(uint8_t from, uint8_t to, uint8_t* buffer, uint32_t length);
// Whole buffers from or to a server of character set cs: converted only when
// cs is EBCDIC (22).
void Cvt2ClientCS(uint8_t cs, uint8_t* buffer, uint32_t length);
void Cvt2ServerCS(uint8_t cs, uint8_t* buffer, uint32_t length);

// The most UCS-2 units Cvt2PsUcs converts: what a verb of 32768 bytes holds.
inline constexpr uint32_t kMaxPsUcsUnits = 16384;

// Reads buffer as 16-bit big-endian UCS-2 units up to a zero unit (at most
// kMaxPsUcsUnits), widens each to a host wide character and writes the
// terminated wide string back over the buffer, which must hold four bytes per
// unit plus the terminator. Null does nothing.
void Cvt2PsUcs(wchar_t* buffer);
// Turns the wide string in place into UCS-2 big-endian units (the low 16 bits
// of each character), its terminator included, packed at the start of the
// buffer. The first form stages the units in work (two bytes per character
// and the terminator); the second allocates its own: 0, or 102 when it
// cannot. Null does nothing.
void Cvt2NfUcs(wchar_t* str, uint8_t* work);
int Cvt2NfUcs(wchar_t* str);
// Swaps the two low bytes of every wide character of the string in place.
void Cvt2LocalUcs(wchar_t* str);
