// Crashes at every write of a session, replayed through the file interface:
// each prefix of the write log, its last write also torn, with unsynced
// writes dropped or kept, is opened again by the real code.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "common/localdb/btree.h"
#include "common/localdb/btree_test_support.h"

namespace {

using localdb::test::Bytes;
using localdb::test::FileOp;
using localdb::test::MemFileSystem;
using localdb::test::readTreeFile;
using Contents = std::map<std::string, Bytes>;

constexpr uint16_t kData = 8;

// 7919 shares no factor with 100000, so distinct i below 100000 give distinct keys, but their byte
// order is scattered: i = 1 ends in 7919, i = 13 in 2947 (102947 % 100000). Inserts therefore land
// all over the tree and not just at its right edge.
std::string keyOf(int i) { return "path/to/some/file" + std::to_string(i * 7919 % 100000); }

class QuietTree : public bTree {
 public:
  QuietTree() : bTree(kData, 0) {}
  int walkCallback(const char* key, const void* data) override {
    const uint8_t* d = static_cast<const uint8_t*>(data);
    seen[key] = Bytes(d, d + kData);
    return 0;
  }
  Contents seen;
};

// A session of operations on an open tree, also applied to a model.
using Session = std::function<void(bTree&, Contents&)>;

// The fill byte differs between base and session, so a replaced record can be told from the one it
// replaced. A failed assertion leaves only this helper, before the model changes.
void put(bTree& tree, Contents& model, int i, char fill) {
  Bytes rec(kData, uint8_t(fill));
  ASSERT_EQ(tree.Insert(keyOf(i).c_str(), rec.data()), 0);
  model[keyOf(i)] = rec;
}
void drop(bTree& tree, Contents& model, int i) {
  // erase returns 1 for a key the model held and 0 otherwise, which maps onto Delete's 0 for
  // deleted and 1 for absent.
  ASSERT_EQ(tree.Delete(keyOf(i).c_str()), model.erase(keyOf(i)) ? 0 : 1);
}

struct Scenario {
  const char* name;
  int baseKeys;  // -1: no file before the session
  uint32_t cachedNodes;
  Session session;
};

class BtreeCrash : public ::testing::TestWithParam<Scenario> {};

// Runs the session once to record its log, then rebuilds the file for each crash point and opens
// it. An image must either be refused or hold exactly the tree from before the session or the one
// after it.
TEST_P(BtreeCrash, EveryCrashPointIsFoundOrLeavesOneOfTheTwoTrees) {
  const Scenario& sc = GetParam();
  MemFileSystem fs;
  Contents before, after;
  if (sc.baseKeys >= 0) {
    QuietTree tree;
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    for (int i = 0; i < sc.baseKeys; ++i) put(tree, before, i, 'b');
    tree.closeBtDb(nullptr, 0);
  }
  bool existed = sc.baseKeys >= 0;
  // The log will hold only the session, so the crash images need the file as it stood before the
  // first logged operation.
  Bytes base = existed ? fs.files["t"] : Bytes();
  fs.log.clear();
  after = before;
  {
    QuietTree tree;
    tree.setFileSystem(&fs);
    tree.setCachedNodes(sc.cachedNodes);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    sc.session(tree, after);
    int rc = -1;
    tree.closeBtDb(&rc, 0);
    ASSERT_EQ(rc, 0);
  }
  const std::vector<FileOp> log = fs.log;
  ASSERT_EQ(readTreeFile(fs.files["t"], kData).records, after);

  // The only syncs: one at open after state 1, two at close.
  size_t firstSync = 0, syncs = 0, stateWrite = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind == FileOp::sync && syncs++ == 0) firstSync = i;
    if (log[i].kind == FileOp::write && log[i].offset >= 2084) {
      ASSERT_GT(syncs, 0u) << "a node written before state 1 was synced";
    }
    // Overwritten by each write, so it ends as the index of the last one.
    if (log[i].kind == FileOp::write) stateWrite = i;
  }
  ASSERT_EQ(syncs, 3u);
  ASSERT_EQ(log[stateWrite].offset, 4u);
  ASSERT_EQ(log[stateWrite].data, (Bytes{0, 0, 0, 0})) << "the close's last write is the state word alone";
  ASSERT_EQ(log.back().kind, FileOp::sync);

  size_t images = 0;
  // n operations took place before the crash. Without an earlier file, n = 0 would leave nothing
  // to open.
  for (size_t n = existed ? 0 : 1; n <= log.size(); ++n) {
    struct Variant {
      bool keep;
      long torn;
    };
    std::vector<Variant> variants = {{true, -1}, {false, -1}};
    if (n > 0 && log[n - 1].kind == FileOp::write) {
      long length = long(log[n - 1].data.size());
      // A 4-byte write is torn after 1, 2 and 3 bytes; a 1-byte write gets no torn variant,
      // because no length lies strictly between 0 and 1.
      for (long t : {1L, length / 2, length - 1})
        if (t > 0 && t < length) variants.push_back({true, t});
    }
    for (const Variant& v : variants) {
      SCOPED_TRACE("after " + std::to_string(n) + " of " + std::to_string(log.size()) + " operations, " +
                   (v.keep ? "unsynced kept" : "unsynced dropped") +
                   (v.torn >= 0 ? ", last write torn at " + std::to_string(v.torn) : ""));
      Bytes image = fs.crashImage("t", base, n, v.keep, v.torn);
      MemFileSystem replay;
      replay.files["t"] = image;
      QuietTree tree;
      tree.setFileSystem(&replay);
      int rc = tree.openBtDb("t", 0);
      ++images;
      bool beforeFirstSync = n <= firstSync;
      // A kept state word counts even when torn: going from 1 to 0 changes only its first, lowest
      // byte, so 1 byte of the 4 already closes the file. With unsynced writes dropped, only the
      // full log, which ends in the last sync, guarantees the closed state.
      bool closedForGood = n > stateWrite && (v.keep || n == log.size());
      if (rc == 229 || rc == 228) {
        EXPECT_FALSE(closedForGood) << "a completed close must open cleanly";
        EXPECT_EQ(replay.files["t"], image) << "a refused file is left as it is";
        continue;
      }
      if (rc == 152) {
        EXPECT_TRUE(!existed && image.empty()) << "only a new file that never got its record is empty";
        continue;
      }
      ASSERT_EQ(rc, 0);
      // Error 224 with result 0 means the file was recreated empty, so its image is not checked as
      // a tree. The walk below must then find nothing, which matches the empty contents before the
      // session.
      if (tree.dbGetLastError() == 224) {
        EXPECT_TRUE(!existed && image.size() < 2084) << "only a torn first record is recreated";
      } else {
        EXPECT_EQ(readTreeFile(image, kData).error, "");
      }
      ASSERT_EQ(tree.WalkTree(), 0);
      if (closedForGood) {
        EXPECT_EQ(tree.seen, after);
      } else {
        // An image that opens without a completed close must predate the synced state 1, so no
        // change of the session may be visible in it.
        EXPECT_TRUE(beforeFirstSync) << "the file says closed in the middle of a session";
        EXPECT_EQ(tree.seen, before);
        if (existed) {
          EXPECT_EQ(image, base) << "nothing but the state word reached the disk";
        }
      }
      tree.closeBtDb(nullptr, 1);
    }
  }
  // Each n adds at least two images, so a loop that did not run would show here.
  EXPECT_GT(images, log.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, BtreeCrash,
    ::testing::Values(
        Scenario{"NewFileWithSplits", -1, 256,
                 [](bTree& t, Contents& m) {
                   for (int i = 0; i < 40; ++i) put(t, m, i, 'n');
                 }},
        Scenario{"EvictionsRelocationsMerges", 300, 2,
                 [](bTree& t, Contents& m) {
                   for (int i = 300; i < 340; ++i) put(t, m, i, 'i');
                   for (int i = 0; i < 120; i += 2) drop(t, m, i);
                   // These odd keys outlived the deletion of the even ones, so each put replaces a
                   // 'b' record.
                   for (int i = 1; i < 60; i += 4) put(t, m, i, 'r');
                 }},
        Scenario{"CachedWritesAtCloseOnly", 300, 256,
                 [](bTree& t, Contents& m) {
                   for (int i = 0; i < 300; i += 3) drop(t, m, i);
                   for (int i = 400; i < 430; ++i) put(t, m, i, 'c');
                 }},
        Scenario{"LastKeyDeletedAndANewOne", 1, 256,
                 [](bTree& t, Contents& m) {
                   // The base holds key 0 alone, so the tree is empty between these two steps.
                   drop(t, m, 0);
                   put(t, m, 5, 'e');
                 }}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// ---- closes that must not claim a clean file ----

class BtreeClose : public ::testing::Test {
 protected:
  MemFileSystem fs;
  void fill(int keys) {
    QuietTree tree;
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    Contents m;
    for (int i = 0; i < keys; ++i) put(tree, m, i, 'b');
    tree.closeBtDb(nullptr, 0);
  }
  // A successful open is closed again with a flush, so the file is left closed; a refused open
  // just returns its code.
  int reopen() {
    QuietTree tree;
    tree.setFileSystem(&fs);
    int rc = tree.openBtDb("t", 0);
    if (rc == 0) tree.closeBtDb(nullptr, 0);
    return rc;
  }
};

TEST_F(BtreeClose, ASkippedFlushThatDropsChangedNodesLeavesTheFileOpen) {
  fill(100);
  {
    QuietTree tree;
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    ASSERT_NE(tree.Search(keyOf(7).c_str()), nullptr);
    tree.closeBtDb(nullptr, 1);
  }
  EXPECT_EQ(reopen(), 0) << "nothing changed, nothing dropped";
  {
    QuietTree tree;
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    ASSERT_EQ(tree.Insert("new key", "12345678"), 0);
    tree.closeBtDb(nullptr, 1);
  }
  EXPECT_EQ(reopen(), 229);
}

TEST_F(BtreeClose, AFailedNodeWriteIsReportedAndNeverClosedAsClean) {
  fill(300);
  Bytes base = fs.files["t"];
  // Fail each write of a session in turn; the session's next writes work.
  for (int k = 0;; ++k) {
    SCOPED_TRACE("write " + std::to_string(k) + " fails");
    fs.files["t"] = base;
    fs.log.clear();
    QuietTree tree;
    tree.setFileSystem(&fs);
    // With so small a cache, evictions write nodes during the inserts and deletes, so failures can
    // strike there as well as in the close.
    tree.setCachedNodes(1);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    fs.failWriteAt = int(fs.log.size()) + k;
    bool failed = false;
    for (int i = 300; i < 330 && !failed; ++i) failed = tree.Insert(keyOf(i).c_str(), "12345678") != 0;
    for (int i = 0; i < 90 && !failed; i += 3) failed = tree.Delete(keyOf(i).c_str()) != 0;
    if (failed) {
      EXPECT_EQ(tree.dbGetLastError(), EIO);
    }
    int rc = 0;
    tree.closeBtDb(&rc, 0);
    fs.failWriteAt = -1;
    if (!failed && rc == 0) {
      // The failing write lay behind the whole session and its close.
      EXPECT_EQ(reopen(), 0);
      break;
    }
    int again = reopen();
    EXPECT_TRUE(again == 229 || again == 228) << again;
  }
}

}  // namespace
