// Packing a new tree from records in key order: each node is filled in
// memory, written once when it is complete, and its slot is exactly its size,
// placed behind the slot written before it. The records arrive one at a time
// (the source is a walk of another tree), so only one node per level is held.
//
// The shape. A subtree of height h holds at most 11^h - 1 records (every node
// full) and, outside the root, at least 6^h - 1 (every node at 5). A node of
// height h over n records takes the fewest entries c that let its c + 1
// children hold the other n - c records (c = n / 11^(h-1)), at least 5 (at
// least 1 in the root), and shares those records evenly among the children:
// each child then lies within its own bounds, so every node but the root ends
// with 5 to 10 entries and all leaves at one depth.
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/localdb/btree.h"
#include "common/localdb/btree_node.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

using namespace localdb;

namespace {

// 11^18 - 1 records fit in 64 bits; no count asks for more levels.
constexpr int kPackMaxHeight = 18;

// Images gathered into one write.
constexpr size_t kPackWriteBytes = 256 * 1024;

// The most records a subtree of this height holds: 11^height - 1.
uint64_t mostRecords(int height) {
  uint64_t most = 0;
  for (int h = 0; h < height; ++h) most = most * (kBtMaxEntries + 1) + kBtMaxEntries;
  return most;
}

int packHeight(uint64_t records) {
  int height = 1;
  while (height < kPackMaxHeight && records > mostRecords(height)) ++height;
  return height;
}

packLevel makeLevel(uint64_t records, int height, bool root) {
  packLevel level;
  level.records = records;
  level.height = height;
  if (height == 1) {
    level.entries = int(records);
    return level;
  }
  uint64_t entries = records / (mostRecords(height - 1) + 1);
  uint64_t least = root ? 1 : kBtMinEntries;
  if (entries < least) entries = least;
  level.entries = int(entries);
  uint64_t childRecords = records - entries;
  level.childBase = childRecords / (entries + 1);
  level.childExtra = childRecords % (entries + 1);
  return level;
}

}  // namespace

btPack::~btPack() {
  for (packLevel& level : levels) vltFree(level.node, __FILE__, __LINE__);
}

int bTree::packFail(int error) {
  if (error != 0) dbErrno = error;
  if (pack) pack->failed = true;
  return -1;
}

int bTree::packBegin(uint64_t count) {
  uint64_t fileSize = 0;
  inmemNode* root = rootNode();
  // Only a tree opened new and never written: one empty root in memory and
  // nothing behind the control record.
  if (!file || walking || pack || ctrl32(kCtlIXCount) != 2 || root == nullptr || countOf(root) != 0 ||
      file->sizeOf(&fileSize) != 0 || fileSize != kBtCtrlRecSize || count > mostRecords(kPackMaxHeight)) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "packBegin(): the tree is not new and empty.\n");
    dbErrno = 22;
    return -1;
  }
  freeAll();
  setCtrl32(kCtlIndexSize, 0);
  setCtrl32(kCtlIXCount, 0);
  newNDLast = kBtCtrlRecSize;
  // Until the pack ends, a close leaves the file saying open.
  opFailed = true;
  pack = std::make_unique<btPack>();
  pack->count = count;
  pack->levels.push_back(makeLevel(count, packHeight(count), true));
  pack->levels.back().node = dbCalloc(__FILE__, __LINE__, 0);
  if (pack->levels.back().node == nullptr) return packFail(12);
  int rc = packDescend();
  if (rc == 0 && pack->levels.back().entries == 0) rc = packComplete();  // no records: an empty root
  return rc == 0 ? 0 : packFail(0);
}

// From a node whose next part is a child, down to the leaf that takes the
// next record.
int bTree::packDescend() {
  for (;;) {
    packLevel& top = pack->levels.back();
    if (top.height == 1 || top.children != countOf(top.node)) return 0;
    uint64_t records = top.childBase + (uint64_t(top.children) < top.childExtra ? 1 : 0);
    packLevel child = makeLevel(records, top.height - 1, false);
    child.node = dbCalloc(__FILE__, __LINE__, 0);
    if (child.node == nullptr) return 12;
    pack->levels.push_back(child);
  }
}

