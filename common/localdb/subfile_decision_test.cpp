// The subfile decision, the caching of a base and its meta file, and the
// round trip of a changed file from its cached base through the restore list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/localdb/dc_list_obj.h"
#include "common/localdb/delta_codec.h"
#include "common/localdb/subfile_test_support.h"
#include "common/verbs/query_resp.h"

namespace {

using subfile_test::Bytes;
using subfile_test::randomBytes;
using subfile_test::readFile;
using subfile_test::writeFile;

// Bit 0x40, which ccAddFile requires, plus file type 1 in the low three bits.
constexpr uint16_t kRegularReadable = 0x41;

class SubfileDecision : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void TearDown() override { destroy_dcObject(dc); }
  // Saves the cache (the epoch moves on) and opens it again.
  void reopen() {
    // The old object goes first, because its saved state is what the new one opens.
    if (dc != nullptr) destroy_dcObject(dc);
    int rc = 0;
    dc = new_dcObject(nullptr, 2, &rc);
    ASSERT_NE(dc, nullptr) << rc;
  }
  std::string file(const std::string& name, const Bytes& bytes) {
    std::string path = files.file(name);
    writeFile(path, bytes);
    return path;
  }
  uint8_t decide(const std::string& path, uint64_t size, int* key, int* rc) {
    uint32_t sum[8];
    return dc->ccShouldDeltaEncode(dc, path.c_str(), 0, key, rc, sum, 0, 0, size, 0);
  }
  // Decides, caches as the sender does for 2, and settles the entry as the
  // consumer does once the server took the object; then saves.
  int cacheFile(const std::string& path, int* key) {
    uint64_t size = readFile(path).size();
    int rc = 0;
    if (decide(path, size, key, &rc) != 2) return -1;
    rc = dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, size, kRegularReadable, 1, *key, nullptr);
    if (rc != 0) return rc;
    dc->ccMarkEntry(dc, *key, 1);
    dc->ccMarkEntry(dc, *key, 4);
    reopen();
    return 0;
  }
  std::string local(int key, uint8_t kind) {
    char name[512];
    dc->ccGetLocalName(dc, key, kind, name, sizeof name);
    return name;
  }

  subfile_test::SeamScope seam;
  subfile_test::AnchorScope anchor;
  core_test::TempDir cacheDir;
  core_test::TempDir files;
  // Declared after cacheDir, whose path it takes. A third of 10 MiB is more than 3 MiB, so here
  // the fixed 3 MiB limit separates byte level from block level.
  subfile_test::OptionsScope options{cacheDir.path(), 10 << 20};
  dcObject* dc = nullptr;
};

TEST_F(SubfileDecision, SmallestFileIsNeitherDifferencedNorCached) {
  std::string path = file("small", randomBytes(1023, 1));
  int key = -1;
  int rc = 0;
  EXPECT_EQ(decide(path, 1023, &key, &rc), 0);
  EXPECT_EQ(rc, 4538);
  EXPECT_EQ(dc->priv->header->lruTop, -1);
  // The size is refused before the key is looked at, so any key will do.
  EXPECT_EQ(dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, 1023, kRegularReadable, 1, 3, nullptr), 4538);
}

// 3145728 lies exactly on the boundary and is still copied whole. The 3.5 MiB file gets a checksum
// file instead: 4 bytes of block size and 32 for each of 896 blocks.
TEST_F(SubfileDecision, ThresholdsPickTheCachingMethod) {
  struct {
    uint64_t size;
    uint8_t type;
    uint64_t baseSize;
  } rows[] = {
      {1024, kCcCachedFile, 1024},
      {3145728, kCcCachedFile, 3145728},
      {3670016, kCcBlockedFile, 4 + 32 * 896},  // 3.5 MiB in 4096-byte blocks
  };
  int n = 0;
  for (const auto& row : rows) {
    ++n;
    std::string path = file("f" + std::to_string(n), randomBytes(row.size, n));
    int key = -1;
    int rc = 0;
    ASSERT_EQ(decide(path, row.size, &key, &rc), 2) << row.size;
    // Result 2 comes with the reason, here that the key was free.
    EXPECT_EQ(rc, 4541);
    ASSERT_EQ(dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, row.size, kRegularReadable, 1, key, nullptr), 0);
    ccHashEntry* e = dc->ccGetHashEntry(dc, key);
    EXPECT_EQ(e->type, row.type) << row.size;
    EXPECT_EQ(e->baseSize, row.baseSize) << row.size;
    EXPECT_EQ(readFile(local(key, 1)).size(), row.baseSize);
    // Adding does not settle the entry; it stays dirty and busy until the sender clears the marks.
    EXPECT_EQ(e->dirty, 1u);
    EXPECT_EQ(e->busy, 1u);
  }
}

