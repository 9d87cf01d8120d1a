// Field access to node images and entries (layouts in btree.h). Every integer
// is read and written byte by byte, little-endian, whatever the alignment.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/localdb/btree.h"

namespace localdb {

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v));
  put32(p + 4, uint32_t(v >> 32));
}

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
