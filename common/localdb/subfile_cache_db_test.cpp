// The cache database on disk: its header and records, the epoch, a damaged
// or foreign database, eviction and a failed save.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/localdb/subfile_test_support.h"

namespace {

using subfile_test::Bytes;
using subfile_test::readFile;
using subfile_test::writeFile;

// Each case gets its own cache directory with a limit of 1 MiB (1 << 20). options is declared
// after dir because it is built from its path, and is therefore torn down first.
class CacheDb : public ::testing::Test {
 protected:
  // The result code is optional here. The caller owns the object and ends it with
  // destroy_dcObject(), which also saves the database.
  dcObject* open(int* rc = nullptr) {
    int ignored = 0;
    return new_dcObject(nullptr, kDcNoReconcile, rc != nullptr ? rc : &ignored);
  }
  std::string db() const { return dir.file(".client_cache_db"); }
  // Fakes a cached file: an entry with a ".base" file of size bytes.
  int cache(dcObject* dc, const std::string& name, uint64_t size, uint32_t fsID = 1) {
    int key = subfile_test::fakeCachedFile(dc, name, size, fsID);
    if (key < 0) return key;
    // The file's size is added to the bytes used by hand, because the eviction cases depend on
    // that total.
    dc->ccIncrCacheField(dc, kCcFieldBytesUsed, 0, size);
    dc->ccMarkEntry(dc, key, 4);
    return key;
  }

