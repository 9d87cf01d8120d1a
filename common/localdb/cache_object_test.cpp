// The keyed record store: its control record on disk (golden bytes from the
// record's table), the key-length rules, rename, walks that change their own
// store, copy and reclaim read back by the tree's format reader, a crash at
// every step of a reclaim, and threads sharing one store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/localdb/btree_test_support.h"
#include "common/localdb/cache_test_support.h"
#include "common/localdb/cache_object.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

using localdb::test::Bytes;
using localdb::test::CrashFs;
using localdb::test::readTreeFile;

// The whole file is taken as raw bytes. A file that cannot be opened gives an empty result rather
// than an error, so the tests check a size, a record count or the format reader's error text
// afterwards.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The stream is flushed and closed when it leaves scope, so the bytes can
// be read back as soon as this returns.
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A record whose bytes all derive from its key and a version, so that a torn
// or foreign record shows.
Bytes recordFor(const std::string& key, uint32_t version, size_t size) {
  // The size must be at least 4, because the version is stored in the first four bytes.
  Bytes r(size);
  // This is the 32-bit FNV-1a hash of the key, so two different keys almost surely give different
  // record bytes.
  uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ uint8_t(c)) * 16777619u;
  // Each byte mixes one of the four hash bytes with the version and its own position. Going from
  // version 1 to 2 raises every byte behind the first four by one (mod 256), so a record half old
  // and half new matches neither version.
  for (size_t i = 0; i < size; ++i) r[i] = uint8_t((h >> (8 * (i % 4))) + version + i);
  // The version goes in last, over the pattern, so versionOf can read it back and a checker can
  // rebuild the full record from the key and that number alone.
  memcpy(r.data(), &version, 4);
  return r;
}

uint32_t versionOf(const void* record) {
  uint32_t v;
  // Copied instead of read through a cast pointer, since a record buffer need not be aligned for a
  // 32-bit read.
  memcpy(&v, record, 4);
  return v;
}

// The zero padding makes text order equal number order up to 99999: k00002 sorts before k00010.
// The walk tests rely on this, and every such key has 6 characters.
std::string keyOf(int i) {
  char key[32];
  snprintf(key, sizeof key, "k%05d", i);
  return key;
}

constexpr uint16_t kData = 40;
// With a key size of 16 the longest key that can be stored has 15 characters; KeyLengthRules tests
// both sides of that limit.
constexpr uint16_t kKey = 16;

class StoreTest : public ::testing::Test {
 protected:
  core_test::TempDir dir;
  std::string path = dir.file("store.db");

  // Writes keys 0 to count - 1 at version 1, so a second call overwrites what is there and puts
  // back deleted keys. A failed assertion leaves only this helper; the calling test goes on.
  void fill(cacheObject& store, int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(store.dbUpdEntry(keyOf(i).c_str(), recordFor(keyOf(i), 1, kData).data()), 0);
  }
};

// ---- control record ----

