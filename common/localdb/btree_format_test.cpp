// The B-tree file on disk: golden bytes written from the format's tables, the
// answers of open and of the control-record reader, and damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "common/core/temp_dir_test_support.h"
#include "common/localdb/btree.h"
#include "common/localdb/btree_test_support.h"

namespace {

using localdb::test::Bytes;
using localdb::test::MemFileSystem;
using localdb::test::readTreeFile;

// Checks the B-tree's file format from both sides: images written by the tree are compared byte
// for byte with images built by hand, and images altered by hand are given back to it. The
// BtreeFile tests use a real file in a temporary directory and close the tree before comparing
// whole images, since a new root reaches the file only at the close. The BtreeDamage tests build
// one good image in a memory file system, spoil copies of it and, where the structure is hit,
// expect the open or the following walk to refuse them.
Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
  return out;
}
// The parentheses matter: in braces, n and 0 would be read as a list of two values.
Bytes zeros(size_t n) { return Bytes(n, 0); }
// Appends to a by-value copy, so parts of an expected image can be chained while the named ones
// stay unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A file that cannot be opened gives an empty result, not an exception.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The stream closes when the function returns, so the bytes are in the file before the tree opens
// it.
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The control record of a file whose root is subscript 1, next subscript 2,
// last slot subscript 1 at 2084, records of 4 bytes.
Bytes controlRecord(uint32_t state) {
  // Numbers are little endian: 2084 is 0x824, hence 24 08 in an eight byte field. The fields take
  // 36 bytes, and the 2048 zeros behind them bring the record to 2084.
  return hex("CD AB 02 02") + Bytes{uint8_t(state), 0, 0, 0} +
         hex("01 00 00 00  F4 01 00 00  02 00 00 00  01 00 00 00  24 08 00 00 00 00 00 00  00 00  04 00") +
         zeros(2048);
}
// The slot header and node base of the root at 2084 holding count entries in
// nodeSize bytes.
Bytes rootSlot(uint8_t nodeSize, uint8_t count) {
  // nodeSize is written twice, as node size and as slot length, which are equal in these files.
  // The header of 20 bytes, 4 for the count and 44 zeros for 11 branches make the 68 bytes of an
  // empty node.
  return hex("CD AB 00 00") + Bytes{nodeSize, 0, 0, 0, nodeSize, 0, 0, 0} + hex("00 00 00 00  01 00 00 00") +
         Bytes{count, 0, 0, 0} + zeros(44);
}

class BtreeFile : public ::testing::Test {
 protected:
  // Must stay declared before path, whose initializer uses it.
  core_test::TempDir dir;
  std::string path = dir.file("tree.db");
};

TEST_F(BtreeFile, NewFileAfterFirstCloseIsControlRecordAndEmptyRoot) {
  {
    bTree tree(4, 0);
    ASSERT_EQ(tree.openBtDb(path.c_str(), 0), 0);
    EXPECT_EQ(readFile(path).at(4), 1) << "the state word says open while the file is open";
    tree.closeBtDb(nullptr, 0);
  }
  EXPECT_EQ(readFile(path), controlRecord(0) + rootSlot(68, 0));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BtreeFile, RootWithOneAndWithTwoEntries) {
  // Length 14, key field length 5 (key length plus 4), the key, its NUL and a zero byte, then the
  // record at offset 7 and three zeros of padding.
  Bytes a = hex("0E 00 05 00 61 00 00 57 58 59 5A 00 00 00");
  Bytes ab = hex("0E 00 06 00 61 62 00 00 31 32 33 34 00 00");
  bTree tree(4, 0);
  ASSERT_EQ(tree.openBtDb(path.c_str(), 0), 0);
  ASSERT_EQ(tree.Insert("a", "WXYZ"), 0);
  tree.closeBtDb(nullptr, 0);
  EXPECT_EQ(readFile(path), controlRecord(0) + rootSlot(82, 1) + a);

  // The second entry goes in after a reopen, so the root is read back from the file. It grows from
  // 82 to 96 bytes and stays at 2084.
  ASSERT_EQ(tree.openBtDb(path.c_str(), 0), 0);
  ASSERT_EQ(tree.Insert("ab", "1234"), 0);
  tree.closeBtDb(nullptr, 0);
  EXPECT_EQ(readFile(path), controlRecord(0) + rootSlot(96, 2) + a + ab);
}