  subfile_test::SeamScope seam;
  subfile_test::AnchorScope anchor;
  core_test::TempDir dir;
  subfile_test::OptionsScope options{dir.path(), 1 << 20};
};

template <typename T>
void put(Bytes& b, size_t at, T v) {
  // Writes sizeof(T) bytes in host order over existing ones; the buffer must already be long
  // enough. Callers name T to fix the field's width.
  std::memcpy(b.data() + at, &v, sizeof v);
}

TEST_F(CacheDb, NewCacheHeaderGoldenBytes) {
  dcObject* dc = open();
  ASSERT_NE(dc, nullptr);
  // The header is on disk as soon as the cache is opened. It holds 1024 slots at byte 8, the 1 MiB
  // limit at 12, no bytes used at 20, epoch 1 at 28, and -1 for both ends of the empty LRU list.
  EXPECT_EQ(readFile(db()), (Bytes{0x72, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                                   0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                   0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  struct stat st {};
  ASSERT_EQ(stat(db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  destroy_dcObject(dc);
}

TEST_F(CacheDb, RecordsFromTheLruTopAndTheEpochOfEverySave) {
  dcObject* dc = open();
  ASSERT_NE(dc, nullptr);
  int a = cache(dc, "/a/b", 2000, 5);
  int b = cache(dc, "/data/u/file.dat", 3000, 6);
  // The key is the slot a name falls into, fixed for a given name, so the expected links can be
  // written as plain numbers. The file cached last, b, is at the top.
  ASSERT_EQ(a, 295);
  ASSERT_EQ(b, 165);
  dc->ccUpdateCompression(dc, 1, 4, b);
  dc->ccMarkEntry(dc, b, 1);
  destroy_dcObject(dc);  // save: epoch 2

  Bytes want(40, 0);
  put<uint16_t>(want, 0, 0x0372);
  put<uint32_t>(want, 4, 2);
  put<int32_t>(want, 8, 1024);
  put<uint64_t>(want, 12, 1 << 20);
  put<uint64_t>(want, 20, 5000);
  put<uint32_t>(want, 28, 2);
  put<int32_t>(want, 32, b);
  put<int32_t>(want, 36, a);
  // A record is 56 fixed bytes followed by the name without a terminator, its length being at byte
  // 48. next leads towards the bottom of the list, prev towards the top, and -1 marks an end.
  auto record = [](int key, int next, int prev, float compression, uint32_t fsID, uint32_t dirty,
                   uint64_t size, const std::string& name) {
    Bytes r(56, 0);
    put<int32_t>(r, 0, key);
    put<int32_t>(r, 4, next);
    put<int32_t>(r, 8, prev);
    put<float>(r, 12, compression);
    put<uint32_t>(r, 16, fsID);
    r[20] = 0;  // type: set by the copy, none here
    put<uint32_t>(r, 24, dirty);
    put<uint32_t>(r, 28, 1);  // made in epoch 1
    put<uint64_t>(r, 32, size);
    put<uint64_t>(r, 40, size);
    put<uint16_t>(r, 48, static_cast<uint16_t>(name.size()));
    put<uint32_t>(r, 52, 0);
    r.insert(r.end(), name.begin(), name.end());
    return r;
  };
  // The compression of 0.25 comes from the 1 and 4 passed above. Marking b with 1 leaves its dirty
  // field 0, while a, last marked 4, is saved with 1.
  Bytes top = record(b, a, -1, 0.25f, 6, 0, 3000, "/data/u/file.dat");
  Bytes bottom = record(a, -1, b, 0.0f, 5, 1, 2000, "/a/b");
  want.insert(want.end(), top.begin(), top.end());
  want.insert(want.end(), bottom.begin(), bottom.end());
  EXPECT_EQ(readFile(db()), want);

  dc = open();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->priv->header->epoch, 2u);
  ccHashEntry* e = dc->ccGetHashEntry(dc, b);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "/data/u/file.dat");
  EXPECT_FLOAT_EQ(e->compression, 0.25f);
  // Bytes used: the header, each record with its name and its base file.
  EXPECT_EQ(dc->priv->header->bytesUsed, 40u + 56 + 16 + 3000 + 56 + 4 + 2000);
  destroy_dcObject(dc);
  Bytes after = readFile(db());
  uint32_t epoch = 0;
  std::memcpy(&epoch, after.data() + 28, 4);
  // Opening and closing without any change still counts as a save and raises the epoch from 2 to
  // 3.
  EXPECT_EQ(epoch, 3u);
}

TEST_F(CacheDb, DamagedOrForeignDatabasesAreRefused) {
  dcObject* dc = open();
  ASSERT_NE(dc, nullptr);
  cache(dc, "/a/b", 2000);
  cache(dc, "/e/a", 2000);
  destroy_dcObject(dc);
  const Bytes good = readFile(db());
  // Both names have four characters, so each record takes 60 bytes. The first starts at byte 40,
  // which puts its key, next and prev at 40, 44 and 48, the offsets used in the rows.
  ASSERT_EQ(good.size(), 40u + 2 * 60);
  struct {
    const char* name;
    size_t at;
    Bytes bytes;
    int rc;
  } rows[] = {
      {"other version", 0, {0x73, 0x03}, 4502},
      {"one slot", 8, {0x01, 0x00, 0x00, 0x00}, 4511},
      {"key past the slots", 40, {0x00, 0x04, 0x00, 0x00}, 4511},
      {"negative key", 40, {0xFE, 0xFF, 0xFF, 0xFF}, 4511},
      {"next past the slots", 44, {0x00, 0x08, 0x00, 0x00}, 4511},
      {"prev past the slots", 48, {0x00, 0x08, 0x00, 0x00}, 4511},
      {"more records than written", 4, {0x03, 0x00, 0x00, 0x00}, 4511},
      {"top link to an empty slot", 32, {0x05, 0x00, 0x00, 0x00}, 4527},
      {"bottom not reached", 36, {0x06, 0x00, 0x00, 0x00}, 4527},
  };
  for (const auto& row : rows) {
    // Every row starts from the good image, so exactly one field is wrong at a time. Slots run
    // from 0 to 1023, which makes 0x400 the first key out of range.
    Bytes bad = good;
    std::copy(row.bytes.begin(), row.bytes.end(), bad.begin() + row.at);
    writeFile(db(), bad);
    int rc = 0;
    EXPECT_EQ(open(&rc), nullptr) << row.name;
    EXPECT_EQ(rc, row.rc) << row.name;
  }
  // One byte short of the 40-byte header.
  writeFile(db(), Bytes(good.begin(), good.begin() + 39));
  int rc = 0;
  EXPECT_EQ(open(&rc), nullptr);
  EXPECT_EQ(rc, 4511);
}

TEST_F(CacheDb, ShrinkingTheCacheEvictsFromTheBottom) {
  dcObject* dc = open();
  ASSERT_NE(dc, nullptr);
  int a = cache(dc, "/one", 500000);
  int b = cache(dc, "/two", 500000);
  int c = cache(dc, "/three", 500000);
  dc->ccLruMoveToTop(dc, a);  // stack: a, c, b
  ASSERT_EQ(dc->priv->header->bytesUsed, 1500000u);
  // Asking for the present size succeeds and evicts nothing, although 1500000 bytes are in use
  // against a limit of 1048576.
  EXPECT_EQ(dc->ccDbChangeSize(dc, 1 << 20, 1 << 20), 0);
  // Sizes of 1000 bytes and 2 GiB are both outside the accepted range and leave the cache as it
  // was.
  EXPECT_EQ(dc->ccDbChangeSize(dc, 1 << 20, 1000), 109);
  EXPECT_EQ(dc->ccDbChangeSize(dc, 1 << 20, 2ull << 30), 109);
  EXPECT_EQ(dc->ccDbChangeSize(dc, 1 << 20, 4 << 20), 0);  // larger: stored
  EXPECT_EQ(dc->priv->header->cacheSize, 4u << 20);
  EXPECT_EQ(dc->ccDbChangeSize(dc, 4 << 20, 2 << 20), 0);  // above what is used
  EXPECT_EQ(dc->priv->header->bytesUsed, 1500000u);
  // Dropping b, the bottom entry, brings the total from 1500000 to 1000000, which is under
  // 1048576, so eviction stops there and c stays.
  EXPECT_EQ(dc->ccDbChangeSize(dc, 2 << 20, 1 << 20), 0);  // below: the bottom goes
  EXPECT_EQ(dc->priv->header->cacheSize, 1u << 20);
  EXPECT_NE(dc->ccGetHashEntry(dc, a), nullptr);
  EXPECT_NE(dc->ccGetHashEntry(dc, c), nullptr);
  EXPECT_EQ(dc->ccGetHashEntry(dc, b), nullptr);
  char base[512];
  // The local name can still be formed from the key after the entry has gone, which allows the
  // check that the file went with it.
  dc->ccGetLocalName(dc, b, 1, base, sizeof base);
  EXPECT_FALSE(subfile_test::exists(base));
  EXPECT_EQ(dc->priv->header->bytesUsed, 1000000u);
  destroy_dcObject(dc);
}

TEST_F(CacheDb, ReclaimTakesTheLeastRecentlyUsedIdleEntries) {
  dcObject* dc = open();
  ASSERT_NE(dc, nullptr);
  int a = cache(dc, "/one", 100000);
  int b = cache(dc, "/two", 100000);
  int c = cache(dc, "/three", 100000);
  dc->ccMarkEntry(dc, a, 3);  // busy: never evicted
  // The busy entry a is the oldest but is passed over. Freeing b gives only 100000 of the 150000
  // bytes asked for, so c goes too.
  EXPECT_EQ(dc->ccReclaim(dc, 150000), 0);
  EXPECT_NE(dc->ccGetHashEntry(dc, a), nullptr);
  EXPECT_EQ(dc->ccGetHashEntry(dc, b), nullptr);
  EXPECT_EQ(dc->ccGetHashEntry(dc, c), nullptr);
  // Only the busy entry is left, so even one byte can't be freed.
  EXPECT_EQ(dc->ccReclaim(dc, 1), 4528);
  destroy_dcObject(dc);
}

TEST_F(CacheDb, FailedSaveRemovesOnlyTheCachesOwnFiles) {
  dcObject* dc = open();
  ASSERT_NE(dc, nullptr);
  cache(dc, "/one", 5000);
  char delta[512];
  dc->ccGetDeltaFileName(dc, delta, sizeof delta);
  writeFile(delta, {1});
  writeFile(dir.file("users.txt"), {'u'});
  writeFile(dir.file("ABCDEFGH.base"), {'u'});  // not hexadecimal: not the cache's
  // The header is the first write, so the save breaks after the file has been started. The fault
  // is cleared again below, or the later open and save would meet it too.
  psSetSubfileWriteFault(2);                    // the first record
  destroy_dcObject(dc);
  psSetSubfileWriteFault(0);
  EXPECT_FALSE(subfile_test::exists(db()));
  EXPECT_FALSE(subfile_test::exists(delta));
  // Base files are named after the key as eight hexadecimal digits; 9E is key 158.
  EXPECT_FALSE(subfile_test::exists(dir.file("0000009E.base")));
  EXPECT_TRUE(subfile_test::exists(dir.file("users.txt")));
  EXPECT_TRUE(subfile_test::exists(dir.file("ABCDEFGH.base")));
  EXPECT_TRUE(subfile_test::exists(dir.path()));
  // The next user starts a fresh cache.
  dc = open();
  ASSERT_NE(dc, nullptr);
  // A top link of -1 means an empty list, so nothing of the failed save was picked up.
  EXPECT_EQ(dc->priv->header->lruTop, -1);
  destroy_dcObject(dc);
}

}  // namespace
