// Packing a new tree: the file it leaves, read by the format reader, holds
// every record with no free slot, each node written once at its final size;
// the packed file opens and takes further changes like any other; a pack
// used wrongly or cut short never leaves a file that claims to be clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "common/localdb/btree.h"
#include "common/localdb/btree_test_support.h"

namespace {

using localdb::test::Bytes;
using localdb::test::FileOp;
using localdb::test::MemFileSystem;
using localdb::test::readTreeFile;
using localdb::test::TreeFile;

constexpr uint16_t kData = 12;

// Keys of varying length, so that node sizes differ, in ascending order.
std::string keyOf(uint64_t i) {
  char key[48];
  snprintf(key, sizeof key, "key%08llu%.*s", static_cast<unsigned long long>(i), int(i % 9), "abcdefghi");
  return key;
}

Bytes recordOf(uint64_t i) {
  Bytes r(kData);
  for (size_t j = 0; j < r.size(); ++j) r[j] = uint8_t(i * 31 + j * 7 + 1);
  return r;
}

class QuietTree : public bTree {
 public:
  QuietTree() : bTree(kData, 0) {}
  int walkCallback(const char*, const void*) override { return 0; }
};

class BtreePack : public ::testing::Test {
 protected:
  MemFileSystem fs;

  // Packs count records into "t" and closes it.
  std::map<std::string, Bytes> pack(uint64_t count) {
    std::map<std::string, Bytes> records;
    QuietTree tree;
    tree.setFileSystem(&fs);
    EXPECT_EQ(tree.openBtDb("t", 1), 0);
    EXPECT_EQ(tree.packBegin(count), 0);
    for (uint64_t i = 0; i < count; ++i) {
      Bytes r = recordOf(i);
      EXPECT_EQ(tree.packAdd(keyOf(i).c_str(), r.data()), 0) << i;
      records[keyOf(i)] = r;
    }
    EXPECT_EQ(tree.packEnd(), 0);
    int rc = -1;
    tree.closeBtDb(&rc, 0);
    EXPECT_EQ(rc, 0);
    return records;
  }

  int reopen() {
    QuietTree tree;
    tree.setFileSystem(&fs);
    int rc = tree.openBtDb("t", 0);
    if (rc == 0) tree.closeBtDb(nullptr, 0);
    return rc;
  }
};

// The fewest levels that hold n records: a tree of h levels holds at most
// 11^h - 1.
size_t leastLevels(uint64_t n) {
  size_t h = 1;
  for (uint64_t most = 10; n > most; most = most * 11 + 10) ++h;
  return h;
}

TEST_F(BtreePack, EveryCountGivesAPackedTreeOfTheFewestLevels) {
  // Around each level's bounds (11^h - 1 full, one more needs a new level),
  // the least an inner node allows, and counts between.
  for (uint64_t count : {0, 1, 5, 10, 11, 12, 35, 36, 65, 66, 120, 121, 122, 215, 1330, 1331, 5000, 14640,
                         14641, 40000}) {
    SCOPED_TRACE("count " + std::to_string(count));
    fs.files.clear();
    fs.log.clear();
    std::map<std::string, Bytes> records = pack(count);
    const Bytes& file = fs.files["t"];
    TreeFile t = readTreeFile(file, kData);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.state, 0u);
    EXPECT_EQ(t.records, records);
    EXPECT_EQ(t.levelCounts.size(), leastLevels(count));
    // No free slot, every slot exactly its node, subscripts 1.. in file order
    // with the root last, and the index array as its growth by 500 leaves it.
    ASSERT_EQ(t.slots.size(), t.nodes.size());
    for (size_t i = 0; i < t.slots.size(); ++i) {
      EXPECT_EQ(t.slots[i].state, 0u);
      EXPECT_EQ(t.slots[i].slotLength, t.slots[i].nodeSize);
      EXPECT_EQ(t.slots[i].subscript, int32_t(i + 1));
    }
    EXPECT_EQ(t.root, t.slots.size());
    EXPECT_EQ(t.currentIXCount, t.slots.size() + 1);
    EXPECT_EQ(t.indexArraySize, (t.currentIXCount + 499) / 500 * 500);
    // Written once: no two writes behind the control record touch one byte.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const FileOp& op : fs.log)
      if (op.kind == FileOp::write && op.offset >= 2084) spans.emplace_back(op.offset, op.offset + op.data.size());
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "node bytes rewritten";
    if (!spans.empty()) {
      EXPECT_EQ(spans.back().second, file.size());
    }
    // Full at every level when the count fills the levels exactly.
    if (count == 120 || count == 1330 || count == 14640) {
      for (const auto& [sub, node] : t.nodes) EXPECT_EQ(node.count, 10) << sub;
    }
  }
}

