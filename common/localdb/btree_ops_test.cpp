// The B-tree's operations, checked through the files they leave behind (read
// by the format reader of the test support) and against std::map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "common/localdb/btree.h"
#include "common/localdb/btree_test_support.h"

namespace {

using localdb::test::Bytes;
using localdb::test::MemFileSystem;
using localdb::test::readTreeFile;
using localdb::test::TreeFile;

// Records the keys it is called back with; stops after stopAfter calls with
// the result 77. Notes how many nodes are in memory at each call.
class RecordingTree : public bTree {
 public:
  // The record size passed here goes to bTree only. dataSizeSeen stays 4 until a test sets it, so
  // a tree with another record size needs both values changed together.
  explicit RecordingTree(uint16_t dataSize) : bTree(dataSize, 0) {}
  // The key is stored before the count is compared, so the key that stops a walk is in keys too.
  // With stopAfter at 0 the comparison never matches, because keys holds at least one entry by
  // then. The count runs on across walks, so a test clears keys before it relies on stopAfter
  // again.
  int walkCallback(const char* key, const void* data) override {
    keys.push_back(key);
    // Records are raw bytes without a terminator, so the length is given explicitly. The string is
    // a copy and stays valid after the walk has moved on.
    records[key] = std::string(static_cast<const char*>(data), dataSizeSeen);
    if (nodesInMemory() > mostNodes) mostNodes = nodesInMemory();
    return keys.size() == stopAfter ? 77 : 0;
  }
  std::vector<std::string> keys;
  std::map<std::string, std::string> records;
  size_t stopAfter = 0;
  // A high-water mark over the life of the object; nothing resets it between walks.
  uint32_t mostNodes = 0;
  uint16_t dataSizeSeen = 4;
};

class BtreeOps : public ::testing::Test {
 protected:
  // Uses the one name "t", so opening again within a test sees the bytes the previous close left
  // in fs. A failed ASSERT returns from this helper only; the calling test goes on.
  void open(RecordingTree& tree) {
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
  }
  // Closes before reading, so that the bytes parsed are the final ones. The tree object can be
  // passed to open() again afterwards.
  TreeFile closedFile(RecordingTree& tree, uint16_t dataSize = 4) {
    tree.closeBtDb(nullptr, 0);
    TreeFile file = readTreeFile(fs.files["t"], dataSize);
    EXPECT_EQ(file.error, "");
    return file;
  }
  // The keys of the root's children, left to right.
  static std::vector<std::vector<std::string>> children(const TreeFile& f) {
    // Stays empty when the root is a leaf, which is recognised by a first branch of 0. Otherwise a
    // root of count keys has count + 1 branches, hence the <= in the loop.
    std::vector<std::vector<std::string>> out;
    const auto& root = f.nodes.at(int32_t(f.root));
    for (int i = 0; i <= root.count && root.branches[0] != 0; ++i) out.push_back(f.nodes.at(root.branches[i]).keys);
    return out;
  }
  // The record is four bytes long, so this helper suits only trees with a data size of 4.
  void insertAll(RecordingTree& tree, std::initializer_list<const char*> keys) {
    for (const char* k : keys) ASSERT_EQ(tree.Insert(k, "rec1"), 0) << k;
  }
  using Keys = std::vector<std::string>;
  // gtest builds a new fixture for each test, so files do not pass from one test to the next.
  // Tests that loop over cases clear fs.files themselves.
  MemFileSystem fs;
};

TEST_F(BtreeOps, InsertingAnExistingKeyReplacesItsRecord) {
  RecordingTree tree(4);
  open(tree);
  ASSERT_EQ(tree.Insert("key", "old!"), 0);
  ASSERT_EQ(tree.Insert("key", "new!"), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(tree.Search("key")), 4), "new!");
  TreeFile f = closedFile(tree);
  // One entry, not two: the second insert overwrote the record in place of adding a duplicate key.
  EXPECT_EQ(f.nodes.at(int32_t(f.root)).count, 1);
  EXPECT_EQ(f.records.at("key"), (Bytes{'n', 'e', 'w', '!'}));
}

