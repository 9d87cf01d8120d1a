// The include/exclude pattern compiler and matcher: a pattern text becomes a
// match program once, when its statement is read, and the program is run
// against full path names (wide characters) as often as needed.
//
// Match program, 32-bit words in host order:
//   word 0      header: int16 minimum name length, then int16 number of
//               backtracking items (star and directory wildcard), in memory order
//   items       code word, then its words:
//     0   end of program
//     4   directory wildcard (zero or more whole directories)
//     8   star (any run within one path component)
//     16  volume prefix (reserved, never produced)
//     32  one character other than the directory delimiter
//     64  class: count N, range mask, N members (bit 0x80000000 >> k set
//         when members k and k+1 are the ends of a range; k below 32)
//     128 literal run: count N, N characters
//
// Every call is reentrant; programs and sets are only read while matching.
#pragma once

#include <atomic>
#include <cstdint>
#include <cwchar>

// Special-character set: fourteen 32-bit words in this order.
struct specialchars {
  uint32_t singleWild;     // '?'
  uint32_t anyWild;        // '*'
  uint32_t dirDelim;       // '/'
  uint32_t volDelim;       // 0 = none
  uint32_t classOpen;      // '['
  uint32_t rangeMark;      // '-'
  uint32_t classClose;     // ']'
  uint32_t classEscape;    // '\'
  uint32_t dirWild;        // '.', written three times
  uint32_t shareFirst;     // '\'
  uint32_t shareSecond;    // '\'
  uint32_t volDisplay;     // '*'
  uint32_t widenRelative;  // 1: a relative pattern matches in any directory
  uint32_t setNumber;      // 12, 21, 20, 22, 23 or 24
};
static_assert(sizeof(specialchars) == 14 * 4);

inline constexpr uint32_t kMxEnd = 0;
inline constexpr uint32_t kMxDirWild = 4;
inline constexpr uint32_t kMxStar = 8;
inline constexpr uint32_t kMxVolume = 16;
inline constexpr uint32_t kMxOneChar = 32;
inline constexpr uint32_t kMxClass = 64;
inline constexpr uint32_t kMxLiteral = 128;

inline constexpr int kMxRcNoMemory = 102;
inline constexpr int kMxRcBadParm = 109;
inline constexpr int kMxRcTooLong = 146;
inline constexpr int kMxRcUnterminated = 147;
inline constexpr int kMxRcDirWildNoDelimAfter = 148;
inline constexpr int kMxRcDirWildNoDelimBefore = 149;

// Selector byte of mxCompile that asks for set 24 (NAS statements).
inline constexpr unsigned char kMxSelectNas = '-';

// 1 at start-up; the client API library clears it when its caller asks for
// case-sensitive matching. Only matters for names on file systems that are
// not case-sensitive.
extern std::atomic<int> APIcaseInSensitive;

// Fills *set for the set number: 0, or 109 (set untouched) for an unknown
// number or a null set.
int mxSetSpecialChars(int setNumber, specialchars* set);

// Compiles pattern into buf (bufSize bytes) and stores the program length in
// bytes. *set is replaced by set 24 when selector is '-', else by set 12 (it
// may be null). 0, 146 (does not fit), 147, 148, 149; on failure buf is
// partly written.
int mxCompile(const wchar_t* pattern, void* buf, int bufSize, int* progLen, specialchars* set,
              unsigned char selector);
// As above, the pattern in the process code page; 102 when the wide copy
// cannot be obtained, 109 when the pattern holds bytes that start no character.
int mxCompile(const char* pattern, void* buf, int bufSize, int* progLen, specialchars* set,
              unsigned char selector);

namespace options {
// The narrow form for a pattern the caller knows to be ASCII (AsciiLength,
// token_scan.h): its bytes are its characters, so it compiles as it stands.
int mxCompileAscii(const char* pattern, void* buf, int bufSize, int* progLen, specialchars* set,
                   unsigned char selector);
}  // namespace options

// 1 when the whole name matches the program, else 0. caseSensitive is 1 when
// the name's file system is case-sensitive.
int mxMatch(const void* program, const wchar_t* name, const specialchars& set, int caseSensitive);
// As above, the name in the process code page, converted whole whatever its
// length; a name that cannot be converted whole does not match.
int mxMatch(const void* program, const char* name, const specialchars& set, int caseSensitive);

// 1 when the name could be the beginning of a name that the program matches
// (an empty name always could), else 0.
int partialMatch(const void* program, const wchar_t* name, const specialchars& set,
                 int caseSensitive);
int partialMatch(const void* program, const char* name, const specialchars& set,
                 int caseSensitive);

// Writes the pattern text of the program into out (outSize bytes, four
// counted per character and terminator). 0, 102, 109 (not an item code), 146
// (too long; out untouched).
int mxDisplayPattern(const void* program, char* out, int outSize);
