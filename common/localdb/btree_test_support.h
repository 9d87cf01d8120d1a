// Test helpers of the B-tree: an in-memory file system that logs every write,
// truncation and sync (so that a crash at any point, a torn write or the loss
// of unsynced data can be replayed), and a reader of the file format written
// from its tables alone, not from the tree's code.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/localdb/btree_file.h"

namespace localdb::test {

using Bytes = std::vector<uint8_t>;

struct FileOp {
  enum Kind { write, truncate, sync } kind;
  std::string name;
  uint64_t offset = 0;  // the length for a truncation
  Bytes data;
};

class MemFileSystem : public btFileSystem {
 public:
  std::map<std::string, Bytes> files;
  std::vector<FileOp> log;
  int failWriteAt = -1;  // the index in the log at which a write fails (EIO)

  std::unique_ptr<btFile> openFile(const char* name, bool create) override;
  int64_t statSize(const char* name) override {
    auto it = files.find(name);
    if (it == files.end()) {
      errno = ENOENT;
      return -1;
    }
    return int64_t(it->second.size());
  }

  // The file as a crash after the first `ops` entries of the log leaves it,
  // starting from `base`: with unsynced operations kept or dropped, and the
  // last operation (a write) torn after `tornAt` bytes when tornAt >= 0.
  Bytes crashImage(const std::string& name, const Bytes& base, size_t ops, bool keepUnsynced,
                   long tornAt = -1) const {
    Bytes image = base;
    size_t end = ops;
    if (!keepUnsynced) {
      end = 0;
      for (size_t i = 0; i < ops; ++i)
        if (log[i].kind == FileOp::sync && log[i].name == name) end = i + 1;
    }
    for (size_t i = 0; i < end; ++i) {
      const FileOp& op = log[i];
      if (op.name != name) continue;
      if (op.kind == FileOp::truncate) image.resize(op.offset);
      if (op.kind != FileOp::write) continue;
      size_t length = op.data.size();
      if (tornAt >= 0 && i + 1 == end && size_t(tornAt) < length) length = size_t(tornAt);
      if (image.size() < op.offset + length) image.resize(op.offset + length);
      memcpy(image.data() + op.offset, op.data.data(), length);
    }
    return image;
  }
};

class MemFile : public btFile {
 public:
  MemFile(MemFileSystem& fs, std::string name) : fs(fs), name(std::move(name)) {}
  ssize_t readAt(void* buffer, size_t length, uint64_t offset) override {
    const Bytes& b = fs.files[name];
    if (offset >= b.size()) return 0;
    size_t n = std::min<size_t>(length, b.size() - offset);
    memcpy(buffer, b.data() + offset, n);
    return ssize_t(n);
  }
  ssize_t writeAt(const void* buffer, size_t length, uint64_t offset) override {
    if (int(fs.log.size()) == fs.failWriteAt) {
      fs.failWriteAt = -1;  // once
      errno = EIO;
      return -1;
    }
    Bytes& b = fs.files[name];
    if (b.size() < offset + length) b.resize(offset + length);
    memcpy(b.data() + offset, buffer, length);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    fs.log.push_back({FileOp::write, name, offset, Bytes(p, p + length)});
    return ssize_t(length);
  }
  int dataSync() override {
    fs.log.push_back({FileOp::sync, name, 0, {}});
    return 0;
  }
  int truncateTo(uint64_t length) override {
    fs.files[name].resize(length);
    fs.log.push_back({FileOp::truncate, name, length, {}});
    return 0;
  }
  int sizeOf(uint64_t* length) override {
    *length = fs.files[name].size();
    return 0;
  }

 private:
  MemFileSystem& fs;
  std::string name;
};

inline std::unique_ptr<btFile> MemFileSystem::openFile(const char* name, bool create) {
  auto it = files.find(name);
  if (it == files.end() && !create) {
    errno = ENOENT;
    return nullptr;
  }
  if (create) {
    files[name].clear();
    log.push_back({FileOp::truncate, name, 0, {}});
  }
  return std::make_unique<MemFile>(*this, name);
}

// ---- the format reader ----

inline uint32_t rd16(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8); }
inline uint32_t rd32(const Bytes& b, size_t at) { return rd16(b, at) | rd16(b, at + 2) << 16; }
inline uint64_t rd64(const Bytes& b, size_t at) { return rd32(b, at) | uint64_t(rd32(b, at + 4)) << 32; }

struct SlotInfo {
  uint64_t offset;
  uint32_t nodeSize, slotLength, state;
  int32_t subscript;
};

struct NodeInfo {
  int count;
  std::vector<std::string> keys;
  std::vector<int32_t> branches;
};

// What a file holds, as its tables describe it. error is empty when every
// rule holds.
struct TreeFile {
  std::string error;
  uint32_t state = 0, root = 0, indexArraySize = 0, currentIXCount = 0;
  std::vector<SlotInfo> slots;
  std::map<int32_t, NodeInfo> nodes;  // by subscript
  std::map<std::string, Bytes> records;
  std::vector<int> levelCounts;  // nodes per level, root first
};