TEST_F(BtreeFile, EntryLayoutForKeyAndRecordSizes) {
  struct Case {
    const char* key;
    uint16_t dataSize;
    const char* head;  // length, key field length, key, NUL, zero
    size_t padding;
  } cases[] = {
      {"a", 4, "0E 00 05 00 61 00 00", 3},
      {"ab", 4, "0E 00 06 00 61 62 00 00", 2},
      {"abcdefg", 4, "14 00 0B 00 61 62 63 64 65 66 67 00 00", 3},
      {"a", 184, "C2 00 05 00 61 00 00", 3},
      {"ab", 184, "C2 00 06 00 61 62 00 00", 2},
      {"abcdefg", 184, "C8 00 0B 00 61 62 63 64 65 66 67 00 00", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " with " + std::to_string(c.dataSize));
    Bytes record(c.dataSize);
    // Neighbouring bytes differ, so a shifted record shows. From i = 128 on the value wraps to
    // 0x00.
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(0x80 + i);
    // Otherwise the previous case's key would still be in the root when the data size is the same.
    // The first case has nothing to remove, and the result is ignored.
    unlink(path.c_str());
    bTree tree(c.dataSize, 0);
    ASSERT_EQ(tree.openBtDb(path.c_str(), 0), 0);
    ASSERT_EQ(tree.Insert(c.key, record.data()), 0);
    tree.closeBtDb(nullptr, 0);
    // The entry length is key length + data size + 9, rounded down to even. For "ab" with 4 bytes
    // that is 15, so 14: the head takes 8, the record 4, and 2 are padding.
    Bytes entry = hex(c.head) + record + zeros(c.padding);
    Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 2084 + 68 + entry.size());
    EXPECT_EQ(Bytes(file.begin() + 2084 + 68, file.end()), entry);
    EXPECT_EQ(localdb::test::rd32(file, 2084 + 4), 68 + entry.size()) << "nodeSize";
  }
}

TEST_F(BtreeFile, OpenAnswersByControlRecord) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    int rc;
    int lastError;
    bool unchanged;  // the file is left byte for byte as it was
  } cases[] = {
      {"opened", 4, 1, 229, 229, true},
      {"corrupt", 4, 2, 228, 228, true},
      {"unknown state", 4, 9, 228, 228, true},
      {"magic", 0, 0xCE, 227, 227, true},
      {"major version", 2, 3, 0, 224, false},
      {"minor version", 3, 1, 0, 224, false},
      {"data size", 34, 5, 0, 224, false},
  };
  Bytes good;
  {
    bTree tree(4, 0);
    ASSERT_EQ(tree.openBtDb(path.c_str(), 0), 0);
    ASSERT_EQ(tree.Insert("key", "data"), 0);
    tree.closeBtDb(nullptr, 0);
    good = readFile(path);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes altered = good;
    // One byte is enough: offset 4 is the low byte of the state word and offset 34 that of the
    // data size, which becomes 5 against the 4 asked for.
    altered[c.offset] = c.value;
    writeFile(path, altered);
    bTree tree(4, 0);
    EXPECT_EQ(tree.openBtDb(path.c_str(), 0), c.rc);
    EXPECT_EQ(tree.dbGetLastError(), c.lastError);
    // A refused open must not write anything, not even the state word.
    if (c.unchanged) {
      EXPECT_EQ(readFile(path), altered);
      continue;
    }
    EXPECT_EQ(tree.Search("key"), nullptr) << "recreated empty";
    tree.closeBtDb(nullptr, 0);
    EXPECT_EQ(readFile(path), controlRecord(0) + rootSlot(68, 0));
  }
}

TEST_F(BtreeFile, OpenCreatesAMissingFileAndNeverFollowsASymlink) {
  bTree tree(4, 0);
  ASSERT_EQ(tree.openBtDb(path.c_str(), 0), 0);
  EXPECT_EQ(tree.dbGetLastError(), 0);
  tree.closeBtDb(nullptr, 0);
  EXPECT_EQ(tree.dbSize(), 0) << "no name once closed";

  std::string link = dir.file("link.db");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  Bytes before = readFile(path);
  // 942 is the return code, and the errno of the failed open is kept as the last error.
  EXPECT_EQ(tree.openBtDb(link.c_str(), 0), 942);
  EXPECT_EQ(tree.dbGetLastError(), ELOOP);
  EXPECT_EQ(tree.openBtDb(link.c_str(), 1), 942) << "not even to create";
  EXPECT_EQ(readFile(path), before);
}