// Writes the complete node on top and every parent it completes; the first
// parent still short of children takes the next record.
int bTree::packComplete() {
  for (;;) {
    int32_t subscript = 0;
    int rc = packWrite(pack->levels.back().node, &subscript);
    pack->levels.back().node = nullptr;
    pack->levels.pop_back();
    if (rc != 0) return rc;
    if (pack->levels.empty()) {
      pack->root = subscript;
      return 0;
    }
    packLevel& parent = pack->levels.back();
    setBranch(parent.node, parent.children, subscript);
    parent.children += 1;
    if (parent.children <= parent.entries) return 0;
  }
}

// Gives the node its subscript and the slot behind the last one, of exactly
// its size, and queues its image; the node is freed.
int bTree::packWrite(inmemNode* node, int32_t* subscript) {
  int32_t s = addIndexEntry();
  if (s == 0) {
    vltFree(node, __FILE__, __LINE__);
    return 12;
  }
  uint32_t size = nodeSizeOf(node);
  uint8_t* image = img(node);
  put32(image + kHdrSlotLength, size);
  put32(image + kHdrState, 0);
  put32(image + kHdrSubscript, uint32_t(s));
  indexNode& e = indexArray[s];
  e.nodePos = newNDLast;
  e.nodeSize = size;
  e.slotLength = size;
  e.btNodeState = empty;
  e.node = nullptr;
  if (pack->pending.empty()) pack->pendingAt = newNDLast;
  pack->pending.insert(pack->pending.end(), image, image + size);
  vltFree(node, __FILE__, __LINE__);
  setCtrl32(kCtlLastIndex, uint32_t(s));
  setLastNDRec(newNDLast);
  newNDLast += size;
  *subscript = s;
  return pack->pending.size() >= kPackWriteBytes ? packFlush() : 0;
}

int bTree::packFlush() {
  if (pack->pending.empty()) return 0;
  int rc = RealWriteEx(pack->pendingAt, pack->pending.data(), pack->pending.size());
  pack->pending.clear();
  return rc;
}

int bTree::packAdd(const char* key, const void* data) {
  if (!pack || pack->failed || pack->levels.empty() || pack->added >= pack->count || key == nullptr ||
      *key == '\0' || data == nullptr) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "packAdd(): no pack or a record beyond its count.\n");
    return packFail(22);
  }
  size_t keyLength = strlen(key);
  // Both length fields of an entry are 16 bits; the keys must rise strictly.
  if (keyLength + dataSize + 9 > 0xFFFF || (pack->added > 0 && StrCmp(key, pack->lastKey.c_str()) <= 0)) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "packAdd(): key '%s' out of order or too long.\n", key);
    return packFail(22);
  }
  pack->entry.resize(datumLength(keyLength, dataSize));
  makeDatum(pack->entry.data(), key, keyLength, data, dataSize);
  packLevel& top = pack->levels.back();
  if (InsertDatum(top.node, countOf(top.node), pack->entry.data()) != 0) return packFail(12);
  pack->lastKey.assign(key, keyLength);
  pack->added += 1;
  int rc = top.height == 1 ? (countOf(top.node) == top.entries ? packComplete() : 0) : packDescend();
  return rc == 0 ? 0 : packFail(0);  // the step set the last error
}

int bTree::packEnd() {
  if (!pack || pack->failed || pack->added != pack->count || !pack->levels.empty()) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BTREEDB, "packEnd(): the pack is not complete.\n");
    return packFail(22);
  }
  if (packFlush() != 0) return packFail(0);
  setCtrl32(kCtlRoot, uint32_t(pack->root));
  if (WriteCtrlRec() != 0) return packFail(0);
  pack.reset();
  // The root is read back as any open reads it: a node the pack wrote wrong
  // fails here, not at the next open.
  inmemNode* root = ensureRoot();
  held.clear();
  if (root == nullptr) return -1;
  opFailed = false;
  return 0;
}