// Reads a closed file of records of dataSize bytes; checks the control
// record, the slot chain and headers, subscripts, every node's layout, the
// entry layout, the counts (5 to 10 outside the root), branches and the key
// order across the tree.
inline TreeFile readTreeFile(const Bytes& b, uint16_t dataSize) {
  TreeFile t;
  auto fail = [&](const std::string& why) {
    if (t.error.empty()) t.error = why;
    return t;
  };
  if (b.size() < 2084) return fail("shorter than the control record");
  if (rd16(b, 0) != 0xABCD || b[2] != 2 || b[3] != 2) return fail("control record magic or version");
  t.state = rd32(b, 4);
  t.root = rd32(b, 8);
  t.indexArraySize = rd32(b, 12);
  t.currentIXCount = rd32(b, 16);
  uint32_t lastIndex = rd32(b, 20);
  uint64_t lastNDRec = rd64(b, 24);
  if (rd16(b, 32) != 0 || rd16(b, 34) != dataSize) return fail("key or data length");
  if (t.indexArraySize % 500 != 0 || t.currentIXCount > t.indexArraySize) return fail("index array size");
  std::map<int32_t, SlotInfo> bySub;
  size_t at = 2084;
  while (b.size() - at >= 20) {
    SlotInfo s{at, rd32(b, at + 4), rd32(b, at + 8), rd32(b, at + 12), int32_t(rd32(b, at + 16))};
    if (rd32(b, at) != 0xABCD) return fail("slot magic at " + std::to_string(at));
    if (s.slotLength < 20 || s.slotLength > b.size() - at) return fail("slot length at " + std::to_string(at));
    if (s.state > 1) return fail("slot state");
    if (s.subscript < 1 || uint32_t(s.subscript) >= t.currentIXCount) return fail("slot subscript range");
    if (!bySub.emplace(s.subscript, s).second) return fail("subscript seen twice");
    if (s.state == 0 && (s.nodeSize < 68 || s.nodeSize > s.slotLength)) return fail("node size");
    t.slots.push_back(s);
    at += s.slotLength;
  }
  if (at != b.size()) return fail("bytes behind the last slot");
  if (t.slots.empty() || t.slots.back().subscript != int32_t(lastIndex) || t.slots.back().offset != lastNDRec)
    return fail("lastIndex or lastNDRec");
  // Walk the tree from the root, checking every node and the key order.
  std::string previousKey;
  bool haveKey = false;
  int leafDepth = -1;
  std::map<int32_t, bool> seen;
  std::function<bool(int32_t, int)> walk = [&](int32_t sub, int depth) -> bool {
    auto it = bySub.find(sub);
    if (it == bySub.end() || it->second.state != 0) return fail("branch to no node " + std::to_string(sub)), false;
    if (seen[sub]) return fail("node reached twice"), false;
    seen[sub] = true;
    const SlotInfo& s = it->second;
    size_t base = s.offset;
    NodeInfo n;
    n.count = int(rd16(b, base + 20));
    if (n.count > 10) return fail("count above 10"), false;
    if (sub != int32_t(t.root) && n.count < 5) return fail("count below 5 outside the root"), false;
    if (rd16(b, base + 22) != 0) return fail("nonzero pad"), false;
    for (int i = 0; i < 11; ++i) n.branches.push_back(int32_t(rd32(b, base + 24 + 4 * i)));
    bool leaf = n.branches[0] == 0;
    for (int i = 0; i < 11; ++i)
      if ((n.branches[i] != 0) != (!leaf && i <= n.count)) return fail("branch pattern"), false;
    size_t e = base + 68;
    std::vector<std::string> keys;
    for (int i = 0; i < n.count; ++i) {
      if (e + 4 > base + s.nodeSize) return fail("entry past node size"), false;
      uint32_t len = rd16(b, e), keyField = rd16(b, e + 2);
      if (keyField < 5) return fail("key field length"), false;
      uint32_t keyLength = keyField - 4;
      if (len % 2 != 0 || len != ((keyLength + dataSize + 9) & ~1u)) return fail("entry length"), false;
      if (e + len > base + s.nodeSize) return fail("entry past node size"), false;
      std::string key(reinterpret_cast<const char*>(&b[e + 4]), keyLength);
      if (key.find('\0') != std::string::npos || b[e + 4 + keyLength] != 0 || b[e + 5 + keyLength] != 0)
        return fail("key and its NUL"), false;
      for (size_t p = e + 6 + keyLength + dataSize; p < e + len; ++p)
        if (b[p] != 0) return fail("padding not zero"), false;
      keys.push_back(key);
      n.keys.push_back(key);
      e += len;
    }
    if (e != base + s.nodeSize) return fail("entries do not end at nodeSize"), false;
    if ((int)t.levelCounts.size() <= depth) t.levelCounts.resize(depth + 1);
    t.levelCounts[depth]++;
    if (leaf && leafDepth >= 0 && depth != leafDepth) return fail("leaves at different depths"), false;
    if (leaf) leafDepth = depth;
    size_t entry = base + 68;
    for (int i = 0; i <= n.count; ++i) {
      if (!leaf && !walk(n.branches[i], depth + 1)) return false;
      if (i == n.count) break;
      const std::string& key = keys[i];
      if (haveKey && !(previousKey < key)) return fail("keys out of order at " + key), false;
      previousKey = key;
      haveKey = true;
      uint32_t keyLength = uint32_t(key.size());
      t.records[key] = Bytes(b.begin() + long(entry + 6 + keyLength), b.begin() + long(entry + 6 + keyLength + dataSize));
      entry += rd16(b, entry);
    }
    t.nodes[sub] = n;
    return true;
  };
  if (!walk(int32_t(t.root), 0)) return t;
  for (const SlotInfo& s : t.slots)
    if (s.state == 0 && !seen[s.subscript]) return fail("node slot not in the tree");
  return t;
}

}  // namespace localdb::test