TEST_F(StoreTest, ControlRecordGoldenBytesAndReadBack) {
  {
    cacheObject store(kData, kKey, 7, nullptr, 0);
    ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
    store.dbClose();
  }
  Bytes file = readFile(path);
  // 2084 is the 36 bytes in front of the user area plus its 2048 bytes, so the slices below stay
  // inside the file.
  ASSERT_GE(file.size(), 2084u);
  // Starting from all zeros also checks the parts never given a value: the 1536 owner bytes, as
  // the constructor got no data, and the 506 bytes behind the record.
  Bytes expected(2048, 0);
  // The magic 0xCDEF appears as EF CD because it is stored in host order; these golden bytes hold
  // on a little-endian host.
  const uint8_t head[6] = {0x27, 0x00, 0xEF, 0xCD, 0x01, 0x00};  // id 7 + 0x20, 0, magic, 1.0
  memcpy(expected.data(), head, 6);
  EXPECT_EQ(Bytes(file.begin() + 36, file.begin() + 36 + 2048), expected);

  // Owner data written after opening comes back after a reopen, and only in
  // the 1536 bytes that follow the header.
  Bytes owner(1536);
  // The factor 31 is odd, so any 256 neighbouring bytes are all different and data stored a few
  // bytes off its place would not match.
  for (size_t i = 0; i < owner.size(); ++i) owner[i] = uint8_t(i * 31 + 1);
  {
    cacheObject store(kData, kKey, 7, nullptr, 0);
    ASSERT_EQ(store.dbOpen(path.c_str(), 0), 1);
    // The store is open here, so this call also writes the control record to the file.
    store.dbSetCtrlRec(owner.data(), uint16_t(owner.size()));
    store.dbClose();
  }
  file = readFile(path);
  // The owner's data starts behind the 6-byte header. The header and the 506 tail bytes of the
  // expected area stay as they were, so a write past the field would show.
  memcpy(expected.data() + 6, owner.data(), owner.size());
  EXPECT_EQ(Bytes(file.begin() + 36, file.begin() + 36 + 2048), expected);
  {
    cacheObject store(kData, kKey, 7, nullptr, 0);
    ASSERT_EQ(store.dbOpen(path.c_str(), 0), 1);
    EXPECT_EQ(memcmp(store.dbGetCtrlRec(), owner.data(), owner.size()), 0);
  }

  cacheCntrlRec rec;
  // Starts at a value the call must not leave behind, so dbClosed below proves that the state was
  // really given out.
  dbState_t state = dbCorrupt;
  ASSERT_EQ(dbReadCtrlRec(path.c_str(), &rec, &state), 0);
  EXPECT_EQ(state, dbClosed);
  // The record read from the file carries the stored form of the identifier, 7 + 0x20, not the 7
  // passed to the constructor.
  EXPECT_EQ(rec.dbId, 0x27);
  EXPECT_EQ(memcmp(rec.data, owner.data(), owner.size()), 0);
}

TEST_F(StoreTest, ReadControlRecordErrors) {
  {
    cacheObject store(kData, kKey, 1, nullptr, 0);
    ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  }
  // Read only after the store above has gone out of scope, so no open store holds the file while
  // it is being rewritten.
  Bytes good = readFile(path);
  // Each case changes one byte at 36 plus its offset in the control record. Offset 2 is the low
  // magic byte, so 0xEE there makes the magic 0xCDEE.
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    int rc;
  } cases[] = {
      {"wrong magic", 36 + 2, 0xEE, 227},
      {"another major version", 36 + 4, 2, 225},
      {"another minor version is fine", 36 + 5, 9, 0},
  };
  for (const Case& c : cases) {
    // Every case starts from the good image, so exactly one byte is wrong and the result can only
    // come from that byte.
    Bytes bad = good;
    bad[c.offset] = c.value;
    writeFile(path, bad);
    cacheCntrlRec rec;
    EXPECT_EQ(dbReadCtrlRec(path.c_str(), &rec, nullptr), c.rc) << c.what;
  }
  cacheCntrlRec rec;
  EXPECT_EQ(dbReadCtrlRec(dir.file("missing.db").c_str(), &rec, nullptr), 104);
  EXPECT_EQ(dbReadCtrlRec("", &rec, nullptr), -1);
  EXPECT_EQ(dbReadCtrlRec(path.c_str(), nullptr, nullptr), -1);
}

// ---- key rules ----