// The size argument is judged, not the file on disk, so a 2000-byte file can stand in for one of 3
// GiB, which is above the 2 GiB limit. The refusals come before the table is touched, so key 5 is
// still free for the add that follows.
TEST_F(SubfileDecision, AddFileRefusals) {
  std::string path = file("f", randomBytes(2000, 1));
  struct {
    const char* name;
    uint16_t attributes;
    uint64_t size;
    int rc;
  } rows[] = {{"not readable", 0x01, 2000, 4548},
              {"a directory", 0x42, 2000, 4543},
              {"too large", kRegularReadable, 3ull << 30, 4539}};
  for (const auto& row : rows)
    EXPECT_EQ(dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, row.size, row.attributes, 1, 5, nullptr), row.rc)
        << row.name;
  ASSERT_EQ(dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, 2000, kRegularReadable, 1, 5, nullptr), 0);
  // Flags 0 does not allow replacing the entry just made.
  EXPECT_EQ(dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 0, 2000, kRegularReadable, 1, 5, nullptr), 4540);
}

TEST_F(SubfileDecision, MetaFileGoldenLayout) {
  std::string path = file("f", randomBytes(5000, 2));
  int key = -1;
  uint32_t sum[8] = {};
  int rc = 0;
  ASSERT_EQ(decide(path, 5000, &key, &rc), 2);
  ASSERT_EQ(dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, 5000, kRegularReadable, 1, key, sum), 0);
  Bytes meta = readFile(local(key, 2));
  Bytes want = {'P', 'e', 'm', 'o'};
  uint32_t state[8];
  dsHashStart(state);
  // At this size the base is a full copy, so hashing the source gives the hash stored for the
  // base.
  Bytes base = readFile(path);
  dsHash64(base.data(), base.size(), state);
  EXPECT_EQ(std::memcmp(sum, state, 32), 0);
  want.insert(want.end(), reinterpret_cast<uint8_t*>(state), reinterpret_cast<uint8_t*>(state) + 32);
  want.insert(want.end(), {0x01, 0x00, 0x00, 0x00});  // base epoch 1
  // The length is written as one byte followed by three zeros, which holds for paths shorter than
  // 256 bytes.
  want.insert(want.end(), {static_cast<uint8_t>(path.size()), 0x00, 0x00, 0x00});
  want.insert(want.end(), path.begin(), path.end());
  want.insert(want.end(), {0, 0, 0});
  EXPECT_EQ(meta, want);
  struct stat st {};
  ASSERT_EQ(stat(local(key, 1).c_str(), &st), 0);
  // Cached data is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The checks run in a fixed order and the first that fails sets the code, so before each step the
// earlier reasons have to be cleared.
TEST_F(SubfileDecision, ReasonsToSendTheFileWhole) {
  std::string path = file("f", randomBytes(4096, 3));
  int key = -1;
  int rc = 0;
  ASSERT_EQ(decide(path, 4096, &key, &rc), 2);
  ASSERT_EQ(dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, 4096, kRegularReadable, 1, key, nullptr), 0);
  // Clears busy only; dirty remains.
  dc->ccMarkEntry(dc, key, 4);
  // Still dirty: the server has not taken it.
  EXPECT_EQ(decide(path, 4096, &key, &rc), 2);
  EXPECT_EQ(rc, 4505);
  dc->ccMarkEntry(dc, key, 1);
  dc->ccMarkEntry(dc, key, 4);
  EXPECT_EQ(decide(path, 4096, &key, &rc), 2);
  EXPECT_EQ(rc, 4549);  // made in this epoch
  dc->ccMarkEntry(dc, key, 4);
  // Moves the epoch on, so that the same-epoch reason no longer applies.
  reopen();

  // Fetched again because reopening built a new table.
  ccHashEntry* e = dc->ccGetHashEntry(dc, key);
  e->compression = 0.4f;
  EXPECT_EQ(decide(path, 4096, &key, &rc), 2);
  EXPECT_EQ(rc, 4501);
  // Just below the limit, so the 4501 that follows can only come from the file's size, 7 MiB
  // against the 6 MiB allowed.
  e->compression = 0.39f;
  EXPECT_EQ(decide(path, 7 << 20, &key, &rc), 2);  // a byte-level entry grown to 7 MiB
  EXPECT_EQ(rc, 4501);
  // The decisions to send the file whole marked the entry busy; clearing it shows that the delta
  // decision sets it again.
  e->busy = 0;
  EXPECT_EQ(decide(path, 4096, &key, &rc), 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(e->dirty, 1u);
  EXPECT_EQ(e->busy, 1u);
  // The delta decision left the entry dirty, which would answer 4505 before the base is checked.
  e->dirty = 0;
  e->busy = 0;

  // A cached base that changed behind the cache's back.
  Bytes base = readFile(local(key, 1));
  // One flipped bit keeps the size, so only the hash can reveal the change.
  base[100] ^= 1;
  writeFile(local(key, 1), base);
  EXPECT_EQ(decide(path, 4096, &key, &rc), 2);
  EXPECT_EQ(rc, 4542);
  EXPECT_FALSE(subfile_test::exists(local(key, 1)));
  EXPECT_FALSE(subfile_test::exists(local(key, 2)));
  // The old entry was freed together with its files, so the pointer has to be fetched again.
  e = dc->ccGetHashEntry(dc, key);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nameLen, 0);  // an empty entry waits for the new base
}

