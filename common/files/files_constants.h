// Constants of the file subsystem that were chosen once and must not change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace files {

// fileSpec_t and volSpec_t are laid out by this build for 64-bit pointers: the
// fields follow each other in their documented order with the compiler's
// natural alignment. After the documented fields the file specification
// carries one word of this system's own, the operand parser's system-object
// mark (`bIsSystemObject`), which both copy operations carry.

// Block size in KB of the pool of a record created with a pool of its own.
inline constexpr int kFileSpecPoolKB = 4;
// The smallest pool block size, used by volSpec_t.
inline constexpr int kVolSpecPoolKB = 2;

// A wide name is converted to the local code set in a buffer sized from the
// name itself (the longest multibyte form of each character and a NUL); a
// name that does not convert gives 109 from its setter and changes nothing.
inline constexpr int kRcWideNameNotConverted = 109;

}  // namespace files