TEST_F(StoreTest, KeyLengthRules) {
  cacheObject store(kData, kKey, 1, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  Bytes rec = recordFor("x", 1, kData);
  // Lengths 15, 16 and 17 around the key size of 16. The limits differ: an update refuses 16 and
  // more, a delete only more than 16. Deleting a 16-character key therefore returns 0, as for any
  // absent key, while a 17-character key gives 119.
  struct Case {
    size_t length;
    int update, updateError;
    bool found;
    int queryError, del;
  } cases[] = {
      {kKey - 1u, 0, 0, true, 0, 0},
      {kKey, 119, 119, false, 104, 0},
      {kKey + 1u, 119, 119, false, 104, 119},
  };
  for (const Case& c : cases) {
    std::string key(c.length, 'a');
    SCOPED_TRACE(c.length);
    EXPECT_EQ(store.dbUpdEntry(key.c_str(), rec.data()), c.update);
    // The last error has to be read before the next call on the store, which sets it anew.
    EXPECT_EQ(store.dbGetLastError(), c.updateError);
    void* found = store.dbQueryEntry(key.c_str());
    // A query has two results that are not records, null for absent and dbErrorRecord for a
    // failure, so both must be ruled out before the pointer is used.
    EXPECT_EQ(found != nullptr && found != cacheObject::dbErrorRecord, c.found);
    EXPECT_EQ(store.dbGetLastError(), c.queryError);
    EXPECT_EQ(store.dbDelEntry(key.c_str()), c.del);
    EXPECT_EQ(store.dbQueryEntry(key.c_str()), nullptr);
  }
  EXPECT_EQ(store.dbDelEntry("absent"), 0);
  EXPECT_EQ(store.dbGetLastError(), 0);

  ASSERT_EQ(store.dbUpdEntry("here", rec.data()), 0);
  EXPECT_TRUE(store.dbEntryExists("here"));
  // A found key also leaves a code, 108, so a nonzero last error after dbEntryExists does not mean
  // that the call failed.
  EXPECT_EQ(store.dbGetLastError(), 108);
  EXPECT_FALSE(store.dbEntryExists("nothere"));
  EXPECT_EQ(store.dbGetLastError(), 104);
}

// No dbOpen is called here. Each operation must refuse in its own way: -1, dbErrorRecord or false.
TEST_F(StoreTest, ClosedStoreRefusesWith13) {
  cacheObject store(kData, kKey, 1, nullptr, 0);
  Bytes rec(kData);
  EXPECT_EQ(store.dbUpdEntry("a", rec.data()), -1);
  EXPECT_EQ(store.dbGetLastError(), 13);
  EXPECT_EQ(store.dbQueryEntry("a"), cacheObject::dbErrorRecord);
  EXPECT_EQ(store.dbDelEntry("a"), -1);
  // The null callback plays no part, as the closed store is refused with error 13.
  EXPECT_EQ(store.dbQuery(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(store.dbGetLastError(), 13);
  EXPECT_FALSE(store.dbCopy(dir.file("c").c_str()));
  EXPECT_EQ(store.dbWriteCtrlRec(), -1);
}

TEST_F(StoreTest, Rename) {
  // The old key's record has version 1 and the new key's version 2, so the version found under the
  // new key tells whose record survived.
  struct Case {
    const char* what;
    bool newExists;
    int replace;
    uint32_t expectVersion;
  } cases[] = {
      {"onto a free key", false, 0, 1},
      {"onto an existing key without replace keeps its record", true, 0, 2},
      {"onto an existing key with replace", true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cacheObject store(kData, kKey, 1, nullptr, 0);
    ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
    ASSERT_EQ(store.dbUpdEntry("old", recordFor("old", 1, kData).data()), 0);
    if (c.newExists) {
      ASSERT_EQ(store.dbUpdEntry("new", recordFor("new", 2, kData).data()), 0);
    }
    EXPECT_EQ(store.dbRenEntry("old", "new", c.replace), 0);
    EXPECT_EQ(store.dbQueryEntry("old"), nullptr);
    void* found = store.dbQueryEntry("new");
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found, cacheObject::dbErrorRecord);
    // Only the version is compared. A renamed record still has the bytes derived from its old key,
    // so recordFor with the new key would not match it.
    EXPECT_EQ(versionOf(found), c.expectVersion);
    // Removes the file, so that the next case starts without this case's keys.
    store.dbDelete();
  }
  cacheObject store(kData, kKey, 1, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  // The rename passes on the result of its failing step, here 104 for the absent old key.
  EXPECT_EQ(store.dbRenEntry("missing", "new", 0), 104);
}

// ---- walks ----

struct WalkLog {
  std::vector<std::string> keys;
  // The count of keys is never -1, so this default lets the walk run to its end.
  int stopAfter = -1;
  int stopWith = 0;
};

int logKeys(const char* key, void*, void* arg) {
  WalkLog* log = static_cast<WalkLog*>(arg);
  log->keys.push_back(key);
  // Returns stopWith on the call numbered stopAfter. With 3 and 121 the walk ends after three keys
  // and counts as a success; with 5 and 77 it ends after five and dbQuery returns 77.
  return int(log->keys.size()) == log->stopAfter ? log->stopWith : 0;
}

TEST_F(StoreTest, WalkResultsAndStartKey) {
  cacheObject store(kData, kKey, 1, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  fill(store, 300);
  // A start key need not exist. k00250x sorts between k00250 and k00251, so the walk begins at
  // k00251 and meets the 49 keys up to k00299. A start behind the last key gives no calls and
  // still returns 0.
  struct Case {
    const char* start;
    int stopAfter, stopWith, rc;
    size_t calls;
    const char* first;
  } cases[] = {
      {nullptr, -1, 0, 0, 300, "k00000"},
      {"", -1, 0, 0, 300, "k00000"},
      {"k00250", -1, 0, 0, 50, "k00250"},
      {"k00250x", -1, 0, 0, 49, "k00251"},
      {nullptr, 3, 121, 0, 3, "k00000"},
      {nullptr, 5, 77, 77, 5, "k00000"},
      {"zzz", -1, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start == nullptr ? "(none)" : c.start);
    WalkLog log;
    log.stopAfter = c.stopAfter;
    log.stopWith = c.stopWith;
    EXPECT_EQ(store.dbQuery(logKeys, c.start, &log), c.rc);
    // Must stop the test on a mismatch, because front() below needs at least one key.
    ASSERT_EQ(log.keys.size(), c.calls);
    if (c.first != nullptr) {
      EXPECT_EQ(log.keys.front(), c.first);
    }
    EXPECT_TRUE(std::is_sorted(log.keys.begin(), log.keys.end()));
  }
}

// A callback that changes its own store: it rewrites the record it is given,
// adds a key below the walk's position and removes one ahead of it. Records
// are large enough that the walk spans several batches.
struct SelfUpdate {
  cacheObject* store;
  std::vector<std::string> seen;
};

// Each failed check has its own return value from 1 to 6. The walk ends with that value and
// dbQuery returns it, so the test's failure output names the check.
int selfUpdate(const char* key, void* record, void* arg) {
  SelfUpdate* s = static_cast<SelfUpdate*>(arg);
  std::string k = key;
  s->seen.push_back(k);
  if (k[0] != 'k') return 1;  // an added key must never be walked
  int i = std::stoi(k.substr(1));
  // Every record starts at version 1 and is rewritten as 2 below, so this also catches a key that
  // is walked twice.
  if (versionOf(record) != 1) return 2;
  // Must equal the record size the store was built with, kBig in the test below.
  size_t size = 1000;
  if (s->store->dbUpdEntry(key, recordFor(k, 2, size).data()) != 0) return 3;
  // The added key, such as ak00004, sorts before every k key and so lies behind the walk's
  // position.
  if (s->store->dbUpdEntry(("a" + k).c_str(), recordFor("a" + k, 1, size).data()) != 0) return 4;
  // At an even key the next odd key is removed before the walk gets there. The walk must notice
  // this even if that record was already copied into its batch.
  if (i % 2 == 0 && s->store->dbDelEntry(keyOf(i + 1).c_str()) != 0) return 5;
  void* back = s->store->dbQueryEntry(key);
  if (back == nullptr || back == cacheObject::dbErrorRecord || versionOf(back) != 2) return 6;
  return 0;
}

TEST_F(StoreTest, CallbackUpdatesItsOwnStore) {
  constexpr uint16_t kBig = 1000;
  constexpr int kCount = 1200;  // about 1.2 MB of records: several batches
  cacheObject store(kBig, 32, 1, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(store.dbUpdEntry(keyOf(i).c_str(), recordFor(keyOf(i), 1, kBig).data()), 0);
  SelfUpdate s{&store, {}};
  ASSERT_EQ(store.dbQuery(selfUpdate, nullptr, &s), 0);
  // Only the 600 even keys may be seen, since each of them deleted the odd key that follows.
  ASSERT_EQ(s.seen.size(), size_t(kCount / 2));
  for (int i = 0; i < kCount / 2; ++i) EXPECT_EQ(s.seen[size_t(i)], keyOf(2 * i));
  store.dbClose();

  localdb::test::TreeFile t = readTreeFile(readFile(path), kBig);
  ASSERT_EQ(t.error, "");
  // 600 even keys remain and 600 keys with an a in front were added, which makes 1200 again.
  ASSERT_EQ(t.records.size(), size_t(kCount));  // half deleted, as many added
  for (int i = 0; i < kCount; i += 2) {
    EXPECT_EQ(t.records[keyOf(i)], recordFor(keyOf(i), 2, kBig));
    EXPECT_EQ(t.records.count("a" + keyOf(i)), 1u);
    EXPECT_EQ(t.records.count(keyOf(i + 1)), 0u);
  }
}

// ---- copy, restart, reclaim ----

// A packed file: no free slot, every slot exactly its node, subscripts 1..
// in file order and none left over.
void expectPacked(const localdb::test::TreeFile& t) {
  // Stops this helper on unequal counts, because the loop uses one index for both lists.
  ASSERT_EQ(t.slots.size(), t.nodes.size());
  for (size_t i = 0; i < t.slots.size(); ++i) {
    EXPECT_EQ(t.slots[i].state, 0u) << "free slot at " << t.slots[i].offset;
    EXPECT_EQ(t.slots[i].slotLength, t.slots[i].nodeSize) << "slot at " << t.slots[i].offset;
    EXPECT_EQ(t.slots[i].subscript, int32_t(i + 1));
  }
  // The count is the next subscript to hand out: three slots carry 1 to 3 and the count is 4.
  EXPECT_EQ(t.currentIXCount, t.slots.size() + 1);
}

TEST_F(StoreTest, CopyKeepsRecordsAndOwnerData) {
  Bytes owner(1536, 0x5A);
  cacheObject store(kData, kKey, 3, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  store.dbSetCtrlRec(owner.data(), uint16_t(owner.size()));
  fill(store, 500);
  std::string copy = dir.file("copy.db");
  ASSERT_TRUE(store.dbCopy(copy.c_str()));
  store.dbClose();

  localdb::test::TreeFile a = readTreeFile(readFile(path), kData);
  localdb::test::TreeFile b = readTreeFile(readFile(copy), kData);
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(b.records, a.records);
  // The comparison above would also hold for two empty files, so the number of records is checked
  // as well.
  EXPECT_EQ(b.records.size(), 500u);
  expectPacked(b);
  cacheCntrlRec rec;
  ASSERT_EQ(dbReadCtrlRec(copy.c_str(), &rec, nullptr), 0);
  // The copy keeps the store's identifier, 3 + 0x20.
  EXPECT_EQ(rec.dbId, 0x23);
  EXPECT_EQ(Bytes(rec.data, rec.data + 1536), owner);
}

TEST_F(StoreTest, RestartEmptiesAndKeepsOwnerData) {
  Bytes owner(100, 0x11);
  cacheObject store(kData, kKey, 2, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  store.dbSetCtrlRec(owner.data(), uint16_t(owner.size()));
  fill(store, 50);
  ASSERT_EQ(store.dbRestart(), 1);
  // Null, not dbErrorRecord: after the restart the store is open and the key is simply absent.
  EXPECT_EQ(store.dbQueryEntry(keyOf(1).c_str()), nullptr);
  EXPECT_EQ(memcmp(store.dbGetCtrlRec(), owner.data(), owner.size()), 0);
  store.dbClose();
  EXPECT_TRUE(readTreeFile(readFile(path), kData).records.empty());
  cacheCntrlRec rec;
  ASSERT_EQ(dbReadCtrlRec(path.c_str(), &rec, nullptr), 0);
  EXPECT_EQ(memcmp(rec.data, owner.data(), owner.size()), 0);
}

TEST_F(StoreTest, ReclaimWithSaveDirectoryPacksTheStore) {
  cacheObject store(kData, kKey, 1, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  fill(store, 2000);
  // Removes 667 of the 2000 records, spread over the whole key range. Key 1 stays and is queried
  // after the reclaim.
  for (int i = 0; i < 2000; i += 3) ASSERT_EQ(store.dbDelEntry(keyOf(i).c_str()), 0);
  store.dbClose();
  const size_t sizeBefore = readFile(path).size();
  localdb::test::TreeFile before = readTreeFile(readFile(path), kData);
  ASSERT_EQ(before.error, "");
  bool hadFree = false;
  for (const auto& s : before.slots) hadFree |= s.state == 1;
  ASSERT_TRUE(hadFree) << "the fixture must leave free slots";

  ASSERT_EQ(store.dbOpen(path.c_str(), 0), 1);
  // The test creates neither directory level, so the reclaim has to make both.
  std::string save = dir.file("save/deeper");
  ASSERT_EQ(store.dbReclaimSpace(1, save.c_str()), 0);
  EXPECT_TRUE(store.dbIsOpen());
  char name[localdb::kCacheNameSize];
  // The reclaim works through other files, yet the store must end up open under its own name.
  EXPECT_EQ(std::string(store.dbGetDBName(name)), path);
  EXPECT_NE(store.dbQueryEntry(keyOf(1).c_str()), nullptr);
  store.dbClose();

  localdb::test::TreeFile after = readTreeFile(readFile(path), kData);
  ASSERT_EQ(after.error, "");
  EXPECT_EQ(after.records, before.records);
  expectPacked(after);
  EXPECT_LT(readFile(path).size(), sizeBefore);
  localdb::test::TreeFile kept = readTreeFile(readFile(save + "/store.db.reclaim.copy"), kData);
  ASSERT_EQ(kept.error, "");
  EXPECT_EQ(kept.records, before.records);
  expectPacked(kept);
  EXPECT_FALSE(std::filesystem::exists(path + ".reclaim.tmp"));

  // The reclaimed store takes changes and a second reclaim as any other.
  ASSERT_EQ(store.dbOpen(path.c_str(), 0), 1);
  // Puts back the keys deleted earlier and adds 500 new ones, giving 2500. The loop below removes
  // 1, 6, up to 2496, which is 500 keys, so 2000 remain.
  fill(store, 2500);
  for (int i = 1; i < 2500; i += 5) ASSERT_EQ(store.dbDelEntry(keyOf(i).c_str()), 0);
  ASSERT_EQ(store.dbReclaimSpace(0, nullptr), 0);
  store.dbClose();
  localdb::test::TreeFile again = readTreeFile(readFile(path), kData);
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.records.size(), 2000u);
  expectPacked(again);
  EXPECT_FALSE(std::filesystem::exists(path + ".reclaim.copy")) << "renamed into place";
}

// A crash at every mutating step of a reclaim, with only synced bytes
// surviving: the store's name always holds every record, old file or new.
TEST_F(StoreTest, CrashDuringReclaimNeverLosesTheStore) {
  const std::string name = "/db/store.db";
  for (int saveFlag : {0, 1}) {
    long total = -1;
    // Has no upper bound. The crash point moves on by one step per round until a reclaim finishes
    // without reaching it, so the number of steps need not be known here.
    for (long crashAt = 0;; ++crashAt) {
      SCOPED_TRACE("save " + std::to_string(saveFlag) + ", crash after " + std::to_string(crashAt));
      // A new file system per round, so nothing carries over from the crash before. It is declared
      // ahead of the store, which keeps a pointer to it, and so outlives it.
      CrashFs fs;
      std::map<std::string, Bytes> expected;
      {
        cacheObject store(kData, kKey, 1, nullptr, 0);
        store.setCacheFileSystem(&fs);
        ASSERT_EQ(store.dbOpen(name.c_str(), 1), 1);
        for (int i = 0; i < 120; ++i) {
          Bytes r = recordFor(keyOf(i), 1, kData);
          ASSERT_EQ(store.dbUpdEntry(keyOf(i).c_str(), r.data()), 0);
          expected[keyOf(i)] = r;
        }
        for (int i = 0; i < 120; i += 4) {
          ASSERT_EQ(store.dbDelEntry(keyOf(i).c_str()), 0);
          expected.erase(keyOf(i));
        }
        store.dbClose();
        ASSERT_EQ(store.dbOpen(name.c_str(), 0), 1);
        // Counting starts only now, behind the fill, the close and the reopen, so that crashAt
        // numbers the steps of the reclaim alone.
        fs.ops = 0;
        fs.crashAt = crashAt;
        int rc = store.dbReclaimSpace(saveFlag, dir.file("save").c_str());
        // The return value is checked only when no crash happened; after a crash only the
        // surviving files matter.
        if (!fs.crashed) {
          ASSERT_EQ(rc, 0);
          total = crashAt;
        }
      }
      if (total >= 0) break;  // the reclaim ran to its end without reaching the crash
      // First the name itself must have survived: a crash between removing the old file and
      // renaming the new one would leave no store at all.
      ASSERT_EQ(fs.atCrash.count(name), 1u);
      localdb::test::TreeFile t = readTreeFile(fs.atCrash[name], kData);
      ASSERT_EQ(t.error, "");
      ASSERT_EQ(t.records, expected);
    }
    // Makes sure the loop tested something: at least the crash points 0 to 5 must have been
    // reached and checked.
    EXPECT_GT(total, 5);
  }
}

TEST_F(StoreTest, FailedRemovalIsRetriedOnce) {
  TestFlag_t saved = TEST_CACHEDELETEREPEATTIME;
  TEST_CACHEDELETEREPEATTIME.on = 1;
  TEST_CACHEDELETEREPEATTIME.value = 0;  // no wait in the test
  // With one failure the second attempt removes the file and the last error is 0. With two
  // failures the file stays and the error is EBUSY. Both take exactly two attempts, and the store
  // is closed either way.
  for (int failures : {1, 2}) {
    CrashFs fs;
    fs.failRemovals = failures;
    cacheObject store(kData, kKey, 1, nullptr, 0);
    store.setCacheFileSystem(&fs);
    ASSERT_EQ(store.dbOpen("/s.db", 1), 1);
    store.dbDelete();
    EXPECT_EQ(fs.removals, 2);
    EXPECT_EQ(fs.files.count("/s.db"), failures == 1 ? 0u : 1u);
    EXPECT_EQ(store.dbGetLastError(), failures == 1 ? 0 : EBUSY);
    EXPECT_FALSE(store.dbIsOpen());
  }
  // The flag is global, so it is put back for the tests that follow.
  TEST_CACHEDELETEREPEATTIME = saved;
}

TEST_F(StoreTest, StatisticsShowNAForKindsNeverRun) {
  trFlag_t saved = TR_DBSTATS;
  // The store lives in the inner block, so it is also destroyed while the flag is set, and the
  // flag is restored only afterwards.
  TR_DBSTATS = 1;
  {
    cacheObject store(kData, kKey, 1, nullptr, 0);
    ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
    fill(store, 3);
    store.dbQueryEntry(keyOf(1).c_str());
    std::string text = store.statisticsText();
    EXPECT_NE(text.find("    Total Query Operations         : 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Total Insert/Update Operations : 3\n"), std::string::npos) << text;
    // One query did run, so its average must be a time and not N/A; only the deletes, which never
    // ran, show N/A.
    EXPECT_EQ(text.find("    Avg   Query Time               : N/A\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Total Delete Operations        : 0\n"
                        "    Total Delete Time              : < 1 ms\n"
                        "    Avg   Delete Time              : N/A\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    Max   Key Length  (characters) : 6\n"), std::string::npos) << text;
  }
  TR_DBSTATS = saved;
}

TEST(FormatElapsedTime, Fields) {
  struct Case {
    uint32_t micros;
    // The last field holds the microseconds left over after whole seconds, with at least three
    // digits: 1500 keeps all four, and 61000002 is 1 minute, 1 second and 2 left over.
    const char* text;
  } cases[] = {{0, "< 1 ms"}, {999, "00:00:999"}, {1500, "00:00:1500"}, {61000002, "01:01:002"}};
  char buffer[20];
  for (const Case& c : cases) EXPECT_STREQ(formatElapsedTime(buffer, c.micros), c.text) << c.micros;
}

// ---- threads ----

// Queriers check that the record handed back stays theirs while the others
// run; updaters rewrite records; a walker checks every record it meets.
TEST_F(StoreTest, ThreadsQueryAndUpdateWhileAnotherWalks) {
  constexpr int kKeys = 400;
  psSetThreadMode(1);  // the locks lock only in multi-threaded mode
  cacheObject store(kData, kKey, 1, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  fill(store, kKeys);
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  // Rebuilds the record from its key and the version it carries. Any version counts as intact,
  // since the updaters run at the same time; only a mix of two records fails.
  auto intact = [](const std::string& key, const void* record) {
    uint32_t v = versionOf(record);
    return memcmp(record, recordFor(key, v, kData).data(), kData) == 0;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; !stop && n < 20000; ++n) {
        // 7 and 400 have no common factor, so each thread meets every key once in 400 rounds.
        std::string key = keyOf((n * 7 + t) % kKeys);
        void* r = store.dbQueryEntry(key.c_str());
        // No thread deletes a key, so an absent record is as wrong as an error.
        if (r == nullptr || r == cacheObject::dbErrorRecord) {
          ++bad;
          continue;
        }
        // Takes a private copy, lets other threads run, then compares. A buffer shared between
        // threads would have changed by then.
        Bytes first(static_cast<uint8_t*>(r), static_cast<uint8_t*>(r) + kData);
        std::this_thread::yield();
        if (!intact(key, r) || memcmp(first.data(), r, kData) != 0) ++bad;
      }
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t n = 0; !stop && n < 20000; ++n) {
        std::string key = keyOf(int(n * 13 + t) % kKeys);
        // Versions start at 2 because fill wrote version 1. Both updaters may write the same key,
        // and whichever comes last leaves a whole record.
        if (store.dbUpdEntry(key.c_str(), recordFor(key, n + 2, kData).data()) != 0) ++bad;
      }
    });
  struct WalkCheck {
    std::function<bool(const std::string&, const void*)> intact;
    int count = 0;
    int bad = 0;
  } check{intact};
  // It must capture nothing to convert to the plain function pointer dbQuery takes, so the
  // checking function travels in the walk's argument. The callback runs on the walking thread, so
  // plain counters are enough.
  auto walkOne = [](const char* key, void* record, void* arg) {
    WalkCheck* c = static_cast<WalkCheck*>(arg);
    ++c->count;
    if (!c->intact(key, record)) ++c->bad;
    return 0;
  };
  for (int w = 0; w < 20; ++w) {
    check.count = 0;
    ASSERT_EQ(store.dbQuery(walkOne, nullptr, &check), 0);
    // The updaters only rewrite existing keys, so each walk must meet all 400 exactly, whatever
    // runs beside it.
    EXPECT_EQ(check.count, kKeys);
  }
  stop = true;
  // All threads must have ended before the counters are judged and the store is closed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(check.bad, 0);
  EXPECT_EQ(bad.load(), 0);
  store.dbClose();
  localdb::test::TreeFile t = readTreeFile(readFile(path), kData);
  ASSERT_EQ(t.error, "");
  ASSERT_EQ(t.records.size(), size_t(kKeys));
  for (const auto& [key, record] : t.records) EXPECT_TRUE(intact(key, record.data())) << key;
  psSetThreadMode(0);
}

}  // namespace
