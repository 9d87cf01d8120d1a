// Text helpers for file names: shortening a path for display, comparing
// file-space names, choosing how a root path is printed, stripping blanks,
// single-byte text to and from two-byte big-endian units, and the case mask
// with which names are stored on a server that ignores case.
//
// Narrow text in the current locale throughout; every member is reentrant.
//
// Case mask (written by UpperCase, read by MixCase):
//   byte 0, bits 0-1   mode: 0 the name had no lower-case letter (nothing to
//                      restore), 1 per-character bits follow, 2 every letter
//                      was lower case
//   byte 0 bits 2-7, then bits 0-7 of each following byte
//                      mode 1: one bit per cased one-byte character of the
//                      name in order, least significant bit first; 1 = it was
//                      lower case
// A cased character takes one byte and is a letter, or changes under ToLower.
// Multi-byte characters take no bit. The mask length counts byte 0 and every
// byte that holds a bit; it is 1 in modes 0 and 2.
#pragma once

#include <cstdint>

// Shortens a path longer than maxLength bytes, in place, by putting "..." in
// place of directories in its middle ("/a/bbbb/cccc/dddd/eeee" with 16 gives
// "/a/.../dddd/eeee"). A path that cannot be shortened so is left as it is.
void strCompressPathName(char* path, int maxLength);

// Ends the text after its last character that is not white space.
void strStripTrailingSpaces(char* text);
// The first character that is not white space (the terminator when there is
// none); null for null.
char* strStripLeadingSpaces(char* text);
const char* strStripLeadingSpaces(const char* text);

// StrCmp of two file names (TR_MAC_DETAIL traces the call).
int strStrCmpFS(const char* a, const char* b);
int strStrCmpFS(const char* a, const wchar_t* b);
// StrCmp when caseSensitive is 1, else StriCmp.
int strStrCmpFS(const char* a, const char* b, int caseSensitive);
// StrCmp of the first n bytes of a, as a whole string, with the whole of b
// (TR_FS traces the call).
int strStrnCmpFS(const char* a, const char* b, int n);

// What to print behind a file-space name: "" for a null path; the path when
// fsName is present, not empty and does not begin with "/"; otherwise "" for
// the path "/" and the path itself for any other. The arguments work alike
// when the first is a file-space name and the second a high-level name.
const char* strCheckRoot(const char* path, const char* fsName);

// Writes each byte of text, up to its terminator, as a big-endian two-byte
// unit (0x00, then the byte) into dst, stopping before a unit that would pass
// dstSize; *resultLen receives the bytes written. length is not used: the
// text ends at its terminator.
void strLocalToUcs(const char* text, int length, char* dst, int dstSize, int* resultLen);
// Takes the low (second) byte of each two-byte unit of the first length bytes
// of units (an odd last byte is ignored), at most dstSize - 1 of them, and
// terminates dst; *resultLen receives the bytes written before the terminator.
void strUcsToLocal(const char* units, int length, char* dst, int dstSize, int* resultLen);

// Replaces the byte from by to where it is a character of its own, in at
// most count characters of text.
void strConvertChar(char* text, char from, char to, int count);

// Upper-cases the name in place and writes its case mask; returns the mask
// length, also stored in *maskLength when that is given. The mask needs room
// for the length that mode 1 would give: 1 + (2 + cased characters - 1) / 8
// bytes; no byte past it is written. The flag has no effect.
int UpperCase(char* name, uint8_t* mask, int* maskLength, int flag);
// Restores the case of an upper-cased name from its mask; bits past
// maskLength bytes count as 0. Mode 2 lower-cases with StrLower when flag is
// 0, byte by byte with ToLower otherwise.
void MixCase(char* name, const uint8_t* mask, int maskLength, int flag);