TEST_F(SubfileDecision, GroupsDataFlagsEncryptionAndSizeAreRefusedFirst) {
  std::string path = file("f", randomBytes(4096, 3));
  uint32_t sum[8];
  int key = -1;
  int rc = 0;
  EXPECT_EQ(dc->ccShouldDeltaEncode(dc, path.c_str(), 1, &key, &rc, sum, 0, 0, 4096, 0), 0);
  EXPECT_EQ(rc, 906);
  EXPECT_EQ(dc->ccShouldDeltaEncode(dc, path.c_str(), 0, &key, &rc, sum, 0, 0, 4096, 1), 0);
  EXPECT_EQ(rc, 906);
  EXPECT_EQ(dc->ccShouldDeltaEncode(dc, path.c_str(), 0, &key, &rc, sum, 0, 1, 4096, 0), 0);
  EXPECT_EQ(rc, 906);
  // 4 GiB is the first size refused for being too large.
  EXPECT_EQ(dc->ccShouldDeltaEncode(dc, path.c_str(), 0, &key, &rc, sum, 0, 0, 4ull << 30, 0), 0);
  EXPECT_EQ(rc, 4539);
  // None of the refusals may have put an entry on the stack.
  EXPECT_EQ(dc->priv->header->lruTop, -1);
}

TEST_F(SubfileDecision, ReplacingAnEntryRemovesItsFilesBeforeTheNewCopy) {
  std::string path = file("f", randomBytes(8000, 3));
  int key = -1;
  ASSERT_EQ(cacheFile(path, &key), 0);
  ASSERT_TRUE(subfile_test::exists(local(key, 1)));
  ASSERT_TRUE(subfile_test::exists(local(key, 2)));
  // The fault makes the given write fail, counted from here; 0 switches it off. By then the old
  // entry and its files are already gone, so after the failure neither the old base nor a partial
  // new one may remain.
  psSetSubfileWriteFault(1);  // the new copy's first write
  int rc = dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, 8000, kRegularReadable, 1, key, nullptr);
  psSetSubfileWriteFault(0);
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(subfile_test::exists(local(key, 1)));
  EXPECT_FALSE(subfile_test::exists(local(key, 2)));
  EXPECT_EQ(dc->ccGetHashEntry(dc, key), nullptr);
  EXPECT_EQ(dc->priv->header->lruTop, -1);
}

TEST_F(SubfileDecision, EveryFailedCacheWriteLeavesNoEntryAndNoFile) {
  // A byte-level base is one write and the meta file one more; a 4 MiB
  // block-level one the block size, 1024 checksums and the meta file.
  struct {
    uint64_t size;
    std::vector<int> failing;
    int last;
  } rows[] = {{5000, {1, 2}, 2}, {4ull << 20, {1, 2, 500, 1025, 1026}, 1026}};
  for (const auto& row : rows) {
    std::string path = file("f" + std::to_string(row.size), randomBytes(row.size, 5));
    std::vector<int> writes = row.failing;
    // A fault one past the last write is never reached, so that add must succeed. This proves the
    // count is complete and no later write goes untested.
    writes.push_back(row.last + 1);
    for (int n : writes) {
      int key = -1;
      int rc = 0;
      // Getting 2 again each time also shows that the failure before left the key usable.
      ASSERT_EQ(decide(path, row.size, &key, &rc), 2);
      psSetSubfileWriteFault(n);
      rc = dc->ccAddFile(dc, path.c_str(), path.c_str(), "", 1, row.size, kRegularReadable, 1, key, nullptr);
      psSetSubfileWriteFault(0);
      if (n > row.last) {
        EXPECT_EQ(rc, 0) << row.size;
        dc->ccDeleteEntries(dc, kCcDeleteAll, 0);
        continue;
      }
      EXPECT_NE(rc, 0) << row.size << " write " << n;
      EXPECT_EQ(dc->ccGetHashEntry(dc, key), nullptr) << row.size << " write " << n;
      EXPECT_FALSE(subfile_test::exists(local(key, 1))) << row.size << " write " << n;
      EXPECT_FALSE(subfile_test::exists(local(key, 2))) << row.size << " write " << n;
    }
  }
}

