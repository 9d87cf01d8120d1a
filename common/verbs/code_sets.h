// Character sets of verb fields: the EBCDIC-to-ASCII table and the UCS-2
// network form of wide text (16-bit units, most significant byte first).
// Incomplete: asciitoebcdic, cvtCharSet, Cvt2ClientCS, Cvt2ServerCS and
// Cvt2NfUcs are still missing.
#pragma once

#include <cstdint>

// Indexed by an EBCDIC byte, gives the ASCII byte for it.
extern const uint8_t ebcdictoascii[256];

// The most UCS-2 units Cvt2PsUcs converts: what a verb of 32768 bytes holds.
inline constexpr uint32_t kMaxPsUcsUnits = 16384;

// Reads buffer as 16-bit big-endian UCS-2 units up to a zero unit (at most
// kMaxPsUcsUnits), widens each to a host wide character and writes the
// terminated wide string back over the buffer, which must hold four bytes per
// unit plus the terminator. Null does nothing.
void Cvt2PsUcs(wchar_t* buffer);
