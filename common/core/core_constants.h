// Constants of the core runtime that were chosen once and must not change:
// stored files and the peers of the client depend on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// Tracked blocks: the guard value stands before and after the caller's bytes.
// The header is 16 bytes so that caller addresses keep the C heap's 16-byte
// alignment: total block size (64 bits), 4 spare bytes, then the front guard
// immediately before the caller's bytes. The trailer guard follows the
// caller's bytes without alignment.
inline constexpr uint32_t kGuardValue = 0xABCDDCBA;
inline constexpr size_t kTrackedHeaderSize = 16;
inline constexpr size_t kTrackedTrailerSize = 4;
inline constexpr size_t kTrackedOverhead = kTrackedHeaderSize + kTrackedTrailerSize;

// Memory pools: items round up to 8 bytes and chunk headers take 16, so that
// pointers kept inside pool items are aligned. The pool table grows in steps
// of 520 entries (TEST_MEMPOOLSIZE overrides the step).
inline constexpr size_t kPoolItemRounding = 8;
inline constexpr size_t kPoolChunkHeaderSize = 16;
inline constexpr int kPoolTableGrowth = 520;
inline constexpr size_t kPoolMinChunkSize = 2048;

// Hash tables: a table created with 0 buckets gets this many.
inline constexpr uint32_t kHashDefaultBuckets = 499;

// Mul64 stores 1 in its flag when the product did not fit in 64 bits, else 0.
inline constexpr uint16_t kMul64Overflow = 1;

// Installation directory used when VLT_DIR is unset or empty.
inline constexpr const char* kDefaultInstallDir = "/opt/morvane/kvd/client/ba/bin";

// Stanza files: the buffer that receives a value with its environment
// references expanded (a value is at most 1060 characters before). A last
// line without a line end is read as a line, not as a line that is too long.
inline constexpr size_t kStanzaExpandBufferSize = 8192;

// The ranged getInt of the data server stores the maximum for a value above
// the maximum, as it stores the minimum for one at or below the minimum.
inline constexpr bool kDcgRangedGetIntClampsToMaximum = true;

}  // namespace core