// A changed file, differenced from its cached base and rebuilt through the
// restore list from the base the server holds.
class SubfileRoundTrip : public SubfileDecision {
 protected:
  void roundTrip(size_t size, uint8_t wantType) {
    // Random bytes hardly compress, so a small delta can only come from matches with the cached
    // base.
    Bytes original = randomBytes(size, 41);
    std::string path = file("data", original);
    int key = -1;
    ASSERT_EQ(cacheFile(path, &key), 0);
    ASSERT_EQ(dc->ccGetFileType(dc, key), wantType);

    Bytes changed = original;
    Bytes fresh = randomBytes(70000, 42);
    // Overwrites 50000 bytes in the middle and appends 20000, so the delta has to handle both a
    // replaced range and a longer file.
    std::copy(fresh.begin(), fresh.begin() + 50000, changed.begin() + size / 2);
    changed.insert(changed.end(), fresh.begin() + 50000, fresh.end());
    writeFile(path, changed);

    int rc = 0;
    ASSERT_EQ(decide(path, changed.size(), &key, &rc), 1) << rc;
    char base[512];
    char delta[512];
    ASSERT_EQ(dc->ccBaseName(dc, key, base, sizeof base), 0);
    ASSERT_EQ(dc->ccGetDeltaFileName(dc, delta, sizeof delta), 0);
    // The entry's type decides how to compare: a block-level base holds only checksums, a
    // byte-level base the old content itself.
    rc = dc->ccGetFileType(dc, key) == kCcBlockedFile
             ? dc->dcBlock2Delta(dc, base, path.c_str(), delta, changed.size())
             : dc->dcHPCPDiff(dc, base, path.c_str(), delta);
    ASSERT_EQ(rc, 0);
    uint64_t deltaSize = 0;
    ASSERT_EQ(dc->ccGetFileSize(dc, delta, &deltaSize), 0);
    // About 70000 bytes are new, while a quarter of the 2 MiB case is about 529000.
    EXPECT_LT(deltaSize, changed.size() / 4);
    EXPECT_EQ(dc->ccUpdateCompression(dc, deltaSize, changed.size(), key), 0);

    // The restore: the delta arrives first, then the base the server holds.
    mpPoolInit();
    dcListObj_t* list = new_dcListObj();
    ASSERT_NE(list, nullptr);
    ServerAttrib srv{};
    srv.objId = 0x100000007ull;
    srv.groupObjId = 0x200000009ull;
    ASSERT_EQ(list->addListItem(list, &srv, nullptr, 0, 0), 0);
    std::string outFs = restored.path();
    // Plays the arrival of one object: finds the list item by either of its two ids, writes the
    // bytes where calculatePath says, and reports them received. Only the second arrival sets
    // bothReceived and triggers the rebuilding and the move to the final name.
    auto component = [&](uint64_t id, const Bytes& bytes) {
      int pair = -1;
      dcListItem_t* item = list->findListItem(list, id, &pair);
      ASSERT_NE(item, nullptr);
      fileSpec_t* spec = fmNewFileSpec(outFs.c_str(), "/home/user", "/data.bin");
      ASSERT_EQ(list->calculatePath(list, item, spec, pair), 0);
      writeFile(fmGetFullName(spec), bytes);
      fmDeleteFileSpec(spec);
      list->updListItemStatus(list, item, pair, 1, 0);
      if (item->bothReceived) {
        ASSERT_EQ(list->reconstructDeltaBase(list, item), 0);
        ASSERT_EQ(list->renameToFinalLocation(list, item), 0);
      }
    };
    component(srv.objId, readFile(delta));
    // The base comes from the original bytes, not from the cache, because a block-level cache
    // entry has no content to restore from.
    component(srv.groupObjId, original);
    EXPECT_EQ(readFile(restored.file("home/user/data.bin")), changed);
    EXPECT_EQ(list->cleanUp(nullptr, list), 0);
    // No temporary component may be left anywhere under the restore directory.
    EXPECT_EQ(std::system(("test -z \"$(find '" + outFs + "' -name '~kvdtemp')\"").c_str()), 0);
    delete_dcListObj(list);
    unlink(delta);
  }
  core_test::TempDir restored;
};

TEST_F(SubfileRoundTrip, ByteLevelTwoMiB) { roundTrip(2 << 20, kCcCachedFile); }

TEST_F(SubfileRoundTrip, BlockLevelTwentyMiB) {
  // Set before reopening, so that the object used by the round trip is created with the larger
  // cache. 20 MiB is far above the 3 MiB limit, so the file is cached at block level.
  options.options().subfileCacheSize = 30 << 20;
  reopen();
  roundTrip(20 << 20, kCcBlockedFile);
}

}  // namespace
