// Base64 (the standard alphabet, "=" pads, no line breaks) for byte strings
// that travel inside XML elements, such as enciphered option values.
#pragma once

#include <string>

// The 64 characters of the standard alphabet, then the pad "=" at 64.
extern const char* const _cpBase64Encoding;

// Encodes len bytes into out. capacity: in, the size of out; out, the number
// of characters written (without the NUL that follows them). Needs room for at
// least len bytes and for four characters per group of three plus five;
// otherwise returns -1 and writes nothing. 0 on success.
int Base64Encode(const char* in, int len, char* out, int& capacity);

// Decodes len characters into out, followed by a NUL that is not counted.
// Characters outside the alphabet are skipped; a last group yields as many
// bytes as its pads leave (none "=" three, one "=" two, "==" one). Needs room
// for len characters and for three bytes per group of four plus the NUL;
// otherwise returns -1 and writes nothing. 0 on success.
int Base64Decode(const char* in, int len, char* out, int& capacity);

// The string wrappers size their own buffers and never fail.
bool ConvertStringToBase64(std::string& text);
bool ConvertBinaryToBase64(const char* bytes, int len, std::string& result);
// The decoded text ends at its first zero byte.
bool ConvertBase64ToString(std::string& text);
// Zeroes buffer over len and decodes into it; false when the buffer is too
// small. len then holds the number of bytes decoded.
bool ConvertBase64ToBinary(std::string text, char* buffer, int& len);
