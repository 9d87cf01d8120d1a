// The conversions behind the mixed and the character-aware narrow members of
// the C-string family (cstring.h): fixed temporaries on the stack, so that a
// mixed member allocates nothing, and the walk from a character index back to
// a byte position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

static_assert(sizeof(wchar_t) == 4, "wide strings are 32-bit characters");

// The source name that StrApp and StrDup give the tracked allocator.
inline constexpr const char kAllocSource[] = "DStringUtils";

// Wide temporaries: mbstowcs may write 2303 characters and the temporary is
// then terminated at 2302, so a converted operand keeps at most 2302.
inline constexpr size_t kWideTempSize = 2303;
inline constexpr size_t kWideTempKept = 2302;
// Narrow temporaries of StrCat/StrnCat: 2303 characters at four bytes each.
inline constexpr size_t kNarrowTempBytes = 9212;
// Narrow temporary of StrCmp: 2303 bytes, terminated at 2302.
inline constexpr size_t kCmpTempSize = 2303;
inline constexpr size_t kCmpTempKept = 2302;

// Fills tmp (kWideTempSize units) from narrow text; the characters kept, or
// -1 (tmp then empty) when src is not valid multi-byte text.
long toWideTemp(wchar_t* tmp, const char* src);

// Fills tmp (room for kept + 1 bytes) from wide text with wcstombs limited to
// limit bytes, and terminates it after at most kept bytes; the bytes kept, or
// -1 (tmp then empty) when a character is not representable.
long toNarrowTemp(char* tmp, size_t limit, size_t kept, const wchar_t* src);

// mbrlen with a fresh state (reentrant, unlike mblen): the byte length of the
// character at p, 0 at the terminator, -1 when the bytes start none.
int charBytes(const char* p);

// The byte offset of character number index of valid narrow text s.
size_t byteOffsetOfChar(const char* s, size_t index);

// The wide character that one byte stands for; false when the byte is not a
// character by itself (a lead byte, or invalid).
bool byteToWide(char c, wchar_t* out);

}  // namespace core
