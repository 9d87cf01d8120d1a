// Field access to node images and entries (layouts in btree.h), through the
// little-endian readers and writers of common/core.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/core/little_endian.h"
#include "common/localdb/btree.h"

namespace localdb {

using core::get16;
using core::get32;
using core::get64;
using core::put16;
using core::put32;
using core::put64;

// Slot header and node fields, by offset in the image.
constexpr uint32_t kHdrMagic = 0;
constexpr uint32_t kHdrNodeSize = 4;
constexpr uint32_t kHdrSlotLength = 8;
constexpr uint32_t kHdrState = 12;
constexpr uint32_t kHdrSubscript = 16;
constexpr uint32_t kNodeCount = 20;
constexpr uint32_t kNodeBranches = 24;

// Control record fields.
constexpr uint32_t kCtlMagic = 0;
constexpr uint32_t kCtlVersMaj = 2;
constexpr uint32_t kCtlVersMin = 3;
constexpr uint32_t kCtlState = 4;
constexpr uint32_t kCtlRoot = 8;
constexpr uint32_t kCtlIndexSize = 12;
constexpr uint32_t kCtlIXCount = 16;
constexpr uint32_t kCtlLastIndex = 20;
constexpr uint32_t kCtlLastNDRec = 24;
constexpr uint32_t kCtlKeyLen = 32;
constexpr uint32_t kCtlDataLen = 34;

inline uint8_t* img(inmemNode* node) { return reinterpret_cast<uint8_t*>(node) + sizeof(inmemNode); }
inline const uint8_t* img(const inmemNode* node) {
  return reinterpret_cast<const uint8_t*>(node) + sizeof(inmemNode);
}
inline uint32_t nodeSizeOf(const inmemNode* n) { return get32(img(n) + kHdrNodeSize); }
inline void setNodeSize(inmemNode* n, uint32_t v) { put32(img(n) + kHdrNodeSize, v); }
inline int countOf(const inmemNode* n) { return get16(img(n) + kNodeCount); }
inline void setCount(inmemNode* n, int v) { put16(img(n) + kNodeCount, uint16_t(v)); }
inline int32_t branchOf(const inmemNode* n, int i) { return int32_t(get32(img(n) + kNodeBranches + 4 * i)); }
inline void setBranch(inmemNode* n, int i, int32_t v) { put32(img(n) + kNodeBranches + 4 * i, uint32_t(v)); }
inline int32_t subscriptField(const inmemNode* n) { return int32_t(get32(img(n) + kHdrSubscript)); }
inline uint8_t* firstEntry(inmemNode* n) { return img(n) + kBtNodeBaseSize; }

inline uint16_t entryLen(const uint8_t* e) { return get16(e); }
inline uint8_t* entryAt(inmemNode* n, int position) {
  uint8_t* e = firstEntry(n);
  for (int i = 0; i < position; ++i) e += entryLen(e);
  return e;
}
inline const char* entryKey(const uint8_t* e) { return reinterpret_cast<const char*>(e + 4); }
inline const uint8_t* entryData(const uint8_t* e) { return e + 2 + get16(e + 2); }
// The entry length of a key of keyLength bytes with dataSize bytes of data.
inline uint32_t datumLength(size_t keyLength, uint32_t dataSize) {
  return uint32_t((keyLength + dataSize + 9) & ~size_t(1));
}

}  // namespace localdb