TEST_F(BtreeFile, ReadCtrlRecAnswers) {
  {
    bTree tree(4, 0);
    ASSERT_EQ(tree.openBtDb(path.c_str(), 0), 0);
    EXPECT_EQ(tree.dbSize(), 2084) << "a new file holds its control record until the first close";
    tree.closeBtDb(nullptr, 0);
  }
  Bytes good = readFile(path);
  ctrlRec record;
  EXPECT_EQ(btDbReadCtrlRec(nullptr, &record), -1);
  EXPECT_EQ(btDbReadCtrlRec("", &record), -1);
  EXPECT_EQ(btDbReadCtrlRec(path.c_str(), nullptr), -1);
  EXPECT_EQ(btDbReadCtrlRec(dir.file("missing").c_str(), &record), 104);
  EXPECT_EQ(btDbReadCtrlRec(dir.path().c_str(), &record), 942) << "a directory";
  EXPECT_EQ(btDbReadCtrlRec(path.c_str(), &record), 0);
  EXPECT_EQ(Bytes(record.bytes, record.bytes + 2084), Bytes(good.begin(), good.begin() + 2084));
  struct Case {
    size_t offset;
    uint8_t value;
    int rc;
  } cases[] = {{0, 0, 227}, {4, 2, 228}, {2, 1, 224}, {3, 3, 224}, {4, 1, 0}};
  // State 1 answers 0 here although openBtDb refuses it with 229, and a version mismatch returns
  // 224 where openBtDb returns 0.
  for (const Case& c : cases) {
    Bytes altered = good;
    altered[c.offset] = c.value;
    writeFile(path, altered);
    EXPECT_EQ(btDbReadCtrlRec(path.c_str(), &record), c.rc) << c.offset;
  }
  // One byte short of a whole control record.
  writeFile(path, Bytes(good.begin(), good.begin() + 2083));
  EXPECT_EQ(btDbReadCtrlRec(path.c_str(), &record), 152);
}

// ---- damaged files ----

class QuietTree : public bTree {
 public:
  using bTree::bTree;
  // The base class prints each key; returning 0 lets the walk go on.
  int walkCallback(const char*, const void*) override { return 0; }
};

// Each test starts from the closed image of a tree with 8 byte records, then puts altered copies
// under the same name and opens them with a tree of its own.
class BtreeDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    bTree tree(8, 0);
    tree.setFileSystem(&fs);
    ASSERT_EQ(tree.openBtDb("t", 0), 0);
    for (int i = 0; i < 400; ++i) {
      // 7919 and 400 have no common factor, so every key from key0 to key399 comes up exactly
      // once, in scattered order.
      std::string key = "key" + std::to_string(i * 7919 % 400);
      ASSERT_EQ(tree.Insert(key.c_str(), "recordXX"), 0);
    }
    // Removes 134 keys and leaves 266. Two levels hold at most 10 + 11 * 10 = 120 entries, so at
    // least three levels remain.
    for (int i = 0; i < 400; i += 3) ASSERT_EQ(tree.Delete(("key" + std::to_string(i)).c_str()), 0);
    tree.closeBtDb(nullptr, 0);
    good = fs.files["t"];
    layout = readTreeFile(good, 8);
    ASSERT_EQ(layout.error, "");
    ASSERT_GE(layout.levelCounts.size(), 3u);
  }

  // Opens the damaged image and reads every node: the damage must be found,
  // by the open or by the first read of the node.
  void expectRefused(const Bytes& image, const std::string& what) {
    SCOPED_TRACE(what);
    fs.files["t"] = image;
    QuietTree tree(8, 0);
    tree.setFileSystem(&fs);
    int rc = tree.openBtDb("t", 0);
    if (rc != 0) {
      EXPECT_TRUE(rc == 228 || rc == 227 || rc == 152 || rc == 942) << rc;
      // 942 also stands for other failures, so the last error has to show that damage was the
      // cause.
      if (rc == 942) {
        EXPECT_EQ(tree.dbGetLastError(), 228);
      }
      return;
    }
    // The open let the image pass, so the walk has to meet the damage: it returns 164, and the
    // reason, 228, stays in the last error.
    EXPECT_EQ(tree.WalkTree(), 164);
    EXPECT_EQ(tree.dbGetLastError(), 228);
    tree.closeBtDb(nullptr, 1);
  }

  MemFileSystem fs;
  Bytes good;
  localdb::test::TreeFile layout;
};