TEST_F(BtreePack, APackedFileOpensAndTakesChangesLikeAnyOther) {
  std::map<std::string, Bytes> records = pack(3000);
  ASSERT_EQ(reopen(), 0);
  {
    QuietTree tree;
    tree.setFileSystem(&fs);
    tree.setCachedNodes(4);  // evictions and relocations while it changes
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    for (uint64_t i = 0; i < 3000; i += 7) {
      std::string key = keyOf(i) + "+";  // between the packed keys
      Bytes r = recordOf(i + 5);
      ASSERT_EQ(tree.Insert(key.c_str(), r.data()), 0);
      records[key] = r;
    }
    for (uint64_t i = 0; i < 3000; i += 3) {
      ASSERT_EQ(tree.Delete(keyOf(i).c_str()), 0);
      records.erase(keyOf(i));
    }
    for (const auto& [key, r] : records) {
      void* found = tree.Search(key.c_str());
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(Bytes(static_cast<uint8_t*>(found), static_cast<uint8_t*>(found) + kData), r);
    }
    tree.closeBtDb(nullptr, 0);
  }
  TreeFile t = readTreeFile(fs.files["t"], kData);
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.records, records);
  ASSERT_EQ(reopen(), 0);
}

// Each row breaks one rule of a pack; the file is then never closed clean.
TEST_F(BtreePack, APackUsedWronglyOrCutShortLeavesTheFileSayingOpen) {
  struct Case {
    const char* name;
    uint64_t count;
    int add;             // records given
    int swapAt;          // give records swapAt and swapAt+1 in the wrong order (-1: none)
    int failWrite;       // the pack's first write fails (EIO)
    int wantError;
  } cases[] = {
      {"too few records", 50, 49, -1, 0, 22},
      {"a record beyond the count", 50, 51, -1, 0, 22},
      {"keys out of order", 50, 50, 20, 0, 22},
      {"a failing write", 50, 50, -1, 1, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.files.clear();
    fs.log.clear();
    bool failed = false;
    {
      QuietTree tree;
      tree.setFileSystem(&fs);
      ASSERT_EQ(tree.openBtDb("t", 1), 0);
      ASSERT_EQ(tree.packBegin(c.count), 0);
      if (c.failWrite) fs.failWriteAt = int(fs.log.size());
      for (int i = 0; i < c.add && !failed; ++i) {
        int k = c.swapAt < 0 ? i : i == c.swapAt ? i + 1 : i == c.swapAt + 1 ? i - 1 : i;
        failed = tree.packAdd(keyOf(uint64_t(k)).c_str(), recordOf(uint64_t(k)).data()) != 0;
      }
      if (!failed) failed = tree.packEnd() != 0;
      EXPECT_TRUE(failed);
      EXPECT_EQ(tree.dbGetLastError(), c.wantError);
      EXPECT_EQ(tree.packEnd(), -1) << "a failed pack stays failed";
      int rc = 0;
      tree.closeBtDb(&rc, 0);
      EXPECT_NE(rc, 0);
      fs.failWriteAt = -1;
    }
    EXPECT_EQ(reopen(), 229);
  }
}

TEST_F(BtreePack, OnlyANewEmptyTreeIsPackedAndNothingElseRunsMeanwhile) {
  {
    QuietTree tree;
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 1), 0);
    ASSERT_EQ(tree.Insert("a", recordOf(1).data()), 0);
    ASSERT_EQ(tree.Delete("a"), 0);
    tree.closeBtDb(nullptr, 0);
  }
  {
    // Empty again, but written: refused, and the tree stays usable.
    QuietTree tree;
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    EXPECT_EQ(tree.packBegin(3), -1);
    EXPECT_EQ(tree.dbGetLastError(), 22);
    EXPECT_EQ(tree.Insert("b", recordOf(2).data()), 0);
    EXPECT_EQ(tree.packBegin(3), -1);
    tree.closeBtDb(nullptr, 0);
  }
  ASSERT_EQ(reopen(), 0);
  {
    QuietTree tree;
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 1), 0);
    ASSERT_EQ(tree.packBegin(2), 0);
    EXPECT_EQ(tree.packBegin(2), -1) << "one pack at a time";
    ASSERT_EQ(tree.packAdd("a", recordOf(1).data()), 0);
    EXPECT_EQ(tree.Search("a"), nullptr);
    EXPECT_EQ(tree.dbGetLastError(), 22);
    EXPECT_EQ(tree.Insert("c", recordOf(3).data()), -1);
    EXPECT_NE(tree.WalkTree(), 0);
    ASSERT_EQ(tree.packAdd("b", recordOf(2).data()), 0);
    ASSERT_EQ(tree.packEnd(), 0);
    EXPECT_NE(tree.Search("a"), nullptr);
    tree.closeBtDb(nullptr, 0);
  }
  TreeFile t = readTreeFile(fs.files["t"], kData);
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.records.size(), 2u);
}

}  // namespace
