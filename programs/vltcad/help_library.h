// The help library: many help pages behind one sorted table of contents.
// 16-bit numbers in host order (little-endian here):
//   0      2       number of members n, signed
//   2      72 * n  the table, sorted by name in ascending byte order
//   after          the members' data at the offsets the entries give
// An entry (dsDirentry_t):
//   0 64 name, zero-terminated   64 2 offset, high half   66 2 offset, low half
//  68 2 length, high half        70 2 length, low half
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr size_t kTocNameSize = 64;
inline constexpr size_t kTocEntrySize = 72;
inline constexpr const char* kDefaultHelpLanguage = "EN_US";
// The file name of the default-language retry fits this area.
inline constexpr size_t kRetryNameArea = 76;

struct dsDirentry_t {
  char name[kTocNameSize];
  uint16_t offsetHigh;
  uint16_t offsetLow;
  uint16_t lengthHigh;
  uint16_t lengthLow;
};
static_assert(sizeof(dsDirentry_t) == kTocEntrySize);

inline uint32_t tocOffset(const dsDirentry_t& e) { return static_cast<uint32_t>(e.offsetHigh) << 16 | e.offsetLow; }
inline uint32_t tocLength(const dsDirentry_t& e) { return static_cast<uint32_t>(e.lengthHigh) << 16 | e.lengthLow; }

// The opened library, positioned after its table, with the table (vltMalloc,
// freed by the caller with vltFree) and its count; null when the library
// cannot be opened, in this language or in EN_US beside it, or when its
// count is negative, its table runs past the file's end or a name has no
// terminator.
FILE* htmlLibOpen(const char* path, dsDirentry_t** table, int16_t* count);
// The member's entry by binary search, or null.
const dsDirentry_t* htmlFindEntry(const char* name, const dsDirentry_t* table, int16_t count);
// strcmp of the name with the entry's name.
int compareToc(const char* name, const dsDirentry_t* entry);