TEST_F(BtreeDamage, TruncatedAtEverySlotBoundaryAndInside) {
  for (const auto& slot : layout.slots) {
    // Cuts before the slot, then 30 bytes into it, which is past the 20 byte header but inside the
    // 68 byte node base.
    expectRefused(Bytes(good.begin(), good.begin() + long(slot.offset)), "cut at " + std::to_string(slot.offset));
    expectRefused(Bytes(good.begin(), good.begin() + long(slot.offset + 30)),
                  "cut inside " + std::to_string(slot.offset));
  }
  expectRefused(Bytes(good.begin(), good.end() - 1), "last byte cut");
  expectRefused(Bytes(), "empty file");
}

TEST_F(BtreeDamage, AlteredSlotHeaders) {
  struct Change {
    const char* what;
    size_t field;
    uint32_t (*value)(uint32_t old, const localdb::test::SlotInfo& s);
  } changes[] = {
      {"magic", 0, [](uint32_t, const auto&) { return 0xABCEu; }},
      {"nodeSize below base", 4, [](uint32_t, const auto&) { return 67u; }},
      {"nodeSize above slot", 4, [](uint32_t, const auto& s) { return s.slotLength + 1; }},
      {"nodeSize shorter", 4, [](uint32_t old, const auto&) { return old - 2; }},
      {"slotLength tiny", 8, [](uint32_t, const auto&) { return 19u; }},
      {"slotLength huge", 8, [](uint32_t, const auto&) { return 0x7FFFFFF0u; }},
      {"slotLength shorter", 8, [](uint32_t old, const auto&) { return old - 2; }},
      {"state free", 12, [](uint32_t, const auto&) { return 1u; }},
      {"state other", 12, [](uint32_t, const auto&) { return 7u; }},
      {"subscript zero", 16, [](uint32_t, const auto&) { return 0u; }},
      {"subscript negative", 16, [](uint32_t, const auto&) { return 0xFFFFFFFFu; }},
      {"subscript past the array", 16, [](uint32_t, const auto&) { return 1000000u; }},
      {"subscript twice", 16, [](uint32_t old, const auto&) { return old == 1 ? 2u : 1u; }},
  };
  for (const auto& slot : layout.slots) {
    if (slot.state != 0) continue;
    for (const Change& c : changes) {
      Bytes image = good;
      size_t at = slot.offset + c.field;
      // Several values sit just past a limit: 67 is one below the node base, 19 one below the slot
      // header, slotLength + 1 one above the room in the slot.
      uint32_t v = c.value(localdb::test::rd32(image, at), slot);
      for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(v >> (8 * i));
      expectRefused(image, std::string(c.what) + " of slot " + std::to_string(slot.subscript));
    }
  }
}