// A node holds ten keys. Of the eleven in sorted order the sixth moves up and five stay on either
// side: with "m" added to b d f h j l n p r t, the sixth is "l", and "m" becomes the first key of
// the right node.
TEST_F(BtreeOps, TheEleventhKeySplitsAFullRootFiveAndFive) {
  struct Case {
    const char* key;
    const char* up;
    Keys left, right;
  } cases[] = {
      {"a", "j", {"a", "b", "d", "f", "h"}, {"l", "n", "p", "r", "t"}},  // position 0
      {"k", "k", {"b", "d", "f", "h", "j"}, {"l", "n", "p", "r", "t"}},  // position 5: stays left
      {"m", "l", {"b", "d", "f", "h", "j"}, {"m", "n", "p", "r", "t"}},  // position 6: goes right
      {"u", "l", {"b", "d", "f", "h", "j"}, {"n", "p", "r", "t", "u"}},  // position 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    fs.files.clear();
    RecordingTree tree(4);
    open(tree);
    // The order is deliberately not ascending. Ten keys just fill the root, which the single level
    // checked below confirms.
    insertAll(tree, {"t", "b", "r", "d", "p", "f", "n", "h", "l", "j"});
    TreeFile before = closedFile(tree);
    EXPECT_EQ(before.levelCounts, std::vector<int>{1});
    open(tree);
    ASSERT_EQ(tree.Insert(c.key, "rec1"), 0);
    TreeFile f = closedFile(tree);
    EXPECT_EQ(f.nodes.at(int32_t(f.root)).keys, Keys{c.up});
    EXPECT_EQ(children(f), (std::vector<Keys>{c.left, c.right}));
  }
}

