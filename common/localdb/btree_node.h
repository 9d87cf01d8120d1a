// Field access to node images and entries (layouts in btree.h), through the
// little-endian readers and writers of common/core.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
// Lays out the entry of key (keyLength bytes) and its record in entry, which
// holds datumLength(keyLength, dataSize) bytes.
inline void makeDatum(uint8_t* entry, const char* key, size_t keyLength, const void* data, uint32_t dataSize) {
  uint32_t length = datumLength(keyLength, dataSize);
  memset(entry, 0, length);
  put16(entry, uint16_t(length));
  put16(entry + 2, uint16_t(keyLength + 4));
  memcpy(entry + 4, key, keyLength);
  memcpy(entry + 6 + keyLength, data, dataSize);
}

// A running pack: one node being filled per level, the root's first. A node
// gets its subscript and its slot only when it is complete and written.
struct packLevel {
  inmemNode* node = nullptr;
  uint64_t records = 0;    // records of this node's subtree
  int height = 1;          // 1 for a leaf
  int entries = 0;         // entries this node gets
  uint64_t childBase = 0;  // child j holds childBase records, one more while j < childExtra
  uint64_t childExtra = 0;
  int children = 0;        // children written so far
};

struct btPack {
  uint64_t count = 0;  // records announced
  uint64_t added = 0;
  bool failed = false;
  int32_t root = 0;  // the root's subscript once it is written
  std::vector<packLevel> levels;
  std::string lastKey;
  std::vector<uint8_t> entry;
  // Node images written to the file as one write from pendingAt on.
  std::vector<uint8_t> pending;
  uint64_t pendingAt = 0;
  ~btPack();  // frees the nodes never written
};

}  // namespace localdb