TEST_F(BtreeDamage, AlteredNodeStructure) {
  for (const auto& [sub, node] : layout.nodes) {
    const localdb::test::SlotInfo* slot = nullptr;
    for (const auto& s : layout.slots)
      if (s.subscript == sub) slot = &s;
    size_t base = slot->offset;
    // Branch 0 alone tells a leaf from an inner node.
    bool leaf = node.branches[0] == 0;
    auto set16 = [](Bytes& b, size_t at, uint16_t v) {
      b[at] = uint8_t(v);
      b[at + 1] = uint8_t(v >> 8);
    };
    auto set32 = [](Bytes& b, size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    std::string name = " of node " + std::to_string(sub);
    Bytes image = good;
    // The entries have to fill nodeSize exactly, so a count one too high or too low no longer fits
    // them.
    set16(image, base + 20, uint16_t(node.count + 1));
    expectRefused(image, "count + 1" + name);
    image = good;
    set16(image, base + 20, 11);
    expectRefused(image, "count 11" + name);
    image = good;
    set16(image, base + 20, uint16_t(node.count - 1));
    expectRefused(image, "count - 1" + name);
    image = good;
    // Entry lengths are even, and the next entry is found by adding them up. Two more puts the
    // later entries out of step; one less makes the length odd.
    set16(image, base + 68, uint16_t(localdb::test::rd16(good, base + 68) + 2));
    expectRefused(image, "first entry longer" + name);
    image = good;
    set16(image, base + 68, uint16_t(localdb::test::rd16(good, base + 68) - 1));
    expectRefused(image, "first entry odd" + name);
    image = good;
    set16(image, base + 70, uint16_t(localdb::test::rd16(good, base + 70) + 1));
    expectRefused(image, "key field length" + name);
    image = good;
    image[base + 68 + 5] = 0;  // a NUL inside the first key ("key..." is longer than 1)
    expectRefused(image, "NUL inside key" + name);
    if (node.count < 10) {
      image = good;
      // Branch 10 is the last of the 11. With fewer than 10 entries it is not in use and must be
      // zero.
      set32(image, base + 24 + 4 * 10, 3);
      expectRefused(image, "branch behind the last" + name);
    }
    if (leaf) continue;
    image = good;
    // The node now claims to be a leaf while its other branches still lead to children.
    set32(image, base + 24, 0);
    expectRefused(image, "inner branch 0 cleared" + name);
    image = good;
    // Subscripts in use lie below currentIXCount, so this is the first one past them.
    set32(image, base + 24 + 4 * node.count, layout.currentIXCount);
    expectRefused(image, "branch past the index" + name);
    image = good;
    // Here and in the next case the subscript itself is valid; the fault is that the branch closes
    // a cycle.
    set32(image, base + 24, uint32_t(sub));
    expectRefused(image, "branch to itself" + name);
    image = good;
    set32(image, base + 24, layout.root);
    expectRefused(image, "branch back to the root" + name);
  }
}

// Bytes flipped anywhere: whatever the tree makes of them, every operation
// answers with a code (under the sanitizers: no crash, no read past a buffer).
TEST_F(BtreeDamage, RandomlyFlippedBytesNeverCrashTheTree) {
  // The fixed seed gives the same images in each run, so a failing round can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    Bytes image = good;
    int flips = 1 + int(rng() % 3);
    for (int i = 0; i < flips; ++i) {
      // Mostly in the slot headers and node bases, where the structure is.
      const auto& slot = layout.slots[rng() % layout.slots.size()];
      uint64_t span = rng() % 2 ? std::min<uint64_t>(slot.slotLength, 90) : slot.slotLength;
      // One flip in four lands in the first 40 bytes of the file, which include the 36 bytes of
      // control fields.
      size_t at = rng() % 4 == 0 ? rng() % 40 : slot.offset + rng() % span;
      image[at] ^= uint8_t(1u << (rng() % 8));
    }
    fs.files["t"] = image;
    QuietTree tree(8, 0);
    tree.setFileSystem(&fs);
    // A refused open ends the round. After an accepted one the results are not checked, since the
    // damage may or may not touch a given key.
    if (tree.openBtDb("t", 0) != 0) continue;
    tree.WalkTree();
    for (int i = 0; i < 400; i += 7) {
      std::string key = "key" + std::to_string(i);
      tree.Search(key.c_str());
      // Odd i adds a new key such as key7x and even i deletes, so the damaged nodes see both
      // growth and shrinking.
      if (i % 2) tree.Insert((key + "x").c_str(), "12345678");
      else tree.Delete(key.c_str());
    }
    tree.WalkSubtree("key2");
    tree.closeBtDb(nullptr, 0);
  }
}

TEST_F(BtreeDamage, RecordBytesAreReadBackAsTheyStand) {
  // No checksum covers records: an altered record is no damage the tree sees.
  const auto& [sub, node] = *layout.nodes.begin();
  size_t base = 0;
  for (const auto& s : layout.slots)
    if (s.subscript == sub) base = s.offset;
  const std::string& key = node.keys[0];
  Bytes image = good;
  // The record starts 6 + key length bytes into the entry, so this replaces the r of recordXX.
  image[base + 68 + 6 + key.size()] = 'Q';
  fs.files["t"] = image;
  bTree tree(8, 0);
  tree.setFileSystem(&fs);
  ASSERT_EQ(tree.openBtDb("t", 0), 0);
  const char* data = static_cast<const char*>(tree.Search(key.c_str()));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 8), "QecordXX");
  tree.closeBtDb(nullptr, 0);
}

}  // namespace