// Eleven keys a to k give root f over a-e and g-k, five each. The extra key raises one side to
// six. With "l" added, deleting "a" leaves b-e on the left; f comes down to it and g goes up, so
// both sides hold five again.
TEST_F(BtreeOps, DeletingBorrowsFromASiblingOfSixThroughTheParent) {
  struct Case {
    const char* extra;
    const char* doomed;
    Keys root, left, right;
  } cases[] = {
      {"l", "a", {"g"}, {"b", "c", "d", "e", "f"}, {"h", "i", "j", "k", "l"}},  // from the right
      {"aa", "k", {"e"}, {"a", "aa", "b", "c", "d"}, {"f", "g", "h", "i", "j"}},  // from the left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doomed);
    fs.files.clear();
    RecordingTree tree(4);
    open(tree);
    insertAll(tree, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"});
    ASSERT_EQ(tree.Insert(c.extra, "rec1"), 0);
    TreeFile before = closedFile(tree);
    ASSERT_EQ(children(before).size(), 2u);
    open(tree);
    ASSERT_EQ(tree.Delete(c.doomed), 0);
    TreeFile f = closedFile(tree);
    EXPECT_EQ(f.nodes.at(int32_t(f.root)).keys, c.root);
    EXPECT_EQ(children(f), (std::vector<Keys>{c.left, c.right}));
  }
}

TEST_F(BtreeOps, DeletingMergesSiblingsOfFiveAndFreesTheRightSlot) {
  RecordingTree tree(4);
  open(tree);
  insertAll(tree, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"});
  TreeFile before = closedFile(tree);
  // Both subscripts are taken before the delete, since afterwards neither node is in the tree.
  int32_t rightSub = before.nodes.at(int32_t(before.root)).branches[1];
  int32_t oldRoot = int32_t(before.root);
  open(tree);
  // The left node drops to four keys and its sibling has none to spare. Four, the separator f and
  // the sibling's five make ten, exactly one full node, and the root is left without a key.
  ASSERT_EQ(tree.Delete("a"), 0);
  TreeFile f = closedFile(tree);
  // The merged node is the root now: the old root collapsed into it.
  EXPECT_EQ(f.levelCounts, std::vector<int>{1});
  EXPECT_EQ(f.nodes.at(int32_t(f.root)).keys, (Keys{"b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
  std::set<int32_t> freed;
  for (const auto& s : f.slots)
    if (s.state == 1) freed.insert(s.subscript);
  EXPECT_EQ(freed, (std::set<int32_t>{rightSub, oldRoot}));

  // The freed slots are found at the next open and taken by the two new
  // nodes of the next split, so the file does not grow.
  size_t size = fs.files["t"].size();
  open(tree);
  // The merged root is full with ten keys, so this eleventh one splits it and needs a right node
  // and a new root.
  insertAll(tree, {"l"});
  f = closedFile(tree);
  EXPECT_EQ(fs.files["t"].size(), size);
  EXPECT_EQ(f.levelCounts, (std::vector<int>{1, 2}));
  for (const auto& s : f.slots) EXPECT_EQ(s.state, 0u) << "slot " << s.subscript << " reused";
}

TEST_F(BtreeOps, DeletingTheLastKeyLeavesAnEmptyFile) {
  RecordingTree tree(4);
  open(tree);
  tree.closeBtDb(nullptr, 0);
  // The file of a tree that was opened and closed without a change is the baseline for the byte
  // comparison below.
  Bytes emptyFile = fs.files["t"];
  ASSERT_EQ(emptyFile.size(), 2152u);
  // One key stays within the root; thirty exceed the ten a node holds, so splits, merges and the
  // root's collapse are covered as well.
  for (int n : {1, 30}) {
    open(tree);
    for (int i = 0; i < n; ++i) ASSERT_EQ(tree.Insert(("k" + std::to_string(i)).c_str(), "rec1"), 0);
    tree.closeBtDb(nullptr, 0);
    open(tree);
    for (int i = 0; i < n; ++i) ASSERT_EQ(tree.Delete(("k" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(tree.Search("k0"), nullptr);
    tree.closeBtDb(nullptr, 0);
    EXPECT_EQ(fs.files["t"], emptyFile) << n << " keys";
  }
}

TEST_F(BtreeOps, AnAbsentKeyChangesNothing) {
  RecordingTree tree(4);
  open(tree);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(tree.Insert(("k" + std::to_string(i)).c_str(), "rec1"), 0);
  tree.closeBtDb(nullptr, 0);
  Bytes before = fs.files["t"];
  open(tree);
  // With k0 to k39 stored, these fall before the first key, on a prefix of the stored keys,
  // between k10 and k11, between k5 and k6, and after the last key.
  for (const char* key : {"a", "k", "k100", "k5a", "z"}) {
    // A missing key gives 1 and leaves the last error at 0, unlike the -1 that an empty key gets
    // from Delete.
    EXPECT_EQ(tree.Delete(key), 1) << key;
    EXPECT_EQ(tree.Search(key), nullptr) << key;
    EXPECT_EQ(tree.dbGetLastError(), 0);
  }
  tree.closeBtDb(nullptr, 0);
  EXPECT_EQ(fs.files["t"], before);
}

TEST_F(BtreeOps, EmptyAndMissingKeys) {
  RecordingTree tree(4);
  open(tree);
  EXPECT_EQ(tree.Insert("", "rec1"), -1);
  EXPECT_EQ(tree.dbGetLastError(), 22);
  EXPECT_EQ(tree.Insert(nullptr, "rec1"), -1);
  EXPECT_EQ(tree.dbGetLastError(), 22);
  // The failed insert before it left error 22, so the 0 expected next also shows that Search
  // resets the last error.
  EXPECT_EQ(tree.Search(""), nullptr);
  EXPECT_EQ(tree.dbGetLastError(), 0);
  EXPECT_EQ(tree.Search(nullptr), nullptr);
  EXPECT_EQ(tree.Delete(""), -1);
  std::string tooLong(65535, 'x');
  EXPECT_EQ(tree.Insert(tooLong.c_str(), "rec1"), -1) << "an entry length must fit 16 bits";
  EXPECT_EQ(tree.dbGetLastError(), 22);
  TreeFile f = closedFile(tree);
  EXPECT_EQ(f.records.size(), 0u);
}

TEST_F(BtreeOps, WalksRunInByteOrder) {
  RecordingTree tree(4);
  open(tree);
  // As signed chars, \x80 and \xff would be negative and sort before \x01. The checks on the first
  // and last key catch such a comparison.
  Keys keys = {"\x7f", "\x80", "\xff", "A", "a", "ab", "b", "ba", "\x01"};
  for (const auto& k : keys) ASSERT_EQ(tree.Insert(k.c_str(), "rec1"), 0);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(tree.Insert(("m" + std::to_string(1000 + i)).c_str(), "rec1"), 0);
  ASSERT_EQ(tree.WalkTree(), 0);
  Keys sorted = tree.keys;
  std::sort(sorted.begin(), sorted.end());  // std::string compares bytes unsigned
  EXPECT_EQ(tree.keys, sorted);
  EXPECT_EQ(tree.keys.size(), 309u);
  EXPECT_EQ(tree.keys.front(), "\x01");
  EXPECT_EQ(tree.keys.back(), "\xff");

  // A partial walk starts at the first key not below start, which need not be stored, and runs to
  // the end of the tree. From "aa" it skips \x01, A and a, leaving 306 of 309; beyond \xff nothing
  // is left and the result is still 0.
  struct Case {
    const char* start;
    const char* first;
    size_t count;
  } partial[] = {
      {"aa", "ab", 306}, {"ab", "ab", 306}, {"", "\x01", 309}, {"\x7f", "\x7f", 3}, {"zz", "\x7f", 3}, {"\xff\x01", "", 0},
  };
  for (const auto& c : partial) {
    tree.keys.clear();
    ASSERT_EQ(tree.WalkSubtree(c.start), 0) << c.start;
    EXPECT_EQ(tree.keys.size(), c.count) << c.start;
    if (c.count > 0) {
      EXPECT_EQ(tree.keys.front(), c.first) << c.start;
    }
  }
  TreeFile f = closedFile(tree);
  EXPECT_EQ(f.records.size(), 309u);
}

TEST_F(BtreeOps, ACallbackResultStopsTheWalkAtOnce) {
  RecordingTree tree(4);
  open(tree);
  // Starting at 1000 keeps the numbers at four digits, so byte order equals numeric order and
  // k1100 has exactly 100 keys from itself to the end.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(tree.Insert(("k" + std::to_string(1000 + i)).c_str(), "rec1"), 0);
  for (size_t stop : {1, 3, 57, 200}) {
    tree.keys.clear();
    tree.stopAfter = stop;
    EXPECT_EQ(tree.WalkTree(), 77);
    EXPECT_EQ(tree.keys.size(), stop);
    tree.keys.clear();
    // For a stop of 200 the partial walk runs out after 100 keys and ends with 0; for 57 it ends
    // with 77 after 57 keys.
    EXPECT_EQ(tree.WalkSubtree("k1100"), stop <= 100 ? 77 : 0);
    EXPECT_EQ(tree.keys.size(), std::min<size_t>(stop, 100));
    if (!tree.keys.empty()) {
      EXPECT_EQ(tree.keys.front(), "k1100");
    }
  }
  tree.stopAfter = 0;
  EXPECT_EQ(tree.Search("k1050") != nullptr, true) << "the tree works after a stopped walk";
  closedFile(tree);
}

TEST_F(BtreeOps, AWalkHoldsOnePathOfNodes) {
  RecordingTree tree(4);
  open(tree);
  // 7919 shares no factor with 3000, so the products modulo 3000 give each number from 0 to 2999
  // once, in scattered order.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(tree.Insert(("k" + std::to_string(i * 7919 % 3000)).c_str(), "rec1"), 0);
  tree.closeBtDb(nullptr, 0);
  TreeFile f = readTreeFile(fs.files["t"], 4);
  // Three levels hold at most 11^3 - 1 = 1330 keys, so 3000 need at least four.
  ASSERT_GE(f.levelCounts.size(), 4u);
  // Reopening drops the nodes the insertions left in memory, which would otherwise count towards
  // mostNodes.
  open(tree);
  ASSERT_EQ(tree.WalkTree(), 0);
  EXPECT_EQ(tree.keys.size(), 3000u);
  EXPECT_LE(tree.mostNodes, f.levelCounts.size());
  closedFile(tree);
}

TEST_F(BtreeOps, AGrownNodeMovesAndItsOldSlotIsReusedAfterReopen) {
  auto key = [](int i) {
    char k[8];
    snprintf(k, sizeof k, "k%02d", i);
    return std::string(k);
  };
  RecordingTree tree(4);
  open(tree);
  // k00 to k10 split into k00-k04 and k06-k10 under k05; branches[1] is therefore the node that
  // the next ascending key enters.
  for (int i = 0; i <= 10; ++i) ASSERT_EQ(tree.Insert(key(i).c_str(), "rec1"), 0);
  TreeFile f = closedFile(tree);
  int32_t right = f.nodes.at(int32_t(f.root)).branches[1];
  uint64_t oldOffset = 0;
  for (const auto& s : f.slots)
    if (s.subscript == right) oldOffset = s.offset;
  ASSERT_NE(f.slots.back().subscript, right) << "the new root lies behind the right node";

  open(tree);
  ASSERT_EQ(tree.Insert(key(11).c_str(), "rec1"), 0);  // the right node outgrows its slot
  f = closedFile(tree);
  EXPECT_EQ(f.slots.back().subscript, right) << "moved to the end";
  const localdb::test::SlotInfo* freed = nullptr;
  for (const auto& s : f.slots)
    if (s.offset == oldOffset) freed = &s;
  ASSERT_NE(freed, nullptr);
  EXPECT_EQ(freed->state, 1u);
  EXPECT_EQ(freed->nodeSize, freed->slotLength) << "a relocation's free header carries slotLength twice";

  open(tree);
  // The right node holds k06 to k11. It is full at k15, and k16 splits it: k11 moves up and the
  // new node gets k12 to k16, five keys of the same length as the five the old slot held.
  for (int i = 12; i <= 16; ++i) ASSERT_EQ(tree.Insert(key(i).c_str(), "rec1"), 0);  // splits the right node
  f = closedFile(tree);
  bool reused = false;
  for (const auto& s : f.slots)
    if (s.offset == oldOffset && s.state == 0) reused = f.nodes.at(s.subscript).keys.back() == key(16);
  EXPECT_TRUE(reused) << "the new right node of the split took the free slot";
}

// Random operations against std::map, with reopens between them; the file is
// read by the format reader at every reopen.
TEST_F(BtreeOps, RandomOperationsMatchAMap) {
  struct Run {
    unsigned seed;
    uint16_t dataSize;
    uint32_t cachedNodes;
    int keySpace;
  } runs[] = {{1, 8, 256, 400}, {2, 8, 0, 400}, {3, 184, 3, 1500}, {4, 8, 1, 60}};
  for (const Run& run : runs) {
    SCOPED_TRACE("seed " + std::to_string(run.seed));
    fs.files.clear();
    std::mt19937 rng(run.seed);
    std::vector<std::string> space;
    // Keys are passed as C strings, so byte 0 is left out, and the length starts at 1 because an
    // empty key is refused.
    std::uniform_int_distribution<int> byte(1, 255), length(1, 40);
    for (int i = 0; i < run.keySpace; ++i) {
      std::string k(size_t(length(rng)), ' ');
      for (char& c : k) c = char(byte(rng));
      space.push_back(k);
    }
    std::map<std::string, std::string> model;
    RecordingTree tree(run.dataSize);
    tree.dataSizeSeen = run.dataSize;
    tree.setCachedNodes(run.cachedNodes);
    open(tree);
    size_t tallest = 0;
    bool shrank = false;
    for (int op = 0; op < 6000; ++op) {
      const std::string& k = space[rng() % space.size()];
      int what = int(rng() % 100);
      // Insertions lead for the first half, deletions for the second, so the
      // tree grows tall and collapses again.
      bool growing = op < 3000;
      // The first half inserts in 60 of 100 cases and deletes in 30; the second inserts in 10 and
      // deletes in 80. Searches take 9 and full walks 1 in both.
      if (what < (growing ? 60 : 10)) {
        std::string rec(run.dataSize, char('a' + rng() % 26));
        ASSERT_EQ(tree.Insert(k.c_str(), rec.data()), 0);
        model[k] = rec;
      } else if (what < 90) {
        int rc = tree.Delete(k.c_str());
        // The map's erase returns how many entries it removed, so the expected result follows from
        // the model in the same step that updates it.
        ASSERT_EQ(rc, model.erase(k) ? 0 : 1);
      } else if (what < 99) {
        const char* data = static_cast<const char*>(tree.Search(k.c_str()));
        auto it = model.find(k);
        ASSERT_EQ(data != nullptr, it != model.end());
        if (data) {
          ASSERT_EQ(std::string(data, run.dataSize), it->second);
        }
      } else {
        tree.records.clear();
        tree.keys.clear();
        ASSERT_EQ(tree.WalkTree(), 0);
        ASSERT_EQ(tree.records, model);
      }
      // Runs at operations 299, 599 and so on up to 5999, so the last check and reopen come right
      // after the final operation.
      if (op % 300 == 299) {
        TreeFile f = closedFile(tree, run.dataSize);
        ASSERT_EQ(f.error, "");
        ASSERT_EQ(f.records.size(), model.size());
        // With equal sizes, finding every model record proves both sides equal. A key absent from
        // the file would yield empty bytes here and fail the comparison.
        for (const auto& [key, rec] : model) ASSERT_EQ(f.records[key], Bytes(rec.begin(), rec.end())) << key;
        // Compared before tallest is updated, so it notes a tree lower than at some earlier
        // reopen.
        if (f.levelCounts.size() < tallest) shrank = true;
        tallest = std::max(tallest, f.levelCounts.size());
        open(tree);
      }
    }
    tree.records.clear();
    ASSERT_EQ(tree.WalkTree(), 0);
    EXPECT_EQ(tree.records, model);
    closedFile(tree, run.dataSize);
    // Sixty keys fit in two levels, which hold up to 120, so the small key space is not asked for
    // a third.
    EXPECT_GE(tallest, run.keySpace > 100 ? 3u : 2u);
    EXPECT_TRUE(shrank) << "the root collapsed at least once";
  }
}

}  // namespace
